// Pass-through HTML: the text between a pass-through begin and end record, and the value of a
// computed pass-through hotspot, copied into the output as it stands (no entities).
#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "html/attributes.h"
#include "html/convert.h"
#include "html/entities.h"
#include "platform/log.h"
#include "platform/status.h"
#include "records/le.h"
#include "records/records.h"
#include "render/bookmarkup.h"
#include "render/context.h"
#include "render/handlers.h"
#include "render/output.h"
#include "render/passthru_text.h"
#include "render/render.h"
#include "render/text.h"
#include "platform/nls.h"
#include "session/messages.h"

namespace {

bool IsAlnum(BYTE b) { return (b >= '0' && b <= '9') || ((b | 0x20) >= 'a' && (b | 0x20) <= 'z'); }

void DeliverIfDue(RenderContext* c) {
  const DWORD s = c->flushSize;
  if (s && OutHasTarget(c) && c->outUsed > static_cast<size_t>((s + 4) / 4) * 3) OutDeliver(c);
}

// Tells the user what of the author's HTML a book's page left out. Pages of a book render with
// the messages hushed; this one concerns the reader's text and is shown all the same.
void TellLeftOut(const std::string& what) {
  const WORD hushed = gSuppressMessages;
  gSuppressMessages = 0;
  ShowUserMessage(("Pass-through HTML in a book: left out " + what).c_str());
  gSuppressMessages = hushed;
  AddInLogMessageText("Pass-through HTML in a book: left out %s", NOERROR, what.c_str());
}

// The author's HTML as well-formed XHTML: repaired by the HTML cleaner, the body's content
// kept. In a book it is then held to the vocabulary of the book's pages (bookmarkup.h), and
// what does not fit there is left out with a message naming it; an XHTML page keeps the
// author's markup as far as XML allows. Text in and out is the renderer's own character set.
std::string PassthruAsXhtml(const std::string& text, bool book) {
  std::string printed;
  const html::OptionList options = {{"output-xhtml", "yes"}, {"char-encoding", "utf8"},
                                    {"numeric-entities", "yes"}, {"quiet", "yes"},
                                    {"show-warnings", "no"}, {"wrap", "0"}, {"indent", "no"}};
  const html::ConversionResult r = html::ConvertHtmlToString(Utf8FromLmbcs(text), options, &printed);
  const size_t open = r.status || !r.tree_ok ? std::string::npos : printed.find("<body");
  const size_t start = open == std::string::npos ? open : printed.find('>', open);
  const size_t close = printed.rfind("</body>");
  if (start == std::string::npos || close == std::string::npos || close < start) {
    // What the cleaner cannot read a book leaves out; a page keeps the author's text.
    if (!book) return text;
    std::string shown = Utf8Prefix(Utf8FromLmbcs(text), 60);
    for (char& ch : shown)
      if (ch == '\r' || ch == '\n') ch = ' ';
    TellLeftOut("what the HTML cleaner could not read: \"" + shown + "\"");
    return std::string();
  }
  const std::string_view body(printed.data() + start + 1, close - start - 1);
  if (!book) return LmbcsFromUtf8(std::string(body));
  std::vector<std::string> leftOut;
  const std::string markup = BookMarkup(body, &leftOut);
  if (!leftOut.empty()) {
    std::string what;
    for (const std::string& w : leftOut) what += (what.empty() ? "" : ", ") + w;
    TellLeftOut(what);
  }
  return LmbcsFromUtf8(markup);
}

bool IsTagNameChar(BYTE b) { return IsAlnum(b) || b == '-' || b == '_' || b == ':' || b == '.'; }
bool IsTagBlank(BYTE b) { return b == ' ' || b == '\t' || b == '\r' || b == '\n' || b == '\f' || b == 0; }
std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch | 0x20);
  return out;
}

