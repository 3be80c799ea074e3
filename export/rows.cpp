// The rows of one document: for every row of the field table, the group brackets around it,
// its key or opening tag, its value (fetched, converted by its Notes data type, escaped for
// the format) and what follows it; then the end of the document's row.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "export/texts.h"
#include "export/values.h"
#include "platform/database.h"
#include "platform/item.h"
#include "platform/memory.h"
#include "platform/status.h"
#include "platform/timedate.h"
#include "render/charsets.h"
#include "session/escape.h"
#include "session/propstring.h"
#include "session/texts.h"

namespace exporter {

namespace {

constexpr size_t kValueBufferSize = kSessionReturnBufferSize;  // 65,342
constexpr size_t kSliceSize = 1024;  // values are written in slices, the piece rule between
constexpr const char* kZeroUnid = "00000000000000000000000000000000";

WORD ReadWord(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }
template <typename T>
T Load(const BYTE* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

bool Has(const ExportField& row, DWORD flags) { return (row.flags & flags) != 0; }
bool IsRich(WORD type) { return type == TYPE_COMPOSITE || type == TYPE_MIME_PART; }
bool IsTextType(WORD type) { return type == TYPE_TEXT || type == TYPE_TEXT_LIST; }

// The rows a document walks, in their order: Main, Resp, Prnt, Link.
constexpr WORD kWalk[4] = {kMainRows, kResponseRows, kParentRows, kLinkRows};

struct Row {
  ExportField* field = nullptr;
  WORD section = 0;
  WORD index = 0;
  NOTEHANDLE note = 0;
  std::string workName;   // the "$$" item of the row, or empty
  RowValue value;
  BLOCKID valueBlock{};
  bool locked = false;
};

// --- texts of the value --------------------------------------------------------------------------

void SetText(RowValue* v, std::string_view text) {
  const size_t n = std::min(text.size(), kValueBufferSize - 1);
  std::memcpy(v->text, text.data(), n);
  v->text[n] = 0;
  v->length = n;
}

// LMBCS text as the value: in the output character set, escaped as HTML text unless `raw`,
// line ends dropped.
size_t AppendConverted(ExportRun* run, std::string_view lmbcs, bool raw, char* dest, size_t size) {
  const size_t start = strnlen(dest, size);
  char* end = AppendHTMLEscapedText(run->session, run->charset, lmbcs.data(), lmbcs.size(), dest,
                                    size, true, false, raw);
  return static_cast<size_t>(end - dest) - start;
}

// A text item's value: leading and trailing NULs dropped, inner ones as blanks.
std::string Unnulled(std::string_view raw) {
  size_t a = 0, b = raw.size();
  while (a < b && raw[a] == 0) ++a;
  while (b > a && raw[b - 1] == 0) --b;
  std::string text(raw.substr(a, b - a));
  std::replace(text.begin(), text.end(), '\0', ' ');
  return text;
}

// Cuts a value of a trimmed row to its length, at a whole character.
void Trim(const ExportField& row, RowValue* v) {
  if (!Has(row, kTrimmed) || row.length == 0 || v->length <= row.length) return;
  size_t n = row.length;
  while (n > 0 && (static_cast<unsigned char>(v->text[n]) & 0xC0) == 0x80) --n;  // UTF-8
  v->text[n] = 0;
  v->length = n;
}

double Clamp(ExportRun* run, ExportField& row, double value) {
  if (row.maximum == 0 || !(row.minimum < row.maximum)) {
    row.minimum = -9999999.0;
    row.maximum = 9999999.1;
    return value;
  }
  if (value < row.minimum && row.minimum > -9999999.0) {
    if (run->collection->exportLogFile && run->collection->exportLogLevel > 0)
      LogLine(run, "%s field '%s' value of %f below minimum of %f. Adjusted.\n",
              run->documentId.c_str(), row.name ? row.name : "", value, row.minimum);
    return row.minimum;
  }
  if (value > row.maximum && row.maximum < 9999999.0) {
    if (run->collection->exportLogFile && run->collection->exportLogLevel > 0)
      LogLine(run, "%s field '%s' value of %f above maximum of %f. Adjusted.\n",
              run->documentId.c_str(), row.name ? row.name : "", value, row.maximum);
    return row.maximum;
  }
  return value;
}

std::string EscapedName(ExportRun* run, const char* name) {
  std::string text = MarkupText(run, name, std::strlen(name));
  if (!run->json()) return text;
  std::string out;
  AppendJsonEscaped(out, text);
  return out;
}

// --- conversion by data type ------------------------------------------------------------------------

// The list separator of the format: JSON arrays, one XML element per entry, else ";". A
// formula's list is an array only in an array row, and one text in XML.
std::string ListSeparator(ExportRun* run, const ExportField& row, const std::string& tag, bool cdata,
                          bool formula) {
  if (run->plainLists) return ";";
  if (run->json() && (!formula || Has(row, kArray))) return "];[";
  if (run->xml() && run->separateListEntries && !formula)
    return cdata ? "]]></" + tag + ">\n<" + tag + "><![CDATA[" : "</" + tag + ">\n<" + tag + ">";
  return ";";
}

void ConvertValue(ExportRun* run, Row* r, const BYTE* p, DWORD n, WORD type, bool formula,
                  const std::string& tag) {
  ExportField& row = *r->field;
  RowValue* v = &r->value;
  v->type = type;
  v->text[0] = 0;
  v->length = 0;
  const bool raw = Has(row, kCdata);
  switch (type) {
    case TYPE_TEXT: {
      const std::string_view text(reinterpret_cast<const char*>(p), n);
      if (Has(row, kBoolean) && !formula) {
        SetText(v, BooleanWord(text));
        break;
      }
      if (formula) {
        WORD room = static_cast<WORD>(kValueBufferSize);
        TranslateTextForOutput(run->session, text.data(), static_cast<WORD>(std::min<DWORD>(n, 0xFFFE)),
                               v->text, &room, kNulWhole);
        v->length = room;
      } else {
        v->length = AppendConverted(run, Unnulled(text), raw, v->text, kValueBufferSize);
        v->htmlEscaped = !raw;
      }
      break;
    }
    case TYPE_TEXT_LIST: {
      const auto entries = TextListEntries(p, n);
      const std::string separator = ListSeparator(run, row, tag, v->cdataOpen, formula);
      std::string out, entry(kValueBufferSize, '\0');
      for (size_t k = 0; k < entries.size(); ++k) {
        entry[0] = 0;
        size_t len;
        if (formula) {
          WORD room = static_cast<WORD>(kValueBufferSize);
          TranslateTextForOutput(run->session, entries[k].data(), static_cast<WORD>(entries[k].size()),
                                 entry.data(), &room, kNulWhole);
          len = room;
        } else {
          len = AppendConverted(run, entries[k], raw, entry.data(), entry.size());
        }
        if (out.size() + len + separator.size() + 1 > kValueBufferSize) break;
        if (k) out += separator;
        out.append(entry.data(), len);
      }
      v->entries = static_cast<WORD>(entries.size());
      v->htmlEscaped = !formula && !raw;
      SetText(v, out);
      break;
    }
    case TYPE_NUMBER: {
      if (n < 8) break;
      const double d = Clamp(run, row, Load<double>(p));
      SetText(v, Has(row, kBoolean) ? (d != 0 ? "true" : "false") : NumberText(d, run->json()));
      break;
    }
    case TYPE_NUMBER_RANGE: {
      if (n < 4) break;
      DWORD count = ReadWord(p);
      if (4 + 8ull * count > n) count = (n - 4) / 8;
      std::string out;
      for (DWORD k = 0; k < count; ++k) {
        if (k) out += ",";
        out += NumberText(Clamp(run, row, Load<double>(p + 4 + 8 * k)), run->json());
      }
      v->entries = static_cast<WORD>(count);
      SetText(v, out);
      break;
    }
    case TYPE_RFC822_TEXT: {
      // A mail header kept as the message had it (MIME_Version, ...): its value is the
      // native text before the header's own name and body.
      if (n < 14) break;
      const DWORD at = ReadWord(p);
      const DWORD native = ReadWord(p + 6);
      if (at < 14 || at > n) break;
      v->type = TYPE_TEXT;
      v->length = AppendConverted(run, Unnulled(std::string_view(reinterpret_cast<const char*>(p) + at,
                                                                 std::min<DWORD>(native, n - at))),
                                  raw, v->text, kValueBufferSize);
      v->htmlEscaped = !raw;
      break;
    }
    case TYPE_TIME:
      if (n >= 8) SetText(v, TimeText(Load<TIMEDATE>(p), run->dateFormat));
      break;
    case TYPE_TIME_RANGE: {
      if (n < 4) break;
      const DWORD singles = ReadWord(p), ranges = ReadWord(p + 2);
      if (4 + 8ull * singles + 16ull * ranges > n) break;
      const char* separator = run->json() ? "];[" : ";";
      std::string out;
      for (DWORD k = 0; k < singles; ++k) {
        if (k) out += separator;
        out += PlatformTimeText(Load<TIMEDATE>(p + 4 + 8 * k));
      }
      for (DWORD k = 0; k < ranges; ++k) {
        const TIMEDATE_PAIR pair = Load<TIMEDATE_PAIR>(p + 4 + 8 * singles + 16 * k);
        char text[164];
        WORD length = 0;
        ConvertTIMEDATEPAIRToText(nullptr, nullptr, &pair, text, sizeof text, &length);
        if (!out.empty()) out += ";";
        out.append(text, length);
      }
      v->entries = static_cast<WORD>(singles);
      SetText(v, out);
      break;
    }
    case TYPE_NOTEREF_LIST: {
      std::string out(kValueBufferSize, '\0');
      const size_t len = FormatUNIDList(p, n, out.data(), out.size(), run->json() ? "];[" : ";");
      v->entries = n >= 2 ? ReadWord(p) : 0;
      SetText(v, std::string_view(out.data(), len));
      break;
    }
    default:
      break;  // any other type: the empty value
  }
  if (IsTextType(v->type)) Trim(row, v);
  // A boolean or number row always writes a boolean word or a number.
  if (Has(row, kBoolean) && !(v->length && (!std::strcmp(v->text, "true") || !std::strcmp(v->text, "false"))))
    SetText(v, BooleanWord(std::string_view(v->text, v->length)));
  else if (Has(row, kNumber) && !Has(row, kBoolean) && type != TYPE_NUMBER && type != TYPE_NUMBER_RANGE) {
    v->type = TYPE_NUMBER;
    SetText(v, NumberText(Clamp(run, row, std::strtod(v->text, nullptr)), run->json()));
  }
}

// --- the value's source -------------------------------------------------------------------------------

void PseudoValue(ExportRun* run, Row* r) {
  const char* name = r->field->name;
  RowValue* v = &r->value;
  char canonical[MAXPATH] = "", expanded[MAXPATH] = "";
  const bool dbName = strcasecmp(name, "#DBName") == 0;
  const bool dbPath = !dbName && strncasecmp(name, "#DBPath", 7) == 0;
  const bool fullPath = !dbName && !dbPath && strncasecmp(name, "#DBFullPath", 11) == 0;
  if (dbName || dbPath || fullPath) {
    if (STATUS st = NSFDbPathGet(run->entryDatabase, canonical, expanded)) {
      v->status = st;
      return;
    }
  }
  if (dbName) {
    const char* cut = std::strrchr(canonical, '\\');
    if (!cut) cut = std::strrchr(canonical, '/');
    SetText(v, cut ? cut + 1 : canonical);
  } else if (dbPath) {
    SetText(v, canonical);
  } else if (fullPath) {
    SetText(v, expanded);
  } else if (strncasecmp(name, "#UNID", 5) == 0) {
    SetText(v, run->unidText);
  } else if (strcasecmp(name, "#Responses") == 0) {
    SetText(v, "-1");
  } else {
    SetText(v, "");
  }
}

void FormulaValue(ExportRun* run, Row* r, const std::string& tag) {
  DHANDLE result = 0;
  DWORD length = 0;
  RowValue* v = &r->value;
  if (!r->note) {
    v->status = ERR_NO_INPUT;
    return;
  }
  STATUS st = NSFComputeEvaluate(r->field->formula, r->note, &result, &length, nullptr, nullptr, nullptr);
  const BYTE* value = !st && result ? static_cast<const BYTE*>(OSLockObject(result)) : nullptr;
  if (!st && (!value || length < 2)) st = ERR_FAILURE;
  if (!st && ReadWord(value) == TYPE_ERROR) st = length >= 4 && ReadWord(value + 2) ? ReadWord(value + 2) : ERR_FAILURE;
  if (!st) {
    const WORD type = ReadWord(value);
    ConvertValue(run, r, value + 2, length - 2, type, true, tag);
    if (!r->workName.empty()) {
      // The result is also kept in the document (its own type) for later formulas.
      NSFItemDelete(r->note, r->workName.c_str(), static_cast<WORD>(r->workName.size()));
      NSFItemAppend(r->note, ITEM_SUMMARY, r->workName.c_str(), static_cast<WORD>(r->workName.size()), type,
                    value + 2, length - 2);
    }
  }
  v->status = st;
  if (value) OSUnlockObject(result);
  if (result) OSMemFree(result);
}

// --- the pieces written around a value ---------------------------------------------------------------

void WritePendingSeparator(ExportRun* run) {
  if (run->separatorPending && run->separated()) Put(run, run->separator);
  run->separatorPending = false;
}

// Writes text escaped by the format's table in slices, with the piece rule between them.
void WriteEscaped(ExportRun* run, const RowValue& v, std::string_view text, bool listOpen) {
  std::string out;
  out.reserve(std::min<size_t>(text.size() * 2 + 16, 2 * kSliceSize + 64));
  const bool json = run->json(), view = run->viewFormat();
  const bool ampersandKept = IsTextType(v.type) || v.type == 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (json) {
      switch (c) {
        case 0: case 9: out += ' '; break;
        case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 12: case 13: break;
        case 10: out += "<br />"; break;
        case '"': out += "\\\""; break;
        case '/': out += "\\/"; break;
        case '\\': out += "\\\\"; break;
        case '&': out += ampersandKept ? "&" : "&amp;"; break;
        case ']':
          if (listOpen && i + 2 < text.size() && text[i + 1] == ';' && text[i + 2] == '[') {
            out += "\",\"";
            i += 2;
          } else {
            out += ']';
          }
          break;
        default:
          if (c < 32) {
            char u[8];
            std::snprintf(u, sizeof u, "\\u%04x", c);
            out += u;
          } else {
            out += static_cast<char>(c);
          }
      }
    } else if (view) {
      if (v.htmlEscaped) {
        out += c == 0 ? std::string("<br />") : (c < 32 && c != 10 && c != 13) ? std::string(" ")
                                                                              : std::string(1, static_cast<char>(c));
        continue;
      }
      switch (c) {
        case 0: out += "<br />"; break;
        case 10: case 13: out += static_cast<char>(c); break;
        case '"': out += "&quot;"; break;
        case '&': out += "&amp;"; break;
        case '\'': out += "&#39;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c < 32 ? ' ' : static_cast<char>(c);
      }
    } else {  // CSV
      if (c == 0) out += "\\r";
      else if (c == '"') out += "\"\"";
      else out += static_cast<char>(c);
    }
    if (out.size() >= kSliceSize) {
      Put(run, out);
      out.clear();
      HandOnPiece(run);
    }
  }
  Put(run, out);
}

// XML content: markup escaped once, characters XML forbids dropped; in a CDATA section the
// text stays raw and "]]>" is split.
std::string XmlContent(const RowValue& v, std::string_view text, bool cdata) {
  std::string out;
  out.reserve(text.size() + 16);
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 32 && c != 9 && c != 10 && c != 13) continue;
    if (cdata) {
      if (c == ']' && text.substr(i, 3) == "]]>") {
        out += "]]]]><![CDATA[>";
        i += 2;
      } else {
        out += static_cast<char>(c);
      }
    } else if (v.htmlEscaped) {
      out += static_cast<char>(c);
    } else {
      char e[kXmlEscapeMax];
      out.append(e, XmlEscapeByte(c, e));
    }
  }
  return out;
}

