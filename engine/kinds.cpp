/*
 * Describes, for each kind of chunk target, which record signatures begin it, end it and belong to
 * it, and translates kinds and their properties to and from names. The descriptors are built once,
 * on the first request, and handed out as pointers to constant data. The kind number indexes both
 * the descriptors and the name list, so the two must keep the same order as the kind constants.
 * Small predicates group related kinds, and the name searches ignore case.
 */
#include "engine/kinds.h"

#include <cstring>
#include <strings.h>

#include "records/le.h"
#include "records/signatures.h"

namespace {

// Hotspot begin and end records, text records.
#define HOTSPOT_BEGINS {0xFFAD, 0xFFA9, 0xFF7E, 0xFF74}
// An array member cannot be initialised from another array, so the shared lists are macros that
// expand to braces. Slots a list does not fill become 0, and 0 ends a list in IsSignatureInList.
#define HOTSPOT_ENDS {174, 170}
#define HOTSPOT_MEMBERS {0xFFAD, 0xFFA9, 174, 170}
#define TEXT_BEGINS {0xFF85, 0xFFC3, 0xFFE4, 0xFFE5}
// Narrower than TEXT_BEGINS: 0xFFC3 and 0xFFE5 may begin text but are absent here.
#define TEXT_TYPES {0xFF85, 0xFFE4}
#define PARA_ENDS {165, 209, 164, 208}
#define PARA_MEMBERS {129, 131, 0xFF82, 188, 0xFFBB}

// Field order: begins, BEGIN types, ordinal offset, type offset, type count, type values,
// exclude offset, count, masks, require offset, count, masks, begin delimiter, end delimiters,
// ends, members, single, exclusive.
constexpr ChunkTargetDef kNone{};

// Hotspot kinds share their signatures and differ in the type word at offset 4. typeCount says how
// many of the three values count and the rest are passed as 0: Hotspot(2, 11, 32, 0) stands for
// types 11 and 32.
ChunkTargetDef Hotspot(WORD typeCount, WORD t0, WORD t1, WORD t2) {
  return ChunkTargetDef{HOTSPOT_BEGINS, HOTSPOT_BEGINS, 0, 4, typeCount, {t0, t1, t2},
                        0, 0, {}, 0, 0, {}, nullptr, {nullptr, nullptr},
                        HOTSPOT_ENDS, HOTSPOT_MEMBERS, 0, 0};
}

// Five kinds use this same descriptor, so the records alone do not tell them apart; a change here
// reaches all five.
ChunkTargetDef Paragraph() {
  return ChunkTargetDef{{129, 131}, {}, 0, 0, 0, {}, 0, 0, {}, 0, 0, {}, nullptr,
                        {nullptr, nullptr}, PARA_ENDS, PARA_MEMBERS, 0, 1};
}

// For content held in text records and bounded by strings. A null end2 means there is only one
// closing string.
ChunkTargetDef Delimited(const char* begin, const char* end1, const char* end2) {
  return ChunkTargetDef{TEXT_BEGINS, TEXT_TYPES, 0, 0, 0, {}, 0, 0, {}, 0, 0, {}, begin,
                        {end1, end2}, TEXT_TYPES, TEXT_TYPES, 0, 0};
}

// The constructor fills the array in steps, and several entries start as copies of earlier ones. A
// copied entry must therefore be complete before the line that copies it.
struct Table {
  ChunkTargetDef defs[kTargetKindCount];
  Table() {
    defs[kKindTable] = {{163, 0xFFFB, 207}, {163, 0xFFFB, 207}, 0, 0, 0, {}, 0, 0, {}, 0, 0,
                        {}, nullptr, {nullptr, nullptr}, {165, 209},
                        {163, 165, 164, 0xFFFB, 207, 208, 209, 211}, 0, 0};
    // A type count of 0 names no particular type; this is the general hotspot.
    defs[kKindHotspot] = Hotspot(0, 0, 0, 0);
    defs[kKindButton] = Hotspot(1, 3, 0, 0);
    defs[kKindSection] = Hotspot(3, 12, 7, 13);
    // HOTSPOT_MEMBERS fills slots 0 to 3, so the extra member takes slot 4. A gap before it would
    // leave a 0 that ends the list early.
    defs[kKindSection].memberSignatures[4] = 0xFFAC;
    defs[kKindRow] = {{164, 208}, {164, 208}, 2, 0, 0, {}, 0, 0, {}, 0, 0, {}, nullptr,
                      {nullptr, nullptr}, {164, 165, 208, 209}, {164, 208}, 0, 1};
    defs[kKindColumn] = defs[kKindRow];
    // Rows and columns are found through the same records; only the place of the ordinal differs,
    // offset 2 for a row and 3 for a column.
    defs[kKindColumn].ordinalOffset = 3;
    defs[kKindFile] = Hotspot(1, 4, 0, 0);
    defs[kKindDoclink] = {{0xFF92, 0xFF91}, {0xFF92, 0xFF91}, 0, 0, 0, {}, 0, 0, {}, 0, 0, {},
                          nullptr, {nullptr, nullptr}, {0xFF92, 0xFF91}, {}, 1, 1};
    defs[kKindText] = {TEXT_BEGINS, TEXT_TYPES, 0, 0, 0, {}, 0, 0, {}, 0, 0, {}, nullptr,
                       {nullptr, nullptr}, TEXT_TYPES, TEXT_TYPES, 1, 1};
    defs[kKindStylizedText] = defs[kKindText];
    // The only difference from Text is that the single-record flag is off.
    defs[kKindStylizedText].singleRecord = 0;
    defs[kKindRawText] = defs[kKindText];
    // The copied list is 0xFF85, 0xFFC3, 0xFFE4, 0xFFE5. Clearing slots 2 and 3 and putting 0xFFE4
    // into slot 1 leaves 0xFF85, 0xFFE4 with no gap between them.
    defs[kKindRawText].beginSignatures[2] = 0;
    defs[kKindRawText].beginSignatures[3] = 0;
    defs[kKindRawText].beginSignatures[1] = 0xFFE4;
    defs[kKindRecord] = kNone;
    // No signatures are listed for this kind; the flag is all its descriptor carries.
    defs[kKindRecord].singleRecord = 1;
    defs[kKindOleObject] = {{0xFFA7}, {0xFFA7}, 0, 0, 0, {}, 0, 0, {}, 0, 0, {}, nullptr,
                            {nullptr, nullptr}, {0xFFA8}, {0xFFA7, 0xFFA8}, 0, 0};
    defs[kKindAnchor] = {{0xFFCB}, {0xFFCB}, 0, 0, 0, {}, 0, 0, {}, 0, 0, {}, nullptr,
                         {nullptr, nullptr}, {0xFFCB}, {0xFFCB}, 1, 1};
    // The end list includes 153, the kind's own begin, so a second graphic directly after the
    // first also counts as an end.
    defs[kKindGraphic] = {{153}, {153}, 0, 0, 0, {}, 0, 0, {}, 0, 0, {}, nullptr,
                          {nullptr, nullptr}, {153, 0xFF85, 129, 170, 174, 0xFFF4, 0xFF68},
                          {}, 0, 1};
    defs[kKindHyperlink] = Hotspot(2, 11, 32, 0);
    defs[kKindActionHotspot] = Hotspot(1, 2, 0, 0);
    defs[kKindPopup] = Hotspot(2, 1, 22, 0);
    // Popup and ComputedText both use hotspot type 1. Bit 0x40000 in the flags at offset 6
    // separates them: it is excluded here and required for ComputedText, so the two masks must
    // stay equal.
    defs[kKindPopup].excludeOffset = 6;
    defs[kKindPopup].excludeCount = 1;
    defs[kKindPopup].excludeMasks[0] = 0x40000;
    defs[kKindField] = {{0xFF8A, 0xFFFE, 0xFFF7}, {0xFF8A, 0xFFF7, 0xFFFE}, 0, 0, 0, {}, 0, 0,
                        {}, 0, 0, {}, nullptr, {nullptr, nullptr},
                        {0xFF8A, 0xFFB0, 0xFFFE, 0xFFF7}, {0xFF8A, 0xFFB0, 0xFFFE, 0xFFF7}, 1,
                        0};
    defs[kKindEvent] = {{0xFFF9}, {0xFFF9}, 0, 0, 0, {}, 0, 0, {}, 0, 0, {}, nullptr,
                        {nullptr, nullptr}, {222, 0xFF8A, 0xFFF7, 0xFF85, 0xFFF5, 0xFFE4}, {},
                        0, 1};
    defs[kKindParagraph] = Paragraph();
    defs[kKindXml] = Delimited("<?xml", "<!-- /xml", "</xml>");
    // Delimited sets the members to 0xFF85, 0xFFE4. These three lines widen the list to 0xFF85,
    // 0xFFC3, 0xFFE4, 0xFFE5, the same four signatures that can begin the kind.
    defs[kKindXml].memberSignatures[1] = 0xFFC3;
    defs[kKindXml].memberSignatures[2] = 0xFFE4;
    defs[kKindXml].memberSignatures[3] = 0xFFE5;
    defs[kKindSubform] = Hotspot(1, 14, 0, 0);
    defs[kKindComputedText] = Hotspot(1, 1, 0, 0);
    defs[kKindComputedText].requireOffset = 6;
    defs[kKindComputedText].requireCount = 1;
    defs[kKindComputedText].requireMasks[0] = 0x40000;
    defs[kKindHtml] = Delimited("<html", "</html>", nullptr);
    defs[kKindXhtml] = Delimited("<!DOCTYPE xhtml ", "</html>", nullptr);
    defs[kKindHr] = {{0xFFC9}, {0xFFC9}, 0, 0, 0, {}, 0, 0, {}, 0, 0, {}, nullptr,
                     {nullptr, nullptr}, {0xFFC9}, {0xFFC9}, 1, 1};
    defs[kKindPassthruHtml] = {{0xFFCC}, {0xFFCC}, 0, 0, 0, {}, 0, 0, {}, 0, 0, {}, nullptr,
                               {nullptr, nullptr}, {0xFFCD}, {0xFFCC, 0xFFCD}, 0, 0};
    defs[kKindLayer] = {{108}, {108}, 0, 0, 0, {}, 0, 0, {}, 0, 0, {}, nullptr,
                        {nullptr, nullptr}, {108}, {108, 0xFF7A, 107, 106, 114, 99}, 0, 0};
    defs[kKindLayoutRegion] = {{183}, {183}, 0, 0, 0, {}, 0, 0, {}, 0, 0, {}, nullptr,
                               {nullptr, nullptr}, {185}, {183, 185}, 0, 0};
    defs[kKindUrlLink] = Hotspot(2, 11, 32, 0);
    // Has the same types as Hyperlink, 11 and 32, but also requires bit 0x1000 at offset 6, so it
    // describes a subset of the hyperlinks.
    defs[kKindUrlLink].requireOffset = 6;
    defs[kKindUrlLink].requireCount = 1;
    defs[kKindUrlLink].requireMasks[0] = 0x1000;
    defs[kKindImageMap] = {{0xFFF4}, {0xFFF4}, 0, 0, 0, {}, 0, 0, {}, 0, 0, {}, nullptr,
                           {nullptr, nullptr}, {0xFFF4}, {0xFFF4}, 0, 0};
    defs[kKindGraphicHotspot] = {{0xFFF5}, {0xFFF5}, 0, 0, 0, {}, 0, 0, {}, 0, 0, {}, nullptr,
                                 {nullptr, nullptr}, {0xFFF5}, {0xFFF5}, 0, 0};
    defs[kKindIgnored] = {{89}, {89}, 0, 0, 0, {}, 0, 0, {}, 0, 0, {}, nullptr,
                          {nullptr, nullptr}, {89}, {89}, 0, 0};
    defs[kKindNonBlankText] = defs[kKindText];
    defs[kKindParagraphList] = Paragraph();
    // Opens with the same string as the HTML kind and differs only in its closing string.
    defs[kKindDelimitedHtml] = Delimited("<html", ">]", nullptr);
    // Signature 129 also begins a paragraph, so the signature alone does not identify a page
    // break.
    defs[kKindPageBreak] = {{129}, {}, 0, 0, 0, {}, 0, 0, {}, 0, 0, {}, nullptr,
                            {nullptr, nullptr}, {}, {}, 1, 1};
    defs[kKindTaggedText] = {{111}, {}, 0, 0, 0, {}, 0, 0, {}, 0, 0, {}, nullptr,
                             {nullptr, nullptr}, {110}, {}, 0, 0};
    defs[kKindTextParagraph] = Paragraph();
    defs[kKindBulletList] = Paragraph();
    defs[kKindNumberList] = Paragraph();
    // The Paragraph descriptor with 221, 0xFFA9 and 0xFFAD added to both the ends and the members.
    defs[kKindPreSectionParagraph] = {{129, 131}, {}, 0, 0, 0, {}, 0, 0, {}, 0, 0, {}, nullptr,
                                      {nullptr, nullptr},
                                      {165, 209, 164, 208, 221, 0xFFA9, 0xFFAD},
                                      {129, 131, 0xFF82, 188, 0xFFBB, 221, 0xFFA9, 0xFFAD}, 0, 1};
    // The Paragraph descriptor with 0xFFFB, 163 and 207, the table begins, added to both the ends
    // and the members.
    defs[kKindPreTableParagraph] = {{129, 131}, {}, 0, 0, 0, {}, 0, 0, {}, 0, 0, {}, nullptr,
                                    {nullptr, nullptr},
                                    {165, 209, 164, 208, 0xFFFB, 163, 207},
                                    {129, 131, 0xFF82, 188, 0xFFBB, 0xFFFB, 163, 207}, 0, 1};
    // Its members are those of PreTableParagraph: a field paragraph ends where a table
    // begins, and the nested table begin (207) belongs to it as it does there.
    defs[kKindPreRtFieldParagraph] = defs[kKindPreTableParagraph];
    defs[kKindRtField] = defs[kKindField];
  }
};

// A function-local static is built on the first call and lives until the program ends, so pointers
// into it stay valid and its use does not depend on the initialisation order of other globals.
const Table& Descriptors() {
  static const Table table;
  return table;
}

// The position is the kind number. A missing string would shift the later names and leave a null
// at the end, which the searches below would pass to the string functions.
const char* const kNames[kTargetKindCount] = {
    "Everything", "Table", "Hotspot", "Button", "Section", "Row", "Column", "File",
    "Doclink", "Text", "StylizedText", "RawText", "Record", "OleObject", "Anchor",
    "Graphic", "Hyperlink", "ActionHotspot", "Popup", "Field", "Event", "Paragraph", "XML",
    "Subform", "ComputedText", "HTML", "XHTML", "HR", "PassthruHTML", "Layer",
    "LayoutRegion", "URLLink", "ImageMap", "GraphicHotspot", "Ignored", "NonBlankText",
    "ParagraphList", "DelimitedHTML", "PageBreak", "TaggedText", "TextParagraph",
    "BulletList", "NumberList", "PreSectionParagraph", "PreTableParagraph",
    "PreRTFieldParagraph", "RTField"};

// In this list and the four after it, the position of a name is the property index that
// FindTargetProperty returns, so reordering changes the meaning of indexes. The lengths are
// repeated by hand in PropertiesOf.
const char* const kTableProperties[] = {
    "TableWidth", "RowDisplay", "RowCycleMilliseconds", "Transition", "CellBorderStyle",
    "CellBorderColor", "TableColorStyle", "TableColor", "TableBodyColor", "BorderStyle",
    "BorderColor", "BorderEffects", "BorderShadow", "BorderThicknessLeft",
    "BorderThicknessTop", "BorderThicknessRight", "BorderThicknessBottom", "R4Spacing",
    "TableName", "TableHTMLId", "TableHTMLClass", "TableHTMLStyle", "TableHTMLTitle",
    "TableHTMLOther", "TableHTMLName", "TabSide", "TabsEqual", "TabsIndent", "TabFont"};
const char* const kSectionProperties[] = {
    "BorderColor", "BorderStyle", "BorderInvisible", "ExpandEditing", "ExpandPreview",
    "ExpandPrinting", "ExpandReading", "Expanded", "PreviewOnly", "EditorsOnly",
    "TitleHiddenExpanded", "SectionHTMLId", "SectionHTMLClass", "SectionHTMLStyle",
    "SectionHTMLTitle", "SectionHTMLOther", "SectionHTMLName"};
const char* const kGraphicProperties[] = {
    "AltText", "Caption", "GraphicHTMLId", "GraphicHTMLClass", "GraphicHTMLStyle",
    "GraphicHTMLTitle", "GraphicHTMLOther", "GraphicHTMLName"};
const char* const kHrProperties[] = {
    "FitToWindow", "HRHTMLId", "HRHTMLClass", "HRHTMLStyle", "HRHTMLTitle", "HRHTMLOther",
    "HRHTMLName", "No3DShadow", "UseColor", "UseGradient", "Width", "Height"};
const char* const kLayerProperties[] = {
    "Top", "Left", "LayerHTMLId", "LayerHTMLClass", "LayerHTMLStyle", "LayerHTMLTitle",
    "LayerHTMLOther", "LayerHTMLName", "Scheme", "ZIndex", "BrowserLeftOffset",
    "BrowserRightOffset", "BackgroundImage", "BackgroundRepeat", "BackgroundColor", "Width",
    "Height"};

// nameCount bounds the reads of names, while count is only an answer. They differ for graphics,
// where 8 names are listed and an unknown name answers 17.
struct PropertyList {
  const char* const* names;
  WORD nameCount;
  WORD count;  // what a name not in the list answers
};

PropertyList PropertiesOf(WORD kind) {
  switch (kind) {
    case kKindTable: return {kTableProperties, 29, 29};
    case kKindSection: return {kSectionProperties, 17, 17};
    case kKindGraphic: return {kGraphicProperties, 8, 17};
    case kKindHr: return {kHrProperties, 12, 12};
    case kKindLayer: return {kLayerProperties, 17, 17};
    // Kinds without a list still have their own answer: any name gives 1 here, 8 for a graphic
    // hotspot and 0 for kinds not mentioned.
    case kKindImageMap: return {nullptr, 0, 1};
    case kKindGraphicHotspot: return {nullptr, 0, 8};
    default: return {nullptr, 0, 0};
  }
}

}  // namespace