// The author's start tags held to the page's DTD (HTML 4.01 or XHTML 1.0 Transitional): an
// attribute the DTD does not let the element carry (a later HTML's data-x and aria-x, a body's
// marginwidth) is left out with its value; on an HTML 4.01 page the XML form of an empty tag
// ("<br/>", which SGML reads as a NET-enabling tag the page's declaration refuses) ends in ">"
// alone, as browsers read it, and a fieldset without its legend gets an empty one. Everything
// else stays byte for byte: text, comments, declarations, end tags, script and style content,
// the values kept, and a tag the stretch does not close (its rest comes with the next stretch,
// after what the rich text puts there). The text is LMBCS: a character of more than one byte
// is stepped over whole.
std::string HeldToDtd(std::string_view text, bool xhtml) {
  const BYTE* p = reinterpret_cast<const BYTE*>(text.data());
  const size_t n = text.size();
  auto width = [&](size_t at) { return p[at] >= 0x20 && p[at] < 0x80 ? size_t(1) : RenderCharBytes(p + at, n - at); };
  std::string out;
  out.reserve(n);
  std::string raw;  // script or style: its content runs to its end tag
  size_t i = 0;
  while (i < n) {
    if (p[i] != '<') {
      const size_t w = width(i);
      out.append(text.substr(i, w));
      i += w;
      continue;
    }
    if (text.compare(i, 4, "<!--") == 0 && raw.empty()) {
      const size_t end = text.find("-->", i + 4);
      const size_t stop = end == std::string_view::npos ? n : end + 3;
      out.append(text.substr(i, stop - i));
      i = stop;
      continue;
    }
    if (!raw.empty()) {
      if (i + 2 + raw.size() <= n && p[i + 1] == '/' && LowerAscii(text.substr(i + 2, raw.size())) == raw)
        raw.clear();
      out += '<';
      ++i;
      continue;
    }
    if (i + 1 >= n || !(((p[i + 1] | 0x20) >= 'a' && (p[i + 1] | 0x20) <= 'z'))) {
      out += '<';
      ++i;
      continue;
    }
    size_t k = i + 1;
    while (k < n && IsTagNameChar(p[k])) ++k;
    const std::string element = LowerAscii(text.substr(i + 1, k - i - 1));
    std::string tag(text.substr(i, k - i));
    std::vector<std::string> names;  // the attributes the tag keeps
    bool closed = false, empty = false;
    while (k < n) {
      const size_t segment = k;
      while (k < n && IsTagBlank(p[k])) ++k;
      if (k >= n) break;
      if (p[k] == '>') {
        tag.append(text.substr(segment, k - segment));
        closed = true;
        ++k;
        break;
      }
      if (p[k] == '/') {
        size_t after = k + 1;
        while (after < n && IsTagBlank(p[after])) ++after;
        if (after < n && p[after] == '>') {
          if (xhtml) tag.append(text.substr(segment, after - segment));
          closed = empty = true;
          k = after + 1;
          break;
        }
        tag.append(text.substr(segment, k + 1 - segment));
        ++k;
        continue;
      }
      const size_t nameStart = k;
      while (k < n && !IsTagBlank(p[k]) && p[k] != '=' && p[k] != '>' && !(p[k] == '/' && k > nameStart)) k += width(k);
      const std::string name = LowerAscii(text.substr(nameStart, k - nameStart));
      size_t look = k;
      while (look < n && IsTagBlank(p[look])) ++look;
      std::string_view value;
      if (look < n && p[look] == '=') {
        k = look + 1;
        while (k < n && IsTagBlank(p[k])) ++k;
        const size_t valueStart = k;
        if (k < n && (p[k] == '"' || p[k] == '\'')) {
          const BYTE quote = p[k++];
          while (k < n && p[k] != quote) k += width(k);
          value = text.substr(valueStart + 1, std::min(k, n) - valueStart - 1);
          if (k < n) ++k;
        } else {
          while (k < n && !IsTagBlank(p[k]) && p[k] != '>') k += width(k);
          value = text.substr(valueStart, std::min(k, n) - valueStart);
        }
      }
      if (k > n) k = n;
      const bool known = html::IsHtml401ElementAttribute(element.c_str(), name.c_str()) ||
                         (xhtml && (name == "xml:lang" || name == "xml:space"));
      // An attribute whose DTD lists its values keeps only one of them (align="baseline" is no
      // picture's); XHTML spells it in lower case.
      std::string token;
      if (known && html::IsHtml401AttributeValue(element.c_str(), name.c_str(), value, &token)) {
        if (xhtml && token != value && html::Html401AttributeValues(element.c_str(), name.c_str())) {
          tag.append(text.substr(segment, nameStart - segment));
          tag += name + "=\"" + token + "\"";
        } else {
          tag.append(text.substr(segment, k - segment));
        }
        names.push_back(name);
      }
    }
    if (!closed) {
      // The stretch ends inside the tag: it goes on as written.
      out.append(text.substr(i));
      break;
    }
    // The attributes both DTDs require, as browsers take an element without them: a textarea
    // of 2 rows of 20 columns, a form sent to the page's own address, an option group without
    // a label of its own.
    static constexpr const char* kRequired[][3] = {
        {"textarea", "rows", "2"}, {"textarea", "cols", "20"}, {"form", "action", ""}, {"optgroup", "label", ""}};
    if (!empty)
      for (const auto& r : kRequired)
        if (element == r[0] && std::find(names.begin(), names.end(), r[1]) == names.end())
          tag += std::string(" ") + r[1] + "=\"" + r[2] + "\"";
    out += tag;
    out += '>';
    if (!empty && (element == "script" || element == "style")) raw = element;
    i = k;
    if (!xhtml && !empty && element == "fieldset") {
      // HTML 4.01 opens a fieldset with its legend; one the author gave none gets an empty one,
      // which shows nothing.
      size_t next = text.find('<', i);
      while (next != std::string_view::npos && text.compare(next, 4, "<!--") == 0) {
        const size_t close = text.find("-->", next + 4);
        next = close == std::string_view::npos ? close : text.find('<', close + 3);
      }
      const bool legend = next != std::string_view::npos && next + 7 <= n &&
                          LowerAscii(text.substr(next + 1, 6)) == "legend" &&
                          (next + 7 == n || !IsTagNameChar(p[next + 7]));
      if (!legend) out += "<legend></legend>";
    }
  }
  return out;
}

