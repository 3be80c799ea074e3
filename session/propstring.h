// The property-string toolkit: how every operation reads its options.
//
// A property string is a NUL-terminated 8-bit text of blank-separated Name=value pairs
// ("Format=HTML UseStyleSheet=Yes"). The same routines read the attribute text of HTML tags,
// CSS declarations and comma-separated lists.
//
// Names. The caller passes the name with its equals sign ("Format=", "dc:title=") and it is
// compared without regard to ASCII case. An occurrence counts when it starts the string or
// when the character before it is neither an ASCII letter or digit nor one of the quote
// characters " ' | ~ (so XFormat=1 does not supply Format=, while X-Format=1, $Format=1 and
// ;Format=1 do). The first occurrence that counts is used. Bytes of 128 and above are neither
// letters nor digits and compare as they stand.
//
// Values. A value that begins with a quote character (" ' | ~) runs to the next occurrence of
// that same character (the other three may stand inside; there is no escape), or to the end
// of the string when none follows. Otherwise it runs to the next space (tabs, carriage returns
// and line feeds belong to the value) or to the end. An empty value is found and reads as "".
// Values are cut at the caller's limit (4,095 characters for the plain getter, whose
// destination therefore holds 4,096 bytes). A getter that does not find its name leaves its
// destination untouched.
//
// The property index (IndexProperties) splits a string once for many look-ups. It records
// only names that begin with an ASCII letter and consist of letters and digits ($Foo= is
// indexed as Foo=), and never a name that stands inside a value.
//
// Boolean values are the words Yes and No (any case). Nothing here allocates except the two
// routines that return tracked copies and an open name record, and nothing keeps state but
// that record (StartPropertyNameRecord, at the end).
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "platform/types.h"

class LSXLsiSession;

// Longest value the plain getters read, and the destination they need.
constexpr WORD kPropertyValueMax = 4095;
constexpr size_t kPropertyValueSize = 4096;

// Capacity of the index built for rendering options.
constexpr WORD kPropertyIndexCapacity = 40;

// A property string split into name positions (pointers into the string, which must stay
// unchanged while the index is used) and name lengths (equals sign included).
struct PropertyIndex {
  const char** names = nullptr;
  WORD* lengths = nullptr;
  WORD count = 0;
};

// An index with its own arrays of capacity K.
template <WORD K>
struct PropertyIndexStore {
  const char* names[K] = {};
  WORD lengths[K] = {};
  WORD count = 0;
  PropertyIndex view() { return PropertyIndex{names, lengths, count}; }
};

bool IsPropertyQuote(char c);

// --- Search and values --------------------------------------------------------------------

// First occurrence of `pattern` in `text` without regard to ASCII case; null when either is
// missing or empty or the pattern is longer than the text.
const char* FindNoCase(const char* text, const char* pattern);
char* FindNoCase(char* text, const char* pattern);

// 1 and the value (at most `limit` characters and a NUL: dest holds limit + 1 bytes) when the
// name is found; 0 otherwise (dest untouched).
int GetPropertyValueN(const char* properties, const char* name, char* dest, WORD limit);
// The same with the limit 4,095 (dest holds 4,096 bytes).
int GetPropertyValue(const char* properties, const char* name, char* dest);

// Typed getters. `scratch` receives the value read (at most 10, 20, 60 or 4,095 characters,
// as noted) and may be null, in which case a buffer of the routine's own is used.
//
// Yes/No (scratch 11 bytes): an absent name or empty value gives the default; with a true
// default only "No" gives false, with a false default only "Yes" gives true.
bool GetPropertyYesNo(const char* properties, const char* name, char* scratch, bool dflt);
// Numbers (scratch 11 / 21 bytes): an absent name or empty value gives the default as it is
// (not clamped); else the leading decimal number (leading blanks allowed, stops at the first
// non-digit: "12px" is 12) taken as an unsigned 16- / 32-bit number, then the maximum when at
// least the maximum, else the minimum when at most the minimum (so -5 gives the maximum).
WORD GetPropertyWord(const char* properties, const char* name, char* scratch, WORD minimum,
                     WORD maximum, WORD dflt);
DWORD GetPropertyLong(const char* properties, const char* name, char* scratch, DWORD minimum,
                      DWORD maximum, DWORD dflt);
// Flags (scratch 11 bytes; 4,096 for the 16-bit form): "Yes" sets the mask's bits, "No"
// clears them, anything else (or nothing) leaves the word unchanged.
DWORD GetPropertyFlag(const char* properties, const char* name, char* scratch, DWORD mask,
                      DWORD flags);
WORD GetPropertyFlag16(const char* properties, const char* name, char* scratch, WORD mask,
                       WORD flags);
// Flags with the caller's words (scratch 4,096 bytes); a null yes word means "Yes". Absent:
// unchanged. The yes word sets the bits. Without a no word every other value (the empty one
// too) clears them; with one, only the no word clears them.
DWORD GetPropertyFlagWords(const char* properties, const char* name, char* scratch, DWORD mask,
                           DWORD flags, const char* yesWord, const char* noWord);
WORD GetPropertyFlagWords16(const char* properties, const char* name, char* scratch, WORD mask,
                            WORD flags, const char* yesWord, const char* noWord);

// Removes the first pair of the name in place (here a quote character before the name does
// not hide it), then strips trailing blanks and line feeds from the string. 1 when a pair was
// removed.
int RemoveProperty(char* properties, const char* name);

