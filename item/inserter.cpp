/*
 * Copies a run of rich-text records from a source item into the item a writer is building,
 * adapting each record to its new place. The two free functions at the end set up one short-lived
 * Inserter, whose Run picks the source, loads its records, writes any opening paragraph and then
 * hands the nodes to Record in list order. Record first renumbers paragraph ids and then routes by
 * action and signature: to the row copier, the field builder, the link emitter or a plain emit. Id
 * pairs and walk state last for one pass, while the writer, the session globals and the chunk's
 * field slots are shared with the caller. The destructor therefore puts the writer's pending
 * definition back and frees what the pass opened.
 */
#include "item/inserter.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <utility>
#include <vector>

#include "attachments/attachcopy.h"
#include "item/copier.h"
#include "item/deferred_files.h"
#include "item/fonts.h"
#include "item/pabequal.h"
#include "item/recordfont.h"
#include "item/rendered_field.h"
#include "platform/database.h"
#include "platform/item.h"
#include "platform/memory.h"
#include "platform/note.h"
#include "platform/status.h"
#include "records/build_field.h"
#include "records/build_field_events.h"
#include "records/build_image.h"
#include "records/builder_support.h"
#include "records/emitter.h"
#include "records/le.h"
#include "records/loader.h"
#include "records/records.h"
#include "records/signatures.h"
#include "records/writer.h"
#include "session/messages.h"
#include "session/colour.h"
#include "session/fontid.h"
#include "session/fonts.h"
#include "session/notesaccess.h"
#include "session/numbers.h"
#include "session/propstring.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace {

constexpr WORD kSectionKind = 4;
constexpr WORD kPabDefinitionLength = 70;  // stored size of the basic definition
constexpr size_t kPabIdAt = 4;             // SIG_CD_PABDEFINITION, SIG_CD_PABHIDE
constexpr size_t kReferenceIdAt = 2;       // SIG_CD_PABREFERENCE
constexpr size_t kStyleNameIdAt = 6;       // SIG_CD_STYLENAME, after its flags
constexpr size_t kFormRefSourceAt = 2;     // SIG_CD_PABFORMREF
constexpr size_t kFormRefDestAt = 4;
constexpr size_t kPabFlagsAt = 62;
// Either of these bits in a definition's flags word makes CellMargins treat the paragraph as a
// list and move its left margin in by kListIndent.
constexpr WORD kListFlags = 0x0400 | 0x1000;
// In twips, 1440 to the inch, so a third of an inch.
constexpr WORD kListIndent = 480;
constexpr size_t kBeginSignatureAt = 4;    // SIG_CD_BEGIN, SIG_CD_END
// SIG_CD_IMAGEHEADER and SIG_CD_GRAPHIC.
constexpr size_t kImageWidthAt = 8;
constexpr size_t kImageHeightAt = 10;
constexpr size_t kGraphicVersionAt = 24;
constexpr size_t kGraphicFlagsAt = 25;
constexpr BYTE kGraphicWrap = 0x02;
// SIG_CD_TABLECELL.
constexpr size_t kCellRowAt = 2;
constexpr size_t kCellColumnAt = 3;
constexpr size_t kCellFlagsAt = 11;
constexpr size_t kCellRowSpanAt = 14;
constexpr size_t kCellColorAt = 16;
constexpr BYTE kCellMergedDown = 0x08;
constexpr BYTE kCellHasColor = 0x01;
constexpr BYTE kCellCenter = 0x20;
constexpr BYTE kCellBottom = 0x80;
// Fixed part of a text record: signature word, length word and a four-byte font id at offset 4.
// The characters start at offset 8.
constexpr size_t kTextHeader = 8;
constexpr WORD kLabelTab = 2;
constexpr WORD kLabelRow = 1;
// The chunk's field slots, in their order.
enum FieldSlot { kSlotField, kSlotExtField, kSlotExt2Field, kSlotControl, kSlotIdName };
constexpr WORD kResourceNamedElement = 3;
constexpr WORD kImageClass = 19;

bool IsTableBegin(WORD s) { return s == SIG_CD_TABLEBEGIN || s == SIG_CD_NESTEDTABLEBEGIN; }
bool IsTableEnd(WORD s) { return s == SIG_CD_TABLEEND || s == SIG_CD_NESTEDTABLEEND; }
bool IsTableCell(WORD s) { return s == SIG_CD_TABLECELL || s == SIG_CD_NESTEDTABLECELL; }

// Gives -1 for a signature without a slot, which Record uses as its test for "not a field record".
// kSlotIdName is never returned, because Field fills that slot itself when it looks ahead for the
// name.
int SlotOf(WORD signature) {
  switch (signature) {
    case SIG_CD_FIELD: return kSlotField;
    case SIG_CD_EXT_FIELD: return kSlotExtField;
    case SIG_CD_EXT2_FIELD: return kSlotExt2Field;
    case SIG_CD_EMBEDDEDCTL: return kSlotControl;
    default: return -1;
  }
}

// One object serves one pass. It holds the request by reference and lends its own pending_ buffer
// to the writer, so the request must outlive it and the writer must get its old slot back before
// it goes.
class Inserter {
 public:
  Inserter(ProcessingContext* pc, const InsertRequest& request)
      : pc_(pc),
        writer_(&pc->writer),
        session_(pc->session ? pc->session : pc->writer.session),
        request_(request),
        target_(pc->writer.item),
        action_(request.action),
        attachments_(session_, pc->writer.note) {}
  ~Inserter();

  STATUS Run(WORD paragraphBase);

 private:
  bool Insertion() const;
  bool BodyInsertion() const;
  STATUS PickSource();
  STATUS OpenDesign(const char* name, const char* pattern);
  STATUS Merge(NOTEHANDLE note);
  STATUS Load();
  RecordNode* RangeStart(RecordNode* first);
  STATUS LeadingParagraphs(RecordNode** first);
  STATUS Record(RecordNode* node);

  // Paragraph ids.
  bool Mapped(WORD id, WORD* to) const;
  void Pair(WORD from, WORD to);
  bool EqualInTarget(const BYTE* definition, WORD* id) const;
  STATUS NewId(WORD id, WORD* to) const;
  STATUS Definition(std::vector<BYTE>& r);
  STATUS Reference(std::vector<BYTE>& r, RecordNode* node);
  void MapWord(std::vector<BYTE>& r, size_t at);
  STATUS Emit(const BYTE* r, WORD signature, size_t length);
  STATUS EmitPending(WORD id);

  // Records of a pass that writes into a table.
  STATUS StoredCellDefinition();
  void CellMargins(std::vector<BYTE>& r);
  STATUS InTableReference(std::vector<BYTE>& r);

  // AppendRow copying a row of the same table.
  STATUS RowRecord(std::vector<BYTE>& r, WORD signature);
  STATUS RowCell(std::vector<BYTE>& r, WORD signature);
  STATUS RowText(std::vector<BYTE>& r);

  // Fields.
  bool FieldSlots();
  void FreeFieldSlots();
  BYTE* Slot(int slot);
  STATUS Field(const std::vector<BYTE>& r, RecordNode* node);
  STATUS RenderedField(RecordNode* node);

