// The MIME part readers of the import: text, pictures and inline attachments of a note's
// native MIME body. See mimeimport.h.
#include "import/mimeimport.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "attachments/attachcopy.h"
#include "attachments/scanner.h"
#include "convert/mail/headerwords.h"
#include "convert/mail/mimeitems.h"
#include "convert/mailfile.h"
#include "convert/mime/message.h"
#include "html/entities.h"
#include "import/newfile.h"
#include "platform/attach.h"
#include "platform/files.h"
#include "platform/hex.h"
#include "platform/item.h"
#include "platform/nls.h"
#include "platform/status.h"
#include "session/base64.h"
#include "session/charset.h"
#include "session/escape.h"
#include "session/notesaccess.h"
#include "session/messages.h"
#include "session/session.h"
#include "tolva/session.h"

namespace {

// ---- texts --------------------------------------------------------------------------------

size_t FindNoCase(std::string_view hay, std::string_view needle, size_t from = 0) {
  if (needle.empty() || hay.size() < needle.size()) return std::string_view::npos;
  for (size_t i = from; i + needle.size() <= hay.size(); ++i)
    if (strncasecmp(hay.data() + i, needle.data(), needle.size()) == 0) return i;
  return std::string_view::npos;
}

bool HasNoCase(std::string_view hay, std::string_view needle) {
  return FindNoCase(hay, needle) != std::string_view::npos;
}

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trim(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

// The value of the first header `name` (unfolded: continuation lines joined), "" when absent.
std::string HeaderField(std::string_view headers, std::string_view name) {
  size_t line = 0;
  while (line < headers.size()) {
    size_t end = headers.find('\n', line);
    if (end == std::string_view::npos) end = headers.size();
    std::string_view text = headers.substr(line, end - line);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (text.size() > name.size() && text[name.size()] == ':' && StartsNoCase(text, name)) {
      std::string value(text.substr(name.size() + 1));
      // Continuation lines start with a blank.
      size_t next = end + 1;
      while (next < headers.size() && (headers[next] == ' ' || headers[next] == '\t')) {
        size_t e = headers.find('\n', next);
        if (e == std::string_view::npos) e = headers.size();
        std::string_view more = headers.substr(next, e - next);
        if (!more.empty() && more.back() == '\r') more.remove_suffix(1);
        value += " ";
        value += Trim(more);
        next = e + 1;
      }
      return std::string(Trim(value));
    }
    line = end + 1;
  }
  return {};
}

// A parameter of a structured header value ("charset", "name", "filename"): quoted or not;
// "" when absent. An RFC 2231 "name*=charset''%xx" form is decoded when `extended` asks.
std::string Parameter(std::string_view value, std::string_view name) {
  size_t at = 0;
  while ((at = FindNoCase(value, name, at)) != std::string_view::npos) {
    const bool boundary = at == 0 || value[at - 1] == ';' || value[at - 1] == ' ' || value[at - 1] == '\t';
    size_t p = at + name.size();
    while (p < value.size() && (value[p] == ' ' || value[p] == '\t')) ++p;
    if (!boundary || p >= value.size() || value[p] != '=') {
      at += name.size();
      continue;
    }
    ++p;
    while (p < value.size() && (value[p] == ' ' || value[p] == '\t')) ++p;
    if (p < value.size() && value[p] == '"') {
      std::string out;
      for (++p; p < value.size() && value[p] != '"'; ++p) {
        if (value[p] == '\\' && p + 1 < value.size()) ++p;
        out += value[p];
      }
      return out;
    }
    size_t end = p;
    while (end < value.size() && value[end] != ';' && value[end] != ' ' && value[end] != '\t') ++end;
    return std::string(value.substr(p, end - p));
  }
  return {};
}

// RFC 2231: charset'language'percent-encoded text, into UTF-8.
std::string Rfc2231Value(std::string_view value) {
  const size_t first = value.find('\'');
  const size_t second = first == std::string_view::npos ? first : value.find('\'', first + 1);
  if (second == std::string_view::npos) return std::string(value);
  const std::string charset(value.substr(0, first));
  std::string bytes;
  for (size_t i = second + 1; i < value.size(); ++i) {
    if (int b; value[i] == '%' && i + 2 < value.size() &&
               (b = HexPairValue(value[i + 1], value[i + 2])) >= 0) {
      bytes += static_cast<char>(b);
      i += 2;
    } else {
      bytes += value[i];
    }
  }
  // Through the encoded-word reader, which knows every character set the platform does.
  std::string b64;
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned n = (static_cast<BYTE>(bytes[i]) << 16) | (static_cast<BYTE>(bytes[i + 1]) << 8) |
                       static_cast<BYTE>(bytes[i + 2]);
    b64 += kAlphabet[(n >> 18) & 63];
    b64 += kAlphabet[(n >> 12) & 63];
    b64 += kAlphabet[(n >> 6) & 63];
    b64 += kAlphabet[n & 63];
  }
  if (i < bytes.size()) {
    unsigned n = static_cast<BYTE>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<BYTE>(bytes[i + 1]) << 8;
    b64 += kAlphabet[(n >> 18) & 63];
    b64 += kAlphabet[(n >> 12) & 63];
    b64 += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    b64 += '=';
  }
  if (charset.empty()) return bytes;
  return Utf8FromLmbcs(HeaderValueToLmbcs("=?" + charset + "?B?" + b64 + "?="));
}

// One part item, copied out of the note.
struct PartCopy {
  bool readable = false;
  BYTE partType = 0;
  DWORD flags = 0;
  std::string headers, body;
};

// Every item of the name; 546 when there is none. A multipart whose boundary the message never
// met (its opening item followed at once by its closing one) holds its whole text in its
// preamble: it is read as that one part, as mail readers show it.
STATUS ReadParts(NOTEHANDLE note, const char* itemName, std::vector<PartCopy>* parts) {
  const STATUS st = WalkMimeParts(note, itemName, [&](const MimePartView* v) {
    PartCopy p;
    if (v) {
      p.readable = true;
      p.partType = v->header.partType;
      p.flags = v->header.flags;
      p.headers.assign(v->headers);
      p.body.assign(v->body);
    }
    if (p.readable && p.partType == MIME_PART_EPILOG && !parts->empty() && parts->back().readable &&
        parts->back().partType == MIME_PART_PROLOG) {
      parts->back().partType = MIME_PART_BODY;
      return true;
    }
    parts->push_back(std::move(p));
    return true;
  });
  return st;
}

bool InFile(const PartCopy& p) { return (p.flags & MIME_PART_BODY_IN_DBOBJECT) != 0; }

// The media type of each part ("type/subtype", lower case, without parameters), as a reader of
// the message takes it: a part that declares none, or something that is no media type (a bare
// "text"), is plain text; one that declares none inside a multipart/digest is a message; a
// multipart that holds no parts (no boundary, or one never met) is its text, plain.
std::vector<std::string> MediaTypes(const std::vector<PartCopy>& parts) {
  std::vector<std::string> types(parts.size());
  std::vector<bool> digest;  // for each multipart open around the part: whether it is a digest
  for (size_t i = 0; i < parts.size(); ++i) {
    const PartCopy& p = parts[i];
    if (!p.readable) continue;
    if (p.partType == MIME_PART_EPILOG) {
      if (!digest.empty()) digest.pop_back();
      continue;
    }
    std::string type = Lower(HeaderField(p.headers, "Content-Type"));
    type = std::string(Trim(type.substr(0, type.find(';'))));
    if (type.empty() && !digest.empty() && digest.back()) type = "message/rfc822";
    else if (type.find('/') == std::string::npos) type = "text/plain";
    else if (p.partType == MIME_PART_BODY && StartsNoCase(type, "multipart/")) type = "text/plain";
    if (p.partType == MIME_PART_PROLOG) digest.push_back(type == "multipart/digest");
    types[i] = std::move(type);
  }
  return types;
}

// The bytes of a note attachment (the body of a part kept in one).
STATUS ReadAttachment(NOTEHANDLE note, const std::string& name, std::string* out) {
  BYTE* buffer = nullptr;
  DWORD size = 0;
  const STATUS st = ReadAttachmentToMemory(note, name.c_str(), &buffer, &size, 0);
  if (st) return st;
  out->assign(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return NOERROR;
}

// ---- decoding -----------------------------------------------------------------------------

// Writes decoded bytes into HTML text: UTF-8 sequences kept whole, stray high bytes as
// character references (with the charset flags), markup escaped in a plain part.
struct TextWriter {
  const MimeTextDecode& how;
  std::string& out;
  int open = 0;  // continuation bytes still expected

  void Byte(BYTE b) {
    if (open > 0) {
      if (b >= 0x80 && b < 0xC0) {
        out += static_cast<char>(b);
        --open;
        return;
      }
      open = 0;  // a sequence cut short: the byte stands on its own
    }
    if (how.charsetFlags && b >= 0x80) {
      if (b >= 194 && b <= 223) open = 1;
      else if (b >= 224 && b <= 239) open = 2;
      else if (b >= 240 && b <= 244) open = 3;
      if (open) {
        out += static_cast<char>(b);
        return;
      }
      if (const char* name = html::GetEntityName(b)) {
        out += '&';
        out += name;
        out += ';';
      } else {
        out += "&#" + std::to_string(b) + ";";
      }
      return;
    }
    if (how.plain && !how.raw) {
      if (b == '<') return void(out += "&lt;");
      if (b == '>') return void(out += "&gt;");
      if (b == '&') return void(out += "&amp;");
    }
    out += static_cast<char>(b);
  }
  // A line end of the body: a break in a plain part, a blank in HTML.
  void LineEnd() { out += how.raw ? "\n" : how.plain ? " <br />" : " "; }
  void Nbsp() {
    if (open > 0 || how.raw) return Byte(0xA0);
    out += "&nbsp;";
  }
};

// The byte-order mark of UTF-8 at `i`.
bool BomAt(std::string_view s, size_t i) {
  return i + 2 < s.size() && static_cast<BYTE>(s[i]) == 0xEF && static_cast<BYTE>(s[i + 1]) == 0xBB &&
         static_cast<BYTE>(s[i + 2]) == 0xBF;
}

// Bytes after decoding (base64, binary, none): line ends, BOMs, tabs, non-breaking spaces.
void WriteDecoded(std::string_view bytes, const MimeTextDecode& how, bool nbsp, bool tabs, std::string* out) {
  TextWriter w{how, *out};
  for (size_t i = 0; i < bytes.size(); ++i) {
    const BYTE b = static_cast<BYTE>(bytes[i]);
    if (how.charsetFlags && w.open == 0 && BomAt(bytes, i)) {
      i += 2;
      continue;
    }
    if (b == '\r' || b == '\n') {
      if (b == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
      w.open = 0;
      w.LineEnd();
    } else if (b == '\t' && tabs) {
      out->append("   ");
    } else if (b == 0xA0 && nbsp && w.open == 0) {
      w.Nbsp();
    } else if (b != 0) {
      w.Byte(b);
    }
  }
}

void DecodeQuotedPrintable(std::string_view body, const MimeTextDecode& how, std::string* out) {
  TextWriter w{how, *out};
  size_t i = 0;
  if (StartsNoCase(body, "=EF=BB=BF")) i = 9;
  for (; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '=') {
      // A soft line break: "=" before the line end (blanks a writer left between count too).
      size_t j = i + 1;
      while (j < body.size() && (body[j] == ' ' || body[j] == '\t')) ++j;
      if (j < body.size() && (body[j] == '\r' || body[j] == '\n')) {
        if (body[j] == '\r' && j + 1 < body.size() && body[j + 1] == '\n') ++j;
        i = j;
        continue;
      }
      if (j >= body.size()) break;
      if (const int pair = i + 2 < body.size() ? HexPairValue(body[i + 1], body[i + 2]) : -1;
          pair >= 0) {
        const BYTE b = static_cast<BYTE>(pair);
        i += 2;
        if (b == '\r') {
          // An encoded line end (=0D=0A) is one line end.
          if (i + 3 < body.size() && body[i + 1] == '=' && body[i + 2] == '0' && (body[i + 3] == 'A' || body[i + 3] == 'a'))
            i += 3;
          w.open = 0;
          w.LineEnd();
        } else if (b == '\n') {
          w.open = 0;
          w.LineEnd();
        } else if (b == 0xA0 && w.open == 0) {
          w.Nbsp();
        } else if (b == '\t') {
          out->append("   ");
        } else if (b != 0) {
          w.Byte(b);
        }
        continue;
      }
      w.Byte('=');  // a lone "=" stands for itself
      continue;
    }
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < body.size() && body[i + 1] == '\n') ++i;
      w.open = 0;
      w.LineEnd();
    } else if (c == '\t') {
      out->append("   ");
    } else if (c != 0) {
      w.Byte(static_cast<BYTE>(c));
    }
  }
}

