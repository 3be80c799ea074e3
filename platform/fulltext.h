// Full-text search over a database's documents, on SQLite FTS5.
//
// The index lives in the database file beside the store's tables (ft_text: one FTS5 row per
// document and item name, rowid = note id << 16 | item number; ft_notes: the documents in it
// and the stamp of the version indexed; ft_state: the change counter it was last brought up
// to). It covers the text of every document item whose name does not begin with "$" and
// whose value is text, a text list, a number, a time, rich text (its text runs) or RFC 822
// text; words are compared without regard to case or accents. It is created on first use and
// caught up with the database (changed, new and deleted documents) by FTIndex and before
// every search, so a search always sees the stored documents as they are.
//
// Query language:
//   word            documents holding the word (any case, any accents)
//   "a phrase"      the words in this order, next to each other
//   wor* w?rd *ing  wildcards: * any run of characters, ? one character
//   a AND b, a & b  both; a b (nothing between) means AND as well
//   a OR b, a | b   either
//   NOT a, !a       documents without a ("a NOT b" is "a AND NOT b")
//   ( ... )         grouping; AND binds tighter than OR
//   [Field] CONTAINS term, FIELD Field CONTAINS term
//                   the term in that item only (a parenthesised query applies to each term)
// AND, OR, NOT, CONTAINS and FIELD are keywords in any case; quote them to search for them.
// A query that does not parse answers ERR_BAD_ARG.
#pragma once

#include "platform/types.h"
#include "platform/view/view.h"

// FTSearch options.
constexpr DWORD FT_SEARCH_SET_COLL = 0x00000010;  // results as a note-id table

// FTIndex options.
constexpr WORD FT_INDEX_REINDEX = 0x0002;  // drop the index and build it afresh

struct FT_INDEX_STATS {
  DWORD DocsAdded;    // documents indexed for the first time
  DWORD DocsUpdated;  // documents indexed again after a change
  DWORD DocsDeleted;  // documents taken out (deleted, or no longer documents)
  DWORD BytesIndexed; // bytes of text handed to the index
};

// Brings the index of `db` up to date (see above). `stopFile` is accepted and ignored;
// `stats` may be null.
STATUS FTIndex(DBHANDLE db, WORD options, const char* stopFile, FT_INDEX_STATS* stats);
// Removes the index from the database file (it is built again on the next search).
STATUS FTDeleteIndex(DBHANDLE db);

// A search handle; searches keep nothing between calls, the handle only names one. Handles
// whose database was closed are closed by the next FTOpenSearch.
STATUS FTOpenSearch(DHANDLE* hSearch);
STATUS FTCloseSearch(DHANDLE hSearch);

// Runs `query` (LMBCS, NUL-terminated) over the documents of `db`. `hColl` (0 = none)
// keeps the documents of that open view; `refineTable` (0 = none) the ids in that table.
// `limit` (0 = none) keeps the best-scoring documents. *count gets the number of documents
// found; with FT_SEARCH_SET_COLL *hResults gets a new note-id table of them (the caller
// destroys it; empty when nothing matched), otherwise 0. `reserved` (may be null) gets 0.
// No match is status 0 with count 0.
STATUS FTSearch(DBHANDLE db, DHANDLE* hSearch, HCOLLECTION hColl, const char* query,
                DWORD options, DWORD limit, DHANDLE refineTable, DWORD* count, DHANDLE* hResults,
                DHANDLE* reserved);
