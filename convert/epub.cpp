// The EPUB 2 book of one item: the fixed members, the rendered document and every picture and
// icon the document refers to, listed in the package.
#include "convert/epub.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <strings.h>
#include <vector>

#include "attachments/export.h"
#include "attachments/images.h"
#include "convert/htmlexport.h"
#include "convert/mimeview.h"
#include "convert/pagerefs.h"
#include "engine/editor_zip.h"
#include "platform/files.h"
#include "platform/item.h"
#include "platform/log.h"
#include "platform/names.h"
#include "platform/nls.h"
#include "platform/note.h"
#include "platform/status.h"
#include "records/loader.h"
#include "records/records.h"
#include "records/signatures.h"
#include "render/attributes.h"
#include "render/bookmarkup.h"
#include "render/elements.h"
#include "session/design.h"
#include "session/messages.h"
#include "session/base64.h"
#include "session/propstring.h"
#include "session/session.h"
#include "tolva/rtchunk.h"
#include "zip/reader.h"
#include "zip/resources.h"
#include "zip/writer.h"
#include "zip/zipstorage.h"

namespace {

constexpr WORD kConversionCode = 20014;
constexpr const char* kCrLf = "\r\n";

void Fail(TolvaRTItem* item, STATUS status) {
  item->status = static_cast<WORD>(status);
  item->extendedStatus = kConversionCode;
}

// Text for XML: the markup characters as references, controls XML does not allow dropped.
std::string Xml(const std::string& utf8) { return EscapeMarkup(utf8); }

std::string Option(const std::string& options, const char* name) {
  std::vector<char> value(4096, 0);
  if (!GetPropertyValue(options.c_str(), name, value.data())) return {};
  return Utf8FromLmbcs(value.data());
}

std::string NoteText(NOTEHANDLE note, const char* name, WORD limit) {
  std::vector<char> text(limit + 1, 0);
  NSFItemGetText(note, name, text.data(), static_cast<WORD>(limit + 1));
  return Utf8FromLmbcs(text.data());
}

// The document's title; one of blanks shows nothing and counts as none.
std::string TitleText(NOTEHANDLE note) {
  auto blank = [](const std::string& t) { return t.find_first_not_of(" \t\r\n") == std::string::npos; };
  std::string t = NoteText(note, "Title", 60);
  if (blank(t)) t = NoteText(note, "Subject", 60);
  if (blank(t)) t = "Document 1";
  return t;
}

std::string Unid(NOTEHANDLE note) {
  char text[40];
  return NoteUNIDText(note, text);
}

std::string Uuid(const std::string& hex) {
  std::string u = hex;
  for (char& ch : u) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return u.substr(0, 8) + "-" + u.substr(8, 4) + "-" + u.substr(12, 4) + "-" + u.substr(16, 4) +
         "-" + u.substr(20, 12);
}

std::string Lines(std::initializer_list<std::string> lines) {
  std::string t;
  for (const std::string& l : lines) t += l + kCrLf;
  return t;
}

struct Archive {
  std::unique_ptr<zipstorage> zip;
  bool open = false;
  explicit Archive(LSXLsiSession* s) : zip(std::make_unique<zipstorage>(s)) {}
  ~Archive() {
    if (open) CloseZipWriter(zip.get());
  }
};

}  // namespace

namespace epubparts {

const char* MediaType(const std::string& name) {
  const size_t dot = name.rfind('.');
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (strcasecmp(ext.c_str(), "gif") == 0) return "image/gif";
  if (strcasecmp(ext.c_str(), "png") == 0) return "image/png";
  if (strcasecmp(ext.c_str(), "jpg") == 0 || strcasecmp(ext.c_str(), "jpeg") == 0) return "image/jpeg";
  if (strcasecmp(ext.c_str(), "svg") == 0) return "image/svg+xml";
  return "application/octet-stream";
}

namespace {

// Every src= and href= value of the page's markup, as the page writes it.
template <typename Take>
void ForEachAttributeReference(const std::string& page, Take take) {
  for (const char* attr : {"src=\"", "href=\""}) {
    const size_t n = std::strlen(attr);
    for (size_t at = page.find(attr); at != std::string::npos; at = page.find(attr, at + n)) {
      if (at > 0 && std::isalnum(static_cast<unsigned char>(page[at - 1]))) continue;
      const size_t end = page.find('"', at + n);
      if (end == std::string::npos) break;
      take(page.substr(at + n, end - at - n));
    }
  }
}

}  // namespace

// The relative references (src=, href= and CSS url()) of a page: every value that names no
// scheme and no fragment alone.
std::set<std::string> LocalReferences(const std::string& page) {
  std::set<std::string> refs;
  auto local = [&](std::string v) {
    const size_t hash = v.find('#');
    if (hash != std::string::npos) v.resize(hash);
    // A path from a server's root ("/folder/page.html") is as local to a book as a relative
    // one: nothing in the book stands behind it. "//host/..." is an address elsewhere.
    if (v.empty() || NamesScheme(v) || v.compare(0, 2, "//") == 0) return;
    refs.insert(std::move(v));
  };
  ForEachAttributeReference(page, local);
  // A background or list picture of the page's CSS is a reference like any other.
  for (std::string& url : CssUrls(page)) local(std::move(url));
  return refs;
}

bool NamesScheme(std::string_view v) {
  // A colon after a path's first "/", a query or a fragment names no scheme: a relative path
  // ("../www/https://host/page" is a file beside the page, as a browser resolves it).
  const size_t colon = v.find(':');
  return colon != std::string_view::npos && v.find_first_of("/?#") > colon;
}

namespace {

bool AsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Whether `scheme` equals `name` without regard to case (`name` lower case).
bool SchemeIs(std::string_view scheme, std::string_view name) {
  if (scheme.size() != name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(scheme[i])) != name[i]) return false;
  return true;
}

}  // namespace

