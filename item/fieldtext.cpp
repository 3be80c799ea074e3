#include "item/fieldtext.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/design.h"
#include "platform/formula/formula.h"
#include "platform/item.h"
#include "platform/memory.h"
#include "platform/nls.h"
#include "platform/note.h"
#include "platform/status.h"
#include "platform/timedate.h"
#include "records/context.h"
#include "records/le.h"
#include "records/records.h"
#include "records/signatures.h"
#include "session/texts.h"
#include "tolva/rtitem.h"

namespace {

constexpr size_t kFieldFixed = 36;
constexpr DWORD kHeldValueLimit = 65343;  // values this long or longer are not held
constexpr size_t kTextRoom = 65341;       // text written at most, terminator apart

constexpr WORD kFieldReadWriters = 0x0001;
constexpr WORD kFieldEditable = 0x0002;
constexpr WORD kFieldNames = 0x0004;
constexpr WORD kFieldReaders = 0x0010;
constexpr WORD kFieldComputed = 0x0100;
constexpr WORD kFieldProtected = 0x0400;

// What the field record says.
struct FieldInfo {
  WORD flags = 0;
  WORD dataType = 0;
  WORD delimiters = 0;
  NFMT number{};
  TFMT time{};
  std::string_view formula;  // compiled value formula
  std::string name;
};

bool ReadField(const RecordNode* node, FieldInfo* f) {
  const BYTE* r = node->bytes;
  DWORD length = node->length;
  if (!r || length < kFieldFixed) return false;
  f->flags = ReadWordLE(r, 4);
  f->dataType = ReadWordLE(r, 6);
  f->delimiters = ReadWordLE(r, 8);
  f->number = NFMT{r[10], r[11], r[12], r[13]};
  f->time = TFMT{r[14], r[15], r[16], r[17]};
  size_t at = kFieldFixed;
  size_t formulaLength = std::min<size_t>(ReadWordLE(r, 22), length - at);
  f->formula = std::string_view(reinterpret_cast<const char*>(r + at), formulaLength);
  at += formulaLength;
  at += ReadWordLE(r, 24);
  at += ReadWordLE(r, 28);
  if (at < length) {
    size_t nameLength = std::min<size_t>({ReadWordLE(r, 30), length - at, 2047});
    f->name.assign(reinterpret_cast<const char*>(r + at), nameLength);
  }
  return true;
}

// A newline separator joins with CR LF: a NUL inside a text would end it for every reader.
std::string_view DisplaySeparator(WORD delimiters) {
  switch (delimiters & 0xF000) {
    case 0x1000: return " ";
    case 0x2000: return ",";
    case 0x4000:
    case 0x5000: return "\r\n";
    default: return ";";
  }
}

// A value held for display: its type and bytes after the type word.
struct Held {
  bool present = false;
  WORD type = 0;
  std::string value;
};

// The item of the field's name, when present and short enough (`anySize`: any length).
bool HoldItem(NOTEHANDLE note, const std::string& name, Held* held, bool anySize = false) {
  if (!note || name.empty()) return false;
  BLOCKID item{}, value{};
  WORD type = 0;
  DWORD length = 0;
  if (NSFItemInfo(note, name.data(), static_cast<WORD>(name.size()), &item, &type, &value,
                  &length))
    return false;
  if (!anySize && length >= kHeldValueLimit) return false;
  const char* bytes = OSLockBlock(const char, value);
  if (!bytes) return false;
  held->present = true;
  held->type = type;
  held->value.assign(bytes + std::min<DWORD>(length, 2), length > 2 ? length - 2 : 0);
  OSUnlockBlock(value);
  return true;
}

bool IsEmptyResult(WORD type, const std::string& value) {
  return (type == TYPE_TEXT && value.empty()) || (type == TYPE_TEXT_LIST && value.size() < 5);
}

WORD ItemFlagsFor(WORD fieldFlags) {
  WORD flags = ITEM_SUMMARY;
  if (fieldFlags & kFieldProtected) flags |= ITEM_PROTECTED;
  if (fieldFlags & kFieldNames) flags |= ITEM_NAMES;
  if (fieldFlags & kFieldReaders) flags |= ITEM_READERS;
  if (fieldFlags & kFieldReadWriters) flags |= ITEM_READWRITERS;
  return flags;
}

// Computes the value formula on the note, prepared first for the FormulaTrue= bits when bit 0
// is set. An empty result gives way to the note's item of the name; otherwise the result is
// held, and stored when asked (error values never are).
void ComputeFormula(NOTEHANDLE note, const FieldInfo& f, DWORD formulaBits, int store, Held* held) {
  std::string compiled(f.formula);
  if ((formulaBits & 1) && gFieldFormulaHooks.prepare)
    gFieldFormulaHooks.prepare(f.name.c_str(), formulaBits, &compiled);
  HCOMPUTE compute = 0;
  if (NSFComputeStart(0, compiled.data(), static_cast<DWORD>(compiled.size()), &compute))
    return;
  DHANDLE result = 0;
  DWORD resultLength = 0;
  STATUS st = NSFComputeEvaluate(compute, note, &result, &resultLength, nullptr, nullptr, nullptr);
  NSFComputeStop(compute);
  if (st || !result) {
    if (result) OSMemFree(result);
    return;
  }
  Held computed;
  if (const char* bytes = static_cast<const char*>(OSLockObject(result))) {
    if (resultLength >= 2) {
      computed.present = true;
      computed.type = ReadWordLE(bytes, 0);
      computed.value.assign(bytes + 2, resultLength - 2);
    }
    OSUnlockObject(result);
  }
  OSMemFree(result);
  if (!computed.present) return;
  if (IsEmptyResult(computed.type, computed.value) && HoldItem(note, f.name, held)) return;
  *held = std::move(computed);
  if (store && note && !f.name.empty() && held->type != TYPE_ERROR)
    NSFItemAppend(note, ItemFlagsFor(f.flags), f.name.data(), static_cast<WORD>(f.name.size()),
                  held->type, held->value.data(), static_cast<DWORD>(held->value.size()));
}

// Date and time display: the field's time format, or the settings of its format-extension
// record (separators, which parts to show, four-digit years).
struct TimeDisplay {
  INTLFORMAT intl{};
  TFMT format{};
  bool international = false;  // the extension's settings apply
};

void SetSeparator(char* slot, const BYTE* text, size_t length) {
  if (!length) return;
  std::memset(slot, 0, 4);
  std::memcpy(slot, text, std::min<size_t>(length, 3));
}

TimeDisplay MakeTimeDisplay(const FieldInfo& f, const RecordNode* format) {
  TimeDisplay d;
  OSGetIntlSettings(&d.intl, sizeof d.intl);
  d.format = f.time;
  const BYTE* x = format ? format->bytes : nullptr;
  DWORD length = format ? format->length : 0;
  if (!x || length < 80 || (ReadDwordLE(x, 52) & 1)) return d;
  d.international = true;
  size_t at = 80;
  at += static_cast<size_t>(ReadDwordLE(x, 6)) + ReadDwordLE(x, 10) + ReadDwordLE(x, 14) +
        ReadDwordLE(x, 31);
  size_t dateSep = x[60], timeSep = x[63];
  size_t timeAt = at + x[60] + x[61] + x[62];
  if (at + dateSep <= length) SetSeparator(d.intl.DateString, x + at, dateSep);
  if (timeAt + timeSep <= length) SetSeparator(d.intl.TimeString, x + timeAt, timeSep);
  if (x[57] == 2) d.format.Date = TDFMT_FULL4;  // four-digit year
  switch (x[64]) {                                 // which parts of the date show
    case 2: d.format.Date = TDFMT_DPARTIAL; break;  // year and month
    case 6: d.format.Date = TDFMT_PARTIAL; break;   // month and day
    default: break;
  }
  switch (x[66]) {  // which parts of the time show: hour, hour and minute, all
    case 1: d.format.Time = TTFMT_HOUR; break;
    case 2: d.format.Time = TTFMT_PARTIAL; break;
    case 3: case 4: d.format.Time = TTFMT_FULL; break;
    default: break;
  }
  return d;
}

void AppendNumber(std::string* out, double value, const NFMT& format) {
  char buffer[80];
  WORD length = 0;
  if (ConvertFLOATToText(nullptr, &format, &value, buffer, sizeof buffer, &length) == 0) {
    out->append(buffer, length);
    return;
  }
  int n = std::snprintf(buffer, sizeof buffer, "%g", value);
  if (n > 0) out->append(buffer, std::min<size_t>(static_cast<size_t>(n), sizeof buffer - 1));
}

void AppendTime(std::string* out, const TIMEDATE& td, const TimeDisplay& display, bool intl) {
  char buffer[80];
  WORD length = 0;
  const INTLFORMAT* settings = intl && display.international ? &display.intl : nullptr;
  if (ConvertTIMEDATEToText(settings, &display.format, &td, buffer, sizeof buffer, &length) == 0 ||
      length > 0)
    out->append(buffer, length);
}

// A number or time list with its ranges; entries and pairs joined by the separator, the two
// bounds of a pair by " - ".
template <class Entry, class Write>
void AppendList(std::string* out, const std::string& value, std::string_view separator,
                Write write) {
  if (value.size() < 4) return;
  const BYTE* v = reinterpret_cast<const BYTE*>(value.data());
  size_t singles = ReadWordLE(v, 0), pairs = ReadWordLE(v, 2);
  size_t room = (value.size() - 4) / sizeof(Entry);
  singles = std::min(singles, room);
  pairs = std::min(pairs, (room - singles) / 2);
  size_t total = singles + pairs;
  for (size_t i = 0; i < total; ++i) {
    if (i < singles) {
      Entry e;
      std::memcpy(&e, v + 4 + i * sizeof(Entry), sizeof e);
      write(e);
    } else {
      Entry lower, upper;
      const BYTE* p = v + 4 + singles * sizeof(Entry) + (i - singles) * 2 * sizeof(Entry);
      std::memcpy(&lower, p, sizeof lower);
      std::memcpy(&upper, p + sizeof(Entry), sizeof upper);
      write(lower);
      out->append(" - ");
      write(upper);
    }
    if (i + 1 < total) out->append(separator);
  }
}

std::string HeldAsText(const Held& held, const FieldInfo& f, const TimeDisplay& time,
                       std::string_view separator) {
  std::string out;
  const std::string& v = held.value;
  switch (held.type) {
    case TYPE_TEXT:
      out = v;
      break;
    case TYPE_TEXT_LIST: {
      bool first = true;
      for (std::string_view entry : TextListEntries(v.data(), static_cast<DWORD>(v.size()))) {
        if (!first) out.append(separator);
        out.append(entry);
        first = false;
        if (out.size() > kTextRoom) break;
      }
      break;
    }
    case TYPE_NUMBER:
      if (v.size() >= sizeof(double)) {
        double d;
        std::memcpy(&d, v.data(), sizeof d);
        AppendNumber(&out, d, f.number);
      }
      break;
    case TYPE_TIME:
      if (v.size() >= sizeof(TIMEDATE)) {
        TIMEDATE td;
        std::memcpy(&td, v.data(), sizeof td);
        AppendTime(&out, td, time, true);
      }
      break;
    case TYPE_NUMBER_RANGE:
      AppendList<double>(&out, v, separator,
                         [&](double d) { AppendNumber(&out, d, f.number); });
      break;
    case TYPE_TIME_RANGE:
      AppendList<TIMEDATE>(&out, v, separator,
                           [&](const TIMEDATE& td) { AppendTime(&out, td, time, false); });
      break;
    default:
      break;
  }
  return out;
}

}  // namespace

