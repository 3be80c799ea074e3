// The target property family: GetTargetProperties (2436) describes the element a chunk selects
// (tables, sections, graphics, fields, horizontal rules, layers, URL links, image maps and
// their areas) as property text; SetTargetProperties (2437) applies a property string to
// graphics, paragraphs, horizontal rules, layers and URL links.
#include "engine/target_props.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/actions.h"
#include "engine/answers.h"
#include "engine/families.h"
#include "engine/kinds.h"
#include "engine/table_props.h"
#include "item/fonts.h"
#include "platform/status.h"
#include "records/build_table.h"
#include "records/builder_support.h"
#include "records/describe.h"
#include "records/emitter.h"
#include "records/le.h"
#include "records/records.h"
#include "records/signatures.h"
#include "session/colour.h"
#include "session/fontid.h"
#include "session/fonts.h"
#include "session/propstring.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace {

// Turns the records of a selected element into property text, or applies a property string to them
// as they pass. SetUp must run first, because the other steps keep everything they remember
// between records in the TargetState it hangs on the context. Record then sends each record either
// to Describe, which only reads and collects an answer, or to SetTargetRecord, which picks a
// handler by element kind. A set handler leaves a record alone, writes others in front of it, or
// writes a replacement and zeroes the work length so the old one is dropped. Finish hands over the
// collected answer, and TargetPropsChunkEnd adds attributes still lacking and closes a bracket
// opened on the way.
bool Serves(WORD c) {
  return c == action::kGetTargetProperties || c == action::kSetTargetProperties;
}

// Where each element's HTML attributes sit in its kind's property list.
struct HtmlRange {
  // Begins the property names, as in GraphicHTMLID=.
  const char* prefix;
  // Index of the first of six consecutive properties. For a section this is 11, so its attributes
  // are 11 to 16.
  WORD first;
  // The index that asks for every property of the kind, 17 for a section but 12 for a rule.
  WORD all;
};
constexpr HtmlRange kSectionHtml{"Section", 11, 17};
constexpr HtmlRange kGraphicHtml{"Graphic", 2, 17};
constexpr HtmlRange kRuleHtml{"HR", 1, 12};
constexpr HtmlRange kLayerHtml{"Layer", 2, 17};
// The per-element flag arrays in TargetState are declared with the same six entries, so the two
// must change together.
constexpr WORD kHtmlTexts = 6;

// Per-pass state: the describers' once-flags (each writes a property once), the answer, and
// SetTargetProperties' once-flags and work block.
struct TargetState {
  // Carries the table flags from record to record, so that settings after the first table begin
  // are not described again.
  TableDescribeState table;
  DWORD graphicDone[32] = {}, ruleDone[32] = {}, layerDone[32] = {}, mapDone[32] = {},
        areaDone[32] = {};
  BYTE sectionHtml[6] = {}, graphicHtml[6] = {}, ruleHtml[6] = {}, layerHtml[6] = {};
  // Grows over the whole pass and reaches the session only in Finish.
  std::string answer;
  bool replaced = false;  // URL link target: the answer is replaced, not appended
  // SetTargetProperties.
  bool altSeen = false, captionSeen = false, htmlSeen = false, borderSeen = false,
       bracketOpened = false, targetWritten = false, linkHtmlWritten = false;
  int32_t hotspotDepth = 0;  // hotspots open inside the section being set
  // Holds the copy Editable returns. Its size is also the length WriteEdited writes.
  std::vector<BYTE> work;
};

TargetState* State(ProcessingContext* c) { return static_cast<TargetState*>(c->familyState); }

STATUS SetUp(ProcessingContext* c) {
  // The nothrow form turns a failed allocation into a status. The family state is then not set,
  // which is why Finish and TargetPropsChunkEnd test it for null.
  auto* st = new (std::nothrow) TargetState();
  if (!st) return ERR_MEMORY;
  c->familyState = st;
  return 0;
}

void Release(ProcessingContext* c) {
  delete State(c);
  // Cleared so that a later State call finds null and not a deleted block.
  c->familyState = nullptr;
}

WORD InnermostBegin(const ProcessingContext* c) {
  // The type list is indexed by depth starting at 1. With no begin open the answer is 0.
  return c->beginDepth >= 1 ? c->beginTypes[c->beginDepth] : 0;
}

