// The iCalendar writer: one calendar entry of a document, with its zone, its properties, the
// descriptions rendered from the rich text, and the attachments, pictures and link icons.
#include "convert/calendar/ics.h"

#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <strings.h>
#include <vector>

#include "attachments/scanner.h"
#include "item/links.h"
#include "session/messages.h"
#include "session/propstring.h"
#include "convert/calendar/zone_math.h"
#include "convert/mail/addresses.h"
#include "convert/mail/dates.h"
#include "convert/mail/expand.h"
#include "convert/mimeview.h"
#include "platform/assist/assist.h"
#include "platform/attach.h"
#include "platform/ini.h"
#include "platform/item.h"
#include "platform/names.h"
#include "platform/nls.h"
#include "platform/note.h"
#include "platform/status.h"
#include "platform/timedate.h"
#include "records/le.h"
#include "records/loader.h"
#include "records/records.h"
#include "records/signatures.h"
#include "render/elements.h"
#include "session/base64.h"
#include "session/caches.h"
#include "session/design.h"
#include "session/session.h"
#include "tolva/rtchunk.h"

namespace {

constexpr WORD kConversionCode = 20014;

std::string Text(NOTEHANDLE note, const char* name, WORD limit) {
  std::vector<char> t(limit + 1u, 0);
  NSFItemGetText(note, name, t.data(), static_cast<WORD>(limit + 1u));
  return Utf8FromLmbcs(t.data());
}

// An iCalendar parameter value: no double quote or control character (it stands quoted).
std::string ParamValue(const std::string& v) {
  std::string out;
  for (char ch : v)
    if (static_cast<unsigned char>(ch) >= 0x20 && ch != '"' && ch != '\x7f') out += ch;
  return out;
}

// RFC 6868 for a quoted parameter value: "^" "^^", line feed "^n", double quote "^'".
std::string Caret(const std::string& v) {
  std::string out;
  for (char ch : v) {
    if (ch == '^') out += "^^";
    else if (ch == '\n') out += "^n";
    else if (ch == '"') out += "^'";
    else if (static_cast<unsigned char>(ch) >= 0x20 && ch != '\x7f') out += ch;
  }
  return out;
}

bool Time(NOTEHANDLE note, const char* name, TIMEDATE* t) {
  WORD type = 0;
  if (NSFItemInfo(note, name, 0, nullptr, &type, nullptr, nullptr) != NOERROR) return false;
  if (type != TYPE_TIME && type != TYPE_TIME_RANGE) return false;
  return NSFItemGetTime(note, name, t);
}

std::string Utc(const TIMEDATE& t) {
  char text[kDateTextSize] = "";
  WORD n = 0;
  if (!FormatISODate(&t, text, &n, 5)) return {};
  return std::string(text, n);
}

// A date-time property: with a zone its wall time there and TZID, else UTC; a date alone as
// VALUE=DATE.
std::string DateLine(const char* name, const TIMEDATE& t, const Zone* zone) {
  const std::string utc = Utc(t);
  if (utc.empty()) return {};
  if (utc.size() == 8) return std::string(name) + ";VALUE=DATE:" + utc;
  long long seconds = 0;
  int hundredths = 0;
  if (zone && TimeDateToUnix(t, &seconds, &hundredths) == NOERROR)
    return std::string(name) + ";TZID=\"" + zone->name + "\":" + WallTime(*zone, seconds);
  return std::string(name) + ":" + utc;
}

TIMEDATE CreationTime(NOTEHANDLE note) {
  TIMEDATE t{};
  if (Time(note, "$Created", &t)) return t;
  ORIGINATORID oid{};
  NSFNoteGetInfo(note, _NOTE_OID, &oid);
  return oid.Note;
}

std::string UnidText(NOTEHANDLE note) {
  char text[40];
  return NoteUNIDText(note, text);
}

// Where the entry's text goes: the file, the caller's buffer or the cache.
struct Sink {
  LSXLsiSession* session;
  FILE* file;
  char* buffer;
  DWORD size;
  DWORD used = 0;
  STATUS status = 0;
  void Put(const std::string& t) {
    if (status || t.empty()) return;
    if (file) {
      if (std::fwrite(t.data(), 1, t.size(), file) != t.size()) status = ERR_FILE;
    } else if (buffer) {
      if (used + t.size() + 1 > size) {
        status = ERR_NOT_FIT;
        return;
      }
      std::memcpy(buffer + used, t.data(), t.size());
      used += static_cast<DWORD>(t.size());
      buffer[used] = 0;
    } else if (session->CopyToCachedStuff(static_cast<DWORD>(t.size()), "ActOnText", t.data(), 0) != t.size()) {
      status = ERR_MEMORY;
    }
  }
  void Line(const std::string& line) { Put(FoldIcsLine(line)); }
};

// A property whose value is a rendering of the item, escaped and folded as the renderer hands
// the text on: no copy of the whole description is ever held (a large item's description
// would otherwise be copied four times over). Folding is FoldIcsLine's: whole UTF-8
// characters, 75 octets on the first line and 74 after the continuation blank. Line ends at
// the very end belong to no paragraph and are left out.
class DescriptionWriter {
 public:
  DescriptionWriter(Sink& sink, const std::string& head) : sink_(sink) {
    out_.reserve(kChunk + 16);
    Escaped(head.data(), head.size());
  }
  void Text(const char* p, size_t n) {
    size_t run = 0;  // start of the bytes that need no escape
    for (size_t i = 0; i < n; ++i) {
      const unsigned char ch = static_cast<unsigned char>(p[i]);
      if (ch >= 0x20 && ch != '\\' && ch != ';' && ch != ',') continue;
      if (ch == '\t') continue;
      Escaped(p + run, i - run);
      run = i + 1;
      if (ch == '\r' || ch == '\n' || ch == 0) {
        held_ += static_cast<char>(ch);  // written once text follows
        continue;
      }
      const char pair[2] = {'\\', ch == '\\' ? '\\' : static_cast<char>(ch)};
      if (ch == '\\' || ch == ';' || ch == ',') Escaped(pair, 2);
    }
    Escaped(p + run, n - run);
  }
  // Ends the line; the sink's status tells whether all of it was written.
  void Finish() {
    held_.clear();
    if (pendingHave_ > 0) Character(pending_, pendingHave_), pendingLength_ = pendingHave_ = 0;
    out_ += "\r\n";
    sink_.Put(out_);
    out_.clear();
  }

