// The rendered note (code 88) and the design rendering (code 89).
//
// Code 88 runs over an item that holds a form's body: each field's group of records (its
// BEGIN, field, extended fields, embedded control and END) becomes what the document
// (actionArg2, a note handle) holds for it: a keyword list with the document's choices ticked,
// an embedded control, or the value as text, followed by a marker of class "vuzode-field"
// naming the field. Rich-text fields and fields in a section's title bar stay as they are.
//
// Code 89 renders the chunk through the renderer with its output written back into the rich
// text as pass-through HTML (mode 1 drops the chunk's own records, mode 2 keeps them with their
// paragraph definitions flagged). The rendering and the write-back are the renderer's
// (render/passes.h), reached through gRenderPassHooks.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/answers.h"
#include "engine/engine.h"
#include "engine/families.h"
#include "engine/html_actions.h"
#include "engine/rendered_note.h"
#include "item/fieldtext.h"
#include "item/inserter.h"
#include "item/rendered_field.h"
#include "platform/item.h"
#include "platform/note.h"
#include "platform/status.h"
#include "records/builder_support.h"
#include "records/emitter.h"
#include "records/le.h"
#include "records/records.h"
#include "records/signatures.h"
#include "session/memory.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"
#include "tolva/session.h"

namespace {

constexpr WORD kSigSectionBar = 0xFFAC;
constexpr size_t kFieldFixed = 36;
constexpr size_t kFieldDataTypeAt = 6;
constexpr size_t kFieldFontAt = 18;
constexpr size_t kFieldNameLengthAt = 30;
constexpr size_t kFieldFormulaLengthsAt[] = {22, 24, 28};
constexpr WORD kTypeComposite = 1;
constexpr WORD kTypeMimePart = 25;
constexpr size_t kIdNameHead = 26;
constexpr char kFieldClass[] = "vuzode-field";
constexpr size_t kPabFlags2At = 68;

WORD Bracketed(const RecordNode* n) {
  return n && (n->signature == SIG_CD_BEGIN || n->signature == SIG_CD_END) && n->length >= 6
             ? ReadWordLE(n->bytes, 4)
             : 0;
}
bool IsFieldBracket(WORD bracketed) {
  return bracketed == SIG_CD_FIELD || bracketed == SIG_CD_EMBEDDEDCTL;
}
bool IsGroupRecord(WORD s) {
  return s == SIG_CD_FIELD || s == SIG_CD_EXT_FIELD || s == SIG_CD_EXT2_FIELD ||
         s == SIG_CD_EMBEDDEDCTL;
}

// One field's group as the walk from the record at hand found it.
struct FieldGroup {
  RecordNode* field = nullptr;
  RecordNode* ext = nullptr;
  RecordNode* format = nullptr;
  RecordNode* control = nullptr;
  RecordNode* end = nullptr;    // the group's END, or null
  RecordNode* last = nullptr;   // without an END: the last record of the group
  DWORD lastNumber = 0;         // the record number of `end` or `last`
};

FieldGroup CollectGroup(RecordNode* from, DWORD number) {
  FieldGroup g;
  DWORD at = number;
  bool unbroken = true;  // records of the group follow one another
  for (RecordNode* n = from; n; n = NextLiveNode(n), ++at) {
    const WORD s = n->signature;
    if (n != from && (s == SIG_CD_TEXT || s == SIG_CD_BIDI_TEXT || s == SIG_CD_PARAGRAPH)) break;
    if (s == SIG_CD_END && IsFieldBracket(Bracketed(n))) {
      g.end = n;
      g.lastNumber = at;
      if (unbroken) g.last = n;
      break;
    }
    switch (s) {
      case SIG_CD_FIELD: g.field = n; break;
      case SIG_CD_EXT_FIELD: g.ext = n; break;
      case SIG_CD_EXT2_FIELD: g.format = n; break;
      case SIG_CD_EMBEDDEDCTL: g.control = n; break;
      default: break;
    }
    if (unbroken && (IsGroupRecord(s) || (s == SIG_CD_BEGIN && IsFieldBracket(Bracketed(n))))) {
      g.last = n;
      g.lastNumber = at;
    } else {
      unbroken = false;
    }
  }
  return g;
}

std::string_view FieldName(const RecordNode* field) {
  const BYTE* f = field->bytes;
  size_t at = kFieldFixed;
  for (size_t lengthAt : kFieldFormulaLengthsAt) at += ReadWordLE(f, lengthAt);
  const WORD n = ReadWordLE(f, kFieldNameLengthAt);
  if (at + n > field->length) return {};
  return {reinterpret_cast<const char*>(f + at), n};
}

// The HTML attributes record naming the field: class "vuzode-field" and the field's name.
STATUS EmitFieldMarker(std::string_view name, WriterContext* w) {
  RecordBytes r(kIdNameHead);
  r.SetWord(6, static_cast<WORD>(sizeof kFieldClass - 1));
  r.SetWord(14, static_cast<WORD>(name.size()));
  r.Append(std::string_view(kFieldClass, sizeof kFieldClass - 1));
  r.Append(name);
  if (r.size() & 1) r.AppendByte(0);
  return EmitWordRecord(r, SIG_CD_IDNAME, w);
}

void Skip(ProcessingContext* c, DWORD number) {
  if (number > c->skipThroughRecord) c->skipThroughRecord = number;
}

// The group's other records are not copied: the pass goes on after its END, or, without one,
// they are dropped when they come.
void DropRestOfGroup(ProcessingContext* c, RecordNode* node, const FieldGroup& g) {
  if (g.end) {
    Skip(c, g.lastNumber);
    return;
  }
  for (RecordNode* n = NextLiveNode(node); n; n = NextLiveNode(n)) {
    n->flags |= kNodeDropOnArrival;
    if (n == g.last) break;
  }
}

bool BeginsGroup(WORD s, const RecordNode* node) {
  return s == SIG_CD_FIELD || s == SIG_CD_EXT_FIELD || s == SIG_CD_EXT2_FIELD ||
         (s == SIG_CD_BEGIN && IsFieldBracket(Bracketed(node)));
}

// Code 88 with the variant kPourRichTextFields: a rich-text field of the form takes the
// document's rich text of that name in its place (the records inserted as AppendRTItem inserts
// them: faces merged, paragraph ids after the item's highest); a field the document does not
// hold stays.
STATUS PourRichTextField(RecordWork& w, WORD s, ProcessingContext* c) {
  RecordNode* node = c->currentNode;
  if (!node) return 0;
  if (node->flags & kNodeDropOnArrival) {
    w.length = 0;
    return 0;
  }
  if (!BeginsGroup(s, node)) return 0;
  const DWORD number = static_cast<DWORD>(c->recordNumber);
  FieldGroup g = CollectGroup(node, number);
  if (!g.field || g.field->length < kFieldFixed ||
      ReadWordLE(g.field->bytes, kFieldDataTypeAt) != kTypeComposite)
    return 0;
  const std::string name(FieldName(g.field));
  const NOTEHANDLE note = static_cast<NOTEHANDLE>(c->actionArg2);
  // Only rich text pours in: a document item of another type leaves the form's field.
  WORD type = 0;
  if (name.empty() || NSFItemInfo(note, name.c_str(), static_cast<WORD>(name.size()), nullptr,
                                  &type, nullptr, nullptr) != NOERROR ||
      type != TYPE_COMPOSITE)
    return 0;
  sessionglobals_info* globals = c->session->globals;
  DBHANDLE db = 0;
  NSFNoteGetInfo(note, _NOTE_DB, &db);
  const DBHANDLE savedDb = globals->designDatabase;
  const NOTEHANDLE savedNote = globals->lookupNote;
  void* savedPointer = globals->enginePointer;
  globals->designDatabase = db;
  globals->lookupNote = note;
  globals->enginePointer = nullptr;
  InsertRequest request;
  request.attachAfterCheck = true;  // the pass carries the files in after its check
  request.action = kActionAppendRTItem;
  request.chunk = c->chunk;
  request.text = name.c_str();
  const int32_t recordNumber = c->recordNumber;
  STATUS st = InsertRecordsFromSource(c, c->highestPabId, request);
  c->recordNumber = recordNumber;
  c->currentNode = node;
  globals->faceRemapCount = 0;
  globals->designDatabase = savedDb;
  globals->lookupNote = savedNote;
  globals->enginePointer = savedPointer;
  if (st) return st;
  // The paragraphs inserted took ids above the highest; the next field's go above theirs.
  RTItemState* state = c->writer.item ? c->writer.item->state : nullptr;
  for (RecordNode* n = state && state->outputList ? state->outputList->first : nullptr; n;
       n = n->next)
    if (n->signature == SIG_CD_PABDEFINITION && n->length >= 6)
      c->highestPabId = std::max(c->highestPabId, ReadWordLE(n->bytes, 4));
  w.length = 0;
  MarkModified(c);
  DropRestOfGroup(c, node, g);
  return 0;
}

// Code 88, per record.
STATUS RenderField(RecordWork& w, WORD s, ProcessingContext* c) {
  RecordNode* node = c->currentNode;
  if (!node) return 0;
  if (node->flags & kNodeDropOnArrival) {  // a record of a group already rendered
    w.length = 0;
    return 0;
  }
  if (!BeginsGroup(s, node)) return 0;
  const DWORD number = static_cast<DWORD>(c->recordNumber);
  FieldGroup g = CollectGroup(node, number);
  LSXLsiSession* session = c->session;
  session->returnBuffer[0] = 0;
  session->returnLength = 0;
  if (!g.field || g.field->length < kFieldFixed) return 0;
  const std::string name(FieldName(g.field));

  // A field in a section's title bar stays as it is.
  RecordNode* before = PreviousLiveNode(node);
  if (before && before->signature == SIG_CD_END && Bracketed(before) == kSigSectionBar) {
    RecordNode* stop = g.end ? g.end : g.last;
    if (!stop || stop == node) return 0;
    STATUS st = EmitSourceRecord(c, w.record, s, w.length);
    for (RecordNode* n = NextLiveNode(node); !st && n; n = NextLiveNode(n)) {
      st = EmitSourceRecord(c, n->bytes, n->signature, n->length);
      if (n == stop) break;
    }
    w.length = 0;
    Skip(c, g.lastNumber);
    return st;
  }
  const WORD dataType = ReadWordLE(g.field->bytes, kFieldDataTypeAt);
  if (dataType == kTypeComposite || dataType == kTypeMimePart) return 0;

  const NOTEHANDLE note = static_cast<NOTEHANDLE>(c->actionArg2);
  // Earlier steps' statuses give way to later ones; only the writes of the value end the pass.
  ItemValueToText(session, c, note, g.field, g.ext, g.format, g.control, 1);
  bool control = false;
  EmitRenderedFieldControl(c, note, g.field, g.ext, g.control, RenderedFieldStyle::kInPlace,
                           &control);
  std::string value;
  if (!control)
    value.assign(session->returnBuffer,
                 std::min<size_t>(session->returnLength, kSessionReturnBufferSize));
  session->returnBuffer[0] = 0;
  session->returnLength = 0;

  w.length = 0;
  MarkModified(c);
  BYTE header[8] = {};
  WriteWordLE(header, 0, SIG_CD_TEXT);
  WriteDwordLE(header, 4, ReadDwordLE(g.field->bytes, kFieldFontAt));
  if (STATUS st = EmitBeginRecord(SIG_CD_TEXT, 0, &c->writer)) return st;
  if (STATUS st = EmitTextRecord(value.data(), static_cast<DWORD>(value.size()), header, &c->writer))
    return st;
  if (STATUS st = EmitFieldMarker(name, &c->writer)) return st;
  if (STATUS st = EmitEndRecord(SIG_CD_TEXT, 0, &c->writer)) return st;
  DropRestOfGroup(c, node, g);
  return 0;
}

// --- Code 89 ----------------------------------------------------------------------------------

STATUS DesignRecord(RecordWork& w, WORD s, ProcessingContext* c) {
  if (gRenderPassHooks.noteRecord) gRenderPassHooks.noteRecord(c, true);
  MarkModified(c);
  if (c->actionArg1 == 1) {
    w.length = 0;
    return 0;
  }
  if (s == SIG_CD_PABDEFINITION && w.length >= kPabFlags2At + 2) {
    memblock_info* block = TOLVA_ALLOC_BLOCK(c->session, w.length, 0);
    if (!block || !block->data) {
      if (block) ReleaseBlock(c->session, block);
      return ERR_MEMORY;
    }
    BYTE* r = static_cast<BYTE*>(block->data);
    std::memcpy(r, w.record, w.length);
    WriteWordLE(r, kPabFlags2At, ReadWordLE(r, kPabFlags2At) | 1);
    w.record = r;
    w.replacement = block;
  }
  return 0;
}

}  // namespace

