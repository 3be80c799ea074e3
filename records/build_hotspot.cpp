#include "records/build_hotspot.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/memory.h"
#include "platform/nls.h"
#include "platform/status.h"
#include "platform/unsupported.h"
#include "records/builder_support.h"
#include "records/context.h"
#include "records/emitter.h"
#include "records/le.h"
#include "records/signatures.h"
#include "session/fontid.h"
#include "session/messages.h"
#include "session/numbers.h"
#include "session/propstring.h"
#include "tolva/session.h"

namespace {

constexpr WORD kButtonDefaultWidth = 2880;
constexpr double kButtonMinInches = 0.25;
constexpr double kButtonMaxInches = 22.75;
constexpr size_t kControlLabelMax = 4095;

// The label as a text run in the item's default style changed by the context's font change.
STATUS EmitLabel(const std::string& label, ProcessingContext* context) {
  BYTE header[8];
  DefaultTextHeader(BuilderItem(context), header);
  FontId font = FontIdFromBytes(header + 4);
  ApplyFontChange(&font, nullptr, nullptr, context->fontSpecs[0], context->fontMasks[0]);
  FontIdToBytes(font, header + 4);
  return EmitTextRun(label.data(), label.size(), header, context);
}

DWORD BorderFlags(DWORD flags, PropertyReader& p) {
  char scratch[16];
  if (GetPropertyYesNo(p.properties(), "AddBorder=", scratch, false)) return (flags | 4) & ~8u;
  return flags | 4 | 8;
}

// The begin record: 12-byte fixed part and the data; signs formula code when asked to.
STATUS EmitBegin(WORD signature, WORD kind, DWORD flags, const std::string& data, bool sign,
                 ProcessingContext* context) {
  if (data.size() > 0xFFFF) return ERR_NOT_FIT;
  RecordBytes r(12);
  r.SetWord(4, kind);
  r.SetWord(10, static_cast<WORD>(data.size()));
  r.Append(data);
  if (sign && !data.empty()) {
    // Signing has no counterpart here: a refused signature leaves the code unsigned.
    DHANDLE handle = 0;
    DWORD length = 0;
    if (SECSignBlock(data.data(), static_cast<DWORD>(data.size()), 0, 0, &handle, &length) == NOERROR &&
        handle) {
      if (void* bytes = OSLockObject(handle)) {
        r.AppendByte(static_cast<BYTE>(length & 0xFF));
        r.AppendByte(static_cast<BYTE>((length >> 8) & 0xFF));
        r.Append(bytes, length);
        flags |= 0x10000;
        OSUnlockObject(handle);
      }
      OSMemFree(handle);
    }
  }
  r.SetDword(6, flags);
  return EmitWordRecord(r, signature, &context->writer);
}

STATUS EmitButton(const std::string& caption, bool codeKeys, PropertyReader& p,
                  ProcessingContext* context) {
  RecordBytes r(16);
  WORD width = kButtonDefaultWidth;
  WORD flags = 0;
  LSXLsiSession* session = BuilderSession(context);
  if (codeKeys) {
    const char* v = p.Get("ButtonWidth=");
    if (!v) v = p.Get("Width=");
    if (v) {
      double inches = std::strtod(v, nullptr);
      // NaN ("nan") is no width: it takes the smallest, as a text that reads as no number.
      if (!(inches >= kButtonMinInches)) {
        ShowUserMessageF(session, "QUARN: Minimum button width of 0.25 used.");
        inches = kButtonMinInches;
      } else if (inches > kButtonMaxInches) {
        ShowUserMessageF(session, "QUARN: Maximum button width of 22.75 used.");
        inches = kButtonMaxInches;
      }
      width = ClampedInteger<WORD>(inches * 1440.0, 0, 0xFFFF);
    }
    if (const char* w = p.Get("ButtonWrap="); w && !EqualsNoCase(w, "YES")) flags |= 2;
    if (const char* f = p.Get("ButtonFit=")) {
      flags &= 0xB1FF;
      if (StartsNoCase(f, "Min")) flags |= 0x400;
      else if (StartsNoCase(f, "Fit")) flags |= 0x800;
      else if (StartsNoCase(f, "Fix")) flags |= 0x200;
    }
  }
  r.SetWord(4, flags);
  r.SetWord(6, width);
  if (const char* v = p.Get("TextFont=")) {
    std::string font = v;
    BYTE id[4] = {0, 0, 0, 0};
    if (ApplyFontText(context, 0, font.c_str(), id, nullptr, nullptr) == NOERROR) r.SetBytes(12, id, 4);
  }
  r.Append(caption);
  return EmitWordRecord(r, SIG_CD_BUTTON, &context->writer);
}

STATUS EmitControl(const std::string& label, PropertyReader& p, ProcessingContext* context) {
  char scratch[kPropertyValueSize];
  std::string text = label.substr(0, LmbcsFitBytes(label, kControlLabelMax));
  BYTE plain[8];
  DefaultTextHeader(BuilderItem(context), plain);
  STATUS st = EmitTextRun(text.data(), text.size(), plain, context);
  if (st) return st;
  const char* props = p.properties();
  RecordBytes holder(62);
  holder.SetWord(4, 28);
  DWORD flags = 0x4408;
  if (GetPropertyYesNo(props, "TextCtl=", scratch, false)) flags |= 2;
  holder.SetDword(6, flags);
  holder.SetWord(10, GetPropertyWord(props, "CtlWidth=", scratch, 120, 14400, 1440));
  holder.SetWord(12, GetPropertyWord(props, "CtlHeight=", scratch, 120, 14400, 360));
  const BYTE font[4] = {1, 0, 0, 10};
  holder.SetBytes(14, font, 4);
  holder.SetBytes(26, font, 4);
  holder.SetBytes(30, font, 4);
  const BYTE background[6] = {9, 0, 255, 255, 255, 0};
  const BYTE foreground[6] = {1, 0, 0, 0, 0, 0};
  holder.SetBytes(36, background, 6);
  holder.SetBytes(42, foreground, 6);
  if ((st = EmitWordRecord(holder, SIG_CD_PLACEHOLDER, &context->writer))) return st;
  RecordBytes control(36);
  control.SetWord(16, GetPropertyYesNo(props, "ColorCtl=", scratch, false) ? 7 : 6);
  control.SetWord(22, 100);
  return EmitWordRecord(control, SIG_CD_EMBEDDEDCTL, &context->writer);
}

}  // namespace