// ---- character sets ---------------------------------------------------------------------

// The piece of `text` from `from` that one translation takes: the rest when it is short, else
// up to a line end or blank near 1,024 bytes (where no multi-byte character or shift state
// of the sets met in mail is open).
size_t PieceEnd(std::string_view text, size_t from) {
  if (text.size() - from <= 1536) return text.size();
  const size_t limit = from + 1024;
  for (size_t i = limit; i > from; --i)
    if (text[i - 1] == '\n' || text[i - 1] == ' ') return i;
  for (size_t i = limit; i < text.size(); ++i)
    if (text[i] == '\n' || text[i] == ' ') return i + 1;
  return text.size();
}

// The text from the character set `id` into UTF-8, in pieces, into a buffer that grows.
STATUS TranslateToUtf8(WORD id, std::string_view text, std::string* out) {
  NLS_PINFO table = nullptr;
  if (NLS_load_charset(id, &table) != NOERROR || !table) return ERR_FAILURE;
  STATUS st = NOERROR;
  out->clear();
  for (size_t from = 0; from < text.size() && !st;) {
    const size_t end = PieceEnd(text, from);
    const BYTE* in = reinterpret_cast<const BYTE*>(text.data() + from);
    const DWORD inLen = static_cast<DWORD>(end - from);
    DWORD need = 0;
    st = NLS_translate(in, inLen, nullptr, &need, NLS_TARGETISUNICODE, table);
    if (!st) {
      const size_t at = out->size();
      out->resize(at + need);
      DWORD written = need;
      st = NLS_translate(in, inLen, reinterpret_cast<BYTE*>(out->data() + at), &written,
                         NLS_TARGETISUNICODE, table);
      out->resize(at + (st ? 0 : written));
    }
    from = end;
  }
  NLS_unload_charset(table);
  return st ? ERR_FAILURE : NOERROR;
}