  ProcessingContext* pc_;
  WriterContext* writer_;
  LSXLsiSession* session_;
  const InsertRequest& request_;
  TolvaRTItem* target_;
  WORD action_;

  DBHANDLE sourceDb_ = 0;
  NOTEHANDLE sourceNote_ = 0;
  std::string sourceName_;
  NOTEHANDLE designNote_ = 0;  // opened here, closed at the end
  // Handed to the link emitter as the note to resolve links from. It is the source note, except
  // for a rendered note, where the design comes from a form but the links belong to the looked-up
  // document.
  NOTEHANDLE linkNote_ = 0;
  bool searchLinks_ = true;
  bool searchFormLinks_ = false;
  bool merge_ = false;
  bool defaultDefinition_ = false;
  RecordList* source_ = nullptr;
  // True for a list loaded for this pass, which the destructor frees. False when source_ is the
  // target item's own loaded list, which the item's state keeps.
  bool ownsSource_ = false;
  // Record numbers of the range, both ends included. A zero firstRecord_ means the whole list, and
  // lastRecord_ is then not looked at.
  DWORD firstRecord_ = 0;
  DWORD lastRecord_ = 0;

  // Added to source paragraph ids that have no equal in the target. Zero switches renumbering off
  // altogether.
  WORD offset_ = 0;
  // Source id to target id, with at most one entry for a source id.
  std::vector<std::pair<WORD, WORD>> pairs_;
  // The target's paragraph definitions another one can equal, in their order, gathered once
  // per loaded list: looking each source definition up by walking every target record made
  // merging two large items cost the product of their sizes.
  mutable const RecordList* targetPabsOf_ = nullptr;
  mutable const RecordNode* targetPabsFirst_ = nullptr;
  mutable std::vector<const RecordNode*> targetPabs_;
  // Default definition for text that names one it does not bring along. While the pass runs, the
  // writer's pendingPabDefinition points at this buffer.
  BYTE pending_[kPabImageSize] = {};
  bool hasPending_ = false;
  BYTE* savedPendingSlot_ = nullptr;
  WORD savedPendingLength_ = 0;

  // Lets Reference recognise a text that opens with a reference, the one case in which the default
  // definition is written for a missing one.
  RecordNode* firstWalked_ = nullptr;
  WORD previousSignature_ = 0;
  WORD begun_ = 0;                 // signature the last SIG_CD_BEGIN opened
  RecordNode* takenIdName_ = nullptr;
  RecordNode* resumeAfter_ = nullptr;    // the walk goes on after this node
  RecordNode* renderedField_ = nullptr;  // the field record a rendering took care of

  bool cellParagraph_ = false;     // AppendRow: what of the cell still passes
  bool cellReference_ = false;
  bool cellText_ = false;
  WORD column_ = 0;
  // Depth of nested tables inside the row being copied. Records are dropped while it is above
  // zero.
  WORD nested_ = 0;

  bool slotsMade_ = false;
  AttachmentTransfer attachments_;
};

// Runs on every way out of a pass, early errors included, so cleanup belongs here and not in Run.
// The records are freed before the design note they may have been loaded from is closed.
Inserter::~Inserter() {
  FreeFieldSlots();
  if (source_ && ownsSource_) FreeRecordList(session_, source_);
  if (designNote_) NSFNoteClose(designNote_);
  // hasPending_ is tested too because the writer's earlier slot may have been null. Without
  // putting that null back, the writer would keep a pointer into this destroyed object.
  if (savedPendingSlot_ || hasPending_) {
    writer_->pendingPabDefinition = savedPendingSlot_;
    writer_->pendingPabLength = savedPendingLength_;
  }
  // A face remap holds for one source only, so the count is cleared to keep the next pass from
  // applying this one's.
  if (session_ && session_->globals) session_->globals->faceRemapCount = 0;
}

// Tells actions that bring in foreign content from those that rearrange the target's own. Only the
// former go through cell margin, link, field, attachment and face handling in Record; a sort, or a
// row copied within its table, does not.
bool Inserter::Insertion() const {
  switch (action_) {
    case kActionAppendRTChunk:
    case kActionAppendRTItem:
    case kActionLinkMatching:
    case kActionAppendResource:
    case kActionAppendFormBody:
    case kActionAppendPageBody:
    case kActionAppendSubformBody:
    case kActionAppendRenderedNote:
      return true;
    case kActionAppendRow:
      return request_.rowFromOtherTable;
    default:
      return false;
  }
}

// The insertions that need a paragraph opened before their first record. LeadingParagraphs does
// nothing for the other actions.
bool Inserter::BodyInsertion() const {
  return action_ == kActionAppendRTChunk || action_ == kActionAppendRTItem ||
         action_ == kActionAppendSubformBody || action_ == kActionAppendFormBody ||
         action_ == kActionAppendPageBody || action_ == kActionAppendResource;
}

// --- The source -----------------------------------------------------------------------------

STATUS Inserter::OpenDesign(const char* name, const char* pattern) {
  // Needs a chunk with an item, whose database and decryption settings are used for the search.
  // The result is also left in the chunk's Status, on success as well as on failure. The note
  // opened stays in designNote_ until the destructor closes it, since the source records are read
  // from it later.
  TolvaRTItem* item = request_.chunk ? request_.chunk->item : nullptr;
  if (!item) return ERR_BAD_ARG;
  STATUS st = FindAndOpenDesignNote(session_, item->hDb, 0, name ? name : "", pattern, nullptr,
                                    &designNote_, 0, item->AutoDecrypt, item->decryptKey);
  request_.chunk->Status = st;
  if (st) return st;
  sourceDb_ = item->hDb;
  sourceNote_ = designNote_;
  return NOERROR;
}

STATUS Inserter::Merge(NOTEHANDLE note) {
  // A source in the target's own note already shares its font table, so nothing is merged. The
  // merge has to come before any record is written, because the emit calls for inserted records
  // rely on the merged faces.
  if (!merge_ || !note || !target_ || note == target_->hNote) return NOERROR;
  return target_->MergeFontTables(note);
}

