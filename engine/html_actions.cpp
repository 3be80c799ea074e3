#include "engine/html_actions.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/answers.h"
#include "engine/engine.h"
#include "engine/families.h"
#include "platform/status.h"
#include "records/emitter.h"
#include "records/le.h"
#include "records/records.h"
#include "session/memory.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace {

constexpr WORD kScopeNone = 0, kScopeTable = 1, kScopeCell = 2;
constexpr DWORD kIdNameHead = 26;
constexpr WORD kPreTableRecordSize = 44;

// The offset of an attribute's length field in an ID and name record.
size_t LengthField(DWORD attribute) {
  switch (attribute) {
    case 1: return 14;  // NAME
    case 2: return 4;   // ID
    case 3: return 6;   // CLASS
    case 4: return 8;   // STYLE
    case 5: return 10;  // TITLE
    default: return 12; // OTHER
  }
}

// Where the attribute's text starts: after the head and the texts stored before it, in the
// order ID, class, style, title, other, name. Null when the record is too short for it.
const BYTE* AttributeText(const BYTE* r, DWORD length, DWORD attribute, WORD* textLength,
                          DWORD* offset) {
  if (length < kIdNameHead) return nullptr;
  const size_t field = LengthField(attribute);
  DWORD at = kIdNameHead;
  for (size_t f = 4; f < field; f += 2) at += ReadWordLE(r, f);
  const WORD n = ReadWordLE(r, field);
  if (at + n > length) return nullptr;
  *textLength = n;
  *offset = at;
  return r + at;
}

bool FitsScope(WORD signature, DWORD scope) {
  if (signature == SIG_CD_IDNAME) return scope == kScopeNone || scope == kScopeTable;
  if (signature == SIG_CD_TABLECELL_IDNAME) return scope == kScopeNone || scope == kScopeCell;
  return false;
}

const char* NewValue(const ProcessingContext* c) { return c->actionText2 ? c->actionText2 : ""; }

// SetHTMLValue at table scope: whether the pass opened the pre-table bracket itself (it closes
// it before the table begins) and whether the chunk's table has its attributes record now.
struct TableScopeState {
  bool bracketOpened = false;
  bool tableDone = false;
};

TableScopeState* State(ProcessingContext* c) {
  return c->action == action::kSetHTMLValue ? static_cast<TableScopeState*>(c->familyState) : nullptr;
}

bool BracketsPreTable(const RecordNode* n) {
  return n && n->signature == SIG_CD_BEGIN && n->length >= 6 &&
         ReadWordLE(n->bytes, 4) == SIG_CD_PRETABLEBEGIN;
}

bool EndsPreTable(WORD s, const BYTE* r, DWORD length) {
  return s == SIG_CD_END && length >= 6 && ReadWordLE(r, 4) == SIG_CD_PRETABLEBEGIN;
}

// A pre-table record for a table that has none, as a table built without properties gets it:
// rows and columns of the table, the rest at its defaults.
STATUS EmitDefaultPreTable(ProcessingContext* c, const RecordNode* tableBegin) {
  BYTE pre[kPreTableRecordSize] = {};
  WriteWordLE(pre, 0, SIG_CD_PRETABLEBEGIN);
  WriteWordLE(pre, 2, kPreTableRecordSize);
  if (const RecordTableSize* size = tableBegin ? tableBegin->tableSide() : nullptr) {
    pre[8] = static_cast<BYTE>(std::min<WORD>(size->rows, 255));
    pre[9] = static_cast<BYTE>(std::min<WORD>(size->columns, 255));
  }
  pre[32] = 1;  // the inner border colour's flags, as the builder leaves them
  return EmitRecord(pre, SIG_CD_PRETABLEBEGIN, kPreTableRecordSize, &c->writer);
}

// A new ID and name record holding only the attribute's value.
STATUS EmitNewIdName(ProcessingContext* c, WORD signature) {
  const char* value = NewValue(c);
  const size_t n = std::strlen(value);
  DWORD length = kIdNameHead + static_cast<DWORD>(n);
  if (length & 1) ++length;
  if (length > 65404) return ERR_NOT_FIT;
  memblock_info* block = TOLVA_ALLOC_BLOCK(c->session, length, 1);
  if (!block || !block->data) {
    if (block) ReleaseBlock(c->session, block);
    return ERR_MEMORY;
  }
  BYTE* r = static_cast<BYTE*>(block->data);
  std::memset(r, 0, length);
  WriteWordLE(r, 0, signature);
  WriteWordLE(r, 2, static_cast<WORD>(length));
  WriteWordLE(r, LengthField(c->actionArg1), static_cast<WORD>(n));
  std::memcpy(r + kIdNameHead, value, n);
  STATUS status = EmitRecord(r, signature, static_cast<WORD>(length), &c->writer);
  ReleaseBlock(c->session, block);
  return status;
}

}  // namespace