// ---- the three part readers -------------------------------------------------------------

struct TextRequest {
  std::string contentType;
  bool allowRemote = false;
  NOTEHANDLE note = 0;
  WORD defaultCharset = NLS_CS_UTF8;
  const char* itemName = "";
};

// Says which part of the item does not decode: its status alone (3605) would read as a
// damaged database, where one part of a message is at fault.
void ReportDamagedPart(const char* itemName, size_t index, const PartCopy& part) {
  std::string type = HeaderField(part.headers, "Content-Type");
  type = std::string(Trim(type.substr(0, type.find(';'))));
  if (type.empty()) type = "text/plain";
  std::string encoding = Lower(HeaderField(part.headers, "Content-Transfer-Encoding"));
  std::string what = StartsNoCase(encoding, "base64") ? "invalid base64" : "damaged data";
  if (InFile(part))
    what = "its attachment '" + Utf8FromLmbcs(part.body.substr(0, kMimeAttachmentNameMax)) + "' cannot be read";
  ShowUserMessageF(nullptr, "%s: MIME part %zu (%.*s) of item %s: %s", kProgramName, index + 1,
                   static_cast<int>(std::min<size_t>(type.size(), 100)), type.c_str(), itemName ? itemName : "",
                   what.c_str());
}

// A src= value that names anything but a message part.
bool HasRemoteSource(std::string_view html) {
  for (size_t at = 0; (at = FindNoCase(html, "src=", at)) != std::string_view::npos; at += 4) {
    std::string_view v = html.substr(at + 4);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    if (!v.empty() && (v.front() == '"' || v.front() == '\'')) v.remove_prefix(1);
    if (!StartsNoCase(v, "cid:")) return true;
  }
  return false;
}

bool DelayedImagesOk(NOTEHANDLE note) {
  char ok[4] = "";
  NSFItemGetText(note, "$DelayedImagesOK", ok, sizeof ok);
  return strcasecmp(ok, "ok") == 0;
}

// One text part of media type `own` (MediaTypes): 1028 when it is not one of the wanted kind.
STATUS ReadTextPart(const PartCopy& part, std::string_view own, const TextRequest& request, std::string* text,
                    std::string* charsetOptions) {
  if (!part.readable || part.partType != MIME_PART_BODY) return ERR_BAD_ARG;
  MimeTextDecode how;
  const std::string& type = request.contentType;
  if (type.empty()) {
    how.plain = HasNoCase(HeaderField(part.headers, "Content-Type"), "text/plain");
  } else {
    // The part's own type decides (a part without one is plain text, RFC 2045).
    if (own != Lower(type)) return ERR_BAD_ARG;
    how.plain = own == "text/plain";
  }
  const std::string encoding = Lower(HeaderField(part.headers, "Content-Transfer-Encoding"));
  how.encoding = StartsNoCase(encoding, "quoted-printable") ? MimeEncoding::kQuotedPrintable
                 : StartsNoCase(encoding, "base64")         ? MimeEncoding::kBase64
                 : StartsNoCase(encoding, "binary")         ? MimeEncoding::kBinary
                                                            : MimeEncoding::kNone;
  std::string charset = Parameter(HeaderField(part.headers, "Content-Type"), "charset").substr(0, 20);
  for (char c : std::string("\r\n'\"<>"))
    if (charset.find(c) != std::string::npos) charset.erase(charset.find(c));
  charsetOptions->clear();
  if (charset.empty() && request.defaultCharset != NLS_CS_UTF8 && request.defaultCharset != 0) {
    // The caller's character set for parts that name none.
    if (const char* given = CharsetNameFromId(request.defaultCharset, nullptr)) charset = given;
  }
  if (!charset.empty()) {
    *charsetOptions = "Charset='" + charset + "'";
    how.charsetFlags = HasNoCase(charset, "ascii") || (HasNoCase(charset, "utf") && !HasNoCase(charset, "16"));
  } else {
    how.charsetFlags = true;
  }
  std::string stored;
  std::string_view body = part.body;
  if (InFile(part) && body.find('<') == std::string_view::npos) {
    const std::string name(body.substr(0, kMimeAttachmentNameMax));
    if (STATUS st = ReadAttachment(request.note, name, &stored)) return st;
    body = stored;
    // A spilled base64 body is kept decoded.
    if (how.encoding == MimeEncoding::kBase64) how.encoding = MimeEncoding::kBinary;
  }
  const WORD id = charset.empty() ? NLS_CS_UTF8 : CharsetIdFromName(charset.c_str(), NLS_CS_UTF8);
  const bool translate = id != NLS_CS_DEFAULT && id != NLS_CS_UTF8 && id != NLS_CS_ASCII;
  how.raw = how.plain && translate;
  std::string decoded;
  if (STATUS st = DecodeMimeTextBody(body, how, &decoded)) return st;
  if (!request.allowRemote && HasRemoteSource(decoded) && !DelayedImagesOk(request.note))
    return kRemoteImageRefused;
  // The character set: translated into UTF-8 unless it is UTF-8 or ASCII already.
  if (!translate) {
    if (charset.empty()) *charsetOptions = "Charset='UTF-8' ";
    *text = std::move(decoded);
    return NOERROR;
  }
  std::string translated;
  if (STATUS st = TranslateToUtf8(id, decoded, &translated)) return st;
  if (how.raw) {
    // Now that the text is UTF-8 the plain part becomes HTML.
    MimeTextDecode html;
    html.plain = true;
    html.charsetFlags = true;
    DecodeMimeTextBody(translated, html, &decoded);
    translated = std::move(decoded);
  }
  *text = std::move(translated);
  *charsetOptions = "CharEncoding='utf8' ";
  return NOERROR;
}