// The HTML attributes of an element, for property `index` of its list (or all of them).
void DescribeHtml(const BYTE* r, DWORD length, const HtmlRange& range, WORD index,
                  BYTE done[6], std::string* out) {
  if (length < 26) return;
  // An index outside the element's six is for another describer. With the section range, 11 to 16
  // and 17 go on, while 3 returns here.
  if (index != range.all && (index < range.first || index >= range.first + kHtmlTexts)) return;
  char text[kSessionTextSlotSize] = "";
  // The done flags are passed along with each record, so a property already given is not repeated
  // when the element shows a second attribute record.
  if (FormatHTMLAttributes(r, text, sizeof text, range.prefix, index, range.first, range.all,
                           done, false) == 0)
    out->append(text);
}

// --- GetTargetProperties ------------------------------------------------------------------------

STATUS Describe(RecordWork& w, WORD s, ProcessingContext* c) {
  TargetState* st = State(c);
  // The argument roles differ between the two actions: here the first is the property index and
  // the second the kind, while SetTargetRecord reads the kind from the first.
  const WORD index = static_cast<WORD>(c->actionArg1);
  const BYTE* r = w.record;
  const DWORD n = w.length;
  std::string* out = &st->answer;
  switch (c->actionArg2) {
    case kKindTable:
      return DescribeTableRecord(r, s, n, index, 0, &st->table, out, c);
    case kKindSection:
      // Only an attribute record directly inside a hotspot counts as the section's. One inside
      // another bracket, such as a graphic's, is passed over.
      if (s == SIG_CD_IDNAME && InnermostBegin(c) == SIG_CD_V4HOTSPOTBEGIN)
        DescribeHtml(r, n, kSectionHtml, index, st->sectionHtml, out);
      return 0;
    case kKindGraphic:
      if (s == SIG_CD_ALTTEXT) return DescribeAltText(r, n, out, index, st->graphicDone);
      if (s == SIG_CD_CAPTION) return DescribeCaption(r, n, out, index, st->graphicDone);
      if (s == SIG_CD_IDNAME) DescribeHtml(r, n, kGraphicHtml, index, st->graphicHtml, out);
      return 0;
    case kKindField:
      // The name of the first field: its length at 30, after three texts whose lengths are at
      // 22, 24 and 28, from offset 36.
      if (s == SIG_CD_FIELD && !c->actionDone && n >= 36) {
        // Set before the bounds check, so the first field record of 36 bytes or more settles the
        // answer even when its name does not fit.
        c->actionDone = 1;
        // With text lengths 10, 4 and 0 the name starts at 36 + 14 = 50. If it is 5 bytes long,
        // the record must hold at least 55. The sums are 32-bit, so four 16-bit lengths cannot
        // overflow them.
        const DWORD at = 36u + ReadWordLE(r, 22) + ReadWordLE(r, 24) + ReadWordLE(r, 28);
        const DWORD length = ReadWordLE(r, 30);
        if (at + length > n) return 0;  // a short record answers nothing
        out->append("Fieldname=");
        out->append(reinterpret_cast<const char*>(r) + at, length);
      }
      return 0;
    case kKindHr:
      if (s == SIG_CD_HORIZONTALRULE) return DescribeHRProperties(c->currentNode, out, index, st->ruleDone);
      if (s == SIG_CD_IDNAME) DescribeHtml(r, n, kRuleHtml, index, st->ruleHtml, out);
      return 0;
    case kKindLayer:
      if (s == SIG_CD_POSITIONING) return DescribeLayerPosition(r, n, out, index, st->layerDone);
      if (s == SIG_CD_IDNAME) DescribeHtml(r, n, kLayerHtml, index, st->layerHtml, out);
      return 0;
    case kKindUrlLink:
      if (s == SIG_CD_TARGET && n >= 12) {
        // The stated length is cut to the bytes really present: a length of 20 in a 27-byte record
        // gives 15. The strnlen below also stops at a terminator, which TargetRecord stores after
        // the text.
        const DWORD length = std::min<DWORD>(ReadWordLE(r, 4), n - 12);
        const char* text = reinterpret_cast<const char*>(r) + 12;
        *out = "Target=" + std::string(text, strnlen(text, length));
        // The answer was assigned, not appended, so with several target records the last one wins.
        // This flag makes Finish overwrite the return text, and it stays false when no target was
        // met.
        st->replaced = true;
      }
      return 0;
    case kKindImageMap:
      // No signature test here: each record of the chunk goes to the describer, as a node and not
      // as bytes.
      return DescribeImageMap(c->currentNode, out, index, st->mapDone);
    case kKindGraphicHotspot:
      return DescribeMapArea(c->currentNode, out, index, st->areaDone);
    default:
      return 0;
  }
}

