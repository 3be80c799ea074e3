// The lexer's readers for the inside of tags (names, attributes, values, server sections),
// for character references, and for the raw content of script and style elements.
#include <cstring>
#include <string>

#include "html/attributes.h"
#include "html/entities.h"
#include "html/lexer.h"
#include "html/memory.h"
#include "html/nodes.h"
#include "html/options.h"
#include "html/parser.h"
#include "html/reports.h"
#include "html/streams.h"
#include "html/tags.h"
#include "platform/nls.h"

namespace html {

namespace {

void Truncate(html_lexer* lexer, uint32_t size) {
  lexer->size = size;
  lexer->buffer[size] = '\0';
}

char* CopyFrom(html_lexer* lexer, uint32_t start) {
  return DuplicateSpan(lexer->buffer + start, static_cast<long>(lexer->size - start));
}

// Appends the native (LMBCS) bytes of a code point for raw input.
void AppendNative(html_lexer* lexer, uint32_t code) {
  NLS_PINFO info = nullptr;
  bool done = false;
  if (NLS_load_charset(NLS_CS_UTF8, &info) == 0 && info) {
    BYTE in[4] = {static_cast<BYTE>(code & 0xFF), static_cast<BYTE>((code >> 8) & 0xFF),
                  static_cast<BYTE>((code >> 16) & 0xFF), static_cast<BYTE>((code >> 24) & 0xFF)};
    BYTE out[6];
    DWORD outLen = sizeof out;
    if (NLS_translate(in, sizeof in, out, &outLen, NLS_SOURCEISUNICODE | NLS_TARGETISLMBCS, info) == 0) {
      while (outLen > 0 && out[outLen - 1] == 0) --outLen;  // the high half of the word is a NUL
      for (DWORD i = 0; i < outLen; ++i) AppendCharToLexer(lexer, out[i]);
      done = outLen > 0;
    }
    NLS_unload_charset(info);
  }
  if (!done) AppendCharToLexer(lexer, code & 0xFF);
}

// Code points that cannot stand in a document become U+FFFD.
uint32_t CheckedCode(uint32_t code) {
  if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE || code == 0xFFFF ||
      (code < 0x20 && code != '\t' && code != '\n' && code != '\r'))
    return 0xFFFD;
  return code;
}

}  // namespace

int ReadTagName(html_lexer* lexer) {
  html_stream* in = lexer->input;
  if (!options.input_xml && lexer->txtstart < lexer->size)
    lexer->buffer[lexer->txtstart] =
        static_cast<char>(ToLowerChar(static_cast<unsigned char>(lexer->buffer[lexer->txtstart])));
  int c;
  while ((c = ReadHtmlChar(in)) != -1) {
    if (!IsNameChar(c)) break;
    if (!options.input_xml) c = ToLowerChar(c);
    AppendCharToLexer(lexer, static_cast<uint32_t>(c));
  }
  lexer->txtend = lexer->size;
  return c;
}

bool IsValidAttributeName(const char* name) {
  if (!name || !IsLetterChar(static_cast<unsigned char>(name[0]))) return false;
  for (const char* p = name + 1; *p; ++p)
    if (!IsNameChar(static_cast<unsigned char>(*p))) return false;
  return true;
}

html_attval* ReadAttributes(html_lexer* lexer, bool* emptyElement) {
  html_attval* list = nullptr;
  // A character pushed back by the value reader (such as the closing ">") still counts.
  while (lexer->input->pushed || !AtEndOfInput(lexer->input)) {
    html_node* asp = nullptr;
    html_node* php = nullptr;
    char* name = ReadAttributeName(lexer, emptyElement, &asp, &php);
    if (name) {
      uint32_t delim = '"';
      char* value = ReadAttributeValue(lexer, name, false, emptyElement, &delim);
      if (IsValidAttributeName(name)) {
        html_attval* a = NewAttribute();
        a->delim = delim;
        a->attribute = name;
        a->value = value;
        a->dict = LookupAttribute(name);
        a->next = list;
        list = a;
      } else {
        ReportAttributeError(lexer, nullptr, value ? value : name, attr_bad_attribute_value);
        MemFree(name);
        MemFree(value);
      }
    } else if (asp || php) {
      html_attval* a = NewAttribute();
      a->asp = asp;
      a->php = php;
      a->next = list;
      list = a;
    } else {
      break;
    }
  }
  return list;
}

