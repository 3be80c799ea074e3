// The state of one pass over a rich-text item: ProcessingContext, which the alteration engine
// owns, and the record emitter's WriterContext embedded in it. They live on the records floor,
// the lowest that uses them: the emitter, the writer and the element builders read them, and
// so do attachments, the item and the engine above.
//
// Both are plain records, value-initialised (zero-filled) by whoever starts a pass, and live
// for one pass. A WriterContext is about 60 KB: make it on the heap
// (`auto writer = std::make_unique<WriterContext>()`), not on the stack. The fields below are those that the
// record layer (emitter, output segments) and the item read or write; the engine adds its own
// as it needs them. Fields are grouped by role; their order has no meaning outside the
// library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/types.h"
#include "session/fonts.h"
#include "tolva/session.h"

class TolvaRTItem;
class TolvaRTChunk;
struct RecordList;
struct RecordNode;
struct chunkdef_info;
struct FontScratch;  // engine/engine.h
struct ActionFamily;  // engine/families.h

// Size of a paragraph-definition image: a SIG_CD_PABDEFINITION padded to 90 bytes (margins at
// the record's own offsets 14, 16 and 18; length in its second WORD).
constexpr size_t kPabImageSize = 90;
// Size of a paragraph-reference image: signature 131, length 4, id.
constexpr size_t kPabReferenceSize = 4;
// Table depths the writer keeps state for (0 outside tables, 1 .. 9 inside).
constexpr size_t kWriterTableLevels = 10;
constexpr WORD kWriterMaxTableDepth = 9;
// Paragraph-definition images per table depth, one per column.
constexpr size_t kWriterColumns = 64;
// Column bottom borders remembered for AppendRow.
constexpr size_t kWriterBorderColumns = 30;
// Memory handles a writer can hold for later release (FreeOutputBuffers).
constexpr size_t kWriterHandles = 125;

// Records handed to a redirect list instead of the item (the HTML import's record list).
using RedirectRecordFn = STATUS (*)(const BYTE* record, WORD signature, WORD length, void* list);

// Per table depth.
struct WriterTableLevel {
  DWORD inTable;
  DWORD noCellYet;
  DWORD needColumnDefinition;
  DWORD forceMargins;
  DWORD invisibleCell;
  DWORD spannedCell;
  BYTE rowCounter;
  WORD currentColumn;
  WORD currentRow;
  WORD cellInset;                       // twips: the table's horizontal inter-cell space
  WORD cellLeft;                        // twips: the current cell's left edge
  WORD cellRight;                       // twips: the current cell's right edge
  WORD cellPabReferenceId;              // the cell's paragraph-reference id
  WORD savedPabCounter;                 // paragraph-id counter at the table's begin
  BYTE savedPabDefinition[kPabImageSize];    // current definition at the table's begin
  BYTE savedPabReference[kPabReferenceSize]; // current reference at the table's begin
  BYTE columns[kWriterColumns][kPabImageSize];  // definition image per column
};

struct WriterHandleEntry {
  DHANDLE handle;
};

struct WriterContext {
  LSXLsiSession* session;
  TolvaRTItem* item;                    // target item: its state holds the output list
  NOTEHANDLE note;                      // target note
  const char* itemName;                 // target item name

  // Current output segment (BeginOutputSegment / EndOutputSegment).
  BYTE* segmentStart;
  BYTE* writePosition;
  DWORD capacity;
  DHANDLE outputBlock;                  // current output block (memory handle), or 0
  WriterHandleEntry handles[kWriterHandles];
  WORD handleCount;
  RecordNode* textMergeNode;            // cleared by BeginOutputSegment (no run is merged)

  // Tables.
  DWORD tableDepth;                     // 0 .. 9
  WriterTableLevel levels[kWriterTableLevels];
  WORD columnBottomBorders[kWriterBorderColumns];
  DWORD appendRowMode;                  // set by the engine for AppendRow
  // Set by the engine for every pass but those that append another chunk or item, cleared at
  // a table end: while set, paragraph definitions in cells are held to the cell's edges only
  // where the level forces margins.
  DWORD selectiveClamp;
  DWORD afterTable;

  // Paragraph ids and definitions.
  WORD pabCounter;
  WORD pendingPabId;
  WORD secondPendingPabId;
  WORD hotspotPabId;
  BYTE* pendingPabDefinition;           // pending definition, or null
  WORD pendingPabLength;
  BYTE* pabReferenceSlot;
  // The current paragraph definition and reference images: kept by the engine, restored by
  // the emitter at a table's end from the images saved at its begin.
  BYTE currentPabDefinition[kPabImageSize];
  BYTE currentPabReference[kPabReferenceSize];
  BYTE savedPabDefinition[kPabImageSize];    // the inserter's saved images
  BYTE savedPabReference[kPabReferenceSize];
  // The paragraph-definition ids the output holds so far, a bit each: a reference the writer
  // makes to the current definition before any record defined it brings the definition along.
  uint64_t definedPabIds[65536 / 64];