STATUS Inserter::PickSource() {
  sessionglobals_info* g = session_->globals;
  auto text = [](const char* t) { return t && *t; };
  switch (action_) {
    case kActionAppendRTChunk: {
      TolvaRTItem* item = request_.otherChunk ? request_.otherChunk->item : nullptr;
      if (!item) return ERR_BAD_ARG;
      sourceDb_ = item->hDb;
      sourceNote_ = item->hNote;
      sourceName_ = item->itemName ? item->itemName : "";
      // The range comes from the session's last query results and not from the request. A zero
      // first number takes the whole item.
      firstRecord_ = g->queryResult1;
      lastRecord_ = g->queryResult2;
      merge_ = defaultDefinition_ = true;
      break;
    }
    case kActionAppendRTItem:
    case kActionLinkMatching: {
      sourceDb_ = g->designDatabase;
      sourceNote_ = g->lookupNote;
      const char* pointer = static_cast<const char*>(g->enginePointer);
      // Link matching takes the name from the request alone. Appending an item prefers the name in
      // enginePointer, then the request's text, and falls back to "Body" when both are null or
      // empty.
      if (action_ == kActionLinkMatching)
        sourceName_ = request_.text ? request_.text : "";
      else
        sourceName_ = text(pointer) ? pointer : text(request_.text) ? request_.text : "Body";
      merge_ = defaultDefinition_ = true;
      break;
    }
    case kActionAppendRow:
    case kActionSort: {
      TolvaRTItem* item = request_.chunk ? request_.chunk->item : nullptr;
      if (!item) return ERR_BAD_ARG;
      sourceDb_ = item->hDb;
      sourceNote_ = item->hNote;
      sourceName_ = item->itemName ? item->itemName : "";
      firstRecord_ = request_.firstRecord;
      lastRecord_ = request_.lastRecord;
      // A row of the same table needs no font merge; one from another table may come from another
      // note.
      merge_ = action_ == kActionAppendRow && request_.rowFromOtherTable;
      break;
    }
    case kActionAppendResource:
    case kActionAppendFormBody:
    case kActionAppendPageBody:
    case kActionAppendSubformBody: {
      if (!request_.chunk) return ERR_BAD_ARG;
      const char* pattern = action_ == kActionAppendResource  ? "+i"
                            : action_ == kActionAppendFormBody ? "-UW"
                            : action_ == kActionAppendPageBody ? "+W"
                                                               : "+U";
      if (STATUS st = OpenDesign(request_.text, pattern)) return st;
      sourceName_ = action_ == kActionAppendResource ? "$ImageData" : "$Body";
      merge_ = defaultDefinition_ = true;
      break;
    }
    case kActionAppendRenderedNote: {
      if (!request_.chunk) return ERR_BAD_ARG;
      char form[132] = "";
      const char* pointer = static_cast<const char*>(g->enginePointer);
      if (text(pointer))
        std::snprintf(form, sizeof form, "%s", pointer);
      else if (g->lookupNote)
        NSFItemGetText(g->lookupNote, "Form", form, sizeof form);
      // merge_ has to be set before the call below, which does nothing without it. Two notes bring
      // faces here: the document now, and its form at the end of this method.
      merge_ = defaultDefinition_ = true;
      if (STATUS st = Merge(g->lookupNote)) return st;
      if (form[0]) {
        if (STATUS st = OpenDesign(form, "-UW")) return st;
      } else {
        // No form named: the database's default form.
        TolvaRTItem* item = request_.chunk->item;
        // Without a form name the default form is looked up by its special note id, in the
        // document's database and not in the target's. The item is still needed for its decryption
        // settings, hence ERR_BAD_ARG when the chunk has none.
        NOTEID id = 0;
        STATUS st = item ? NSFDbGetSpecialNoteID(g->designDatabase, NOTE_CLASS_DEFAULT | NOTE_CLASS_FORM, &id)
                         : ERR_BAD_ARG;
        if (!st)
          st = FindAndOpenDesignNote(session_, g->designDatabase, id, nullptr, "-UW", nullptr,
                                     &designNote_, 0, item->AutoDecrypt, item->decryptKey);
        request_.chunk->Status = st;
        if (st) return st;
        sourceDb_ = g->designDatabase;
        sourceNote_ = designNote_;
      }
      sourceName_ = "$Body";
      linkNote_ = g->lookupNote;
      break;
    }
    default:
      return ERR_UNCHANGED;  // nothing to insert
  }
  if (action_ == kActionAppendFormBody || action_ == kActionAppendPageBody ||
      action_ == kActionAppendSubformBody || action_ == kActionAppendRenderedNote) {
    // Design bodies have their links resolved by the link emitter's form search in place of the
    // ordinary one.
    searchLinks_ = false;
    searchFormLinks_ = true;
  }
  // Only a rendered note has set linkNote_ by now, and it must keep the document.
  if (!linkNote_) linkNote_ = sourceNote_;
  return Merge(sourceNote_);
}

STATUS Inserter::Load() {
  RTItemState* state = target_ ? target_->state : nullptr;
  // The same note and the same item name, compared without regard to case, mean that source and
  // target are one item.
  bool self = target_ && sourceNote_ == target_->hNote && target_->itemName &&
              strcasecmp(sourceName_.c_str(), target_->itemName) == 0;
  if (self && state) {
    // The target inserted into itself: its records as they are loaded.
    if (!state->loadedList) {
      state->loadedList = LoadRichTextRecords(target_, nullptr, 0, nullptr, 0);
      // A list loaded anew may sit where a freed one was: a cursor into that one is void.
      pc_->insertSourceList = nullptr;
      pc_->insertCursor = nullptr;
    }
    source_ = state->loadedList;
  } else {
    // Another item, or a target without state, gets a list of its own, which this pass must free.
    RecordItemView view{};
    view.session = session_;
    view.note = sourceNote_;
    view.itemName = sourceName_.c_str();
    source_ = LoadRichTextRecordsForView(view, nullptr, 0);
    ownsSource_ = true;
  }
  // A missing list counts as a memory failure only if there was a note to read from; with no
  // source note the caller is told there is no input.
  if (!source_) return sourceNote_ ? ERR_MEMORY : ERR_NO_INPUT;
  // Records a load could not read would be missing from the text inserted.
  if (RecordListIncomplete(source_)) return ERR_RECORD_SHORT;
  return NOERROR;
}

// --- Paragraph ids --------------------------------------------------------------------------

bool Inserter::Mapped(WORD id, WORD* to) const {
  for (const auto& [from, mapped] : pairs_)
    if (from == id) {
      *to = mapped;
      return true;
    }
  return false;
}

// A source may define the same id twice. The later definition replaces the earlier pair, so
// references after it follow the newest one.
void Inserter::Pair(WORD from, WORD to) {
  for (auto& p : pairs_)
    if (p.first == from) {
      p.second = to;
      return;
    }
  pairs_.push_back({from, to});
}

// Looks for a paragraph definition in the target that matches the given one and returns its id,
// the first match winning. The candidates are gathered again only when the loaded list or its
// first node has changed.
bool Inserter::EqualInTarget(const BYTE* definition, WORD* id) const {
  const RecordList* list = target_ && target_->state ? target_->state->loadedList : nullptr;
  const RecordNode* first = list ? list->first : nullptr;
  if (list != targetPabsOf_ || first != targetPabsFirst_) {
    targetPabs_.clear();
    for (const RecordNode* n = first; n; n = n->next)
      // A definition that does not equal itself (a hide-when formula, an oversized record)
      // never equals another one.
      if (n->signature == SIG_CD_PABDEFINITION && n->length >= kPabIdAt + 2 &&
          ParagraphDefinitionsEqual(n->bytes, n->bytes))
        targetPabs_.push_back(n);
    targetPabsOf_ = list;
    targetPabsFirst_ = first;
  }
  for (const RecordNode* n : targetPabs_)
    if (ParagraphDefinitionsEqual(n->bytes, definition)) {
      *id = ReadWordLE(n->bytes, kPabIdAt);
      return true;
    }
  return false;
}

// With an offset of 11, id 3 becomes 14. Id 65530 would become 65541, which no longer fits a WORD,
// so the insertion stops with ERR_NOT_FIT instead of wrapping round to an id some other paragraph
// may use.
STATUS Inserter::NewId(WORD id, WORD* to) const {
  DWORD shifted = DWORD(id) + offset_;
  if (shifted > 0xFFFF) return ERR_NOT_FIT;
  *to = static_cast<WORD>(shifted);
  return NOERROR;
}

