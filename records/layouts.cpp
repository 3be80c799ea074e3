#include "records/layouts.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "platform/ods.h"
#include "platform/status.h"
#include "records/le.h"
#include "records/signatures.h"
#include "session/memory.h"

namespace {

// One entry per signature with a fixed structure, in ascending signature order. Entries
// sharing a structure type share the host size. Metafile and bitmap records carry a structure
// type but no host layout of their own (host size 0): they convert as records outside the
// table.
constexpr RecordLayout kLayouts[] = {
    {82, kLayoutTwoWordsFourDwords, 20},  // no published name
    {SIG_CD_IGNORE, 912, 32},
    {SIG_CD_FILESEGMENT, 836, 18},
    {SIG_CD_FILEHEADER, 835, 24},
    {SIG_CD_DATAFLAGS, 834, 10},
    {SIG_CD_BACKGROUNDPROPERTIES, 822, 44},
    {SIG_CD_BOXSIZE, 810, 90},
    {SIG_CD_POSITIONING, 809, 72},
    {SIG_CD_LAYER, 808, 18},
    {SIG_CD_SPAN_END, 766, 6},
    {SIG_CD_SPAN_BEGIN, 766, 6},
    {SIG_CD_BACKGROUNDCOLOR, 645, 8},
    {SIG_CD_IMAGESEGMENT, 706, 10},
    {SIG_CD_IMAGEHEADER, 705, 28},
    {SIG_CD_V5HOTSPOTEND, 231, 2},
    {SIG_CD_DOCUMENT_PRE_26, 114, 24},
    {SIG_CD_PARAGRAPH, 109, 2},
    {SIG_CD_PABREFERENCE, 111, 4},
    {SIG_CD_DOCUMENT, 114, 24},
    {SIG_CD_LINK, 72, 6},
    {SIG_CD_LINKEXPORT, 97, 44},
    {SIG_CD_BITMAPHEADER, 162, 38},
    {SIG_CD_BITMAPSEGMENT, 163, 18},
    {SIG_CD_COLORTABLE, 164, 6},
    {SIG_CD_PATTERNTABLE, 165, 6},
    {SIG_CD_GRAPHIC, 166, 28},
    {SIG_CD_PMMETASEG, 171, 10},
    {SIG_CD_WINMETASEG, 172, 10},
    {SIG_CD_MACMETASEG, 173, 10},
    {SIG_CD_CGMMETA, 170, 16},
    {SIG_CD_PMMETAHEADER, 167, 22},
    {SIG_CD_WINMETAHEADER, 168, 22},
    {SIG_CD_MACMETAHEADER, 169, 16},
    {SIG_CD_TABLEBEGIN, 176, 14},
    {SIG_CD_TABLECELL, 177, 18},
    {SIG_CD_TABLEEND, 178, 6},
    {SIG_CD_STYLENAME, 188, 44},
    {SIG_CD_HOTSPOTEND, 231, 2},
    {SIG_CD_V4HOTSPOTEND, 231, 2},
    {SIG_CD_LAYOUT, 343, 28},
    {SIG_CD_LAYOUTTEXT, 344, 42},
    {SIG_CD_LAYOUTEND, 345, 18},
    {SIG_CD_LAYOUTFIELD, 346, 42},
    {SIG_CD_PABFORMREF, 359, 6},
    {SIG_CD_ACTIONBAR, 360, 28},
    {SIG_CD_LAYOUTGRAPHIC, 407, 42},
    {SIG_CD_LAYOUTBUTTON, 466, 42},
    {SIG_CD_TRANSPARENTTABLE, 541, 10},
    {SIG_CD_ALTERNATEEND, 555, 6},
    {SIG_CD_NESTEDTABLEBEGIN, 176, 14},
    {SIG_CD_NESTEDTABLECELL, 177, 18},
    {SIG_CD_NESTEDTABLEEND, 178, 6},
    {SIG_CD_COLOR, 645, 8},
    {SIG_CD_TABLECELL_COLOR, 645, 8},
    {SIG_CD_BEGIN, 577, 6},
    {SIG_CD_END, 578, 6},
    {SIG_CD_VERTICALALIGN, 579, 4},
    {SIG_CD_FLOATPOSITION, 580, 4},
    {SIG_CD_TIMERINFO, 581, 14},
    {SIG_CD_TABLEROWHEIGHT, 582, 4},
    {SIG_CD_TABLECELL_HREF2, 631, 26},
    {SIG_CD_HREFBORDER, 631, 26},
    {SIG_CD_TABLEDATAEXTENSION, 857, 48},
    {SIG_CD_EMBEDDEDCALCTL, 849, 62},
    {SIG_CD_ACTIONEXT, 848, 28},
    {SIG_CD_EVENT_LANGUAGE_ENTRY, 847, 16},
    {SIG_CD_CLIENT_BLOBPART, 695, 18},
    {SIG_CD_CLIENT_EVENT, 637, 32},
    {SIG_CD_LARGE_PARAGRAPH, 909, 16},
    {SIG_CD_EXT_EMBEDDEDSCHED, 818, 158},
    {SIG_CD_DECSFIELD, 767, 28},
    {SIG_CD_TEXTPROPERTIESTABLE, 765, 6},
    {SIG_CD_HREF2, 631, 26},
    {SIG_CD_INLINE, 756, 26},
    {SIG_CD_V6HOTSPOTBEGIN_CONTINUATION, 230, 12},
    {SIG_CD_TARGET_DBLCLK, 629, 12},
    {SIG_CD_CAPTION, 728, 28},
    {SIG_CD_LINKCOLORS, 722, 42},
    {SIG_CD_TABLECELL_HREF, 631, 26},
    {SIG_CD_ACTIONBAREXT, 719, 108},
    {SIG_CD_IDNAME, 708, 26},
    {SIG_CD_TABLECELL_IDNAME, 708, 26},
    {SIG_CD_V5HOTSPOTBEGIN, 230, 12},
    {SIG_CD_TEXTPROPERTY, 833, 156},
    {SIG_CD_PABDEFINITION, 110, 70},
    {SIG_CD_FIELD_PRE_36, 112, 34},
    {SIG_CD_TEXT, 113, 8},
    {SIG_CD_METAFILE, 115, 0},
    {SIG_CD_BITMAP, 116, 0},
    {SIG_CD_FIELD, 118, 36},
    {SIG_CD_FONTTABLE, 119, 6},
    {SIG_CD_HEADER, 117, 43},
    {SIG_CD_KEYWORD, 68, 12},
    {SIG_CD_LINK2, 72, 6},
    {SIG_CD_LINKEXPORT2, 97, 44},
    {SIG_CD_DDEBEGIN, 174, 288},
    {SIG_CD_DDEEND, 175, 8},
    {SIG_CD_OLEBEGIN, 218, 18},
    {SIG_CD_OLEEND, 219, 8},
    {SIG_CD_HOTSPOTBEGIN, 230, 12},
    {SIG_CD_BUTTON, 237, 16},
    {SIG_CD_BAR, 308, 12},
    {SIG_CD_V4HOTSPOTBEGIN, 230, 12},
    {SIG_CD_EXT_FIELD, 342, 20},
    {SIG_CD_LSOBJECT, 482, 12},
    {SIG_CD_HTMLHEADER, 492, 6},
    {SIG_CD_HTMLSEGMENT, 493, 6},
    {SIG_CD_PABHIDE, 358, 14},
    {SIG_CD_ACTION, 340, 22},
    {SIG_CD_DOCAUTOLAUNCH, 350, 50},
    {SIG_CD_OLEOBJINFO, 379, 48},
    {SIG_CD_TEXTEFFECT, 508, 8},
    {SIG_CD_STORAGELINK, 515, 24},
    {SIG_CD_ALTERNATEBEGIN, 554, 16},
    {SIG_CD_OLERTMARKER, 556, 8},
    {SIG_CD_HORIZONTALRULE, 560, 16},
    {SIG_CD_ALTTEXT, 561, 12},
    {SIG_CD_ANCHOR, 559, 10},
    {SIG_CD_HTMLBEGIN, 564, 8},
    {SIG_CD_HTMLEND, 565, 8},
    {SIG_CD_HTMLFORMULA, 566, 12},
    {SIG_CD_BLOBPART, 695, 18},
    {SIG_CD_TABLELABEL, 583, 140},
    {SIG_CD_BIDI_TEXT, 113, 8},
    {SIG_CD_BIDI_TEXTEFFECT, 508, 8},
    {SIG_CD_REGIONBEGIN, 621, 46},
    {SIG_CD_REGIONEND, 622, 42},
    {SIG_CD_TRANSITION, 610, 14},
    {SIG_CD_FIELDHINT, 742, 14},
    {SIG_CD_PLACEHOLDER, 611, 62},
    {SIG_CD_EMBEDDEDOUTLINE, 620, 270},
    {SIG_CD_EMBEDDEDVIEW, 615, 32},
    {SIG_CD_CELLBACKGROUNDDATA, 623, 10},
    {SIG_CD_FRAMESETHEADER, 626, 24},
    {SIG_CD_FRAMESET, 627, 50},
    {SIG_CD_FRAME, 628, 36},
    {SIG_CD_TARGET, 629, 12},
    {SIG_CD_MAPELEMENT, 632, 34},
    {SIG_CD_AREAELEMENT, 633, 30},
    {SIG_CD_HREF, 631, 26},
    {SIG_CD_EMBEDDEDCTL, 636, 36},
    {SIG_CD_HTML_ALTTEXT, 561, 12},
    {SIG_CD_EVENT, 637, 32},
    {SIG_CD_PRETABLEBEGIN, 640, 44},
    {SIG_CD_BORDERINFO, 646, 58},
    {SIG_CD_EMBEDDEDSCHEDCTL, 674, 116},
    {SIG_CD_EXT2_FIELD, 672, 80},
    {SIG_CD_EMBEDDEDEDITCTL, 816, 64},
};

constexpr bool Ascending() {
  for (size_t i = 1; i < std::size(kLayouts); ++i)
    if (kLayouts[i - 1].signature >= kLayouts[i].signature) return false;
  return true;
}
static_assert(Ascending(), "the layout table is searched by halves");
static_assert(std::size(kLayouts) == 148);

constexpr size_t kScratchSize = 65406;

// Resource records (structure type 631): fields of the fixed part.
constexpr WORD kResourceStructure = 631;
constexpr size_t kResourceFlags = 4;       // DWORD; bit value 2: note link held inline
constexpr size_t kResourceType = 8;        // WORD
constexpr size_t kResourceNameLength = 12; // WORD
constexpr size_t kResourceServerHint = 14; // WORD
constexpr size_t kResourceFileHint = 16;   // WORD
constexpr DWORD kResourceNoteLinkInline = 2;

// The layout a conversion uses: null for signatures outside the table and for the two that
// have no host layout.
const RecordLayout* ConvertibleLayout(WORD signature) {
  const RecordLayout* layout = FindRecordLayout(signature);
  return layout && layout->hostSize ? layout : nullptr;
}

WORD StoredSizeOf(const RecordLayout* layout) {
  if (layout->structureType == kLayoutTwoWordsFourDwords)
    return static_cast<WORD>(2 * ODSLength(_WORD) + 4 * ODSLength(_DWORD));
  return ODSLength(layout->structureType);
}

// Writes `length` into the record's own length field, where its stored header keeps it.
// The header form is read from the record's signature word itself, so a byte-form record is
// never given a DWORD length.
void SetRecordLengthField(BYTE* record, DWORD length) {
  WORD word = ReadWordLE(record, 0);
  BYTE high = static_cast<BYTE>(word >> 8);
  if (high == 0)
    WriteDwordLE(record, 2, length);
  else if (high == 0xFF)
    WriteWordLE(record, 2, static_cast<WORD>(length));
  else
    WriteByteLE(record, 1, static_cast<BYTE>(length));
}

// One direction of a structure copy through the platform: stored -> host reads, host ->
// stored writes. `count` structures of `type` from `from` to `to`.
enum class Direction { ToStored, ToHost };

bool CopyStructures(Direction direction, WORD type, WORD count, const BYTE* from, BYTE* to) {
  if (direction == Direction::ToStored) {
    void* dest = to;
    return ODSWriteMemory(&dest, type, from, count) == NOERROR;
  }
  const void* src = from;
  return ODSReadMemory(&src, type, to, count) == NOERROR;
}

// The fixed structure of a table signature, one direction: signature 82 as two WORDs and four
// DWORDs, every other as one structure of its type. False when the platform refuses it.
bool ConvertFixedPart(Direction direction, const RecordLayout* layout, const BYTE* from,
                      BYTE* to) {
  if (layout->structureType != kLayoutTwoWordsFourDwords)
    return CopyStructures(direction, layout->structureType, 1, from, to);
  const size_t words = 2 * ODSLength(_WORD);
  return CopyStructures(direction, _WORD, 2, from, to) &&
         CopyStructures(direction, _DWORD, 4, from + words, to + words);
}

// The variable parts that follow some fixed structures. `in` is the record being converted
// (of `length` bytes), `out` the output record; the fixed part is `inFixed` bytes in the
// input and `outFixed` in the output. Answers X, the input bytes taken beyond the fixed part
// (the output takes as many: every variable part has the same size in both forms here, and
// the platform converts each in place). A part that does not lie wholly inside the record is
// not converted; the final copy carries it unchanged.
DWORD ConvertVariableParts(Direction direction, const RecordLayout* layout, const BYTE* in,
                           DWORD length, DWORD inFixed, BYTE* out, DWORD outFixed) {
  DWORD x = 0;
  auto fits = [&](DWORD n) { return inFixed + x + n <= length; };
  auto convert = [&](WORD type, WORD count) {
    DWORD n = static_cast<DWORD>(ODSLength(type)) * count;
    if (!fits(n)) return false;
    if (!CopyStructures(direction, type, count, in + inFixed + x, out + outFixed + x))
      return false;
    x += n;
    return true;
  };
  auto copy = [&](DWORD n) {
    if (!fits(n)) return false;
    std::memcpy(out + outFixed + x, in + inFixed + x, n);
    x += n;
    return true;
  };

  if (layout->signature == SIG_CD_PABDEFINITION) {
    if (length >= 82 && convert(_WORD, 6) && length >= 86 && convert(_DWORD, 1) && length >= 90)
      convert(_DWORD, 1);
  } else if (layout->signature == SIG_CD_STYLENAME) {
    if (length >= 46) convert(_WORD, 1);
  } else if (layout->structureType == kResourceStructure) {
    // The fixed part's fields are read from the input: its stored and host layouts agree on
    // these offsets.
    DWORD flags = ReadDwordLE(in, kResourceFlags);
    WORD type = ReadWordLE(in, kResourceType);
    WORD nameLength = ReadWordLE(in, kResourceNameLength);
    if (!copy(ReadWordLE(in, kResourceServerHint)) || !copy(ReadWordLE(in, kResourceFileHint)))
      return x;
    bool ok = true;
    switch (type) {
      case 2:
        ok = (flags & kResourceNoteLinkInline) ? convert(_NOTELINK, 1) : convert(_WORD, 1);
        break;
      case 3:
        ok = convert(_DBREPLICAID, 1);
        break;
      case 1:
      case 5:
        break;
      default:
        return x;  // the name and all that follows go with the final copy
    }
    if (ok) copy(nameLength);
  }
  return x;
}

}  // namespace

