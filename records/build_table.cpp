#include "records/build_table.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/status.h"
#include "records/build_image.h"
#include "records/builder_support.h"
#include "records/context.h"
#include "records/emitter.h"
#include "records/le.h"
#include "records/records.h"
#include "records/signatures.h"
#include "session/colour.h"
#include "session/fontid.h"
#include "session/fonts.h"
#include "session/propstring.h"
#include "tolva/rtitem.h"
#include "tolva/session.h"

namespace {

constexpr size_t kPreTableSize = 44;
constexpr size_t kDataExtensionSize = 62;
constexpr size_t kBorderSize = 58;
constexpr size_t kTableBeginSize = 14;
constexpr size_t kTableCellSize = 18;
constexpr size_t kTableEndSize = 6;
constexpr size_t kPabImage = 90;
constexpr size_t kPabBase = 70;
constexpr WORD kDefaultLeft = 1440;
constexpr WORD kFitLeft = 1080;
constexpr WORD kCellPadding = 40;

// Paragraph-definition fields.
constexpr size_t kPabId = 4;
constexpr size_t kPabLeft = 14;
constexpr size_t kPabRight = 16;
constexpr size_t kPabFirst = 18;
constexpr size_t kPabFlags = 62;
constexpr size_t kPabFlags2 = 68;

// Pre-table begin fields.
constexpr size_t kPreFlags = 4;
constexpr size_t kPreViewer = 18;
constexpr size_t kPreMinRow = 20;
constexpr size_t kPreBodyColor = 24;
constexpr size_t kPreColor = 28;
constexpr size_t kPreInnerColor = 32;
constexpr size_t kPreNameLength = 38;
constexpr DWORD kPreTabbedProgrammable = 0x80;

bool Present(PropertyReader& p, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (p.Has(n)) return true;
  return false;
}

// --- ParseRowDisplay by signature -------------------------------------------------------------

void ParseTableBegin(PropertyReader& p, BYTE* r) {
  WORD flags = ReadWordLE(r, 12);
  if (p.Starts("TableWidth=", "FIT")) flags |= 1;
  if (const char* v = p.Get("RowDisplay=")) {
    if (EqualsNoCase(v, "BASIC"))
      flags &= static_cast<WORD>(~0x40);
    else
      flags |= 0x40;
  } else if (p.Has("TabSide=")) {
    flags |= 0x40;
  }
  if (const char* v = p.Get("CellBorderStyle=")) {
    flags &= static_cast<WORD>(~0x0C);
    if (StartsNoCase(v, "Groove") || StartsNoCase(v, "Emboss")) flags |= 4;
    if (StartsNoCase(v, "Ridge") || StartsNoCase(v, "Extrude")) flags |= 8;
  }
  if (const char* v = p.Get("TableColorStyle=")) {
    static const struct {
      const char* word;
      WORD bits;
    } kStyles[] = {{"SOLID", 0x6F80},        {"ALTERNATING_ROWS", 0x800},
                   {"ALTERNATING_COLUMNS", 0x400}, {"LEFT_TOP", 0x80},
                   {"LEFT", 0x200},          {"RIGHT_TOP", 0x2000},
                   {"RIGHT", 0x4000},        {"TOP", 0x100}};
    if (EqualsNoCase(v, "NONE")) flags &= 0x907F;
    for (const auto& s : kStyles)
      if (EqualsNoCase(v, s.word)) flags |= s.bits;
  }
  WriteWordLE(r, 12, flags);
}

STATUS ParseDataExtension(ProcessingContext* context, PropertyReader& p, BYTE* r, int initial) {
  if (const char* v = p.Get("TabIndent=")) WriteWordLE(r, 14, InchesToTwips(v));
  else if (const char* v2 = p.Get("TabsIndent=")) WriteWordLE(r, 14, InchesToTwips(v2));
  if (const char* v = p.Get("TabsEqual=")) WriteWordLE(r, 12, EqualsNoCase(v, "YES") ? 1 : 0);
  if (ReadWordLE(r, 40) < 14) return NOERROR;
  const char* font = p.Get("TabFont=");
  if (!font) return NOERROR;
  if (initial) {
    const BYTE fresh[4] = {1, 0, 0, 10};
    std::memcpy(r + 48, fresh, 4);
  }
  std::string text = font;
  DWORD colour = 0;
  WORD colourFlags = 0;
  FontSpec spec{};
  FontSpecMask mask{};
  STATUS st = context ? ApplyFontText(context, 0, text.c_str(), r + 48, &colour, &colourFlags)
                      : ApplyFontTextTo(nullptr, text.c_str(), &spec, &mask, r + 48, &colour,
                                        &colourFlags);
  if (st) return st;
  BYTE index = r[50];
  if (colour == 0 && index < kColorPaletteSize) colour = ColorPalette[index];
  WriteWordLE(r, 56, 1);
  r[58] = static_cast<BYTE>(colour & 0xFF);
  r[59] = static_cast<BYTE>((colour >> 8) & 0xFF);
  r[60] = static_cast<BYTE>((colour >> 16) & 0xFF);
  if (r[51] == 0) r[51] = 10;
  return NOERROR;
}

void ParsePreTable(PropertyReader& p, BYTE* r, int initial) {
  DWORD flags = ReadDwordLE(r, kPreFlags);
  BYTE viewer = r[kPreViewer];
  if (const char* v = p.Get("RowDisplay=")) {
    bool clear80 = false;
    if (EqualsNoCase(v, "BASIC")) {
      viewer = 0;
      clear80 = true;
    } else if (EqualsNoCase(v, "TABBED")) {
      viewer = 4;
      clear80 = true;
    } else if (EqualsNoCase(v, "TABBED_PROGRAMMABLE") || EqualsNoCase(v, "PROGRAMMABLE_TABBED")) {
      viewer = 5;
      flags |= 0x88;
    } else if (EqualsNoCase(v, "PROGRAMMABLE")) {
      viewer = 5;
      if (!initial) flags &= ~kPreTabbedProgrammable;
      flags |= 8;
    } else if (EqualsNoCase(v, "ANIMATED")) {
      viewer = 1;
      if (const char* t = p.Get("Transition=")) {
        if (EqualsNoCase(t, "CONTINUALLY")) viewer = 2;
        else if (EqualsNoCase(t, "ONCE")) viewer = 3;
        else if (EqualsNoCase(t, "ONCE_ON_CLICK")) viewer = 6;
      }
      clear80 = true;
    } else if (EqualsNoCase(v, "CAPTIONS")) {
      viewer = 8;
      clear80 = true;
    }
    if (clear80 && !initial) flags &= ~kPreTabbedProgrammable;
  } else if (p.Has("TabSide=") && !(flags & kPreTabbedProgrammable)) {
    viewer = 4;
  }
  if (viewer == 4 || (flags & kPreTabbedProgrammable)) {
    if (const char* v = p.Get("TabSide=")) {
      DWORD side = EqualsNoCase(v, "Left") ? 0x100 : EqualsNoCase(v, "Bottom") ? 0x200
                   : EqualsNoCase(v, "Right") ? 0x400 : 0;
      if (!initial && (side || EqualsNoCase(v, "Top"))) flags &= ~0x700u;
      flags |= side;
    }
  }
  if (const char* v = p.Get("BorderEffects=")) {
    if (EqualsNoCase(v, "DROP_SHADOW")) flags |= 4;
    else flags &= ~4u;
  }
  if (const char* v = p.Get("CellBorderColor=")) {
    WORD index = 0;
    DWORD colour = 0;
    WORD colourFlags = kColorFlagRgb;
    ParseColor(v, &index, &colour, &colourFlags);
    if (colour) flags |= 0x20;
    else flags &= ~0x20u;
    WriteWordLE(r, kPreInnerColor, 1);
    r[kPreInnerColor + 2] = static_cast<BYTE>(colour & 0xFF);
    r[kPreInnerColor + 3] = static_cast<BYTE>((colour >> 8) & 0xFF);
    r[kPreInnerColor + 4] = static_cast<BYTE>((colour >> 16) & 0xFF);
  } else if (initial) {
    WriteWordLE(r, kPreInnerColor, 1);
  }
  if (initial && p.Has("TableColorStyle=") && !p.Is("TableColorStyle=", "NONE")) {
    WriteDwordLE(r, kPreColor, 0xC0C0C0);
    WriteDwordLE(r, kPreBodyColor, 0x808080);
  }
  if (const char* v = p.Get("TableColor=")) WriteDwordLE(r, kPreColor, ParseColorSpec(v, nullptr));
  if (const char* v = p.Get("TableBodyColor="))
    WriteDwordLE(r, kPreBodyColor, ParseColorSpec(v, nullptr));
  if (const char* v = p.Get("MinRowHeight=")) WriteWordLE(r, kPreMinRow, InchesToTwips(v));
  if (const char* v = p.Get("TableName=")) {
    size_t n = std::strlen(v);
    if (n > 4094) n = 4094;
    size_t even = EvenSize(n);
    std::memcpy(r + kPreTableSize, v, n);
    if (even != n) r[kPreTableSize + n] = 0;
    WriteWordLE(r, kPreNameLength, static_cast<WORD>(even));
    WriteWordLE(r, 2, static_cast<WORD>(kPreTableSize + even));
  }
  if (const char* v = p.Get("TableWidth=")) {
    if (StartsNoCase(v, "FIT")) {
      flags |= 1;
      if (EqualsNoCase(v, "FIT_TO_WINDOW")) flags |= 0x40;
    } else if (!initial) {
      flags &= ~0x41u;
    }
  }
  WriteDwordLE(r, kPreFlags, flags);
  r[kPreViewer] = viewer;
}

// The pass's paragraph change (the engine's, through the builders' hook) on a definition the
// table writes: the paragraph around the table and each column's cell paragraphs. The id
// stays the builder's.
void ApplyPassParagraphChange(BYTE* definition, ProcessingContext* context) {
  if (!gBuilderHooks.applyParagraphChanges) return;
  const WORD id = ReadWordLE(definition, 4);
  gBuilderHooks.applyParagraphChanges(definition, context);
  WriteWordLE(definition, 4, id);
}

// --- Pieces of the builder --------------------------------------------------------------------

struct TableBuild {
  ProcessingContext* context;
  WriterContext* writer;
  LSXLsiSession* session;
  TolvaRTItem* item;
  PropertyReader props;
  bool hideWhen;

