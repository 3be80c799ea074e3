/*
 * Finds, reads, removes and checks "Name=value" pairs in property strings, and searches comma
 * lists and CSS text. A value is looked up either by scanning the string or through an index of
 * name positions made once by IndexProperties; both ways feed the same yes/no, number and flag
 * conversions through a Reader function. Names are passed with their equals sign, and letters
 * compare without regard to ASCII case. While a name record is open, the lookups also add the
 * names they are asked for to a set shared by the whole file, until StopPropertyNameRecord hands
 * it over.
 */
#include "session/propstring.h"

#include <cstring>
#include <memory>

#include "session/memory.h"
#include "tolva/session.h"

namespace {

// The open record of names asked for (StartPropertyNameRecord), or null; and the only names
// it keeps, or null for all.
std::unique_ptr<std::set<std::string>> gAskedNames;
std::unique_ptr<std::set<std::string>> gKeptNames;

// Callers check that gAskedNames is open before calling. Only patterns ending in an equals sign
// are properties, so "Width=" is recorded as "width" while a CSS name or plain word is ignored.
// The kept names are compared with the folded form and must therefore be lower case.
void NoteAsked(const char* name, size_t length) {
  if (length < 2 || name[length - 1] != '=') return;
  std::string folded(name, length - 1);
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  if (gKeptNames && !gKeptNames->count(folded)) return;
  gAskedNames->insert(std::move(folded));
}

inline bool IsAsciiAlpha(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
inline bool IsAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool IsAsciiAlnum(unsigned char c) { return IsAsciiAlpha(c) || IsAsciiDigit(c); }
inline unsigned char Lower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

bool EqualNoCaseN(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (Lower(static_cast<unsigned char>(a[i])) != Lower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

bool EqualNoCase(const char* a, const char* b) {
  size_t n = strlen(a);
  return n == strlen(b) && EqualNoCaseN(a, b, n);
}

// The occurrence of `name` that counts; `quotesHide`: a quote character before it hides it.
const char* Locate(const char* properties, const char* name, bool quotesHide) {
  // Recorded before the checks below, so a name asked of a null or empty string is still noted.
  if (gAskedNames && name) NoteAsked(name, strlen(name));
  if (!properties || !name || !*properties || !*name) return nullptr;
  const char* p = FindNoCase(properties, name);
  while (p) {
    if (p == properties) return p;
    unsigned char before = static_cast<unsigned char>(p[-1]);
    // A letter or digit in front means the hit is the tail of a longer name: in "MyWidth=5
    // Width=7", "Width=" skips the hit after "y" and takes the one after the blank.
    if (!IsAsciiAlnum(before) && !(quotesHide && IsPropertyQuote(static_cast<char>(before))))
      return p;
    p = FindNoCase(p + 1, name);
  }
  return nullptr;
}

// Reads the value that starts at `v` (the character after the name).
void ReadValue(const char* v, char* dest, size_t limit) {
  const char* start;
  const char* end;
  // A quoted value runs to the next quote of the same kind and may hold blanks; an unquoted one
  // ends at the first blank. Without that end, the rest of the string is the value.
  if (IsPropertyQuote(*v)) {
    start = v + 1;
    end = strchr(start, *v);
  } else {
    start = v;
    end = strchr(start, ' ');
  }
  size_t len = end ? static_cast<size_t>(end - start) : strlen(start);
  // `limit` leaves out the terminator, so `dest` needs limit + 1 bytes.
  if (len > limit) len = limit;
  memcpy(dest, start, len);
  dest[len] = '\0';
}

// The leading decimal number of a text, as an unsigned value modulo 2^64 (atoi's rules:
// leading white space, an optional sign, digits).
uint64_t LeadingNumber(const char* s) {
  while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\f' || *s == '\v') ++s;
  bool negative = false;
  if (*s == '-' || *s == '+') negative = *s++ == '-';
  uint64_t v = 0;
  while (IsAsciiDigit(static_cast<unsigned char>(*s)))
    v = v * 10 + static_cast<uint64_t>(*s++ - '0');
  // Subtracting from an unsigned zero keeps negatives well defined: "-1" gives 2^64 - 1.
  return negative ? uint64_t{0} - v : v;
}

template <class T>
T Clamp(T v, T minimum, T maximum) {
  if (v >= maximum) return maximum;
  if (v <= minimum) return minimum;
  return v;
}

// The value of the name read with `limit` into `buf`; false when absent.
using Reader = int (*)(const void* source, const char* name, char* dest, WORD limit);

// The source travels as an untyped pointer, so each reader must be paired with its own kind:
// PlainReader with the property text, IndexReader with a PropertyIndex.
int PlainReader(const void* source, const char* name, char* dest, WORD limit) {
  return GetPropertyValueN(static_cast<const char*>(source), name, dest, limit);
}

int IndexReader(const void* source, const char* name, char* dest, WORD limit) {
  const auto* index = static_cast<const PropertyIndex*>(source);
  return GetIndexedPropertyValueN(index->names, index->lengths, index->count, name, dest, limit);
}

// Only the word opposite to the default changes the answer: with `dflt` true just "No" gives
// false, with `dflt` false just "Yes" gives true. The local buffer holds the 10 characters read
// plus the terminator; a caller's scratch needs the same 11 bytes and keeps the text.
bool YesNo(Reader read, const void* source, const char* name, char* scratch, bool dflt) {
  char local[11];
  char* buf = scratch ? scratch : local;
  buf[0] = '\0';
  if (!read(source, name, buf, 10) || !buf[0]) return dflt;
  if (dflt) return !EqualNoCase(buf, "No");
  return EqualNoCase(buf, "Yes");
}

// An absent or empty value answers `dflt` as it is, without clamping. Text without leading digits,
// such as "abc", counts as 0 and is then held within the bounds, so it does not give the default.
// The local buffer fits the largest limit passed here, 20, plus the terminator.
template <class T>
T Number(Reader read, const void* source, const char* name, char* scratch, WORD limit, T minimum,
         T maximum, T dflt) {
  char local[21];
  char* buf = scratch ? scratch : local;
  buf[0] = '\0';
  if (!read(source, name, buf, limit) || !buf[0]) return dflt;
  return Clamp(static_cast<T>(LeadingNumber(buf)), minimum, maximum);
}

// "Yes" sets the mask's bits, "No" clears them and other text changes nothing. With flags 0x05,
// "Yes" for mask 0x02 gives 0x07 and "No" for mask 0x04 gives 0x01.
template <class T>
T Flag(Reader read, const void* source, const char* name, char* scratch, WORD limit, T mask,
       T flags) {
  char local[kPropertyValueSize];
  char* buf = scratch ? scratch : local;
  buf[0] = '\0';
  if (!read(source, name, buf, limit) || !buf[0]) return flags;
  if (EqualNoCase(buf, "Yes")) return static_cast<T>(flags | mask);
  if (EqualNoCase(buf, "No")) return static_cast<T>(flags & ~mask);
  return flags;
}

// With a `noWord`, only the two exact words change the flags, and an empty value leaves them
// alone. Without one, a value that is present but is not `yesWord`, even an empty one, clears the
// mask. An absent name leaves the flags unchanged either way.
template <class T>
T FlagWords(Reader read, const void* source, const char* name, char* scratch, WORD limit, T mask,
            T flags, const char* yesWord, const char* noWord) {
  char local[kPropertyValueSize];
  char* buf = scratch ? scratch : local;
  buf[0] = '\0';
  if (!yesWord) yesWord = "Yes";
  if (!read(source, name, buf, limit)) return flags;
  const T set = static_cast<T>(flags | mask);
  const T cleared = static_cast<T>(flags & ~mask);
  if (!buf[0]) return noWord ? flags : cleared;
  if (EqualNoCase(buf, yesWord)) return set;
  if (!noWord) return cleared;
  return EqualNoCase(buf, noWord) ? cleared : flags;
}

// The position right after the indexed name, or null.
const char* FindIndexed(const char* const* names, const WORD* lengths, WORD count,
                        const char* name) {
  if (!names || !lengths || !name || !*name) return nullptr;
  size_t n = strlen(name);
  if (gAskedNames) NoteAsked(name, n);
  if (count == 0) return nullptr;
  for (WORD i = 0; i < count; ++i) {
    // The indexed lengths count the equals sign, so `name` must carry it too. Among duplicates the
    // first wins. The answer points into the string that was indexed, which must still be alive
    // and unchanged.
    if (names[i] && lengths[i] == n && EqualNoCaseN(names[i], name, n)) return names[i] + n;
  }
  return nullptr;
}

}  // namespace

bool IsPropertyQuote(char c) { return c == '"' || c == '\'' || c == '|' || c == '~'; }

const char* FindNoCase(const char* text, const char* pattern) {
  if (!pattern || !*pattern) return nullptr;
  size_t pl = strlen(pattern);
  if (gAskedNames) NoteAsked(pattern, pl);
  if (!text || !*text) return nullptr;
  size_t tl = strlen(text);
  if (pl > tl) return nullptr;
  const unsigned char first = Lower(static_cast<unsigned char>(pattern[0]));
  // The bound keeps the whole pattern inside the text, and the first-letter test spares most
  // positions the full comparison.
  for (size_t i = 0; i + pl <= tl; ++i) {
    if (Lower(static_cast<unsigned char>(text[i])) == first &&
        EqualNoCaseN(text + i, pattern, pl)) {
      return text + i;
    }
  }
  return nullptr;
}

char* FindNoCase(char* text, const char* pattern) {
  return const_cast<char*>(FindNoCase(static_cast<const char*>(text), pattern));
}

// Answers 1 for a pair that is present even when its value is empty, as for "A=" in "A= B=2". When
// the name is absent `dest` is left untouched, which is why the conversions above empty their
// buffer first.
int GetPropertyValueN(const char* properties, const char* name, char* dest, WORD limit) {
  const char* p = Locate(properties, name, true);
  if (!p || !dest) return 0;
  ReadValue(p + strlen(name), dest, limit);
  return 1;
}

int GetPropertyValue(const char* properties, const char* name, char* dest) {
  return GetPropertyValueN(properties, name, dest, kPropertyValueMax);
}

bool GetPropertyYesNo(const char* properties, const char* name, char* scratch, bool dflt) {
  return YesNo(PlainReader, properties, name, scratch, dflt);
}

WORD GetPropertyWord(const char* properties, const char* name, char* scratch, WORD minimum,
                     WORD maximum, WORD dflt) {
  return Number<WORD>(PlainReader, properties, name, scratch, 10, minimum, maximum, dflt);
}

DWORD GetPropertyLong(const char* properties, const char* name, char* scratch, DWORD minimum,
                      DWORD maximum, DWORD dflt) {
  return Number<DWORD>(PlainReader, properties, name, scratch, 20, minimum, maximum, dflt);
}

DWORD GetPropertyFlag(const char* properties, const char* name, char* scratch, DWORD mask,
                      DWORD flags) {
  return Flag<DWORD>(PlainReader, properties, name, scratch, 10, mask, flags);
}

WORD GetPropertyFlag16(const char* properties, const char* name, char* scratch, WORD mask,
                       WORD flags) {
  return Flag<WORD>(PlainReader, properties, name, scratch, kPropertyValueMax, mask, flags);
}

DWORD GetPropertyFlagWords(const char* properties, const char* name, char* scratch, DWORD mask,
                           DWORD flags, const char* yesWord, const char* noWord) {
  return FlagWords<DWORD>(PlainReader, properties, name, scratch, kPropertyValueMax, mask, flags,
                          yesWord, noWord);
}

WORD GetPropertyFlagWords16(const char* properties, const char* name, char* scratch, WORD mask,
                            WORD flags, const char* yesWord, const char* noWord) {
  return FlagWords<WORD>(PlainReader, properties, name, scratch, kPropertyValueMax, mask, flags,
                         yesWord, noWord);
}

// Edits the caller's string in place, taking out the one occurrence Locate accepts, and never
// makes it longer. Unlike the reads, it also accepts a name right behind a quote character.
int RemoveProperty(char* properties, const char* name) {
  char* p = const_cast<char*>(Locate(properties, name, false));
  if (!p) return 0;
  size_t nameLen = strlen(name);
  char* v = p + nameLen;
  char c = *v;
  if (IsPropertyQuote(c)) {
    char* close = strchr(v + 1, c);
    // A quoted pair is overwritten with blanks, so the text after it keeps its position. Without a
    // closing quote only the name is blanked.
    char* end = close ? close + 1 : v;
    memset(p, ' ', static_cast<size_t>(end - p));
  } else if (c == ' ' || c == '\0') {
    memset(p, ' ', nameLen);
  } else {
    char* blank = strchr(v, ' ');
    if (blank) {
      // An unquoted pair is closed up instead: removing "A=" from "A=1 B=2" moves "B=2" and its
      // terminator to the front, then zeroes the 4 bytes from offset 3 to the old end.
      size_t oldLen = strlen(p);
      size_t rest = strlen(blank + 1);
      memmove(p, blank + 1, rest + 1);
      memset(p + rest, 0, oldLen - rest);
    } else {
      *p = '\0';
    }
  }
  // Removing the last pair leaves the blank that separated it: "A=1 B=2" without "B=" is cut to
  // "A=1 " and trimmed here to "A=1".
  size_t len = strlen(properties);
  while (len > 0 && (properties[len - 1] == ' ' || properties[len - 1] == '\n'))
    properties[--len] = '\0';
  return 1;
}

const char* FindWholeWord(const char* text, const char* word) {
  if (!text || !word || !*text || !*word) return nullptr;
  size_t wl = strlen(word);
  const char* p = FindNoCase(text, word);
  while (p) {
    if (p == text) return p;
    unsigned char before = static_cast<unsigned char>(p[-1]);
    unsigned char after = static_cast<unsigned char>(p[wl]);
    // An underscore in front joins the hit to a longer word, so "cat" in "my_cat cat" is found at
    // offset 7, not 3.
    if (!IsAsciiAlnum(before) && before != '_' && !(after && IsAsciiAlnum(after))) return p;
    p = FindNoCase(p + 1, word);
  }
  return nullptr;
}

// Fills `names` with pointers into `properties` and `lengths` with name lengths including the
// equals sign: "A=1 B=2" gives offsets 0 and 4, both of length 2. Nothing is copied, so the string
// must outlive the index. It stops once `capacity` entries are filled.
WORD IndexProperties(const char* properties, const char** names, WORD* lengths, WORD capacity) {
  if (!properties || !*properties || capacity == 0 || !names || !lengths) return 0;
  WORD count = 0;
  const char* p = properties;
  while (*p) {
    if (!IsAsciiAlpha(static_cast<unsigned char>(*p))) {
      ++p;
      continue;
    }
    const char* q = p;
    while (IsAsciiAlnum(static_cast<unsigned char>(*q))) ++q;
    if (*q != '=') {
      p = q;
      continue;
    }
    names[count] = p;
    lengths[count] = static_cast<WORD>(q - p + 1);
    if (++count == capacity) return count;
    const char* v = q + 1;
    const char* end;
    // Skipping a quoted value whole keeps names inside it out of the index: Title="x Width=5" W=1
    // yields only "Title=" and "W=". An unclosed quote ends the scan, with its own pair already
    // counted.
    if (IsPropertyQuote(*v)) {
      end = strchr(v + 1, *v);
    } else {
      end = v;
      while (*end && *end != ' ' && *end != '\t' && *end != '\r' && *end != '\n') ++end;
      if (!*end) end = nullptr;
    }
    if (!end) return count;
    p = end + 1;
  }
  return count;
}

int HasIndexedProperty(const char* const* names, const WORD* lengths, WORD count,
                       const char* name) {
  return FindIndexed(names, lengths, count, name) ? 1 : 0;
}

int GetIndexedPropertyValueN(const char* const* names, const WORD* lengths, WORD count,
                             const char* name, char* dest, WORD limit) {
  const char* v = FindIndexed(names, lengths, count, name);
  if (!v || !dest) return 0;
  ReadValue(v, dest, limit);
  return 1;
}

int GetIndexedPropertyValue(const char* const* names, const WORD* lengths, WORD count,
                            const char* name, char* dest) {
  return GetIndexedPropertyValueN(names, lengths, count, name, dest, kPropertyValueMax);
}

int HasIndexedProperty(const PropertyIndex& index, const char* name) {
  return HasIndexedProperty(index.names, index.lengths, index.count, name);
}

int GetIndexedPropertyValue(const PropertyIndex& index, const char* name, char* dest) {
  return GetIndexedPropertyValue(index.names, index.lengths, index.count, name, dest);
}

bool GetIndexedPropertyYesNo(const PropertyIndex& index, const char* name, char* scratch,
                             bool dflt) {
  return YesNo(IndexReader, &index, name, scratch, dflt);
}

WORD GetIndexedPropertyWord(const PropertyIndex& index, const char* name, char* scratch,
                            WORD minimum, WORD maximum, WORD dflt) {
  return Number<WORD>(IndexReader, &index, name, scratch, 10, minimum, maximum, dflt);
}

DWORD GetIndexedPropertyLong(const PropertyIndex& index, const char* name, char* scratch,
                             DWORD minimum, DWORD maximum, DWORD dflt) {
  return Number<DWORD>(IndexReader, &index, name, scratch, 20, minimum, maximum, dflt);
}

DWORD GetIndexedPropertyFlag(const PropertyIndex& index, const char* name, char* scratch,
                             DWORD mask, DWORD flags) {
  return Flag<DWORD>(IndexReader, &index, name, scratch, 10, mask, flags);
}

// At most 60 characters of the value are read, so a caller's scratch needs 61 bytes.
DWORD GetIndexedPropertyFlagWords(const PropertyIndex& index, const char* name, char* scratch,
                                  DWORD mask, DWORD flags, const char* yesWord,
                                  const char* noWord) {
  return FlagWords<DWORD>(IndexReader, &index, name, scratch, 60, mask, flags, yesWord, noWord);
}

WORD GetIndexedPropertyFlagWords16(const PropertyIndex& index, const char* name, char* scratch,
                                   WORD mask, WORD flags, const char* yesWord, const char* noWord) {
  return FlagWords<WORD>(IndexReader, &index, name, scratch, 60, mask, flags, yesWord, noWord);
}

// The value is first read into the session's messageArea, overwriting what was there, so
// `properties` must not point into it. An absent and an empty value both answer null.
char* AllocPropertyValue(LSXLsiSession* session, DWORD line, const char* file,
                         const char* properties, const char* name) {
  if (!session) return nullptr;
  char* area = session->messageArea;
  area[0] = '\0';
  if (!GetPropertyValue(properties, name, area) || !area[0]) return nullptr;
  return AllocStringCopy(session, line, file, area, 0);
}

char* AllocIndexedPropertyValue(LSXLsiSession* session, DWORD line, const char* file,
                                const char* const* names, const WORD* lengths, WORD count,
                                const char* name) {
  if (!session) return nullptr;
  char* area = session->messageArea;
  area[0] = '\0';
  if (!GetIndexedPropertyValue(names, lengths, count, name, area) || !area[0]) return nullptr;
  return AllocStringCopy(session, line, file, area, 0);
}

// Compares whole entries, with case and blanks counting: in "a,bc,d" the word "bc" matches but "b"
// does not, as no comma follows it. Both lengths are explicit, so neither text needs a terminator.
int IsInCommaList(const char* list, size_t listLength, const char* word, size_t wordLength) {
  if (!list || !word || wordLength > listLength) return 0;
  for (size_t i = 0; i < listLength; ++i) {
    if (i > 0 && list[i - 1] != ',') continue;
    if (i + wordLength > listLength) break;
    if (memcmp(list + i, word, wordLength) != 0) continue;
    size_t end = i + wordLength;
    if (end == listLength || list[end] == ',') return 1;
  }
  return 0;
}

// `k` counts from 0: for "a,bc,d" and 1, the start moves past the first comma to offset 2 and the
// next comma at 4 gives "bc". `dest` must hold kCommaEntrySize bytes, and longer entries are cut
// to fit. A missing entry and an empty one both answer 0 with an empty `dest`.
WORD GetCommaListEntry(const char* list, size_t listLength, WORD k, char* dest) {
  if (!dest) return 0;
  dest[0] = '\0';
  if (!list || listLength == 0) return 0;
  size_t n = strnlen(list, listLength);
  size_t start = 0;
  for (WORD entry = 0; entry < k; ++entry) {
    const void* comma = memchr(list + start, ',', n - start);
    if (!comma) return 0;
    start = static_cast<size_t>(static_cast<const char*>(comma) - list) + 1;
  }
  const void* comma = memchr(list + start, ',', n - start);
  size_t end = comma ? static_cast<size_t>(static_cast<const char*>(comma) - list) : n;
  size_t len = end - start;
  if (len > kCommaEntrySize - 1) len = kCommaEntrySize - 1;
  memcpy(dest, list + start, len);
  dest[len] = '\0';
  return static_cast<WORD>(len);
}

// Empty entries count, so "a,,b" has 3; an empty list has none.
WORD CountCommaListEntries(const char* list, size_t listLength) {
  if (!list || listLength == 0 || !*list) return 0;
  size_t n = strnlen(list, listLength);
  WORD commas = 0;
  for (size_t i = 0; i < n; ++i) {
    if (list[i] == ',') ++commas;
  }
  return static_cast<WORD>(commas + 1);
}

int HasCSSStyle(const char* css, const char* name) {
  if (!css || !name || !*name) return 0;
  const char* p = FindNoCase(css, name);
  while (p && p != css) {
    unsigned char before = static_cast<unsigned char>(p[-1]);
    // A hyphen in front marks the end of a longer CSS name: in "background-color:red; color
    // :blue", "color" passes over the first hit, and the second counts because blanks may stand
    // before the colon.
    if (!IsAsciiAlnum(before) && before != '-') break;
    p = FindNoCase(p + 1, name);
  }
  if (!p) return 0;
  const char* q = p + strlen(name);
  while (*q == ' ' || *q == '\t') ++q;
  return *q == ':' ? 1 : 0;
}

// --- Checking a string a user wrote -----------------------------------------------------------

namespace {

// One token of a property string: its text, its name (without "=") and what is wrong with it
// (null when nothing).
struct Token {
  std::string text, name;
  // Points at a string literal, so CheckPropertyString can hand it out after the token is gone.
  const char* problem = nullptr;
};

// Reads the token starting at `p` (not a blank); answers where the next one may start.
const char* ReadToken(const char* p, Token* t) {
  const char* start = p;
  while (*p && *p != ' ' && *p != '=') ++p;
  if (*p != '=') {
    t->text.assign(start, p);
    t->problem = "a pair without \"=\"";
    return p;
  }
  t->name.assign(start, p);
  // Reading goes on after this problem so that the value is consumed as part of the same token; a
  // problem found in the value replaces this one.
  if (t->name.empty()) t->problem = "a value without a name";
  ++p;  // the equals sign
  if (IsPropertyQuote(*p)) {
    const char* close = strchr(p + 1, *p);
    if (!close) {
      t->text.assign(start);
      t->problem = "a quote that is not closed";
      return start + strlen(start);
    }
    p = close + 1;
  } else {
    int round = 0, square = 0, curly = 0;
    bool negative = false;
    // A blank ends an unquoted value even inside brackets, so "F=(a b)" yields the token "F=(a"
    // with one bracket open. `negative` remembers a closing bracket that came too early, as in
    // ")(", where the totals still end at zero.
    for (; *p && *p != ' '; ++p) {
      switch (*p) {
        case '(': ++round; break;
        case ')': negative |= --round < 0; break;
        case '[': ++square; break;
        case ']': negative |= --square < 0; break;
        case '{': ++curly; break;
        case '}': negative |= --curly < 0; break;
        default: break;
      }
    }
    if (negative || round || square || curly) t->problem = "brackets that do not balance";
  }
  t->text.assign(start, p);
  return p;
}

// Calls `visit` for each token in order until it answers false, then returns the position after
// that token; null means the string was walked to its end. ReadToken starts on a character that is
// not a blank and consumes at least one, so the loop always advances.
template <class Visit>
const char* EachToken(const char* properties, Visit visit) {
  for (const char* p = properties ? properties : ""; *p;) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    Token t;
    p = ReadToken(p, &t);
    if (!visit(t)) return p;
  }
  return nullptr;
}

}  // namespace

// Stops at the first token with a problem and answers 1028. `token` and `why` may be null, and
// both targets stay untouched when no problem is found.
STATUS CheckPropertyString(const char* properties, std::string* token, const char** why) {
  STATUS result = 0;
  EachToken(properties, [&](const Token& t) {
    if (!t.problem) return true;
    if (token) *token = t.text;
    if (why) *why = t.problem;
    result = 1028;
    return false;
  });
  return result;
}

// Names keep their spelling, order and duplicates. A token whose value has a problem still
// contributes its name.
std::vector<std::string> PropertyStringNames(const char* properties) {
  std::vector<std::string> names;
  EachToken(properties, [&](const Token& t) {
    if (!t.name.empty()) names.push_back(t.name);
    return true;
  });
  return names;
}

// Opening a record discards the names of one still open. `only` is copied, and its entries must be
// lower case without the equals sign, the form NoteAsked compares.
void StartPropertyNameRecord(const std::set<std::string>* only) {
  gAskedNames = std::make_unique<std::set<std::string>>();
  gKeptNames = only ? std::make_unique<std::set<std::string>>(*only) : nullptr;
}

// Moves the names out before closing the record, which also switches recording off in the lookups.
// Without an open record the set is empty.
std::set<std::string> StopPropertyNameRecord() {
  std::set<std::string> names;
  if (gAskedNames) names = std::move(*gAskedNames);
  gAskedNames.reset();
  gKeptNames.reset();
  return names;
}
