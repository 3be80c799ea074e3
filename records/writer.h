// The output side of the record layer: output segments filled while records are emitted, and
// writing a whole RecordList back into its note.
//
// Writing back replaces the item, inside the note (which is in memory until its update, so one
// NSFNoteUpdate puts the change on disk in one transaction). A composite item's new values are
// appended one by one as they are packed, after the old values of the name, which are removed
// once every new one is in; a MIME item's old values are set aside, removed, and the new ones
// appended. When an append fails, what was appended is removed again and the old values stay
// or are put back, so a failed write never loses the item; the failing status is answered. A list whose load
// stopped early is refused with ERR_RECORD_SHORT (265) and nothing is written.
//
// Composite packing: records go in chain order, each padded to even; a value is closed before
// its gathered bytes (type word included) would pass kValueCloseAt, unless it holds no record
// yet; no record is ever split. A record too long for any value (more than 65,404 bytes) is
// refused with ERR_NOT_FIT (1033) before anything changes. A final run of any size, two bytes
// included, is written.
#pragma once

#include "platform/types.h"
#include "records/records.h"

struct WriterContext;

// Bytes of one output segment.
constexpr DWORD kOutputSegmentSize = 64382;
// A value is closed before its gathered bytes pass this many (65,406 - 16,384).
constexpr DWORD kValueCloseAt = 49022;
// Largest item value, type word included.
constexpr DWORD kMaxValueSize = 65406;
// Largest record that fits in a value with its type word and pad byte.
constexpr DWORD kMaxStoredRecord = kMaxValueSize - 2;

// Opens a new output segment for the writer's target item, making the item's output list
// (under construction, with the item's note and name) when it has none. 0, 257 when the
// writer has no target item with a state block, 263 out of memory (what was made stays with
// the list and is freed with it).
STATUS BeginOutputSegment(WriterContext* writer);
// Closes the current output segment of the target item's output list: its size becomes the
// bytes written, its last record the tail's number. Answers 0.
STATUS EndOutputSegment(WriterContext* writer);
// Releases the writer's memory handles from `firstIndex` on and sets the count to 0; then
// unlocks and releases the current output block and clears it. Answers 0.
STATUS FreeOutputBuffers(WriterContext* writer, WORD firstIndex);

// Replaces the values of the list's item (list->note, list->itemName) with the list's records
// (see above). A list whose paragraph ids a rendering rewrote (RecordListRewrittenForRendering)
// writes nothing and answers 0: the stored item is unchanged. `item` supplies the session and whether the item is a MIME container (then
// every segment is written back as one MIME part); a null item or one without a state block
// takes the composite path with no session. A null list answers 0 and writes nothing. An
// empty list removes the item's values and writes none.
STATUS WriteRecordsToItem(RecordList* list, TolvaRTItem* item);
// The same with the item's view given directly (view may be null: composite path).
STATUS WriteRecordsToNote(RecordList* list, const RecordItemView* view);

// The composite values a list packs into (type word first), without touching the note: for
// tests and for callers that store the values elsewhere. 0, 1033 for a record too long for a
// value, 263 out of memory.
struct PackedValues {
  BYTE** values = nullptr;  // heap blocks, each `sizes[i]` bytes
  DWORD* sizes = nullptr;
  DWORD count = 0;
};
STATUS PackCompositeValues(const RecordList* list, PackedValues* out);
void FreePackedValues(PackedValues* values);

// MIME parts whose headers declare HTML get their body printed anew from the list's HTML
// parse tree by this printer, which the HTML part of the library installs. It prints into
// out[0 .. capacity) and sets *written; when it had to spill the body into a file it sets
// *spilled and fills spillPath (the file) and spillName (the name to attach it under; empty
// for none). A part is written unchanged when no printer is installed or the list holds no
// parse tree: nothing is ever lost for want of a printer.
struct MimeBodyPrint {
  DWORD written;
  int spilled;
  char spillPath[MAXPATH];
  char spillName[256];
};
using MimeBodyPrinter = STATUS (*)(LSXLsiSession* session, RecordList* list, BYTE* out,
                                   DWORD capacity, MimeBodyPrint* result);
extern MimeBodyPrinter gMimeBodyPrinter;
