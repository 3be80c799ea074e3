#include "import/encoding.h"

#include <strings.h>

#include <cctype>
#include <cstring>

#include "html/types.h"
#include "platform/nls.h"
#include "platform/status.h"
#include "render/charsets.h"

namespace {

std::string Lower(std::string_view s) {
  std::string t(s);
  for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return t;
}

std::string Trimmed(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '"' || s[a] == '\'')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '"' || s[b - 1] == '\'')) --b;
  return s.substr(a, b - a);
}

// The cleaner's own names, matched by their beginning; -1 for none.
int CleanerEncodingByPrefix(const std::string& lower) {
  static constexpr struct {
    const char* word;
    int encoding;
  } kWords[] = {
      {"raw", html::enc_raw},           {"ascii", html::enc_ascii},
      {"us-ascii", html::enc_ascii},    {"iso-8859-1", html::enc_latin1},
      {"iso88591", html::enc_latin1},   {"latin1", html::enc_latin1},
      {"windows-1252", html::enc_latin1}, {"utf8", html::enc_utf8},
      {"utf-8", html::enc_utf8},        {"iso2022", html::enc_iso2022},
      {"mac", html::enc_mac},
  };
  for (const auto& w : kWords)
    if (lower.compare(0, std::strlen(w.word), w.word) == 0) return w.encoding;
  return -1;
}

// The cleaner's encoding of a platform set it reads itself; -1 for the others.
int CleanerEncodingOfCharset(WORD id) {
  switch (id) {
    case NLS_CS_UTF8: return html::enc_utf8;
    case NLS_CS_ISO88591:
    case NLS_CS_CP1252: return html::enc_latin1;
    case NLS_CS_ASCII: return html::enc_ascii;
    default: return -1;
  }
}

// How a source in the platform set `id` is read; false for a set without a converter here.
bool FromCharsetId(WORD id, SourceEncoding* out) {
  if (id == NLS_CS_UNICODE || id == NLS_CS_UTF16BE) {  // UTF-16 without a mark
    out->cleanerEncoding = html::enc_utf8;
    out->translate = true;
    out->utf16 = true;
    out->bigEndian = id == NLS_CS_UTF16BE;
    return true;
  }
  const int native = CleanerEncodingOfCharset(id);
  if (native >= 0) {
    out->cleanerEncoding = native;
    return true;
  }
  NLS_PINFO info = nullptr;
  if (NLS_load_charset(id, &info) != NOERROR || !info) return false;
  NLS_unload_charset(info);
  out->cleanerEncoding = html::enc_utf8;
  out->translate = true;
  out->platformCharset = id;
  return true;
}

// A name the Encoding Standard's table does not hold, through the platform's name table.
bool FromPlatformName(const std::string& name, SourceEncoding* out) {
  WORD id = ReadingCharsetId(name.c_str(), 0);
  if (id == 0) return false;
  if (id == NLS_CS_UNICODE && Lower(name).find("be") != std::string::npos) id = NLS_CS_UTF16BE;
  return FromCharsetId(id, out);
}

// Appends the UTF-8 form of `code` to `out`.
void PutUtf8(uint32_t code, std::string& out) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

std::string Utf16ToUtf8(std::string_view in, bool bigEndian) {
  std::string out;
  out.reserve(in.size());
  auto unit = [&](size_t i) -> uint32_t {
    const auto a = static_cast<unsigned char>(in[i]), b = static_cast<unsigned char>(in[i + 1]);
    return bigEndian ? (uint32_t(a) << 8 | b) : (uint32_t(b) << 8 | a);
  };
  size_t i = 0;
  for (; i + 1 < in.size(); i += 2) {
    uint32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < in.size()) {
      const uint32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        PutUtf8(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00), out);
        i += 2;
        continue;
      }
    }
    PutUtf8(u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u, out);
  }
  if (i < in.size()) PutUtf8(0xFFFD, out);
  return out;
}