STATUS ScanText(const std::vector<PartCopy>& parts, const std::vector<std::string>& types, const TextRequest& request,
                std::string* text, std::string* charsetOptions, bool* otherKinds, size_t* taken) {
  if (!parts.front().readable) return ERR_BAD_ARG;
  *otherKinds = false;
  for (size_t i = 0; i < parts.size(); ++i) {
    const PartCopy& p = parts[i];
    const STATUS st = ReadTextPart(p, types[i], request, text, charsetOptions);
    if (st == NOERROR) {
      *taken = i;
      return NOERROR;
    }
    if (st == ERR_BAD_ARG) {
      *otherKinds = true;
      continue;
    }
    // A refused picture or a damaged body is the answer; other parts are passed over.
    if (st == ERR_INVALID_DATA && request.itemName) ReportDamagedPart(request.itemName, i, p);
    if (st == kRemoteImageRefused || st == ERR_INVALID_DATA || st == ERR_FAILURE || st == ERR_MEMORY) return st;
  }
  return ERR_ITEM_NOT_FOUND;
}

WORD ImageKind(const std::string& type) {
  if (type == "image/gif") return kMimeImageGif;
  if (type == "image/jpg" || type == "image/jpeg" || type == "image/pjpeg") return kMimeImageJpeg;
  if (type == "image/png" || type == "image/x-png") return kMimeImagePng;
  return kMimeImageNone;
}

std::string Unbracketed(std::string v) {
  v = std::string(Trim(v));
  const size_t open = v.find('<');
  const size_t close = v.find('>', open == std::string::npos ? 0 : open);
  if (open != std::string::npos && close != std::string::npos) return v.substr(open + 1, close - open - 1);
  return v;
}

STATUS ReadImagePart(LSXLsiSession* session, NOTEHANDLE note, const PartCopy& part, ImportMimeParts* parts) {
  if (!part.readable || part.partType != MIME_PART_BODY || part.headers.empty() ||
      part.body.size() >= kMimeInlinePartLimit || !HasNoCase(part.headers, "image/"))
    return ERR_ITEM_NOT_FOUND;
  const std::string contentType = HeaderField(part.headers, "Content-Type");
  std::string type = Lower(Trim(contentType.substr(0, contentType.find(';'))));
  if (!StartsNoCase(type, "image/")) return NOERROR;  // no picture kind: nothing added
  const WORD kind = ImageKind(type);
  if (kind == kMimeImageNone) {
    const char* program = session ? session->programName : "";
    if (HasNoCase(part.headers, "image/svg"))
      ShowUserMessageF(session, "%s: Rendering skipped due to SVG images", program);
    else
      ShowUserMessageF(session, "%s: Rendering skipped due to unsupported image type '%.*s'", program,
                       static_cast<int>(std::min<size_t>(type.size(), 200)), type.c_str());
    return kContentRefused;
  }
  const bool base64 = StartsNoCase(Lower(HeaderField(part.headers, "Content-Transfer-Encoding")), "base64");
  ImportMimePart entry;
  entry.type = kind;
  const std::string idHeader = HeaderField(part.headers, "Content-ID");
  if (idHeader.find('<') != std::string::npos && idHeader.find('>') != std::string::npos)
    entry.content_id = Unbracketed(idHeader);
  entry.content_name = LmbcsFromUtf8(Parameter(contentType, "name"));
  const std::string fileName = MimePartFileName(part.headers);
  if (InFile(part) && part.body.find('<') == std::string::npos) {
    // The bytes lie in a note attachment (kept decoded there); it stays in the note.
    const std::string raw = part.body.substr(0, kMimeAttachmentNameMax);
    std::string converted = LmbcsFromUtf8(raw);
    if (converted.empty()) converted = raw;
    if (STATUS st = ReadAttachment(note, converted, &entry.data)) return st;
    entry.from_file = true;
    entry.file_name = converted;
    if (converted != raw) entry.second_name = raw;
  } else {
    if (base64) {
      if (STATUS st = DecodeMimeBase64(part.body, &entry.data)) return st;
    } else {
      entry.data = part.body;
    }
    entry.second_name = Unbracketed(idHeader);
    entry.file_name = LmbcsFromUtf8(fileName);
    // A picture the message also left as a note attachment takes the attachment's bytes; the
    // attachment goes when the conversion succeeds.
    if (HasNoCase(HeaderField(part.headers, "Content-Disposition"), "attachment") && !entry.file_name.empty()) {
      std::string attached;
      if (ReadAttachment(note, entry.file_name, &attached) == NOERROR) {
        entry.data = std::move(attached);
        entry.replaced_attachment = entry.file_name;
        entry.from_file = true;
      }
    }
  }
  if (entry.data.empty()) return NOERROR;
  parts->push_back(std::move(entry));
  return NOERROR;
}

