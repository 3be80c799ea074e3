// The paragraph family: the chunk's paragraph style described (14), its hide-when formula read
// (24) and set (25), its paragraph-definition id (26), named style (27) and extreme margins
// (36), and ChangeParagraph (2364).
//
// Restyling. Over the whole item a definition is rewritten where it stands and keeps its id.
// Over part of the item, paragraphs outside the chunk may use the same definition: the chunk's
// paragraphs get a restyled copy under a new id (after the item's highest), a definition record
// inside the chunk is set aside so that it is written again before the first reference after
// the chunk that still names it, and the reference in force is restored where the chunk ends.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/actions.h"
#include "engine/answers.h"
#include "engine/definition.h"
#include "engine/engine.h"
#include "engine/families.h"
#include "engine/kinds.h"
#include "engine/paragraph_actions.h"
#include "engine/removal.h"
#include "item/paragraph.h"
#include "item/paragraph_compare.h"
#include "item/paragraph_describe.h"
#include "platform/formula/formula.h"
#include "platform/memory.h"
#include "platform/status.h"
#include "records/builder_support.h"
#include "records/emitter.h"
#include "records/le.h"
#include "records/records.h"
#include "records/signatures.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace {

constexpr WORD kDescribe = 14;
constexpr WORD kHideRead = 24;
constexpr WORD kHideSet = 25;
constexpr WORD kPabIdQuery = 26;
constexpr WORD kStyleName = 27;
constexpr WORD kMargins = 36;
constexpr WORD kMaxRightMargin = 2604;
constexpr WORD kSimpleStyle = 2614;
constexpr WORD kHasHideFormula = 0x0800;

struct ParagraphState {
  bool subChunk = false;
  // Restyled copies: the source id and the id of its copy.
  std::vector<std::pair<WORD, WORD>> renamed;
  WORD nextId = 0;               // the last new id given out
  bool outputRedirected = false; // the reference last written names a restyled copy
  int32_t lastApplied = 0;       // record number of the last record inside the chunk
  // Code 25: the new compiled formula (empty removes it).
  std::string formula;
  // Code 36.
  WORD minLeft = 0;
  WORD maxRight = 0;
  bool marginSeen = false;
  // Code 14: the paragraph in force where the chunk began.
  WORD startPabId = 0;
  bool started = false;
};

ParagraphState* State(ProcessingContext* c) { return static_cast<ParagraphState*>(c->familyState); }

bool Serves(WORD code) {
  return code == kDescribe || code == kHideRead || code == kHideSet || code == kPabIdQuery ||
         code == kStyleName || code == kMargins || code == action::kChangeParagraph;
}

bool IsLastElementEverything(const ProcessingContext* c) {
  const chunkdef_info* e = c->definitionChain;
  while (e && e->activeNext) e = e->activeNext;
  return !e || e->kind == kKindEverything;
}

STATUS SetUp(ProcessingContext* c) {
  auto* st = new (std::nothrow) ParagraphState();
  if (!st) return ERR_MEMORY;
  c->familyState = st;
  st->subChunk = !IsLastElementEverything(c);
  if (c->action == action::kChangeParagraph) {
    if (!c->actionText1) return ERR_BAD_ARG;
    PrepareParagraphChange(c, c->chunk->item, c->actionText1,
                           c->actionText2 && *c->actionText2 ? c->actionText2 : nullptr);
  } else if (c->action == kHideSet && c->actionText1 && c->actionArg2) {
    st->formula.assign(c->actionText1, c->actionArg2);
  }
  return 0;
}

void Release(ProcessingContext* c) {
  delete State(c);
  c->familyState = nullptr;
}

// --- Queries ----------------------------------------------------------------------------------