STATUS EmitJavaScriptEvent(WORD eventSignature, WORD eventNumber, const char* code, DWORD length,
                           WORD maxPart, bool terminate, ProcessingContext* context) {
  DWORD stored = length + (terminate ? 1 : 0);
  if (EvenSize(stored) > 0xFFFF - 18) return ERR_NOT_FIT;
  RecordBytes event(32);
  event.SetWord(8, eventNumber);
  event.SetWord(10, 4);
  event.SetDword(12, stored);
  STATUS st = EmitWordRecord(event, eventSignature, &context->writer);
  if (st) return st;
  WORD partSignature = eventSignature == SIG_CD_CLIENT_EVENT ? SIG_CD_CLIENT_BLOBPART : SIG_CD_BLOBPART;
  RecordBytes part(18);
  part.SetWord(4, eventSignature);
  part.SetWord(6, static_cast<WORD>(EvenSize(stored)));
  part.SetWord(8, maxPart);
  part.Append(code, length);
  if (terminate) part.AppendByte(0);
  part.Resize(18 + EvenSize(stored));
  return EmitWordRecord(part, partSignature, &context->writer);
}

STATUS BuildHotspot(WORD kind, DWORD runFlags, const char* label, WORD labelLength,
                    const char* properties, WORD /*propertiesLength*/, ProcessingContext* context) {
  LSXLsiSession* session = BuilderSession(context);
  if (!context || !session) return ERR_BAD_ARG;
  bool popup = kind == kHotspotPopup || kind == kHotspotMouseOver;
  bool codeKind = kind == kHotspotAction || kind == kHotspotButton || kind == kHotspotSubform ||
                  kind == kHotspotFileUpload;
  bool formulaOrScript = runFlags & (kRunFormula | kRunScript);
  enum class Branch { Code, JavaScript, FormulaPopup, TextPopup, Placeholder, None };
  Branch branch = Branch::None;
  if (codeKind && formulaOrScript) branch = Branch::Code;
  else if ((kind == kHotspotAction || kind == kHotspotButton) && (runFlags & kRunJavaScript))
    branch = Branch::JavaScript;
  else if (popup && (runFlags & kRunFormula)) branch = Branch::FormulaPopup;
  else if (popup) branch = Branch::TextPopup;
  else if (kind == kHotspotFileUpload || kind == kHotspotControl || kind == kHotspotSubform)
    branch = Branch::Placeholder;
  if (branch == Branch::None) return ERR_BAD_ARG;

  PropertyReader p(properties);
  std::string code(session->returnBuffer, std::min<size_t>(session->returnLength, kSessionReturnBufferSize));
  std::string text = label ? std::string(label, labelLength ? strnlen(label, labelLength) : std::strlen(label))
                           : std::string();
  WriterContext* writer = &context->writer;
  STATUS st = EmitBeginRecord(SIG_CD_V4HOTSPOTBEGIN, 0, writer);
  if (st) return st;

  WORD begin = SIG_CD_V4HOTSPOTBEGIN;
  switch (branch) {
    case Branch::Code: {
      begin = kind == kHotspotButton ? SIG_CD_HOTSPOTBEGIN : SIG_CD_V4HOTSPOTBEGIN;
      DWORD flags = (kind == kHotspotSubform || kind == kHotspotFileUpload) ? runFlags | 8
                                                                           : BorderFlags(runFlags, p);
      if ((st = EmitBegin(begin, kind, flags, code, false, context))) return st;
      st = kind == kHotspotAction ? EmitLabel(text, context) : kind == kHotspotButton
                                                                   ? EmitButton(text, true, p, context)
                                                                   : NOERROR;
      break;
    }
    case Branch::JavaScript: {
      if ((st = EmitBegin(begin, kind, runFlags | 4 | 8, "", false, context))) return st;
      if ((st = EmitJavaScriptEvent(SIG_CD_EVENT, 1, code.data(), static_cast<DWORD>(code.size()),
                                    20000, false, context)))
        return st;
      if (p.Is("CommonJavaScript=", "Yes") &&
          (st = EmitJavaScriptEvent(SIG_CD_CLIENT_EVENT, 1, code.data(),
                                    static_cast<DWORD>(code.size()), 20000, false, context)))
        return st;
      st = kind == kHotspotAction ? EmitLabel(text, context) : EmitButton(text, false, p, context);
      break;
    }
    case Branch::FormulaPopup: {
      begin = SIG_CD_HOTSPOTBEGIN;
      bool sign = !p.Has("Sign=") || p.Is("Sign=", "Yes");
      if ((st = EmitBegin(begin, kind, runFlags | 4 | 8, code, sign, context))) return st;
      st = (runFlags & kRunComputed) ? EmitTextRun("", 0, nullptr, context) : EmitLabel(text, context);
      break;
    }
    case Branch::TextPopup: {
      begin = SIG_CD_HOTSPOTBEGIN;
      if ((st = EmitBegin(begin, kind, BorderFlags(runFlags, p), code, false, context))) return st;
      if (!text.empty()) st = EmitLabel(text, context);
      break;
    }
    case Branch::Placeholder: {
      std::string data;
      if (kind == kHotspotSubform) data = code + std::string(1, '\0');
      if ((st = EmitBegin(begin, kind, runFlags | 8, data, false, context))) return st;
      if (kind == kHotspotControl && (st = EmitControl(text, p, context))) return st;
      break;
    }
    case Branch::None:
      break;
  }
  if (st) return st;
  if (p.Mentions("HotspotHTML") &&
      (st = EmitHtmlAttributes(session, SIG_CD_IDNAME, "Hotspot", properties, writer)))
    return st;
  if (popup && p.Has("LeaveHotspotUnfinished=") && !p.Is("LeaveHotspotUnfinished=", "No")) {
    if (p.Has("Target=") || p.Mentions("HotspotHTML"))
      st = EmitEndRecord(SIG_CD_V4HOTSPOTEND, 0, writer);
    return st;
  }
  return EmitMatchingHotspotEnd(context, begin);
}