bool NamesSchemeButNoUri(std::string_view v) {
  if (!NamesScheme(v)) return false;
  const size_t colon = v.find(':');
  const std::string_view scheme = v.substr(0, colon);
  bool wellFormed = !scheme.empty() && AsciiLetter(scheme[0]);
  for (const char c : scheme)
    wellFormed = wellFormed && (AsciiLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
  // A URI holds something after its scheme ("mailto:" alone names no one, "LYNXKEYMAP:" is a
  // browser's own command word); a fragment alone is not that something.
  if (!wellFormed || colon + 1 == v.size() || v[colon + 1] == '#') return true;
  // The web's schemes name a host after "//": "http://" alone, "https:/host/page" (one slash,
  // the host taken for a path) and "http://:80/" name none.
  for (const char* web : {"http", "https", "ftp", "ws", "wss"}) {
    if (!SchemeIs(scheme, web)) continue;
    if (v.compare(colon + 1, 2, "//") != 0) return true;
    std::string_view authority = v.substr(colon + 3);
    authority = authority.substr(0, authority.find_first_of("/?#\\"));
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      // Brackets stand only around an address: "ftp://[user@]host[[:#]port]" is a pattern.
      if (authority.substr(0, at).find_first_of("[]") != std::string_view::npos) return true;
      authority.remove_prefix(at + 1);
    }
    if (authority.empty()) return true;
    // The host ends at the port's colon, an address in brackets at its "]".
    if (authority[0] == '[') {
      const size_t close = authority.find(']');
      if (close == std::string_view::npos || close == 1) return true;
      const std::string_view after = authority.substr(close + 1);
      return !(after.empty() || after[0] == ':') || after.find_first_of("[]") != std::string_view::npos;
    }
    return authority.find_first_of("[]") != std::string_view::npos || authority.rfind(':') == 0;
  }
  return false;
}

bool NamesSchemeBooksDoNotKnow(std::string_view v) {
  if (!NamesScheme(v) || NamesSchemeButNoUri(v)) return false;
  // The permanent and historical schemes of the URI scheme registry a book checker knows; a
  // reading system need follow no other ("rsync:", "bitcoin:", "ssh:", an application's own).
  static constexpr std::string_view kKnown[] = {
      "aaa", "aaas", "acap", "afs", "cap", "cid", "crid", "data", "dav", "dict", "dns", "dtn", "fax",
      "file", "ftp", "go", "gopher", "h323", "http", "https", "iax", "icap", "im", "imap", "info",
      "ipp", "irc", "iris", "iris.beep", "iris.lwz", "iris.xpc", "iris.xpcs", "javascript", "ldap",
      "mailserver", "mailto", "mid", "modem", "msrp", "msrps", "mtqp", "mupdate", "news", "nfs",
      "nntp", "opaquelocktoken", "pack", "pop", "pres", "prospero", "rtsp", "service", "shttp", "sip",
      "sips", "snews", "snmp", "soap.beep", "soap.beeps", "tag", "tel", "telnet", "tftp",
      "thismessage", "tip", "tn3270", "tv", "urn", "vemmi", "videotex", "wais", "xmlrpc.beep",
      "xmlrpc.beeps", "xmpp", "z39.50r", "z39.50s"};
  const std::string_view scheme = v.substr(0, v.find(':'));
  for (const std::string_view known : kKnown)
    if (SchemeIs(scheme, known)) return false;
  return true;
}

std::set<std::string> ReferencesNoBookHolds(const std::string& page) {
  std::set<std::string> refs;
  ForEachAttributeReference(page, [&](std::string v) {
    const std::string value = MarkupUnescaped(v);
    // Changes are looked up by what stands before a fragment ("ftp://[user@]host[[:#]port]").
    if (NamesSchemeButNoUri(value) || NamesSchemeBooksDoNotKnow(value)) refs.insert(v.substr(0, v.find('#')));
  });
  return refs;
}

// The extension the bytes of a picture call for ("" when they are none of these).
std::string Sniff(const std::vector<BYTE>& b) {
  if (b.size() >= 8 && b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G') return "png";
  if (b.size() >= 6 && b[0] == 'G' && b[1] == 'I' && b[2] == 'F' && b[3] == '8') return "gif";
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return "jpg";
  return {};
}

void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
  for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size()))
    text->replace(at, from.size(), to);
}

// The bytes of each picture of the item under the name the renderer gives it in a book: its
// place (GraphicPosition, as the renderer finds it) and the extension of its image header's
// type (GIF without one). A bitmap comes as a GIF, a picture kept in an attachment of the
// rendered note as that file.
std::map<std::string, std::vector<BYTE>> ItemPictures(TolvaRTItem* item, const std::string& unid) {
  std::map<std::string, std::vector<BYTE>> pictures;
  const RecordList* list = item->state ? item->state->loadedList : nullptr;
  const NOTEHANDLE note = item->renderNote ? item->renderNote : item->hNote;
  std::string name = item->itemName ? item->itemName : "Body";
  for (char& ch : name)
    if (ch == '/' || ch == '\\' || ch == ':' || ch == ' ') ch = '_';
  for (const RecordNode* n = list ? list->first : nullptr; n; n = n->next) {
    if (n->signature != SIG_CD_GRAPHIC) continue;
    WORD named = 1;
    for (const RecordNode* h = n->next; h && h->signature != SIG_CD_END && h->signature != SIG_CD_TEXT &&
                                        h->signature != SIG_CD_BIDI_TEXT && h->signature != SIG_CD_GRAPHIC;
         h = h->next)
      if (h->signature == SIG_CD_IMAGEHEADER && h->length >= 8) named = static_cast<WORD>(h->bytes[6] | (h->bytes[7] << 8));
    std::vector<BYTE> bytes;
    WORD type = 0;
    if (ReadGraphicPicture(item->session, note, n, &bytes, &type) != NOERROR || bytes.empty()) continue;
    int value = 0;
    DWORD offset = 0;
    GraphicPosition(list, n, &value, &offset);
    char file[96];
    std::snprintf(file, sizeof file, "%d_%x.%s", value, offset, named == 1 ? "gif" : named == 3 ? "png" : "jpg");
    pictures["images/" + unid + "-" + name + file] = std::move(bytes);
  }
  return pictures;
}

