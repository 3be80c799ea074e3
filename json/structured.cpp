// The adapters that build more than one call: fields, HTML (with the inline source's character
// set), tables (the column layout from the column values), rows, replacement (the scope from
// the filter words), encoded values (codes from words) and HTML generation (the whole text,
// any length, as the host's render command writes it).
#include <strings.h>

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "chunk/chunk.h"
#include "json/adapter_call.h"
#include "json/params.h"
#include "platform/nls.h"
#include "platform/status.h"
#include "records/builder_support.h"
#include "render/charsets.h"
#include "session/memory.h"
#include "session/numbers.h"
#include "session/propstring.h"
#include "tolva/rtitem.h"

namespace {

constexpr DWORD kInsertField = 2415;
constexpr DWORD kInsertHTML = 2449;
constexpr DWORD kInsertTable = 2382;
constexpr DWORD kInsertRow = 2378;
constexpr int kColumnArgs = 20;
constexpr double kTwipsPerInch = 1440;
constexpr long kDefaultPixelMultiplier = 96;

const char* OrNull(const ArgText& t) { return t.empty() ? nullptr : t.get(); }

// The value of `name` in a property string ("" when absent); *present (optional) tells
// whether the name is there.
std::string Option(const char* properties, const char* name, bool* present = nullptr) {
  char value[kSessionTextSlotSize] = "";
  const bool found = properties && GetPropertyValue(properties, name, value);
  if (present) *present = found;
  return found ? value : "";
}

// Text in character set `charset` (a loaded table) from LMBCS, whole; false when the set has
// no table (the text is then left as it is).
bool FromLmbcs(std::string_view lmbcs, WORD charset, std::string* out) {
  if (charset == NLS_CS_UTF8) {
    *out = Utf8FromLmbcs(lmbcs);
    return true;
  }
  NLS_PINFO table = nullptr;
  if (NLS_load_charset(charset, &table) != NOERROR) return false;
  DWORD need = 0;
  const auto* in = reinterpret_cast<const BYTE*>(lmbcs.data());
  const WORD flags = NLS_SOURCEISLMBCS | NLS_TARGETISPLATFORM;
  bool ok = NLS_translate(in, static_cast<DWORD>(lmbcs.size()), nullptr, &need, flags, table) ==
            NOERROR;
  if (ok) {
    out->assign(need, '\0');
    DWORD written = need;
    ok = NLS_translate(in, static_cast<DWORD>(lmbcs.size()),
                       reinterpret_cast<BYTE*>(out->data()), &written, flags, table) == NOERROR;
    out->resize(written);
  }
  NLS_unload_charset(table);
  return ok;
}

// UTF-8 from text in character set `charset`.
std::string Utf8FromCharset(const std::string& text, WORD charset) {
  if (charset == NLS_CS_UTF8) return text;
  NLS_PINFO table = nullptr;
  if (NLS_load_charset(charset, &table) != NOERROR) return text;
  DWORD need = 0;
  const auto* in = reinterpret_cast<const BYTE*>(text.data());
  std::string lmbcs;
  if (NLS_translate(in, static_cast<DWORD>(text.size()), nullptr, &need, NLS_TARGETISLMBCS,
                    table) == NOERROR) {
    lmbcs.assign(need, '\0');
    DWORD written = need;
    NLS_translate(in, static_cast<DWORD>(text.size()), reinterpret_cast<BYTE*>(lmbcs.data()),
                  &written, NLS_TARGETISLMBCS, table);
    lmbcs.resize(written);
  }
  NLS_unload_charset(table);
  return Utf8FromLmbcs(lmbcs);
}

}  // namespace

void FieldAdapter(AdapterCall& c) {
  ArgText name = c.args.Text("Untitled");
  ArgText type = c.args.Text("Text");
  ArgText edit = c.args.Text("Editable");
  ArgText defaultFormula = c.args.Text();
  ArgText translation = c.args.Text();
  ArgText validation = c.args.Text();
  ArgText font = c.args.Text();
  ArgText choices = c.args.Text();
  ArgText description = c.args.Text();
  ArgText properties = c.args.Text();
  if (c.Unread()) return;
  const auto add = c.id == kInsertField ? &TolvaRTChunk::InsertField : &TolvaRTChunk::AppendField;
  c.Take((c.chunk->*add)(name.get(), type.get(), edit.get(), defaultFormula.get(),
                         defaultFormula.length(), translation.get(), translation.length(),
                         validation.get(), validation.length(), font.get(), choices.get(),
                         choices.length(), description.get(), properties.get()));
}

