#include "engine/linkmatch.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <thread>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/answers.h"
#include "engine/engine.h"
#include "engine/families.h"
#include "engine/textmatch.h"
#include "item/fonts.h"
#include "item/inserter.h"
#include "platform/formula/formula.h"
#include "platform/ini.h"
#include "platform/item.h"
#include "platform/memory.h"
#include "platform/note.h"
#include "platform/status.h"
#include "platform/timedate.h"
#include "records/build_link.h"
#include "records/emitter.h"
#include "records/records.h"
#include "records/signatures.h"
#include "session/fontid.h"
#include "session/texts.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace {

constexpr WORD kLinkAction = 2386;

bool Serves(WORD code) { return code == kLinkAction; }

bool IsLetter(unsigned char ch) { return std::isalpha(ch) != 0; }
char Lower(char ch) { return static_cast<char>(std::tolower(static_cast<unsigned char>(ch))); }

linkmatch_info* Entry(ProcessingContext* c) { return c->session->globals->linkMatchEntry; }

// The lower-cased keys and the look-up by text, made once for the keys of an entry.
void IndexKeys(linkmatch_info* e) {
  if (e->lowerKeys.size() == e->keys.size()) return;
  e->lowerKeys.clear();
  e->byText.clear();
  e->lengths.clear();
  for (auto& bucket : e->byFirstLetter) bucket.clear();
  for (size_t k = 0; k < e->keys.size(); ++k) {
    std::string lower = e->keys[k];
    for (char& ch : lower) ch = Lower(ch);
    e->byText[lower].push_back(k);
    if (std::find(e->lengths.begin(), e->lengths.end(), lower.size()) == e->lengths.end())
      e->lengths.push_back(lower.size());
    char lead = e->firstChars[k];
    e->byFirstLetter[lead >= 'a' && lead <= 'z' ? lead - 'a' : 26].push_back(k);
    e->lowerKeys.push_back(std::move(lower));
  }
}

STATUS SetUp(ProcessingContext* c) {
  if (linkmatch_info* e = Entry(c)) IndexKeys(e);
  if (!c->modifies) return 0;  // KeywordMatching writes nothing and parses no font
  TolvaRTItem* item = c->chunk->item;
  sessionglobals_info* g = c->session->globals;
  const char* font;
  if (g->linkMatchResultFormula)
    font = item->URLFont && *item->URLFont ? item->URLFont : "BLUE +UNDERLINE";
  else if (c->actionArg1 == kLinkMatchingVariant)
    font = item->HyperlinkFont && *item->HyperlinkFont ? item->HyperlinkFont : "BLUE +UNDERLINE";
  else
    font = item->HighlightFont && *item->HighlightFont ? item->HighlightFont : "RED +BOLD";
  char matchFont[kSessionTextSlotSize];
  std::string_view match = CallOption(c, "MatchFont=", matchFont);
  ItemFaceLookup faces(item);
  ParseFontSpec(font, match.empty() ? nullptr : matchFont, &faces, &c->fontSpecs[0],
                &c->fontSpecs[1], &c->fontMasks[0], &c->fontMasks[1]);
  if (match.empty()) c->fontMasks[1] = FontSpecMask{};
  return 0;
}

// A formula result as text: texts, lists joined by ";", numbers with "%g", times.
std::string ResultText(HCOMPUTE compute, NOTEHANDLE note) {
  DHANDLE result = 0;
  DWORD length = 0;
  if (!compute || NSFComputeEvaluate(compute, note, &result, &length, nullptr, nullptr, nullptr) ||
      !result)
    return {};
  std::string out;
  const char* bytes = static_cast<const char*>(OSLockObject(result));
  if (bytes && length >= 2) {
    WORD type = static_cast<WORD>(static_cast<BYTE>(bytes[0]) | (static_cast<BYTE>(bytes[1]) << 8));
    const char* v = bytes + 2;
    DWORD n = length - 2;
    char number[64];
    switch (type) {
      case TYPE_TEXT:
        out.assign(v, n);
        break;
      case TYPE_TEXT_LIST: {
        std::vector<char> joined(kSessionReturnBufferSize);
        WORD len = TextListToString(v, n, joined.data(), ";", static_cast<WORD>(joined.size()));
        out.assign(joined.data(), len);
        break;
      }
      case TYPE_NUMBER:
      case TYPE_NUMBER_RANGE: {
        double d = 0;
        size_t at = type == TYPE_NUMBER ? 0 : 4;
        if (n >= at + sizeof d) {
          std::memcpy(&d, v + at, sizeof d);
          std::snprintf(number, sizeof number, "%g", d);
          out = number;
        }
        break;
      }
      default: {
        char text[kSessionTextSlotSize];
        WORD len = 0;
        if (ItemValueConvertToText(bytes, length, ';', text, sizeof text, &len) == 0 ||
            len > 0)
          if (type == TYPE_TIME || type == TYPE_TIME_RANGE) out.assign(text, len);
        break;
      }
    }
    OSUnlockObject(result);
  }
  OSMemFree(result);
  return out;
}