// Reads exactly `n` bytes; false at an early end or a failure.
bool ReadExactly(int fd, BYTE* out, size_t n) {
  for (size_t at = 0; at < n;) {
    const ssize_t got = ::read(fd, out + at, n - at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    at += size_t(got);
  }
  return true;
}

// Streams a note attachment into a new file of the folder (import/newfile.h: never over or
// through anything already there), so that a large file of the message never has to be held
// whole (or finds the file among those it would be named, holding its bytes already); *chosen
// gets the file's name. False when the attachment or the file cannot be had.
bool ExtractNewFile(NOTEHANDLE note, const std::string& attachment, const std::string& folder,
                    const std::string& name, std::string* chosen) {
  BLOCKID item{};
  if (!FindFileAttachment(note, attachment, &item)) return false;
  // A file of the folder that holds the attachment's bytes already is that file.
  DWORD size = 0;
  const long long bytes = GetAttachmentSize(0, note, attachment.c_str(), &size, 1) == NOERROR ? size : -1;
  const std::string existing = ExistingCopyIn(folder, name, bytes, [&](int fd) {
    int in = fd;
    const STATUS compared = NSFNoteExtractWithCallback(
        note, item, nullptr, 0,
        [](const BYTE* bytes, DWORD length, void* ctx) -> STATUS {
          std::vector<BYTE> file(length);
          return ReadExactly(*static_cast<int*>(ctx), file.data(), length) &&
                         std::memcmp(file.data(), bytes, length) == 0
                     ? NOERROR
                     : ERR_FAILURE;
        },
        &in);
    BYTE more = 0;
    return compared == NOERROR && ::read(fd, &more, 1) == 0;
  });
  if (!existing.empty()) {
    *chosen = existing;
    return true;
  }
  const int fd = CreateNewFileIn(folder, name, chosen);
  if (fd < 0) return false;
  int out = fd;
  const STATUS copied = NSFNoteExtractWithCallback(
      note, item, nullptr, 0,
      [](const BYTE* bytes, DWORD length, void* ctx) -> STATUS {
        return WriteAllBytes(*static_cast<int*>(ctx), bytes, length) ? NOERROR : ERR_FILE;
      },
      &out);
  return FinishNewFile(fd, folder, *chosen, copied == NOERROR);
}

// The content ids a text names by "cid:" (lower case, as written and percent-decoded).
std::set<std::string> CidReferences(std::string_view text) {
  std::set<std::string> ids;
  for (size_t at = 0; (at = FindNoCase(text, "cid:", at)) != std::string_view::npos;) {
    at += 4;
    size_t end = at;
    while (end < text.size() && std::string_view("\"'<> )\t\r\n").find(text[end]) == std::string_view::npos) ++end;
    const std::string id = Lower(text.substr(at, end - at));
    if (id.empty()) continue;
    ids.insert(id);
    ids.insert(Lower(PercentDecoded(id)));
  }
  return ids;
}

// Whether a picture part is shown by the body text: named by a "cid:" reference through its
// content id, its Content-Type name or its file name, as the picture converter finds it.
bool PictureShown(const PartCopy& part, const std::string& contentId, const std::set<std::string>& shown) {
  for (const std::string& name : {contentId, Parameter(HeaderField(part.headers, "Content-Type"), "name"),
                                  MimePartFileName(part.headers)})
    if (!name.empty() && shown.count(Lower(name))) return true;
  return false;
}

// For each part, whether it lies in another branch of a multipart/alternative that holds the
// `body` part (the plain text beside the HTML the text reader took, a calendar beside both):
// those are renderings of the body, not files of the message. Parts nest by their prolog and
// epilog items; each part has a parent (the prolog of the multipart around it) and a branch
// there, and parents come before their parts, so one pass in order settles every part, however
// deep the nesting.
std::vector<bool> OtherAlternatives(const std::vector<PartCopy>& parts, size_t body) {
  constexpr size_t kNone = static_cast<size_t>(-1);
  std::vector<bool> other(parts.size(), false);
  if (body >= parts.size()) return other;
  std::vector<size_t> parent(parts.size(), kNone), branch(parts.size(), 0);
  std::vector<std::pair<size_t, size_t>> open;  // prolog index, parts met so far
  for (size_t i = 0; i < parts.size(); ++i) {
    const PartCopy& p = parts[i];
    if (p.readable && p.partType == MIME_PART_EPILOG) {
      if (!open.empty()) open.pop_back();
      continue;
    }
    if (!open.empty()) {
      parent[i] = open.back().first;
      branch[i] = open.back().second++;
    }
    if (p.readable && p.partType == MIME_PART_PROLOG) open.emplace_back(i, 0);
  }
  // The multipart/alternative parts around the body, each with the body's branch in it.
  std::vector<size_t> bodyBranch(parts.size(), kNone);
  for (size_t at = body; parent[at] != kNone; at = parent[at])
    if (StartsNoCase(Lower(HeaderField(parts[parent[at]].headers, "Content-Type")), "multipart/alternative"))
      bodyBranch[parent[at]] = branch[at];
  for (size_t i = 0; i < parts.size(); ++i) {
    if (parent[i] == kNone) continue;
    other[i] = other[parent[i]] || (bodyBranch[parent[i]] != kNone && bodyBranch[parent[i]] != branch[i]);
  }
  return other;
}

// Whether a part is one of the message's files. A body part marked as an attachment, or set
// inline with an application/ type or a name, always is. With the message's body known
// (`alternative` tells whether the part is another rendering of it), so is every other body
// part, marked or not: a PDF, a CSV, a forwarded message that a mailer left without a
// Content-Disposition is the message's data all the same, and nothing else would keep it.
bool IsFilePart(const PartCopy& part, bool bodyKnown, bool alternative) {
  if (!part.readable || part.partType != MIME_PART_BODY) return false;
  const std::string disposition = Lower(HeaderField(part.headers, "Content-Disposition"));
  const bool attachment = StartsNoCase(disposition, "attachment");
  if (attachment) return true;
  if (StartsNoCase(disposition, "inline") && (HasNoCase(part.headers, "application/") || HasNoCase(part.headers, "name=")))
    return true;
  return bodyKnown && !alternative;
}

// The bytes of a quoted-printable body: "=XX" is the byte, "=" at a line end a soft break.
std::string QuotedPrintableBytes(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '=') {
      out += body[i];
      continue;
    }
    size_t j = i + 1;
    while (j < body.size() && (body[j] == ' ' || body[j] == '\t')) ++j;
    if (j >= body.size() || body[j] == '\r' || body[j] == '\n') {
      if (j < body.size() && body[j] == '\r' && j + 1 < body.size() && body[j + 1] == '\n') ++j;
      i = j;
      continue;
    }
    if (const int b = i + 2 < body.size() ? HexPairValue(body[i + 1], body[i + 2]) : -1; b >= 0) {
      out += static_cast<char>(b);
      i += 2;
    } else {
      out += '=';  // a lone "=" stands for itself
    }
  }
  return out;
}