 private:
  static constexpr size_t kChunk = 64 * 1024;
  // Bytes already escaped, after the line ends held back, each character where it fits.
  void Escaped(const char* p, size_t n) {
    if (n == 0) return;
    if (!held_.empty()) {
      std::string ends;
      ends.swap(held_);
      for (size_t i = 0; i < ends.size(); ++i) {
        if (ends[i] == 0) continue;  // other controls are left out
        if (ends[i] == '\r' && i + 1 < ends.size() && ends[i + 1] == '\n') ++i;
        Place("\\n", 2);
      }
    }
    Place(p, n);
  }
  void Place(const char* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      const unsigned char ch = static_cast<unsigned char>(p[i]);
      if ((ch & 0xC0) == 0x80 && pendingLength_ > 0) {
        pending_[pendingHave_++] = static_cast<char>(ch);
        if (pendingHave_ == pendingLength_) Character(pending_, pendingHave_), pendingLength_ = pendingHave_ = 0;
        continue;
      }
      if (pendingHave_ > 0) Character(pending_, pendingHave_), pendingLength_ = pendingHave_ = 0;  // cut short
      const size_t length = ch >= 0xF0 && ch < 0xF8 ? 4 : ch >= 0xE0 && ch < 0xF0 ? 3 : ch >= 0xC0 && ch < 0xE0 ? 2 : 1;
      if (length == 1) {
        const char one = static_cast<char>(ch);
        Character(&one, 1);
      } else {
        pending_[0] = static_cast<char>(ch);
        pendingHave_ = 1;
        pendingLength_ = length;
      }
    }
  }
  void Character(const char* c, size_t n) {
    if (column_ + n > room_) {
      out_ += "\r\n ";
      column_ = 0;
      room_ = 74;
    }
    out_.append(c, n);
    column_ += n;
    if (out_.size() >= kChunk) {
      sink_.Put(out_);
      out_.clear();
    }
  }
  Sink& sink_;
  std::string out_;
  std::string held_;
  char pending_[4] = {};
  size_t pendingHave_ = 0, pendingLength_ = 0;
  size_t column_ = 0, room_ = 75;
};

// The writer a rendering's pieces go to.
thread_local DescriptionWriter* gDescription = nullptr;
WORD Collect(TolvaRTChunk*, const char* text, WORD length) {
  if (gDescription && text) gDescription->Text(text, length);
  return 0;
}