  TableBuild(ProcessingContext* c, const char* properties)
      : context(c), writer(&c->writer), session(BuilderSession(c)), item(BuilderItem(c)),
        props(properties) {
    hideWhen = TableHideWhen && session && session->returnLength;
  }

  STATUS Paragraph() {
    const BYTE paragraph[2] = {static_cast<BYTE>(SIG_CD_PARAGRAPH), 2};
    return EmitRecord(paragraph, SIG_CD_PARAGRAPH, 2, writer);
  }
  STATUS Reference(WORD id) {
    BYTE* ref = writer->currentPabReference;
    ref[0] = static_cast<BYTE>(SIG_CD_PABREFERENCE);
    ref[1] = 4;
    if (id) WriteWordLE(ref, 2, id);
    return EmitRecord(ref, SIG_CD_PABREFERENCE, 4, writer);
  }
  STATUS HideFor(WORD id) {
    if (!hideWhen) return NOERROR;
    context->hideWhenPabId = id;
    context->hideWhenFlag = 1;
    return EmitPabHide(id, reinterpret_cast<const BYTE*>(session->returnBuffer),
                       session->returnLength, writer);
  }
  // A definition image from the writer's current one (70 bytes, the rest zero).
  void CurrentImage(BYTE image[kPabImage]) {
    std::memset(image, 0, kPabImage);
    std::memcpy(image, writer->currentPabDefinition, kPabBase);
    WriteWordLE(image, 0, SIG_CD_PABDEFINITION);
    WORD length = ReadWordLE(image, 2);
    if (length < kPabBase || length > kPabImage) WriteWordLE(image, 2, kPabBase);
  }
};

// Largest paragraph-definition id of a list.
WORD HighestId(const RecordList* list) {
  WORD high = 0;
  for (const RecordNode* n = list ? list->first : nullptr; n; n = n->next)
    if (n->signature == SIG_CD_PABDEFINITION && n->length >= 6 && n->bytes)
      high = std::max(high, ReadWordLE(n->bytes, kPabId));
  return high;
}

// First id the table may give: above every id of the loaded and output lists, and above the
// remembered counter plus one.
DWORD FirstNewId(TableBuild& b) {
  const WriterTableLevel& level = b.writer->levels[b.writer->tableDepth];
  DWORD base = static_cast<DWORD>(level.savedPabCounter) + 2;
  if (b.item && b.item->state) {
    base = std::max<DWORD>(base, HighestId(b.item->state->loadedList) + 1u);
    base = std::max<DWORD>(base, HighestId(b.item->state->outputList) + 1u);
  }
  base = std::max<DWORD>(base, static_cast<DWORD>(b.writer->pabCounter) + 1u);
  return base;
}

STATUS EmitBorderImage(TableBuild& b) {
  const char* image = b.props.Get("BorderImage=");
  if (!image) return NOERROR;
  std::string name = image;
  std::string server = b.props.Get("BorderServer=") ? b.props.Get("BorderServer=") : "";
  std::string path = b.props.Get("BorderFilePath=") ? b.props.Get("BorderFilePath=") : "";
  BYTE replica[8];
  ReadReplicaIdText(b.props.Get("BorderReplica="), replica);
  RecordBytes r = ResourceRecord(SIG_CD_HREFBORDER, path.empty() ? 0 : 0xC, 3, 19, server, path,
                                 replica, sizeof replica, name);
  return EmitWordRecord(r, SIG_CD_HREFBORDER, b.writer);
}

// Step 4: the pre-table block.
STATUS EmitPreTable(TableBuild& b, WORD columns, WORD rows, WORD* left) {
  PropertyReader& p = b.props;
  bool bracket = Present(p, {"BorderColor=", "BorderStyle=", "BorderEffects=", "TableName=",
                             "TabIndent=", "TabFont=", "TabsEqual="}) ||
                 p.Mentions("BorderThickness") || p.Mentions("TableHTML");
  STATUS st = NOERROR;
  if (bracket && (st = EmitBeginRecord(SIG_CD_PRETABLEBEGIN, 1, b.writer))) return st;

  std::vector<BYTE> pre(kPreTableSize + 4096, 0);
  WriteWordLE(pre.data(), 0, SIG_CD_PRETABLEBEGIN);
  WriteWordLE(pre.data(), 2, kPreTableSize);
  pre[8] = static_cast<BYTE>(rows);
  pre[9] = static_cast<BYTE>(columns);
  DWORD sizing = 0;
  for (WORD c = 0; c < columns && c < kTableMaxColumns; ++c)
    if (TableColumnFits(b.session, c)) sizing |= 1u << (c % 32);
  WriteDwordLE(pre.data(), 10, sizing);
  ParseRowDisplay(b.session, b.context, SIG_CD_PRETABLEBEGIN, pre.data(), p.properties(), 1);
  if (const char* v = p.Get("TableMarginLeft=")) *left = InchesToTwips(v);
  if (p.Is("TableWidth=", "FIT_TO_WINDOW")) *left = kFitLeft;
  if ((st = EmitRecord(pre.data(), SIG_CD_PRETABLEBEGIN, ReadWordLE(pre.data(), 2), b.writer)))
    return st;

  if (Present(p, {"TabIndent=", "TabFont=", "TabsEqual="})) {
    BYTE ext[kDataExtensionSize] = {};
    WriteWordLE(ext, 0, SIG_CD_TABLEDATAEXTENSION);
    WriteWordLE(ext, 2, kDataExtensionSize);
    WriteWordLE(ext, 40, 14);
    ext[48] = 1;
    ext[51] = 10;
    if ((st = ParseRowDisplay(b.session, b.context, SIG_CD_TABLEDATAEXTENSION, ext,
                              p.properties(), 1)))
      return st;
    if ((st = EmitRecord(ext, SIG_CD_TABLEDATAEXTENSION, sizeof ext, b.writer))) return st;
  }
  if (!bracket) return NOERROR;
  if (Present(p, {"BorderColor=", "BorderStyle=", "BorderEffects="}) ||
      p.Mentions("BorderThickness")) {
    BYTE border[kBorderSize] = {};
    WriteWordLE(border, 0, SIG_CD_BORDERINFO);
    WriteWordLE(border, 2, kBorderSize);
    for (size_t at : {10, 12, 14, 16}) WriteWordLE(border, at, 1);
    WriteWordLE(border, 24, 12);
    ParseBorderProperties(b.session, SIG_CD_BORDERINFO, border, p.properties(), 1);
    if ((st = EmitRecord(border, SIG_CD_BORDERINFO, sizeof border, b.writer))) return st;
    if (ReadWordLE(border, 8) == 10 && (st = EmitBorderImage(b))) return st;
  }
  if ((p.Mentions("TableHTML") || p.Has("TableName=")) &&
      (st = EmitHtmlAttributes(b.session, SIG_CD_IDNAME, "Table", p.properties(), b.writer)))
    return st;
  return EmitEndRecord(SIG_CD_PRETABLEBEGIN, 1, b.writer);
}

// The first row's definition of column c: the current image moved inside the cell.
void CellDefinition(TableBuild& b, WORD cellLeft, WORD cellRight, WORD id, BYTE image[kPabImage]) {
  std::memset(image, 0, kPabImage);
  std::memcpy(image, b.writer->currentPabDefinition, kPabBase);
  WriteWordLE(image, 0, SIG_CD_PABDEFINITION);
  WORD length = ReadWordLE(b.writer->currentPabDefinition, 2);
  WriteWordLE(image, 2, length >= kPabBase && length <= kPabImage ? length : kPabBase);
  long inner = static_cast<long>(cellLeft) + kCellPadding;
  long leftMargin = ReadWordLE(image, kPabLeft);
  long first = ReadWordLE(image, kPabFirst);
  if (leftMargin < inner) {
    long offset = first - leftMargin;
    if (offset >= 0) {
      leftMargin = inner;
      first = leftMargin + offset;
    } else {
      first = inner;
      leftMargin = first - offset;
    }
  }
  if (first < inner) first = inner;
  auto word = [](long v) { return static_cast<WORD>(std::clamp(v, 0L, 0xFFFFL)); };
  WriteWordLE(image, kPabLeft, word(leftMargin));
  WriteWordLE(image, kPabFirst, word(first));
  WriteWordLE(image, kPabRight, word(static_cast<long>(cellRight) - kCellPadding));
  WORD flags = static_cast<WORD>((ReadWordLE(image, kPabFlags) & ~0x1400) | 0x86);
  if (b.hideWhen) flags |= 0x800;
  WriteWordLE(image, kPabFlags, flags);
  WriteWordLE(image, 80, 100);
  WriteWordLE(image, kPabFlags2, 0x440);
  WriteWordLE(image, kPabId, id);
}

// Step 7.6: the cell's text and extras from its property string.
STATUS EmitCellContent(TableBuild& b, WORD column, const char* cellString, BYTE style[8],
                       const FontSpec* cellFont, bool fontColour) {
  STATUS st = NOERROR;
  if (!cellString) return EmitTextRun("", 0, style, b.context);
  PropertyReader cell(cellString);
  std::string text;
  if (const char* t = cell.Get("Text=")) text = t;
  else if (!std::strchr(cellString, '=')) text = cellString;
  if (fontColour && (st = EmitBeginRecord(SIG_CD_TEXT, 0, b.writer))) return st;
  if ((st = EmitTextRun(text.data(), text.size(), style, b.context))) return st;
  if (fontColour) {
    if ((st = EmitColorRecord(static_cast<BYTE>(SIG_CD_COLOR), cellFont->colorValue,
                              cellFont->color.flags, b.writer)))
      return st;
    if ((st = EmitEndRecord(SIG_CD_TEXT, 0, b.writer))) return st;
  }
  if (column == 0) {
    if (const char* v = cell.Get("RowHeight=")) {
      BYTE r[4] = {static_cast<BYTE>(SIG_CD_TABLEROWHEIGHT), 4};
      WriteWordLE(r, 2, InchesToTwips(v));
      if ((st = EmitRecord(r, SIG_CD_TABLEROWHEIGHT, 4, b.writer))) return st;
    }
    if (const char* v = cell.Get("TabLabel=")) {
      std::string label = v;
      if ((st = EmitTableLabel(2, label.c_str(), static_cast<WORD>(std::min<size_t>(label.size(), 0xFFFF)),
                               b.writer)))
        return st;
    }
    if (const char* v = cell.Get("RowName=")) {
      std::string label = v;
      if ((st = EmitTableLabel(1, label.c_str(), static_cast<WORD>(std::min<size_t>(label.size(), 0xFFFF)),
                               b.writer)))
        return st;
    }
  }
  if (cell.NonEmpty("BackgroundImage=")) {
    std::string image = cell.Get("BackgroundImage=");
    if ((st = BuildImage(3, 19, image.c_str(), cellString, 1, b.context, 0, 0, nullptr, nullptr,
                         nullptr, nullptr, nullptr)))
      return st;
  }
  if (const char* v = cell.Get("CellColor=")) {
    WORD index = 0;
    DWORD colour = 0;
    WORD flags = kColorFlagRgb;
    if (ParseColor(v, &index, &colour, &flags) == NOERROR && colour &&
        (st = EmitColorRecord(static_cast<BYTE>(SIG_CD_TABLECELL_COLOR), colour, flags, b.writer)))
      return st;
  }
  if (cell.Mentions("CellHTML"))
    st = EmitHtmlAttributes(b.session, SIG_CD_TABLECELL_IDNAME, "Cell", cellString, b.writer);
  return st;
}

}  // namespace

