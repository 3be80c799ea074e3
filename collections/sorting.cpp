// Title and category keys, category groups and the collection's order.
#include "collections/sorting.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <strings.h>
#include <string>
#include <utility>
#include <vector>

#include "collections/collection.h"
#include "platform/formula/formula.h"
#include "platform/item.h"
#include "platform/log.h"
#include "platform/memory.h"
#include "platform/nls.h"
#include "platform/note.h"
#include "platform/status.h"
#include "platform/timedate.h"
#include "render/charsets.h"
#include "session/messages.h"
#include "session/propstring.h"
#include "session/session.h"
#include "session/texts.h"
#include "tolva/collection.h"


namespace {

constexpr size_t kKeyMax = 62;       // characters of a finished key
constexpr size_t kRawMax = 63;       // characters of a key text before finishing
constexpr size_t kOptionMax = 255;   // characters of a title or category text from the options
constexpr size_t kWorkSize = 65342;  // the work buffer of a formula result
constexpr WORD kLatin1 = 32;         // escaping: the renderer's default output set

WORD Word(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }

bool IsFormula(const std::string& text) {
  return text.find_first_of("\"@(") != std::string::npos;
}

// A started computation of a title or category formula.
struct KeyFormula {
  std::string text;
  bool formula = false;
  HCOMPUTE compute = 0;
  ~KeyFormula() {
    if (compute) NSFComputeStop(compute);
  }
};

// Compiles and starts a formula; shows and logs `compileMessage` or `startMessage` with the
// formula on failure.
STATUS Prepare(KeyFormula* f, const char* compileMessage, const char* startMessage,
               LSXLsiSession* session) {
  f->formula = IsFormula(f->text);
  if (!f->formula) return NOERROR;
  FORMULAHANDLE h = 0;
  WORD len = 0;
  STATUS compileStatus = 0;
  STATUS s = NSFFormulaCompile(nullptr, 0, f->text.c_str(), MAXWORD, &h, &len, &compileStatus,
                               nullptr, nullptr, nullptr, nullptr);
  if (!s) s = compileStatus;
  const char* message = compileMessage;
  if (!s) {
    const void* p = OSLockObject(h);
    s = p ? NSFComputeStart(0, p, len, &f->compute) : ERR_MEMORY;
    if (p) OSUnlockObject(h);
    message = startMessage;
  }
  if (h) OSMemFree(h);
  if (s) {
    f->compute = 0;
    ShowUserMessageF(session, message, f->text.c_str());
    AddInLogMessageText(message, s, f->text.c_str());
  }
  return s;
}

// The first `max` characters of an LMBCS text.
std::string FirstCharacters(std::string text, size_t max) {
  size_t at = 0, count = 0;
  while (at < text.size() && count < max) {
    size_t n = LmbcsCharBytes(reinterpret_cast<const BYTE*>(text.data()) + at, text.size() - at);
    if (n == 0) n = 1;
    at += n;
    ++count;
  }
  text.resize(at);
  return text;
}

std::string DateText(const TIMEDATE& td) {
  char text[81];
  WORD len = 0;
  if (ConvertTIMEDATEToText(nullptr, nullptr, &td, text, sizeof text, &len) != NOERROR && !len)
    return "";
  return std::string(text, len);
}

// A formula result (type word first) as key text.
std::string ResultText(const BYTE* v, size_t len, WORD isoCode) {
  if (len < 2) return "";
  const WORD type = Word(v);
  const BYTE* d = v + 2;
  const size_t n = len - 2;
  char number[64];
  switch (type) {
    case TYPE_TEXT: {
      size_t b = 0, e = n;
      while (b < e && d[b] == 0) ++b;
      while (e > b && d[e - 1] == 0) --e;
      std::string t(reinterpret_cast<const char*>(d) + b, e - b);
      std::replace(t.begin(), t.end(), '\0', ' ');
      return t;
    }
    case TYPE_TEXT_LIST: {
      std::string out(kWorkSize, '\0');
      out.resize(TextListToString(d, static_cast<DWORD>(n), out.data(), ";",
                                  static_cast<WORD>(kWorkSize)));
      return out;
    }
    case TYPE_NUMBER:
    case TYPE_NUMBER_RANGE: {
      const size_t at = type == TYPE_NUMBER ? 0 : 4;
      if (n < at + 8 || (type == TYPE_NUMBER_RANGE && Word(d) == 0)) return "";
      double x;
      std::memcpy(&x, d + at, 8);
      std::snprintf(number, sizeof number, "%g", x);
      return number;
    }
    case TYPE_TIME: {
      if (n < 8) return "";
      TIMEDATE td;
      std::memcpy(&td, d, 8);
      // The item conversions' ISO form through the session's hook (none yet: the date text).
      char iso[128];
      WORD isoLength = 0;
      if (gSessionHooks.formatIsoDate &&
          gSessionHooks.formatIsoDate(&td, iso, &isoLength, isoCode) && isoLength < sizeof iso)
        return std::string(iso, isoLength);
      return DateText(td);
    }
    case TYPE_TIME_RANGE: {
      if (n < 4) return "";
      const size_t singles = Word(d), pairs = Word(d + 2);
      if (4 + 8 * singles + 16 * pairs > n) return "";
      std::string out;
      for (size_t i = 0; i < singles; ++i) {
        TIMEDATE td;
        std::memcpy(&td, d + 4 + 8 * i, 8);
        if (!out.empty()) out += ';';
        out += DateText(td);
      }
      for (size_t i = 0; i < pairs; ++i) {
        TIMEDATE_PAIR p;
        std::memcpy(&p, d + 4 + 8 * singles + 16 * i, 16);
        char text[164];
        WORD tlen = 0;
        ConvertTIMEDATEPAIRToText(nullptr, nullptr, &p, text, sizeof text, &tlen);
        if (!out.empty()) out += ';';
        out.append(text, tlen);
      }
      return out;
    }
    default:
      return "";
  }
}

// The key text of a formula or an item on the note (at most 63 characters).
std::string KeyText(const KeyFormula& f, NOTEHANDLE note, WORD isoCode) {
  if (f.text.empty()) return "";
  if (!f.formula) {
    char text[kRawMax + 1];
    const WORD n = NSFItemConvertToText(note, f.text.c_str(), text, sizeof text, ',');
    return std::string(text, n);
  }
  DHANDLE result = 0;
  DWORD len = 0;
  if (NSFComputeEvaluate(f.compute, note, &result, &len, nullptr, nullptr, nullptr) != NOERROR) {
    if (result) OSMemFree(result);
    return "";
  }
  std::string text;
  if (const BYTE* p = static_cast<const BYTE*>(OSLockObject(result))) {
    text = ResultText(p, len, isoCode);
    OSUnlockObject(result);
  }
  if (result) OSMemFree(result);
  return FirstCharacters(std::move(text), kRawMax);
}

// The options of one key computation.
struct KeyOptions {
  bool translate = false;   // "Charset=" names a character set: translate instead of escaping
  WORD charsetId = 0;
  WORD isoCode = 0;
  bool fallbacks = false;   // "AllowBlanks=No"
};

// A key text finished: escaped as HTML text (or translated into the output set) and
// shortened to 62 characters.
std::string FinishKey(LSXLsiSession* session, const std::string& raw, const KeyOptions& o) {
  const std::string text = FirstCharacters(raw, kRawMax);
  char out[kPropertyValueSize];
  size_t n = 0;
  bool utf8 = false;
  if (o.translate) {
    // Whole characters of the output set only, at most 62 bytes.
    WORD size = kKeyMax + 1;
    const DWORD saved = session->globals ? session->globals->outputCharsetTable : 0;
    if (session->globals) session->globals->outputCharsetTable = o.charsetId;
    n = TranslateToOutputCharset(session, text.data(), static_cast<WORD>(text.size()), out, &size,
                                 kNulAsCRLF);
    if (session->globals) session->globals->outputCharsetTable = saved;
    return std::string(out, n);
  }
  out[0] = 0;
  const WORD csid = session->globals && session->globals->outputCharsetTable
                        ? static_cast<WORD>(session->globals->outputCharsetTable)
                        : kLatin1;
  utf8 = csid == NLS_CS_UTF8;
  char* end = AppendHTMLEscapedText(session, csid, text.data(), text.size(), out, sizeof out, true,
                                    false, false);
  n = ShortenKey(out, static_cast<size_t>(end - out), utf8);
  return std::string(out, n);
}

void CopyKey(char* dest, const std::string& key) {
  const size_t n = std::min(key.size(), kKeyMax);
  std::memcpy(dest, key.data(), n);
  dest[n] = 0;
}

// Places an entry in the group of its keys (made when none has them).
void PlaceInGroup(TolvaCollection* c, tolva_collection* e, const char* cat1, const char* cat2) {
  EntrySortKey* k = e->SortKey();
  if (!k || !*cat1) return;
  CategoryGroup* g = c->firstGroup;
  while (g && (std::strcmp(g->category1, cat1) != 0 || std::strcmp(g->category2, cat2) != 0))
    g = g->next;
  if (!g) {
    g = new (std::nothrow) CategoryGroup{};
    if (!g) return;
    std::snprintf(g->category1, sizeof g->category1, "%s", cat1);
    std::snprintf(g->category2, sizeof g->category2, "%s", cat2);
    if (c->lastGroup) c->lastGroup->next = g;
    else c->firstGroup = g;
    c->lastGroup = g;
  }
  k->group = g;
  k->nextInGroup = nullptr;
  if (g->last) g->last->SortKey()->nextInGroup = e;
  else g->first = e;
  g->last = e;
}

// Order words of one key.
struct Order {
  bool off = false;   // "no": everything compares equal
  bool desc = false;
  bool exact = false; // "case" or "sens": byte order
  bool number = false;
};

Order ReadOrder(const char* options, const char* name) {
  Order o;
  char value[kPropertyValueSize];
  if (!GetPropertyValue(options, name, value)) return o;
  if (FindNoCase(value, "no")) {
    o.off = true;
    return o;
  }
  o.desc = FindNoCase(value, "desc") != nullptr;
  o.exact = FindNoCase(value, "case") || FindNoCase(value, "sens");
  o.number = FindNoCase(value, "num") != nullptr;
  return o;
}

int Compare(const char* a, const char* b, const Order& o) {
  if (o.off) return 0;
  if (o.number) {
    const double x = std::strtod(a, nullptr), y = std::strtod(b, nullptr);
    return x > y ? 1 : x < y ? -1 : 0;
  }
  if (o.exact) {
    const int r = std::strcmp(a, b);
    return r > 0 ? 1 : r < 0 ? -1 : 0;
  }
  for (;; ++a, ++b) {
    const int x = std::tolower(static_cast<unsigned char>(*a));
    const int y = std::tolower(static_cast<unsigned char>(*b));
    if (x != y) return x > y ? 1 : -1;
    if (!x) return 0;
  }
}

// The order of the neighbour exchange as a stable sort: `a` goes before `b` when the pair
// (b, a) would be exchanged.
bool Before(int cmp, bool desc) { return desc ? cmp > 0 : cmp < 0; }

void SortByTitle(std::vector<tolva_collection*>& entries, const Order& o) {
  if (o.off) return;
  std::stable_sort(entries.begin(), entries.end(), [&](tolva_collection* a, tolva_collection* b) {
    return Before(Compare(a->SortKey()->titleKey, b->SortKey()->titleKey, o), o.desc);
  });
}

// The text of an option ("Title=", ...) at most 255 characters; "" when absent.
std::string OptionText(const char* options, const char* name) {
  char value[kPropertyValueSize] = {};
  if (!GetPropertyValue(options, name, value)) return "";
  return FirstCharacters(value, kOptionMax);
}

}  // namespace

