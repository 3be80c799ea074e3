/*
 * Walks stored composite values record by record to find, count, list, copy, insert or export what
 * they hold. The finder and the name collector share WalkItemValues, which locks the item's values
 * one after another and passes their records to a callback with a context struct that carries the
 * search state; the counter gets its values from a scan of the whole note instead. The image copy
 * and the CD file insertion use callbacks of the same shape but send records on to a writer, where
 * order matters: definitions precede references, and running byte counts become URLs.
 */
#include "item/scans.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <strings.h>
#include <unistd.h>

#include "attachments/filters.h"
#include "item/fonts.h"
#include "item/inserter.h"
#include "item/recordfont.h"
#include "platform/cd.h"
#include "platform/database.h"
#include "platform/files.h"
#include "platform/formula/formula.h"
#include "platform/item.h"
#include "platform/memory.h"
#include "platform/nls.h"
#include "platform/note.h"
#include "platform/status.h"
#include "platform/timedate.h"
#include "records/emitter.h"
#include "records/le.h"
#include "records/signatures.h"
#include "records/writer.h"
#include "session/texts.h"
#include "tolva/rtchunk.h"

namespace {

// Hotspot begin records: type WORD at 4, flags DWORD at 6.
constexpr size_t kHotspotTypeAt = 4;
constexpr size_t kHotspotFlagsAt = 6;
// Tells the two uses of hotspot type 1 apart: with this flag it is computed text, without it a
// popup.
constexpr DWORD kHotspotComputed = 0x40000;
// CDRESOURCE: flags DWORD at 4, type WORD at 8, class WORD at 10, anchor length at 12, hint
// lengths at 14 and 16; the fixed part is 26 bytes, a named element's replica id 8 more.
constexpr size_t kResourceFlagsAt = 4;
constexpr size_t kResourceTypeAt = 8;
constexpr size_t kResourceClassAt = 10;
constexpr size_t kResourceAnchorAt = 12;
constexpr size_t kResourceServerHintAt = 14;
constexpr size_t kResourceFileHintAt = 16;
// Where the variable part starts for a named element: byte 34, then the server hint, the file hint
// and the anchor text, in that order.
constexpr size_t kResourceNameAt = 26 + 8;
constexpr DWORD kResourceFormula = 0x1;
constexpr WORD kResourceNoteLink = 2;
constexpr WORD kResourceNamedElement = 3;
constexpr WORD kClassImage = 19;
// SIG_CD_PRETABLEBEGIN.
constexpr size_t kPreTableFlagsAt = 4;
constexpr size_t kPreTableViewerAt = 18;
constexpr size_t kPreTableRowsAt = 20;
// SIG_CD_TABLECELL.
constexpr size_t kCellBorderByteAt = 10;
constexpr size_t kCellFlagsAt = 11;
constexpr size_t kCellBorderWordAt = 12;
// SIG_CD_BORDERINFO.
constexpr size_t kBorderStyleAt = 8;
constexpr size_t kBorderWidthsAt = 10;
constexpr size_t kBorderInnerAt = 26;
constexpr size_t kBorderOuterAt = 34;

bool IsHotspotBegin(WORD s) {
  return s == SIG_CD_HOTSPOTBEGIN || s == SIG_CD_V4HOTSPOTBEGIN || s == SIG_CD_V5HOTSPOTBEGIN;
}
// The border variant counts as a resource here, so the feature counter sees it;
// NamedElementCallback turns it away itself.
bool IsResource(WORD s) {
  return s == SIG_CD_HREF || s == SIG_CD_HREF2 || s == SIG_CD_TABLECELL_HREF ||
         s == SIG_CD_TABLECELL_HREF2 || s == SIG_CD_HREFBORDER;
}
// True when the record covers the whole field: a WORD at offset 8 needs a length of at least 10.
// Callers test this before they read.
bool Fits(DWORD length, size_t offset, size_t width) { return offset + width <= length; }

// Every value of the item's name, in item order, handed to `callback` record by record. A
// value that is not composite sets the item's secondary code 20026 and ends the walk with
// 257; a callback's non-zero answer ends it and is answered; what a damaged value holds
// before its damage is walked.
struct Walk {
  CdRecordCallback callback;
  void* ctx;
  STATUS answered = NOERROR;  // the callback's last answer
};

// Adapts the enumerator's callback to the caller's and keeps the answer, so that WalkItemValues
// can tell a status the callback chose from one the enumerator raised.
STATUS WalkRecord(const BYTE* record, WORD signature, DWORD length, void* ctx) {
  auto* walk = static_cast<Walk*>(ctx);
  return walk->answered = walk->callback(record, signature, length, walk->ctx);
}

STATUS WalkItemValues(TolvaRTItem* item, CdRecordCallback callback, void* ctx) {
  Walk walk{callback, ctx};
  BLOCKID it, value;
  WORD type = 0;
  DWORD length = 0;
  STATUS st = NSFItemInfo(item->hNote, item->itemName, MAXWORD, &it, &type, &value, &length);
  while (st == NOERROR) {
    if (type != TYPE_COMPOSITE) {
      item->extendedStatus = kExtendedNotComposite;
      return ERR_FAILURE;
    }
    const BYTE* bytes = OSLockBlock(const BYTE, value);
    if (!bytes) return ERR_HANDLE;
    // Cleared for each value, or an answer from an earlier value could be taken for this one's.
    walk.answered = NOERROR;
    st = EnumCompositeValue(bytes, length, WalkRecord, &walk);
    OSUnlockBlock(value);
    // ERR_INVALID_DATA from the enumerator alone means a damaged value, and the walk goes on to
    // the next one. The same status answered by the callback ends the walk, as does any other
    // failure. The block is already unlocked at this point.
    if (st && (st != ERR_INVALID_DATA || walk.answered == st)) return st;
    st = NSFItemInfoNext(item->hNote, it, item->itemName, MAXWORD, &it, &type, &value, &length);
  }
  // Running out of values is the normal end, so an item that is absent from the note also answers
  // NOERROR.
  return st == ERR_ITEM_NOT_FOUND ? NOERROR : st;
}

// --- Element kinds --------------------------------------------------------------------------

struct KindSearch {
  const char* kinds;
  char* name;
  bool found = false;
};

constexpr STATUS kFound = ERR_UNCHANGED;  // ends the walk at the first match

// Only the first character can be a wildcard, while digits count at any position: "+7" selects the
// plus kinds and popups, "37" buttons, action hotspots and popups.
bool Selects(const char* kinds, char digit, bool plus) {
  return kinds[0] == '*' || (plus && kinds[0] == '+') || std::strchr(kinds, digit) != nullptr;
}

// Sets a name only when the record is of a selected kind; a null name lets the walk go on. The
// hotspot branches test disjoint types, so their order does not affect the result.
STATUS ElementKindCallback(const BYTE* r, WORD signature, DWORD length, void* ctx) {
  auto* s = static_cast<KindSearch*>(ctx);
  const char* name = nullptr;
  if (IsHotspotBegin(signature) && Fits(length, kHotspotFlagsAt, 4)) {
    WORD type = ReadWordLE(r, kHotspotTypeAt);
    DWORD flags = ReadDwordLE(r, kHotspotFlagsAt);
    if (Selects(s->kinds, '3', true) && (type == 3 || type == 2))
      name = type == 3 ? "Button" : "Action Hotspot";
    else if (Selects(s->kinds, '6', false) && (type == 12 || type == 7 || type == 13))
      name = "Section";
    else if (Selects(s->kinds, '7', false) &&
             ((type == 1 && !(flags & kHotspotComputed)) || type == 22))
      name = "Popup";
    else if (Selects(s->kinds, '8', false) && type == 1 && (flags & kHotspotComputed))
      name = "Computed Text";
  } else if (signature == SIG_CD_PRETABLEBEGIN && Fits(length, kPreTableViewerAt, 1)) {
    if (Selects(s->kinds, '2', false) && r[kPreTableViewerAt]) name = "Tabbed or Animated table";
  } else if (signature == SIG_CD_OLEBEGIN) {
    if (Selects(s->kinds, '4', true)) name = "OLE object";
  } else if (signature == SIG_CD_LAYOUT) {
    if (Selects(s->kinds, '9', false)) name = "Layout region";
  }
  if (!name) return NOERROR;
  // The 32 is the size callers must provide; the longest name, "Tabbed or Animated table", takes
  // 25 bytes with its terminator.
  if (s->name) std::snprintf(s->name, 32, "%s", name);
  s->found = true;
  return kFound;
}

// --- Feature counts -------------------------------------------------------------------------

struct FeatureCount {
  const char* options;
  DWORD counts[kFeatureCounters] = {};
  bool imageGroup = false;
  bool tableGroup = false;

