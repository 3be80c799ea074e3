// What a rendering knows about paragraph-definition ids: the map of consolidated ids, the ids
// hidden for this output or hidden by formulas, the list definitions met, the named paragraph
// styles as CSS rules, and the small look-ups the paragraph, list and section code share.
#pragma once

#include <cstring>
#include <string>

#include "platform/types.h"
#include "records/le.h"
#include "records/records.h"

struct RenderContext;
struct css_rule;

// A paragraph definition (0xFF82) read through a copy of its first 90 bytes, zero-filled past
// the record's end, so that fields beyond a short record read as 0.
class PabView {
 public:
  static constexpr size_t kSize = 90;
  explicit PabView(const RecordNode* node) {
    std::memset(bytes_, 0, sizeof bytes_);
    if (node && node->bytes) {
      length_ = node->length;
      std::memcpy(bytes_, node->bytes, node->length < kSize ? node->length : kSize);
    }
  }
  WORD Word(size_t at) const { return ReadWordLE(bytes_, at); }
  short Signed(size_t at) const { return static_cast<short>(Word(at)); }
  DWORD Dword(size_t at) const { return ReadDwordLE(bytes_, at); }
  WORD Id() const { return Word(4); }
  WORD Justification() const { return Word(6); }
  WORD LineSpacing() const { return Word(8); }
  WORD SpaceBefore() const { return Word(10); }
  WORD SpaceAfter() const { return Word(12); }
  WORD LeftMargin() const { return Word(14); }
  WORD RightMargin() const { return Word(16); }
  WORD FirstLineMargin() const { return Word(18); }
  WORD Tabs() const { return Word(20); }
  WORD Flags() const { return Word(62); }
  WORD Flags2() const { return Word(68); }
  bool IsList() const { return Flags() & 0x1400; }
  bool IsBulleted() const { return Flags() & 0x0400; }
  bool IsNumbered() const { return Flags() & 0x1000; }
  bool Extended() const { return length_ > 70 || (Flags2() & 0x003C); }
  DWORD length() const { return length_; }

 private:
  BYTE bytes_[kSize];
  DWORD length_ = 0;
};

// The definition in force at `record` for a mapped paragraph id: the last definition of the
// pass's table (and of the chain past a full table) whose mapped id is `id` and whose record
// number is not past `record`'s; null without a table or without such a definition. An index
// by id makes it a binary search; it is rebuilt when the table or the id map changes (whoever
// refills either in place calls InvalidateDefinitionIndex).
RecordNode* LatestDefinition(RenderContext* context, const RecordNode* record, WORD id);
void InvalidateDefinitionIndex(RenderContext* context);
// The consolidated id of a paragraph id (the id itself when the map does not hold it).
WORD MapParagraphID(const RenderContext* context, WORD id);
bool IsConsolidatedParagraphID(const RenderContext* context, WORD id);
// True and the list position when the mapped id has a hide-when formula.
bool FindHideFormulaParagraph(const RenderContext* context, WORD id, WORD* index);
bool IsHideIfFormulaParagraphID(const RenderContext* context, WORD id);
bool IsHiddenParagraphID(const RenderContext* context, WORD id);
void RegisterListDefinition(RenderContext* context, RecordNode* definition);
RecordNode* FindNumberedListDefinition(const RenderContext* context, WORD id);
RecordNode* FindBulletListDefinition(const RenderContext* context, WORD id);
RecordNode* FindListDefinition(const RenderContext* context, WORD id);

// " align='right'", " align='center'", " align='left'" (only with leftExplicit) or "" from the
// definition in force for the id at the current node.
const char* GetParagraphAlignAttribute(RenderContext* context, WORD id, bool leftExplicit);
// The margin CSS of a list element for the paragraph reference `reference`, appended to
// `tag` (the start of the tag written so far: "<ul style=\"" and the like, or empty, in which
// case a style attribute is opened and closed here). Properties that `styleText` (optional)
// already holds are not written again. Answers 0, or 1028 when there is no reference or no
// list definition before it.
STATUS WriteListIndentCSS(RenderContext* context, const RecordNode* reference, std::string* tag,
                          const char* styleText);
// Named-style rules for every style-name record from the current node to the end of the chain.
STATUS BuildStyleRulesFromStyleNames(RenderContext* context);
// True when the paragraph starting at `node` holds nothing but blank text and text bookkeeping.
bool IsEmptyParagraph(const RecordNode* node);
// The lower-cased name of a text-properties id from the note's "$TextProperties" item.
STATUS GetTextPropertyName(NOTEHANDLE note, DWORD id, char* dest, size_t size);

// The paragraph rule text of a mapped id; the first rule's text when the id has none; "" when
// there are no rules.
const char* ParagraphRuleText(const RenderContext* context, WORD id);
// The named-style rule of a mapped id, or null.
css_rule* FindNamedStyleRule(RenderContext* context, WORD id);

// Blank and tab only (an empty text is blank).
bool IsBlankText(const char* text, size_t length);
