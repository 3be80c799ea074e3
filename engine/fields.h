// Field actions (engine/fields.cpp): UserModifyField 2416 (the chunk's fields whose names match
// the first text written again by the field builder in its modify mode; "Font=" of the second
// text changes their font) and RemoveFields 2430 (fields whose names match removed with their
// brackets, extended records and embedded controls; no pattern: every field).
#pragma once

#include "platform/types.h"

constexpr WORD kActionUserModifyField = 2416;
constexpr WORD kActionRemoveFields = 2430;
