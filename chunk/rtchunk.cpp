// The chunk object: construction, callbacks and return texts, the alteration calls that run
// one engine pass each, and the definitions with zooming, stepping and counting.
#include "tolva/rtchunk.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "chunk/chunk.h"
#include "engine/actions.h"
#include "engine/answers.h"
#include "engine/census.h"
#include "engine/definition.h"
#include "engine/engine.h"
#include "engine/kinds.h"
#include "engine/sort.h"
#include "engine/text_runs.h"
#include "item/rtitem.h"
#include "platform/item.h"
#include "platform/note.h"
#include "platform/status.h"
#include "render/el_events.h"
#include "session/json_hooks.h"
#include "session/memory.h"
#include "session/session.h"
#include "tolva/rtitem.h"

namespace {

char* CopyText(const char* text, size_t n) {
  char* copy = new (std::nothrow) char[n + 1];
  if (!copy) return nullptr;
  if (n) std::memcpy(copy, text, n);
  copy[n] = 0;
  return copy;
}

void ReplaceText(char*& field, const std::string& text) {
  delete[] field;
  field = CopyText(text.data(), text.size());
}

DWORD HexWord(const char* p) {
  char buf[9] = {};
  std::memcpy(buf, p, 8);
  return static_cast<DWORD>(std::strtoul(buf, nullptr, 16));
}

bool IsHex(const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(p[i]))) return false;
  return true;
}

void ReadUnid(const char* text, UNIVERSALNOTEID* unid) {
  *unid = UNIVERSALNOTEID{};
  if (!text || std::strlen(text) != 32 || !IsHex(text, 32)) return;
  unid->File.Innards[1] = HexWord(text);
  unid->File.Innards[0] = HexWord(text + 8);
  unid->Note.Innards[1] = HexWord(text + 16);
  unid->Note.Innards[0] = HexWord(text + 24);
}

}  // namespace

// --- Object ------------------------------------------------------------------------------------

TolvaRTChunk::TolvaRTChunk(LSXLsiSession* s, TolvaRTItem* i)
    : session(s),
      item(i),
      nextChunk(nullptr),
      Definition(nullptr),
      UnzoomedDefinition(nullptr),
      LastTargetKind(0),
      Status(0),
      ExtendedCode(0),
      AccentSensitive(1),
      CaseSensitive(0),
      RegularExpression(0),
      SearchWordBoundaries(0),
      SetImpliedProperties(0),
      TextWildcards(0),
      AppendMode(1),
      reserved(0),
      EventRetshort1(0),
      EventRetShort2(0),
      eventRetStrings{},
      state(new (std::nothrow) ChunkState{}),
      fieldSlots{} {
  if (session) session->AddToRTCHUNKList(this);
}

TolvaRTChunk::~TolvaRTChunk() {
  if (item && item->chunk == this) item->chunk = nullptr;
  if (state) {
    FreeChunkDefinition(state->DefinitionChain);
    state->DefinitionChain = nullptr;
    FreeSortRows(state->SortRows, state->SortRowCount);
    state->SortRows = nullptr;
  }
  delete[] Definition;
  delete[] UnzoomedDefinition;
  for (WORD n = 1; n <= 6; ++n) CleanupEventRetString(n);
  delete state;
  state = nullptr;
  if (session) session->RemoveFromRTCHUNKList(this);
}

void DetachChunkFromItem(TolvaRTChunk* chunk) {
  chunk->item = nullptr;
  if (chunk->state) {
    FreeChunkDefinition(chunk->state->DefinitionChain);
    chunk->state->DefinitionChain = nullptr;
    chunk->state->SingleTarget = 0;
  }
  delete[] chunk->Definition;
  chunk->Definition = nullptr;
  delete[] chunk->UnzoomedDefinition;
  chunk->UnzoomedDefinition = nullptr;
  for (WORD n = 1; n <= 6; ++n) chunk->CleanupEventRetString(n);
}

char*& TolvaRTChunk::EventRetString(int n) { return eventRetStrings[n < 1 || n > 6 ? 5 : n - 1]; }

void TolvaRTChunk::SetActOnText(ActOnTextFn callback) {
  if (state) state->ActOnText = callback;
}