  void Add(size_t n) {
    // The length test comes first because options may be shorter than the counter's index; a
    // position past its end leaves the counter on. "YYN" switches off counter 2 alone.
    if (options && std::strlen(options) > n && options[n] == 'N') return;
    ++counts[n];
  }
};

// Plain means style 0 or 1 and four equal widths of 0 or 1. Widths 1,1,1,1 pass; 1,1,1,0 and
// 2,2,2,2 do not. The caller must have checked that the record reaches byte 18.
bool PlainBorder(const BYTE* r) {
  WORD style = ReadWordLE(r, kBorderStyleAt);
  WORD w = ReadWordLE(r, kBorderWidthsAt);
  for (size_t i = 1; i < 4; ++i)
    if (ReadWordLE(r, kBorderWidthsAt + 2 * i) != w) return false;
  return style <= 1 && w < 2;
}

// Adds in a DWORD because four WORDs can reach 262,140. The callers only ask whether the sum is
// zero.
DWORD SumOfFour(const BYTE* r, size_t at) {
  DWORD sum = 0;
  for (size_t i = 0; i < 4; ++i) sum += ReadWordLE(r, at + 2 * i);
  return sum;
}

// Turns one record into zero or more counter increments and answers NOERROR in every case, so the
// enumeration is not cut short. A record too short for a field skips the counts that depend on it.
STATUS FeatureCountCallback(const BYTE* r, WORD signature, DWORD length, void* ctx) {
  auto* c = static_cast<FeatureCount*>(ctx);
  if (IsHotspotBegin(signature) && Fits(length, kHotspotFlagsAt, 4)) {
    WORD type = ReadWordLE(r, kHotspotTypeAt);
    bool computed = ReadDwordLE(r, kHotspotFlagsAt) & kHotspotComputed;
    if (type == 3) c->Add(6);
    if (type == 2) c->Add(7);
    if ((type == 1 && !computed) || type == 22) c->Add(12);
    if (type == 1 && computed) c->Add(16);
    if (type == 28 || type == 35) c->Add(18);
    return NOERROR;
  }
  switch (signature) {
    case SIG_CD_LINK2:
    case SIG_CD_LINKEXPORT2:
      c->Add(0);
      break;
    case SIG_CD_TABLECELL:
      if (!Fits(length, kCellFlagsAt, 1)) break;
      // This flag selects which border field applies: a WORD with four bits per side, or the older
      // byte with two bits per side.
      if (r[kCellFlagsAt] & 0x02) {
        if (!Fits(length, kCellBorderWordAt, 2)) break;
        WORD w = ReadWordLE(r, kCellBorderWordAt);
        // Counts the cell when its four sides differ: 0x1111 is uniform and adds nothing, 0x1112
        // adds one.
        if (!((w & 0xF) == ((w >> 4) & 0xF) && (w & 0xF) == ((w >> 8) & 0xF) &&
              (w & 0xF) == ((w >> 12) & 0xF)))
          c->Add(1);
      } else {
        // The same test on two-bit fields: 0x55 holds 1 on every side and is uniform, 0x54 holds 0
        // in the lowest field and is counted.
        BYTE b = r[kCellBorderByteAt];
        if (!((b & 3) == ((b >> 2) & 3) && (b & 3) == ((b >> 4) & 3) && (b & 3) == ((b >> 6) & 3)))
          c->Add(1);
      }
      if (r[kCellFlagsAt] & 0x10) c->Add(23);
      break;
    case SIG_CD_PRETABLEBEGIN: {
      if (!Fits(length, kPreTableViewerAt, 1)) break;
      BYTE viewer = r[kPreTableViewerAt];
      if (viewer == 4 || (viewer == 5 && (ReadDwordLE(r, kPreTableFlagsAt) & 0x80))) c->Add(2);
      if (viewer == 8) c->Add(22);
      // The row field lies beyond the viewer byte, so it needs its own length check; a shorter
      // record still gets the viewer counts above.
      if (Fits(length, kPreTableRowsAt, 2) && ReadWordLE(r, kPreTableRowsAt) > 0) c->Add(24);
      break;
    }
    case SIG_CD_HORIZONTALRULE: c->Add(3); break;
    case SIG_CD_LAYOUT: c->Add(5); break;
    case SIG_CD_BORDERINFO: {
      // The outer widths are the last field used, so this one check of 42 bytes also covers the
      // style, the border widths and the inner widths.
      if (!Fits(length, kBorderOuterAt, 8)) break;
      DWORD inner = SumOfFour(r, kBorderInnerAt), outer = SumOfFour(r, kBorderOuterAt);
      bool plain = PlainBorder(r);
      // An image can add to two counters, one for spacing and one for the border itself; a table
      // adds to a single counter for either. Outside both groups a border is not counted.
      if (c->imageGroup) {
        if (inner > 0 || outer > 0) c->Add(8);
        if (!plain) c->Add(9);
      } else if (c->tableGroup) {
        if (!(plain && inner == 0 && outer == 0)) c->Add(10);
      }
      break;
    }
    case SIG_CD_BACKGROUNDCOLOR:
    case SIG_CD_COLOR:
    case SIG_CD_TABLECELL_COLOR: {
      if (!Fits(length, 2, 2)) break;
      WORD flags = ReadWordLE(r, 2);
      if (flags & 0xF000) c->Add(13);
      if (flags & 0x0010) c->Add(23);
      break;
    }
    case SIG_CD_BAR: {
      if (!Fits(length, 4, 4)) break;
      DWORD flags = ReadDwordLE(r, 4);
      // Bits 28 to 30 hold the kind: flags of 0x20000000 give 2 and add to counter 14, while
      // 0x20002000 adds to counter 15 because of the 0x2000 bit.
      DWORD kind = (flags >> 28) & 7;
      if (!(flags & 0x2000) && (kind == 1 || kind == 2))
        c->Add(14);
      else
        c->Add(15);
      break;
    }
    case SIG_CD_DATAFLAGS:
      if (Fits(length, 4, 2) && ReadWordLE(r, 4) == 0x80) c->Add(15);
      break;
    case SIG_CD_PABDEFINITION: {
      // The second flags WORD ends at byte 70, so this check covers the one at 62 as well.
      if (!Fits(length, 68, 2)) break;
      WORD flags = ReadWordLE(r, 62), flags2 = ReadWordLE(r, 68);
      if (flags2 & 0x0002) c->Add(17);
      if ((flags & 0x8000) || (flags2 & 0x0001)) c->Add(19);
      if (flags & 0x0800) c->Add(20);
      break;
    }
    case SIG_CD_KEYWORD: c->Add(18); break;
    case SIG_CD_STORAGELINK: c->Add(21); break;
    case SIG_CD_BEGIN: {
      // A BEGIN too short to name its record yields 0, which clears both flags. The flags are
      // replaced, not stacked, so a nested BEGIN overrides the outer group.
      WORD begun = Fits(length, 4, 2) ? ReadWordLE(r, 4) : 0;
      c->imageGroup = begun == SIG_CD_GRAPHIC;
      c->tableGroup = begun == SIG_CD_PRETABLEBEGIN;
      break;
    }
    case SIG_CD_END:
      c->imageGroup = c->tableGroup = false;
      break;
    default:
      if (IsResource(signature) && Fits(length, kResourceTypeAt, 2)) {
        WORD type = ReadWordLE(r, kResourceTypeAt);
        if (type == kResourceNoteLink) c->Add(0);
        if (type == kResourceNamedElement) c->Add(11);
      }
      break;
  }
  return NOERROR;
}

// The item scan's callback. Values of other types are passed over, and the enumeration's status is
// dropped so that one damaged item does not keep the rest of the note from being counted.
STATUS CountItem(WORD, WORD, char*, WORD, void* value, DWORD length, void* ctx) {
  if (length >= 2 && ReadWordLE(value, 0) == TYPE_COMPOSITE)
    EnumCompositeValue(static_cast<const BYTE*>(value), length, FeatureCountCallback, ctx);
  return NOERROR;
}

// --- Named elements -------------------------------------------------------------------------

struct NameCollection {
  TolvaRTItem* item;
  ElementRef** list;
  WORD kind;
};

// The text of a formula's result, or false when it gives none (an error, an unknown type).
bool ResultText(LSXLsiSession* session, const BYTE* value, DWORD length, std::string* text) {
  if (length < 2) return false;
  WORD type = ReadWordLE(value, 0);
  // The value starts with its type WORD and the data follows; the checks below measure n, the data
  // without that WORD.
  const BYTE* p = value + 2;
  DWORD n = length - 2;
  std::vector<char> scratch(kSessionReturnBufferSize);
  char* buffer = scratch.data();
  auto number = [&](const BYTE* at) {
    double d;
    // Copied out rather than read through a cast, since the bytes in the record may not be aligned
    // for a double.
    std::memcpy(&d, at, 8);
    std::snprintf(buffer, scratch.size(), "%g", d);
    return std::string(buffer);
  };
  auto time = [&](const BYTE* at, bool pair) {
    WORD written = 0;
    if (pair) {
      TIMEDATE_PAIR tp;
      std::memcpy(&tp, at, sizeof tp);
      ConvertTIMEDATEPAIRToText(nullptr, nullptr, &tp, buffer, 81, &written);
    } else {
      TIMEDATE td;
      std::memcpy(&td, at, sizeof td);
      ConvertTIMEDATEToText(nullptr, nullptr, &td, buffer, 81, &written);
    }
    // The conversion reports how many characters it wrote, and that count, not a terminator,
    // bounds the text.
    return std::string(buffer, written);
  };
  (void)session;
  switch (type) {
    case TYPE_TEXT:
      text->assign(reinterpret_cast<const char*>(p), n);
      return true;
    case TYPE_TEXT_LIST:
      text->assign(buffer, TextListToString(p, n, buffer, ";", kSessionReturnBufferSize));
      return true;
    case TYPE_NUMBER:
      if (n < 8) return false;
      *text = number(p);
      return true;
    case TYPE_NUMBER_RANGE:
      // Only the first number of a list is used. It sits behind the two count WORDs, hence at
      // least 12 bytes and a count above zero.
      if (n < 4 + 8 || ReadWordLE(p, 0) == 0) return false;
      *text = number(p + 4);
      return true;
    case TYPE_TIME:
      if (n < 8) return false;
      *text = time(p, false);
      return true;
    case TYPE_TIME_RANGE: {
      if (n < 4) return false;
      DWORD times = ReadWordLE(p, 0), pairs = ReadWordLE(p, 2);
      // Single times come first, then pairs. Two times and one pair need 4 + 16 + 16 = 36 bytes,
      // and the pair starts at byte 20.
      if (4 + 8 * times + 16 * pairs > n) return false;
      std::string joined;
      for (DWORD i = 0; i < times + pairs; ++i) {
        if (i) joined += ';';
        joined += i < times ? time(p + 4 + 8 * i, false) : time(p + 4 + 8 * times + 16 * (i - times), true);
      }
      *text = joined;
      return true;
    }
    default:
      return false;
  }
}

STATUS NamedElementCallback(const BYTE* r, WORD signature, DWORD length, void* ctx) {
  auto* c = static_cast<NameCollection*>(ctx);
  if (signature == SIG_CD_HREFBORDER || !IsResource(signature) || length < kResourceNameAt)
    return NOERROR;
  if (ReadWordLE(r, kResourceTypeAt) != kResourceNamedElement ||
      ReadWordLE(r, kResourceClassAt) != kClassImage)
    return NOERROR;
  // The name follows both hints: with hints of 3 and 0 bytes and an anchor of 5, it starts at 37
  // and the record must be at least 42 bytes long.
  size_t at = kResourceNameAt + ReadWordLE(r, kResourceServerHintAt) +
              ReadWordLE(r, kResourceFileHintAt);
  size_t n = ReadWordLE(r, kResourceAnchorAt);
  if (at + n > length) return NOERROR;

  std::string name;
  if (ReadDwordLE(r, kResourceFlagsAt) & kResourceFormula) {
    // A name computed by a compiled formula, on the note the item evaluates against.
    HCOMPUTE compute = 0;
    STATUS st = NSFComputeStart(0, r + at, static_cast<DWORD>(n), &compute);
    if (st) return st;
    // Formulas see the subform's source note when there is one, because their fields are looked up
    // on the note given here.
    NOTEHANDLE note = c->item->subformSourceNote ? c->item->subformSourceNote : c->item->hNote;
    DHANDLE result = 0;
    DWORD resultLength = 0;
    st = NSFComputeEvaluate(compute, note, &result, &resultLength, nullptr, nullptr, nullptr);
    bool named = false;
    if (!st && result) {
      if (const BYTE* v = static_cast<const BYTE*>(OSLockObject(result))) {
        named = ResultText(c->item->session, v, resultLength, &name);
        OSUnlockObject(result);
      }
      OSMemFree(result);
    }
    STATUS stop = NSFComputeStop(compute);
    // Reached only after the result is freed and the compute handle stopped, so leaving early
    // leaks neither. An evaluation error, an unsupported result type or an empty text adds no
    // entry.
    if (!named || name.empty()) return stop;
  } else {
    name.assign(reinterpret_cast<const char*>(r + at), n);
  }
  // Cutting comes before the comparison below, so "Logo|a" and "LOGO|b" end up as one entry.
  name = name.substr(0, name.find('|'));
  name.resize(LmbcsFitBytes(name, kElementNameMax));
  // Tested only now, so a formula that cannot be started is reported even when no list was asked
  // for.
  if (!c->list) return NOERROR;
  // Compares only with named entries of the same kind; image URLs and other kinds in a shared list
  // do not hide a name. Entries left by earlier calls on the list count too.
  for (ElementRef* e = *c->list; e; e = e->next)
    if (e->named == 1 && e->kind == c->kind && strcasecmp(e->text.c_str(), name.c_str()) == 0)
      return NOERROR;
  return AppendElementRef(c->list, 0, 1, name, c->kind) ? NOERROR : ERR_MEMORY;
}

// --- Images of a copy -----------------------------------------------------------------------

constexpr WORD kPlainPabdefSize = 70;

struct ImageListSetup {
  ElementRef** list;
  std::string urlBase;
};

// Sets the copy context up before any record is handled; having a list is what switches the pass
// to images only. The URL base is copied, so the context keeps its own.
void PrepareImageList(CopyContext* c, void* argument) {
  auto* setup = static_cast<ImageListSetup*>(argument);
  c->imageOnly = setup->list ? 1 : 0;
  c->list = setup->list;
  c->bytesEmitted = 2;  // the value's type word
  c->urlBase = setup->urlBase;
}

// Records are padded to even length in a value, so 5 bytes count as 6. Every emission must pass
// through here: the total becomes the image offset in the URLs, and a missed record would shift
// all later ones.
void CountEmitted(CopyContext* c, DWORD length) {
  c->recordsEmitted += 1;
  c->bytesEmitted += length + (length & 1);
}

// The reference to definition 1 that frames the copied images; the copy defines it first
// (plain: one-inch margins, half-inch tabs) when nothing it wrote so far did.
STATUS EmitFramingReference(CopyContext* c) {
  // Bit 1 of the first entry stands for definition 1. The definition is counted here, but the 4
  // bytes of the reference are left for the caller to count.
  if (!(c->writer.definedPabIds[0] & 2)) {
    BYTE definition[kPlainPabdefSize] = {};
    WriteWordLE(definition, 0, SIG_CD_PABDEFINITION);
    WriteWordLE(definition, 2, kPlainPabdefSize);
    WriteWordLE(definition, 4, 1);
    WriteWordLE(definition, 14, 1440);
    WriteWordLE(definition, 18, 1440);
    WriteWordLE(definition, 22, 720);
    if (STATUS st = EmitRecord(definition, SIG_CD_PABDEFINITION, kPlainPabdefSize, &c->writer))
      return st;
    CountEmitted(c, kPlainPabdefSize);
  }
  // A short record packs its signature and its length, 4, into one WORD; the last two bytes are
  // the definition id 1, low byte first.
  static const BYTE kReference[4] = {static_cast<BYTE>(SIG_CD_PABREFERENCE), 4, 1, 0};
  return EmitRecord(kReference, SIG_CD_PABREFERENCE, 4, &c->writer);
}

// Keeps a small state machine in inGraphic: a graphic record opens an image, one of the listed
// records closes it, and whatever comes between belongs to it. Framing records are written and
// counted before the source record itself, so that offsets match what is already in the output.
STATUS ImageElementCallback(const BYTE* r, WORD signature, DWORD length, void* ctx) {
  auto* c = static_cast<CopyContext*>(ctx);
  c->recordsSeen += 1;
  if (c->imageOnly && c->recordsSeen == 1) {
    if (EmitFramingReference(c) == NOERROR) CountEmitted(c, 4);
  }
  if (signature == SIG_CD_GRAPHIC) {
    static const BYTE kParagraph[2] = {static_cast<BYTE>(SIG_CD_PARAGRAPH), 2};
    EmitRecord(kParagraph, SIG_CD_PARAGRAPH, 2, &c->writer);
    CountEmitted(c, 2);
    EmitFramingReference(c);
    CountEmitted(c, 4);
    c->inGraphic = 1;
  } else if (c->inGraphic &&
             (signature == SIG_CD_TEXT || signature == SIG_CD_BIDI_TEXT ||
              signature == SIG_CD_PARAGRAPH || signature == SIG_CD_BEGIN ||
              signature == SIG_CD_END || signature == SIG_CD_ALTTEXT ||
              signature == SIG_CD_IDNAME || signature == SIG_CD_BORDERINFO)) {
    // The record that ends the image is itself dropped in an images-only pass by the test below,
    // and copied otherwise. The empty run takes 8 bytes: a 4-byte header and a 4-byte font id.
    c->inGraphic = 0;
    EmitTextRecord("", 0, nullptr, &c->writer);
    CountEmitted(c, 8);
  }
  if (c->imageOnly && !c->inGraphic) return NOERROR;
  if (c->imageOnly && signature == SIG_CD_IMAGEHEADER && length >= 8) {
    char tail[64];
    // The offset is where this header will land. If definition 1 exists already, a source opening
    // with a 28-byte graphic gives 2 + 4 + 2 + 4 + 28 = 40, written as "0.28". The ampersand is
    // stored as its HTML entity. The longest tail is 47 characters.
    std::snprintf(tail, sizeof tail, "%d.%x?OpenElement&amp;FieldElemFormat=%s", 0,
                  unsigned(c->bytesEmitted), ReadWordLE(r, 6) == 2 ? "jpeg" : "gif");
    // recordsSeen was raised on entry, so subtracting one gives the zero-based position of the
    // record in the source.
    if (!AppendElementRef(c->list, c->recordsSeen - 1, 0, c->urlBase + tail, c->elementKind))
      return ERR_MEMORY;
    c->listChanged = 1;
  }
  // Checked before the length is narrowed to a WORD, which would otherwise silently cut it.
  if (length > kMaxStoredRecord) return ERR_NOT_FIT;
  STATUS st = EmitRecord(r, signature, static_cast<WORD>(length), &c->writer);
  if (st) return st;
  c->attachments->NoteShown(r, signature, length);
  CountEmitted(c, length);
  return NOERROR;
}

// --- CD files -------------------------------------------------------------------------------

struct CdFileInsert {
  ProcessingContext* pc;
  TolvaRTItem* item;
  DWORD offset;
};

// Adds the shift to the id WORD at `at` of the record copy; false when it passes 65,535.
bool Shift(BYTE* r, DWORD length, size_t at, DWORD offset) {
  if (at + 2 > length) return true;
  // The sum is formed in a DWORD so overflow can be seen: with an offset of 135, id 3 becomes 138,
  // while 65,500 gives 65,635 and is refused. A record too short to hold the id is left as it is.
  DWORD id = ReadWordLE(r, at) + offset;
  if (id > 0xFFFF) return false;
  WriteWordLE(r, at, static_cast<WORD>(id));
  return true;
}

// Sends each record one of three ways: a font table is merged into the item and not written, a
// record with paragraph ids is written with them shifted, and the others go out through the face
// merge.
STATUS CDFileRecordCallback(const BYTE* record, WORD signature, DWORD length, void* ctx) {
  auto* c = static_cast<CdFileInsert*>(ctx);
  WriterContext* writer = &c->pc->writer;
  if (signature == SIG_CD_FONTTABLE) {
    if (length > 0xFFFF) return ERR_NOT_FIT;
    return c->item->MergeWithCDFONTTABLE(record, signature, static_cast<WORD>(length));
  }
  // Byte offsets of the ids to shift. Zero can mean "none" because a record's signature occupies
  // that place. PABFORMREF holds two ids, and both must move together.
  size_t at[2] = {0, 0};
  switch (signature) {
    case SIG_CD_PABFORMREF: at[0] = 2; at[1] = 4; break;
    case SIG_CD_PABREFERENCE: at[0] = 2; break;
    case SIG_CD_STYLENAME: at[0] = 6; break;
    case SIG_CD_PABDEFINITION:
    case SIG_CD_PABHIDE: at[0] = 4; break;
    default: break;
  }
  if (!c->offset || !at[0]) return EmitWithMergedFace(record, signature, length, writer);
  if (length > kMaxStoredRecord) return ERR_NOT_FIT;
  // The file's record is read-only: the shifted ids go into a copy.
  BYTE copy[kPabImageSize];
  std::vector<BYTE> large;
  BYTE* r = copy;
  // Records up to the size of a paragraph definition image stay on the stack; longer ones use the
  // vector, which must outlive r.
  if (length > sizeof copy) {
    large.assign(record, record + length);
    r = large.data();
  } else {
    std::memcpy(copy, record, length);
  }
  for (size_t a : at)
    if (a && !Shift(r, length, a, c->offset)) return ERR_NOT_FIT;
  return EmitRecord(r, signature, static_cast<WORD>(length), writer);
}

STATUS WriteValue(FILE* file, BLOCKID value, DWORD length) {
  // Keeps length - 2 from wrapping around. A value of exactly 2 bytes writes nothing and still
  // succeeds.
  if (length < 2) return NOERROR;
  const BYTE* bytes = OSLockBlock(const BYTE, value);
  if (!bytes) return ERR_HANDLE;
  bool ok = std::fwrite(bytes + 2, 1, length - 2, file) == length - 2;
  OSUnlockBlock(value);
  return ok ? NOERROR : ERR_FAILURE;
}

// Joins the values under a single type WORD. The fonts go first so that a reader meets the font
// table before the text that uses its faces.
STATUS WriteCdFile(TolvaRTItem* item, FILE* file) {
  static const BYTE kType[2] = {TYPE_COMPOSITE, 0};
  if (std::fwrite(kType, 1, 2, file) != 2) return ERR_FAILURE;
  BLOCKID it, value;
  WORD type = 0;
  DWORD length = 0;
  STATUS st = NSFItemInfo(item->hNote, kFontsItemName, MAXWORD, &it, &type, &value, &length);
  // A note without the fonts item is normal and the export goes on; only another look-up failure
  // or a wrong type stops it.
  if (st == NOERROR) {
    if (type != TYPE_COMPOSITE) return ERR_FAILURE;
    if ((st = WriteValue(file, value, length))) return st;
  } else if (st != ERR_ITEM_NOT_FOUND) {
    return st;
  }
  st = NSFItemInfo(item->hNote, item->itemName, MAXWORD, &it, &type, &value, &length);
  while (st == NOERROR) {
    if (type != TYPE_COMPOSITE) {
      item->extendedStatus = kExtendedNotComposite;
      return ERR_FAILURE;
    }
    if ((st = WriteValue(file, value, length))) return st;
    st = NSFItemInfoNext(item->hNote, it, item->itemName, MAXWORD, &it, &type, &value, &length);
  }
  return st == ERR_ITEM_NOT_FOUND ? NOERROR : st;
}

}  // namespace