// --- SetTargetProperties ------------------------------------------------------------------------

bool Has(const char* props, const char* key) {
  char value[kSessionTextSlotSize];
  return GetPropertyValue(props, key, value) != 0;
}
// An absent key gives an empty string, which StyleCaption and the layer's scheme and repeat
// settings take as no change.
std::string Value(const char* props, const char* key) {
  char value[kSessionTextSlotSize] = "";
  return GetPropertyValue(props, key, value) ? std::string(value) : std::string();
}

// The six HTML attribute keys of an element: <prefix>HTMLID= ... <prefix>HTMLName=, or a link's
// ID= ... Name= (prefix null).
struct HtmlKeys {
  std::string keys[kHtmlTexts];
  explicit HtmlKeys(const char* prefix) {
    // The order is that of the length words in an attribute record. HtmlRecord uses one index for
    // both, so reordering the names would store texts under the wrong attribute.
    static const char* const kNames[kHtmlTexts] = {"ID=", "Class=", "Style=", "Title=", "Other=",
                                                   "Name="};
    for (WORD i = 0; i < kHtmlTexts; ++i)
      keys[i] = prefix ? std::string(prefix) + "HTML" + kNames[i] : std::string(kNames[i]);
  }
  // Needed for links, whose keys have no common prefix that a single search could find, unlike
  // GraphicHTML or LayerHTML.
  bool AnyGiven(const char* props) const {
    for (const std::string& k : keys)
      if (Has(props, k.c_str())) return true;
    return false;
  }
};

// Covers the signature, the record length, six text lengths at offsets 4 to 14, and ten further
// bytes that are carried over from an old record.
constexpr size_t kHtmlFixed = 26;

// An HTML attribute record with the given texts in place of the old ones (null `old`: a new
// record with the given texts only). Texts are cut to what a record holds.
std::vector<BYTE> HtmlRecord(const BYTE* old, DWORD oldLength, const HtmlKeys& keys,
                             const char* props) {
  std::vector<BYTE> out(kHtmlFixed, 0);
  std::vector<std::string> texts(kHtmlTexts);
  size_t at = kHtmlFixed;
  // An old record too short for its fixed part is treated like no old record, so none of its texts
  // are kept.
  const bool valid = old && oldLength >= kHtmlFixed;
  if (valid) std::memcpy(out.data(), old, kHtmlFixed);
  for (WORD i = 0; i < kHtmlTexts; ++i) {
    const WORD oldSize = valid ? ReadWordLE(old, 4 + 2 * i) : 0;
    char value[kSessionTextSlotSize];
    if (GetPropertyValue(props, keys.keys[i].c_str(), value))
      texts[i] = value;
    else if (valid && at + oldSize <= oldLength)
      texts[i].assign(reinterpret_cast<const char*>(old) + at, oldSize);
    // Moves by the old size even when the text was replaced, because this is a position in the old
    // record. Old sizes 3 and 5 put the texts at 26 and 29, and the third at 34.
    at += oldSize;
  }
  size_t total = kHtmlFixed;
  for (WORD i = 0; i < kHtmlTexts; ++i) {
    // Keeps the whole record within 65000 bytes, so its length fits a 16-bit word. After a first
    // text of 40000 the total is 40026, and a second of 30000 is cut to 24974.
    if (total + texts[i].size() > 65000) texts[i].resize(65000 - std::min<size_t>(total, 65000));
    // The data pointer is fetched anew each time, since the insert below may move the buffer.
    WriteWordLE(out.data(), 4 + 2 * i, static_cast<WORD>(texts[i].size()));
    out.insert(out.end(), texts[i].begin(), texts[i].end());
    total += texts[i].size();
  }
  WriteWordLE(out.data(), 0, SIG_CD_IDNAME);
  WriteWordLE(out.data(), 2, static_cast<WORD>(out.size()));
  return out;
}

// A text record with a fixed part of `fixed` bytes (copied from `old` when given) and `text`
// after it, its length at 4 and in the length word.
std::vector<BYTE> TextRecord(WORD signature, const BYTE* old, DWORD oldLength, size_t fixed,
                             const std::string& text) {
  std::vector<BYTE> out(fixed, 0);
  // The old fixed part brings over fields this function does not know. The signature and both
  // lengths are overwritten afterwards, so their old values do not survive.
  if (old) std::memcpy(out.data(), old, std::min<size_t>(fixed, oldLength));
  // With the largest fixed part used here, 28 bytes, the record is at most 65028 long and still
  // fits its length word. No terminator is added; TargetRecord brings its own.
  const size_t n = std::min<size_t>(text.size(), 65000);
  out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
  WriteWordLE(out.data(), 0, signature);
  WriteWordLE(out.data(), 2, static_cast<WORD>(out.size()));
  WriteWordLE(out.data(), 4, static_cast<WORD>(n));
  return out;
}