const RecordLayout* FindRecordLayout(WORD signature) {
  auto it = std::lower_bound(std::begin(kLayouts), std::end(kLayouts), signature,
                             [](const RecordLayout& l, WORD s) { return l.signature < s; });
  return it != std::end(kLayouts) && it->signature == signature ? &*it : nullptr;
}

const RecordLayout* RecordLayoutTable(size_t* count) {
  if (count) *count = std::size(kLayouts);
  return kLayouts;
}

WORD RecordHostLength(WORD signature, WORD length) {
  const RecordLayout* layout = ConvertibleLayout(signature);
  return layout ? layout->hostSize : length;
}

WORD RecordStoredLength(WORD signature, WORD length) {
  const RecordLayout* layout = ConvertibleLayout(signature);
  return layout ? StoredSizeOf(layout) : length;
}

bool EnsureLayoutScratch(LSXLsiSession* session, LayoutScratch* scratch, bool needB) {
  if (!scratch) return false;
  auto ensure = [&](memblock_info*& block, BYTE*& data) {
    if (data) return true;
    if (block) {
      ReleaseBlock(session, block);
      block = nullptr;
    }
    block = TOLVA_ALLOC_BLOCK(session, kScratchSize, 0);
    if (!block) return false;
    if (!block->data) {
      // A block without a data address is of no use; give it back and try again next time.
      ReleaseBlock(session, block);
      block = nullptr;
      return false;
    }
    data = static_cast<BYTE*>(block->data);
    return true;
  };
  if (!ensure(scratch->blockA, scratch->dataA)) return false;
  return !needB || ensure(scratch->blockB, scratch->dataB);
}