size_t ShortenKey(char* key, size_t length, bool utf8) {
  if (length <= kKeyMax) return length;
  size_t cut = kKeyMax;
  if (utf8)
    while (cut > 0 && (static_cast<unsigned char>(key[cut]) & 0xC0) == 0x80) --cut;
  // An entity reference open at the cut goes whole.
  for (size_t p = cut; p-- > 0;) {
    const char c = key[p];
    if (c == '&') {
      size_t q = p + 1;
      while (q < length && (std::isalnum(static_cast<unsigned char>(key[q])) || key[q] == '#'))
        ++q;
      if (q < length && key[q] == ';' && q >= cut) cut = p;
      break;
    }
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '#')) break;
  }
  key[cut] = 0;
  return cut;
}

WORD TolvaCollection::SetTitleAndCats(const char* title, const char* category1,
                                      const char* category2, const char* options) {
  if (!firstEntry) return ERR_NOT_FOUND;
  for (tolva_collection* e = firstEntry; e; e = e->next)
    if (!e->EnsureSortKey()) return ERR_FAILURE;

  KeyFormula t, c1, c2;
  t.text = title ? FirstCharacters(title, kOptionMax) : OptionText(options, "Title=");
  c1.text = category1 ? FirstCharacters(category1, kOptionMax) : OptionText(options, "Category1=");
  if (category2) c2.text = FirstCharacters(category2, kOptionMax);
  else if (!category1) c2.text = OptionText(options, "Category2=");
  if (c1.text.empty()) c2.text.clear();

  KeyOptions o;
  char scratch[kPropertyValueSize];
  o.fallbacks = !GetPropertyYesNo(options, "AllowBlanks=", scratch, true);
  char charset[kPropertyValueSize];
  if (GetPropertyValue(options, "Charset=", charset) && strcasecmp(charset, "XHTML") != 0) {
    o.translate = true;
    const DWORD table = session && session->globals ? session->globals->outputCharsetTable : 0;
    o.charsetId = CharsetIdFromName(charset, table ? static_cast<WORD>(table) : NLS_CS_UTF8);
  }
  o.isoCode = GetPropertyWord(options, "ISODate=", scratch, 0, 0xFFFF, 0);
  if (o.isoCode > 7) o.isoCode = 0;

  if (STATUS s = Prepare(&t, "QUARN: Title formula '%s' failed to compile.",
                         "QUARN: Title formula '%s' may be corrupted.", session))
    return s;
  if (STATUS s = Prepare(&c1, "QUARN: Category formula '%s' failed to compile.",
                         "QUARN: Category formula '%s' may be corrupted.", session))
    return s;
  if (STATUS s = Prepare(&c2, "QUARN: Category 2 formula '%s' failed to compile.",
                         "QUARN: Category 2 formula '%s' may be corrupted.", session))
    return s;

  // The groups are built afresh; an entry that cannot be reached keeps the keys it had.
  std::map<tolva_collection*, std::pair<std::string, std::string>> kept;
  for (CategoryGroup* g = firstGroup; g; g = g->next)
    for (tolva_collection* e = g->first; e; e = e->SortKey()->nextInGroup)
      kept[e] = {g->category1, g->category2};
  collections::FreeCategoryGroups(this);

  int opened = 0;
  for (tolva_collection* e = firstEntry; e; e = e->next) {
    EntrySortKey* k = e->SortKey();
    k->group = nullptr;
    k->nextInGroup = nullptr;
    NOTEHANDLE note = 0;
    if (!GetAvailableDatabase(&e->link.replicaId, 1) || !handles[currentSlot] ||
        NSFNoteOpenByUNID(handles[currentSlot], &e->link.noteUnid, 0, &note) != NOERROR) {
      auto it = kept.find(e);
      if (it != kept.end())
        PlaceInGroup(this, e, it->second.first.c_str(), it->second.second.c_str());
      continue;
    }
    ++opened;
    std::string text = KeyText(t, note, o.isoCode);
    if (text.empty() && !t.formula && o.fallbacks) {
      char item[kRawMax + 1];
      WORD n = NSFItemGetText(note, "Title", item, sizeof item);
      if (!n) n = NSFItemGetText(note, "Subject", item, sizeof item);
      text = n ? std::string(item, n) : "Document " + std::to_string(opened);
    }
    CopyKey(k->titleKey, FinishKey(session, text, o));
    k->titleKeyCharset = o.translate ? o.charsetId : 0;
    if (!c1.text.empty()) {
      char key1[64], key2[64] = "";
      CopyKey(key1, FinishKey(session, KeyText(c1, note, o.isoCode), o));
      if (!c2.text.empty()) CopyKey(key2, FinishKey(session, KeyText(c2, note, o.isoCode), o));
      PlaceInGroup(this, e, key1, key2);
    }
    NSFNoteClose(note);
  }
  return NOERROR;
}