// The item rendered as plain text or HTML for the calendar (UTF-8, unencoded), written as the
// value of a property whose name and parameters are `head`.
void WriteRendered(Sink& sink, const std::string& head, TolvaRTItem* item, const char* format,
                   const std::string& options) {
  DescriptionWriter writer(sink, head);
  TolvaRTChunk* chunk = item ? item->chunk : nullptr;
  if (chunk) {
    // The calendar escapes the text it is handed itself: a JSON= among the caller's options (a
    // message's JSON form, which escapes the whole calendar part once more) would escape the
    // description twice.
    std::string opts = options;
    while (RemoveProperty(opts.data(), "JSON=")) opts.resize(std::strlen(opts.c_str()));
    opts += std::string(opts.empty() ? "" : " ") +
            "ICS=YES ICSEscape=No Charset=UTF-8 OutputToEvent=Yes OutputAllToEvent=Yes";
    std::vector<char> buffer(65406, 0);
    DWORD size = static_cast<DWORD>(buffer.size());
    DWORD icons[4] = {};
    DWORD fifth = 0;
    char name[64] = "";
    gDescription = &writer;
    chunk->GenerateHTMLToMime(0, 0, format, opts.c_str(), static_cast<WORD>(opts.size()),
                              buffer.data(), &size, 0, name, nullptr, nullptr, nullptr,
                              reinterpret_cast<void*>(&Collect), nullptr, icons, &fifth, nullptr,
                              nullptr, 0);
    gDescription = nullptr;
    writer.Text(buffer.data(), strnlen(buffer.data(), buffer.size()));
  }
  writer.Finish();
}

// ATTACH with base64 data: a head, then the data on the same logical line.
void Attach(Sink& sink, const std::string& name, const void* bytes, DWORD length) {
  std::vector<char> out(Base64EncodedLength(length, true, false) + 16, 0);
  DWORD written = 0;
  if (Base64EncodeData(nullptr, out.data(), static_cast<DWORD>(out.size()), bytes, length, nullptr,
                       1, false, &written) != NOERROR)
    return;
  std::string data(out.data(), written);
  std::string clean;
  for (char ch : data)
    if (ch != '\n' && ch != '\r') clean += ch;
  sink.Line("ATTACH;ENCODING=BASE64;VALUE=BINARY;X-FILENAME=\"" + Caret(name) + "\":" + clean);
}

struct AttachmentBytes {
  std::vector<BYTE> bytes;
};
STATUS Gather(const BYTE* bytes, DWORD length, void* ctx) {
  auto* a = static_cast<AttachmentBytes*>(ctx);
  a->bytes.insert(a->bytes.end(), bytes, bytes + length);
  return 0;
}

void WriteCalendarAttachments(Sink& sink, NOTEHANDLE note) {
  struct Found {
    BLOCKID item;
    std::string name;
  };
  std::vector<Found> found;
  AttachmentScan(
      note,
      [](const AttachmentEntry& e, void* ctx) {
        static_cast<std::vector<Found>*>(ctx)->push_back(
            {e.item, Utf8FromLmbcs(std::string(e.name, e.nameLength > 2047 ? 2047 : e.nameLength))});
        return false;
      },
      &found);
  // The entry says it has files: one left out would be a calendar that lies about it.
  for (const Found& f : found) {
    AttachmentBytes a;
    if (const STATUS st = NSFNoteExtractWithCallback(note, f.item, nullptr, 0, Gather, &a)) {
      ShowUserMessageF(sink.session, "The attachment '%s' of note %s cannot be read: %s", f.name.c_str(),
                       UnidText(note).c_str(), StatusText(st));
      if (!sink.status) sink.status = st;
      return;
    }
    Attach(sink, f.name, a.bytes.data(), static_cast<DWORD>(a.bytes.size()));
  }
}

WORD WordAt(const RecordNode* n, size_t at) { return n && n->length >= at + 2 ? ReadWordLE(n->bytes, at) : 0; }
DWORD DwordAt(const RecordNode* n, size_t at) { return n && n->length >= at + 4 ? ReadDwordLE(n->bytes, at) : 0; }

// The kind of a note link (40 bytes): 1 document, 2 view, 3 database, 0 none.
int LinkKind(const BYTE* link) {
  auto d = [link](size_t at) { return ReadDwordLE(link, at); };
  if (d(32) && d(36)) return 1;
  if (d(16) && d(20)) return 2;
  if (d(0) && d(4)) return 3;
  return 0;
}

