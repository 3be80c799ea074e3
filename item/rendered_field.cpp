/*
 * Turns one field of a form into the control that shows it in a rendered document, or into
 * nothing. EmitRenderedFieldControl reads the field's flags and the value text left in the
 * session's return buffer, then takes one of two paths. Text, colour and time-zone controls become
 * a single hotspot whose properties text carries the size. Keyword fields become a keyword record:
 * the choices are read from the field or computed by its formula, each is checked against the
 * value, and the record is emitted. An embedded keyword control is wrapped as hotspot begin,
 * keyword, placeholder, embedded control, hotspot end, in that order.
 */
#include "item/rendered_field.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "item/recordfont.h"
#include "platform/formula/formula.h"
#include "platform/item.h"
#include "platform/memory.h"
#include "platform/status.h"
#include "records/build_hotspot.h"
#include "records/builder_support.h"
#include "records/context.h"
#include "records/emitter.h"
#include "records/le.h"
#include "records/records.h"
#include "records/signatures.h"
#include "session/propstring.h"
#include "tolva/session.h"

namespace {

// The field record's fixed part and where its counted parts' lengths stand.
constexpr size_t kFieldFixed = 36;
constexpr size_t kFieldFlagsAt = 4;
constexpr size_t kFieldDelimitersAt = 8;
constexpr size_t kFieldDataTypeAt = 6;
constexpr size_t kFieldFontAt = 18;
// Word offsets of the lengths of the parts that precede the text values. Their sum plus
// kFieldFixed gives where the text values start, so a length left out here would shift that
// position.
constexpr size_t kPartLengthsAt[] = {22, 24, 28, 30, 32};  // formulas, name, description
constexpr size_t kTextValuesLengthAt = 34;
constexpr WORD kFieldMultiple = 0x8000;
constexpr WORD kFieldKeywordUI = 0x4000;

// The extended field's flag words and their bits.
constexpr DWORD kExtBorderShift = 25;    // 3 bits
constexpr DWORD kExtFrameShift = 28;     // 2 bits
constexpr DWORD kExtEmbedded = 1u << 30;
constexpr DWORD kExtFrameControl = 1u << 31;
constexpr DWORD kExt2TimeZone = 1u << 11;
constexpr DWORD kExt2Colour = 1u << 20;

// The embedded control's size, in twips.
constexpr size_t kControlWidthAt = 10;
constexpr size_t kControlHeightAt = 12;

constexpr size_t kWorkBlock = 65406;  // the largest keyword record built
constexpr WORD kHotspotControlType = 28;
constexpr DWORD kControlRunFlags = 8;

struct Choices {
  WORD count = 0;
  std::string list;  // stored text list: count, lengths, texts
  // Views into `list`, not copies. Changing or moving `list` can leave them dangling, so both are
  // reset together and the views are taken only once the list is final.
  std::vector<std::string_view> entries;
  size_t extra = 0;  // zero bytes after the list
};

// The entries of a stored text list; false when its lengths run past it.
bool ReadTextList(const std::string& list, std::vector<std::string_view>* entries) {
  // The layout is a count word, one length word for each entry, then the texts end to end. With
  // count 2 and lengths 3 and 1 the texts start at 2 + 2 * 2 = 6 and end at 10. On a false answer
  // `entries` may already hold the first few, so the caller has to clear it.
  if (list.size() < 2) return false;
  WORD count = ReadWordLE(reinterpret_cast<const BYTE*>(list.data()), 0);
  size_t at = 2 + size_t{count} * 2;
  if (at > list.size()) return false;
  for (WORD i = 0; i < count; ++i) {
    WORD length = ReadWordLE(reinterpret_cast<const BYTE*>(list.data()), 2 + i * 2);
    if (at + length > list.size()) return false;
    entries->emplace_back(list.data() + at, length);
    at += length;
  }
  return true;
}

// The list entries the document's value text holds: the text split at commas, and at the
// field's display separator when that is another (a list value is shown joined by it).
bool InValue(std::string_view value, std::string_view word, WORD delimiters) {
  if (IsInCommaList(value.data(), value.size(), word.data(), word.size())) return true;
  std::string_view separator;
  // The top four bits of the delimiters word pick the display separator; a value without a case of
  // its own falls back to a semicolon.
  switch (delimiters & 0xF000) {
    case 0x1000: separator = " "; break;
    case 0x2000: return false;  // commas: already looked at
    case 0x4000:
    case 0x5000: separator = "\r\n"; break;
    default: separator = ";"; break;
  }
  // The bound is `<=` so that an empty last piece is also compared: "a;" gives "a", then "" at
  // position 2. Stepping past the separator then puts `at` beyond the end and stops the loop. An
  // empty value counts as one empty piece.
  for (size_t at = 0; at <= value.size();) {
    size_t end = value.find(separator, at);
    if (end == std::string_view::npos) end = value.size();
    if (value.substr(at, end - at) == word) return true;
    at = end + separator.size();
  }
  return false;
}

// The choices computed by the compiled formula on the note: a text list gives them; any
// other result gives one choice holding the value text. False when the formula cannot run.
bool ComputeChoices(std::string_view formula, NOTEHANDLE note, std::string_view value,
                    Choices* c) {
  HCOMPUTE compute = 0;
  if (NSFComputeStart(0, formula.data(), static_cast<DWORD>(formula.size()), &compute))
    return false;
  DHANDLE result = 0;
  DWORD resultLength = 0;
  STATUS st = NSFComputeEvaluate(compute, note, &result, &resultLength, nullptr, nullptr, nullptr);
  NSFComputeStop(compute);
  if (st || !result) return false;
  bool list = false;
  if (const char* bytes = static_cast<const char*>(OSLockObject(result))) {
    // The result opens with a type word, and the four bytes asked for are that word and the count.
    // Dropping the type leaves the same layout as a list stored in the field, so ReadTextList
    // serves both.
    if (resultLength >= 4 && ReadWordLE(reinterpret_cast<const BYTE*>(bytes), 0) == TYPE_TEXT_LIST) {
      c->list.assign(bytes + 2, resultLength - 2);
      list = ReadTextList(c->list, &c->entries);
    }
    OSUnlockObject(result);
  }
  // The result can go now: `list` holds its own copy of the bytes, and the views point into that
  // copy.
  OSMemFree(result);
  if (!list) {
    // One choice, selected, holding the value text.
    c->list.clear();
    c->entries.clear();
    BYTE head[4];
    WriteWordLE(head, 0, 1);
    WriteWordLE(head, 2, static_cast<WORD>(value.size()));
    c->list.assign(reinterpret_cast<const char*>(head), 4);
    c->list.append(value);
    // Taken after the append, which may move the string's buffer. The text starts at 4, behind the
    // count and the single length. An empty value still gives one entry, of length 0, so the
    // caller does not take this for a missing list.
    c->entries.emplace_back(c->list.data() + 4, value.size());
  }
  c->count = static_cast<WORD>(c->entries.size());
  return true;
}

STATUS EmitPlaceholderAndControl(const BYTE* control, DWORD controlLength, DWORD ext1,
                                 RenderedFieldStyle style, WriterContext* w) {
  const bool inPlace = style == RenderedFieldStyle::kInPlace;
  // The default height equals a control height of 360 with the 60 added below, so a control
  // without a usable size record gets the same placeholder as one 360 high.
  WORD width = 1440, height = 420;
  if (control && controlLength >= kControlHeightAt + 2) {
    width = ReadWordLE(control, kControlWidthAt);
    height = static_cast<WORD>(ReadWordLE(control, kControlHeightAt) + 60);
  }
  RecordBytes holder(62);
  holder.SetWord(4, kHotspotControlType);
  holder.SetDword(6, inPlace ? 0x440A : 0x444A);
  holder.SetWord(10, width);
  holder.SetWord(12, height);
  holder.SetDword(14, 0x0A000001);
  holder.SetDword(26, 0x0A000001);
  holder.SetDword(30, 0x0A000001);
  holder.SetWord(36, 0x9);
  holder.SetByte(38, 0xFF);
  holder.SetByte(39, 0xFF);
  holder.SetByte(40, 0xFF);
  holder.SetWord(42, 0x1);
  if (STATUS st = EmitWordRecord(holder, SIG_CD_PLACEHOLDER, w)) return st;
  RecordBytes embedded(36);
  // A control rendered in place that is embedded only through kExtFrameControl gets 2; the other
  // cases get 1.
  embedded.SetWord(16, !inPlace || (ext1 & kExtEmbedded) ? 1 : 2);
  embedded.SetWord(22, 100);
  return EmitWordRecord(embedded, SIG_CD_EMBEDDEDCTL, w);
}

}  // namespace