STATUS Inserter::Emit(const BYTE* r, WORD signature, size_t length) {
  // Checked before the cast below, which would otherwise cut an oversized length down to a wrong
  // small one.
  if (length > kMaxStoredRecord) return ERR_NOT_FIT;
  return EmitRecord(r, signature, static_cast<WORD>(length), writer_);
}

STATUS Inserter::EmitPending(WORD id) {
  // Sorts and row copies set up no default definition, so for them this does nothing and reports
  // success.
  if (!hasPending_) return NOERROR;
  WriteWordLE(pending_, kPabIdAt, id);
  return Emit(pending_, SIG_CD_PABDEFINITION, ReadWordLE(pending_, 2));
}

// Chooses the id this definition has in the target, that of an equal one or a shifted one, and
// remembers the pair for the records that follow. Only the id in r changes; Record goes on to
// write the record. One too short to hold an id passes untouched.
STATUS Inserter::Definition(std::vector<BYTE>& r) {
  if (r.size() < kPabIdAt + 2) return NOERROR;
  WORD from = ReadWordLE(r.data(), kPabIdAt);
  WORD to = 0;
  if (!EqualInTarget(r.data(), &to)) {
    if (STATUS st = NewId(from, &to)) return st;
  }
  Pair(from, to);
  WriteWordLE(r.data(), kPabIdAt, to);
  return NOERROR;
}

// Rewrites the id at the given offset if it has been paired. An unknown id, or a record too short
// to reach it, is left as it is.
void Inserter::MapWord(std::vector<BYTE>& r, size_t at) {
  WORD to = 0;
  if (r.size() >= at + 2 && Mapped(ReadWordLE(r.data(), at), &to)) WriteWordLE(r.data(), at, to);
}

// Points a reference at its definition's id in the target. An id not yet paired is searched for
// backwards from the node, which finds definitions that lie before the range or were skipped as
// leading records.
STATUS Inserter::Reference(std::vector<BYTE>& r, RecordNode* node) {
  if (r.size() < kReferenceIdAt + 2) return NOERROR;
  WORD from = ReadWordLE(r.data(), kReferenceIdAt);
  WORD to = 0;
  if (Mapped(from, &to)) {
    WriteWordLE(r.data(), kReferenceIdAt, to);
    return NOERROR;
  }
  // The definition it names stands earlier in the source, before the records inserted.
  for (RecordNode* n = node->previous; n; n = n->previous) {
    if (n->signature != SIG_CD_PABDEFINITION || n->length < kPabIdAt + 2 ||
        ReadWordLE(n->bytes, kPabIdAt) != from)
      continue;
    // An equal definition in the target is simply reused. Otherwise a copy is written here, ahead
    // of the reference that needs it, under the shifted id. The copy is needed because the node's
    // bytes belong to the source list and must stay unchanged.
    if (!EqualInTarget(n->bytes, &to)) {
      if (STATUS st = NewId(from, &to)) return st;
      std::vector<BYTE> copy(n->bytes, n->bytes + n->length);
      WriteWordLE(copy.data(), kPabIdAt, to);
      if (STATUS st = Emit(copy.data(), SIG_CD_PABDEFINITION, copy.size())) return st;
    }
    Pair(from, to);
    WriteWordLE(r.data(), kReferenceIdAt, to);
    return NOERROR;
  }
  // A text that opens with a reference to a definition it does not hold gets the default one.
  if (node == firstWalked_) return EmitPending(from);
  return NOERROR;
}

// --- Tables the pass is writing -------------------------------------------------------------

STATUS Inserter::StoredCellDefinition() {
  // Writes the definition kept for the current column of the table being written, so that the
  // reference after it has one to name. Outside a table, before the first cell, or past the last
  // column the writer tracks, it does nothing.
  DWORD depth = writer_->tableDepth;
  if (depth == 0 || depth >= kWriterTableLevels) return NOERROR;
  WriterTableLevel& level = writer_->levels[depth];
  if (!level.inTable || level.noCellYet || level.currentColumn >= kWriterColumns) return NOERROR;
  BYTE* stored = level.columns[level.currentColumn];
  WORD length = ReadWordLE(stored, 2);
  // A slot that was never filled does not start with the definition's signature and is passed
  // over. The upper bound on the length keeps the emit below inside the local copy.
  if (ReadWordLE(stored, 0) != SIG_CD_PABDEFINITION || length < kPabIdAt + 2 ||
      length > kPabImageSize)
    return NOERROR;
  BYTE copy[kPabImageSize];
  std::memcpy(copy, stored, kPabImageSize);
  std::memcpy(writer_->currentPabDefinition, copy, kPabImageSize);
  return Emit(copy, SIG_CD_PABDEFINITION, length);
}

// Fits an inserted definition to the cell it lands in. With cellLeft 100, cellInset 50 and
// cellRight 3000, the left and first-line margins become 150 and the right one 2950; a list
// paragraph starts at 630. A cell no wider than its inset gets a right margin of 0, since the
// subtraction would wrap.
void Inserter::CellMargins(std::vector<BYTE>& r) {
  DWORD depth = writer_->tableDepth;
  if (depth == 0 || depth >= kWriterTableLevels || r.size() < 20) return;
  const WriterTableLevel& level = writer_->levels[depth];
  if (!level.inTable || level.noCellYet) return;
  WORD flags = r.size() >= kPabFlagsAt + 2 ? ReadWordLE(r.data(), kPabFlagsAt) : 0;
  WORD left = static_cast<WORD>(level.cellLeft + level.cellInset);
  if (flags & kListFlags) left = static_cast<WORD>(left + kListIndent);
  WORD right = level.cellRight > level.cellInset
                    ? static_cast<WORD>(level.cellRight - level.cellInset)
                    : 0;
  // An invisible cell keeps all of the definition's own margins. A spanned one keeps the left and
  // first-line margins and has just the right one set.
  if (!level.invisibleCell && !level.spannedCell) {
    WriteWordLE(r.data(), 14, left);
    WriteWordLE(r.data(), 18, left);
  }
  if (!level.invisibleCell) WriteWordLE(r.data(), 16, right);
}

// Inside a table, an inserted reference takes the cell's own paragraph id if there is one. The
// writer's current reference is changed along with the record, so text written later stays in the
// same paragraph style.
STATUS Inserter::InTableReference(std::vector<BYTE>& r) {
  DWORD depth = writer_->tableDepth;
  if (depth == 0 || depth >= kWriterTableLevels || r.size() < kReferenceIdAt + 2)
    return NOERROR;
  const WriterTableLevel& level = writer_->levels[depth];
  if (!level.inTable || !level.cellPabReferenceId) return NOERROR;
  WriteWordLE(r.data(), kReferenceIdAt, level.cellPabReferenceId);
  WriteWordLE(writer_->currentPabReference, kReferenceIdAt, level.cellPabReferenceId);
  return NOERROR;
}

// --- AppendRow: a new row made from a row of the same table ---------------------------------