void HtmlAdapter(AdapterCall& c) {
  for (WORD n = 1; n <= 6; ++n) c.chunk->CleanupEventRetString(n);
  ArgText type = c.args.Text(nullptr);
  ArgText source = c.args.Text(nullptr);
  ArgText properties = c.args.Text();
  if (c.Unread()) return;
  if (!type || !source) return c.Refuse(kScriptMissingArgument, "SourceType and Source are required");
  // An inline source goes to the import in the character set its options name (UTF-8 when
  // they name none), which is how the import reads it.
  std::string translated;
  const char* html = source.get();
  if (strcasestr(type.get(), "line")) {
    std::string name = Option(properties.get(), "Charset=");
    if (name.empty()) name = Option(properties.get(), "CharEncoding=");
    const WORD charset = name.empty() ? NLS_CS_UTF8 : CharsetIdFromName(name.c_str(), NLS_CS_UTF8);
    if (FromLmbcs(std::string_view(source.get(), source.length()), charset, &translated))
      html = translated.c_str();
  }
  c.Take(c.id == kInsertHTML ? c.chunk->InsertHTML(type.get(), html, properties.get())
                             : c.chunk->AppendHTML(type.get(), html, properties.get()));
}

void TableAdapter(AdapterCall& c) {
  const WORD rows = c.args.Word();
  const WORD columns = c.args.Word();
  ArgText properties = c.args.Text();
  if (c.Unread()) return;
  if (rows < 1 || rows > kTableMaxRows || columns < 1 || columns > kTableMaxColumns)
    return c.Refuse(kScriptBadArgument, "RowCount must be 1 to 255 and ColumnCount 1 to 64");
  const double base = c.chunk->item->DefaultTableWidth;
  // TableWidth=FIT... fits the table to the window, as a table without TableWidth= does.
  bool given = false;
  const std::string tableWidth = Option(properties.get(), "TableWidth=", &given);
  const int fit = !given || strncasecmp(tableWidth.c_str(), "FIT", 3) == 0;
  long multiplier = kDefaultPixelMultiplier;
  const std::string pixels = Option(properties.get(), "PixelMultiplier=");
  if (!pixels.empty()) {
    multiplier = std::atol(pixels.c_str());
    if (multiplier <= 0 || multiplier > 999) multiplier = kDefaultPixelMultiplier;
  }

  double total = base;
  std::vector<double> widths(columns, 0);
  std::vector<bool> flags(columns, false);
  std::vector<std::string> texts(columns);
  for (WORD col = 0; col < columns; ++col) {
    double width = 0;
    bool flag = false;
    if (c.args.NextIsNumeric()) {
      const float w = static_cast<float>(c.args.Double());
      if (c.Unread()) return;
      flag = !(w > 0);
      width = std::trunc((flag ? -w : w) * kTwipsPerInch);
      total += width;
    } else if (!c.args.HasNext()) {
      c.args.Skip();
      width = std::trunc(total / columns);
    } else {
      if (col == 0) total = base;
      width = std::trunc(total / columns);
      ArgText text = c.args.Text();
      if (c.Unread()) return;
      if (text.length() > 0) {
        texts[col] = text.get();
        const std::string given = Option(text.get(), "Width=");
        if (!given.empty()) {
          // Any text reads as a number here ("nan", "1e300"): NaN counts as no width, as a
          // word does, and a width past a table's 65,535 twips is refused below.
          double v = std::atof(given.c_str());
          if (std::isnan(v)) v = 0;
          flag = !(v > 0);
          const double a = flag ? -v : v;
          const long whole = ClampedInteger<long>(a, 0, LONG_MAX);
          char extra[96];
          if (strcasestr(given.c_str(), "px")) {
            std::snprintf(extra, sizeof extra, " CellHTMLOther=\"width='%ld'\"", whole);
            texts[col] += extra;
            width = std::trunc(a / multiplier * kTwipsPerInch);
          } else if (std::strchr(given.c_str(), '%')) {
            std::snprintf(extra, sizeof extra, " CellHTMLOther=\"width='%ld%%'\"", whole);
            texts[col] += extra;
            width = std::trunc(total * a / 100);
          } else {
            width = std::trunc(a * kTwipsPerInch);
          }
        }
      }
    }
    if (!(width <= MAXWORD && total <= MAXWORD))
      return c.Refuse(kScriptBadArgument, "Col" + std::to_string(col + 1) +
                                              ": the table would be wider than 65,535 twips");
    widths[col] = ClampedInteger<WORD>(width, 0, MAXWORD);
    flags[col] = flag;
  }
  // The columns past the twentieth have no value of their own: an equal share each.
  for (WORD col = kColumnArgs; col < columns; ++col) {
    widths[col] = std::trunc(total / columns);
    flags[col] = false;
    texts[col].clear();
  }
  LSXLsiSession* s = c.session;
  SetTableColumns(s, 0, 0);
  for (WORD col = 0; col < columns; ++col) {
    SetTableColumnWidth(s, col, static_cast<WORD>(widths[col]));
    SetTableColumnFits(s, col, flags[col]);
    s->globals->tableTexts[col] = texts[col].empty() ? nullptr : texts[col].data();
  }
  SetTableTotalWidth(s, static_cast<WORD>(total));
  AppendPreparedTable(c.chunk, rows, columns, fit, properties.get(), c.id == kInsertTable ? 0 : 1);
}