// Kind 0, "Everything", has no descriptor and gives null just as an out-of-range kind does, so
// callers must check the result.
const ChunkTargetDef* GetTargetDef(WORD kind) {
  if (kind == 0 || kind >= kTargetKindCount) return nullptr;
  return &Descriptors().defs[kind];
}

// The range test relies on the kind constants from TextParagraph to PreRtFieldParagraph being
// consecutive, as their six names are in kNames. A kind inserted between them would count as a
// paragraph.
bool IsParagraphKind(WORD kind) {
  return kind == kKindParagraph || kind == kKindParagraphList ||
         (kind >= kKindTextParagraph && kind <= kKindPreRtFieldParagraph);
}

// The type word takes bytes 4 and 5, hence the minimum length of 6. Type 7, which the Section
// descriptor also lists, is not accepted here.
bool IsSectionHotspotBegin(const BYTE* record, WORD signature, DWORD length) {
  if (signature != SIG_CD_V4HOTSPOTBEGIN || length < 6) return false;
  const WORD type = ReadWordLE(record, 4);
  return type == 12 || type == 13;
}

// RawText is left out, although its descriptor is derived from that of Text.
bool IsTextKind(WORD kind) {
  return kind == kKindText || kind == kKindStylizedText || kind == kKindNonBlankText;
}

