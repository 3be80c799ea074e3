// Searching a database: formula search (NSFSearch). Full-text search lives in fulltext.h.
#pragma once

#include "platform/formula/formula.h"
#include "platform/types.h"

#pragma pack(push, 1)
// What the search callback learns of one matching note.
struct SEARCH_MATCH {
  ORIGINATORID OriginatorID;  // its first 16 bytes are the UNID
  NOTEID ID;
  WORD NoteClass;
  BYTE SERetFlags;            // SE_FMATCH: the note matched the formula (always set)
  BYTE Privileges;            // 0
  WORD SummaryLength;         // bytes of the summary buffer
};
#pragma pack(pop)

constexpr BYTE SE_FMATCH = 0x01;
// A note of the search that cannot be read (its stored data is damaged): the callback learns
// its ID (and its UNID when that much could be read) with this flag instead of SE_FMATCH, so
// that the caller can name it; the search then ends with the status that says why, whatever
// the callback answers.
constexpr BYTE SE_FUNREADABLE = 0x80;

// Called for every matching note with the summary buffer: total length u16, count u16,
// count x u16 value lengths (type word included), then the values, one per column of a view
// formula (count 0 for a plain selection formula). A non-zero answer stops the search and is
// returned by NSFSearch. A note that cannot be read is reported once with SE_FUNREADABLE
// (summary null) before the search ends with its status.
using NSFSEARCHPROC = STATUS (*)(void* ctx, const SEARCH_MATCH* match, const void* summary);

// Evaluates the compiled formula in `hFormula` (0: every note matches) on every undeleted
// note whose class is in `noteClassMask`, in note-id order, and calls `callback` for each
// note that matches (see NSFComputeEvaluate). `since` (may be null) keeps only notes modified
// after it; `until` (may be null) gets the time the search started, for a later `since`.
// `viewTitle` and `searchFlags` are accepted and ignored. A note deleted while the search
// runs is skipped.
STATUS NSFSearch(DBHANDLE db, FORMULAHANDLE hFormula, const char* viewTitle, WORD searchFlags,
                 WORD noteClassMask, const TIMEDATE* since, NSFSEARCHPROC callback, void* ctx,
                 TIMEDATE* until);