void RowAdapter(AdapterCall& c) {
  for (WORD n = 1; n <= 6; ++n) c.chunk->CleanupEventRetString(n);
  const int copy = c.args.Flag();
  const WORD row = c.args.Word();
  std::vector<ArgText> texts(kColumnArgs);
  if (!copy)
    for (ArgText& t : texts) t = c.args.Text();
  if (c.Unread()) return;
  const char* cells[kColumnArgs] = {};
  for (int i = 0; i < kColumnArgs; ++i) cells[i] = OrNull(texts[i]);
  c.Take(c.id == kInsertRow ? c.chunk->InsertRow(copy, row, cells, kColumnArgs)
                            : c.chunk->AppendRow(copy, row, cells, kColumnArgs));
  // A row method refuses an argument only when the table is full: the answer says so.
  if (c.chunk->Status == ERR_BAD_ARG && c.chunk->ExtendedCode == kScriptBadArgument)
    c.outcome->detail = kTableRowLimitText;
}

void ReplaceAdapter(AdapterCall& c) {
  ArgText target = c.args.Text(nullptr);
  ArgText replacement = c.args.Text(nullptr);
  ArgText filter = c.args.Text();
  if (c.Unread()) return;
  if (!target || !replacement)
    return c.Refuse(kScriptMissingArgument, "Target and ReplaceWith are required");
  if (target.empty() || replacement.empty())
    return c.Refuse(kScriptBadArgument, "Target and ReplaceWith must not be empty");
  // The filter's words count in any case.
  std::string words = filter.get();
  for (char& ch : words) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  c.chunk->Status = c.chunk->ReplaceTextW(target.get(), target.length(), replacement.get(),
                                          replacement.length(),
                                          words.empty() ? nullptr : words.c_str());
}

void EncodedValueAdapter(AdapterCall& c) {
  const DWORD maximum = c.args.ULong();
  ArgText object = c.args.Text();
  ArgText encoding = c.args.Text();
  if (c.Unread()) return;
  const WORD limit = maximum == 0                           ? 4096
                     : maximum >= kSessionReturnBufferSize ? kSessionReturnBufferSize - 1
                                                           : static_cast<WORD>(maximum);
  const char* o = object.get();
  const WORD kind = strncasecmp(o, "File", 4) == 0 || strncasecmp(o, "Att", 3) == 0 ? 1 : 0;
  const WORD code = strcasestr(encoding.get(), "CRLF")     ? 1
                    : strcasestr(encoding.get(), "binary") ? 2
                                                           : 0;
  const char* value = c.chunk->GetEncodedValue(limit, kind, code);
  if (c.chunk->Status || !value) return;  // nothing to encode, or no encoding that fits
  c.Text(std::string(value, c.session->returnLength), code == 2 ? TextForm::kBytes : TextForm::kLmbcs);
}

void GenerateAdapter(AdapterCall& c) {
  ArgText definition = c.args.Text();
  ArgText format = c.args.Text();
  ArgText properties = c.args.Text();
  if (c.Unread()) return;
  c.chunk->ExtendedCode = 0;
  // The text is UTF-8 unless the options name another set, as the host's render writes it.
  std::string options = properties.get();
  std::string charset = Option(options.c_str(), "Charset=");
  if (charset.empty()) {
    charset = "UTF-8";
    options += options.empty() ? "Charset=UTF-8" : " Charset=UTF-8";
  }
  if (options.size() > MAXWORD) return c.Refuse(kScriptBadArgument, "Properties is too long");
  // The whole text goes through a stream, so its length is not bound by one segment.
  char* bytes = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&bytes, &size);
  if (!stream) {
    c.chunk->Status = ERR_MEMORY;
    return;
  }
  char* block = c.chunk->GenerateHTML(definition.get(), format.get(), options.c_str(),
                                      static_cast<WORD>(options.size()), nullptr, stream,
                                      nullptr, nullptr, nullptr);
  const bool closed = std::fclose(stream) == 0;
  std::string text(bytes ? bytes : "", bytes ? size : 0);
  std::free(bytes);
  if (block) TOLVA_FREE(c.session, block);
  if (!closed && !c.chunk->Status) c.chunk->Status = ERR_MEMORY;
  if (c.chunk->Status) return;
  c.Text(Utf8FromCharset(text, CharsetIdFromName(charset.c_str(), NLS_CS_UTF8)), TextForm::kUtf8);
}
