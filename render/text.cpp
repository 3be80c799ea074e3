/*
 * Turns the text records of a rich text rendering into escaped HTML or XML, and computes the text
 * that formulas yield. ProcessXMLText starts at the context's current record, gathers the
 * following records of the same font into one run, passes their text through RunConverter and
 * leaves the current record after the run. URLs found in the run become links in two steps: a
 * provisional tag is written when the scheme is met, and CloseAutoLink rewrites it when the URL
 * ends. That rewriting depends on buffer offsets kept in the context, which hold only until the
 * buffer is delivered. Text from elsewhere, such as formula results, goes through AppendHTMLText,
 * which shares the treatment of characters outside ASCII but makes no links.
 */
#include "render/text.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "html/entities.h"
#include "platform/formula/formula.h"
#include "platform/log.h"
#include "platform/nls.h"
#include "platform/notes.h"
#include "records/le.h"
#include "records/records.h"
#include "render/charsets.h"
#include "render/context.h"
#include "render/fonts.h"
#include "render/output.h"
#include "render/page.h"
#include "render/paramap.h"
#include "render/tagstack.h"
#include "session/messages.h"
#include "session/texts.h"
#include "tolva/rtitem.h"

namespace {

// Counted in bytes of the URL before escaping. CloseAutoLink writes a longer one as plain escaped
// text without a link.
constexpr size_t kLongestLink = 512;

bool IsText(const RecordNode* n) {
  return n && (n->signature == SIG_CD_TEXT || n->signature == SIG_CD_BIDI_TEXT);
}
// The first 8 bytes are the record's header and font, so a length of 8 or less leaves no
// characters.
bool IsEmptyText(const RecordNode* n) { return IsText(n) && n->length <= 8; }
// The font id is the double word at offset 4. A record too short to hold it counts as font 0.
DWORD FontIdOf(const RecordNode* n) { return n->length >= 8 ? ReadDwordLE(n->bytes, 4) : 0; }
// For these character sets NonAsciiCharacter copies the bytes of a character that has no entity
// instead of writing a numeric reference.
bool IsLmbcsOutput(const RenderContext* c) {
  return c->outputCharset == 0 || (c->outputCharset >= 256 && c->outputCharset <= 258);
}
// The last node itself is in range, and without a last node every existing node is. Null is out of
// range, which the loops below use as their stop.
bool InRange(const RenderContext* c, const RecordNode* n) {
  return n && (!c->lastNode || n->number <= c->lastNode->number);
}

// The cast matters: isalnum is undefined for negative values, which a plain char from 0x80 up can
// have.
bool Alnum(char ch) { return std::isalnum(static_cast<unsigned char>(ch)) != 0; }

// The text of a node (after the 8-byte header of a text record).
std::string_view RecordText(const RecordNode* n) {
  if (!n || n->length <= 8) return {};
  return std::string_view(reinterpret_cast<const char*>(n->bytes + 8), n->length - 8);
}

// Escapes text for an attribute value or element content.
void EscapeAscii(std::string_view in, std::string& out) {
  // Works byte by byte, so bytes outside ASCII pass through as they are.
  for (char ch : in) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += ch;
    }
  }
}

// One character outside ASCII (`n` bytes of LMBCS) as output text.
void NonAsciiCharacter(RenderContext* c, const BYTE* p, size_t n, std::string& out) {
  // A character cut short stands for one that cannot be read; copied as it is, its group byte
  // would take the markup written after it as its own bytes.
  if (!LmbcsCharIsWhole(p, n)) {
    p = reinterpret_cast<const BYTE*>(kLmbcsReplacement);
    n = sizeof kLmbcsReplacement - 1;
  }
  const bool xmlEntities = HasFlag(c, rflag::kUseXMLEntities);
  const bool utf8 = c->outputCharset == NLS_CS_UTF8;
  // Named or numeric entities are tried first, except when XML entities and UTF-8 output come
  // together; then the character itself is written below.
  if (!(xmlEntities && utf8)) {
    char numeric[16];
    const char* name = html::EntityForLmbcs(OSGetLMBCSCLS(), p, n, numeric, sizeof numeric);
    // Dropping the name here sends the trademark and registered signs on to the ways below instead
    // of writing them as named entities.
    if (name && HasFlag(c, rflag::kNoExtendedSpecials) &&
        (std::strcmp(name, "trade") == 0 || std::strcmp(name, "reg") == 0))
      name = nullptr;
    if (name) {
      out += '&';
      // With XML entities the numeric form is preferred, and the name is used when the lookup
      // filled in no number.
      out += xmlEntities && numeric[0] ? numeric : name;
      out += ';';
      return;
    }
  }
  // The pipeline translates LMBCS into UTF-8 once, as the output leaves the buffer.
  if (utf8 || IsLmbcsOutput(c)) {
    out.append(reinterpret_cast<const char*>(p), n);
    return;
  }
  // The character is translated to Unicode and written as a numeric reference. A lone question
  // mark as the result counts as a failed translation, so that the fallbacks below still get their
  // turn.
  BYTE u[8];
  DWORD got = sizeof u;
  if (NLS_translate(p, static_cast<DWORD>(n), u, &got, NLS_SOURCEISLMBCS | NLS_TARGETISUNICODE,
                    nullptr) == NOERROR &&
      got > 0 && !(got == 1 && u[0] == '?')) {
    char ref[16];
    char* end = AppendNumericEntity(u, got, ref, ref + sizeof ref);
    out.append(ref, static_cast<size_t>(end - ref));
    return;
  }
  // Last resort when translation failed: the euro sign, recognised by its bytes 0x14 0x20 0xAC
  // (U+20AC), and the trademark sign still have names; anything else becomes a question mark.
  if (n == 3 && p[0] == 0x14 && p[1] == 0x20 && p[2] == 0xAC) {
    out += "&euro;";
  } else if (n == 2 && p[0] == 0x01 && p[1] == 0x76 && !HasFlag(c, rflag::kNoExtendedSpecials)) {
    out += "&trade;";
  } else {
    out += "?";
  }
}

