#include "convert/mail/mimeitems.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <strings.h>
#include <string>
#include <vector>

#include "attachments/attach.h"
#include "attachments/encode.h"
#include "attachments/scanner.h"
#include "convert/mail/headerwords.h"
#include "platform/database.h"
#include "platform/files.h"
#include "platform/hex.h"
#include "platform/item.h"
#include "platform/nls.h"
#include "platform/note.h"
#include "platform/status.h"
#include "platform/timedate.h"
#include "platform/transfer.h"
#include "session/base64.h"
#include "session/caches.h"
#include "session/charset.h"
#include "session/messages.h"
#include "session/propstring.h"
#include "session/texts.h"

namespace {

WORD Word(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }

// ---- the part's headers ------------------------------------------------------------------

// The value of the first header `name` (no case) of a header text, continuation lines
// included; empty when absent.
std::string HeaderValue(std::string_view headers, std::string_view name) {
  size_t at = 0;
  while (at < headers.size()) {
    size_t end = headers.find('\n', at);
    if (end == std::string_view::npos) end = headers.size();
    std::string_view line = headers.substr(at, end - at);
    if (line.size() > name.size() && line[name.size()] == ':' &&
        strncasecmp(line.data(), name.data(), name.size()) == 0) {
      std::string value(line.substr(name.size() + 1));
      size_t next = end + 1;
      while (next < headers.size() && (headers[next] == ' ' || headers[next] == '\t')) {
        size_t e = headers.find('\n', next);
        if (e == std::string_view::npos) e = headers.size();
        value += headers.substr(next, e - next);
        next = e + 1;
      }
      std::string clean;
      for (char c : value)
        if (c != '\r' && c != '\n') clean += c;
      return clean;
    }
    at = end + 1;
  }
  return {};
}

// The header field `name` (no case) of a header text: where it starts and where its last
// line ends (its line end included); npos when absent.
std::pair<size_t, size_t> HeaderField(std::string_view headers, std::string_view name) {
  for (size_t at = 0; at < headers.size();) {
    size_t end = headers.find('\n', at);
    end = end == std::string_view::npos ? headers.size() : end + 1;
    if (headers.size() - at > name.size() && headers[at + name.size()] == ':' &&
        strncasecmp(headers.data() + at, name.data(), name.size()) == 0) {
      while (end < headers.size() && (headers[end] == ' ' || headers[end] == '\t')) {
        const size_t next = headers.find('\n', end);
        end = next == std::string_view::npos ? headers.size() : next + 1;
      }
      return {at, end};
    }
    at = end;
  }
  return {std::string_view::npos, std::string_view::npos};
}

bool ContainsNoCase(std::string_view text, const char* part) {
  std::string t(text);
  return FindNoCase(t.c_str(), part) != nullptr;
}

struct PartKind {
  bool base64 = false;      // the body is base64 text
  bool binary = false;      // the headers say binary: base64 is written instead
  bool quoted = false;      // quoted-printable
  bool image = false;
  bool text = false;        // a text, multipart or message type (or none given)
  bool lineSafe = false;    // 7bit, quoted-printable or base64
  bool enclosing = false;   // a multipart or message type: parts of their own, never re-encoded
  std::string cte;          // the Content-Transfer-Encoding as the headers name it
};

PartKind Classify(std::string_view headers) {
  PartKind k;
  const std::string cte = HeaderValue(headers, "Content-Transfer-Encoding");
  k.base64 = ContainsNoCase(cte, "base64");
  k.binary = !k.base64 && ContainsNoCase(cte, "binary");
  k.quoted = ContainsNoCase(cte, "quoted-printable");
  k.lineSafe = k.base64 || k.quoted || ContainsNoCase(cte, "7bit");
  // A type readers cannot read is text/plain to them: its body is text.
  const std::string type = ReadableContentType(HeaderValue(headers, "Content-Type"));
  k.image = ContainsNoCase(type, "image/gif") || ContainsNoCase(type, "image/jpeg") ||
            ContainsNoCase(type, "image/png");
  std::string_view t = type;
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  k.enclosing = strncasecmp(t.data(), "multipart/", 10) == 0 || strncasecmp(t.data(), "message/", 8) == 0;
  // A multipart or message part may carry no encoding but 7bit, 8bit or binary (RFC 2046):
  // binary stays binary there.
  if (k.enclosing) k.binary = false;
  k.text = t.empty() || strncasecmp(t.data(), "text/", 5) == 0 || k.enclosing;
  k.cte = cte;
  return k;
}

// The header text with "binary" in its Content-Transfer-Encoding line turned into "base64".
std::string BinaryToBase64(std::string_view headers) {
  std::string out(headers);
  const char* cte = FindNoCase(out.c_str(), "Content-Transfer-Encoding:");
  if (!cte) return out;
  const size_t from = static_cast<size_t>(cte - out.c_str());
  const char* word = FindNoCase(out.c_str() + from, "binary");
  if (word) out.replace(static_cast<size_t>(word - out.c_str()), 6, "base64");
  return out;
}

// A text/html body part: "/html" in its headers with something after it.
bool IsHtmlBody(const MimePartView& part) {
  if (part.header.partType != MIME_PART_BODY) return false;
  std::string headers(part.headers);
  const char* html = FindNoCase(headers.c_str(), "/html");
  return html && html[5] != 0;
}

// A token of a media type (RFC 2045): printable ASCII but the blank and the specials.
bool IsTypeToken(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s)
    if (c <= ' ' || c >= 127 || std::strchr("()<>@,;:\\\"/[]?=", c)) return false;
  return true;
}

// A body whose line ends are not all CR LF.
bool HasBareLineEnd(std::string_view body) {
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\n' && (i == 0 || body[i - 1] != '\r')) return true;
    if (body[i] == '\r' && (i + 1 >= body.size() || body[i + 1] != '\n')) return true;
  }
  return false;
}

// The header text with Content-Transfer-Encoding `cte`: the field's value replaced, or the
// field added before the empty line that ends the headers.
std::string WithTransferEncoding(std::string_view headers, std::string_view cte) {
  std::string out(headers);
  const std::string field = "Content-Transfer-Encoding: " + std::string(cte) + "\r\n";
  const auto [at, end] = HeaderField(headers, "Content-Transfer-Encoding");
  if (at != std::string_view::npos) {
    out.replace(at, end - at, field);
    return out;
  }
  size_t blank = out.size();
  if (blank >= 2 && out.compare(blank - 2, 2, "\r\n") == 0) blank -= 2;
  else if (blank >= 1 && out[blank - 1] == '\n') blank -= 1;
  out.insert(blank, field);
  return out;
}

// The header text with the charset parameter of its Content-Type `charset` (the field then
// on one line), the field made when there is none.
std::string WithCharsetLabel(std::string_view headers, std::string_view charset) {
  std::string out(headers);
  const std::string param = "charset=\"" + std::string(charset) + "\"";
  const auto [at, end] = HeaderField(headers, "Content-Type");
  if (at == std::string_view::npos) {
    size_t blank = out.size();
    if (blank >= 2 && out.compare(blank - 2, 2, "\r\n") == 0) blank -= 2;
    else if (blank >= 1 && out[blank - 1] == '\n') blank -= 1;
    out.insert(blank, "Content-Type: text/plain; " + param + "\r\n");
    return out;
  }
  std::string value = HeaderValue(headers, "Content-Type");
  bool replaced = false;
  for (size_t i = 0; i + 8 <= value.size() && !replaced; ++i) {
    if (strncasecmp(value.c_str() + i, "charset", 7) != 0) continue;
    if (i == 0 || (value[i - 1] != ';' && value[i - 1] != ' ' && value[i - 1] != '\t')) continue;
    size_t v = i + 7;
    while (v < value.size() && (value[v] == ' ' || value[v] == '\t')) ++v;
    if (v >= value.size() || value[v] != '=') continue;
    ++v;
    while (v < value.size() && (value[v] == ' ' || value[v] == '\t')) ++v;
    size_t stop = v;
    if (stop < value.size() && value[stop] == '"') {
      for (++stop; stop < value.size() && value[stop] != '"'; ++stop)
        if (value[stop] == '\\') ++stop;
      stop = std::min(value.size(), stop + 1);
    } else {
      while (stop < value.size() && value[stop] != ';' && value[stop] != ' ' && value[stop] != '\t') ++stop;
    }
    value.replace(i, stop - i, param);
    replaced = true;
  }
  if (!replaced) {
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == ';')) value.pop_back();
    value += "; " + param;
  }
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
  out.replace(at, end - at, std::string(headers.substr(at, 13)) + " " + value + "\r\n");
  return out;
}