FieldFormulaHooks gFieldFormulaHooks;

STATUS ItemValueToText(LSXLsiSession* session, ProcessingContext* context, NOTEHANDLE note,
                       RecordNode* field, RecordNode*, RecordNode* format, RecordNode*,
                       int store) {
  const DWORD bits = context && (context->actionArg3 & 1) ? context->actionArg3 : 0;
  return FieldValueToText(session, bits, note, field, format, store);
}

STATUS FieldValueToText(LSXLsiSession* session, DWORD formulaBits, NOTEHANDLE note,
                        RecordNode* field, RecordNode* format, int store) {
  if (!field || !session) return ERR_FAILURE;
  FieldInfo f;
  if (!ReadField(field, &f)) return ERR_FAILURE;
  session->returnBuffer[0] = 0;
  session->returnLength = 0;

  bool hasFormula = !f.formula.empty();
  bool computed = f.flags & kFieldComputed;
  bool editable = f.flags & kFieldEditable;
  Held held;
  if (hasFormula && (computed || !editable)) HoldItem(note, f.name, &held);
  bool editableDefault = hasFormula && editable && !computed;
  if (!held.present && (!hasFormula || editableDefault)) HoldItem(note, f.name, &held);
  // A computed field without its item, and an editable one with a default-value formula
  // on a document that lacks the item: the formula gives the value.
  if (!held.present && hasFormula) ComputeFormula(note, f, formulaBits, store, &held);
  // Still nothing: the note's item, however long it is.
  if (!held.present) HoldItem(note, f.name, &held, true);

  std::string text;
  if (held.present) {
    TimeDisplay time;
    bool isTime = f.dataType == TYPE_TIME || f.dataType == TYPE_TIME_RANGE ||
                  held.type == TYPE_TIME || held.type == TYPE_TIME_RANGE;
    if (isTime) time = MakeTimeDisplay(f, format);
    else time.format = f.time;
    text = HeldAsText(held, f, time, DisplaySeparator(f.delimiters));
  }
  size_t written = 0;
  CopyLmbcsText(text, session->returnBuffer, kTextRoom + 1, &written);
  session->returnLength = static_cast<WORD>(written);
  return 0;
}

