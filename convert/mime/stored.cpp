// A note's MIME part items as the export's message tree. See stored.h.
#include "convert/mime/stored.h"

#include <strings.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "attachments/scanner.h"
#include "convert/mail/mimeitems.h"
#include "platform/ods.h"
#include "platform/status.h"

namespace {

constexpr size_t kBoundaryMax = 200;

// One part item, copied out of the note.
struct StoredPart {
  BYTE partType = 0;
  DWORD flags = 0;
  std::string boundary, headers, body;
};

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool StartsNoCase(std::string_view s, std::string_view word) {
  return s.size() >= word.size() && strncasecmp(s.data(), word.data(), word.size()) == 0;
}

// Header lines as (name, value) pairs: continuation lines joined to their line, CR, LF and
// NUL never kept, lines without a proper name left out.
std::vector<std::pair<std::string, std::string>> HeaderPairs(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    std::string clean;
    for (char c : line)
      if (c != '\0' && c != '\r') clean += c;
    if ((clean[0] == ' ' || clean[0] == '\t') && !out.empty()) {
      out.back().second += clean;
      continue;
    }
    const size_t colon = clean.find(':');
    if (colon == std::string::npos || colon == 0) continue;
    bool named = true;
    for (size_t i = 0; i < colon; ++i)
      if (clean[i] <= ' ' || clean[i] > '~') named = false;
    if (!named) continue;
    std::string value(Trimmed(std::string_view(clean).substr(colon + 1)));
    // A type readers cannot read goes out as the text/plain they take it for.
    if (strcasecmp(clean.substr(0, colon).c_str(), "Content-Type") == 0) value = ReadableContentType(value);
    out.emplace_back(clean.substr(0, colon), std::move(value));
  }
  return out;
}

void SetHeader(MimeEntity* e, const char* name, const std::string& value) {
  for (auto& [n, v] : e->headers)
    if (strcasecmp(n.c_str(), name) == 0) {
      v = value;
      return;
    }
  e->headers.emplace_back(name, value);
}

// The media type of a Content-Type value, lower case, without parameters.
std::string MediaType(const std::string& value) {
  std::string type(Trimmed(std::string_view(value).substr(0, value.find(';'))));
  for (char& c : type)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return type;
}

// A parameter of a structured header value, unquoted; "" when absent.
std::string Parameter(std::string_view value, std::string_view name) {
  size_t at = 0;
  bool quoted = false;
  // Each ';' outside quotes starts a parameter.
  while (at < value.size()) {
    const char c = value[at++];
    if (c == '"') quoted = !quoted;
    if (c == '\\' && quoted) ++at;
    if (c != ';' || quoted) continue;
    std::string_view rest = Trimmed(value.substr(at));
    if (!StartsNoCase(rest, name)) continue;
    rest = Trimmed(rest.substr(name.size()));
    if (rest.empty() || rest[0] != '=') continue;
    rest = Trimmed(rest.substr(1));
    std::string out;
    if (!rest.empty() && rest[0] == '"') {
      for (size_t i = 1; i < rest.size() && rest[i] != '"'; ++i) {
        if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
        out += rest[i];
      }
    } else {
      out = std::string(rest.substr(0, rest.find_first_of("; \t")));
    }
    return out;
  }
  return {};
}

// Text with LF line ends: CR LF becomes LF, a NUL a blank.
std::string LfText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i] == '\0' ? ' ' : text[i];
  }
  return out;
}

MimeRole RoleOf(const MimeEntity& e, int* pictures, int* counter) {
  if (StartsNoCase(Trimmed(e.Header("Content-Disposition")), "attachment")) return MimeRole::kAttachment;
  const std::string type = MediaType(e.Header("Content-Type"));
  if (type == "text/html") return MimeRole::kHtml;
  if (type.empty() || type == "text/plain") return MimeRole::kPlain;
  if (type == "text/calendar") return MimeRole::kCalendar;
  if (type.rfind("image/", 0) == 0) {
    *counter = ++*pictures;
    return MimeRole::kImage;
  }
  return MimeRole::kOther;
}

class TreeBuilder {
 public:
  TreeBuilder(NOTEHANDLE note, bool keepAttachments) : note_(note), keep_(keepAttachments) {}

