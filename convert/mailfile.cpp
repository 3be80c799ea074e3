#include "convert/mailfile.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "attachments/scanner.h"
#include "convert/mail/dates.h"
#include "convert/mail/headerwords.h"
#include "convert/mail/mimeitems.h"
#include "platform/database.h"
#include "platform/files.h"
#include "platform/item.h"
#include "platform/nls.h"
#include "platform/note.h"
#include "platform/ods.h"
#include "platform/status.h"
#include "session/base64.h"
#include "session/messages.h"
#include "session/session.h"

namespace {

// ---- lines -------------------------------------------------------------------------------

struct Line {
  size_t start = 0, end = 0;  // the text without its line end
  size_t next = 0;            // where the next line starts
  bool eol() const { return next > end; }
};

Line LineAt(std::string_view s, size_t at) {
  Line l;
  l.start = at;
  const size_t lf = s.find('\n', at);
  if (lf == std::string_view::npos) {
    l.end = l.next = s.size();
  } else {
    l.end = lf > at && s[lf - 1] == '\r' ? lf - 1 : lf;
    l.next = lf + 1;
  }
  return l;
}

bool StartsNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && strncasecmp(s.data(), prefix.data(), prefix.size()) == 0;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// ---- mail boxes --------------------------------------------------------------------------

// Whether a line (without its line end) reads as a mail box's envelope line as mail programs
// write it: "From ", the sender (left out by some), then a date as ctime writes it, "Tue Mar  5
// 14:07:09 2024", perhaps with a zone before or after the year.
bool ReadsAsEnvelope(std::string_view line) {
  std::vector<std::string_view> words;
  for (size_t at = 5; at < line.size();) {
    const size_t start = line.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    const size_t end = std::min(line.find_first_of(" \t", start), line.size());
    words.push_back(line.substr(start, end - start));
    at = end;
  }
  auto oneOf = [](std::string_view w, const char* names) {
    if (w.size() < 3) return false;
    for (const char* n = names; *n; n += 3)
      if (strncasecmp(w.data(), n, 3) == 0 && (w.size() == 3 || (w.size() == 4 && w[3] == ','))) return true;
    return false;
  };
  auto digits = [](std::string_view w, size_t least, size_t most) {
    return w.size() >= least && w.size() <= most &&
           std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  auto time = [&](std::string_view w) {
    const size_t colon = w.find(':');
    if (colon == std::string_view::npos || !digits(w.substr(0, colon), 1, 2)) return false;
    const std::string_view rest = w.substr(colon + 1);
    const size_t second = rest.find(':');
    return second == std::string_view::npos ? digits(rest, 2, 2)
                                            : digits(rest.substr(0, second), 2, 2) && digits(rest.substr(second + 1), 2, 2);
  };
  for (size_t k = 0; k < 3 && k + 3 < words.size(); ++k) {
    if (!oneOf(words[k], "MonTueWedThuFriSatSun") || !oneOf(words[k + 1], "JanFebMarAprMayJunJulAugSepOctNovDec") ||
        !digits(words[k + 2], 1, 2) || !time(words[k + 3]))
      continue;
    for (size_t y = k + 4; y < words.size() && y < k + 7; ++y)
      if (digits(words[y], 2, 4)) return true;
  }
  return false;
}

// Whether a line of a mail box starts the next message: a line that begins with exactly
// "From " (mail programs quote one in a text as ">From "; "from " and "FROM " are text) after
// an empty line, or one that reads as an envelope after any line (mails put one after another
// without an empty line between). A "From " in the prose of a paragraph, after a line of text,
// is no separator: a box whose writer did not quote it still reads whole.
bool StartsNextMessage(std::string_view line, bool previousEmpty) {
  if (line.substr(0, 5) != "From ") return false;
  return previousEmpty || ReadsAsEnvelope(line);
}

// Whether a text is a mail box: its first line begins with "From ".
bool IsMailBox(std::string_view text) { return text.substr(0, 5) == "From "; }

// A message of a mail box without the empty line that parts it from the next: that line is the
// box's (mail programs write one after each message).
std::string_view WithoutPartingLine(std::string_view message) {
  const size_t n = message.size();
  if (n >= 2 && message[n - 1] == '\n' && message[n - 2] == '\n') return message.substr(0, n - 1);
  if (n >= 4 && message.substr(n - 4) == "\r\n\r\n") return message.substr(0, n - 2);
  if (n >= 3 && message.substr(n - 3) == "\n\r\n") return message.substr(0, n - 2);
  return message;
}

// ---- header blocks -----------------------------------------------------------------------

struct Field {
  std::string name;
  std::string raw;    // every line of the field, as read
  std::string value;  // after the colon, unfolded
};

bool IsFieldLine(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && line[i] != ':') {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (c <= 32 || c >= 127) return false;
    ++i;
  }
  return i > 0 && i < line.size();
}

struct HeaderBlock {
  std::vector<Field> fields;
  size_t bodyStart = 0;
};

HeaderBlock ReadHeaders(std::string_view s, size_t at) {
  HeaderBlock h;
  while (at < s.size()) {
    const Line l = LineAt(s, at);
    const std::string_view text = s.substr(l.start, l.end - l.start);
    if (text.empty()) {
      at = l.next;
      break;
    }
    std::string_view whole = s.substr(l.start, l.next - l.start);
    std::string_view field = text;
    if ((text[0] == ' ' || text[0] == '\t') && h.fields.empty()) {
      // An indented first line continues nothing: some mailers put a stray blank before the
      // first header. It is that header when the rest reads as one, so the sender is kept.
      const size_t lead = text.find_first_not_of(" \t");
      if (lead != std::string_view::npos) {
        field = text.substr(lead);
        whole = whole.substr(lead);
      }
    }
    if ((field[0] == ' ' || field[0] == '\t') && !h.fields.empty()) {
      h.fields.back().raw += whole;
      h.fields.back().value += text;
    } else if (!h.fields.empty() && field.substr(0, 5) == "From " && !IsFieldLine(field)) {
      // A mail box's envelope line among the headers (a mailer put headers of its own before
      // it): passed over as mail readers pass over it, and the headers after it read.
    } else if (IsFieldLine(field)) {
      const size_t colon = field.find(':');
      h.fields.push_back({std::string(Trim(field.substr(0, colon))), std::string(whole),
                          std::string(field.substr(colon + 1))});
    } else {
      break;  // no header: the body starts here
    }
    at = l.next;
  }
  h.bodyStart = at;
  return h;
}

const Field* FindField(const std::vector<Field>& fields, const char* name) {
  for (const Field& f : fields)
    if (strcasecmp(f.name.c_str(), name) == 0) return &f;
  return nullptr;
}

std::string FieldsText(const std::vector<const Field*>& fields) {
  std::string text;
  for (const Field* f : fields) text += f->raw;
  if (!text.empty() && text.back() != '\n') text += "\r\n";
  return MailLineEnds(text) + "\r\n";
}

// A parameter of a structured header value ("boundary", "filename", "name"), unquoted; with
// RFC 2231's "name*=" form, percent-decoded.
std::string Parameter(std::string_view value, const char* name) {
  const size_t n = std::strlen(name);
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '"') {  // skip quoted text
      ++i;
      while (i < value.size() && value[i] != '"') i += value[i] == '\\' ? 2 : 1;
      continue;
    }
    if (value[i] != ';' ) continue;
    size_t at = i + 1;
    while (at < value.size() && (value[at] == ' ' || value[at] == '\t')) ++at;
    if (!StartsNoCase(value.substr(at), name)) continue;
    size_t eq = at + n;
    const bool extended = eq < value.size() && value[eq] == '*';
    if (extended) ++eq;
    while (eq < value.size() && (value[eq] == ' ' || value[eq] == '\t')) ++eq;
    if (eq >= value.size() || value[eq] != '=') continue;
    ++eq;
    while (eq < value.size() && (value[eq] == ' ' || value[eq] == '\t')) ++eq;
    std::string out;
    if (eq < value.size() && value[eq] == '"') {
      for (size_t k = eq + 1; k < value.size() && value[k] != '"'; ++k) {
        if (value[k] == '\\' && k + 1 < value.size()) ++k;
        out += value[k];
      }
    } else {
      size_t k = eq;
      while (k < value.size() && value[k] != ';' && value[k] != ' ' && value[k] != '\t') out += value[k++];
    }
    if (extended) {
      // charset'language'percent-encoded
      const size_t q1 = out.find('\''), q2 = q1 == std::string::npos ? q1 : out.find('\'', q1 + 1);
      return PercentDecoded(q2 == std::string::npos ? out : out.substr(q2 + 1));
    }
    return out;
  }
  return {};
}