// The content of a match: the formulas' results on the key's document, or the matched text.
// The properties formula's result becomes the match's property string.
struct MatchContext {
  std::string content;
  std::string properties;  // the properties formula's result, when there is one
};

STATUS ComputeContent(ProcessingContext* c, NOTEID noteId, std::string_view matched,
                      MatchContext* m) {
  sessionglobals_info* g = c->session->globals;
  if (g->linkMatchResultFormula || g->linkMatchOptionsFormula) {
    if (NSFNoteOpen(g->designDatabase, noteId, 0, &g->lookupNote)) g->lookupNote = 0;
  }
  if (g->linkMatchOptionsFormula) {
    m->properties = ResultText(g->linkMatchOptionsFormula, g->lookupNote);
    g->currentProperties = m->properties.empty() ? nullptr : m->properties.data();
  }
  if (g->linkMatchResultFormula)
    m->content = ResultText(g->linkMatchResultFormula, g->lookupNote);
  else
    m->content.assign(matched);
  if (m->content.size() >= kSessionReturnBufferSize)
    m->content.resize(kSessionReturnBufferSize - 1);
  std::memcpy(c->session->returnBuffer, m->content.data(), m->content.size());
  c->session->returnBuffer[m->content.size()] = 0;
  c->session->returnLength = static_cast<WORD>(m->content.size());
  return 0;
}

// Whether the action's first text names a formula rather than an item.
bool IsFormulaArgument(const char* text) {
  return text && std::strpbrk(text, " @\"+") != nullptr;
}

STATUS InsertContent(ProcessingContext* c, const BYTE* record, const std::string& content) {
  sessionglobals_info* g = c->session->globals;
  if (g->linkMatchResultFormula && IsFormulaArgument(c->actionText1))
    return EmitPiece(c, record, content);
  // The rich text of the named item of the key's document.
  if (!g->lookupNote && NSFNoteOpen(g->designDatabase, static_cast<NOTEID>(g->chunkLong2), 0,
                                    &g->lookupNote))
    g->lookupNote = 0;
  InsertRequest request;
  request.attachAfterCheck = true;  // the pass carries the files in after its check
  request.action = kActionLinkMatching;
  request.chunk = c->chunk;
  request.text = c->actionText1;
  int32_t number = c->recordNumber;
  RecordNode* node = c->currentNode;
  STATUS st = g->lookupNote ? InsertRecordsFromSource(c, 0, request) : 0;
  c->recordNumber = number;
  c->currentNode = node;
  g->faceRemapCount = 0;
  MarkModified(c);
  return st;
}

