// The directory, the user's name and hierarchical names.
//
// The directory is the database "names.nsf" in the data folder (notes.ini NAMES may name
// another). View "$Users": person and group documents (Form "Person" or "Group") whose
// FullName entries, ListName, ShortName or InternetAddress equal the name without regard to
// case. View "($ServersLookup)": server documents (Form "Server") by ServerName.
#pragma once

#include "platform/types.h"

constexpr WORD MAXUSERNAME = 256;

// Looks `name` up in `view` of the directory and answers the first match's values of the
// `itemCount` items named in `items` (names one after another, each ending in a NUL).
// *result is a kind-1 memory handle the caller frees:
//   WORD item count, then per item: WORD data type (0 when the item is missing), WORD value
//   length (without the type word), the value bytes.
// ERR_NOT_FOUND when nothing matches, the view is unknown or there is no directory;
// ERR_SERVER for a server other than this one.
STATUS NAMELookup(const char* server, const char* view, const char* name, const char* items,
                  WORD itemCount, DHANDLE* result);
// Item `index` of a locked result: its type and a pointer to its value (without the type
// word). ERR_BAD_ARG past the end.
STATUS NAMELookupGetItem(const void* result, WORD index, WORD* type, const void** value,
                         WORD* length);
// Entry `entry` of item `index` as text (a text counts as a list of one); answers its length.
WORD NAMELookupGetText(const void* result, WORD index, WORD entry, char* buf, WORD size);

// The user's name: notes.ini UserName, else "CN=" + the login name. `buf` holds MAXUSERNAME.
STATUS SECKFMGetUserName(char* buf);

// "John Smith/Acme" -> "CN=John Smith/O=Acme" (components after the first: OU=..., the last
// O=, a two-letter last component after an O= stays C=); canonical and flat names stay as
// they are. `flags` and `templateName` are ignored. ERR_NOT_FIT when cut.
STATUS DNCanonicalize(DWORD flags, const char* templateName, const char* name, char* out,
                      WORD size, WORD* outLen);
// "CN=John Smith/OU=Sales/O=Acme" -> "John Smith/Sales/Acme"; flat names unchanged.
STATUS DNAbbreviate(DWORD flags, const char* templateName, const char* name, char* out,
                    WORD size, WORD* outLen);