// The header text with a Message-ID that readers take without a defect (ValidMessageId), or
// without the field when the value names no id at all.
std::string WithValidMessageId(std::string_view headers) {
  const auto [at, end] = HeaderField(headers, "Message-ID");
  if (at == std::string_view::npos) return std::string(headers);
  std::string value = HeaderValue(headers, "Message-ID");
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
  const std::string valid = ValidMessageId(value);
  if (valid == value) return std::string(headers);
  std::string out(headers);
  out.replace(at, end - at, valid.empty() ? std::string() : std::string(headers.substr(at, 11)) + " " + valid + "\r\n");
  return out;
}

// ---- output ------------------------------------------------------------------------------

// A file (LF line ends) or the "ActOnText" cache (CR LF).
class Sink {
 public:
  Sink(LSXLsiSession* session, FILE* file) : session_(session), file_(file) {}
  const char* LineEnd() const { return file_ ? "\n" : "\r\n"; }
  bool ToFile() const { return file_ != nullptr; }
  FILE* File() const { return file_; }
  STATUS status() const { return status_; }
  char last() const { return last_; }

  // Bytes as they are.
  void Raw(std::string_view bytes) {
    if (bytes.empty() || status_) return;
    if (file_) {
      if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) status_ = ERR_FILE;
    } else if (!session_ ||
               session_->CopyToCachedStuff(static_cast<DWORD>(bytes.size()), kActOnTextCache,
                                           bytes.data(), 0) != bytes.size()) {
      status_ = ERR_MEMORY;
    }
    last_ = bytes.back();
  }
  // Text: NULs become blanks; CR LF becomes LF in a file, and every line end of the cache's
  // mail is CR LF (a part stored with bare line ends too).
  void Text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      if (c == '\0') c = ' ';
      if (file_ && c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
      out += c;
    }
    Raw(file_ ? out : MailLineEnds(out));
  }
  // A name of an attachment whose bytes the reader of the cache puts in its place.
  void AttachmentEntry(std::string_view name, WORD mode) {
    if (status_) return;
    if (!session_ || session_->CopyToCachedStuff(static_cast<DWORD>(name.size()), kActOnTextCache,
                                                 name.data(), mode) != name.size())
      status_ = ERR_MEMORY;
    last_ = '\n';  // the attachment's text ends its lines
  }
  void Fail(STATUS st) {
    if (!status_) status_ = st;
  }

 private:
  LSXLsiSession* session_;
  FILE* file_;
  STATUS status_ = NOERROR;
  char last_ = '\n';
};

std::string Base64Lines(std::string_view bytes, bool lf) {
  const DWORD size = Base64EncodedLength(static_cast<DWORD>(bytes.size()), lf, true) + 8;
  std::string out(size, '\0');
  DWORD written = 0;
  Base64EncodeData(nullptr, out.data(), size, bytes.data(), static_cast<DWORD>(bytes.size()),
                   nullptr, lf ? kBase64LineLf : kBase64LineCrLf, true, &written);
  out.resize(written);
  return out;
}

// The body of a part whose bytes lie in an attachment, for the HTML output: its bytes,
// decoded from quoted-printable when the part says so (base64 bodies are stored decoded).
STATUS AttachedHtml(NOTEHANDLE note, const std::string& name, const PartKind& kind,
                    std::string* html) {
  BYTE* bytes = nullptr;
  DWORD size = 0;
  if (STATUS st = ReadAttachmentToMemory(note, name.c_str(), &bytes, &size, 0)) return st;
  std::string_view data(reinterpret_cast<const char*>(bytes), size);
  *html = kind.quoted ? DecodeQuotedPrintable(data) : std::string(data);
  std::free(bytes);
  return NOERROR;
}

void WrapperUnid(NOTEHANDLE note, DWORD* high, DWORD* low) {
  ORIGINATORID oid{};
  NSFNoteGetInfo(note, _NOTE_OID, &oid);
  *high = oid.Note.Innards[1];
  *low = oid.Note.Innards[0];
}

// `damaged` (when given): an HTML body whose base64 is damaged is written as far as it
// decodes and *damaged set; without it such a body is refused.
// `reading` (when given) gets how a text's characters were read where they were.
STATUS WritePart(LSXLsiSession* session, NOTEHANDLE note, const MimePartView& part,
                 WORD* counter, Sink& out, bool html, bool* damaged = nullptr,
                 TextReading* reading = nullptr) {
  if (html && !IsHtmlBody(part)) return NOERROR;
  const DWORD flags = part.header.flags;
  const char* le = out.LineEnd();
  const bool wrap = counter && *counter == 0 && part.header.partType == MIME_PART_BODY &&
                    !(flags & MIME_PART_HAS_BOUNDARY) && !html;
  DWORD high = 0, low = 0;
  if (wrap) {
    ++*counter;
    WrapperUnid(note, &high, &low);
    char head[256];
    std::snprintf(head, sizeof head,
                  "Content-type: multipart/alternative; %s\tBoundary=\"_alt1 %08lX%08lX_\"%s%s"
                  "--_alt1 %08lX%08lX_%s",
                  le, static_cast<unsigned long>(high), static_cast<unsigned long>(low), le, le,
                  static_cast<unsigned long>(high), static_cast<unsigned long>(low), le);
    out.Raw(head);
  }
  if (counter) ++*counter;
  if ((flags & MIME_PART_HAS_BOUNDARY) && !part.boundary.empty() && !html) out.Text(part.boundary);

  const std::string_view headers = (flags & MIME_PART_HAS_HEADERS) ? part.headers : std::string_view();
  const PartKind kind = Classify(headers);
  const bool inNote = !(flags & MIME_PART_BODY_IN_DBOBJECT);
  // A body kept byte for byte stands in a mail (the cache's CR LF text) as it is while its
  // lines end CR LF; one of 7-bit text with other line ends gets CR LF, any other goes base64
  // (as a binary one does), so that every line of the mail ends CR LF and its bytes come back
  // whole. A file of LF lines takes it as it is.
  const bool kept = inNote && !html && !kind.binary && (kind.image || !(kind.text || kind.lineSafe));
  const bool bare = kept && !out.ToFile() && HasBareLineEnd(part.body);
  const bool linesMended = bare && IsSevenBitText(part.body);
  // A body with a line longer than a mail's lines may be goes re-encoded: a text
  // quoted-printable, anything else base64 (a body held in an attachment is read for it).
  std::string held;
  std::string_view body = part.body;
  // A text whose label does not describe its bytes (a set nobody knows, US-ASCII over 8-bit
  // bytes, a set they are not in) goes out as the text it reads as, in UTF-8 labelled so:
  // the old label beside them would have readers refuse them or read other characters.
  std::string relabelled;
  bool relabel = false;
  if (!html && inNote && kind.text && !kind.enclosing && part.header.partType == MIME_PART_BODY) {
    std::string bytes;
    const bool whole = kind.base64 ? DecodeTextBase64(part.body, &bytes) : true;
    if (!kind.base64) bytes = kind.quoted ? DecodeQuotedPrintable(part.body) : std::string(part.body);
    TextReading how = TextReading::kAsLabelled;
    if (whole) how = PartTextToUtf8(PartCharsetLabel(headers), bytes, &relabelled);
    relabel = how != TextReading::kAsLabelled;
    if (relabel && reading) *reading = how;
  }
  bool longLines = false;
  if (!html && !relabel && !kind.binary && !kind.base64 && !kind.quoted && !kind.enclosing) {
    if (inNote) {
      longLines = PassesMailLineLimit(kind.cte, body);
    } else {
      BYTE* bytes = nullptr;
      DWORD size = 0;
      const std::string name(part.body.substr(0, kMimeAttachmentNameMax));
      if (ReadAttachmentToMemory(note, name.c_str(), &bytes, &size, 0) == NOERROR) {
        held.assign(reinterpret_cast<const char*>(bytes), size);
        std::free(bytes);
        longLines = PassesMailLineLimit(kind.cte, held);
        if (longLines) body = held;
      }
    }
  }
  const bool quoteLines = longLines && kind.text;
  const bool base64 = !relabel && (kind.binary || (bare && !linesMended) || (longLines && !quoteLines));
  if (!html) {
    if (relabel) {
      const std::string readable = WithCleanParameters(WithValidMessageId(WithReadableContentType(headers)));
      out.Text(WithTransferEncoding(WithCharsetLabel(readable, "UTF-8"), "quoted-printable"));
    } else if (!headers.empty()) {
      const std::string readable = WithCleanParameters(WithValidMessageId(WithReadableContentType(headers)));
      out.Text(kind.binary    ? BinaryToBase64(readable)
               : quoteLines ? WithTransferEncoding(readable, "quoted-printable")
               : base64     ? WithTransferEncoding(readable, "base64")
                            : readable);
    } else if (longLines) {
      out.Text(std::string("Content-Transfer-Encoding: ") + (quoteLines ? "quoted-printable" : "base64") + "\r\n\r\n");
    } else if (wrap) {
      out.Raw(le);  // an empty header block still ends before the body
    }
  }

  if (relabel) {
    out.Text(QuotedPrintable(relabelled));
  } else if (quoteLines) {
    out.Text(QuotedPrintable(body));
  } else if (longLines) {
    out.Raw(Base64Lines(body, out.ToFile()));
  } else if (html) {
    // The page in UTF-8, saying so: a reader of the page alone has no headers to name its
    // character set.
    std::string bytes;
    if (flags & MIME_PART_BODY_IN_DBOBJECT) {
      const std::string name(part.body.substr(0, kMimeAttachmentNameMax));
      if (STATUS st = AttachedHtml(note, name, kind, &bytes)) return st;
    } else if (kind.base64) {
      // A body that does not decode is read as far as it does, as mail readers read it (its
      // characters would pass for the page as they stand), or refused.
      if (!DecodeTextBase64(part.body, &bytes)) {
        if (!damaged) return ERR_INVALID_DATA;
        *damaged = true;
      }
    } else {
      bytes = kind.quoted ? DecodeQuotedPrintable(part.body) : std::string(part.body);
    }
    std::string text;
    const TextReading how = PartTextToUtf8(PartCharsetLabel(headers), bytes, &text);
    if (reading) *reading = how;
    out.Text(HtmlDeclaringUtf8(text));
  } else if (flags & MIME_PART_BODY_IN_DBOBJECT) {
    const std::string name(part.body.substr(0, kMimeAttachmentNameMax));
    const bool encoded = kind.base64 || kind.binary;
    if (out.ToFile()) {
      if (out.status()) return out.status();
      const STATUS st = encoded ? WriteAttachmentEncoded(session, note, nullptr, 0, name.c_str(), nullptr,
                                            out.File(), kLineModeLf, nullptr)
                   : WriteAttachmentTextToFile(note, name.c_str(), nullptr, out.File());
      if (st) out.Fail(st);
    } else {
      out.AttachmentEntry(name, encoded ? kCacheEntryAttachmentBase64 : kCacheEntryAttachmentText);
    }
  } else if (base64) {
    out.Raw(Base64Lines(part.body, out.ToFile()));
  } else if (kept && !linesMended) {
    out.Raw(part.body);
  } else {
    out.Text(part.body);
  }

  if (wrap) {
    ++*counter;
    // The line end before a delimiter belongs to the delimiter (RFC 2046): the body's own last
    // line end stays the body's.
    out.Raw(le);
    char tail[64];
    std::snprintf(tail, sizeof tail, "--_alt1 %08lX%08lX_--", static_cast<unsigned long>(high),
                  static_cast<unsigned long>(low));
    out.Raw(tail);
  }
  return out.status();
}