// Writes `text` at the output, delivering between pieces when the buffer fills.
void Emit(RenderContext* c, const std::string& text) { OutWrite(c, text); }

// --- Automatic links ---------------------------------------------------------------------------

bool LinkOpen(const RenderContext* c) { return c->autoLinkStart >= 0; }

// The length is tested first because a string view need not end in a NUL, so the comparison must
// stay within its size.
bool StartsNoCase(std::string_view text, size_t at, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return at + n <= text.size() && strncasecmp(text.data() + at, prefix, n) == 0;
}

// The scheme that starts an automatic link at `at`, or null.
const char* LinkSchemeAt(const RenderContext* c, std::string_view text, size_t at) {
  if (!HasFlag(c, rflag::kMakeURLHotspots) || LinkOpen(c) || at + 10 >= text.size()) return nullptr;
  // Never a link inside a link.
  if (c->insideLink || IsTagOpen(c, 0, "</a>", false)) return nullptr;
  static const char* kSchemes[] = {"http://", "https://", "mailto:", "skype:"};
  for (const char* scheme : kSchemes) {
    const size_t n = std::strlen(scheme);
    if (!StartsNoCase(text, at, scheme) || at + n >= text.size() || !Alnum(text[at + n])) continue;
    // Inside a section (depth not 0) only the skype scheme is accepted.
    if (scheme[0] != 's' && c->sectionDepth != 0) return nullptr;
    return scheme;
  }
  return nullptr;
}

// Writes a provisional opening tag and the scheme, and notes where both the tag and the URL start.
// The URL's remaining characters are then written straight behind it by RunConverter, and
// CloseAutoLink reads them back from the buffer.
void OpenAutoLink(RenderContext* c, std::string_view text, size_t at, const char* scheme) {
  // Delivers early so that the URL is likely to fit in the buffer whole, since a delivery in its
  // middle would make the noted offsets useless. With a flush size of 4000 this happens above 2001
  // bytes used; with a size below 1024, as soon as anything is in the buffer.
  const DWORD s = c->flushSize;
  if (OutHasTarget(c) && ((s != 0 && c->outUsed > (s + 2) / 2) || (s < 1024 && c->outUsed)))
    OutDeliver(c);
  const bool http = scheme[0] == 'h';
  char params[kPropertyValueSize];
  // The extra parameters apply to the http and https schemes, the two that begin with h.
  // CloseAutoLink needs the flag to know which form of tag was written.
  c->autoLinkParams = http && OptionValue(c, "ExtraURLHotspotParams=", params, sizeof params);
  c->autoLinkTagStart = static_cast<long>(c->outUsed);
  if (c->autoLinkParams) {
    OutWrite(c, "<a ");
    OutWrite(c, params, std::strlen(params));
    OutWrite(c, " href=\"");
  } else {
    OutWrite(c, "<a href=\"");
  }
  // Taken after the tag was written, so it is the offset of the URL's first byte. The generation
  // noted with it tells later whether the buffer was delivered in between.
  c->autoLinkStart = static_cast<long>(c->outUsed);
  c->autoLinkGeneration = c->flushCount;
  OutWrite(c, text.substr(at, std::strlen(scheme)));
}

// The colon is not in the set; the one in the scheme is not tested, because OpenAutoLink writes
// the scheme itself. A NUL must not be passed, as strchr would find the terminator of the set;
// both callers test characters from 0x20 up.
bool UrlCharacter(char ch) {
  return Alnum(ch) || std::strchr("_-#,.?!=/\\%@';&", ch) != nullptr;
}

}  // namespace

// Reads the URL back from the output buffer, cuts the provisional tag away and writes the finished
// link in its place. Does nothing when no link is open, so callers may call it before any
// character that ends a URL.
void CloseAutoLink(RenderContext* c) {
  if (!c || !LinkOpen(c)) return;
  const long start = c->autoLinkStart, tag = c->autoLinkTagStart;
  // The state is reset before the checks, so that every way out leaves no link open and a new one
  // can start.
  c->autoLinkStart = c->autoLinkTagStart = -1;
  // The offsets mean something only while the buffer has not been delivered since the link was
  // opened, and while the tag lies within the current pass.
  if (c->autoLinkGeneration != c->flushCount || static_cast<size_t>(start) > c->outUsed ||
      tag < 0 || static_cast<size_t>(tag) < c->passStart)
    return;
  const std::string url(c->out + start, c->outUsed - static_cast<size_t>(start));
  std::string params;
  // Between the tag's start and the URL stand 3 bytes of tag opening, the parameters and 7 bytes
  // of href attribute opening. With the tag at 100 and the URL at 120, the parameters are the 120
  // - 100 - 3 - 7 = 10 bytes from 103. They must be copied before the buffer is cut.
  if (c->autoLinkParams) params.assign(c->out + tag + 3, static_cast<size_t>(start - tag - 3 - 7));
  OutTruncate(c, static_cast<size_t>(tag));
  std::string out;
  if (url.size() > kLongestLink) {
    EscapeAscii(url, out);
  } else {
    // The URL was collected unescaped and is escaped here, once for the attribute and once for the
    // visible text.
    out = c->autoLinkParams ? "<a " + params + " href=\"" : "<a href=\"";
    EscapeAscii(url, out);
    out += "\">";
    EscapeAscii(url, out);
    out += "</a>";
  }
  OutWrite(c, out);
}

// --- ProcessXMLText ------------------------------------------------------------------------------