// ---- the parts of a message --------------------------------------------------------------

struct Entity {
  BYTE partType = MIME_PART_BODY;
  std::string boundary;  // boundary text
  std::string headers;   // header text, ending with the empty line
  std::vector<Field> fields;
  size_t bodyStart = 0, bodyEnd = 0;
  bool synthesized = false;  // a closing delimiter the message left out
};

struct Kind {
  bool raw = false;     // byte for byte
  bool base64 = false;
};

// How a part's body is kept: as lines (CR LF) or byte for byte. A text type (or one readers
// take as text/plain) is lines; a body of 7-bit text is lines whatever its type, as its
// transfer encoding (7bit when none is named) says, so a mail saved with LF line ends gives
// the same parts as one with CR LF; any other body without a transfer encoding that makes
// it lines (binary bytes a mailer put in as they are) is kept byte for byte.
Kind Classify(const std::vector<Field>& fields, std::string_view body) {
  Kind k;
  const Field* type = FindField(fields, "Content-Type");
  const Field* cte = FindField(fields, "Content-Transfer-Encoding");
  const std::string t = type ? std::string(Trim(ReadableContentType(type->value))) : std::string();
  const std::string e = cte ? std::string(Trim(cte->value)) : std::string();
  k.base64 = StartsNoCase(e, "base64");
  const bool lineSafe = k.base64 || StartsNoCase(e, "quoted-printable") || StartsNoCase(e, "7bit");
  const bool text = t.empty() || StartsNoCase(t, "text/") || StartsNoCase(t, "multipart/") ||
                    StartsNoCase(t, "message/");
  k.raw = StartsNoCase(e, "binary") || (!lineSafe && !text && !IsSevenBitText(body));
  return k;
}