// Reads the value of `item` into a view over it.
STATUS ItemPart(NOTEHANDLE note, BLOCKID item, MimePartView* part) {
  WORD type = 0;
  BLOCKID value{};
  DWORD length = 0;
  if (STATUS st = NSFItemQuery(note, item, nullptr, 0, nullptr, nullptr, &type, &value, &length);
      st && st != ERR_NOT_FIT)
    return st;
  const BYTE* p = OSLockBlock(BYTE, value);
  if (!p) return ERR_INVALID_DATA;
  const bool ok = type == TYPE_MIME_PART && length >= 2 && ReadMimePartValue(p + 2, length - 2, part);
  OSUnlockBlock(value);
  return ok ? NOERROR : ERR_INVALID_DATA;
}

STATUS WriteByName(LSXLsiSession* session, NOTEHANDLE note, const char* itemName, Sink& out,
                   bool html) {
  if (!note || !itemName) return ERR_BAD_ARG;
  WORD counter = 0;
  STATUS first = NOERROR;
  size_t index = 0;
  auto write = [&](const MimePartView* part) {
    bool damaged = false;
    TextReading reading = TextReading::kAsLabelled;
    const STATUS st =
        part ? WritePart(session, note, *part, &counter, out, html, &damaged, &reading) : ERR_INVALID_DATA;
    if (damaged) WarnDamagedText(session, note, itemName, index, part->headers);
    if (reading != TextReading::kAsLabelled) WarnTextReading(session, note, itemName, index, part->headers, reading);
    if (st && !first) first = st;
  };
  // A multipart's opening part is held until the next part shows whether it holds any: one of
  // headers alone (its closing delimiter next: no boundary, or one its lines never met) is no
  // multipart a reader can read, and goes out as the one text part it shows, its preamble.
  struct Held {
    MIME_PART header{};
    std::string boundary, headers, body;
  };
  std::optional<Held> held;
  auto writeHeld = [&](bool lone) {
    MimePartView view;
    view.header = held->header;
    std::string headers = held->headers;
    if (lone) {
      view.header.partType = MIME_PART_BODY;
      const auto [at, end] = HeaderField(headers, "Content-Type");
      if (at != std::string::npos) headers.replace(at, end - at, "Content-Type: text/plain\r\n");
    }
    view.boundary = held->boundary;
    view.headers = headers;
    view.body = held->body;
    write(&view);
    held.reset();
  };
  const STATUS walk = WalkMimeParts(note, itemName, [&](const MimePartView* part) {
    ++index;
    // A multipart kept as one body holds its parts as lines when its boundary's delimiter
    // stands in it (a nesting deeper than the import keeps apart); without a boundary, or one
    // its lines never meet, it holds no part: it is the one text it shows, and goes out so, or
    // readers find no text in it.
    std::string asText;
    MimePartView lone;
    if (part && part->header.partType == MIME_PART_BODY && (part->header.flags & MIME_PART_HAS_HEADERS) &&
        !html) {
      const std::string type = HeaderValue(part->headers, "Content-Type");
      std::string_view t = type;
      while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
      const auto [at, end] = HeaderField(part->headers, "Content-Type");
      const std::string boundary = MimeHeaderParameter(type, "boundary");
      const std::string delimiter = "--" + boundary;
      bool holdsParts = false;
      for (size_t met = 0; !boundary.empty() && !holdsParts &&
                           (met = part->body.find(delimiter, met)) != std::string_view::npos;
           ++met)
        holdsParts = met == 0 || part->body[met - 1] == '\n';
      if (t.size() >= 10 && strncasecmp(t.data(), "multipart/", 10) == 0 && at != std::string::npos && !holdsParts) {
        asText = std::string(part->headers);
        asText.replace(at, end - at, "Content-Type: text/plain\r\n");
        lone = *part;
        lone.headers = asText;
        part = &lone;
      }
    }
    if (held) {
      const bool closes = part && part->header.partType == MIME_PART_EPILOG;
      writeHeld(closes);
      if (closes) return out.status() == NOERROR;
    }
    if (part && !html && part->header.partType == MIME_PART_PROLOG && (part->header.flags & MIME_PART_HAS_HEADERS) &&
        !(part->header.flags & MIME_PART_BODY_IN_DBOBJECT)) {
      held = Held{part->header, std::string(part->boundary), std::string(part->headers), std::string(part->body)};
      return true;
    }
    write(part);
    return out.status() == NOERROR;
  });
  if (held) writeHeld(true);  // no part and no closing delimiter after it either
  return walk ? walk : first;
}