std::map<std::string, std::vector<BYTE>> AttachmentIcons(TolvaRTChunk* chunk, const std::string& stem) {
  std::map<std::string, std::vector<BYTE>> icons;
  LSXLsiSession* s = chunk ? chunk->session : nullptr;
  if (!s) return icons;
  zipstorage scratch(s);
  if (OpenZipWriter(&scratch, kZipCreate, nullptr) != 0) return icons;
  std::vector<char> manifest(4096, 0);
  EpubManifestText(s) = manifest.data();
  const std::string lmbcsStem = LmbcsFromUtf8(stem);
  chunk->AddAttachmentsToZip(&scratch, lmbcsStem.c_str());
  EpubManifestText(s) = nullptr;
  std::vector<std::string> names;
  for (zipentry* e = scratch.firstEntry; e; e = e->next)
    if (e->name) names.push_back(e->name);
  if (CloseZipWriter(&scratch) != 0 || names.empty() || OpenZipReader(&scratch) != 0) return icons;
  for (const std::string& name : names) {
    zipentry* entry = zipentry::Create(s, name.c_str());
    if (!entry) continue;
    if (LocateAndExtractZipEntry(&scratch, entry, 0, 1) == 0 && entry->data)
      icons[Utf8FromLmbcs(name)] = std::vector<BYTE>(entry->data, entry->data + entry->size);
    zipentry::Destroy(entry);
  }
  CloseZipReader(&scratch);
  return icons;
}

void ReplaceRemotePictures(std::string* page) {
  // The src values of the page's img elements that name no member: a scheme, or a path from
  // the root of a server. An img without a source (none, or an empty one, which names the
  // page's own folder) shows nothing but its alt text, and gives way to it at once, as words
  // of their own.
  ReferenceChanges gone;
  std::string out;
  size_t at = 0;
  for (size_t lt = page->find("<img"); lt != std::string::npos; lt = page->find("<img", lt + 4)) {
    const size_t close = page->find('>', lt);
    if (close == std::string::npos) break;
    std::string v, alt;
    bool hasSource = false;
    for (const TagAttributeText& a : ReadTagAttributes(std::string_view(*page).substr(lt + 4, close - lt - 4))) {
      if (a.name == "src" && !hasSource) v = a.value, hasSource = true;
      if (a.name == "alt" && alt.empty()) alt = a.value;
    }
    if (!hasSource || v.find_first_not_of(" \t\r\n") == std::string::npos) {
      out.append(*page, at, lt - at);
      if (!alt.empty()) out += " " + alt + " ";
      at = close + 1;
      continue;
    }
    const size_t colon = v.find(':'), slash = v.find('/');
    const bool scheme = colon != std::string::npos && (slash == std::string::npos || colon < slash);
    if (v[0] == '/' || (scheme && v.rfind("data:", 0) != 0)) gone.emplace(v, "");
  }
  if (at) {
    out.append(*page, at, std::string::npos);
    page->swap(out);
  }
  ChangeReferences(page, gone);
}

// Renders the item as the book's document into a scratch archive and reads it back, so the
// book can list what the document refers to before the document is written.
bool RenderPage(TolvaRTItem* item, TolvaRTChunk* chunk, const std::string& member,
                const std::string& options, void* queryLinkData, std::string* page,
                TolvaCollection* collection, WORD database, DWORD icons[4], DWORD* fifth) {
  LSXLsiSession* s = item->session;
  zipstorage scratch(s);
  if (OpenZipWriter(&scratch, kZipCreate, nullptr) != 0) return false;
  ORIGINATORID oid{};
  NSFNoteGetInfo(item->renderNote ? item->renderNote : item->hNote, _NOTE_OID, &oid);
  chunk->GenerateHTMLToEPub(&scratch, member.c_str(), options.c_str(),
                            static_cast<WORD>(options.size()), nullptr, nullptr, collection,
                            queryLinkData, icons, fifth, nullptr, &oid, database);
  const STATUS rendered = chunk->Status;
  if (CloseZipWriter(&scratch) != 0 || rendered) return false;
  if (OpenZipReader(&scratch) != 0) return false;
  std::vector<char> name(member.begin(), member.end());
  name.push_back(0);
  zipentry* entry = zipentry::Create(s, member.c_str());
  if (!entry) return false;
  const int rc = LocateAndExtractZipEntry(&scratch, entry, 0, 1);
  if (rc == 0 && entry->data) page->assign(reinterpret_cast<const char*>(entry->data), entry->size);
  else if (rc == 0) page->clear();
  HrefsAsUris(page);
  zipentry::Destroy(entry);
  CloseZipReader(&scratch);
  return rc == 0;
}

