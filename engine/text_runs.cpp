// The text-run family (engine/text_runs.h).
#include "engine/text_runs.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/answers.h"
#include "engine/engine.h"
#include "engine/families.h"
#include "item/fonts.h"
#include "item/wildcard.h"
#include "platform/formula/formula.h"
#include "platform/memory.h"
#include "platform/nls.h"
#include "platform/status.h"
#include "records/emitter.h"
#include "records/le.h"
#include "records/records.h"
#include "session/colour.h"
#include "session/fontid.h"
#include "session/fonts.h"
#include "session/memory.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace {

constexpr DWORD kTextHeader = 8;
// Longest text the joined text query gathers.
constexpr DWORD kJoinedTextMax = 65340;
// Longest table label.
constexpr size_t kTableLabelMax = 127;

// The records that open a run: a text record, a text-effect record, a BEGIN bracketing text.
bool OpensRun(const BYTE* r, WORD s, DWORD length) {
  if (s == SIG_CD_TEXT || s == SIG_CD_TEXTEFFECT) return true;
  return s == SIG_CD_BEGIN && length >= 6 && ReadWordLE(r, 4) == SIG_CD_TEXT;
}

TolvaRTItem* ItemOf(const ProcessingContext* c) { return c->chunk ? c->chunk->item : nullptr; }

// --- The run ----------------------------------------------------------------------------------

struct TextRun {
  RecordNode* first = nullptr;
  RecordNode* last = nullptr;
  int32_t count = 0;  // live nodes from first through last
  RecordNode* begin = nullptr;
  RecordNode* end = nullptr;
  RecordNode* effect = nullptr;
  RecordNode* colour = nullptr;
  std::vector<RecordNode*> texts;
  std::vector<RecordNode*> others;  // anything else inside the bracket, kept in order
};

enum class RunScan {
  kRun,       // the run is collected
  kPassOver,  // the records make no run the routine rewrites: they are copied as they are
  kNoText,    // no text record before the list ends, or a bracket closed or left open without one
};

// Collects the run from the current node: through the END of a bracket, or up to the text
// record when no bracket was opened. A bracket that is never closed is refused as a whole
// (rewriting it would take every record to the item's end with it), as is a run without a text
// record. A lone effect or colour record followed by something else, a nested bracket or a text
// record too short for its font make no run and are passed over.
RunScan ScanRun(ProcessingContext* c, TextRun* run) {
  run->first = c->currentNode;
  for (RecordNode* n = run->first; n && n->length; n = NextLiveNode(n)) {
    ++run->count;
    const WORD s = n->signature;
    if (s == SIG_CD_BEGIN && !run->begin && run->count == 1) {
      run->begin = n;
    } else if (s == SIG_CD_END && run->begin) {
      run->end = n;
      run->last = n;
      return run->texts.empty() ? RunScan::kNoText : RunScan::kRun;
    } else if (s == SIG_CD_TEXT || (s == SIG_CD_BIDI_TEXT && run->begin)) {
      if (n->length < kTextHeader) return RunScan::kPassOver;  // too short to hold its font
      run->texts.push_back(n);
      if (!run->begin) {
        run->last = n;
        return RunScan::kRun;
      }
    } else if (s == SIG_CD_TEXTEFFECT && n->length >= 8) {
      run->effect = n;
    } else if (s == SIG_CD_COLOR && n->length >= 8) {
      run->colour = n;
    } else if (run->begin && s != SIG_CD_BEGIN && s != SIG_CD_END) {
      run->others.push_back(n);
    } else {
      return RunScan::kPassOver;
    }
  }
  return RunScan::kNoText;
}

int32_t LastRecordNumber(const ProcessingContext* c, const TextRun& run) {
  return c->recordNumber + run.count - 1;
}

STATUS EmitNode(ProcessingContext* c, const RecordNode* n) {
  return EmitRecord(n->bytes, n->signature, static_cast<WORD>(n->length), &c->writer);
}

// Writes the run's records again as they are.
STATUS CopyRun(ProcessingContext* c, const TextRun& run) {
  if (!c->modifies) return 0;
  int32_t left = run.count;
  for (RecordNode* n = run.first; n && left > 0; n = NextLiveNode(n), --left)
    if (STATUS st = EmitSourceRecord(c, n->bytes, n->signature, n->length)) return st;
  return 0;
}

FontId FontOf(const RecordNode* n) { return FontIdFromBytes(n->bytes + 4); }

// The run's colour value (the 6 bytes after the colour record's head), when it has one.
bool ColourOf(const TextRun& run, NotesColorValue* value) {
  if (!run.colour) return false;
  std::memcpy(value, run.colour->bytes + 2, sizeof *value);
  return true;
}

// What a font change gives one run: the changed font and colour, and whether the rewritten
// run needs a colour bracket and an effect record.
struct ChangedFont {
  FontId font{};
  NotesColorValue colour{};
  bool hasColour = false;
  int colourNeeded = 0;
  int effectNeeded = 0;
  FontSpec spec{};  // the change font after the change (its colour value filled in)
};

ChangedFont ApplyChange(const TextRun& run, FontId font, const FontSpec& spec,
                        const FontSpecMask& mask) {
  ChangedFont out;
  out.font = font;
  out.spec = spec;
  out.hasColour = ColourOf(run, &out.colour);
  ApplyFontChangeWithColor(&out.font, out.hasColour ? &out.colour : nullptr, &out.colourNeeded,
                           &out.effectNeeded, out.spec, mask);
  return out;
}

// The rule font: the effect record's when the run has one, else the (last) text record's.
FontId RunFont(const TextRun& run) {
  return run.effect ? FontOf(run.effect) : FontOf(run.texts.back());
}