// Any later row that writes a value (not a "$$" row, not a CSV row left out).
bool LaterValueRow(ExportRun* run, WORD walkIndex, WORD index) {
  const ExportFieldTable* t = run->table;
  for (WORD w = walkIndex; w < 4; ++w) {
    const WORD s = kWalk[w];
    for (WORD k = w == walkIndex ? static_cast<WORD>(index + 1) : 0; k < t->counts[s]; ++k) {
      if (t->rows[s][k].flags & kStoreInNote) continue;
      if (run->csv() && s == kMainRows && k < run->omitted.size() && run->omitted[k]) continue;
      return true;
    }
  }
  return false;
}

void StoreWorkItem(ExportRun* run, Row* r) {
  if (r->workName.empty() || !r->note) return;
  if (!(Has(*r->field, kStoreInNote) || IsRich(r->value.type))) return;
  const WORD len = static_cast<WORD>(std::min(r->workName.size(), size_t(0xFFFE)));
  if (NSFItemIsPresent(r->note, r->workName.c_str(), len)) return;
  const size_t n = r->value.length ? r->value.length : std::strlen(r->value.text);
  run->status = NSFItemSetText(r->note, r->workName.c_str(), r->value.text,
                               static_cast<WORD>(std::min(n, size_t(0xFFFE))));
}