int FindElementOfKinds(TolvaRTItem* item, const char* kinds, char* name) {
  if (!item || !item->hNote || !item->itemName || !kinds || !*kinds) return ERR_FAILURE;
  KindSearch search{kinds, name};
  // The status is not looked at: a match ends the walk with kFound, and a walk that fails before
  // any match answers 0.
  WalkItemValues(item, ElementKindCallback, &search);
  return search.found ? 1 : 0;
}

STATUS CountRenderingFeatures(NOTEHANDLE note, const char* options, DWORD counts[25]) {
  if (!note || !counts) return ERR_FAILURE;
  FeatureCount count;
  count.options = options;
  // Works on a copy of the caller's counts, which makes the call cumulative: a note's figures are
  // added to those already there, and the totals are copied back at the end.
  std::memcpy(count.counts, counts, sizeof count.counts);
  if (NSFItemIsPresent(note, "$Body", MAXWORD)) count.Add(4);
  NSFItemScan(note, CountItem, &count);
  std::memcpy(counts, count.counts, sizeof count.counts);
  return NOERROR;
}

STATUS CollectEmbeddedElementNames(TolvaRTItem* item, ElementRef** list, WORD kind) {
  if (!item || !item->hNote || !item->itemName) return ERR_FAILURE;
  NameCollection collection{item, list, kind};
  return WalkItemValues(item, NamedElementCallback, &collection);
}