STATUS EmitEffect(ProcessingContext* c, const TextRun& run, FontId font) {
  BYTE effect[8];
  if (run.effect) {
    std::memcpy(effect, run.effect->bytes, 8);
  } else {
    WriteWordLE(effect, 0, SIG_CD_TEXTEFFECT);
    WriteWordLE(effect, 2, 8);
  }
  FontIdToBytes(font, effect + 4);
  return EmitRecord(effect, SIG_CD_TEXTEFFECT, 8, &c->writer);
}

// The colour record of a rewritten run: the run's own with its changed value, or a new one
// from the change font's colour (a second value when its flags ask for one).
STATUS EmitChangedColour(ProcessingContext* c, const TextRun& run, const ChangedFont& f) {
  BYTE colour[14] = {};
  WORD length = 8;
  if (run.colour) {
    length = static_cast<WORD>(std::min<DWORD>(run.colour->length, sizeof colour));
    std::memcpy(colour, run.colour->bytes, length);
    std::memcpy(colour + 2, &f.colour, sizeof f.colour);
  } else {
    length = (f.spec.color.flags & 0x10) ? 14 : 8;
    std::memcpy(colour + 2, &f.spec.color, sizeof f.spec.color);
    if (length == 14) std::memcpy(colour + 8, f.spec.reserved, 6);
  }
  colour[0] = static_cast<BYTE>(SIG_CD_COLOR);
  colour[1] = static_cast<BYTE>(length);
  return EmitRecord(colour, SIG_CD_COLOR, length, &c->writer);
}

STATUS EmitOthers(ProcessingContext* c, const TextRun& run) {
  for (const RecordNode* n : run.others)
    if (STATUS st = EmitNode(c, n)) return st;
  return 0;
}

// A piece of text in the run's old formatting: effect, bracket and colour as they were.
STATUS EmitOldPiece(ProcessingContext* c, const TextRun& run, const BYTE* header,
                    const char* text, DWORD length) {
  STATUS st = 0;
  if (run.effect && (st = EmitNode(c, run.effect))) return st;
  if (run.begin && (st = EmitNode(c, run.begin))) return st;
  if ((st = EmitTextRecord(text, length, header, &c->writer))) return st;
  if (run.colour && (st = EmitNode(c, run.colour))) return st;
  if (run.end && (st = EmitNode(c, run.end))) return st;
  return 0;
}

// A piece of text in the changed font: an effect record and a colour bracket when needed.
STATUS EmitChangedPiece(ProcessingContext* c, const TextRun& run, const ChangedFont& f,
                        const BYTE* header, const char* text, DWORD length) {
  STATUS st = 0;
  BYTE changed[kTextHeader];
  std::memcpy(changed, header, kTextHeader);
  FontIdToBytes(f.font, changed + 4);
  if (f.effectNeeded && (st = EmitEffect(c, run, f.font))) return st;
  if (f.colourNeeded && (st = EmitBeginRecord(SIG_CD_TEXT, 0, &c->writer))) return st;
  if ((st = EmitTextRecord(text, length, changed, &c->writer))) return st;
  if (f.colourNeeded) {
    if ((st = EmitChangedColour(c, run, f))) return st;
    if ((st = EmitEndRecord(SIG_CD_TEXT, 0, &c->writer))) return st;
  }
  return 0;
}

// --- ChangeFont, Highlight, FontInUse, the font query -------------------------------------

STATUS ChangeRunFont(ProcessingContext* c, const TextRun& run, bool* rewritten) {
  NotesColorValue colour{};
  const bool hasColour = ColourOf(run, &colour);
  if (!FontMatchesSpec(RunFont(run), hasColour ? &colour : nullptr, c->fontSpecs[1],
                       c->fontMasks[1]))
    return 0;
  if (c->action == action::kFontInUse) {
    std::strcpy(AnswerText(c->session, 1), "1");
    c->actionDone = 1;
    return 0;
  }
  if (!c->modifies) return 0;
  *rewritten = true;
  MarkModified(c);
  const ChangedFont f = ApplyChange(run, RunFont(run), c->fontSpecs[0], c->fontMasks[0]);
  STATUS st = EmitOthers(c, run);
  if (!st && f.effectNeeded) st = EmitEffect(c, run, f.font);
  if (!st && f.colourNeeded) st = EmitBeginRecord(SIG_CD_TEXT, 0, &c->writer);
  for (const RecordNode* t : run.texts) {
    if (st) break;
    // Each text record keeps what the change leaves of its own font (under an effect record
    // they all take the effect's).
    FontId font = f.font;
    if (!run.effect && t != run.texts.back()) {
      ChangedFont own = ApplyChange(run, FontOf(t), c->fontSpecs[0], c->fontMasks[0]);
      font = own.font;
    }
    std::vector<BYTE> copy(t->bytes, t->bytes + t->length);
    FontIdToBytes(font, copy.data() + 4);
    st = EmitRecord(copy.data(), t->signature, static_cast<WORD>(copy.size()), &c->writer);
  }
  if (!st && f.colourNeeded) {
    st = EmitChangedColour(c, run, f);
    if (!st) st = EmitEndRecord(SIG_CD_TEXT, 0, &c->writer);
  }
  return st;
}

STATUS DescribeRunFont(ProcessingContext* c, const TextRun& run) {
  TolvaRTItem* item = ItemOf(c);
  ItemFaceLookup faces(item);
  char* out = AnswerText(c->session, 3);
  FormatFontSpec(RunFont(run), run.colour ? run.colour->bytes : nullptr, &faces, out,
                 kSessionTextSlotSize, static_cast<WORD>(c->actionArg1));
  size_t n = std::strlen(out);
  if (n && out[n - 1] == ' ') out[n - 1] = 0;
  c->actionDone = 1;
  return 0;
}

// --- HighlightText, ReplaceText, UserReplaceText ------------------------------------------

struct SearchRequest {
  const char* search;
  WORD searchLength;
  int wildcards, caseSensitive, accentSensitive, wordBoundaries;
};