// The failure forms of a row whose value could not be had.
void WriteFailure(ExportRun* run, Row* r, const std::string& key) {
  const ExportField& row = *r->field;
  const char* word = Has(row, kBoolean) ? "false" : Has(row, kNumber) ? "0" : nullptr;
  if (Has(row, kStoreInNote)) {
    if (word) NSFItemSetText(r->note, r->workName.c_str(), word, MAXWORD);
    else if (Has(row, kDeclared) || run->emptyValues())
      NSFItemDelete(r->note, r->workName.c_str(), static_cast<WORD>(r->workName.size()));
    return;
  }
  if (word) {
    WritePendingSeparator(run);
    if (run->json()) PutF(run, "%s\"%s\":%s", run->indent.c_str(), key.c_str(), word);
    else if (run->xml()) PutF(run, "<%s>%s</%s>\n", key.c_str(), word, key.c_str());
    else if (run->viewFormat()) CloseViewCellEmpty(run);
    else if (run->separator[0] != ',') PutF(run, "\"%s\"", word);
    else if (word[0] == '0') Put(run, word);
    run->separatorPending = run->separated();
    return;
  }
  if (!Has(row, kDeclared) && !run->emptyValues()) return;
  WritePendingSeparator(run);
  if (run->json()) PutF(run, "%s\"%s\":\"\"", run->indent.c_str(), key.c_str());
  else if (run->xml()) PutF(run, "<%s></%s>\n", key.c_str(), key.c_str());
  else if (run->viewFormat()) CloseViewCellEmpty(run);
  else if (run->separator[0] != ',') Put(run, "\"\"");
  run->separatorPending = run->separated();
}