// --- GetHTMLValue -----------------------------------------------------------------------------

namespace {

STATUS GetHTMLValueRecord(const BYTE** record, DWORD* length, memblock_info**, WORD s,
                          ProcessingContext* c) {
  if (s != SIG_CD_IDNAME && s != SIG_CD_TABLECELL_IDNAME) return 0;
  c->actionDone = 1;
  WORD n = 0;
  DWORD at = 0;
  const BYTE* text = AttributeText(*record, *length, c->actionArg1, &n, &at);
  char* answer = AnswerText(c->session, 0);
  if (!text) n = 0;
  if (n > kSessionReturnBufferSize - 1) n = kSessionReturnBufferSize - 1;
  if (n) std::memcpy(answer, text, n);
  answer[n] = 0;
  c->session->returnLength = n;
  return 0;
}

// --- SetHTMLValue -----------------------------------------------------------------------------

}  // namespace

STATUS SetHTMLValueChunkStart(WORD s, ProcessingContext* c) {
  // A table's attributes record stands inside the bracket of its pre-table record, after the
  // pre-table records (BEGIN, pre-table, [data extension, border], attributes, END, table
  // begin). A pre-table record without a bracket gets one, closed before the table begins.
  if (c->chunk->LastTargetKind == 1 && s == SIG_CD_PRETABLEBEGIN && c->actionArg2 == kScopeTable &&
      !BracketsPreTable(c->currentNode ? PreviousLiveNode(c->currentNode) : nullptr)) {
    if (STATUS st = EmitBeginRecord(SIG_CD_PRETABLEBEGIN, 1, &c->writer)) return st;
    if (auto* st = State(c)) st->bracketOpened = true;
  }
  MarkModified(c);
  return 0;
}

namespace {

STATUS SetHTMLValueRecord(const BYTE** record, DWORD* length, memblock_info** replacement,
                          WORD s, ProcessingContext* c) {
  const DWORD scope = c->actionArg2;
  if (FitsScope(s, scope)) {
    c->actionDone = 1;
    WORD old = 0;
    DWORD at = 0;
    if (!AttributeText(*record, *length, c->actionArg1, &old, &at)) return 0;  // damaged: kept
    const char* value = NewValue(c);
    const size_t n = std::strlen(value);
    if (n == old) {
      memblock_info* block = TOLVA_ALLOC_BLOCK(c->session, *length, 0);
      if (!block || !block->data) {
        if (block) ReleaseBlock(c->session, block);
        return ERR_MEMORY;
      }
      BYTE* r = static_cast<BYTE*>(block->data);
      std::memcpy(r, *record, *length);
      std::memcpy(r + at, value, n);
      *record = r;
      *replacement = block;
      MarkModified(c);
      return 0;
    }
    DWORD newLength = *length + static_cast<DWORD>(n) - old;
    // The stored length may carry a pad byte of its own: the texts end at `textEnd`.
    DWORD textEnd = kIdNameHead;
    for (size_t f = 4; f <= 14; f += 2) textEnd += ReadWordLE(*record, f);
    if (textEnd > *length) textEnd = *length;
    newLength = textEnd + static_cast<DWORD>(n) - old;
    if (newLength & 1) ++newLength;
    if (newLength > 65404) return ERR_NOT_FIT;
    memblock_info* block = TOLVA_ALLOC_BLOCK(c->session, newLength, 1);
    if (!block || !block->data) {
      if (block) ReleaseBlock(c->session, block);
      return ERR_MEMORY;
    }
    BYTE* r = static_cast<BYTE*>(block->data);
    std::memset(r, 0, newLength);
    std::memcpy(r, *record, at);
    std::memcpy(r + at, value, n);
    std::memcpy(r + at + n, *record + at + old, textEnd - at - old);
    WriteWordLE(r, 2, static_cast<WORD>(newLength));
    WriteWordLE(r, LengthField(c->actionArg1), static_cast<WORD>(n));
    *record = r;
    *length = newLength;
    *replacement = block;
    MarkModified(c);
    return 0;
  }
  if (scope == kScopeTable) {
    // The chunk's table has no attributes record: one is written inside its pre-table bracket,
    // before the bracket's end (or before the table begins, closing the bracket this pass
    // opened, or with a bracket and pre-table record of its own when the table has none).
    TableScopeState* st = State(c);
    if (!st || st->tableDone) return 0;
    const bool bracketEnd = EndsPreTable(s, *record, *length);
    const bool tableBegin = s == SIG_CD_TABLEBEGIN || s == SIG_CD_NESTEDTABLEBEGIN;
    if (!bracketEnd && !tableBegin) return 0;
    st->tableDone = true;
    if (c->actionDone) {
      // The record was edited in place; a bracket this pass opened still needs its end.
      return tableBegin && st->bracketOpened ? EmitEndRecord(SIG_CD_PRETABLEBEGIN, 1, &c->writer)
                                             : 0;
    }
    if (tableBegin && !st->bracketOpened) {
      // A table without any pre-table record.
      if (STATUS e = EmitBeginRecord(SIG_CD_PRETABLEBEGIN, 1, &c->writer)) return e;
      if (STATUS e = EmitDefaultPreTable(c, c->currentNode)) return e;
    }
    if (STATUS e = EmitNewIdName(c, SIG_CD_IDNAME)) return e;
    if (tableBegin)
      if (STATUS e = EmitEndRecord(SIG_CD_PRETABLEBEGIN, 1, &c->writer)) return e;
    c->actionDone = 1;
    MarkModified(c);
    return 0;
  }
  if (!c->actionDone && scope == kScopeCell &&
      (s == SIG_CD_TABLECELL || s == SIG_CD_NESTEDTABLECELL || s == SIG_CD_TABLEEND ||
       s == SIG_CD_NESTEDTABLEEND)) {
    // A cell's attributes record needs no bracket.
    if (STATUS st = EmitNewIdName(c, SIG_CD_TABLECELL_IDNAME)) return st;
    MarkModified(c);
    return 0;
  }
  if ((scope == kScopeNone || scope == kScopeCell) &&
      (s == SIG_CD_TABLEBEGIN || s == SIG_CD_NESTEDTABLEBEGIN) && c->actionDone)
    c->actionDone = 0;
  return 0;
}

}  // namespace