STATUS Emit(const std::vector<BYTE>& r, ProcessingContext* c) {
  MarkModified(c);
  // Signatures from 0xFF00 up fill the whole word and are passed as they stand. For others the
  // high byte is not part of the type, so only the first byte is passed.
  return EmitSourceRecord(c, r.data(), ReadWordLE(r.data(), 0) >= 0xFF00 ? ReadWordLE(r.data(), 0)
                                                                        : r[0],
                          static_cast<DWORD>(r.size()));
}

// Writes `r` in the current record's place.
STATUS Replace(RecordWork& w, const std::vector<BYTE>& r, ProcessingContext* c) {
  // A zero length keeps the old record from being written as well. Calling Emit alone leaves it
  // in, with the new record in front of it.
  w.length = 0;
  return Emit(r, c);
}

// The caption's position and font from CaptionPosition= and CaptionFont=.
void StyleCaption(BYTE* r, const char* props, ProcessingContext* c) {
  // The writes below reach byte 16, so the caller must supply a block at least that long. Both
  // callers guarantee 28 bytes.
  const std::string position = Value(props, "CaptionPosition=");
  // Any other word leaves the position as it was, which in a new caption is 0, the same as Bottom.
  if (strncasecmp(position.c_str(), "Center", 6) == 0) r[6] = 1;
  else if (strncasecmp(position.c_str(), "Bottom", 6) == 0) r[6] = 0;
  const std::string font = Value(props, "CaptionFont=");
  if (font.empty()) return;
  FontSpec spec{};
  FontSpecMask mask{};
  ItemFaceLookup faces(c->chunk->item);
  // A font text that cannot be parsed leaves the caption's font and colour untouched, though a new
  // position has already been stored.
  if (ParseFontSpec(font.c_str(), nullptr, &faces, &spec, nullptr, &mask, nullptr) != 0) return;
  // Starts from the font the caption already has, so the change is applied on top of it.
  FontId id = FontIdFromBytes(r + 7);
  DWORD rgb = 0;
  WORD flags = 0;
  ApplyFontChange(&id, &rgb, &flags, spec, mask);
  FontIdToBytes(id, r + 7);
  // With no RGB value from the change, the colour comes from the palette entry of the font,
  // provided its index is below 16.
  if (rgb == 0 && id.color < 16) rgb = ColorPalette[id.color];
  WriteWordLE(r, 11, 1);
  // Lowest byte first: 0x00FF8040 is stored as 40, 80, FF, 0.
  r[13] = static_cast<BYTE>(rgb & 0xFF);
  r[14] = static_cast<BYTE>((rgb >> 8) & 0xFF);
  r[15] = static_cast<BYTE>((rgb >> 16) & 0xFF);
  r[16] = 0;
}

bool AsksForBorder(const char* props, bool graphic) {
  // Thickness is searched as a bare word in any case, so longer keys containing it count too.
  // Outer is matched with its exact case, and only for graphics.
  return Has(props, "BorderStyle=") || Has(props, "BorderColor=") || Has(props, "BorderEffects=") ||
         FindNoCase(props, "BorderThickness") || (graphic && std::strstr(props, "Outer"));
}

std::vector<BYTE> NewBorder(const char* props, ProcessingContext* c) {
  std::vector<BYTE> r(58, 0);
  WriteWordLE(r.data(), 0, SIG_CD_BORDERINFO);
  WriteWordLE(r.data(), 2, 58);
  // The last argument is 1 for a new record; the handlers that edit an existing border pass 0.
  ParseBorderProperties(c->session, SIG_CD_BORDERINFO, r.data(), props, 1);
  return r;
}

std::vector<BYTE> NewCaption(const char* props, ProcessingContext* c) {
  std::vector<BYTE> r = TextRecord(SIG_CD_CAPTION, nullptr, 0, 28, Value(props, "Caption="));
  StyleCaption(r.data(), props, c);
  return r;
}