// The definition named by a reference: the nearest with its id looking backwards from the
// current record, else the first after it; the plain definition when the item has none.
void DefinitionFor(WORD id, ProcessingContext* c, BYTE* out) {
  SelectParagraphDefinition(id, 1 | 4 | 8, c);
  if (ReadWordLE(c->selectedPabdef, 4) != id) SelectParagraphDefinition(id, 2 | 4 | 8, c);
  std::memcpy(out, c->selectedPabdef, kPabImageSize);
  if (ReadWordLE(out, 4) != id) {
    WritePlainPabdef(out, 70, 0, 0);
    std::memset(out + 70, 0, kPabImageSize - 70);
  }
}

void DescribeInto(const BYTE* definition, DWORD length, ProcessingContext* c) {
  const WORD property = static_cast<WORD>(c->actionArg1);
  DescribeParagraphDefinition(definition, length, AnswerText(c->session, 3), kSessionTextSlotSize,
                              c->actionArg2 != 0 || property == kSimpleStyle, property);
  c->actionDone = 1;
}

STATUS Describe(RecordWork& w, WORD s, ProcessingContext* c) {
  ParagraphState* st = State(c);
  if (!st->started) {
    st->started = true;
    st->startPabId = c->currentPabId;
  }
  if (c->actionDone || (s != SIG_CD_PABDEFINITION && s != SIG_CD_PABREFERENCE)) return 0;
  BYTE definition[kPabImageSize] = {};
  DWORD length = kPabImageSize;
  if (s == SIG_CD_PABDEFINITION) {
    length = std::min<DWORD>(w.length, kPabImageSize);
    std::memcpy(definition, w.record, length);
  } else {
    if (w.length < 4) return 0;
    DefinitionFor(ReadWordLE(w.record, 2), c, definition);
  }
  DescribeInto(definition, length, c);
  return 0;
}

std::string SourceHideFormula(WORD id, ProcessingContext* c);

// The hide-when formula of the chunk: the first hide-formula record inside it, answered as its
// source text (a compiled formula is no use to a reader; a formula that does not decompile
// answers its bytes). A chunk that holds no such record answers empty, even when its
// paragraphs use a definition with a formula written before the chunk.
STATUS ReadHideFormula(RecordWork& w, WORD s, ProcessingContext* c) {
  if (c->actionDone || s != SIG_CD_PABHIDE || w.length <= 14) return 0;
  const std::string compiled(reinterpret_cast<const char*>(w.record) + 14, w.length - 14);
  c->actionDone = 1;
  const BYTE* formula = reinterpret_cast<const BYTE*>(compiled.data());
  const DWORD length = static_cast<DWORD>(compiled.size());
  std::string text(compiled);
  DHANDLE handle = 0;
  WORD textLength = 0;
  if (NSFFormulaDecompile(formula, length, FALSE, &handle, &textLength) == 0) {
    text.assign(static_cast<const char*>(OSLockObject(handle)), textLength);
    OSUnlockObject(handle);
    OSMemFree(handle);
  }
  const size_t n = std::min(text.size(), kSessionReturnBufferSize - 1);
  std::memcpy(c->session->returnBuffer, text.data(), n);
  c->session->returnBuffer[n] = 0;
  c->session->returnLength = static_cast<WORD>(n);
  return 0;
}

STATUS PabIdQuery(RecordWork& w, WORD s, ProcessingContext* c) {
  if (c->actionDone) return 0;
  WORD at = s == SIG_CD_PABDEFINITION ? 4 : s == SIG_CD_PABREFERENCE ? 2 : s == 166 ? 6 : 0;
  if (!at || w.length < at + 2u) return 0;
  AnswerPabId(c->session) = ReadWordLE(w.record, at);
  c->actionDone = 1;
  return 0;
}

STATUS StyleName(RecordWork& w, WORD s, ProcessingContext* c) {
  if (c->actionDone || s != 166 || w.length <= 8) return 0;
  const char* name = reinterpret_cast<const char*>(w.record + 8);
  const size_t n = std::min<size_t>(strnlen(name, w.length - 8), kSessionTextSlotSize - 1);
  char* out = AnswerText(c->session, 1);
  std::memcpy(out, name, n);
  out[n] = 0;
  c->actionDone = 1;
  return 0;
}

