// The MIME message tree of an item export and the writers of its targets.
#include "convert/mime/message.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

#include "convert/mail/headerwords.h"
#include "convert/mail/mimeitems.h"
#include "platform/nls.h"
#include "platform/ods.h"
#include "platform/status.h"
#include "platform/transfer.h"
#include "session/base64.h"
#include "session/charset.h"
#include "session/escape.h"
#include "tolva/session.h"

namespace {

constexpr size_t kFoldAt = 78;
constexpr DWORD kHandOverMax = 65535;  // the callback takes a 16-bit length
constexpr char kPreamble[] = "This is a multipart message in MIME format.\n";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

void AppendHeaders(std::string& out, const MimeEntity& e) {
  for (const auto& [name, value] : e.headers) out += FoldedHeader(name, value);
  out += '\n';
}

void AppendEntity(std::string& out, const MimeEntity& e, bool top) {
  AppendHeaders(out, e);
  if (!e.IsContainer()) {
    out += e.content;
    return;
  }
  if (top) out += kPreamble;
  for (const MimeEntity& child : e.children) {
    out += "--" + e.boundary + "\n";
    AppendEntity(out, child, false);
    out += '\n';
  }
  out += "--" + e.boundary + "--\n";
}

// "Content-Transfer-Encoding" -> "contentTransferEncoding", "Content-ID" -> "contentID".
std::string MemberName(std::string_view header) {
  std::string out;
  bool upper = false;
  for (char c : header) {
    if (c == '-') {
      upper = true;
      continue;
    }
    if (out.empty()) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    } else {
      out += static_cast<char>(upper && c >= 'a' && c <= 'z' ? c - 32 : c);
    }
    upper = false;
  }
  return out;
}

void AppendMember(std::string& out, std::string_view name, std::string_view value,
                  std::string_view lineEnd, bool* first) {
  if (!*first) {
    out += ',';
    out += lineEnd;
  }
  *first = false;
  out += " \"";
  AppendJsonEscaped(out, name);
  out += "\":\"";
  AppendJsonEscaped(out, value);
  out += '"';
}


// The part's Content-Transfer-Encoding made `cte` (every such header; added when it has none).
void SetTransferEncoding(MimeEntity* e, const char* cte) {
  bool named = false;
  for (auto& [name, value] : e->headers)
    if (strcasecmp(name.c_str(), "Content-Transfer-Encoding") == 0) {
      value = cte;
      named = true;
    }
  if (!named) e->headers.emplace_back("Content-Transfer-Encoding", cte);
}

bool IsAsciiText(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 128; });
}

// The media type of a Content-Type value, lower case, without parameters.
std::string LowerMediaType(std::string_view value) {
  std::string type(value.substr(0, value.find(';')));
  while (!type.empty() && IsBlank(type.back())) type.pop_back();
  while (!type.empty() && IsBlank(type.front())) type.erase(0, 1);
  for (char& c : type)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return type;
}

// The charset parameter of a Content-Type value, unquoted; "" when it names none.
std::string CharsetParameter(std::string_view value) {
  for (size_t at = value.find(';'); at != std::string_view::npos; at = value.find(';', at + 1)) {
    size_t p = at + 1;
    while (p < value.size() && IsBlank(value[p])) ++p;
    if (value.size() - p < 8 || strncasecmp(value.data() + p, "charset=", 8) != 0) continue;
    p += 8;
    const bool quoted = p < value.size() && value[p] == '"';
    if (quoted) ++p;
    size_t end = p;
    while (end < value.size() && value[end] != (quoted ? '"' : ';') && (quoted || !IsBlank(value[end]))) ++end;
    return std::string(value.substr(p, end - p));
  }
  return {};
}