namespace {

// Converts the text of one run, record by record. Face and symbol selector hold for the whole run,
// while text, record and column are set anew by each call of Convert. An open link is kept in the
// context, not here, so a URL can go on from one record into the next.
class RunConverter {
 public:
  RunConverter(RenderContext* c, const RecordNode* first, BYTE face, BYTE selector)
      : c_(c), first_(first), face_(face), selector_(selector) {}

  // Converts one record's text of the run; `last` tells whether no record of the run follows.
  void Convert(std::string_view text, const RecordNode* record, bool last) {
    text_ = text;
    record_ = record;
    lastRecord_ = last;
    column_ = 0;
    const size_t n = text.size();
    const int tabs = c_->tabWidth;
    const BYTE* p = reinterpret_cast<const BYTE*>(text.data());
    // The loop has no step of its own: each branch moves i past what it has written. A failed
    // rendering ends it early.
    for (size_t i = 0; i < n && !c_->failStatus;) {
      OutCheckBefore(c_, 16);
      // A plain stretch goes out at once.
      size_t j = i;
      while (j < n && Plain(text, j)) ++j;
      if (j > i) {
        if (LinkOpen(c_)) {
          // Within a link the stretch is split at the first character that cannot belong to a URL.
          // For "abc.de(x" the part "abc.de" joins the URL, the link is closed, and "(x" follows
          // as text.
          size_t k = i;
          while (k < j && UrlCharacter(text[k])) ++k;
          if (k > i) OutWrite(c_, text.substr(i, k - i));
          if (k < j) {
            CloseAutoLink(c_);
            OutWrite(c_, text.substr(k, j - k));
          }
        } else {
          OutWrite(c_, text.substr(i, j - i));
        }
        AdvanceColumn(j - i, tabs);
        i = j;
        continue;
      }
      // A line break ends an automatic link like any character that is no part of a URL, and
      // stays a line break: a URL never runs on into the next line's words.
      const BYTE b = p[i];
      // Bytes outside the printable range may lead a character of several bytes, so their length
      // has to be asked for; 0x14 0x20 0xAC, for instance, is taken as one character of 3 bytes.
      const size_t len = (b >= 0x20 && b <= 0x7D) ? 1 : RenderCharBytes(p + i, n - i);
      if (len == 1 && selector_) {
        // A byte with no symbol entity falls through and is treated like ordinary text.
        const char* entity =
            html::EntityForSymbolChar(b, selector_, !HasFlag(c_, rflag::kUseXMLEntities));
        if (entity) {
          CloseAutoLink(c_);
          piece_ = "&";
          piece_ += entity;
          piece_ += ';';
          Emit(c_, piece_);
          AdvanceColumn(1, tabs);
          ++i;
          continue;
        }
      }
      // A character of several bytes moves the column by one, and it ends a link, since only ASCII
      // characters are collected into a URL.
      if (len > 1 || b >= 0x80) {
        CloseAutoLink(c_);
        piece_.clear();
        NonAsciiCharacter(c_, p + i, len, piece_);
        Emit(c_, piece_);
        AdvanceColumn(1, tabs);
        i += len;
        continue;
      }
      Ascii(text, i);
      // Tab sets the column itself, so counting the tab here as well would shift every later stop
      // by one.
      if (b != '\t') AdvanceColumn(1, tabs);
      // Blanks written together and the scheme of a link opened are taken whole.
      i += 1 + skip_;
      skip_ = 0;
    }
  }

 private:
  // Bytes that are written as they stand and need no decision (in a symbol-font run every
  // byte is looked up: its letters are Greek, its punctuation mathematical).
  bool Plain(std::string_view t, size_t i) const {
    const char ch = t[i];
    const unsigned char b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b > 0x7D || selector_) return false;
    switch (ch) {
      case ' ': case '"': case '&': case '<': case '>': case '\'':
        return false;
      // These letters can begin one of the schemes. The stretch must stop exactly there, so that
      // Ascii sees the letter and opens the link; any other h, m or s stays in the stretch.
      case 'H': case 'h': case 'M': case 'm': case 'S': case 's':
        return !LinkSchemeAt(c_, t, i);
      default:
        return true;
    }
  }

  // The column is kept as the distance from the last tab stop, from 0 to tabs - 1. With stops
  // every 8 columns, column 6 plus 5 characters gives 11 % 8 = 3. Widths below 3 do not use
  // columns.
  void AdvanceColumn(size_t n, int tabs) {
    if (tabs < 3) return;
    column_ = static_cast<int>((column_ + n) % static_cast<size_t>(tabs));
  }

  // Handles one single-byte character that Plain refused. When it consumes more than that byte it
  // says so in skip_, by which Convert moves on further.
  void Ascii(std::string_view t, size_t i) {
    const char ch = t[i];
    switch (ch) {
      case '\0':
        CloseAutoLink(c_);
        LineBreak(t, i);
        return;
      case '\t':
        CloseAutoLink(c_);
        Tab(t);
        return;
      case ' ': {
        CloseAutoLink(c_);
        // A blank counts as last only at the end of the run, not at the end of a record that
        // another one continues.
        const bool last = i + 1 == t.size() && lastRecord_;
        if (HasFlag(c_, rflag::kPreserveSpaces) &&
            ((i + 1 < t.size() && t[i + 1] == ' ') || last || face_ == 4)) {
          // This blank and every blank that follows.
          size_t k = i;
          // A browser would collapse these blanks, so all of them are written as non-breaking
          // ones. For two blanks in a row skip_ becomes 1 and Convert moves on by 2.
          while (k < t.size() && t[k] == ' ') {
            OutWrite(c_, c_->nbsp, std::strlen(c_->nbsp));
            ++k;
          }
          skip_ = k - i - 1;
        } else {
          OutWrite(c_, " ", 1);
        }
        return;
      }
      case '"':
        CloseAutoLink(c_);
        OutWrite(c_, "&quot;");
        return;
      case '&':
        // Inside a link the character goes out raw because CloseAutoLink escapes the whole URL;
        // escaping it here too would escape it twice. The apostrophe below follows the same rule.
        if (LinkOpen(c_)) OutWrite(c_, "&", 1);
        else OutWrite(c_, "&amp;");
        return;
      case '<':
        CloseAutoLink(c_);
        OutWrite(c_, "&lt;");
        return;
      case '>':
        CloseAutoLink(c_);
        OutWrite(c_, "&gt;");
        return;
      case '\'':
        if (LinkOpen(c_)) OutWrite(c_, "'", 1);
        else OutWrite(c_, "&#39;");
        return;
      default:
        break;
    }
    if (const char* scheme = LinkSchemeAt(c_, t, i)) {
      OpenAutoLink(c_, t, i, scheme);
      skip_ = std::strlen(scheme) - 1;
      return;
    }
    const unsigned char b = static_cast<unsigned char>(ch);
    if (b < 0x20) {
      // Controls other than line ends and tabs have no place in the output.
      if (ch == '\r' || ch == '\n') {
        CloseAutoLink(c_);
        OutWrite(c_, &ch, 1);
      }
      return;
    }
    if (LinkOpen(c_) && !UrlCharacter(ch)) CloseAutoLink(c_);
    OutWrite(c_, &ch, 1);
  }

