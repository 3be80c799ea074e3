// Walks over stored rich text that report what it holds, and the copy variants that list what
// a text refers to. None of them builds a record list: each stored value is walked in place.
//
// - FindElementOfKinds: the first element of some kinds (buttons, sections, OLE objects ...).
// - CountRenderingFeatures: 25 counts of the elements whose rendering this library improves
//   on, over every rich-text item of a note (LSXLsiSession::RenderingImproved).
// - CollectEmbeddedElementNames: the named elements (image resources) a text refers to, names
//   computed by formula included.
// - CopyRichTextWithImageList: a copy of an item that lists the URL of every embedded image.
// - InsertCDFileRecords: the records of a CD file poured into a pass's output;
//   ImportFileThroughFilter: an import filter's CD file poured in the same way.
#pragma once

#include "item/copier.h"
#include "platform/types.h"
#include "records/context.h"
#include "tolva/rtitem.h"

constexpr size_t kFeatureCounters = 25;

// Kind codes: a first character "*" selects every kind, a first "+" buttons, action hotspots
// and OLE objects; digits anywhere: 2 tabbed or animated table, 3 button or action hotspot,
// 4 OLE object, 6 section, 7 popup, 8 computed text, 9 layout region. Answers 1 when an
// element was found (its kind name copied into `name` when given, which holds 32 bytes),
// 0 when none, 257 without an item or codes.
int FindElementOfKinds(TolvaRTItem* item, const char* kinds, char* name);

// Adds to the 25 counts; an "N" at position n of the options switches count n off. 0, or 257
// without a note. Installed as the session's rendering-feature counter.
STATUS CountRenderingFeatures(NOTEHANDLE note, const char* options, DWORD counts[25]);

// Appends to the list (when given) one entry per named element of resource class 19 the text
// refers to, once per name (without regard to case) and kind; a name is cut at its first "|"
// and to 131 bytes; a name computed by a formula that fails adds nothing. 0, 257 for a value
// that is not composite (the item's secondary code 20026), 263 out of memory, or the status of
// a formula that cannot be started.
STATUS CollectEmbeddedElementNames(TolvaRTItem* item, ElementRef** list, WORD kind);

// The copy pass (copier.h) that, with a list given, copies only the images of the source and
// lists each one's URL: database path (slashes), "/0/", the note's UNID, "/", item name, "/",
// then the image's offset in the value. Without a list every record is copied and each image
// is framed by a paragraph and closed by an empty text run.
STATUS CopyRichTextWithImageList(TolvaRTItem* source, TolvaRTItem* target, int sameNote,
                                 ElementRef** list);

// Enumerates the CD file's records into the pass's output: its font table merged into the
// target item's, faces re-pointed, paragraph ids shifted past the item's (the session's
// chunkResult + 125), the pass's current paragraph definition reset to the default one. On a
// failure the chunk's secondary code becomes 20029 and the status is answered (1033 for an id
// pushed past 65,535).
STATUS InsertCDFileRecords(const char* path, ProcessingContext* context);
constexpr WORD kExtendedCdFile = 20029;

// ImportGraphicWithFilter, then InsertCDFileRecords of its CD file into the pass's output, then
// the CD file removed (it stays where the filter put it after a failed insertion). On failure
// the chunk's secondary code becomes kExtendedImportFailed unless one is set; the status.
STATUS ImportFileThroughFilter(ProcessingContext* context, const char* input, const char* module,
                               const char* entry, WORD nativeImages);

// Writes the item as a CD file: WORD 1, the note's "$Fonts" value, then every value of the
// item, each without its type word. 0; 257 when the file cannot be made, a value is not
// composite (the item's secondary code 20026) or the item has no note; a failed look-up's
// status. A file that could not be written whole is removed.
STATUS ExportCdFile(TolvaRTItem* item, const char* path);