namespace {

// `value` (an attribute's text as the page holds it) as a URI: a byte no URI may hold (a
// blank, a control, a byte of a character past ASCII, one of "<>\^`{|}"), a character
// reference to one (a no-break space written as "&nbsp;" or "&#160;") and a "%" that starts
// no escape are percent-encoded (the characters as UTF-8); "&amp;" stays as it is.
std::string AsUri(const std::string& value) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  auto encode = [&](unsigned char b) { out += std::string("%") + hex[b >> 4] + hex[b & 15]; };
  auto allowed = [](unsigned char b) {
    return b > 0x20 && b < 0x7F && !std::strchr("\"<>\\^`{|}", b);
  };
  auto put = [&](unsigned char b) { allowed(b) ? void(out += static_cast<char>(b)) : encode(b); };
  auto codePoint = [&](unsigned long cp) {
    if (cp < 0x80) return put(static_cast<unsigned char>(cp));
    char utf8[5] = {};
    if (cp < 0x800) {
      utf8[0] = static_cast<char>(0xC0 | (cp >> 6));
      utf8[1] = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      utf8[0] = static_cast<char>(0xE0 | (cp >> 12));
      utf8[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      utf8[2] = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      utf8[0] = static_cast<char>(0xF0 | ((cp >> 18) & 0x07));
      utf8[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      utf8[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      utf8[3] = static_cast<char>(0x80 | (cp & 0x3F));
    }
    for (const char* p = utf8; *p; ++p) encode(static_cast<unsigned char>(*p));
  };
  bool fragment = false;
  for (size_t i = 0; i < value.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(value[i]);
    if (b == '&') {
      const size_t semi = value.find(';', i);
      const std::string name = semi == std::string::npos || semi - i > 10 ? "" : value.substr(i + 1, semi - i - 1);
      if (name == "amp") {
        out += "&amp;";
      } else if (name == "nbsp") {
        codePoint(0xA0);
      } else if (name == "lt" || name == "gt" || name == "quot") {
        encode(name == "lt" ? '<' : name == "gt" ? '>' : '"');
      } else if (name.size() > 1 && name[0] == '#') {
        const bool x = name[1] == 'x' || name[1] == 'X';
        char* end = nullptr;
        const unsigned long cp = std::strtoul(name.c_str() + (x ? 2 : 1), &end, x ? 16 : 10);
        if (!end || *end || cp == 0 || cp > 0x10FFFF) {
          out += "&amp;";
          continue;
        }
        codePoint(cp);
      } else {
        out += name.empty() ? "&amp;" : "&" + name + ";";
        if (name.empty()) continue;
      }
      i = semi;
      continue;
    }
    if (b == '%') {
      const bool escape = i + 2 < value.size() && std::isxdigit(static_cast<unsigned char>(value[i + 1])) &&
                          std::isxdigit(static_cast<unsigned char>(value[i + 2]));
      escape ? void(out += '%') : encode(b);
      continue;
    }
    if (b == '#') {
      // One fragment: a "#" inside it is a character of it.
      fragment ? encode(b) : void(out += '#');
      fragment = true;
      continue;
    }
    put(b);
  }
  return out;
}

// Whether an href names a scheme ("https:", "mailto:") or a fragment alone: the ones the book
// carries as they are written (local paths are renamed to the book's members).
bool CarriedAsWritten(const std::string& value) {
  if (!value.empty() && value[0] == '#') return true;
  size_t i = 0;
  while (i < value.size() && (std::isalnum(static_cast<unsigned char>(value[i])) || value[i] == '+' ||
                              value[i] == '-' || value[i] == '.'))
    ++i;
  return i > 0 && i < value.size() && value[i] == ':' && std::isalpha(static_cast<unsigned char>(value[0]));
}

}  // namespace

void HrefsAsUris(std::string* page) {
  const std::string attr = "href=\"";
  std::string out;
  size_t copied = 0;
  for (size_t at = page->find(attr); at != std::string::npos; at = page->find(attr, at + 1)) {
    if (at > 0 && std::isalnum(static_cast<unsigned char>((*page)[at - 1]))) continue;
    const size_t from = at + attr.size();
    const size_t end = page->find('"', from);
    if (end == std::string::npos) break;
    const std::string value = page->substr(from, end - from);
    if (!CarriedAsWritten(value)) continue;
    const std::string uri = AsUri(value);
    if (uri == value) continue;
    out.append(*page, copied, from - copied).append(uri);
    copied = end;
  }
  if (!copied) return;
  out.append(*page, copied, std::string::npos);
  page->swap(out);
}

// A book's documents are XHTML 1.1, whose body takes blocks only; the renderer's page may put a
// line break, a picture or a link straight into the body. One division around the body's
// content holds them all, and changes nothing a reader shows.
void WrapBodyInBlock(std::string* page) {
  const size_t open = page->find("<body");
  if (open == std::string::npos) return;
  const size_t openEnd = page->find('>', open);
  const size_t close = page->rfind("</body>");
  if (openEnd == std::string::npos || close == std::string::npos || close < openEnd) return;
  page->insert(close, "</div>\n");
  page->insert(openEnd + 1, "<div>");
}

std::string UserCreatorName() {
  char user[MAXUSERNAME + 1] = "", canonical[MAXUSERNAME + 1] = "", abbreviated[MAXUSERNAME + 1] = "";
  WORD n = 0;
  if (SECKFMGetUserName(user) == NOERROR &&
      DNCanonicalize(0, nullptr, user, canonical, MAXUSERNAME, &n) == NOERROR &&
      DNAbbreviate(0, nullptr, canonical, abbreviated, MAXUSERNAME, &n) == NOERROR)
    return Utf8FromLmbcs(abbreviated);
  return {};
}

ScratchFolder::ScratchFolder() {
  if (CreateScratchFolder("tolva-book-", &path, &leftover) != NOERROR) path.clear();
}

ScratchFolder::~ScratchFolder() { RemoveScratchFolder(path, &leftover); }

std::string BookFileName(const std::string& name, std::set<std::string>* taken) {
  std::string safe;
  for (unsigned char c : name) safe += std::isalnum(c) || c == '.' || c == '-' || c == '_' ? static_cast<char>(c) : '_';
  return UnusedName(safe, taken);
}

bool BookCanShowPicture(const std::vector<BYTE>& bytes) {
  const DWORD n = static_cast<DWORD>(std::min<size_t>(bytes.size(), 0xFFFFFFFFu));
  return PictureHeadersAreWhole(bytes.data(), n, SniffPictureType(bytes.data(), n));
}

void PicturesToFileLinks(std::string* page, const std::map<std::string, std::string>& files) {
  if (files.empty()) return;
  const std::string& p = *page;
  // The value of attribute `name` of the tag p[start, end): "" without one.
  auto attribute = [&p](size_t start, size_t end, const char* name, bool* found) {
    const std::string key = std::string(" ") + name + "=\"";
    for (size_t at = p.find(key, start); at != std::string::npos && at < end; at = p.find(key, at + 1)) {
      const size_t value = at + key.size();
      const size_t close = p.find('"', value);
      if (close == std::string::npos || close > end) break;
      *found = true;
      return p.substr(value, close - value);
    }
    *found = false;
    return std::string();
  };
  std::string out;
  out.reserve(p.size());
  int links = 0;
  size_t copied = 0;
  for (size_t at = p.find('<'); at != std::string::npos; at = p.find('<', at + 1)) {
    const auto opens = [&](const char* name) {
      const size_t n = std::strlen(name);
      return p.compare(at + 1, n, name) == 0 && at + 1 + n < p.size() &&
             (std::isspace(static_cast<unsigned char>(p[at + 1 + n])) || p[at + 1 + n] == '>' || p[at + 1 + n] == '/');
    };
    if (opens("!--")) {
      const size_t end = p.find("-->", at);
      if (end == std::string::npos) break;
      at = end;
      continue;
    }
    const size_t end = p.find('>', at);
    if (end == std::string::npos) break;
    if (opens("a") || opens("A")) {
      if (p[end - 1] != '/') ++links;
      continue;
    }
    if (opens("/a") || opens("/A")) {
      if (links > 0) --links;
      continue;
    }
    if (!opens("img")) continue;
    bool has = false;
    const std::string src = attribute(at, end, "src", &has);
    const auto file = files.find(src);
    if (!has || file == files.end()) continue;
    bool hasAlt = false;
    std::string shown = attribute(at, end, "alt", &hasAlt);
    if (shown.find_first_not_of(" ") == std::string::npos) shown = Xml(file->second);
    out.append(p, copied, at - copied);
    out += links > 0 ? " " + shown + " " : "<a href=\"" + src + "\">" + shown + "</a>";
    copied = end + 1;
    at = end;
  }
  if (copied == 0) return;
  out.append(p, copied, std::string::npos);
  page->swap(out);
}

std::string FileMediaType(const std::string& name, const std::string& path) {
  // A picture's headers lie at its start: its first MiB tells whether a reader opens it.
  std::vector<BYTE> head(1u << 20);
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    head.resize(std::fread(head.data(), 1, head.size(), f));
    std::fclose(f);
  } else {
    head.clear();
  }
  const size_t dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  const std::string sniffed = Sniff(head);
  if (!sniffed.empty() && (ext == sniffed || (sniffed == "jpg" && ext == "jpeg")) && BookCanShowPicture(head))
    return MediaType(name);
  if (ext == "pdf") return "application/pdf";
  if (ext == "txt") return "text/plain";
  if (ext == "zip") return "application/zip";
  return "application/octet-stream";
}

std::string FileNotePage(const std::string& utf8Name, const std::string& picture) {
  const std::string shown =
      picture.empty() ? "" : "<div><img src=\"" + Xml(picture) + "\" alt=\"" + Xml(utf8Name) + "\"/></div>";
  return Lines({"<?xml version='1.0' encoding='utf-8'?>", "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\">",
                "  <head><title>" + Xml(utf8Name) + "</title></head>",
                "  <body><p>Attached file: " + Xml(utf8Name) + "</p>" + shown + "</body>", "</html>"});
}

}  // namespace epubparts