bool LookUpLink(TolvaRTItem* item, WORD index, BYTE* link);

// The length of the third of the NUL-terminated texts from byte `at` of a link record (its
// anchor text), never past the record.
WORD ThirdTextLength(const RecordNode* n, size_t at) {
  const char* t = reinterpret_cast<const char*>(n->bytes) + at;
  size_t left = n->length > at ? n->length - at : 0;
  for (int k = 0; k < 2 && left; ++k) {
    const size_t step = std::min(strnlen(t, left) + 1, left);
    t += step;
    left -= step;
  }
  return static_cast<WORD>(strnlen(t, left));
}

void WriteCalendarImages(Sink& sink, TolvaRTItem* item, bool attachmentIcons) {
  const RecordList* list = item->state ? item->state->loadedList : nullptr;
  std::string itemName = item->itemName ? item->itemName : "Body";
  bool inHotspot = false;
  std::string display;
  std::set<std::string> iconsWritten;
  for (const RecordNode* n = list ? list->first : nullptr; n; n = n->next) {
    const WORD sig = n->signature;
    if (sig == 0xFFA9) {
      const WORD type = WordAt(n, 4), dataLength = WordAt(n, 10);
      if ((type == 4 || type == 10) && dataLength > 0 && n->length > 12) {
        inHotspot = true;
        const char* at = reinterpret_cast<const char*>(n->bytes) + 12;
        const size_t room = n->length - 12;
        const std::string file(at, strnlen(at, std::min<size_t>(room, 255)));
        display = file;
        if (file.size() + 1 < std::min<size_t>(room, dataLength)) {
          const char* second = at + file.size() + 1;
          const std::string d(second, strnlen(second, std::min<size_t>(room - file.size() - 1, 255)));
          if (!d.empty()) display = d;
        }
        display = Utf8FromLmbcs(display);
      }
    } else if (sig == 170) {
      inHotspot = false;
    } else if (sig == SIG_CD_GRAPHIC) {
      const RecordGraphicPosition* p = n->graphicSide();
      if (!p) continue;
      const RecordNode* header = nullptr;
      const RecordNode* sizeRecord = nullptr;
      const RecordNode* alt = nullptr;
      bool resource = false;
      for (const RecordNode* m = n->next; m && m->signature != SIG_CD_END && m->signature != 0xFF85 &&
                                          m->signature != 0xFFE4;
           m = m->next) {
        if (m->signature == SIG_CD_IMAGEHEADER && !header) {
          header = m;
          if (m->next && m->next->signature == 82) sizeRecord = m->next;
        } else if (m->signature == 0xFFCA) {
          alt = m;
        } else if ((m->signature == 0xFFF6 || m->signature == 0xFF71 || m->signature == 0xFF78 ||
                    m->signature == 0xFF5A) &&
                   WordAt(m, 8) == 3 && WordAt(m, 10) == 19) {
          resource = true;
        }
        if (m->signature == SIG_CD_GRAPHIC) break;
      }
      bool write = false;
      if (!header) {
        write = inHotspot;
      } else if (sizeRecord) {
        write = DwordAt(sizeRecord, 4) != 0 || (inHotspot && resource);
      } else {
        bool linkIcon = false;
        if (alt) {
          const WORD len = WordAt(alt, 4);
          const char* t = reinterpret_cast<const char*>(alt->bytes) + 12;
          if (len >= 12 && len <= 14 && alt->length >= 12u + len)
            linkIcon = std::strncmp(t, "Notes doclink", 13) == 0 ||
                       std::strncmp(t, "Notes viewlink", 14) == 0 ||
                       std::strncmp(t, "Notes dblink", 12) == 0;
        }
        write = !resource && DwordAt(header, 12) != 0 && !linkIcon;
      }
      if (inHotspot && !attachmentIcons) write = false;
      if (!write) continue;
      const WORD type = header ? WordAt(header, 6) : 1;
      char name[400];
      if (inHotspot) {
        // The file's icon with its name beneath, drawn for the extension.
        std::snprintf(name, sizeof name, "%s_%d_%x.gif", itemName.c_str(), p->valueNumber, p->offset);
        const size_t dot = display.rfind('.');
        if (dot == std::string::npos) continue;
        char font[64] = "Arial";
        char fontSetting[64] = "";
        if (OSGetEnvironmentString("QuarnIconFont", fontSetting, 63) && fontSetting[0])
          std::snprintf(font, sizeof font, "%s", fontSetting);
        long points = OSGetEnvironmentLong("QuarnIconPtSize");
        points = points == 0 ? 12 : points < 8 ? 8 : points > 72 ? 72 : points;
        std::vector<BYTE> gif(65342);
        DWORD length = static_cast<DWORD>(gif.size());
        const std::string caption = LmbcsFromUtf8(display);
        const std::string ext = display.substr(dot);
        if (AnnotateGifToBuffer(nullptr, caption.c_str(), gif.data(), &length, 1,
                                static_cast<int>(points), ext.c_str(), nullptr, font, nullptr,
                                nullptr) == NOERROR)
          Attach(sink, Utf8FromLmbcs(name), gif.data(), length);
        continue;
      }
      std::snprintf(name, sizeof name, "%s_%d_%x.%s", itemName.c_str(), p->valueNumber, p->offset,
                    type == 1 ? "gif" : type == 3 ? "png" : "jpg");
      std::vector<BYTE> bytes;
      for (const RecordNode* s = FirstImageSegment(header); s && s->signature == kImageSigSegment; s = s->next) {
        const DWORD end = ImageSegmentEnd(s);
        if (end > kImageSegmentDataOffset) bytes.insert(bytes.end(), s->bytes + kImageSegmentDataOffset, s->bytes + end);
      }
      if (!bytes.empty()) Attach(sink, Utf8FromLmbcs(name), bytes.data(), static_cast<DWORD>(bytes.size()));
    } else if (sig == 0xFF91 || sig == 0xFF92 ||
               ((sig == 0xFFF6 || sig == 0xFF78 || sig == 0xFF5A || sig == 0xFF71) && WordAt(n, 8) == 2)) {
      BYTE link[40] = {};
      WORD anchorLength = 0;
      bool found = false;
      if (sig == 0xFF91 && n->length >= 6) {
        found = LookUpLink(item, WordAt(n, 4), link);
        anchorLength = ThirdTextLength(n, 6);
      } else if (sig == 0xFF92 && n->length >= 44) {
        std::memcpy(link, n->bytes + 4, 40);
        found = true;
        anchorLength = ThirdTextLength(n, 44);
      } else if (n->length >= 26) {
        const size_t at = 26u + WordAt(n, 14) + WordAt(n, 16);
        anchorLength = WordAt(n, 12);
        if (DwordAt(n, 4) & 2) {
          if (at + 40 <= n->length) {
            std::memcpy(link, n->bytes + at, 40);
            found = true;
          }
        } else if (at + 2 <= n->length) {
          found = LookUpLink(item, WordAt(n, at), link);
        }
      }
      if (!found) continue;
      const int kind = LinkKind(link);
      const char* icon = kind == 1 ? (anchorLength ? "textlink.gif" : "doclink.gif")
                         : kind == 2 ? "viewlink.gif"
                         : kind == 3 ? "dblink.gif"
                                     : nullptr;
      if (!icon || !iconsWritten.insert(icon).second) continue;
      const std::vector<BYTE> gif = LinkIconGifBytes(icon);
      if (!gif.empty()) Attach(sink, icon, gif.data(), static_cast<DWORD>(gif.size()));
    }
  }
}

}  // namespace