// A name for a spilled body that no attachment of the note has yet.
std::string SpillName(NOTEHANDLE note, const char* wanted) {
  auto taken = [&](const std::string& n) {
    return FindAttachmentByName(note, n.c_str(), n.size(), nullptr, 0) == NOERROR;
  };
  std::string ext;
  if (wanted && *wanted) {
    const std::string safe = LmbcsFromUtf8(SafeBaseName(Utf8FromLmbcs(wanted), "mimepart"));
    if (safe.size() <= 255 && !taken(safe)) return safe;
    const size_t dot = safe.rfind('.');
    if (dot != std::string::npos && safe.size() - dot <= 10) ext = safe.substr(dot);
  }
  for (unsigned n = 1;; ++n) {
    std::string candidate = "mimepart" + std::to_string(n) + ext;
    if (!taken(candidate)) return candidate;
  }
}

}  // namespace

bool ReadMimePartValue(const void* value, DWORD length, MimePartView* part) {
  if (!value || !part) return false;
  const WORD headerSize = ODSLength(_MIME_PART);
  if (length < headerSize) return false;
  const void* at = value;
  MIME_PART h{};
  if (ODSReadMemory(&at, _MIME_PART, &h, 1) != NOERROR) return false;
  const DWORD texts = length - headerSize;
  if (DWORD(h.boundaryLength) + h.headersLength > h.byteCount || h.byteCount > texts) return false;
  const char* p = static_cast<const char*>(at);
  part->header = h;
  part->boundary = std::string_view(p, h.boundaryLength);
  part->headers = std::string_view(p + h.boundaryLength, h.headersLength);
  part->body = std::string_view(p + h.boundaryLength + h.headersLength,
                                h.byteCount - h.boundaryLength - h.headersLength);
  return true;
}

STATUS WalkMimeParts(NOTEHANDLE note, const char* itemName,
                     const std::function<bool(const MimePartView*)>& visit) {
  BLOCKID item{}, value{};
  WORD type = 0;
  DWORD length = 0;
  STATUS st = NSFItemInfo(note, itemName, MAXWORD, &item, &type, &value, &length);
  if (st) return st;
  for (; !st; st = NSFItemInfoNext(note, item, itemName, MAXWORD, &item, &type, &value, &length)) {
    const BYTE* p = OSLockBlock(BYTE, value);
    MimePartView part;
    const bool ok = p && type == TYPE_MIME_PART && length >= 2 &&
                    ReadMimePartValue(p + 2, length - 2, &part);
    const bool more = visit(ok ? &part : nullptr);
    if (p) OSUnlockBlock(value);
    if (!more) break;
  }
  return NOERROR;
}

const char* MimeItemTypeName(WORD type) {
  return type == TYPE_MIME_PART ? "Mime_Part" : type == TYPE_RFC822_TEXT ? "RFC822_Text" : "Other";
}

STATUS AppendMimePartItem(NOTEHANDLE note, const char* itemName, BYTE partType,
                          std::string_view boundary, std::string_view headers,
                          std::string_view body, DWORD extraFlags) {
  if (!note || !itemName || !*itemName) return ERR_BAD_ARG;
  const WORD headerSize = ODSLength(_MIME_PART);
  const size_t bytes = boundary.size() + headers.size() + body.size();
  if (bytes > MAXWORD || headerSize + bytes > kMimePartValueMax) return ERR_NOT_FIT;
  MIME_PART h{};
  h.version = MIME_PART_VERSION;
  h.flags = extraFlags | (boundary.empty() ? 0 : MIME_PART_HAS_BOUNDARY) |
            (headers.empty() ? 0 : MIME_PART_HAS_HEADERS);
  h.partType = partType;
  h.byteCount = static_cast<WORD>(bytes);
  h.boundaryLength = static_cast<WORD>(boundary.size());
  h.headersLength = static_cast<WORD>(headers.size());
  std::vector<BYTE> value(headerSize + bytes);
  void* at = value.data();
  if (STATUS st = ODSWriteMemory(&at, _MIME_PART, &h, 1)) return st;
  BYTE* p = static_cast<BYTE*>(at);
  for (std::string_view text : {boundary, headers, body}) {
    if (!text.empty()) std::memcpy(p, text.data(), text.size());
    p += text.size();
  }
  return NSFItemAppend(note, kMimePartItemFlags, itemName, MAXWORD, TYPE_MIME_PART, value.data(),
                       static_cast<DWORD>(value.size()));
}

STATUS AppendMimePartItemSpilling(DBHANDLE db, NOTEHANDLE note, const char* itemName,
                                  BYTE partType, std::string_view boundary,
                                  std::string_view headers, std::string_view body,
                                  bool base64Body, const char* attachmentName, DWORD limit) {
  if (limit > kMimePartValueMax) limit = kMimePartValueMax;
  const size_t fixed = ODSLength(_MIME_PART) + boundary.size() + headers.size();
  if (fixed + body.size() <= limit)
    return AppendMimePartItem(note, itemName, partType, boundary, headers, body);
  const std::string name = SpillName(note, attachmentName);
  if (fixed + name.size() > kMimePartValueMax) return ERR_NOT_FIT;
  // The attachment holds the decoded bytes, which readers encode again: a body that does not
  // decode would come back as other bytes than the message carried, so it is refused.
  std::string decoded;
  if (base64Body)
    if (STATUS st = Base64DecodeStrict(body, &decoded)) return st;
  const std::string_view bytes = base64Body ? std::string_view(decoded) : body;
  if (STATUS st = AttachBufferAsFile(db, note, name.c_str(), bytes.data(),
                                     static_cast<DWORD>(bytes.size())))
    return st;
  return AppendMimePartItem(note, itemName, partType, boundary, headers, name,
                            MIME_PART_BODY_IN_DBOBJECT);
}

STATUS AppendRfc822TextItem(NOTEHANDLE note, const char* itemName, WORD itemFlags,
                            std::string_view native, std::string_view headerName,
                            std::string_view headerBody) {
  if (!note || !itemName) return ERR_BAD_ARG;
  constexpr std::string_view kDelimiter = ": ";
  const std::string body = std::string(headerBody) + "\r\n";
  const WORD descSize = ODSLength(_RFC822ITEMDESC);
  const size_t total = descSize + native.size() + headerName.size() + kDelimiter.size() + body.size();
  if (total > kMimePartValueMax) return ERR_NOT_FIT;
  RFC822ITEMDESC d{};
  d.size = descSize;
  d.flags = kRfc822DescriptorFlags;
  d.nativeLength = static_cast<WORD>(native.size());
  d.headerNameLength = static_cast<WORD>(headerName.size());
  d.delimiterLength = static_cast<WORD>(kDelimiter.size());
  d.bodyLength = static_cast<WORD>(body.size());
  std::vector<BYTE> value(total);
  void* at = value.data();
  if (STATUS st = ODSWriteMemory(&at, _RFC822ITEMDESC, &d, 1)) return st;
  BYTE* p = static_cast<BYTE*>(at);
  for (std::string_view text : {native, headerName, kDelimiter, std::string_view(body)}) {
    if (!text.empty()) std::memcpy(p, text.data(), text.size());
    p += text.size();
  }
  return NSFItemAppend(note, itemFlags, itemName, MAXWORD, TYPE_RFC822_TEXT, value.data(),
                       static_cast<DWORD>(value.size()));
}

STATUS WriteMimeItemParts(LSXLsiSession* session, NOTEHANDLE note, BLOCKID item,
                          WORD* partCounter, FILE* file, int htmlBody) {
  MimePartView part;
  if (STATUS st = ItemPart(note, item, &part)) return st;
  Sink out(session, file);
  return WritePart(session, note, part, partCounter, out, htmlBody != 0);
}

STATUS WriteMimeItemsByName(LSXLsiSession* session, NOTEHANDLE note, const char* itemName,
                            FILE* file, int htmlBody) {
  Sink out(session, file);
  const STATUS st = WriteByName(session, note, itemName, out, htmlBody != 0);
  if (file && !st && std::fflush(file) != 0) return ERR_FILE;
  return st ? st : out.status();
}

