// The MIME export of one item: set-up (targets, modes, options), the message head, the
// structure, the text parts, the pictures the HTML names, the attachments, and the finish
// (marker items and saving in place). The whole message is built as a tree first and written
// to its target at the end, so a failure leaves no half-written target.
#include "convert/mime/export.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "attachments/encode.h"
#include "attachments/export.h"
#include "attachments/mimelist.h"
#include "attachments/resources.h"
#include "attachments/scanner.h"
#include "convert/calendar/ics.h"
#include "convert/htmlexport.h"
#include "convert/icons.h"
#include "convert/itemheaders.h"
#include "convert/mail/addresses.h"
#include "convert/mail/dates.h"
#include "convert/mail/expand.h"
#include "convert/mail/headerwords.h"
#include "convert/mail/mimeitems.h"
#include "convert/mailfile.h"
#include "convert/mime/message.h"
#include "convert/mime/stored.h"
#include "convert/mime/structure.h"
#include "convert/mimeview.h"
#include "convert/pagerefs.h"
#include "platform/assist/assist.h"
#include "platform/database.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/item.h"
#include "platform/log.h"
#include "platform/names.h"
#include "platform/nls.h"
#include "platform/note.h"
#include "platform/status.h"
#include "platform/timedate.h"
#include "platform/transfer.h"
#include "records/le.h"
#include "records/loader.h"
#include "records/records.h"
#include "records/signatures.h"
#include "render/attributes.h"
#include "render/elements.h"
#include "render/pictures.h"
#include "render/text.h"
#include "session/base64.h"
#include "session/caches.h"
#include "session/design.h"
#include "session/memory.h"
#include "session/messages.h"
#include "session/notesaccess.h"
#include "session/propstring.h"
#include "session/session.h"
#include "tolva/collection.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace {

constexpr WORD kConversionCode = 20014;
constexpr WORD kUtf8Charset = 171;
constexpr size_t kItemTextMax = 4096;
// A subject as long as an item's text may be (the mail reader keeps 65,000 bytes of one).
constexpr size_t kSubjectMax = 65535;
constexpr WORD kHotspotBegin = 0xFFA9;
constexpr WORD kHotspotEnd = 170;
constexpr WORD kTextRecord = 0xFF85;
constexpr WORD kParagraphEnd = 0xFFE4;
constexpr size_t kIconBlockSize = 65342;  // room for one drawn attachment icon

// ---- small helpers --------------------------------------------------------------------------

std::string Option(const std::string& options, const char* name, bool* given = nullptr) {
  std::vector<char> value(kItemTextMax);
  const bool found = GetPropertyValue(options.c_str(), name, value.data()) != 0;
  if (given) *given = found;
  return found ? std::string(value.data()) : std::string();
}
bool Has(const std::string& options, const char* name) {
  bool given = false;
  Option(options, name, &given);
  return given;
}
bool Is(const std::string& options, const char* name, const char* word) {
  return strcasecmp(Option(options, name).c_str(), word) == 0;
}
bool ContainsNoCase(std::string_view text, std::string_view word) {
  if (word.empty() || text.size() < word.size()) return false;
  for (size_t i = 0; i + word.size() <= text.size(); ++i)
    if (strncasecmp(text.data() + i, word.data(), word.size()) == 0) return true;
  return false;
}
std::string Text(const char* p, WORD length) {
  if (!p) return {};
  return std::string(p, length ? strnlen(p, length) : std::strlen(p));
}
bool IsAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) > 126) return false;
  return true;
}

// An item of the note as text (list entries joined by `separator`), when it exists.
bool ItemText(NOTEHANDLE note, const char* name, std::string* out, char separator = ',',
              size_t max = kItemTextMax) {
  out->clear();
  if (!note || !NSFItemIsPresent(note, name, 0)) return false;
  std::vector<char> buffer(max + 1, 0);
  const WORD n = NSFItemConvertToText(note, name, buffer.data(), static_cast<WORD>(max), separator);
  out->assign(buffer.data(), strnlen(buffer.data(), n));
  return true;
}

// Header value pieces from note text (LMBCS): addresses keep their address, names and other
// text become encoded words where they are not ASCII; CR, LF and NUL never pass.
std::string AddressValue(std::string_view lmbcs) { return HeaderEntryFromLmbcs(lmbcs); }
std::string PlainValue(std::string_view lmbcs) { return HeaderValueFromLmbcs(lmbcs); }
// The value of an unstructured text header (a subject): encoded whole when a line could not hold
// it (a word too long to fold, control characters).
std::string TextValue(std::string_view lmbcs) { return TextHeaderValueFromLmbcs(lmbcs); }
// An option's value as a header value (options are LMBCS too).
std::string OptionValue(const std::string& value) { return HeaderValueFromLmbcs(value); }

// A header line an option gives whole ("MIME-Version: 1.0"): its name and value.
bool SplitLine(const std::string& line, std::string* name, std::string* value) {
  const std::string clean = CleanHeaderText(line);
  const size_t colon = clean.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  *name = clean.substr(0, colon);
  for (char c : *name)
    if (c <= ' ' || c > '~') return false;
  size_t at = colon + 1;
  while (at < clean.size() && clean[at] == ' ') ++at;
  *value = PlainValue(clean.substr(at));
  return true;
}

// Caller's header text ("Name: value" lines) as header pairs.
std::vector<std::pair<std::string, std::string>> HeaderLines(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) end = text.size();
    std::string line(text.substr(at, end - at));
    at = end;
    while (at < text.size() && (text[at] == '\r' || text[at] == '\n')) ++at;
    // A continuation line belongs to the line before it.
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !out.empty()) {
      out.back().second += " " + std::string(CleanHeaderText(line.substr(line.find_first_not_of(" \t"))));
      continue;
    }
    std::string name, value;
    if (SplitLine(line, &name, &value)) out.emplace_back(name, value);
  }
  return out;
}

// The session's internet domain: notes.ini QuarnInternetDomain, else the mail server's SMTP
// domain; "" when neither is known.
std::string InternetDomain() {
  char domain[256] = "";
  if (OSGetEnvironmentString("QuarnInternetDomain", domain, sizeof domain - 1) && *domain &&
      strcasecmp(domain, "xxx") != 0)
    return domain;
  domain[0] = 0;
  if (GetSMTPDomain(domain, sizeof domain) == 1 && *domain) return domain;
  return {};
}

// Only letters, digits, "-" and "." make a domain for a generated address.
std::string AddressDomain(const std::string& domain) {
  if (domain.empty()) return "invalid";
  for (char c : domain)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.')) return "invalid";
  return domain;
}

// An address header's value in which every entry is a mailbox or a group: an entry without
// an address (a Notes name the directory did not resolve, or was not asked to) becomes an
// empty group named after it, so the name stays readable and no reader takes it for an
// address of this host.
std::string AddressList(const std::string& value) {
  std::vector<std::string> entries;
  std::string current;
  bool quoted = false, escaped = false;
  int angle = 0;
  for (char c : value) {
    if (escaped) {
      escaped = false;
    } else if (quoted && c == '\\') {
      escaped = true;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == '<') {
      ++angle;
    } else if (!quoted && c == '>' && angle > 0) {
      --angle;
    } else if (!quoted && !angle && c == ',') {
      entries.push_back(current);
      current.clear();
      continue;
    }
    current += c;
  }
  entries.push_back(current);
  std::string out;
  for (std::string& e : entries) {
    const size_t first = e.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    e = e.substr(first, e.find_last_not_of(' ') - first + 1);
    if (e.find('@') == std::string::npos && e.find(':') == std::string::npos) {
      const bool encoded = e.size() > 4 && e.compare(0, 2, "=?") == 0 && e.compare(e.size() - 2, 2, "?=") == 0;
      if (!encoded) {
        std::string q = "\"";
        for (char c : e) {
          if (c == '"' || c == '\\') q += '\\';
          q += c;
        }
        e = q + "\"";
      }
      e += ":;";
    }
    if (!out.empty()) out += ", ";
    out += e;
  }
  return out;
}