SearchRequest SearchOf(const ProcessingContext* c) {
  const TolvaRTChunk* chunk = c->chunk;
  SearchRequest r{};
  r.search = c->actionText2;
  const size_t own = c->actionText2 ? std::strlen(c->actionText2) : 0;
  r.searchLength = static_cast<WORD>(c->actionArg2 && c->actionArg2 <= own ? c->actionArg2
                                                                            : std::min<size_t>(own, 0xFFFF));
  r.wildcards = c->textWildcards ? 1 : 0;
  r.caseSensitive = chunk && chunk->CaseSensitive;
  r.accentSensitive = chunk && chunk->AccentSensitive;
  r.wordBoundaries = chunk && chunk->SearchWordBoundaries;
  return r;
}

int Find(const SearchRequest& r, const char* text, DWORD length, WORD* matched) {
  *matched = 0;
  if (length == 0) return -1;
  return FindTextWildcard(text, static_cast<WORD>(std::min<DWORD>(length, 0xFFFF)), r.search,
                          r.searchLength, r.wildcards, r.caseSensitive, r.accentSensitive,
                          r.wordBoundaries, matched, nullptr);
}

// Copies a matched text into the first small answer slot, cut at a whole character.
void KeepMatch(ProcessingContext* c, const char* text, size_t length) {
  CopyLmbcsText(std::string_view(text, length), AnswerText(c->session, 1), kSessionTextSlotSize);
}

// The replacement of one match.
std::string_view ReplacementFor(const ProcessingContext* c, WORD matched) {
  const char* r = c->actionText1 ? c->actionText1 : "";
  const size_t own = std::strlen(r);
  if (c->action == action::kUserReplaceText) {
    // As many bytes as the match has, never past the replacement, whole characters.
    std::string_view text(r, own);
    return text.substr(0, LmbcsFitBytes(text, matched));
  }
  size_t n = c->actionArg1 && c->actionArg1 <= own ? c->actionArg1 : own;
  return std::string_view(r, n);
}

// Whether the text holds a match of more than nothing.
bool HasMatch(const SearchRequest& search, const RecordNode* t) {
  if (t->length <= kTextHeader) return false;
  const char* text = reinterpret_cast<const char*>(t->bytes) + kTextHeader;
  const DWORD total = t->length - kTextHeader;
  for (DWORD from = 0; from < total;) {
    WORD matched = 0;
    int at = Find(search, text + from, total - from, &matched);
    if (at < 0) return false;
    if (matched) return true;
    const DWORD p = from + static_cast<DWORD>(at);
    from = p + static_cast<DWORD>(std::max<size_t>(
                   1, LmbcsCharBytes(reinterpret_cast<const BYTE*>(text + p), total - p)));
  }
  return false;
}

// Writes one text record of a run that is rewritten: the text between matches in the old
// formatting, each match highlighted or replaced in the changed font.
STATUS WriteReplaced(ProcessingContext* c, const TextRun& run, const RecordNode* t,
                     const SearchRequest& search) {
  TolvaRTItem* item = ItemOf(c);
  BYTE oldHeader[kTextHeader];
  std::memcpy(oldHeader, t->bytes, kTextHeader);
  if (item && item->state) std::memcpy(item->state->currentTextStyle, oldHeader, kTextHeader);
  const char* text = reinterpret_cast<const char*>(t->bytes) + kTextHeader;
  const DWORD total = t->length - kTextHeader;
  if (!HasMatch(search, t)) return EmitOldPiece(c, run, oldHeader, text, total);

  const ChangedFont f = ApplyChange(run, run.effect ? FontOf(run.effect) : FontOf(t),
                                    c->fontSpecs[0], c->fontMasks[0]);
  BYTE header[kTextHeader];
  std::memcpy(header, oldHeader, kTextHeader);
  WriteWordLE(header, 0, SIG_CD_TEXT);
  DWORD done = 0;  // bytes written so far
  DWORD from = 0;  // where the next search starts
  STATUS st = 0;
  while (from < total && !st) {
    WORD matched = 0;
    int at = Find(search, text + from, total - from, &matched);
    if (at < 0) break;
    const DWORD p = from + static_cast<DWORD>(at);
    if (matched == 0) {
      // A match of nothing: step over one character and look again.
      from = p + static_cast<DWORD>(std::max<size_t>(
                     1, LmbcsCharBytes(reinterpret_cast<const BYTE*>(text + p), total - p)));
      continue;
    }
    if (p > done && (st = EmitOldPiece(c, run, oldHeader, text + done, p - done))) break;
    MarkModified(c);
    if (c->action == action::kHighlightText) {
      st = EmitChangedPiece(c, run, f, header, text + p, matched);
    } else {
      KeepMatch(c, text + p, matched);
      ChangedFont g = f;
      const char* hostFont = c->chunk ? c->chunk->EventretString2 : nullptr;
      if (c->action == action::kUserReplaceText && hostFont && *hostFont) {
        FontSpec spec{};
        FontSpecMask mask{};
        ItemFaceLookup faces(item);
        if (ParseFontSpec(hostFont, nullptr, &faces, &spec, nullptr, &mask, nullptr) == 0)
          g = ApplyChange(run, f.font, spec, mask);
      }
      const std::string_view replacement = ReplacementFor(c, matched);
      st = EmitChangedPiece(c, run, g, header, replacement.data(),
                            static_cast<DWORD>(replacement.size()));
    }
    done = from = p + matched;
  }
  if (!st && done < total) st = EmitOldPiece(c, run, oldHeader, text + done, total - done);
  return st;
}