// The typed object of the Vuzode flavour around a value whose item is not a plain summary
// text; answers whether it was opened.
bool OpenTypedObject(ExportRun* run, const Row& r) {
  const RowValue& v = r.value;
  if (!run->json() || !v.infoRead || Has(*r.field, kStoreInNote)) return false;
  const bool text = IsTextType(v.type);
  const bool open = (!IsRich(v.type) && !(v.itemFlags & ITEM_SUMMARY)) || (text && v.itemFlags != ITEM_SUMMARY);
  if (!open) return false;
  std::string head = "{";
  if (!text) {
    if (v.itemFlags & ITEM_READWRITERS) head += "\"authors\":true,";
    else if (v.itemFlags & ITEM_READERS) head += "\"readers\":true,";
    else if (v.itemFlags & ITEM_NAMES) head += "\"names\":true,";
  }
  if (!(v.itemFlags & ITEM_SUMMARY)) head += "\"summary\":false,";
  head += "\"type\":\"";
  if (text) {
    if (v.itemFlags & ITEM_READWRITERS) head += "authors";
    else if (v.itemFlags & ITEM_READERS) head += "readers";
    else if (v.itemFlags & ITEM_NAMES) head += "names";
  } else if (v.type == TYPE_NUMBER || v.type == TYPE_NUMBER_RANGE) {
    head += "number";
  } else if (v.type == TYPE_TIME || v.type == TYPE_TIME_RANGE) {
    head += "time";
  }
  head += "\", \"content\":";
  Put(run, head);
  return true;
}