using namespace epubparts;

namespace {

// The folder of a mail's book where the message's files wait to go into the book, and the
// book's folder they go to (the page's links name them there).
constexpr char kBookFiles[] = "files";
constexpr char kBookFileNotes[] = "files-about";

void WriteBook(TolvaRTItem* item, const char* fileName, const char* options, WORD optionsLength,
               void* queryLinkData, const std::string& filesFolder);

}  // namespace

namespace {

// The note a book's formulas and fields read (EvalHandle=, else the item's own note) set on
// the item for the length of one book, and what it was put back afterwards.
class EvaluationNote {
 public:
  EvaluationNote(TolvaRTItem* item, NOTEHANDLE note) : item_(item), saved_(item->renderNote) {
    item->renderNote = note;
  }
  ~EvaluationNote() { item_->renderNote = saved_; }
  EvaluationNote(const EvaluationNote&) = delete;
  EvaluationNote& operator=(const EvaluationNote&) = delete;

 private:
  TolvaRTItem* item_;
  NOTEHANDLE saved_;
};

}  // namespace

void SaveAsEPubWorker(TolvaRTItem* item, const char* fileName, const char* options,
                      WORD optionsLength, void* queryLinkData) {
  if (!item || !item->session) return;
  item->status = 0;
  item->extendedStatus = 0;
  std::string opts;
  if (options)
    opts.assign(options, optionsLength ? strnlen(options, optionsLength) : std::strlen(options));
  // Without EvalHandle= no note chosen earlier for another export stays in force.
  const NOTEHANDLE evalNote = EvalHandle(opts);
  if (IsMimeItem(item)) {
    // A mail's body: the book of the message converted to rich text in a copy of the note;
    // the message's attached files, written aside first, travel in the book.
    // Without a scratch folder the book is still made; its links to the files stay as the
    // message wrote them.
    ScratchFolder files;
    MimeRichTextView view;
    if (STATUS st = view.Open(item, opts, files.path, files.path.empty() ? "" : kBookFiles)) return Fail(item, st);
    {
      EvaluationNote evaluation(view.Item(), evalNote);
      WriteBook(view.Item(), fileName, options, optionsLength, queryLinkData, files.path);
    }
    item->status = view.Item()->status;
    item->extendedStatus = view.Item()->extendedStatus;
    return;
  }
  EvaluationNote evaluation(item, evalNote);
  WriteBook(item, fileName, options, optionsLength, queryLinkData, "");
}

