// The import's own record list: every record a converter emits during the walk is collected
// here (the pass's writer redirects into it), placed at the insertion point when one is set
// (table cells are filled out of order), and replayed into the item by the tree conversion.
//
// The list is doubly linked RecordNodes that own their bytes (buffers rounded up to even,
// the pad byte zero); the node's length is the record's own. The context keeps the head, the
// true tail, the insertion point (`insert_after`: new nodes go right after it and it moves on
// to them) and the node added last.
#pragma once

#include <string>

#include "platform/types.h"

struct ImportContext;
struct ProcessingContext;
struct RecordNode;
struct WriterContext;

// A copy of the record appended at the insertion point or the tail. 0, or 263 (logged; the
// list stays consistent and the record is missing).
STATUS AppendCdRecord(const BYTE* record, WORD signature, DWORD length, ImportContext* import);
// The 6-byte begin (221) or end (222) record bracketing `signature`.
STATUS AppendBeginRecord(WORD signature, WORD version, ImportContext* import);
STATUS AppendEndRecord(WORD signature, WORD version, ImportContext* import);
// An unlinked text record (65413, or 65508 right to left) of `length` bytes of LMBCS text in
// the template header's font (null: face 1, plain, colour 0, base point size); text past
// kImportTextRun bytes is left out (cut at a whole character). Null when memory fails.
RecordNode* MakeTextRecord(ImportContext* import, const char* text, size_t length,
                           const BYTE* header, bool rightToLeft);
// Appends text in the template's font, after dropping an empty text record at the insertion
// point. Text longer than one record takes becomes several records, cut at whole LMBCS
// characters. Adds the length plus 20 per record to text_run_length. 0 or 263.
STATUS AppendTextRecord(const char* text, size_t length, const BYTE* header, ImportContext* import);

// Unlinks a node of the list and frees it, keeping the context's pointers and its index of
// definitions right (a pointer at the node moves to the node before it).
void RemoveImportRecord(ImportContext* import, RecordNode* node);
// Takes a definition node out of the index / files it again (around a change in place).
void ForgetDefinition(ImportContext* import, RecordNode* node);
void FileDefinition(ImportContext* import, RecordNode* node);
// The key a paragraph definition is filed under (its bytes, the id left out); empty for one
// that is never equal to another (a hide-when formula, more than 90 bytes).
std::string DefinitionKey(const BYTE* record, DWORD length);

// Emits a record through the pass's writer (into the list while the redirect is set), keeping
// the result in import->status; a failure becomes the context's fatal status.
STATUS ImportEmit(ImportContext* import, const BYTE* record, WORD signature, WORD length);

// Points the pass's writer at the context, or clears the redirect.
void RedirectWriter(ProcessingContext* pass, ImportContext* import);
// The import whose list the writer redirects into; null when it does not redirect, or
// redirects into a list of someone else's (the writer's redirect is open to other callers).
ImportContext* RedirectingImport(const WriterContext* writer);
// Frees every node of the list; the four pointers become null.
void DropImportRecords(ImportContext* import);
// Numbers the list from 1 and replays it, in order, through the writer (the redirect is
// cleared first). The nodes are freed as they go. Answers 0 or the first failing status of the
// emitter; the rest of the list is freed then.
STATUS ReplayImportRecords(ImportContext* import, ProcessingContext* pass);

// What a record means to the paragraph around an insertion point: it bounds the paragraph (a
// paragraph record; a table's begin, cell or, looking ahead, end), shows something in it (a
// text, a picture, a rule, a button or control, a section's title; looking back, a table that
// ended in it), or neither.
enum class Around { kNeither, kShows, kBounds };
Around RecordAround(const RecordNode* n, bool ahead);