  // The tab width chooses the form: 0 gives one blank, 1 or 2 give that many character references,
  // and 3 or more give spaces up to the next tab stop.
  void Tab(std::string_view t) {
    const int count = c_->tabWidth;
    if (count == 0) {
      OutWrite(c_, " ", 1);
    } else if (count < 3) {
      const bool kbd = HasFlag(c_, rflag::kSupportRoundtrip);
      if (kbd) OutWrite(c_, "<kbd class='NotesTab'>");
      for (int k = 0; k < count; ++k) OutWrite(c_, "&#819;");
      if (kbd) OutWrite(c_, "</kbd>");
    } else {
      int times = 0;
      const char* space = "&#8194;";
      // In header layout a record that begins with one of these labels gets a fixed number of em
      // spaces, chosen by label and not by column, so that labels of different length are followed
      // by different gaps.
      if (c_->headerLayout && ((t.compare(0, 5, "From:") == 0 || t.compare(0, 5, "Date:") == 0) &&
                               t.size() > 5)) {
        times = 5, space = "&#8195;";
      } else if (c_->headerLayout && t.compare(0, 3, "To:") == 0 && t.size() > 3) {
        times = 6, space = "&#8195;";
      } else if (c_->headerLayout && t.compare(0, 8, "Subject:") == 0 && t.size() > 7) {
        times = 4, space = "&#8195;";
      } else {
        // Fills up to the next stop, but goes one stop further when that would leave a single
        // space. With a width of 8, column 3 gives 5 spaces, and column 7 gives 16 - 7 = 9 instead
        // of 1.
        times = count - column_ > 1 ? count - column_ : 2 * count - column_;
      }
      for (int k = 0; k < times; ++k) OutWrite(c_, space);
    }
    column_ = 0;
  }

  // Writes the break for a NUL in the text. When the NUL is the run's last character and a
  // paragraph record comes next, something extra is written before the break, depending on what
  // stands before the run.
  void LineBreak(std::string_view t, size_t i) {
    if (i + 1 == t.size() && lastRecord_) {
      const RecordNode* n = record_->next;
      // Records that show nothing by themselves are passed over, so that a paragraph following
      // them is still recognised.
      while (n && (IsEmptyText(n) || n->signature == SIG_CD_END || n->signature == SIG_CD_COLOR ||
                   n->signature == SIG_CD_TEXTEFFECT))
        n = n->next;
      if (n && n->signature == SIG_CD_PARAGRAPH) {
        // True when the whole run consists of this one break.
        const bool alone = t.size() == 1 && record_ == first_;
        const RecordNode* before = first_->previous;
        // An END record carries in its word at offset 4 the signature of what it ends.
        auto endsHotspot = [](const RecordNode* r) {
          return r && r->signature == SIG_CD_END && r->length >= 6 &&
                 ReadWordLE(r->bytes, 4) == SIG_CD_V4HOTSPOTEND;
        };
        // A lone break behind the end of a hotspot, directly or one record further back, gets a
        // non-breaking blank and an extra break. A lone break without text before it gets just the
        // blank, which gives the empty line content. A break that follows text gets just the extra
        // break.
        if (alone && (endsHotspot(before) || (before && endsHotspot(before->previous)))) {
          OutWrite(c_, c_->nbsp, std::strlen(c_->nbsp));
          AppendLineBreak(c_, false);
        } else if (alone && (!before || !IsText(before) || IsEmptyText(before))) {
          OutWrite(c_, c_->nbsp, std::strlen(c_->nbsp));
        } else {
          AppendLineBreak(c_, false);
        }
      }
    }
    AppendLineBreak(c_, true);
    // The current cell now has content. The test keeps the index within the table array when
    // tables are nested deeper than it holds.
    if (c_->tableDepth < kTableDepths) c_->tables[c_->tableDepth].emptyCell = 0;
  }

  RenderContext* c_;
  const RecordNode* first_;
  const RecordNode* record_ = nullptr;
  BYTE face_;
  BYTE selector_;
  std::string_view text_;
  bool lastRecord_ = true;
  int column_ = 0;
  size_t skip_ = 0;
  std::string piece_;
};