// A database path relative to the data folder that stays inside it (no root, drive or "..").
bool InsideDataFolder(const std::string& path) {
  if (path.empty() || path[0] == '/' || path[0] == '\\' || path.find(':') != std::string::npos) return false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

// ---- the export ---------------------------------------------------------------------------

struct Export {
  TolvaRTItem* item;
  LSXLsiSession* s;
  std::string opts, hopts;
  std::string target;
  int partNumber = -1;
  bool toFile = false, inPlace = false, bufferTarget = false, stdoutTarget = false;
  bool mailExtension = false, json = false, mailHead = false, useMailFields = false;
  bool resolveInet = false, resolveGroups = false, includeDrafts = false, useAttachedImages = false;
  int envelope = 0, cacheJournalHeader = 0, calendarKind = 0;
  bool htmlPart = false;
  std::string charset = "UTF-8";
  std::string cte = "quoted-printable";
  std::string unid;
  std::string mixedBoundary, relatedBoundary, alternativeBoundary;
  NOTEHANDLE evalNote = 0;
  NOTEHANDLE formulaNote = 0;  // where the walk's formulas read: the evaluation or marked note
  NOTEHANDLE markerNote = 0;   // a marked document the walk opened
  DBHANDLE markerDb = 0;
  std::string markerUnid;
  // The note a marker put the walk in (its files and kept pictures; 0: the item's own), and,
  // inside a collection document's marker, that document's UNID, which its files' content
  // ids carry (the renderer names them so).
  NOTEHANDLE docNote = 0;
  std::string fileUnid;
  STATUS status = 0;
  bool explicitRecipient = false;
  std::string domain;
  std::set<std::string> references;  // the cid: names the HTML holds
  WORD attachments = 0, inlineImages = 0;

  void Fail(STATUS st) {
    if (st && !status) status = st;
  }

  // ---- the head -----------------------------------------------------------------------------

  void Add(std::vector<std::pair<std::string, std::string>>* head, const char* name, std::string value) {
    static const char* const kAddressHeaders[] = {"From", "Sender", "To", "Cc", "Bcc"};
    for (const char* a : kAddressHeaders)
      if (std::strcmp(a, name) == 0) value = AddressList(value);
    if (!value.empty()) head->emplace_back(name, std::move(value));
  }

  std::string GeneratedDate() const {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // Room for any int the fields may hold: no part of the date is ever cut.
    char text[40];
    std::snprintf(text, sizeof text, "%02d/%02d/%04d", local.tm_mon + 1, local.tm_mday, local.tm_year + 1900);
    return text;
  }

  // An address list item through the name expansion: the entries joined by ",". No list is
  // cut: with an output file the header takes every entry (folded like any other); the other
  // targets keep a header in an item's text, and a list that does not fit there fails the
  // export rather than lose recipients without a word.
  std::string Expanded(const char* itemName) {
    STATUS st = NOERROR;
    std::string text = ExpandNamesWhole(s, evalNote, itemName, resolveInet ? 1 : 0, resolveGroups ? 1 : 0, 0, &st);
    if (st) {
      Fail(st);
      return {};
    }
    if ((inPlace || bufferTarget) && text.size() >= kItemTextMax) {
      ShowUserMessageF(s, "%s: the addresses of %s (%zu bytes) do not fit in a header of %zu bytes",
                       s ? s->programName : "", itemName, text.size(), kItemTextMax - 1);
      Fail(ERR_NOT_FIT);
      return {};
    }
    return text;
  }

  std::string FirstExpanded(std::initializer_list<const char*> names) {
    for (const char* n : names) {
      if (!includeDrafts && std::strncmp(n, "Enter", 5) == 0) continue;
      std::string v = Expanded(n);
      if (!v.empty()) return v;
    }
    return {};
  }

  std::string ItemDate(const char* name) {
    TIMEDATE t{};
    char text[kDateTextSize] = "";
    if (NSFItemGetTime(evalNote, name, &t) && FormatRFC822Date(&t, text)) return text;
    return {};
  }

  std::string NoteDate() {
    TIMEDATE t{};
    char text[kDateTextSize] = "";
    if (NSFNoteGetInfo(evalNote, _NOTE_MODIFIED, &t) == NOERROR && FormatRFC822Date(&t, text)) return text;
    return {};
  }

  // "for <address>" in the Received items: the address the message was delivered for.
  // *settled: an address was found, or a "for" inside a word ended the search with none; either
  // way no other fallback follows.
  std::string BccFromReceived(bool* settled) {
    *settled = false;
    BLOCKID item{}, previous{};
    WORD type = 0;
    bool first = true;
    for (;;) {
      STATUS st = first ? NSFItemInfo(evalNote, "Received", 0, &item, &type, nullptr, nullptr)
                        : NSFItemInfoNext(evalNote, previous, "Received", 0, &item, &type, nullptr, nullptr);
      first = false;
      if (st) return {};
      previous = item;
      std::string text;
      if (!ItemValueText(item, &text)) continue;
      const size_t at = [&] {
        for (size_t i = 0; i + 4 <= text.size(); ++i)
          if (strncasecmp(text.c_str() + i, "for ", 4) == 0) return i;
        return std::string::npos;
      }();
      if (at == std::string::npos) continue;
      *settled = true;
      if (at > 0 && std::isalnum(static_cast<unsigned char>(text[at - 1]))) return {};
      size_t i = at + 4;
      while (i < text.size() && !std::isalnum(static_cast<unsigned char>(text[i])) && text[i] != '"' && text[i] != '<') ++i;
      std::string address;
      if (i < text.size() && text[i] == '<') {
        const size_t close = text.find('>', i);
        address = text.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1);
      } else {
        const size_t from = i < text.size() && text[i] == '"' ? i + 1 : i;
        const size_t semi = text.find(';', from);
        address = text.substr(from, semi == std::string::npos ? std::string::npos : semi - from);
        if (i < text.size() && text[i] == '"' && !address.empty()) address.pop_back();
      }
      return AddressValue(address);
    }
  }

  // A delivered message that names no recipient: the owner of the mail file, as its calendar
  // profile holds it.
  std::string BccFromCalendarOwner() {
    TIMEDATE delivered{};
    if (!NSFItemGetTime(evalNote, "DeliveredDate", &delivered) || !item->hDb) return {};
    WORD type = 0;
    BLOCKID value{};
    DWORD length = 0;
    if (NSFProfileGetField(item->hDb, "CalendarProfile", 15, "", 0, "Owner", 5, &type, &value, &length)) return {};
    std::vector<char> text(kItemTextMax + 1, 0);
    const void* p = OSLockBlock(void, value);
    const STATUS st = p ? ItemValueConvertToText(p, length, ';', text.data(), static_cast<WORD>(kItemTextMax), nullptr)
                        : ERR_MEMORY;
    if (p) OSUnlockBlock(value);
    if (st && st != ERR_NOT_FIT) return {};
    std::string owner = text.data();
    if (resolveInet && owner.find('=') != std::string::npos) owner = LocalAddress(owner, "Bcc");
    // A value that is a whole Bcc line already keeps only its value here.
    if (strncasecmp(owner.c_str(), "Bcc:", 4) == 0) owner = owner.substr(4);
    return AddressValue(owner);
  }

  // The blind-copy addresses the name lookups of this session collected (a host name space),
  // taken once: ", a, b" without its leading comma.
  std::string TakeCollectedAddresses() {
    LSXLsiSession* session = item->session;
    sessionglobals_info* g = session ? session->globals : nullptr;
    if (!g || !g->nameSpaceSecond || !*g->nameSpaceSecond) return {};
    std::string text(g->nameSpaceSecond, strnlen(g->nameSpaceSecond, kCollectedAddressSize));
    std::memset(g->nameSpaceSecond, 0, kCollectedAddressSize);
    size_t start = text.find_first_not_of(", ");
    return start == std::string::npos ? std::string() : CleanHeaderText(text.substr(start));
  }

  bool ItemValueText(BLOCKID item, std::string* out) {
    BLOCKID value{};
    DWORD length = 0;
    WORD type = 0;
    char name[256];
    WORD nameLength = 0;
    if (NSFItemQuery(evalNote, item, name, sizeof name, &nameLength, nullptr, &type, &value, &length))
      return false;
    std::vector<char> text(kItemTextMax + 1, 0);
    const void* p = OSLockBlock(void, value);
    const STATUS st = ItemValueConvertToText(p, length, ';', text.data(), static_cast<WORD>(kItemTextMax), nullptr);
    OSUnlockBlock(value);
    // A value longer than a header line takes is cut, not lost.
    if (st && st != ERR_NOT_FIT) return false;
    out->assign(text.data());
    return true;
  }

  // A name looked up in the directory for its internet address (`server` null: the local
  // directory). The answer, the label of `header` taken off and a trailing line end cut, goes
  // to *out when the directory answered (0, or 725 for a group); false leaves the name to the
  // caller.
  bool LookUpAddress(const char* server, const char* view, const std::string& name, const char* header,
                     std::string* out) {
    char text[257] = "";
    int written = 0;
    const STATUS st = FormatAddressList(s, server, view, name.c_str(), "InternetAddress", text, sizeof text - 1, 0, 0,
                                        0, 0, header, nullptr, 0, &written, nullptr);
    if (st != NOERROR && st != kGroupExpanded) return false;
    std::string v = text;
    const std::string label = std::string(header) + ":";
    if (strncasecmp(v.c_str(), label.c_str(), label.size()) == 0) v = v.substr(label.size());
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
    const size_t start = v.find_first_not_of(' ');
    *out = start == std::string::npos ? std::string() : v.substr(start);
    return true;
  }

  // The "From" item's hierarchical name as its internet address, through the mail server's
  // directory (UseMailServer=, else notes.ini MailServer) or the view UseAddressBookView=
  // names; "" when neither is known or the directory has no address for it.
  std::string FromAddress(const std::string& name) {
    std::string server = Option(opts, "UseMailServer=").substr(0, 255);
    if (server.empty()) {
      char ini[256] = "";
      if (OSGetEnvironmentString("MailServer", ini, sizeof ini - 1)) server = ini;
    }
    std::string view = Option(opts, "UseAddressBookView=").substr(0, 79);
    if (server.empty() && view.empty()) return {};
    std::string address;
    if (!LookUpAddress(server.empty() ? nullptr : server.c_str(), view.empty() ? "$Users" : view.c_str(), name,
                       "From", &address))
      return {};
    return address;
  }

  // A name looked up in the local directory; the name itself when the directory cannot say.
  std::string LocalAddress(const std::string& name, const char* header) {
    std::string address;
    return LookUpAddress(nullptr, "$Users", name, header, &address) ? address : name;
  }

  // ---- document markers --------------------------------------------------------------------

  // A collection export puts a text record "[<!--$hDB=<handle>$unid=<32 digits>-->]" before
  // each document's content (or "[<!--$hNote=<handle>-->]"): the pictures and files after it
  // belong to that document (their content ids carry its id, formulas read its items, named
  // images come from its database). Only a database of the collection's pool and a note of
  // this export (or the end pages the caller's CapsuleEndNote= names, as the rendering takes
  // them) are taken. True when the record was such a marker.
  static bool IsMarkerText(const RecordNode* n) {
    return n->signature == kTextRecord && n->length >= 13 && n->bytes[8] == '[' && n->bytes[9] == '<' &&
           n->bytes[n->length - 1] == ']' &&
           (std::memcmp(n->bytes + 9, "<!--$hDB=", 9) == 0 ||
            (n->length >= 20 && std::memcmp(n->bytes + 9, "<!--$hNote=", 11) == 0));
  }
  bool Marker(const RecordNode* n, const TolvaCollection* collection) {
    if (!collection || !IsMarkerText(n)) return false;
    const std::string text(reinterpret_cast<const char*>(n->bytes) + 9, n->length - 10);
    if (text.compare(0, 9, "<!--$hDB=") == 0 && n->length >= 44) {
      const size_t dollar = text.find("$unid=", 9);
      if (dollar == std::string::npos || dollar + 6 + 32 > text.size()) return false;
      const DBHANDLE db = static_cast<DBHANDLE>(std::strtoul(text.c_str() + 9, nullptr, 10));
      bool pooled = false;
      for (int i = 0; i < kPoolArraySlots; ++i) pooled = pooled || (db && collection->handles[i] == db);
      UNIVERSALNOTEID unid{};
      if (!pooled || !ParseUNIDText(&unid, text.substr(dollar + 6, 32).c_str(), 0, 0, 0)) return false;
      CloseMarker();
      markerDb = db;
      markerUnid = text.substr(dollar + 6, 32);
      for (char& c : markerUnid) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      UNID id{};
      std::memcpy(&id, &unid, sizeof id);
      NOTEHANDLE note = 0;
      if (const STATUS st = NSFNoteOpenByUNID(db, &id, 0, &note)) return Fail(st), true;
      markerNote = formulaNote = docNote = note;
      fileUnid = markerUnid;
      return true;
    }
    if (text.compare(0, 11, "<!--$hNote=") == 0 && n->length >= 25) {
      const auto handle = static_cast<NOTEHANDLE>(std::strtoul(text.c_str() + 11, nullptr, 10));
      const std::string endNote = Option(hopts, "CapsuleEndNote=");
      const bool named = !endNote.empty() && std::strtoul(endNote.c_str(), nullptr, 10) == handle;
      if (!handle || (handle != item->hNote && handle != markerNote && handle != evalNote && !named)) return false;
      // The pages after it are no collection document's: their files keep their own names.
      formulaNote = docNote = handle;
      markerUnid = NoteUnidText(handle);
      fileUnid.clear();
      return true;
    }
    return false;
  }

  void CloseMarker() {
    if (markerNote) NSFNoteClose(markerNote);
    markerNote = docNote = 0;
    fileUnid.clear();
    formulaNote = evalNote;
  }

  // The document id the walk is in: the marked document's, else the note's.
  const std::string& DocumentUnid() const { return markerUnid.empty() ? unid : markerUnid; }

  // ---- named images ----------------------------------------------------------------------

  // The database that holds the image a resource reference names: one of the user's own
  // databases by the reference's replica id (mail file, directory, headlines, bookmarks), any
  // other database of the data folder with that replica id, else ResourcePath=, the note's
  // $SourceDbPath, the document's database in the collection's pool, the item's own. A
  // database opened here sets *opened (the caller closes it after the picture). 0 when it
  // cannot be opened: the status is kept and the picture left out.
  DBHANDLE ImageDatabase(const RecordNode* n, const TolvaCollection* collection, WORD documentIndex, bool* opened) {
    *opened = false;
    const size_t at = 26u + ReadWordLE(n->bytes, 14) + ReadWordLE(n->bytes, 16);
    const DWORD low = ReadDwordLE(n->bytes, at), high = ReadDwordLE(n->bytes, at + 4);
    std::string path;
    bool named = false;  // the path came from the options or the note: its failure is logged
    auto ini = [](const char* name) {
      char text[256] = "";
      OSGetEnvironmentString(name, text, sizeof text - 1);
      return std::string(text);
    };
    auto afterServer = [](const std::string& text) {
      const size_t bang = text.find("!!");
      return bang == std::string::npos ? text : text.substr(bang + 2);
    };
    switch (low) {
      case 0:
        break;
      case 0xE00: {
        const std::string file = ini("MailFile"), server = ini("MailServer");
        if (!file.empty()) path = (server.empty() ? std::string() : server + "!!") + file;
        break;
      }
      case 0xE01: path = "names.nsf"; break;
      case 0xE02: path = "Headline.nsf"; break;
      case 0xE03: path = "bookmark.nsf"; break;
      default: {
        TIMEDATE rid{};
        rid.Innards[0] = low;
        rid.Innards[1] = high;
        char found[MAXPATH] = "";
        if (NSFDbLocateByReplicaID(0, &rid, found, sizeof found) == NOERROR && *found) {
          path = found;
        } else {
          char name[32];
          std::snprintf(name, sizeof name, "__%08X%08X.nsf", unsigned(high), unsigned(low));
          path = name;
        }
      }
    }
    if (!low) {
      std::string v;
      const std::string option = Option(opts, "ResourcePath=");
      if (!option.empty()) {
        path = afterServer(option);
        named = true;
      } else if (ItemText(evalNote, "$SourceDbPath", &v, ',', 255) && !v.empty()) {
        path = afterServer(v);
        named = true;
        // The document names the database: only one inside the data folder is opened for it.
        if (!InsideDataFolder(path)) {
          Fail(ERR_BAD_ARG);
          if (gTraceLevel > 0)
            AddInLogMessageText("Failed to open remote database '%s' to resolve image resource", ERR_BAD_ARG,
                                path.c_str());
          return 0;
        }
      } else if (markerDb) {
        return markerDb;
      } else if (collection && documentIndex > 0 && documentIndex <= collection->slotCount &&
                 documentIndex <= kPoolArraySlots && collection->handles[documentIndex - 1]) {
        return collection->handles[documentIndex - 1];
      }
    }
    if (path.empty()) return item->hDb;
    DBHANDLE db = 0;
    const STATUS st = OpenDatabaseByName(s, "", path.c_str(), &db);
    if (st) {
      Fail(st);
      if (named && gTraceLevel > 0)
        AddInLogMessageText("Failed to open remote database '%s' to resolve image resource", st, path.c_str());
      return 0;
    }
    *opened = true;
    return db;
  }

  std::vector<std::pair<std::string, std::string>> Head() {
    std::vector<std::pair<std::string, std::string>> head;
    std::string v;
    const std::string today = GeneratedDate();
    // From: options, mail items, else generated.
    std::string from;
    if (Has(opts, "ExpFrom=")) {
      from = OptionValue(Option(opts, "ExpFrom="));
    } else {
      if (useMailFields) {
        for (const char* n : {"$INETPrincipal", "Principal", "INetFrom", "From"}) {
          if (!ItemText(evalNote, n, &v) || v.empty()) continue;
          if (strncasecmp(v.c_str(), "From:", 5) == 0) v = v.substr(5);
          const bool lookUp = resolveInet && std::strcmp(n, "From") == 0 && v.find('=') != std::string::npos;
          if (lookUp) {
            // A hierarchical name the directory knows goes out as its internet address; one it
            // does not know stays as stored.
            const std::string address = FromAddress(v);
            if (!address.empty()) v = address;
          } else if (strncasecmp(v.c_str(), "cn=", 3) == 0) {
            std::vector<char> out(v.size() + 1);
            if (AbbreviateName(v.data(), out.data(), static_cast<WORD>(out.size()))) v = out.data();
          }
          from = AddressValue(v);
          if (!from.empty()) break;
        }
      }
      if (from.empty())
        from = "\"Generated by " + std::string(gLongBanner) + ", " + today + "\" <generated@" + AddressDomain(domain) + ">";
    }
    Add(&head, "From", from);
    if (mailHead && useMailFields) {
      for (const char* n : {"INetFrom", "From"}) {
        if (!ItemText(evalNote, n, &v) || v.empty()) continue;
        if (std::strcmp(n, "From") == 0 && resolveInet && v.find('=') != std::string::npos) {
          // The local directory's address, reduced to what stands between angle brackets.
          std::vector<char> address(kMailTextSize + 1, 0);
          const std::string found = LocalAddress(v, "Sender");
          std::memcpy(address.data(), found.data(), std::min(found.size(), kMailTextSize - 1));
          FormatMailAddress(address.data(), nullptr, 0);
          v = address.data();
        }
        if (strncasecmp(v.c_str(), "Sender:", 7) == 0) v = v.substr(7);
        const std::string sender = AddressValue(v);
        // A sender that repeats the From line says nothing.
        if (envelope && strcasecmp(sender.c_str(), from.c_str()) == 0) break;
        Add(&head, "Sender", sender);
        break;
      }
    }
    if (mailHead) {
      std::string to;
      bool toGiven = false;
      if (Has(opts, "ExpTo=")) {
        toGiven = true;
        to = OptionValue(Option(opts, "ExpTo="));
        if (!to.empty() && !ContainsNoCase(to, "undisclosed-recipients")) explicitRecipient = true;
      } else if (useMailFields) {
        to = FirstExpanded({"SendTo", "EnterSendTo", "INetSendTo"});
        if (!to.empty()) {
          toGiven = true;
          if (!ContainsNoCase(to, "undisclosed-recipients")) explicitRecipient = true;
        }
      }
      if (!toGiven) {
        static const char* const kGroups[] = {"undisclosed-recipients:;", "Calendar:;", "\"To Do\":;", "Journal:;"};
        to = kGroups[calendarKind >= 0 && calendarKind <= 3 ? calendarKind : 0];
      }
      Add(&head, "To", to);
      std::string cc;
      if (Has(opts, "ExpCopyTo=")) cc = OptionValue(Option(opts, "ExpCopyTo="));
      else if (useMailFields) cc = FirstExpanded({"CopyTo", "EnterCopyTo", "INetCopyTo"});
      if (!cc.empty()) explicitRecipient = true;
      Add(&head, "Cc", cc);
      if (!cacheJournalHeader) {
        std::string bcc;
        if (Has(opts, "ExpBlindCopyTo=")) {
          bcc = OptionValue(Option(opts, "ExpBlindCopyTo="));
        } else if (useMailFields) {
          bcc = FirstExpanded({"BlindCopyTo", "EnterBlindCopyTo", "INetBlindCopyTo"});
          if (bcc.empty() && ItemText(evalNote, "BlindCopyTo", &v)) bcc = AddressValue(v);
        }
        if (!bcc.empty()) explicitRecipient = true;
        const std::string collected = TakeCollectedAddresses();
        if (bcc.empty() && (!explicitRecipient || !collected.empty())) {
          bool settled = false;
          if (Has(opts, "DefaultBCC=")) {
            bcc = OptionValue(Option(opts, "DefaultBCC="));
            settled = !bcc.empty();
          } else {
            bcc = BccFromReceived(&settled);
          }
          if (!settled) bcc = BccFromCalendarOwner();
        }
        if (!collected.empty()) bcc = bcc.empty() ? collected : bcc + ", " + collected;
        Add(&head, "Bcc", bcc);
      }
      // Received: the items in order, one header while it stays short, continued after.
      if (Has(opts, "ExpReceived=")) {
        Add(&head, "Received", OptionValue(Option(opts, "ExpReceived=")));
      } else {
        ReceivedLines(&head, "Received", "Received");
        ReceivedLines(&head, "Received_SPF", "Received-SPF");
      }
    }
    // MIME-Version.
    std::string name, value;
    if (Has(opts, "ExpMimeVer=") && SplitLine(Option(opts, "ExpMimeVer="), &name, &value) && !value.empty())
      Add(&head, "MIME-Version", value);
    else if (useMailFields && ItemText(evalNote, "MIME_Version", &v) && !v.empty() && IsAscii(v))
      Add(&head, "MIME-Version", CleanHeaderText(v));
    else
      Add(&head, "MIME-Version", "1.0");
    // Subject.
    std::string subject;
    if (Has(opts, "ExpSubject=")) {
      subject = TextValue(Option(opts, "ExpSubject="));
    } else if (ItemText(evalNote, "Subject", &v, ',', kSubjectMax) || ItemText(evalNote, "Title", &v, ',', kSubjectMax)) {
      subject = TextValue(v);  // whole, however long: folded, or as encoded words
    } else {
      subject = "Export of " + PlainValue(item->itemName ? item->itemName : "") + " from " + unid;
    }
    Add(&head, "Subject", subject);
    // Message-ID: only the note's own, written as readers take it without a defect (a quoted
    // or otherwise obsolete form made dot-atom text).
    if (ItemText(evalNote, "$MessageID", &v)) {
      const std::string id = CleanHeaderText(v);
      if (id.find(' ') == std::string::npos && IsAscii(id))
        if (const std::string valid = ValidMessageId(id); !valid.empty()) Add(&head, "Message-ID", valid);
    }
    // Date.
    std::string date;
    if (Has(opts, "ExpDate=")) {
      date = OptionValue(Option(opts, "ExpDate="));
    } else if (useMailFields) {
      if (NSFItemIsPresent(evalNote, "PostedDate", 0)) date = ItemDate("PostedDate");
      else if (NSFItemIsPresent(evalNote, "OriginalModTime", 0)) date = ItemDate("OriginalModTime");
      if (date.empty()) date = NoteDate();
      if (date.empty()) {
        TIMEDATE now{};
        OSCurrentTIMEDATE(&now);
        char text[kDateTextSize] = "";
        if (FormatRFC822Date(&now, text)) date = text;
      }
    }
    Add(&head, "Date", date);
    if (mailHead) Add(&head, "X-Notes-Item", unid + "; name=UNID");
    if (envelope) {
      head.emplace_back("X-MS-Journal-Report", "");
    }
    if (mailHead && AllFieldsWanted()) ItemHeaders(&head);
    if (mailHead) {
      if (Has(opts, "ExpDeliveredDate=")) Add(&head, "Delivery-date", OptionValue(Option(opts, "ExpDeliveredDate=")));
      else if (useMailFields && NSFItemIsPresent(evalNote, "DeliveredDate", 0)) Add(&head, "Delivery-date", ItemDate("DeliveredDate"));
      bool importance = false;
      if (useMailFields && ItemText(evalNote, "Importance", &v)) importance = v == "1";
      if (Has(opts, "ExpImportance=")) {
        Add(&head, "X-MSMail-Priority", OptionValue(Option(opts, "ExpImportance=")));
      } else if (useMailFields && ItemText(evalNote, "X_MSMail_Priority", &v)) {
        Add(&head, "X-MSMail-Priority", PlainValue(v));
      } else if (importance) {
        Add(&head, "X-MSMail-Priority", "High");
      }
      std::string priority;
      if (useMailFields && ItemText(evalNote, "X_Priority", &v)) priority = PlainValue(v);
      else if (importance) priority = "1";
      Add(&head, "X-Priority", priority.empty() ? "3" : priority);
      if (importance) Add(&head, "Importance", "High");
      if (Has(opts, "MimeTrack=")) {
        if (SplitLine(Option(opts, "MimeTrack="), &name, &value)) Add(&head, name.c_str(), value);
      } else if (useMailFields && NSFItemIsPresent(evalNote, "$MIMETrack", 0)) {
        BodyLines("$MIMETrack", &head, "X-MIMETrack");
      } else {
        Add(&head, "X-MIMETrack", std::string("Produced By Tolva Software's ") + s->programName);
      }
      if (Has(opts, "ExpUnsent=")) {
        if (SplitLine(Option(opts, "ExpUnsent="), &name, &value)) Add(&head, name.c_str(), value);
      } else {
        char ok[8] = "";
        if (NSFItemGetText(item->hNote, "$DelayedImagesOK", ok, 5) && strcasecmp(ok, "ok") == 0) Add(&head, "X-Unsent", "1");
      }
      if (Has(opts, "ExpMimeOLE=")) {
        if (SplitLine(Option(opts, "ExpMimeOLE="), &name, &value)) Add(&head, name.c_str(), value);
      } else {
        Add(&head, "X-MimeOLE", std::string("Produced By ") + s->programName + " - " + gShortBanner);
      }
      if (useMailFields && ItemText(evalNote, "Precedence", &v, ' ')) Add(&head, "Precedence", PlainValue(v));
    }
    return head;
  }

  bool AllFieldsWanted() const { return Is(opts, "AllFields=", "Yes"); }

  // The note's other items as X- headers, read back from the writer of item headers.
  void ItemHeaders(std::vector<std::pair<std::string, std::string>>* head) {
    char* text = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&text, &size);
    if (!stream) return;
    ExportItemsAsHeaders(evalNote, stream);
    std::fclose(stream);
    for (auto& line : HeaderLines(std::string_view(text, size))) head->push_back(std::move(line));
    std::free(text);
  }

  void BodyLines(const char* itemName, std::vector<std::pair<std::string, std::string>>* head, const char* header) {
    std::vector<char> text(kItemTextMax, 0);
    BodyItemsToText(evalNote, itemName, "", "\n", "\n", "", text.data(), static_cast<WORD>(text.size()));
    std::string_view all(text.data());
    size_t at = 0;
    while (at <= all.size()) {
      size_t end = all.find('\n', at);
      if (end == std::string_view::npos) end = all.size();
      const std::string line = TextValue(all.substr(at, end - at));
      if (!line.empty()) head->emplace_back(header, line);
      at = end + 1;
    }
  }

  // Every item of the name in one header, each further item on a continuation line.
  void ReceivedLines(std::vector<std::pair<std::string, std::string>>* head, const char* itemName, const char* header) {
    BLOCKID item{}, previous{};
    WORD type = 0;
    std::string value;
    bool first = true;
    for (;;) {
      const STATUS st = first ? NSFItemInfo(evalNote, itemName, 0, &item, &type, nullptr, nullptr)
                              : NSFItemInfoNext(evalNote, previous, itemName, 0, &item, &type, nullptr, nullptr);
      first = false;
      if (st) break;
      previous = item;
      std::string v;
      if (!ItemValueText(item, &v) || v.empty()) break;
      value += (value.empty() ? "" : "\n        ") + PlainValue(v);
    }
    if (!value.empty()) head->emplace_back(header, value);
  }
};

}  // namespace