STATUS ReadAttachmentPart(NOTEHANDLE note, const PartCopy& part, bool bodyKnown, bool alternative,
                          const std::string& folder,
                          ImportMimeParts* lifted, ImportMimeParts* written, const std::set<std::string>* shown) {
  // The message's files: inline ones, attachments (a small one lies in its part item here,
  // not in a note attachment, and would be lost with the part items), and parts that say
  // neither. Texts with a name (a CSV file, a page) are files like any other.
  if (!IsFilePart(part, bodyKnown, alternative)) return ERR_ITEM_NOT_FOUND;
  const std::string idHeader = HeaderField(part.headers, "Content-ID");
  const std::string contentId =
      idHeader.find('<') != std::string::npos && idHeader.find('>') != std::string::npos ? Unbracketed(idHeader)
                                                                                         : std::string();
  // A picture the text shows is the picture reader's; one it does not show is a file.
  const std::string type = Lower(HeaderField(part.headers, "Content-Type"));
  if (StartsNoCase(type, "image/") && (!shown || PictureShown(part, contentId, *shown))) return ERR_ITEM_NOT_FOUND;
  // On disk, a picture of the page (one with a content id, not sent as an attachment) that the
  // page does not show stays in the message: the page never showed it, or was pointed at its
  // file already by an earlier run, and a file of it would be one nothing points at.
  if (!folder.empty() && shown && StartsNoCase(type, "image/") && !contentId.empty() &&
      !StartsNoCase(Lower(HeaderField(part.headers, "Content-Disposition")), "attachment"))
    return ERR_ITEM_NOT_FOUND;
  if (InFile(part)) {
    // Already a note attachment (a large file): with a folder its bytes are copied there
    // from the attachment; otherwise, or when that fails, it is listed (no bytes) so that it
    // is kept.
    const std::string attachment = part.body.substr(0, kMimeAttachmentNameMax);
    if (!folder.empty()) {
      std::string name = MimePartFileName(part.headers);
      if (name.empty()) name = Utf8FromLmbcs(attachment);
      if (ExtractNewFile(note, attachment, folder, SafeBaseName(name, "file001"), &name)) {
        if (written) {
          ImportMimePart onDisk;
          onDisk.content_id = contentId;
          onDisk.file_name = name;
          written->push_back(std::move(onDisk));
        }
        return NOERROR;
      }
    }
    ImportMimePart kept;
    kept.from_file = true;
    kept.file_name = attachment;
    lifted->push_back(std::move(kept));
    return NOERROR;
  }
  const std::string encoding = Lower(HeaderField(part.headers, "Content-Transfer-Encoding"));
  // A picture whose bytes the message also left in a note attachment of its name keeps that
  // attachment (the picture reader hands its bytes on from there).
  if (StartsNoCase(type, "image/") && folder.empty()) {
    const std::string attachment = LmbcsFromUtf8(MimePartFileName(part.headers));
    if (!attachment.empty() && HasNoCase(HeaderField(part.headers, "Content-Disposition"), "attachment") &&
        FindAttachmentByName(note, attachment.c_str(), attachment.size(), nullptr, 0) == NOERROR) {
      ImportMimePart kept;
      kept.from_file = true;
      kept.file_name = attachment;
      lifted->push_back(std::move(kept));
      return NOERROR;
    }
  }
  ImportMimePart file;
  if (StartsNoCase(encoding, "base64")) {
    if (STATUS st = DecodeMimeBase64(part.body, &file.data)) return st;
  } else if (StartsNoCase(encoding, "quoted-printable")) {
    file.data = QuotedPrintableBytes(part.body);
  } else {
    file.data = part.body;
  }
  if (file.data.empty()) return NOERROR;
  // The name: a safe base name (no folder, no ".."), "file001" when the part gives none.
  std::string name = SafeBaseName(MimePartFileName(part.headers), "file001");
  file.content_id = contentId;
  if (!folder.empty()) {
    if (WriteNewFileIn(folder, name, file.data, &name)) {
      if (written) {
        ImportMimePart onDisk;
        onDisk.content_id = file.content_id;
        onDisk.file_name = name;
        written->push_back(std::move(onDisk));
      }
      return NOERROR;
    }
  }
  file.type = kMimeImageNone;
  file.file_name = LmbcsFromUtf8(name);
  file.second_name = name;
  lifted->push_back(std::move(file));
  return NOERROR;
}

// ---- messages inside the message --------------------------------------------------------

// How deep messages inside messages are read for their text (a forward of a forward...).
constexpr int kCarriedMessageDepth = 8;

// What is inside <body> of an HTML text (all of it without a body element): the texts of
// several messages go into one page.
std::string_view BodyContent(std::string_view html) {
  const size_t open = FindNoCase(html, "<body");
  if (open == std::string_view::npos) return html;
  const size_t start = html.find('>', open);
  if (start == std::string_view::npos) return html;
  size_t end = FindNoCase(html, "</body", start);
  if (end == std::string_view::npos) end = html.size();
  return html.substr(start + 1, end - start - 1);
}

// The lines naming a message above its text: From, To, Cc, Date and Subject as its header
// says them (encoded words decoded), escaped.
std::string MessageHeading(std::string_view headers) {
  std::string lines;
  for (const char* name : {"From", "To", "Cc", "Date", "Subject"}) {
    const std::string value = HeaderField(headers, name);
    if (value.empty()) continue;
    lines += name;
    lines += ": ";
    AppendXmlEscaped(lines, Utf8FromLmbcs(HeaderValueToLmbcs(value)));
    lines += "<br />";
  }
  return lines.empty() ? lines : "<p>" + lines + "</p>";
}

bool CarriedMessagesText(const std::vector<PartCopy>& parts, const std::vector<std::string>& types,
                         const TextRequest& request, int depth, std::string* html, size_t* only);