void ApplyCellBorder(const char* value, BYTE* borderByte, WORD* borderWidths) {
  if (!value || !borderByte || !borderWidths) return;
  int sides[4];
  int previous = 0;
  size_t length = std::strlen(value);
  for (size_t i = 0; i < 4; ++i) {
    int v = previous;
    if (i < length) {
      char c = value[i];
      if (c >= '0' && c <= '9') v = c - '0';
      else if (c == 'S' || c == 's') v = 1;
      else if (c == 'D' || c == 'd') v = 2;
      else if (c == 'N' || c == 'n') v = 0;
    }
    sides[i] = v;
    previous = v;
  }
  // top, bottom, left, right: bit positions in the byte and in the widths WORD.
  static const int kByteShift[4] = {4, 6, 0, 2};
  static const int kWordShift[4] = {8, 12, 0, 4};
  BYTE b = *borderByte;
  WORD w = 0;
  for (int i = 0; i < 4; ++i) {
    int v = sides[i];
    BYTE mask = static_cast<BYTE>(3 << kByteShift[i]);
    if (v == 1 || v == 2) {
      b = static_cast<BYTE>((b & ~mask) | (v << kByteShift[i]));
    } else if (v == 0 || sides[0] == 0) {
      b = static_cast<BYTE>(b & ~mask);
    }
    w = static_cast<WORD>(w | ((v & 0xF) << kWordShift[i]));
  }
  *borderByte = b;
  *borderWidths = w;
}