  // Hotspots and pass-through HTML.
  DWORD linkOpen;
  DWORD fileHotspotOpen;
  DWORD v4FileHotspotOpen;
  DWORD popupOpen;
  DWORD hotspotGroupOpen;
  DWORD htmlOpen;

  // Text runs: 0 none, 1 an empty run was last, 2 a run with text, 3 a bracket was closed.
  BYTE textState;
  DWORD textBracketOpen;

  DWORD verbatim;                       // item copier: no bookkeeping, no structure rules
  DWORD markOnReference;                // HTML import replay: mark the list at a reference
  void* redirectList;                   // when set, records go to redirectAppend instead
  RedirectRecordFn redirectAppend;

  WORD extendedStatus;                  // secondary code after a failure (20022: structure)

  // The source node whose bytes are being emitted, or null: an unchanged text record then
  // shares that node's bytes (kNodeLent / kNodeBorrowed) instead of being copied. Set by a
  // pass around the records it copies from the list it reads.
  RecordNode* sourceNode;
};

// Whether the records the writer takes now lie in a table (its cell state at the current
// depth): paragraph settings met there are the cells' own.
inline bool WriterInCell(const WriterContext& writer) {
  return writer.tableDepth > 0 && writer.tableDepth < kWriterTableLevels &&
         writer.levels[writer.tableDepth].inTable;
}

// The state of one engine pass (engine/pass.cpp). Zero-filled at the start of a pass, released
// at its end. Every pointer is borrowed except sortRows, which a sort-key pass owns.
struct ProcessingContext {
  LSXLsiSession* session;
  WriterContext writer;

  // The chunk, its item and the pass's arguments.
  TolvaRTChunk* chunk;                  // calling chunk: its item, note and state
  TolvaRTChunk* otherChunk;             // second chunk of AlterRichText, or null
  NOTEHANDLE note;                      // note being edited
  const char* itemName;
  WORD action;                          // the AlterAction code
  DWORD actionArg1;
  DWORD actionArg2;
  DWORD actionArg3;
  DWORD actionArg4;
  const char* actionText1;
  const char* actionText2;
  DWORD modifies;                       // the pass builds a new record list
  DWORD textWildcards;                  // the chunk's TextWildcards for this pass
  DWORD setImpliedProperties;           // the chunk's SetImpliedProperties

  // Dispatcher counters.
  int32_t recordNumber;                 // of the record being dispatched, from 1
  int32_t dispatchedRecordNumber;
  WORD previousSignature;               // of the record before this one (0 for the first)
  RecordNode* currentNode;
  int32_t hotspotDepth;
  int32_t layerDepth;
  int32_t beginDepth;                   // 0 .. kBeginDepthMax
  WORD beginTypes[101];                 // bracketed type of the BEGIN open at depth 1 .. 100
  // Collapsible sections, paired as they are shown: each 0xFFAD hotspot begin is closed by a
  // 174 hotspot end. v4HotspotDepth counts the open ones (v4HotspotEdge: +1 when this record
  // opened one, -1 when it closed one); bit n-1 of v4HotspotSections says whether the one open
  // at depth n (up to 64) begins a section; sectionDepth counts the open sections; sectionEdge
  // is +1 when this record opened a section, -1 when it closed one.
  int32_t v4HotspotDepth;
  int32_t v4HotspotEdge;
  uint64_t v4HotspotSections;
  int32_t sectionDepth;
  int32_t sectionEdge;
  // Hotspots, each counted once: by its BEGIN bracket, or without one by its own begin and end
  // records (a 0xFFA9 right after a 0xFFAD is the same one). hotspotLevels counts the open
  // ones, bit n-1 of hotspotLevelSections says whether the one at level n (up to 64) is a
  // section; linksOpen counts those open that are not sections (a hotspot holds no other),
  // linksOpenBefore the count before this record.
  int32_t hotspotLevels;
  uint64_t hotspotLevelSections;
  int32_t linksOpen;
  int32_t linksOpenBefore;
  int32_t tableNesting;
  DWORD tableEndUnbalanced;
  DWORD pretablePending;
  WORD inLargeParagraph;
  WORD largeParagraphOpen;               // a large paragraph's bracket is open (inside a chunk too)

  // Match state.
  chunkdef_info* definitionChain;
  chunkdef_info* matchedElement;        // whose target began last, or null
  chunkdef_info* pendingElement;        // looked for next; null once every element began
  DWORD inChunk;
  DWORD recordConsumed;                 // the matcher ran the handlers for this record
  DWORD matchingDone;                   // a single-target chunk has ended
  DWORD singleTarget;                   // the chunk's definition names one target
  int32_t deferredFrom;                 // first source record not yet copied; 0 none