// A record changed in place (a copy of it, `size` bytes at least), written in its place.
BYTE* Editable(RecordWork& w, size_t size, ProcessingContext* c) {
  std::vector<BYTE>& work = State(c)->work;
  // The returned pointer lasts only until the next call, which refills the block and may move it.
  work.assign(std::max<size_t>(size, w.length), 0);
  std::memcpy(work.data(), w.record, w.length);
  return work.data();
}
STATUS WriteEdited(RecordWork& w, WORD s, ProcessingContext* c) {
  w.length = 0;
  MarkModified(c);
  // Writes the full size of the block. The callers check the minimum length before asking for a
  // copy, so this equals the original length and the record's own length word stays right. A
  // caller that enlarges the copy must update that word.
  return EmitSourceRecord(c, State(c)->work.data(), s, static_cast<DWORD>(State(c)->work.size()));
}

// The attribute records the graphic, section or layer lacks and the property string asks for:
// written before the element's own end (a graphic's or layer's bracket end, a section's
// hotspot end), or after the chunk's last record.
STATUS WriteMissingAttributes(ProcessingContext* c) {
  TargetState* st = State(c);
  const char* props = c->actionText1 ? c->actionText1 : "";
  if (c->actionArg1 == kKindLayer) {
    // Each flag is set before its record is written. The function runs at the element's end and
    // again at the chunk's end, and the flags stop the second run from writing duplicates.
    if (st->htmlSeen || !FindNoCase(props, "LayerHTML")) return 0;
    st->htmlSeen = true;
    return Emit(HtmlRecord(nullptr, 0, HtmlKeys("Layer"), props), c);
  }
  const bool graphic = c->actionArg1 == kKindGraphic;
  // TargetPropsChunkEnd calls this for whatever kind is being set, so paragraphs, rules and links
  // leave here.
  if (!graphic && c->actionArg1 != kKindSection) return 0;
  if (!st->altSeen && Has(props, "AltText=")) {
    st->altSeen = true;
    if (STATUS e = Emit(TextRecord(SIG_CD_ALTTEXT, nullptr, 0, 12, Value(props, "AltText=")), c)) return e;
  }
  if (!st->captionSeen && Has(props, "Caption=")) {
    st->captionSeen = true;
    if (STATUS e = Emit(NewCaption(props, c), c)) return e;
  }
  // Sections use the GraphicHTML keys as well; there is no separate section prefix on the setting
  // side.
  if (!st->htmlSeen && FindNoCase(props, "GraphicHTML")) {
    st->htmlSeen = true;
    if (STATUS e = Emit(HtmlRecord(nullptr, 0, HtmlKeys("Graphic"), props), c)) return e;
  }
  if (!st->borderSeen && AsksForBorder(props, graphic)) {
    st->borderSeen = true;
    if (STATUS e = Emit(NewBorder(props, c), c)) return e;
  }
  return 0;
}

// The END record that closes the element's own bracket (graphic 153, layer 108).
bool ClosesElement(RecordWork& w, WORD s, WORD bracketed) {
  return s == SIG_CD_END && w.length >= 6 && ReadWordLE(w.record, 4) == bracketed;
}

STATUS SetGraphic(RecordWork& w, WORD s, const char* props, ProcessingContext* c) {
  TargetState* st = State(c);
  // The end record is still to be written after this returns, so the added records fall inside the
  // bracket.
  if (ClosesElement(w, s, SIG_CD_GRAPHIC)) return WriteMissingAttributes(c);
  switch (s) {
    case SIG_CD_ALTTEXT:
      if (st->altSeen) return 0;
      // Noted even when the property string has no AltText=, as the flag means the graphic has
      // such a record. Later ones are left unchanged.
      st->altSeen = true;
      if (!Has(props, "AltText=") || w.length < 12) return 0;
      return Replace(w, TextRecord(s, w.record, w.length, 12, Value(props, "AltText=")), c);
    case SIG_CD_CAPTION: {
      if (st->captionSeen || w.length < 28) return 0;
      st->captionSeen = true;
      if (!Has(props, "Caption=") && !Has(props, "CaptionPosition=") && !Has(props, "CaptionFont="))
        return 0;
      // Keeps the old text when only the position or font is given. With Caption= the record is
      // rebuilt around the new text and keeps its 28-byte fixed part.
      std::vector<BYTE> r(w.record, w.record + w.length);
      if (Has(props, "Caption=")) r = TextRecord(s, w.record, w.length, 28, Value(props, "Caption="));
      StyleCaption(r.data(), props, c);
      return Replace(w, r, c);
    }
    case SIG_CD_IDNAME:
      st->htmlSeen = true;
      if (!FindNoCase(props, "GraphicHTML")) return 0;
      return Replace(w, HtmlRecord(w.record, w.length, HtmlKeys("Graphic"), props), c);
    case SIG_CD_BORDERINFO:
      // Set before the length test, so a border record too short to edit still prevents a second
      // one from being added.
      st->borderSeen = true;
      if (w.length < 58) return 0;
      ParseBorderProperties(c->session, s, Editable(w, 58, c), props, 0);
      return WriteEdited(w, s, c);
    case SIG_CD_GRAPHIC:
      // A string without any equals sign sets nothing and needs no bracket, and a graphic directly
      // inside a graphic bracket already has one. Otherwise the begin goes in front of the
      // graphic, and TargetPropsChunkEnd must write the matching end.
      if (!std::strchr(props, '=') || InnermostBegin(c) == SIG_CD_GRAPHIC) return 0;
      st->bracketOpened = true;
      MarkModified(c);
      return EmitBeginRecord(SIG_CD_GRAPHIC, 1, &c->writer);
    default:
      return 0;
  }
}