STATUS ReplaceInRun(ProcessingContext* c, const TextRun& run, bool* rewritten) {
  if (!c->actionText2 || !*c->actionText2 || !c->modifies) return 0;
  if (c->action == action::kUserReplaceText && c->chunk && c->chunk->EventRetShort2) return 0;
  const SearchRequest search = SearchOf(c);
  if (search.searchLength == 0) return 0;
  if (std::none_of(run.texts.begin(), run.texts.end(),
                   [&](const RecordNode* t) { return HasMatch(search, t); }))
    return 0;
  *rewritten = true;
  STATUS st = EmitOthers(c, run);
  for (size_t i = 0; i < run.texts.size() && !st; ++i)
    st = WriteReplaced(c, run, run.texts[i], search);
  return st;
}

// --- Code 10: the chunk's text set ----------------------------------------------------------

// Whether a text record stands inside a computed text (a popup hotspot whose formula gives
// the words a page shows in place of the ones stored): the nearest hotspot record before it is
// such a begin, not an end. Computed text holds no other hotspot.
bool InsideComputedText(const RecordNode* t) {
  constexpr WORD kPopup = 1, kMouseOver = 22;
  constexpr DWORD kFormulaFlag = 0x10, kComputedFlag = 0x40000;
  for (const RecordNode* n = PreviousLiveNode(t); n; n = PreviousLiveNode(n)) {
    const WORD s = n->signature;
    if (s == SIG_CD_HOTSPOTEND || s == SIG_CD_V4HOTSPOTEND || s == SIG_CD_V5HOTSPOTEND ||
        s == SIG_CD_PARAGRAPH)
      return false;
    if (s == SIG_CD_HOTSPOTBEGIN || s == SIG_CD_V4HOTSPOTBEGIN || s == SIG_CD_V5HOTSPOTBEGIN) {
      if (n->length < 10) return false;
      const WORD type = ReadWordLE(n->bytes, 4);
      const DWORD flags = ReadDwordLE(n->bytes, 6);
      return (type == kPopup || type == kMouseOver) && (flags & kFormulaFlag) && (flags & kComputedFlag);
    }
  }
  return false;
}

STATUS SetRunText(ProcessingContext* c, const TextRun& run, bool* rewritten) {
  if (!c->modifies) return 0;
  const RecordNode* t = run.texts.front();
  // The words a computed text stores are not the ones it shows: Text sets none of them.
  if (InsideComputedText(t)) return 0;
  if (c->actionDone) {
    // Later runs with text go; empty ones stay.
    bool empty = true;
    for (const RecordNode* n : run.texts) empty = empty && n->length <= kTextHeader;
    if (empty) return 0;
    *rewritten = true;
    MarkModified(c);
    return 0;
  }
  *rewritten = true;
  c->actionDone = 1;
  BYTE header[kTextHeader];
  std::memcpy(header, t->bytes, kTextHeader);
  WriteWordLE(header, 0, SIG_CD_TEXT);
  DWORD colourValue = 0;
  WORD colourFlags = 0;
  if (c->font && c->font->given) {
    FontId font = FontIdFromBytes(header + 4);
    ApplyFontChange(&font, &colourValue, &colourFlags, c->font->spec, c->font->mask);
    FontIdToBytes(font, header + 4);
  }
  STATUS st = 0;
  if (t->length <= kTextHeader && (st = EmitTextRecord("", 0, header, &c->writer))) return st;
  if (colourValue && (st = EmitBeginRecord(SIG_CD_TEXT, 0, &c->writer))) return st;
  const char* text = c->actionText1 ? c->actionText1 : "";
  DWORD length = c->actionArg2 ? c->actionArg2 : static_cast<DWORD>(std::strlen(text));
  if ((st = EmitTextRecord(text, length, header, &c->writer))) return st;
  MarkModified(c);
  if (colourValue) {
    if ((st = EmitColorRecord(static_cast<BYTE>(SIG_CD_COLOR), colourValue, colourFlags,
                              &c->writer)))
      return st;
    st = EmitEndRecord(SIG_CD_TEXT, 0, &c->writer);
  }
  return st;
}

// --- Code 9: the chunk's text ---------------------------------------------------------------

// Where a text query's answer goes: the session's return buffer, cut at kJoinedTextMax, or
// the caller's string of a WholeTextScope, whole.
thread_local std::string* tWholeText = nullptr;

struct TextAnswer {
  LSXLsiSession* session;
  std::string* whole;

  DWORD Size() const {
    return whole ? static_cast<DWORD>(std::min<size_t>(whole->size(), 0xFFFFFFFFu))
                 : static_cast<DWORD>(session->returnLength);
  }
  char Last() const {
    if (whole) return whole->empty() ? 0 : whole->back();
    return session->returnLength ? session->returnBuffer[session->returnLength - 1] : 0;
  }
  // Bytes that still fit after `used`: a whole answer has no limit.
  DWORD Room(DWORD used) const {
    if (whole) return 0xFFFFFFFFu;
    return used < kJoinedTextMax ? kJoinedTextMax - used : 0;
  }
  // Appends the separator and `n` bytes of stored text, each line break (a zero byte, which
  // never stands inside an LMBCS character) as a line feed: the answer is read as a C string,
  // where a zero byte would end the whole text at its first line.
  void Put(const char* separator, DWORD sep, const char* text, DWORD n) {
    if (whole) {
      whole->append(separator, sep);
      for (DWORD i = 0; i < n; ++i) whole->push_back(text[i] == 0 ? '\n' : text[i]);
      return;
    }
    char* out = session->returnBuffer;
    const DWORD r = static_cast<DWORD>(session->returnLength);
    std::memcpy(out + r, separator, sep);
    for (DWORD i = 0; i < n; ++i) out[r + sep + i] = text[i] == 0 ? '\n' : text[i];
    out[r + sep + n] = 0;
    session->returnLength = r + sep + n;
  }
};

// Whether a text record in `font` goes on with the run the answer so far ends with: a run
// stored as several records of one font, split at its line breaks (as an imported <br>
// splits it), is one run.
bool ContinuesRun(const ProcessingContext* c, const TextAnswer& answer, const char* text, DWORD font) {
  return answer.Size() > 0 && c->runOpen && font == c->runFont &&
         (answer.Last() == '\n' || text[0] == 0);
}