// The Content-Type value with its charset parameter saying UTF-8 (added when it names none).
std::string WithUtf8Charset(std::string_view value) {
  std::string out(value.substr(0, value.find(';')));
  for (size_t at = value.find(';'); at != std::string_view::npos;) {
    const size_t next = value.find(';', at + 1);
    std::string_view piece = value.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at);
    size_t p = 1;
    while (p < piece.size() && IsBlank(piece[p])) ++p;
    if (!(piece.size() - p >= 8 && strncasecmp(piece.data() + p, "charset=", 8) == 0)) out += piece;
    at = next;
  }
  return out + "; charset=\"UTF-8\"";
}

// The part's Content-Type says UTF-8 (a part without one becomes a text that says so).
void DeclareUtf8(MimeEntity* e) {
  for (auto& [name, value] : e->headers)
    if (strcasecmp(name.c_str(), "Content-Type") == 0) {
      value = WithUtf8Charset(value);
      return;
    }
  e->headers.emplace_back("Content-Type", "text/plain; charset=\"UTF-8\"");
}

// A text leaf whose label does not describe its bytes (PartTextToUtf8): its text in UTF-8,
// the Content-Type saying so; false (nothing changed) for any other part. A body whose base64
// does not decode whole stays as it came.
bool TakeTextInUtf8(MimeEntity* e, std::string* utf8) {
  if (e->IsContainer() || !e->attachmentName.empty()) return false;
  const std::string type = e->Header("Content-Type");
  const std::string media = LowerMediaType(type);
  if (!media.empty() && media.rfind("text/", 0) != 0) return false;
  const std::string cte = LowerMediaType(e->Header("Content-Transfer-Encoding"));
  std::string bytes;
  if (cte == "base64") {
    if (!DecodeTextBase64(e->content, &bytes)) return false;
  } else if (cte == "quoted-printable") {
    bytes = DecodeQuotedPrintable(e->content);
  } else {
    bytes = e->content;
  }
  if (PartTextToUtf8(CharsetParameter(type), bytes, utf8) == TextReading::kAsLabelled) return false;
  DeclareUtf8(e);
  return true;
}

// A part as the JSON form holds it: a JSON string is Unicode, so a body its transfer encoding
// leaves as raw bytes (7bit, 8bit, binary) goes as the characters its charset says, and the
// part then declares UTF-8; bytes no charset of it reads go base64, as their encoding then says.
// Every other part stays as the message has it.
void JsonReadable(MimeEntity* e) {
  std::string cte = LowerMediaType(e->Header("Content-Transfer-Encoding"));
  if (cte == "base64" || cte == "quoted-printable") {
    // Encoded under a label that does not describe it: the text the conversion reads.
    std::string utf8;
    if (TakeTextInUtf8(e, &utf8)) {
      e->content = std::move(utf8);
      SetTransferEncoding(e, "8bit");
    }
    return;
  }
  const std::string type = e->Header("Content-Type");
  const std::string media = LowerMediaType(type);
  const bool text = media.empty() || media.rfind("text/", 0) == 0;
  const std::string charset = CharsetParameter(type);
  const WORD id = charset.empty() ? WORD(0) : CharsetIdFromName(charset.c_str(), 0);
  const bool utf8 = id == 0 || id == NLS_CS_UTF8 || id == NLS_CS_ASCII;
  std::string translated;
  // A text goes as the characters the conversion reads (a label that does not describe its
  // bytes read as UTF-8 or windows-1252), so the JSON form and the mail part agree.
  const TextReading reading = text ? PartTextToUtf8(charset, e->content, &translated) : TextReading::kAsLabelled;
  const bool translatedHere = text && !utf8 && !IsAsciiText(e->content) && reading == TextReading::kAsLabelled;
  if ((reading != TextReading::kAsLabelled || translatedHere) && IsValidUtf8(translated)) {
    e->content = std::move(translated);
    DeclareUtf8(e);
    return;
  }
  if (IsValidUtf8(e->content) && (utf8 || IsAsciiText(e->content))) return;
  e->content = Base64Lines(e->content);
  SetTransferEncoding(e, "base64");
}

}  // namespace