// The colour value (flags, red, green, blue) that colours the text record `n`, or null.
const BYTE* RunColor(const RecordNode* n) {
  // Goes back over the text records to what precedes them. After a BEGIN record the colour may
  // stand behind several text records; otherwise it must follow the text record directly.
  const RecordNode* b = n->previous;
  while (b && IsText(b)) b = b->previous;
  if (b && b->signature == SIG_CD_BEGIN) {
    for (const RecordNode* f = n->next; f; f = f->next) {
      // The pointer leads into the record itself, past its 2-byte header, and is valid only as
      // long as the record is. A record shorter than 8 bytes gives no colour.
      if (f->signature == SIG_CD_COLOR) return f->length >= 8 ? f->bytes + 2 : nullptr;
      if (!IsText(f)) break;
    }
    return nullptr;
  }
  if (n->next && n->next->signature == SIG_CD_COLOR && n->next->length >= 8)
    return n->next->bytes + 2;
  return nullptr;
}

// Empty records do not count as a continuation; ProcessXMLText steps over them before asking.
bool ContinuesRun(const RecordNode* next, DWORD font) {
  return next && IsText(next) && next->length > 8 && FontIdOf(next) == font;
}

}  // namespace

// Converts the run at the context's current record and moves that record past it. The order
// matters: font markup is written first, then the text, and last the link and inline elements are
// closed. Without a current record nothing is written and the answer is NOERROR.
STATUS ProcessXMLText(RenderContext* c, WORD enclosing, bool blankRunAsBreak) {
  RecordNode* cur = c->currentNode;
  if (gTraceLevel >= 3 && cur)
    TraceLine(3, "ProcessXMLText - IN record_type=%ld, record_length=%ld",
              static_cast<long>(cur->signature), static_cast<long>(cur->length));
  if (!cur) return NOERROR;
  bool startedAtBegin = false;
  if (cur->signature == SIG_CD_BEGIN) {
    startedAtBegin = true;
    cur = cur->next;
    c->currentNode = cur;
    if (!cur) return NOERROR;
  }
  // 3. Only content: the run is the only text of its paragraph.
  bool only = true;
  // Looks back as far as the paragraph's start, the nearest PABREFERENCE record, for other text.
  for (const RecordNode* b = cur->previous; b; b = b->previous) {
    if (IsText(b) && b->length > 8) {
      only = false;
      break;
    }
    if (b->signature == SIG_CD_PABREFERENCE) break;
  }
  // 4.
  while (!IsText(cur) && cur->signature != SIG_CD_END && InRange(c, cur) && cur->next)
    cur = cur->next;
  c->currentNode = cur;
  // 5.
  for (const RecordNode* f = cur->next; f && only; f = f->next) {
    if (f->signature == SIG_CD_PABREFERENCE) break;
    if (IsText(f) && f->length > 8) {
      only = false;
      break;
    }
    switch (f->signature) {
      case SIG_CD_TABLECELL: case SIG_CD_NESTEDTABLECELL: case SIG_CD_TABLEEND:
      case SIG_CD_NESTEDTABLEEND:
        // An empty text record directly behind the paragraph's start, with the end of the cell
        // ahead, gets a line break, so the cell no longer counts as empty.
        if (IsEmptyText(cur) && cur->previous && cur->previous->signature == SIG_CD_PABREFERENCE) {
          AppendLineBreak(c, false);
          if (c->tableDepth < kTableDepths) c->tables[c->tableDepth].emptyCell = 0;
        }
        // The break leaves only the switch; clearing the flag is what ends the loop.
        only = false;
        break;
      case SIG_CD_TABLEBEGIN: case SIG_CD_NESTEDTABLEBEGIN: case SIG_CD_V4HOTSPOTEND:
      case SIG_CD_HOTSPOTEND: case SIG_CD_V5HOTSPOTEND: case SIG_CD_HORIZONTALRULE:
      case SIG_CD_GRAPHIC: case SIG_CD_BEGIN: case SIG_CD_LINK2: case SIG_CD_LINKEXPORT2:
        only = false;
        break;
      default:
        break;
    }
  }
  // 6. (The UTF-8 table is loaded by the first translation that needs it.)
  if (IsText(cur)) {
    if (cur->length > 8) only = false;
    // An empty record is passed over unless it is the only content of its paragraph or computed
    // text is to take its place.
    if (!(IsEmptyText(cur) && !only && !c->computedText)) {
      // 8. Colour, 9. font markup.
      const BYTE* color = RunColor(cur);
      const DWORD font = FontIdOf(cur);
      const size_t before = c->outUsed;
      const DWORD generation = c->flushCount;
      FontMarkupOptions m;
      m.color = color;
      m.rightToLeft = cur->signature == SIG_CD_BIDI_TEXT;
      m.noDecoration = only;
      FontToHTML(c, FontId{static_cast<BYTE>(font), static_cast<BYTE>(font >> 8),
                           static_cast<BYTE>(font >> 16), static_cast<BYTE>(font >> 24)},
                 m);
      // Checks whether the markup just written repeats the bytes right before it. If it began at
      // 200 and is 25 bytes long, bytes 175 to 199 are compared with 200 to 224. This works only
      // if nothing was delivered meanwhile and the earlier bytes belong to the current pass.
      if (generation == c->flushCount && c->outUsed > before) {
        const size_t L = c->outUsed - before;
        if (L <= before - c->passStart &&
            std::memcmp(c->out + before - L, c->out + before, L) == 0) {
          // The same markup right before: the run goes on inside it.
          if (std::string_view(c->out + before, L).find("<font") != std::string_view::npos &&
              IsTagOpen(c, 0, "</font>", true)) {
            // The repeated tag is about to be cut from the output, so its stack entry has to go
            // too, unwritten; otherwise one closing tag too many would follow later.
            CloseOptions o;
            o.write = false;
            CloseOpenTags(c, 0, "</font>", o);
          }
          OutTruncate(c, before);
        }
      }
      const BYTE selector = c->symbolSelector;
      EnsureFlowContent(c);
      // 10, 11. The run's text, and the records of the same font that follow.
      RunConverter conv(c, cur, static_cast<BYTE>(font), selector);
      RecordNode* n = cur;
      for (;;) {
        std::string_view text;
        std::string computed;
        // Computed text replaces that of the first record, and the run then takes in no further
        // records.
        if (c->computedText && n == cur) {
          text = std::string_view(c->session->returnBuffer, c->session->returnLength);
        } else if (blankRunAsBreak && n == cur && IsBlankText(RecordText(n).data(), RecordText(n).size())) {
          // The explicit length is needed: built from the literal alone, the view would end at the
          // NUL and be empty. Convert turns the NUL into a line break.
          text = std::string_view("\0", 1);
        } else {
          text = RecordText(n);
        }
        if (!text.empty() && c->tableDepth < kTableDepths) c->tables[c->tableDepth].emptyCell = 0;
        // Empty records of the same font that follow belong to the run.
        RecordNode* after = n->next;
        // InRange is false for a null next record, so the loop stops at the last record at the
        // latest and does not run off the list.
        while (after && IsEmptyText(after) && FontIdOf(after) == font && InRange(c, after->next))
          after = after->next;
        const bool continues = ContinuesRun(after, font) && InRange(c, after) && !c->computedText;
        conv.Convert(text, n, !continues);
        // An offset beyond the used part of the buffer no longer points at the URL, so the link is
        // forgotten.
        if (c->autoLinkStart >= 0 && static_cast<size_t>(c->autoLinkStart) > c->outUsed)
          c->autoLinkStart = -1;
        // Steps to the last empty record passed over, so that the run's end, taken from n below,
        // lies behind it and it is not converted again.
        if (after != n->next) n = after->previous;
        // A link stays open while the run continues, which lets a URL span several records of the
        // same font.
        if (LinkOpen(c) && !continues) {
          CloseAutoLink(c);
        } else if (!LinkOpen(c) && c->disabledNote[0] &&
                   (HasFlag(c, rflag::kKreoLinks) || HasFlag(c, rflag::kBrisalMode))) {
          std::string note;
          AppendHTMLText(c, c->disabledNote, std::strlen(c->disabledNote), &note, HTMLTextOptions());
          // The note is set in italics unless an italic element is already open. Clearing it
          // afterwards makes it appear once.
          if (IsTagOpen(c, 0, "</i>", false)) OutWrite(c, note);
          else OutWrite(c, "<i>" + note + "</i>");
          c->disabledNote[0] = 0;
        }
        if (!continues || c->failStatus) break;
        n = after;
        c->currentNode = n;
      }
      cur = n;
    }
    // 12. The run's link and inline markup end with it.
    if (LinkOpen(c)) CloseAutoLink(c);
    static const char* kInline[] = {"</font>", "</strong>", "</b>", "</em>", "</i>",
                                    "</u>",    "</strike>", "</s>", "</sup>", "</sub>"};
    // Each call closes everything opened above the tag as well and does nothing when the tag is
    // not open, so the order of the list does not have to match the nesting.
    for (const char* tag : kInline) CloseDownTo(c, tag);
    cur = cur->next;
    c->currentNode = cur;
  }
  // 13.
  if ((enclosing == SIG_CD_TEXT || enclosing == SIG_CD_BIDI_TEXT)) {
    // Called for an enclosing text record, the rest up to the END record is skipped without
    // output.
    while (c->currentNode && c->currentNode->signature != SIG_CD_END)
      c->currentNode = c->currentNode->next;
  }
  CloseDownTo(c, "</span>");
  TraceLine(3, "ProcessXMLText - OUT");
  // The BEGIN record was consumed at the start, so the END record reached here is consumed as
  // well.
  if (startedAtBegin && c->currentNode && c->currentNode->signature == SIG_CD_END)
    c->currentNode = c->currentNode->next;
  c->elementWritten = 0;
  return NOERROR;
}