// Single mode: the text of the chunk's first run, read on past a line break into the next
// record of its font. Any other record ends it.
STATUS GatherFirstRun(RecordWork& w, WORD s, ProcessingContext* c) {
  TextAnswer answer{c->session, tWholeText};
  const DWORD taken = answer.Size();
  const bool text = s == SIG_CD_TEXT || s == SIG_CD_BIDI_TEXT;
  if (!text) {
    if (taken) c->actionDone = 1;
    return 0;
  }
  if (w.length <= kTextHeader) return 0;
  const char* bytes = reinterpret_cast<const char*>(w.record) + kTextHeader;
  DWORD length = w.length - kTextHeader;
  const DWORD font = ReadDwordLE(w.record, 4);
  if (taken && !ContinuesRun(c, answer, bytes, font)) {
    c->actionDone = 1;
    return 0;
  }
  if (length > answer.Room(taken)) {
    length = static_cast<DWORD>(LmbcsFitBytes(std::string_view(bytes, length), answer.Room(taken)));
    c->actionDone = 1;
  }
  answer.Put("", 0, bytes, length);
  c->runFont = font;
  c->runOpen = true;
  return 0;
}

STATUS GatherText(RecordWork& w, WORD s, ProcessingContext* c) {
  if (c->actionDone) return 0;
  if (c->actionArg2 == 0) return GatherFirstRun(w, s, c);
  if (s != SIG_CD_TEXT && s != SIG_CD_BIDI_TEXT) {
    c->runOpen = false;  // any other record ends the run
    return 0;
  }
  if (w.length <= kTextHeader) return 0;
  TextAnswer answer{c->session, tWholeText};
  const char* text = reinterpret_cast<const char*>(w.record) + kTextHeader;
  DWORD length = w.length - kTextHeader;
  const char* separator = c->actionText1 ? c->actionText1 : "";
  const DWORD r = answer.Size();
  // No separator inside a run split at its line breaks: the break would read as two.
  const DWORD font = ReadDwordLE(w.record, 4);
  const bool sameRun = ContinuesRun(c, answer, text, font);
  c->runFont = font;
  c->runOpen = true;
  const DWORD sep = r > 0 && !sameRun ? static_cast<DWORD>(std::strlen(separator)) : 0;
  if (sep > 0 && sep > answer.Room(r)) {
    c->actionDone = 1;
    return 0;
  }
  if (length > answer.Room(r + sep)) {
    length = static_cast<DWORD>(
        LmbcsFitBytes(std::string_view(text, length), answer.Room(r + sep)));
    c->actionDone = 1;
  }
  answer.Put(separator, sep, text, length);
  return 0;
}

}  // namespace

WholeTextScope::WholeTextScope(std::string* text) : saved_(tWholeText) {
  if (text) text->clear();
  tWholeText = text;
}
WholeTextScope::~WholeTextScope() { tWholeText = saved_; }