// The value itself, in the format's form.
void WriteValue(ExportRun* run, Row* r, const std::string& key) {
  const ExportField& row = *r->field;
  RowValue& v = r->value;
  if (Has(row, kStoreInNote)) return;
  const bool typed = OpenTypedObject(run, *r);
  const bool rich = IsRich(v.type);
  const std::string_view text(v.text, v.length);
  // An XML value stands inside its element: one that was opened is closed whatever the value
  // came to (an empty one, a type without a text form), one that was not stays unwritten.
  const char* xmlEnd = v.cdataOpen ? "]]></%s>\n" : "</%s>\n";
  if (run->xml() && !v.elementOpen) {
  } else if (rich && v.complete) {
    // The rich-text step wrote the value; its element or object is closed here.
    if (run->xml()) PutF(run, xmlEnd, key.c_str());
    else if (run->json() && v.objectOpen) Put(run, "}");
  } else if (v.length == 0 && !rich && !Has(row, kBoolean | kNumber | kLiteral)) {
    if (run->json()) Put(run, "\"\"");
    else if (run->csv() && run->separator[0] != ',') Put(run, "\"\"");
    else if (run->xml()) PutF(run, xmlEnd, key.c_str());
  } else if (v.type == TYPE_NUMBER || v.type == TYPE_NUMBER_RANGE) {
    const bool list = run->json() && v.type == TYPE_NUMBER_RANGE && v.entries >= 2;
    if (list) Put(run, "[");
    // A number list holds commas: in CSV it stays one field.
    const bool quoted = run->separator[0] != ',' || Has(row, kTrimmed) ||
                        (run->csv() && text.find_first_of(",\"\n") != std::string_view::npos);
    if (run->xml()) Put(run, XmlContent(v, text, v.cdataOpen));
    else if (quoted) PutF(run, "\"%s\"", v.text);
    else Put(run, text.data(), text.size());
    if (list) Put(run, "]");
    if (run->xml()) PutF(run, xmlEnd, key.c_str());
  } else if (run->xml()) {
    if (!rich) Put(run, XmlContent(v, text, v.cdataOpen));
    PutF(run, xmlEnd, key.c_str());
  } else if (run->json() || run->viewFormat() || run->separator[0] != ',' ||
             text.find_first_of("\"\n\r,") != std::string_view::npos) {
    bool listOpen = false;
    if (run->json() && ((v.type == TYPE_TEXT_LIST && text.find("];[") != std::string_view::npos) ||
                        (v.type == TYPE_TIME_RANGE && v.entries >= 2) ||
                        (v.type == TYPE_NOTEREF_LIST && v.entries >= 2))) {
      Put(run, "[");
      listOpen = true;
    }
    // Booleans, numbers and literals stand bare; a rich-text value of an H or M row writes its
    // own opening.
    const bool bare = Has(row, kBoolean | kNumber | kLiteral) || (rich && Has(row, kMimeRender | kNoMimeRender));
    if (!run->viewFormat() && !bare) Put(run, "\"");
    if (Has(row, kLiteral)) {
      // Caller markup, written as it stands; an empty one is the empty text.
      if (v.length) Put(run, v.text, strnlen(v.text, v.length));
      else if (run->json()) Put(run, "\"\"");
    } else {
      WriteEscaped(run, v, text, listOpen);
    }
    const bool closing = !(rich && v.length == 0) && !Has(row, kBoolean | kNumber | kLiteral) && !run->viewFormat();
    if (closing) Put(run, "\"");
    if (listOpen) Put(run, "]");
    if (v.objectOpen && run->json()) Put(run, "}");
  } else {
    Put(run, v.text, strnlen(v.text, v.length));
  }
  if (typed) Put(run, "}");
}

