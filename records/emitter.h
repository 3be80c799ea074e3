// The record emitter: the single path by which new records reach a rich-text item.
//
// EmitRecord takes one record in stored form (whole, header included, normalised signature)
// with the writer state of the pass, copies it into the session's work buffer, keeps the
// bookkeeping the record stream needs (table depth, paragraph ids and definitions, per-table
// and per-cell state, text-run state, hotspot state) and appends it as a new node of the
// target item's output list. Records that break a structure rule are refused with
// ERR_STRUCTURE (1027), the writer's secondary code 20022 and a message shown to the user;
// nothing is appended then. While FixupMode is set the rules are not enforced and the record
// is taken unchanged. With the writer's verbatim flag (the item copier) the record is taken
// unchanged and nothing is dropped or collapsed: no bookkeeping, no structure rules, no drops
// of repeated empty text runs or paragraph references. Nothing is rolled back: records emitted
// before a failure stay.
//
// Process-wide state (one copy per process, no lock; the library serves one call at a time):
//   LastEmittedSignature  signature of the last record appended (0 at load); it outlives
//                         passes: a pass's first table looks at the previous pass's last record.
//   FixupMode             while non-zero, structure rules are off. The chunk's repair
//                         operations set it for their pass, the item's Save(int) for its save;
//                         each puts back what it found.
#pragma once

#include "platform/types.h"
#include "records/records.h"

struct WriterContext;
struct ProcessingContext;

extern WORD LastEmittedSignature;
extern DWORD FixupMode;

// Secondary code of a refused record stream.
constexpr WORD kExtendedStructure = 20022;
// Output segment fill level at which the emitter rolls over: capacity - 16,384.
constexpr DWORD kEmitterSegmentReserve = 16384;
// Longest text EmitTextRecord takes (the record is length + 8 bytes, within one value).
constexpr DWORD kEmitterMaxText = 65396;

// Appends one record. 0 (also when the record was dropped on purpose), 257 when the writer
// has no target item with a state block, 263 out of memory, 1027 a structure rule was broken
// (secondary code 20022), 1033 a record too long to be stored in any value (more than 65,404
// bytes), or the status of rolling over the output segment. With the writer's redirect list
// set, the record goes to the redirect function and its status is answered.
STATUS EmitRecord(const BYTE* record, WORD signature, WORD length, WriterContext* writer);

// A SIG_CD_TEXT of length + 8 bytes: `header` (8 bytes, stored form) or, when null, face 1,
// attributes 0, colour 0, size 10; the signature and length words are always set. 1033 for a
// text longer than kEmitterMaxText, 263 when the tracked block cannot be had.
STATUS EmitTextRecord(const char* text, DWORD length, const BYTE* header, WriterContext* writer);

// SIG_CD_BEGIN / SIG_CD_END: byte 221 / 222, length 6, WORD version, WORD bracketed signature.
STATUS EmitBeginRecord(WORD bracketed, WORD version, WriterContext* writer);
STATUS EmitEndRecord(WORD bracketed, WORD version, WriterContext* writer);
// 8 bytes: signature byte, length 8, WORD flags | 1 (RGB), red, green, blue, 0. The colour is
// red in the low byte, then green, then blue. Passed with the signature byte as signature.
STATUS EmitColorRecord(BYTE signature, DWORD colour, WORD flags, WriterContext* writer);
// 18 bytes: signature byte, length 18, WORD count 2, WORD element type 131, DWORD 0, the two
// flag words.
STATUS EmitDataFlagsRecord(BYTE signature, DWORD flags1, DWORD flags2, WriterContext* writer);
// SIG_CD_TABLELABEL, 140 bytes zero-filled: the label at offset 4 (at most 127 bytes, cut at a
// character boundary, then a zero byte), the flags WORD at offset 138.
STATUS EmitTableLabel(WORD flags, const char* label, WORD length, WriterContext* writer);
// A 2-byte hotspot end (byte 170 for `signature` 170, else 174; length 2) passed with that
// signature, then EmitEndRecord(0x00AE, version 0), the end of the bracket that a hotspot's
// begin record (naming 0xFFAD) opened; answers the end record's status. The third argument is
// ignored.
STATUS EmitHotspotEnd(ProcessingContext* context, WORD signature, int unused);
STATUS CloseHotspot(ProcessingContext* context, WORD signature, int unused);

// Replays the queued text attributes (context->queuedRun) around a new text run: the source
// nodes from the queued one up to the first SIG_CD_END or SIG_CD_TEXT, the new text, then,
// when a SIG_CD_BEGIN was passed, the rest of the bracket up to and including its SIG_CD_END
// (source text runs skipped). Answers the status of the last record passed.
STATUS EmitTextWithQueuedRecords(const char* text, DWORD length, const BYTE* header,
                                 ProcessingContext* context);
// The same without new text: the source's own run (or end) at the stop is passed as well.
STATUS FlushQueuedRecords(ProcessingContext* context);