char* ReadAttributeName(html_lexer* lexer, bool* emptyElement, html_node** asp, html_node** php) {
  html_stream* in = lexer->input;
  *asp = *php = nullptr;
  int c;
  for (;;) {
    c = ReadHtmlChar(in);
    if (c == -1) {
      ReportAttributeError(lexer, nullptr, nullptr, attr_unexpected_end_of_file);
      return nullptr;
    }
    if (c == '/') {
      int d = ReadHtmlChar(in);
      if (d == '>') {
        *emptyElement = true;
        return nullptr;
      }
      UngetHtmlChar(d, in);
      break;
    }
    if (c == '>') return nullptr;
    if (c == '<') {
      int d = ReadHtmlChar(in);
      if (d == '%') {
        *asp = ReadAspSection(lexer);
        return nullptr;
      }
      if (d == '?') {
        *php = ReadPhpSection(lexer);
        return nullptr;
      }
      UngetHtmlChar(d, in);
      // A "<" inside a tag not yet closed starts an attribute's name, as browsers read it
      // ("<x <y" is an x with the attribute "<y", which no element takes): the tag goes on to
      // its ">", and the words after it stay words.
      ReportAttributeError(lexer, lexer->token, nullptr, attr_unexpected_gt);
      break;
    }
    if (c == '"' || c == '\'') {
      ReportAttributeError(lexer, nullptr, nullptr, attr_unexpected_quotemark);
      continue;
    }
    if (IsWhiteChar(c)) continue;
    break;
  }
  uint32_t start = lexer->size;
  for (;;) {
    if (!options.input_xml) c = ToLowerChar(c);
    AppendCharToLexer(lexer, static_cast<uint32_t>(c));
    c = ReadHtmlChar(in);
    if (c == -1) {
      UngetHtmlChar(c, in);
      break;
    }
    if (IsWhiteChar(c)) break;
    if (c == '=' || c == '>') {
      UngetHtmlChar(c, in);
      break;
    }
    if (c == '/') {
      // "/>" right after a name closes an empty element.
      int d = ReadHtmlChar(in);
      if (d == '>') {
        *emptyElement = true;
        UngetHtmlChar(d, in);
        break;
      }
      UngetHtmlChar(d, in);
    }
  }
  char* name = CopyFrom(lexer, start);
  Truncate(lexer, start);
  return name;
}

char* ReadAttributeValue(html_lexer* lexer, const char* name, bool /*foldCase*/,
                         bool* emptyElement, uint32_t* delimiter) {
  html_stream* in = lexer->input;
  *delimiter = '"';
  int c;
  do c = ReadHtmlChar(in);
  while (IsWhiteChar(c));
  if (c != '=') {
    UngetHtmlChar(c, in);
    return nullptr;
  }
  do c = ReadHtmlChar(in);
  while (IsWhiteChar(c));

  uint32_t start = lexer->size;
  int quote = 0;
  if (c == '<') {
    int d = ReadHtmlChar(in);
    UngetHtmlChar(d, in);
    if (d == '%' || d == '?' || d == '@') {
      AppendCharToLexer(lexer, '<');
      *delimiter = ReadServerValue(lexer);
      char* value = CopyFrom(lexer, start);
      Truncate(lexer, start);
      return value;
    }
    // A stray "<" starts an ordinary unquoted value.
    ReportAttributeError(lexer, lexer->token, nullptr, attr_unexpected_gt);
    AppendCharToLexer(lexer, '<');
  } else if (c == '"' || c == '\'') {
    quote = c;
  } else {
    UngetHtmlChar(c, in);
  }

  const bool isUrl = IsUrlAttribute(name);
  const bool literal = options.literal_attributes;
  int markupChars = 0;
  bool sawGt = false;
  bool lastWhite = false;
  for (;;) {
    c = ReadHtmlChar(in);
    if (c == -1) {
      ReportAttributeError(lexer, nullptr, nullptr, attr_unexpected_end_of_file);
      UngetHtmlChar(c, in);
      break;
    }
    if (!quote) {
      if (c == '>') {
        UngetHtmlChar(c, in);
        break;
      }
      if (c == '"' || c == '\'') {
        // Only white space and ">" end an unquoted value: a stray quote is part of it.
        ReportAttributeError(lexer, nullptr, nullptr, attr_unexpected_quotemark);
        AppendCharToLexer(lexer, static_cast<uint32_t>(c));
        continue;
      }
      if (c == '<') {
        ReportAttributeError(lexer, lexer->token, nullptr, attr_unexpected_gt);
        AppendCharToLexer(lexer, '<');
        continue;
      }
      if (c == '/') {
        int d = ReadHtmlChar(in);
        if (d == '>' && !isUrl) {
          *emptyElement = true;
          UngetHtmlChar(d, in);
          break;
        }
        UngetHtmlChar(d, in);
        AppendCharToLexer(lexer, '/');
        continue;
      }
      if (IsWhiteChar(c)) break;
    } else {
      if (c == quote) break;
      c = FoldLineEnd(c, in);
      if (c == '\n' && !literal) continue;
      if (c == '<' || c == '>') {
        ++markupChars;
        if (c == '>') sawGt = true;
      }
    }
    if (c == '&') {
      AppendCharToLexer(lexer, '&');
      ReadEntity(lexer, mode_ignore_white, true);
      lastWhite = false;
      continue;
    }
    if (c == '\\') {
      int d = ReadHtmlChar(in);
      if (d == '\n') {
        c = '\n';
      } else {
        UngetHtmlChar(d, in);
        AppendCharToLexer(lexer, '\\');
        lastWhite = false;
        continue;
      }
    }
    if (IsWhiteChar(c)) {
      if (!quote) break;
      if (literal) {
        AppendCharToLexer(lexer, static_cast<uint32_t>(c));
        continue;
      }
      if (!lastWhite) AppendCharToLexer(lexer, ' ');
      lastWhite = true;
      continue;
    }
    lastWhite = false;
    AppendCharToLexer(lexer, static_cast<uint32_t>(c));
  }

  char* value = nullptr;
  if (quote || lexer->size > start) value = CopyFrom(lexer, start);
  Truncate(lexer, start);
  if (quote && markupChars > 10 && sawGt && !literal && !IsScriptAttribute(name) &&
      !(isUrl && value && CompareStringsNNoCase(value, "javascript:", 11) == 0))
    ReportError(lexer, nullptr, nullptr, warn_suspected_missing_quote);
  *delimiter = quote ? static_cast<uint32_t>(quote) : '"';
  return value;
}

