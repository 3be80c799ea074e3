// The MIME part readers of the import: text, pictures and inline attachments of a note's
// native MIME body. See mimeimport.h.
#include "import/mimeimport.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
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
    std::string type = Lower(MimeHeaderField(p.headers, "Content-Type"));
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

// The note's attachments, indexed at the first look-up, for a reader that looks up a file for
// each part: a search walks every item of the note, and a mail of thousands of parts holds as
// many items. Valid while the note's attachments stay as they are (the readers only read).
class NoteFiles {
 public:
  explicit NoteFiles(NOTEHANDLE note) : note_(note) {}

  // Whether the note holds an attachment of the name (`length` bytes), by the name rule.
  bool Has(const char* name, size_t length) { return Index().Find(name, length) != nullptr; }

  // ReadAttachment through the index: the same file, bytes and answers.
  STATUS Read(const std::string& name, std::string* out) {
    const AttachmentIndex::Entry* found = Index().Find(name.c_str(), std::strlen(name.c_str()));
    if (!found) return ERR_ITEM_NOT_FOUND;
    BYTE* buffer = nullptr;
    DWORD size = 0;
    if (const STATUS st = ReadAttachmentEntryToMemory(note_, *found, &buffer, &size)) return st;
    out->assign(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return NOERROR;
  }

 private:
  const AttachmentIndex& Index() {
    if (!index_) index_ = std::make_unique<AttachmentIndex>(note_);
    return *index_;
  }

  NOTEHANDLE note_;
  std::unique_ptr<AttachmentIndex> index_;
};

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

std::string QuotedPrintableBytes(std::string_view body);

// ---- two-byte text ----------------------------------------------------------------------

// The byte order a UTF-16 character set name gives: 1 big-endian, 2 little-endian, 3 either
// (the byte-order mark decides, big-endian without one, RFC 2781); 0 for other sets.
int Utf16Order(std::string_view charset) {
  const std::string name = Lower(charset);
  if (name == "utf-16be" || name == "utf16be") return 1;
  if (name == "utf-16le" || name == "utf16le") return 2;
  if (name == "utf-16" || name == "utf16" || name == "unicode-1-1" || name == "ucs-2") return 3;
  return 0;
}

void AppendUtf8(std::string* out, unsigned cp) {
  if (cp < 0x80) {
    *out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out += static_cast<char>(0xC0 | (cp >> 6));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out += static_cast<char>(0xE0 | (cp >> 12));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (cp >> 18));
    *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// UTF-16 bytes as UTF-8 (`order` as Utf16Order answers). A leading byte-order mark decides the
// order and is dropped; unpaired surrogates and a last odd byte become U+FFFD.
std::string Utf8FromUtf16(std::string_view bytes, int order) {
  bool big = order != 2;
  size_t i = 0;
  if (bytes.size() >= 2) {
    const BYTE a = static_cast<BYTE>(bytes[0]), b = static_cast<BYTE>(bytes[1]);
    if (a == 0xFE && b == 0xFF) {
      big = true;
      i = 2;
    } else if (a == 0xFF && b == 0xFE) {
      big = false;
      i = 2;
    }
  }
  auto unit = [&](size_t at) {
    const unsigned a = static_cast<BYTE>(bytes[at]), b = static_cast<BYTE>(bytes[at + 1]);
    return big ? (a << 8) | b : (b << 8) | a;
  };
  std::string out;
  out.reserve(bytes.size());
  for (; i + 1 < bytes.size(); i += 2) {
    unsigned cp = unit(i);
    if (cp >= 0xD800 && cp < 0xDC00 && i + 3 < bytes.size()) {
      const unsigned low = unit(i + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        AppendUtf8(&out, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    if (cp >= 0xD800 && cp < 0xE000) cp = 0xFFFD;
    AppendUtf8(&out, cp);
  }
  if (i < bytes.size()) AppendUtf8(&out, 0xFFFD);
  return out;
}

// ---- the three part readers -------------------------------------------------------------

struct TextRequest {
  std::string contentType;
  bool allowRemote = false;
  NOTEHANDLE note = 0;
  WORD defaultCharset = NLS_CS_UTF8;
  const char* itemName = "";
  LSXLsiSession* session = nullptr;  // shows a damaged text's warning once
};

// Says which part of the item does not decode: its status alone (3605) would read as a
// damaged database, where one part of a message is at fault.
void ReportDamagedPart(const char* itemName, size_t index, const PartCopy& part) {
  std::string type = MimeHeaderField(part.headers, "Content-Type");
  type = std::string(Trim(type.substr(0, type.find(';'))));
  if (type.empty()) type = "text/plain";
  std::string encoding = Lower(MimeHeaderField(part.headers, "Content-Transfer-Encoding"));
  std::string what = StartsNoCase(encoding, "base64") ? "invalid base64" : "damaged data";
  if (InFile(part))
    what = "its attachment '" + Utf8FromLmbcs(part.body.substr(0, kMimeAttachmentNameMax)) + "' cannot be read";
  ShowUserMessageF(nullptr, "%s: MIME part %zu (%.*s) of item %s: %s", kProgramName, index + 1,
                   static_cast<int>(std::min<size_t>(type.size(), 100)), type.c_str(), itemName ? itemName : "",
                   what.c_str());
}

// A file of the message whose base64 does not decode is left out: the warning names the
// document, the part and the file, once however often a command reads the message (a dump
// connects to it and exports it, a page and its plain text each convert it).
void ReportLeftOutFile(LSXLsiSession* session, NOTEHANDLE note, const char* itemName, size_t index,
                       const PartCopy& part) {
  std::string type = MimeHeaderField(part.headers, "Content-Type");
  type = std::string(Trim(type.substr(0, type.find(';')))).substr(0, 100);
  if (type.empty()) type = "text/plain";
  const std::string name = MimePartFileName(part.headers).substr(0, 200);
  ShowWarningOnce(session, "Document " + NoteUnidText(note) + ": MIME part " + std::to_string(index + 1) + " (" +
                               type + ") of item " + (itemName ? itemName : "") + ": invalid base64; the file " +
                               (name.empty() ? std::string() : "'" + name + "' ") + "is left out");
}

std::string UnnamedPartName(const PartCopy& part, size_t index);

// A uuencoded file with a line shorter than its length says is kept as mail readers read it
// (the missing characters blanks); the warning names the document, the part and the file, once
// however often the message is read.
void ReportShortUuencodedFile(LSXLsiSession* session, NOTEHANDLE note, const char* itemName, size_t index,
                              const PartCopy& part, size_t kept) {
  std::string type = MimeHeaderField(part.headers, "Content-Type");
  type = std::string(Trim(type.substr(0, type.find(';')))).substr(0, 100);
  if (type.empty()) type = "text/plain";
  std::string name = MimePartFileName(part.headers).substr(0, 200);
  if (name.empty()) name = UnnamedPartName(part, index);
  ShowWarningOnce(session, "Document " + NoteUnidText(note) + ": MIME part " + std::to_string(index + 1) + " (" +
                               type + ") of item " + (itemName ? itemName : "") + ": the file '" + name +
                               "' does not decode whole (a uuencoded line holds fewer characters than its length "
                               "says); it is kept as mail readers read it, " + std::to_string(kept) + " bytes");
}

// A text part whose base64 is damaged is read as far as it decodes, as mail readers read it;
// the warning names the document and the part, once however often the body is read.
void ReportDamagedText(const TextRequest& request, size_t index, const PartCopy& part) {
  WarnDamagedText(request.session, request.note, request.itemName, index + 1, part.headers);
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
// `damaged` (when given) is set for a base64 body read as far as it decodes; without it such a
// body answers 3605.
// `reading` (when given) gets how the characters were read: against a label that does not
// describe them (one nobody knows, US-ASCII over 8-bit bytes, a set they are not in) they are
// read as UTF-8 when they are valid UTF-8, else as windows-1252.
STATUS ReadTextPart(const PartCopy& part, std::string_view own, const TextRequest& request, std::string* text,
                    std::string* charsetOptions, bool* damaged = nullptr, TextReading* reading = nullptr) {
  if (!part.readable || part.partType != MIME_PART_BODY) return ERR_BAD_ARG;
  MimeTextDecode how;
  const std::string& type = request.contentType;
  if (type.empty()) {
    how.plain = HasNoCase(MimeHeaderField(part.headers, "Content-Type"), "text/plain");
  } else {
    // The part's own type decides (a part without one is plain text, RFC 2045).
    if (own != Lower(type)) return ERR_BAD_ARG;
    how.plain = own == "text/plain";
  }
  const std::string encoding = Lower(MimeHeaderField(part.headers, "Content-Transfer-Encoding"));
  how.encoding = StartsNoCase(encoding, "quoted-printable") ? MimeEncoding::kQuotedPrintable
                 : StartsNoCase(encoding, "base64")         ? MimeEncoding::kBase64
                 : StartsNoCase(encoding, "binary")         ? MimeEncoding::kBinary
                                                            : MimeEncoding::kNone;
  std::string charset = MimeHeaderParameter(MimeHeaderField(part.headers, "Content-Type"), "charset").substr(0, 20);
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
  if (const int order = Utf16Order(charset)) {
    // Two-byte text: its zero bytes and split line ends would not survive the byte-wise
    // decoding below, so it becomes UTF-8 first, in the byte order its mark (or label) says.
    std::string bytes;
    if (how.encoding == MimeEncoding::kBase64) {
      if (!DecodeTextBase64(body, &bytes)) {
        if (!damaged) return ERR_INVALID_DATA;
        *damaged = true;
      }
    } else if (how.encoding == MimeEncoding::kQuotedPrintable) {
      bytes = QuotedPrintableBytes(body);
    } else {
      bytes.assign(body);
    }
    stored = Utf8FromUtf16(bytes, order);
    body = stored;
    how.encoding = MimeEncoding::kBinary;
    how.charsetFlags = true;
    charset = "UTF-8";
    *charsetOptions = "Charset='UTF-8'";
  }
  if (!Utf16Order(charset)) {
    // The bytes as the label would have them read, against what they are.
    std::string bytes;
    bool whole = true;
    if (how.encoding == MimeEncoding::kBase64) whole = DecodeTextBase64(body, &bytes);
    else if (how.encoding == MimeEncoding::kQuotedPrintable) bytes = QuotedPrintableBytes(body);
    else bytes.assign(body);
    std::string utf8;
    const TextReading read = PartTextToUtf8(charset, bytes, &utf8);
    if (read != TextReading::kAsLabelled) {
      if (!whole) {
        if (!damaged) return ERR_INVALID_DATA;
        *damaged = true;
      }
      if (reading) *reading = read;
      stored = std::move(utf8);
      body = stored;
      how.encoding = MimeEncoding::kBinary;
      how.charsetFlags = true;
      charset = "UTF-8";
      *charsetOptions = "Charset='UTF-8'";
    }
  }
  const WORD id = charset.empty() ? NLS_CS_UTF8 : ReadingCharsetId(charset.c_str(), NLS_CS_UTF8);
  const bool translate = id != NLS_CS_DEFAULT && id != NLS_CS_UTF8 && id != NLS_CS_ASCII;
  how.raw = how.plain && translate;
  std::string decoded;
  if (STATUS st = DecodeMimeTextBody(body, how, &decoded, damaged)) return st;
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

constexpr size_t kNoParent = static_cast<size_t>(-1);

std::string_view BodyContent(std::string_view html);

// For each part, the multipart it lies in directly (the index of that multipart's opening
// item), kNoParent at the top.
std::vector<size_t> Parents(const std::vector<PartCopy>& parts) {
  std::vector<size_t> parent(parts.size(), kNoParent);
  std::vector<size_t> open;
  for (size_t i = 0; i < parts.size(); ++i) {
    const PartCopy& p = parts[i];
    if (p.readable && p.partType == MIME_PART_EPILOG) {
      if (!open.empty()) open.pop_back();
      continue;
    }
    if (!open.empty()) parent[i] = open.back();
    if (p.readable && p.partType == MIME_PART_PROLOG) open.push_back(i);
  }
  return parent;
}

bool MarkedAttachment(const PartCopy& p) {
  return p.readable && p.partType == MIME_PART_BODY &&
         StartsNoCase(Trim(MimeHeaderField(p.headers, "Content-Disposition")), "attachment");
}

STATUS ScanText(const std::vector<PartCopy>& parts, const std::vector<std::string>& types, const TextRequest& request,
                std::string* text, std::string* charsetOptions, bool* otherKinds, size_t* taken) {
  if (!parts.front().readable) return ERR_BAD_ARG;
  *otherKinds = false;
  for (size_t i = 0; i < parts.size(); ++i) {
    const PartCopy& p = parts[i];
    // A text marked as an attachment is a file sent along (a report, a log), not the body.
    if (MarkedAttachment(p)) {
      *otherKinds = true;
      continue;
    }
    bool damaged = false;
    TextReading reading = TextReading::kAsLabelled;
    const STATUS st = ReadTextPart(p, types[i], request, text, charsetOptions, &damaged, &reading);
    if (st == NOERROR) {
      // Alternatives come in the order their sender prefers them least to most: of several of
      // one kind a reader shows the last it can (one that shows something).
      size_t chosen = i;
      const std::vector<size_t> parent = Parents(parts);
      if (parent[i] != kNoParent && types[parent[i]] == "multipart/alternative") {
        for (size_t j = i + 1; j < parts.size(); ++j) {
          if (parent[j] != parent[i] || types[j] != types[i] || MarkedAttachment(parts[j])) continue;
          std::string later, laterCharset;
          bool laterDamaged = false;
          TextReading laterReading = TextReading::kAsLabelled;
          if (ReadTextPart(parts[j], types[j], request, &later, &laterCharset, &laterDamaged, &laterReading) !=
                  NOERROR ||
              (types[j] == "text/html" ? !HtmlHoldsContent(BodyContent(later)) : later.empty()))
            continue;
          *text = std::move(later);
          *charsetOptions = std::move(laterCharset);
          damaged = laterDamaged;
          reading = laterReading;
          chosen = j;
        }
      }
      if (damaged) ReportDamagedText(request, chosen, parts[chosen]);
      if (reading != TextReading::kAsLabelled)
        WarnTextReading(request.session, request.note, request.itemName, chosen + 1, parts[chosen].headers, reading);
      *taken = chosen;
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

// The content id a picture part is shown by: its Content-ID, else one made of its place (for a
// picture a body shows inline without naming it).
std::string PictureId(const PartCopy& part, size_t index) {
  const std::string idHeader = MimeHeaderField(part.headers, "Content-ID");
  if (idHeader.find('<') != std::string::npos && idHeader.find('>') != std::string::npos) return Unbracketed(idHeader);
  return "part-" + std::to_string(index + 1) + "@message";
}

STATUS ReadImagePart(LSXLsiSession* session, const PartCopy& part, size_t index,
                     ImportMimeParts* parts, NoteFiles& files) {
  if (!part.readable || part.partType != MIME_PART_BODY || part.headers.empty() ||
      part.body.size() >= kMimeInlinePartLimit || !HasNoCase(part.headers, "image/"))
    return ERR_ITEM_NOT_FOUND;
  const std::string contentType = MimeHeaderField(part.headers, "Content-Type");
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
  const bool base64 = StartsNoCase(Lower(MimeHeaderField(part.headers, "Content-Transfer-Encoding")), "base64");
  ImportMimePart entry;
  entry.type = kind;
  const std::string idHeader = MimeHeaderField(part.headers, "Content-ID");
  entry.content_id = PictureId(part, index);
  entry.content_name = LmbcsFromUtf8(MimeHeaderParameter(contentType, "name"));
  const std::string fileName = MimePartFileName(part.headers);
  if (InFile(part) && part.body.find('<') == std::string::npos) {
    // The bytes lie in a note attachment (kept decoded there); it stays in the note.
    const std::string raw = part.body.substr(0, kMimeAttachmentNameMax);
    std::string converted = LmbcsFromUtf8(raw);
    if (converted.empty()) converted = raw;
    if (STATUS st = files.Read(converted, &entry.data)) return st;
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
    if (HasNoCase(MimeHeaderField(part.headers, "Content-Disposition"), "attachment") && !entry.file_name.empty()) {
      std::string attached;
      if (files.Read(entry.file_name, &attached) == NOERROR) {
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
bool ExtractNewFile(NOTEHANDLE note, const std::string& attachment, NewFileFolder& folder,
                    const std::string& name, std::string* chosen) {
  BLOCKID item{};
  if (!FindFileAttachment(note, attachment, &item)) return false;
  // A file of the folder that holds the attachment's bytes already is that file.
  DWORD size = 0;
  const long long bytes = GetAttachmentSize(0, note, attachment.c_str(), &size, 1) == NOERROR ? size : -1;
  const std::string existing = folder.ExistingCopy(name, bytes, [&](int fd) {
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
  const int fd = folder.Create(name, chosen);
  if (fd < 0) return false;
  int out = fd;
  const STATUS copied = NSFNoteExtractWithCallback(
      note, item, nullptr, 0,
      [](const BYTE* bytes, DWORD length, void* ctx) -> STATUS {
        return WriteAllBytes(*static_cast<int*>(ctx), bytes, length) ? NOERROR : ERR_FILE;
      },
      &out);
  return FinishNewFile(fd, folder.Path(), *chosen, copied == NOERROR);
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
  for (const std::string& name : {contentId, MimeHeaderParameter(MimeHeaderField(part.headers, "Content-Type"), "name"),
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
    if (StartsNoCase(Lower(MimeHeaderField(parts[parent[at]].headers, "Content-Type")), "multipart/alternative"))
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
  const std::string disposition = Lower(MimeHeaderField(part.headers, "Content-Disposition"));
  const bool attachment = StartsNoCase(disposition, "attachment");
  if (attachment) return true;
  if (StartsNoCase(disposition, "inline") && (HasNoCase(part.headers, "application/") || HasNoCase(part.headers, "name=")))
    return true;
  return bodyKnown && !alternative;
}

// Whether a transfer encoding names uuencoding (old mailers and scanners send files so).
bool IsUuencoding(std::string_view encoding) {
  return StartsNoCase(encoding, "x-uuencode") || StartsNoCase(encoding, "x-uue") ||
         StartsNoCase(encoding, "uuencode");
}

// The bytes of a uuencoded body: the lines after "begin MODE NAME" (or from the first line when
// there is none), each a length character and groups of four characters of six bits, up to the
// "end" line, an empty line, a line of length 0, or a line of characters the encoding does not
// use (an "end" cut short, words after the data). A line holding
// fewer characters than its length says is read as mail readers read it: the missing ones are
// blanks (zero bits), which mail transports strip from line ends; *shortLine then says so.
std::string UudecodedBytes(std::string_view body, bool* shortLine) {
  *shortLine = false;
  std::string out;
  size_t at = 0;
  for (size_t probe = 0; probe < body.size();) {
    const size_t eol = std::min(body.find('\n', probe), body.size());
    if (body.substr(probe, 6) == "begin ") {
      at = eol + 1;
      break;
    }
    probe = eol + 1;
  }
  auto six = [](char c) { return (static_cast<unsigned char>(c) - 0x20) & 0x3F; };
  std::string padded;
  while (at < body.size()) {
    size_t eol = std::min(body.find('\n', at), body.size());
    std::string_view line = body.substr(at, eol - at);
    at = eol + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line == "end") break;
    // A line of other characters than the encoding's (an "end" cut short, "e", words after
    // the data) is no line of the file.
    if (std::any_of(line.begin(), line.end(), [](char c) { return c < 0x20 || c > 0x60; })) break;
    const size_t n = six(line[0]);
    if (n == 0) break;
    const size_t need = 1 + (n * 4 + 2) / 3;
    if (line.size() < need) {
      *shortLine = true;
      padded.assign(line);
      padded.append(need - line.size(), ' ');
      line = padded;
    }
    std::string bytes;
    for (size_t i = 1; i + 1 < line.size() && bytes.size() < n; i += 4) {
      const unsigned a = six(line[i]), b = six(line[i + 1]);
      const unsigned c = i + 2 < line.size() ? six(line[i + 2]) : 0, d = i + 3 < line.size() ? six(line[i + 3]) : 0;
      bytes += static_cast<char>((a << 2) | (b >> 4));
      if (bytes.size() < n) bytes += static_cast<char>(((b & 0xF) << 4) | (c >> 2));
      if (bytes.size() < n) bytes += static_cast<char>(((c & 0x3) << 6) | d);
    }
    out += bytes;
  }
  return out;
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

// The name of a file part that gives none: "part" and its place among the part items, with the
// extension its type is known by (a forwarded message "part3.eml", a calendar "part2.ics").
std::string UnnamedPartName(const PartCopy& part, size_t index) {
  std::string type = Lower(MimeHeaderField(part.headers, "Content-Type"));
  type = std::string(Trim(type.substr(0, type.find(';'))));
  static const std::pair<const char*, const char*> kExtensions[] = {
      {"message/rfc822", ".eml"},   {"text/calendar", ".ics"},     {"text/plain", ".txt"},
      {"text/html", ".html"},       {"text/enriched", ".txt"},     {"text/csv", ".csv"},
      {"text/xml", ".xml"},         {"application/pdf", ".pdf"},   {"application/zip", ".zip"},
      {"application/json", ".json"}, {"image/gif", ".gif"},        {"image/jpeg", ".jpg"},
      {"image/png", ".png"},        {"image/svg+xml", ".svg"},     {"text/vcard", ".vcf"},
      {"text/x-vcard", ".vcf"},     {"application/ics", ".ics"},   {"application/pgp-signature", ".asc"}};
  std::string extension = type.empty() ? ".txt" : ".bin";
  for (const auto& [known, ext] : kExtensions)
    if (type == known) extension = ext;
  return "part" + std::to_string(index + 1) + extension;
}

STATUS ReadAttachmentPart(LSXLsiSession* session, NOTEHANDLE note, const char* itemName, const PartCopy& part,
                          size_t index, bool bodyKnown, bool alternative, NewFileFolder& disk, NoteFiles& files,
                          ImportMimeParts* lifted, ImportMimeParts* written, const std::set<std::string>* shown) {
  const std::string& folder = disk.Path();
  // The message's files: inline ones, attachments (a small one lies in its part item here,
  // not in a note attachment, and would be lost with the part items), and parts that say
  // neither. Texts with a name (a CSV file, a page) are files like any other.
  if (!IsFilePart(part, bodyKnown, alternative)) return ERR_ITEM_NOT_FOUND;
  const std::string idHeader = MimeHeaderField(part.headers, "Content-ID");
  const std::string contentId =
      idHeader.find('<') != std::string::npos && idHeader.find('>') != std::string::npos ? Unbracketed(idHeader)
                                                                                         : std::string();
  // A picture the text shows is the picture reader's; one it does not show is a file.
  const std::string type = Lower(MimeHeaderField(part.headers, "Content-Type"));
  if (StartsNoCase(type, "image/") && (!shown || PictureShown(part, contentId, *shown))) return ERR_ITEM_NOT_FOUND;
  // On disk, a picture of the page (one with a content id, not sent as an attachment) that the
  // page does not show stays in the message: the page never showed it, or was pointed at its
  // file already by an earlier run, and a file of it would be one nothing points at.
  if (!folder.empty() && shown && StartsNoCase(type, "image/") && !contentId.empty() &&
      !StartsNoCase(Lower(MimeHeaderField(part.headers, "Content-Disposition")), "attachment"))
    return ERR_ITEM_NOT_FOUND;
  if (InFile(part)) {
    // Already a note attachment (a large file): with a folder its bytes are copied there
    // from the attachment; otherwise, or when that fails, it is listed (no bytes) so that it
    // is kept.
    const std::string attachment = part.body.substr(0, kMimeAttachmentNameMax);
    if (!folder.empty()) {
      std::string name = MimePartFileName(part.headers);
      if (name.empty()) name = Utf8FromLmbcs(attachment);
      if (ExtractNewFile(note, attachment, disk, SafeBaseName(name, UnnamedPartName(part, index)), &name)) {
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
  const std::string encoding = Lower(MimeHeaderField(part.headers, "Content-Transfer-Encoding"));
  // A picture whose bytes the message also left in a note attachment of its name keeps that
  // attachment (the picture reader hands its bytes on from there).
  if (StartsNoCase(type, "image/") && folder.empty()) {
    const std::string attachment = LmbcsFromUtf8(MimePartFileName(part.headers));
    if (!attachment.empty() && HasNoCase(MimeHeaderField(part.headers, "Content-Disposition"), "attachment") &&
        files.Has(attachment.c_str(), attachment.size())) {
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
  } else if (IsUuencoding(encoding)) {
    bool shortLine = false;
    file.data = UudecodedBytes(part.body, &shortLine);
    if (shortLine) ReportShortUuencodedFile(session, note, itemName, index, part, file.data.size());
  } else {
    file.data = part.body;
  }
  // An empty file (an empty __init__.py) is a file like any other: kept and linked.
  // The name: a safe base name (no folder, no ".."), one made of its place and type when the
  // part gives none.
  std::string name = SafeBaseName(MimePartFileName(part.headers), UnnamedPartName(part, index));
  file.content_id = contentId;
  if (!folder.empty()) {
    if (disk.Write(name, file.data, &name)) {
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
    const std::string value = MimeHeaderField(headers, name);
    if (value.empty()) continue;
    lines += name;
    lines += ": ";
    AppendXmlEscaped(lines, Utf8FromLmbcs(HeaderValueToLmbcs(value)));
    lines += "<br />";
  }
  return lines.empty() ? lines : "<p>" + lines + "</p>";
}

// One forwarded message (a message/rfc822 part) at `depth` (1: a message the mail forwards,
// 2: one that message forwards...): its heading, then its body as a reader shows it.
// The parts of it that are files (its attachments, its pictures, what its body does not show)
// go to *files when given.
bool CarriedMessage(const PartCopy& p, const TextRequest& request, int depth, std::string* html,
                    std::vector<PartCopy>* files = nullptr);

// The messages a message carries (a forwarded message, each message of a digest), one after
// another, each under its heading. *only gets the index of the message part when there is one,
// kNoMimePart for several. False when it carries none.
bool CarriedMessagesText(const std::vector<PartCopy>& parts, const std::vector<std::string>& types,
                         const TextRequest& request, int depth, std::string* html, size_t* only) {
  size_t found = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    const PartCopy& p = parts[i];
    if (!p.readable || p.partType != MIME_PART_BODY || types[i] != "message/rfc822") continue;
    std::string text;
    if (!CarriedMessage(p, request, depth + 1, &text)) continue;
    if (found++) *html += "<hr />";
    *html += text;
    *only = found == 1 ? i : kNoMimePart;
  }
  return found > 0;
}

// ---- the body a mail reader shows -------------------------------------------------------

// A text/enriched body as the plain text it reads as: formatting commands dropped ("<<" is
// "<", a <param> goes with its command), a lone line end a blank and each further one a line
// end of its own; inside <nofill> the lines stay as they are.
std::string EnrichedToPlain(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  int nofill = 0, param = 0;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '<') {
      if (i + 1 < text.size() && text[i + 1] == '<') {
        if (!param) out += '<';
        i += 2;
        continue;
      }
      const size_t close = text.find('>', i);
      if (close == std::string_view::npos || close - i > 62) {
        if (!param) out += c;
        ++i;
        continue;
      }
      std::string name = Lower(text.substr(i + 1, close - i - 1));
      const bool ending = !name.empty() && name[0] == '/';
      if (ending) name.erase(0, 1);
      if (name == "param") param += ending ? (param > 0 ? -1 : 0) : 1;
      if (name == "nofill") nofill += ending ? (nofill > 0 ? -1 : 0) : 1;
      i = close + 1;
      continue;
    }
    if (param) {
      ++i;
      continue;
    }
    if (c == '\r' || c == '\n') {
      size_t ends = 0;
      while (i < text.size() && (text[i] == '\r' || text[i] == '\n')) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        ++i;
        ++ends;
      }
      if (nofill) out.append(ends, '\n');
      else if (ends == 1) out += ' ';
      else out.append(ends - 1, '\n');
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

// Where a tag or comment that the HTML leaves open at its end starts ("<p>words</p><a "); npos
// when every one is closed. A quoted attribute value may hold a ">".
size_t UnfinishedTagAt(std::string_view html) {
  size_t i = 0;
  while ((i = html.find('<', i)) != std::string_view::npos) {
    const size_t start = i;
    if (i + 1 >= html.size()) return start;
    const char next = html[i + 1];
    if (html.compare(i, 4, "<!--") == 0) {
      const size_t end = html.find("-->", i + 4);
      if (end == std::string_view::npos) return start;
      i = end + 3;
      continue;
    }
    if (!std::isalpha(static_cast<unsigned char>(next)) && next != '/' && next != '!' && next != '?') {
      ++i;  // a lone "<" is text
      continue;
    }
    char quote = 0;
    bool afterEquals = false;
    for (i = start + 1; i < html.size(); ++i) {
      const char c = html[i];
      if (quote) {
        if (c == quote) quote = 0;
        continue;
      }
      if (c == '>') break;
      if ((c == '"' || c == '\'') && afterEquals) {
        quote = c;
        afterEquals = false;
        continue;
      }
      if (c == '=') afterEquals = true;
      else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') afterEquals = false;
    }
    if (i >= html.size()) return start;
    ++i;
  }
  return std::string_view::npos;
}

// An HTML part whose end was cut inside a tag is read up to the cut; the warning names the
// document, the part and what was left out, once however often the body is read.
void ReportCutHtml(const TextRequest& request, size_t index, std::string_view cut) {
  std::string shown(cut.substr(0, std::min<size_t>(cut.size(), 60)));
  while (!shown.empty() && (shown.back() == '\r' || shown.back() == '\n')) shown.pop_back();
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  if (cut.size() > 60) shown += "...";
  ShowWarningOnce(request.session, "Document " + NoteUnidText(request.note) + ": MIME part " +
                                       std::to_string(index + 1) + " (text/html) of item " + request.itemName +
                                       ": it ends inside a tag; '" + shown + "' is left out");
}

// The name a part gives, for a placeholder: its file or Content-Type name, else its type.
std::string PartLabel(const PartCopy& part, const std::string& type) {
  std::string name = MimePartFileName(part.headers);
  if (name.empty()) name = type;
  return name;
}

// The body of a message as a mail reader shows it, built by walking the multipart tree: of a
// multipart/alternative the richest rendering that shows something, of a multipart/related
// its root, of every other multipart (mixed, digest, ...) each inline part in order: texts as
// text, pictures as pictures, forwarded messages as their heading and text. Parts marked as
// attachments and types no reader shows inline (an application/ type, a calendar) are left
// for the message's files.
class BodyComposer {
 public:
  // `carried`: the depth of the message these parts make (0: the mail itself, 1: a message it
  // forwards...).
  BodyComposer(const std::vector<PartCopy>& parts, const std::vector<std::string>& types, const TextRequest& request,
               int carried = 0)
      : parts_(parts), types_(types), request_(request), carried_(carried), end_(parts.size()),
        placed_(parts.size(), 0) {
    // Each multipart's closing item (the end of the list when it has none).
    std::vector<size_t> open;
    for (size_t i = 0; i < parts.size(); ++i) {
      end_[i] = i;
      if (!parts[i].readable) continue;
      if (parts[i].partType == MIME_PART_PROLOG) {
        end_[i] = parts.size();
        open.push_back(i);
      } else if (parts[i].partType == MIME_PART_EPILOG && !open.empty()) {
        end_[open.back()] = i;
        open.pop_back();
      }
    }
  }

  // Composes the body from the first part; the status of a text part that cannot be read
  // (damaged data, a character set that cannot be loaded), else 0.
  STATUS Compose() {
    if (!parts_.empty()) Render(0, 0, &html_);
    return status_;
  }

  const std::string& Html() const { return html_; }
  // The parts the body shows or passes over as another rendering of what it shows: none of
  // them is one of the message's files.
  const std::vector<char>& Placed() const { return placed_; }
  size_t Pieces() const { return pieces_; }
  // Whether the body shows more than one text: a picture or a forwarded message among them.
  bool ShowsMoreThanText() const { return more_than_text_; }
  // The files of the messages the body shows (their attachments, and what their bodies leave).
  const std::vector<PartCopy>& CarriedFiles() const { return carried_files_; }
  // This message's own parts that its body neither shows nor passes over, and the files of the
  // messages it shows: its files.
  void FilesInto(std::vector<PartCopy>* files) const {
    for (size_t i = 0; i < parts_.size(); ++i)
      if (parts_[i].readable && parts_[i].partType == MIME_PART_BODY && !placed_[i]) files->push_back(parts_[i]);
    files->insert(files->end(), carried_files_.begin(), carried_files_.end());
  }

 private:
  static constexpr int kMaxDepth = 100;
  enum Rank { kNothing = 0, kText = 1, kHtml = 2 };

  // The parts of the multipart opened at `i`, in order.
  std::vector<size_t> Children(size_t i) const {
    std::vector<size_t> kids;
    for (size_t j = i + 1; j < end_[i] && j < parts_.size();) {
      kids.push_back(j);
      j = parts_[j].readable && parts_[j].partType == MIME_PART_PROLOG ? end_[j] + 1 : j + 1;
    }
    return kids;
  }

  int Render(size_t i, int depth, std::string* out) {
    const PartCopy& p = parts_[i];
    if (!p.readable || depth > kMaxDepth) return kNothing;
    if (p.partType == MIME_PART_PROLOG) return Multipart(i, depth, out);
    if (p.partType != MIME_PART_BODY) return kNothing;
    return Leaf(i, out);
  }

  int Multipart(size_t i, int depth, std::string* out) {
    const std::string& type = types_[i];
    const std::vector<size_t> kids = Children(i);
    if (type == "multipart/alternative") {
      // Each rendering tried aside; the richest that shows something wins (the last of equals,
      // the one its sender preferred), and the others are passed over.
      int best = kNothing;
      std::string bestHtml;
      std::vector<char> bestPlaced = placed_;
      std::set<std::string> bestCids = cids_;
      size_t bestPieces = pieces_;
      bool bestMore = more_than_text_;
      std::vector<PartCopy> bestFiles = carried_files_;
      const std::vector<PartCopy> filesBefore = carried_files_;
      const std::vector<char> before = placed_;
      const std::set<std::string> cidsBefore = cids_;
      const size_t piecesBefore = pieces_;
      const bool moreBefore = more_than_text_;
      for (size_t k : kids) {
        placed_ = before;
        cids_ = cidsBefore;
        pieces_ = piecesBefore;
        more_than_text_ = moreBefore;
        carried_files_ = filesBefore;
        std::string piece;
        const int rank = Render(k, depth + 1, &piece);
        if (rank != kNothing && rank >= best) {
          best = rank;
          bestHtml = std::move(piece);
          bestPlaced = placed_;
          bestCids = cids_;
          bestPieces = pieces_;
          bestMore = more_than_text_;
          bestFiles = carried_files_;
        }
      }
      carried_files_ = std::move(bestFiles);
      placed_ = std::move(bestPlaced);
      cids_ = std::move(bestCids);
      pieces_ = bestPieces;
      more_than_text_ = bestMore;
      for (size_t k = i; k <= end_[i] && k < parts_.size(); ++k) placed_[k] = 1;
      *out += bestHtml;
      return best;
    }
    if (type == "multipart/related") {
      // The root (the part start= names, else the first); the others are what it shows.
      if (kids.empty()) return kNothing;
      size_t root = kids.front();
      const std::string start = Unbracketed(MimeHeaderParameter(MimeHeaderField(parts_[i].headers, "Content-Type"), "start"));
      if (!start.empty())
        for (size_t k : kids)
          if (strcasecmp(Unbracketed(MimeHeaderField(parts_[k].headers, "Content-ID")).c_str(), start.c_str()) == 0)
            root = k;
      return Render(root, depth + 1, out);
    }
    int rank = kNothing;
    for (size_t k : kids) {
      std::string piece;
      const int r = Render(k, depth + 1, &piece);
      if (r == kNothing || piece.empty()) continue;
      rank = std::max(rank, r);
      *out += "<div>" + piece + "</div>";
    }
    return rank;
  }

  int Leaf(size_t i, std::string* out) {
    const PartCopy& p = parts_[i];
    const std::string& type = types_[i];
    const std::string disposition = Lower(MimeHeaderField(p.headers, "Content-Disposition"));
    // A forwarded message's own attached message is no file of the mail: its text shows.
    if (StartsNoCase(disposition, "attachment") && !(carried_ > 0 && type == "message/rfc822")) return kNothing;
    if (type == "text/plain" || type == "text/html" || type == "text/enriched" || type == "text/richtext") {
      // A named text sent inline (notes, a log) shows where it stands, as mail readers show
      // it, and stays one of the message's files.
      const bool file = !MimePartFileName(p.headers).empty();
      const int rank = Text(i, type, out);
      if (file && pieces_ > 1) placed_[i] = 0;
      return rank;
    }
    // A forwarded message's pictures are no pictures of the note's message: they are files.
    if (StartsNoCase(type, "image/")) return carried_ > 0 ? kNothing : Picture(i, type, out);
    if (type == "message/rfc822") {
      std::string text;
      if (!CarriedMessage(p, request_, carried_ + 1, &text, &carried_files_)) return kNothing;
      placed_[i] = 1;
      ++pieces_;
      more_than_text_ = true;
      *out += text;
      return kText;
    }
    return kNothing;
  }

  int Text(size_t i, const std::string& type, std::string* out) {
    const PartCopy* part = &parts_[i];
    PartCopy plain;
    TextRequest request = request_;
    request.contentType = type;
    std::string own = type;
    if (type == "text/enriched" || type == "text/richtext") {
      // Read as the plain text it stands for, in its own character set.
      std::string bytes;
      const std::string encoding = Lower(MimeHeaderField(part->headers, "Content-Transfer-Encoding"));
      if (InFile(*part)) return kNothing;
      if (StartsNoCase(encoding, "base64")) {
        if (!DecodeTextBase64(part->body, &bytes)) ReportDamagedText(request_, i, *part);
      } else if (StartsNoCase(encoding, "quoted-printable")) {
        bytes = QuotedPrintableBytes(part->body);
      } else {
        bytes = part->body;
      }
      const std::string charset = MimeHeaderParameter(MimeHeaderField(part->headers, "Content-Type"), "charset");
      plain.readable = true;
      plain.partType = MIME_PART_BODY;
      plain.headers = "Content-Type: text/plain" + (charset.empty() ? std::string() : "; charset=\"" + charset + "\"") +
                      "\r\nContent-Transfer-Encoding: binary\r\n\r\n";
      plain.body = EnrichedToPlain(bytes);
      part = &plain;
      own = request.contentType = "text/plain";
    }
    std::string text, charsetOptions;
    bool damaged = false;
    TextReading reading = TextReading::kAsLabelled;
    const STATUS st = ReadTextPart(*part, own, request, &text, &charsetOptions, &damaged, &reading);
    if (st == kRemoteImageRefused) return kNothing;  // the plain rendering beside it serves
    if (st) return Failed(i, st);
    if (damaged) ReportDamagedText(request_, i, parts_[i]);
    if (reading != TextReading::kAsLabelled)
      WarnTextReading(request_.session, request_.note, request_.itemName, i + 1, parts_[i].headers, reading);
    placed_[i] = 1;
    if (own == "text/html") {
      std::string_view inside = BodyContent(text);
      // Parts stand side by side in one page: a tag or comment left open at a part's end
      // would swallow what follows it, so it goes, named once (a text whose base64 stops
      // short was named as read as far as it decodes already).
      if (const size_t cut = UnfinishedTagAt(inside); cut != std::string_view::npos) {
        if (request_.itemName && !damaged) ReportCutHtml(request_, i, inside.substr(cut));
        inside = inside.substr(0, cut);
      }
      if (!HtmlHoldsContent(inside)) return kNothing;
      for (const std::string& id : CidReferences(inside)) cids_.insert(id);
      ++pieces_;
      out->append(inside);
      return kHtml;
    }
    if (text.empty()) return kNothing;
    ++pieces_;
    *out += text;
    return kText;
  }

  int Picture(size_t i, const std::string& type, std::string* out) {
    const PartCopy& p = parts_[i];
    // A forwarded message's pictures are none of the mail's parts: no link could reach them.
    if (carried_ > 0) return kNothing;
    // Only the kinds the picture reader takes, small enough for it; others are files.
    if (ImageKind(type) == kMimeImageNone || p.body.size() >= kMimeInlinePartLimit) return kNothing;
    const std::string id = PictureId(p, i);
    // A picture a text shows already is not shown twice.
    if (cids_.count(Lower(id))) return kNothing;
    placed_[i] = 1;
    ++pieces_;
    more_than_text_ = true;
    std::string label;
    AppendXmlEscaped(label, PartLabel(p, type));
    std::string bytes;
    const bool base64 = StartsNoCase(Lower(MimeHeaderField(p.headers, "Content-Transfer-Encoding")), "base64");
    if (!InFile(p) && base64 && DecodeMimeBase64(p.body, &bytes) != NOERROR) {
      // Its place shown by its name: the rest of the message is readable all the same.
      if (request_.itemName) ReportDamagedPart(request_.itemName, i, p);
      *out += "[" + label + "]";
      return kText;
    }
    std::string src;
    AppendXmlEscaped(src, id);
    *out += "<img src=\"cid:" + src + "\" alt=\"" + label + "\" />";
    return kText;
  }

  // A text that cannot be read fails the body (the caller's single-text reading names it).
  int Failed(size_t, STATUS st) {
    if (!status_) status_ = st;
    return kNothing;
  }

  const std::vector<PartCopy>& parts_;
  const std::vector<std::string>& types_;
  TextRequest request_;
  int carried_ = 0;
  std::vector<PartCopy> carried_files_;
  std::vector<size_t> end_;
  std::vector<char> placed_;
  std::set<std::string> cids_;
  std::string html_;
  size_t pieces_ = 0;
  bool more_than_text_ = false;
  STATUS status_ = NOERROR;
};

bool CarriedMessage(const PartCopy& p, const TextRequest& request, int depth, std::string* html,
                    std::vector<PartCopy>* files) {
  std::string stored;
  std::string_view mail = p.body;
  if (InFile(p)) {
    if (ReadAttachment(request.note, std::string(mail.substr(0, kMimeAttachmentNameMax)), &stored) != NOERROR)
      return false;
    mail = stored;
  } else {
    // A message should travel as it is, but some mailers encode it all the same.
    const std::string encoding = Lower(MimeHeaderField(p.headers, "Content-Transfer-Encoding"));
    if (StartsNoCase(encoding, "base64")) {
      if (DecodeMimeBase64(mail, &stored) != NOERROR) return false;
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
  *html = MessageHeading(inner.empty() ? std::string_view() : inner.front().headers);
  // Messages deeper than every road reads (kCarriedMessageDepth) show their heading; their
  // text, files and forwards are left out, which the page and a warning say.
  if (depth > kCarriedMessageDepth) {
    *html += "<p>[The text of this message and the messages it forwards are left out: forwards nest deeper than " +
             std::to_string(kCarriedMessageDepth) + " messages here.]</p>";
    ShowWarningOnce(request.session, "Document " + NoteUnidText(request.note) + ": forwards nest deeper than " +
                                         std::to_string(kCarriedMessageDepth) +
                                         " messages; the text, files and forwards of the deeper ones are left out");
    return true;
  }
  TextRequest own = request;
  own.itemName = nullptr;  // its parts are no items of the note: nothing to name
  const std::vector<std::string> types = MediaTypes(inner);
  BodyComposer body(inner, types, own, depth);
  body.Compose();
  if (files) body.FilesInto(files);
  *html += body.Html();
  return true;
}



}  // namespace

STATUS DecodeMimeBase64(std::string_view text, std::string* out) {
  return Base64DecodeStrict(text, out);
}

STATUS DecodeMimeTextBody(std::string_view body, const MimeTextDecode& how, std::string* out, bool* damaged) {
  out->clear();
  switch (how.encoding) {
    case MimeEncoding::kQuotedPrintable: DecodeQuotedPrintable(body, how, out); break;
    case MimeEncoding::kBase64: {
      std::string bytes;
      if (!DecodeTextBase64(body, &bytes)) {
        if (!damaged) return ERR_INVALID_DATA;
        *damaged = true;
      }
      WriteDecoded(bytes, how, true, false, out);
      break;
    }
    case MimeEncoding::kBinary: WriteDecoded(body, how, false, false, out); break;
    case MimeEncoding::kNone: WriteDecoded(body, how, false, true, out); break;
  }
  return NOERROR;
}

STATUS ImportMimeText(NOTEHANDLE note, const char* itemName, const char* contentType, bool allowRemote,
                      std::string* text, std::string* charsetOptions, WORD defaultCharset, bool plainFallback,
                      size_t* bodyPart, LSXLsiSession* session) {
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
  request.session = session;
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

STATUS ComposeMimeBody(NOTEHANDLE note, const char* itemName, bool allowRemote, WORD defaultCharset,
                       MimeBodyComposition* out, LSXLsiSession* session) {
  *out = MimeBodyComposition();
  std::vector<PartCopy> parts;
  if (ReadParts(note, itemName, &parts) != NOERROR || parts.empty()) return ERR_ITEM_NOT_FOUND;
  TextRequest request;
  request.allowRemote = allowRemote;
  request.note = note;
  request.itemName = itemName;
  request.defaultCharset = defaultCharset;
  request.session = session;
  const std::vector<std::string> types = MediaTypes(parts);
  BodyComposer composer(parts, types, request);
  const STATUS st = composer.Compose();
  out->html = composer.Html();
  out->placed = composer.Placed();
  out->pieces = composer.Pieces();
  out->more_than_text = composer.ShowsMoreThanText();
  for (const PartCopy& c : composer.CarriedFiles()) out->carried.emplace_back(c.headers, c.body);
  return st;
}

STATUS ImportMimeImages(LSXLsiSession* session, NOTEHANDLE note, const char* itemName,
                        ImportMimeParts* parts, const MimeBodyTaken* body) {
  std::vector<PartCopy> copies;
  if (ReadParts(note, itemName, &copies) != NOERROR || copies.empty() || !copies.front().readable)
    return NOERROR;
  std::set<std::string> shown;
  if (body) shown = CidReferences(body->text);
  NoteFiles files(note);
  for (size_t i = 0; i < copies.size(); ++i) {
    const STATUS st = ReadImagePart(session, copies[i], i, parts, files);
    if (st == ERR_INVALID_DATA) {
      // A picture that does not decode is left out, the rest of the message shown; it is
      // named once: here when the text shows it by "cid:", else by the reader that placed it
      // (the body, or the message's files).
      const bool placed = body && body->placed && i < body->placed->size() && (*body->placed)[i];
      if (!placed && (!body || PictureShown(copies[i], PictureId(copies[i], i), shown)))
        ReportDamagedPart(itemName, i, copies[i]);
      continue;
    }
    if (st == kContentRefused) return st;
  }
  return NOERROR;
}

STATUS ImportMimeAttachments(NOTEHANDLE note, const char* itemName, const std::string& folder,
                             ImportMimeParts* lifted, ImportMimeParts* written, const MimeBodyTaken* body,
                             LSXLsiSession* session) {
  std::vector<PartCopy> copies;
  if (ReadParts(note, itemName, &copies) != NOERROR || copies.empty() || !copies.front().readable)
    return NOERROR;
  std::set<std::string> shown;
  if (body) shown = CidReferences(body->text);
  const std::vector<std::string> types = MediaTypes(copies);
  const std::vector<char>* placed = body ? body->placed : nullptr;
  const bool bodyKnown = body && (body->part < copies.size() || placed);
  const std::vector<bool> alternatives =
      OtherAlternatives(copies, bodyKnown && !placed ? body->part : kNoMimePart);
  NewFileFolder disk(folder);
  NoteFiles files(note);
  for (size_t i = 0; i < copies.size(); ++i) {
    if (bodyKnown && i == body->part) continue;  // the body itself is no file
    // The parts the body shows, and its other renderings, are no files either.
    if (placed && i < placed->size() && (*placed)[i]) continue;
    const STATUS st = ReadAttachmentPart(session, note, itemName, copies[i], i, bodyKnown, alternatives[i], disk,
                                         files, lifted, written, body ? &shown : nullptr);
    // A part that does not decode is left out of the files (bytes decoded as far as they go
    // would be a file its sender never sent), named once; the message is read all the same.
    if (st == ERR_INVALID_DATA) {
      if (StartsNoCase(types[i], "image/")) ReportDamagedPart(itemName, i, copies[i]);
      else ReportLeftOutFile(session, note, itemName, i, copies[i]);
      continue;
    }
    if (st != NOERROR && st != ERR_ITEM_NOT_FOUND) return st;
  }
  // The files of the messages the body shows: each one a file of the mail, as its own are.
  if (body && body->carried) {
    for (size_t k = 0; k < body->carried->size(); ++k) {
      PartCopy c;
      c.readable = true;
      c.partType = MIME_PART_BODY;
      c.flags = MIME_PART_HAS_HEADERS;
      c.headers = (*body->carried)[k].first;
      c.body = (*body->carried)[k].second;
      const size_t index = copies.size() + k;
      const STATUS st =
          ReadAttachmentPart(session, note, itemName, c, index, true, false, disk, files, lifted, written, &shown);
      if (st == ERR_INVALID_DATA) {
        ReportLeftOutFile(session, note, itemName, index, c);
        continue;
      }
      if (st != NOERROR && st != ERR_ITEM_NOT_FOUND) return st;
    }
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

STATUS ReplaceMimeHtmlBody(NOTEHANDLE note, const char* itemName, const std::string& html, size_t wanted) {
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
  size_t html_at = items.size(), first = items.size();
  // `wanted` counts the items as the readers do: the closing item of a multipart that holds no
  // parts is folded into its opening one (ReadParts).
  for (size_t i = 0, counted = 0; i < items.size(); ++i) {
    if (i > 0 && items[i].partType == MIME_PART_EPILOG && items[i - 1].partType == MIME_PART_PROLOG) continue;
    const size_t index = counted++;
    if (items[i].partType != MIME_PART_BODY) continue;
    std::string type = Lower(MimeHeaderField(items[i].headers, "Content-Type"));
    type = std::string(Trim(type.substr(0, type.find(';'))));
    if (type != "text/html") continue;
    if (first == items.size()) first = i;
    if (index == wanted) html_at = i;
  }
  if (html_at == items.size()) html_at = first;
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