// The boundary of a multipart content type, or "".
std::string MultipartBoundary(const std::vector<Field>& fields) {
  const Field* type = FindField(fields, "Content-Type");
  if (!type || !StartsNoCase(Trim(type->value), "multipart/")) return {};
  std::string b = Parameter(type->value, "boundary");
  return b.size() <= 200 ? b : std::string();
}

// Which open multipart a line delimits (innermost first): its index, or -1; *close tells a
// closing delimiter.
int DelimiterOf(std::string_view line, const std::vector<std::string>& open, bool* close) {
  if (line.size() < 2 || line[0] != '-' || line[1] != '-') return -1;
  for (int k = static_cast<int>(open.size()) - 1; k >= 0; --k) {
    const std::string& b = open[k];
    if (line.size() < 2 + b.size() || line.compare(2, b.size(), b) != 0) continue;
    std::string_view rest = line.substr(2 + b.size());
    *close = rest.size() >= 2 && rest[0] == '-' && rest[1] == '-';
    if (*close) rest.remove_prefix(2);
    if (rest.find_first_not_of(" \t") == std::string_view::npos) return k;
  }
  return -1;
}

class MessageParser {
 public:
  explicit MessageParser(std::string_view s) : s_(s), end_(s.size()) {}

  // The top-level header fields, and the entities in message order.
  std::vector<Field> top;
  std::vector<Entity> entities;
  bool closedMissingDelimiter = false;  // a multipart's closing delimiter was missing and was supplied

  void Parse() {
    size_t at = 0;
    if (IsMailBox(s_)) {
      // The first message of the box, without its envelope line.
      end_ = MailBoxMessages(s_, 1).front().size();
      at = std::min(LineAt(s_, 0).next, end_);
    }
    HeaderBlock h = ReadHeaders(s_.substr(0, end_), at);
    top = h.fields;
    Entity e;
    e.fields = h.fields;
    Open(std::move(e), h.bodyStart);
    size_t pos = h.bodyStart;
    while (pos < end_) {
      const Line l = LineAt(s_, pos);
      const std::string_view text = s_.substr(l.start, std::min(l.end, end_) - l.start);
      bool close = false;
      const int level = open_.empty() ? -1 : DelimiterOf(text, open_, &close);
      if (level < 0) {
        pos = l.next;
        continue;
      }
      // The line end before a delimiter belongs to the delimiter.
      bool lead = l.start > current_.bodyStart;
      current_.bodyEnd = lead ? PreviousLineEnd(l.start) : current_.bodyStart;
      Emit();
      while (static_cast<int>(open_.size()) - 1 > level) {
        CloseLevel(true);
        lead = true;
      }
      std::string delimiter = (lead ? "\r\n" : "") + std::string(text) + (l.eol() ? "\r\n" : "");
      Entity next;
      next.boundary = std::move(delimiter);
      if (close) {
        open_.pop_back();
        next.partType = MIME_PART_EPILOG;
        Begin(std::move(next), l.next);
        pos = l.next;
      } else {
        HeaderBlock part = ReadHeaders(s_.substr(0, end_), l.next);
        next.fields = std::move(part.fields);
        Open(std::move(next), part.bodyStart);
        pos = part.bodyStart;
      }
    }
    current_.bodyEnd = end_ > current_.bodyStart ? end_ : current_.bodyStart;
    Emit();
    while (!open_.empty()) CloseLevel(false);
  }

 private:
  size_t PreviousLineEnd(size_t lineStart) const {
    size_t e = lineStart - 1;  // the LF
    if (e > current_.bodyStart && s_[e - 1] == '\r') --e;
    return e;
  }

  // A part with headers: a multipart opens a level.
  void Open(Entity e, size_t bodyStart) {
    std::vector<const Field*> all;
    for (const Field& f : e.fields) all.push_back(&f);
    e.headers = FieldsText(all);
    const std::string boundary = MultipartBoundary(e.fields);
    e.partType = boundary.empty() ? MIME_PART_BODY : MIME_PART_PROLOG;
    if (!boundary.empty()) open_.push_back(boundary);
    Begin(std::move(e), bodyStart);
  }

  void Begin(Entity e, size_t bodyStart) {
    e.bodyStart = bodyStart;
    e.bodyEnd = bodyStart;
    current_ = std::move(e);
  }

  void Emit() {
    entities.push_back(std::move(current_));
    current_ = Entity();
  }

  bool LastEndsLine() const {
    if (entities.empty()) return true;
    const Entity& e = entities.back();
    if (!e.synthesized && e.bodyEnd > e.bodyStart) return s_[e.bodyEnd - 1] == '\n';
    if (!e.synthesized && !e.headers.empty()) return true;
    return !e.boundary.empty() && e.boundary.back() == '\n';
  }

