#include "records/build_field.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/formula/formula.h"
#include "platform/memory.h"
#include "platform/status.h"
#include "records/builder_support.h"
#include "records/le.h"
#include "records/signatures.h"
#include "session/numbers.h"
#include "session/propstring.h"
#include "tolva/rtchunk.h"

namespace {

constexpr size_t kFieldFixed = 36;
constexpr size_t kExtFixed = 20;
constexpr size_t kExt2Size = 80;
constexpr size_t kControlSize = 36;

enum class Multiple { Yes, No, Other };

// A formula compiled into bytes; an empty text compiles to nothing.
STATUS Compile(const char* text, WORD length, std::string* out) {
  out->clear();
  if (!text || !length) return NOERROR;
  FORMULAHANDLE handle = 0;
  WORD compiledLength = 0;
  STATUS compileStatus = NOERROR;
  STATUS st = NSFFormulaCompile(nullptr, 0, text, length, &handle, &compiledLength, &compileStatus,
                                nullptr, nullptr, nullptr, nullptr);
  if (st) return st;
  if (handle) {
    if (const void* bytes = OSLockObject(handle)) {
      out->assign(static_cast<const char*>(bytes), compiledLength);
      OSUnlockObject(handle);
    }
    OSMemFree(handle);
  }
  return NOERROR;
}

// Sets or clears `bit` in the word for a Yes/No key (other values leave it).
template <class T>
void YesNo(PropertyReader& p, const char* name, T bit, T* word) {
  if (const char* v = p.Get(name)) {
    if (EqualsNoCase(v, "Yes")) *word = static_cast<T>(*word | bit);
    else if (EqualsNoCase(v, "No")) *word = static_cast<T>(*word & ~bit);
  }
}

// Sets `bit` for "YES", clears it for any other value of a present key.
template <class T>
void YesKey(PropertyReader& p, const char* name, T bit, T* word) {
  if (const char* v = p.Get(name)) {
    if (EqualsNoCase(v, "YES")) *word = static_cast<T>(*word | bit);
    else *word = static_cast<T>(*word & ~bit);
  }
}

// The value's position in `words` (case as `exact` says), or -1.
int WordIndex(const char* value, std::initializer_list<const char*> words, bool exact) {
  if (!value) return -1;
  int i = 0;
  for (const char* w : words) {
    if (exact ? std::strcmp(value, w) == 0 : EqualsNoCase(value, w)) return i;
    ++i;
  }
  return -1;
}

// A word matched without case as value 0, the others exactly.
int FirstNoCaseRestExact(const char* value, std::initializer_list<const char*> words) {
  if (!value) return -1;
  auto it = words.begin();
  if (EqualsNoCase(value, *it)) return 0;
  int i = 1;
  for (++it; it != words.end(); ++it, ++i)
    if (std::strcmp(value, *it) == 0) return i;
  return -1;
}

struct Field {
  BYTE* field;
  BYTE* ext;
  BYTE* ext2;
  BYTE* control;
  BYTE* html;
  bool native = false;
  WORD flags = 0;
  WORD dataType = 0;
  WORD delimiters = 0;
  DWORD extFlags1 = 0;
  DWORD extFlags2 = 0;
  DWORD style = 0;
};

void NumberKeys(Field& f, PropertyReader& p) {
  BYTE* r = f.field;
  BYTE* x = f.ext2;
  if (const char* v = p.Get("NumberFormat=")) {
    int format = WordIndex(v, {"General", "Fixed", "Scientific", "Currency"}, false);
    if (format >= 0) r[11] = static_cast<BYTE>(format);
    BYTE attributes = r[12];
    YesNo<BYTE>(p, "NumberPercent=", 4, &attributes);
    YesNo<BYTE>(p, "ParensWhenNegative=", 2, &attributes);
    YesNo<BYTE>(p, "ThousandsPunctuated=", 1, &attributes);
    YesNo<BYTE>(p, "VaryingDecimal=", 8, &attributes);
    r[12] = attributes;
    static const struct {
      const char* name;
      BYTE bit;
    } kCurrency[] = {{"CurrencySymFollows=", 1}, {"CurrencySpaceAfter=", 2}, {"CurrencyISOSym=", 4}};
    for (const auto& c : kCurrency)
      if (const char* cv = p.Get(c.name)) {
        if (EqualsNoCase(cv, "Yes")) {
          x[28] = 1;
          x[30] = static_cast<BYTE>(x[30] | c.bit);
        } else if (EqualsNoCase(cv, "No")) {
          x[30] = static_cast<BYTE>(x[30] & ~c.bit);
        }
      }
  }
  if (const char* v = p.Get("ISOCountry=")) WriteDwordLE(x, 35, static_cast<DWORD>(std::strtoul(v, nullptr, 10)));
  if (const char* v = p.Get("NumberDigits=")) r[10] = static_cast<BYTE>(std::strtoul(v, nullptr, 10));
  if (const char* v = p.Get("NumberAttribs=")) {
    r[12] = FindNoCase(v, "Punctuated") ? 1 : FindNoCase(v, "Paren") ? 2
            : FindNoCase(v, "Percent")  ? 4 : FindNoCase(v, "Vary") ? 8 : 0;
  }
}

void DateKeys(Field& f, PropertyReader& p) {
  BYTE* r = f.field;
  BYTE* x = f.ext2;
  int v = WordIndex(p.Get("DateFormat="), {"YYMMDD", "yyMMDD", "MMDD", "YYMM", "YYYYMMDD", "yyyyMMDD", "YYYYMM"}, true);
  if (v >= 0) r[14] = static_cast<BYTE>(v);
  if ((v = FirstNoCaseRestExact(p.Get("TimeFormat="), {"HHMMSS", "HHMM", "HH"})) >= 0) r[15] = static_cast<BYTE>(v);
  if ((v = FirstNoCaseRestExact(p.Get("TimeZone="), {"NEVER", "SOMETIMES", "ALWAYS"})) >= 0) r[16] = static_cast<BYTE>(v);
  if ((v = FirstNoCaseRestExact(p.Get("TimeDateDisplay="), {"DATE", "TIME", "Date&Time", "CDATE&TIME"})) >= 0)
    r[17] = static_cast<BYTE>(v);
  DWORD dtFlags = ReadDwordLE(x, 48);
  static const struct {
    const char* name;
    DWORD set;
    DWORD bit;
  } kInput[] = {{"Input4DigitYear=", 0x8001, 1}, {"InputAlphaMonth=", 0x8002, 2}};
  for (const auto& k : kInput)
    if (const char* s = p.Get(k.name)) {
      if (EqualsNoCase(s, "Yes")) {
        x[47] = 1;
        dtFlags |= k.set;
      } else if (EqualsNoCase(s, "No")) {
        dtFlags &= ~k.bit;
      }
    }
  WriteDwordLE(x, 48, dtFlags);
  static const struct {
    const char* name;
    size_t at;
    std::initializer_list<const char*> words;
  } kFormats[] = {
      {"DTYearFormat=", 57, {"YY", "YYYY", "GE", "GEE", "GGE", "GGEE", "GGGE", "GGGEE"}},
      {"DTMonthFormat=", 58, {"M", "MM", "MMM", "MMMM"}},
      {"DTDayOfWeekFormat=", 56, {"WWW", "WWWW", "WWWP", "WWWWP"}},
      {"DTDayFormat=", 59, {"D", "DD"}},
      {"DTDateDisplay=", 64, {"ALL", "YM", "WMD", "W", "M", "MD", "MDY", "D", "Y"}},
  };
  for (const auto& k : kFormats)
    if ((v = WordIndex(p.Get(k.name), k.words, false)) >= 0) {
      x[k.at] = static_cast<BYTE>(v + 1);
      x[47] = 1;
    }
  if ((v = WordIndex(p.Get("DTTimeDisplay="), {"H", "HM", "HMS", "ALL"}, false)) >= 0) {
    x[66] = static_cast<BYTE>(v + 1);
    x[47] = 1;
  }
  BYTE specials = x[65];
  if (p.Has("DTDateToday=")) {
    YesNo<BYTE>(p, "DTDateToday=", 1, &specials);
    x[47] = 1;
  }
  if (const char* s = p.Get("Output4DigitYear=")) {
    if (EqualsNoCase(s, "Always")) specials = static_cast<BYTE>((specials | 2) & ~4);
    else if (EqualsNoCase(s, "OtherCentury")) specials = static_cast<BYTE>((specials | 4) & ~2);
    else if (EqualsNoCase(s, "No")) specials = static_cast<BYTE>(specials & ~2);
    x[47] = 1;
  }
  if (p.Has("DTHideCurrentYear=")) {
    YesNo<BYTE>(p, "DTHideCurrentYear=", 8, &specials);
    x[47] = 1;
  }
  x[65] = specials;
}

// Data type for a list-capable type: the single type, or its list form with delimiters.
void ListType(Field& f, WORD single, Multiple multiple) {
  if (multiple == Multiple::Yes) {
    f.dataType = static_cast<WORD>(single + 1);
    if (!f.delimiters) f.delimiters = 0x3006;
  } else {
    f.dataType = single;
    if (multiple == Multiple::No) f.delimiters = 0;
  }
}

void TypeWord(Field& f, const char* type, Multiple multiple, PropertyReader& p) {
  std::string t = type ? type : "";
  const char* w = t.c_str();
  if (EqualsNoCase(w, "Number")) {
    ListType(f, 0x300, multiple);
    NumberKeys(f, p);
  } else if (EqualsNoCase(w, "Date/Time") || EqualsNoCase(w, "Date") || EqualsNoCase(w, "Time")) {
    ListType(f, 0x400, multiple);
    DateKeys(f, p);
    f.style |= multiple == Multiple::Yes ? 4 : p.Is("TimeStyle=", "Calendar") ? 1 : 2;
  } else if (StartsNoCase(w, "Rich")) {
    f.dataType = 1;
    f.flags = 0x80;
    f.delimiters = 0;
  } else if (EqualsNoCase(w, "Formula")) {
    f.dataType = 0x600;
  } else if (StartsNoCase(w, "Radio")) {
    f.dataType = 0x500;
    f.flags = 0x8280;
  } else if (StartsNoCase(w, "Check")) {
    f.dataType = 0x501;
    f.flags = 0x4280;
  } else if (!t.empty()) {
    ListType(f, 0x500, multiple);
    if (EqualsNoCase(w, "Text")) {
      f.flags = 0x80;
      YesKey<DWORD>(p, "MultiLine=", 1, &f.style);
      YesKey<DWORD>(p, "VertScroll=", 2, &f.style);
    } else if (EqualsNoCase(w, "Names")) {
      f.flags = (0x80 | 0x84) & 0x3DEE;
      f.extFlags2 &= ~0x20u;
    } else if (StartsNoCase(w, "Author")) {
      f.flags = (0x80 | 0x85) & 0x3DEF;
      f.extFlags1 |= 0x80040000u;
      f.extFlags2 &= ~0x20u;
    } else if (StartsNoCase(w, "Reader")) {
      f.flags = (0x80 | 0x94) & 0x3DFE;
      f.extFlags1 |= 0x80040000u;
      f.extFlags2 &= ~0x20u;
    } else if (EqualsNoCase(w, "Listbox")) {
      f.flags = 0x280;
      f.extFlags1 = (f.extFlags1 | 0x80040000u) & ~0x40000000u;
      f.extFlags2 &= ~0x20u;
      f.style |= 2;
    } else if (StartsNoCase(w, "Combo")) {
      f.flags = 0xC280;
      f.extFlags1 = (f.extFlags1 | 0x40040000u) & ~0x80010000u;
      f.extFlags2 &= ~0x20u;
      f.style |= 1;
    } else if (EqualsNoCase(w, "Password")) {
      f.flags = 0x2080;
      f.extFlags1 |= 0x80040000u;
      f.extFlags2 |= 0x20u;
      f.style |= 4;
    } else if (StartsNoCase(w, "Dialog") || StartsNoCase(w, "Keyword")) {
      f.flags = 0x280;
      f.extFlags1 = 0;
    }
  }
}

void KindWord(Field& f, const char* kind) {
  const char* k = kind && *kind ? kind : "Editable";
  if (StartsNoCase(k, "Edit")) f.flags |= 0x8A;
  else if (StartsNoCase(k, "Computed when")) f.flags &= 0xFEF5;
  else if (StartsNoCase(k, "Computed for")) f.flags = static_cast<WORD>((f.flags | 0x100) & 0xFFF5);
  else if (EqualsNoCase(k, "Computed")) f.flags = static_cast<WORD>((f.flags | 0x108) & 0xFFFD);
  else f.flags |= 0x8A;
}

// The text list of the choices: entries up to the first empty one after a comma.
std::string ChoiceList(const std::string& choices, WORD* entries) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t comma = choices.find(',', start);
    std::string part = choices.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (part.empty() && start > 0) break;
    parts.push_back(part);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  std::string out(2 + 2 * parts.size(), '\0');
  WriteWordLE(out.data(), 0, static_cast<WORD>(parts.size()));
  for (size_t i = 0; i < parts.size(); ++i) {
    WriteWordLE(out.data(), 2 + 2 * i, static_cast<WORD>(parts[i].size()));
    out += parts[i];
  }
  *entries = static_cast<WORD>(parts.size());
  return out;
}

