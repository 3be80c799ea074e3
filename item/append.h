// Adding records at the end of a whole rich-text item through the record emitter: the loaded
// records are passed through unchanged, the new ones follow, and on success the new list
// replaces the loaded one and is committed (unless the item caches its records).
#pragma once

#include <cstddef>
#include <string>

#include "platform/types.h"
#include "tolva/rtitem.h"

struct WriterContext;
struct ProcessingContext;

// Emits the caller's records after the item's own. `emit` is called once with the writer,
// positioned after the last loaded record; a non-zero answer fails the pass (the item keeps
// its loaded list and nothing is written). 265 when the item's records did not load whole,
// 257 when the item is not connected, 1028 for a MIME container, 263 out of memory.
using AppendEmitFn = STATUS (*)(WriterContext* writer, void* context);
STATUS AppendRecordsToItem(TolvaRTItem* item, AppendEmitFn emit, void* context);

// The same pass with a whole processing context for the element builders: its session, item,
// note, whole-item chunk and property string (`properties`, may be null) are set, and its
// current paragraph definition and reference are those in force at the item's end.
using AppendBuildFn = STATUS (*)(ProcessingContext* context, void* argument);
STATUS AppendWithContext(TolvaRTItem* item, const char* properties, AppendBuildFn build,
                         void* argument);

// A text run (`header`: 8-byte text header, stored form; null: the item's current text style)
// at the end of the item; with `newParagraph` the run starts a new paragraph.
STATUS AppendTextToItem(TolvaRTItem* item, const char* text, DWORD length, const BYTE* header,
                        bool newParagraph);

// Texts at the end of the item in one pass, each in a paragraph of its own (the first one
// continues the item's last paragraph), in the item's current text style; a text longer than
// one text record goes into several runs of its paragraph. The time taken is in proportion to
// the item's size plus the texts'.
STATUS AppendParagraphsToItem(TolvaRTItem* item, const std::string* texts, size_t count);

// Replaces the item's value, whatever its type, by rich text: the blank item's records and
// `text` as one run in the item's current text style (no run for an empty text). The whole
// value is built before it replaces the old one in a single write, so on any failure the note
// keeps its old item; the failure is answered. Written at once, whatever CacheRecords says.
STATUS ReplaceItemWithTextRichText(TolvaRTItem* item, const char* text, DWORD length);