// --- AppendHTMLText -----------------------------------------------------------------------------

namespace {

// Uses the length reported by the conversion. A failed conversion gives an empty text.
std::string TimeText(const TIMEDATE* t) {
  char text[96];
  WORD len = 0;
  if (ConvertTIMEDATEToText(nullptr, nullptr, t, text, 80, &len) != NOERROR) return "";
  return std::string(text, len);
}

std::string PairText(const TIMEDATE_PAIR* t) {
  char text[176];
  WORD len = 0;
  if (ConvertTIMEDATEPAIRToText(nullptr, nullptr, t, text, 163, &len) != NOERROR) return "";
  return std::string(text, len);
}

// A formula result (type word first) as text.
std::string ResultText(const BYTE* v, DWORD length) {
  if (length < 2) return "";
  const WORD type = ReadWordLE(v, 0);
  const BYTE* d = v + 2;
  const DWORD n = length - 2;
  char number[64];
  switch (type) {
    case TYPE_TEXT:
      return std::string(reinterpret_cast<const char*>(d), n);
    case TYPE_TEXT_LIST: {
      // The string is made as large as the conversion may need and then cut to the length actually
      // written.
      std::string out(kSessionReturnBufferSize, '\0');
      const WORD got = TextListToString(d, n, out.data(), ";",
                                        static_cast<WORD>(kSessionReturnBufferSize));
      out.resize(got);
      return out;
    }
    case TYPE_NUMBER:
    case TYPE_NUMBER_RANGE: {
      // In a range the value comes after two count words, hence offset 4. Only the first single
      // value is returned, and a list without single values gives an empty text.
      const DWORD at = type == TYPE_NUMBER ? 0 : 4;
      if (n < at + 8 || (type == TYPE_NUMBER_RANGE && ReadWordLE(d, 0) == 0)) return "";
      double x;
      std::memcpy(&x, d + at, 8);
      std::snprintf(number, sizeof number, "%g", x);
      return number;
    }
    case TYPE_TIME: {
      if (n < sizeof(TIMEDATE)) return "";
      TIMEDATE t;
      std::memcpy(&t, d, sizeof t);
      return TimeText(&t);
    }
    case TYPE_TIME_RANGE: {
      if (n < 4) return "";
      const WORD singles = ReadWordLE(d, 0), ranges = ReadWordLE(d, 2);
      std::string out;
      DWORD at = 4;
      // The data size is tested besides the count, so a count larger than the data holds reads
      // nothing beyond its end. The pairs below continue from the same offset.
      for (WORD i = 0; i < singles && at + sizeof(TIMEDATE) <= n; ++i, at += sizeof(TIMEDATE)) {
        TIMEDATE t;
        std::memcpy(&t, d + at, sizeof t);
        if (!out.empty()) out += ';';
        out += TimeText(&t);
      }
      for (WORD i = 0; i < ranges && at + sizeof(TIMEDATE_PAIR) <= n;
           ++i, at += sizeof(TIMEDATE_PAIR)) {
        TIMEDATE_PAIR t;
        std::memcpy(&t, d + at, sizeof t);
        if (!out.empty()) out += ';';
        out += PairText(&t);
      }
      return out;
    }
    default:
      return "";
  }
}

// Formula text with a field name in it: quotes and backslashes escaped.
std::string QuotedFieldName(const char* name) {
  // The name ab"c becomes "ab\"c", a string constant the formula compiler reads back as the same
  // name.
  std::string out = "\"";
  for (const char* p = name; *p; ++p) {
    if (*p == '"' || *p == '\\') out += '\\';
    out += *p;
  }
  return out + "\"";
}

void ReplaceAllNoCase(std::string& text, const char* word, const std::string& by, bool* changed) {
  const size_t n = std::strlen(word);
  for (size_t at = 0; at + n <= text.size();) {
    if (strncasecmp(text.data() + at, word, n) == 0) {
      text.replace(at, n, by);
      // Continues behind the inserted text, so a replacement that contains the word itself is not
      // replaced again.
      at += by.size();
      *changed = true;
    } else {
      ++at;
    }
  }
}

}  // namespace