// Attributes of one tag's text: name=value pairs, values quoted or bare.
std::string TagAttribute(std::string_view tag, const char* name) {
  const size_t want = std::strlen(name);
  size_t i = 0;
  while (i < tag.size()) {
    while (i < tag.size() && !std::isalpha(static_cast<unsigned char>(tag[i]))) ++i;
    const size_t start = i;
    while (i < tag.size() && (std::isalnum(static_cast<unsigned char>(tag[i])) || tag[i] == '-' ||
                              tag[i] == '_' || tag[i] == ':'))
      ++i;
    const std::string_view attr = tag.substr(start, i - start);
    while (i < tag.size() && std::isspace(static_cast<unsigned char>(tag[i]))) ++i;
    std::string value;
    if (i < tag.size() && tag[i] == '=') {
      ++i;
      while (i < tag.size() && std::isspace(static_cast<unsigned char>(tag[i]))) ++i;
      if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
        const char q = tag[i++];
        const size_t end = tag.find(q, i);
        value = std::string(tag.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
        i = end == std::string_view::npos ? tag.size() : end + 1;
      } else {
        const size_t vs = i;
        while (i < tag.size() && !std::isspace(static_cast<unsigned char>(tag[i])) && tag[i] != '>') ++i;
        value = std::string(tag.substr(vs, i - vs));
      }
    }
    if (attr.size() == want && strncasecmp(attr.data(), name, want) == 0) return value.empty() ? " " : value;
    if (attr.empty()) ++i;
  }
  return {};
}

std::string CharsetOfContentType(const std::string& content) {
  const std::string lower = Lower(content);
  const size_t at = lower.find("charset=");
  if (at == std::string::npos) return {};
  size_t i = at + 8;
  while (i < content.size() && (content[i] == ' ' || content[i] == '"' || content[i] == '\'')) ++i;
  size_t end = i;
  while (end < content.size() && content[end] != ';' && content[end] != ' ' &&
         content[end] != '"' && content[end] != '\'')
    ++end;
  return content.substr(i, end - i);
}

}  // namespace

bool EncodingFromName(const std::string& raw, bool strict, SourceEncoding* out) {
  const std::string name = Trimmed(raw);
  if (name.empty()) return false;
  SourceEncoding e;
  e.name = name;
  const std::string lower = Lower(name);
  // Exact names first, so that ISO-8859-15 is not taken for ISO-8859-1 by its beginning.
  const int exact = CleanerEncodingByPrefix(lower);
  const bool exactWord = exact >= 0 && (lower == "raw" || lower == "utf8" || lower == "utf-8" ||
                                        lower == "iso2022" || lower == "mac");
  // A label of the Encoding Standard's table names the set browsers read (the table mails
  // read by too); the cleaner's own words and the platform's names after it.
  if (const WORD web = WebLabelCharsetId(name); web && FromCharsetId(web, &e)) {
    // taken
  } else if (exactWord) {
    e.cleanerEncoding = exact;
  } else if (FromPlatformName(name, &e)) {
    // taken
  } else if (exact >= 0) {
    e.cleanerEncoding = exact;
  } else if (strict) {
    return false;
  } else {
    e.cleanerEncoding = html::enc_utf8;
  }
  if (e.cleanerEncoding == html::enc_raw) {
    // The lexer keeps the source's bytes: they are of the set the source names elsewhere, or
    // UTF-8.
    e.textCharset = NLS_CS_UTF8;
  }
  *out = e;
  return true;
}

std::string PrescanMetaCharset(std::string_view source) {
  const std::string lower = Lower(source.substr(0, std::min<size_t>(source.size(), 1 << 20)));
  size_t bodyAt = lower.find("<body");
  const size_t limit = bodyAt == std::string::npos ? lower.size() : bodyAt;
  size_t at = 0;
  while ((at = lower.find("<meta", at)) != std::string::npos && at < limit) {
    const size_t end = lower.find('>', at);
    const std::string_view tag =
        std::string_view(source).substr(at + 5, end == std::string::npos ? std::string::npos : end - at - 5);
    at = end == std::string::npos ? lower.size() : end + 1;
    std::string cs = Trimmed(TagAttribute(tag, "charset"));
    if (!cs.empty()) return cs;
    std::string kind = TagAttribute(tag, "http-equiv");
    if (kind.empty()) kind = TagAttribute(tag, "name");
    if (strcasecmp(Trimmed(kind).c_str(), "content-type") != 0) continue;
    cs = CharsetOfContentType(TagAttribute(tag, "content"));
    if (!cs.empty()) return cs;
  }
  return {};
}