namespace {

// --- Records other than text runs that ReplaceText reaches --------------------------------

// A tracked block for a rebuilt record (released by the applier's tail).
memblock_info* NewBlock(ProcessingContext* c, size_t size) {
  memblock_info* block = AllocBlock(c->session, __LINE__, "textruns", static_cast<DWORD>(size), 1);
  return block && block->data ? block : nullptr;
}

// The text with every match replaced.
std::string ReplaceAsText(ProcessingContext* c, std::string_view text) {
  WildcardReplace r;
  r.search = c->actionText2;
  r.searchLength = SearchOf(c).searchLength;
  r.replacement = c->actionText1;
  r.replacementLength = c->action == action::kReplaceText ? c->actionArg1 : 0;
  if (r.replacement && r.replacementLength > std::strlen(r.replacement)) r.replacementLength = 0;
  r.action = c->action == action::kUserReplaceText ? kActionUserReplaceText : 0;
  r.wildcards = c->textWildcards ? 1 : 0;
  r.caseSensitive = c->chunk && c->chunk->CaseSensitive;
  r.accentSensitive = c->chunk && c->chunk->AccentSensitive;
  r.wordBoundaries = c->chunk && c->chunk->SearchWordBoundaries;
  std::string last;
  std::string out = ReplaceTextWildcard(text, r, &last);
  if (!last.empty()) KeepMatch(c, last.data(), last.size());
  return out;
}

// A compiled formula with every match of its source text replaced, compiled again.
STATUS ReplaceAsFormula(ProcessingContext* c, std::string_view compiled, std::string* out) {
  DHANDLE textHandle = 0;
  WORD textLength = 0;
  if (STATUS st = NSFFormulaDecompile(compiled.data(), static_cast<DWORD>(compiled.size()), FALSE,
                                      &textHandle, &textLength))
    return st;
  std::string source(static_cast<const char*>(OSLockObject(textHandle)), textLength);
  OSUnlockObject(textHandle);
  OSMemFree(textHandle);
  std::string replaced = ReplaceAsText(c, source);
  if (replaced == source) {
    out->assign(compiled);
    return 0;
  }
  if (replaced.size() > 0xFFFF) return ERR_NOT_FIT;
  FORMULAHANDLE handle = 0;
  WORD length = 0;
  STATUS compileStatus = 0;
  if (STATUS st = NSFFormulaCompile(nullptr, 0, replaced.data(), static_cast<WORD>(replaced.size()),
                                    &handle, &length, &compileStatus, nullptr, nullptr, nullptr,
                                    nullptr))
    return st;
  out->assign(static_cast<const char*>(OSLockObject(handle)), length);
  OSUnlockObject(handle);
  OSMemFree(handle);
  return 0;
}

// Rebuilds the record: `head` bytes of the old one (its length word set), the new data, the
// bytes after the old data, an even length when `pad`. The result replaces the record.
STATUS Rebuild(RecordWork& w, WORD s, ProcessingContext* c, size_t head, size_t oldData,
               std::string_view data, bool pad, size_t lengthField) {
  size_t tail = w.length - head - oldData;
  size_t length = head + data.size() + tail;
  if (pad && (length & 1)) ++length;
  if (length > 65404) return ERR_NOT_FIT;
  memblock_info* block = NewBlock(c, length);
  if (!block) return ERR_MEMORY;
  BYTE* r = static_cast<BYTE*>(block->data);
  std::memset(r, 0, length);
  std::memcpy(r, w.record, head);
  std::memcpy(r + head, data.data(), data.size());
  std::memcpy(r + head + data.size(), w.record + head + oldData, tail);
  if (s >= 0xFF00) WriteWordLE(r, 2, static_cast<WORD>(length));
  else r[1] = static_cast<BYTE>(length);
  if (lengthField) WriteWordLE(r, lengthField, static_cast<WORD>(data.size()));
  w.record = r;
  w.length = static_cast<DWORD>(length);
  w.replacement = block;
  MarkModified(c);
  return 0;
}

// Puts new data in place of old: in place when it has the old length, else a rebuilt record.
STATUS PutData(RecordWork& w, WORD s, ProcessingContext* c, size_t head, size_t oldData,
               const std::string& data, bool pad, size_t lengthField, bool* rebuilt = nullptr) {
  std::string_view old(reinterpret_cast<const char*>(w.record) + head, oldData);
  if (data == old) return 0;
  if (data.size() == oldData) {
    memblock_info* block = NewBlock(c, w.length);
    if (!block) return ERR_MEMORY;
    BYTE* r = static_cast<BYTE*>(block->data);
    std::memcpy(r, w.record, w.length);
    std::memcpy(r + head, data.data(), data.size());
    w.record = r;
    w.replacement = block;
    MarkModified(c);
    return 0;
  }
  if (rebuilt) *rebuilt = true;
  return Rebuild(w, s, c, head, oldData, data, pad, lengthField);
}

STATUS ReplaceInOtherRecord(RecordWork& w, WORD s, ProcessingContext* c) {
  const DWORD scope = c->actionArg3;
  if (c->action == action::kUserActOnText || !c->actionText2 || SearchOf(c).searchLength == 0)
    return 0;
  const BYTE* r = w.record;
  const DWORD n = w.length;
  std::string data;
  STATUS st = 0;
  if ((s == SIG_CD_HOTSPOTBEGIN || s == SIG_CD_V4HOTSPOTBEGIN) && n >= 12 &&
      (scope & (replace_scope::kNonText | replace_scope::kFormula | replace_scope::kUrl))) {
    const WORD type = ReadWordLE(r, 4);
    const DWORD flags = ReadDwordLE(r, 6);
    const size_t length = std::min<size_t>(ReadWordLE(r, 10), n - 12);
    std::string_view old(reinterpret_cast<const char*>(r) + 12, length);
    int how = 0;  // 1 text, 2 formula
    if ((scope & replace_scope::kUrl) && !(flags & 0x10) && type == 11 && (flags & 0x1000))
      how = 1;
    else if ((scope & replace_scope::kNonText) && !(flags & 0x10) && !(flags & 0x1000) &&
             (type == 1 || type == 11 || type == 22))
      how = 1;
    else if ((scope & replace_scope::kFormula) && (type == 3 || (flags & 0x10)))
      how = 2;
    if (!how || length == 0) return 0;
    if (how == 1) {
      data = ReplaceAsText(c, old);
    } else if ((st = ReplaceAsFormula(c, old, &data))) {
      return st;
    }
    bool rebuilt = false;
    if ((st = PutData(w, s, c, 12, length, data, true, 10, &rebuilt))) return st;
    if (rebuilt) {
      BYTE* out = const_cast<BYTE*>(w.record);
      WriteDwordLE(out, 6, ReadDwordLE(out, 6) & ~DWORD{0x10000});
    }
    return 0;
  }
  if ((s == SIG_CD_HREF || s == SIG_CD_HREF2 || s == SIG_CD_TABLECELL_HREF ||
       s == SIG_CD_TABLECELL_HREF2) &&
      n >= 26 && (scope & (replace_scope::kNonText | replace_scope::kUrl))) {
    const DWORD flags = ReadDwordLE(r, 4);
    if (ReadWordLE(r, 8) != 1) return 0;
    const size_t at = 26 + size_t{ReadWordLE(r, 14)} + ReadWordLE(r, 16);
    if (at > n) return 0;
    const size_t length = std::min<size_t>(ReadWordLE(r, 12), n - at);
    std::string_view old(reinterpret_cast<const char*>(r) + at, length);
    if (length == 0) return 0;
    if (flags & 1) {
      if ((st = ReplaceAsFormula(c, old, &data))) return st;
    } else {
      data = ReplaceAsText(c, old);
    }
    if ((st = PutData(w, s, c, at, length, data, true, 0))) return st;
    if (w.replacement) WriteWordLE(const_cast<BYTE*>(w.record), 12, static_cast<WORD>(data.size()));
    return 0;
  }
  if (s == SIG_CD_BAR && n >= 12 && (scope & (replace_scope::kNonText | replace_scope::kFormula))) {
    const DWORD flags = ReadDwordLE(r, 4);
    const size_t head = (flags & 0x4000) && n >= 14 ? 14 : 12;  // a colour word follows
    if (n <= head) return 0;
    std::string_view old(reinterpret_cast<const char*>(r) + head, n - head);
    while (!old.empty() && old.back() == 0) old.remove_suffix(1);
    if (old.empty()) return 0;
    const bool formula = (flags & 0x2000) != 0;
    if (!formula && (scope & replace_scope::kNonText)) {
      data = ReplaceAsText(c, old);
    } else if (formula && (scope & replace_scope::kFormula)) {
      if ((st = ReplaceAsFormula(c, old, &data))) return st;
    } else {
      return 0;
    }
    return PutData(w, s, c, head, old.size(), data, true, 0);
  }
  if (s == SIG_CD_PABHIDE && n >= 15 && (scope & replace_scope::kHideWhen)) {
    std::string_view old(reinterpret_cast<const char*>(r) + 14, n - 14);
    if ((st = ReplaceAsFormula(c, old, &data))) return st;
    return PutData(w, s, c, 14, old.size(), data, false, 0);
  }
  if (s == SIG_CD_BUTTON && n >= 17 && (scope & replace_scope::kNonText)) {
    std::string_view old(reinterpret_cast<const char*>(r) + 16, n - 16);
    while (!old.empty() && old.back() == 0) old.remove_suffix(1);
    data = ReplaceAsText(c, old);
    return PutData(w, s, c, 16, old.size(), data, false, 0);
  }
  if (s == SIG_CD_TABLELABEL && n >= 4 + kTableLabelMax + 1 && (scope & replace_scope::kNonText)) {
    std::string_view old(reinterpret_cast<const char*>(r) + 4,
                         strnlen(reinterpret_cast<const char*>(r) + 4, kTableLabelMax));
    data = ReplaceAsText(c, old);
    data.resize(LmbcsFitBytes(data, kTableLabelMax));
    if (data == old) return 0;
    memblock_info* block = NewBlock(c, n);
    if (!block) return ERR_MEMORY;
    BYTE* out = static_cast<BYTE*>(block->data);
    std::memcpy(out, r, n);
    std::memset(out + 4, 0, kTableLabelMax + 1);
    std::memcpy(out + 4, data.data(), data.size());
    w.record = out;
    w.replacement = block;
    MarkModified(c);
  }
  return 0;
}

// UserActOnText: every match of every text record; the last one stays in the answer slot.
STATUS ActOnText(RecordWork& w, WORD s, ProcessingContext* c) {
  if (s != SIG_CD_TEXT || w.length <= kTextHeader || !c->actionText2) return 0;
  if (c->chunk && c->chunk->EventRetShort2) return 0;
  const SearchRequest search = SearchOf(c);
  if (search.searchLength == 0) return 0;
  const char* text = reinterpret_cast<const char*>(w.record) + kTextHeader;
  const DWORD total = w.length - kTextHeader;
  for (DWORD from = 0; from < total;) {
    WORD matched = 0;
    int at = Find(search, text + from, total - from, &matched);
    if (at < 0) break;
    const DWORD p = from + static_cast<DWORD>(at);
    if (matched) KeepMatch(c, text + p, matched);
    from = p + std::max<DWORD>(matched, 1);
  }
  return 0;
}

// ChangeFont and Highlight on section title bars and buttons.
STATUS ChangeBarOrButtonFont(RecordWork& w, WORD s, ProcessingContext* c) {
  const size_t at = s == SIG_CD_BAR ? 8 : 12;
  if (w.length < at + 4) return 0;
  FontId font = FontIdFromBytes(w.record + at);
  if (!FontMatchesMask(font, c->fontSpecs[1], c->fontMasks[1])) return 0;
  DWORD colour = 0;
  WORD flags = 0;
  ApplyFontChange(&font, &colour, &flags, c->fontSpecs[0], c->fontMasks[0]);
  memblock_info* block = NewBlock(c, w.length);
  if (!block) return ERR_MEMORY;
  BYTE* r = static_cast<BYTE*>(block->data);
  std::memcpy(r, w.record, w.length);
  FontIdToBytes(font, r + at);
  w.record = r;
  w.replacement = block;
  const RecordNode* previous = PreviousLiveNode(c->currentNode);
  const bool wantsColour = s == SIG_CD_BAR ? (colour != 0 || flags != 0) : colour != 0;
  if (!wantsColour || !previous || previous->signature == SIG_CD_BEGIN) return 0;
  STATUS st = EmitBeginRecord(s, 0, &c->writer);
  if (!st) st = EmitRecord(r, s, static_cast<WORD>(w.length), &c->writer);
  if (!st) st = EmitColorRecord(static_cast<BYTE>(SIG_CD_COLOR), colour, flags, &c->writer);
  if (!st) st = EmitEndRecord(s, 0, &c->writer);
  w.length = 0;
  return st;
}

// The font text of the item: its own when set, else the default.
const char* ItemFontText(const char* own, const char* fallback) {
  return own && *own ? own : fallback;
}

}  // namespace