STATUS Inserter::RowCell(std::vector<BYTE>& r, WORD signature) {
  // Eighteen bytes reach through the colour word at offset 16, the furthest field touched below.
  if (r.size() < 18) return NOERROR;
  if ((r[kCellFlagsAt] & kCellMergedDown) || r[kCellRowSpanAt] > 1) {
    writer_->extendedStatus = kExtendedBadRow;
    // A copy would hold part of a cell merged over more rows, without the rest.
    ShowUserMessageF(session_, "Rich text item '%s': row %u holds part of a cell merged over more than one "
                     "row, so it cannot be copied; copy another row, or split the cells first "
                     "(split-cells); nothing was changed",
                     writer_->itemName ? writer_->itemName : "", unsigned(r[kCellRowAt]) + 1u);
    return ERR_FAILURE;
  }
  // Arms RowRecord to let one paragraph, one reference and one text of this cell through. Whatever
  // else the source cell held is dropped, so the new cell starts with the old one's layout and the
  // caller's text.
  cellParagraph_ = cellReference_ = cellText_ = true;
  column_ = r[kCellColumnAt];
  sessionglobals_info* g = session_->globals;
  const char* props = column_ < kWriterColumns ? g->tableTexts[column_] : nullptr;
  if (props && *props) {
    char value[kPropertyValueSize];
    // The parsed colour stays in the session globals after this: the index goes into the cell
    // record here, and RowText later writes the full value as a record of its own. Both are
    // cleared first so that a previous column's colour cannot leak into this one.
    if (GetPropertyValue(props, "CellColor=", value)) {
      for (char* p = value; *p; ++p) *p = static_cast<char>(std::toupper(BYTE(*p)));
      g->parsedColorIndex = 0;
      g->parsedColorValue = 0;
      if (ParseColor(value, &g->parsedColorIndex, &g->parsedColorValue, nullptr) == NOERROR) {
        WriteWordLE(r.data(), kCellColorAt, g->parsedColorIndex);
        r[kCellFlagsAt] |= kCellHasColor;
      }
    }
    if (GetPropertyValue(props, "VertAlign=", value)) {
      if (strcasecmp(value, "Center") == 0) r[kCellFlagsAt] |= kCellCenter;
      if (strcasecmp(value, "Bottom") == 0) r[kCellFlagsAt] |= kCellBottom;
    }
  }
  return Emit(r.data(), signature, r.size());
}

// Writes the new cell's content from the caller's string for this column, using the source text
// record only for its signature and font. Records that describe the row and the cell come first,
// then the text run.
STATUS Inserter::RowText(std::vector<BYTE>& r) {
  sessionglobals_info* g = session_->globals;
  const char* props = column_ < kWriterColumns ? g->tableTexts[column_] : nullptr;
  if (r.size() < kTextHeader) return NOERROR;
  if (!props || !*props) {
    // No text for this column: the cell keeps an empty run in its font.
    WriteWordLE(r.data(), 2, kTextHeader);
    return Emit(r.data(), SIG_CD_TEXT, kTextHeader);
  }
  std::string value(kPropertyValueSize, '\0');
  // Reads one property into value and trims value to the length found. On failure value keeps its
  // full size and its content means nothing.
  auto get = [&](const char* name) {
    if (!GetPropertyValue(props, name, value.data())) return false;
    value.resize(std::strlen(value.c_str()));
    return true;
  };
  // Must run before each further get, which may have cut value down to a few characters.
  // GetPropertyValue needs the whole kPropertyValueSize buffer to write into.
  auto reset = [&] { value.assign(kPropertyValueSize, '\0'); };

  // Records of the row and cell, before the cell's text.
  if (column_ == 0) {
    reset();
    if (get("RowHeight=")) {
      BYTE height[4] = {static_cast<BYTE>(SIG_CD_TABLEROWHEIGHT), 4};
      double inches = std::atof(value.c_str());
      // Inches to twips: "0.5" gives 720. Values outside a WORD are held at 0 or 65535.
      const WORD twips = ClampedInteger<WORD>(inches * 1440, 0, 0xFFFF);
      WriteWordLE(height, 2, twips);
      if (STATUS st = Emit(height, SIG_CD_TABLEROWHEIGHT, sizeof height)) return st;
    }
    for (auto [name, flags] : {std::pair<const char*, WORD>{"TabLabel=", kLabelTab},
                               std::pair<const char*, WORD>{"RowName=", kLabelRow}}) {
      reset();
      if (get(name)) {
        if (STATUS st = EmitTableLabel(flags, value.c_str(), static_cast<WORD>(value.size()),
                                       writer_))
          return st;
      }
    }
  }
  reset();
  if (get("BackgroundImage=")) {
    if (STATUS st = BuildImage(kResourceNamedElement, kImageClass, value.c_str(), props, 1, pc_,
                               0, 0, nullptr, nullptr, nullptr, nullptr, nullptr))
      return st;
  }
  reset();
  // Uses the value RowCell parsed for this same column. Zero stands for no colour, and no record
  // is written.
  if (get("CellColor=") && g->parsedColorValue) {
    if (STATUS st = EmitColorRecord(static_cast<BYTE>(SIG_CD_TABLECELL_COLOR),
                                    g->parsedColorValue, 0, writer_))
      return st;
  }

  if (STATUS st = EmitHtmlAttributes(session_, SIG_CD_TABLECELL_IDNAME, "Cell", props, writer_))
    return st;

  // The text: Text=, or the whole string when it names nothing.
  reset();
  bool hasText = get("Text=");
  // A string without an equals sign is the text itself, so "Total" is written as it stands.
  // "CellColor=Red" names a property but no Text=, and leaves the cell empty.
  std::string text = hasText ? value : std::strchr(props, '=') ? std::string() : props;
  std::vector<BYTE> run(r.begin(), r.begin() + kTextHeader);
  DWORD colour = 0;
  reset();
  // The font applies only to text given by Text=. Changes are laid over the source cell's font id,
  // so attributes the string does not mention stay as they were in the copied row.
  if (hasText && get("TextFont=")) {
    ItemFaceLookup faces(target_);
    FontSpec spec{};
    FontSpecMask mask{};
    if (ParseFontSpec(value.c_str(), nullptr, &faces, &spec, nullptr, &mask, nullptr) == 0) {
      FontId font = FontIdFromBytes(run.data() + 4);
      g->colorValue = 0;
      ApplyFontChange(&font, &g->colorValue, nullptr, spec, mask);
      FontIdToBytes(font, run.data() + 4);
      colour = g->colorValue;
      g->colorIndex = font.color;
    }
  }
  run.insert(run.end(), text.begin(), text.end());
  if (run.size() > kMaxStoredRecord) return ERR_NOT_FIT;
  // The length counts the header too: "Total" makes 8 + 5 = 13 bytes.
  WriteWordLE(run.data(), 2, static_cast<WORD>(run.size()));
  // A colour value beyond the font id needs its own record, tied to the text by a BEGIN and END
  // pair around both.
  if (!colour) return Emit(run.data(), SIG_CD_TEXT, run.size());
  if (STATUS st = EmitBeginRecord(SIG_CD_TEXT, 0, writer_)) return st;
  if (STATUS st = Emit(run.data(), SIG_CD_TEXT, run.size())) return st;
  if (STATUS st = EmitColorRecord(static_cast<BYTE>(SIG_CD_COLOR), colour, 0, writer_)) return st;
  return EmitEndRecord(SIG_CD_TEXT, 0, writer_);
}