// A section changes no record of its own; the attribute records it shows are noted, and those
// it lacks go in before the hotspot end that closes it (hotspots inside it are counted, so
// their ends are passed over).
STATUS SetSection(WORD s, ProcessingContext* c) {
  TargetState* st = State(c);
  switch (s) {
    case SIG_CD_ALTTEXT: st->altSeen = true; return 0;
    case SIG_CD_CAPTION: st->captionSeen = true; return 0;
    case SIG_CD_IDNAME: st->htmlSeen = true; return 0;
    case SIG_CD_BORDERINFO: st->borderSeen = true; return 0;
    case SIG_CD_HOTSPOTEND: case SIG_CD_V4HOTSPOTEND:
      // The section's own begin is counted too. For begin, begin, end, end the depth runs 1, 2, 1,
      // 0, and only the last end writes the attributes. An end with no begin seen is ignored.
      if (st->hotspotDepth == 0 || --st->hotspotDepth > 0) return 0;
      return WriteMissingAttributes(c);
    default:
      if (IsHotspotBegin(s)) ++st->hotspotDepth;
      return 0;
  }
}

STATUS SetParagraph(RecordWork& w, WORD s, const char* props, ProcessingContext* c) {
  if (s == SIG_CD_BORDERINFO && w.length >= 58) {
    ParseBorderProperties(c->session, s, Editable(w, 58, c), props, 0);
    return WriteEdited(w, s, c);
  }
  if (s != SIG_CD_PABREFERENCE || !AsksForBorder(props, false)) return 0;
  const RecordNode* next = c->currentNode ? NextLiveNode(c->currentNode) : nullptr;
  // A border that follows, bare or opened by its own begin record, is edited when its turn comes,
  // so adding one here would double it. With no following record nothing is added.
  if (!next || next->signature == SIG_CD_BORDERINFO ||
      (next->signature == SIG_CD_BEGIN && next->length >= 6 &&
       ReadWordLE(next->bytes, 4) == SIG_CD_BORDERINFO))
    return 0;
  return Emit(NewBorder(props, c), c);
}

STATUS SetRule(RecordWork& w, WORD s, const char* props, ProcessingContext* c) {
  TargetState* st = State(c);
  if (s == SIG_CD_HORIZONTALRULE && w.length >= 16) {
    ParseHRProperties(c->session, s, Editable(w, 16, c), props, 0);
    return WriteEdited(w, s, c);
  }
  // The rule's colour record (right after it).
  const RecordNode* previous = c->currentNode ? PreviousLiveNode(c->currentNode) : nullptr;
  // Colour records can follow other things too, so only one directly behind the rule is taken as
  // the rule's.
  if (s == SIG_CD_COLOR && w.length >= 8 && previous &&
      previous->signature == SIG_CD_HORIZONTALRULE) {
    ParseHRProperties(c->session, s, Editable(w, w.length, c), props, 0);
    return WriteEdited(w, s, c);
  }
  if (s == SIG_CD_IDNAME) {
    st->htmlSeen = true;
    if (FindNoCase(props, "HRHTML"))
      return Replace(w, HtmlRecord(w.record, w.length, HtmlKeys("HR"), props), c);
  }
  return 0;
}

