// Pass-through HTML: the text between a pass-through begin and end record, and the value of a
// computed pass-through hotspot, copied into the output as it stands (no entities).
#include <cctype>
#include <string>
#include <string_view>

#include "html/convert.h"
#include "platform/log.h"
#include "platform/status.h"
#include "records/le.h"
#include "records/records.h"
#include "render/bookmarkup.h"
#include "render/context.h"
#include "render/output.h"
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
  (void)nested;
  RecordNode* n = c->currentNode;
  // In XHTML (a book's or a page's) the block's text is gathered, repaired, then written, so
  // the author's HTML (an <hr>, a stray "&") cannot leave the page not well-formed; HTML 4.01
  // takes it as it stands.
  std::string gathered;
  const bool book = HasFlag(c, rflag::kEpub);
  const bool repair = book || IsXHTML(c);
  auto copy = [&](std::string_view text) {
    if (repair) gathered.append(text.data(), text.size());
    else CopyPassthruText(c, text);
  };
  while (n && n->signature != SIG_CD_HTMLEND && c->lastNode && n->number <= c->lastNode->number &&
         !c->failStatus) {
    const WORD s = n->signature;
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
      if (repair) gathered += "\r\n";
      else OutWrite(c, "\r\n", 2);
    }
    n = n->next;  // past the chain's end: the block ran to its last record
  }
  if (repair && !gathered.empty()) CopyPassthruText(c, PassthruAsXhtml(gathered, book));
  c->currentNode = n;
  c->elementWritten = 0;
  return NOERROR;
}
