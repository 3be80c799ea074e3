// The table family's content at a chunk's start and end (engine/table_family.cpp):
// AppendTable, AppendViewAsTable and AppendRow in their insert and append forms.
#pragma once

#include "engine/context.h"
#include "platform/types.h"

STATUS TableContentAtStart(ProcessingContext* context);
STATUS TableContentAtEnd(WORD signature, ProcessingContext* context);