// The text of a message as its parts give it: its HTML part (the inside of its body), else its
// plain part, else the messages it carries; false when it has none.
bool MessageText(const std::vector<PartCopy>& parts, const TextRequest& outer, int depth, std::string* html) {
  if (parts.empty()) return false;
  const std::vector<std::string> types = MediaTypes(parts);
  TextRequest request = outer;
  request.itemName = nullptr;  // its parts are no items of the note: nothing to name
  std::string text, charset;
  bool others = false;
  size_t taken = kNoMimePart;
  request.contentType = "text/html";
  if (ScanText(parts, types, request, &text, &charset, &others, &taken) == NOERROR) {
    *html = BodyContent(text);
    return true;
  }
  request.contentType = "text/plain";
  request.allowRemote = true;
  if (ScanText(parts, types, request, &text, &charset, &others, &taken) == NOERROR) {
    *html = std::move(text);
    return true;
  }
  return CarriedMessagesText(parts, types, outer, depth + 1, html, &taken);
}

// The messages a message carries (a forwarded message, each message of a digest), one after
// another, each under its heading. *only gets the index of the message part when there is one,
// kNoMimePart for several. False when it carries none.
bool CarriedMessagesText(const std::vector<PartCopy>& parts, const std::vector<std::string>& types,
                         const TextRequest& request, int depth, std::string* html, size_t* only) {
  if (depth > kCarriedMessageDepth) return false;
  size_t found = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    const PartCopy& p = parts[i];
    if (!p.readable || p.partType != MIME_PART_BODY || types[i] != "message/rfc822") continue;
    std::string stored;
    std::string_view mail = p.body;
    if (InFile(p)) {
      if (ReadAttachment(request.note, std::string(mail.substr(0, kMimeAttachmentNameMax)), &stored) != NOERROR)
        continue;
      mail = stored;
    } else {
      // A message should travel as it is, but some mailers encode it all the same.
      const std::string encoding = Lower(HeaderField(p.headers, "Content-Transfer-Encoding"));
      if (StartsNoCase(encoding, "base64")) {
        if (DecodeMimeBase64(mail, &stored) != NOERROR) continue;
        mail = stored;
      } else if (StartsNoCase(encoding, "quoted-printable")) {
        stored = QuotedPrintableBytes(mail);
        mail = stored;
      }
    }
    std::vector<PartCopy> inner;
    for (MailTextPart& t : SplitMailText(mail)) {
      PartCopy copy;
      copy.readable = true;
      copy.partType = t.partType;
      copy.flags = t.headers.empty() ? 0 : MIME_PART_HAS_HEADERS;
      copy.headers = std::move(t.headers);
      copy.body = std::move(t.body);
      inner.push_back(std::move(copy));
    }
    std::string text;
    MessageText(inner, request, depth, &text);
    if (found++) *html += "<hr />";
    *html += MessageHeading(inner.empty() ? std::string_view() : inner.front().headers);
    *html += text;
    *only = found == 1 ? i : kNoMimePart;
  }
  return found > 0;
}

}  // namespace

STATUS DecodeMimeBase64(std::string_view text, std::string* out) {
  return Base64DecodeStrict(text, out);
}

STATUS DecodeMimeTextBody(std::string_view body, const MimeTextDecode& how, std::string* out) {
  out->clear();
  switch (how.encoding) {
    case MimeEncoding::kQuotedPrintable: DecodeQuotedPrintable(body, how, out); break;
    case MimeEncoding::kBase64: {
      std::string bytes;
      if (STATUS st = DecodeMimeBase64(body, &bytes)) return st;
      WriteDecoded(bytes, how, true, false, out);
      break;
    }
    case MimeEncoding::kBinary: WriteDecoded(body, how, false, false, out); break;
    case MimeEncoding::kNone: WriteDecoded(body, how, false, true, out); break;
  }
  return NOERROR;
}

std::string MimePartFileName(std::string_view headers) {
  const std::string disposition = HeaderField(headers, "Content-Disposition");
  // RFC 2231 first (filename*=, also in numbered pieces), then the plain parameter.
  std::string extended = Parameter(disposition, "filename*");
  if (extended.empty()) {
    for (int i = 0;; ++i) {
      std::string piece = Parameter(disposition, "filename*" + std::to_string(i) + "*");
      if (piece.empty()) piece = Parameter(disposition, "filename*" + std::to_string(i));
      if (piece.empty()) break;
      extended += piece;
    }
  }
  if (!extended.empty()) return Rfc2231Value(extended);
  std::string name = Parameter(disposition, "filename");
  if (name.empty()) name = Parameter(HeaderField(headers, "Content-Type"), "name");
  if (name.empty()) return {};
  // RFC 2047 words, decoded in their character set.
  if (name.find("=?") != std::string::npos) return Utf8FromLmbcs(HeaderValueToLmbcs(name));
  return IsValidUtf8(name) ? name : Utf8FromLmbcs(HeaderValueToLmbcs(name));
}

STATUS ImportMimeText(NOTEHANDLE note, const char* itemName, const char* contentType, bool allowRemote,
                      std::string* text, std::string* charsetOptions, WORD defaultCharset, bool plainFallback,
                      size_t* bodyPart) {
  text->clear();
  charsetOptions->clear();
  size_t taken = kNoMimePart;
  if (bodyPart) *bodyPart = kNoMimePart;
  std::vector<PartCopy> parts;
  if (ReadParts(note, itemName, &parts) != NOERROR || parts.empty()) return ERR_ITEM_NOT_FOUND;
  TextRequest request;
  request.contentType = contentType ? contentType : "";
  request.allowRemote = allowRemote;
  request.note = note;
  request.itemName = itemName;
  request.defaultCharset = defaultCharset;
  bool others = false;
  const std::vector<std::string> types = MediaTypes(parts);
  STATUS st = ScanText(parts, types, request, text, charsetOptions, &others, &taken);
  const bool html = strcasecmp(request.contentType.c_str(), "text/html") == 0;
  if (st == ERR_ITEM_NOT_FOUND && others && plainFallback && html) {
    request.contentType = "text/plain";
    st = ScanText(parts, types, request, text, charsetOptions, &others, &taken);
  }
  // A message without a text of its own (a forwarded message alone, a digest) shows the
  // messages it carries; asked for its HTML part only, it has none.
  if (st == ERR_ITEM_NOT_FOUND && others && (plainFallback || !html)) {
    request.contentType = contentType ? contentType : "";
    if (CarriedMessagesText(parts, types, request, 0, text, &taken)) {
      // The texts are UTF-8, whatever sets their parts were in.
      *charsetOptions = "Charset='UTF-8' ";
      st = NOERROR;
    }
  }
  if (st == ERR_ITEM_NOT_FOUND && others) st = ERR_BAD_ARG;
  if (st == NOERROR && bodyPart) *bodyPart = taken;
  return st;
}