// Filters the source row down to a bare copy: cell records, plus the first paragraph, reference
// and text of each cell. Other records are dropped without error. The flags tested here are set by
// RowCell, so nothing passes before the first cell.
STATUS Inserter::RowRecord(std::vector<BYTE>& r, WORD signature) {
  // Nested tables of the row are left out.
  if (IsTableBegin(signature)) {
    ++nested_;
    return NOERROR;
  }
  if (IsTableEnd(signature)) {
    if (nested_) --nested_;
    return NOERROR;
  }
  if (nested_) return NOERROR;
  if (IsTableCell(signature)) return RowCell(r, signature);
  if (signature == SIG_CD_PARAGRAPH && cellParagraph_) {
    cellParagraph_ = false;
    return Emit(r.data(), signature, r.size());
  }
  if (signature == SIG_CD_PABREFERENCE && cellReference_) {
    cellReference_ = false;
    // The definition has to precede the reference to it. The empty text record after them carries
    // the item's default text style, and the cell's real text follows when the walk reaches its
    // text record.
    if (STATUS st = StoredCellDefinition()) return st;
    if (STATUS st = Emit(r.data(), signature, r.size())) return st;
    return EmitTextRecord("", 0, target_ && target_->state ? target_->state->defaultTextStyle
                                                            : nullptr,
                          writer_);
  }
  if (signature == SIG_CD_TEXT && cellText_) {
    cellText_ = false;
    return RowText(r);
  }
  return NOERROR;
}

// --- Fields ---------------------------------------------------------------------------------

bool Inserter::FieldSlots() {
  TolvaRTChunk* chunk = request_.chunk;
  if (!chunk) return false;
  if (slotsMade_) return true;
  for (ChunkFieldSlot& slot : chunk->fieldSlots) {
    if (slot.data) continue;
    if (OSMemAlloc(0, kFieldBufferSize, &slot.handle) != NOERROR) return false;
    slot.data = OSLockObject(slot.handle);
    if (!slot.data) return false;
    std::memset(slot.data, 0, kFieldBufferSize);
  }
  slotsMade_ = true;
  return true;
}

// Frees all the chunk's slots, also those that were already filled when the pass began, and nulls
// them so that later code sees them as empty. Does nothing if this pass never got its slots ready.
void Inserter::FreeFieldSlots() {
  if (!slotsMade_ || !request_.chunk) return;
  for (ChunkFieldSlot& slot : request_.chunk->fieldSlots) {
    if (slot.handle) {
      OSUnlockObject(slot.handle);
      OSMemFree(slot.handle);
    }
    slot.handle = 0;
    slot.data = nullptr;
  }
  slotsMade_ = false;
}

BYTE* Inserter::Slot(int slot) {
  return static_cast<BYTE*>(request_.chunk->fieldSlots[slot].data);
}

// Collects the records that make up one field. The extended and control records are only parked in
// their slots; the field record itself triggers the build with whatever has been parked since the
// previous one.
STATUS Inserter::Field(const std::vector<BYTE>& r, RecordNode* node) {
  if (!FieldSlots()) return ERR_MEMORY;
  WORD signature = node->signature;
  if (signature != SIG_CD_FIELD) {
    std::memcpy(Slot(SlotOf(signature)), r.data(), r.size());
    return NOERROR;
  }
  BYTE* field = Slot(kSlotField);
  std::memcpy(field, r.data(), r.size());
  DWORD fontId = 0;
  // The face number in the field's font id refers to the source's table. It is rewritten before
  // the build, since the field does not pass through the emit that merges faces.
  if (RemappedFontId(session_, SIG_CD_FIELD, field, r.size(), &fontId))
    SetRecordFontId(SIG_CD_FIELD, field, r.size(), fontId);
  // The field's HTML attributes follow it before its text starts.
  for (RecordNode* n = node->next; n; n = n->next) {
    if (n->signature == SIG_CD_PARAGRAPH || n->signature == SIG_CD_TEXT) break;
    if (n->signature == SIG_CD_IDNAME) {
      std::memcpy(Slot(kSlotIdName), n->bytes, n->length);
      takenIdName_ = n;
      break;
    }
  }
  // The field builder writes it again from the chunk's slots, its name unique in the note.
  TolvaRTChunk* passChunk = pc_->chunk;
  // The builder finds the slots through the context's chunk, which may be a different one, so the
  // request's chunk is put in for the call and taken out again even when the call fails.
  pc_->chunk = request_.chunk;
  STATUS st = BuildFieldEvents(nullptr, nullptr, 0, request_.rawFields ? "Raw" : "Copy", pc_);
  pc_->chunk = passChunk;
  // Cleared on failure as well. An extended record left behind would be taken for part of the next
  // field.
  for (int slot = kSlotField; slot <= kSlotIdName; ++slot)
    std::memset(Slot(slot), 0, kFieldBufferSize);
  return st;
}

// --- Fields of a rendered document ----------------------------------------------------------

STATUS Inserter::RenderedField(RecordNode* node) {
  // Gathers the field's records from node up to the next paragraph or END. A slot stays null when
  // the field has no such record.
  RecordNode* parts[4] = {};  // field, extended field, second extended field, control
  RecordNode* end = node;
  for (RecordNode* n = node; n; n = n->next) {
    end = n;
    if (n != node && (n->signature == SIG_CD_PARAGRAPH || n->signature == SIG_CD_END)) break;
    switch (n->signature) {
      case SIG_CD_FIELD: parts[0] = n; break;
      case SIG_CD_EXT_FIELD: parts[1] = n; break;
      case SIG_CD_EXT2_FIELD: parts[2] = n; break;
      case SIG_CD_EMBEDDEDCTL: parts[3] = n; break;
      default: break;
    }
  }
  // Kept so that Record does not render again when the walk goes from the field's BEGIN to the
  // field record itself.
  renderedField_ = parts[0];
  // A field right after a section's bar shows nothing: the walk goes on after it.
  RecordNode* before = node->previous;
  if (before && before->signature == SIG_CD_END && before->length >= kBeginSignatureAt + 2 &&
      ReadWordLE(before->bytes, kBeginSignatureAt) == SIG_CD_BAR) {
    resumeAfter_ = end;
    return NOERROR;
  }
  // The conversion is reached through a hook that may not be installed; without it a note cannot
  // be rendered.
  if (!gItemHooks.itemValueToText) return ERR_NOT_SUPPORTED;
  STATUS st = gItemHooks.itemValueToText(session_, pc_, session_->globals->lookupNote, parts[0],
                                         parts[1], parts[2], parts[3], 1);
  if (!st)
    st = EmitRenderedFieldControl(pc_, session_->globals->lookupNote, parts[0], parts[1], parts[3]);
  // The conversion shares the session's return buffer, which is emptied so that its text is not
  // taken for a result of the whole call.
  session_->returnBuffer[0] = 0;
  session_->returnLength = 0;
  return st;
}

// --- The walk -------------------------------------------------------------------------------