STATUS ActOnMatch(ProcessingContext* c, const BYTE* record, std::string_view key,
                  std::string_view matched, NOTEID noteId, const MatchContext& m) {
  sessionglobals_info* g = c->session->globals;
  std::string text(matched);
  switch (c->actionArg1) {
    case kKeywordMatching:
      AppendToKeywordList(c, m.content);
      return 0;
    case kHighlightMatching: {
      BYTE header[8];
      std::memcpy(header, record, sizeof header);
      FontId font = FontIdFromBytes(header + 4);
      ApplyFontChange(&font, nullptr, nullptr, c->fontSpecs[0], c->fontMasks[0]);
      FontIdToBytes(font, header + 4);
      return EmitPiece(c, header, m.content);
    }
    case kAppendMatching:
    case kInsertMatching:
    case kReplaceMatching: {
      STATUS st = 0;
      if (c->actionArg1 == kAppendMatching && (st = EmitPiece(c, record, text))) return st;
      g->chunkLong2 = noteId;
      if ((st = InsertContent(c, record, m.content))) return st;
      if (c->actionArg1 == kInsertMatching) st = EmitPiece(c, record, text);
      return st;
    }
    default: {  // links and popups
      if (!g->linkMatchResultFormula) {
        // The link shows the text as the document has it (a widened match included); the
        // key names it.
        std::string keyText(key);
        return BuildHypertextLink(text.c_str(), keyText.c_str(), noteId, nullptr, c);
      }
      char option[kSessionTextSlotSize];
      std::string_view kind = c->actionArg1 == kPopupMatching
                                  ? std::string_view("POPUP")
                                  : CallOption(c, "Hotspot=", option);
      bool url = kind.empty() || (kind.size() == 3 && strncasecmp(kind.data(), "URL", 3) == 0);
      if (!url) return BuildPopupHotspot(text.c_str(), m.content.c_str(), g->currentProperties, c);
      return BuildURLLinkHotspot(text.data(), static_cast<WORD>(text.size()), m.content.data(),
                                 static_cast<WORD>(m.content.size()), c, 0);
    }
  }
}

// The word rules: whether the candidate at `pos` (length *length) stands, and with
// ReplaceExtra the match widened to the word's edges (never back before `start`).
bool ApplyWordRules(const linkmatch_info& e, std::string_view text, size_t start, size_t* pos,
                    size_t* length) {
  auto letterAt = [&](size_t i) { return i < text.size() && IsLetter(text[i]); };
  bool before = *pos > 0 && letterAt(*pos - 1);
  bool after = letterAt(*pos + *length);
  switch (e.matchMode) {
    case kMatchSubstring:
      return true;
    case kMatchStarts:
      if (before) return false;
      if (e.replaceExtra)
        while (letterAt(*pos + *length)) ++*length;
      return true;
    case kMatchEnds:
      if (after) return false;
      if (e.replaceExtra)
        while (*pos > start && letterAt(*pos - 1)) --*pos, ++*length;
      return true;
    default:
      if (e.replaceExtra) {
        while (letterAt(*pos + *length)) ++*length;
        while (*pos > start && letterAt(*pos - 1)) --*pos, ++*length;
        return true;
      }
      return !before && !after;
  }
}

