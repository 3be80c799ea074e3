// The chunk matcher: which records begin and end the targets of the definition's elements,
// and so where the chunk opens and closes.
#include <cctype>
#include <cstring>

#include "engine/census.h"
#include "engine/definition.h"
#include "engine/engine.h"
#include "engine/kinds.h"
#include "records/le.h"
#include "records/records.h"
#include "session/fontid.h"
#include "tolva/rtchunk.h"

namespace {

bool IsCell(WORD s) { return s == SIG_CD_TABLECELL || s == SIG_CD_NESTEDTABLECELL; }
bool IsTableBegin(WORD s) { return s == SIG_CD_TABLEBEGIN || s == SIG_CD_NESTEDTABLEBEGIN; }
bool IsTableEnd(WORD s) { return s == SIG_CD_TABLEEND || s == SIG_CD_NESTEDTABLEEND; }
bool IsTextRecord(WORD s) { return s == SIG_CD_TEXT || s == SIG_CD_BIDI_TEXT; }
bool IsHotspotEndRecord(WORD s) {
  return s == SIG_CD_HOTSPOTEND || s == SIG_CD_V4HOTSPOTEND || s == SIG_CD_V5HOTSPOTEND;
}
bool IsDelimitedKind(WORD k) {
  return k == kKindXml || k == kKindHtml || k == kKindXhtml || k == kKindDelimitedHtml;
}
bool IsRowOrColumn(const chunkdef_info* e) {
  return e && (e->kind == kKindRow || e->kind == kKindColumn);
}

// An END that closes a hotspot's bracket: it names the hotspot end, or (as some elements are
// stored, without a hotspot end record) the hotspot's begin.
bool ClosesHotspotBracket(WORD bracketed) {
  return bracketed == SIG_CD_V4HOTSPOTEND || bracketed == SIG_CD_V4HOTSPOTBEGIN ||
         bracketed == SIG_CD_HOTSPOTBEGIN || bracketed == SIG_CD_V5HOTSPOTBEGIN;
}

// Gives the type a BEGIN or END record names, the word at offset 4. Other records, and brackets
// shorter than 6 bytes, give 0, so callers can compare the result without testing the signature or
// the length first.
WORD Bracketed(const BYTE* r, WORD s, DWORD length) {
  return (s == SIG_CD_BEGIN || s == SIG_CD_END) && length >= 6 ? ReadWordLE(r, 4) : 0;
}
WORD NodeBracketed(const RecordNode* n) { return Bracketed(n->bytes, n->signature, n->length); }
// The stack of open brackets is read from index 1: with beginDepth 2 the innermost type is
// beginTypes[2]. With no bracket open the result is 0, which callers test before they search a
// list with it.
WORD Innermost(const ProcessingContext* c) {
  return c->beginDepth > 0 ? c->beginTypes[c->beginDepth] : 0;
}

// Compares exactly n bytes, so the caller must know that both sides hold that many. The casts
// matter: tolower is undefined for a negative char. Case folds byte by byte, not by multi-byte
// character.
bool EqualNoCase(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}
bool ContainsNoCase(const char* text, size_t n, const char* pattern, size_t m) {
  if (m == 0) return true;
  // Writing the bound as i + m <= n keeps the unsigned sizes from wrapping when the pattern is
  // longer than the text: with n = 2 and m = 5 the loop does not run and the result is false.
  for (size_t i = 0; i + m <= n; ++i)
    if (EqualNoCase(text + i, pattern, m)) return true;
  return false;
}

// Tells whether a count is one the definition asks for; without numbers every count passes. An
// entry is a range only if its end is above its number. With numbers 2, 5 and range ends 0, 7, the
// counts 2, 5, 6 and 7 pass, and 3 does not.
bool OccurrencePasses(const chunkdef_info* e, DWORD occurrence) {
  if (e->numberCount <= 0) return true;
  int n = e->numberCount < kChunkNumbers ? e->numberCount : kChunkNumbers;
  for (int i = 0; i < n; ++i) {
    if (e->rangeEnds[i] > e->numbers[i]) {
      if (occurrence >= e->numbers[i] && occurrence <= e->rangeEnds[i]) return true;
    } else if (occurrence == e->numbers[i]) {
      return true;
    }
  }
  return false;
}

// The paragraph definition nearest before `node` with the id, or null.
const RecordNode* DefinitionWithId(const RecordNode* node, WORD id) {
  // The search takes in the given node itself and walks back towards the item's start, so the
  // caller chooses where "earlier" begins by the node it passes.
  for (const RecordNode* p = node; p; p = PreviousLiveNode(p))
    if (p->signature == SIG_CD_PABDEFINITION && p->length >= 6 && ReadWordLE(p->bytes, 4) == id)
      return p;
  return nullptr;
}

// The paragraph definition that governs a paragraph record: the record itself (0xFF82), or
// the one the paragraph's first reference (131) names, the nearest earlier 0xFF82 with its id.
// A paragraph that names no definition of its own keeps the one in force, as the editor shows
// it: looking on into later paragraphs, or taking a definition written ahead for the next
// paragraph, would borrow theirs.
const RecordNode* ParagraphDefinitionOf(const RecordNode* node, const ProcessingContext* c) {
  if (!node) return nullptr;
  if (node->signature == SIG_CD_PABDEFINITION) return node;
  if (node->signature != SIG_CD_PARAGRAPH && node->signature != SIG_CD_PABREFERENCE)
    return nullptr;
  // The walk stops at the first reference or at the next paragraph record, whichever comes first.
  // A node that is itself a reference stops it at once.
  const RecordNode* n = node;
  while (n && n->signature != SIG_CD_PABREFERENCE &&
         !(n != node && n->signature == SIG_CD_PARAGRAPH))
    n = NextLiveNode(n);
  // The search starts just before the reference, not before the paragraph record, so a definition
  // written between the two is found. A reference too short to hold an id gives null and does not
  // fall back on the id in force.
  if (n && n->signature == SIG_CD_PABREFERENCE)
    return n->length >= 4 ? DefinitionWithId(PreviousLiveNode(n), ReadWordLE(n->bytes, 2))
                          : nullptr;
  return DefinitionWithId(PreviousLiveNode(node), c->currentPabId);
}

// The flags are the word at offset 62, hence the 64 bytes asked for. A null or shorter definition
// reads as no flags set, so callers can pass a lookup's result straight in.
WORD PabFlags(const RecordNode* def) {
  return def && def->length >= 64 ? ReadWordLE(def->bytes, 62) : 0;
}

// Scans the paragraph after the next reference from `node` (up to the following reference)
// for a record that `test` accepts.
template <typename Test>
bool ParagraphHolds(const RecordNode* node, Test test) {
  // Records between the node and the reference are skipped untested. If no reference follows, the
  // paragraph holds nothing as far as this test goes. A node that is itself a reference is the
  // starting one.
  const RecordNode* n = node;
  while (n && n->signature != SIG_CD_PABREFERENCE) n = NextLiveNode(n);
  if (!n) return false;
  for (n = NextLiveNode(n); n && n->signature != SIG_CD_PABREFERENCE; n = NextLiveNode(n))
    if (test(n)) return true;
  return false;
}

// Takes null, so a caller may pass the result of a search that found no field.
bool IsRtFieldRecord(const RecordNode* n) {
  if (!n || n->signature != SIG_CD_FIELD || n->length < 8) return false;
  WORD type = ReadWordLE(n->bytes, 6);
  return type == 1 || type == 25;
}

// Id and Name modes: the identity record from the current node on.
bool IdentityMatches(const chunkdef_info* e, const RecordNode* node) {
  // The first identity record met decides: a mismatch there returns false and the walk does not go
  // on to later ones. Reaching an END or a table's end first also means no match. Unlike the text
  // tests, the comparison is of exact bytes, so case counts.
  size_t m = std::strlen(e->matchText);
  for (const RecordNode* n = node; n; n = NextLiveNode(n)) {
    WORD s = n->signature;
    if (s == SIG_CD_END || IsTableEnd(s)) return false;
    const BYTE* b = n->bytes;
    // For a table the name may stand in the pre-table record: its length at offset 38, its text at
    // 44. A record too short for that, or with a zero length, does not decide, and the walk goes
    // on to an identity record.
    if (e->kind == kKindTable && s == SIG_CD_PRETABLEBEGIN) {
      if (n->length < 40) continue;
      WORD len = ReadWordLE(b, 38);
      if (len == 0) continue;
      return len == m && 44u + len <= n->length && std::memcmp(b + 44, e->matchText, m) == 0;
    }
    if (s != SIG_CD_IDNAME && s != SIG_CD_TABLECELL_IDNAME) continue;
    if (n->length < 26) return false;
    size_t at = 26;
    WORD len = 0;
    if (e->matchMode == kMatchId) {
      len = ReadWordLE(b, 4);
    } else {
      // In name mode five lengths, at offsets 4 to 12, are skipped to reach the name, whose own
      // length is at 14. With lengths 3, 0, 0, 0, 0 and a name of 5, the name starts at 26 + 3 =
      // 29 and the record must be at least 34 bytes long.
      for (size_t o = 4; o <= 12; o += 2) at += ReadWordLE(b, o);
      len = ReadWordLE(b, 14);
    }
    return len == m && at + len <= n->length && std::memcmp(b + at, e->matchText, m) == 0;
  }
  return false;
}

// The text record the text tests read for element e at node (null: none).
const RecordNode* TextRecordToTest(const chunkdef_info* e, const RecordNode* node,
                                   bool textLike) {
  // For text-like kinds only the run that starts at this record counts: the text itself, or the
  // text behind a BEGIN, an effect record, or an effect and then a BEGIN. Searching further would
  // match this record on the words of a later run.
  if (textLike) {
    WORD s = node->signature;
    if (IsTextRecord(s)) return node;
    const RecordNode* next = NextLiveNode(node);
    if (s == SIG_CD_BEGIN && IsTextRecord(NodeBracketed(node)))
      return next && IsTextRecord(next->signature) ? next : nullptr;
    if (s == SIG_CD_TEXTEFFECT && next) {
      if (next->signature == SIG_CD_TEXT) return next;
      if (next->signature == SIG_CD_BEGIN && NodeBracketed(next) == SIG_CD_TEXT) {
        const RecordNode* after = NextLiveNode(next);
        return after && after->signature == SIG_CD_TEXT ? after : nullptr;
      }
    }
    return nullptr;
  }
  // Other kinds are tested on the first non-empty text from the node on. A paragraph's search ends
  // at the next paragraph record, so an empty paragraph does not match on the text of the one
  // after it.
  for (const RecordNode* n = node; n; n = NextLiveNode(n)) {
    if (IsParagraphKind(e->kind) && n != node && n->signature == SIG_CD_PARAGRAPH)
      return nullptr;
    if (n->signature == SIG_CD_TEXT && n->length > 8) return n;
  }
  return nullptr;
}

// A text record has an 8-byte header, with the font id in bytes 4 to 7 and the text after it.
// Without a record to test no mode matches, not even kMatchNotFont.
bool TextMatches(const chunkdef_info* e, const ChunkTargetDef* d, const RecordNode* t) {
  if (!t || t->length < 8) return false;
  const char* text = reinterpret_cast<const char*>(t->bytes + 8);
  size_t n = t->length - 8;
  // Without a match text the begin delimiter is compared, and it is not null here:
  // TargetBeginsHere calls this only for a kind with a delimiter or an element with a match text
  // and a mode.
  if (!e->hasMatchText || e->matchMode == kMatchNone) {
    size_t m = std::strlen(d->beginDelimiter);
    return n >= m && EqualNoCase(text, d->beginDelimiter, m);
  }
  const char* p = e->matchText;
  size_t m = std::strlen(p);
  switch (e->matchMode) {
    case kMatchStarts: return n >= m && EqualNoCase(text, p, m);
    case kMatchEnds: return n >= m && EqualNoCase(text + n - m, p, m);
    case kMatchSubstring: return ContainsNoCase(text, n, p, m);
    case kMatchFont:
    case kMatchNotFont: {
      bool match = FontMatchesMask(FontIdFromBytes(t->bytes + 4), e->fontSpec, e->fontMask) != 0;
      return e->matchMode == kMatchFont ? match : !match;
    }
    default: return n == m && EqualNoCase(text, p, m);
  }
}

// The text record after which a delimited target may end, from r.
const RecordNode* DelimitedEndRecord(const RecordNode* node) {
  // Looks ahead over at most an effect record and a text BEGIN, in that order, so the end can be
  // judged at whichever of these records opens the run that carries the delimiter.
  if (!node) return nullptr;
  const RecordNode* n = node;
  if (n->signature == SIG_CD_TEXT) return n;
  if (n->signature == SIG_CD_TEXTEFFECT) n = NextLiveNode(n);
  if (n && n->signature == SIG_CD_BEGIN && NodeBracketed(n) == SIG_CD_TEXT) n = NextLiveNode(n);
  return n && n != node && n->signature == SIG_CD_TEXT ? n : nullptr;
}

// Compares only the tail of one text record, ignoring case; a delimiter in the middle of a run
// does not count. Null is accepted because a kind may have just one end delimiter, and the caller
// passes both slots.
bool EndsWithDelimiter(const RecordNode* t, const char* delimiter) {
  if (!delimiter || t->length < 8) return false;
  size_t n = t->length - 8;
  size_t m = std::strlen(delimiter);
  return n >= m && EqualNoCase(reinterpret_cast<const char*>(t->bytes) + 8 + n - m, delimiter, m);
}

// The first record of a collapsible section: its hotspot begin, or the BEGIN bracketing it.
bool OpensSection(const RecordNode* n) {
  if (!n) return false;
  if (IsSectionHotspotBegin(n->bytes, n->signature, n->length)) return true;
  if (n->signature != SIG_CD_BEGIN || NodeBracketed(n) != SIG_CD_V4HOTSPOTBEGIN) return false;
  const RecordNode* next = NextLiveNode(n);
  return next && IsSectionHotspotBegin(next->bytes, next->signature, next->length);
}

// A section is a block of paragraphs: a paragraph ends before a section that begins at its
// own level (at the BEGIN bracketing the section's hotspot begin, or at that begin) and before
// the hotspot end that closes the section it lies in. So no paragraph holds records on both
// sides of a section's edge; a section's title bar, and what follows its end up to the next
// paragraph record, are no paragraph's. Sections inside a layer leave the layer's paragraph be.
bool SectionEndsParagraph(const chunkdef_info* e, const ProcessingContext* c) {
  // The depth tests take an edge record as already counted. For a paragraph saved at section depth
  // 1, the end of its section shows depth 0 (0 < 1) and a section opening at its level shows 2 (2
  // - 1 = 1). At the BEGIN ahead of the hotspot there is no edge yet and the depth is still 1.
  if (!IsParagraphKind(e->kind) || c->layerDepth != e->savedLayerDepth) return false;
  if (c->sectionEdge < 0) return c->sectionDepth < e->savedSectionDepth;
  if (c->sectionEdge > 0) return c->sectionDepth - 1 == e->savedSectionDepth;
  const RecordNode* n = c->currentNode;
  return n && n->signature == SIG_CD_BEGIN && c->sectionDepth == e->savedSectionDepth &&
         OpensSection(n);
}

// Beginning an element at the current record.
void BeginElement(chunkdef_info* e, ProcessingContext* c, bool again, bool clearNext) {
  // matchedElement and pendingElement are one cursor in the chain of elements: the last one begun
  // and the next one awaited. When the pending one becomes null the whole chain is matched, which
  // is the sign to open the chunk.
  c->matchedElement = e;
  c->pendingElement = e->activeNext;
  // With `again` the element restarts on the record that ended its last target, and keeps its
  // finished and insideEntered marks.
  if (!again) {
    e->finished = 0;
    e->insideEntered = 0;
  }
  // These depths are what MayEndHere and SectionEndsParagraph compare with later, so they must be
  // taken at the record where the element begins.
  e->savedHotspotDepth = c->hotspotDepth;
  e->savedLayerDepth = c->layerDepth;
  e->savedTableNesting = c->tableNesting;
  e->savedLargeParagraph = c->inLargeParagraph;
  e->savedBeginDepth = c->beginDepth;
  e->savedSectionDepth = c->sectionDepth;
  // Counting of the next element starts over inside each new target: the second paragraph of a
  // cell is counted from that cell's beginning, not from the item's.
  if (clearNext && e->activeNext) {
    e->activeNext->occurrence = 0;
    e->activeNext->afterTableNesting = 0;
  }
}

void CloseChunk(ProcessingContext* c) {
  c->inChunk = 0;
  if (c->singleTarget) c->matchingDone = 1;
}

// The nesting guard: false when the record belongs to a target nested inside the matched one
// and so cannot end it.
bool MayEndHere(const chunkdef_info* e, WORD s, WORD bracketed, const ProcessingContext* c) {
  // This test comes first because the hotspot and layer tests below would hold a paragraph open at
  // a section's edge, where the hotspot depth has changed.
  if (SectionEndsParagraph(e, c)) return true;
  bool passed = false;
  if (s == SIG_CD_V6HOTSPOTBEGIN_CONTINUATION || s == SIG_CD_V5HOTSPOTBEGIN ||
      s == SIG_CD_HOTSPOTBEGIN || s == SIG_CD_V4HOTSPOTBEGIN) {
    // The depth already counts the hotspot that begins here. An element begun at depth 0 sees 1 at
    // this record, and 1 - 1 = 0 lets it end; one more level of nesting does not.
    if (e->savedHotspotDepth != c->hotspotDepth - 1) return false;
    passed = true;
  } else if (e->kind != kKindGraphic &&
             ((IsHotspotEndRecord(s) && c->beginDepth == e->savedBeginDepth) ||
              (s == SIG_CD_END && ClosesHotspotBracket(bracketed)))) {
    // At a hotspot's end the depth is already lowered: a target begun at its own hotspot's begin
    // saved 1 and now sees 0. An element of the Inside relation passes at any depth here.
    if (!(e->savedHotspotDepth - 1 == c->hotspotDepth || e->relation == kRelationInside))
      return false;
    passed = true;
  }
  if (!passed && e->kind != kKindGraphic && e->kind != kKindPreSectionParagraph) {
    if (e->savedHotspotDepth != c->hotspotDepth) return false;
    // At a layer's BEGIN the depth counts the new layer, so one level above the saved depth is
    // still the target's own level. At a layer's END an equal depth means that the layer lay
    // within the target, which therefore goes on.
    if (s == SIG_CD_BEGIN && bracketed == SIG_CD_LAYER) {
      if (e->savedLayerDepth != c->layerDepth - 1) return false;
    } else if (s == SIG_CD_END && bracketed == SIG_CD_LAYER) {
      if (e->savedLayerDepth == c->layerDepth) return false;
    } else if (c->layerDepth > e->savedLayerDepth) {
      return false;
    }
  }
  // Table nesting follows the same rule: raised at a table's begin, lowered at its end. A target
  // begun at nesting 1 ends at a table end only when the nesting has become 0; the end of a table
  // nested in it leaves 1 and is passed over.
  if (IsTableBegin(s)) return e->savedTableNesting == c->tableNesting - 1;
  if (IsTableEnd(s) || (s == SIG_CD_END && IsTableEnd(bracketed)))
    return e->savedTableNesting - 1 == c->tableNesting;
  // Paragraph kinds pass at any nesting here, and TargetEndsHere then looks for the table records
  // that end a paragraph.
  return c->tableNesting == e->savedTableNesting || IsParagraphKind(e->kind);
}

}  // namespace