void CopyPassthruText(RenderContext* c, std::string_view text) {
  const BYTE* p = reinterpret_cast<const BYTE*>(text.data());
  const size_t n = text.size();
  std::string piece;
  size_t count = 0;
  for (size_t i = 0; i < n && !c->failStatus; ++count) {
    if (count % 50 == 0 && !piece.empty()) {
      OutWrite(c, piece);
      piece.clear();
      DeliverIfDue(c);
    }
    const BYTE b = p[i];
    const size_t len = (b >= 0x20 && b <= 0x7D) ? 1 : RenderCharBytes(p + i, n - i);
    if (len > 1) {
      AppendRenderChar(piece, p + i, len);
    } else if (b != 0) {
      piece += static_cast<char>(b);
    } else if (i > 0 && i + 1 < n && IsAlnum(p[i - 1]) && IsAlnum(p[i + 1])) {
      piece += ' ';
    } else if (HasFlag(c, rflag::kAddNewlinesCRLF)) {
      piece += "\r\n";
    } else if (HasFlag(c, rflag::kAddNewlinesNL)) {
      piece += '\n';
    }
    i += len;
  }
  OutWrite(c, piece);
  DeliverIfDue(c);
}

bool IsComputedPassthru(const RecordNode* n) {
  if (n->signature != SIG_CD_HOTSPOTBEGIN || n->length < 12) return false;
  const WORD type = ReadWordLE(n->bytes, 4);
  const DWORD flags = ReadDwordLE(n->bytes, 6);
  return (type == 1 || type == 22) && (flags & 0x10) && (flags & 0x40000);
}

}  // namespace

