/*
 * Answers which definition, list, margin, hide rule or style applies to a paragraph id. A raw id
 * goes through the context's id map first, and the mapped id is then looked up in an index on the
 * render heap, grouped by mapped id and rebuilt when the table or map it was made from no longer
 * matches. List indents use a second heap cache, filled for a whole record chain in one walk. Both
 * caches hold bare pointers to record nodes, so InvalidateDefinitionIndex drops them together. The
 * named-style rules keep raw ids and are mapped only when they are looked up.
 */
#include "render/paramap.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/notes.h"
#include "records/consolidate.h"
#include "render/context.h"
#include "render/css.h"
#include "render/heap.h"
#include "session/colour.h"

namespace {

bool InList(const WORD* ids, WORD count, WORD id) {
  for (WORD i = 0; i < count; ++i)
    if (ids[i] == id) return true;
  return false;
}

// The first registered definition with the mapped id decides. If it lacks the asked flag bits the
// answer is null, even when a later entry with the same id has them.
RecordNode* FindList(const RenderContext* c, WORD id, WORD flag) {
  const WORD mapped = MapParagraphID(c, id);
  for (WORD i = 0; i < c->listDefinitionCount; ++i) {
    RecordNode* n = c->listDefinitions[i];
    // Entries are filled from the front without gaps, so a null one ends the search.
    if (!n) break;
    const PabView d(n);
    if (d.Id() == mapped) return (d.Flags() & flag) ? n : nullptr;
  }
  return nullptr;
}

// The margin a list definition nests by: the left-margin offset when given as one, else the
// left margin.
WORD ListMargin(const PabView& d) { return (d.Flags2() & 0x0004) ? d.Word(70) : d.LeftMargin(); }

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

namespace {

using DefinitionIndex = RenderHeap::DefinitionIndex;

// Compares addresses and counts, not contents. The table counts from 1, so its last entry sits at
// pabDefCount itself. A refill that leaves all these values alike goes unnoticed here, which is
// why such code has to invalidate the index itself.
bool IndexCurrent(const DefinitionIndex& x, const RenderContext* c) {
  const ParagraphTables* t = c->pabMap;
  return x.valid && x.table == c->pabDefs && x.count == c->pabDefCount &&
         x.last == (c->pabDefs && c->pabDefCount ? c->pabDefs[c->pabDefCount] : nullptr) &&
         x.map == t && x.mapKeys == (t ? t->mapKeys : nullptr) &&
         x.mapCount == (t ? t->mapCount : 0);
}

// The definitions of the table, and when the table is full those of the chain after its last
// entry, grouped by mapped id in chain order.
void BuildDefinitionIndex(RenderContext* c, DefinitionIndex& x) {
  x.byId.clear();
  x.idMap.clear();
  const ParagraphTables* t = c->pabMap;
  // emplace keeps the first value of a repeated key, the same answer the linear search in
  // MapParagraphID gives.
  if (t && t->mapKeys && t->mapValues)
    for (WORD i = 0; i < t->mapCount; ++i) x.idMap.emplace(t->mapKeys[i], t->mapValues[i]);
  auto add = [&](RecordNode* n) {
    // The id is the word at bytes 4 and 5, so a record under 6 bytes has none to read.
    if (!n || n->length < 6 || !n->bytes) return;
    const WORD raw = ReadWordLE(n->bytes, 4);
    const auto m = x.idMap.find(raw);
    // Definitions whose ids were merged share one group. If the map turns 7 into 3, raw ids 7 and
    // 3 both land under 3, provided 3 is not itself mapped elsewhere.
    auto& d = x.byId[m == x.idMap.end() ? raw : m->second];
    // One drop in record numbers marks the group as unordered, and LatestDefinition then avoids
    // the binary search, which needs rising numbers.
    if (!d.nodes.empty() && d.nodes.back()->number > n->number) d.ordered = false;
    d.nodes.push_back(n);
  };
  const WORD count = c->pabDefs ? c->pabDefCount : 0;
  for (WORD i = 1; i <= count; ++i) add(c->pabDefs[i]);
  // Slot 0 is unused, so a full table holds kPabDefinitionSlots - 1 entries. Definitions that did
  // not fit are still in the record chain, after the last one stored.
  if (count >= kPabDefinitionSlots - 1 && c->pabDefs[count])
    for (RecordNode* n = c->pabDefs[count]->next; n; n = n->next)
      if (n->signature == SIG_CD_PABDEFINITION) add(n);
  // The values from here on must be worked out just as IndexCurrent works them out. A mismatch
  // would make every look-up rebuild the index.
  x.table = c->pabDefs;
  x.count = c->pabDefCount;
  x.last = count ? c->pabDefs[count] : nullptr;
  x.map = t;
  x.mapKeys = t ? t->mapKeys : nullptr;
  x.mapCount = t ? t->mapCount : 0;
  x.valid = true;
}

}  // namespace

void InvalidateDefinitionIndex(RenderContext* c) {
  if (c && c->heap) {
    c->heap->definitions.valid = false;
    // The facts are keyed by node address and point to definitions, so they must not outlive a
    // change of records.
    c->heap->listIndents.clear();
  }
}

// The id must already be mapped, since it is used as the index key unchanged. The index is built
// here on first use or when it is out of date.
RecordNode* LatestDefinition(RenderContext* c, const RecordNode* record, WORD id) {
  if (!c || !record || !c->pabDefs || !c->pabDefCount) return nullptr;
  DefinitionIndex& x = Heap(c)->definitions;
  if (!IndexCurrent(x, c)) BuildDefinitionIndex(c, x);
  const auto found = x.byId.find(id);
  if (found == x.byId.end()) return nullptr;
  const std::vector<RecordNode*>& v = found->second.nodes;
  const DWORD number = record->number;
  if (found->second.ordered) {
    // Finds the first definition numbered above the record and steps back one. With numbers 3, 8
    // and 12, record 10 gets definition 8, record 8 also gets 8, and record 2 gets null because
    // nothing precedes it.
    const auto at = std::upper_bound(v.begin(), v.end(), number,
                                     [](DWORD k, const RecordNode* n) { return k < n->number; });
    return at == v.begin() ? nullptr : *(at - 1);
  }
  // Without rising numbers the search goes backwards in chain order, so the last suitable
  // definition wins, not the one with the highest number.
  for (auto n = v.rbegin(); n != v.rend(); ++n)
    if ((*n)->number <= number) return *n;
  return nullptr;
}

// Maps one step only: the value found is not mapped again. It never builds the index, so until
// LatestDefinition has done so it falls back to searching the key array.
WORD MapParagraphID(const RenderContext* c, WORD id) {
  const ParagraphTables* t = c ? c->pabMap : nullptr;
  if (!t || !t->mapKeys) return id;
  if (c->heap && IndexCurrent(c->heap->definitions, c)) {
    const auto& map = c->heap->definitions.idMap;
    const auto m = map.find(id);
    return m == map.end() ? id : m->second;
  }
  for (WORD i = 0; i < t->mapCount; ++i)
    if (t->mapKeys[i] == id) return t->mapValues[i];
  return id;
}

// Looks among the map's values, not its keys, so it is true for an id that others were merged into
// and false for one that occurs only as a key.
bool IsConsolidatedParagraphID(const RenderContext* c, WORD id) {
  const ParagraphTables* t = c ? c->pabMap : nullptr;
  if (!t || !t->mapValues) return false;
  for (WORD i = 0; i < t->mapCount; ++i)
    if (t->mapValues[i] == id) return true;
  return false;
}

bool FindHideFormulaParagraph(const RenderContext* c, WORD id, WORD* index) {
  for (WORD i = 0; i < c->hideFormulaCount; ++i)
    if (c->hideFormulaIds[i] == id) {
      // The caller's index is written only on a match and keeps its old value otherwise.
      if (index) *index = i;
      return true;
    }
  return false;
}

// Here and in IsHiddenParagraphID the id is compared as given, with no mapping, unlike in the list
// look-ups.
bool IsHideIfFormulaParagraphID(const RenderContext* c, WORD id) {
  return InList(c->hideIfIds, c->hideIfCount, id);
}

bool IsHiddenParagraphID(const RenderContext* c, WORD id) {
  return InList(c->hiddenIds, c->hiddenCount, id);
}

// The same node is kept once, however often it is registered. Once the array is full, further
// definitions are left out and the list look-ups will not find them.
void RegisterListDefinition(RenderContext* c, RecordNode* definition) {
  for (WORD i = 0; i < c->listDefinitionCount; ++i)
    if (c->listDefinitions[i] == definition) return;
  if (c->listDefinitionCount < kListDefinitions)
    c->listDefinitions[c->listDefinitionCount++] = definition;
}

RecordNode* FindNumberedListDefinition(const RenderContext* c, WORD id) {
  return FindList(c, id, 0x1000);
}
RecordNode* FindBulletListDefinition(const RenderContext* c, WORD id) {
  return FindList(c, id, 0x0400);
}
// 0x1400 holds both the numbered and the bullet bit, so either kind is accepted.
RecordNode* FindListDefinition(const RenderContext* c, WORD id) { return FindList(c, id, 0x1400); }

// The results are string literals, so the caller has nothing to free. Justification values other
// than 1 and 3 give the default, as does a missing definition.
const char* GetParagraphAlignAttribute(RenderContext* c, WORD id, bool leftExplicit) {
  const char* result = leftExplicit ? " align='left'" : "";
  if (!c->currentNode || !c->pabDefs) return result;
  const RecordNode* n = LatestDefinition(c, c->currentNode, MapParagraphID(c, id));
  if (!n) return result;
  const PabView d(n);
  if (d.Justification() == 1) return " align='right'";
  if (d.Justification() == 3) return " align='center'";
  return result;
}

namespace {

using ListIndentFact = RenderHeap::ListIndentFact;

// The list-indent facts of every paragraph reference of the chain `reference` is in, in one
// walk from its head: a definition met is the latest of its id from there on, and the list
// paragraphs of the run so far are kept as a stack whose nesting margins grow towards the
// top (one with a margin no smaller than a later one's can never be the nearest smaller
// margin after it).
void BuildListIndentFacts(RenderHeap* heap, const RecordNode* reference) {
  // The cache holds one chain at a time. Asking for a reference in another chain replaces all of
  // it.
  heap->listIndents.clear();
  const RecordNode* head = reference;
  while (head->previous) head = head->previous;
  // Keyed by raw ids: the word at byte 4 of a definition and at byte 2 of a reference are matched
  // without the id map.
  std::unordered_map<WORD, const RecordNode*> latest;
  std::vector<std::pair<WORD, const RecordNode*>> run;  // (nesting margin, definition)
  for (const RecordNode* n = head; n; n = n->next) {
    if (n->signature == SIG_CD_PABDEFINITION && n->length >= 6) {
      latest[ReadWordLE(n->bytes, 4)] = n;
      // A definition between two list paragraphs does not end the run; only a reference that is
      // not to a list does.
      continue;
    }
    if (n->signature != SIG_CD_PABREFERENCE) continue;
    ListIndentFact fact;
    if (n->length >= 4) {
      const auto found = latest.find(ReadWordLE(n->bytes, 2));
      if (found != latest.end()) fact.definition = found->second;
    }
    if (!fact.definition || !PabView(fact.definition).IsList()) {
      run.clear();  // the run of list paragraphs ends here
    } else {
      // Margins 1440, 2160, 1800 show the stack at work: 2160 nests in 1440, then 1800 removes
      // 2160 and nests in 1440 as well. An equal margin is removed too, so neighbours at one level
      // share the same outer definition.
      const WORD m = ListMargin(PabView(fact.definition));
      while (!run.empty() && run.back().first >= m) run.pop_back();
      if (!run.empty()) fact.outer = run.back().second;
      run.emplace_back(m, fact.definition);
    }
    // Stored even without a definition, so that a later look-up of this reference finds an entry
    // and does not walk the chain again.
    heap->listIndents[n] = fact;
  }
}

// The facts of `reference`: from the index, made when the reference is not in it yet.
ListIndentFact ListIndentOf(RenderContext* c, const RecordNode* reference) {
  RenderHeap* heap = Heap(c);
  auto found = heap->listIndents.find(reference);
  if (found == heap->listIndents.end()) {
    BuildListIndentFacts(heap, reference);
    found = heap->listIndents.find(reference);
    // Only paragraph references get an entry. For another kind of record the empty fact makes
    // WriteListIndentCSS answer ERR_BAD_ARG.
    if (found == heap->listIndents.end()) return {};
  }
  return found->second;
}

}  // namespace

STATUS WriteListIndentCSS(RenderContext* c, const RecordNode* reference, std::string* tag,
                          const char* styleText) {
  if (!reference) return ERR_BAD_ARG;
  const std::string given = styleText ? styleText : "";
  // With both properties given the tag stays exactly as it was, without even the zero top and
  // bottom margins.
  if (Contains(given, "padding-left") && Contains(given, "margin-left")) return NOERROR;
  // Looked up, not walked back to: a walk from every list paragraph made a long page
  // quadratic in its list paragraphs.
  const ListIndentFact fact = ListIndentOf(c, reference);
  const RecordNode* defNode = fact.definition;
  if (!defNode) return ERR_BAD_ARG;
  const PabView d(defNode);
  if (!d.IsList()) return ERR_BAD_ARG;
  bool opened = false;
  // The type attribute is added only when the tag so far is just this opening, in any letter case.
  // When both bits are set, 0x2000 wins over 0x0002.
  if (strcasecmp(tag->c_str(), "<ul style=\"") == 0) {
    if (d.Flags2() & 0x2000) *tag = "<ul type=\"circle\" style=\"";
    else if (d.Flags2() & 0x0002) *tag = "<ul type=\"disc\" style=\"";
  }
  if (tag->empty()) {
    *tag = " style=\"";
    opened = true;
  }
  *tag += "margin-top:0;margin-bottom:0;";
  const WORD m = ListMargin(d);
  int level = 1;
  long indent = d.Word(70);
  // Level 2 stands for any deeper nesting, since only the nearest outer list counts. A margin of
  // 2160 inside one of 1440 leaves an indent of 720. The outer margin is smaller by construction,
  // so the difference is above zero.
  if (fact.outer) {
    level = 2;
    indent = static_cast<long>(m) - ListMargin(PabView(fact.outer));
  }
  char text[128];
  if (!Contains(given, "padding-left")) {
    std::snprintf(text, sizeof text, "padding-left: %4.2fin; ", 0.0);
    *tag += text;
  }
  if (!Contains(given, "margin-left")) {
    double inches;
    // Margins are in 1440ths of an inch. An outermost list outside tables and layers has 1440
    // taken off first, so 2160 gives 0.50in; elsewhere 720 gives 0.50in directly. The limits 1800
    // and 360 are where each formula reaches 0.25, so the result never falls below that.
    if ((level == 1 && c->tableDepth == 0 && c->layerDepth == 0) ||
        (d.FirstLineMargin() == d.Word(74) && d.Word(74) >= 1440))
      inches = indent < 1800 ? 0.25 : (indent - 1440) / 1440.0;
    else
      inches = indent < 360 ? 0.25 : indent / 1440.0;
    std::snprintf(text, sizeof text, "margin-left: %4.2fin; ", inches);
    *tag += text;
  }
  // Closes only the attribute opened above; a tag passed in with its style open is left open for
  // the caller.
  if (opened) *tag += "\"";
  return NOERROR;
}

STATUS BuildStyleRulesFromStyleNames(RenderContext* c) {
  css_stylesheet* sheet = RenderStyleSheet(c);
  for (const RecordNode* n = c->currentNode; n; n = n->next) {
    // The name starts at byte 8, so 9 bytes is the least that can hold one.
    if (n->signature != SIG_CD_STYLENAME || n->length < 9) continue;
    const char* raw = reinterpret_cast<const char*>(n->bytes + 8);
    const size_t maxName = n->length - 8;
    // strnlen stops at the record's end, as the name may lack a closing zero.
    const std::string name(raw, strnlen(raw, maxName));
    if (name.empty() || name[0] == '[') continue;
    auto* rule = new css_rule;
    // Splits at the first dot only: "p.note" gives "p" and "note", and "p.a.b" gives "p" and
    // "a.b".
    const size_t dot = name.find('.');
    if (dot == std::string::npos) rule->AddSimpleSelector(name.c_str(), "");
    else rule->AddSimpleSelector(name.substr(0, dot).c_str(), name.substr(dot + 1).c_str());
    rule->paragraphId = ReadWordLE(n->bytes, 6);
    // The font id fills bytes 44 to 47, hence the minimum of 48. The colour index is the third
    // byte of that same value, at 46, and is used only if it lies inside the palette.
    if ((ReadDwordLE(n->bytes, 2) & 0x01) && n->length >= 48) {
      rule->fontId = ReadDwordLE(n->bytes, 44);
      rule->hasFont = true;
      const BYTE color = n->bytes[46];
      if (color < kColorPaletteSize) {
        rule->colorValue = ColorPalette[color];
        rule->hasColor = true;
      }
    }
    sheet->InsertElementRule(rule);
  }
  return NOERROR;
}

bool IsBlankText(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (text[i] != ' ' && text[i] != '\t') return false;
  return true;
}

bool IsEmptyParagraph(const RecordNode* node) {
  if (!node) return true;
  // The paragraph's own reference has to be stepped over, or the switch would take it for the
  // start of the next paragraph and report every paragraph as empty.
  if (node->signature == SIG_CD_PABREFERENCE) node = node->next;
  for (const RecordNode* n = node; n; n = n->next) {
    switch (n->signature) {
      case SIG_CD_PABDEFINITION:
      case SIG_CD_PABREFERENCE:
      case SIG_CD_PARAGRAPH:
      case SIG_CD_PABHIDE:
      case SIG_CD_PABFORMREF:
        return true;
      case SIG_CD_TEXT:
      case SIG_CD_BIDI_TEXT:
        if (n->length > 8 &&
            !IsBlankText(reinterpret_cast<const char*>(n->bytes + 8), n->length - 8))
          return false;
        break;
      case SIG_CD_BEGIN:
      case SIG_CD_END: {
        // The word at byte 4 is the signature of the record being bracketed. Only text brackets
        // are passed over; a record too short to hold the word gives 0 and counts as content.
        const WORD begun = n->length >= 6 ? ReadWordLE(n->bytes, 4) : 0;
        if (begun != SIG_CD_TEXT && begun != SIG_CD_BIDI_TEXT) return false;
        break;
      }
      case SIG_CD_TEXTEFFECT:
      case SIG_CD_BIDI_TEXTEFFECT:
      case SIG_CD_SPAN_END:
      case SIG_CD_SPAN_BEGIN:
      case SIG_CD_COLOR:
        break;
      // An unlisted record counts as content, so a new kind of bookkeeping record has to be added
      // above to be ignored.
      default:
        return false;
    }
  }
  return true;
}

STATUS GetTextPropertyName(NOTEHANDLE note, DWORD id, char* dest, size_t size) {
  if (!note) return ERR_ITEM_NOT_FOUND;
  // Emptied before the item is read, so later failures leave an empty string. A null note returns
  // earlier and leaves the buffer as it was.
  if (dest && size) dest[0] = 0;
  WORD type = 0;
  BLOCKID value;
  DWORD length = 0;
  STATUS s = NSFItemInfo(note, "$TextProperties", 15, nullptr, &type, &value, &length);
  if (s) return s;
  if (type != 1) return ERR_FAILURE;
  const BYTE* p = OSLockBlock(const BYTE, value);
  if (!p || length < 2 + 6) return ERR_ITEM_NOT_FOUND;
  // After the type word: the table header (its entry count at byte 4), then the entries,
  // each a record with its length in the header, the id at byte 4 and the name from byte 8.
  const BYTE* at = p + 2;
  const BYTE* end = p + length;
  const WORD headerLength = ReadWordLE(at, 2);
  const WORD count = ReadWordLE(at, 4);
  // Entries start on even offsets, so an odd length is rounded up: a header of 7 bytes advances by
  // 8. A length under 6 is taken as 6, the part already read.
  at += headerLength >= 6 ? headerLength + (headerLength & 1) : 6;
  for (WORD i = 0; i < count && at + 8 <= end; ++i) {
    WORD recordLength = ReadWordLE(at, 2);
    // A length under 8 could not hold the id and might keep the loop in place, and one past the
    // end would read outside the item, so either ends the search.
    if (recordLength < 8 || recordLength > end - at) break;
    if (ReadDwordLE(at, 4) == id) {
      const char* name = reinterpret_cast<const char*>(at + 8);
      size_t n = strnlen(name, recordLength - 8);
      // Without a buffer the call just tells whether the id exists.
      if (!dest || size == 0) return NOERROR;
      // Leaves room for the closing zero: a 10-character name in a buffer of 8 keeps 7 characters.
      if (n > size - 1) n = size - 1;
      for (size_t k = 0; k < n; ++k)
        dest[k] = (name[k] >= 'A' && name[k] <= 'Z') ? static_cast<char>(name[k] + 32) : name[k];
      dest[n] = 0;
      return NOERROR;
    }
    at += recordLength + (recordLength & 1);
  }
  return ERR_ITEM_NOT_FOUND;
}

const char* ParagraphRuleText(const RenderContext* c, WORD id) {
  // A matching id whose text is null answers "" and does not go on to the first rule's text.
  for (WORD i = 0; i < c->ruleCount; ++i)
    if (c->ruleIds[i] == id) return c->ruleTexts[i] ? c->ruleTexts[i] : "";
  return c->ruleCount ? (c->ruleTexts[0] ? c->ruleTexts[0] : "") : "";
}

css_rule* FindNamedStyleRule(RenderContext* c, WORD id) {
  if (!c->heap) return nullptr;
  // Rules store the raw id of their record, so it is mapped for the comparison and the id passed
  // in must be mapped already. The first match in sheet order wins.
  for (css_rule* r : RenderStyleSheet(c)->elementRules)
    if (MapParagraphID(c, r->paragraphId) == id) return r;
  return nullptr;
}