// The first node of the range, numbers rising along the list. In a source the pass keeps (its
// own item) the walk starts from where the last range of this pass began: forward when this
// range lies at or after it, backward when it lies before and nearer the cursor than the
// list's start; from the start otherwise. Each way ends on the same node.
RecordNode* Inserter::RangeStart(RecordNode* first) {
  // No range, so the list's head is the start and the saved cursor is left alone.
  if (!firstRecord_) return first;
  const bool kept = !ownsSource_;
  RecordNode* n = first;
  RecordNode* cursor = kept && pc_->insertSourceList == source_ ? pc_->insertCursor : nullptr;
  if (cursor && first) {
    if (cursor->number <= firstRecord_) {
      n = cursor;
    } else if (cursor->number - firstRecord_ < firstRecord_ - first->number) {
      n = cursor;
      while (n->previous && n->previous->number >= firstRecord_) n = n->previous;
    }
  }
  while (n && n->number < firstRecord_) n = n->next;
  // Only a list that outlives the pass may be remembered. A pointer into an owned list would
  // dangle once the destructor frees it.
  if (kept) {
    pc_->insertSourceList = source_;
    pc_->insertCursor = n;
  }
  return n;
}

STATUS Inserter::LeadingParagraphs(RecordNode** first) {
  // The first record inserted: the first of the range when there is one.
  RecordNode* n = RangeStart(*first);
  *first = n;
  // An empty range leaves *first null, and the walk in Run then has nothing to do.
  if (!n || !BodyInsertion()) return NOERROR;
  WORD s = n->signature;
  const bool head = s == SIG_CD_PABDEFINITION || s == SIG_CD_PABREFERENCE || s == SIG_CD_PARAGRAPH;
  if (!head && !request_.openParagraph) return NOERROR;
  // The caller already has a paragraph to continue, so the source's own opening definitions and
  // references are passed over. If a later reference names one of them, Reference still finds it
  // by searching backwards.
  if (head && request_.skipLeadingParagraphs) {
    while (n && (n->signature == SIG_CD_PABDEFINITION || n->signature == SIG_CD_PABREFERENCE)) {
      previousSignature_ = n->signature;
      n = n->next;
    }
    *first = n;
    return NOERROR;
  }
  // The source opens its own paragraph; a second one would add an empty line.
  if (s == SIG_CD_PARAGRAPH) return NOERROR;
  // Short records hold their length in the high byte of the signature word, so two bytes make a
  // whole paragraph record.
  static const BYTE kParagraph[2] = {static_cast<BYTE>(SIG_CD_PARAGRAPH), 2};
  previousSignature_ = SIG_CD_PARAGRAPH;
  STATUS st = Emit(kParagraph, SIG_CD_PARAGRAPH, sizeof kParagraph);
  // A source that opens with its text: the paragraph takes the reference in force.
  if (!st && !head) {
    previousSignature_ = SIG_CD_PABREFERENCE;
    st = Emit(writer_->currentPabReference, SIG_CD_PABREFERENCE, 4);
  }
  return st;
}

// Adapts and writes one record. ERR_ITEM_NOT_FOUND is its signal that the range has ended, which
// Run turns back into success.
STATUS Inserter::Record(RecordNode* node) {
  if (firstRecord_ && node->number < firstRecord_) return NOERROR;
  if (firstRecord_ && node->number > lastRecord_) return ERR_ITEM_NOT_FOUND;
  WORD signature = node->signature;
  if (node == takenIdName_) return NOERROR;  // written with its field
  // Work is done on a copy, because the list may be the target's own and is also searched again by
  // Reference.
  std::vector<BYTE> r(node->bytes, node->bytes + node->length);
  // Rows take their definitions from the table being written, through StoredCellDefinition, so
  // those of the source are dropped.
  if (action_ == kActionAppendRow && signature == SIG_CD_PABDEFINITION) return NOERROR;

  // Comes before anything is written, so that each route below already sees target ids.
  if (offset_) {
    STATUS st = NOERROR;
    switch (signature) {
      case SIG_CD_PABDEFINITION: st = Definition(r); break;
      case SIG_CD_PABHIDE: MapWord(r, kPabIdAt); break;
      case SIG_CD_STYLENAME: MapWord(r, kStyleNameIdAt); break;
      case SIG_CD_PABFORMREF:
        MapWord(r, kFormRefSourceAt);
        MapWord(r, kFormRefDestAt);
        break;
      case SIG_CD_PABREFERENCE: st = Reference(r, node); break;
      default: break;
    }
    if (st) return st;
  }

  if (action_ == kActionAppendResource) {
    char value[kPropertyValueSize];
    const char* props = request_.imageProperties;
    if (signature == SIG_CD_IMAGEHEADER && r.size() >= kImageHeightAt + 2) {
      // An explicit nonzero size wins over the property string. With neither, the image keeps the
      // size stored in the resource.
      if (request_.imageWidth)
        WriteWordLE(r.data(), kImageWidthAt, static_cast<WORD>(request_.imageWidth));
      else if (GetPropertyValue(props, "ImageWidth=", value))
        WriteWordLE(r.data(), kImageWidthAt, static_cast<WORD>(std::atoi(value)));
      if (request_.imageHeight)
        WriteWordLE(r.data(), kImageHeightAt, static_cast<WORD>(request_.imageHeight));
      else if (GetPropertyValue(props, "ImageHeight=", value))
        WriteWordLE(r.data(), kImageHeightAt, static_cast<WORD>(std::atoi(value)));
    }
    if (signature == SIG_CD_GRAPHIC && r.size() > kGraphicFlagsAt) {
      r[kGraphicVersionAt] = 1;
      if (GetPropertyValue(props, "WrapText=", value) && strncasecmp(value, "WRAP", 4) == 0)
        r[kGraphicFlagsAt] |= kGraphicWrap;
    }
  }

  // A field shows up either as a BEGIN that names it or as a bare field record, whichever comes
  // first in the walk. The value is rendered at that point, and the node then carries on through
  // the ordinary field handling below.
  if (action_ == kActionAppendRenderedNote && node != renderedField_ &&
      (signature == SIG_CD_FIELD ||
       (signature == SIG_CD_BEGIN && r.size() >= kBeginSignatureAt + 2 &&
        ReadWordLE(r.data(), kBeginSignatureAt) == SIG_CD_FIELD))) {
    if (STATUS st = RenderedField(node)) return st;
    // The field is to be skipped as a whole: Run moves on past its last node.
    if (resumeAfter_) return NOERROR;
  }

  // A row copied inside its own table ends here; none of the insertion steps below apply to it.
  if (action_ == kActionAppendRow && !request_.rowFromOtherTable) return RowRecord(r, signature);

  if ((action_ == kActionSort || action_ == kActionAppendRow) &&
      signature == SIG_CD_PABREFERENCE) {
    if (STATUS st = StoredCellDefinition()) return st;
  }

  bool insertion = Insertion();
  if (insertion) {
    // Done after the renumbering above, so the cell's own id has the last word over the mapped
    // one.
    if (signature == SIG_CD_PABREFERENCE) InTableReference(r);
    if (signature == SIG_CD_PABDEFINITION) CellMargins(r);

    bool handled = false;
    STATUS lookup = NOERROR;
    STATUS st = EmitSelfContainedLink(r.data(), signature, static_cast<DWORD>(r.size()),
                                      linkNote_, searchLinks_, searchFormLinks_, writer_,
                                      &handled, &lookup);
    if (handled) {
      // A link whose entry (or whole table) is missing is left out; other failures end it.
      if (lookup && lookup != ERR_ITEM_NOT_FOUND && lookup != ERR_BAD_ARG) return lookup;
      return st;
    }
    if (SlotOf(signature) >= 0) return Field(r, node);
    // A name within a field or control group is dropped here, as Field has already taken the first
    // one after the field for the builder.
    if (signature == SIG_CD_IDNAME && (begun_ == SIG_CD_FIELD || begun_ == SIG_CD_EMBEDDEDCTL))
      return NOERROR;
  }

  if (signature == SIG_CD_BEGIN && r.size() >= kBeginSignatureAt + 2)
    begun_ = ReadWordLE(r.data(), kBeginSignatureAt);
  else if (signature == SIG_CD_END)
    begun_ = 0;

  // Reached by a sort, whose records stay in their own item and need neither attachments nor faces
  // carried over.
  if (!insertion) return Emit(r.data(), signature, r.size());
  // What the record shows travels from another note first: under another name in the target,
  // the record names that one.
  std::vector<BYTE> renamed;
  // Carrying is needed only between different notes, and the target can switch it off. A failure
  // here ends the pass, and Run then rolls back the files carried so far.
  if (sourceNote_ != writer_->note && (!target_ || target_->carryAttachments))
    if (STATUS st = attachments_.Carry(sourceNote_, r.data(), signature, static_cast<DWORD>(r.size()), &renamed))
      return st;
  if (!renamed.empty()) return EmitWithMergedFace(renamed.data(), signature, renamed.size(), writer_);
  return EmitWithMergedFace(r.data(), signature, r.size(), writer_);
}