STATUS DesignRenderChunkEnd(ProcessingContext* c) {
  return gRenderPassHooks.designChunkEnd ? gRenderPassHooks.designChunkEnd(c) : 0;
}

namespace {

bool Serves(WORD code) {
  return code == action::kRenderedNote || code == action::kDesignRendering;
}

STATUS SetUp(ProcessingContext* c) {
  if (c->action == action::kDesignRendering) {
    if (gRenderPassHooks.prepare) gRenderPassHooks.prepare(c);
    return 0;
  }
  if (c->actionArg1 == action::kPourRichTextFields) {
    FindHighestPABId(c);
    return 0;
  }
  // The document's faces join the item's table, so the fonts written later are defined.
  TolvaRTItem* item = c->chunk ? c->chunk->item : nullptr;
  STATUS st = 0;
  if (item && c->actionArg2) st = item->MergeFontTables(static_cast<NOTEHANDLE>(c->actionArg2));
  if (c->session && c->session->globals) c->session->globals->faceRemapCount = 0;
  return st;
}

STATUS Record(RecordWork& w, WORD s, ProcessingContext* c) {
  if (c->action == action::kDesignRendering) return DesignRecord(w, s, c);
  return c->actionArg1 == action::kPourRichTextFields ? PourRichTextField(w, s, c)
                                                      : RenderField(w, s, c);
}

}  // namespace

namespace {

// The consolidation of the rendering rewrote the loaded records' paragraph ids: they get their
// own back before the pass frees or keeps them.
STATUS Finish(ProcessingContext* c, STATUS status) {
  if (c->action == action::kDesignRendering && gRenderPassHooks.restoreParagraphIds)
    gRenderPassHooks.restoreParagraphIds(c);
  return status;
}

}  // namespace

extern const ActionFamily kRenderedNoteFamily = {Serves, SetUp, Record, Finish, nullptr};