STATUS ProcessXMLPassthru(RenderContext* c, WORD nested) {
  RecordNode* n = c->currentNode;
  // The block's text is gathered, then written. In XHTML (a book's or a page's) it is repaired
  // first, so the author's HTML (an <hr>, a stray "&") cannot leave the page not well-formed;
  // HTML 4.01 takes its elements as they stand.
  std::string gathered;
  const bool book = HasFlag(c, rflag::kEpub);
  const bool repair = book || IsXHTML(c);
  auto copy = [&](std::string_view text) { gathered.append(text.data(), text.size()); };
  // A page (not a book, whose markup is held to its own vocabulary) keeps only the attributes
  // its DTD lets each element carry.
  auto write = [&]() {
    if (!gathered.empty())
      CopyPassthruText(c, book ? PassthruAsXhtml(gathered, true)
                               : HeldToDtd(repair ? PassthruAsXhtml(gathered, false) : gathered, repair));
    gathered.clear();
  };
  while (n && n->signature != SIG_CD_HTMLEND && c->lastNode && n->number <= c->lastNode->number &&
         !c->failStatus) {
    const WORD s = n->signature;
    const WORD begun = s == SIG_CD_BEGIN && n->length >= 6 ? ReadWordLE(n->bytes, 4) : 0;
    if (s == SIG_CD_FIELD || begun == SIG_CD_FIELD || begun == SIG_CD_EMBEDDEDCTL) {
      // A field among the markup (a login form's inputs) stands where it stands, with the
      // author's id its label names: the markup before it is written first.
      write();
      c->currentNode = n;
      ProcessXMLField(c, nested);
      if (c->currentNode == n) c->currentNode = n->next;
      n = c->currentNode;
      continue;
    }
    if ((s == SIG_CD_TEXT || s == SIG_CD_BIDI_TEXT) && n->length >= 9) {
      copy(std::string_view(reinterpret_cast<const char*>(n->bytes + 8), n->length - 8));
    } else if (IsComputedPassthru(n)) {
      const WORD length = ReadWordLE(n->bytes, 10);
      if (length > 0 && 12u + length <= n->length) {
        std::string value;
        FormulaValueToText(c, n->bytes + 12, length, &value);
        copy(value);
      }
    } else if (s == SIG_CD_PARAGRAPH && c->newlineOnParagraph) {
      gathered += "\r\n";
    }
    n = n->next;  // past the chain's end: the block ran to its last record
  }
  write();
  c->currentNode = n;
  c->elementWritten = 0;
  return NOERROR;
}

// --- Pass-through HTML in plain text ------------------------------------------------------------

namespace {

bool IsMarkupBlank(BYTE b) { return b == ' ' || b == '\t' || b == '\r' || b == '\n' || b == '\f' || b == 0; }
bool IsAsciiLetter(BYTE b) { return ((b | 0x20) >= 'a' && (b | 0x20) <= 'z'); }
char Lower(char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch | 0x20) : ch; }

// The tag text never grows past this; a longer tag is read to its end all the same.
constexpr size_t kLongestTag = 16384;

void AppendUtf8(uint32_t code, std::string* out) {
  if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
  if (code < 0x80) {
    *out += static_cast<char>(code);
  } else if (code < 0x800) {
    *out += static_cast<char>(0xC0 | (code >> 6));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    *out += static_cast<char>(0xE0 | (code >> 12));
    *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (code >> 18));
    *out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The character reference at p (p[0] is "&") as LMBCS text into *text, its length in *used;
// false when no reference begins there (the "&" is then text). A no-break space is a blank.
bool ReadReference(const BYTE* p, size_t n, size_t* used, std::string* text) {
  std::string utf8;
  size_t i = 1;
  if (n > 2 && p[1] == '#') {
    const bool hex = p[2] == 'x' || p[2] == 'X';
    i = hex ? 3 : 2;
    const size_t digits = i;
    while (i < n && (hex ? std::isxdigit(p[i]) : std::isdigit(p[i]))) ++i;
    if (i == digits) return false;
    // The reference as the HTML cleaner reads it, all of its digits (leading zeros, huge
    // numbers saturate, 128-159 name the characters of Windows-1252).
    const std::string reference(reinterpret_cast<const char*>(p), i);
    AppendUtf8(html::GetEntityCode(reference.c_str()), &utf8);
    if (i < n && p[i] == ';') ++i;
  } else {
    while (i < n && i - 1 < html::kLongestReferenceName && std::isalnum(p[i])) ++i;
    const bool closed = i < n && p[i] == ';';
    const html::named_reference* r =
        i > 1 ? html::FindNamedReference(reinterpret_cast<const char*>(p + 1), i - 1) : nullptr;
    if (!r || (!closed && !r->legacy)) return false;
    if (closed) ++i;
    AppendUtf8(r->first, &utf8);
    if (r->second) AppendUtf8(r->second, &utf8);
  }
  *used = i;
  *text = utf8 == "\xC2\xA0" ? std::string(" ") : LmbcsFromUtf8(utf8);
  return true;
}

// An attribute's value with its references read (LMBCS).
std::string ReadReferences(std::string_view value) {
  std::string out;
  const BYTE* p = reinterpret_cast<const BYTE*>(value.data());
  for (size_t i = 0; i < value.size();) {
    size_t used = 0;
    std::string text;
    if (p[i] == '&' && ReadReference(p + i, value.size() - i, &used, &text)) {
      out += text;
      i += used;
    } else {
      out += static_cast<char>(IsMarkupBlank(p[i]) ? ' ' : p[i]);
      ++i;
    }
  }
  return out;
}

// The value of attribute `name` (lower case) in a start tag's text after its element name.
bool TagAttribute(std::string_view tag, std::string_view name, std::string* value) {
  size_t i = 0;
  while (i < tag.size()) {
    while (i < tag.size() && (IsMarkupBlank(static_cast<BYTE>(tag[i])) || tag[i] == '/')) ++i;
    const size_t start = i;
    while (i < tag.size() && !IsMarkupBlank(static_cast<BYTE>(tag[i])) && tag[i] != '=' && tag[i] != '/') ++i;
    std::string attribute(tag.substr(start, i - start));
    for (char& ch : attribute) ch = Lower(ch);
    while (i < tag.size() && IsMarkupBlank(static_cast<BYTE>(tag[i]))) ++i;
    std::string_view found;
    if (i < tag.size() && tag[i] == '=') {
      ++i;
      while (i < tag.size() && IsMarkupBlank(static_cast<BYTE>(tag[i]))) ++i;
      if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
        const char q = tag[i++];
        const size_t end = std::min(tag.find(q, i), tag.size());
        found = tag.substr(i, end - i);
        i = end + 1;
      } else {
        const size_t from = i;
        while (i < tag.size() && !IsMarkupBlank(static_cast<BYTE>(tag[i]))) ++i;
        found = tag.substr(from, i - from);
      }
    }
    if (attribute == name) {
      *value = ReadReferences(found);
      return true;
    }
    if (start == i) ++i;
  }
  return false;
}

