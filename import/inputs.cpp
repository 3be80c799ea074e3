// Form controls: an `input` or a `textarea` becomes an embedded control holding the element's
// value as text, with its size and colours. No field name, type or formula is written.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "import/context.h"
#include "import/elements.h"
#include "import/queries.h"
#include "import/records.h"
#include "import/style.h"
#include "import/text.h"
#include "import/units.h"
#include "platform/nls.h"
#include "platform/status.h"
#include "records/le.h"
#include "records/builder_support.h"
#include "records/context.h"
#include "records/emitter.h"
#include "records/signatures.h"
#include "session/colour.h"
#include "session/numbers.h"

using html::html_node;

namespace {

constexpr size_t kValueMax = 4095;      // bytes of the control's text
constexpr size_t kInputValueMax = 2048;  // characters of an input's value kept
constexpr WORD kControlHotspot = 28;
constexpr size_t kControlSize = 62;
constexpr size_t kOptionsSize = 36;

// UTF-8 characters of a text.
size_t Characters(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// The value in LMBCS, each line end (CR, LF, CR LF) one NUL, cut at a whole character.
std::string ControlText(const ImportContext* im, const std::string& raw) {
  std::string out;
  size_t start = 0;
  for (size_t i = 0; i <= raw.size(); ++i) {
    if (i < raw.size() && raw[i] != '\r' && raw[i] != '\n') continue;
    if (!out.empty() || start > 0) out += '\0';
    out += ImportTextToLmbcs(im, std::string_view(raw).substr(start, i - start));
    if (i + 1 < raw.size() && raw[i] == '\r' && raw[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (out.size() > kValueMax) out.resize(LmbcsFitBytes(out, kValueMax));
  return out;
}

void Colour(ImportContext* im, html_node* node, const char* property, BYTE* record, size_t at) {
  StyleValue v = GetStyleValue(node, property, im->stylesheet, im->extra_stylesheet);
  if (!v || v.empty()) return;
  WORD index = 0, flags = 0;
  DWORD value = 0;
  if (ParseColor(v.c_str(), &index, &value, &flags) != NOERROR) return;
  WriteWordLE(record, at, flags);
  record[at + 2] = static_cast<BYTE>(value & 0xFF);
  record[at + 3] = static_cast<BYTE>((value >> 8) & 0xFF);
  record[at + 4] = static_cast<BYTE>((value >> 16) & 0xFF);
}

STATUS ConvertFormInput(ProcessingContext* pass, ImportContext* im, html_node* node) {
  const bool textarea = IsElementNamed(node, "textarea");
  if (!textarea && !IsElementNamed(node, "input")) return NOERROR;
  const char* type = GetAttributeValue(node, "type");
  // A hidden input carries data for the form's submission: a page shows nothing of it.
  if (!textarea && type && strcasecmp(type, "hidden") == 0) return NOERROR;
  const bool password = !textarea && type && strcasecmp(type, "password") == 0;
  // A hotspot cannot hold another: inside an open link the control's value stays as the
  // link's text (a textarea's text is walked as its children).
  if (im->link_open) {
    const char* value = textarea || password ? nullptr : GetAttributeValue(node, "value");
    if (!value || !*value || Characters(value) >= kInputValueMax) return NOERROR;
    const std::string text = ControlText(im, value);
    return AppendTextRecord(text.data(), text.size(), CurrentTextHeader(im), im);
  }
  WriterContext* writer = &pass->writer;
  STATUS last = EmitBeginRecord(SIG_CD_V4HOTSPOTBEGIN, 0, writer);
  RecordBytes begin(12);
  begin.SetWord(4, kControlHotspot);
  begin.SetDword(6, 8);
  last = EmitWordRecord(begin, SIG_CD_HOTSPOTBEGIN, writer);
  im->link_open = true;

  std::string raw;
  if (textarea) {
    raw = NodeBytes(im->lexer, FindTextNode(im->lexer, node->content, nullptr, 0));
  } else if (!password) {
    const char* value = GetAttributeValue(node, "value");
    if (value && Characters(value) < kInputValueMax) raw = value;
  }
  const std::string text = ControlText(im, raw);
  last = AppendTextRecord(text.data(), text.size(), CurrentTextHeader(im), im);

  BYTE control[kControlSize] = {};
  WriteWordLE(control, 0, SIG_CD_PLACEHOLDER);
  WriteWordLE(control, 2, kControlSize);
  WriteWordLE(control, 4, kControlHotspot);
  DWORD flags = 0x040A;
  if (StyleValue w = GetStyleValue(node, "width", im->stylesheet, im->extra_stylesheet); w && !w.empty()) {
    if (std::strchr(w.c_str(), '%')) {
      long percent = std::atol(w.c_str());
      if (percent <= 0 || percent > 100) percent = 100;
      WriteWordLE(control, 10, static_cast<WORD>(percent));
      flags |= 1;
    } else {
      WriteWordLE(control, 10, ClampedInteger<WORD>(CssLengthToInches(im, w.c_str(), 1.0) * 1440, 0, 65535));
      flags &= ~DWORD{1};
    }
  }
  if (StyleValue h = GetStyleValue(node, "height", im->stylesheet, im->extra_stylesheet); h && !h.empty()) {
    const long percent = std::atol(h.c_str());
    if (std::strchr(h.c_str(), '%') && percent < 100) {
      WriteWordLE(control, 12, static_cast<WORD>(percent <= 0 ? 100 : percent));
      flags &= ~DWORD{0x4000};
    } else {
      const double inches = CssLengthToInches(im, std::strchr(h.c_str(), '%') ? "" : h.c_str(), 0.25);
      WriteWordLE(control, 12, ClampedInteger<WORD>(inches * 1440, 0, 65535));
      flags |= 0x4000;
    }
  }
  WriteDwordLE(control, 6, flags);
  WriteWordLE(control, 36, 9);
  control[38] = control[39] = control[40] = 255;
  WriteWordLE(control, 42, 1);
  Colour(im, node, "color", control, 42);
  Colour(im, node, "background-color", control, 36);
  last = EmitRecord(control, SIG_CD_PLACEHOLDER, kControlSize, writer);

  BYTE options[kOptionsSize] = {};
  WriteWordLE(options, 0, SIG_CD_EMBEDDEDCTL);
  WriteWordLE(options, 2, kOptionsSize);
  WriteDwordLE(options, 4, (textarea ? 1u : 0u) | (password ? 4u : 0u));
  WriteWordLE(options, 22, 100);
  last = EmitRecord(options, SIG_CD_EMBEDDEDCTL, kOptionsSize, writer);
  last = EmitHotspotEnd(pass, SIG_CD_HOTSPOTEND, 0);
  im->link_open = false;
  // The text is the control's value: it is not written a second time.
  if (textarea) im->skip_children = true;
  return last;
}

}  // namespace

WalkFlow InputBefore(ProcessingContext* pass, ImportContext* im, html_node* node, WORD) {
  im->status = static_cast<WORD>(ConvertFormInput(pass, im, node));
  return WalkFlow::kWalkChildren;
}