STATUS Margins(RecordWork& w, WORD s, ProcessingContext* c) {
  ParagraphState* st = State(c);
  WORD left = 0, right = 0;
  if ((s == SIG_CD_TABLECELL || s == SIG_CD_NESTEDTABLECELL) && w.length >= 8) {
    left = ReadWordLE(w.record, 4);
    right = ReadWordLE(w.record, 6);
  } else if (s == SIG_CD_PABDEFINITION && w.length >= 18) {
    left = ReadWordLE(w.record, 14);
    right = ReadWordLE(w.record, 16);
  } else {
    return 0;
  }
  if (!st->marginSeen || left < st->minLeft) st->minLeft = left;
  st->maxRight = std::max(st->maxRight, right);
  st->marginSeen = true;
  return 0;
}

// --- Restyling --------------------------------------------------------------------------------

// Restyles an image; false when the change does not apply to it or leaves it as it was.
bool Restyle(BYTE* image, ProcessingContext* c) {
  if (c->action == kHideSet) {
    WORD flags = ReadWordLE(image, 62);
    flags = State(c)->formula.empty() ? flags & ~kHasHideFormula : flags | kHasHideFormula;
    WriteWordLE(image, 62, flags);
    return true;
  }
  _CDPABDEFEXT d{};
  std::memcpy(&d, image, kPabImageSize);
  _CDPABDEFEXT criteria{};
  std::memcpy(&criteria, c->paragraphCriteria, kPabImageSize);
  if (!ParagraphMatchesCriteria(d, criteria, static_cast<WORD>(c->criteriaListSet),
                                static_cast<WORD>(c->criteriaListClear), c->criteriaGiven))
    return false;
  ApplyPassParagraphChanges(&d, c);
  // A style that is in force already changes nothing: no copy under a new id, no rewrite, so
  // that the edit reports it changed nothing and the item stays as it was.
  if (std::memcmp(image, &d, kPabImageSize) == 0) return false;
  std::memcpy(image, &d, kPabImageSize);
  return true;
}

WORD RenamedId(const ParagraphState* st, WORD id) {
  for (const auto& [from, to] : st->renamed)
    if (from == id) return to;
  return 0;
}

STATUS NewId(ProcessingContext* c, WORD* id) {
  ParagraphState* st = State(c);
  if (st->nextId == 0) st->nextId = c->highestPabId;
  if (st->nextId >= 0xFFFF) return ERR_NOT_FIT;
  *id = ++st->nextId;
  return 0;
}

// The compiled hide-when formula of definition `id` in the source (its own record, or the one a
// formula reference points it to), or empty.
std::string SourceHideFormula(WORD id, ProcessingContext* c) {
  WORD holder = id;
  for (const RecordNode* n = FirstLiveNode(SourceList(c)); n; n = NextLiveNode(n))
    if (n->signature == SIG_CD_PABFORMREF && n->length >= 6 && ReadWordLE(n->bytes, 4) == id)
      holder = ReadWordLE(n->bytes, 2);
  for (const RecordNode* n = FirstLiveNode(SourceList(c)); n; n = NextLiveNode(n))
    if (n->signature == SIG_CD_PABHIDE && n->length > 14 && ReadWordLE(n->bytes, 4) == holder)
      return std::string(reinterpret_cast<const char*>(n->bytes) + 14, n->length - 14);
  return {};
}