STATUS ParseBorderProperties(LSXLsiSession* /*session*/, WORD signature, BYTE* r,
                             const char* properties, int initial) {
  if (signature != SIG_CD_BORDERINFO || !r) return NOERROR;
  PropertyReader p(properties);
  if (initial) {
    WriteWordLE(r, 24, 12);
    for (size_t at : {10, 12, 14, 16}) WriteWordLE(r, at, 0);
  }
  if (const char* v = p.Get("BorderStyle=")) {
    static const char* const kStyles[] = {"NONE",   "SOLID",  "DOUBLE", "INSET",
                                          "OUTSET", "RIDGE",  "GROOVE", "DOTTED",
                                          "DASHED", "PICTURE", "IMAGE"};
    for (WORD i = 0; i < sizeof kStyles / sizeof kStyles[0]; ++i)
      if (EqualsNoCase(v, kStyles[i])) {
        WriteWordLE(r, 8, i);
        if (i == 0)
          for (size_t at : {10, 12, 14, 16}) WriteWordLE(r, at, 0);
      }
  }
  static const struct {
    const char* own;
    size_t at;
  } kSides[] = {{"BorderThicknessTop=", 10},
                {"BorderThicknessLeft=", 12},
                {"BorderThicknessBottom=", 14},
                {"BorderThicknessRight=", 16}};
  for (const auto& s : kSides) {
    const char* v = p.Get(s.own);
    if (!v) v = p.Get("BorderThickness=");
    if (v) WriteWordLE(r, s.at, ParseBorderWidth(v, ReadWordLE(r, s.at)));
  }
  static const struct {
    const char* name;
    size_t at;
  } kOuter[] = {{"OuterTop=", 34}, {"OuterLeft=", 36}, {"OuterBottom=", 38}, {"OuterRight=", 40}};
  for (const auto& s : kOuter)
    if (const char* v = p.Get(s.name)) WriteWordLE(r, s.at, ParseBorderWidth(v, ReadWordLE(r, s.at)));
  if (const char* v = p.Get("BorderEffects=")) {
    if (EqualsNoCase(v, "DROP_SHADOW")) {
      WriteWordLE(r, 22, static_cast<WORD>(ReadWordLE(r, 22) | 1));
      if (const char* s = p.Get("BorderShadow="))
        WriteWordLE(r, 24, static_cast<WORD>(std::strtoul(s, nullptr, 10)));
      else if (initial)
        WriteWordLE(r, 24, 12);
    } else if (EqualsNoCase(v, "NONE")) {
      WriteWordLE(r, 22, static_cast<WORD>(ReadWordLE(r, 22) & ~1));
      WriteWordLE(r, 24, 0);
    }
  }
  if (const char* v = p.Get("BorderColor=")) {
    WORD index = 0;
    DWORD colour = 0;
    if (ParseColor(v, &index, &colour, nullptr) == NOERROR) {
      WriteWordLE(r, 42, 1);
      r[44] = static_cast<BYTE>(colour & 0xFF);
      r[45] = static_cast<BYTE>((colour >> 8) & 0xFF);
      r[46] = static_cast<BYTE>((colour >> 16) & 0xFF);
    }
  }
  static const struct {
    const char* name;
    size_t at;
  } kPadding[] = {{"PaddingTop=", 26}, {"PaddingLeft=", 28}, {"PaddingBottom=", 30},
                  {"PaddingRight=", 32}};
  for (const auto& s : kPadding)
    if (const char* v = p.Get(s.name)) WriteWordLE(r, s.at, static_cast<WORD>(std::strtoul(v, nullptr, 10)));
  return NOERROR;
}

