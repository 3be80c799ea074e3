// Building collections: the core every bulk builder shares (AddDocumentsToCollection: a
// full-text search, a formula search or a view walk, each document passing the gate
// AddDocToCollection with its limits, skipping, duplicate check and progress messages), and
// the formula-or-view note-id look-up the rest of the library uses
// (GetNoteIDsFromViewOrFormula). The exported AddBy and AddDoc members are declared in
// tolva/collection.h.
//
// Process-wide state (one call at a time, no lock): LinkMatchNoteIDs / LinkMatchNoteIDCount,
// the array of note ids GetNoteIDsFromViewOrFormula fills when asked; the caller owns the
// array afterwards (delete[]) and clears both.
#pragma once

#include "platform/types.h"
#include "tolva/collection.h"
#include "tolva/session.h"

struct SEARCH_MATCH;

// Status of the gate when a limit refuses a document; the runs turn it into success.
constexpr STATUS kLimitReached = 20032;
// Most ids LinkMatchNoteIDs holds.
constexpr WORD kLinkMatchNoteIDMax = 16350;

extern NOTEID* LinkMatchNoteIDs;
extern WORD LinkMatchNoteIDCount;

// One building run.
struct CollectionAddContext {
  DHANDLE idTable;            // unused by the collection builders
  TolvaCollection* collection;
  DBHANDLE database;
  EntryNoteLink link;         // replica id of the database and the document being added
  DWORD reserved;
  DWORD countAtStart;
  DWORD maxToInclude;
  DWORD skipCountdown;
  DWORD reportInterval;
  DWORD skipChecks;
  NOTEID matchedId;           // the note id of the search match being added, or 0
  NOTEID unreadableId;        // the note the search could not read, or 0
};

// Adds the documents that `text` yields: with `fullText` a full-text query; a text beginning
// "SELECT " holding "@" or "=" a selection formula; anything else a view (key: a category,
// or "<Thread>" with *noteId for the thread of that note). The options give MaxToInclude=,
// ReportInterval=, SkipChecks=, LateBinding= and RestrictToForm=.
STATUS AddDocumentsToCollection(LSXLsiSession* session, TolvaCollection* collection,
                                DBHANDLE database, const char* text, const char* key,
                                const NOTEID* noteId, int fullText, const char* options);

// The gate: 0, or kLimitReached when MaxToAdd or MaxDocs refuses the document. `noteId` 0:
// the context's link holds the UNID already.
STATUS AddDocToCollection(CollectionAddContext* context, NOTEID noteId, WORD indentLevel);

// Search callbacks: a matching note goes through the gate; or its id into the table.
STATUS AddSearchMatch(void* context, const SEARCH_MATCH* match, const void* summary);
STATUS CollectSearchMatchID(void* table, const SEARCH_MATCH* match, const void* summary);

// The note ids of a formula's matching documents or of a view's document rows (from a key's
// first match through its matches when `key` is given) into a new ID table *table that the
// caller frees. A view stays open as the session's cached view (globals->cachedSelectionHandle);
// with a key and a cached view the cached view is read. With `array` the ids also go into a
// new LinkMatchNoteIDs (at most kLinkMatchNoteIDMax; a view walk then stops there too).
STATUS GetNoteIDsFromViewOrFormula(LSXLsiSession* session, DBHANDLE database, const char* text,
                                   const char* key, const NOTEID* noteId, DHANDLE* table,
                                   int array);