  // Closes the innermost multipart whose closing delimiter is missing: before a delimiter of
  // an outer one (`inside`, whose line end then follows), or at the end of the message.
  void CloseLevel(bool inside) {
    Entity e;
    e.partType = MIME_PART_EPILOG;
    e.synthesized = true;
    const std::string close = "--" + open_.back() + "--";
    e.boundary = inside ? "\r\n" + close : (LastEndsLine() ? "" : "\r\n") + close + "\r\n";
    entities.push_back(std::move(e));
    open_.pop_back();
    closedMissingDelimiter = true;
  }

  std::string_view s_;
  size_t end_;
  std::vector<std::string> open_;
  Entity current_;
};

// ---- header items ------------------------------------------------------------------------

// Splits an address list at commas outside quotes, angle brackets and comments; group
// display names ("Team: a@x, b@y;") and empty entries go.
std::vector<std::string> SplitAddresses(std::string_view value) {
  std::vector<std::string> out;
  std::string current;
  int angle = 0, paren = 0;
  bool quoted = false;
  auto finish = [&]() {
    std::string_view e = Trim(current);
    // A group's display name before its colon, and its closing semicolon.
    bool q = false;
    for (size_t i = 0; i < e.size(); ++i) {
      if (e[i] == '"') q = !q;
      if (!q && (e[i] == '<' || e[i] == '@')) break;
      if (!q && e[i] == ':') {
        e = Trim(e.substr(i + 1));
        break;
      }
    }
    if (!e.empty() && e.back() == ';') e = Trim(e.substr(0, e.size() - 1));
    if (!e.empty()) out.emplace_back(e);
    current.clear();
  };
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (quoted) {
      current += c;
      if (c == '\\' && i + 1 < value.size())
        current += value[++i];
      else if (c == '"')
        quoted = false;
      continue;
    }
    if (c == '"')
      quoted = true;
    else if (c == '<')
      ++angle;
    else if (c == '>' && angle)
      --angle;
    else if (c == '(')
      ++paren;
    else if (c == ')' && paren)
      --paren;
    if (c == ',' && !angle && !paren) {
      finish();
      continue;
    }
    current += c;
  }
  finish();
  return out;
}

struct HeaderItems {
  std::map<std::string, std::vector<std::string>> lists;  // SendTo, CopyTo, BlindCopyTo
  std::map<std::string, std::string> texts;               // Principal, From, Subject, $MessageID
  std::map<std::string, std::string> headers;             // the header each text comes from
  bool hasDate = false;
  TIMEDATE date{};
  std::string mimeVersion;
  bool hasMimeVersion = false;
};

// Sorts the top-level fields into items; answers the fields that stay in the first part.
std::vector<const Field*> MapTopFields(const std::vector<Field>& fields, HeaderItems* items) {
  std::vector<const Field*> kept;
  const bool hasSender = FindField(fields, "Sender") != nullptr;
  struct Row {
    const char* header;
    const char* item;
    bool list;
  };
  static constexpr Row kRows[] = {{"Bcc", "BlindCopyTo", true}, {"Cc", "CopyTo", true},
                                  {"From", "Principal", false}, {"Sender", "From", false},
                                  {"Subject", "Subject", false},  {"To", "SendTo", true},
                                  {"Message-ID", "$MessageID", false}};
  for (const Field& f : fields) {
    const Row* row = nullptr;
    for (const Row& r : kRows)
      if (strcasecmp(f.name.c_str(), r.header) == 0) row = &r;
    std::string unfolded;
    for (char c : f.value)
      if (c != '\r' && c != '\n') unfolded += c;
    const std::string_view value = Trim(unfolded);
    if (row) {
      if (row->list) {
        for (const std::string& entry : SplitAddresses(value))
          items->lists[row->item].push_back(HeaderValueToLmbcs(entry));
      } else {
        items->texts[row->item] = HeaderValueToLmbcs(value);
        items->headers[row->item] = row->header;
        if (strcasecmp(row->header, "From") == 0 && !hasSender) {
          items->texts["From"] = items->texts[row->item];
          items->headers["From"] = row->header;
        }
      }
      TraceLine(1, "DBG: Setting value of '%s' because '%s' was found", row->item, f.name.c_str());
      continue;
    }
    if (strcasecmp(f.name.c_str(), "Date") == 0) {
      const std::string text(value);
      TIMEDATE td{};
      if (ParseISODate(&td, text.c_str(), 0)) {
        items->hasDate = true;
        items->date = td;
        TraceLine(1, "DBG: Setting value of '%s' because '%s' was found", "PostedDate", f.name.c_str());
        continue;
      }
    } else if (strcasecmp(f.name.c_str(), "MIME-Version") == 0) {
      items->hasMimeVersion = true;
      items->mimeVersion = std::string(value);
      TraceLine(1, "DBG: Setting value of '%s' because '%s' was found", "MIME_Version", f.name.c_str());
      continue;
    }
    TraceLine(1, "DBG: Unable to find mime field for '%s'", f.name.c_str());
    kept.push_back(&f);
  }
  return kept;
}

// The header each list item comes from, for a message about it.
const char* ListHeader(const std::string& item) {
  return item == "SendTo" ? "To" : item == "CopyTo" ? "Cc" : "Bcc";
}