STATUS ParseRowDisplay(LSXLsiSession* /*session*/, ProcessingContext* context, WORD signature,
                       BYTE* record, const char* properties, int initial) {
  if (!record) return NOERROR;
  PropertyReader p(properties);
  switch (signature) {
    case SIG_CD_TABLEBEGIN:
    case SIG_CD_NESTEDTABLEBEGIN:
      ParseTableBegin(p, record);
      return NOERROR;
    case SIG_CD_TABLEDATAEXTENSION:
      return ParseDataExtension(context, p, record, initial);
    case SIG_CD_PRETABLEBEGIN:
      ParsePreTable(p, record, initial);
      return NOERROR;
    case SIG_CD_BORDERINFO:
      return ParseBorderProperties(nullptr, signature, record, properties, initial);
    default:
      return NOERROR;
  }
}

STATUS BuildTable(WORD columns, WORD rows, ProcessingContext* context) {
  if (!context || columns == 0 || rows == 0 || columns > kTableMaxColumns || rows > kTableMaxRows)
    return ERR_BAD_ARG;
  TableBuild b(context, context->properties);
  PropertyReader& p = b.props;
  STATUS st = b.Paragraph();
  if (st) return st;

  WORD left = kDefaultLeft;
  bool marginKeys = p.Has("TableMarginLeft=") || p.Has("TableMarginRight=");
  if (const char* v = p.Get("TableMarginLeft=")) left = InchesToTwips(v);
  bool marginsSet = marginKeys ||
                    (context->tableLevel < kWriterTableLevels &&
                     b.writer->levels[context->tableLevel].needColumnDefinition);
  DWORD idBase = FirstNewId(b);
  if (idBase + (marginsSet ? 1u : 0u) + columns > 0xFFFF) return ERR_NOT_FIT;

  if (marginsSet) {
    BYTE def[kPabImage];
    b.CurrentImage(def);
    WriteWordLE(def, 2, kPabImage);
    WriteWordLE(def, kPabId, static_cast<WORD>(idBase));
    WriteWordLE(def, kPabLeft, left);
    WriteWordLE(def, kPabFirst, left);
    WriteWordLE(def, kPabRight, 0);
    WORD flags = static_cast<WORD>(ReadWordLE(def, kPabFlags) & ~0x1400);
    if (b.hideWhen) flags |= 0x800;
    WriteWordLE(def, kPabFlags, flags);
    WriteWordLE(def, kPabFlags2, 0x8494);
    WriteWordLE(def, 70, left);
    WriteWordLE(def, 74, left);
    WriteWordLE(def, 80, 100);
    WriteWordLE(def, 82, 1);
    WriteDwordLE(def, 86, 0);
    ApplyPassParagraphChange(def, context);
    if ((st = EmitRecord(def, SIG_CD_PABDEFINITION, kPabImage, b.writer))) return st;
    if ((st = b.HideFor(static_cast<WORD>(idBase)))) return st;
    if ((st = b.Reference(static_cast<WORD>(idBase)))) return st;
  } else {
    idBase -= 1;  // the cells' ids start at the first new id
  }

  // An empty property string counts as none.
  const bool haveProperties = p.properties() && *p.properties();
  if (haveProperties && (st = EmitPreTable(b, columns, rows, &left))) return st;

  BYTE begin[kTableBeginSize] = {};
  WORD beginSignature = b.writer->tableDepth == 0 ? SIG_CD_TABLEBEGIN : SIG_CD_NESTEDTABLEBEGIN;
  begin[0] = static_cast<BYTE>(beginSignature);
  begin[1] = kTableBeginSize;
  WriteWordLE(begin, 2, left);
  WriteWordLE(begin, 4, 40);
  WriteWordLE(begin, 6, 60);
  if (const char* v = p.Get("ColumnSpacing=")) WriteWordLE(begin, 8, InchesToTwips(v));
  if (const char* v = p.Get("RowSpacing=")) WriteWordLE(begin, 10, InchesToTwips(v));
  WriteWordLE(begin, 12, static_cast<WORD>(2 | (!haveProperties && TableFitToWindow ? 1 : 0)));
  ParseRowDisplay(b.session, context, beginSignature, begin, p.properties(), 1);
  if ((st = EmitRecord(begin, beginSignature, kTableBeginSize, b.writer))) return st;

  WORD cellSignature = b.writer->tableDepth < 2 ? SIG_CD_TABLECELL : SIG_CD_NESTEDTABLECELL;
  BYTE borderByte = 0x55;
  WORD borderWidths = 0x1111;
  if (const char* v = p.Get("CellBorder=")) ApplyCellBorder(v, &borderByte, &borderWidths);

  BYTE style[8];
  DefaultTextHeader(b.item, style);
  WORD total = TableTotalWidth(b.session);
  for (WORD r = 0; r < rows; ++r) {
    DWORD x = left;
    for (WORD c = 0; c < columns; ++c) {
      WORD width = TableColumnWidth(b.session, c);
      BYTE cell[kTableCellSize] = {};
      cell[0] = static_cast<BYTE>(cellSignature);
      cell[1] = kTableCellSize;
      cell[2] = static_cast<BYTE>(r);
      cell[3] = static_cast<BYTE>(c);
      WriteWordLE(cell, 4, static_cast<WORD>(std::min<DWORD>(x, 0xFFFF)));
      WriteWordLE(cell, 6, static_cast<WORD>(std::min<DWORD>(x + width, 0xFFFF)));
      if (TableFitToWindow && total)
        WriteWordLE(cell, 8, static_cast<WORD>(static_cast<DWORD>(width) * 28800u / total));
      cell[10] = borderByte;
      cell[11] = 2;
      WriteWordLE(cell, 12, borderWidths);
      cell[14] = 1;
      cell[15] = 1;
      x += width;

      const char* cellString = b.session && b.session->globals ? b.session->globals->tableTexts[c]
                                                              : nullptr;
      FontSpec cellFont{};
      bool fontColour = false;
      if (cellString) {
        PropertyReader cp(cellString);
        WORD index = 0;
        DWORD colour = 0;
        WORD flags = kColorFlagRgb;
        if (const char* v = cp.Get("CellColor=");
            v && ParseColor(v, &index, &colour, &flags) == NOERROR) {
          WriteWordLE(cell, 16, index);
          cell[11] |= 1;
        }
        if (const char* v = cp.Get("TextFont=")) {
          std::string font = v;
          if (ApplyFontText(context, 0, font.c_str(), style + 4, nullptr, nullptr) == NOERROR) {
            cellFont = context->fontSpecs[0];
            fontColour = context->fontMasks[0].color != 0;
          }
        }
        if (cp.Starts("VertAlign=", "Center")) cell[11] |= 0x20;
        else if (cp.Starts("VertAlign=", "Bottom")) cell[11] |= 0x80;
      }
      if ((st = EmitRecord(cell, cellSignature, kTableCellSize, b.writer))) return st;
      if ((st = b.Paragraph())) return st;

      WriterTableLevel& level = b.writer->levels[b.writer->tableDepth];
      if (r == 0) {
        BYTE def[kPabImage];
        WORD id = static_cast<WORD>(idBase + 1 + c);
        CellDefinition(b, ReadWordLE(cell, 4), ReadWordLE(cell, 6), id, def);
        ApplyPassParagraphChange(def, context);
        if ((st = EmitRecord(def, SIG_CD_PABDEFINITION, ReadWordLE(def, 2), b.writer))) return st;
        if ((st = b.HideFor(id))) return st;
        std::memcpy(level.columns[c], def, kPabImage);
        b.writer->pendingPabId = id;
      } else {
        b.writer->pendingPabId = ReadWordLE(level.columns[c], kPabId);
      }
      if ((st = b.Reference(0))) return st;
      b.writer->pendingPabId = 0;
      if ((st = EmitCellContent(b, c, cellString, style, &cellFont, fontColour))) return st;
    }
  }

  if (const char* v = p.Get("RowCycleMilliseconds=")) {
    BYTE timer[14] = {static_cast<BYTE>(SIG_CD_TIMERINFO), 14};
    WriteDwordLE(timer, 2, static_cast<DWORD>(std::strtol(v, nullptr, 10)));
    if ((st = EmitRecord(timer, SIG_CD_TIMERINFO, sizeof timer, b.writer))) return st;
  }
  WORD endSignature = b.writer->tableDepth < 2 ? SIG_CD_TABLEEND : SIG_CD_NESTEDTABLEEND;
  BYTE end[kTableEndSize] = {static_cast<BYTE>(endSignature), kTableEndSize};
  if ((st = EmitRecord(end, endSignature, kTableEndSize, b.writer))) return st;
  if ((st = b.Paragraph())) return st;
  if ((st = b.Reference(0))) return st;
  b.writer->pendingPabId = 0;
  BYTE plain[8];
  DefaultTextHeader(b.item, plain);
  return EmitTextRun("", 0, plain, context);
}