namespace {

void WriteBook(TolvaRTItem* item, const char* fileName, const char* options, WORD optionsLength,
               void* queryLinkData, const std::string& filesFolder) {
  LSXLsiSession* s = item->session;
  const std::string path = fileName && *fileName ? fileName : "export.epub";
  std::string opts;
  if (options)
    opts.assign(options, optionsLength ? strnlen(options, optionsLength) : std::strlen(options));
  if (!item->IsConnected || !item->hNote || !item->state) return Fail(item, ERR_MEMORY);
  if (item->state->loadedList && item->CacheRecords) item->Commit();
  if (!item->state->loadedList)
    item->state->loadedList = LoadRichTextRecords(item, nullptr, 0, nullptr, 0);
  if (!item->state->loadedList) return Fail(item, ERR_MEMORY);
  if (!item->chunk) item->chunk = item->DefineChunk("Everything");
  TolvaRTChunk* chunk = item->chunk;
  if (!chunk) return Fail(item, ERR_MEMORY);
  chunk->ConvertBitmaps("");
  if (!item->state->loadedList)
    item->state->loadedList = LoadRichTextRecords(item, nullptr, 0, nullptr, 0);

  const NOTEHANDLE note = item->hNote;
  const std::string unid = Unid(note);
  const std::string member = unid + ".html";
  // The renderer names the pictures by the note it renders for.
  const std::string pictureUnid = Unid(item->renderNote ? item->renderNote : note);
  // The book's pictures lie in its own folder beside the document.
  const std::string renderOptions = kPageCharsetOptions + opts + (opts.empty() ? "" : " ") + "EPubImageFolder=images/";
  std::string page;
  DWORD icons[4] = {};
  DWORD fifth = 0;
  if (!RenderPage(item, chunk, member, renderOptions, queryLinkData, &page, nullptr, 0, icons, &fifth))
    return Fail(item, chunk->Status ? chunk->Status : ERR_FILE);
  WrapBodyInBlock(&page);
  ReplaceRemotePictures(&page);
  // The page is titled as the book lists it (a document without a title is "Document 1").
  const std::string title = TitleText(note);
  ReplaceAll(&page, "<title></title>", "<title>" + Xml(title) + "</title>");

  // What the document refers to, and where it comes from.
  struct Extra {
    std::string name;
    std::vector<BYTE> bytes;
    std::string resource;  // an image resource of the database, when not bytes
  };
  std::vector<Extra> extras;
  // A message's files: each is a member of its own, listed in the spine outside the reading
  // order with a small page naming it as its fallback (hyperlinks in a book must lead to
  // spine items, and a file of any type needs a page a reader can show instead). A picture
  // may not stand in the spine: the page's link leads to its small page, which shows it.
  struct BookFile {
    std::string member;  // the zip member name, as the package refers to it
    std::string path;    // where it waits on disk ("" for `bytes`)
    std::string name;
    std::string type;    // its media type
    bool picture = false;
    std::vector<BYTE> bytes;  // a picture the book cannot show, gone in as a file
  };
  std::vector<BookFile> files;
  std::set<std::string> fileNames;
  std::map<std::string, std::string> pictureFiles;  // pictures gone in as files: member, name
  const auto pictures = ItemPictures(item, pictureUnid);
  std::map<std::string, std::vector<BYTE>> attachmentIcons;
  bool iconsDrawn = false;
  std::set<std::string> iconNames;
  // What the page's references become, changed in one pass over the page: a new name, or ""
  // for one the book cannot hold (a page or picture beside the page the text came from),
  // which leads nowhere in it: a picture gives way to its alt text, a link keeps its text.
  ReferenceChanges changes;
  for (const std::string& ref : LocalReferences(page)) {
    if (ref == member) continue;
    if (ref.rfind("icons/", 0) == 0) {
      std::vector<BYTE> gif = LinkIconGifBytes(ref.substr(6).c_str());
      if (gif.empty()) changes[ref] = "";
      else extras.push_back({ref, std::move(gif), {}});
    } else if (ref.rfind("images/", 0) == 0) {
      const auto p = pictures.find(ref);
      if (p == pictures.end()) {
        // A picture whose bytes cannot be had (a bitmap that did not convert, an attachment
        // the note lacks) gives way to its alt text rather than be referred to in vain.
        changes[ref] = "";
        AddInLogMessageText("EPUB export of %s: the picture %s cannot be had, its alt text stands in the page",
                            NOERROR, item->itemName ? item->itemName : "", ref.c_str());
        continue;
      }
      // A picture no reader can open (cut short before its image data) would fail the book: it
      // goes in as a file, which the page links where the picture stood.
      if (!BookCanShowPicture(p->second)) {
        const std::string shown = ref.substr(7);
        BookFile f{std::string(kBookFiles) + "/" + BookFileName(shown, &fileNames), "", shown,
                   "application/octet-stream", false, p->second};
        changes[ref] = f.member;
        pictureFiles[f.member] = shown;
        ShowWarningOnce(s, "The book of " + std::string(item->itemName ? Utf8FromLmbcs(item->itemName) : "") +
                               ": the picture " + shown + " cannot be read (it is cut short or damaged): it is a file "
                               "of the book, which the page links");
        files.push_back(std::move(f));
        continue;
      }
      // A picture is named by the type its record claims; a book names it by what its bytes
      // are, so reader and package agree.
      const std::string ext = Sniff(p->second);
      std::string name = ref;
      const size_t dot = name.rfind('.');
      if (!ext.empty() && dot != std::string::npos && name.substr(dot + 1) != ext) {
        name = name.substr(0, dot + 1) + ext;
        changes[ref] = name;
      }
      extras.push_back({name, p->second, {}});
    } else if (ref.rfind("imageres/", 0) == 0) {
      extras.push_back({ref, {}, ref.substr(9)});
    } else if (ref.size() > pictureUnid.size() + 1 && ref.compare(0, pictureUnid.size() + 1, pictureUnid + "/") == 0) {
      // The icon of a file attachment, drawn with the file's name; a member name that needs
      // no escaping.
      if (!iconsDrawn) {
        attachmentIcons = AttachmentIcons(chunk, pictureUnid);
        iconsDrawn = true;
      }
      const auto icon = attachmentIcons.find(MarkupUnescaped(ref));
      if (icon == attachmentIcons.end()) {
        changes[ref] = "";
        continue;
      }
      const std::string name = pictureUnid + "/" + BookFileName(icon->first.substr(pictureUnid.size() + 1), &iconNames);
      if (name != ref) changes[ref] = name;
      extras.push_back({name, icon->second, {}});
    } else if (!filesFolder.empty() && ref.rfind(std::string(kBookFiles) + "/", 0) == 0) {
      const std::string name = PercentDecoded(ref.substr(std::strlen(kBookFiles) + 1));
      const std::string onDisk = JoinPath(filesFolder, name);
      if (name.empty() || name.find_first_of("/\\") != std::string::npos || ::access(onDisk.c_str(), R_OK) != 0) {
        changes[ref] = "";
        continue;
      }
      const std::string type = FileMediaType(name, onDisk);
      BookFile f{std::string(kBookFiles) + "/" + BookFileName(name, &fileNames), onDisk, name, type,
                 type.rfind("image/", 0) == 0, {}};
      // The page's links take the book's name of the file (or of its small page).
      const std::string to = f.picture ? std::string(kBookFileNotes) + "/" + std::to_string(files.size() + 1) + ".xhtml"
                                       : f.member;
      if (to != ref) changes[ref] = to;
      files.push_back(std::move(f));
    } else {
      changes[ref] = "";
    }
  }
  // A reference that is no URI (a browser's own command word the page links, "LYNXKEYMAP:")
  // or names a scheme no reading system need know ("rsync:") has no place in a book's markup:
  // the link keeps its words.
  for (const std::string& ref : ReferencesNoBookHolds(page)) changes[ref] = "";
  ChangeReferences(&page, changes);
  PicturesToFileLinks(&page, pictureFiles);
  // A link to an id the page does not hold leads nowhere either.
  RemoveDanglingFragments(&page, member);

  // The book opens with its image resources: one the database lacks leaves its alt text in
  // the page, and the rest of the book is written.
  Archive book(s);
  if (OpenZipWriter(book.zip.get(), kZipCreate, nullptr) != 0) return Fail(item, ERR_FILE);
  book.open = true;
  int rc = AddZipData(book.zip.get(), "mimetype", "application/epub+zip", 20, 1, 1, 1);
  ReferenceChanges missing;
  for (auto e = extras.begin(); e != extras.end() && rc == 0;) {
    if (e->resource.empty()) {
      ++e;
      continue;
    }
    const STATUS st = AddImageResourceToZip(s, book.zip.get(), e->name.c_str(), item->serverName ? item->serverName : "",
                                            item->filePath ? item->filePath : "", e->resource.c_str());
    if (st == ERR_BAD_ARG) {
      missing[e->name] = "";
      AddInLogMessageText("EPUB export of %s: image resource '%s' not found, its alt text stands in the page", NOERROR,
                          item->itemName ? item->itemName : "", e->resource.c_str());
      e = extras.erase(e);
      continue;
    }
    if (st) return Fail(item, st);
    ++e;
  }
  ChangeReferences(&page, missing);
  // What the page holds that the book's XHTML does not allow, made what it allows.
  FitForBook(&page);

  std::string bookTitle = Option(opts, "dc:title=");
  if (bookTitle.empty()) bookTitle = title;
  std::string language = Option(opts, "dc:language=");
  if (language.empty()) language = "en";
  std::string creator = Option(opts, "dc:creator=");
  if (creator.empty()) creator = UserCreatorName();
  const std::string description = Option(opts, "dc:description=");
  const std::string producer = Option(opts, "BookProducedBy=");
  const std::string bookId = Uuid(unid);

  std::string opf = Lines({"<?xml version='1.0' encoding='utf-8'?>",
                           "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\" "
                           "unique-identifier=\"uuid_id\">",
                           "  <metadata xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                           "xmlns:opf=\"http://www.idpf.org/2007/opf\" "
                           "xmlns:dcterms=\"http://purl.org/dc/terms/\" "
                           "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">",
                           "    <dc:publisher>Quarn LSX</dc:publisher>"});
  if (!description.empty())
    opf += "    <dc:description>" + Xml(description) + "</dc:description>" + kCrLf;
  opf += "    <dc:language>" + Xml(language) + "</dc:language>" + kCrLf;
  if (!creator.empty())
    opf += "    <dc:creator opf:role=\"aut\">" + Xml(creator) + "</dc:creator>" + kCrLf;
  opf += "    <dc:title>" + Xml(bookTitle) + "</dc:title>" + kCrLf;
  if (!producer.empty())
    opf += "    <dc:contributor opf:role=\"bkp\">" + Xml(producer) + "</dc:contributor>" + kCrLf;
  opf += "    <dc:identifier id=\"uuid_id\" opf:scheme=\"uuid\">" + bookId + "</dc:identifier>" +
         kCrLf;
  opf += Lines({"  </metadata>", "  <manifest>",
                "    <item href=\"stylesheet.css\" id=\"css\" media-type=\"text/css\"/>",
                "    <item href=\"titlepage.xhtml\" id=\"titlepage\" "
                "media-type=\"application/xhtml+xml\"/>",
                "    <item href=\"" + member + "\" id=\"html1\" media-type=\"application/xhtml+xml\"/>"});
  int extraNumber = 0;
  for (const Extra& e : extras)
    opf += "    <item href=\"" + Xml(e.name) + "\" id=\"res" + std::to_string(++extraNumber) +
           "\" media-type=\"" + MediaType(e.name) + "\"/>" + kCrLf;
  std::vector<std::string> fileNotes, fileNoteNames;  // each file's fallback page and its name
  std::string fileSpine;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string id = "file" + std::to_string(i + 1);
    const std::string note = std::string(kBookFileNotes) + "/" + std::to_string(i + 1) + ".xhtml";
    fileNoteNames.push_back(note);
    // A picture is a member the spine does not list: its small page, which shows it, stands
    // there in its place.
    opf += "    <item href=\"" + Xml(files[i].member) + "\" id=\"" + id + "\" media-type=\"" + files[i].type + "\"" +
           (files[i].picture ? std::string() : " fallback=\"" + id + "-about\"") + "/>" + kCrLf;
    opf += "    <item href=\"" + note + "\" id=\"" + id + "-about\" media-type=\"application/xhtml+xml\"/>" + kCrLf;
    fileSpine += "    <itemref idref=\"" + id + (files[i].picture ? "-about" : "") + "\" linear=\"no\"/>" + kCrLf;
    fileNotes.push_back(FileNotePage(files[i].name, files[i].picture ? "../" + files[i].member : ""));
  }
  opf += Lines({"    <item href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\" id=\"ncx\"/>",
                "  </manifest>", "  <spine toc=\"ncx\">", "    <itemref idref=\"titlepage\"/>",
                "    <itemref idref=\"html1\"/>"});
  opf += fileSpine;
  opf += Lines({"  </spine>", "  <guide>",
                "    <reference href=\"titlepage.xhtml\" type=\"cover\" title=\"Cover\"/>",
                "  </guide>", "</package>"});
  const std::string container = Lines(
      {"<?xml version=\"1.0\"?>",
       "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">",
       "   <rootfiles>",
       "      <rootfile full-path=\"content.opf\" media-type=\"application/oebps-package+xml\"/>",
       "   </rootfiles>", "</container>"});
  const std::string css = Lines({"@namespace h \"http://www.w3.org/1999/xhtml\";", "a {",
                                 "    color: inherit;", "    text-decoration: inherit;",
                                 "    cursor: default", "    }", "a[href] {", "    color: blue;",
                                 "    text-decoration: underline;", "    cursor: pointer", "    }"});
  const std::string titlepage = Lines(
      {"<?xml version='1.0' encoding='utf-8'?>",
       "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\">", "    <head>",
       "        <meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"/>",
       "        <title>Default EPub Cover</title>",
       "        <style type=\"text/css\" title=\"override_css\">",
       "            @page {padding: 0pt; margin:0pt}",
       "            body { text-align: center; padding:0pt; margin: 0pt; }",
       "            div { margin: 0pt; padding: 0pt; }", "        </style>", "    </head>",
       "    <body>", "        <div>", "        </div>", "    </body>", "</html>"});
  const std::string ncx = Lines(
      {"<?xml version=\"1.0\" encoding=\"utf-8\"?>",
       "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\" xml:lang=\"en\">",
       "  <head>", "    <meta content=\"" + bookId + "\" name=\"dtb:uid\"/>",
       "    <meta content=\"2\" name=\"dtb:depth\"/>",
       "    <meta content=\"Quarn LSX\" name=\"dtb:generator\"/>",
       "    <meta content=\"0\" name=\"dtb:totalPageCount\"/>",
       "    <meta content=\"0\" name=\"dtb:maxPageNumber\"/>", "  </head>", "  <docTitle>",
       "    <text>" + Xml(bookTitle) + "</text>", "  </docTitle>",
       "  <navMap><navPoint id=\"cc58dae4-df40-4062-90bd-113bd1154bd4\" playOrder=\"1\">"
       "<navLabel><text>" + Xml(title) + "</text></navLabel><content src=\"" + member +
           "\"/></navPoint></navMap>",
       "</ncx>"});

