// The record inserter: the records of another source (another chunk or item, the body of a
// form, page or subform, an image resource, a copy of a table row) brought into the record
// stream a pass is writing, each rewritten for its new home and emitted through the record
// emitter:
//   - the source note's font faces are merged into the target's table, and records that carry
//     a font take the merged face ids;
//   - paragraph definitions are renumbered past the target's own (an equal definition of the
//     target is reused), and every reference to them follows;
//   - note links kept as indexes into the source note's link table become self-contained;
//   - attachments and OLE objects the records show travel into the target note;
//   - fields are written again through the field builder, with names unique in the note;
//   - a copied table row becomes an empty row whose cells take their text, colours and
//     properties from per-column property strings.
//
// The engine's pass owns the ProcessingContext; the inserter uses its session and writer (the
// target item is the writer's). What each call needs beyond that comes in an InsertRequest.
#pragma once

#include "platform/types.h"
#include "records/context.h"

class TolvaRTChunk;

// Actions that insert records.
constexpr WORD kActionAppendRow = 2355;
constexpr WORD kActionAppendRTChunk = 2356;
constexpr WORD kActionAppendRTItem = 2357;
constexpr WORD kActionAppendSubformBody = 2358;
constexpr WORD kActionLinkMatching = 2386;
constexpr WORD kActionSort = 2396;
constexpr WORD kActionAppendResource = 2424;
constexpr WORD kActionAppendFormBody = 2808;
constexpr WORD kActionAppendPageBody = 2809;
constexpr WORD kActionAppendRenderedNote = 2829;

// Secondary code of a row that cannot be copied (merged or spanned cells).
constexpr WORD kExtendedBadRow = 20017;

struct InsertRequest {
  WORD action = 0;
  TolvaRTChunk* chunk = nullptr;       // the chunk being altered: its item is the target, its
                                       // field slots hold copied fields; AppendRow, Sort and
                                       // the design-element actions take their source from it
  TolvaRTChunk* otherChunk = nullptr;  // AppendRTChunk: the source chunk
  const char* text = nullptr;          // an item or design-element name
  DWORD firstRecord = 0;               // AppendRow, Sort: the source records, 0 = all
  DWORD lastRecord = 0;
  bool useSavedDefinition = false;     // AppendRTChunk, AppendRTItem: the writer's saved
                                       // paragraph definition opens the text
  bool rowFromOtherTable = false;      // AppendRow: the row comes from another table
  bool rawFields = false;              // copied fields keep their names
  bool pendingDefinitionAtEnd = false; // a section's end gets the pending definition
  bool skipLeadingParagraphs = false;  // leading definitions and references are left out
  bool openParagraph = false;          // the records go where no paragraph is open (a layer's
                                       // description): a paragraph record comes first unless
                                       // the source opens with one
  bool attachAfterCheck = false;       // files the records show that come from another note
                                       // are noted for the pass to attach after its soundness
                                       // check (item/deferred_files.h), not attached at once
  bool refuseHotspots = false;         // the records go inside a link or other hotspot: a
                                       // source holding a hotspot or section answers 1027
                                       // before anything is written or carried
  const char* imageProperties = nullptr;  // AppendResource: ImageWidth=, ImageHeight=,
                                          // WrapText=
  DWORD imageWidth = 0;                // AppendResource: the picture's size, when given,
  DWORD imageHeight = 0;               // before the property string's
};

// Inserts the request's source at the writer's position. `paragraphBase` nonzero renumbers
// paragraph ids from base + 1 on; 0 leaves them as they are. Returns 0; 1028 when an action
// that needs a chunk has none; the design look-up's status (also in the chunk's status word)
// or the font merge's; 265 for a source whose records did not load whole; 257 with secondary
// code 20017 for a row with merged or spanned cells; 1027 for a source holding a hotspot when
// the request refuses them (nothing carried); 1033 for a paragraph id pushed past
// 65,535; or the first failure of a record. Actions that insert nothing answer 0. Whatever the
// outcome, the session's face-id remap count is 0 afterwards.
STATUS InsertRecordsFromSource(ProcessingContext* context, WORD paragraphBase,
                               const InsertRequest& request);

// The image builder's inline copy of an image resource (MakeInLine=Yes): AppendResource of
// the context's image name, properties and size. Installed as the builders' inserter.
STATUS InsertImageResourceRecords(TolvaRTChunk* chunk, ProcessingContext* context,
                                  WORD paragraphBase);

// The default paragraph definition an inserted text opens with (70 bytes, id 1, margins 1,440
// left and first line, first tab 720) into `image` (90 bytes, zero after the record).
void DefaultInsertDefinition(BYTE* image);