std::string MimeEntity::Header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (n.size() == name.size() && strncasecmp(n.data(), name.data(), n.size()) == 0) return v;
  return {};
}

std::string Base64Lines(std::string_view bytes) {
  if (bytes.empty()) return {};
  std::string out(Base64EncodedLength(static_cast<DWORD>(bytes.size()), true, true) + 8, '\0');
  DWORD written = 0;
  if (Base64EncodeData(nullptr, out.data(), static_cast<DWORD>(out.size()), bytes.data(),
                       static_cast<DWORD>(bytes.size()), nullptr, kBase64LineLf, true, &written))
    return {};
  out.resize(written);
  return out;
}

std::string FoldedHeader(std::string_view name, std::string_view value) {
  // A value folded already (LF and blanks) keeps its lines; each is folded on its own.
  const size_t lf = value.find('\n');
  if (lf != std::string_view::npos && lf + 1 < value.size() && IsBlank(value[lf + 1])) {
    std::string first = FoldedHeader(name, value.substr(0, lf));
    const std::string_view rest = value.substr(lf + 1);
    const size_t text = rest.find_first_not_of(" \t");
    std::string more = FoldedHeader("", rest.substr(text == std::string_view::npos ? rest.size() : text));
    return first + std::string(rest.substr(0, text == std::string_view::npos ? 0 : text)) + more.substr(2);
  }
  std::string line = std::string(name) + ": ";
  size_t lineStart = 0;
  size_t i = 0;
  while (i < value.size()) {
    // The next word with the blanks before it.
    size_t end = i;
    while (end < value.size() && IsBlank(value[end])) ++end;
    while (end < value.size() && !IsBlank(value[end])) ++end;
    const std::string_view word = value.substr(i, end - i);
    if (line.size() - lineStart + word.size() > kFoldAt && line.size() > lineStart + name.size() + 2 &&
        !word.empty() && IsBlank(word[0])) {
      line += '\n';
      lineStart = line.size();
    }
    line += word;
    i = end;
  }
  line += '\n';
  return line;
}

std::string WithCrLf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32 + 2);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