bool OneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names)
    if (n == name) return true;
  return false;
}

}  // namespace

void PassthruTextReader::Show(std::string_view text, std::string* out, bool* lineShows) {
  if (text.empty()) return;
  if (blank_ && *lineShows) *out += ' ';
  blank_ = false;
  out->append(text.data(), text.size());
  *lineShows = true;
}

void PassthruTextReader::EndLine(std::string* out, bool* lineShows) {
  if (*lineShows) *out += "\r\n";
  *lineShows = false;
  blank_ = false;
}

void PassthruTextReader::FinishTag(std::string* out, bool* lineShows) {
  state_ = State::kText;
  if (tag_.empty() || tag_[0] == '!' || tag_[0] == '?') return;  // a declaration
  const bool end = tag_[0] == '/';
  size_t i = end ? 1 : 0;
  std::string name;
  while (i < tag_.size() && std::isalnum(static_cast<BYTE>(tag_[i]))) name += Lower(tag_[i++]);
  const std::string_view rest = std::string_view(tag_).substr(i);
  const bool selfClosing = !tag_.empty() && tag_.back() == '/';
  if (!end && !selfClosing && OneOf(name, {"script", "style", "title", "template", "noscript"})) {
    raw_ = name;
    rawTail_.clear();
    state_ = State::kRaw;
    return;
  }
  if (name == "br") {
    *out += "\r\n";
    *lineShows = false;
    blank_ = false;
  } else if (OneOf(name, {"p", "div", "h1", "h2", "h3", "h4", "h5", "h6", "ul", "ol", "li", "dl", "dt", "dd",
                          "table", "tr", "caption", "blockquote", "pre", "hr", "form", "fieldset", "legend",
                          "address", "center", "section", "article", "aside", "header", "footer", "nav",
                          "main", "figure", "figcaption", "details", "summary", "dir", "menu", "body"})) {
    EndLine(out, lineShows);
  } else if (!end && (name == "td" || name == "th")) {
    blank_ = true;
  }
  if (name == "pre") {
    if (!end) ++pre_;
    else if (pre_ > 0) --pre_;
  }
  if (end) return;
  std::string value, type;
  if (name == "img" && TagAttribute(rest, "alt", &value) && !value.empty()) {
    Show("[" + value + "]", out, lineShows);
  } else if (name == "input") {
    TagAttribute(rest, "type", &type);
    for (char& ch : type) ch = Lower(ch);
    if (((type == "submit" || type == "button" || type == "reset") && TagAttribute(rest, "value", &value)) ||
        (type == "image" && TagAttribute(rest, "alt", &value))) {
      if (!value.empty()) Show("[" + value + "]", out, lineShows);
    }
  }
}