// An address list replaces the item as one text list, its value put together once: appending
// the addresses one by one would read and write the whole list again for each of them.
// A value cut to fit its item is named, with what was kept.
void WarnCut(LSXLsiSession* session, const std::string& what, size_t size, const char* item, size_t kept) {
  ShowUnlessSuppressedF(session, "%s: Warning: %s holds %zu bytes; item %s keeps its first %zu",
                        session ? session->programName : kProgramName, what.c_str(), size, item, kept);
}

STATUS SetTextList(LSXLsiSession* session, NOTEHANDLE note, const char* name, const char* header,
                   const std::vector<std::string>& entries) {
  NSFItemDelete(note, name, MAXWORD);
  if (entries.empty()) return NOERROR;
  if (entries.size() > kMailAddressListMax) return ERR_NOT_FIT;
  // Each address as far as its whole characters fit an entry.
  std::vector<size_t> kept(entries.size());
  size_t texts = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    kept[i] = LmbcsFitBytes(entries[i], kMailAddressMax);
    texts += kept[i];
    if (kept[i] < entries[i].size())
      WarnCut(session, std::string("the ") + header + " header's address " + std::to_string(i + 1),
              entries[i].size(), name, kept[i]);
  }
  std::string value;
  value.reserve(2 + 2 * entries.size() + texts);
  auto word = [&value](size_t n) {
    value += static_cast<char>(n & 0xFF);
    value += static_cast<char>((n >> 8) & 0xFF);
  };
  word(entries.size());
  for (size_t k : kept) word(k);
  for (size_t i = 0; i < entries.size(); ++i) value.append(entries[i], 0, kept[i]);
  return NSFItemAppend(note, ITEM_SUMMARY, name, MAXWORD, TYPE_TEXT_LIST, value.data(),
                       static_cast<DWORD>(value.size()));
}

STATUS WriteHeaderItems(LSXLsiSession* session, NOTEHANDLE note, const HeaderItems& items) {
  for (const char* name : {"SendTo", "CopyTo", "BlindCopyTo"}) {
    auto it = items.lists.find(name);
    if (it == items.lists.end()) continue;
    if (STATUS st = SetTextList(session, note, name, ListHeader(name), it->second)) return st;
  }
  for (const auto& [name, value] : items.texts) {
    // As far as its whole characters fit the item.
    const size_t kept = LmbcsFitBytes(value, kMailHeaderTextMax);
    if (kept < value.size())
      WarnCut(session, std::string("the ") + items.headers.at(name) + " header", value.size(), name.c_str(), kept);
    if (STATUS st = NSFItemSetText(note, name.c_str(), value.c_str(), static_cast<WORD>(kept))) return st;
  }
  if (items.hasDate)
    if (STATUS st = NSFItemSetTime(note, "PostedDate", &items.date)) return st;
  if (items.hasMimeVersion) {
    NSFItemDelete(note, "MIME_Version", MAXWORD);
    const std::string native = LmbcsFromUtf8(items.mimeVersion);
    if (STATUS st = AppendRfc822TextItem(note, "MIME_Version", ITEM_SUMMARY, native, "MIME-Version",
                                         items.mimeVersion))
      return st;
  }
  return NOERROR;
}

// Removes the Body items, and the attachments their spilled bodies used.
void RemoveBody(NOTEHANDLE note) {
  std::vector<std::string> spilled;
  WalkMimeParts(note, kMailBodyItem, [&](const MimePartView* part) {
    if (part && (part->header.flags & MIME_PART_BODY_IN_DBOBJECT) &&
        !(part->header.flags & MIME_PART_SHARED_DBOBJECT))
      spilled.emplace_back(part->body);
    return true;
  });
  NSFItemDelete(note, kMailBodyItem, MAXWORD);
  for (std::string& name : spilled) {
    std::vector<char> buffer(name.begin(), name.end());
    buffer.resize(name.size() + 1, '\0');
    RemoveAttachmentByName(note, buffer.data(), buffer.size(), 0);
  }
}

// The name the part gives its content, for a spilled body.
std::string PartFileName(const std::vector<Field>& fields) {
  std::string headers;
  for (const Field& f : fields) headers += f.raw;
  const std::string name = MimePartFileName(headers);
  return name.empty() ? name : LmbcsFromUtf8(name);
}

}  // namespace

