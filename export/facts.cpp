// Facts about a rich-text item as a row's value: the number of elements of a kind ("#"), one
// property of a chunk ("$" text, "%" number), whether the item can be converted, and lists of
// properties of every occurrence of a kind (JSON arrays or objects, XML elements) or of the
// whole item. The start and end markers cut the value, boolean rows give a word.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>

#include "export/richvalue.h"
#include "export/texts.h"
#include "export/values.h"
#include "item/scans.h"
#include "platform/item.h"
#include "render/charsets.h"
#include "session/escape.h"
#include "session/propstring.h"
#include "tolva/rtchunk.h"

namespace exporter {

namespace {

constexpr size_t kSubTextRead = 200;
constexpr size_t kSubTextKept = 240;
constexpr size_t kMainTextCut = 2048;
constexpr size_t kListLimit = 65374;

bool Has(const ExportField& row, DWORD flags) { return (row.flags & flags) != 0; }

// A number property as the output writes it (JSON: null for NaN and the infinities).
std::string Number(const ExportRun* run, double d) { return NumberText(d, run->json()); }

// A property text read from the chunk (or the occurrence `qualifier` of it).
std::string ReadText(TolvaRTChunk* chunk, const char* name, size_t room, const char* qualifier) {
  if (!chunk) return {};
  std::string buffer(room + 1, '\0');
  const WORD n = qualifier ? chunk->GetPropertyText(name, buffer.data(), static_cast<WORD>(room + 1), qualifier)
                           : chunk->GetPropertyText(name, buffer.data(), static_cast<WORD>(room + 1));
  buffer.resize(std::min<size_t>(n, std::strlen(buffer.c_str())));
  return buffer;
}
double ReadNumber(TolvaRTChunk* chunk, const char* name, const char* qualifier) {
  if (!chunk) return 0;
  return qualifier ? chunk->GetPropertyNumber(name, qualifier) : chunk->GetPropertyNumber(name);
}

// Text of a property made ready for the format: in the output set, escaped as HTML text (which
// XML content takes as it is), and for JSON escaped for a string.
std::string Prepared(ExportRun* run, const std::string& lmbcs, size_t cut) {
  std::string html(lmbcs.size() * 10 + 16, '\0');
  html[0] = 0;
  char* end = AppendHTMLEscapedText(run->session, run->charset, lmbcs.data(), lmbcs.size(), html.data(),
                                    html.size(), true, false, false);
  html.resize(static_cast<size_t>(end - html.data()));
  if (!run->json()) return html.substr(0, std::min(html.size(), cut));
  std::string out;
  AppendJsonEscaped(out, html);
  if (out.size() > cut) {
    out.resize(cut);
    // Never end inside an escape.
    size_t slashes = 0;
    for (size_t k = out.size(); k > 0 && out[k - 1] == '\\'; --k) ++slashes;
    if (slashes % 2) out.pop_back();
  }
  return out;
}

// A name for JSON keys and XML elements and attributes.
std::string NameFor(ExportRun* run, std::string_view raw) {
  if (!raw.empty() && (raw[0] == '$' || raw[0] == '%')) raw.remove_prefix(1);
  char name[256] = "";
  MakeOutputName(run->session, run->format, raw.data(), raw.size(), name, sizeof name, nullptr, 0);
  if (!name[0]) std::snprintf(name, sizeof name, "%s", run->json() ? "" : "value");
  if (!run->json()) return name;
  std::string out;
  AppendJsonEscaped(out, name);
  return out;
}

// The kind of the occurrences: the last ";"-separated part of the definition, blanks
// skipped, at most 63 characters, cut at its first blank.
std::string OccurrenceBase(const std::string& definition) {
  size_t from = definition.rfind(';');
  std::string base = from == std::string::npos ? definition : definition.substr(from + 1);
  const size_t first = base.find_first_not_of(' ');
  base = first == std::string::npos ? definition : base.substr(first);
  if (base.size() > 63) base.resize(63);
  const size_t blank = base.find(' ');
  if (blank != std::string::npos) base.resize(blank);
  return base;
}

// The two character tests a marked value is trimmed by: letters and digits pass.
bool Passes(unsigned char c) { return std::isalnum(c) || c >= 0x80; }

std::string ApplyMarkers(const ExportField& row, std::string text) {
  if (row.startMarker && *row.startMarker) {
    const size_t at = text.find(row.startMarker);
    if (at == std::string::npos) return {};
    text = text.substr(at + std::strlen(row.startMarker));
  }
  if (row.endMarker && *row.endMarker) {
    const size_t at = text.find(row.endMarker);
    if (at != std::string::npos) text.resize(at);
    size_t lead = 0;
    while (lead < text.size() && !Passes(static_cast<unsigned char>(text[lead]))) ++lead;
    text = text.substr(lead);
  }
  if (row.startMarker && *row.startMarker)
    while (!text.empty() && !Passes(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

// The words of a boolean property: as the item values' words, but the true mark is "t", "y"
// or "pos" only.
const char* PropertyBoolean(std::string_view text) {
  const std::string s(text);
  auto at = [&](const char* w) {
    const char* p = FindNoCase(s.c_str(), w);
    return p ? static_cast<size_t>(p - s.c_str()) : std::string::npos;
  };
  if (s.empty()) return "false";
  const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  if (s.size() == 1 && (c == '1' || c == 't' || c == 'y')) return "true";
  if (at("yes") != std::string::npos || at("true") != std::string::npos) return "true";
  if (s.size() == 1 && (c == '0' || c == 'f' || c == 'n')) return "false";
  if (at("no") != std::string::npos || at("false") != std::string::npos) return "false";
  size_t f = at("f");
  if (f == std::string::npos) f = at("n");
  if (f == std::string::npos) f = at("0");
  size_t t = at("t");
  if (t == std::string::npos) t = at("y");
  if (t == std::string::npos) t = at("pos");
  if (f != std::string::npos && t == std::string::npos) return "false";
  if (f == std::string::npos) return "true";
  return f < t ? "false" : "true";
}

// The "$$" item of a property of a row stored in the document.
std::string WorkName(const ExportField& row, std::string_view property) {
  const char* base = row.label ? row.label : row.name;
  if (!base || !*base) return {};
  if (!property.empty() && (property[0] == '$' || property[0] == '%')) property.remove_prefix(1);
  return "$$" + std::string(base) + "." + std::string(property);
}

struct Built {
  std::string text;
  bool raw = false;     // markup of a list: written as it stands
  bool number = false;  // a number or a boolean word: never quoted
};

Built PropertyList(ExportRun* run, const ExportField& row, TolvaRTChunk* chunk, bool chunkPath,
                   const std::string& definition, NOTEHANDLE note) {
  const bool json = run->json(), array = Has(row, kArray), valuesOnly = Has(row, kValuesOnly);
  const bool numeric = Has(row, kNumericProperty);
  const std::string main = NameFor(run, row.property);
  std::string out = json ? (array ? "[" : "{") : "";
  auto mainValue = [&](const char* q, bool* isText) {
    *isText = !numeric;
    if (numeric) {
      const double d = ReadNumber(chunk, row.property, q);
      return std::string(Has(row, kBoolean) ? (d != 0 ? "true" : "false") : Number(run, d));
    }
    std::string t = ReadText(chunk, row.property, kMainTextCut, q);
    if (t.empty() && row.argument && !Has(row, kLiteral)) t = row.argument;
    return Prepared(run, t, kMainTextCut);
  };
  auto subs = [&](const char* q, int n, bool* opened) {
    std::string part;
    for (int k = 0; k < 5 && row.subProperties[k] && *row.subProperties[k]; ++k) {
      const char* sub = row.subProperties[k];
      const bool text = sub[0] == '$';
      const char* prop = sub + ((sub[0] == '$' || sub[0] == '%') ? 1 : 0);
      std::string v = text ? Prepared(run, ReadText(chunk, prop, kSubTextRead, q), kSubTextKept)
                           : Number(run, ReadNumber(chunk, prop, q));
      if (note && Has(row, kStoreInNote)) {
        const std::string work = WorkName(row, sub);
        if (!work.empty()) {
          if (n <= 1) NSFItemDelete(note, work.c_str(), static_cast<WORD>(work.size()));
          if (text) NSFItemAppendTextList(note, work.c_str(), v.c_str(), static_cast<WORD>(v.size()), TRUE);
          else {
            const double d = ReadNumber(chunk, prop, q);
            NSFItemSetNumber(note, work.c_str(), &d);
          }
        }
      }
      const std::string name = NameFor(run, sub);
      const std::string quoted = text ? "\"" + v + "\"" : v;
      if (json) {
        if (array && valuesOnly) {
          part += quoted + ", ";
        } else if (array) {
          part += (*opened ? "" : "{") + ("\"" + name + "\": ") + quoted + ", ";
        } else if (chunkPath) {
          if (!*opened) part += "\"" + NameFor(run, OccurrenceBase(definition)) + "_" + std::to_string(n) + "\": {";
          part += "\"" + name + "\": " + quoted + ", ";
        } else {
          part += "\"" + name + "\": " + quoted + ", ";
        }
      } else if (chunkPath) {
        if (array && !*opened) part += "<" + NameFor(run, OccurrenceBase(definition)) + "_" + std::to_string(n) + ">";
        part += "<" + name + ">" + v + "</" + name + ">";
      } else {
        if (!*opened) part += "<Obj";
        part += " " + name + "=\"" + v + "\"";
      }
      *opened = true;
    }
    return part;
  };
  auto mainPart = [&](const char* q, int n, bool opened) {
    bool isText = false;
    const std::string w = mainValue(q, &isText);
    const std::string quoted = isText ? "\"" + w + "\"" : w;
    if (json) {
      if (array) return (!opened || valuesOnly) ? quoted : "\"" + main + "\": " + quoted + "}";
      if (chunkPath && !opened)
        return "\"" + NameFor(run, OccurrenceBase(definition)) + "_" + std::to_string(n) + "\": " + quoted;
      return "\"" + main + "\": " + quoted + (chunkPath ? "}" : "");
    }
    if (chunkPath) {
      std::string x = "<" + main + ">" + w + "</" + main + ">";
      if (array && opened) x += "</" + NameFor(run, OccurrenceBase(definition)) + "_" + std::to_string(n) + ">";
      return x;
    }
    return opened ? ">" + w + "</Obj>" : "<Obj>" + w + "</Obj>";
  };
  if (chunkPath) {
    const std::string base = OccurrenceBase(definition);
    long count = chunk ? chunk->GetCount(base.c_str()) : 0;
    if (count < 0) count = 0;
    for (long n = 1; n <= count && out.size() < kListLimit; ++n) {
      const std::string q = base + " " + std::to_string(n);
      bool opened = false;
      out += subs(q.c_str(), static_cast<int>(n), &opened);
      out += mainPart(q.c_str(), static_cast<int>(n), opened);
      if (json && n < count) out += ",";
    }
  } else {
    bool opened = false;
    out += subs(nullptr, 1, &opened);
    out += mainPart(nullptr, 1, opened);
  }
  if (json) out += array ? "]" : "}";
  if (out.size() > kListLimit) out.resize(kListLimit);
  return {out, true, false};
}

}  // namespace

void WriteChunkFacts(ExportRun* run, const ExportField& row, TolvaRTItem* item, const std::string& definition,
                     ValueSink::Place place, RowValue* value) {
  const bool work = place == ValueSink::kCaptureOnly;
  const bool chunkPath = definition != "Everything";
  NOTEHANDLE note = item->hNote;
  std::unique_ptr<TolvaRTChunk> defined(item->DefineChunk(definition.c_str()));
  if (defined && !defined->Exists()) defined.reset();
  // A bare kind ("Table") names every occurrence of it: the lists walk them in the whole item.
  if (!defined && chunkPath && OccurrenceBase(definition) == definition) {
    defined.reset(item->DefineChunk("Everything"));
    if (defined && !defined->Exists()) defined.reset();
  }
  TolvaRTChunk* chunk = defined ? defined.get() : chunkPath ? nullptr : item->chunk;
  Built b;
  bool marked = false;  // the markers were applied already
  const char* property = row.property ? row.property : "";
  if (Has(row, kCountTargets)) {
    long n = defined ? defined->GetCount(property) : 0;
    if (n < 0) n = 0;
    b = {std::to_string(n), false, true};
    if (work && chunkPath) {
      const std::string name = WorkName(row, property);
      const double d = static_cast<double>(n);
      if (!name.empty()) NSFItemSetNumber(note, name.c_str(), &d);
    }
  } else if (strcasecmp(property, "Convertible") == 0) {
    const double d = FindElementOfKinds(item, "+", nullptr) == 1 ? 0 : 1;
    b = {Has(row, kBoolean) ? (d != 0 ? "true" : "false") : Number(run, d), false, true};
  } else if ((run->json() || run->xml()) && Has(row, kArray | kObject) && (chunk || !chunkPath)) {
    b = PropertyList(run, row, chunk, chunkPath, definition, work ? note : 0);
  } else if (Has(row, kNumericProperty)) {
    const double d = ReadNumber(chunk, property, nullptr);
    b = {Has(row, kBoolean) ? (d != 0 ? "true" : "false") : Number(run, d), false, true};
    if (work) {
      const std::string name = WorkName(row, property);
      if (!name.empty()) NSFItemSetNumber(note, name.c_str(), &d);
    }
  } else if (chunk) {
    size_t room = row.length && row.length < kValueRoom + 1 ? row.length : kValueRoom + 1;
    std::string t = ReadText(chunk, property, std::min(room, kMainTextCut), nullptr);
    if (t.empty() && row.argument && !Has(row, kLiteral)) t = row.argument;
    if (work) {
      const std::string name = WorkName(row, property);
      if (!name.empty()) NSFItemSetText(note, name.c_str(), t.c_str(), static_cast<WORD>(t.size()));
    }
    // The markers find and trim the chunk's own text: on escaped text they would cut inside
    // an entity ("&amp;" trimmed to "&amp").
    b = {Prepared(run, ApplyMarkers(row, t), kListLimit), false, false};
    marked = true;
  }
  if (row.length && row.length <= kValueRoom && b.text.size() >= row.length) b.text.resize(row.length - 1);
  if (!b.raw && !marked && !Has(row, kCountTargets)) b.text = ApplyMarkers(row, b.text);
  if (Has(row, kBoolean) && !Has(row, kCountTargets)) {
    b.text = PropertyBoolean(b.text);
    b.number = true;
  }
  value->length = std::min<size_t>(b.text.size(), kValueRoom);
  std::memcpy(value->text, b.text.data(), value->length);
  value->text[value->length] = 0;
  if (work) return;
  // Writing: lists as markup, numbers and words bare, texts quoted where the format quotes.
  std::string out;
  if (b.raw || b.number) {
    out = b.text;
    if (place == ValueSink::kCsv && !b.number) {
      std::string q = "\"";
      for (char c : b.text) q += c == '"' ? std::string("\"\"") : std::string(1, c);
      out = q + "\"";
    }
  } else if (place == ValueSink::kJson) {
    out = "\"" + b.text + "\"";
  } else if (place == ValueSink::kCsv) {
    const bool quote = b.text.find_first_of(std::string(1, run->separator[0]) + "\"'-=@\n\r") != std::string::npos ||
                       run->separator[0] != ',';
    if (quote) {
      out = "\"";
      for (char c : b.text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
      out += "\"";
    } else {
      out = b.text;
    }
  } else {
    out = b.text;  // XML content and view cells: escaped as HTML text already
  }
  if (out.empty() && place == ValueSink::kJson) out = "\"\"";
  Put(run, out);
}

}  // namespace exporter