void PassthruTextReader::Read(const BYTE* p, size_t n, std::string* out, bool* lineShows) {
  for (size_t i = 0; i < n;) {
    const BYTE b = p[i];
    const size_t len = (b >= 0x20 && b < 0x80) ? 1 : RenderCharBytes(p + i, n - i);
    switch (state_) {
      case State::kText:
        if (len > 1) {
          std::string ch;
          AppendRenderChar(ch, p + i, len);
          Show(ch, out, lineShows);
        } else if (b == '<') {
          state_ = State::kLess;
        } else if (b == '&') {
          size_t used = 0;
          std::string text;
          if (ReadReference(p + i, n - i, &used, &text)) {
            Show(text, out, lineShows);
            i += used;
            continue;
          }
          Show("&", out, lineShows);
        } else if (IsMarkupBlank(b)) {
          if (!pre_) blank_ = true;
          else if (b == 0 || b == '\n') *out += "\r\n";
          else if (b != '\r') *out += static_cast<char>(b);
        } else if (b == 0xFF) {
          Show(" ", out, lineShows);
        } else if (b >= 0x20) {
          Show(std::string_view(reinterpret_cast<const char*>(p + i), 1), out, lineShows);
        }
        break;
      case State::kLess:
        // A tag begins only with a letter, "/", "!" or "?"; else the "<" is text.
        if (len == 1 && (IsAsciiLetter(b) || b == '/' || b == '!' || b == '?')) {
          state_ = State::kTag;
          tag_.clear();
        } else {
          state_ = State::kText;
          Show("<", out, lineShows);
        }
        continue;  // the same character, read in the new state
      case State::kTag:
        if (b == '>') {
          ++i;
          FinishTag(out, lineShows);
          continue;
        }
        if (b == '"' || b == '\'') {
          size_t last = tag_.find_last_not_of(" \t\r\n");
          if (last != std::string::npos && tag_[last] == '=') {
            quote_ = static_cast<char>(b);
            state_ = State::kQuote;
          }
        }
        if (tag_.size() + len <= kLongestTag) tag_.append(reinterpret_cast<const char*>(p + i), len);
        if (tag_ == "!--") {
          // "<!-->" is an empty comment already closed.
          state_ = State::kComment;
          dashes_ = 2;
        }
        break;
      case State::kQuote:
        if (tag_.size() + len <= kLongestTag) tag_.append(reinterpret_cast<const char*>(p + i), len);
        if (b == static_cast<BYTE>(quote_)) state_ = State::kTag;
        break;
      case State::kComment:
        if (b == '>' && dashes_ >= 2) state_ = State::kText;
        dashes_ = b == '-' ? dashes_ + 1 : 0;
        break;
      case State::kRaw:
        if (len == 1 && (b == '>' || b == '/' || IsMarkupBlank(b)) && rawTail_.size() == raw_.size() + 2 &&
            rawTail_.compare(0, 2, "</") == 0 && rawTail_.compare(2, std::string::npos, raw_) == 0) {
          // The element's end tag: read on as a tag.
          state_ = State::kTag;
          tag_ = "/" + raw_;
          continue;
        }
        rawTail_ += len == 1 ? Lower(static_cast<char>(b)) : '?';
        if (rawTail_.size() > raw_.size() + 2) rawTail_.erase(0, rawTail_.size() - raw_.size() - 2);
        break;
    }
    i += len;
  }
}

void PassthruTextReader::Blank(std::string* out, bool* lineShows) {
  const BYTE line = '\n';
  Read(&line, 1, out, lineShows);
}

void PassthruTextReader::End(std::string* out, bool* lineShows) {
  if (state_ == State::kLess) {
    state_ = State::kText;
    Show("<", out, lineShows);
  }
  if (state_ == State::kText && blank_ && *lineShows) *out += ' ';
  blank_ = false;
}