uint32_t ReadServerValue(html_lexer* lexer) {
  html_stream* in = lexer->input;
  uint32_t result = '"';
  int c = ReadHtmlChar(in);
  if (c == -1) return result;
  AppendCharToLexer(lexer, static_cast<uint32_t>(c));
  const bool rule = c == '%' || c == '?' || c == '@';
  for (;;) {
    c = ReadHtmlChar(in);
    if (c == -1) break;
    if (!rule && (IsWhiteChar(c) || c == '>')) {
      UngetHtmlChar(c, in);
      break;
    }
    AppendCharToLexer(lexer, static_cast<uint32_t>(c));
    if (c == '"' || c == '\'') {
      if (c == '"') result = '\'';
      int q = c;
      while ((c = ReadHtmlChar(in)) != -1) {
        AppendCharToLexer(lexer, static_cast<uint32_t>(c));
        if (c == q) break;
      }
      if (c == -1) break;
      continue;
    }
    if (rule && c == '>') break;
  }
  return result;
}

namespace {

html_node* ReadSection(html_lexer* lexer, char closer, html_node_type type) {
  html_stream* in = lexer->input;
  uint32_t start = lexer->size;
  int c;
  while ((c = ReadHtmlChar(in)) != -1) {
    AppendCharToLexer(lexer, static_cast<uint32_t>(c));
    if (c == '>' && lexer->size - start >= 2 && lexer->buffer[lexer->size - 2] == closer) {
      Truncate(lexer, lexer->size - 2);
      break;
    }
  }
  if (lexer->size == start) return nullptr;
  html_node* n = NewNode();
  n->type = type;
  n->start = start;
  n->end = lexer->size;
  return n;
}

}  // namespace

html_node* ReadAspSection(html_lexer* lexer) { return ReadSection(lexer, '%', node_asp); }
html_node* ReadPhpSection(html_lexer* lexer) { return ReadSection(lexer, '?', node_php); }