namespace {

// What a message the reader refuses is named by: the file's path (UTF-8), or "the mail text";
// a message of a mail box by its place in the box and its envelope line, so that a user finds
// it among thousands. `told` says whether a message for the user named the refusal.
struct MailSource {
  std::string name;
  std::string where;  // "box.mbox, message 3 (From a@x Tue Mar  5 14:07:09 2024)"; "" for a mail alone
  bool told = false;
};

// "WHERE: " before a message about a message of a box.
std::string Prefixed(const MailSource& source, const std::string& text) {
  return source.where.empty() ? text : source.where + ": " + text;
}

// ImportMailText, with `source` naming the mail in the messages a refused mail gets.
STATUS ImportMail(LSXLsiSession* session, NOTEHANDLE note, std::string_view mail, MailSource& source) {
  if (!note) return ERR_BAD_ARG;
  MessageParser parser(mail);
  parser.Parse();
  const char* program = session ? session->programName : kProgramName;
  // Without a single header line the text is no mail (an empty file, a text file): nothing is
  // stored rather than an empty document, and the caller learns why.
  if (parser.top.empty()) {
    ShowUserMessageF(session, "%s: %s has no mail headers", program,
                     LmbcsFromUtf8(source.where.empty() ? source.name : source.where).c_str());
    source.told = true;
    return ERR_BAD_ARG;
  }
  if (parser.closedMissingDelimiter)
    ShowUnlessSuppressedF(session, "%s: Warning: %s", session ? session->programName : "",
                          LmbcsFromUtf8(Prefixed(source, "a multipart of the mail has no closing delimiter; it was closed")).c_str());

  HeaderItems items;
  const std::vector<const Field*> kept = MapTopFields(parser.top, &items);
  // A list the note cannot hold is refused before anything is written.
  for (const auto& [name, entries] : items.lists)
    if (entries.size() > kMailAddressListMax) {
      ShowUserMessageF(session, "%s: %s", program,
                       LmbcsFromUtf8(Prefixed(source, std::string("the ") + ListHeader(name) + " header holds " +
                                                          std::to_string(entries.size()) + " addresses; a list holds at most " +
                                                          std::to_string(kMailAddressListMax)))
                           .c_str());
      source.told = true;
      return ERR_NOT_FIT;
    }
  if (STATUS st = WriteHeaderItems(session, note, items)) return st;

  RemoveBody(note);
  for (size_t i = 0; i < parser.entities.size(); ++i) {
    Entity& e = parser.entities[i];
    if (i == 0) e.headers = FieldsText(kept);  // the top-level headers the items do not carry
    const std::string_view raw =
        !e.synthesized && e.bodyEnd > e.bodyStart ? mail.substr(e.bodyStart, e.bodyEnd - e.bodyStart) : std::string_view();
    const Kind kind = Classify(i == 0 ? parser.top : e.fields, raw);
    std::string body;
    if (!raw.empty()) body = kind.raw && e.partType == MIME_PART_BODY ? std::string(raw) : MailLineEnds(raw);
    const std::string name = PartFileName(i == 0 ? parser.top : e.fields);
    if (STATUS st = AppendMimePartItemSpilling(0, note, kMailBodyItem, e.partType, e.boundary,
                                               e.headers, body,
                                               kind.base64 && e.partType == MIME_PART_BODY,
                                               name.empty() ? nullptr : name.c_str())) {
      // A body too large goes into an attachment: what does not fit is the part's header block
      // and boundary line, which its item holds whole or not at all.
      if (st == ERR_NOT_FIT) {
        ShowUserMessageF(session, "%s: %s", program,
                         LmbcsFromUtf8(Prefixed(source, "the headers of MIME part " + std::to_string(i + 1) + " hold " +
                                                            std::to_string(e.headers.size()) + " bytes and its boundary line " +
                                                            std::to_string(e.boundary.size()) +
                                                            "; a part's headers and boundary line hold at most " +
                                                            std::to_string(size_t{kMimePartValueMax} - ODSLength(_MIME_PART)) +
                                                            " bytes together"))
                             .c_str());
        source.told = true;
      }
      return st;
    }
  }
  return NSFItemSetText(note, "$NoteHasNativeMIME", "1", 1);
}

}  // namespace

STATUS ImportMailText(LSXLsiSession* session, NOTEHANDLE note, std::string_view mail) {
  MailSource source{"the mail text", "", false};
  return ImportMail(session, note, mail, source);
}

std::vector<MailTextPart> SplitMailText(std::string_view mail) {
  MessageParser parser(mail);
  parser.Parse();
  std::vector<MailTextPart> parts;
  parts.reserve(parser.entities.size());
  for (size_t i = 0; i < parser.entities.size(); ++i) {
    const Entity& e = parser.entities[i];
    MailTextPart part;
    part.partType = e.partType;
    if (!e.fields.empty()) part.headers = e.headers;
    if (!e.synthesized && e.bodyEnd > e.bodyStart) {
      const std::string_view raw = mail.substr(e.bodyStart, e.bodyEnd - e.bodyStart);
      part.body = Classify(e.fields, raw).raw && e.partType == MIME_PART_BODY ? std::string(raw) : MailLineEnds(raw);
    }
    parts.push_back(std::move(part));
  }
  return parts;
}

std::vector<std::string_view> MailBoxMessages(std::string_view text, size_t most) {
  std::vector<std::string_view> messages;
  if (!IsMailBox(text)) {
    messages.push_back(text);
    return messages;
  }
  size_t start = 0;
  bool previousEmpty = false;
  for (size_t pos = LineAt(text, 0).next; pos < text.size();) {
    const Line l = LineAt(text, pos);
    const std::string_view line = text.substr(l.start, l.end - l.start);
    if (StartsNextMessage(line, previousEmpty)) {
      messages.push_back(WithoutPartingLine(text.substr(start, l.start - start)));
      if (messages.size() == most) return messages;
      start = l.start;
    }
    previousEmpty = line.empty();
    pos = l.next;
  }
  messages.push_back(WithoutPartingLine(text.substr(start)));
  return messages;
}