STATUS CacheMimeItemsByName(LSXLsiSession* session, NOTEHANDLE note, const char* itemName,
                            int htmlBody) {
  return WriteMimeItemsByName(session, note, itemName, nullptr, htmlBody);
}

bool HtmlHoldsContent(std::string_view html) {
  for (size_t i = 0; i < html.size(); ++i) {
    const char c = html[i];
    if (c == '<') {
      if (i + 4 <= html.size() && strncasecmp(html.data() + i, "<img", 4) == 0) return true;
      const bool comment = html.compare(i, 4, "<!--") == 0;
      const size_t end = comment ? html.find("-->", i + 4) : html.find('>', i + 1);
      if (end == std::string_view::npos) return false;
      i = end + (comment ? 2 : 0);
    } else if (c == '&') {
      // A no-break space is as blank as a space.
      if (html.compare(i, 6, "&nbsp;") == 0) i += 5;
      else if (html.compare(i, 6, "&#160;") == 0) i += 5;
      else return true;
    } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\f') {
      return true;
    }
  }
  return false;
}

namespace {

// A part's media type as its readers take it: lower case, without parameters; text/plain when
// the headers name none or no valid one.
std::string ReadMediaType(std::string_view headers) {
  std::string type = ReadableContentType(HeaderValue(headers, "Content-Type"));
  type = type.substr(0, type.find(';'));
  std::string out;
  for (char c : type)
    if (c != ' ' && c != '\t') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out.empty() ? "text/plain" : out;
}

// Whether a part is marked as an attachment: a file the message sends, whatever its type.
bool IsAttached(std::string_view headers) {
  std::string disposition = HeaderValue(headers, "Content-Disposition");
  disposition.erase(0, disposition.find_first_not_of(" \t"));
  return strncasecmp(disposition.c_str(), "attachment", 10) == 0;
}

// Whether a body part shows words of its own where it stands in the message (a text, or a
// message it carries), and is not a file the message sends (no attachment).
bool ShowsWords(std::string_view headers) {
  std::string disposition = HeaderValue(headers, "Content-Disposition");
  disposition.erase(0, disposition.find_first_not_of(" \t"));
  if (strncasecmp(disposition.c_str(), "attachment", 10) == 0) return false;
  const std::string type = ReadMediaType(headers);
  if (type == "message/rfc822") return true;
  // A named text sent inline (notes, a log) shows its words where it stands too.
  return type == "text/plain" || type == "text/html" || type == "text/enriched" || type == "text/richtext";
}

}  // namespace

// The warning for a text part whose base64 is damaged, read as far as it decodes: once per
// session, in the words the conversion uses for the same part (`index` counts from 1).
void WarnDamagedText(LSXLsiSession* session, NOTEHANDLE note, const char* itemName, size_t index,
                     std::string_view headers) {
  std::string type = ReadMediaType(headers).substr(0, 100);
  ShowWarningOnce(session, "Document " + NoteUnidText(note) + ": MIME part " + std::to_string(index) + " (" + type +
                               ") of item " + (itemName ? itemName : "") + ": its base64 is damaged; the text is read as far as it decodes");
}

void WarnTextReading(LSXLsiSession* session, NOTEHANDLE note, const char* itemName, size_t index,
                     std::string_view headers, TextReading reading) {
  std::string label = PartCharsetLabel(headers).substr(0, 60);
  for (char& c : label)
    if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = '?';
  ShowWarningOnce(session, "Document " + NoteUnidText(note) + ": MIME part " + std::to_string(index) + " (" +
                               ReadMediaType(headers).substr(0, 100) + ") of item " + (itemName ? itemName : "") +
                               (reading == TextReading::kUtf8Replacements
                                    ? ": its text is not all UTF-8; each ill-formed sequence reads as U+FFFD"
                                    : ": its text is not in " + (label.empty() ? "US-ASCII" : "'" + label + "'") +
                                          "; it is read as " +
                                          (reading == TextReading::kUtf8 ? "UTF-8" : "windows-1252")));
}

namespace {

// Whether the item's message holds an HTML part (`anyHtml`: one that is no attachment, empty or
// not), and whether a part of them that shows something is all the message shows (the answer).
bool HtmlBodyIsPage(NOTEHANDLE note, const char* itemName, bool* anyHtml) {
  // The parts in message order, each body with the multiparts around it (outermost first).
  struct Body {
    std::vector<size_t> around;
    bool words = false;
    bool attached = false;  // Content-Disposition: attachment
  };
  std::vector<std::string> containerTypes;
  std::vector<size_t> open;
  std::vector<Body> bodies;
  *anyHtml = false;
  size_t html = SIZE_MAX;  // the body that is the page
  WalkMimeParts(note, itemName, [&](const MimePartView* part) {
    if (!part) return true;
    const std::string_view headers =
        (part->header.flags & MIME_PART_HAS_HEADERS) ? part->headers : std::string_view();
    if (part->header.partType == MIME_PART_PROLOG) {
      containerTypes.push_back(ReadMediaType(headers));
      open.push_back(containerTypes.size() - 1);
      return true;
    }
    if (part->header.partType == MIME_PART_EPILOG) {
      if (!open.empty()) open.pop_back();
      return true;
    }
    if (part->header.partType != MIME_PART_BODY) return true;
    bodies.push_back({open, ShowsWords(headers), IsAttached(headers)});
    // An HTML file sent as an attachment is none of the message's text.
    if (html != SIZE_MAX || !IsHtmlBody(*part) || bodies.back().attached) return true;
    *anyHtml = true;
    // An empty alternative is passed over: the reader shows the next one that holds words.
    const PartKind kind = Classify(headers);
    bool found = false;
    if (part->header.flags & MIME_PART_BODY_IN_DBOBJECT) {
      found = true;  // a body too large for its item
    } else if (kind.base64) {
      std::string text;
      DecodeTextBase64(part->body, &text);
      found = HtmlHoldsContent(text);
    } else {
      found = HtmlHoldsContent(kind.quoted ? DecodeQuotedPrintable(part->body) : std::string(part->body));
    }
    if (found) html = bodies.size() - 1;
    else bodies.back().words = false;
    return true;
  });
  if (html == SIZE_MAX) return false;
  // The HTML part is the mail's whole page only when every other part that shows words is
  // another rendering of it (they part ways in a multipart/alternative) or one of its
  // resources (a multipart/related): a text beside it in a mixed message shows words the part
  // lacks, and the page is then the converted message's.
  const std::vector<size_t>& page = bodies[html].around;
  for (size_t i = 0; i < bodies.size(); ++i) {
    if (i == html || !bodies[i].words) continue;
    const std::vector<size_t>& other = bodies[i].around;
    size_t common = 0;
    while (common < page.size() && common < other.size() && page[common] == other[common]) ++common;
    if (common == 0) return false;
    const std::string& type = containerTypes[page[common - 1]];
    if (type != "multipart/alternative" && type != "multipart/related") return false;
  }
  return true;
}

}  // namespace

bool MimeItemsHaveHtmlBody(NOTEHANDLE note, const char* itemName) {
  bool anyHtml = false;
  return HtmlBodyIsPage(note, itemName, &anyHtml);
}

bool MimeItemsHoldHtmlPart(NOTEHANDLE note, const char* itemName) {
  bool anyHtml = false;
  HtmlBodyIsPage(note, itemName, &anyHtml);
  return anyHtml;
}

namespace {

// Text appended to a caller's buffer, cut at a whole character when the room ends; or to a
// string that takes all of it.
class Appender {
 public:
  Appender(char* out, WORD size) : out_(out), size_(size) {
    if (out_ && size_) out_[0] = 0;
  }
  explicit Appender(std::string* all) : all_(all) {}
  bool whole() const { return all_ != nullptr; }
  size_t room() const { return size_ > used_ + 1 ? size_ - used_ - 1 : 0; }
  void Add(std::string_view text) {
    if (all_) {
      all_->append(text);
      return;
    }
    if (!out_ || size_ == 0) return;
    const size_t n = LmbcsFitBytes(text, room());
    std::memcpy(out_ + used_, text.data(), n);
    used_ += n;
    out_[used_] = 0;
  }
  char* end() { return out_ + used_; }
  void Grew(size_t n) { used_ += n; }