std::string PrescanXmlEncoding(std::string_view source) {
  if (source.substr(0, 5) != "<?xml") return {};
  const size_t end = source.find("?>");
  if (end == std::string_view::npos || end > 1024) return {};
  const std::string_view decl = source.substr(5, end - 5);
  // The pseudo-attribute after blank: "encoding", blanks, "=", blanks, a quoted name.
  for (size_t at = decl.find("encoding"); at != std::string_view::npos; at = decl.find("encoding", at + 8)) {
    if (at == 0 || !std::isspace(static_cast<unsigned char>(decl[at - 1]))) continue;
    size_t i = at + 8;
    while (i < decl.size() && std::isspace(static_cast<unsigned char>(decl[i]))) ++i;
    if (i >= decl.size() || decl[i] != '=') continue;
    ++i;
    while (i < decl.size() && std::isspace(static_cast<unsigned char>(decl[i]))) ++i;
    if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\'')) continue;
    const size_t close = decl.find(decl[i], i + 1);
    if (close == std::string_view::npos) return {};
    return Trimmed(std::string(decl.substr(i + 1, close - i - 1)));
  }
  return {};
}

SourceEncoding DecideEncoding(std::string_view head, const std::string& optionEncoding,
                              const std::string& optionCharset) {
  SourceEncoding e;
  auto bom = [&]() -> size_t {
    if (head.size() >= 3 && std::memcmp(head.data(), "\xEF\xBB\xBF", 3) == 0) return 3;
    if (head.size() >= 2 && (std::memcmp(head.data(), "\xFF\xFE", 2) == 0 ||
                             std::memcmp(head.data(), "\xFE\xFF", 2) == 0))
      return 2;
    return 0;
  };
  const size_t mark = bom();
  if (!optionEncoding.empty() && EncodingFromName(optionEncoding, true, &e)) {
    // the caller's CharEncoding=
  } else if (!optionCharset.empty()) {
    EncodingFromName(optionCharset, false, &e);
  } else if (mark == 3) {
    e.name = "UTF-8";
  } else if (mark == 2) {
    e.name = "UTF-16";
    e.translate = true;
    e.utf16 = true;
    e.bigEndian = head[0] == '\xFE';
  } else {
    // A meta's charset, else an XML declaration's encoding (an XHTML page declares its set
    // so alone).
    std::string declared = PrescanMetaCharset(head);
    if (declared.empty()) declared = PrescanXmlEncoding(head);
    if (!declared.empty()) EncodingFromName(declared, false, &e);
    // A declaration read from the bytes as ASCII is no UTF-16 page's: browsers read it as
    // UTF-8.
    if (e.utf16) {
      e = SourceEncoding();
      e.name = declared;
    }
  }
  // A mark that agrees with the decision is left out; UTF-16 text is read from its mark.
  if (mark == 3 && e.cleanerEncoding == html::enc_utf8 && !e.translate) e.skipBytes = 3;
  if (mark == 2 && e.utf16) {
    e.skipBytes = 2;
    e.bigEndian = head[0] == '\xFE';
  }
  return e;
}

bool FallBackToWindows1252(std::string_view source, SourceEncoding* e) {
  if (!e->name.empty() || e->translate || IsWellFormedUtf8(source)) return false;
  e->cleanerEncoding = html::enc_latin1;
  e->name = "windows-1252";
  return true;
}

std::string SourceAsUtf8(std::string_view source, const SourceEncoding& e) {
  source.remove_prefix(std::min(e.skipBytes, source.size()));
  if (!e.translate) return std::string(source);
  if (e.utf16) return Utf16ToUtf8(source, e.bigEndian);
  NLS_PINFO info = nullptr;
  if (NLS_load_charset(e.platformCharset, &info) != NOERROR || !info) return std::string(source);
  std::string out;
  // Translated in pieces of whole lines at most, so a piece never ends inside a character of
  // a multi-byte set (pieces end at a line feed, which no such set uses inside a character).
  size_t at = 0;
  while (at < source.size()) {
    size_t end = std::min(source.size(), at + (1u << 20));
    if (end < source.size()) {
      const size_t lf = source.rfind('\n', end);
      if (lf != std::string_view::npos && lf > at) end = lf + 1;
    }
    const auto* in = reinterpret_cast<const BYTE*>(source.data() + at);
    DWORD need = 0;
    NLS_translate(in, static_cast<DWORD>(end - at), nullptr, &need, NLS_TARGETISUNICODE, info);
    std::string piece(need + 8, '\0');
    DWORD got = static_cast<DWORD>(piece.size());
    NLS_translate(in, static_cast<DWORD>(end - at), reinterpret_cast<BYTE*>(piece.data()), &got,
                  NLS_TARGETISUNICODE, info);
    out.append(piece.data(), std::min<size_t>(got, piece.size()));
    at = end;
  }
  NLS_unload_charset(info);
  return out;
}