STATUS Inserter::Run(WORD paragraphBase) {
  if (!session_ || !session_->globals || !target_) return ERR_FAILURE;
  // With this set, attachments are handed over to be attached later. The callback captures the
  // context and note by value and takes over the file's guard along with its path.
  if (request_.attachAfterCheck)
    attachments_.SetAttachLater([pc = pc_, note = writer_->note](std::string path, LeftoverGuard guard,
                                                                 const std::string& name, WORD hostType) {
      return DeferAttachment(pc, note, {std::move(path), name, hostType, true, std::move(guard)});
    });
  STATUS st = PickSource();
  if (st == ERR_UNCHANGED) return NOERROR;
  if (st) return st;
  // A base of 10 gives an offset of 11, so source id 1 becomes 12, above the ids up to the base. A
  // base of 0 keeps the source's ids.
  offset_ = paragraphBase ? static_cast<WORD>(paragraphBase + 1) : 0;
  if (defaultDefinition_) {
    // Only the chunk and item insertions may reuse the definition saved in the writer; the others
    // start from the built-in default.
    if (request_.useSavedDefinition &&
        (action_ == kActionAppendRTChunk || action_ == kActionAppendRTItem))
      std::memcpy(pending_, writer_->savedPabDefinition, kPabImageSize);
    else
      DefaultInsertDefinition(pending_);
    hasPending_ = true;
    // Saved before the slot is replaced, for the destructor to restore.
    savedPendingSlot_ = writer_->pendingPabDefinition;
    savedPendingLength_ = writer_->pendingPabLength;
    writer_->pendingPabDefinition = pending_;
    writer_->pendingPabLength = ReadWordLE(pending_, 2);
  }
  if ((st = Load())) return st;

  RecordNode* node = source_->first;
  if ((st = LeadingParagraphs(&node))) return st;
  // A hotspot inside a hotspot is refused before the walk carries any file into the note.
  if (request_.refuseHotspots)
    for (const RecordNode* n = node; n && !(firstRecord_ && n->number > lastRecord_); n = n->next)
      if (n->signature == SIG_CD_V4HOTSPOTBEGIN || n->signature == SIG_CD_HOTSPOTBEGIN ||
          n->signature == SIG_CD_V5HOTSPOTBEGIN)
        return ERR_STRUCTURE;
  // Set after the leading records were dealt with, so it is the node the walk really starts on.
  firstWalked_ = node;
  for (; node && !st; node = node->next) {
    st = Record(node);
    previousSignature_ = node->signature;
    if (resumeAfter_) {
      // The loop's own step then moves to the node after this one, so the last node of a skipped
      // field is not written either.
      node = resumeAfter_;
      resumeAfter_ = nullptr;
    }
  }
  if (st == ERR_ITEM_NOT_FOUND) st = NOERROR;  // the end of the range

  // When the chunk last pointed at a section, the text after the insertion would otherwise go on
  // in the inserted paragraph style. Writing a reference again at the end brings back the one in
  // force. A slot that holds no reference record is left alone.
  if (!st && request_.chunk && request_.chunk->LastTargetKind == kSectionKind) {
    if (request_.pendingDefinitionAtEnd && hasPending_)
      st = Emit(pending_, SIG_CD_PABDEFINITION, ReadWordLE(pending_, 2));
    const BYTE* reference = writer_->pabReferenceSlot ? writer_->pabReferenceSlot
                                                      : writer_->currentPabReference;
    if (!st && reference[0] == SIG_CD_PABREFERENCE)
      st = Emit(reference, SIG_CD_PABREFERENCE, kPabReferenceSize);
  }
  // Attachments are first carried inside the walk, so the earlier returns have none to undo.
  if (st)
    attachments_.Rollback();
  else
    attachments_.Commit();
  return st;
}

}  // namespace

// Builds a basic definition with id 1, a one-inch left margin and a first tab at half an inch, in
// twips. The buffer must hold kPabImageSize bytes, which are all cleared first. EmitPending
// replaces the id before writing it for an opening reference.
void DefaultInsertDefinition(BYTE* image) {
  std::memset(image, 0, kPabImageSize);
  WriteWordLE(image, 0, SIG_CD_PABDEFINITION);
  WriteWordLE(image, 2, kPabDefinitionLength);
  WriteWordLE(image, kPabIdAt, 1);
  WriteWordLE(image, 14, 1440);  // left margin
  WriteWordLE(image, 18, 1440);  // first-line left margin
  WriteWordLE(image, 22, 720);   // first tab
}

STATUS InsertRecordsFromSource(ProcessingContext* context, WORD paragraphBase,
                               const InsertRequest& request) {
  if (!context) return ERR_FAILURE;
  Inserter inserter(context, request);
  return inserter.Run(paragraphBase);
}

// Takes the image's name, properties and size from the context. A width or height of zero leaves
// the choice to the property string, or else to the resource itself.
STATUS InsertImageResourceRecords(TolvaRTChunk* chunk, ProcessingContext* context,
                                  WORD paragraphBase) {
  if (!context) return ERR_FAILURE;
  InsertRequest request;
  request.action = kActionAppendResource;
  request.chunk = chunk;
  request.text = context->imageName;
  request.imageProperties = context->imageProperties;
  request.imageWidth = context->imageWidth;
  request.imageHeight = context->imageHeight;
  return InsertRecordsFromSource(context, paragraphBase, request);
}