namespace {

bool LookUpLink(TolvaRTItem* item, WORD index, BYTE* link) {
  const bool quiet = gSuppressMessages;
  gSuppressMessages = 1;
  bool found = false;
  if (item->subformSourceNote)
    found = FindLinkEntry(item->subformSourceNote, link, index, true, true) == NOERROR;
  if (!found && item->hNote && item->hNote != item->subformSourceNote)
    found = FindLinkEntry(item->hNote, link, index, true, true) == NOERROR;
  gSuppressMessages = quiet;
  return found;
}

// A mail address text's address (between "<" and ">") or its display name, `nameMode`
// choosing; "" when the text has no angle brackets or is too long for the mail routines.
std::string MailAddressPart(const std::string& text, int nameMode) {
  if (text.find('<') == std::string::npos || text.size() >= kMailTextSize) return {};
  char buffer[kMailTextSize] = "";
  std::memcpy(buffer, text.data(), text.size());
  return FormatMailAddress(buffer, nullptr, nameMode) ? std::string(buffer) : std::string();
}

// The address of an attendee: the directory's Internet address of the name, else the address
// the entry carries in angle brackets ("Name <a@b>"), else the name.
std::string Address(TolvaRTItem* item, const std::string& raw, const std::string& abbreviated) {
  char out[160] = "";
  int written = 0;
  const STATUS st = FormatAddressList(item->session, nullptr, "$Users", raw.c_str(), "", out, 133,
                                      0, 1, 0, 0, nullptr, nullptr, 0, &written, nullptr);
  std::string a = out;
  while (!a.empty() && (a[0] == ' ' || a[0] == ',')) a.erase(0, 1);
  const size_t lt = a.find('<'), gt = a.rfind('>');
  if (lt != std::string::npos && gt != std::string::npos && gt > lt) a = a.substr(lt + 1, gt - lt - 1);
  if (!st && !a.empty()) return a;
  const std::string given = MailAddressPart(abbreviated, 0);
  return given.empty() ? abbreviated : given;
}

void Attendees(Sink& sink, TolvaRTItem* item, NOTEHANDLE note, const char* itemName,
               const char* role) {
  const WORD count = NSFItemGetTextListEntries(note, itemName);
  for (WORD i = 0; i < count; ++i) {
    char raw[256] = "";
    NSFItemGetTextListEntry(note, itemName, i, raw, sizeof raw - 1);
    if (!raw[0]) continue;
    char abbreviated[256] = "";
    WORD n = 0;
    if (DNAbbreviate(0, nullptr, raw, abbreviated, sizeof abbreviated, &n) != NOERROR || !abbreviated[0])
      continue;
    // The common name: the display name of an entry written "Name <a@b>".
    const std::string display = MailAddressPart(abbreviated, 1);
    const std::string name = Utf8FromLmbcs(display.empty() ? std::string(abbreviated) : display);
    const std::string address = Utf8FromLmbcs(Address(item, raw, abbreviated));
    std::string uri;
    for (char ch : address) {
      if (ch == ' ') uri += "%20";
      else if (static_cast<unsigned char>(ch) >= 0x20 && ch != '"') uri += ch;
    }
    sink.Line(std::string("ATTENDEE;ROLE=") + role + ";CN=\"" + ParamValue(name) + "\":mailto:" + uri);
  }
}

std::string JoinList(NOTEHANDLE note, const char* name) {
  const WORD count = NSFItemGetTextListEntries(note, name);
  std::string out;
  for (WORD i = 0; i < count; ++i) {
    char entry[256] = "";
    NSFItemGetTextListEntry(note, name, i, entry, sizeof entry - 1);
    if (!entry[0]) continue;
    if (!out.empty()) out += ",";
    out += EscapeIcsText(Utf8FromLmbcs(entry));
  }
  return out;
}

std::string Language(NOTEHANDLE note) {
  std::string l = Text(note, "$FromPreferredLanguage", 31);
  for (char ch : l)
    if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-') return {};
  return l;
}

}  // namespace