STATUS SetLayer(RecordWork& w, WORD s, const char* props, ProcessingContext* c) {
  TargetState* st = State(c);
  if (ClosesElement(w, s, SIG_CD_LAYER)) return WriteMissingAttributes(c);
  auto css = [&](BYTE* at, const char* key) {
    // An absent key leaves the stored length as it is. Each length takes 12 bytes, which is why
    // Top and Left lie at 8 and 20.
    if (!Has(props, key)) return;
    CSSLength length{};
    ParseCSSLength(&length, Value(props, key).c_str(), false);
    WriteCssLength(at, length);
  };
  switch (s) {
    case SIG_CD_POSITIONING: {
      // The last field written is an 8-byte double at offset 64, hence 72.
      if (w.length < 72) return 0;
      BYTE* r = Editable(w, 72, c);
      if (Has(props, "ZIndex=")) WriteDwordLE(r, 4, static_cast<DWORD>(std::atol(Value(props, "ZIndex=").c_str())));
      css(r + 8, "Top=");
      css(r + 20, "Left=");
      const std::string scheme = Value(props, "Scheme=");
      // Names are compared whole but without regard to case. An unknown or absent scheme keeps the
      // old byte.
      if (strcasecmp(scheme.c_str(), "absolute") == 0) r[2] = 1;
      else if (strcasecmp(scheme.c_str(), "static") == 0) r[2] = 0;
      else if (strcasecmp(scheme.c_str(), "relative") == 0) r[2] = 2;
      else if (strcasecmp(scheme.c_str(), "fixed") == 0) r[2] = 3;
      if (Has(props, "BrowserLeftOffset="))
        WriteDoubleLE(r + 56, std::atof(Value(props, "BrowserLeftOffset=").c_str()));
      if (Has(props, "BrowserRightOffset="))
        WriteDoubleLE(r + 64, std::atof(Value(props, "BrowserRightOffset=").c_str()));
      return WriteEdited(w, s, c);
    }
    case SIG_CD_BOXSIZE: {
      if (w.length < 26) return 0;
      BYTE* r = Editable(w, 26, c);
      css(r + 2, "Width=");
      css(r + 14, "Height=");
      return WriteEdited(w, s, c);
    }
    case SIG_CD_BACKGROUNDPROPERTIES: {
      const std::string repeat = Value(props, "BackgroundRepeat=");
      if (w.length < 4 || repeat.empty()) return 0;
      BYTE* r = Editable(w, w.length, c);
      const char* v = repeat.c_str();
      // The first two must match in full, the rest by their beginning, so both vert and vertical
      // give 2. An unknown word writes the record back with its old value.
      if (strcasecmp(v, "once") == 0) r[2] = 1;
      else if (strcasecmp(v, "tile") == 0) r[2] = 4;
      else if (strncasecmp(v, "vert", 4) == 0) r[2] = 2;
      else if (strncasecmp(v, "horiz", 5) == 0) r[2] = 3;
      else if (strncasecmp(v, "center", 6) == 0) r[2] = 6;
      else if (strncasecmp(v, "size", 4) == 0) r[2] = 5;
      return WriteEdited(w, s, c);
    }
    case SIG_CD_HREF: {
      // The layer's shared background image, named by its resource reference.
      if (InnermostBegin(c) != SIG_CD_BACKGROUNDPROPERTIES || w.length < 34 ||
          !Has(props, "BackgroundImage="))
        return 0;
      const BYTE* r = w.record;
      // A reference whose fields differ from these values is passed on unchanged.
      if (ReadDwordLE(r, 4) != 0 || ReadWordLE(r, 8) != 3 || ReadWordLE(r, 10) != 19) return 0;
      const size_t hints = ReadWordLE(r, 14) + ReadWordLE(r, 16);
      if (34 + hints > w.length) return 0;
      const std::string name = Value(props, "BackgroundImage=");
      // Keeps the fixed part and the hints and drops the old name behind them. With 10 bytes of
      // hints, 44 bytes stay, and a name of 8 makes the record 52 long, with 8 stored at offset
      // 12.
      std::vector<BYTE> out(r, r + 34 + hints);
      out.insert(out.end(), name.begin(), name.end());
      WriteWordLE(out.data(), 12, static_cast<WORD>(name.size()));
      WriteWordLE(out.data(), 2, static_cast<WORD>(out.size()));
      return Replace(w, out, c);
    }
    case SIG_CD_IDNAME:
      st->htmlSeen = true;
      if (!FindNoCase(props, "LayerHTML")) return 0;
      return Replace(w, HtmlRecord(w.record, w.length, HtmlKeys("Layer"), props), c);
    default:
      return 0;
  }
}

std::vector<BYTE> TargetRecord(const BYTE* old, DWORD oldLength, const std::string& text) {
  std::string terminated = text;
  terminated.push_back('\0');
  std::vector<BYTE> r = TextRecord(SIG_CD_TARGET, old, oldLength, 12, terminated);
  // TextRecord counted the terminator, so the length is written again without it. For main the
  // record is 17 bytes long, but its text length is 4.
  WriteWordLE(r.data(), 4, static_cast<WORD>(text.size()));
  return r;
}