// These are exactly the ten kinds whose descriptors come from Hotspot(), so a new one built that
// way belongs here too.
bool IsHotspotKind(WORD kind) {
  switch (kind) {
    case kKindHotspot: case kKindButton: case kKindSection: case kKindFile:
    case kKindHyperlink: case kKindActionHotspot: case kKindPopup: case kKindSubform:
    case kKindComputedText: case kKindUrlLink:
      return true;
    default:
      return false;
  }
}

// Stops at count or at the first 0, whichever comes first, so a full list needs no terminator and
// signature 0 is never found.
bool IsSignatureInList(const WORD* list, size_t count, WORD signature) {
  if (!list) return false;
  for (size_t i = 0; i < count && list[i]; ++i)
    if (list[i] == signature) return true;
  return false;
}

// The text only has to begin with a kind's name, so "Table 2" gives 1. The lowest matching kind
// wins. A result of 0 means either "Everything" or no match.
WORD FindTargetKindPrefix(const char* text) {
  if (!text) return 0;
  for (WORD k = 0; k < kTargetKindCount; ++k)
    if (strncasecmp(text, kNames[k], std::strlen(kNames[k])) == 0) return k;
  return 0;
}

// Compares the whole name, so "Table 2" finds nothing and gives 0, the same answer as for
// "Everything" and for null.
WORD FindTargetKind(const char* text) {
  if (!text) return 0;
  for (WORD k = 0; k < kTargetKindCount; ++k)
    if (strcasecmp(text, kNames[k]) == 0) return k;
  return 0;
}

const char* GetTargetKindName(WORD kind, const char* fallback) {
  return kind < kTargetKindCount ? kNames[kind] : fallback;
}

// Gives null for an index past the listed names, including the answer FindTargetProperty returns
// for an unknown name.
const char* GetTargetPropertyName(WORD kind, WORD index) {
  const PropertyList list = PropertiesOf(kind);
  return index < list.nameCount ? list.names[index] : nullptr;
}

// An unknown, empty or null name gives the kind's count, which lies past the last listed index.
// For a kind without a list, every name gives that same fixed answer.
WORD FindTargetProperty(WORD kind, const char* name) {
  PropertyList list = PropertiesOf(kind);
  if (!name || !*name) return list.count;
  for (WORD i = 0; i < list.nameCount; ++i)
    if (list.names[i] && *list.names[i] && strcasecmp(list.names[i], name) == 0) return i;
  return list.count;
}