STATUS Record(RecordWork& w, WORD s, ProcessingContext* c) {
  linkmatch_info* e = Entry(c);
  if (s != SIG_CD_TEXT || !e || e->keys.empty() || IsMarkedRecord(c) || OutputInsideLink(c) ||
      w.length < 8u + e->minKeyLength ||
      !FontMatchesMask(FontIdFromBytes(w.record + 4), c->fontSpecs[1], c->fontMasks[1]))
    return PassUnmatchedRecord(w, s, c);
  const BYTE* record = w.record;
  std::string_view text(reinterpret_cast<const char*>(record + 8), w.length - 8);
  const size_t len = text.size();
  sessionglobals_info* g = c->session->globals;

  // Where each letter first begins a word in the text still to be scanned.
  std::array<size_t, 26> first;
  auto index = [&](size_t from, bool wordStarts) {
    first.fill(len);
    for (size_t i = from; i + e->minKeyLength <= len; ++i) {
      if (!IsLetter(text[i])) continue;
      if (wordStarts && i > 0 && IsLetter(text[i - 1])) continue;
      size_t letter = static_cast<size_t>(Lower(text[i]) - 'a');
      if (letter < 26 && first[letter] == len) first[letter] = i;
    }
  };
  // Keys that may end inside a word (Ends, Substr) are looked for at every letter.
  const bool wordStartsOnly = e->matchMode == kMatchWholeWord || e->matchMode == kMatchStarts;
  index(0, wordStartsOnly);

  // Where a key may stand for the word rules that look before it: the text's start, or after
  // a non-letter. In those modes every occurrence elsewhere fails, so the places where each key
  // occurs at such a position are found for all keys in one walk.
  const bool atWordStarts =
      e->matchMode == kMatchStarts || (e->matchMode == kMatchWholeWord && !e->replaceExtra);
  std::string lower(text);
  for (char& ch : lower) ch = Lower(ch);
  std::unordered_map<size_t, std::vector<size_t>> candidates;  // key number -> places
  if (atWordStarts)
    for (size_t i = 0; i < len; ++i) {
      if (i > 0 && IsLetter(text[i - 1])) continue;
      for (size_t length : e->lengths) {
        if (i + length > len) continue;
        auto found = e->byText.find(lower.substr(i, length));
        if (found == e->byText.end()) continue;
        for (size_t k : found->second) candidates[k].push_back(i);
      }
    }

  // The keys that can match here, in key order: those with places, or those whose first
  // letter occurs in the text (and those that begin with no letter).
  std::vector<size_t> order;
  if (atWordStarts) {
    for (const auto& entry : candidates) order.push_back(entry.first);
  } else {
    for (size_t letter = 0; letter < 26; ++letter)
      if (first[letter] != len)
        order.insert(order.end(), e->byFirstLetter[letter].begin(),
                     e->byFirstLetter[letter].end());
    order.insert(order.end(), e->byFirstLetter[26].begin(), e->byFirstLetter[26].end());
  }
  std::sort(order.begin(), order.end());

  bool changed = false, emitted = false;
  size_t start = 0;
  STATUS status = 0;
  for (size_t k : order) {
    if (start >= len) break;
    const std::string& key = e->keys[k];
    const std::string& lowerKey = e->lowerKeys[k];
    if (key.size() < 2 || key.size() > len - start) continue;
    if (e->singleMatch && e->used[k]) continue;
    const std::vector<size_t>* places = nullptr;
    if (atWordStarts) {
      auto found = candidates.find(k);
      if (found == candidates.end()) continue;  // no occurrence can pass the word rules
      places = &found->second;
    }
    char lead = e->firstChars[k];
    size_t pos = start;
    if (lead >= 'a' && lead <= 'z') {
      size_t at = first[static_cast<size_t>(lead - 'a')];
      if (at == len) continue;
      pos = std::max(pos, at);
    }
    while (pos + key.size() <= len && !(e->singleMatch && e->used[k])) {
      // The first occurrence from here on; with the places known, one that is not among them
      // comes first only to fail the word rules.
      size_t found = lower.find(lowerKey, pos);
      if (found == std::string::npos) break;
      if (places && !std::binary_search(places->begin(), places->end(), found)) break;
      pos = found;
      size_t length = key.size();
      if (!ApplyWordRules(*e, text, start, &pos, &length)) break;
      std::string_view matched = text.substr(pos, length);
      if (matched.size() > kLongestKey) {  // widened past a key's length: stays text
        pos += length;
        continue;
      }
      MatchContext m;
      char* savedProperties = g->currentProperties;
      ComputeContent(c, e->noteIds[k], matched, &m);
      if (start < pos) {
        emitted = true;
        if ((status = EmitPiece(c, record, text.substr(start, pos - start))) != 0) {
          g->currentProperties = savedProperties;
          return status;
        }
      }
      start = pos;
      STATUS acted = WriteMarked(c, [&] {
        return ActOnMatch(c, record, key, matched, e->noteIds[k], m);
      });
      g->currentProperties = savedProperties;
      MarkModified(c);
      e->used[k] = 1;
      if (g->lookupNote && (g->linkMatchResultFormula || g->linkMatchOptionsFormula)) {
        NSFNoteClose(g->lookupNote);
        g->lookupNote = 0;
      }
      if (acted) {  // the builder failed: the text stays, the scan moves on
        ++pos;
        continue;
      }
      changed = true;
      NoteChange(c);
      pos += length;
      start = pos;
      index(pos, false);
    }
  }
  if (!changed && !emitted) return PassUnchangedText(w, s, c);
  if (start < len && (status = EmitPiece(c, record, text.substr(start))) != 0) return status;
  if (c->modifies) w.length = 0;
  if (c->queuedRun && c->queuedRun->signature == SIG_CD_TEXTEFFECT) c->queuedRun = nullptr;
  return 0;
}

}  // namespace

void DeleteLinkMatchEntry(LSXLsiSession*, linkmatch_info* entry) { delete entry; }

namespace {
int64_t SystemNow() { return static_cast<int64_t>(std::time(nullptr)); }
void SystemPause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
}  // namespace

LinkMatchClock gLinkMatchClock = {SystemNow, SystemPause};

extern const ActionFamily kLinkMatchFamily = {Serves, SetUp, Record, nullptr, nullptr};