void PrepareFormulaForRender(const char* field, DWORD bits, std::string* compiled) {
  if (!compiled || !(bits & kFormulaTrueAll & ~kFormulaTrueGiven)) {
    if (!compiled || !(bits & kFormulaTrueGiven)) return;
  }
  DHANDLE hText = 0;
  WORD length = 0;
  if (NSFFormulaDecompile(compiled->data(), static_cast<DWORD>(compiled->size()), FALSE, &hText,
                          &length) != NOERROR)
    return;
  const char* p = static_cast<const char*>(OSLockObject(hText));
  // The source is copied before its memory is unlocked and freed.
  std::string text(p ? p : "", p ? length : 0);
  OSUnlockObject(hText);
  OSMemFree(hText);
  bool changed = false;
  if ((bits & kFormulaTrueThis) && field && *field) {
    // The name goes in as a quoted string, whereas the value function is replaced by the bare
    // field name, which the formula evaluates to the field's content.
    ReplaceAllNoCase(text, "@ThisName", QuotedFieldName(field), &changed);
    ReplaceAllNoCase(text, "@ThisValue", field, &changed);
  }
  static const struct {
    const char* name;
    DWORD bit;
  } kStates[] = {{"@IsNewDoc", kFormulaTrueNew},
                 {"@IsDocBeingLoaded", kFormulaTrueLoad},
                 {"@IsDocBeingRecalculated", kFormulaTrueCalc},
                 {"@IsDocBeingMailed", kFormulaTrueMail},
                 {"@IsDocBeingSaved", kFormulaTrueSave},
                 {"@IsDocBeingEdited", kFormulaTrueEdit}};
  for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + 1)) {
    for (const auto& s : kStates) {
      const size_t n = std::strlen(s.name);
      if (strncasecmp(text.data() + at, s.name, n) != 0) continue;
      // A function whose bit is not set is answered with No rather than left in place. The next
      // search starts one character further on, so the inserted answer is not examined again.
      const char* by = (bits & s.bit) ? "@Yes" : "@No";
      text.replace(at, n, by);
      changed = true;
      break;
    }
  }
  if (!changed) return;
  std::string recompiled;
  if (formula::CompileFormula(text, "", &recompiled) != NOERROR || recompiled.empty()) return;
  *compiled = recompiled;
}

// The formula must not point into the output string, which is emptied before the formula is read.
STATUS FormulaValueToText(RenderContext* c, const BYTE* formula, size_t length, std::string* out) {
  out->clear();
  if (!formula || length == 0) return NOERROR;
  std::string compiled(reinterpret_cast<const char*>(formula),
                       length > kSessionReturnBufferSize - 1 ? kSessionReturnBufferSize - 1 : length);
  if (FormulaTrueBits(c) & kFormulaTrueAll)
    PrepareFormulaForRender(c->item ? c->item->itemName : nullptr, FormulaTrueBits(c), &compiled);
  // The note made for rendering is preferred to the item's own. Without an item the formula is
  // computed without a note.
  NOTEHANDLE note = c->item ? (c->item->renderNote ? c->item->renderNote : c->item->hNote) : 0;
  return FormulaTextOnNote(note, reinterpret_cast<const BYTE*>(compiled.data()), compiled.size(), out);
}

STATUS FormulaTextOnNote(NOTEHANDLE note, const BYTE* formula, size_t length, std::string* out) {
  out->clear();
  HCOMPUTE compute = 0;
  STATUS s = NSFComputeStart(0, formula, static_cast<DWORD>(length), &compute);
  if (s) return s;
  DHANDLE result = 0;
  DWORD resultLength = 0;
  BOOL matches = FALSE, remove = FALSE, modified = FALSE;
  s = NSFComputeEvaluate(compute, note, &result, &resultLength, &matches, &remove, &modified);
  if (s == NOERROR && result) {
    const BYTE* v = static_cast<const BYTE*>(OSLockObject(result));
    if (v && !(resultLength >= 2 && ReadWordLE(v, 0) == 0x0100)) *out = ResultText(v, resultLength);
    OSUnlockObject(result);
    OSMemFree(result);
  }
  // Stopped after a failed evaluation too, since the handle was started. The evaluation's error
  // takes precedence over one from stopping.
  STATUS stop = NSFComputeStop(compute);
  return s ? s : stop;
}