STATUS CopyRichTextWithImageList(TolvaRTItem* source, TolvaRTItem* target, int sameNote,
                                 ElementRef** list) {
  if (!source || !source->hNote || !source->itemName) return ERR_NO_INPUT;
  char path[MAXPATH] = "";
  NSFDbPathGet(source->hDb, path, nullptr);
  for (char* p = path; *p; ++p)
    if (*p == '\\') *p = '/';
  ORIGINATORID oid{};
  NSFNoteGetInfo(source->hNote, _NOTE_OID, &oid);
  char unid[40];
  // The file half comes before the note half, each with its high DWORD first, giving 32 hex
  // digits.
  std::snprintf(unid, sizeof unid, "%.8X%.8X%.8X%.8X", unsigned(oid.File.Innards[1]),
                unsigned(oid.File.Innards[0]), unsigned(oid.Note.Innards[1]),
                unsigned(oid.Note.Innards[0]));
  // The base ends in a slash, so ImageElementCallback can append its tail directly. For example, a
  // database apps/db.nsf and an item Body give "apps/db.nsf/0/", the 32 digits, then "/Body/".
  ImageListSetup setup{list, std::string(path) + "/0/" + unid + "/" + source->itemName + "/"};
  return RunCopyPass(source, target, sameNote, ImageElementCallback, PrepareImageList, &setup);
}