STATUS EmitRenderedFieldControl(ProcessingContext* context, NOTEHANDLE note,
                                const RecordNode* field, const RecordNode* extField,
                                const RecordNode* control, RenderedFieldStyle style,
                                bool* written) {
  // Cleared before any early return. It is set just before the control is emitted or built, so it
  // can be true beside a failing status; look at the status first.
  if (written) *written = false;
  if (!context || !field || !field->bytes || field->length < kFieldFixed) return NOERROR;
  LSXLsiSession* session = context->session;
  WriterContext* w = &context->writer;
  const BYTE* f = field->bytes;
  const WORD flags = ReadWordLE(f, kFieldFlagsAt);
  DWORD ext1 = 0, ext2 = 0;
  if (extField && extField->bytes && extField->length >= 12) {
    ext1 = ReadDwordLE(extField->bytes, 4);
    ext2 = ReadDwordLE(extField->bytes, 8);
  }
  // The length is capped at the buffer's size, so a larger returnLength cannot make the view run
  // past the buffer.
  const std::string_view value(session->returnBuffer,
                               std::min<size_t>(session->returnLength, kSessionReturnBufferSize));
  const BYTE* ctl = control ? control->bytes : nullptr;
  const DWORD ctlLength = control ? control->length : 0;

  const bool inPlace = style == RenderedFieldStyle::kInPlace;
  const WORD display = flags & (kFieldMultiple | kFieldKeywordUI);
  const bool embedded = inPlace ? (ext1 & (kExtEmbedded | kExtFrameControl)) != 0
                                : (ext1 & kExtEmbedded) != 0;
  // With no embedded control, flags 0x0200 give a list only when inserted, 0x8200 and 0x4200 give
  // one in both styles, and 0xC200 gives one in neither. Without an extended field there is no
  // keyword list at all.
  const bool keyword =
      (flags & kFieldKeywords) && extField &&
      (inPlace ? embedded || display == kFieldKeywordUI || display == kFieldMultiple
               : (ext1 & kExtEmbedded) || !(flags & kFieldMultiple) || !(flags & kFieldKeywordUI));
  if (!keyword) {
    const WORD dataType = ReadWordLE(f, kFieldDataTypeAt);
    const bool textField = dataType == TYPE_TEXT || dataType == TYPE_TEXT_LIST;
    const bool controlField = !(flags & kFieldKeywordsUIMask) && extField &&
                              (ext2 & (kExt2Colour | kExt2TimeZone));
    if (!controlField && !(inPlace && textField && ctl)) return NOERROR;
    // Sizes are words of at most five digits, so the longest text written here is 49 characters
    // and fits.
    char props[96];
    if (!controlField) {
      WORD height = ctlLength >= kControlHeightAt + 2 ? ReadWordLE(ctl, kControlHeightAt) : 0;
      // Takes back the 60 that EmitPlaceholderAndControl adds: 420 becomes 360, while 360 and less
      // stay as they are.
      if (height > 360) height = static_cast<WORD>(height - 60);
      std::snprintf(props, sizeof props, "TextCtl='yes' CtlWidth='%u' CtlHeight='%u'",
                    unsigned(ctlLength >= kControlWidthAt + 2 ? ReadWordLE(ctl, kControlWidthAt) : 0),
                    unsigned(height));
    } else if (ext2 & kExt2Colour) {
      WORD width = 1440, height = 360;
      if (ctl && ctlLength >= kControlHeightAt + 2) {
        width = ReadWordLE(ctl, kControlWidthAt);
        height = ReadWordLE(ctl, kControlHeightAt);
        if (height > 360) height = static_cast<WORD>(height - 60);
      }
      std::snprintf(props, sizeof props, "ColorCtl='yes' CtlWidth='%u' CtlHeight='%u'",
                    unsigned(width), unsigned(height));
    } else {
      std::snprintf(props, sizeof props, "TimeZoneCtl='yes'");
    }
    if (written) *written = true;
    // A copy, because the view need not end in a NUL and the text is passed on as a C string.
    const std::string label(value);
    return BuildHotspot(kHotspotControl, kControlRunFlags, label.c_str(),
                        static_cast<WORD>(label.size()), props,
                        static_cast<WORD>(std::char_traits<char>::length(props)), context);
  }

  // The choices: the field's own text list, or a formula (a zero count word, then the
  // compiled formula) computed on the note.
  size_t at = kFieldFixed;
  // With part lengths 10, 0, 0, 6 and 0 the text values start at 36 + 16 = 52.
  for (size_t lengthAt : kPartLengthsAt) at += ReadWordLE(f, lengthAt);
  const size_t textValues = ReadWordLE(f, kTextValuesLengthAt);
  Choices choices;
  bool trim = false;  // the field's own choices are matched without their outer blanks
  // The lengths come from the record itself, so the area is read only when it ends within the
  // record and has room for its count word.
  if (at + textValues <= field->length && textValues >= 2) {
    const char* area = reinterpret_cast<const char*>(f + at);
    if (ReadWordLE(f + at, 0) != 0) {
      choices.list.assign(area, textValues);
      if (!ReadTextList(choices.list, &choices.entries)) choices.entries.clear();
      trim = inPlace;
      choices.count = static_cast<WORD>(choices.entries.size());
      choices.extra = 2;
    } else if (textValues > 2 &&
               !ComputeChoices(std::string_view(area + 2, textValues - 2), note, value,
                               &choices)) {
      // A computation that failed may have left a list behind; starting afresh sends it to the
      // empty-list case below.
      choices = Choices{};
    }
  }
  if (choices.entries.empty()) {
    // No usable list: an empty one.
    choices = Choices{};
    choices.list.assign(2, '\0');
    choices.extra = 2;
  }

  if (embedded) {
    if (STATUS st = EmitBeginRecord(SIG_CD_V4HOTSPOTBEGIN, 0, w)) return st;
    RecordBytes begin(12);
    begin.SetWord(4, kHotspotControlType);
    begin.SetDword(6, 8);
    if (STATUS st = EmitWordRecord(begin, SIG_CD_V4HOTSPOTBEGIN, w)) return st;
  }

  RecordBytes r(12);
  DWORD font = ReadDwordLE(f, kFieldFontAt);
  BYTE face = 0;
  // Only the low byte, the face, is replaced; the upper three bytes of the font stay as the field
  // has them.
  if (RemappedFace(session, static_cast<BYTE>(font & 0xFF), &face))
    font = (font & 0xFFFFFF00u) | face;
  r.SetDword(4, font);
  r.SetWord(8, choices.count);
  const WORD frame = (ext1 & kExtFrameControl) ? (inPlace ? 1 : 0x10)
                                                : static_cast<WORD>((ext1 >> kExtFrameShift) & 3);
  const WORD border = static_cast<WORD>((ext1 >> kExtBorderShift) & 7);
  const bool radio = inPlace ? display == kFieldMultiple : (flags & kFieldMultiple) != 0;
  // Bit 0 is the radio bit, bits 1 to 3 the border, and the frame starts at bit 4. For a radio
  // field with ext1 0x14000000, frame is 1 and border 2, giving 1 | 16 | 4 = 0x15. The frame value
  // 0x10 ends up as 0x100.
  r.SetWord(10, static_cast<WORD>((radio ? 1 : 0) | frame * 16 | border * 2));
  const WORD delimiters = ReadWordLE(f, kFieldDelimitersAt);
  for (std::string_view choice : choices.entries) {
    // The value holds aliases, so "Red|r" is looked up as "r", while the list appended below keeps
    // the whole entry.
    const size_t bar = choice.find('|');
    std::string_view alias = bar == std::string_view::npos ? choice : choice.substr(bar + 1);
    if (trim) {
      while (!alias.empty() && alias.front() == ' ') alias.remove_prefix(1);
      while (!alias.empty() && alias.back() == ' ') alias.remove_suffix(1);
    }
    r.AppendByte(InValue(value, alias, delimiters) ? '1' : '0');
  }
  // The digits, one per entry in list order, come before the list. For the field's own choices
  // "Red|r" and "Blue|b" the record is 12 + 2 + 17 + 2 = 33 bytes.
  r.Append(choices.list);
  r.Resize(r.size() + choices.extra);
  if (r.size() > kWorkBlock) return ERR_NOT_FIT;
  if (written) *written = true;
  if (STATUS st = EmitWordRecord(r, SIG_CD_KEYWORD, w)) return st;

  if (!embedded) return NOERROR;
  if (STATUS st = EmitPlaceholderAndControl(ctl, ctlLength, ext1, style, w)) return st;
  return EmitHotspotEnd(context, SIG_CD_V4HOTSPOTEND, 0);
}