// --- one row ------------------------------------------------------------------------------------------

void WriteRow(ExportRun* run, WORD walkIndex, WORD index) {
  const WORD section = kWalk[walkIndex];
  ExportField& field = run->table->rows[section][index];
  const bool lastOfTable = index + 1 == run->table->counts[section];
  auto endRow = [&]() {
    ++run->rowCounter;
    if (lastOfTable && run->groupOpen) {
      if (run->json()) Put(run, "}");
      else if (run->xml()) PutF(run, "</%s>", run->openGroup.c_str());
      run->groupOpen = false;
    }
  };
  if (run->csv() && section == kMainRows && index < run->omitted.size() && run->omitted[index]) {
    endRow();
    return;
  }
  Row r;
  r.field = &field;
  r.section = section;
  r.index = index;
  r.note = section == kMainRows ? run->note : run->relatedNote;
  r.value.text = run->session->returnBuffer;
  r.value.text[0] = 0;

  // 1. Groups (JSON objects, XML elements) around rows of one group name.
  if (run->json() || run->xml()) {
    if (run->groupOpen && (!field.group || run->openGroup != field.group)) {
      if (run->json()) Put(run, "}");
      else PutF(run, "</%s>", run->openGroup.c_str());
      run->groupOpen = false;
    }
    if (field.group && !run->groupOpen) {
      if (run->json()) {
        PutF(run, "%s\"%s\": {", run->separatorPending ? ", " : "", EscapedName(run, field.group).c_str());
        run->separatorPending = false;
      } else {
        PutF(run, "<%s>", field.group);
      }
      run->groupOpen = true;
      run->openGroup = field.group;
    }
  }
  // 2. The "$$" item of a row that stores its value in the document.
  const std::string key = EscapedName(run, field.Key());
  if (Has(field, kStoreInNote)) {
    const std::string base = field.label ? field.label : field.name ? field.name : "";
    if (!base.empty()) r.workName = base.rfind("$$", 0) == 0 ? base : "$$" + base;
    if (!r.workName.empty() && run->note)
      NSFItemDelete(run->note, r.workName.c_str(), static_cast<WORD>(r.workName.size()));
  }
  // 4. The HTML view's cell.
  if (run->viewFormat()) OpenViewCell(run);

  // 6. The value's source.
  RowValue& v = r.value;
  const BYTE* itemValue = nullptr;
  DWORD itemLength = 0;
  if (Has(field, kLiteral)) {
    SetText(&v, field.argument ? field.argument : "");
  } else if (Has(field, kPseudo)) {
    PseudoValue(run, &r);
  } else if (field.formula) {
    FormulaValue(run, &r, key);
  } else if (field.name && *field.name) {
    BLOCKID item{};
    if (!r.note) {
      v.status = ERR_ITEM_NOT_FOUND;
    } else {
      v.status = NSFItemInfo(r.note, field.name, static_cast<WORD>(std::strlen(field.name)), &item,
                             &v.type, &r.valueBlock, &itemLength);
      if (!v.status && run->flavour == Flavour::kVuzode) {
        char name[133];
        WORD nameLength = 0, flags = 0;
        if (NSFItemQuery(r.note, item, name, sizeof name, &nameLength, &flags, nullptr, nullptr, nullptr) == NOERROR ||
            nameLength > 0) {
          v.itemFlags = flags;
          v.infoRead = true;
        }
      }
    }
  } else {
    v.status = ERR_FAILURE;
  }

  // 7. A value that could not be had.
  if (v.status == ERR_FAILURE && !field.formula && !Has(field, kPseudo | kLiteral) && !(field.name && *field.name)) {
    endRow();
    return;
  }
  const bool repeated = run->repeat.kind == RepeatKind::kItem && section == kMainRows && index < run->repeat.items;
  if (v.status && repeated && run->repeat.collecting) {
    // A repeated item the document lacks has no values.
    SetText(&v, "");
    RepeatedItemValue(run, section, index, &v);
    endRow();
    return;
  }
  if (v.status) {
    WriteFailure(run, &r, key);
    endRow();
    return;
  }

  // 8. Separator, key, opening tag. A row kept in the document writes nothing: the separator
  // waits for the next value (else a last kept row would leave a dangling comma).
  if (!Has(field, kStoreInNote)) WritePendingSeparator(run);
  if (!Has(field, kLiteral | kPseudo) && !field.formula) {
    itemValue = static_cast<const BYTE*>(OSLockBlockAddress(r.valueBlock));
    r.locked = itemValue != nullptr;
    if (!itemValue || itemLength < 2) itemLength = 2;
  }
  const bool rich = IsRich(v.type) && !field.formula && !Has(field, kLiteral | kPseudo);
  if (run->json() && !Has(field, kStoreInNote)) PutF(run, "%s\"%s\":", run->indent.c_str(), key.c_str());
  if (run->xml() && !Has(field, kStoreInNote)) {
    v.cdataOpen = run->useCdata &&
                  (Has(field, kCdata) || (!field.property && rich && !Has(field, kChunkFormula) &&
                                          run->rtFieldsToFiles.empty()));
    const bool write = run->emptyValues() || Has(field, kDeclared) || (rich && !Has(field, kChunkFormula)) ||
                       field.formula || Has(field, kLiteral | kPseudo) || itemLength > 2;
    if (write) {
      const char* disposition = !run->rss && rich && !run->rtFieldsToFiles.empty() ? " contentDisposition=\"file\"" : "";
      PutF(run, "<%s%s>%s", key.c_str(), disposition, v.cdataOpen ? "<![CDATA[" : "");
      v.elementOpen = true;
    } else {
      v.cdataOpen = false;
    }
  }

  // 9. A named item converted by its data type.
  if (itemValue) {
    if (rich) {
      OSUnlockBlock(r.valueBlock);
      r.locked = false;
      if (r.workName.empty()) {
        const std::string base = field.label ? field.label : field.name;
        r.workName = base.rfind("$$", 0) == 0 ? base : "$$" + base;
      }
      if (run->repeat.kind == RepeatKind::kAttachment) {
        // The fields stand for files of their own in these rows: the column stays empty.
        v.complete = true;
        if (run->json()) Put(run, "\"\"");
      } else {
        WriteRichTextValue(run, field, r.note, &v);
      }
    } else {
      ConvertValue(run, &r, itemValue + 2, itemLength - 2, v.type, false, key);
    }
  } else if (Has(field, kLiteral | kPseudo)) {
    if (Has(field, kBoolean)) SetText(&v, BooleanWord(std::string_view(v.text, v.length)));
    else if (Has(field, kNumber)) {
      v.type = TYPE_NUMBER;
      SetText(&v, NumberText(Clamp(run, field, std::strtod(v.text, nullptr)), run->json()));
    }
  }

  if (repeated && !rich) RepeatedItemValue(run, section, index, &v);
  // The value written, and what follows it.
  StoreWorkItem(run, &r);
  if (r.locked) {
    OSUnlockBlock(r.valueBlock);
    r.locked = false;
  }
  WriteValue(run, &r, key);
  if (run->viewFormat()) EndViewValue(run);
  StoreWorkItem(run, &r);
  if (rich) EndRichTextRow(run);
  if (!Has(field, kStoreInNote)) run->separatorPending = run->separated() && LaterValueRow(run, walkIndex, index);
  HandOnPiece(run);
  endRow();
}

}  // namespace