STATUS GetViewFormula(DBHANDLE db, const char* viewName, char* buffer, WORD size, int asText) {
  if (!db || !viewName || !*viewName || !buffer || !size) return ERR_FAILURE;
  NOTEID id = 0;
  if (STATUS st = NIFFindDesignNoteExt(db, viewName, NOTE_CLASS_VIEW, "-G40n^", &id, 0))
    return st == ERR_NOT_FOUND ? ERR_FAILURE : st;
  if (!id) return ERR_FAILURE;
  NOTEHANDLE note = 0;
  if (STATUS st = NSFNoteOpen(db, id, 0, &note)) return st;
  BLOCKID item{}, value{};
  WORD type = 0;
  DWORD length = 0;
  STATUS st = NSFItemInfo(note, "$Formula", 8, &item, &type, &value, &length);
  if (st == 0) {
    if (type != TYPE_FORMULA) {
      st = ERR_NOT_A_FORMULA;
    } else if (length > size) {
      st = ERR_FORMULA_TOO_LONG;
    } else {
      std::memset(buffer, 0, size);
      const char* bytes = OSLockBlock(const char, value);
      DWORD formulaLength = length >= 2 ? length - 2 : 0;
      if (!bytes) {
        st = ERR_FAILURE;
      } else if (!asText) {
        if (formulaLength < size) std::memcpy(buffer, bytes + 2, formulaLength);
      } else if (formulaLength > 0) {
        DHANDLE text = 0;
        WORD textLength = 0;
        st = NSFFormulaDecompile(bytes + 2, formulaLength, TRUE, &text, &textLength);
        if (st == 0 && text) {
          const char* t = static_cast<const char*>(OSLockObject(text));
          if (t && textLength < size) {
            std::memcpy(buffer, t, textLength);
            buffer[textLength] = 0;
          }
          if (t) OSUnlockObject(text);
        }
        if (text) OSMemFree(text);
      }
      if (bytes) OSUnlockBlock(value);
    }
  }
  NSFNoteClose(note);
  return st;
}