namespace {

// ---- parts ----------------------------------------------------------------------------------

// Text as a part body in the transfer encoding its headers declare.
std::string Encoded(std::string_view text, const std::string& cte) {
  if (strcasecmp(cte.c_str(), "base64") == 0) return Base64Lines(text);
  if (strcasecmp(cte.c_str(), "quoted-printable") == 0) return QuotedPrintable(text);
  // 7bit, 8bit, binary: the text as it is, with LF line ends.
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  if (!out.empty() && out.back() != '\n') out += '\n';
  return out;
}

MimeEntity TextPart(MimeRole role, std::vector<std::pair<std::string, std::string>> headers,
                    std::string_view text, const std::string& defaultCte) {
  MimeEntity e;
  e.role = role;
  e.headers = std::move(headers);
  std::string cte = e.Header("Content-Transfer-Encoding");
  if (cte.empty()) {
    cte = defaultCte;
    // A mail's lines hold 998 octets at most; a page with a longer run (a data URL, a long
    // attribute value) goes quoted-printable rather than cut.
    if (PassesMailLineLimit(cte, text)) cte = "quoted-printable";
    e.headers.emplace_back("Content-Transfer-Encoding", cte);
  }
  e.content = Encoded(text, cte);
  return e;
}

MimeEntity Container(const char* subtype, const std::string& boundary, std::string typeParameter = {}) {
  MimeEntity e;
  e.role = MimeRole::kContainer;
  e.boundary = boundary;
  std::string value = std::string("multipart/") + subtype + "; boundary=\"" + boundary + "\"";
  if (!typeParameter.empty()) value += "; type=\"" + typeParameter + "\"";
  e.headers.emplace_back("Content-Type", value);
  return e;
}

// "name" parameter of a header: a quoted string for plain ASCII, else RFC 2231 (UTF-8).
// The bytes of a file; false when it cannot be read whole.
bool ReadWholeFile(const std::string& path, std::string* bytes) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  bytes->clear();
  char block[65536];
  for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) bytes->append(block, n);
  const bool whole = !std::ferror(f);
  std::fclose(f);
  return whole;
}

std::string NameParameter(const char* name, std::string_view utf8) {
  bool plain = true;
  for (char c : utf8)
    if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) plain = false;
  if (plain) {
    std::string q;
    for (char c : utf8) {
      if (c == '"' || c == '\\') q += '\\';
      q += c;
    }
    return std::string(name) + "=\"" + q + "\"";
  }
  static const char kHex[] = "0123456789ABCDEF";
  std::string v = std::string(name) + "*=UTF-8''";
  for (char ch : utf8) {
    const unsigned char b = static_cast<unsigned char>(ch);
    if (std::isalnum(b) || std::strchr("!#$&+-.^_`|~", b)) v += ch;
    else {
      v += '%';
      v += kHex[b >> 4];
      v += kHex[b & 15];
    }
  }
  return v;
}

// The cid: names a rendering refers to.
void CollectReferences(std::string_view html, std::set<std::string>* out) {
  size_t at = 0;
  while ((at = html.find("cid:", at)) != std::string_view::npos) {
    at += 4;
    size_t end = at;
    while (end < html.size() && !std::strchr("\"' \t\r\n)>", html[end])) ++end;
    std::string id(html.substr(at, end - at));
    // Markup escapes of the attribute value.
    for (size_t amp; (amp = id.find("&amp;")) != std::string::npos;) id.replace(amp, 5, "&");
    if (!id.empty()) out->insert(id);
    at = end;
  }
}

const char* ImageSubtype(WORD kind) { return kind == 1 ? "gif" : kind == 3 ? "png" : "jpeg"; }

// The media type of a part (its Content-Type without parameters).
std::string MediaTypeOf(const MimeEntity& e) {
  const std::string type = e.Header("Content-Type");
  std::string media = type.substr(0, type.find(';'));
  while (!media.empty() && media.back() == ' ') media.pop_back();
  return media.empty() ? std::string("text/plain") : media;
}

MimeEntity ImagePart(const std::string& subtype, const std::string& id, std::string base64) {
  MimeEntity e;
  e.role = MimeRole::kImage;
  e.headers = {{"Content-Type", "image/" + subtype},
               {"Content-Transfer-Encoding", "base64"},
               {"Content-ID", "<" + id + ">"},
               {"Content-Disposition", "inline"}};
  e.content = std::move(base64);
  return e;
}

// A web archive's parts in message order, every container opened: the page's alternatives
// (its plain text, which says again what the page shows) are left out, every other part
// stays.
void ArchiveLeaves(MimeEntity& e, std::vector<MimeEntity>* out) {
  if (!e.IsContainer()) {
    out->push_back(std::move(e));
    return;
  }
  const bool page = strcasecmp(MediaTypeOf(e).c_str(), "multipart/alternative") == 0 &&
                    std::any_of(e.children.begin(), e.children.end(), [](const MimeEntity& c) {
                      return !c.IsContainer() && c.role == MimeRole::kHtml;
                    });
  for (MimeEntity& child : e.children) {
    if (page && !child.IsContainer() && child.role == MimeRole::kPlain) continue;
    ArchiveLeaves(child, out);
  }
}