namespace {

bool ContentIdNameByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string ContentIdName(std::string_view name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(name.size());
  for (const char ch : name) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (ContentIdNameByte(c)) {
      out += ch;
    } else {
      out += '=';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string ContentIdNameDecoded(std::string_view word) {
  std::string out;
  out.reserve(word.size());
  for (size_t i = 0; i < word.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(word[i]);
    if (ContentIdNameByte(c)) {
      out += word[i];
      continue;
    }
    const int high = c == '=' && i + 2 < word.size() ? HexValue(word[i + 1]) : -1;
    const int low = high < 0 ? -1 : HexValue(word[i + 2]);
    if (low < 0) return {};
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

void TextsInUtf8(MimeEntity* root) {
  if (root->IsContainer()) {
    for (MimeEntity& child : root->children) TextsInUtf8(&child);
    return;
  }
  std::string utf8;
  if (!TakeTextInUtf8(root, &utf8)) return;
  root->content = QuotedPrintable(utf8);
  SetTransferEncoding(root, "quoted-printable");
}

void KeepMailLinesShort(MimeEntity* root) {
  if (root->IsContainer()) {
    for (MimeEntity& child : root->children) KeepMailLinesShort(&child);
    return;
  }
  if (!root->attachmentName.empty() || !PassesMailLineLimit(root->Header("Content-Transfer-Encoding"), root->content))
    return;
  const std::string media = LowerMediaType(root->Header("Content-Type"));
  if (media.rfind("message/", 0) == 0 || media.rfind("multipart/", 0) == 0) return;
  const bool text = media.empty() || media.rfind("text/", 0) == 0;
  root->content = text ? QuotedPrintable(root->content) : Base64Lines(root->content);
  SetTransferEncoding(root, text ? "quoted-printable" : "base64");
}

std::string MimeText(const MimeEntity& root) {
  std::string out;
  AppendEntity(out, root, true);
  return out;
}

std::string MimePartText(const MimeEntity& part, std::string_view boundary) {
  std::string out;
  if (!boundary.empty()) out += "--" + std::string(boundary) + "\n";
  AppendEntity(out, part, false);
  out += '\n';
  return out;
}

void FlattenParts(const MimeEntity& root, std::vector<std::pair<const MimeEntity*, std::string>>* out) {
  struct Frame {
    const MimeEntity* e;
    std::string parent;
  };
  std::vector<Frame> stack{{&root, ""}};
  while (!stack.empty()) {
    const Frame f = stack.back();
    stack.pop_back();
    out->emplace_back(f.e, f.parent);
    for (size_t i = f.e->children.size(); i-- > 0;) stack.push_back({&f.e->children[i], f.e->boundary});
  }
}

std::string MimeJson(const MimeEntity& root, std::string_view lineEnd) {
  std::vector<std::pair<const MimeEntity*, std::string>> parts;
  FlattenParts(root, &parts);
  std::string out = " {" + std::string(lineEnd) + " \"type\":\"multipart\"," + std::string(lineEnd) +
                    "\"content\": [" + std::string(lineEnd);
  bool firstObject = true;
  for (const auto& [e, parent] : parts) {
    if (!firstObject) {
      out += ',';
      out += lineEnd;
    }
    firstObject = false;
    out += " {";
    out += lineEnd;
    bool first = true;
    MimeEntity readable;
    if (!e->IsContainer()) {
      readable.headers = e->headers;
      readable.content = e->content;
      JsonReadable(&readable);
    }
    const auto& headers = e->IsContainer() ? e->headers : readable.headers;
    // Each member once: a header the part repeats counts as its first, as readers take it.
    std::set<std::string> members;
    for (const auto& [name, value] : headers) {
      // The message head stays out of the tree: only the entity's own MIME headers.
      if (strncasecmp(name.c_str(), "Content-", 8) != 0) continue;
      const std::string member = MemberName(name);
      std::string key = member;
      for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (!members.insert(key).second) continue;
      AppendMember(out, member, value, lineEnd, &first);
    }
    // The body as the message text holds it: CR LF line ends.
    if (!e->IsContainer()) AppendMember(out, "data", WithCrLf(readable.content), lineEnd, &first);
    if (!parent.empty()) AppendMember(out, "boundary", parent, lineEnd, &first);
    out += lineEnd;
    out += " }";
  }
  out += lineEnd;
  out += "]}";
  out += lineEnd;
  return out;
}

// --- the caller's buffer -------------------------------------------------------------------

MimeBufferSink::MimeBufferSink(LSXLsiSession* session, char* buffer, DWORD capacity,
                               TolvaCollection* collection, TolvaRTChunk* chunk, void* actOnText)
    : session_(session), buffer_(buffer), capacity_(capacity), collection_(collection),
      chunk_(chunk), actOnText_(actOnText) {
  // Text already in the buffer stays in front of what is appended.
  used_ = buffer_ && capacity_ ? static_cast<DWORD>(strnlen(buffer_, capacity_ - 1)) : 0;
  if (buffer_ && capacity_) buffer_[used_] = 0;
}

STATUS MimeBufferSink::Deliver(const char* text, DWORD length) {
  while (length) {
    const DWORD n = length < kHandOverMax ? length : kHandOverMax;
    if (session_) std::snprintf(session_->textSlot3, sizeof session_->textSlot3, "Event Restart");
    if (collection_) {
      reinterpret_cast<WORD (*)(TolvaCollection*, const char*, WORD)>(actOnText_)(
          collection_, text, static_cast<WORD>(n));
    } else {
      reinterpret_cast<WORD (*)(TolvaRTChunk*, const char*, WORD)>(actOnText_)(
          chunk_, text, static_cast<WORD>(n));
    }
    if (session_) session_->textSlot3[0] = 0;
    text += n;
    length -= n;
  }
  return NOERROR;
}

STATUS MimeBufferSink::Put(std::string_view text) {
  if (!buffer_ || capacity_ < 2) return ERR_NOT_FIT;
  while (!text.empty()) {
    const DWORD room = capacity_ - 1 - used_;
    if (text.size() <= room) {
      std::memcpy(buffer_ + used_, text.data(), text.size());
      used_ += static_cast<DWORD>(text.size());
      buffer_[used_] = 0;
      return NOERROR;
    }
    if (!actOnText_) return ERR_NOT_FIT;
    // A full buffer is handed on and filled again.
    std::memcpy(buffer_ + used_, text.data(), room);
    used_ += room;
    text.remove_prefix(room);
    if (STATUS st = HandOver()) return st;
  }
  return NOERROR;
}

STATUS MimeBufferSink::HandOver() {
  if (!actOnText_ || !used_) return NOERROR;
  const STATUS st = Deliver(buffer_, used_);
  used_ = 0;
  buffer_[0] = 0;
  return st;
}

// --- in place ------------------------------------------------------------------------------

namespace {

struct PartItemWriter {
  DBHANDLE db;
  NOTEHANDLE note;
  const char* name;
  size_t spillAt;
  bool lead = false;  // the next delimiter begins with the line end the text before it lacks

  std::string HeaderText(const MimeEntity& e) const {
    std::string text;
    AppendHeaders(text, e);
    return WithCrLf(text);
  }

  STATUS Write(const MimeEntity& e, const std::string& boundary, bool top) {
    const std::string delimiter = top ? std::string() : (lead ? "\r\n" : "") + ("--" + boundary + "\r\n");
    const std::string headers = HeaderText(e);
    if (e.IsContainer()) {
      const std::string preamble = top ? WithCrLf(kPreamble) : std::string();
      if (STATUS st = AppendMimePartItem(note, name, MIME_PART_PROLOG, delimiter, headers, preamble))
        return st;
      lead = false;
      for (const MimeEntity& child : e.children)
        if (STATUS st = Write(child, e.boundary, false)) return st;
      const std::string close = "\r\n--" + e.boundary + "--" + (top ? "\r\n" : "");
      if (STATUS st = AppendMimePartItem(note, name, MIME_PART_EPILOG, close, {}, {})) return st;
      lead = true;
      return NOERROR;
    }
    lead = true;
    if (!e.attachmentName.empty())
      return AppendMimePartItem(note, name, MIME_PART_BODY, delimiter, headers, e.attachmentName,
                                MIME_PART_BODY_IN_DBOBJECT | (e.attachmentShared ? MIME_PART_SHARED_DBOBJECT : 0));
    const std::string body = WithCrLf(e.content);
    const bool base64 = strncasecmp(e.Header("Content-Transfer-Encoding").c_str(), "base64", 6) == 0;
    const size_t fixed = ODSLength(_MIME_PART) + delimiter.size() + headers.size();
    DWORD limit = kMimePartValueMax;
    if (base64 && body.size() >= spillAt && spillAt > 0) limit = static_cast<DWORD>(fixed + spillAt - 1);
    if (limit > kMimePartValueMax) limit = kMimePartValueMax;
    return AppendMimePartItemSpilling(db, note, name, MIME_PART_BODY, delimiter, headers, body, base64,
                                      e.spillName.empty() ? nullptr : e.spillName.c_str(), limit);
  }
};

}  // namespace

STATUS StoreMimeParts(DBHANDLE db, NOTEHANDLE note, const char* itemName, const MimeEntity& root,
                      size_t spillAt) {
  if (!note || !itemName) return ERR_BAD_ARG;
  PartItemWriter writer{db, note, itemName, spillAt};
  return writer.Write(root, {}, true);
}