STATUS ImportMimeImages(LSXLsiSession* session, NOTEHANDLE note, const char* itemName,
                        ImportMimeParts* parts) {
  std::vector<PartCopy> copies;
  if (ReadParts(note, itemName, &copies) != NOERROR || copies.empty() || !copies.front().readable)
    return NOERROR;
  for (size_t i = 0; i < copies.size(); ++i) {
    const STATUS st = ReadImagePart(session, note, copies[i], parts);
    if (st == ERR_INVALID_DATA) ReportDamagedPart(itemName, i, copies[i]);
    if (st == kContentRefused || st == ERR_INVALID_DATA) return st;
  }
  return NOERROR;
}

STATUS ImportMimeAttachments(NOTEHANDLE note, const char* itemName, const std::string& folder,
                             ImportMimeParts* lifted, ImportMimeParts* written, const MimeBodyTaken* body) {
  std::vector<PartCopy> copies;
  if (ReadParts(note, itemName, &copies) != NOERROR || copies.empty() || !copies.front().readable)
    return NOERROR;
  std::set<std::string> shown;
  if (body) shown = CidReferences(body->text);
  const bool bodyKnown = body && body->part < copies.size();
  const std::vector<bool> alternatives = OtherAlternatives(copies, bodyKnown ? body->part : kNoMimePart);
  for (size_t i = 0; i < copies.size(); ++i) {
    if (bodyKnown && i == body->part) continue;  // the body itself is no file
    const STATUS st = ReadAttachmentPart(note, copies[i], bodyKnown, alternatives[i], folder, lifted, written,
                                         body ? &shown : nullptr);
    if (st == ERR_INVALID_DATA) ReportDamagedPart(itemName, i, copies[i]);
    if (st != NOERROR && st != ERR_ITEM_NOT_FOUND) return st;
  }
  return NOERROR;
}

namespace {

// The header block without the fields `names` (continuation lines go with their field).
std::string WithoutFields(std::string_view headers, std::initializer_list<std::string_view> names) {
  std::string out;
  bool dropping = false;
  size_t line = 0;
  while (line < headers.size()) {
    size_t end = headers.find('\n', line);
    end = end == std::string_view::npos ? headers.size() : end + 1;
    const std::string_view text = headers.substr(line, end - line);
    const bool continuation = !text.empty() && (text[0] == ' ' || text[0] == '\t');
    if (!continuation) {
      dropping = false;
      for (std::string_view n : names)
        if (text.size() > n.size() && text[n.size()] == ':' && StartsNoCase(text, n)) dropping = true;
    }
    if (!dropping) out.append(text);
    line = end;
  }
  return out;
}

}  // namespace

STATUS ReplaceMimeHtmlBody(NOTEHANDLE note, const char* itemName, const std::string& html) {
  struct Item {
    BYTE partType = 0;
    DWORD flags = 0;
    std::string boundary, headers, body;
  };
  std::vector<Item> items;
  bool damaged = false;
  if (WalkMimeParts(note, itemName, [&](const MimePartView* v) {
        if (!v) {
          damaged = true;
          return false;
        }
        items.push_back({v->header.partType, v->header.flags, std::string(v->boundary),
                         std::string(v->headers), std::string(v->body)});
        return true;
      }) != NOERROR || damaged)
    return damaged ? ERR_INVALID_DATA : ERR_ITEM_NOT_FOUND;
  size_t html_at = items.size();
  for (size_t i = 0; i < items.size() && html_at == items.size(); ++i) {
    if (items[i].partType != MIME_PART_BODY) continue;
    std::string type = Lower(HeaderField(items[i].headers, "Content-Type"));
    type = std::string(Trim(type.substr(0, type.find(';'))));
    if (type == "text/html") html_at = i;
  }
  if (html_at == items.size()) return ERR_BAD_ARG;
  const Item originalHtml = items[html_at];
  Item& part = items[html_at];
  std::string headers = WithoutFields(part.headers, {"Content-Type", "Content-Transfer-Encoding"});
  // The fields go before the empty line that ends the block.
  size_t end = headers.size();
  if (end >= 2 && headers.compare(end - 2, 2, "\r\n") == 0) end -= 2;
  headers.insert(end, "Content-Type: text/html; charset=\"UTF-8\"\r\nContent-Transfer-Encoding: quoted-printable\r\n");
  if (headers.size() < 2 || headers.compare(headers.size() - 4, 4, "\r\n\r\n") != 0) headers += "\r\n";
  std::string body = WithCrLf(QuotedPrintable(html));
  while (body.size() >= 2 && body.compare(body.size() - 2, 2, "\r\n") == 0) body.resize(body.size() - 2);
  part.headers = std::move(headers);
  part.body = std::move(body);
  part.flags &= ~(MIME_PART_BODY_IN_DBOBJECT | MIME_PART_SHARED_DBOBJECT);

  // The old items go in one pass (one by one, each would move the note's later items); when a
  // new one cannot be added, the old ones are written back as they were.
  NSFItemDelete(note, itemName, MAXWORD);
  auto append = [&](const std::vector<Item>& parts, bool spillHtml) {
    STATUS st = NOERROR;
    for (size_t i = 0; i < parts.size() && !st; ++i) {
      const Item& p = parts[i];
      const DWORD extra = p.flags & (MIME_PART_BODY_IN_DBOBJECT | MIME_PART_SHARED_DBOBJECT);
      st = spillHtml && i == html_at
               ? AppendMimePartItemSpilling(0, note, itemName, p.partType, p.boundary, p.headers, p.body, false,
                                            nullptr)
               : AppendMimePartItem(note, itemName, p.partType, p.boundary, p.headers, p.body, extra);
    }
    return st;
  };
  const STATUS st = append(items, true);
  if (st) {
    NSFItemDelete(note, itemName, MAXWORD);
    items[html_at] = originalHtml;
    append(items, false);
  }
  return st;
}
