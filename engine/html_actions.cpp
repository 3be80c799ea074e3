/*
 * Reads or rewrites one HTML attribute inside ID and name records, and passes GenerateXML work on
 * to the renderer's hooks. Record picks the per-record step from the action code, while the chunk
 * start and end functions are called separately, around the records. SetHTMLValue rewrites a
 * matching record, or writes a new one where none was met. The steps share actionDone, which tells
 * them whether a matching record has been seen.
 */
#include "engine/html_actions.h"

#include <cstring>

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

// These are matched against actionArg2 of SetHTMLValue; kScopeNone accepts both record kinds.
constexpr WORD kScopeNone = 0, kScopeTable = 1, kScopeCell = 2;
// The signature is at offset 0, the record length at 2, and six text lengths at 4 to 14. The texts
// follow this head back to back.
constexpr DWORD kIdNameHead = 26;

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
  // The length words lie inside the head, so they are read only when the whole head is there.
  if (length < kIdNameHead) return nullptr;
  const size_t field = LengthField(attribute);
  DWORD at = kIdNameHead;
  // Adds up the texts stored earlier. With an ID of 3 bytes, the class (length field 6) starts at
  // 26 + 3 = 29; for the name all five earlier lengths are added.
  for (size_t f = 4; f < field; f += 2) at += ReadWordLE(r, f);
  const WORD n = ReadWordLE(r, field);
  // A stored length that runs past the record makes the answer null, and the two outputs stay
  // unset.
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

// A null text counts as an empty value, so the attribute is emptied and not left alone.
const char* NewValue(const ProcessingContext* c) { return c->actionText2 ? c->actionText2 : ""; }

// A new ID and name record holding only the attribute's value.
STATUS EmitNewIdName(ProcessingContext* c, WORD signature) {
  const char* value = NewValue(c);
  const size_t n = std::strlen(value);
  DWORD length = kIdNameHead + static_cast<DWORD>(n);
  // Records are padded to an even length: a 3-byte value gives 29, stored as 30. The attribute's
  // own length stays 3, so the pad byte is not part of the text.
  if (length & 1) ++length;
  if (length > 65404) return ERR_NOT_FIT;
  memblock_info* block = TOLVA_ALLOC_BLOCK(c->session, length, 1);
  if (!block || !block->data) {
    if (block) ReleaseBlock(c->session, block);
    return ERR_MEMORY;
  }
  BYTE* r = static_cast<BYTE*>(block->data);
  // Zeroing gives the other five attributes a length of 0 and clears the pad byte. That is why the
  // value can go straight after the head, whichever attribute it is.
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

// Takes either kind of ID and name record, whatever the scope argument, and leaves the record
// itself unchanged. An attribute that cannot be read is answered as empty text.
STATUS GetHTMLValueRecord(const BYTE** record, DWORD* length, memblock_info**, WORD s,
                          ProcessingContext* c) {
  if (s != SIG_CD_IDNAME && s != SIG_CD_TABLECELL_IDNAME) return 0;
  c->actionDone = 1;
  WORD n = 0;
  DWORD at = 0;
  const BYTE* text = AttributeText(*record, *length, c->actionArg1, &n, &at);
  char* answer = AnswerText(c->session, 0);
  if (!text) n = 0;
  // One byte is kept back for the terminator, so a longer value is cut, and returnLength gives the
  // cut length.
  if (n > kSessionReturnBufferSize - 1) n = kSessionReturnBufferSize - 1;
  if (n) std::memcpy(answer, text, n);
  answer[n] = 0;
  c->session->returnLength = n;
  return 0;
}

// --- SetHTMLValue -----------------------------------------------------------------------------

}  // namespace

// Marks the pass as modified even when no begin record is written.
STATUS SetHTMLValueChunkStart(WORD s, ProcessingContext* c) {
  if (c->chunk->LastTargetKind == 1 && s == SIG_CD_PRETABLEBEGIN) {
    if (STATUS st = EmitBeginRecord(SIG_CD_PRETABLEBEGIN, 1, &c->writer)) return st;
  }
  MarkModified(c);
  return 0;
}