// The columns that begin every CSV row (after its repetition information): the UNID, the
// parent's UNID and the link path.
void WriteTailColumns(ExportRun* run) {
  if (!run->csv()) return;
  if (run->includeUnid || run->repeat.kind == RepeatKind::kAttachment) PutF(run, "%s%s", run->unidText, run->separator.c_str());
  if (run->includeParentUnid) {
    char parent[33] = "";
    NSFItemConvertToText(run->note, "$REF", parent, sizeof parent, ';');
    PutF(run, "%s%s", parent[0] ? parent : kZeroUnid, run->separator.c_str());
  }
  if (!run->linkExtension.empty() || !run->linkBase.empty()) {
    const std::string raw = run->linkBase + run->documentId + run->linkExtension;
    const std::string path = MarkupText(run, raw.c_str(), raw.size());
    if (path.find_first_of("\",\n") != std::string::npos || run->separator[0] != ',') {
      Put(run, "\"");
      for (char c : path) Put(run, c == '"' ? "\"\"" : std::string(1, c));
      Put(run, "\"");
    } else {
      Put(run, path);
    }
    Put(run, run->separator);
  }
}

namespace {

void LogRowResult(ExportRun* run) {
  TolvaCollection* c = run->collection;
  if (!c->exportLogFile || c->exportLogLevel == 0) return;
  if (c->exportLogLevel < 2 && c->exportFaultCode != 42) return;
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  const long hundredths = (static_cast<long>(TimeExtractJulianDate(&now)) -
                           static_cast<long>(TimeExtractJulianDate(&run->documentStart))) * 8640000L +
                          static_cast<long>(TimeExtractTicks(&now)) -
                          static_cast<long>(TimeExtractTicks(&run->documentStart));
  const float seconds = static_cast<float>(static_cast<DWORD>(hundredths)) / 100.0f;
  char interval[64] = "";
  if (seconds > 2.0f) std::snprintf(interval, sizeof interval, " %3.2f seconds this interval", static_cast<double>(seconds));
  const char* state = c->exportFaultCode ? "processed with errors" : "processed";
  const std::string when = LogTime();
  if (!when.empty()) LogLine(run, "%s (%s): %s%s\n", run->unidText, when.c_str(), state, interval);
  else LogLine(run, "%s: %s%s\n", run->unidText, state, interval);
  run->documentStart = now;
}

}  // namespace