// First occurrence of `word` (no case) that is not part of a longer identifier: at the start
// of the text, or with neither a letter, digit or underscore before it nor a letter or digit
// after it. Null when there is none.
const char* FindWholeWord(const char* text, const char* word);

// --- Property index -----------------------------------------------------------------------

// Fills up to `capacity` entries; answers the number filled.
WORD IndexProperties(const char* properties, const char** names, WORD* lengths, WORD capacity);
template <WORD K>
WORD IndexProperties(const char* properties, PropertyIndexStore<K>& store) {
  store.count = IndexProperties(properties, store.names, store.lengths, K);
  return store.count;
}

// 1 when an entry of exactly that name (equals sign included, no case) exists.
int HasIndexedProperty(const char* const* names, const WORD* lengths, WORD count, const char* name);
int GetIndexedPropertyValueN(const char* const* names, const WORD* lengths, WORD count,
                             const char* name, char* dest, WORD limit);
int GetIndexedPropertyValue(const char* const* names, const WORD* lengths, WORD count,
                            const char* name, char* dest);

// Typed getters over an index, with the rules of the plain ones (scratch: 11, 11, 21, 11 and
// 61 bytes; the word-flag forms read at most 60 characters).
int HasIndexedProperty(const PropertyIndex& index, const char* name);
int GetIndexedPropertyValue(const PropertyIndex& index, const char* name, char* dest);
bool GetIndexedPropertyYesNo(const PropertyIndex& index, const char* name, char* scratch,
                             bool dflt);
WORD GetIndexedPropertyWord(const PropertyIndex& index, const char* name, char* scratch,
                            WORD minimum, WORD maximum, WORD dflt);
DWORD GetIndexedPropertyLong(const PropertyIndex& index, const char* name, char* scratch,
                             DWORD minimum, DWORD maximum, DWORD dflt);
DWORD GetIndexedPropertyFlag(const PropertyIndex& index, const char* name, char* scratch,
                             DWORD mask, DWORD flags);
DWORD GetIndexedPropertyFlagWords(const PropertyIndex& index, const char* name, char* scratch,
                                  DWORD mask, DWORD flags, const char* yesWord, const char* noWord);
WORD GetIndexedPropertyFlagWords16(const PropertyIndex& index, const char* name, char* scratch,
                                   WORD mask, WORD flags, const char* yesWord, const char* noWord);

// --- Tracked copies of values ---------------------------------------------------------------

// The value read into the session's messageArea and copied into a tracked block (released
// with DeallocPtr / TOLVA_FREE); null when the name is missing or its value is empty.
char* AllocPropertyValue(LSXLsiSession* session, DWORD line, const char* file,
                         const char* properties, const char* name);
char* AllocIndexedPropertyValue(LSXLsiSession* session, DWORD line, const char* file,
                                const char* const* names, const WORD* lengths, WORD count,
                                const char* name);

#define TOLVA_PROPERTY_COPY(session, properties, name) \
  AllocPropertyValue((session), static_cast<DWORD>(__LINE__), __FILE__, (properties), (name))

// --- Lists and CSS --------------------------------------------------------------------------

// 1 when the word (`wordLength` bytes) equals one whole entry of the comma-separated list of
// `listLength` bytes, compared with regard to case and without trimming blanks.
int IsInCommaList(const char* list, size_t listLength, const char* word, size_t wordLength);
// Entry k (0 = before the first comma) into dest (101 bytes: at most 100 characters and a
// NUL); answers its length as copied, 0 when there are not that many entries (dest empty).
WORD GetCommaListEntry(const char* list, size_t listLength, WORD k, char* dest);
constexpr size_t kCommaEntrySize = 101;
// Commas in the first `listLength` characters plus one; 0 for a missing or empty list.
WORD CountCommaListEntries(const char* list, size_t listLength);

// 1 when the first occurrence of the CSS property `name` (without its colon) that stands at
// the start or after a character other than a letter, digit or hyphen is followed, after
// blanks, by a colon.
int HasCSSStyle(const char* css, const char* name);

// --- Checking a string a user wrote -----------------------------------------------------------

// Checks the shape of a property string before an operation reads it (the getters above read
// any text and never fail, so a typing mistake would be lost silently): every blank-separated
// token must be Name=value with a name, a quoted value must close its quote, and round, square
// and curly brackets in an unquoted value must balance. 0 for a sound (or empty or null)
// string; 1028 for the first malformed token, copied to *token (may be null) with the reason
// in *why (may be null).
STATUS CheckPropertyString(const char* properties, std::string* token, const char** why);

// The names of a sound property string, in order, without their equals signs.
std::vector<std::string> PropertyStringNames(const char* properties);

// Recording which names operations ask for. While a record is open, every look-up of a name
// ending in "=" (the getters, the index, FindNoCase) notes the name, folded to lower case and
// without its equals sign. A host starts a record before an operation and compares what the
// operation asked for with the names its user gave, to tell the user which options nothing
// read. Process-wide state, off by default (a closed record costs one test per look-up);
// records do not nest. With `only`, the record keeps just those names (folded to lower case,
// without "="): a host that checks its user's names keeps no others.
void StartPropertyNameRecord(const std::set<std::string>* only = nullptr);
// Ends the record; the names asked for since it started.
std::set<std::string> StopPropertyNameRecord();