int TolvaCollection::SortCollection(const char* title, const char* category1,
                                    const char* category2, const char* options) {
  if (SetTitleAndCats(title, category1, category2, options) != NOERROR || status != 0) return 0;
  char value[kPropertyValueSize];
  if (GetPropertyValue(options, "Sort=", value) && strcasecmp(value, "Yes") != 0) return 1;
  const Order byTitle = ReadOrder(options, "TitleSort=");
  const Order byCat1 = ReadOrder(options, "Cat1Sort=");
  const Order byCat2 = ReadOrder(options, "Cat2Sort=");

  std::vector<tolva_collection*> order;
  if (firstGroup) {
    std::vector<CategoryGroup*> groups;
    for (CategoryGroup* g = firstGroup; g; g = g->next) groups.push_back(g);
    std::stable_sort(groups.begin(), groups.end(), [&](CategoryGroup* a, CategoryGroup* b) {
      const int c = Compare(a->category1, b->category1, byCat1);
      if (c) return Before(c, byCat1.desc);
      return Before(Compare(a->category2, b->category2, byCat2), byCat2.desc);
    });
    firstGroup = groups.front();
    for (size_t i = 0; i < groups.size(); ++i)
      groups[i]->next = i + 1 < groups.size() ? groups[i + 1] : nullptr;
    lastGroup = groups.back();
    std::vector<tolva_collection*> members;
    for (CategoryGroup* g : groups) {
      members.clear();
      for (tolva_collection* e = g->first; e; e = e->SortKey()->nextInGroup) members.push_back(e);
      SortByTitle(members, byTitle);
      g->first = members.front();
      g->last = members.back();
      for (size_t i = 0; i < members.size(); ++i)
        members[i]->SortKey()->nextInGroup = i + 1 < members.size() ? members[i + 1] : nullptr;
      order.insert(order.end(), members.begin(), members.end());
    }
    // Entries without a group follow the groups, in title order.
    std::vector<tolva_collection*> loose;
    for (tolva_collection* e = firstEntry; e; e = e->next)
      if (!e->SortKey()->group) loose.push_back(e);
    SortByTitle(loose, byTitle);
    order.insert(order.end(), loose.begin(), loose.end());
  } else {
    for (tolva_collection* e = firstEntry; e; e = e->next) order.push_back(e);
    SortByTitle(order, byTitle);
  }
  for (size_t i = 0; i < order.size(); ++i) order[i]->next = i + 1 < order.size() ? order[i + 1] : nullptr;
  firstEntry = order.empty() ? nullptr : order.front();
  lastEntry = order.empty() ? nullptr : order.back();
  return 1;
}
