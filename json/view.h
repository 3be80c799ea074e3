// Views from JSON: a view note whose columns show the items a sample JSON object's members
// name (AddDocsFromJSON writes the same names), titled by a readable form of each name.
#pragma once

#include <string>

#include "platform/types.h"
#include "tolva/session.h"

struct cJSON;

// Creates the view `viewName` in the database. The sample is the value "ChildOf=" reaches (an
// array's first object); its members not beginning with "@" whose value is not an object or
// null give the columns in order. "Key=" names the sorted column (default the first; "Cats=1"
// categorizes it), "Form=" selects the documents of one form, "TitleFont=", "ColumnFont=" and
// "Font=" are font specifications. 1028 when a view of that name exists; 1033 when the
// columns do not fit the view format; else the store's status. The tree is the caller's.
STATUS CreateViewFromJSON(LSXLsiSession* session, DBHANDLE database, const char* viewName,
                          cJSON* tree, const char* properties);

// A member name as a title: the first letter raised unless the next one is a capital, a
// leading sign dropped, "_" and "$" as blanks, a blank before a capital that follows a small
// letter, and a closing "  c" dropped ("firstName" "First Name", "_id" "id"). At most
// `limit` characters read and written.
std::string TitleFromName(const std::string& name, size_t limit);