namespace {

// Reads a mail file one message at a time, cut as MailBoxMessages cuts a text: memory holds one
// message and a block of the file, however many messages the box holds.
class MailFileReader {
 public:
  explicit MailFileReader(const char* path) : file_(std::fopen(path, "rb")) {}
  ~MailFileReader() {
    if (file_) std::fclose(file_);
  }
  MailFileReader(const MailFileReader&) = delete;
  MailFileReader& operator=(const MailFileReader&) = delete;

  bool Opened() const { return file_ != nullptr; }
  // Whether the file is a mail box (known once Next was called).
  bool Box() const { return box_; }
  // How many messages Next gave.
  size_t Count() const { return count_; }
  // From now on Next only counts the messages: it gives them empty, holding no more of the
  // file than a block and a line, whatever their size.
  void CountOnly() { keep_ = false; }

  // The next message into *message (*got true): NOERROR, with *got false after the last one;
  // ERR_FILE when the file cannot be read; ERR_NOT_FIT for a message (a file that is no box)
  // past kMailFileMax, with *message holding its first line.
  STATUS Next(std::string* message, bool* got) {
    message->clear();
    *got = false;
    if (!started_) {
      started_ = true;
      while (buffer_.size() < 5 && Fill()) {
      }
      box_ = IsMailBox(buffer_);
    }
    if (failed_) return ERR_FILE;
    if (!box_) {
      if (count_) return NOERROR;
      while (buffer_.size() <= kMailFileMax && Fill()) {
      }
      if (failed_) return ERR_FILE;
      ++count_;
      if (buffer_.size() > kMailFileMax) {
        *message = buffer_.substr(0, buffer_.find('\n'));
        return ERR_NOT_FIT;
      }
      message->swap(buffer_);
      *got = true;
      return NOERROR;
    }
    for (;;) {
      const size_t lf = buffer_.find('\n', scanned_);
      if (lf == std::string::npos && !eof_) {
        if (keep_ && scanned_ > kMailFileMax) return TooLarge(message);
        if (!keep_ && scanned_ > 0) {  // what was looked at is needed no more
          buffer_.erase(0, scanned_);
          scanned_ = 0;
          dropped_ = true;
        }
        Fill();
        if (failed_) return ERR_FILE;
        continue;
      }
      const size_t end = lf == std::string::npos ? buffer_.size() : lf;
      if (scanned_ >= buffer_.size()) {  // the end of the file
        if (buffer_.empty() && !dropped_) return NOERROR;
        if (keep_ && scanned_ > kMailFileMax) return TooLarge(message);
        if (keep_) *message = WithoutPartingLine(buffer_);
        buffer_.clear();
        scanned_ = 0;
        dropped_ = false;
        ++count_;
        *got = true;
        return NOERROR;
      }
      std::string_view line(buffer_.data() + scanned_, end - scanned_);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      const size_t next = lf == std::string::npos ? buffer_.size() : lf + 1;
      if ((scanned_ > 0 || dropped_) && StartsNextMessage(line, previousEmpty_)) {
        if (keep_ && scanned_ > kMailFileMax) return TooLarge(message);
        if (keep_) *message = WithoutPartingLine(std::string_view(buffer_).substr(0, scanned_));
        buffer_.erase(0, scanned_);
        scanned_ = next - scanned_;
        previousEmpty_ = false;
        dropped_ = false;
        ++count_;
        *got = true;
        return NOERROR;
      }
      previousEmpty_ = line.empty();
      scanned_ = next;
    }
  }

 private:
  // Reads a block onto the buffer; false at the end of the file or when reading failed.
  bool Fill() {
    if (eof_ || failed_ || !file_) return false;
    char block[65536];
    // Grown by doubling up to what the largest message takes and two blocks past it (straight
    // to that from half of it: the string would double any smaller step), so that reading a
    // message of kMailFileMax holds no more than that.
    if (buffer_.size() + sizeof block > buffer_.capacity()) {
      size_t room = std::max(2 * buffer_.capacity(), 2 * sizeof block);
      if (room >= kMailFileMax) room = std::max(kMailFileMax + 2 * sizeof block, buffer_.size() + sizeof block);
      buffer_.reserve(room);
    }
    const size_t n = std::fread(block, 1, sizeof block, file_);
    buffer_.append(block, n);
    if (n < sizeof block) {
      failed_ = std::ferror(file_) != 0;
      eof_ = true;
    }
    return n > 0 && !failed_;
  }
  // A message past kMailFileMax: its first line, and the reader stops.
  STATUS TooLarge(std::string* message) {
    *message = buffer_.substr(0, buffer_.find('\n'));
    ++count_;
    failed_ = true;
    return ERR_NOT_FIT;
  }