bool IsTextRunAction(WORD code) {
  switch (code) {
    case action::kTextQuery: case action::kTextSet: case action::kFontQuery:
    case action::kContainsText: case action::kChangeFont: case action::kFontInUse:
    case action::kHighlight: case action::kHighlightText: case action::kReplaceText:
    case action::kUserActOnText: case action::kUserReplaceText:
      return true;
    default:
      return false;
  }
}

STATUS PrepareTextRunAction(ProcessingContext* c, TolvaRTItem* item) {
  ItemFaceLookup faces(item);
  FontSpec* change = &c->fontSpecs[0];
  FontSpec* match = &c->fontSpecs[1];
  FontSpecMask* changeMask = &c->fontMasks[0];
  FontSpecMask* matchMask = &c->fontMasks[1];
  *change = FontSpec{};
  *match = FontSpec{};
  *changeMask = FontSpecMask{};
  *matchMask = FontSpecMask{};
  switch (c->action) {
    case action::kChangeFont:
      if (c->actionText1)
        ParseFontSpec(c->actionText1, c->actionText2, &faces, change, match, changeMask,
                      matchMask);
      break;
    case action::kHighlight:
    case action::kHighlightText:
      ParseFontSpec(ItemFontText(item->HighlightFont, "RED +BOLD"), nullptr, &faces, change,
                    nullptr, changeMask, nullptr);
      break;
    case action::kFontInUse: {
      if (!c->actionText1) return ERR_BAD_ARG;
      if (STATUS st = ParseFontSpec(c->actionText1, nullptr, &faces, match, nullptr, matchMask,
                                    nullptr))
        return st;
      *change = *match;
      *changeMask = *matchMask;
      break;
    }
    case action::kReplaceText:
    case action::kUserReplaceText:
      if (item->PermanentPen)
        ParseFontSpec(ItemFontText(item->PermanentPenFont, "BLUE +BOLD"), nullptr, &faces,
                      change, nullptr, changeMask, nullptr);
      if (c->action == action::kUserReplaceText && c->chunk) c->chunk->EventRetShort2 = 0;
      break;
    case action::kUserActOnText:
      if (c->chunk) c->chunk->EventRetShort2 = 0;
      break;
    case action::kTextSet: {
      const char* font = c->actionText2 && *c->actionText2 ? c->actionText2
                         : item->PermanentPen ? ItemFontText(item->PermanentPenFont, "BLUE +BOLD")
                                              : nullptr;
      if (font && c->font &&
          ParseFontSpec(font, nullptr, &faces, &c->font->spec, nullptr, &c->font->mask,
                        nullptr) == 0)
        c->font->given = 1;
      break;
    }
    case action::kTextQuery:
      c->session->returnBuffer[0] = 0;
      c->session->returnLength = 0;
      break;
    default:
      break;
  }
  if (c->action == action::kHighlightText || c->action == action::kReplaceText ||
      c->action == action::kUserReplaceText || c->action == action::kUserActOnText) {
    const char* t = c->actionText2;
    if (!t || (!std::strchr(t, '*') && !std::strchr(t, '?'))) c->textWildcards = 0;
  }
  return 0;
}