 private:
  char* out_ = nullptr;
  WORD size_ = 0;
  size_t used_ = 0;
  std::string* all_ = nullptr;
};

std::string TimeText(const TIMEDATE& td) {
  char text[81];
  WORD length = 0;
  ConvertTIMEDATEToText(nullptr, nullptr, &td, text, sizeof text, &length);
  return std::string(text, length);
}

std::string PairText(const TIMEDATE_PAIR& pair) {
  char text[164];
  WORD length = 0;
  ConvertTIMEDATEPAIRToText(nullptr, nullptr, &pair, text, sizeof text, &length);
  return std::string(text, length);
}

template <typename T>
T Load(const BYTE* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void ValueText(const BYTE* v, DWORD n, WORD type, const char* listSeparator,
               const char* otherText, Appender& out) {
  const std::string sep = listSeparator ? listSeparator : "";
  char number[64];
  switch (type) {
    case TYPE_TEXT:
      out.Add(std::string_view(reinterpret_cast<const char*>(v), n));
      break;
    case TYPE_TEXT_LIST:
      if (out.whole() && n >= 2) {
        // A count, the entries' lengths, then their texts: a value cut short ends the list.
        const DWORD entries = Word(v);
        DWORD at = 2 + 2 * entries;
        for (DWORD i = 0; i < entries && at <= n; ++i) {
          const DWORD size = std::min<DWORD>(Word(v + 2 + 2 * i), n - at);
          if (i) out.Add(sep);
          out.Add(std::string_view(reinterpret_cast<const char*>(v + at), size));
          at += size;
        }
      } else if (out.room() >= 2) {
        const WORD written = TextListToString(v, n, out.end(), sep.c_str(),
                                              static_cast<WORD>(out.room() + 1));
        out.Grew(written);
      }
      break;
    case TYPE_RFC822_TEXT:
      if (n >= ODSLength(_RFC822ITEMDESC)) {
        const WORD native = Word(v + 6);
        const DWORD at = ODSLength(_RFC822ITEMDESC);
        out.Add(std::string_view(reinterpret_cast<const char*>(v + at),
                                 native <= n - at ? native : n - at));
      }
      break;
    case TYPE_NUMBER:
      if (n >= 8) {
        std::snprintf(number, sizeof number, "%g", Load<double>(v));
        out.Add(number);
      }
      break;
    case TYPE_NUMBER_RANGE:
      if (n >= 4 + 8 && (Word(v) > 0 || Word(v + 2) > 0)) {
        std::snprintf(number, sizeof number, "%g", Load<double>(v + 4));
        out.Add(number);
      }
      break;
    case TYPE_TIME:
      if (n >= 8) out.Add(TimeText(Load<TIMEDATE>(v)));
      break;
    case TYPE_TIME_RANGE: {
      if (n < 4) break;
      const DWORD singles = Word(v), pairs = Word(v + 2);
      if (4 + 8ull * singles + 16ull * pairs > n) break;
      bool any = false;
      for (DWORD i = 0; i < singles; ++i, any = true)
        out.Add((any ? sep : std::string()) + TimeText(Load<TIMEDATE>(v + 4 + 8 * i)));
      for (DWORD i = 0; i < pairs; ++i, any = true)
        out.Add((any ? sep : std::string()) +
                PairText(Load<TIMEDATE_PAIR>(v + 4 + 8 * singles + 16 * i)));
      break;
    }
    default:
      out.Add(otherText ? otherText : "");
      break;
  }
}

}  // namespace

namespace {

STATUS ItemsToText(NOTEHANDLE note, const char* itemName, const char* prefix, const char* listSeparator,
                   const char* itemSeparator, const char* otherText, Appender& text) {
  if (!note || !itemName) return ERR_BAD_ARG;
  BLOCKID item{}, value{};
  WORD type = 0;
  DWORD length = 0;
  STATUS st = NSFItemInfo(note, itemName, MAXWORD, &item, &type, &value, &length);
  for (bool first = true; !st; first = false) {
    if (!first && itemSeparator) text.Add(itemSeparator);
    if (prefix) text.Add(prefix);
    const BYTE* v = OSLockBlock(BYTE, value);
    if (v && length >= 2) ValueText(v + 2, length - 2, type, listSeparator, otherText, text);
    if (v) OSUnlockBlock(value);
    st = NSFItemInfoNext(note, item, itemName, MAXWORD, &item, &type, &value, &length);
  }
  // The end of the walk (546, or 772 as another run time answers it) is success.
  return st == ERR_ITEM_NOT_FOUND || st == kNoMoreItemsStatus ? NOERROR : st;
}

}  // namespace

STATUS BodyItemsToText(NOTEHANDLE note, const char* itemName, const char* prefix,
                       const char* listSeparator, const char* itemSeparator,
                       const char* otherText, char* out, WORD size) {
  Appender text(out, size);
  return ItemsToText(note, itemName, prefix, listSeparator, itemSeparator, otherText, text);
}

STATUS BodyItemsToString(NOTEHANDLE note, const char* itemName, const char* prefix,
                         const char* listSeparator, const char* itemSeparator,
                         const char* otherText, std::string* out) {
  Appender text(out);
  return ItemsToText(note, itemName, prefix, listSeparator, itemSeparator, otherText, text);
}

STATUS GetDatabasePathByReplica(LSXLsiSession* session, const TIMEDATE* replicaId, char* out) {
  if (!session || !replicaId || !out) return ERR_FAILURE;
  const STATUS st = NSFDbLocateByReplicaID(0, replicaId, out, kReplicaPathSize);
  if (st)
    std::snprintf(out, kReplicaPathSize, "__%08lX%08lX.nsf",
                  static_cast<unsigned long>(replicaId->Innards[1]),
                  static_cast<unsigned long>(replicaId->Innards[0]));
  return st;
}

std::string MailLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32 + 2);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      if (out.empty() || out.back() != '\r') out += '\r';
      out += '\n';
    } else if (c == '\r') {
      out += '\r';
      if (i + 1 >= text.size() || text[i + 1] != '\n') out += '\n';
    } else {
      out += c;
    }
  }
  return out;
}

namespace {
constexpr size_t kQuotedLine = 76;
bool IsBlankChar(char c) { return c == ' ' || c == '\t'; }
}  // namespace

std::string QuotedPrintable(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  size_t lineLength = 0;
  static const char kHex[] = "0123456789ABCDEF";
  auto put = [&](std::string_view piece) {
    if (lineLength + piece.size() > kQuotedLine - 1) {
      out += "=\n";
      lineLength = 0;
    }
    out += piece;
    lineLength += piece.size();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (c == '\n') {
      out += '\n';
      lineLength = 0;
      continue;
    }
    const bool lineEndNext = i + 1 == text.size() || text[i + 1] == '\n' ||
                             (text[i + 1] == '\r' && i + 2 < text.size() && text[i + 2] == '\n');
    const bool fromLine = lineLength == 0 && c == 'F' && text.substr(i, 5) == "From ";
    if ((c >= 33 && c <= 126 && c != '=' && !fromLine) || (IsBlankChar(static_cast<char>(c)) && !lineEndNext)) {
      const char one[1] = {static_cast<char>(c)};
      put(std::string_view(one, 1));
    } else {
      const char hex[3] = {'=', kHex[c >> 4], kHex[c & 15]};
      put(std::string_view(hex, 3));
    }
  }
  return out;
}

size_t LongestLine(std::string_view text) {
  size_t longest = 0, start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    size_t n = end - start;
    if (n > 0 && text[end - 1] == '\r') --n;
    longest = std::max(longest, n);
    start = end + 1;
  }
  return longest;
}

bool PassesMailLineLimit(std::string_view cte, std::string_view body) {
  while (!cte.empty() && IsBlankChar(cte.front())) cte.remove_prefix(1);
  if ((cte.size() >= 6 && strncasecmp(cte.data(), "base64", 6) == 0) ||
      (cte.size() >= 16 && strncasecmp(cte.data(), "quoted-printable", 16) == 0))
    return false;
  return body.size() > kMailLineMax && LongestLine(body) > kMailLineMax;
}

bool DecodeTextBase64(std::string_view text, std::string* out) {
  if (Base64DecodeStrict(text, out) == NOERROR) return true;
  *out = DecodeBase64Lenient(text);
  return false;
}

