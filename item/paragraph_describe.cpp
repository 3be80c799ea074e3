// Paragraph definitions described as text (item/paragraph_describe.h).
#include "item/paragraph_describe.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "item/paragraph.h"

namespace {

std::string Inches(WORD twips) {
  char text[32];
  std::snprintf(text, sizeof text, "%4.2f", static_cast<double>(static_cast<float>(twips / 1440.0)));
  return text;
}
std::string SignedInches(WORD twips) {
  char text[32];
  std::snprintf(text, sizeof text, "%4.2f",
                static_cast<double>(static_cast<float>(static_cast<int16_t>(twips) / 1440.0)));
  return text;
}
std::string Percent(WORD percent) { return std::to_string(percent) + "%"; }
const char* Spacing(WORD value) {
  return value == 2 ? "DOUBLE" : value == 0 ? "SINGLE" : "1.5";
}
void Item(std::string& out, const char* key, const std::string& value) {
  out += key;
  out += "=\"";
  out += value;
  out += "\" ";
}
bool All(WORD word, WORD bits) { return (word & bits) == bits; }

const char* ListType(const _CDPABDEFEXT& d) {
  const WORD s = d.flags2;
  if (d.flags & 0x0400) {
    if (s & 0x0800) return "circle";
    if (s & 0x2000) return "unchecked";
    if (s & 0x1000) return "square";
    if (s & 0x0002) return "checked";
    return "disc";
  }
  if (d.flags & 0x1000) {
    if (All(s, 0x1802)) return "lower-alpha";
    if (All(s, 0x0802)) return "upper-roman";
    if (All(s, 0x1002)) return "lower-roman";
    if (All(s, 0x1800)) return "upper-alpha";
    return "decimal";
  }
  return "";
}

std::string Style(const _CDPABDEFEXT& d, bool simple) {
  std::string out;
  const WORD s = d.flags2;
  // Left margin.
  if ((s & kPab2LmOffset) && d.leftMarginOffset != 0) {
    if (!simple || d.leftMarginOffset != 1440)
      Item(out, "LeftMarginOffset", Inches(d.leftMarginOffset));
  } else if (s & kPab2LmPercent) {
    if (!simple || d.leftMarginPercent != 0)
      Item(out, "LeftMarginPercent", Percent(d.leftMarginPercent));
  } else if (!simple || d.leftMargin != 1440) {
    Item(out, "LeftMargin", Inches(d.leftMargin));
  }
  // Right margin.
  if (s & kPab2RmOffset)
    Item(out, "RightMarginOffset", Inches(d.rightMarginOffset));
  else if ((s & kPab2RmPercent) && d.rightMarginPercent != 0)
    Item(out, "RightMarginPercent", Percent(d.rightMarginPercent));
  else if (!simple || d.rightMargin != 0)
    Item(out, "RightMargin", Inches(d.rightMargin));
  // First line.
  if ((s & kPab2LmfOffset) && d.firstLineLeftMarginOffset != 0) {
    if (!simple || d.firstLineLeftMarginOffset != 1440)
      Item(out, "FirstLeftMarginOffset", Inches(d.firstLineLeftMarginOffset));
  } else if (s & kPab2LmfPercent) {
    if (!simple || d.firstLineLeftMarginPercent != 0)
      Item(out, "FirstLeftMarginPercent", Percent(d.firstLineLeftMarginPercent));
  } else if (!simple || d.firstLineLeftMargin != 1440) {
    Item(out, "LeftMarginFirst", Inches(d.firstLineLeftMargin));
  }
  if (!simple || d.spacingAbove != 0) Item(out, "Above", Spacing(d.spacingAbove));
  if (!simple || d.spacingBelow != 0) Item(out, "Below", Spacing(d.spacingBelow));
  if (!simple || d.lineSpacing != 0) Item(out, "InterLine", Spacing(d.lineSpacing));
  // Tabs.
  if (d.tabCount > 0) {
    std::string tabs;
    const WORD count = std::min<WORD>(d.tabCount, kTabStops);
    for (WORD i = 0; i < count; ++i) {
      if (i) tabs += ';';
      tabs += "LRDC"[(d.tabTypes >> (2 * i)) & 3];
      tabs += SignedInches(d.tabs[i]);
    }
    Item(out, "Tabs", tabs);
  } else if (!simple || (d.tabs[0] != 0 && d.tabs[0] != 720)) {
    // Half an inch reads "0.5" whether it is stored (720) or implied (0), so a description
    // given back as a change describes the same again.
    Item(out, "TabInterval",
         d.tabs[0] == 0 || d.tabs[0] == 720 ? std::string("0.5") : SignedInches(d.tabs[0]));
  }
  if (!simple || d.justification != 0) {
    static const char* const kJustify[] = {"LEFT", "RIGHT", "FULL", "CENTER"};
    Item(out, "Justify", d.justification < 4 ? kJustify[d.justification] : "NONE");
  }

  // Flags. A definition with no first flags describes its second-word flags (web hiding,
  // right-to-left) rather than hiding them behind NO_FLAGS.
  const WORD f = d.flags;
  if (f == 0 && !(s & (kPab2HideWeb | kPab2Rtl))) {
    out += "NO_FLAGS";
  } else {
    static const struct {
      WORD bit;
      const char* word;
    } kWords[] = {{0x0001, "PAGINATE_BEFORE"},   {0x0002, "KEEP_WITH_NEXT"},
                  {0x0004, "KEEP_TOGETHER"},     {0x0008, "PROPAGATE"},
                  {0x0010, "HIDE_READ"},         {0x2000, "HIDE_PREVIEW_READ"},
                  {0x0020, "HIDE_EDIT"},         {0x4000, "HIDE_PREVIEW_EDIT"},
                  {0x0040, "HIDE_PRINT"},        {0x0080, "DISPLAY_RIGHT"},
                  {0x0200, "HIDE_COPY"}};
    for (const auto& w : kWords)
      if (f & w.bit) (out += w.word) += ' ';
    const char* list = nullptr;
    if (f & 0x0400) {
      list = (s & 0x0002)   ? "Checked_List"
             : (s & 0x0800) ? "Circle_List"
             : (s & 0x1000) ? "Square_List"
             : (s & 0x2000) ? "Unchecked_List"
                            : "Bullet";
    } else if (f & 0x1000) {
      list = All(s, 0x1802)   ? "Lower_Alpha_List"
             : All(s, 0x1002) ? "Lower_Roman_List"
             : All(s, 0x1800) ? "Upper_Alpha_List"
             : All(s, 0x0802) ? "Upper_Roman_List"
                              : "Numbered_List";
    }
    if (list) (out += list) += ' ';
    if (f & kPabHideNotes) out += "HIDE_NOTES ";
    if (s & kPab2HideWeb) out += "HIDE_WEB ";
    if (s & kPab2Rtl) out += "RTL ";
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

void DescribeParagraphDefinition(const BYTE* definition, DWORD length, char* out, size_t size,
                                 bool simple, WORD propertyId) {
  if (!out || size == 0) return;
  out[0] = 0;
  if (!definition) return;
  _CDPABDEFEXT d{};
  std::memcpy(&d, definition, std::min<size_t>(length, sizeof d));
  std::string text;
  if (propertyId == kDescribeParagraphType)
    text = (d.flags & 0x0400) ? "ul" : (d.flags & 0x1000) ? "ol" : "p";
  else if (propertyId == kDescribeListType)
    text = ListType(d);
  else
    text = Style(d, simple);
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = 0;
}
