#include "platform/ods.h"

#include <cstring>

#include "platform/status.h"

namespace {

struct OdsType {
  WORD type;
  WORD size;
};

constexpr OdsType kTypes[] = {
    {_WORD, 2},
    {_DWORD, 4},
    {_TIMEDATE, 8},
    {_NUMBER, 8},
    {_UNIVERSALNOTEID, 16},
    {_ORIGINATORID, 28},
    {_TIMEDATE_PAIR, 16},
    {_DBREPLICAINFO, 20},
    {_LIST, 2},
    {_RANGE, 4},
    {_BYTE, 1},
    {_DBREPLICAID, 8},
    {_VIEW_TABLE_FORMAT, 10},
    {_VIEW_COLUMN_FORMAT, 32},
    {_NOTELINK, 40},
    {_VIEW_FORMAT_HEADER, 2},
    {_VIEW_TABLE_FORMAT2, 38},
    {_FILEOBJECT, 36},
    {_COLLATION, 6},
    {_COLLATE_DESCRIPTOR, 7},
    // Fixed parts of rich-text records, by the record they serve. 115 (metafile) and 116
    // (bitmap) have no fixed size of their own and stay unknown.
    {68, 12}, // SIG_CD_KEYWORD
    {72, 6}, // SIG_CD_LINK
    {97, 44}, // SIG_CD_LINKEXPORT
    {109, 2}, // SIG_CD_PARAGRAPH
    {110, 70}, // SIG_CD_PABDEFINITION
    {111, 4}, // SIG_CD_PABREFERENCE
    {112, 34}, // SIG_CD_FIELD_PRE_36
    {113, 8}, // SIG_CD_TEXT
    {114, 24}, // SIG_CD_DOCUMENT_PRE_26
    {117, 43}, // SIG_CD_HEADER
    {118, 36}, // SIG_CD_FIELD
    {119, 6}, // SIG_CD_FONTTABLE
    {162, 38}, // SIG_CD_BITMAPHEADER
    {163, 18}, // SIG_CD_BITMAPSEGMENT
    {164, 6}, // SIG_CD_COLORTABLE
    {165, 6}, // SIG_CD_PATTERNTABLE
    {166, 28}, // SIG_CD_GRAPHIC
    {167, 22}, // SIG_CD_PMMETAHEADER
    {168, 22}, // SIG_CD_WINMETAHEADER
    {169, 16}, // SIG_CD_MACMETAHEADER
    {170, 16}, // SIG_CD_CGMMETA
    {171, 10}, // SIG_CD_PMMETASEG
    {172, 10}, // SIG_CD_WINMETASEG
    {173, 10}, // SIG_CD_MACMETASEG
    {174, 288}, // SIG_CD_DDEBEGIN
    {175, 8}, // SIG_CD_DDEEND
    {176, 14}, // SIG_CD_TABLEBEGIN
    {177, 18}, // SIG_CD_TABLECELL
    {178, 6}, // SIG_CD_TABLEEND
    {188, 44}, // SIG_CD_STYLENAME
    {218, 18}, // SIG_CD_OLEBEGIN
    {219, 8}, // SIG_CD_OLEEND
    {230, 12}, // SIG_CD_V6HOTSPOTBEGIN_CONTINUATION
    {231, 2}, // SIG_CD_V5HOTSPOTEND
    {237, 16}, // SIG_CD_BUTTON
    {308, 12}, // SIG_CD_BAR
    {340, 22}, // SIG_CD_ACTION
    {342, 20}, // SIG_CD_EXT_FIELD
    {343, 28}, // SIG_CD_LAYOUT
    {344, 42}, // SIG_CD_LAYOUTTEXT
    {345, 18}, // SIG_CD_LAYOUTEND
    {346, 42}, // SIG_CD_LAYOUTFIELD
    {350, 50}, // SIG_CD_DOCAUTOLAUNCH
    {358, 14}, // SIG_CD_PABHIDE
    {359, 6}, // SIG_CD_PABFORMREF
    {360, 28}, // SIG_CD_ACTIONBAR
    {379, 48}, // SIG_CD_OLEOBJINFO
    {407, 42}, // SIG_CD_LAYOUTGRAPHIC
    {466, 42}, // SIG_CD_LAYOUTBUTTON
    {482, 12}, // SIG_CD_LSOBJECT
    {492, 6}, // SIG_CD_HTMLHEADER
    {493, 6}, // SIG_CD_HTMLSEGMENT
    {508, 8}, // SIG_CD_TEXTEFFECT
    {515, 24}, // SIG_CD_STORAGELINK
    {541, 10}, // SIG_CD_TRANSPARENTTABLE
    {554, 16}, // SIG_CD_ALTERNATEBEGIN
    {555, 6}, // SIG_CD_ALTERNATEEND
    {556, 8}, // SIG_CD_OLERTMARKER
    {559, 10}, // SIG_CD_ANCHOR
    {560, 16}, // SIG_CD_HORIZONTALRULE
    {561, 12}, // SIG_CD_ALTTEXT
    {564, 8}, // SIG_CD_HTMLBEGIN
    {565, 8}, // SIG_CD_HTMLEND
    {566, 12}, // SIG_CD_HTMLFORMULA
    {577, 6}, // SIG_CD_BEGIN
    {578, 6}, // SIG_CD_END
    {579, 4}, // SIG_CD_VERTICALALIGN
    {580, 4}, // SIG_CD_FLOATPOSITION
    {581, 14}, // SIG_CD_TIMERINFO
    {582, 4}, // SIG_CD_TABLEROWHEIGHT
    {583, 140}, // SIG_CD_TABLELABEL
    {610, 14}, // SIG_CD_TRANSITION
    {611, 62}, // SIG_CD_PLACEHOLDER
    {615, 32}, // SIG_CD_EMBEDDEDVIEW
    {620, 270}, // SIG_CD_EMBEDDEDOUTLINE
    {621, 46}, // SIG_CD_REGIONBEGIN
    {622, 42}, // SIG_CD_REGIONEND
    {623, 10}, // SIG_CD_CELLBACKGROUNDDATA
    {626, 24}, // SIG_CD_FRAMESETHEADER
    {627, 50}, // SIG_CD_FRAMESET
    {628, 36}, // SIG_CD_FRAME
    {629, 12}, // SIG_CD_TARGET_DBLCLK
    {631, 26}, // SIG_CD_TABLECELL_HREF2
    {632, 34}, // SIG_CD_MAPELEMENT
    {633, 30}, // SIG_CD_AREAELEMENT
    {636, 36}, // SIG_CD_EMBEDDEDCTL
    {637, 32}, // SIG_CD_CLIENT_EVENT
    {640, 44}, // SIG_CD_PRETABLEBEGIN
    {645, 8}, // SIG_CD_BACKGROUNDCOLOR
    {646, 58}, // SIG_CD_BORDERINFO
    {672, 80}, // SIG_CD_EXT2_FIELD
    {674, 116}, // SIG_CD_EMBEDDEDSCHEDCTL
    {695, 18}, // SIG_CD_CLIENT_BLOBPART
    {705, 28}, // SIG_CD_IMAGEHEADER
    {706, 10}, // SIG_CD_IMAGESEGMENT
    {708, 26}, // SIG_CD_IDNAME
    {719, 108}, // SIG_CD_ACTIONBAREXT
    {722, 42}, // SIG_CD_LINKCOLORS
    {728, 28}, // SIG_CD_CAPTION
    {742, 14}, // SIG_CD_FIELDHINT
    {756, 26}, // SIG_CD_INLINE
    {765, 6}, // SIG_CD_TEXTPROPERTIESTABLE
    {766, 6}, // SIG_CD_SPAN_END
    {767, 28}, // SIG_CD_DECSFIELD
    {808, 18}, // SIG_CD_LAYER
    {809, 72}, // SIG_CD_POSITIONING
    {810, 90}, // SIG_CD_BOXSIZE
    {816, 64}, // SIG_CD_EMBEDDEDEDITCTL
    {818, 158}, // SIG_CD_EXT_EMBEDDEDSCHED
    {822, 44}, // SIG_CD_BACKGROUNDPROPERTIES
    {833, 156}, // SIG_CD_TEXTPROPERTY
    {834, 10}, // SIG_CD_DATAFLAGS
    {835, 24}, // SIG_CD_FILEHEADER
    {836, 18}, // SIG_CD_FILESEGMENT
    {847, 16}, // SIG_CD_EVENT_LANGUAGE_ENTRY
    {848, 28}, // SIG_CD_ACTIONEXT
    {849, 62}, // SIG_CD_EMBEDDEDCALCTL
    {857, 48}, // SIG_CD_TABLEDATAEXTENSION
    {909, 16}, // SIG_CD_LARGE_PARAGRAPH
    {912, 32}, // SIG_CD_IGNORE
    {_VIEW_COLUMN_FORMAT2, 24},
    {_MIME_PART, 20},
    {_RFC822ITEMDESC, 14},
    {_VIEW_TABLE_FORMAT3, 44},
};

constexpr WORD kMaxType = 1024;

struct SizeTable {
  WORD size[kMaxType] = {};
};

constexpr SizeTable BuildSizes() {
  SizeTable t;
  for (const auto& e : kTypes) t.size[e.type] = e.size;
  return t;
}

constexpr SizeTable kSizes = BuildSizes();
static_assert(kSizes.size[110] == 70 && kSizes.size[113] == 8 && kSizes.size[117] == 43);
static_assert(kSizes.size[631] == 26 && kSizes.size[645] == 8 && kSizes.size[705] == 28);
static_assert(kSizes.size[835] == 24 && kSizes.size[836] == 18 && kSizes.size[115] == 0);

}  // namespace

WORD ODSLength(WORD type) {
  return type < kMaxType ? kSizes.size[type] : 0;
}

STATUS ODSReadMemory(const void** src, WORD type, void* host, WORD count) {
  if (!src || !*src || !host) return ERR_BAD_ARG;
  WORD len = ODSLength(type);
  if (len == 0) return ERR_INVALID_DATA;
  size_t n = size_t(len) * count;
  std::memmove(host, *src, n);
  *src = static_cast<const BYTE*>(*src) + n;
  return NOERROR;
}

STATUS ODSWriteMemory(void** dest, WORD type, const void* host, WORD count) {
  if (!dest || !*dest || !host) return ERR_BAD_ARG;
  WORD len = ODSLength(type);
  if (len == 0) return ERR_INVALID_DATA;
  size_t n = size_t(len) * count;
  std::memmove(*dest, host, n);
  *dest = static_cast<BYTE*>(*dest) + n;
  return NOERROR;
}
