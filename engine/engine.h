// The alteration engine: one pass over the records of a chunk's rich-text item that applies
// one action code to the chunk (engine/README.md describes the pass, its three handlers and
// how an action family plugs in).
//
// ApplyChunkAction is the only entry from outside the engine; the rest of this header is the
// engine's own frame, shared by its files and by the action families that extend it.
#pragma once

#include "platform/types.h"
#include "records/context.h"
#include "session/fonts.h"

class TolvaRTChunk;
struct chunkdef_info;
struct RecordList;
struct RecordNode;
struct memblock_info;

// One pass of `action` over the chunk's item. `extra` (optional) is matched after the chunk's
// own chain for this pass only; `other` is the second chunk of the copying actions. Answers
// 0, ERR_UNCHANGED (1298) for a read-only pass, or the failure; 546 from a handler is 0.
// A refused code answers 1028 with the chunk's ExtendedCode 20017 and runs nothing.
STATUS ApplyChunkAction(TolvaRTChunk* chunk, NOTEHANDLE note, const char* itemName, WORD action,
                        DWORD arg1, DWORD arg2, DWORD arg3, DWORD arg4, const char* text1,
                        const char* text2, chunkdef_info* extra, TolvaRTChunk* other);

// Installs the hooks the engine fills for the floors below it: the element builders'
// paragraph change (gBuilderHooks). Called once by the library's start-up.
void InstallEngineHooks();

// The font a pass's text actions apply: parsed from the action's font text or the item's
// permanent pen at set-up.
struct FontScratch {
  FontSpec spec;
  FontSpecMask mask;
  DWORD given;  // spec and mask hold a parsed specification
};

// What a per-record handler works on: the record as it will be copied, and the block of a
// rebuilt record (released by the tail).
struct RecordWork {
  const BYTE* record;
  DWORD length;          // 0: the record is dropped
  memblock_info* replacement;
};

// --- The frame ------------------------------------------------------------------------------

// Per record: nesting counters, the matcher, then the per-record handler or deferral.
STATUS DispatchRecord(const BYTE* record, WORD signature, DWORD length,
                      ProcessingContext* context);
// Finds where the chunk begins and ends (engine/matcher.cpp).
STATUS MatchChunkDefinition(const BYTE* record, WORD signature, DWORD length,
                            ProcessingContext* context);
bool TargetBeginsHere(chunkdef_info* element, const BYTE* record, WORD signature,
                      WORD previous, DWORD* singleRecord, ProcessingContext* context);
bool TargetEndsHere(chunkdef_info* element, const BYTE* record, WORD signature, WORD previous,
                    DWORD* endBefore, bool beganHere, ProcessingContext* context);
// The three handlers.
STATUS HandleChunkStart(const BYTE* record, WORD signature, DWORD length,
                        ProcessingContext* context);
STATUS ApplyActionToRecord(const BYTE* record, WORD signature, DWORD length,
                           ProcessingContext* context);
STATUS HandleChunkEnd(const BYTE* record, WORD signature, DWORD length,
                      ProcessingContext* context);

// --- Services of the frame to handlers --------------------------------------------------------

// The list the pass reads (the item's loaded records), or null.
RecordList* SourceList(const ProcessingContext* context);
// Nodes that a tidy step set aside for this pass carry this flag; walks skip them. The flag is
// cleared from the source list at the end of every pass.
constexpr WORD kNodePassDropped = 0x8000;
// A handler's decision, ahead of time, to drop a record when it arrives (RemoveSections);
// cleared at the end of every pass with the flag above.
constexpr WORD kNodeDropOnArrival = 0x4000;
RecordNode* FirstLiveNode(const RecordList* list);
RecordNode* NextLiveNode(const RecordNode* node);
RecordNode* PreviousLiveNode(const RecordNode* node);
// Copies a source record into the new list unchanged (no structure bookkeeping: it was valid
// where it stood).
STATUS EmitSourceRecord(ProcessingContext* context, const BYTE* record, WORD signature,
                        DWORD length);
// EmitSourceRecord of a node of the list the pass reads: an unchanged text record shares the
// node's bytes with the new list.
STATUS EmitSourceNode(ProcessingContext* context, RecordNode* node);
// Sets the item's Modified flag.
void MarkModified(ProcessingContext* context);
// An Insert form's content held back at the chunk's start (insertPending): written before the
// first record of the chunk that is not the head of the cell or paragraph the chunk starts,
// or at the chunk's end when none comes. `record` is null at the chunk's end.
STATUS WritePendingInsert(const BYTE* record, WORD signature, DWORD length,
                          ProcessingContext* context);
// Whether what a handler writes now lands inside a link, popup or other hotspot (a section is
// none): before the chunk's first record at its start, after its last at its end.
bool WritesInsideHotspot(const ProcessingContext* context, bool atStart);
// The nesting of the table in whose cell (or head, before its first cell) the record the pass
// stands on (`first`) lies, 0 for none: the record that enters a table stands in the cell
// around it.
int32_t CellTableNesting(const RecordNode* first, const ProcessingContext* context);
// At a chunk's end that falls inside the image map after a picture (the chunk took the BEGIN
// that opens the map): the map's closing END, else null.
RecordNode* ImageMapAtChunkEnd(const ProcessingContext* context);
// Copies the records after the chunk's end through `last` unchanged and skips them in the walk.
STATUS CopyThrough(ProcessingContext* context, RecordNode* last);
// Refuses the pass for a rule of the document's structure that the chunk would break: shows
// "Rich text item 'NAME': WHY; nothing was changed", answers 1027 with the secondary 20022.
STATUS RefuseStructure(ProcessingContext* context, const char* why);

// Paragraph definitions of the source list: SelectParagraphDefinition copies one into
// context->selectedPabdef (flags 1 backward, 2 forward, 4 from the current node, 8 first
// candidate; wanted 4095 any id). (FindHighestPABId is the element builders',
// records/builder_support.h.)
constexpr WORD kAnyPabId = 4095;
STATUS SelectParagraphDefinition(WORD wanted, WORD flags, ProcessingContext* context);
// Writes the plain paragraph definition into the first `length` bytes at `record` (zeroed):
// the id, one-inch left and first-line margins, a half-inch tab interval, the flags word.
void WritePlainPabdef(BYTE* record, WORD length, WORD id, WORD flags);
void FindHighestPABId(ProcessingContext* context);
// The spanning cell that covers the cell at record `target` of the source list: row and
// column (1-based) into actionArg1/actionArg2, the cell's own into actionArg3/actionArg4.
STATUS LocateTableCell(DWORD target, ProcessingContext* context);

// Code 49: sets aside redundant pass-through markers and empty text runs of the source list.
void TidyPassthruHtml(ProcessingContext* context);