STATUS ReplaceTextInChain(const BYTE*, WORD, DWORD, ProcessingContext* c) {
  c->skipThroughRecord = 0;
  if (!c->currentNode) return 0;
  TextRun run;
  switch (ScanRun(c, &run)) {
    case RunScan::kPassOver: return 0;
    case RunScan::kNoText: return ERR_FAILURE;
    case RunScan::kRun: break;
  }
  bool rewritten = false;
  STATUS st = 0;
  switch (c->action) {
    case action::kChangeFont:
    case action::kHighlight:
    case action::kFontInUse:
      st = ChangeRunFont(c, run, &rewritten);
      break;
    case action::kFontQuery:
      st = DescribeRunFont(c, run);
      break;
    case action::kTextSet:
      st = SetRunText(c, run, &rewritten);
      break;
    default:
      st = ReplaceInRun(c, run, &rewritten);
      break;
  }
  if (st) return st;
  if (!rewritten) st = CopyRun(c, run);
  c->skipThroughRecord = static_cast<DWORD>(LastRecordNumber(c, run));
  return st;
}

STATUS HandleTextRunRecord(RecordWork& w, WORD s, ProcessingContext* c) {
  switch (c->action) {
    case action::kTextQuery:
      return GatherText(w, s, c);
    case action::kContainsText:
      if (s == SIG_CD_TEXT && w.length > kTextHeader) {
        ++AnswerHits(c->session);
        return ERR_ITEM_NOT_FOUND;
      }
      return 0;
    case action::kUserActOnText:
      return ActOnText(w, s, c);
    case action::kFontQuery:
    case action::kFontInUse:
      if (c->actionDone) return 0;
      break;
    case action::kTextSet:
      // The right-to-left runs are replaced as the ordinary ones.
      if (s == SIG_CD_BIDI_TEXT) {
        if (c->actionDone) {
          if (w.length > kTextHeader) w.length = 0;
          return 0;
        }
        break;
      }
      break;
    default:
      break;
  }
  if (OpensRun(w.record, s, w.length) || (c->action == action::kTextSet && s == SIG_CD_BIDI_TEXT)) {
    const int32_t before = c->recordNumber;
    STATUS st = ReplaceTextInChain(w.record, s, w.length, c);
    if (st) return st;
    // A run written again (or dealt with) is not copied by the applier.
    if (static_cast<int32_t>(c->skipThroughRecord) >= before) w.length = 0;
    return 0;
  }
  if ((c->action == action::kChangeFont || c->action == action::kHighlight) && c->actionArg1 &&
      (s == SIG_CD_BAR || s == SIG_CD_BUTTON) && c->modifies)
    return ChangeBarOrButtonFont(w, s, c);
  if (c->action == action::kReplaceText || c->action == action::kUserReplaceText)
    return ReplaceInOtherRecord(w, s, c);
  return 0;
}

DWORD ReplaceScopeFromFilter(const char* filter) {
  if (!filter || !*filter) return replace_scope::kText;
  std::string_view f(filter);
  DWORD scope = f.find("EVERYTHING") != std::string_view::npos ? replace_scope::kEverything : 0;
  if (f.find("NONTEXT") != std::string_view::npos) scope |= replace_scope::kNonText;
  if (f.find("FORMULA") != std::string_view::npos) scope |= replace_scope::kFormula;
  if (f.find("HIDEWHEN") != std::string_view::npos) scope |= replace_scope::kHideWhen;
  if (f.find("URL") != std::string_view::npos) scope |= replace_scope::kUrl;
  for (size_t at = f.find("TEXT"); at != std::string_view::npos; at = f.find("TEXT", at + 1))
    if (at == 0 || f[at - 1] != 'N') scope |= replace_scope::kText;
  return scope;
}

extern const ActionFamily kTextRunFamily;
const ActionFamily kTextRunFamily = {
    IsTextRunAction,
    [](ProcessingContext* c) { return PrepareTextRunAction(c, c->chunk->item); },
    HandleTextRunRecord, nullptr, nullptr};