  auto text = [&](const char* name, const std::string& t) {
    if (rc == 0) rc = AddZipData(book.zip.get(), name, t.data(), static_cast<DWORD>(t.size()), 1, 1, 0);
  };
  text("content.opf", opf);
  text("META-INF/container.xml", container);
  text("stylesheet.css", css);
  text("titlepage.xhtml", titlepage);
  text(member.c_str(), page);
  for (const Extra& e : extras) {
    if (rc) break;
    if (e.resource.empty())
      rc = AddZipData(book.zip.get(), e.name.c_str(), e.bytes.data(), static_cast<DWORD>(e.bytes.size()), 1, 1, 0);
  }
  for (size_t i = 0; i < files.size() && rc == 0; ++i) {
    // Streamed from disk in pieces: a large file is never held whole.
    struct stat st{};
    if (files[i].path.empty())
      rc = AddZipData(book.zip.get(), files[i].member.c_str(), files[i].bytes.data(),
                      static_cast<DWORD>(files[i].bytes.size()), 1, 1, 0);
    else if (::stat(files[i].path.c_str(), &st) == 0 && st.st_size == 0)
      rc = AddZipData(book.zip.get(), files[i].member.c_str(), "", 0, 1, 1, 0);
    else
      rc = AddFileToZip(s, book.zip.get(), files[i].member.c_str(), files[i].path.c_str());
    text(fileNoteNames[i].c_str(), fileNotes[i]);
  }
  text("toc.ncx", ncx);
  book.open = false;
  const int closed = CloseZipWriter(book.zip.get());
  if (rc || closed) return Fail(item, ERR_FILE);
  // The book replaces a file of its name only when it is whole (a temporary name beside it,
  // renamed); a failed write is a file failure, its path and errno recorded.
  if (WriteZipToFile(book.zip.get(), path.c_str()) != NOERROR) return Fail(item, ERR_FILE);
}

}  // namespace