namespace {

// A new version of the record is built in a fresh block. On success the block goes back through
// replacement with record pointing into it, so it must outlive this call and is not released here.
STATUS SetHTMLValueRecord(const BYTE** record, DWORD* length, memblock_info** replacement,
                          WORD s, ProcessingContext* c) {
  const DWORD scope = c->actionArg2;
  if (FitsScope(s, scope)) {
    // Set before the record is checked, so a damaged record also counts as met and no second one
    // is added.
    c->actionDone = 1;
    WORD old = 0;
    DWORD at = 0;
    if (!AttributeText(*record, *length, c->actionArg1, &old, &at)) return 0;  // damaged: kept
    const char* value = NewValue(c);
    const size_t n = std::strlen(value);
    // With equal lengths no offset or length field changes, so overwriting the text in a copy is
    // enough.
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
    // All six lengths are summed here, not just those before the attribute.
    for (size_t f = 4; f <= 14; f += 2) textEnd += ReadWordLE(*record, f);
    if (textEnd > *length) textEnd = *length;
    // Counting from textEnd drops the old pad byte before a new one is added. With texts of 5
    // bytes in a 32-byte record, growing one by 1 gives 31 + 1 = 32; counting from 32 would give
    // 33, padded to 34.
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
    // Moves the texts behind the attribute. The count cannot go below zero, because AttributeText
    // has checked that at + old lies within the record.
    std::memcpy(r + at + n, *record + at + old, textEnd - at - old);
    // The copied head still holds the old sizes, so both the record length and the attribute's
    // length are rewritten.
    WriteWordLE(r, 2, static_cast<WORD>(newLength));
    WriteWordLE(r, LengthField(c->actionArg1), static_cast<WORD>(n));
    *record = r;
    *length = newLength;
    *replacement = block;
    MarkModified(c);
    return 0;
  }
  // Reached by records that are not themselves a match. If none was met so far, a cell or table
  // end record (cell scope) or the PRETABLEBEGIN record (table scope) is where the new one is
  // written.
  if (!c->actionDone &&
      ((scope == kScopeCell && (s == SIG_CD_TABLECELL || s == SIG_CD_NESTEDTABLECELL ||
                                s == SIG_CD_TABLEEND || s == SIG_CD_NESTEDTABLEEND)) ||
       (scope == kScopeTable && s == SIG_CD_PRETABLEBEGIN))) {
    if (STATUS st = EmitNewIdName(c, scope == kScopeCell ? SIG_CD_TABLECELL_IDNAME : SIG_CD_IDNAME))
      return st;
    // The end record belongs to the begin record written at a table chunk's start; a cell
    // has no such bracket, so none is written for it.
    if (scope == kScopeTable)
      if (STATUS st = EmitEndRecord(SIG_CD_PRETABLEBEGIN, 1, &c->writer)) return st;
    MarkModified(c);
    return 0;
  }
  // A table beginning clears the mark, so a match met before it does not stop a new record from
  // being written later. Existing matches are rewritten whatever the mark says.
  if ((scope == kScopeNone || scope == kScopeCell) &&
      (s == SIG_CD_TABLEBEGIN || s == SIG_CD_NESTEDTABLEBEGIN) && c->actionDone)
    c->actionDone = 0;
  return 0;
}

}  // namespace

// Handles kinds 5 and 6, which kNames in kinds.cpp calls Row and Column. If no match was met by
// the end of the chunk, the cell record is added here.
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

// Record treats any code other than the first two as SetHTMLValue, so a code added here needs its
// own case there.
bool Serves(WORD code) {
  return code == action::kGenerateXML || code == action::kGetHTMLValue ||
         code == action::kSetHTMLValue;
}

STATUS SetUp(ProcessingContext* c) {
  if (c->action == action::kGenerateXML && gRenderPassHooks.prepare) gRenderPassHooks.prepare(c);
  return 0;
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

// The renderer's closing step runs only after a pass without errors; otherwise the failing status
// is returned as it came.
STATUS Finish(ProcessingContext* c, STATUS status) {
  if (c->action == action::kGenerateXML && status == 0)
    return gRenderPassHooks.renderPassEnd ? gRenderPassHooks.renderPassEnd(c) : 0;
  return status;
}

}  // namespace

// A const object at namespace scope has internal linkage unless declared extern, so the keyword is
// what lets other sources link to this one.
extern const ActionFamily kHtmlFamily = {Serves, SetUp, Record, Finish, nullptr};