// Tells whether a wanted target of e's kind begins at this record. The call has effects: it may
// raise e->occurrence, add to the census, keep the run's font or set insideEntered. A target can
// be counted and still give false, when its number is not wanted, so callers compare the count
// before and after. *single is set when the one record is the whole target.
bool TargetBeginsHere(chunkdef_info* e, const BYTE* r, WORD s, WORD p, DWORD* single,
                      ProcessingContext* c) {
  *single = 0;
  const ChunkTargetDef* d = GetTargetDef(e->kind);
  if (!d) return false;
  const RecordNode* node = c->currentNode;
  if (!node || node->bytes != r) return false;
  // The second begin record of such a pair belongs to the hotspot the first one opened; testing it
  // would count that hotspot twice.
  if (s == SIG_CD_HOTSPOTBEGIN && p == SIG_CD_V4HOTSPOTBEGIN) return false;
  const WORD k = e->kind;
  const WORD innermost = Innermost(c);

  if (k == kKindRtField) {
    const RecordNode* field = nullptr;
    // A field inside its own bracket was already judged at the BEGIN, so only an unbracketed field
    // record counts here.
    if (s == SIG_CD_FIELD && innermost != SIG_CD_FIELD) {
      field = node;
    } else if (s == SIG_CD_BEGIN && NodeBracketed(node) == SIG_CD_FIELD) {
      for (const RecordNode* n = NextLiveNode(node); n && n->signature != SIG_CD_END;
           n = NextLiveNode(n))
        if (n->signature == SIG_CD_FIELD) {
          field = n;
          break;
        }
    }
    if (!IsRtFieldRecord(field)) return false;
  }

  if (IsParagraphKind(k)) {
    // An item that opens with a section: its first paragraph is the section's.
    if (c->recordNumber == 1 && OpensSection(node)) return false;
    // After one of these records the reference belongs to the paragraph already begun, and
    // counting it would number that paragraph twice. Only a reference standing alone begins one.
    if (s == SIG_CD_PABREFERENCE &&
        (p == SIG_CD_PARAGRAPH || p == SIG_CD_PABDEFINITION || p == SIG_CD_PABHIDE))
      return false;
    if (s == SIG_CD_PABDEFINITION) {
      const RecordNode* next = NextLiveNode(node);
      if (p == SIG_CD_PARAGRAPH || !next || next->signature == SIG_CD_STYLENAME) return false;
    }
    if (c->inLargeParagraph && s != SIG_CD_LARGE_PARAGRAPH) return false;
    switch (k) {
      case kKindParagraphList:
      case kKindBulletList:
      case kKindNumberList: {
        const RecordNode* def = ParagraphDefinitionOf(node, c);
        if (!def) return false;
        WORD flags = PabFlags(def);
        // 0x1400 is 0x1000 and 0x0400 together: either bit makes a list, while a bullet list needs
        // 0x0400 and a number list 0x1000.
        if (!(flags & 0x1400)) return false;
        if (k == kKindBulletList && !(flags & 0x0400)) return false;
        if (k == kKindNumberList && !(flags & 0x1000)) return false;
        break;
      }
      case kKindTextParagraph:
        if (!ParagraphHolds(node, [](const RecordNode* n) {
              return IsTextRecord(n->signature) && n->length > 8;
            }))
          return false;
        break;
      case kKindPreSectionParagraph:
        if (!ParagraphHolds(node, [](const RecordNode* n) {
              if (n->signature != SIG_CD_V4HOTSPOTBEGIN && n->signature != SIG_CD_HOTSPOTBEGIN)
                return false;
              WORD type = n->length >= 6 ? ReadWordLE(n->bytes, 4) : 0;
              return type == 7 || type == 12 || type == 13;
            }))
          return false;
        break;
      case kKindPreTableParagraph:
        if (!ParagraphHolds(node, [](const RecordNode* n) {
              return n->signature == SIG_CD_PRETABLEBEGIN || n->signature == SIG_CD_TABLEBEGIN ||
                     (n->signature == SIG_CD_BEGIN && NodeBracketed(n) == SIG_CD_PRETABLEBEGIN);
            }))
          return false;
        break;
      case kKindPreRtFieldParagraph:
        if (!ParagraphHolds(node, IsRtFieldRecord)) return false;
        break;
      default:
        break;
    }
  }
  if (k == kKindPageBreak) {
    if (s != SIG_CD_PARAGRAPH || !(PabFlags(ParagraphDefinitionOf(node, c)) & 0x0001)) return false;
  }
  const bool textLike = IsTextKind(k) || IsDelimitedKind(k);
  if (textLike) {
    // A run that opens with an effect record was counted at that record, so the text, or the BEGIN
    // around it, that follows must not count it again.
    bool afterEffect = p == SIG_CD_TEXTEFFECT || p == SIG_CD_BIDI_TEXTEFFECT;
    if (afterEffect && (IsTextRecord(s) || (s == SIG_CD_BEGIN && IsTextRecord(NodeBracketed(node)))))
      return false;
    // Non-blank means that the next text record holds at least one byte, so a run of spaces
    // qualifies. The look ahead stops at a cell, a hotspot's end or a paragraph reference, so text
    // beyond these does not count for this run.
    if (k == kKindNonBlankText) {
      const RecordNode* n = node;
      while (n && !IsTextRecord(n->signature) && !IsCell(n->signature) &&
             !IsHotspotEndRecord(n->signature) && n->signature != SIG_CD_PABREFERENCE)
        n = NextLiveNode(n);
      if (!n || !IsTextRecord(n->signature) || n->length <= 8) return false;
    }
  }
  if (k == kKindTable && IsTableBegin(s) && c->pretablePending) return false;

  // The record examined.
  const RecordNode* examined = node;
  // A BEGIN carries only the type it names, so the tests below read the bracketed record instead:
  // the first one of that type before another BEGIN or an END, or failing that the record right
  // after the BEGIN.
  if (s == SIG_CD_BEGIN) {
    WORD type = NodeBracketed(node);
    if (e->relation != kRelationInside && !IsSignatureInList(d->beginTypes, 4, type)) return false;
    const RecordNode* n = NextLiveNode(node);
    examined = n;
    for (; n && n->signature != SIG_CD_BEGIN && n->signature != SIG_CD_END; n = NextLiveNode(n))
      if (n->signature == type) {
        examined = n;
        break;
      }
    if (!examined) return false;
  }
  const WORD t = examined->signature;

  // Once the target's leading records have been entered, its inside begins at the first record
  // that is not one of them, and no further count is made. A record within another bracket is
  // judged by that bracket's type, so the bracket is passed over whole.
  if (e->insideEntered && e->relation == kRelationInside) {
    WORD m = t;
    if (s == SIG_CD_BEGIN || s == SIG_CD_END)
      m = NodeBracketed(node);
    else if (innermost && !IsSignatureInList(d->beginSignatures, 4, innermost))
      m = innermost;
    return !IsSignatureInList(d->memberSignatures, 8, m);
  }
  // The BEGIN around this record already stood for the target.
  if (s != SIG_CD_BEGIN && innermost && IsSignatureInList(d->beginSignatures, 4, innermost))
    return false;
  // kKindRecord takes any record, and a paragraph kind may begin at the item's first record
  // whatever its signature, since an item can open without a paragraph record.
  if (k != kKindRecord && !(IsParagraphKind(k) && c->recordNumber == 1) &&
      !IsSignatureInList(d->beginSignatures, 4, t))
    return false;
  // Only cells at the nesting of the enclosing element count; a cell of a table nested inside it
  // is no row or column of that table.
  if ((k == kKindRow || k == kKindColumn) && IsCell(s) && e->activePrev &&
      e->activePrev->savedTableNesting != c->tableNesting)
    return false;

  const BYTE* x = examined->bytes;
  const DWORD xl = examined->length;
  if (d->typeCount) {
    if (d->typeOffset + 2u > xl) return false;
    WORD type = ReadWordLE(x, d->typeOffset);
    bool found = false;
    for (WORD i = 0; i < d->typeCount; ++i) found = found || type == d->typeValues[i];
    if (!found) return false;
  }
  // A single excluded bit refuses the record, while one required bit is enough below. A record too
  // short to hold the flags is refused in both cases.
  for (DWORD i = 0; i < d->excludeCount; ++i)
    if (d->excludeOffset + 4 > xl || (ReadDwordLE(x, d->excludeOffset) & d->excludeMasks[i]))
      return false;
  if (d->requireCount) {
    if (d->requireOffset + 4 > xl) return false;
    DWORD word = ReadDwordLE(x, d->requireOffset);
    bool found = false;
    for (DWORD i = 0; i < d->requireCount; ++i) found = found || (word & d->requireMasks[i]);
    if (!found) return false;
  }
  if (k == kKindActionHotspot && (xl < 10 || !(ReadDwordLE(x, 6) & 0x110))) return false;

  // These tests come before the count, so occurrences number only the targets that match: number 2
  // with a text means the second paragraph holding that text, not the item's second paragraph.
  if (d->beginDelimiter || (e->hasMatchText && e->matchMode != kMatchNone)) {
    if (e->hasMatchText && (e->matchMode == kMatchId || e->matchMode == kMatchName)) {
      if (!IdentityMatches(e, node)) return false;
    } else if (!TextMatches(e, d, TextRecordToTest(e, node, textLike))) {
      return false;
    }
  }

  // For kinds whose record carries its own position, the count is read rather than kept: a byte of
  // 0 gives occurrence 1, and 3 gives 4. Testing the same record again then does no harm, whereas
  // the counter below rises with each call.
  if (d->ordinalOffset) {
    if (d->ordinalOffset >= xl) return false;
    e->occurrence = static_cast<DWORD>(x[d->ordinalOffset]) + 1;
  } else {
    ++e->occurrence;
  }
  // Recorded before the number filter, so the census also holds the occurrences that are not
  // wanted.
  if (OccurrenceCensus* census = c->chunk && c->chunk->state ? c->chunk->state->Census : nullptr;
      census && census->element == e)
    census->seen.push_back(e->occurrence);
  if (!OccurrencePasses(e, e->occurrence)) return false;

  *single = (s == SIG_CD_BEGIN || (textLike && t == SIG_CD_TEXTEFFECT)) ? 0 : d->singleRecord;
  // Bytes 4 to 7 of the text record are the run's font, kept for TargetEndsHere to compare with
  // later text.
  if (k == kKindStylizedText && t == SIG_CD_TEXT && xl >= 8) std::memcpy(e->targetFont, x + 4, 4);
  // The target is found but its inside has not begun: the mark makes the next calls look for the
  // first record past these members.
  if (e->relation == kRelationInside && IsSignatureInList(d->memberSignatures, 8, t)) {
    e->insideEntered = 1;
    return false;
  }
  return true;
}