  // Applier (engine/applier.cpp).
  DWORD skipThroughRecord;
  DWORD atChunkStart;
  int32_t appliedRecord;                // the number of the last record the applier took
  // An Insert form's content waits for the start of the chunk's own target: past the cell
  // record a cell chunk opens with and, for content that joins a paragraph, past the head of
  // the paragraph it starts (its paragraph record, definitions, hide-when formula, reference).
  // insertPending: 0 none, 1 past the cell record, 2 past the paragraph head as well;
  // insertParagraphRecord: that head's paragraph record may still come.
  DWORD insertPending;
  DWORD insertParagraphRecord;
  // Content at a doclink is written beside the link hotspot that shows it (set while it is).
  DWORD besideHotspot;
  DWORD actionDone;
  DWORD lookupFailed;                   // a handler's 546 is a failed look-up that ends the
                                        // pass as a failure, not a stop of the walk

  // Paragraph settings in force at the current record.
  BYTE paragraphRecord[2];              // {129, 2}
  // The settings in force where each open table of the walk began (by its nesting, 1 .. 9):
  // what follows a table goes on with them, not with its last cell's.
  struct TableParagraphs {
    BYTE definition[kPabImageSize];
    BYTE reference[kPabReferenceSize];
    WORD id;
    DWORD definitionChanged, referenceChanged;
  } tableParagraphs[kWriterTableLevels];
  DWORD pabdefChanged;
  DWORD pabrefChanged;
  WORD currentPabId;
  // The paragraph settings in force where the open layout region began: its elements'
  // paragraphs are its own, and after its end those of the paragraph that holds it go on.
  TableParagraphs layoutParagraphs;
  DWORD layoutOpen;
  // The paragraph definitions the pass met, by id (a map the pass owns, or null): a reference
  // makes the definition it names the current one.
  void* definitionsById;
  WORD highestPabId;
  BYTE selectedPabdef[kPabImageSize];   // SelectParagraphDefinition's choice
  WORD wantedPabId;
  DWORD inPassthruHtml;                 // a handler's pass-through bracket is open
  DWORD passthruReopen;                 // code 48: a stretch began inside the chunk

  // The kind and code kind that AppendHotspot and SetImageHotspot leave in the session's
  // slots for their pass (engine/elements.h): the pass takes them at its start, and the
  // builders read them here (0 in every other pass).
  WORD hotspotKind;
  DWORD hotspotCodeKind;

  FontScratch* font;                    // the font the text actions apply (the pass's own)
  const ActionFamily* family;           // the family file serving the action, or null
  void* familyState;                    // that family's state for this pass
  BYTE complexReference[4];             // ComplexText's reference font id

  // Paragraph changes parsed for AppendParagraph.
  BYTE paragraphChange[kPabImageSize];
  BYTE paragraphCriteria[kPabImageSize];
  WORD flagsAdd, flagsRemove, flags2Add, flags2Remove, flags3Add, flags3Remove;
  DWORD changeListSet, criteriaListSet, changeListClear, criteriaListClear;
  int32_t shiftLeftOffset, shiftRightOffset, shiftLeftPercent, shiftRightPercent;
  int changeGiven[21];
  int criteriaGiven[21];

  // Work fields of handlers.
  DWORD runFont;                        // the text query's last text record: its font id
  bool runOpen;                         // and no other record since (a run goes on past a
                                        // line break in one font)
  RecordNode* queuedRun;                // SIG_CD_BEGIN of a text bracket followed by a run,
                                        // or a SIG_CD_TEXTEFFECT; null when none is queued
  int32_t rangeFirstRecord;
  int32_t rangeLastRecord;
  DWORD itemDatabase;
  DWORD itemNote;
  RecordNode* firstChunkNode;
  // The record inserter's place in a source it does not own (the pass's own item, read while
  // it is written): the list and the node where its last range began. A pass that inserts
  // many ranges of that list goes on from there instead of from the list's first record.
  const RecordList* insertSourceList;
  RecordNode* insertCursor;
  char wikiOpen[3];
  char wikiClose[3];

  // Arguments and state of the element builders (records/build_*.h), which the engine's
  // families fill before they call a builder.
  const char* properties;               // the action's property string
  DWORD commentLength;
  DWORD serverHintLength;
  DWORD anchorLength;
  WORD hideWhenPabId;                   // a hide-when record was written for this id
  DWORD hideWhenFlag;
  WORD tableLevel;                      // the builders' own table level
  DBHANDLE sourceDatabase;
  NOTEHANDLE sourceNote;
  FontSpec fontSpecs[2];                // the action's two font changes and what they give
  FontSpecMask fontMasks[2];
  const char* imageName;                // set around an inline image copy (MakeInLine=Yes)
  const char* imageProperties;
  DWORD imageWidth;
  DWORD imageHeight;
};

// The state of one pass of the library, zero-filled. It comes from the heap: clearing its
// 60 KB costs far less than mapping fresh pages for each pass and unmapping them after (every
// unmapping flushes the address translations), and an export runs tens of passes a document.
// Null when memory runs out.
struct FreeProcessingContext {
  void operator()(ProcessingContext* context) const;
};
using ProcessingContextPtr = std::unique_ptr<ProcessingContext, FreeProcessingContext>;
ProcessingContextPtr NewProcessingContext();