std::string NoteUnidText(NOTEHANDLE note) {
  ORIGINATORID oid{};
  if (!note || NSFNoteGetInfo(note, _NOTE_OID, &oid) != NOERROR) return std::string(32, '0');
  char text[40];
  std::snprintf(text, sizeof text, "%08X%08X%08X%08X", unsigned(oid.File.Innards[1]), unsigned(oid.File.Innards[0]),
                unsigned(oid.Note.Innards[1]), unsigned(oid.Note.Innards[0]));
  return text;
}

bool IsSevenBitText(std::string_view body) {
  for (const char c : body)
    if (c == '\0' || static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::string ReadableContentType(std::string_view value) {
  const size_t semicolon = value.find(';');
  std::string_view type = value.substr(0, semicolon);
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t' || type.back() == '\r' || type.back() == '\n'))
    type.remove_suffix(1);
  // "type/subtype", a comment after it allowed.
  const size_t slash = type.find('/');
  if (slash != std::string_view::npos && IsTypeToken(type.substr(0, slash))) {
    std::string_view subtype = type.substr(slash + 1);
    const size_t comment = subtype.find('(');
    if (comment != std::string_view::npos) subtype = subtype.substr(0, comment);
    while (!subtype.empty() && (subtype.back() == ' ' || subtype.back() == '\t')) subtype.remove_suffix(1);
    if (IsTypeToken(subtype)) return std::string(value);
  }
  return "text/plain" + (semicolon == std::string_view::npos ? std::string() : std::string(value.substr(semicolon)));
}

std::string WithReadableContentType(std::string_view headers) {
  const auto [at, end] = HeaderField(headers, "Content-Type");
  if (at == std::string_view::npos) return std::string(headers);
  std::string value;
  for (const char c : headers.substr(at + 13, end - at - 13))
    if (c != '\r' && c != '\n') value += c;
  const std::string readable = ReadableContentType(value);
  if (readable == value) return std::string(headers);
  std::string out(headers);
  out.replace(at, end - at, std::string(headers.substr(at, 13)) + " " + readable + "\r\n");
  return out;
}

// ---- a text part's characters ------------------------------------------------------------

namespace {

bool IsAsciiLabel(const std::string& label) {
  return strcasecmp(label.c_str(), "us-ascii") == 0 || strcasecmp(label.c_str(), "ascii") == 0 ||
         strcasecmp(label.c_str(), "ansi_x3.4-1968") == 0 || strcasecmp(label.c_str(), "iso646-us") == 0;
}

size_t Replacements(std::string_view text) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find("\xEF\xBF\xBD", at)) != std::string_view::npos; at += 3) ++n;
  return n;
}

// The bytes from character set `id` into UTF-8; false when the set cannot be loaded or the
// translation fails.
bool BytesToUtf8(WORD id, std::string_view bytes, std::string* utf8) {
  NLS_PINFO table = nullptr;
  if (NLS_load_charset(id, &table) != NOERROR || !table) return false;
  utf8->clear();
  bool ok = true;
  // In pieces that end at a line end where they can: no character of the sets met in mail
  // lies across one.
  for (size_t from = 0; from < bytes.size() && ok;) {
    size_t end = bytes.size();
    if (end - from > 16384) {
      const size_t nl = bytes.rfind('\n', from + 16384);
      end = nl != std::string_view::npos && nl > from ? nl + 1 : from + 16384;
    }
    const BYTE* in = reinterpret_cast<const BYTE*>(bytes.data() + from);
    const DWORD inLen = static_cast<DWORD>(end - from);
    DWORD need = 0;
    ok = NLS_translate(in, inLen, nullptr, &need, NLS_TARGETISUNICODE, table) == NOERROR;
    if (ok) {
      const size_t at = utf8->size();
      utf8->resize(at + need);
      DWORD written = need;
      ok = NLS_translate(in, inLen, reinterpret_cast<BYTE*>(utf8->data() + at), &written, NLS_TARGETISUNICODE,
                         table) == NOERROR;
      utf8->resize(at + (ok ? written : 0));
    }
    from = end;
  }
  NLS_unload_charset(table);
  return ok;
}

}  // namespace

std::string PartCharsetLabel(std::string_view headers) {
  std::string label = MimeHeaderParameter(MimeHeaderField(headers, "Content-Type"), "charset");
  while (!label.empty() && (label.back() == ' ' || label.back() == '\t')) label.pop_back();
  return label;
}

TextReading PartTextToUtf8(std::string_view label, std::string_view bytes, std::string* utf8) {
  const std::string name(label);
  bool fallBack = false;
  if (name.empty() || IsAsciiLabel(name)) {
    // US-ASCII, said or meant: a byte past it says the label is not the text's.
    fallBack = !IsSevenBitText(bytes) && std::find(bytes.begin(), bytes.end(), '\0') == bytes.end();
    if (!fallBack) utf8->assign(bytes);
  } else if (const WORD id = ReadingCharsetId(name.c_str(), NLS_CS_DEFAULT); id == NLS_CS_DEFAULT) {
    fallBack = true;  // a set nobody knows
  } else if (id == NLS_CS_UTF8) {
    // Bytes that are no UTF-8 under its label read as browsers and mail readers read them: a
    // U+FFFD for each ill-formed sequence.
    if (IsValidUtf8(bytes)) {
      utf8->assign(bytes);
    } else {
      *utf8 = Utf8WithReplacements(bytes);
      return TextReading::kUtf8Replacements;
    }
  } else if (!BytesToUtf8(id, bytes, utf8)) {
    fallBack = true;  // a set without a converter here
  } else if (Replacements(*utf8) > Replacements(bytes) && IsValidUtf8(bytes)) {
    // A set the bytes are not in, and UTF-8 they are: the sender's program wrote UTF-8 under
    // an old label. Bytes in neither keep the label's reading: a text in a multi-byte set
    // with a stray byte reads better so than in windows-1252.
    fallBack = true;
  }
  if (!fallBack) return TextReading::kAsLabelled;
  if (IsValidUtf8(bytes)) {
    utf8->assign(bytes);
    return TextReading::kUtf8;
  }
  if (!BytesToUtf8(NLS_CS_CP1252, bytes, utf8)) utf8->assign(bytes);
  return TextReading::kWindows1252;
}

namespace {
constexpr char kUtf8Meta[] = "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">";
}  // namespace

std::string HtmlDeclaringUtf8(std::string_view html) {
  std::string out(html);
  // Each declaration of the head (an XML declaration's encoding, each meta's charset=) is
  // made to name UTF-8; `declared` tells whether a meta did.
  bool declared = false;
  auto rename = [&](size_t from, size_t to, const char* key) {
    for (size_t at = from; at < to;) {
      const char* found = FindNoCase(out.c_str() + at, key);
      if (!found || size_t(found - out.c_str()) >= to) return;
      const size_t before = size_t(found - out.c_str());
      size_t v = before + std::strlen(key);
      at = v;
      // A key of its own, not the end of a longer name ("data-charset=").
      if (before > 0 && (std::isalnum(static_cast<unsigned char>(out[before - 1])) || out[before - 1] == '-'))
        continue;
      while (v < to && (out[v] == ' ' || out[v] == '\t')) ++v;
      const char quote = v < to && (out[v] == '"' || out[v] == '\'') ? out[v] : 0;
      const size_t start = quote ? v + 1 : v;
      size_t stop = start;
      while (stop < to && (quote ? out[stop] != quote : !std::strchr(" \t\r\n;\"'>/", out[stop]))) ++stop;
      out.replace(start, stop - start, "UTF-8");
      to = to - (stop - start) + 5;
      at = start + 5;
      if (std::strcmp(key, "charset=") == 0) declared = true;
    }
  };
  if (out.compare(0, 5, "<?xml") == 0) {
    const size_t end = out.find("?>");
    if (end != std::string::npos) rename(0, end, "encoding=");
  }
  size_t headEnd = out.size();
  for (const char* end : {"</head", "<body"})
    if (const char* at = FindNoCase(out.c_str(), end)) headEnd = std::min(headEnd, size_t(at - out.c_str()));
  for (size_t at = 0; at < headEnd;) {
    const char* meta = FindNoCase(out.c_str() + at, "<meta");
    if (!meta || size_t(meta - out.c_str()) >= headEnd) break;
    const size_t from = size_t(meta - out.c_str());
    size_t end = out.find('>', from);
    if (end == std::string::npos) end = out.size();
    const size_t size = out.size();
    const std::string tag = out.substr(from, end - from);
    if (FindNoCase(tag.c_str(), "charset=") && !FindNoCase(tag.c_str(), "content=")) {
      // <meta charset>: the form every HTML version knows, an HTML 4.01 reader included.
      out.replace(from, std::min(out.size(), end + 1) - from, kUtf8Meta);
      declared = true;
      end = from + std::strlen(kUtf8Meta) - 1;
    } else {
      rename(from, end, "charset=");
      end += out.size() - size;
    }
    headEnd += out.size() - size;
    at = end + 1;
  }
  // Text of ASCII alone reads the same whatever set a reader assumes: it needs no meta.
  if (declared || IsSevenBitText(out)) return out;
  // None: a meta of its own, at the head's start (after <head>, else <html>, else the
  // document type), where a reader looks for it before any text.
  size_t at = 0;
  for (const char* open : {"<head", "<html", "<!doctype"}) {
    const char* found = FindNoCase(out.c_str(), open);
    if (!found) continue;
    const size_t start = size_t(found - out.c_str());
    const char next = out.c_str()[start + std::strlen(open)];
    if (next != '>' && next != ' ' && next != '\t' && next != '\r' && next != '\n') continue;
    const size_t end = out.find('>', start);
    if (end == std::string::npos) continue;
    at = end + 1;
    break;
  }
  out.insert(at, kUtf8Meta);
  return out;
}