// Whether a message tree holds an HTML page (a text/html part that is no attachment).
bool HasPage(const MimeEntity& e) {
  if (!e.IsContainer()) return e.role == MimeRole::kHtml;
  return std::any_of(e.children.begin(), e.children.end(), [](const MimeEntity& c) { return HasPage(c); });
}

// Whether a part's declared type is what a reader takes it for: a part without one, or with
// something that is no media type (a bare "text"), is plain text.
bool DeclaresMediaType(const MimeEntity& e) {
  const std::string type = e.Header("Content-Type");
  return type.substr(0, type.find(';')).find('/') != std::string::npos;
}

// A part whose text the converted page of a message shows: a text without a name of its own
// (a named one is a file), or a message the message carries.
bool ShownByConvertedPage(const MimeEntity& e) {
  if (e.IsContainer() || e.role == MimeRole::kAttachment || e.role == MimeRole::kImage ||
      e.role == MimeRole::kCalendar)
    return false;
  if (ContainsNoCase(e.Header("Content-Type"), "name=") || ContainsNoCase(e.Header("Content-Disposition"), "filename"))
    return false;
  const std::string type = MediaTypeOf(e);
  return !DeclaresMediaType(e) || strcasecmp(type.c_str(), "text/plain") == 0 ||
         strcasecmp(type.c_str(), "text/html") == 0 || strcasecmp(type.c_str(), "message/rfc822") == 0;
}

// The files of a message the message carries, as parts of the archive: the converted page
// shows the carried message's texts, and its files (an attachment, a picture, a type no reader
// shows inline, a named text) would go with the message part. Each is base64, whatever it came
// as; messages it carries in turn are read too, as deep as the page reads them (`depth` 0 is a
// message the mail carries: kCarriedMessageDepth levels in all; the page says what is left out
// past them).
void CarriedFileLeaves(const MimeEntity& message, int depth, std::vector<MimeEntity>* out) {
  if (depth >= kCarriedMessageDepth) return;
  const std::string cte = message.Header("Content-Transfer-Encoding");
  const std::string mail = strcasecmp(cte.c_str(), "base64") == 0 ? DecodeBase64Lenient(message.content)
                           : strcasecmp(cte.c_str(), "quoted-printable") == 0 ? DecodeQuotedPrintable(message.content)
                                                                              : message.content;
  for (const MailTextPart& part : SplitMailText(mail)) {
    if (part.partType != MIME_PART_BODY) continue;
    const std::string type = MimeHeaderField(part.headers, "Content-Type");
    std::string media = type.substr(0, type.find(';'));
    media.erase(0, media.find_first_not_of(" \t"));
    media.erase(media.find_last_not_of(" \t") + 1);
    const std::string disposition = MimeHeaderField(part.headers, "Content-Disposition");
    const bool attached = ContainsNoCase(disposition.substr(0, 12), "attachment");
    const bool text = media.empty() || strcasecmp(media.c_str(), "text/plain") == 0 ||
                      strcasecmp(media.c_str(), "text/html") == 0 || strcasecmp(media.c_str(), "text/enriched") == 0 ||
                      strcasecmp(media.c_str(), "text/richtext") == 0;
    if (!attached && strcasecmp(media.c_str(), "message/rfc822") == 0) {
      MimeEntity inner;
      inner.headers = {{"Content-Transfer-Encoding", MimeHeaderField(part.headers, "Content-Transfer-Encoding")}};
      inner.content = part.body;
      CarriedFileLeaves(inner, depth + 1, out);
      continue;
    }
    if (text && !attached && MimePartFileName(part.headers).empty()) continue;
    const std::string partCte = MimeHeaderField(part.headers, "Content-Transfer-Encoding");
    const std::string bytes = strcasecmp(partCte.c_str(), "base64") == 0 ? DecodeBase64Lenient(part.body)
                              : strcasecmp(partCte.c_str(), "quoted-printable") == 0 ? DecodeQuotedPrintable(part.body)
                                                                                     : part.body;
    MimeEntity leaf;
    leaf.role = MimeRole::kAttachment;
    leaf.headers.emplace_back("Content-Type", type.empty() ? std::string("text/plain") : type);
    leaf.headers.emplace_back("Content-Transfer-Encoding", "base64");
    for (const char* name : {"Content-Disposition", "Content-ID"})
      if (const std::string v = MimeHeaderField(part.headers, name); !v.empty()) leaf.headers.emplace_back(name, v);
    leaf.content = Base64Lines(bytes);
    out->push_back(std::move(leaf));
  }
}

// A browser shows a web archive as its page alone, so a part the page does not name (a mail's
// attached file, which a mail reader would list under the text) could be reached by no one:
// the page gets a link to each such part, under its text and named as the part names its
// file, and a part without a content id gets one (the letters and digits of `boundary` keep
// it apart from any other archive's). A page in a character set that ASCII markup cannot be
// added to stays as it is.
void LinkUnnamedParts(std::vector<MimeEntity>* leaves, const std::string& boundary) {
  if (leaves->size() < 2 || leaves->front().role != MimeRole::kHtml) return;
  MimeEntity& page = leaves->front();
  const std::string charset = MimeHeaderParameter(page.Header("Content-Type"), "charset");
  for (const char* wide : {"utf-16", "utf-32", "ucs"})
    if (strncasecmp(charset.c_str(), wide, std::strlen(wide)) == 0) return;
  const std::string cte = page.Header("Content-Transfer-Encoding");
  const bool base64 = strcasecmp(cte.c_str(), "base64") == 0;
  std::string html = base64 ? DecodeBase64Lenient(page.content)
                     : strcasecmp(cte.c_str(), "quoted-printable") == 0 ? DecodeQuotedPrintable(page.content)
                                                                        : page.content;
  std::string links, stamp;
  for (const char c : boundary)
    if (std::isalnum(static_cast<unsigned char>(c))) stamp += c;
  int unnamed = 0;
  for (size_t i = 1; i < leaves->size(); ++i) {
    MimeEntity& part = (*leaves)[i];
    std::string id = part.Header("Content-ID");
    if (id.size() > 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
    const std::string location = part.Header("Content-Location");
    if ((!id.empty() && ContainsNoCase(html, "cid:" + id)) || (!location.empty() && html.find(location) != std::string::npos))
      continue;
    if (id.empty()) {
      id = "part" + std::to_string(++unnamed) + "." + stamp;
      part.headers.emplace_back("Content-ID", "<" + id + ">");
    }
    std::string headers;
    for (const auto& h : part.headers) headers += h.first + ": " + h.second + "\r\n";
    std::string name = MimePartFileName(headers);
    if (name.empty()) name = MediaTypeOf(part);
    // The id as a cid: URL: what a URL cannot hold as %XX, a "%" it holds as it stands (ids
    // made here are percent-encoded already).
    std::string href = "cid:";
    for (const char ch : id) {
      const auto b = static_cast<unsigned char>(ch);
      if (b <= 0x20 || b >= 0x7F || std::strchr("\"<>\\^`{|}#?", ch)) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        href += {'%', kHex[b >> 4], kHex[b & 15]};
      } else {
        href += ch;
      }
    }
    links += "<div style=\"margin-top: 1em;\"><a href=\"" + EscapeMarkup(href) + "\">" + EscapeMarkupAscii(name) +
             "</a></div>";
  }
  if (links.empty()) return;
  // Before the last end of the body, else at the end of the page.
  std::string lower = html;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const size_t end = lower.rfind("</body");
  html.insert(end == std::string::npos ? html.size() : end, links);
  page.headers.erase(std::remove_if(page.headers.begin(), page.headers.end(),
                                    [](const auto& h) { return strcasecmp(h.first.c_str(), "Content-Transfer-Encoding") == 0; }),
                     page.headers.end());
  page = TextPart(MimeRole::kHtml, std::move(page.headers), html, base64 ? "base64" : "quoted-printable");
}

// A web archive is its page: a multipart/related whose first part is the page (the first
// HTML part, else the first part), every picture and file after it as a further part. A
// browser opens such an archive as the page; a multipart nested in it may show blank, and a
// plain text first as text. Given a `page` of its own, the archive begins with it, and the
// parts whose text it shows stay out. A part that declares no media type is declared plain
// text, as a reader takes it (a browser shows a page without a type blank).
MimeEntity WebArchiveBody(MimeEntity body, const std::string& boundary, MimeEntity* page = nullptr) {
  std::vector<MimeEntity> leaves;
  ArchiveLeaves(body, &leaves);
  // A part whose base64 does not decode makes a browser open none of the archive: a text goes
  // as far as it decodes (as mail readers read it), any other part stays out. The converted
  // page shows such a picture's name in its place (its conversion names the part); beside a
  // page of the message's own it is named here.
  leaves.erase(std::remove_if(leaves.begin(), leaves.end(),
                              [&](MimeEntity& leaf) {
                                if (!ContainsNoCase(leaf.Header("Content-Transfer-Encoding"), "base64")) return false;
                                std::string bytes;
                                if (Base64DecodeStrict(leaf.content, &bytes) == NOERROR) return false;
                                std::string type = leaf.Header("Content-Type");
                                type = type.substr(0, type.find(';'));
                                const bool text = strncasecmp(MediaTypeOf(leaf).c_str(), "text/", 5) == 0;
                                if (text) {
                                  DecodeTextBase64(leaf.content, &bytes);
                                  leaf.content = Base64Lines(bytes);
                                }
                                if (!page)
                                  ShowUserMessageF(nullptr, text ? "%s: a text of the message (%s) is damaged base64: the "
                                                                   "web archive carries it as far as it decodes"
                                                                 : "%s: a part of the message (%s) is invalid base64: the "
                                                                   "web archive leaves it out",
                                                   kProgramName, type.c_str());
                                return !text;
                              }),
               leaves.end());
  if (page) {
    std::vector<MimeEntity> carried;
    for (const MimeEntity& leaf : leaves)
      if (ShownByConvertedPage(leaf) && strcasecmp(MediaTypeOf(leaf).c_str(), "message/rfc822") == 0)
        CarriedFileLeaves(leaf, 0, &carried);
    leaves.erase(std::remove_if(leaves.begin(), leaves.end(), ShownByConvertedPage), leaves.end());
    for (MimeEntity& c : carried) leaves.push_back(std::move(c));
    leaves.insert(leaves.begin(), std::move(*page));
  }
  if (leaves.empty()) return body;  // containers without parts: nothing was taken out of it
  for (MimeEntity& leaf : leaves) {
    if (DeclaresMediaType(leaf)) continue;
    leaf.headers.erase(std::remove_if(leaf.headers.begin(), leaf.headers.end(),
                                      [](const auto& h) { return strcasecmp(h.first.c_str(), "Content-Type") == 0; }),
                       leaf.headers.end());
    leaf.headers.insert(leaf.headers.begin(), {"Content-Type", "text/plain"});
  }
  const auto first = std::find_if(leaves.begin(), leaves.end(), [](const MimeEntity& e) { return e.role == MimeRole::kHtml; });
  if (first != leaves.end()) std::rotate(leaves.begin(), first, first + 1);
  LinkUnnamedParts(&leaves, boundary);
  MimeEntity related = Container("related", boundary, MediaTypeOf(leaves.front()));
  related.children = std::move(leaves);
  return related;
}

// AttachmentHandling= words as the renderer reads them: PART (each file linked as the
// message's part) only when no word before it in the renderer's order is there.
bool LinksFileParts(const std::string& handling) {
  for (const char* word : {"IGNORE", "DISK", "NAME", "REF"})
    if (ContainsNoCase(handling, word)) return false;
  return ContainsNoCase(handling, "PART");
}

// The image header of a graphic record: the first one before the graphic ends.
const RecordNode* GraphicImageHeader(const RecordNode* graphic) {
  for (const RecordNode* n = graphic->next; n; n = n->next) {
    if (n->signature == SIG_CD_IMAGEHEADER) return n;
    if (n->signature == SIG_CD_GRAPHIC || n->signature == SIG_CD_END || n->signature == kTextRecord ||
        n->signature == kParagraphEnd)
      return nullptr;
  }
  return nullptr;
}

// The image a resource reference (type 3, class 19) names, as its content id is made: the
// stored name, or the text its formula gives on `note`, cut at "|"; "" for another record, an
// empty name, or a formula that cannot be computed (the page shows no picture for it then).
std::string ResourceName(NOTEHANDLE note, const RecordNode* n) {
  if (n->length < 26) return {};
  if (ReadWordLE(n->bytes, 8) != 3 || ReadWordLE(n->bytes, 10) != 19) return {};
  const DWORD flags = ReadDwordLE(n->bytes, 4);
  const WORD nameLength = ReadWordLE(n->bytes, 12);
  const WORD server = ReadWordLE(n->bytes, 14), file = ReadWordLE(n->bytes, 16);
  const size_t at = 26u + server + file + 8u;
  if (!nameLength || at + nameLength > n->length) return {};
  const char* stored = reinterpret_cast<const char*>(n->bytes) + at;
  std::string name;
  if (flags & 1) {
    // Computed as the page computed it, so the part's content id is the one the page names.
    if (FormulaTextOnNote(note, reinterpret_cast<const BYTE*>(stored), nameLength, &name)) return {};
  } else {
    name.assign(stored, strnlen(stored, nameLength));
  }
  const size_t bar = name.find('|');
  if (bar != std::string::npos) name.resize(bar);
  return name;
}

// An attachment of the note as base64 lines, "" when it cannot be read.
std::string AttachmentBase64(LSXLsiSession* s, NOTEHANDLE note, const std::string& name, STATUS* status) {
  char* text = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&text, &size);
  if (!stream) {
    *status = ERR_MEMORY;
    return {};
  }
  DWORD written = 0;
  *status = WriteAttachmentEncoded(s, note, nullptr, 0, name.c_str(), nullptr, stream, kBase64LineLf, &written);
  std::fclose(stream);
  std::string out(text ? text : "", size);
  std::free(text);
  return out;
}
// The same for an attachment the note's index found.
std::string AttachmentBase64(LSXLsiSession* s, NOTEHANDLE note, const AttachmentIndex::Entry& attachment,
                             STATUS* status) {
  char* text = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&text, &size);
  if (!stream) {
    *status = ERR_MEMORY;
    return {};
  }
  *status = WriteAttachmentEncoded(s, note, attachment, nullptr, stream, kBase64LineLf, nullptr);
  std::fclose(stream);
  std::string out(text ? text : "", size);
  std::free(text);
  return out;
}

