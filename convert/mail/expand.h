// Names to Internet addresses through the directory (names.nsf): one name resolved
// (FormatAddressList), every entry of a name-list item written as a header (ExpandNames),
// groups expanded into their members, and the SMTP domain of the mail server
// (GetSMTPDomain).
//
// Output. Entries go to `out` (UTF-8 text, always terminated) or, with a file, straight to
// the file. An entry takes one of two forms:
//   label form "To: e" when a label is given and logging is on or nothing has been written
//     yet; with logging each such line ends (LF with a file, CR LF otherwise), a member of an
//     expanded group adding ", Expanded: " and the group's address first;
//   plain form ",e" (" e" for the first entry; e alone with `noSeparator`).
// `written` (the caller's flag) is 0 until the first entry of a header went out. An entry is
// written in UTF-8; in a header (not in name mode) non-ASCII names are RFC 2047 words, and
// CR, LF and NUL never reach the output.
//
// Session state used: the SMTP domain text (`sessionglobals_info::nameSpaceText`, appended to
// generated group addresses), and, while the host lends a name space (SetKRNameSpace), the
// name cache (25 names and 25 addresses of 64 bytes, `nameSpaceCount` of them in use) and the
// collected blind-copy text (4,096 bytes after them: "," and an address for each name looked
// up).
//
// Groups are expanded at most 16 levels deep, and each group and each member once per call:
// a group that contains itself, directly or through others, ends.
#pragma once

#include <cstdio>
#include <string>

#include "platform/types.h"
#include "tolva/session.h"

constexpr STATUS kGroupExpanded = 725;  // FormatAddressList: the name was a group, members written
constexpr int kGroupDepthMax = 16;
constexpr size_t kNameCacheEntries = 25;
constexpr size_t kNameCacheEntrySize = 64;
constexpr size_t kCollectedAddressSize = 4096;

// The SMTP domain of the mail server: notes.ini KitType 1 (a client) reads the server from
// MailServer, any other value from ServerName; the server document in "($ServersLookup)"
// gives SMTPFullHostDomain, cut to `size` - 1 bytes. Answers 1 when found; 0 when the server
// is not set, the look-up failed or the domain is empty (the output then untouched); 1028
// when the directory has no such server.
int GetSMTPDomain(char* out, WORD size);

// Resolves one name and writes its entry (see above) into `out` (`size` bytes, emptied
// first). `view` on `server` is searched, or, with `resolveGroups`, "$Users" of the local
// directory, which also expands groups. Notes names ("CN=..." or without "@") are looked up
// abbreviated (the common name in name mode), after the name cache; with `logging` or
// `nameMode` names and addresses pass through FormatMailAddress first. `expansion` is the
// address of the group whose member this is (null at the top). `itemName` and `reserved` are
// passed along unused. Answers 0 when an entry was written (a name the directory holds as
// neither person nor group stays as given); 725 when the name was a group and its members
// were written; 257 when the output has no room; 1028 when the look-up failed or found
// nothing (the name as given is then in the output).
STATUS FormatAddressList(LSXLsiSession* session, const char* server, const char* view,
                         const char* name, const char* itemName, char* out, WORD size,
                         int resolveGroups, int noSeparator, int nameMode, int logging,
                         const char* label, const char* expansion, int reserved, int* written,
                         FILE* file);

// Writes every entry of the name-list item `listItem` of `note` (SendTo, CopyTo, ...) as one
// header: the label form for the first entry (or every entry when logging), the plain form
// after it; in name mode the entries as names joined by ", ". Internet-resolve `mode` 0 only
// abbreviates "CN=" names; 1 also looks canonical names up in "$Users"; 2 Internet addresses
// too. With `resolveGroups` flat names are looked up and groups expanded. A name the
// directory cannot resolve is written as it stands. Entries are taken while the output has
// room for them. With a file each entry goes to it at once and the header ends with its line
// end. Answers the length of the text left in `out` (0 after a file).
WORD ExpandNames(LSXLsiSession* session, const char* server, const char* view, NOTEHANDLE note,
                 const char* listItem, const char* itemName, char* out, WORD size, int mode,
                 int resolveGroups, int noSeparator, int nameMode, int logging, const char* label,
                 FILE* file, int* written);

// ExpandNames of every entry, whatever their length: the expansion writes them into a stream
// of its own as it goes, and the whole text comes back without its leading separator and
// its line end ("" when the item is absent or empty; ERR_MEMORY in *status when no stream
// could be made). `view` "$Users", no label, no logging. A caller with a bound (an item's
// text) measures the answer.
std::string ExpandNamesWhole(LSXLsiSession* session, NOTEHANDLE note, const char* listItem, int mode,
                             int resolveGroups, int nameMode, STATUS* status);