const char* BooleanWord(std::string_view text) {
  const size_t n = text.size();
  auto has = [&](const char* word) {
    return FindNoCase(std::string(text).c_str(), word) != nullptr;
  };
  auto first = [&](const char* word) -> size_t {
    const std::string s(text);
    const char* at = FindNoCase(s.c_str(), word);
    return at ? static_cast<size_t>(at - s.c_str()) : std::string::npos;
  };
  if (n == 0) return "false";
  const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  if (n == 1 && (c == '1' || c == 't' || c == 'y')) return "true";
  if (has("yes") || has("true")) return "true";
  if (n == 1 && (c == '0' || c == 'f' || c == 'n')) return "false";
  if (has("no") || has("false")) return "false";
  const size_t f = first("f");
  size_t t = first("t");
  if (t == std::string::npos) t = first("y");
  if (t == std::string::npos) t = first("pos");
  if (t == std::string::npos) t = first("certain");
  if (f != std::string::npos && t == std::string::npos) return "false";
  if (f == std::string::npos) return "true";
  return f < t ? "false" : "true";
}

void WriteRowValues(ExportRun* run) {
  run->rowCounter = 0;
  run->groupOpen = false;
  run->openGroup.clear();
  const Repetition& rep = run->repeat;
  for (WORD w = 0; w < 4; ++w)
    for (WORD k = 0; k < run->table->counts[kWalk[w]]; ++k) {
      // The gathering walk of repeated items visits the repeated rows only.
      if (rep.collecting && (kWalk[w] != kMainRows || k >= rep.items)) return;
      WriteRow(run, w, k);
    }
}

void EndRow(ExportRun* run) {
  if (run->json()) {
    if (run->flavour == Flavour::kWatson && run->noteHandle) {
      WriteAnswerUnits(run);  // they close the row's object
    } else {
      if (run->pretty) Put(run, "\n");
      Put(run, "}");
    }
  } else if (run->xml()) {
    PutF(run, "</%s>\n", run->docTag.c_str());
  } else if (run->csv()) {
    const DWORD rows = run->table->counts[kMainRows] + run->table->counts[kLinkRows];
    if (run->rowCounter + 1 >= rows) Put(run, "\n");
  }
  LogRowResult(run);
}

// --- texts this run writes itself -----------------------------------------------------------------------

std::string MarkupText(ExportRun* run, const char* lmbcs, size_t length) {
  std::string out(length * 10 + 16, '\0');
  out[0] = 0;
  const size_t n = AppendConverted(run, std::string_view(lmbcs, strnlen(lmbcs, length)), false,
                                   out.data(), out.size());
  out.resize(n);
  // Markup written by the run never carries control characters.
  out.erase(std::remove_if(out.begin(), out.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 32; }),
            out.end());
  return out;
}

std::string JsonText(ExportRun* run, const char* lmbcs, size_t length) {
  std::string translated(length * 4 + 16, '\0');
  WORD room = static_cast<WORD>(std::min<size_t>(translated.size(), 0xFFFE));
  TranslateTextForOutput(run->session, lmbcs, static_cast<WORD>(strnlen(lmbcs, length)), translated.data(),
                         &room, kNulWhole);
  translated.resize(room);
  std::string out;
  AppendJsonEscaped(out, translated);
  return out;
}

}  // namespace exporter