void TolvaRTChunk::SetEventRetString(WORD n, const char* text, WORD length) {
  if (n < 1 || n > 6) {
    --EventRetshort1;
    return;
  }
  char*& field = EventRetString(n);
  delete[] field;
  field = CopyText(text ? text : "", text ? length : 0);
}

void TolvaRTChunk::CleanupEventRetString(WORD n) {
  if (n < 1 || n > 6) return;
  char*& field = EventRetString(n);
  delete[] field;
  field = nullptr;
}

void TolvaRTChunk::RaiseActOnText(const char* text, WORD length) {
  if (state && state->ActOnText) state->ActOnText(this, text, length);
}

void TolvaRTChunk::RaiseQueryLinkData(const char* /*text*/, WORD /*ignored*/, WORD linkType,
                                      const char* replica, const char* viewUnid,
                                      const char* noteUnid, const char* text1,
                                      const char* text2, const char* text3) {
  if (!state || !state->QueryLinkData) return;
  TIMEDATE replicaId{};
  const char* digits = replica;
  if (digits && digits[0] == '_' && std::strlen(digits) >= 18) digits += 2;
  if (digits && std::strlen(digits) >= 16 && IsHex(digits, 16)) {
    replicaId.Innards[1] = HexWord(digits);
    replicaId.Innards[0] = HexWord(digits + 8);
  }
  UNIVERSALNOTEID view{}, note{};
  ReadUnid(viewUnid, &view);
  ReadUnid(noteUnid, &note);
  auto length = [](const char* t) { return static_cast<WORD>(t ? std::strlen(t) : 0); };
  state->QueryLinkData(this, linkType, replica, length(replica), &replicaId, &view, &note,
                       text1, length(text1), text2, length(text2), text3, length(text3));
}

void TolvaRTChunk::RaiseQueryExportNames(const char* text1, const char* text2,
                                         const char* text3) {
  if (state && state->QueryExportNames) state->QueryExportNames(this, text1, text2, text3);
}

int TolvaRTChunk::RaiseReplaceHTMLScripting(const char*, const char*, const char*, const char*,
                                            const char*) {
  return 0;
}

// --- Alteration calls --------------------------------------------------------------------------

MimeReadingScope::MimeReadingScope(TolvaRTChunk* chunk) : chunk_(chunk) {
  TolvaRTItem* item = chunk ? chunk->item : nullptr;
  if (!item || !item->state || item->state->containerType == kContainerMime ||
      !IsMimeItem(item->hNote, item->itemName))
    return;
  if (const STATUS st = view_.Open(chunk->session, item->hNote, item->itemName)) {
    chunk->ExtendedCode = kExtendedNotRichText;
    chunk->Status = static_cast<WORD>(st);
    failed_ = true;
    return;
  }
  if (!view_.item()) return;
  own_ = item;
  chunk->item = view_.item();
}

MimeReadingScope::~MimeReadingScope() {
  if (own_) chunk_->item = own_;
}