void ReleaseLayoutScratchA(LSXLsiSession* session, LayoutScratch* scratch) {
  if (!scratch) return;
  if (scratch->blockA) ReleaseBlock(session, scratch->blockA);
  scratch->blockA = nullptr;
  scratch->dataA = nullptr;
}

void ReleaseLayoutScratchB(LSXLsiSession* session, LayoutScratch* scratch) {
  if (!scratch) return;
  if (scratch->blockB) ReleaseBlock(session, scratch->blockB);
  scratch->blockB = nullptr;
  scratch->dataB = nullptr;
}

BYTE* ConvertRecordToStored(LSXLsiSession* session, LayoutScratch* scratch, const BYTE* record,
                            WORD signature, DWORD* length) {
  if (!length || !record) return nullptr;
  DWORD len = *length & 0xFFFF;
  if (len > kLayoutMaxRecord) return nullptr;
  if (!EnsureLayoutScratch(session, scratch, true)) return nullptr;
  BYTE* a = scratch->dataA;
  BYTE* b = scratch->dataB;

  const RecordLayout* layout = ConvertibleLayout(signature);
  DWORD h = layout ? layout->hostSize : len;
  DWORD s = layout ? StoredSizeOf(layout) : len;
  // The working copy, zero-filled past the record so that a record shorter than its fixed
  // structure reads zeros rather than what the block held before.
  std::memcpy(b, record, len);
  if (h > len) std::memset(b + len, 0, h - len);
  if (layout && h != s) {
    DWORD newLength = len + s - h;
    *length = newLength;
    if (len >= 2) SetRecordLengthField(b, newLength);
  }
  if (!layout) {
    std::memcpy(a, b, len);
    return a;
  }
  if (!ConvertFixedPart(Direction::ToStored, layout, b, a)) return nullptr;
  DWORD x = ConvertVariableParts(Direction::ToStored, layout, b, len, h, a, s);
  if (h + x < len) std::memcpy(a + s + x, b + h + x, len - h - x);
  return a;
}

