// Property tables of the exported classes and the session's own properties.
//
// Every exported class offers its properties by name through GetPropertyNumber,
// GetPropertyText, SetPropertyNumber and SetPropertyText, described by a static table of
// PropertyAccessDef rows (tolva/session.h) ending in a row with a null name.
#pragma once

#include "tolva/session.h"
#include "platform/types.h"

constexpr WORD kPropertyTypeNumber = 0x0300;
constexpr WORD kPropertyTypeText = 0x0500;
constexpr int kPropertyTableMaxRows = 1000;

// The first row whose name equals `name` without regard to case; null when none. Never reads
// past the null name or past row 999.
const PropertyAccessDef* FindPropertyRow(const PropertyAccessDef* table, const char* name);

// Refuses a row that cannot be set (read-only, or neither enabled nor with a set action) with
// its message, formatted into the session's returnBuffer (a local text without a session);
// answers true when the row was refused.
bool RefusePropertySet(LSXLsiSession* session, const PropertyAccessDef* row);

// The session's table (ids 1701 to 1728).
extern const PropertyAccessDef kSessionProperties[];

// The session's text return slot `slot` (0 to 3) and its size; null for another number.
char* SessionTextSlot(LSXLsiSession* session, WORD slot, size_t* size);