// The icon of an attached file as a GIF: a page with the file's extension, its name (LMBCS,
// drawn as UTF-8) under it, in the caption font the options or notes.ini give.
STATUS AttachmentIconGif(LSXLsiSession* s, const std::string& lmbcsName, const std::string& options, std::string* gif) {
  const std::string name = Utf8FromLmbcs(lmbcsName);
  const size_t dot = name.rfind('.');
  const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
  char font[kIconFontSize] = "Arial";
  WORD points = kIconPointSizeDefault;
  if (!GetIconFont(s, lmbcsName.c_str(), options.c_str(), 1, font, &points)) {
    std::snprintf(font, sizeof font, "Arial");
    points = kIconPointSizeDefault;
  }
  std::vector<BYTE> block(kIconBlockSize, 0);
  DWORD size = static_cast<DWORD>(block.size());
  const STATUS st = AnnotateGifToBuffer(nullptr, name.c_str(), block.data(), &size, 1, points,
                                        ext.empty() ? nullptr : ext.c_str(), nullptr, font, nullptr, nullptr);
  if (st) return st;
  gif->assign(reinterpret_cast<const char*>(block.data()), size);
  return NOERROR;
}

// A note date as an RFC 822 text parameter, or "".
std::string DateParameter(const TIMEDATE& t) {
  char text[kDateTextSize] = "";
  if (!FormatRFC822Date(&t, text)) return {};
  std::string v(text);
  for (size_t d; (d = v.find("  ")) != std::string::npos;) v.erase(d, 1);
  return v;
}

}  // namespace