BYTE* ConvertRecordToHost(LSXLsiSession* session, LayoutScratch* scratch, const BYTE* record,
                          WORD signature, DWORD* length) {
  if (!length || !record) return nullptr;
  DWORD len = *length & 0xFFFF;
  if (len > kLayoutMaxRecord) return nullptr;
  if (!EnsureLayoutScratch(session, scratch, false)) return nullptr;
  BYTE* a = scratch->dataA;

  const RecordLayout* layout = ConvertibleLayout(signature);
  if (!layout) {
    std::memcpy(a, record, len);
    return a;
  }
  DWORD h = layout->hostSize;
  DWORD s = StoredSizeOf(layout);
  if (len < s) {
    // Shorter than its fixed structure: convert what is there, zeros for the rest.
    std::memset(a, 0, h);
    std::memcpy(a, record, len);
  } else if (!ConvertFixedPart(Direction::ToHost, layout, record, a)) {
    return nullptr;
  }
  DWORD x = len < s ? 0 : ConvertVariableParts(Direction::ToHost, layout, record, len, s, a, h);
  if (s + x < len) std::memcpy(a + h + x, record + s + x, len - s - x);
  if (h != s) {
    DWORD newLength = len + h - s;
    *length = newLength;
    SetRecordLengthField(a, newLength);
  }
  return a;
}