// Tells whether e's target ends at this record. *endBefore set to 1 means the target ended ahead
// of the record, which is not part of it; 0 means the record is its last. beganHere keeps a record
// that has just begun the target from ending it too. Nothing in e or c is changed.
bool TargetEndsHere(chunkdef_info* e, const BYTE* r, WORD s, WORD p, DWORD* endBefore,
                    bool beganHere, ProcessingContext* c) {
  *endBefore = 0;
  const ChunkTargetDef* d = GetTargetDef(e->kind);
  const RecordNode* node = c->currentNode;
  if (!d || !node || node->bytes != r) return false;
  if (s == SIG_CD_HOTSPOTBEGIN && p == SIG_CD_V4HOTSPOTBEGIN) return false;
  const WORD k = e->kind;
  const DWORD length = node->length;
  const bool exclusive = d->endExclusive != 0;
  bool ends = false;

  // The end of a target whose number is not wanted is no end. Kinds that read their position from
  // the record are not checked again here. A false result also clears endBefore, so callers do not
  // act on a stale value.
  auto finish = [&](bool result) {
    if (result && !d->ordinalOffset && !OccurrencePasses(e, e->occurrence))
      result = false;
    if (!result) *endBefore = 0;
    return result;
  };

  if (!beganHere && SectionEndsParagraph(e, c)) {
    *endBefore = 1;
    return finish(true);
  }
  if (IsTextKind(k)) {
    // An effect record and the text after it are one run, so this text does not end it; an effect
    // record after text opens a new run and ends the old one ahead of itself.
    if (s == SIG_CD_TEXT && p == SIG_CD_TEXTEFFECT) return false;
    if (s == SIG_CD_TEXTEFFECT && p == SIG_CD_TEXT) {
      *endBefore = 1;
      return finish(true);
    }
  }
  // For a delimited kind no record ends the target unless its run closes with one of the two
  // delimiters. Passing this test is not enough: the rules below must also accept the record.
  if (d->endDelimiters[0]) {
    const RecordNode* t = DelimitedEndRecord(node);
    if (!t) return false;
    if (!EndsWithDelimiter(t, d->endDelimiters[0]) && !EndsWithDelimiter(t, d->endDelimiters[1]))
      return false;
  }
  // A paragraph that lies in a layer ends before the layer's end: the END belongs to the
  // paragraph that holds the layer, and a paragraph ending past it would cut the bracket.
  if (IsParagraphKind(k) && !beganHere && s == SIG_CD_END &&
      Bracketed(r, s, length) == SIG_CD_LAYER && c->layerDepth < e->savedLayerDepth) {
    *endBefore = 1;
    return finish(true);
  }
  const WORD innermost = Innermost(c);
  if (s == SIG_CD_END) {
    WORD type = Bracketed(r, s, length);
    if (k == kKindOleObject) {
      ends = type == SIG_CD_OLEBEGIN;
    } else if (k == kKindGraphic) {
      // A picture whose END is followed by a 0xFFF4 bracket goes on into that bracket. Otherwise
      // the picture's own END is its last record, and an END of another type ends it ahead of
      // itself.
      const RecordNode* next = NextLiveNode(node);
      if (type == SIG_CD_GRAPHIC && next && next->signature == SIG_CD_BEGIN &&
          NodeBracketed(next) == 0xFFF4)
        return false;
      *endBefore = type != SIG_CD_GRAPHIC;
      ends = true;
    } else {
      // The second test is for hotspot kinds whose closing END names the hotspot's begin instead
      // of its end.
      ends = IsSignatureInList(d->endSignatures, 7, type) ||
             (IsSignatureInList(d->endSignatures, 7, SIG_CD_V4HOTSPOTEND) &&
              ClosesHotspotBracket(type));
    }
    return finish(ends);
  }
  // Inside the bracket that began the target only its END closes it, except that the inside of a
  // target stops at one of the kind's end signatures.
  if (innermost && IsSignatureInList(d->beginSignatures, 4, innermost))
    return finish(e->relation == kRelationInside && IsSignatureInList(d->endSignatures, 7, s));

  switch (k) {
    case kKindStylizedText:
    case kKindRawText:
      if (s != SIG_CD_TEXT) return finish(true);
      if (k == kKindStylizedText && length >= 8 && std::memcmp(r + 4, e->targetFont, 4) != 0)
        return finish(true);
      *endBefore = exclusive;
      return finish(true);
    case kKindRow:
      if (IsTableEnd(s)) {
        *endBefore = exclusive;
        return finish(true);
      }
      // A cell whose byte 3 is 0 opens the next row and so ends this one; cells with 1, 2 and so
      // on continue it. The nesting test keeps the cells of a nested table from ending the outer
      // row.
      if (IsCell(s) && length > 3 && r[3] == 0 &&
          (!e->activePrev || e->activePrev->savedTableNesting == c->tableNesting)) {
        *endBefore = exclusive;
        return finish(true);
      }
      return false;
    case kKindColumn:
      if (IsTableEnd(s) ||
          (IsCell(s) && (!e->activePrev || e->activePrev->savedTableNesting == c->tableNesting))) {
        *endBefore = exclusive;
        return finish(true);
      }
      return false;
    case kKindGraphic: {
      bool member = (s >= 149 && s <= 160) || s == SIG_CD_IMAGESEGMENT ||
                    s == SIG_CD_IMAGEHEADER || s == 82 || s == 0xFFCA || s == 0xFF76 ||
                    s == SIG_CD_IDNAME || s == 0xFFF4 || s == 0xFFF5 || s == 0xFFF9 ||
                    s == 0xFFC4 || s == 0xFFF6 || s == 0xFFF8 || s == 0xFFF2 || s == 0xFF75 ||
                    (s == SIG_CD_BEGIN &&
                     (Bracketed(r, s, length) == 0xFFF4 || Bracketed(r, s, length) == 0xFFF5));
      // A second graphic record starts another picture, so it ends this one though it is in the
      // list; the one that began the target does not.
      if (member && !(s == SIG_CD_GRAPHIC && !beganHere)) return false;
      *endBefore = exclusive;
      return finish(true);
    }
    case kKindParagraph:
    case kKindParagraphList:
    case kKindBulletList:
    case kKindNumberList:
    case kKindTextParagraph:
      if (beganHere) return false;
      // Inside a large paragraph its paragraph records continue it: its end record ends it.
      if (c->largeParagraphOpen && (s == SIG_CD_PARAGRAPH || s == SIG_CD_PABREFERENCE)) return false;
      // A table's records are its own from the bracket around its pre-table record on.
      if (s == SIG_CD_PARAGRAPH ||
          (s == SIG_CD_PABREFERENCE && p != SIG_CD_PARAGRAPH && p != SIG_CD_PABDEFINITION) ||
          IsTableBegin(s) || IsCell(s) || IsTableEnd(s) || s == SIG_CD_PRETABLEBEGIN ||
          (s == SIG_CD_BEGIN && Bracketed(r, s, length) == SIG_CD_PRETABLEBEGIN)) {
        *endBefore = exclusive;
        return finish(true);
      }
      // endBefore stays 0, so the record with the end flag is still part of the large paragraph.
      if (s == SIG_CD_LARGE_PARAGRAPH && length >= kLargeParagraphFlagsAt + 2 &&
          (ReadWordLE(r, kLargeParagraphFlagsAt) & kLargeParagraphEnd))
        return finish(true);
      return false;
    case kKindRecord:
      return finish(true);
    default:
      if (!IsSignatureInList(d->endSignatures, 7, s)) return false;
      *endBefore = exclusive;
      return finish(true);
  }
}