void TolvaRTChunk::AlterRichText(WORD action, DWORD arg1, DWORD arg2, DWORD arg3, DWORD arg4,
                                 const char* text1, const char* text2,
                                 const char* subDefinition, TolvaRTChunk* other) {
  Status = 0;
  if (!item || !item->state || !state) {
    ExtendedCode = kExtendedBadArgument;
    Status = ERR_BAD_ARG;
    return;
  }
  // A pass that only reads an item stored as MIME parts reads its conversion, as an edit
  // would (an edit and its preparing pass convert the item itself, in the engine).
  std::optional<MimeReadingScope> reading;
  if (!IsRefusedActionCode(action) && !ActionModifies(action, arg1) && action != action::kPrepareAppend) {
    reading.emplace(this);
    if (reading->failed()) return;
  }
  const bool held = item->state->loadedList != nullptr;
  const bool present = item->hNote && item->itemName &&
                       NSFItemIsPresent(item->hNote, item->itemName,
                                        static_cast<WORD>(std::strlen(item->itemName)));
  if (!held && !present && item->state->containerType != kContainerMime) {
    // Nothing to read; a change has nothing to change.
    if (!IsRefusedActionCode(action) && ActionModifies(action, arg1)) Status = ERR_NO_INPUT;
    return;
  }
  const DWORD savedSingle = state->SingleTarget;
  chunkdef_info* extra = nullptr;
  if (subDefinition && *subDefinition) {
    DWORD single = 0;
    extra = ParseChunkDefinition(session, LastChunkElement(state->DefinitionChain),
                                 subDefinition, &single);
    if (!extra) {
      Status = ERR_BAD_ARG;
      ExtendedCode = kExtendedBadArgument;
      return;
    }
    state->SingleTarget = savedSingle && single;
  }
  STATUS result = ApplyChunkAction(this, item->hNote, item->itemName, action, arg1, arg2, arg3,
                                   arg4, text1, text2, extra, other);
  FreeChunkDefinition(extra);
  state->SingleTarget = savedSingle;
  if (result != 0 && result != ERR_UNCHANGED) {
    Status = result;
    return;
  }
  if (Status == 0 || Status == ERR_UNCHANGED) {
    Status = 0;
    if (item->AutoSave && item->hNote) NSFNoteUpdate(item->hNote, 1);
  }
}

void TolvaRTChunk::AlterMIME(WORD /*action*/, DWORD, DWORD, DWORD, DWORD, const char*,
                             const char*, const char* subDefinition, TolvaRTChunk*) {
  Status = 0;
  if (subDefinition && *subDefinition && state) {
    DWORD single = 0;
    FreeChunkDefinition(ParseChunkDefinition(session, LastChunkElement(state->DefinitionChain),
                                             subDefinition, &single));
  }
  if (item && item->AutoSave && item->hNote) NSFNoteUpdate(item->hNote, 1);
}