void LogRenderingProblem(RenderContext* c, const std::string& what, STATUS status) {
  const char* item = c && c->item && c->item->itemName ? c->item->itemName : "";
  AddInLogMessageText("Rendering %s: %s", status, item, what.c_str());
}

// On failure the problem is logged under the element's name, the text is empty and the answer
// false, which is the caller's sign to leave the element out.
bool ElementFormulaText(RenderContext* c, const BYTE* formula, size_t length, const char* element,
                        std::string* text) {
  const STATUS s = FormulaValueToText(c, formula, length, text);
  if (s == NOERROR) return true;
  LogRenderingProblem(c, std::string(element) + " left out (its formula cannot be computed)", s);
  text->clear();
  return false;
}

// Answers at least 1 when bytes are left, so that the loops built on it move forward. A character
// that claims 3 bytes with 2 left counts as 1.
size_t RenderCharBytes(const BYTE* p, size_t avail) {
  if (avail == 0) return 0;
  // Up to six bytes: a character beyond the Basic Multilingual Plane is a surrogate pair.
  const size_t n = LmbcsCharBytes(p, avail);
  return n == 0 || n > avail ? 1 : n;
}

void AppendRenderChar(std::string& out, const BYTE* p, size_t n) {
  if (LmbcsCharIsWhole(p, n)) out.append(reinterpret_cast<const char*>(p), n);
  else out += kLmbcsReplacement;
}

// Replaces the content of dest instead of adding to it, so text must not point into dest. With a
// failed formula or a null text dest stays empty.
void AppendHTMLText(RenderContext* c, const char* text, size_t length, std::string* dest,
                    const HTMLTextOptions& o) {
  dest->clear();
  std::string value;
  if (o.isFormula) {
    if (FormulaValueToText(c, reinterpret_cast<const BYTE*>(text), length, &value) != NOERROR)
      return;
    // The text now belongs to the local string, which must stay unchanged until the loop is done.
    text = value.data();
    length = value.size();
  }
  if (!text) return;
  bool dropLineEnds = o.dropLineEnds;
  if ((c->flags[8] & (0x20 | 0x08)) && c->collection) dropLineEnds = true;
  const int tabs = c->tabWidth;
  const bool preserve = HasFlag(c, rflag::kPreserveSpaces);
  const BYTE* p = reinterpret_cast<const BYTE*>(text);
  for (size_t i = 0; i < length;) {
    const BYTE b = p[i];
    const size_t len = (b >= 0x20 && b <= 0x7D) ? 1 : RenderCharBytes(p + i, length - i);
    if (len > 1 || b >= 0x80) {
      // Symbol entities are looked up only for single bytes from 0x80 up, unlike in RunConverter,
      // where every single byte of a symbol-font run is looked up.
      if (len == 1 && c->symbolSelector) {
        if (const char* e =
                html::EntityForSymbolChar(b, c->symbolSelector, !HasFlag(c, rflag::kUseXMLEntities))) {
          *dest += std::string("&") + e + ";";
          ++i;
          continue;
        }
      }
      NonAsciiCharacter(c, p + i, len, *dest);
      i += len;
      continue;
    }
    switch (b) {
      case '\t':
        // Tab stops play no part here: a tab is one blank at width 0, else as many non-breaking
        // blanks as the width says.
        if (tabs == 0) *dest += ' ';
        for (int k = 0; k < tabs; ++k) *dest += c->nbsp;
        break;
      case ' ':
        if (o.raw) {
          *dest += ' ';
        } else if (o.allBlanksNonBreaking ||
                   (preserve && ((i + 1 < length && p[i + 1] == ' ') || i + 1 == length))) {
          // Takes all blanks that follow as well, and continues past the increment at the loop's
          // end, which would otherwise swallow the next character.
          while (i < length && p[i] == ' ') {
            *dest += c->nbsp;
            ++i;
          }
          continue;
        } else {
          *dest += ' ';
        }
        break;
      case '"': *dest += "&quot;"; break;
      // Raw text keeps its ampersands, so entities already in it survive; quotes and angle
      // brackets are escaped all the same.
      case '&': *dest += o.raw ? "&" : "&amp;"; break;
      case '<': *dest += "&lt;"; break;
      case '>': *dest += "&gt;"; break;
      case '\'': *dest += "&#39;"; break;
      case '\r':
      case '\n':
      case '\0':
        if (dropLineEnds) break;
        if (o.lineEndsAsMarkup) {
          *dest += o.lineEndsAsEntities ? "&#13;&#10;" : (c->format == kFormatHTML ? "<br>" : "<br />");
          // A carriage return with its line feed is one line end and gives one break.
          if (b == '\r' && i + 1 < length && p[i + 1] == '\n') ++i;
        } else {
          // A NUL (a line break of rich text) is a blank in running text.
          *dest += b ? static_cast<char>(b) : ' ';
        }
        break;
      default:
        // Controls other than line ends and tabs have no place in the output.
        if (b >= 0x20) *dest += static_cast<char>(b);
    }
    ++i;
  }
}

void AppendTranslatedText(RenderContext* c, const char* text, size_t length,
                          const HTMLTextOptions& o) {
  // Converted completely in memory first and then handed to the output in one piece.
  std::string converted;
  AppendHTMLText(c, text, length, &converted, o);
  OutWrite(c, converted);
  CloseAutoLink(c);
}