// Moves the cursor over the chain of elements for one record, in up to three passes: begin pending
// elements going forward, end matched ones going back, and let the ending record begin the next
// target. The chunk opens when nothing is pending. Depths, nesting and recordNumber in c must
// already be those of this record. The status of the chunk handlers is returned.
STATUS MatchChunkDefinition(const BYTE* r, WORD s, DWORD length, ProcessingContext* c) {
  // -1 means that an element began at this record, 1 that one ended, 0 neither.
  int began = 0;
  bool stop = false;
  DWORD single = 0;
  DWORD endBefore = 0;
  int ended = 0;
  STATUS status = 0;
  const WORD p = c->previousSignature;
  const WORD bracketed = Bracketed(r, s, length);

  // A begin that an earlier record announced.
  chunkdef_info* e = c->pendingElement;
  // An earlier target ended with the record before this one as its last. If that was record 40,
  // beginAtRecord holds 41, and the element begins here without a further test.
  if (e && e->beginAtRecord && e->beginAtRecord == static_cast<DWORD>(c->recordNumber)) {
    e->beginAtRecord = 0;
    BeginElement(e, c, false, true);
    began = -1;
  }
  e = c->pendingElement;
  // An item that opens without a paragraph record still has a first paragraph, which is counted
  // here. For number 3 the count starts at 1, and the next two paragraphs that begin bring it to
  // 3.
  if (e && IsParagraphKind(e->kind) &&
      (e->relation == kRelationBefore || e->relation == kRelationEndsWith) &&
      c->recordNumber == 1 && s != SIG_CD_PARAGRAPH && !OpensSection(c->currentNode) &&
      e->numberCount > 0 && e->numbers[0] > 1)
    e->occurrence = 1;

  // Begin phase.
  for (e = c->pendingElement; e && !e->finished && !stop;) {
    switch (e->relation) {
      case kRelationBefore:
        // Nothing lies before the first record or paragraph, so the element does not begin and no
        // chunk opens.
        if ((e->kind == kKindRecord || IsParagraphKind(e->kind)) && e->numberCount >= 1 &&
            e->numbers[0] == 1)
          return 0;
        [[fallthrough]];
      case kRelationEverything:
      case kRelationEndsWith:
        // These relations begin at once, wherever the pass stands; their target is looked for only
        // in the end phase.
        BeginElement(e, c, false, true);
        e = e->activeNext;
        began = -1;
        break;
      case kRelationAfter: {
        const DWORD counted = e->occurrence;
        bool begins = TargetBeginsHere(e, r, s, p, &single, c);
        if (e->kind == kKindTable && e->afterTableNesting) {
          // Inside the wanted table a nested table begins and ends: neither is counted, and
          // only the wanted table's own end begins what follows it.
          e->occurrence = counted;
          begins = false;
          // A nested table's end leaves the nesting too high: with the wanted table at 1, an inner
          // end shows 1 and is skipped, and the table's own end shows 0.
          if (IsTableEnd(s) && c->tableNesting != e->afterTableNesting - 1) {
            stop = true;
            break;
          }
        } else if (e->kind == kKindTable && begins && OccurrencePasses(e, e->occurrence)) {
          e->afterTableNesting = c->tableNesting;  // counted from the bracket before the table on
        }
        if (begins) {
          // Where the target lies, for the section edges that end a paragraph.
          e->savedSectionDepth = c->sectionDepth;
          e->savedLayerDepth = c->layerDepth;
        }
        bool ends = single;
        if (!ends && !begins && e->occurrence != counted) {
          // The next target of the kind begins here (a paragraph record begins one paragraph
          // and ends the one before): the target counted so far may end at this record.
          const DWORD next = e->occurrence;
          // For "after paragraph 2", the third paragraph record raises the count to 3, which is
          // not wanted. Put back to 2, the count lets the end test accept the second paragraph as
          // ended here. At the first paragraph record the count put back is 0, nothing ends, and 1
          // is restored.
          e->occurrence = counted;
          ends = TargetEndsHere(e, r, s, p, &endBefore, false, c);
          if (!ends) e->occurrence = next;
        } else if (!ends) {
          ends = TargetEndsHere(e, r, s, p, &endBefore, begins, c);
        }
        if (!ends) {
          stop = true;
          break;
        }
        // With endBefore this record is already the first one after the target. Otherwise it is
        // the target's last, and the element has to wait for the next record.
        if (endBefore) {
          BeginElement(e, c, false, true);
          e = e->activeNext;
          began = -1;
        } else {
          e->beginAtRecord = static_cast<DWORD>(c->recordNumber) + 1;
          stop = true;
        }
        break;
      }
      case kRelationContains:
      case kRelationInside:
        if (!TargetBeginsHere(e, r, s, p, &single, c)) {
          // The cell fits the row but not its column, or the reverse. Stepping back one element
          // makes both be tested again at the next cell; without it the second would be sought
          // without the first being checked anew.
          if (IsCell(s) && IsRowOrColumn(c->pendingElement) && IsRowOrColumn(c->matchedElement) &&
              e->activePrev) {
            e = e->activePrev;
            c->pendingElement = e;
            c->matchedElement = e->activePrev;
          }
          stop = true;
          break;
        }
        // A target of one record opens, fills and closes the chunk in this call. The cursor is not
        // moved, so a later record can match the same element again.
        if (single && !e->activeNext && !c->inChunk) {
          c->inChunk = 1;
          status = HandleChunkStart(r, s, length, c);
          if (!status) status = ApplyActionToRecord(r, s, length, c);
          if (!status) status = HandleChunkEnd(r, s, length, c);
          c->recordConsumed = 1;
          CloseChunk(c);
          return status;
        }
        // Only a numbered target restarts the count of the element inside it. Without a number the
        // inner count runs on from one target to the next.
        BeginElement(e, c, false, e->numbers[0] != 0);
        e = e->activeNext;
        began = -1;
        break;
      case kRelationOutside:
        // A target of one record at this place is stepped over, and the part outside it begins at
        // the next record.
        if (TargetBeginsHere(e, r, s, p, &single, c) && single) {
          e->beginAtRecord = static_cast<DWORD>(c->recordNumber) + 1;
          stop = true;
          break;
        }
        BeginElement(e, c, false, true);
        e = e->activeNext;
        began = -1;
        break;
      case kRelationStartsWith:
        if (!TargetBeginsHere(e, r, s, p, &single, c)) {
          stop = true;
          break;
        }
        BeginElement(e, c, false, true);
        e = e->activeNext;
        began = -1;
        break;
      default:
        stop = true;
        break;
    }
  }
  // The record that completes the chain opens the chunk, and returning here keeps it from also
  // ending an element.
  if (!c->pendingElement && !c->inChunk) {
    c->inChunk = 1;
    return HandleChunkStart(r, s, length, c);
  }
  if (began == -1) return 0;

  // Records of targets nested in the matched one end nothing.
  e = c->matchedElement;
  if (e && (e->relation == kRelationContains || e->relation == kRelationInside) &&
      !MayEndHere(e, s, bracketed, c))
    return 0;

  // End phase.
  stop = false;
  bool lastBeginSucceeded = false;
  // Goes outward from the last element begun, as one record can end several targets, such as a
  // paragraph and the cell around it. The first element that does not end stops the walk.
  for (e = c->matchedElement; e && !stop;) {
    switch (e->relation) {
      // These relations have no end of their own: they last until an element further out ends.
      case kRelationEverything:
      case kRelationAfter:
      case kRelationStartsWith:
        e = e->activePrev;
        break;
      case kRelationOutside:
      case kRelationBefore:
        // Here the beginning of the target is what ends the element, since the element covers what
        // comes ahead of it.
        lastBeginSucceeded = TargetBeginsHere(e, r, s, p, &single, c);
        if (!lastBeginSucceeded) {
          stop = true;
          break;
        }
        c->pendingElement = e;
        c->matchedElement = e->activePrev;
        ++ended;
        if (e->relation == kRelationBefore) {
          // The finished mark stops the begin phase at this element, so what follows the target is
          // not taken for a new part before it.
          e->finished = 1;
          if (e->activePrev) e->activePrev->finished = 1;
        }
        e = e->activePrev;
        began = 1;
        break;
      case kRelationContains:
      case kRelationInside: {
        if (!TargetEndsHere(e, r, s, p, &endBefore, false, c)) {
          stop = true;
          break;
        }
        chunkdef_info* ending = e;
        c->pendingElement = e;
        c->matchedElement = e->activePrev;
        ++ended;
        e = e->activePrev;
        // A column ends at every cell, and the row is stepped back with it, so the next cell must
        // fit both again.
        if (IsCell(s) && e && e->kind == kKindRow && ending->kind == kKindColumn) {
          c->pendingElement = e;
          c->matchedElement = e->activePrev;
          e = e->activePrev;
        }
        began = 1;
        // The target ended ahead of this record, so the chunk is closed before the record could be
        // applied to it.
        if (endBefore && c->inChunk) {
          status = HandleChunkEnd(r, s, length, c);
          CloseChunk(c);
        }
        chunkdef_info* pending = c->pendingElement;
        chunkdef_info* matched = c->matchedElement;
        // One record must not end both elements of a pair of the same kind, one containing and one
        // inside, and one table end closes one table only. Without this stop the walk would go on
        // to the outer element.
        if ((pending && matched && pending->kind == matched->kind &&
             ((pending->relation == kRelationContains && matched->relation == kRelationInside) ||
              (pending->relation == kRelationInside && matched->relation == kRelationContains))) ||
            (pending && pending->kind == kKindTable && IsTableEnd(s)))
          stop = true;
        break;
      }
      case kRelationEndsWith: {
        lastBeginSucceeded = TargetBeginsHere(e, r, s, p, &single, c);
        // A target of one record ends where it begins; a longer one must reach its own end, as the
        // chunk includes it.
        if (!single && !TargetEndsHere(e, r, s, p, &endBefore, lastBeginSucceeded, c)) {
          stop = true;
          break;
        }
        c->pendingElement = e;
        c->matchedElement = e->activePrev;
        ++ended;
        e->finished = 1;
        e->insideEntered = 0;
        if (e->activePrev) e->activePrev->finished = 1;
        e = e->activePrev;
        began = 1;
        break;
      }
      default:
        stop = true;
        break;
    }
  }

  // The chunk closes.
  chunkdef_info* pending = c->pendingElement;
  // While the chunk is open nothing was pending, so a pending element now means that one has just
  // ended. perRecord then says whether this record is still the chunk's last or already lies past
  // it.
  if (pending && c->inChunk && !status) {
    bool perRecord = true;
    if (IsTableEnd(s) && ended > 1) {
      perRecord = false;
    } else if (pending->relation == kRelationInside || pending->relation == kRelationBefore ||
               pending->relation == kRelationOutside) {
      status = HandleChunkEnd(r, s, length, c);
      CloseChunk(c);
      perRecord = false;
    } else if (IsCell(s)) {
      perRecord = false;
    } else if (pending->kind == kKindStylizedText && s == SIG_CD_TEXT) {
      perRecord = false;
    } else if (pending->kind == kKindGraphic &&
               ((s == SIG_CD_GRAPHIC && !lastBeginSucceeded) ||
                ((s < 149 || s > 160) && !(s == SIG_CD_END && !endBefore)))) {
      perRecord = false;
    } else if (IsParagraphKind(pending->kind) &&
               (s == SIG_CD_PARAGRAPH || IsTableBegin(s) || IsCell(s) || IsTableEnd(s) ||
                s == SIG_CD_PRETABLEBEGIN)) {
      perRecord = false;
    }
    if (perRecord && c->inChunk) {
      status = ApplyActionToRecord(r, s, length, c);
      c->recordConsumed = 1;
    }
    // If applying the action failed, the chunk is left open and the error is returned as it is.
    if (!status && c->inChunk) {
      status = HandleChunkEnd(r, s, length, c);
      CloseChunk(c);
    }
  }

  // A cell (or a new styled run, or the paragraph record that ends a paragraph) that ends a
  // target can begin the next one.
  if (began != 0 && !status &&
      (IsCell(s) || (s == SIG_CD_TEXT && c->pendingElement &&
                     c->pendingElement->kind == kKindStylizedText) ||
       (s == SIG_CD_PARAGRAPH && c->pendingElement && IsParagraphKind(c->pendingElement->kind)))) {
    stop = false;
    for (e = c->pendingElement; e && !stop;) {
      switch (e->relation) {
        case kRelationEverything:
          // Restarting keeps the count of the next element, so numbering goes on from the target
          // that has just ended.
          BeginElement(e, c, true, false);
          e = e->activeNext;
          began = -1;
          break;
        case kRelationOutside:
        case kRelationAfter: {
          bool begins = TargetBeginsHere(e, r, s, p, &single, c);
          if (!TargetEndsHere(e, r, s, p, &endBefore, begins, c)) {
            stop = true;
            break;
          }
          BeginElement(e, c, true, false);
          e = e->activeNext;
          began = -1;
          break;
        }
        case kRelationContains:
        case kRelationInside:
        case kRelationStartsWith: {
          if (!TargetBeginsHere(e, r, s, p, &single, c)) {
            stop = true;
            break;
          }
          // The row begins only if the column inside it fits this cell too. Otherwise the row
          // stays pending, and the next cell is tested against both.
          if (IsCell(s) && e->kind == kKindRow && e->activeNext &&
              e->activeNext->kind == kKindColumn) {
            DWORD columnSingle = 0;
            if (!TargetBeginsHere(e->activeNext, r, s, p, &columnSingle, c)) {
              stop = true;
              break;
            }
          }
          BeginElement(e, c, true, false);
          e = e->activeNext;
          began = -1;
          // The record that closed the last target now begins a new one, so it must not count as
          // dealt with.
          c->recordConsumed = 0;
          break;
        }
        default:
          stop = true;
          break;
      }
    }
    // The chunk can thus close and open again at the same record, as with two wanted cells side by
    // side.
    if (!c->pendingElement && !c->inChunk) {
      c->inChunk = 1;
      status = HandleChunkStart(r, s, length, c);
    }
  }
  return status;
}