WORD DelimiterWords(const char* value, std::initializer_list<std::pair<const char*, WORD>> words) {
  WORD bits = 0;
  for (const auto& [word, bit] : words)
    if (FindNoCase(value, word)) bits |= bit;
  return bits;
}

}  // namespace

STATUS AllocateFieldBuffers(TolvaRTChunk* chunk) {
  if (!chunk) return ERR_BAD_ARG;
  for (ChunkFieldSlot& slot : chunk->fieldSlots) {
    if (slot.handle) continue;
    if (STATUS st = OSMemAlloc(0, kFieldBufferSize, &slot.handle)) {
      FreeFieldBuffers(chunk);
      return st;
    }
    slot.data = OSLockObject(slot.handle);
    if (!slot.data) {
      FreeFieldBuffers(chunk);
      return ERR_MEMORY;
    }
    std::memset(slot.data, 0, kFieldBufferSize);
  }
  return NOERROR;
}

void FreeFieldBuffers(TolvaRTChunk* chunk) {
  if (!chunk) return;
  for (ChunkFieldSlot& slot : chunk->fieldSlots) {
    if (slot.handle) {
      OSUnlockObject(slot.handle);
      OSMemFree(slot.handle);
    }
    slot.handle = 0;
    slot.data = nullptr;
  }
}