namespace {

bool IsAsciiAlnum(int c) { return IsDigitChar(c) || IsLetterChar(c); }

bool IsHexDigit(int c) { return IsDigitChar(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Counts report 1 ("doesn't end in ';'") for `text` at the reference's own position.
void ReportMissingSemicolon(html_lexer* lexer, const char* text, uint32_t line, uint32_t column) {
  const uint32_t l = lexer->line, col = lexer->column;
  lexer->line = line;
  lexer->column = column;
  ReportEntityError(lexer, 1, text);
  lexer->line = l;
  lexer->column = col;
}

// Appends a decoded character: as UTF-8, or in the native set when the input is raw.
void AppendDecoded(html_lexer* lexer, uint32_t code) {
  if (lexer->input->encoding != enc_raw)
    AppendCharToLexer(lexer, code);
  else
    AppendNative(lexer, code);
}

}  // namespace

void ReadEntity(html_lexer* lexer, int /*mode*/, bool inAttribute) {
  html_stream* in = lexer->input;
  const uint32_t start = lexer->size - 1;  // the "&"
  const uint32_t line = static_cast<uint32_t>(in->line);
  const uint32_t column = static_cast<uint32_t>(in->column > 1 ? in->column - 1 : 1);
  // A numeric reference takes "#", an "x" for hexadecimal and its digits; a named one the
  // letters and digits that follow (names hold nothing else). A ";" after them is consumed.
  uint32_t count = 0;
  int c = ReadHtmlChar(in);
  const bool numeric = c == '#';
  if (numeric) {
    AppendCharToLexer(lexer, '#');
    ++count;
    c = ReadHtmlChar(in);
    const bool hex = c == 'x' || c == 'X';
    if (hex) {
      AppendCharToLexer(lexer, static_cast<uint32_t>(c));
      ++count;
      c = ReadHtmlChar(in);
    }
    for (; c != -1 && (hex ? IsHexDigit(c) : IsDigitChar(c)); c = ReadHtmlChar(in), ++count)
      AppendCharToLexer(lexer, static_cast<uint32_t>(c));
  } else {
    for (; c != -1 && IsAsciiAlnum(c); c = ReadHtmlChar(in), ++count)
      AppendCharToLexer(lexer, static_cast<uint32_t>(c));
  }
  const bool semicolon = c == ';';
  if (!semicolon && c != -1) UngetHtmlChar(c, in);

  const char* name = lexer->buffer + start + 1;  // ended by the buffer's NUL
  uint32_t code = 0, second = 0;
  uint32_t taken = count;  // characters of the name the reference takes
  if (numeric) {
    code = GetEntityCode(lexer->buffer + start);
  } else if (count > 0) {
    // The names of HTML 4 (with XML's apostrophe) read as they always did: whole, and in the
    // text also without their ";" (&hellip followed by a blank is an ellipsis).
    uint32_t html4 = LookupEntity(name);
    if (html4 == 0 && std::strcmp(name, "apos") == 0) html4 = '\'';
    const named_reference* whole = semicolon ? FindNamedReference(name, count) : nullptr;
    if (html4 && (semicolon || !inAttribute)) {
      code = html4;
    } else if (whole) {
      code = whole->first;
      second = whole->second;
    } else {
      // Browsers take the longest legacy name the letters begin with, ";" or not: &copy2020
      // is "(c)2020", &notit; is "not" and "it;". In an attribute's value such a name followed
      // by "=" or a letter or digit stays as written, so that a URL's "&copy=2" keeps its
      // parameter.
      const named_reference* legacy = nullptr;
      uint32_t k = count < kLongestLegacyName ? count : static_cast<uint32_t>(kLongestLegacyName);
      for (; k > 0 && !legacy; --k) {
        const named_reference* r = FindNamedReference(name, k);
        if (r && r->legacy) legacy = r;
      }
      if (legacy) {
        taken = legacy->length;
        const int next = taken < count ? static_cast<unsigned char>(name[taken]) : (semicolon ? ';' : c);
        if (!(inAttribute && (next == '=' || IsAsciiAlnum(next)))) {
          code = LookupEntity(std::string(name, taken).c_str());  // nbsp stays the hard space it was
          if (code == 0) code = legacy->first;
          second = legacy->second;
        }
      }
    }
  }

  if (code == 32) in->hard_space = true;
  const bool hardSpace = code == 160 || (code == 32 && !numeric);
  if (code == 0) {
    if (count == 0 && !semicolon) {
      ReportEntityError(lexer, 3, nullptr);
    } else {
      ReportEntityError(lexer, 2, lexer->buffer + start);
      if (semicolon) AppendCharToLexer(lexer, ';');
    }
    return;
  }
  // What the reference leaves of the letters read (and the ";" after them) stays text.
  const std::string rest = std::string(name + taken, count - taken) + (semicolon && taken < count ? ";" : "");
  if (!semicolon || taken < count) {
    const std::string reference(lexer->buffer + start, taken + 1);
    ReportMissingSemicolon(lexer, reference.c_str(), line, column);
  }
  Truncate(lexer, start);
  code = CheckedCode(code);

  const int enc = in->encoding;
  // A hard space is a character of the text, not white space: it stays U+00A0 (written back
  // as a reference), so that it neither collapses nor is trimmed away. Native output has no
  // such character and takes a plain space.
  if (hardSpace) {
    in->hard_space = false;
    AppendCharToLexer(lexer, enc == enc_raw ? ' ' : 160);
  } else {
    AppendDecoded(lexer, code);
  }
  if (second) AppendDecoded(lexer, CheckedCode(second));
  if (code == '&' && !options.quote_ampersand) AppendStringToLexer(lexer, "amp;");
  AppendStringToLexer(lexer, rest.c_str());
}

namespace {

// A raw text starts where the input stands, at the end of the lexer's buffer.
void BeginRawText(html_lexer* lexer) {
  lexer->line = static_cast<uint32_t>(lexer->input->line);
  lexer->column = static_cast<uint32_t>(lexer->input->column);
  lexer->was_white = false;
  lexer->txtstart = lexer->txtend = lexer->size;
}

}  // namespace

html_node* ReadRawContent(html_lexer* lexer, html_node* container) {
  html_stream* in = lexer->input;
  BeginRawText(lexer);
  const char* name = container && container->element ? container->element : "";
  bool candidate = false;
  uint32_t candidateAt = 0;  // position of the "<" of "</"
  bool ended = false;
  int c;
  while ((c = ReadHtmlChar(in)) != -1) {
    c = FoldLineEnd(c, in);
    AppendCharToLexer(lexer, static_cast<uint32_t>(c));
    lexer->txtend = lexer->size;
    // Script and style content is kept byte for byte, comment markers included: only the
    // element's own end tag ends it.
    if (c == '/' && lexer->size >= lexer->txtstart + 2 && lexer->buffer[lexer->size - 2] == '<') {
      if (candidate) ReportWarning(lexer, nullptr, nullptr, warn_bad_cdata_content);
      candidate = true;
      candidateAt = lexer->size - 2;
      continue;
    }
    if (c == '>' && candidate) {
      candidate = false;
      uint32_t from = candidateAt + 2, to = lexer->size - 1;
      while (to > from && IsWhiteChar(static_cast<unsigned char>(lexer->buffer[to - 1]))) --to;
      size_t n = std::strlen(name);
      if (to - from == n && CompareStringsNNoCase(lexer->buffer + from, name, static_cast<long>(n)) == 0) {
        Truncate(lexer, candidateAt);
        lexer->txtend = lexer->size;
        ended = true;
        break;
      }
      // Only the element's own end tag ends its content in a browser: any other end-tag
      // look-alike is kept as written.
      ReportWarning(lexer, nullptr, nullptr, warn_bad_cdata_content);
    }
  }
  if (!ended) ReportWarning(lexer, container, nullptr, warn_missing_endtag_for);
  if (lexer->txtend <= lexer->txtstart) return nullptr;
  return NewTextNodeFromSpan(lexer);
}

// The text of a textarea as browsers read it: everything up to the element's own end tag is
// text (tags, comments and other end tags alike), character references are read, and one line
// end right after the start tag belongs to the markup. The end tag is the name after "</"
// followed by a blank, "/" or ">"; whatever it holds up to its ">" is dropped. Without one the
// text runs to the end of the input.
html_node* ReadEscapedRawContent(html_lexer* lexer, html_node* container, bool* ended) {
  html_stream* in = lexer->input;
  BeginRawText(lexer);
  *ended = false;
  const char* name = container && container->element ? container->element : "";
  const uint32_t length = static_cast<uint32_t>(std::strlen(name));
  uint32_t decoded = lexer->size;  // the end of the text a reference gave: no tag starts before it
  bool first = true;
  int c;
  while ((c = ReadHtmlChar(in)) != -1) {
    c = FoldLineEnd(c, in);
    if (first) {
      first = false;
      if (c == '\n') continue;
    }
    if (c == '>' || c == '/' || IsWhiteChar(c)) {
      // Does the text end in "</" and the element's name (not from a reference)?
      const uint32_t at = lexer->size >= length + 2 ? lexer->size - length - 2 : 0;
      if (lexer->size >= length + 2 && at >= lexer->txtstart && at >= decoded && lexer->buffer[at] == '<' &&
          lexer->buffer[at + 1] == '/' &&
          CompareStringsNNoCase(lexer->buffer + at + 2, name, static_cast<long>(length)) == 0) {
        while (c != '>' && c != -1) c = ReadHtmlChar(in);
        Truncate(lexer, at);
        *ended = true;
        break;
      }
    }
    AppendCharToLexer(lexer, static_cast<uint32_t>(c));
    if (c == '&') {
      ReadEntity(lexer, mode_preformatted, false);
      decoded = lexer->size;
    }
  }
  lexer->txtend = lexer->size;
  if (!*ended) ReportWarning(lexer, container, nullptr, warn_missing_endtag_for);
  if (lexer->txtend <= lexer->txtstart) return nullptr;
  return NewTextNodeFromSpan(lexer);
}

}  // namespace html