// Writes a definition image under `id`, with the hide-when formula it needs: the new one for
// code 25, else (for a copy) the formula of the definition it was copied from.
STATUS WriteDefinition(BYTE* image, WORD id, WORD copiedFrom, ProcessingContext* c) {
  WriteWordLE(image, 0, SIG_CD_PABDEFINITION);
  WriteWordLE(image, 4, id);
  // A short definition grows to the whole image when the change reached its extension.
  WORD length = ReadWordLE(image, 2);
  const bool extended = std::any_of(image + 70, image + kPabImageSize, [](BYTE b) { return b; });
  if (length < 70 || length > kPabImageSize || extended) length = kPabImageSize;
  WriteWordLE(image, 2, length);
  if (STATUS st = EmitSourceRecord(c, image, SIG_CD_PABDEFINITION, length)) return st;
  MarkModified(c);
  std::string formula;
  if (c->action == kHideSet)
    formula = State(c)->formula;
  else if (copiedFrom && (ReadWordLE(image, 62) & kHasHideFormula))
    formula = SourceHideFormula(copiedFrom, c);
  if (formula.empty()) return 0;
  if (formula.size() > 0xFFFF - 16) return ERR_NOT_FIT;
  return EmitPabHide(id, reinterpret_cast<const BYTE*>(formula.data()),
                     static_cast<WORD>(formula.size()), &c->writer);
}

STATUS WriteReference(WORD id, ProcessingContext* c) {
  BYTE reference[4] = {static_cast<BYTE>(SIG_CD_PABREFERENCE), 4, 0, 0};
  WriteWordLE(reference, 2, id);
  return EmitSourceRecord(c, reference, SIG_CD_PABREFERENCE, 4);
}

// A restyled copy of the source definition `id` for the chunk: its new id, or 0 when the change
// does not apply to it.
STATUS CopyRestyled(WORD id, ProcessingContext* c, WORD* newId) {
  ParagraphState* st = State(c);
  *newId = RenamedId(st, id);
  if (*newId) return 0;
  BYTE image[kPabImageSize];
  DefinitionFor(id, c, image);
  if (!Restyle(image, c)) return 0;
  WORD fresh = 0;
  if (STATUS s = NewId(c, &fresh)) return s;
  if (STATUS s = WriteDefinition(image, fresh, id, c)) return s;
  st->renamed.emplace_back(id, fresh);
  *newId = fresh;
  return 0;
}

STATUS RestyleRecord(RecordWork& w, WORD s, ProcessingContext* c) {
  ParagraphState* st = State(c);
  st->lastApplied = c->recordNumber;
  const bool start = c->atChunkStart != 0;

  // A chunk that begins at a paragraph that names no definition of its own (it keeps the one in
  // force): a reference to a restyled copy follows its paragraph record.
  if (start && st->subChunk && s == SIG_CD_PARAGRAPH) {
    const RecordNode* next = c->currentNode ? NextLiveNode(c->currentNode) : nullptr;
    if (!next || (next->signature != SIG_CD_PABREFERENCE && next->signature != SIG_CD_PABDEFINITION)) {
      WORD fresh = 0;
      if (STATUS e = CopyRestyled(c->currentPabId, c, &fresh)) return e;
      if (!fresh) return 0;
      if (STATUS e = EmitSourceRecord(c, w.record, s, w.length)) return e;
      if (STATUS e = WriteReference(fresh, c)) return e;
      st->outputRedirected = true;
      w.length = 0;
      return 0;
    }
  }
  // A chunk that begins inside a paragraph: the rest of the paragraph takes a restyled copy.
  if (start && st->subChunk && s != SIG_CD_PABDEFINITION && s != SIG_CD_PABREFERENCE &&
      s != SIG_CD_PARAGRAPH && s != SIG_CD_TABLECELL && s != SIG_CD_NESTEDTABLECELL &&
      s != SIG_CD_PABHIDE && s != SIG_CD_PABFORMREF) {
    WORD fresh = 0;
    if (STATUS e = CopyRestyled(c->currentPabId, c, &fresh)) return e;
    if (fresh) {
      if (STATUS e = WriteReference(fresh, c)) return e;
      st->outputRedirected = true;
    }
  }

  if (s == SIG_CD_PABHIDE || s == SIG_CD_PABFORMREF) {
    // Over the whole item a new hide-when formula replaces the old ones (ids stay); over part
    // of it the old records stay with the old ids that paragraphs outside still use.
    if (c->action == kHideSet && !st->subChunk) w.length = 0;
    return 0;
  }
  if (s == SIG_CD_PABDEFINITION) {
    if (w.length < 6) return 0;
    BYTE image[kPabImageSize] = {};
    std::memcpy(image, w.record, std::min<DWORD>(w.length, kPabImageSize));
    if (w.length > kPabImageSize) WriteWordLE(image, 2, kPabImageSize);
    const WORD id = ReadWordLE(image, 4);
    if (!Restyle(image, c)) return 0;  // written as it is
    if (!st->subChunk) {
      // Over the whole item: in place, with the same id (and its formula, for code 25).
      if (STATUS e = WriteDefinition(image, id, 0, c)) return e;
      w.length = 0;
      return 0;
    }
    // Over part of the item: the original is set aside for references after the chunk.
    WORD fresh = 0;
    if (STATUS e = NewId(c, &fresh)) return e;
    SavePassPabdef(c, w.record, w.length);
    if (STATUS e = WriteDefinition(image, fresh, id, c)) return e;
    st->renamed.emplace_back(id, fresh);
    w.length = 0;
    return 0;
  }
  if (s == SIG_CD_PABREFERENCE && st->subChunk && w.length >= 4) {
    WORD fresh = 0;
    if (STATUS e = CopyRestyled(ReadWordLE(w.record, 2), c, &fresh)) return e;
    st->outputRedirected = fresh != 0;
    if (!fresh) return 0;
    if (STATUS e = WriteReference(fresh, c)) return e;
    w.length = 0;
  }
  return 0;
}