STATUS SetLink(RecordWork& w, WORD s, const char* props, ProcessingContext* c) {
  TargetState* st = State(c);
  const HtmlKeys keys(nullptr);
  const bool target = Has(props, "Target=");
  switch (s) {
    case SIG_CD_V4HOTSPOTBEGIN: {
      const RecordNode* next = c->currentNode ? NextLiveNode(c->currentNode) : nullptr;
      // Reset at each link's begin, so every link in the chunk gets its own attributes.
      st->linkHtmlWritten = false;
      // A target record right behind the begin is rewritten by the case below when it is reached.
      if (!target || (next && next->signature == SIG_CD_TARGET)) return 0;
      // The begin has to be written here, ahead of the new target, or the target would land
      // outside the link. Zeroing the length then prevents a second begin.
      if (STATUS e = EmitSourceRecord(c, w.record, s, w.length)) return e;
      w.length = 0;
      st->targetWritten = true;
      return Emit(TargetRecord(nullptr, 0, Value(props, "Target=")), c);
    }
    case SIG_CD_TARGET:
      if (!target || w.length < 12) return 0;
      return Replace(w, TargetRecord(w.record, w.length, Value(props, "Target=")), c);
    case SIG_CD_IDNAME:
      if (!keys.AnyGiven(props)) return 0;
      st->linkHtmlWritten = true;
      return Replace(w, HtmlRecord(w.record, w.length, keys, props), c);
    case SIG_CD_V4HOTSPOTEND:
      // Reached without an attribute record having been rewritten, the link gets a new one just
      // before its end.
      if (st->linkHtmlWritten || !keys.AnyGiven(props)) return 0;
      st->linkHtmlWritten = true;
      return Emit(HtmlRecord(nullptr, 0, keys, props), c);
    default:
      return 0;
  }
}

STATUS SetTargetRecord(RecordWork& w, WORD s, ProcessingContext* c) {
  // A missing property string becomes an empty one, in which no key is found, so the handlers need
  // no null test.
  const char* props = c->actionText1 ? c->actionText1 : "";
  switch (c->actionArg1) {
    case kKindGraphic: return SetGraphic(w, s, props, c);
    case kKindSection: return SetSection(s, c);
    case kKindParagraph: case kKindParagraphList: case kKindTextParagraph: case kKindBulletList:
    case kKindNumberList: case kKindPreSectionParagraph: case kKindPreTableParagraph:
      return SetParagraph(w, s, props, c);
    case kKindHr: return SetRule(w, s, props, c);
    case kKindLayer: return SetLayer(w, s, props, c);
    case kKindUrlLink: return SetLink(w, s, props, c);
    default: return 0;
  }
}


STATUS Record(RecordWork& w, WORD s, ProcessingContext* c) {
  if (c->action == action::kGetTargetProperties) return Describe(w, s, c);
  return SetTargetRecord(w, s, c);
}

// GetTargetProperties appends its answer to the session's return text (a URL link's target
// replaces it).
STATUS Finish(ProcessingContext* c, STATUS status) {
  TargetState* st = State(c);
  if (c->action != action::kGetTargetProperties || !st) return status;
  // Runs whatever the status is, so text gathered before a failure is still delivered and the
  // status is passed on unchanged.
  AppendReturnText(c->session, st->answer, st->replaced);
  return status;
}

}  // namespace

STATUS TargetPropsChunkEnd(ProcessingContext* c) {
  TargetState* st = State(c);
  if (!st || c->action != action::kSetTargetProperties) return 0;
  // Must come before the end record below, so that the added attributes lie inside the graphic's
  // bracket. On an error the end is not written.
  if (STATUS e = WriteMissingAttributes(c)) return e;
  // True only when SetGraphic wrote a begin, so begins and ends stay paired. Clearing it stops
  // another chunk end from writing a second one.
  if (c->actionArg1 == kKindGraphic && st->bracketOpened) {
    st->bracketOpened = false;
    MarkModified(c);
    return EmitEndRecord(SIG_CD_GRAPHIC, 1, &c->writer);
  }
  return 0;
}

// A const object at namespace scope is private to its source file in C++. This earlier extern
// declaration makes it visible to others.
extern const ActionFamily kTargetPropsFamily;
// Filled by position, so the order must follow the members of ActionFamily.
const ActionFamily kTargetPropsFamily = {Serves, SetUp, Record, Finish, Release};