void SaveAsMimeInternalWorker(TolvaRTItem* item, const char* target, const char* htmlHeaders,
                              const char* textHeaders, const char* format, const char* options,
                              WORD optionsLength, const char* htmlOptions,
                              WORD htmlOptionsLength, char* buffer, DWORD* bufferLength,
                              int htmlPart, int toFile, TolvaCollection* collection,
                              void* actOnText, void* queryLinkData,
                              const ORIGINATORID* originatorId, WORD documentIndex,
                              WORD forceMixed, FILE* file, WORD* attachmentCount,
                              WORD* imageCount) {
  if (!item || !item->session || !item->session->globals) return;
  RefreshTraceLevel(item->session);
  Export x;
  x.item = item;
  x.s = item->session;
  LSXLsiSession* s = x.s;
  auto fail = [&](STATUS st) {
    if (!st || item->status) return;
    item->status = static_cast<WORD>(st);
    item->extendedStatus = kConversionCode;
  };
  // Files the export writes beside its target (the files a web archive's page links) stay
  // only when the export succeeds.
  FileRun sideFiles;
  sideFiles.KeepWhenClear(&item->status);
  if (attachmentCount) *attachmentCount = 0;
  if (imageCount) *imageCount = 0;
  x.opts = Text(options, optionsLength);
  x.hopts = Text(htmlOptions, htmlOptionsLength);
  const DWORD capacity = buffer && bufferLength ? *bufferLength : 0;
  if (bufferLength) *bufferLength = 0;
  if (buffer && capacity < 2) buffer = nullptr;
  x.resolveInet = Is(x.opts, "ResolveINET=", "Yes");
  x.resolveGroups = Is(x.opts, "ResolveGroups=", "Yes");
  x.includeDrafts = Is(x.opts, "IncludeDrafts=", "Yes");
  x.htmlPart = htmlPart != 0;

  // The target and the part number.
  std::string path = target ? target : "";
  if (buffer && !path.empty()) {
    char* end = nullptr;
    x.partNumber = static_cast<int>(std::strtol(path.c_str(), &end, 10));
    path = item->itemName ? item->itemName : "";
  } else if (buffer) {
    x.partNumber = 0;
  }
  if (path.empty()) path = toFile ? "export.mht" : (item->itemName ? item->itemName : "");
  if (path.empty()) return fail(ERR_ITEM_NOT_FOUND);
  x.target = path;
  x.inPlace = !toFile && !file && x.partNumber < 0;
  x.bufferTarget = buffer && x.partNumber >= 0 && !x.inPlace;
  const bool fileTarget = !x.inPlace && !x.bufferTarget;
  x.stdoutTarget = fileTarget && !file && strncasecmp(path.c_str(), "<stdout>.", 9) == 0;
  x.mailExtension = ContainsNoCase(path, ".eml") || ContainsNoCase(path, ".mbox") ||
                    ContainsNoCase(Option(x.opts, "Extension="), ".eml") ||
                    ContainsNoCase(Option(x.opts, "Extension="), ".mbox");
  const bool webArchive = fileTarget && ContainsNoCase(path, ".mht") && !x.mailExtension && !Is(x.opts, "JSON=", "Yes");
  if (Has(x.opts, "Envelope=")) {
    const long e = std::strtol(Option(x.opts, "Envelope=").c_str(), nullptr, 10);
    x.envelope = e < 0 || e > 2 ? 2 : static_cast<int>(e);
  }
  if (!x.envelope && Has(x.opts, "CacheJournalHeader=")) {
    const long e = std::strtol(Option(x.opts, "CacheJournalHeader=").c_str(), nullptr, 10);
    x.cacheJournalHeader = e < 0 || e > 2 ? 2 : static_cast<int>(e);
  }
  x.useAttachedImages = Is(x.opts, "UseAttachedImages=", "Yes");
  if (!item->IsConnected || !item->hNote) return fail(ERR_MEMORY);
  x.calendarKind = CalendarEntryKind(item);
  x.json = Is(x.opts, "JSON=", "Yes");
  // What the text parts declare is what they hold: the charset= value (UTF-8 by default; a
  // us-ascii text that is not ASCII is declared UTF-8) in the encoding the options ask.
  const std::string charsetOption = Option(x.opts, "charset=");
  // A name of letters, digits and "-_.:" only: it stands in a header and in the renderer's
  // options.
  if (!charsetOption.empty() && charsetOption.size() < 40 &&
      charsetOption.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.:") ==
          std::string::npos)
    x.charset = charsetOption;
  if (Is(x.opts, "QuotedPrintable=", "Yes")) x.cte = "quoted-printable";
  else if (Has(x.opts, "ContentTransferEncoding=")) {
    const std::string v = Option(x.opts, "ContentTransferEncoding=");
    if (strcasecmp(v.c_str(), "base64") == 0) x.cte = "base64";
    else if (strcasecmp(v.c_str(), "8bit") == 0 && !x.bufferTarget) x.cte = "8bit";
  }
  x.evalNote = EvalHandle(x.hopts);
  if (x.evalNote) item->renderNote = x.evalNote;
  if (!x.evalNote) x.evalNote = item->renderNote ? item->renderNote : item->hNote;
  x.unid = NoteUnidText(x.evalNote);
  const std::string noteTail = x.unid.substr(16);
  const char* envelopeStems[] = {"=_mixenv ", "=_relenv ", "=_altenv "};
  const char* stems[] = {"=_mix2 ", "=_rel0 ", "=_alt1 "};
  const char** stem = x.envelope ? envelopeStems : stems;
  x.mixedBoundary = std::string(stem[0]) + noteTail + "_";
  x.relatedBoundary = std::string(stem[1]) + noteTail + "_";
  x.alternativeBoundary = std::string(stem[2]) + noteTail + "_";
  x.domain = InternetDomain();

  // Records and the chunk.
  if (item->state && item->state->loadedList && item->CacheRecords) item->Commit();
  if (item->state && !item->state->loadedList)
    item->state->loadedList = LoadRichTextRecords(item, nullptr, 0, nullptr, 0);
  WORD itemType = 0;
  NSFItemInfo(item->hNote, item->itemName, 0, nullptr, &itemType, nullptr, nullptr);
  const bool mimeItem = itemType == TYPE_MIME_PART;
  if (!mimeItem && (!item->state || !item->state->loadedList) && itemType == TYPE_COMPOSITE)
    return fail(ERR_MEMORY);
  if (!item->chunk) item->chunk = item->DefineChunk("Everything");
  TolvaRTChunk* chunk = item->chunk;
  if (item->state) {
    item->state->FreeMimeAttachments();
    BuildMimeAttachmentList(s, item->hNote, kUtf8Charset, &item->state->mimeAttachments);
  }

  // Modes.
  x.mailHead = !x.json && x.mailExtension;
  const std::string useMailFields = Option(x.opts, "UseMailFields=");
  if (!x.json && strcasecmp(useMailFields.c_str(), "Yes") == 0) x.mailHead = x.useMailFields = true;
  if (strcasecmp(useMailFields.c_str(), "skip") == 0 && !mimeItem) x.mailHead = false;

  // In place: the target item is replaced only with Overwrite=Yes; nothing changes otherwise.
  if (x.inPlace && NSFItemIsPresent(item->hNote, path.c_str(), 0) && !Is(x.opts, "Overwrite=", "Yes"))
    return fail(260);

  std::vector<std::pair<std::string, std::string>> head;
  if (!x.inPlace && !x.json) head = x.Head();

  // The file target: written under a temporary name, put in place when whole.
  ReplacingFile replacing;
  FILE* out = nullptr;
  auto openOut = [&]() -> bool {
    if (!fileTarget) return true;
    if (file) {
      out = file;
    } else if (x.stdoutTarget) {
      out = stdout;
    } else {
      if (replacing.Open(path) || !(out = replacing.Stream())) {
        ShowUserMessageF(s, "QUARN: Export to MIME filename '%s' invalid", path.c_str());
        fail(ERR_ITEM_NOT_FOUND);
        return false;
      }
    }
    return true;
  };
  auto finishOut = [&](STATUS st) {
    if (!fileTarget || !out) return;
    const bool flushed = std::fflush(out) == 0;
    if (out == file || out == stdout) {
      if (!flushed) fail(ERR_FILE);
      return;
    }
    if (st || item->status) {
      replacing.Discard();
      return;
    }
    // The file was made but not written whole: a file failure (its path and errno are
    // recorded), not a missing item.
    if (replacing.Commit()) fail(ERR_FILE);
  };

  // ---- writing ----------------------------------------------------------------------------
  // The MIME text (LF line ends) as a file holds it: CR LF throughout, as a message is on the
  // wire, so that readers that open a file as it stands (a browser reading a web archive, a
  // mail reader opening a message) find its parts. A mail box is read the same way by mail
  // readers, which split it into messages at "From " lines: the entry's separator line first,
  // and a body line that begins with "From " (after any ">") quoted with one more ">" so that
  // it cannot split the message.
  auto fileForm = [&](const std::string& lf) {
    std::string text = WithCrLf(lf);
    if (!ContainsNoCase(path, ".mbox")) return text;
    const std::time_t now = std::time(nullptr);
    char stamp[64] = "";
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::strftime(stamp, sizeof stamp, "%a %b %e %H:%M:%S %Y", &utc);
    std::string entry = "From generated@" + AddressDomain(x.domain) + " " + stamp + "\r\n";
    entry.reserve(entry.size() + text.size() + 16);
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      end = end == std::string::npos ? text.size() : end + 1;
      const size_t from = text.find_first_not_of('>', at);
      if (from != std::string::npos && from < end && text.compare(from, 5, "From ") == 0) entry += '>';
      entry.append(text, at, end - at);
      at = end;
    }
    return entry;
  };
  auto writeFile = [&](const std::string& text) {
    const bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    if (!ok) fail(ERR_FILE);
    finishOut(ok ? 0 : ERR_FILE);
  };
  // The whole message goes to its target at once.
  auto deliver = [&](MimeEntity message) {
    if (x.status) return fail(x.status);
    if (x.inPlace) {
      NOTEHANDLE note = item->hNote;
      NSFItemDelete(note, "MIME_Version", 0);
      AppendRfc822TextItem(note, "MIME_Version", 4, "1.0", "MIME-Version", "1.0");
      if (x.envelope || x.htmlPart || !NSFItemIsPresent(note, "$MessageID", 0)) {
        std::string domain = x.domain;
        if (domain.empty()) {
          char d[72] = "";
          OSGetEnvironmentString("Domain", d, 64);
          domain = *d ? d : "KreoLinks";
        }
        if (x.envelope) domain = "journal.tolva.invalid";
        // Whole whatever the domain's length: a cut id would lose its closing bracket.
        const std::string id = "<OF" + x.unid.substr(0, 8) + "." + x.unid.substr(x.envelope ? 16 : 8, 8) + "-ON" +
                               x.unid.substr(24, 8) + "@" + AddressDomain(domain) + ">";
        NSFItemSetTextSummary(note, "$MessageID", id.c_str(), static_cast<WORD>(id.size()), TRUE);
      }
      if (!x.cacheJournalHeader) NSFItemDelete(note, path.c_str(), 0);
      if (item->state) item->state->containerType = kContainerMime;
      // The in-place message keeps only the MIME headers: the note's items are its head.
      if (STATUS st = StoreMimeParts(item->hDb, note, path.c_str(), message, kMimeSpillAt)) return fail(st);
      NSFItemSetText(note, "$NoteHasNativeMIME", "1", 1);
      NSFItemSetText(note, "$MsgTrackFlags", "0", 1);
      std::string track = Option(x.opts, "MimeTrack=");
      if (!Has(x.opts, "MimeTrack=")) {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char time[48];  // room for any int the fields may hold
        std::snprintf(time, sizeof time, "%02d:%02d:%02d.00", local.tm_hour, local.tm_min, local.tm_sec);
        char user[256] = "";
        SECKFMGetUserName(user);
        std::vector<char> abbreviated(256, 0);
        const std::string who = *user && AbbreviateName(user, abbreviated.data(), 256) ? abbreviated.data() : "";
        const std::string proc = Option(x.opts, "ProcName=");
        track = who.empty() ? std::string("Itemized by ") + gLongBanner + " at " + time
                : proc.empty() ? std::string("Itemized by ") + gLongBanner + " on " + who + " at " + time
                               : std::string("Itemized by ") + gLongBanner + " in '" + proc + "' on " + who + " at " + time;
      }
      NSFItemSetText(note, "$MIMETrack", track.c_str(), static_cast<WORD>(std::min<size_t>(track.size(), 4095)));
      const bool save = x.htmlPart ? Is(x.opts, "ForceSave=", "YES") : !Is(x.opts, "OverrideSave=", "YES");
      if (save) {
        if (STATUS st = NSFNoteUpdate(note, 1)) {
          char text[1025] = "";
          OSLoadString(0, st, text, sizeof text - 1);
          if (x.htmlPart) ShowUserMessage(text);
          return fail(st);
        }
      }
      return;
    }
    std::string text;
    const bool crlf = x.bufferTarget;
    if (x.json) {
      text = MimeJson(message, crlf ? "\r\n" : "\n");
    } else if (x.bufferTarget && x.partNumber > 0) {
      // One part asked for: the page, the calendar, and the picture whose number it is.
      std::vector<std::pair<const MimeEntity*, std::string>> parts;
      FlattenParts(message, &parts);
      for (const auto& [e, parent] : parts) {
        const bool page = e->role == MimeRole::kHtml || e->role == MimeRole::kCalendar;
        const bool picture = e->role == MimeRole::kImage && x.partNumber == e->counter + 3;
        if (page || picture) text += MimePartText(*e, parent);
      }
    } else {
      text = MimeText(message);
    }
    if (x.bufferTarget) {
      MimeBufferSink sink(s, buffer, capacity, collection, chunk, actOnText);
      STATUS st = sink.Put(WithCrLf(text));
      if (!st) st = sink.HandOver();
      if (bufferLength) *bufferLength = sink.used();
      fail(st);
      return;
    }
    if (!openOut()) return;
    writeFile(x.json ? std::move(text) : fileForm(text));
  };

  // The shortcuts of items that are no rich text, with the document's own mail fields.
  if (x.useMailFields && !x.inPlace && (mimeItem || itemType != TYPE_COMPOSITE)) {
    std::string text;
    for (const auto& [n, v] : head) text += FoldedHeader(n, v);
    // A web archive of it is its page, which the stored message's text may not put first: it
    // goes the way of the stored tree below.
    if (fileTarget && mimeItem && !webArchive) {
      // The stored parts as MIME text after the head, then in the file's form.
      char* memory = nullptr;
      size_t size = 0;
      FILE* stream = open_memstream(&memory, &size);
      if (!stream) return fail(ERR_MEMORY);
      const STATUS st = WriteMimeItemsByName(s, item->hNote, item->itemName, stream, 0);
      std::fclose(stream);
      text.append(memory ? memory : "", size);
      std::free(memory);
      if (st) return fail(st);
      if (!openOut()) return;
      writeFile(fileForm(text));
      return;
    }
    if (mimeItem && x.partNumber == 0) {
      MimeBufferSink sink(s, buffer, capacity, collection, chunk, actOnText);
      STATUS st = sink.Put(WithCrLf(text));
      if (!st) st = sink.HandOver();
      if (!st) st = CacheMimeItemsByName(s, item->hNote, item->itemName, 0);
      fail(st);
      return;
    }
    if (fileTarget && !mimeItem) {
      if (!openOut()) return;
      std::string value;
      ItemText(item->hNote, item->itemName, &value, ';', 65341);
      std::fputs(Utf8FromLmbcs(value).c_str(), out);
      finishOut(0);
      return;
    }
  }
  // A MIME item is a message already: its stored parts go out behind the export's head (page,
  // pictures and files as the message has them), never its value rendered as text.
  if (mimeItem) {
    MimeEntity message;
    if (STATUS st = ReadStoredMimeTree(item->hNote, item->itemName, x.inPlace, &message)) return fail(st);
    // The stored message keeps its own MIME headers; its mail headers are the note's items,
    // which the head already speaks for.
    std::vector<std::pair<std::string, std::string>> own;
    for (auto& h : message.headers)
      if (strncasecmp(h.first.c_str(), "Content-", 8) == 0) own.push_back(std::move(h));
    message.headers = std::move(own);
    // A mail written out keeps its lines within the limit (a part received with a longer
    // line goes re-encoded); the JSON form holds the parts' characters, and a message kept in
    // the note its parts as they came.
    if (!x.json && !x.inPlace) {
      TextsInUtf8(&message);
      KeepMailLinesShort(&message);
    }
    // A web archive of the mail is its HTML page with the pictures and files beside it, not
    // the plain text a browser would open first; a message without a page of its own (or with
    // an empty one) gets the page the other roads render of it.
    if (webArchive) {
      std::string html;
      if ((!HasPage(message) || !MimeItemsHaveHtmlBody(item->hNote, item->itemName)) && MimeConvertedPage(item, &html)) {
        MimeEntity page = TextPart(MimeRole::kHtml, {{"Content-Type", "text/html; charset=\"UTF-8\""}}, html, x.cte);
        message = WebArchiveBody(std::move(message), x.relatedBoundary, &page);
      } else {
        message = WebArchiveBody(std::move(message), x.relatedBoundary);
      }
    }
    message.headers.insert(message.headers.begin(), head.begin(), head.end());
    if (x.inPlace) message.headers.insert(message.headers.begin(), {"MIME-Version", "1.0"});
    std::vector<std::pair<const MimeEntity*, std::string>> parts;
    FlattenParts(message, &parts);
    for (const auto& part : parts)
      if (part.first->role == MimeRole::kAttachment) ++x.attachments;
    if (attachmentCount) *attachmentCount = x.attachments;
    return deliver(std::move(message));
  }
  if (!chunk) {
    TraceLine(3, "Failed to GenerateHTMLToMime(%s) at %d", format ? format : "", __LINE__);
    return fail(ERR_MEMORY);
  }
  // Old bitmaps become GIF pictures first, CVTB= handing the conversion its options; with
  // "No" they stay bitmaps.
  const bool bitmapsConverted = strcasecmp(Option(x.hopts, "CVTB=").c_str(), "No") != 0;
  if (const std::string cvtb = Option(x.hopts, "CVTB="); bitmapsConverted) {
    chunk->ConvertBitmaps(cvtb.c_str());
    if (item->state && !item->state->loadedList)
      item->state->loadedList = LoadRichTextRecords(item, nullptr, 0, nullptr, 0);
  }
  TraceLine(3, "convert_first=%s at %d", x.htmlPart ? "True" : "False", __LINE__);
  // ---- the parts ------------------------------------------------------------------------
  const std::string textHeaderText = textHeaders ? textHeaders : "";
  std::string altField;
  {
    const std::string v = Option(x.opts, "AltMimeField=");
    if (!v.empty() && strcasecmp(v.c_str(), item->itemName ? item->itemName : "") != 0) altField = v.substr(0, 32);
  }
  const bool skipHtml = !x.bufferTarget && Is(x.opts, "SkipHTML=", "Yes");
  // A web archive holds its page alone; a mail, the buffer and the note get the plain text
  // first when a text part header is given.
  const bool plainWanted = !x.envelope && !webArchive && (!textHeaderText.empty() || !altField.empty()) &&
                           !(x.bufferTarget && x.partNumber > 0);
  // The parts hold the page as a message carries it. JSON= among the rendering options would
  // have the rendering escape its text as a JSON string; the JSON form of the tree escapes
  // each part's data itself, so an escaped page would be escaped twice (and its cid: names
  // would be lost to the picture parts).
  std::string pageOptions = x.hopts;
  while (RemoveProperty(pageOptions.data(), "JSON=")) pageOptions.resize(std::strlen(pageOptions.c_str()));
  std::string renderOptions = "Charset=" + (strcasecmp(x.charset.c_str(), "us-ascii") == 0 ? std::string("UTF-8") : x.charset) + " " + pageOptions;
  // Whether the page links each file's part around its icon (AttachmentHandling=PART).
  bool filePartLinks = LinksFileParts(Option(x.hopts, "AttachmentHandling="));
  if (!Has(x.hopts, "AttachmentHandling=")) {
    if (x.bufferTarget || x.inPlace) {
      // The page of a message kept in memory or in the note names its files by reference (the
      // files are parts of the message), rather than leaving the file hotspots out.
      renderOptions += " AttachmentHandling='REF'";
    } else if (x.json) {
      // The JSON form of a file holds the parts of the mail: its page names its files in
      // words, as the mail's page does.
      renderOptions += " AttachmentHandling='NAME'";
    } else if (webArchive) {
      // A web archive holds what its page shows: each file is a part of it, which the page
      // links around the file's icon (never a file beside the archive, which a copy of the
      // archive alone would lose).
      renderOptions += " AttachmentHandling='PART'";
      filePartLinks = true;
    }
  }
  if (x.calendarKind == 1) {
    char calendar[16] = "";
    OSGetEnvironmentString("KREOCalendarOptions", calendar, 10);
    if (std::strchr(calendar, 'P')) x.opts += " PrependBody='<b>Description</b>' ";
  }
  DWORD icons[4] = {};
  DWORD fifth = 0;
  ORIGINATORID oid{};
  if (!originatorId && NSFNoteGetInfo(x.evalNote, _NOTE_OID, &oid) == NOERROR) originatorId = &oid;
  // The plain text is the item's plain rendering as it stands; the HTML refers to its
  // pictures by cid: (MIME mode).
  auto render = [&](TolvaRTChunk* from, const char* fmt, const std::string& ropts, WORD run, std::string* text) {
    TraceLine(3, "About to GenerateHTMLToMime(%s) at %d", fmt, __LINE__);
    const int mime = strcasecmp(fmt, "Plain Text") == 0 ? 0 : 1;
    char* memory = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&memory, &size);
    if (!stream) return fail(ERR_MEMORY);
    char spill[64] = "";
    DWORD length = 0;
    from->GenerateHTMLToMime(0, mime, fmt, ropts.c_str(), static_cast<WORD>(ropts.size()), nullptr, &length,
                             run, spill, stream, path.c_str(), collection, nullptr, queryLinkData, icons,
                             &fifth, nullptr, originatorId, documentIndex);
    std::fclose(stream);
    text->assign(memory ? memory : "", size);
    std::free(memory);
    if (from->Status) x.Fail(from->Status);
  };
  // Declared charset: us-ascii only over ASCII text.
  auto declared = [&](const std::string& text) {
    if (strcasecmp(x.charset.c_str(), "us-ascii") == 0 && !IsAscii(text)) return std::string("UTF-8");
    return x.charset;
  };

  std::vector<MimeEntity> alternatives;
  if (plainWanted) {
    std::string text;
    TolvaRTItem* second = nullptr;
    if (!altField.empty() && NSFItemIsPresent(item->hNote, altField.c_str(), 0)) {
      second = new TolvaRTItem(s);
      second->ConnectBackendInternal(item, altField.c_str());
      if (second->IsConnected) {
        TolvaRTChunk* c = second->chunk ? second->chunk : (second->chunk = second->DefineChunk("Everything"));
        if (c) render(c, "Plain Text", renderOptions, 1, &text);
      }
      delete second;
    } else {
      render(chunk, "Plain Text", renderOptions, 2, &text);
    }
    auto headers = HeaderLines(textHeaderText.empty() ? Option(x.opts, "AltMimeHeader=") : textHeaderText);
    if (headers.empty() || strncasecmp(headers.front().first.c_str(), "Content-Type", 12) != 0 ||
        !ContainsNoCase(headers.front().second, "charset"))
      headers.insert(headers.begin(), {"Content-Type", "text/plain; charset=\"" + declared(text) + "\""});
    headers.erase(std::remove_if(headers.begin() + 1, headers.end(),
                                 [](const auto& h) { return strcasecmp(h.first.c_str(), "Content-Type") == 0; }),
                  headers.end());
    alternatives.push_back(TextPart(MimeRole::kPlain, std::move(headers), text, x.cte));
  }
  // The page's body may come from elsewhere: an attachment of the note (UseAttachedFile=, or
  // a file AttachedFile= attaches in place), or the session cache "ActOnText" (UseCachedFile=).
  std::string attachedBody;
  bool cachedBody = false;
  // The journal envelope 2 may take its header part's body from an attachment of the note,
  // which then is no attachment part of its own.
  const std::string headerFile = x.envelope == 2 ? Option(x.opts, "UseHeaderFile=") : std::string();
  if (!headerFile.empty() && item->state) item->state->RemoveMimeAttachment(headerFile.c_str());
  if (x.partNumber < 0 || x.envelope) {
    if (Has(x.opts, "UseAttachedFile=")) {
      attachedBody = Option(x.opts, "UseAttachedFile=");
      if (item->state) item->state->RemoveMimeAttachment(attachedBody.c_str());
    } else if (Has(x.opts, "UseCachedFile=")) {
      cachedBody = true;
    } else if (x.partNumber < 0 && Has(x.opts, "AttachedFile=")) {
      const std::string from = Option(x.opts, "AttachedFile=");
      const size_t cut = from.find_last_of("\\/");
      const std::string name = cut == std::string::npos ? from : from.substr(cut + 1);
      if (!name.empty() && NSFNoteAttachFile(item->hNote, "$FILE", 5, from.c_str(), name.c_str(), 2304) == NOERROR)
        attachedBody = name;
    }
  }
  // ---- the shape of the message ----------------------------------------------------------
  // Chosen before any part is made, from the caller's arguments, the note and the records.
  MimeStructure shape;
  if (forceMixed) {
    shape.mixed = shape.mixedByCaller = true;
  } else if (item->state && item->state->mimeAttachments) {
    shape.mixed = true;
  }
  if (!x.envelope && !textHeaderText.empty()) {
    shape.alternative = true;
  } else if (x.calendarKind != 0 && OSGetEnvironmentLong("QuarnInviteHandling") >= 0) {
    // A calendar document gets its alternatives unless notes.ini says otherwise.
    shape.alternative = true;
  }
  // The document's background is a picture of the page.
  if (NSFItemIsPresent(item->hNote, "$BackgroundBody", 0) || NSFItemIsPresent(item->hNote, "$Background", 0))
    shape.related = shape.relatedForced = true;
  if (!x.envelope) ScanRecordsForStructure(item->state ? item->state->loadedList : nullptr, &shape);
  if (x.envelope) {
    // The envelope is a mixed message that encloses the item; no page is asked for.
    shape.mixed = true;
    shape.related = shape.alternative = false;
    x.htmlPart = false;
  } else {
    // Exported or generated: a page with its alternatives when the caller asks for the page,
    // else a page with its pictures.
    if (toFile || x.bufferTarget) {
      if (x.htmlPart) shape.alternative = true;
      else shape.related = true;
    }
    shape.Nest();
  }
  const bool multipart = shape.AnyContainer() || Is(x.opts, "MultiPart=", "Yes") || !Option(x.opts, "AltMimeField=").empty();
  if (multipart && !altField.empty()) shape.alternative = true;

  // A part whose body is an attachment of the note, sent as it is stored (base64); in place
  // the part names the attachment instead of holding its bytes.
  auto storedPart = [&](MimeRole role, std::vector<std::pair<std::string, std::string>> headers,
                        const std::string& name) {
    headers.erase(std::remove_if(headers.begin(), headers.end(),
                                 [](const auto& h) { return strcasecmp(h.first.c_str(), "Content-Transfer-Encoding") == 0; }),
                  headers.end());
    headers.emplace_back("Content-Transfer-Encoding", "base64");
    MimeEntity e;
    e.role = role;
    e.headers = std::move(headers);
    if (x.inPlace) {
      e.attachmentName = name;
    } else {
      STATUS st = 0;
      e.content = AttachmentBase64(s, item->hNote, name, &st);
      x.Fail(st);
    }
    return e;
  };
  std::string html;
  // The rendered page's part is made once the pictures and files are known, so that it never
  // refers to a part the message lacks.
  size_t htmlAt = std::string::npos;
  std::vector<std::pair<std::string, std::string>> htmlPartHeaders;
  // In the envelope the item is the enclosed message (below), not a page.
  if (!skipHtml && !x.envelope) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (htmlHeaders && *htmlHeaders) headers = HeaderLines(htmlHeaders);
    if (!attachedBody.empty()) {
      // The page is the attachment's bytes, sent as they are stored.
      if (headers.empty()) headers = {{"Content-Type", "text/html; charset=\"" + x.charset + "\""}};
      alternatives.push_back(storedPart(MimeRole::kHtml, std::move(headers), attachedBody));
    } else {
      if (cachedBody) {
        const DWORD n = s->LengthOfCachedStuff(kActOnTextCache);
        html.assign(n, '\0');
        if (n) s->CopyFromCachedStuff(n, kActOnTextCache, html.data());
      } else {
        render(chunk, format && *format ? format : "HTML", renderOptions, 2, &html);
      }
      htmlPartHeaders = std::move(headers);
      htmlAt = alternatives.size();
      alternatives.emplace_back();
      CollectReferences(html, &x.references);
    }
  }
  std::string altRepId;
  if (x.calendarKind == 1) {
    char calendar[16] = "";
    OSGetEnvironmentString("KREOCalendarOptions", calendar, 10);
    if (std::strchr(calendar, 'A')) altRepId = "FFF_" + x.unid + "@" + (x.domain.empty() ? std::string("xxx") : x.domain);
    AddInLogMessageText("DBG altrep=%s at %s %d", NOERROR, altRepId.c_str(), "mime/export", __LINE__);
    char* memory = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&memory, &size);
    int first = 1;
    const STATUS st = stream ? WriteICalendar(item, nullptr, 0, stream, 1, x.opts.c_str(), &first, 0, nullptr, 1,
                                              altRepId.empty() ? nullptr : altRepId.c_str())
                             : ERR_MEMORY;
    if (stream) std::fclose(stream);
    const std::string ics(memory ? memory : "", size);
    std::free(memory);
    x.Fail(st);
    alternatives.push_back(TextPart(MimeRole::kCalendar,
                                    {{"Content-Type", "text/calendar; method=\"REQUEST\"; charset=\"" + declared(ics) + "\""}},
                                    ics, x.cte));
  }

  // ---- pictures the HTML names ------------------------------------------------------------
  std::vector<MimeEntity> related;
  int counter = 0;
  std::set<std::string> written;
  std::map<std::string, std::string> missingResources;  // content id -> resource name
  auto addImage = [&](MimeEntity e, const std::string& id) {
    e.counter = ++counter;
    written.insert(id);
    related.push_back(std::move(e));
  };
  // The copy of the page the calendar's ALTREP names comes first (made with the page).
  const bool altRepCopy = !altRepId.empty() && !skipHtml;
  if (altRepCopy) related.emplace_back();
  const RecordList* list = item->state ? item->state->loadedList : nullptr;
  for (const std::string& id : x.references) {
    if (id == kCapsuleNavBarContentId) {
      const std::vector<BYTE>& jpeg = BuiltInPictureBytes(kCapsuleNavBarName);
      addImage(ImagePart("jpeg", id, Base64Lines(std::string_view(reinterpret_cast<const char*>(jpeg.data()), jpeg.size()))), id);
      continue;
    }
    const std::vector<BYTE> gif = MimeBuiltInPictureBytes(id);
    if (!gif.empty())
      addImage(ImagePart("gif", id, Base64Lines(std::string_view(reinterpret_cast<const char*>(gif.data()), gif.size()))), id);
  }
  if (x.references.count("_background_image")) {
    std::vector<char> value(65000, 0);
    NSFItemGetText(item->hNote, "$$BackgroundUsed", value.data(), static_cast<WORD>(value.size() - 1));
    const std::string url = value.data();
    const size_t comma = url.find(',');
    if (url.rfind("data:image/", 0) == 0 && comma != std::string::npos) {
      std::string type = url.substr(11, url.find(';') - 11);
      std::string bytes(comma + 1 < url.size() ? url.size() : 0, '\0');
      DWORD n = 0;
      if (!Base64Decode(url.c_str() + comma + 1, static_cast<DWORD>(url.size() - comma - 1),
                        reinterpret_cast<BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()), &n)) {
        bytes.resize(n);
        addImage(ImagePart(type, "_background_image", Base64Lines(bytes)), "_background_image");
      }
    }
  }
  // ---- files ----------------------------------------------------------------------------
  // Files of the note go as parts of the message: those its file hotspots show, then the
  // others. Inside a collection document's marker the document's own files go, named with
  // its UNID (two documents may each hold a file of one name), and its other files follow
  // the document's last record.
  std::vector<MimeEntity> mixedParts;
  // Files the caller adds itself are not written here.
  const bool attachmentsWanted = !shape.mixedByCaller && (!x.bufferTarget || actOnText);
  const std::string handling = Option(x.hopts, "AttachmentHandling=");
  auto isImageName = [](const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string ext = name.substr(dot);
    return ext == ".gif" || ext == ".png" || ext == ".jpg" || ext == ".jpeg";
  };
  // A note's files are read once: a walk of the note per file would grow with the square of
  // their number.
  struct FileSource {
    NOTEHANDLE note = 0;
    std::string unid;  // "" for the item's own files
    std::unique_ptr<AttachmentIndex> index;
    const AttachmentIndex::Entry* Find(const std::string& storedLmbcs) {
      if (!index) index = std::make_unique<AttachmentIndex>(note);
      return index->Find(storedLmbcs);
    }
  };
  FileSource own;
  own.note = item->hNote;
  std::unique_ptr<FileSource> document;  // the marked document's, while the walk is in one
  auto source = [&]() -> FileSource& {
    if (!x.docNote) return own;
    if (!document || document->note != x.docNote || document->unid != x.fileUnid) {
      document = std::make_unique<FileSource>();
      document->note = x.docNote;
      document->unid = x.fileUnid;
    }
    return *document;
  };
  // A file the note lacks fails as the look-up by name does.
  auto fileBase64 = [&](FileSource& from, const std::string& storedLmbcs, STATUS* st) {
    const AttachmentIndex::Entry* file = from.Find(storedLmbcs);
    if (!file) {
      *st = ERR_BAD_ARG;
      return std::string();
    }
    return AttachmentBase64(s, from.note, *file, st);
  };
  std::set<std::string> filesWritten;  // content ids of the file parts: one part each
  auto attachmentPart = [&](FileSource& from, const std::string& storedLmbcs, const std::string& displayLmbcs,
                            bool hotspot) {
    const std::string id = MimeFileContentId(storedLmbcs, from.unid);
    // One part for each file: a file the page shows as a picture too went as that picture's
    // part, and a file that two hotspots show goes once.
    if (written.count(id) || filesWritten.count(id)) return;
    // A hotspot whose file the document no longer holds has no part: the page shows its
    // caption in its place, and the rendering said so.
    if (hotspot && !from.Find(storedLmbcs)) return;
    ++x.attachments;
    const std::string stored = Utf8FromLmbcs(storedLmbcs);
    const std::string display = Utf8FromLmbcs(displayLmbcs.empty() ? storedLmbcs : displayLmbcs);
    if (x.useAttachedImages && isImageName(display)) {
      // Attached pictures go inline, beside the page that may show them.
      if (written.count(id)) return;
      STATUS st = 0;
      std::string data = fileBase64(from, storedLmbcs, &st);
      if (st) return x.Fail(st);
      const std::string ext = display.substr(display.rfind('.') + 1);
      addImage(ImagePart(ext == "jpg" ? "jpeg" : ext, id, std::move(data)), id);
      ++x.inlineImages;
      return;
    }
    // The page links its files' parts (AttachmentHandling=PART, a web archive's own way), or
    // a web archive's page has them beside it on disk.
    if (hotspot && webArchive && !filePartLinks) return;
    if (fileTarget && !handling.empty() && !filePartLinks) {
      const bool place = ContainsNoCase(handling, "PLACE"), disk = ContainsNoCase(handling, "DISK");
      const bool mailPath = ContainsNoCase(path, ".mht") || ContainsNoCase(path, ".eml") || ContainsNoCase(path, ".mbox") || x.mailExtension;
      const bool wanted = hotspot ? (mailPath ? place : disk) : (place || disk);
      if (!wanted) return;
    }
    if (x.inPlace && (ContainsNoCase(stored, ".icon.gif") || ContainsNoCase(display, ".icon.gif"))) return;
    filesWritten.insert(id);
    MimeEntity e;
    e.role = MimeRole::kAttachment;
    const bool text = display.size() > 4 && strcasecmp(display.c_str() + display.size() - 4, ".txt") == 0;
    const std::string type = text ? "text/plain" : GetMimeContentType(display.c_str());
    e.headers.emplace_back("Content-Type", type + "; " + NameParameter("name", stored));
    std::string disposition = "attachment; " + NameParameter("filename", display);
    if (const AttachmentIndex::Entry* file = from.Find(storedLmbcs); file && file->object.FileSize > 0) {
      disposition += "; size=" + std::to_string(file->object.FileSize);
      const std::string c = DateParameter(file->object.FileCreated), m = DateParameter(file->object.FileModified);
      if (!c.empty()) disposition += "; creation-date=\"" + c + "\"";
      if (!m.empty()) disposition += "; modification-date=\"" + m + "\"";
    }
    e.headers.emplace_back("Content-Disposition", disposition);
    e.headers.emplace_back("Content-Transfer-Encoding", "base64");
    e.headers.emplace_back("Content-ID", "<" + id + ">");
    if (x.inPlace) {
      // The note keeps the file: the part names its attachment.
      e.attachmentName = storedLmbcs;
    } else {
      STATUS st = 0;
      e.content = fileBase64(from, storedLmbcs, &st);
      if (st) x.Fail(st);
    }
    mixedParts.push_back(std::move(e));
  };
  // A hotspot marks the first entry of the note's list with its stored name.
  std::unordered_map<std::string, MimeAttachmentNode*> listed;
  for (MimeAttachmentNode* a = item->state ? item->state->mimeAttachments : nullptr; a; a = a->next)
    listed.emplace(a->secondName, a);
  // The files the hotspots of the part of the walk show (the item's own, or one document's)
  // follow that part's pictures, as a message's files follow its pictures.
  std::vector<std::pair<std::string, std::string>> hotspotFiles;  // stored and display names
  // The files of the part of the walk that ends: its hotspots' files, then, for a collection
  // document, the files no hotspot or picture took.
  bool collectionDocuments = false;
  auto filesOfPart = [&]() {
    if (!attachmentsWanted) return;
    for (const auto& [stored, display] : hotspotFiles) attachmentPart(source(), stored, display, true);
    hotspotFiles.clear();
    if (!x.docNote || x.fileUnid.empty()) return;
    MimeAttachmentNode* head = nullptr;
    if (BuildMimeAttachmentList(s, x.docNote, kUtf8Charset, &head) == NOERROR)
      for (MimeAttachmentNode* a = head; a; a = a->next) attachmentPart(source(), a->secondName, a->secondName, false);
    while (head) {
      MimeAttachmentNode* next = head->next;
      delete head;
      head = next;
    }
  };

  // ---- the walk ---------------------------------------------------------------------------
  // The icon of a file hotspot that the page shows is drawn with the file's name under it (a
  // page that names its files in words, as a mail's does, shows no icon).
  std::string hotspotFile;  // the display name of the file hotspot the walk is in, or ""
  x.formulaNote = x.evalNote;
  for (const RecordNode* n = list ? list->first : nullptr; n; n = n->next) {
    if (Export::IsMarkerText(n)) filesOfPart();
    if (x.Marker(n, collection)) {
      collectionDocuments = collectionDocuments || !x.fileUnid.empty();
      continue;
    }
    if (n->signature == kHotspotBegin && n->length >= 12) {
      const WORD kind = ReadWordLE(n->bytes, 4), length = ReadWordLE(n->bytes, 10);
      if ((kind == 4 || kind == 10) && length && 12u + length <= n->length) {
        const char* data = reinterpret_cast<const char*>(n->bytes) + 12;
        const size_t stored = strnlen(data, length);
        const size_t shown = stored + 1 < length ? strnlen(data + stored + 1, length - stored - 1) : 0;
        hotspotFile = shown ? std::string(data + stored + 1, shown) : std::string(data, stored);
        if (attachmentsWanted) {
          const std::string storedName(data, stored);
          if (!x.docNote)
            if (const auto a = listed.find(storedName); a != listed.end()) a->second->used = 1;
          hotspotFiles.emplace_back(storedName, shown ? std::string(data + stored + 1, shown) : std::string());
        }
      }
      continue;
    }
    if (n->signature == kHotspotEnd) {
      hotspotFile.clear();
      continue;
    }
    if (n->signature == SIG_CD_GRAPHIC && !hotspotFile.empty()) {
      const std::string display = hotspotFile;
      hotspotFile.clear();
      const RecordNode* header = GraphicImageHeader(n);
      const std::string id = MimeGraphicContentId(n, header ? ReadWordLE(header->bytes, 6) : 1, x.DocumentUnid(), list);
      if (!x.references.count(id) || written.count(id)) continue;
      std::string gif;
      if (const STATUS st = AttachmentIconGif(s, display, x.hopts, &gif)) {
        x.Fail(st);
        continue;
      }
      addImage(ImagePart("gif", id, Base64Lines(gif)), id);
      continue;
    }
    if (n->signature == SIG_CD_GRAPHIC) {
      const RecordNode* header = GraphicImageHeader(n);
      const std::string kept = header ? std::string() : GraphicAttachmentName(n);
      if (!kept.empty() && !x.inPlace) {
        // A picture kept in an attachment of the note goes beside the page as the part its
        // cid: names (a message converted in place keeps the file, whose part carries that id).
        // Inside a collection document the file is that document's.
        const std::string id = MimeFileContentId(kept, x.fileUnid);
        if (!x.references.count(id) || written.count(id) || filesWritten.count(id)) continue;
        std::vector<BYTE> bytes;
        WORD type = 0;
        const NOTEHANDLE from = x.docNote ? x.docNote : item->renderNote ? item->renderNote : item->hNote;
        if (ReadGraphicPicture(s, from, n, &bytes, &type)) continue;
        addImage(ImagePart(ImageSubtype(type), id,
                           Base64Lines(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))),
                 id);
        continue;
      }
      // A bitmap still a bitmap (CVTB=No, or one the conversion refused) has no picture to
      // send: its reference stays unresolved, as a page whose picture is missing. One the
      // conversion refused is named (the picture's read says why, once).
      if (!header) {
        std::vector<BYTE> bytes;
        WORD type = 0;
        if (bitmapsConverted)
          ReadGraphicPicture(s, x.docNote ? x.docNote : item->renderNote ? item->renderNote : item->hNote, n, &bytes,
                             &type);
        continue;
      }
      const std::string id = MimeGraphicContentId(n, ReadWordLE(header->bytes, 6), x.DocumentUnid(), list);
      if (!x.references.count(id) || written.count(id)) continue;
      const DWORD length = GetImageBase64Length(header, kBase64LineLf, true);
      if (!length) continue;
      std::string text(length + 8, '\0');
      DWORD left = 0;
      if (Base64EncodeImageToFile(s, text.data(), static_cast<DWORD>(text.size()), header, nullptr, kBase64LineLf,
                                  true, nullptr, &left))
        continue;
      text.resize(std::strlen(text.c_str()));
      MimeEntity e = ImagePart(ImageSubtype(ReadWordLE(header->bytes, 6)), id, std::move(text));
      e.spillName = "mime" + std::to_string(header->number) + "_" + x.DocumentUnid().substr(24) + "." +
                    ImageSubtype(ReadWordLE(header->bytes, 6));
      addImage(std::move(e), id);
    } else if (n->signature == 0xFFF6 || n->signature == 0xFF71 || n->signature == 0xFF78 || n->signature == 0xFF5A) {
      const std::string name = ResourceName(x.formulaNote, n);
      if (name.empty()) continue;
      const std::string id = MimeResourceContentId(name);
      if (!x.references.count(id) || written.count(id)) continue;
      const char* kind = ContainsNoCase(name, ".gif") ? "gif"
                         : ContainsNoCase(name, ".jpg") || ContainsNoCase(name, ".jpeg") ? "jpeg"
                         : ContainsNoCase(name, ".png") ? "png" : nullptr;
      if (!kind && (ContainsNoCase(name, ".bmp") || ContainsNoCase(name, ".svg"))) continue;
      bool opened = false;
      const DBHANDLE from = x.ImageDatabase(n, collection, documentIndex, &opened);
      if (!from) continue;
      DWORD length = 0;
      int large = 0;
      char* text = EncodeImageResourceBase64(s, from, name.c_str(), nullptr, &length, &large, "", kBase64LineLf, true);
      if (opened) NSFDbClose(from);
      if (!text) {
        // The database lacks it: the page shows its alt text instead (below).
        missingResources.emplace(id, name);
        continue;
      }
      std::string data(text, std::strlen(text));
      if (large) std::free(text);
      else TOLVA_FREE(s, text);
      MimeEntity e = ImagePart(kind ? kind : "gif", id, std::move(data));
      e.spillName = "mime" + std::to_string(n->number) + "_" + x.DocumentUnid().substr(24);
      addImage(std::move(e), id);
    }
  }

  filesOfPart();
  x.CloseMarker();
  // The note's files no hotspot showed. A collection's capsule holds no files of its own (what
  // its documents' hotspots carried into it went as those documents' files).
  if (attachmentsWanted && !collectionDocuments) {
    for (MimeAttachmentNode* a = item->state ? item->state->mimeAttachments : nullptr; a; a = a->next) {
      if (a->used) continue;
      a->used = 1;
      attachmentPart(own, a->secondName, a->secondName, false);
    }
  }
  // Files a collection's run carries for its documents beside their notes' own (a mail's
  // attached files, written aside): each one the page links by cid: is a part of the message.
  if (attachmentsWanted && collection && collection->exportedFile)
    for (const std::string& id : x.references) {
      std::string name, path;
      if (written.count(id) || filesWritten.count(id) || !collection->exportedFile(collection, id.c_str(), &name, &path))
        continue;
      std::string bytes;
      if (!ReadWholeFile(path, &bytes)) {
        x.Fail(ERR_FILE);
        continue;
      }
      filesWritten.insert(id);
      ++x.attachments;
      MimeEntity e;
      e.role = MimeRole::kAttachment;
      const bool text = name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".txt") == 0;
      e.headers.emplace_back("Content-Type", std::string(text ? "text/plain" : GetMimeContentType(name.c_str())) + "; " +
                                                 NameParameter("name", name));
      e.headers.emplace_back("Content-Disposition", "attachment; " + NameParameter("filename", name) +
                                                        "; size=" + std::to_string(bytes.size()));
      e.headers.emplace_back("Content-Transfer-Encoding", "base64");
      e.headers.emplace_back("Content-ID", "<" + id + ">");
      e.content = Base64Lines(bytes);
      mixedParts.push_back(std::move(e));
    }

  // ---- the structure ----------------------------------------------------------------------
  // The journal envelope: the item's text is the enclosed message, after the journal header
  // part when a text part header is given.
  if (x.envelope) {
    alternatives.clear();
    if (!headerFile.empty()) {
      // The stored journal header.
      auto headers = HeaderLines(textHeaderText.empty() ? std::string("Content-Type: text/plain") : textHeaderText);
      mixedParts.insert(mixedParts.begin(), storedPart(MimeRole::kPlain, std::move(headers), headerFile));
    } else if (!textHeaderText.empty()) {
      const DWORD n = s->LengthOfCachedStuff("JournalHeader");
      std::string journal(n, '\0');
      if (n) s->CopyFromCachedStuff(n, "JournalHeader", journal.data());
      auto headers = HeaderLines(textHeaderText);
      mixedParts.insert(mixedParts.begin(), TextPart(MimeRole::kPlain, std::move(headers), journal, x.cte));
    }
    std::string text;
    render(chunk, "Plain Text", renderOptions, 3, &text);
    // An enclosed message must be one: a text without a head of its own gets a minimal one.
    std::string message = Encoded(text, "8bit");
    if (message.find(":") == std::string::npos || message.find("\n\n") == std::string::npos ||
        message.find(':') > message.find('\n')) {
      MimeEntity inner = TextPart(MimeRole::kPlain, {{"Content-Type", "text/plain; charset=\"" + declared(text) + "\""}},
                                  text, "quoted-printable");
      inner.headers.insert(inner.headers.begin(), {"MIME-Version", "1.0"});
      message = MimeText(inner);
    }
    MimeEntity enclosed;
    enclosed.role = MimeRole::kHtml;
    enclosed.headers = {{"Content-Type", "message/rfc822"}};
    enclosed.content = message;
    mixedParts.insert(mixedParts.begin() + (textHeaderText.empty() && headerFile.empty() ? 0 : 1), std::move(enclosed));
  }
  // ---- the page ---------------------------------------------------------------------------
  // A picture the message has no part for (an image resource its database lacks, a bitmap
  // that does not convert) leaves its alt text in the page: no reference leads nowhere.
  std::set<std::string> delivered = written;
  for (const std::vector<MimeEntity>* group : {&related, &mixedParts})
    for (const MimeEntity& e : *group) {
      const std::string id = e.Header("Content-ID");
      if (id.size() > 2) delivered.insert(id.substr(1, id.size() - 2));
    }
  for (const std::string& id : x.references) {
    if (delivered.count(id)) continue;
    std::string escaped = id;
    for (size_t amp = 0; (amp = escaped.find('&', amp)) != std::string::npos; amp += 5) escaped.replace(amp, 1, "&amp;");
    size_t removed = RemovePictureReferences(&html, "cid:" + id);
    if (escaped != id) removed += RemovePictureReferences(&html, "cid:" + escaped);
    if (!removed) continue;
    const auto resource = missingResources.find(id);
    if (resource != missingResources.end())
      AddInLogMessageText("MIME export of %s: image resource '%s' not found, its alt text stands in the page", NOERROR,
                          item->itemName ? item->itemName : "", resource->second.c_str());
    else
      AddInLogMessageText("MIME export of %s: no part for cid:%s, its reference is taken out of the page", NOERROR,
                          item->itemName ? item->itemName : "", id.c_str());
  }
  // A web archive holds its page and the parts the page names by "cid:": a relative link or
  // picture (a page taken in from a file keeps its links as it wrote them) names no part, and
  // leads where the browser resolves it, beside the archive. One that names no file there, nor
  // a page the export writes there, loses its target and keeps its words, as a page written
  // beside its files does.
  if (webArchive && !html.empty()) {
    const size_t slash = path.rfind('/');
    const std::string folder = x.stdoutTarget || slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const size_t gone = TakeOutReferencesToNothing(&html, folder, [collection](const std::string& page) {
      return collection && collection->exportedPage && collection->exportedPage(collection, page.c_str());
    });
    if (gone)
      AddInLogMessageText("MIME export of %s: %u relative references name nothing the web archive holds or stands "
                          "beside, their words stay without a link",
                          NOERROR, item->itemName ? item->itemName : "", static_cast<unsigned>(gone));
  }
  if (htmlAt != std::string::npos) {
    if (htmlPartHeaders.empty()) htmlPartHeaders = {{"Content-Type", "text/html; charset=\"" + declared(html) + "\""}};
    alternatives[htmlAt] = TextPart(MimeRole::kHtml, std::move(htmlPartHeaders), html, x.cte);
  }
  if (altRepCopy)
    related.front() = TextPart(MimeRole::kHtml, {{"Content-Type", "text/html; charset=\"" + declared(html) + "\""},
                                                  {"Content-ID", "<" + altRepId + ">"}},
                               html, x.cte);

  // Parts the shape did not foresee (a picture no record announced, a second alternative)
  // still get the container that holds them: a part outside one would be lost to a reader.
  if (alternatives.size() > 1) shape.alternative = true;
  if (!related.empty()) shape.related = true;
  if (!mixedParts.empty()) shape.mixed = true;
  if (!x.envelope) shape.Nest();
  // The outermost container of a multipart message without files or pictures is the
  // alternative one.
  const bool wholeMultipart = multipart || shape.AnyContainer();
  const bool alternativeContainer =
      !x.envelope && (shape.alternative || (wholeMultipart && !shape.mixed && !shape.related));
  MimeEntity body;
  if (alternativeContainer && !alternatives.empty()) {
    body = Container("alternative", x.alternativeBoundary);
    body.children = std::move(alternatives);
  } else if (!alternatives.empty()) {
    body = std::move(alternatives.front());
  }
  if (shape.related && (!body.headers.empty() || !related.empty())) {
    // The root of the related multipart is its first part.
    const std::string rootType = body.headers.empty() ? std::string("text/html")
                                 : body.IsContainer() ? "multipart/alternative"
                                                      : MediaTypeOf(body);
    MimeEntity r = Container("related", x.relatedBoundary, rootType);
    if (!body.headers.empty()) r.children.push_back(std::move(body));
    for (MimeEntity& e : related) r.children.push_back(std::move(e));
    body = std::move(r);
  }
  if (shape.mixed && (!body.headers.empty() || !mixedParts.empty())) {
    // A journal envelope of kind 1 says what it encloses.
    MimeEntity m = Container("mixed", x.mixedBoundary, x.envelope == 1 ? "message/rfc822" : "");
    if (!body.headers.empty()) m.children.push_back(std::move(body));
    for (MimeEntity& e : mixedParts) m.children.push_back(std::move(e));
    body = std::move(m);
  }
  // A web archive is its page, its pictures and the note's files beside them (a mixed root a
  // browser shows as text).
  if (webArchive && !x.envelope && !shape.mixedByCaller) body = WebArchiveBody(std::move(body), x.relatedBoundary);
  // The message: the head, then the body's own headers.
  MimeEntity message = std::move(body);
  message.headers.insert(message.headers.begin(), head.begin(), head.end());
  if (x.inPlace) message.headers.insert(message.headers.begin(), {"MIME-Version", "1.0"});
  if (attachmentCount) *attachmentCount = x.attachments;
  if (imageCount) *imageCount = x.inlineImages;

  deliver(std::move(message));
}