STATUS InsertCDFileRecords(const char* path, ProcessingContext* context) {
  if (!context || !path) return ERR_BAD_ARG;
  LSXLsiSession* session = context->session ? context->session : context->writer.session;
  TolvaRTItem* item = context->writer.item;
  // Stands as the answer when the session, its globals or the target item is missing, so those
  // cases also set the chunk's secondary code below.
  STATUS st = ERR_FAILURE;
  if (session && session->globals && item) {
    CdFileInsert insert{context, item, DWORD(session->globals->chunkResult) + 125};
    // The imported text starts from the default definition.
    DefaultInsertDefinition(context->writer.currentPabDefinition);
    st = CDFileEnum(path, CDFileRecordCallback, &insert);
  }
  if (st && context->chunk) context->chunk->ExtendedCode = kExtendedCdFile;
  return st;
}

STATUS ImportFileThroughFilter(ProcessingContext* context, const char* input, const char* module,
                               const char* entry, WORD nativeImages) {
  char cdPath[MAXPATH] = "";
  STATUS s = ImportGraphicWithFilter(context, input, module, entry, cdPath, sizeof cdPath,
                                     nativeImages, nullptr);
  if (!s) s = InsertCDFileRecords(cdPath, context);
  if (s) {
    // A code already set, such as the one from InsertCDFileRecords, is more specific and is kept.
    if (context && context->chunk && !context->chunk->ExtendedCode)
      context->chunk->ExtendedCode = kExtendedImportFailed;
    return s;
  }
  std::remove(cdPath);
  return NOERROR;
}

STATUS ExportCdFile(TolvaRTItem* item, const char* path) {
  if (!item || !item->hNote || !item->itemName || !path || !*path) return ERR_FAILURE;
  ReplacingFile file;
  FILE* stream = file.Open(path) ? nullptr : file.Stream();
  if (!stream) return ERR_FAILURE;
  STATUS st = WriteCdFile(item, stream);
  // The commit is tried only after everything was written, and its own failure turns the result
  // into ERR_FAILURE.
  if (!st && file.Commit()) st = ERR_FAILURE;
  return st;
}