  STATUS Add(const StoredPart& p) {
    if (deep_) return AddVerbatim(p);
    switch (p.partType) {
      case MIME_PART_PROLOG: return Open(p);
      case MIME_PART_BODY: return Leaf(p);
      case MIME_PART_EPILOG: Close(); return NOERROR;
      default: return NOERROR;  // a part type of no meaning here
    }
  }

  // The tree; an unclosed multipart ends with the message.
  void Finish(MimeEntity* root) {
    if (deep_) CloseVerbatim();
    while (!open_.empty()) Close();
    *root = haveRoot_ ? std::move(root_) : MimeEntity();
  }

 private:
  std::vector<std::pair<std::string, std::string>> Headers(const StoredPart& p) const {
    if (!(p.flags & MIME_PART_HAS_HEADERS)) return {};
    auto pairs = HeaderPairs(p.headers);
    // Written out, the type and disposition hold each parameter once, in a form their readers
    // take (CleanParameters); a message kept in the note keeps them as they came.
    if (!keep_)
      for (auto& [name, value] : pairs)
        if (strcasecmp(name.c_str(), "Content-Type") == 0 || strcasecmp(name.c_str(), "Content-Disposition") == 0)
          value = CleanParameters(value);
    return pairs;
  }

  // Where a new entity goes: into the open multipart, else it is the message.
  MimeEntity* Place(MimeEntity e) {
    if (!open_.empty()) {
      open_.back()->children.push_back(std::move(e));
      return &open_.back()->children.back();
    }
    if (haveRoot_) return nullptr;  // parts after a message that is complete: not of it
    haveRoot_ = true;
    root_ = std::move(e);
    return &root_;
  }

  STATUS Open(const StoredPart& p) {
    MimeEntity e;
    e.headers = Headers(p);
    if (open_.size() >= static_cast<size_t>(kStoredMimeDepthMax)) {
      // Too deep to keep as containers: this multipart stays whole, as the text it is.
      e.content = LfText(p.body);
      MimeEntity* placed = Place(std::move(e));
      if (!placed) return NOERROR;
      deep_ = placed;
      deepLevels_ = 1;
      return NOERROR;
    }
    e.role = MimeRole::kContainer;
    const std::string type = e.Header("Content-Type");
    std::string boundary = Parameter(type, "boundary");
    if (boundary.empty() || boundary.size() > kBoundaryMax) {
      // A multipart that names no usable boundary gets one of its own.
      boundary = "=_stored" + std::to_string(++ownBoundaries_) + "_";
      std::string subtype = MediaType(type);
      if (subtype.rfind("multipart/", 0) != 0) subtype = "multipart/mixed";
      SetHeader(&e, "Content-Type", subtype + "; boundary=\"" + boundary + "\"");
    }
    e.boundary = boundary;
    MimeEntity* placed = Place(std::move(e));
    if (placed) {
      open_.push_back(placed);
      preambles_.push_back(LfText(p.body));
    }
    return NOERROR;
  }

  void Close() {
    if (open_.empty()) return;
    MimeEntity* closing = open_.back();
    open_.pop_back();
    const std::string preamble = std::move(preambles_.back());
    preambles_.pop_back();
    if (!closing->children.empty()) return;
    // A multipart whose boundary never came holds its text before it, which readers show as
    // the message's one text part.
    if (preamble.find_first_not_of(" \t\n") != std::string::npos) {
      closing->boundary.clear();
      closing->role = MimeRole::kPlain;
      SetHeader(closing, "Content-Type", "text/plain");
      closing->content = preamble;
      return;
    }
    // A multipart must hold a part: an empty one is left out.
    if (open_.empty()) {
      haveRoot_ = false;
      root_ = MimeEntity();
    } else {
      open_.back()->children.pop_back();
    }
  }

