// Link matching (action 2386): the keys of a view's documents found in the text of a chunk and
// made links to their documents, highlighted, given content beside or in place of them, or
// collected. The chunk's LinkMatching builds the key state; the pass reads it from the
// session's cached entry.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/types.h"
#include "tolva/session.h"

// Variants (the first number of action 2386).
constexpr WORD kLinkMatchingVariant = 2386;
constexpr WORD kAppendMatching = 2801;
constexpr WORD kHighlightMatching = 2802;
constexpr WORD kInsertMatching = 2803;
constexpr WORD kKeywordMatching = 2804;
constexpr WORD kPopupMatching = 2805;
constexpr WORD kReplaceMatching = 2806;

// Match modes (MatchText=).
constexpr WORD kMatchWholeWord = 1;
constexpr WORD kMatchStarts = 2;
constexpr WORD kMatchEnds = 3;
constexpr WORD kMatchSubstring = 4;

// Longest key and longest matched text.
constexpr size_t kLongestKey = 80;

// The key state: every key with the note id of its document, in key order.
struct linkmatch_info {
  LSXLsiSession* session = nullptr;
  std::vector<std::string> keys;
  std::vector<NOTEID> noteIds;
  std::vector<BYTE> used;        // a key has acted (SingleMatch)
  std::vector<char> firstChars;  // the key's first character in lower case when a letter
  WORD minKeyLength = 0;         // shortest key stored
  WORD matchMode = kMatchWholeWord;
  int singleMatch = 0;
  int replaceExtra = 0;
  // Derived by the pass from the keys: each key in lower case, key numbers by lower-cased
  // text, and the distinct key lengths.
  std::vector<std::string> lowerKeys;
  std::unordered_map<std::string, std::vector<size_t>> byText;
  std::vector<size_t> lengths;
  std::vector<size_t> byFirstLetter[27];  // key numbers by first letter a-z; 26: any other
  // What the keys were built with: other settings build other keys.
  int builtMinLength = 0;
  int builtWordBoundaries = 0;
};

void DeleteLinkMatchEntry(LSXLsiSession* session, linkmatch_info* entry);

// The clock of the key cache and the pause of the lock wait (tests put their own).
struct LinkMatchClock {
  int64_t (*now)();       // seconds since 1970
  void (*pause)(int ms);
};
extern LinkMatchClock gLinkMatchClock;