  FILE* file_;
  std::string buffer_;  // the message being read, then the bytes read past it
  size_t scanned_ = 0;  // where the first line not yet looked at starts
  bool previousEmpty_ = false;
  bool started_ = false, box_ = false, eof_ = false, failed_ = false;
  bool keep_ = true;     // false: messages are only counted
  bool dropped_ = false;  // the start of the message being counted is gone from the buffer
  size_t count_ = 0;
};

// A message of a box as a message names it: "PATH, message N (its envelope line)", the line
// as far as 100 characters of printable ASCII go.
std::string MessagePlace(const char* path, size_t number, std::string_view message) {
  std::string_view first = message.substr(0, message.find('\n'));
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  std::string line;
  for (const char c : first.substr(0, 100)) line += c >= 0x20 && c < 0x7F ? c : '?';
  if (first.size() > 100) line += "...";
  return std::string(path) + ", message " + std::to_string(number) + " (" + line + ")";
}

// Says why a message of a box was refused when the reader said nothing of it (a status of the
// store), naming the message.
void TellRefusal(LSXLsiSession* session, MailSource& source, STATUS st) {
  if (source.told || source.where.empty()) return;
  ShowUserMessageF(session, "%s: %s", session ? session->programName : kProgramName,
                   LmbcsFromUtf8(source.where + ": " + StatusText(st)).c_str());
  source.told = true;
}

// The message for a message past kMailFileMax.
void TellTooLarge(LSXLsiSession* session, const char* path, const MailFileReader& reader, const std::string& first) {
  const std::string what = reader.Box() ? MessagePlace(path, reader.Count(), first) : std::string(path);
  ShowUserMessageF(session, "%s: %s holds more than %zu MiB: a mail is parsed whole in memory, and a larger one is refused",
                   session ? session->programName : kProgramName, LmbcsFromUtf8(what).c_str(), kMailFileMax >> 20);
}

}  // namespace

STATUS ImportMailFile(LSXLsiSession* session, DBHANDLE db, NOTEHANDLE note, const char* path,
                      NOTEID* noteId, WORD updateFlags, size_t* messages) {
  if (noteId) *noteId = 0;
  if (messages) *messages = 0;
  RefreshTraceLevel(session);
  if (!path || !*path || (!db && !note)) return ERR_BAD_ARG;
  MailFileReader reader(path);
  if (!reader.Opened()) return ERR_FILE;
  std::string text;
  bool got = false;
  if (STATUS st = reader.Next(&text, &got)) {
    if (st == ERR_NOT_FIT) TellTooLarge(session, path, reader, text);
    return st;
  }
  // The messages after the first are counted, one at a time.
  if (messages) {
    reader.CountOnly();
    std::string rest;
    STATUS st = NOERROR;
    while ((st = reader.Next(&rest, &got)) == NOERROR && got) {
    }
    if (st == ERR_FILE) return st;
    *messages = reader.Count();
  }
  NOTEHANDLE own = 0;
  if (!note) {
    if (STATUS st = NSFNoteCreate(db, &own)) return st;
    note = own;
  }
  MailSource source{path, "", false};
  STATUS st = ImportMail(session, note, text, source);
  if (!st) st = NSFNoteUpdate(note, updateFlags);
  if (!st && noteId) NSFNoteGetInfo(note, _NOTE_ID, noteId);
  if (own) NSFNoteClose(own);
  return st;
}

STATUS ImportMailBoxFile(LSXLsiSession* session, DBHANDLE db, const char* path, std::vector<NOTEID>* noteIds) {
  if (noteIds) noteIds->clear();
  RefreshTraceLevel(session);
  if (!path || !*path || !db) return ERR_BAD_ARG;
  MailFileReader reader(path);
  if (!reader.Opened()) return ERR_FILE;
  // One transaction holds every message: each is saved and closed as soon as it is read, so
  // the memory a box takes is that of one message whatever their count, and a message that
  // is no mail or does not fit rolls back every one saved before it.
  if (STATUS st = NSFDbTransactionBegin(db)) return st;
  std::vector<NOTEID> ids;
  std::string text;
  STATUS st = NOERROR;
  for (bool got = true; got;) {
    st = reader.Next(&text, &got);
    if (st == ERR_NOT_FIT) TellTooLarge(session, path, reader, text);
    if (st || !got) break;
    MailSource source{path, "", false};
    if (reader.Box()) source.where = MessagePlace(path, reader.Count(), text);
    NOTEHANDLE note = 0;
    st = NSFNoteCreate(db, &note);
    if (!st) st = ImportMail(session, note, text, source);
    if (!st) st = NSFNoteUpdate(note, UPDATE_FORCE);
    NOTEID id = 0;
    if (!st) NSFNoteGetInfo(note, _NOTE_ID, &id);
    if (note) NSFNoteClose(note);
    if (st) {
      TellRefusal(session, source, st);
      break;
    }
    ids.push_back(id);
  }
  if (st) {
    NSFDbTransactionEnd(db, FALSE);
    return st;
  }
  if (STATUS end = NSFDbTransactionEnd(db, TRUE)) return end;
  if (noteIds) *noteIds = std::move(ids);
  return NOERROR;
}

double GetCompiledVersion() { return gCompiledVersion / 1000.0; }

double GetLibraryVersion() { return gVersionNumber; }