  // The body of a part as MIME text (a body that is neither text, line-safe nor 7-bit text
  // goes base64, and its headers say so); in place, a body kept in an attachment stays there.
  STATUS Body(const StoredPart& p, MimeEntity* e) {
    const std::string cte = MediaType(e->Header("Content-Transfer-Encoding"));
    const std::string type = MediaType(e->Header("Content-Type"));
    // A multipart or message part may carry no encoding but 7bit, 8bit or binary (RFC 2046):
    // one sent binary stays binary, its lines as they came.
    const bool enclosing = type.rfind("multipart/", 0) == 0 || type.rfind("message/", 0) == 0;
    const bool base64 = cte == "base64", binary = cte == "binary" && !enclosing;
    const bool lineSafe = base64 || cte == "quoted-printable" || cte == "7bit";
    const bool text = type.empty() || type.rfind("text/", 0) == 0 || type.rfind("multipart/", 0) == 0 ||
                      type.rfind("message/", 0) == 0;
    std::string bytes;
    if (p.flags & MIME_PART_BODY_IN_DBOBJECT) {
      const std::string name = p.body.substr(0, kMimeAttachmentNameMax);
      if (keep_ && !deep_) {
        e->attachmentName = name;
        e->attachmentShared = (p.flags & MIME_PART_SHARED_DBOBJECT) != 0;
        return NOERROR;
      }
      BYTE* data = nullptr;
      DWORD size = 0;
      if (STATUS st = ReadAttachmentToMemory(note_, name.c_str(), &data, &size, 0)) return st;
      bytes.assign(reinterpret_cast<const char*>(data), size);
      std::free(data);
      // The attachment holds a base64 body decoded.
      if (base64 || binary) {
        e->content = Base64Lines(bytes);
        if (binary) SetHeader(e, "Content-Transfer-Encoding", "base64");
        return NOERROR;
      }
    } else {
      bytes = p.body;
    }
    // A body of 7-bit text is lines, as its transfer encoding (7bit when none is named) says.
    if (binary || (!lineSafe && !text && !IsSevenBitText(bytes))) {
      e->content = Base64Lines(bytes);
      SetHeader(e, "Content-Transfer-Encoding", "base64");
      return NOERROR;
    }
    e->content = LfText(bytes);
    return NOERROR;
  }

  STATUS Leaf(const StoredPart& p) {
    MimeEntity e;
    e.headers = Headers(p);
    // A multipart without a boundary holds no parts: readers show it as one text.
    if (MediaType(e.Header("Content-Type")).rfind("multipart/", 0) == 0) SetHeader(&e, "Content-Type", "text/plain");
    if (STATUS st = Body(p, &e)) return st;
    e.role = RoleOf(e, &pictures_, &e.counter);
    Place(std::move(e));
    return NOERROR;
  }

  // Inside a multipart kept whole: every part's texts as they stand.
  STATUS AddVerbatim(const StoredPart& p) {
    deep_->content += LfText(p.boundary);
    if (p.partType == MIME_PART_EPILOG && --deepLevels_ == 0) {
      CloseVerbatim();
      return NOERROR;
    }
    if (p.partType == MIME_PART_PROLOG) ++deepLevels_;
    if (p.flags & MIME_PART_HAS_HEADERS) deep_->content += LfText(p.headers);
    if (p.flags & MIME_PART_BODY_IN_DBOBJECT) {
      MimeEntity body;
      body.headers = Headers(p);
      if (STATUS st = Body(p, &body)) return st;
      deep_->content += body.content;
    } else {
      deep_->content += LfText(p.body);
    }
    return NOERROR;
  }

  void CloseVerbatim() {
    deep_ = nullptr;
    deepLevels_ = 0;
  }

  NOTEHANDLE note_;
  bool keep_;
  MimeEntity root_;
  bool haveRoot_ = false;
  std::vector<MimeEntity*> open_;
  std::vector<std::string> preambles_;  // each open multipart's text before its first part
  MimeEntity* deep_ = nullptr;
  int deepLevels_ = 0;
  int pictures_ = 0;
  int ownBoundaries_ = 0;
};

}  // namespace

STATUS ReadStoredMimeTree(NOTEHANDLE note, const char* itemName, bool keepAttachments, MimeEntity* root) {
  if (!note || !itemName || !root) return ERR_BAD_ARG;
  std::vector<StoredPart> parts;
  bool damaged = false;
  const STATUS walk = WalkMimeParts(note, itemName, [&](const MimePartView* view) {
    if (!view) {
      damaged = true;
      return false;
    }
    StoredPart p;
    p.partType = view->header.partType;
    p.flags = view->header.flags;
    p.boundary.assign(view->boundary);
    p.headers.assign(view->headers);
    p.body.assign(view->body);
    parts.push_back(std::move(p));
    return true;
  });
  if (walk) return walk;
  if (damaged) return ERR_INVALID_DATA;
  TreeBuilder builder(note, keepAttachments);
  for (const StoredPart& p : parts)
    if (STATUS st = builder.Add(p)) return st;
  builder.Finish(root);
  return NOERROR;
}