namespace {

bool IsAtext(unsigned char c) {
  return std::isalnum(c) || (c < 128 && std::strchr("!#$%&'*+-/=?^_`{|}~", c) && c != 0);
}

// `text` as dot-atom text: the characters it may not hold (a dot at either end or beside
// another included) written "=XX", so different texts stay different.
std::string DotAtom(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const bool dotFits = c == '.' && i > 0 && i + 1 < text.size() && text[i - 1] != '.' && text[i + 1] != '.';
    if (IsAtext(c) || dotFits) {
      out += static_cast<char>(c);
    } else {
      out += '=';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string ValidMessageId(std::string_view value) {
  std::string_view id = value;
  while (!id.empty() && (id.front() == ' ' || id.front() == '\t')) id.remove_prefix(1);
  while (!id.empty() && (id.back() == ' ' || id.back() == '\t')) id.remove_suffix(1);
  if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
  const size_t atSign = id.rfind('@');
  if (atSign == std::string_view::npos || atSign == 0 || atSign + 1 == id.size()) return {};
  std::string_view left = id.substr(0, atSign), right = id.substr(atSign + 1);
  // A quoted local part says its characters: the quotes and their escapes go.
  std::string local;
  if (left.size() >= 2 && left.front() == '"' && left.back() == '"') {
    for (size_t i = 1; i + 1 < left.size(); ++i) {
      if (left[i] == '\\' && i + 2 < left.size()) ++i;
      local += left[i];
    }
  } else {
    local.assign(left);
  }
  if (local.empty()) return {};
  std::string domain;
  const bool literal = right.size() >= 2 && right.front() == '[' && right.back() == ']' &&
                       std::all_of(right.begin() + 1, right.end() - 1, [](char c) {
                         const unsigned char u = static_cast<unsigned char>(c);
                         return u > 32 && u < 127 && c != '[' && c != ']' && c != '\\';
                       });
  domain = literal ? std::string(right) : DotAtom(right);
  return "<" + DotAtom(local) + "@" + domain + ">";
}

namespace {

bool IsParameterToken(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s)
    if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 127 ||
        std::strchr("()<>@,;:\\\"/[]?=", c))
      return false;
  return true;
}

std::string TrimmedBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

// RFC 2231's extended value of UTF-8 text: utf-8'' and the bytes past the token's characters
// percent-encoded.
std::string ExtendedValue(std::string_view utf8) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "utf-8''";
  for (const char ch : utf8) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c > ' ' && c < 127 && !std::strchr("()<>@,;:\\\"/[]?=*'%", ch)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string CleanParameters(std::string_view value) {
  // The pieces between semicolons that stand outside quotes.
  std::vector<std::string> pieces(1);
  bool quoted = false;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (quoted && c == '\\' && i + 1 < value.size()) {
      pieces.back() += c;
      pieces.back() += value[++i];
      continue;
    }
    if (c == '"') quoted = !quoted;
    if (c == ';' && !quoted) {
      pieces.emplace_back();
      continue;
    }
    pieces.back() += c;
  }
  bool changed = false;
  std::string out = TrimmedBlanks(pieces[0]);
  std::vector<std::string> seen;
  for (size_t i = 1; i < pieces.size(); ++i) {
    const std::string piece = TrimmedBlanks(pieces[i]);
    const size_t eq = piece.find('=');
    if (piece.empty() || eq == std::string::npos) {
      // An empty piece (a stray semicolon) goes; a piece that is no parameter stays.
      if (!piece.empty()) out += "; " + piece;
      changed = changed || piece.empty();
      continue;
    }
    std::string name = TrimmedBlanks(std::string_view(piece).substr(0, eq));
    std::string raw = TrimmedBlanks(std::string_view(piece).substr(eq + 1));
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A parameter given twice: readers take the first.
    if (std::find(seen.begin(), seen.end(), lower) != seen.end()) {
      changed = true;
      continue;
    }
    seen.push_back(lower);
    // Its text: a quoted string read back (what follows its closing quote is junk no reader
    // takes: `charset="UTF-8"\r\n` is read as UTF-8), else the bytes as they stand.
    std::string text;
    bool wasQuoted = false, junk = false;
    if (raw.size() >= 2 && raw.front() == '"') {
      size_t k = 1;
      for (; k < raw.size() && raw[k] != '"'; ++k) {
        if (raw[k] == '\\' && k + 1 < raw.size()) ++k;
        text += raw[k];
      }
      wasQuoted = k < raw.size();
      junk = wasQuoted && k + 1 < raw.size();
      if (!wasQuoted) text = raw;
    } else {
      text = raw;
    }
    if (lower == "charset") {
      // A set's name is a token: the text is read up to a blank, and that is the set the text
      // was read in.
      const size_t blank = text.find_first_of(" \t");
      if (!wasQuoted && blank != std::string::npos) {
        text.resize(blank);
        junk = true;
      }
    }
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) {
      const unsigned char u = static_cast<unsigned char>(c);
      return (u >= ' ' && u < 127) || c == '\t';
    });
    if (!IsParameterToken(name) || name.back() == '*') {
      out += "; " + piece;  // an extended parameter, or no name a reader could read: as it came
    } else if (!ascii) {
      // 8-bit bytes in a header: UTF-8 (valid) or windows-1252 text, as RFC 2231 writes it.
      std::string utf8;
      if (IsValidUtf8(text)) utf8 = text;
      else if (!BytesToUtf8(NLS_CS_CP1252, text, &utf8)) utf8 = text;
      out += "; " + name + "*=" + ExtendedValue(utf8);
      changed = true;
    } else if (!junk && (wasQuoted || IsParameterToken(text))) {
      out += "; " + name + "=" + raw;
    } else {
      // Specials unquoted (the value quoted, as readers read it whole only then), or junk after
      // the value (the value alone).
      std::string q = "\"";
      for (const char c : text) {
        if (c == '"' || c == '\\') q += '\\';
        q += c;
      }
      out += "; " + name + "=" + q + "\"";
      changed = true;
    }
  }
  return changed ? out : std::string(value);
}

std::string WithCleanParameters(std::string_view headers) {
  std::string out(headers);
  for (const char* name : {"Content-Type", "Content-Disposition"}) {
    const auto [at, end] = HeaderField(out, name);
    if (at == std::string_view::npos) continue;
    const std::string value = HeaderValue(out, name);
    const std::string clean = CleanParameters(value);
    if (clean == value) continue;
    out.replace(at, end - at, out.substr(at, std::strlen(name)) + ": " + TrimmedBlanks(clean) + "\r\n");
  }
  return out;
}