STATUS Record(RecordWork& w, WORD s, ProcessingContext* c) {
  switch (c->action) {
    case kDescribe: return Describe(w, s, c);
    case kHideRead: return ReadHideFormula(w, s, c);
    case kPabIdQuery: return PabIdQuery(w, s, c);
    case kStyleName: return StyleName(w, s, c);
    case kMargins: return Margins(w, s, c);
    default: return RestyleRecord(w, s, c);
  }
}

STATUS Finish(ProcessingContext* c, STATUS status) {
  ParagraphState* st = State(c);
  if (c->action == kMargins && st) {
    const WORD twips = c->actionArg1 == kMaxRightMargin ? st->maxRight : st->minLeft;
    std::snprintf(AnswerText(c->session, 3), kSessionTextSlotSize, "%5.3f", twips / 1440.0);
  }
  // A chunk inside one paragraph holds no definition or reference of its own: it is described
  // by the paragraph it lies in.
  if (c->action == kDescribe && st && st->started && !c->actionDone && status == 0) {
    BYTE definition[kPabImageSize];
    c->currentNode = nullptr;
    SelectParagraphDefinition(st->startPabId, 2 | 8, c);
    std::memcpy(definition, c->selectedPabdef, kPabImageSize);
    DescribeInto(definition, kPabImageSize, c);
  }
  return status;
}

}  // namespace

STATUS ParagraphChunkEnd(ProcessingContext* c) {
  ParagraphState* st = State(c);
  if (!st || !st->subChunk || !st->outputRedirected) return 0;
  // Nothing to restore when the item ends with the chunk or what follows it (past paragraph
  // records, the next cell's record and definitions) sets its own reference: a reference
  // written before a cell that sets its own would be taken into the chunk of a column or cell
  // changed again, which would restyle it once more each time.
  const RecordNode* n = c->currentNode;
  if (n && c->recordNumber == st->lastApplied) n = NextLiveNode(n);
  while (n && (n->signature == SIG_CD_PARAGRAPH || n->signature == SIG_CD_TABLECELL ||
               n->signature == SIG_CD_NESTEDTABLECELL || n->signature == SIG_CD_PABDEFINITION))
    n = NextLiveNode(n);
  st->outputRedirected = false;
  if (!n || n->signature == SIG_CD_PABREFERENCE) return 0;
  return WriteReference(c->currentPabId, c);
}

extern const ActionFamily kParagraphFamily;
const ActionFamily kParagraphFamily = {Serves, SetUp, Record, Finish, Release};