STATUS BuildField(int /*newField*/, TolvaRTItem* /*item*/, const char* name, const char* type,
                  const char* kind, const char* defaultFormula, WORD defaultLength,
                  const char* translationFormula, WORD translationLength,
                  const char* validationFormula, WORD validationLength, const char* /*fontSpec*/,
                  const char* choices, WORD choicesLength, const char* description,
                  const char* properties, const DWORD* /*presence*/, TolvaRTChunk* chunk) {
  if (!chunk) return ERR_BAD_ARG;
  for (const ChunkFieldSlot& slot : chunk->fieldSlots)
    if (!slot.data) return ERR_BAD_ARG;
  for (ChunkFieldSlot& slot : chunk->fieldSlots) std::memset(slot.data, 0, kFieldBufferSize);
  Field f{static_cast<BYTE*>(chunk->fieldSlots[0].data), static_cast<BYTE*>(chunk->fieldSlots[1].data),
          static_cast<BYTE*>(chunk->fieldSlots[2].data), static_cast<BYTE*>(chunk->fieldSlots[3].data),
          static_cast<BYTE*>(chunk->fieldSlots[4].data)};
  PropertyReader p(properties);
  Multiple multiple = p.Is("Multiple=", "Yes") ? Multiple::Yes
                      : (!p.Has("Multiple=") || p.Is("Multiple=", "No")) ? Multiple::No
                                                                          : Multiple::Other;
  std::string fieldName = name ? name : "";
  WriteWordLE(f.ext, 0, SIG_CD_EXT_FIELD);
  WriteWordLE(f.ext2, 0, SIG_CD_EXT2_FIELD);
  WriteWordLE(f.ext2, 2, kExt2Size);
  WriteDwordLE(f.ext2, 35, 840);

  f.native = p.Is("OSStyle=", "Native");
  if (p.Mentions("FieldHTML")) {
    ParseHTMLAttributes(nullptr, f.html, kFieldBufferSize, "Field", properties, nullptr);
    WriteWordLE(f.html, 0, SIG_CD_IDNAME);
  }
  WORD width = 0, height = 0, percentage = 0, controlFlags = 0;
  if (f.native) {
    f.style = 0x80000000u;
    f.extFlags2 |= 0x80;
    if (const char* v = p.Get("Width=")) {
      std::string w = v;
      double number = std::strtod(w.c_str(), nullptr);
      bool inches = w.size() >= 3 && EqualsNoCase(w.substr(w.size() - 2).c_str(), "in");
      bool percent = !w.empty() && w.back() == '%';
      if (!inches && !percent) {
        const char* unit = p.Get("Unit=");
        bool inchUnit = EqualsNoCase(unit, "INCH");
        percent = EqualsNoCase(unit, "PERCENT") || (number > 14 && !inchUnit);
      }
      if (percent) {
        percentage = ClampedInteger<WORD>(number, 0, 0xFFFF);
        controlFlags |= 0x20;
      } else {
        width = InchesToTwips(w.c_str());
      }
    }
    YesKey<DWORD>(p, "DynamicSize=", 0x200, &f.extFlags2);
    if (const char* v = p.Get("Height=")) height = InchesToTwips(v);
    if (width < 2) width = 1440;
    if (percentage < 2) percentage = 100;
    if (height < 2) height = 288;
    if (const char* v = p.Get("MaxChars=")) WriteWordLE(f.control, 18, static_cast<WORD>(std::strtoul(v, nullptr, 10)));
    if (const char* v = p.Get("MaxLines=")) WriteWordLE(f.control, 20, static_cast<WORD>(std::strtoul(v, nullptr, 10)));
  }

  TypeWord(f, type, multiple, p);
  KindWord(f, kind);

  std::string compiled[3];
  const char* texts[3] = {defaultFormula, translationFormula, validationFormula};
  const WORD lengths[3] = {defaultLength, translationLength, validationLength};
  for (int i = 0; i < 3; ++i)
    if (STATUS st = Compile(texts[i], lengths[i], &compiled[i])) return st;

  std::string textValues;
  DWORD columns = 0;
  if (f.flags & 0x200) {
    std::string list = choices ? std::string(choices, choicesLength ? strnlen(choices, choicesLength)
                                                                    : std::strlen(choices))
                               : std::string();
    WORD entries = 0;
    const char* style = p.Get("ChoiceStyle=");
    if (list.empty()) {
      entries = 0;
    } else if (!style || EqualsNoCase(style, "LIST")) {
      textValues = ChoiceList(list, &entries);
    } else if (EqualsNoCase(style, "FORMULA")) {
      std::string formula;
      if (STATUS st = Compile(list.c_str(), static_cast<WORD>(list.size()), &formula)) return st;
      if (!formula.empty()) textValues = std::string(2, '\0') + formula;
    }
    if (const char* v = p.Get("NumberKeywordColumns=")) {
      long n = std::strtol(v, nullptr, 10);
      columns = n > 0 ? static_cast<DWORD>(std::min(n - 1, 7L)) : 0;
    } else {
      columns = entries > 8 ? 4 : entries ? entries - 1u : 0;
    }
    f.extFlags1 = (f.extFlags1 & ~(7u << 25)) | (columns << 25);
    if (const char* v = p.Get("KeywordBorder=")) {
      DWORD border = EqualsNoCase(v, "Single") ? 0x10000000u : EqualsNoCase(v, "None") ? 0x20000000u : 0;
      f.extFlags1 = (f.extFlags1 & ~0x30000000u) | border;
    }
  }

  YesKey<DWORD>(p, "HideDelimiters=", 4, &f.extFlags2);
  YesKey<DWORD>(p, "RefreshFields=", 0x20000, &f.extFlags1);
  YesKey<DWORD>(p, "RefreshChoices=", 1, &f.extFlags2);
  YesKey<DWORD>(p, "DisplayEntryHelper=", 0x40000, &f.extFlags1);
  YesKey<DWORD>(p, "LookupNamesByChar=", 0x10000, &f.extFlags1);
  YesKey<WORD>(p, "ChoicesNotInList=", 0xC000, &f.flags);
  bool input = p.Has("InputDelimiters=");
  bool display = p.Has("DisplayDelimiter=");
  if (input || display) {
    f.delimiters = 0;
    if (multiple != Multiple::No) {
      if (input)
        f.delimiters = static_cast<WORD>(
            (f.delimiters & 0xF000) |
            DelimiterWords(p.Get("InputDelimiters="), {{"SPACE", 1}, {"COMMA", 2}, {"SEMICOLON", 4},
                                                       {"NEWLINE", 8}, {"BLANKLINE", 0x10}}));
      if (multiple == Multiple::Yes && !(f.delimiters & 0x0FFF))
        f.delimiters = static_cast<WORD>((f.delimiters & 0xF000) | 6);
      if (display)
        f.delimiters = static_cast<WORD>(
            (f.delimiters & 0x0FFF) |
            DelimiterWords(p.Get("DisplayDelimiter="), {{"SPACE", 0x1001}, {"COMMA", 0x2002},
                                                        {"SEMICOLON", 0x3004}, {"NEWLINE", 0x4008},
                                                        {"BLANKLINE", 0x5010}}));
      if (multiple == Multiple::Yes && !(f.delimiters & 0xF000)) f.delimiters |= 0x3004;
    }
  }
  std::string html;
  if (const char* v = p.Get("ComputedHTML=")) {
    std::string text = v;
    if (STATUS st = Compile(text.c_str(), static_cast<WORD>(std::min<size_t>(text.size(), 0xFFFF)), &html))
      return st;
    if (html.empty()) f.extFlags2 &= ~2u;
    else f.extFlags2 |= 2;
  }
  YesKey<DWORD>(p, "UseApplet=", 0x40, &f.extFlags2);
  YesKey<DWORD>(p, "DefaultField=", 0x100000, &f.extFlags1);
  if (const char* v = p.Get("TabOrder=")) WriteWordLE(f.field, 26, static_cast<WORD>(std::strtoul(v, nullptr, 10)));
  YesKey<WORD>(p, "RestrictToEditor=", 0x400, &f.flags);
  YesKey<WORD>(p, "SignField=", 0x1000, &f.flags);
  YesKey<WORD>(p, "EncryptField=", 0x2000, &f.flags);

  // The field record: fixed part, then formulas, name, description and text values.
  std::string desc = description ? description : "";
  const std::string* parts[6] = {&compiled[0], &compiled[1], &compiled[2], &fieldName, &desc,
                                 &textValues};
  static const size_t kLengthAt[6] = {22, 24, 28, 30, 32, 34};
  size_t total = kFieldFixed;
  for (const std::string* s : parts) {
    if (s->size() > 0xFFFF) return ERR_NOT_FIT;
    total += s->size();
  }
  if (EvenSize(total) > kFieldBufferSize || EvenSize(total) > 0xFFFF ||
      kExtFixed + 4 + html.size() > kFieldBufferSize)
    return ERR_NOT_FIT;
  BYTE* r = f.field;
  WriteWordLE(r, 0, SIG_CD_FIELD);
  WriteWordLE(r, 4, f.flags);
  WriteWordLE(r, 6, f.dataType);
  WriteWordLE(r, 8, f.delimiters);
  size_t at = kFieldFixed;
  for (int i = 0; i < 6; ++i) {
    WriteWordLE(r, kLengthAt[i], static_cast<WORD>(parts[i]->size()));
    std::memcpy(r + at, parts[i]->data(), parts[i]->size());
    at += parts[i]->size();
  }
  WriteWordLE(r, 2, static_cast<WORD>(total));

  WriteDwordLE(f.ext, 4, f.extFlags1);
  WriteDwordLE(f.ext, 8, f.extFlags2);
  WORD extLength = kExtFixed;
  if (f.extFlags2 & 2) {
    WriteDwordLE(f.ext, kExtFixed, static_cast<DWORD>(html.size()));
    std::memcpy(f.ext + kExtFixed + 4, html.data(), html.size());
    extLength = static_cast<WORD>(kExtFixed + 4 + html.size());
  }
  WriteWordLE(f.ext, 2, extLength);
  if (f.native) {
    WriteWordLE(f.control, 0, SIG_CD_EMBEDDEDCTL);
    WriteWordLE(f.control, 2, kControlSize);
    WriteDwordLE(f.control, 4, f.style);
    WriteWordLE(f.control, 8, controlFlags);
    WriteWordLE(f.control, 10, width);
    WriteWordLE(f.control, 12, height);
    WriteWordLE(f.control, 22, percentage);
  }
  return NOERROR;
}