int TolvaRTChunk::Exists() {
  Status = 0;
  if (!session || !session->globals) return 0;
  AnswerValue(session) = 0;
  AnswerValue2(session) = 0;
  AlterRichText(action::kPosition, 2315, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  // A missing target is no error, and an earlier operation's failure is not this query's: the
  // item's status word is cleared. A pass that failed (a chunk without an item, no memory)
  // keeps its status in Status and answers FALSE, so a caller can tell it from "none".
  if (item) item->status = 0;
  if (Status != 0) return 0;
  return AnswerValue(session) != 0;
}

DWORD TolvaRTChunk::GetTextValue(const char* subDefinition, char* buffer, DWORD size, int flag,
                                 const char* options) {
  if (!buffer || size == 0 || !session) return 0;
  buffer[0] = 0;
  session->returnBuffer[0] = 0;
  session->returnLength = 0;
  Status = 0;
  AlterRichText(9, 2332, static_cast<DWORD>(flag), 0, 0, options, nullptr, subDefinition,
                nullptr);
  DWORD n = session->returnLength ? session->returnLength
                                  : static_cast<DWORD>(std::strlen(session->returnBuffer));
  if (n > size - 1) n = size - 1;
  std::memcpy(buffer, session->returnBuffer, n);
  buffer[n] = 0;
  return n;
}

std::string ChunkWholeText(TolvaRTChunk* chunk, const char* subDefinition, int flag,
                           const char* separator) {
  std::string text;
  if (!chunk || !chunk->session) return text;
  {
    WholeTextScope whole(&text);
    chunk->session->returnBuffer[0] = 0;
    chunk->session->returnLength = 0;
    chunk->Status = 0;
    chunk->AlterRichText(9, 2332, static_cast<DWORD>(flag), 0, 0, separator, nullptr,
                         subDefinition, nullptr);
  }
  if (chunk->Status) text.clear();
  return text;
}

WORD TolvaRTChunk::SetTextValue(const char* subDefinition, char* text, WORD length,
                                const char* options) {
  if (!subDefinition || !*subDefinition) return 0;
  if (!text) text = const_cast<char*>("");
  if (length == 0) length = static_cast<WORD>(std::strlen(text));
  Status = 0;
  AlterRichText(10, 2332, length, 0, 0, text, options, subDefinition, nullptr);
  return Status;
}

// --- Definitions -----------------------------------------------------------------------------

void TolvaRTChunk::CalculateDefinition(const chunkdef_info* chain, char* buffer, size_t size) {
  if (!buffer || size == 0) return;
  std::string text = PrintChunkDefinition(chain);
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = 0;
}

void SetChunkChain(TolvaRTChunk* chunk, chunkdef_info* chain) {
  if (chain != chunk->state->DefinitionChain) FreeChunkDefinition(chunk->state->DefinitionChain);
  chunk->state->DefinitionChain = chain;
  ReplaceText(chunk->Definition, PrintChunkDefinition(chain));
  const chunkdef_info* last = LastChunkElement(chain);
  chunk->LastTargetKind = last ? last->kind : 0;
}

TolvaRTChunk* TolvaRTChunk::DefineChunk(TolvaRTItem* newItem, const char* definition) {
  if (!state) return nullptr;
  if (newItem && !newItem->IsConnected) return nullptr;
  TolvaRTItem* target = newItem ? newItem : item;
  if (!target || !target->IsConnected) return nullptr;
  DWORD single = 0;
  chunkdef_info* chain = ParseChunkDefinition(session, nullptr, definition, &single);
  if (!chain) return nullptr;
  item = target;
  state->SingleTarget = single;
  SetChunkChain(this, chain);
  return this;
}

TolvaRTChunk* TolvaRTChunk::DefineSubChunk(const char* subDefinition) {
  if (!state) return nullptr;
  auto* sub = new (std::nothrow) TolvaRTChunk(session, item);
  if (!sub) return nullptr;
  if (!sub->state) {
    delete sub;
    return nullptr;
  }
  chunkdef_info* copy = nullptr;
  chunkdef_info* tail = nullptr;
  for (const chunkdef_info* e = state->DefinitionChain; e; e = e->next) {
    chunkdef_info* element = CopyChunkElement(e, false);
    if (!element) {
      FreeChunkDefinition(copy);
      delete sub;
      return nullptr;
    }
    (tail ? tail->next : copy) = element;
    tail = element;
  }
  DWORD single = 0;
  chunkdef_info* parsed = ParseChunkDefinition(session, tail, subDefinition, &single);
  if (!parsed) {
    FreeChunkDefinition(copy);
    delete sub;
    return nullptr;
  }
  (tail ? tail->next : copy) = parsed;
  sub->state->SingleTarget = state->SingleTarget && single;
  SetChunkChain(sub, copy);
  return sub;
}

int TolvaRTChunk::ZoomIn(const char* subDefinition) {
  if (!state) return 0;
  if (!UnzoomedDefinition)
    ReplaceText(UnzoomedDefinition, PrintChunkDefinition(state->DefinitionChain));
  DWORD single = 0;
  chunkdef_info* last = LastChunkElement(state->DefinitionChain);
  chunkdef_info* parsed = ParseChunkDefinition(session, last, subDefinition, &single);
  if (!parsed) return 0;
  state->SingleTarget = state->SingleTarget && single;
  if (last)
    last->next = parsed;
  else
    state->DefinitionChain = parsed;
  SetChunkChain(this, state->DefinitionChain);
  return 1;
}

void TolvaRTChunk::ZoomOut() {
  if (!UnzoomedDefinition || !state) return;
  if (!Definition || std::strcmp(Definition, UnzoomedDefinition) != 0) {
    DWORD single = 0;
    chunkdef_info* chain = ParseChunkDefinition(session, nullptr, UnzoomedDefinition, &single);
    if (chain) {
      state->SingleTarget = single;
      SetChunkChain(this, chain);
    }
  }
  delete[] UnzoomedDefinition;
  UnzoomedDefinition = nullptr;
}

namespace {

// The last element when it can be stepped (it has occurrence numbers).
chunkdef_info* SteppableElement(TolvaRTChunk* chunk) {
  chunkdef_info* last = chunk->state ? LastChunkElement(chunk->state->DefinitionChain) : nullptr;
  return last && last->numberCount > 0 ? last : nullptr;
}

void Shift(chunkdef_info* e, int by, bool ranges) {
  for (int i = 0; i < e->numberCount && i < kChunkNumbers; ++i) {
    // Numbers stay within 0 and the largest 32-bit number.
    if ((by < 0 && e->numbers[i] == 0) || (by > 0 && e->numbers[i] == UINT32_MAX)) continue;
    e->numbers[i] = by > 0 ? e->numbers[i] + 1 : e->numbers[i] - 1;
    if (!ranges) continue;
    if (by > 0 && e->rangeEnds[i] >= e->numbers[i] && e->rangeEnds[i] != UINT32_MAX)
      ++e->rangeEnds[i];
    else if (by < 0 && e->rangeEnds[i] && e->rangeEnds[i] >= e->numbers[i])
      --e->rangeEnds[i];
  }
}

}  // namespace

int TolvaRTChunk::GetNextTarget() {
  chunkdef_info* e = SteppableElement(this);
  if (!e) return 0;
  Shift(e, 1, true);
  SetChunkChain(this, state->DefinitionChain);
  return Exists();
}
int TolvaRTChunk::GetNextTarget(int) { return GetNextTarget(); }

int TolvaRTChunk::GetPreviousTarget() {
  chunkdef_info* e = SteppableElement(this);
  if (!e) return 0;
  Shift(e, -1, true);
  SetChunkChain(this, state->DefinitionChain);
  return Exists();
}
int TolvaRTChunk::GetPreviousTarget(int) { return GetPreviousTarget(); }

namespace {

// The numbers an element names, kept while a census pass borrows the element.
struct SavedNumbers {
  int32_t count;
  uint32_t numbers[kChunkNumbers];
  uint32_t rangeEnds[kChunkNumbers];
};

// One Exists pass in which `e` names no occurrence: every occurrence number its counter
// takes where its numbers are tested goes into `census`. The element gets its numbers back.
// False when the pass failed (its status stays in the chunk's Status).
bool TakeCensus(TolvaRTChunk* chunk, chunkdef_info* e, OccurrenceCensus* census) {
  SavedNumbers saved;
  saved.count = e->numberCount;
  std::memcpy(saved.numbers, e->numbers, sizeof saved.numbers);
  std::memcpy(saved.rangeEnds, e->rangeEnds, sizeof saved.rangeEnds);
  e->numberCount = 1;
  e->numbers[0] = kCensusNumber;
  e->rangeEnds[0] = 0;
  census->element = e;
  chunk->state->Census = census;
  chunk->Exists();
  chunk->state->Census = nullptr;
  e->numberCount = saved.count;
  std::memcpy(e->numbers, saved.numbers, sizeof saved.numbers);
  std::memcpy(e->rangeEnds, saved.rangeEnds, sizeof saved.rangeEnds);
  census->Settle();
  return chunk->Status == 0;
}

// Whether the element's relation finds a chunk whether or not its target exists ("Outside
// Table 7" is the whole item when there are three tables): stepping its numbers up would find
// one at every number, so the steps end past the kind's last target.
bool FindsWithoutTarget(const chunkdef_info* e) {
  return e->relation == kRelationOutside || e->relation == kRelationBefore ||
         e->relation == kRelationEndsWith;
}

// The highest occurrence number of `e`'s kind in the chunk's scope, by a census of a plain
// (Contains) element of the kind in its place. False when the pass failed.
bool HighestOfKind(TolvaRTChunk* chunk, chunkdef_info* e, DWORD* highest) {
  const WORD relation = e->relation;
  e->relation = kRelationContains;
  OccurrenceCensus census;
  const bool ok = TakeCensus(chunk, e, &census);
  e->relation = relation;
  *highest = census.Highest();
  return ok;
}

// Whether one of the element's numbers (or ranges) lies within 1 to `highest`.
bool NamesUpTo(const chunkdef_info* e, uint64_t highest) {
  for (int i = 0; i < e->numberCount && i < kChunkNumbers; ++i)
    if (e->numbers[i] <= highest && std::max(e->numbers[i], e->rangeEnds[i]) >= 1) return true;
  return false;
}

// Lowers the nonzero numbers at once to where the lowest of them is just past `highest`: the
// steps down that far name nothing up to `highest` (a number that reached 0 with a range
// still names some, and then nothing is skipped).
void SkipDownTo(chunkdef_info* e, uint64_t highest) {
  uint64_t above = UINT64_MAX;
  for (int i = 0; i < e->numberCount && i < kChunkNumbers; ++i) {
    if (e->numbers[i] == 0 && e->rangeEnds[i] >= 1) return;
    if (e->numbers[i]) above = std::min<uint64_t>(above, e->numbers[i]);
  }
  if (e->numbers[0] == 0 || above == UINT64_MAX || above <= highest + 1) return;
  const uint32_t by = static_cast<uint32_t>(above - highest - 1);
  for (int i = 0; i < e->numberCount && i < kChunkNumbers; ++i)
    if (e->numbers[i]) e->numbers[i] -= by;
}

// The last-target steps: every number is raised while `exists` finds a target, then lowered
// until it finds one or the first number reaches 0. Numbers past `highest` name no target and
// are not asked about. `exists` answers 1, 0, or -1 when it failed, which ends the steps.
template <typename Exists>
int StepToLastTarget(chunkdef_info* e, uint64_t highest, Exists exists) {
  int found = 0;
  do {
    Shift(e, 1, false);
  } while (NamesUpTo(e, highest) && (found = exists()) == 1);
  if (found < 0) return found;
  for (;;) {
    SkipDownTo(e, highest);
    Shift(e, -1, false);
    if (e->numbers[0] == 0) return 0;
    if (NamesUpTo(e, highest) && (found = exists()) != 0) return found;
  }
}

}  // namespace

int TolvaRTChunk::GetLastTarget() {
  chunkdef_info* e = SteppableElement(this);
  if (!e) return 0;
  // Its passes read one conversion of an item stored as MIME parts.
  MimeReadingScope reading(this);
  if (reading.failed()) return 0;
  // A failed query is not the end of the targets: the definition goes back to where it was
  // and the failure stays in Status.
  uint32_t before[kChunkNumbers];
  std::memcpy(before, e->numbers, sizeof before);
  int found = 0;
  if (CensusFits(e)) {
    // One pass meets every occurrence; the steps are taken over what it met. The target found
    // is then asked for once, so that the answer slots hold its position as a step leaves them.
    OccurrenceCensus census;
    if (TakeCensus(this, e, &census) &&
        StepToLastTarget(e, census.Highest(), [&] { return census.Finds(e) ? 1 : 0; }) == 1)
      found = Exists();
  } else {
    DWORD highest = UINT32_MAX;
    if (!FindsWithoutTarget(e) || HighestOfKind(this, e, &highest))
      found = StepToLastTarget(e, highest, [&] {
        const int exists = Exists();
        return Status != 0 ? -1 : exists;
      });
  }
  if (Status != 0) {
    std::memcpy(e->numbers, before, sizeof before);
    found = 0;
  }
  SetChunkChain(this, state->DefinitionChain);
  return found;
}
int TolvaRTChunk::GetLastTarget(int) { return GetLastTarget(); }

long TolvaRTChunk::GetCount(const char* kindName) {
  if (!state || !kindName) return -1;
  const WORD savedKind = LastTargetKind;
  const DWORD savedSingle = state->SingleTarget;
  chunkdef_info* last = LastChunkElement(state->DefinitionChain);
  std::string probeText = std::string(kindName) + " 1";
  DWORD single = 0;
  chunkdef_info* probeChain = ParseChunkDefinition(session, last, probeText.c_str(), &single);
  if (!probeChain) return -1;
  // Its passes read one conversion of an item stored as MIME parts.
  MimeReadingScope reading(this);
  if (reading.failed()) {
    FreeChunkDefinition(probeChain);
    return -1;
  }
  state->SingleTarget = savedSingle && single;
  (last ? last->next : state->DefinitionChain) = probeChain;
  const uint32_t savedFirst = last ? last->numbers[0] : 0;
  chunkdef_info* probe = LastChunkElement(probeChain);
  LastTargetKind = probe->kind;
  long result = 0;
  if (probe->numberCount > 0) {
    // The answer is the last of the occurrences 1, 2, ... that exist without a gap. A failed
    // pass answers -1 (its status stays in Status): a count cut short is no count.
    if (CensusFits(probe)) {
      OccurrenceCensus census;
      if (TakeCensus(this, probe, &census))
        for (DWORD n = probe->numbers[0]; n && census.Has(n); ++n) result = static_cast<long>(n);
    } else {
      // One pass per occurrence found, plus one.
      DWORD highest = UINT32_MAX;
      if (!FindsWithoutTarget(probe) || HighestOfKind(this, probe, &highest))
        while (probe->numbers[0] <= highest && Exists()) {
          result = probe->numbers[0];
          Shift(probe, 1, false);
        }
    }
    if (Status != 0) result = -1;
  }
  (last ? last->next : state->DefinitionChain) = nullptr;
  FreeChunkDefinition(probeChain);
  if (last) last->numbers[0] = savedFirst;
  LastTargetKind = savedKind;
  state->SingleTarget = savedSingle;
  return result;
}

void InstallChunkHooks() {
  // The session reaches and destroys the chunks it registers.
  gSessionHooks.chunkNext = [](TolvaRTChunk* c) { return &c->nextChunk; };
  gSessionHooks.destroyChunk = [](TolvaRTChunk* c) { delete c; };
  // The item lets go of its chunks and their definitions.
  gItemChunkHooks.freeDefinition = FreeChunkDefinition;
  gItemChunkHooks.detachChunk = DetachChunkFromItem;
  // The renderer's element handlers raise the chunk's events.
  gRenderEventHooks.chunkQueryLinkData = [](TolvaRTChunk* chunk, const char* text, WORD value,
                                            WORD linkType, const char* replica, const char* view,
                                            const char* note, const char* comment,
                                            const char* server, const char* anchor) {
    chunk->RaiseQueryLinkData(text, value, linkType, replica, view, note, comment, server, anchor);
  };
  gRenderEventHooks.chunkQueryExportNames = [](TolvaRTChunk* chunk, const char* kind,
                                               const char* path, const char* url) {
    chunk->RaiseQueryExportNames(kind, path, url);
  };
  // The renderer reads a note's background picture through the chunk interface.
  gRenderEventHooks.firstGraphic = [](TolvaRTItem* item, WORD maximum, WORD encoding,
                                      std::string* format, std::string* offset,
                                      std::string* encoded) {
    std::unique_ptr<TolvaRTChunk> everything(item->DefineChunk("Everything"));
    if (!everything || everything->GetCount("Graphic") < 1) return false;
    everything->ConvertBitmaps("");
    std::unique_ptr<TolvaRTChunk> graphic(item->DefineChunk("Graphic 1"));
    char text[132] = "";
    if (!graphic || !graphic->GetPropertyText("GraphicFormat", text, sizeof text)) return false;
    *format = text;
    text[0] = 0;
    if (graphic->GetPropertyText("GraphicOffset", text, sizeof text)) *offset = text;
    if (const char* value = graphic->GetEncodedValue(maximum, 0, encoding)) *encoded = value;
    return true;
  };
}

// --- JSON-RPC scripts ------------------------------------------------------------------------

char* TolvaRTChunk::JSONScript(const char* script, int saveOnFinish, const char* properties) {
  if (!gJsonHooks.chunkScript) {
    Status = ERR_NOT_SUPPORTED;
    return nullptr;
  }
  return gJsonHooks.chunkScript(this, script, saveOnFinish, properties);
}

char* TolvaRTChunk::AppendFieldsWithJSON(const char* json, const char* properties,
                                         const char* col1Properties, const char* col2Properties) {
  if (!gJsonHooks.chunkAppendFields) {
    Status = ERR_NOT_SUPPORTED;
    return nullptr;
  }
  return gJsonHooks.chunkAppendFields(this, json, properties, col1Properties, col2Properties);
}

WORD TolvaRTChunk::ReplaceTextWithJSON(const char* json, const char* properties,
                                       const char* includeFilter) {
  if (!gJsonHooks.chunkReplaceText) return Status = ERR_NOT_SUPPORTED;
  return gJsonHooks.chunkReplaceText(this, json, properties, includeFilter);
}
