// Documents from JSON: each object of a JSON text becomes a document (AddDocsFromJSON), or is
// written into the document its "@unid" names (UpdateDocsFromJSON) or into one given document
// (UpdateDocFromJSON). One member becomes items the same way whichever builder reads it:
//
//   "Subject": "text"            text item (LMBCS; at most 65,404 bytes, else 1033)
//   "n": 3, "x": 2.5              number item
//   "ok": true / false            text item "true" / "false"
//   "gone": null                  nothing
//   "tags": ["x", true, 3, 2.5]   text list "x", "true", "3", "2.5" (null, arrays and objects
//                                 left out; an empty array writes nothing)
//   "bio": {"city": "Oslo"}       item "bio.city"; objects inside it are not written
//   "d": {"type": "datetime", "content": "2024-03-05T10:00:00Z" or [...]}   time (list) item;
//                                 a date that does not read fails the call
//   "Body": {"type": "html", "content": "<p>..</p>"}   rich text imported from the HTML; a
//                                 string written over an existing rich-text or MIME item too
//   "@form": "Memo"               item "form"; every other name beginning "@" is not written
//
// Item names are the member names as LMBCS, cut to 62 bytes at a character boundary. A value
// equal to the item's present one is not written again, so a document that receives nothing
// new is not saved. The builders parse and check the whole text first and write in one store
// transaction: any failure leaves the database as it was and answers the first failure.
#pragma once

#include "platform/note.h"
#include "platform/types.h"
#include "tolva/rtitem.h"
#include "tolva/session.h"

struct cJSON;

// Source kinds the builders accept: 1 (file), 2 (URL), 3 (inline), 4 (BodyContext); the text
// passed in is the JSON in every case.
constexpr WORD kJsonSourceFirst = 1;
constexpr WORD kJsonSourceLast = 4;

// One document per object found by "ChildOf=" (a path of member names split at ".", "/" and
// "\"; parts naming nothing are passed over) or at the root; "Form=" (131 characters) is the
// form of a document that gets none from its members. `key` is not read. *count gets the
// documents saved (0 after any failure); *parseFailed (may be null) 1 when the text does not
// parse (257, with the parser's position shown to the user).
STATUS AddDocsFromJSON(LSXLsiSession* session, DBHANDLE database, WORD kind, const char* json,
                       const char* key, const char* properties, DWORD* count, int* parseFailed);
// Each object found (as above) names its document by "@unid" (32 hexadecimal digits): a
// missing or malformed one answers 1028, one naming no document 3602. "AllowNewItems=No"
// makes a member for an item the document lacks fail the call (1028).
STATUS UpdateDocsFromJSON(LSXLsiSession* session, DBHANDLE database, WORD kind, const char* json,
                          const char* key, const char* properties, int* parseFailed);
// The object whose "@unid" is the note's UNID (of a root array or the root object), or a root
// object without "@unid", written into the note (the item's note when `item` is connected);
// a root object whose "@unid" names another document answers 3602 and writes nothing; a root
// array without a match writes nothing (0); an empty object or array answers 1028. The note
// is saved (through the item when given) when anything changed, with `updateFlags`: forced, or
// 0 for a caller that must not overwrite another writer's change (3613 when the note changed
// since it was opened; nothing is saved then).
STATUS UpdateDocFromJSON(LSXLsiSession* session, TolvaRTItem* item, NOTEHANDLE note, WORD kind,
                         const char* json, const char* properties, WORD updateFlags = UPDATE_FORCE);

// Writes one member into an open note (no save). *changed is set when something was written.
// 257 without a note or member; 1028 for an item the note lacks when `allowNew` is false.
STATUS UpdateItemFromJSON(LSXLsiSession* session, NOTEHANDLE note, const cJSON* member,
                          bool allowNew, bool* changed);

// The value "ChildOf=" reaches from `root` (the builders of views and field tables share the
// walk): each part names a member of the current value (any case); with `intoArrays`, an array
// whose first element is an object is entered first.
const cJSON* FollowChildOf(const cJSON* root, const char* properties, bool intoArrays);

// The member of `object` named `name` without regard to case, or null.
const cJSON* JsonMemberNoCase(const cJSON* object, const char* name);

// Shows that a JSON text does not parse, with the parser's position, and answers 257.
STATUS ReportJsonParseError(LSXLsiSession* session, const char* json);

// A JSON text parsed whole: one value, with nothing but white space after it. A text that does
// not parse, or that goes on after its value ("[...] garbage", "[...]]]"), is shown with the
// byte where it goes wrong and answers null with *status 257 (the caller deletes a tree).
cJSON* ParseJsonText(LSXLsiSession* session, const char* json, STATUS* status);