STATUS SetHTMLValueChunkEnd(ProcessingContext* c) {
  const WORD kind = c->chunk->LastTargetKind;
  if (!c->actionDone && (c->actionArg2 == kScopeNone || c->actionArg2 == kScopeCell) &&
      (kind == 5 || kind == 6)) {
    if (STATUS st = EmitNewIdName(c, SIG_CD_TABLECELL_IDNAME)) return st;
    c->actionDone = 0;
    MarkModified(c);
  }
  return 0;
}

// --- GenerateXML ------------------------------------------------------------------------------

RenderPassHooks gRenderPassHooks;

STATUS GenerateXMLChunkEnd(ProcessingContext* c) {
  return gRenderPassHooks.renderChunkEnd ? gRenderPassHooks.renderChunkEnd(c) : 0;
}

namespace {

bool Serves(WORD code) {
  return code == action::kGenerateXML || code == action::kGetHTMLValue ||
         code == action::kSetHTMLValue;
}

STATUS SetUp(ProcessingContext* c) {
  if (c->action == action::kGenerateXML && gRenderPassHooks.prepare) gRenderPassHooks.prepare(c);
  if (c->action == action::kSetHTMLValue) {
    c->familyState = new (std::nothrow) TableScopeState();
    if (!c->familyState) return ERR_MEMORY;
  }
  return 0;
}

void Release(ProcessingContext* c) {
  if (c->action != action::kSetHTMLValue) return;
  delete static_cast<TableScopeState*>(c->familyState);
  c->familyState = nullptr;
}

STATUS Record(RecordWork& w, WORD s, ProcessingContext* c) {
  switch (c->action) {
    case action::kGenerateXML:
      if (gRenderPassHooks.noteRecord) gRenderPassHooks.noteRecord(c, false);
      return 0;
    case action::kGetHTMLValue: return GetHTMLValueRecord(&w.record, &w.length, &w.replacement, s, c);
    default: return SetHTMLValueRecord(&w.record, &w.length, &w.replacement, s, c);
  }
}

STATUS Finish(ProcessingContext* c, STATUS status) {
  if (c->action != action::kGenerateXML) return status;
  if (status == 0 && gRenderPassHooks.renderPassEnd) status = gRenderPassHooks.renderPassEnd(c);
  // Whatever the pass's outcome, its records get back the paragraph ids the rendering rewrote.
  if (gRenderPassHooks.restoreParagraphIds) gRenderPassHooks.restoreParagraphIds(c);
  return status;
}

}  // namespace

extern const ActionFamily kHtmlFamily = {Serves, SetUp, Record, Finish, Release};
