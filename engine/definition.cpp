#include "engine/definition.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <strings.h>

#include "engine/kinds.h"
#include "item/rtitem.h"

namespace {

struct Keyword {
  const char* word;
  WORD value;
};

// Relations, tested in this order as prefixes of the upper-cased element.
constexpr Keyword kRelations[] = {
    {"CONTAINS", kRelationContains}, {"INSIDE", kRelationInside},
    {"OUTSIDE", kRelationOutside},   {"BEFORE", kRelationBefore},
    {"AFTER", kRelationAfter},       {"START", kRelationStartsWith},
    {"END", kRelationEndsWith},
};

// Kinds, in the order that makes the longer keyword win where one is a prefix of another.
// "HR" is accepted beside "HorizontalRule" so that the printed name parses back.
constexpr Keyword kKinds[] = {
    {"EVERYTHING", kKindEverything},
    {"TABLE", kKindTable},
    {"HOTSPOT", kKindHotspot},
    {"COLUMN", kKindColumn},
    {"ROW", kKindRow},
    {"BUTTON", kKindButton},
    {"SECTION", kKindSection},
    {"DOCLINK", kKindDoclink},
    {"FILE", kKindFile},
    {"RECORD", kKindRecord},
    {"STYLIZEDTEXT", kKindStylizedText},
    {"RAWTEXT", kKindRawText},
    {"OLEOBJECT", kKindOleObject},
    {"ANCHOR", kKindAnchor},
    {"GRAPHICHOTSPOT", kKindGraphicHotspot},
    {"GRAPHIC", kKindGraphic},
    {"HYPERLINK", kKindHyperlink},
    {"POPUP", kKindPopup},
    {"ACTIONHOTSPOT", kKindActionHotspot},
    {"FIELD", kKindField},
    {"EVENT", kKindEvent},
    {"PARAGRAPHLIST", kKindParagraphList},
    {"BULLETLIST", kKindBulletList},
    {"NUMBERLIST", kKindNumberList},
    {"PRESECTIONPARAGRAPH", kKindPreSectionParagraph},
    {"PRETABLEPARAGRAPH", kKindPreTableParagraph},
    {"PARAGRAPH", kKindParagraph},
    {"XML", kKindXml},
    {"HTML", kKindHtml},
    {"XHTML", kKindXhtml},
    {"SUBFORM", kKindSubform},
    {"COMPUTEDTEXT", kKindComputedText},
    {"HORIZONTALRULE", kKindHr},
    {"HR", kKindHr},
    {"PASSTHRUHTML", kKindPassthruHtml},
    {"LAYER", kKindLayer},
    {"LAYOUT", kKindLayoutRegion},
    {"URLLINK", kKindUrlLink},
    {"IMAGEHOTSPOT", kKindGraphicHotspot},
    {"IMAGEMAP", kKindImageMap},
    {"IGNORE", kKindIgnored},
    {"DELIMITEDHTML", kKindDelimitedHtml},
    {"PAGEBREAK", kKindPageBreak},
    {"RTFIELD", kKindRtField},
    {"PRERTFIELDPARAGRAPH", kKindPreRtFieldParagraph},
    {"TEXTPARAGRAPH", kKindTextParagraph},
    {"TEXT", kKindText},
    {"NONBLANKTEXT", kKindNonBlankText},
    {"TAGGEDTEXT", kKindTaggedText},
};

// Match modes, tested in this order before a quoted text.
constexpr Keyword kModes[] = {
    {"STARTS", kMatchStarts}, {"ENDS", kMatchEnds}, {"SUBSTR", kMatchSubstring},
    {"ID", kMatchId},         {"NAME", kMatchName}, {"FONT", kMatchFont},
    {"NOTFONT", kMatchNotFont},
};

bool StartsWith(const char* upper, const char* word) {
  return std::strncmp(upper, word, std::strlen(word)) == 0;
}

bool IsQuote(char c) { return c == '\'' || c == '"' || c == '|'; }

// The end of the word at p (the next blank or end).
size_t SkipWord(const std::string& s, size_t p, size_t end) {
  while (p < end && s[p] != ' ') ++p;
  return p;
}
size_t SkipBlanks(const std::string& s, size_t p, size_t end) {
  while (p < end && s[p] == ' ') ++p;
  return p;
}

// A decimal number as atoi reads it (blanks, a sign, digits), held within 32 bits: a longer
// number stays at the largest value instead of wrapping into a negative one.
int32_t ReadNumber(const char* text) {
  long long value = std::strtoll(text, nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

bool IsTableLike(const chunkdef_info* e) {
  return e && e->relation == kRelationContains &&
         (e->kind == kKindTable || e->kind == kKindRow || e->kind == kKindColumn);
}

// Reads the occurrence numbers of `rest` into the element; false for more than the element
// holds.
bool ParseNumbers(const std::string& rest, chunkdef_info* e) {
  size_t p = 0;
  while (p < rest.size() && rest[p] == ' ') ++p;
  if (p == rest.size()) {
    e->numberCount = 1;
    e->numbers[0] = 1;
    return true;
  }
  if (rest.find('*') != std::string::npos) {
    e->numberCount = 0;
    return true;
  }
  int count = 0;
  size_t start = p;
  while (true) {
    size_t comma = rest.find(',', start);
    std::string entry = rest.substr(start, comma == std::string::npos ? std::string::npos
                                                                      : comma - start);
    if (count >= kChunkNumbers) return false;
    e->numbers[count] = ReadNumber(entry.c_str());
    size_t hyphen = entry.size() > 1 ? entry.find('-', 1) : std::string::npos;
    e->rangeEnds[count] = hyphen == std::string::npos ? 0 : ReadNumber(entry.c_str() + hyphen + 1);
    ++count;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  e->numberCount = count;
  return true;
}

// Parses one element (original text `text`, upper-cased copy `upper`, range [from, to)).
// Answers the new element or null.
chunkdef_info* ParseElement(const std::string& text, const std::string& upper, size_t from,
                            size_t to, const chunkdef_info* previous) {
  size_t p = SkipBlanks(upper, from, to);
  if (p == to) return nullptr;  // only blanks
  const char* u = upper.c_str();
  if (SkipWord(upper, p, to) == to) {
    // A one-word element must be the whole item.
    if (to - p < 10 || std::strncmp(u + p, "EVERYTHING", 10) != 0) return nullptr;
  }
  auto* e = new (std::nothrow) chunkdef_info{};
  if (!e) return nullptr;
  auto fail = [e]() -> chunkdef_info* {
    FreeChunkDefinition(e);
    return nullptr;
  };

  if (StartsWith(u + p, "EVERYTHING")) {
    e->relation = kRelationEverything;
    e->kind = kKindEverything;
    return e;
  }
  e->relation = kRelationContains;
  for (const Keyword& r : kRelations) {
    if (!StartsWith(u + p, r.word)) continue;
    e->relation = r.value;
    p = SkipBlanks(upper, SkipWord(upper, p, to), to);
    if ((r.value == kRelationStartsWith || r.value == kRelationEndsWith) && p < to &&
        StartsWith(u + p, "WITH")) {
      p = std::min(p + 5, to);
      p = SkipBlanks(upper, p, to);
    }
    break;
  }

  // The kind word.
  const Keyword* kind = nullptr;
  for (const Keyword& k : kKinds)
    if (p < to && StartsWith(u + p, k.word) && p + std::strlen(k.word) <= to) {
      kind = &k;
      break;
    }
  if (!kind) return fail();
  e->kind = kind->value;
  if ((e->kind == kKindRow || e->kind == kKindColumn) && !IsTableLike(previous)) return fail();
  p += std::strlen(kind->word);
  while (p < to && std::isalpha(static_cast<unsigned char>(upper[p]))) ++p;

  // Mode, quoted text, numbers.
  p = SkipBlanks(upper, p, to);
  size_t numbersAt = p;
  if (p < to) {
    char c = upper[p];
    size_t quoteAt = std::string::npos;
    if (IsQuote(c)) {
      e->matchMode = kMatchText;
      quoteAt = p;
    } else if (!std::isdigit(static_cast<unsigned char>(c)) && c != '*') {
      e->matchMode = kMatchText;
      for (const Keyword& m : kModes)
        if (StartsWith(u + p, m.word)) {
          e->matchMode = m.value;
          break;
        }
      size_t q = p;
      while (q < to && !IsQuote(upper[q]) && !std::isdigit(static_cast<unsigned char>(upper[q])) &&
             upper[q] != '*')
        ++q;
      if (q < to && IsQuote(upper[q])) {
        quoteAt = q;
      } else {
        e->matchMode = kMatchNone;
        numbersAt = q;
      }
    }
    if (quoteAt != std::string::npos) {
      char quote = text[quoteAt];
      size_t begin = quoteAt + 1;
      size_t end = begin;
      while (end < to && text[end] != quote) ++end;
      e->matchText = new (std::nothrow) char[end - begin + 1];
      if (!e->matchText) return fail();
      std::memcpy(e->matchText, text.data() + begin, end - begin);
      e->matchText[end - begin] = 0;
      e->hasMatchText = 1;
      numbersAt = SkipBlanks(upper, end < to ? end + 1 : end, to);
    }
  }
  if (!ParseNumbers(upper.substr(numbersAt, to - numbersAt), e)) return fail();
  return e;
}

bool IsSingleTargetElement(const chunkdef_info* e) {
  return e->relation == kRelationContains && e->numberCount == 1 &&
         !(e->rangeEnds[0] > e->numbers[0]);
}

}  // namespace

chunkdef_info* ParseChunkDefinition(LSXLsiSession* session, const chunkdef_info* parent,
                                    const char* text, DWORD* singleTarget) {
  (void)session;
  // A text refused before any element is read names no target either.
  if (singleTarget) *singleTarget = 0;
  if (!text) return nullptr;
  size_t n = std::strlen(text);
  if (n > kDefinitionMaxText) return nullptr;
  if (singleTarget) *singleTarget = 1;
  std::string original(text, n);
  std::string upper(original);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  chunkdef_info* first = nullptr;
  chunkdef_info* last = nullptr;
  size_t from = 0;
  while (from <= n) {
    size_t to = upper.find(';', from);
    if (to == std::string::npos) to = n;
    if (to > from) {
      chunkdef_info* e = ParseElement(original, upper, from, to, last ? last : parent);
      if (!e) {
        FreeChunkDefinition(first);
        if (singleTarget) *singleTarget = 0;
        return nullptr;
      }
      if (last)
        last->next = e;
      else
        first = e;
      last = e;
      if (singleTarget && !IsSingleTargetElement(e)) *singleTarget = 0;
    }
    from = to + 1;
  }
  if (!first && singleTarget) *singleTarget = 0;
  // The chunk keeps the printed form as its definition and parses it again (ZoomOut): a text
  // whose print would pass the limit ("Table ;" prints "Table 1; ") is refused like a longer
  // one, so that every chain parsed here parses back from its print.
  if (first && PrintChunkDefinition(first).size() > kDefinitionMaxText) {
    FreeChunkDefinition(first);
    if (singleTarget) *singleTarget = 0;
    return nullptr;
  }
  return first;
}

void FreeChunkDefinition(chunkdef_info* chain) {
  while (chain) {
    chunkdef_info* next = chain->next;
    delete[] chain->matchText;
    delete chain;
    chain = next;
  }
}

chunkdef_info* CopyChunkElement(const chunkdef_info* element, bool withMatchText) {
  if (!element) return nullptr;
  auto* e = new (std::nothrow) chunkdef_info{};
  if (!e) return nullptr;
  e->relation = element->relation;
  e->kind = element->kind;
  e->numberCount = element->numberCount;
  std::memcpy(e->numbers, element->numbers, sizeof e->numbers);
  std::memcpy(e->rangeEnds, element->rangeEnds, sizeof e->rangeEnds);
  if (withMatchText && element->matchText) {
    size_t n = std::strlen(element->matchText);
    e->matchText = new (std::nothrow) char[n + 1];
    if (!e->matchText) {
      delete e;
      return nullptr;
    }
    std::memcpy(e->matchText, element->matchText, n + 1);
    e->hasMatchText = element->hasMatchText;
    e->matchMode = element->matchMode;
  }
  return e;
}

chunkdef_info* LastChunkElement(chunkdef_info* chain) {
  while (chain && chain->next) chain = chain->next;
  return chain;
}

bool IsWholeItemDefinition(const chunkdef_info* chain) {
  return !chain || (chain->relation == kRelationEverything && !chain->next);
}

std::string PrintChunkDefinition(const chunkdef_info* chain) {
  if (!chain) return kWholeItemDefinition;
  std::string out;
  for (const chunkdef_info* e = chain; e; e = e->next) {
    switch (e->relation) {
      case kRelationEverything: out += "Everything"; break;
      // Contains has no word of its own, but an element that starts with "Everything" is the
      // whole item: a Contains element of that kind keeps its word so that it parses back.
      case kRelationContains:
        if (e->kind == kKindEverything) out += "Contains ";
        break;
      case kRelationInside: out += "Inside "; break;
      case kRelationOutside: out += "Outside "; break;
      case kRelationBefore: out += "Before "; break;
      case kRelationAfter: out += "After "; break;
      case kRelationStartsWith: out += "Starts With "; break;
      case kRelationEndsWith: out += "Ends With "; break;
      default: out += "Error "; break;
    }
    if (!(e->relation == kRelationEverything && e->kind == kKindEverything)) {
      const char* name = GetTargetKindName(e->kind, "Error");
      out += name ? name : "Unknown";
      out += ' ';
    }
    if (e->matchMode != kMatchNone && e->matchText) {
      switch (e->matchMode) {
        case kMatchStarts: out += "Starts "; break;
        case kMatchEnds: out += "Ends "; break;
        case kMatchSubstring: out += "Substring "; break;
        case kMatchId: out += "ID "; break;
        case kMatchName: out += "Name "; break;
        case kMatchFont: out += "Font "; break;
        case kMatchNotFont: out += "NotFont "; break;
        default: break;
      }
      // Double quotes unless the text holds one; the parser reads all three quote forms.
      const char* quote = std::strchr(e->matchText, '"') == nullptr  ? "\""
                          : std::strchr(e->matchText, '\'') == nullptr ? "'"
                                                                        : "|";
      out += quote;
      out += e->matchText;
      out += quote;
      out += ' ';
    }
    if (e->relation != kRelationEverything) {
      if (e->numberCount <= 0) {
        out += '*';
      } else {
        for (int i = 0; i < e->numberCount && i < kChunkNumbers; ++i) {
          if (i) out += ',';
          out += std::to_string(e->numbers[i]);
          // Every range end the element holds is written, also one not above its number: the
          // matcher ignores those, but a one-place search tells "2-2" from "2", and a range
          // below a negative number ("-1-3") does match.
          if (e->rangeEnds[i] != 0) {
            out += '-';
            out += std::to_string(e->rangeEnds[i]);
          }
        }
      }
    }
    if (e->next) out += "; ";
  }
  return out;
}