std::string EscapeIcsText(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size() + utf8.size() / 16);
  const char* p = utf8.data();
  const size_t n = utf8.size();
  size_t run = 0;  // start of the bytes copied as they stand
  for (size_t i = 0; i < n; ++i) {
    const unsigned char ch = static_cast<unsigned char>(p[i]);
    if (ch >= 0x20 && ch != '\\' && ch != ';' && ch != ',') continue;
    if (ch == '\t') continue;
    out.append(p + run, i - run);
    run = i + 1;
    switch (ch) {
      case '\\': out += "\\\\"; break;
      case ';': out += "\\;"; break;
      case ',': out += "\\,"; break;
      case '\r':
        if (i + 1 < n && p[i + 1] == '\n') run = ++i + 1;
        out += "\\n";
        break;
      case '\n': out += "\\n"; break;
      default: break;  // other controls are left out
    }
  }
  out.append(p + run, n - run);
  return out;
}

std::string FoldIcsLine(const std::string& line) {
  std::string out;
  out.reserve(line.size() + line.size() / 70 * 3 + 2);
  const size_t n = line.size();
  size_t at = 0, room = 75;
  while (n - at > room) {
    // The longest piece that fits, ending between whole UTF-8 characters.
    size_t end = at + room;
    while (end > at && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
    if (end == at) end = at + room;  // not UTF-8: cut where the room ends
    out.append(line, at, end - at);
    out += "\r\n ";
    at = end;
    room = 74;
  }
  out.append(line, at, n - at);
  out += "\r\n";
  return out;
}

WORD CalendarEntryKind(TolvaRTItem* item) {
  char form[64] = "";
  int fromDefault = 0;
  if (item->GetFormName(form, &fromDefault) != 0) return 0;
  if (strcasecmp(form, "Task") == 0 || strcasecmp(form, "TaskNotice") == 0) return kCalendarTask;
  if (strcasecmp(form, "Appointment") == 0 || strcasecmp(form, "Notice") == 0) return kCalendarEvent;
  if (strcasecmp(form, "JournalEntry") == 0) return kCalendarJournal;
  return 0;
}

STATUS WriteICalendar(TolvaRTItem* item, char* buffer, DWORD size, FILE* file, WORD kind,
                      const char* options, int* first, int attachments,
                      timezone_ics_info* zones, int last, const char* contentId) {
  if (!item || !item->session || !item->hNote) return ERR_BAD_ARG;
  LSXLsiSession* s = item->session;
  const NOTEHANDLE note = item->hNote;
  if (buffer && size) buffer[0] = 0;
  Sink sink{s, file, file ? nullptr : buffer, file ? 0 : size};
  const std::string opts = options ? options : "";
  char scratch[16];
  const bool attachmentLinks = GetPropertyYesNo(opts.c_str(), "AttachmentLinks=", scratch, false);
  const std::string unid = UnidText(note);
  // The zone: from the shared list, else built for this entry alone.
  timezone_ics_info* own = nullptr;
  timezone_ics_info* record = zones ? FindTimeZoneRules(note, zones) : (own = BuildTimeZoneRules(s, 0, note));
  Zone zone;
  const bool zoned = record && ReadZone(note, &zone);
  if (first && *first) {
    *first = 0;
    sink.Line("BEGIN:VCALENDAR");
    sink.Line("X-TOLVA-CHARSET:UTF-8");
    sink.Line("VERSION:2.0");
    sink.Line(std::string("PRODID:-//Tolva Software Ltd.//") + gShortBanner + "//EN");
    sink.Line(std::string("METHOD:") + (kind == kCalendarEvent ? "REQUEST" : "PUBLISH"));
  }
  if (record && !record->written) {
    std::string block = TimeZoneBlock(*record);
    for (size_t at = 0; at < block.size();) {
      const size_t lf = block.find('\n', at);
      sink.Line(block.substr(at, lf - at));
      at = lf == std::string::npos ? block.size() : lf + 1;
    }
    record->written = 1;
  }
  const char* component = kind == kCalendarEvent ? "VEVENT" : kind == kCalendarTask ? "VTODO" : "VJOURNAL";
  sink.Line(std::string("BEGIN:") + component);
  const bool hasFiles = NSFItemIsPresent(note, "$FILE", 5);
  if (hasFiles) sink.Line("X-TOLVA-HASATTACH:TRUE");
  if (file) {
    if (hasFiles && attachments) {
      WriteCalendarAttachments(sink, note);
      WriteCalendarImages(sink, item, attachmentLinks);
    } else if (!hasFiles) {
      WriteCalendarImages(sink, item, false);
    }
  }
  const Zone* z = zoned ? &zone : nullptr;
  TIMEDATE t{};
  if (Time(note, "StartDateTime", &t)) sink.Line(DateLine("DTSTART", t, z));
  else sink.Line(DateLine("DTSTART", CreationTime(note), nullptr));
  if (kind == kCalendarEvent && Time(note, "EndDateTime", &t)) sink.Line(DateLine("DTEND", t, z));
  if (kind == kCalendarTask && NSFItemIsPresent(note, "DueDateTime", 0)) {
    TIMEDATE due{};
    bool have = Time(note, "DueDateTime", &due);
    if (!have) {
      const std::string text = Text(note, "DueDateTime", 80);
      have = ParseISODate(&due, LmbcsFromUtf8(text).c_str(), 0) != 0;
    }
    if (have) sink.Line(DateLine("DUE", due, z));
  }
  std::string summary = Text(note, "Topic", 131);
  if (summary.empty()) summary = Text(note, "Subject", 131);
  if (summary.empty())
    summary = kind == kCalendarEvent ? "Untitled Event" : kind == kCalendarTask ? "Untitled Task"
              : kind == kCalendarJournal ? "Untitled Journal" : "Untitled";
  const std::string language = Language(note);
  sink.Line((language.empty() ? std::string("SUMMARY:") : "SUMMARY;LANGUAGE=" + language + ":") +
            EscapeIcsText(summary));
  if (kind == kCalendarEvent)
    sink.Line(Text(note, "BookFreeTime", 4).rfind('1', 0) == 0 ? "TRANSP:TRANSPARENT" : "TRANSP:OPAQUE");
  TIMEDATE modified{};
  if (NSFNoteGetInfo(note, _NOTE_MODIFIED, &modified) == NOERROR && !Utc(modified).empty())
    sink.Line("LAST-MODIFIED:" + Utc(modified));
  TIMEDATE stamp{};
  if (!Time(note, "PostedDate", &stamp)) stamp = CreationTime(note);
  if (!Utc(stamp).empty()) sink.Line("DTSTAMP:" + Utc(stamp));
  double sequence = 0;
  NSFItemGetNumber(note, "SequenceNum", &sequence);
  sink.Line("SEQUENCE:" + std::to_string(static_cast<long>(sequence < 0 ? 0 : sequence)));
  Attendees(sink, item, note, "Chair", "CHAIR");
  Attendees(sink, item, note, "RequiredAttendees", "REQ-PARTICIPANT");
  Attendees(sink, item, note, "OptionalAttendees", "OPT-PARTICIPANT");
  Attendees(sink, item, note, "FYIAttendees", "NON-PARTICIPANT");
  const std::string categories = JoinList(note, "Categories");
  if (!categories.empty()) sink.Line("CATEGORIES:" + categories);
  sink.Line(Text(note, "OrgConfidential", 8).empty() ? "CLASS:PUBLIC" : "CLASS:PRIVATE");
  // The descriptions, rendered from the rich text.
  const bool rich = item->chunk || (item->IsConnected && (item->chunk = item->DefineChunk("Everything")));
  std::string head = "DESCRIPTION:";
  if (contentId && *contentId) head = "DESCRIPTION;ALTREP=\"CID:<" + ParamValue(contentId) + ">\":";
  WriteRendered(sink, head, rich ? item : nullptr, "Plain Text", opts);
  WriteRendered(sink, "X-ALT-DESC;FMTTYPE=text/html:", rich ? item : nullptr, "HTML",
                opts + (attachments ? "" : " ICSImages=NO"));
  if (kind != kCalendarJournal && kind != 0) {
    const std::string location = Text(note, "Location", 255);
    if (!location.empty()) sink.Line("LOCATION:" + EscapeIcsText(location));
  }
  std::string uid = Text(note, "$ICAL_UID", 255);
  if (uid.empty()) uid = unid + "-Tolva_Generated";
  sink.Line("UID:" + EscapeIcsText(uid));
  sink.Line("X-TOLVA-CHILD-UID:" + unid);
  sink.Line(std::string("END:") + component);
  if (last) sink.Line("END:VCALENDAR");
  if (file && std::fflush(file) != 0 && !sink.status) sink.status = ERR_FILE;
  if (own) FreeTimeZoneList(s, own);
  return sink.status;
}

void SaveAsICSWorker(TolvaRTItem* item, const char* fileName, const char* options,
                     WORD optionsLength, int useDefaultName, void*, FILE* file, int* first,
                     timezone_ics_info* zones, int last) {
  if (!item || !item->session) return;
  std::string name = fileName ? fileName : "";
  if (name.empty()) name = useDefaultName ? "export.mht" : (item->itemName ? item->itemName : "");
  if (name.empty()) {
    item->status = static_cast<WORD>(ERR_ITEM_NOT_FOUND);
    item->extendedStatus = kConversionCode;
    return;
  }
  std::string opts;
  if (options) opts.assign(options, optionsLength ? strnlen(options, optionsLength) : std::strlen(options));
  if (IsMimeItem(item)) {
    // An invitation's body that came by mail: described from its message converted to rich
    // text in a copy of the note.
    MimeRichTextView view;
    if (STATUS st = view.Open(item, opts)) {
      item->status = static_cast<WORD>(st);
      item->extendedStatus = kConversionCode;
      return;
    }
    SaveAsICSWorker(view.Item(), fileName, options, optionsLength, useDefaultName, nullptr, file, first, zones,
                    last);
    item->status = view.Item()->status;
    item->extendedStatus = view.Item()->extendedStatus;
    return;
  }
  const WORD kind = CalendarEntryKind(item);
  if (item->state && !item->state->loadedList && item->IsConnected)
    item->state->loadedList = LoadRichTextRecords(item, nullptr, 0, nullptr, 0);
  const STATUS st = WriteICalendar(item, nullptr, 0, file, kind, opts.c_str(), first, 1, zones, last, nullptr);
  if (st) {
    item->status = static_cast<WORD>(st);
    item->extendedStatus = kConversionCode;
  }
}
