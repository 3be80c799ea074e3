// The EPUB 3 book of a collection: one XHTML chapter per document (rendered through its form
// or from its own rich text, "BodyEpub" first), its pictures and attachment icons, optional
// front and end pages, a title page with a cover, contents pages per category group, the
// navigation document and the NCX, and the built-in icons the chapters show. Each page is
// rendered by the one-item book's page renderer and then made a member of this book: every
// local reference is given a member of its own (or taken out when nothing can stand behind
// it), so the package lists exactly what the pages reach. The book is written to its file as
// it is made, under a temporary name beside the target, then renamed: whole or not at all, and
// never held whole in memory.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <strings.h>
#include <vector>

#include "convert/epub.h"
#include "convert/mail/dates.h"
#include "convert/mimeview.h"
#include "convert/pagerefs.h"
#include "export/docrun.h"
#include "export/export.h"
#include "platform/database.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/item.h"
#include "platform/log.h"
#include "platform/nls.h"
#include "platform/note.h"
#include "platform/status.h"
#include "platform/timedate.h"
#include "render/attributes.h"
#include "render/charsets.h"
#include "render/pictures.h"
#include "session/design.h"
#include "session/messages.h"
#include "session/notesaccess.h"
#include "session/propstring.h"
#include "session/session.h"
#include "tolva/rtchunk.h"
#include "zip/reader.h"
#include "zip/resources.h"
#include "zip/writer.h"
#include "zip/zipstorage.h"

using namespace epubparts;

namespace docexport {
namespace {

constexpr const char* kCrLf = "\r\n";
constexpr const char* kXhtmlNs = "http://www.w3.org/1999/xhtml";
constexpr const char* kOpsNs = "http://www.idpf.org/2007/ops";
constexpr const char* kPageHead = "<?xml version='1.0' encoding='utf-8'?>";
// What a mail's page links its attached files by (the conversion writes them into a private
// folder of the chapter's), and the book's folders of those files and of their fallback pages.
constexpr const char* kMailFilesRef = "mail-files";
constexpr const char* kBookFilesFolder = "files";
constexpr const char* kBookFileNotesFolder = "files-about";

// Text for XML, escaped once.
std::string Xml(const std::string& utf8) { return EscapeMarkup(utf8); }


// A label of at most 72 characters: longer ones keep 70 and an ellipsis.
std::string Label(const std::string& utf8) {
  size_t chars = 0, cut = std::string::npos;
  for (size_t i = 0; i < utf8.size(); ++i) {
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) continue;
    if (chars == 70) cut = i;
    ++chars;
  }
  if (chars <= 72) return Xml(utf8);
  return Xml(utf8.substr(0, cut)) + "&#8230;";
}

// A text as UTF-8: valid UTF-8 stays, anything else is read as ISO-8859-1 (the renderer writes
// some attribute values of a page in that set).
std::string Utf8Text(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char ch = static_cast<unsigned char>(text[i]);
    const size_t n = ch < 0x80 ? 1 : (ch >> 5) == 6 ? 2 : (ch >> 4) == 14 ? 3 : (ch >> 3) == 30 ? 4 : 0;
    if (!n || i + n > text.size()) break;
    size_t k = 1;
    while (k < n && (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80) ++k;
    if (k < n) break;
    i += n;
  }
  if (i == text.size()) return text;
  std::string out;
  for (unsigned char ch : text) {
    if (ch < 0x80) out += static_cast<char>(ch);
    else out += {static_cast<char>(0xC0 | (ch >> 6)), static_cast<char>(0x80 | (ch & 0x3F))};
  }
  return out;
}

std::string Lines(std::initializer_list<std::string> lines) {
  std::string t;
  for (const std::string& l : lines) t += l + kCrLf;
  return t;
}

std::string OptionUtf8(const std::string& options, const char* name, bool* given = nullptr) {
  std::string v;
  const bool found = Option(options, name, &v);
  if (given) *given = found;
  return Utf8FromLmbcs(v);
}

std::string Uuid(const std::string& hex) {
  std::string u;
  for (char ch : hex) u += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return u.substr(0, 8) + "-" + u.substr(8, 4) + "-" + u.substr(12, 4) + "-" + u.substr(16, 4) + "-" + u.substr(20, 12);
}

// A member name from data: a safe base name, blanks as "_".
std::string SafeMember(const std::string& name, const std::string& fallback) {
  std::string safe = SafeBaseName(name, fallback);
  for (char& ch : safe)
    if (ch == ' ' || ch == '%' || ch == '#' || ch == '&' || ch == '\'' || ch == '`') ch = '_';
  return safe;
}

// A reference as an href: characters a URL may not hold are percent-encoded.
std::string Href(const std::string& name) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char ch : name) {
    if (ch < 0x21 || ch == '"' || ch == '<' || ch == '>' || ch == '\\' || ch == '^' || ch == '{' || ch == '}' ||
        ch == '|' || ch == '%')
      out += std::string("%") + hex[ch >> 4] + hex[ch & 15];
    else
      out += static_cast<char>(ch);
  }
  return out;
}

// A chapter of the book. A book of many documents holds one of these for each of them to the
// end (its package and navigation list them all): nothing it does not need.
struct Chapter {
  UNIVERSALNOTEID unid{};
  TIMEDATE replica{};  // its database's
  WORD slot = 0;       // the pool slot of its database
  std::string stem;   // its page's name in EPUB/xhtml/ without ".xhtml" when not the UNID
  std::string label;  // escaped
  std::string title;  // the first chapter's: the entry's sort title, whole, escaped ("" for none)
  bool linked = false;
  bool written = false;  // its page is in the book
  CategoryGroup* group = nullptr;
  std::string File() const { return stem.empty() ? UnidText(unid) : stem; }
};

// UNIDs in an order of their bytes, for looking chapters up.
struct UnidOrder {
  bool operator()(const UNIVERSALNOTEID& a, const UNIVERSALNOTEID& b) const { return std::memcmp(&a, &b, sizeof a) < 0; }
};

// The bytes of a file; false when it cannot be read whole.
bool ReadBytes(const std::string& path, std::vector<BYTE>* bytes) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  bytes->clear();
  BYTE block[65536];
  for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) bytes->insert(bytes->end(), block, block + n);
  const bool whole = !std::ferror(f);
  std::fclose(f);
  return whole;
}

// The bytes of the file at `path` written on to `out`; false when it cannot be read whole or
// `out` refuses a piece.
bool CopyInto(const char* path, ReplacingFile* out) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  std::vector<char> piece(65536);
  bool whole = true;
  for (size_t n; whole && (n = std::fread(piece.data(), 1, piece.size(), f)) > 0;) whole = out->Write(piece.data(), n) == NOERROR;
  whole = whole && !std::ferror(f);
  std::fclose(f);
  return whole;
}

struct ManifestItem {
  std::string href, id, mediaType, properties;
};

struct Book {
  TolvaCollection* c = nullptr;
  LSXLsiSession* s = nullptr;
  std::string opts;
  std::unique_ptr<zipstorage> zip;
  int failed = 0;
  std::set<std::string> stored;           // member names (folded)
  std::vector<ManifestItem> pictures;     // images and attachment icons, in store order
  // Mails' attached files, in store order (`properties` holds the file's name), each listed
  // outside the reading order with its fallback page "files-about/N.xhtml" (N its place here).
  std::vector<ManifestItem> files;
  std::set<std::string> icons;            // built-in pictures the pages show
  std::vector<std::pair<std::string, std::string>> resources;  // member, source "slot|name"
  std::map<std::string, std::string> pageProperties;  // chapter href -> its properties, when it has any
  std::vector<Chapter> chapters;
  // UNID -> its place in `chapters`, of the chapters the book holds (while they are rendered).
  std::map<UNIVERSALNOTEID, size_t, UnidOrder> chapterAt;
  bool contents = true, theme = false, threadmap = false;
  long tocAfter = 0;
  std::string tocTitle = "Table of Contents";
  bool front = false, end = false, titlePage = false;
  std::string coverHref, coverType;
  int counter = 0;
  // What went wrong first in a book that fails: shown again as the run's last message, so that
  // the failure is told by its own cause, not by a message a later chapter showed.
  std::string firstFault;

  // Shows why a document is not in the book, the first time also as the book's fault.
  void Fault(const std::string& text) {
    gSuppressMessages = 0;
    ShowUserMessage(text.c_str());
    AddInLogMessageText("%s", ERR_FAILURE, text.c_str());
    if (firstFault.empty()) firstFault = text;
  }

  void Store(const std::string& member, const void* bytes, size_t size) {
    std::string folded = member;
    for (char& ch : folded) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (!stored.insert(folded).second) return;
    const std::string lmbcs = LmbcsFromUtf8(member);
    if (AddZipData(zip.get(), lmbcs.c_str(), bytes ? bytes : "", static_cast<DWORD>(size), 1, 1, 0) != 0) ++failed;
  }
  void Text(const std::string& member, const std::string& text) { Store(member, text.data(), text.size()); }
  // A page whose name is the book's own by construction (a chapter, the front or end pages):
  // stored without a record of its name, which a book of many chapters would hold to the end.
  void Page(const std::string& member, const std::string& text) {
    const std::string lmbcs = LmbcsFromUtf8(member);
    if (AddZipData(zip.get(), lmbcs.c_str(), text.data(), static_cast<DWORD>(text.size()), 1, 1, 0) != 0) ++failed;
  }
  bool Has(const std::string& member) const {
    std::string folded = member;
    for (char& ch : folded) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return stored.count(folded) != 0;
  }
  void Picture(const std::string& member, const std::vector<BYTE>& bytes, const std::string& type) {
    if (Has(member)) return;
    Store(member, bytes.data(), bytes.size());
    pictures.push_back({member.substr(5), "img" + std::to_string(pictures.size() + 1), type, ""});
  }
};

// A text member of the book written in pieces as it is made: the package, the navigation, the
// NCX and the contents pages list every chapter, and a book of many documents never holds one
// of them whole. Nothing else is stored while one is open; Close ends it.
class MemberText {
 public:
  MemberText(Book* b, std::string member) : b_(b), member_(std::move(member)) {}
  MemberText(const MemberText&) = delete;
  MemberText& operator=(const MemberText&) = delete;
  MemberText& operator+=(std::string_view text) {
    piece_.append(text);
    if (piece_.size() >= kPiece) Write(false);
    return *this;
  }
  void Close() { Write(true); }

 private:
  static constexpr size_t kPiece = 65536;
  void Write(bool last) {
    if (!started_) {
      std::string folded = member_;
      for (char& ch : folded) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      skip_ = !b_->stored.insert(folded).second;
    }
    if (!skip_ && !done_ &&
        AddZipData(b_->zip.get(), LmbcsFromUtf8(member_).c_str(), piece_.data(), static_cast<DWORD>(piece_.size()),
                   !started_, last, 0) != 0) {
      ++b_->failed;
      done_ = true;  // the member is broken: the book fails
    }
    started_ = true;
    done_ = done_ || last;
    piece_.clear();
  }
  Book* b_;
  std::string member_;
  std::string piece_;
  bool started_ = false, skip_ = false, done_ = false;
};

const char* PictureType(const std::string& ext) {
  if (strcasecmp(ext.c_str(), "png") == 0) return "image/png";
  if (strcasecmp(ext.c_str(), "gif") == 0) return "image/gif";
  return "image/jpeg";
}

// --- the pages ---------------------------------------------------------------------------------

// A map of an EPUB 3 page is named: the renderer's XHTML 1.1 map carries its id alone, which
// the img's usemap names; the name takes the same value. The tag may be wrapped after its name.
void NameMaps(std::string* page) {
  for (size_t at = page->find("<map"); at != std::string::npos; at = page->find("<map", at + 4)) {
    size_t i = at + 4;
    if (i >= page->size() || !std::isspace(static_cast<unsigned char>((*page)[i]))) continue;
    while (i < page->size() && std::isspace(static_cast<unsigned char>((*page)[i]))) ++i;
    if (page->compare(i, 4, "id=\"") != 0) continue;
    const size_t end = page->find('"', i + 4);
    if (end == std::string::npos) break;
    page->insert(at + 4, " name=\"" + page->substr(i + 4, end - i - 4) + "\"");
  }
}

// The chapter a document link of a page names, "" for none: the renderer names a document as
// its view's UNID (or "0") and its own UNID, followed by ".xhtml", and a chapter is the UNID's.
std::string ChapterOf(const Book* b, const std::string& ref) {
  const std::string ext = ".xhtml";
  if (ref.size() < 32 + ext.size() || ref.compare(ref.size() - ext.size(), ext.size(), ext) != 0) return "";
  const size_t prefix = ref.size() - ext.size() - 32;
  if (prefix != 0 && prefix != 1 && prefix != 32) return "";
  if (prefix == 1 && ref[0] != '0') return "";
  for (size_t i = 0; i < prefix + 32; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(ref[i])) || std::islower(static_cast<unsigned char>(ref[i])))
      return "";
  UNIVERSALNOTEID unid{};
  if (!ParseUNIDText(&unid, ref.substr(prefix, 32).c_str(), 0, 0, 0)) return "";
  const auto chapter = b->chapterAt.find(unid);
  return chapter != b->chapterAt.end() ? b->chapters[chapter->second].File() + ext : "";
}

// The presentational table attributes of the renderer's XHTML 1.1 pages have no place in a book's
// pages: valign and cellspacing become style, cellpadding is dropped (the cells keep their own
// padding), and a table border other than "1" becomes "1" (or goes, for "0").
void ModernTableAttributes(std::string* page) {
  std::string out;
  out.reserve(page->size());
  size_t at = 0;
  while (at < page->size()) {
    const size_t open = page->find('<', at);
    if (open == std::string::npos) break;
    out.append(*page, at, open - at);
    size_t nameEnd = open + 1;
    while (nameEnd < page->size() && std::isalpha(static_cast<unsigned char>((*page)[nameEnd]))) ++nameEnd;
    const std::string name = page->substr(open + 1, nameEnd - open - 1);
    const bool table = name == "table", cell = name == "td" || name == "th" || name == "tr" || name == "tbody" ||
                                               name == "thead" || name == "tfoot";
    if (!table && !cell) {
      out += '<';
      at = open + 1;
      continue;
    }
    // Attributes up to the tag's end, quotes respected.
    std::vector<std::pair<std::string, std::string>> attrs;
    size_t i = nameEnd;
    bool selfClosing = false;
    while (i < page->size() && (*page)[i] != '>') {
      if (std::isspace(static_cast<unsigned char>((*page)[i]))) { ++i; continue; }
      if ((*page)[i] == '/') { selfClosing = true; ++i; continue; }
      size_t k = i;
      while (k < page->size() && (*page)[k] != '=' && (*page)[k] != '>' && !std::isspace(static_cast<unsigned char>((*page)[k]))) ++k;
      std::string attr = page->substr(i, k - i), value;
      if (k < page->size() && (*page)[k] == '=') {
        const char q = (*page)[k + 1];
        if (q == '"' || q == '\'') {
          const size_t close = page->find(q, k + 2);
          if (close == std::string::npos) break;
          value = page->substr(k + 2, close - k - 2);
          k = close + 1;
        } else {
          size_t e = k + 1;
          while (e < page->size() && (*page)[e] != '>' && !std::isspace(static_cast<unsigned char>((*page)[e]))) ++e;
          value = page->substr(k + 1, e - k - 1);
          k = e;
        }
      }
      attrs.push_back({attr, value});
      i = k;
    }
    if (i >= page->size()) {
      out.append(*page, open, std::string::npos);
      at = page->size();
      break;
    }
    std::string style, tag = "<" + name;
    for (auto& [attr, value] : attrs) {
      if (attr == "valign") style += "vertical-align:" + value + ";";
      else if (attr == "cellspacing") style += "border-spacing:" + value + (value.find_first_not_of("0123456789") == std::string::npos ? "px" : "") + ";";
      else if (attr == "cellpadding") continue;
      else if (attr == "border" && table && value != "1" && value != "") {
        if (std::atoi(value.c_str()) > 0) tag += " border=\"1\"";
      } else if (attr != "style") tag += " " + attr + "=\"" + value + "\"";
    }
    std::string own;
    for (auto& [attr, value] : attrs)
      if (attr == "style") own = value;
    if (!own.empty() || !style.empty()) {
      if (!own.empty() && own.back() != ';') own += ";";
      tag += " style=\"" + own + style + "\"";
    }
    out += tag + (selfClosing ? "/>" : ">");
    at = i + 1;
  }
  if (at < page->size()) out.append(*page, at, std::string::npos);
  page->swap(out);
}

// Whether a page holds a script a reading system runs: a script element without a type, or
// with an empty one, a JavaScript type or "module", or an event handler attribute (onclick=
// ...) of any element. Any other type ("x-handlebars-template", "application/json") makes the
// element a data block that nothing runs. Comments, and what stands inside a script element,
// are passed over.
bool RunsScript(const std::string& page) {
  static const char* const kRun[] = {
      "", "module", "text/javascript", "application/javascript", "application/ecmascript",
      "application/x-ecmascript", "application/x-javascript", "text/ecmascript", "text/jscript",
      "text/livescript", "text/x-ecmascript", "text/x-javascript", "text/javascript1.0",
      "text/javascript1.1", "text/javascript1.2", "text/javascript1.3", "text/javascript1.4",
      "text/javascript1.5"};
  auto at = [&](size_t i, const char* word) { return strncasecmp(page.c_str() + i, word, std::strlen(word)) == 0; };
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  for (size_t i = page.find('<'); i != std::string::npos; i = page.find('<', i + 1)) {
    if (page.compare(i, 4, "<!--") == 0) {
      i = page.find("-->", i + 4);
      if (i == std::string::npos) break;
      continue;
    }
    if (i + 1 >= page.size() || !std::isalpha(static_cast<unsigned char>(page[i + 1]))) continue;
    const bool script = at(i, "<script") && i + 7 < page.size() &&
                        (blank(page[i + 7]) || page[i + 7] == '>' || page[i + 7] == '/');
    // The start tag's attributes, quoted values kept whole.
    size_t k = i + 1;
    while (k < page.size() && !blank(page[k]) && page[k] != '>' && page[k] != '/') ++k;
    bool typed = false;
    std::string type;
    while (k < page.size() && page[k] != '>') {
      if (blank(page[k]) || page[k] == '/') {
        ++k;
        continue;
      }
      const size_t nameStart = k;
      while (k < page.size() && !blank(page[k]) && page[k] != '=' && page[k] != '>' && page[k] != '/') ++k;
      const std::string name = page.substr(nameStart, k - nameStart);
      while (k < page.size() && blank(page[k])) ++k;
      std::string value;
      if (k < page.size() && page[k] == '=') {
        ++k;
        while (k < page.size() && blank(page[k])) ++k;
        if (k < page.size() && (page[k] == '"' || page[k] == '\'')) {
          const size_t close = page.find(page[k], k + 1);
          const size_t end = close == std::string::npos ? page.size() : close;
          value = page.substr(k + 1, end - k - 1);
          k = end + 1;
        } else {
          const size_t valueStart = k;
          while (k < page.size() && !blank(page[k]) && page[k] != '>') ++k;
          value = page.substr(valueStart, k - valueStart);
        }
      }
      if (strcasecmp(name.c_str(), "type") == 0 && !typed) {
        typed = true;
        type = MarkupUnescaped(value);
      }
      if (name.size() > 2 && strncasecmp(name.c_str(), "on", 2) == 0 &&
          std::all_of(name.begin() + 2, name.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }))
        return true;
    }
    if (!script) {
      i = k;
      continue;
    }
    if (!typed) return true;
    const size_t first = type.find_first_not_of(" \t\n\r\f");
    type = first == std::string::npos ? "" : type.substr(first, type.find_last_not_of(" \t\n\r\f") - first + 1);
    for (const char* run : kRun)
      if (strcasecmp(type.c_str(), run) == 0) return true;
    // A data block: its content is no markup of the page.
    i = k;
    while (i < page.size() && !at(i, "</script")) i = page.find('<', i + 1);
    if (i >= page.size()) break;
  }
  return false;
}

// Makes a rendered page a member of the book: pictures, icons and resources stored and listed,
// links to chapters kept, everything else taken out.
void AdoptPage(Book* b, const std::string& member, std::string page, TolvaRTItem* item, TolvaRTChunk* chunk,
               const std::string& unid, WORD slot, const std::string& title, const std::string& mailFolder) {
  std::set<std::string> fileNames;  // of this page's mail files, in its folder of the book
  std::map<std::string, std::string> pictureFiles;  // pictures gone in as files: href, name
  const auto pictures = ItemPictures(item, unid);
  std::map<std::string, std::vector<BYTE>> attachmentIcons;
  bool iconsRead = false;
  // Remote pictures have no place in a book: their alt texts stand in the page.
  ReplaceRemotePictures(&page);
  // What the page's references become, changed in one pass over the page.
  ReferenceChanges changes;
  for (const std::string& ref : LocalReferences(page)) {
    std::string target;
    if (const std::string chapter = ChapterOf(b, ref); !chapter.empty()) {
      target = chapter;
    } else if (ref.rfind("../images/", 0) == 0) {
      const auto p = pictures.find(ref.substr(3));
      if (p != pictures.end() && !BookCanShowPicture(p->second)) {
        // A picture no reader can open (cut short before its image data) would fail the book:
        // it goes in as a file, which the page links where the picture stood.
        const std::string shown = ref.substr(10);
        const std::string file = std::string(kBookFilesFolder) + "/" + unid + "/" + BookFileName(shown, &fileNames);
        if (!b->Has("EPUB/" + file)) {
          b->Store("EPUB/" + file, p->second.data(), p->second.size());
          b->files.push_back({file, "file" + std::to_string(b->files.size() + 1), "application/octet-stream", shown});
          b->Text("EPUB/" + std::string(kBookFileNotesFolder) + "/" + std::to_string(b->files.size()) + ".xhtml",
                  FileNotePage(shown));
        }
        target = "../" + file;
        pictureFiles[Href(target)] = shown;
        ShowWarningOnce(b->s, "The book's page " + member + ": the picture " + shown +
                                  " cannot be read (it is cut short or damaged): it is a file of the book, which the "
                                  "page links");
      } else if (p != pictures.end()) {
        std::string name = ref.substr(3);
        const std::string ext = Sniff(p->second);
        const size_t dot = name.rfind('.');
        if (!ext.empty() && dot != std::string::npos) name = name.substr(0, dot + 1) + ext;
        b->Picture("EPUB/" + name, p->second, PictureType(name.substr(name.rfind('.') + 1)));
        target = "../" + name;
      }
    } else if (ref.rfind("icons/", 0) == 0 || ref.rfind("../icons/", 0) == 0) {
      std::string file = ref.substr(ref.rfind('/') + 1);
      if (file == "textlink.gif") file = "anchorlink.gif";
      if (!BuiltInPictureBytes(file).empty()) {
        b->icons.insert(file);
        target = "../icons/" + file;
      }
    } else if (ref.rfind("imageres/db", 0) == 0 || ref.rfind("../imageres/db", 0) == 0) {
      const std::string rest = ref.substr(ref.find("db") + 2);
      const size_t slash = rest.find('/');
      const int db = slash == std::string::npos ? 0 : std::atoi(rest.c_str());
      const std::string name = slash == std::string::npos ? "" : rest.substr(slash + 1);
      const int poolSlot = db > 0 ? db - 1 : slot;
      if (!name.empty() && poolSlot < kPoolArraySlots && b->c->filePaths[poolSlot]) {
        std::string safe = SafeMember(name, "image");
        if (safe.find('.') == std::string::npos) safe += ".gif";
        const std::string m = "EPUB/imageres/db" + std::to_string(poolSlot + 1) + "/" + safe;
        if (!b->Has(m)) {
          const std::string lmbcsMember = LmbcsFromUtf8(m), lmbcsName = LmbcsFromUtf8(name);
          const STATUS st = AddImageResourceToZip(b->s, b->zip.get(), lmbcsMember.c_str(),
                                                  b->c->serverNames[poolSlot] ? b->c->serverNames[poolSlot] : "",
                                                  b->c->filePaths[poolSlot], lmbcsName.c_str());
          if (st == NOERROR) {
            std::string folded = m;
            for (char& ch : folded) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            b->stored.insert(folded);
            b->pictures.push_back({m.substr(5), "img" + std::to_string(b->pictures.size() + 1),
                                   MediaType(safe), ""});
          }
        }
        if (b->Has(m)) target = "../" + m.substr(5);
      }
    } else if (ref.size() > 33 && ref.compare(0, 32, unid) == 0 && ref[32] == '/') {
      if (!iconsRead && chunk) {
        attachmentIcons = AttachmentIcons(chunk, "EPUB/xhtml/" + unid);
        iconsRead = true;
      }
      const std::string name = Utf8Text(MarkupUnescaped(ref));
      const auto icon = attachmentIcons.find("EPUB/xhtml/" + name);
      if (icon != attachmentIcons.end()) {
        std::string file = SafeMember(name.substr(33), "file.gif");
        const std::string m = "EPUB/xhtml/" + unid + "/" + file;
        b->Picture(m, icon->second, "image/gif");
        target = unid + "/" + file;
      }
    } else if (!mailFolder.empty() && ref.rfind(std::string(kMailFilesRef) + "/", 0) == 0) {
      // A mail's attached file, written aside by its conversion: a member of its own.
      const std::string name = PercentDecoded(ref.substr(std::strlen(kMailFilesRef) + 1));
      const std::string onDisk = JoinPath(mailFolder, name);
      std::vector<BYTE> bytes;
      if (!name.empty() && name.find('/') == std::string::npos && name != "." && name != ".." &&
          ReadBytes(onDisk, &bytes)) {
        const std::string file = std::string(kBookFilesFolder) + "/" + unid + "/" + BookFileName(name, &fileNames);
        if (!b->Has("EPUB/" + file)) {
          b->Store("EPUB/" + file, bytes.data(), bytes.size());
          b->files.push_back({file, "file" + std::to_string(b->files.size() + 1), FileMediaType(name, onDisk), name});
          b->Text("EPUB/" + std::string(kBookFileNotesFolder) + "/" + std::to_string(b->files.size()) + ".xhtml",
                  FileNotePage(name));
        }
        target = "../" + file;
      }
    }
    // A picture nothing can stand behind gives way to its alt text, a link to it keeps its text.
    if (target.empty()) changes[ref] = "";
    else if (target != ref) changes[ref] = Href(target);
  }
  // A reference that is no URI (a browser's own command word the page links, "LYNXKEYMAP:")
  // or names a scheme no reading system need know ("rsync:") has no place in a book's markup:
  // the link keeps its words.
  for (const std::string& ref : ReferencesNoBookHolds(page)) changes[ref] = "";
  ChangeReferences(&page, changes);
  PicturesToFileLinks(&page, pictureFiles);
  // A link to an id the page does not hold leads nowhere either.
  RemoveDanglingFragments(&page, member.substr(member.rfind('/') + 1));
  // What the page holds that the book's XHTML does not allow, made what it allows.
  FitForBook(&page);
  WrapBodyInBlock(&page);
  ModernTableAttributes(&page);
  NameMaps(&page);
  // A page needs a title.
  ReplaceAll(&page, "<title></title>", "<title>" + title + "</title>");
  std::string properties;
  if (RunsScript(page)) properties += "scripted";
  if (page.find("<svg") != std::string::npos) properties += std::string(properties.empty() ? "" : " ") + "svg";
  if (!properties.empty()) b->pageProperties[member.substr(5)] = properties;
  b->Page(member, page);
}

// Renders an item's whole rich text as the page `member`.
bool RenderItemPage(Book* b, TolvaRTItem* item, const std::string& member, const std::string& options,
                    QueryLinkDataCallback queryLinkData, const std::string& unid, WORD slot, WORD database,
                    const std::string& title, const std::string& mailFolder = "") {
  item->SuppressMessages = 1;
  gSuppressMessages = 1;
  if (!item->chunk) item->chunk = item->DefineChunk("Everything");
  TolvaRTChunk* chunk = item->chunk;
  if (!chunk) return false;
  chunk->ConvertBitmaps("");
  DWORD iconWords[4] = {};
  DWORD fifth = 0;
  std::string page;
  const std::string pageOptions = epubparts::kPageCharsetOptions + options;
  if (!RenderPage(item, chunk, member, pageOptions, reinterpret_cast<void*>(queryLinkData), &page, b->c, database,
                  iconWords, &fifth))
    return false;
  AdoptPage(b, member, std::move(page), item, chunk, unid, slot, title, mailFolder);
  return true;
}

// --- the fixed members -------------------------------------------------------------------------

std::string Stylesheet() {
  return Lines({std::string("@namespace h \"") + kXhtmlNs + "\";", "a {", "    color: inherit;",
                "    text-decoration: inherit;", "    cursor: default", "    }", "a[href] {", "    color: blue;",
                "    text-decoration: underline;", "    cursor: pointer", "    }"});
}

std::string TitlePage(const Book* b, const std::string& title, const std::string& alt) {
  std::string t = Lines({kPageHead, std::string("<html xmlns=\"") + kXhtmlNs + "\" xml:lang=\"en\">", "    <head>",
                         "        <meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"/>",
                         "        <title>" + Xml(title) + "</title>",
                         "        <style type=\"text/css\" title=\"override_css\">",
                         "            @page {padding: 0pt; margin:0pt}",
                         "            body { text-align: center; padding:0pt; margin: 0pt; }",
                         "            div { margin: 0pt; padding: 0pt; text-align: center; }", "        </style>",
                         "    </head>", "    <body>", "        <div style=\"text-align: center;\">"});
  if (!b->coverHref.empty())
    t += "            <img src=\"../" + Href(b->coverHref) + "\" alt=\"" + Xml(alt) + "\" style=\"height: 100%\"/>" + kCrLf;
  t += Lines({"            <br /><br /><span style=\"font-size: 1.4em;\"><b>" + Xml(title) + "</b></span><br /><br />",
              "        </div>", "    </body>", "</html>"});
  return t;
}

// The theme of the navigation and contents pages, as a style sheet: the title bar and the
// gradient behind the heading, both members of the book.
std::string ThemeStyle(const Book* b) {
  if (!b->theme) return {};
  return "<style type=\"text/css\">body { font-family: Arial, sans-serif; } "
         ".titlebar { background-image: url(../icons/titlebarLeft.jpg); background-repeat: repeat-x; "
         "color: rgb(128,128,128); font-size: 140%; padding: 0.5em; } "
         ".contents { background-image: url(../icons/GradientTitleBar.jpg); background-repeat: repeat-x; "
         "border: 1px solid #e1e1e1; padding: 0.5em; } "
         ".contents li { border-bottom: 1px solid #e1e1e1; padding: 4px; list-style: none; }</style>";
}

std::string DatabaseTitle(Book* b) {
  for (int i = 0; i < kPoolArraySlots; ++i)
    if (b->c->handles[i]) {
      char info[NSF_INFO_SIZE] = "", title[NSF_INFO_SIZE] = "";
      if (NSFDbInfoGet(b->c->handles[i], info) != NOERROR) return {};
      NSFDbInfoParse(info, INFOPARSE_TITLE, title, 127);
      return Utf8FromLmbcs(title);
    }
  return {};
}

std::string CategoryLabel(const CategoryGroup* g) {
  const std::string one = Utf8FromLmbcs(MarkupUnescaped(g->category1[0] ? g->category1 : "[n/a]"));
  return g->category2[0] ? one + " / " + Utf8FromLmbcs(MarkupUnescaped(g->category2)) : one;
}

// The chapters of a list, those that came in through a link last.
template <typename Wanted, typename Line>
void EachChapter(const Book* b, Wanted wanted, Line line) {
  for (int pass = 0; pass < 2; ++pass)
    for (const Chapter& ch : b->chapters)
      if (ch.linked == (pass == 1) && wanted(ch)) line(ch);
}

std::string PageTop(const Book* b, const std::string& title, bool epubPrefix) {
  return Lines({kPageHead,
                std::string("<html xmlns=\"") + kXhtmlNs + "\"" +
                    (epubPrefix ? std::string(" xmlns:epub=\"") + kOpsNs + "\"" : "") + " xml:lang=\"en\" lang=\"en\">",
                "<head>", "<title>" + title + "</title>" + ThemeStyle(b), "</head>"});
}

void ContentsPages(Book* b) {
  int n = 0;
  for (CategoryGroup* g = b->c->firstGroup; g; g = g->next) {
    ++n;
    const std::string label = Xml(CategoryLabel(g));
    MemberText t(b, "EPUB/xhtml/toc" + std::to_string(n) + ".xhtml");
    t += PageTop(b, "TOC - " + label, false);
    t += Lines({"<body>", b->theme ? "<div class=\"titlebar\">" + Xml(DatabaseTitle(b)) + "</div>" : std::string(),
                "<div class=\"contents\">", "<h2>Contents - " + label + "</h2>", "<ol>"});
    EachChapter(b, [&](const Chapter& ch) { return ch.group == g; },
                [&](const Chapter& ch) { t += "<li><a href=\"" + ch.File() + ".xhtml\">" + ch.label + "</a></li>" + kCrLf; });
    t += Lines({"</ol>", "</div>", "</body>", "</html>"});
    t.Close();
  }
}

// The navigation document: nav epub:type="toc" > ol > li > a in every form.
void NavDocument(Book* b) {
  const bool grouped = b->contents && b->c->firstGroup;
  MemberText t(b, "EPUB/xhtml/nav.xhtml");
  t += PageTop(b, grouped ? "EPub File Generated By Quarn LSX" : "EPub File Generated By Quarn", true);
  t += "<body>" + std::string(kCrLf);
  if (b->theme) t += "<div class=\"titlebar\">" + Xml(DatabaseTitle(b)) + "</div>" + kCrLf;
  if (!grouped || b->tocTitle != "Table of Contents") t += "<h1>" + b->tocTitle + "</h1>" + kCrLf;
  t += Lines({"<nav epub:type=\"toc\" id=\"toc\" class=\"contents\">", "<h2>Table of Contents</h2>", "<ol>"});
  if (grouped) {
    int n = 0;
    for (CategoryGroup* g = b->c->firstGroup; g; g = g->next)
      t += "<li><a href=\"toc" + std::to_string(++n) + ".xhtml\">" + Xml(CategoryLabel(g)) + "</a></li>" + kCrLf;
  } else {
    EachChapter(b, [](const Chapter&) { return true; },
                [&](const Chapter& ch) { t += "<li><a href=\"" + ch.File() + ".xhtml\">" + ch.label + "</a></li>" + kCrLf; });
  }
  t += Lines({"</ol>", "</nav>", "</body>", "</html>"});
  t.Close();
}

std::string BookTitle(Book* b, const std::string& path, bool ncx) {
  bool given = false;
  std::string title = OptionUtf8(b->opts, "dc:title=", &given);
  // A book of one entry takes that entry's sort title as it stands (not its cut label).
  if (title.empty() && b->c->Count == 1 && !b->chapters.empty() && !b->chapters.front().title.empty())
    return b->chapters.front().title;
  if (title.empty() && !given && !ncx) title = "EPub File: " + path;
  if (title.empty()) title = "Untitled collection";
  return Xml(title);
}

void Ncx(Book* b, const std::string& bookId, const std::string& path) {
  MemberText t(b, "EPUB/toc.ncx");
  t += Lines({"<?xml version=\"1.0\" encoding=\"utf-8\"?>",
             "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\" xml:lang=\"en\">",
             "  <head>", "    <meta content=\"" + Uuid(bookId) + "\" name=\"dtb:uid\"/>",
             "    <meta content=\"2\" name=\"dtb:depth\"/>",
             "    <meta content=\"Quarn LSX\" name=\"dtb:generator\"/>",
             "    <meta content=\"0\" name=\"dtb:totalPageCount\"/>",
             "    <meta content=\"0\" name=\"dtb:maxPageNumber\"/>", "  </head>", "  <docTitle>",
             "    <text>" + BookTitle(b, path, true) + "</text>", "  </docTitle>", "  <navMap>"});
  int k = 0;
  // A point inside another that leads to the same page shares its place in the reading order.
  auto point = [&](const std::string& label, bool inner = false) {
    const std::string id = inner ? std::to_string(k) + "-2" : std::to_string(++k);
    t += Lines({"    <navPoint id=\"qlsx-" + id + "\" playOrder=\"" + std::to_string(k) + "\">",
                "      <navLabel>", "        <text>" + label + "</text>", "      </navLabel>"});
  };
  auto content = [&](const std::string& src) { t += "      <content src=\"" + src + "\"/>" + kCrLf; };
  auto close = [&] { t += std::string("    </navPoint>") + kCrLf; };
  if (b->contents) {
    point(b->tocTitle);
    content("xhtml/nav.xhtml");
    close();
  }
  if (b->contents && b->c->firstGroup) {
    int n = 0;
    for (CategoryGroup* g = b->c->firstGroup; g; g = g->next) {
      const std::string src = "xhtml/toc" + std::to_string(++n) + ".xhtml";
      point(Xml(Utf8FromLmbcs(MarkupUnescaped(g->category1[0] ? g->category1 : "[n/a]"))));
      content(src);
      if (g->category2[0]) {
        point(Xml(Utf8FromLmbcs(MarkupUnescaped(g->category2))), true);
        content(src);
        close();
      }
      close();
    }
  } else {
    EachChapter(b, [](const Chapter&) { return true; }, [&](const Chapter& ch) {
      point(ch.label);
      content("xhtml/" + ch.File() + ".xhtml");
      close();
    });
  }
  t += Lines({"  </navMap>", "</ncx>"});
  t.Close();
}

void Package(Book* b, const std::string& bookId, const std::string& path) {
  MemberText t(b, "EPUB/content.opf");
  t += Lines({kPageHead,
             "<package xmlns=\"http://www.idpf.org/2007/opf\" prefix=\"dc: http://purl.org/dc/elements/1.1/\"",
             "       version=\"3.0\" xml:lang=\"en\" unique-identifier=\"uuid_id\">",
             "  <metadata xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
             "xmlns:opf=\"http://www.idpf.org/2007/opf\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
             "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">",
             "    <dc:publisher>Quarn LSX</dc:publisher>"});
  const std::string description = OptionUtf8(b->opts, "dc:description=");
  t += "    <dc:description>" +
       (description.empty() ? std::string("Collection of documents creating using the Quarn LSX.") : Xml(description)) +
       "</dc:description>" + kCrLf;
  const std::string language = OptionUtf8(b->opts, "dc:language=");
  t += "    <dc:language>" + (language.empty() ? std::string("en") : Xml(language)) + "</dc:language>" + kCrLf;
  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  char modified[kDateTextSize] = "";
  WORD length = 0;
  if (!FormatISODate(&now, modified, &length, 7)) std::snprintf(modified, sizeof modified, "2000-01-01T00:00:00Z");
  t += std::string("    <meta property=\"dcterms:modified\">") + modified + "</meta>" + kCrLf;
  std::string creator = OptionUtf8(b->opts, "dc:creator=");
  if (creator.empty()) creator = UserCreatorName();
  if (!creator.empty())
    t += Lines({"    <dc:creator id=\"author\">" + Xml(creator) + "</dc:creator>",
                "    <meta refines=\"#author\" property=\"role\" scheme=\"marc:relators\">aut</meta>"});
  t += "    <dc:title>" + BookTitle(b, path, false) + "</dc:title>" + kCrLf;
  if (!b->coverHref.empty()) t += std::string("    <meta name=\"cover\" content=\"cover\"/>") + kCrLf;
  const std::string producer = OptionUtf8(b->opts, "BookProducedBy=");
  if (!producer.empty())
    t += Lines({"    <dc:contributor id=\"producer\">" + Xml(producer) + "</dc:contributor>",
                "    <meta refines=\"#producer\" property=\"role\" scheme=\"marc:relators\">bkp</meta>"});
  t += Lines({"    <dc:identifier id=\"uuid_id\">" + Uuid(bookId) + "</dc:identifier>",
              "    <dc:subject>VEZ Notes content</dc:subject>", "  </metadata>", "  <manifest>"});
  auto item = [&](const std::string& href, const std::string& id, const std::string& type, const std::string& props) {
    t += "    <item href=\"" + Xml(Href(href)) + "\" id=\"" + id + "\" media-type=\"" + type + "\"" +
         (props.empty() ? "" : " properties=\"" + props + "\"") + "/>" + kCrLf;
  };
  auto page = [&](const std::string& href, const std::string& id) {
    const auto p = b->pageProperties.find(href);
    item(href, id, "application/xhtml+xml", p == b->pageProperties.end() ? "" : p->second);
  };
  if (!b->coverHref.empty()) item(b->coverHref, "cover", b->coverType, "cover-image");
  item("xhtml/nav.xhtml", "html_toc", "application/xhtml+xml", "nav");
  int pagesOfGroups = 0;
  if (b->contents)
    for (CategoryGroup* g = b->c->firstGroup; g; g = g->next) {
      ++pagesOfGroups;
      item("xhtml/toc" + std::to_string(pagesOfGroups) + ".xhtml", "html_toc" + std::to_string(pagesOfGroups),
           "application/xhtml+xml", "");
    }
  if (b->titlePage) item("xhtml/titlepage.xhtml", "titlepage", "application/xhtml+xml", "");
  if (b->front) page("xhtml/FrontPages.xhtml", "frontpages");
  for (size_t k = 0; k < b->chapters.size(); ++k) page("xhtml/" + b->chapters[k].File() + ".xhtml", "html" + std::to_string(k + 1));
  if (b->end) page("xhtml/EndPages.xhtml", "endpages");
  for (const BuiltInPicture& p : BuiltInPictures())
    if (b->icons.count(p.name)) item(std::string("icons/") + p.name, std::string("icon_") + std::to_string(&p - &BuiltInPictures()[0]), p.mediaType, "");
  for (const ManifestItem& m : b->pictures) item(m.href, m.id, m.mediaType, m.properties);
  for (size_t k = 0; k < b->files.size(); ++k) {
    const ManifestItem& f = b->files[k];
    t += "    <item href=\"" + Xml(Href(f.href)) + "\" id=\"" + f.id + "\" media-type=\"" + f.mediaType +
         "\" fallback=\"" + f.id + "-about\"/>" + kCrLf;
    item(std::string(kBookFileNotesFolder) + "/" + std::to_string(k + 1) + ".xhtml", f.id + "-about",
         "application/xhtml+xml", "");
  }
  item("css/stylesheet.css", "default_css", "text/css", "");
  item("toc.ncx", "ncx", "application/x-dtbncx+xml", "");
  t += Lines({"  </manifest>", "  <spine toc=\"ncx\">"});
  auto ref = [&](const std::string& id) { t += "    <itemref idref=\"" + id + "\"/>" + kCrLf; };
  auto contentsRefs = [&] {
    ref("html_toc");
    for (int n = 1; n <= pagesOfGroups; ++n) ref("html_toc" + std::to_string(n));
  };
  if (b->titlePage) ref("titlepage");
  if (b->front) ref("frontpages");
  const long chapters = static_cast<long>(b->chapters.size());
  if (b->contents && b->tocAfter <= 0) contentsRefs();
  for (long k = 1; k <= chapters; ++k) {
    ref("html" + std::to_string(k));
    if (b->contents && b->tocAfter == k) contentsRefs();
  }
  if (b->contents && b->tocAfter > chapters) contentsRefs();
  if (b->end) ref("endpages");
  // A mail's files open from its page's links, outside the reading order.
  for (const ManifestItem& f : b->files) t += "    <itemref idref=\"" + f.id + "\" linear=\"no\"/>" + kCrLf;
  t += Lines({"  </spine>"});
  // The guide, when it has a reference (an empty guide is not allowed).
  std::string guide;
  if (b->titlePage) guide += std::string("    <reference href=\"xhtml/titlepage.xhtml\" type=\"cover\" title=\"Cover\"/>") + kCrLf;
  if (b->front)
    guide += std::string("    <reference href=\"xhtml/FrontPages.xhtml\" type=\"title-page\" title=\"Title page\"/>") + kCrLf;
  if (b->end) guide += std::string("    <reference href=\"xhtml/EndPages.xhtml\" type=\"epigraph\" title=\"Title page\"/>") + kCrLf;
  if (b->contents) guide += std::string("    <reference href=\"xhtml/nav.xhtml\" type=\"toc\" title=\"Table of Contents\"/>") + kCrLf;
  if (!guide.empty()) t += std::string("  <guide>") + kCrLf + guide + "  </guide>" + kCrLf;
  t += Lines({"</package>"});
  t.Close();
}

// The cover: a picture file (CoverImg=) or an image resource of the first database
// (CoverImgRes=), stored as "EPUB/images/cover.<ext>"; nothing when neither can be read.
void Cover(Book* b) {
  std::string file = Option(b->opts, "CoverImg="), resource;
  if (file.empty()) resource = Option(b->opts, "CoverImgRes=");
  const std::string& name = file.empty() ? resource : file;
  const char* ext = FindNoCase(name.c_str(), ".jp") ? "jpg" : FindNoCase(name.c_str(), ".png") ? "png"
                    : FindNoCase(name.c_str(), ".gif") ? "gif" : nullptr;
  if (!ext) return;
  const std::string member = std::string("EPUB/images/cover.") + ext;
  if (!file.empty()) {
    FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return;
    std::vector<BYTE> bytes;
    BYTE piece[65536];
    size_t n;
    while ((n = std::fread(piece, 1, sizeof piece, f)) > 0) bytes.insert(bytes.end(), piece, piece + n);
    std::fclose(f);
    const std::string sniffed = Sniff(bytes);
    if (sniffed.empty()) return;
    const std::string real = "EPUB/images/cover." + sniffed;
    b->Store(real, bytes.data(), bytes.size());
    b->coverHref = real.substr(5);
    b->coverType = PictureType(sniffed);
    return;
  }
  const WORD slot = b->c->currentSlot;
  if (slot >= kPoolArraySlots || !b->c->filePaths[slot]) return;
  if (AddImageResourceToZip(b->s, b->zip.get(), member.c_str(), b->c->serverNames[slot] ? b->c->serverNames[slot] : "",
                            b->c->filePaths[slot], resource.c_str()) != NOERROR)
    return;
  b->stored.insert(member.substr(0));
  b->coverHref = member.substr(5);
  b->coverType = PictureType(ext);
}

}  // namespace
}  // namespace docexport

using namespace docexport;

void SaveAsEPubBook(TolvaCollection* c, const char* path, const char*, const char* options, WORD optionsLength,
                    QueryLinkDataCallback queryLinkData, TolvaRTItem* frontPages, TolvaRTItem* endPages) {
  Book book;
  Book* b = &book;
  b->c = c;
  b->s = c->session;
  // A book that failed ends with the message of its first fault.
  struct LastWord {
    Book* b;
    ~LastWord() {
      if (b->firstFault.empty() || (!b->c->exportFaultCode && !b->c->status)) return;
      gSuppressMessages = 0;
      ShowUserMessage(b->firstFault.c_str());
    }
  } lastWord{b};
  if (options) b->opts.assign(options, optionsLength ? strnlen(options, optionsLength) : std::strlen(options));
  const std::string target = path && *path ? std::string(path) : WorkingFolder() + "export.epub";
  auto nothing = [&](WORD status) {
    c->status = status;
    c->error = kNothingWritten;
  };
  if (FindNoCase(b->opts.c_str(), "NativeRender=") && strcasecmp(Option(b->opts, "NativeRender=").c_str(), "Yes") == 0) {
    ShowUserMessage("NativeRender=Yes is not supported: no book was written");
    return nothing(ERR_NOT_SUPPORTED);
  }
  {
    const EntrySortKey* first = c->firstEntry ? c->firstEntry->SortKey() : nullptr;
    const EntrySortKey* last = c->lastEntry ? c->lastEntry->SortKey() : nullptr;
    if (!(first && first->titleKey[0]) && !(last && last->titleKey[0]))
      c->SortCollection(nullptr, nullptr, nullptr, b->opts.c_str());
  }
  // Contents: IncludeTOC= No, Yes, or n (off for a collection of fewer than n documents).
  {
    std::string v;
    if (Option(b->opts, "IncludeTOC=", &v)) {
      if (strcasecmp(v.c_str(), "No") == 0) b->contents = false;
      else if (std::strtol(v.c_str(), nullptr, 10) > 0 && c->Count < static_cast<DWORD>(std::strtol(v.c_str(), nullptr, 10)))
        b->contents = false;
    }
    if (b->contents) {
      b->tocAfter = std::strtol(Option(b->opts, "TOCPositionAfter=").c_str(), nullptr, 10);
      b->threadmap = Option(b->opts, "Threadmap=", &v) && strcasecmp(v.c_str(), "No") != 0;
      b->theme = !Option(b->opts, "UseTheme=").empty();
    }
    const std::string title = OptionUtf8(b->opts, "TOCTitle=");
    if (!title.empty()) b->tocTitle = Xml(title);
  }
  if (!c->firstEntry || !c->GetAvailableDatabase(&c->firstEntry->link.replicaId, 1) || !c->handles[c->currentSlot])
    return nothing(ERR_FAILURE);
  const DWORD report = static_cast<DWORD>(std::strtoul(Option(b->opts, "ReportInterval=").c_str(), nullptr, 10));
  bool forms = true;
  std::string suffix = "-EPUB";
  {
    std::string rwf;
    if (Option(b->opts, "RenderWithForm=", &rwf)) {
      if (strcasecmp(rwf.c_str(), "No") == 0) forms = false;
      else if (strcasecmp(rwf.c_str(), "Exact") == 0) suffix.clear();
      else if (strcasecmp(rwf.c_str(), "Yes") != 0) {
        delete[] c->renderFormText;
        c->renderFormText = new char[rwf.size() + 1];
        std::memcpy(c->renderFormText, rwf.c_str(), rwf.size() + 1);
      }
    }
  }
  // The documents, each once.
  MimeRun plan;
  plan.c = c;
  plan.s = b->s;
  PlanDocuments(&plan);
  if (plan.unreadable) return nothing(plan.unreadable);
  // A chapter's page is named by UniqueIDFormula='s result where one is given: a name a link
  // reaches as it stands (letters, digits, "-", "_" and "." kept, anything else "_"), unique
  // without regard to case and none of the book's own pages, else the UNID.
  plan.toFile = true;
  plan.uniqueIdFormula = Option(b->opts, "UniqueIDFormula=");
  std::set<std::string> files;
  for (const char* own : {"nav", "titlepage", "frontpages", "endpages"}) files.insert(own);
  auto chapterFile = [&](const PlannedDoc& d, const std::string& unid) {
    std::string stem;
    NOTEHANDLE note = 0;
    c->currentSlot = d.slot;
    if (!plan.uniqueIdFormula.empty() && c->GetAvailableDatabase(&d.replica, 1) && c->handles[c->currentSlot] &&
        NSFNoteOpenByUNID(c->handles[c->currentSlot], &d.unid, 0, &note) == NOERROR) {
      stem = StemOf(&plan, note, unid);
      NSFNoteClose(note);
    }
    bool named = false;
    for (char& ch : stem) {
      if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-' && ch != '_' && ch != '.') ch = '_';
      named |= std::isalnum(static_cast<unsigned char>(ch)) != 0;
    }
    if (!stem.empty() && stem[0] == '.') stem[0] = '_';
    std::string folded = stem;
    for (char& ch : folded) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const bool contentsPage = folded.size() > 3 && folded.compare(0, 3, "toc") == 0 &&
                              folded.find_first_not_of("0123456789", 3) == std::string::npos;
    if (!named || contentsPage || !files.insert(folded).second) return unid;
    return stem;
  };
  // Each document once, as a chapter that holds what the book needs of it (the plan goes: a
  // book of many documents would hold both to the end).
  b->chapters.reserve(plan.docs.size());
  for (const PlannedDoc& d : plan.docs) {
    if (b->chapterAt.count(d.unid)) continue;
    const std::string unid = UnidText(d.unid);
    Chapter ch;
    ch.unid = d.unid;
    ch.replica = d.replica;
    ch.slot = d.slot;
    if (std::string file = chapterFile(d, unid); file != unid) ch.stem = std::move(file);
    b->chapterAt[d.unid] = b->chapters.size();
    const std::string title = d.title.empty() ? "Document " + std::to_string(b->chapters.size() + 1) : d.title;
    ch.label = Label((d.linked ? "Link: " : "") + Utf8FromLmbcs(MarkupUnescaped(title)));
    if (b->chapters.empty()) ch.title = Xml(Utf8FromLmbcs(MarkupUnescaped(d.title)));
    ch.linked = d.linked;
    ch.group = d.group;
    b->chapters.push_back(std::move(ch));
  }
  std::vector<PlannedDoc>().swap(plan.docs);
  if (b->chapters.empty()) return nothing(ERR_FAILURE);
  const std::string bookId = UnidText(b->chapters.front().unid);

  // The book goes to its file as it is made, under a temporary name beside the target that
  // takes the target's name once the book is whole: the run holds one chapter at a time, never
  // the book. A device or a pipe (written where it is, and in order) gets the book from a
  // scratch file once it is whole. A run that fails or is interrupted leaves neither.
  ClearFileFault();
  ReplacingFile out;
  // A write that failed: told and recorded by the book's name (not its temporary one).
  auto unwritten = [&](int error) {
    if (!error) error = EIO;
    RecordFileFault(target, error);
    ShowUserMessageF(b->s, "The book '%s' could not be written: %s", target.c_str(), std::strerror(error));
    nothing(ERR_FAILURE);
  };
  if (out.Open(target) != NOERROR) return unwritten(out.Error());
  std::string bookPath = out.TemporaryPath();
  LeftoverGuard spool;
  struct RemoveSpool {
    const LeftoverGuard& file;
    ~RemoveSpool() {
      if (file.Active()) ::unlink(file.Path());
    }
  } removeSpool{spool};
  if (bookPath.empty() && CreateUniqueTempFile("", "tolva-book-", ".epub", &bookPath, &spool) != NOERROR)
    return unwritten(LastFileFault().error);
  b->zip = std::make_unique<zipstorage>(b->s);
  if (OpenZipWriter(b->zip.get(), kZipCreate, bookPath.c_str()) != 0) return unwritten(LastFileFault().error);
  if (AddZipData(b->zip.get(), "mimetype", "application/epub+zip", 20, 1, 1, 1) != 0) ++b->failed;
  b->stored.insert("mimetype");

  // Front and end pages.
  for (int which = 0; which < 2; ++which) {
    TolvaRTItem* item = which == 0 ? frontPages : endPages;
    if (!item || !item->IsConnected) continue;
    std::string options = b->opts;
    NOTEHANDLE note = item->renderNote ? item->renderNote : item->hNote;
    char unid[40] = "";
    NoteUNIDText(note, unid);
    const std::string member = which == 0 ? "EPUB/xhtml/FrontPages.xhtml" : "EPUB/xhtml/EndPages.xhtml";
    if (RenderItemPage(b, item, member, options, queryLinkData, unid, c->currentSlot, 0,
                       which == 0 ? "Front pages" : "End pages"))
      (which == 0 ? b->front : b->end) = true;
  }

  // The chapters.
  DWORD count = 0;
  NOTEHANDLE scratch = 0;
  for (Chapter& chapter : b->chapters) {
    const Chapter& d = chapter;
    c->currentSlot = d.slot;
    if (!c->GetAvailableDatabase(&d.replica, 1) || !c->handles[c->currentSlot]) continue;
    NOTEHANDLE doc = 0;
    if (NSFNoteOpenByUNID(c->handles[c->currentSlot], &d.unid, 0, &doc) != NOERROR) continue;
    ++count;
    ReportExportProgress(count, static_cast<unsigned long>(c->Count));
    if (report && (count % report == 0 || count >= c->Count)) {
      ShowUserMessageF(b->s, "%lu of %lu rendered to EPUB", static_cast<unsigned long>(count),
                       static_cast<unsigned long>(c->Count));
      AddInLogMessageText("%s", NOERROR, b->s->messageArea);
    }
    if (count % 100 == 0 && OSCheckUserBreak()) {
      NSFNoteClose(doc);
      break;
    }
    const std::string unid = UnidText(d.unid);
    std::string options = b->opts;
    NOTEHANDLE form = 0;
    if (forms) {
      const std::string formName = NoteText(doc, "Form", 131);
      if (!formName.empty() || (c->renderFormText && *c->renderFormText)) {
        char colour[32] = "", background[32] = "";
        form = c->RenderFormHandle(formName.c_str(), suffix.c_str(), colour, background);
        if (std::strlen(colour) == 7 && strcasecmp(colour, "#ffffff") != 0) options += std::string(" bgcolor='") + colour + "'";
        if (background[0]) options += std::string(" BackgroundImgNoteID='") + background + "'";
      }
      if (form && !scratch && NSFNoteCreate(c->handles[c->currentSlot], &scratch) != NOERROR) scratch = 0;
    }
    // A mail rendered from its own body takes its attached files into the book, as the book of
    // the mail alone does: its conversion writes them into a private folder, and its page's
    // links to them become members. One the book cannot carry them for is named (read before
    // the rendering, which takes the mail's body as rich text).
    const char* body = NSFItemIsPresent(doc, "BodyEpub", 8) ? "BodyEpub" : "Body";
    std::unique_ptr<ScratchFolder> mailFolder;
    std::unique_ptr<MailPage> mail;
    std::string filesLeftOut;
    if (MailPage::Holds(doc, body)) {
      if (!form) mailFolder = std::make_unique<ScratchFolder>();
      if (mailFolder && !mailFolder->path.empty()) {
        mail = std::make_unique<MailPage>();
        if (mail->Open(b->s, doc, body, "", mailFolder->path, kMailFilesRef) != NOERROR) mail.reset();
      }
      if (!mail) filesLeftOut = MailFilesLeftOut(doc, unid, "the book");
    }
    try {
      auto item = std::make_unique<TolvaRTItem>(b->s);
      TolvaRTItem* page = mail ? mail->Item() : item.get();
      if (mail || RenderDocument(item.get(), doc, scratch, form, options, true)) {
        c->RaiseActOnResult(page);
        if (!RenderItemPage(b, page, "EPUB/xhtml/" + chapter.File() + ".xhtml", options, queryLinkData, unid, d.slot,
                            static_cast<WORD>(d.slot + 1), chapter.label, mail ? mailFolder->path : std::string())) {
          c->exportFaultCode = 42;
          const WORD st = page->chunk && page->chunk->Status ? page->chunk->Status : page->status;
          b->Fault("Document " + unid + " could not be written: its page could not be rendered (status " +
                   std::to_string(st ? st : ERR_FAILURE) + ")");
        } else {
          chapter.written = true;
          if (!filesLeftOut.empty()) ShowWarningOnce(b->s, filesLeftOut);
        }
      } else {
        // Its body cannot be read (a message that does not convert): the book would lack it.
        c->exportFaultCode = 42;
        gSuppressMessages = 0;
        const STATUS converted = MimeConversionStatus(b->s, doc, body);
        b->Fault("Document " + unid + " could not be written: its body cannot be read as rich text (status " +
                 std::to_string(converted ? converted : item->status ? item->status : ERR_FAILURE) + ")");
      }
    } catch (...) {
      c->exportFaultCode = 42;
      gSuppressMessages = 0;
      AddInLogMessageText("%s: Catastrophic error while rendering EPUB chapter %s. [Line %d]", ERR_FAILURE,
                          b->s->programName, unid.c_str(), __LINE__);
      if (b->firstFault.empty()) b->firstFault = "Document " + unid + " could not be written: its rendering failed";
    }
    if (scratch) {
      NSFNoteClose(scratch);
      scratch = 0;
    }
    NSFNoteClose(doc);
  }
  // A chapter that could not be written leaves the book; links to it are gone with it.
  std::erase_if(b->chapters, [](const Chapter& ch) { return !ch.written; });
  b->chapterAt.clear();
  if (b->chapters.empty()) {
    CloseZipWriter(b->zip.get());
    return nothing(ERR_FAILURE);
  }

  b->Text("META-INF/container.xml",
          Lines({"<?xml version=\"1.0\"?>", "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">",
                 "   <rootfiles>",
                 "      <rootfile full-path=\"EPUB/content.opf\" media-type=\"application/oebps-package+xml\"/>",
                 "   </rootfiles>", "</container>"}));
  b->Text("EPUB/css/stylesheet.css", Stylesheet());
  const std::string titleText = OptionUtf8(b->opts, "TitlePage=");
  b->titlePage = !titleText.empty();
  if (b->titlePage) {
    Cover(b);
    const std::string alt = OptionUtf8(b->opts, Option(b->opts, "CoverImg=").empty() ? "CoverImgRes=" : "CoverImg=");
    b->Text("EPUB/xhtml/titlepage.xhtml", TitlePage(b, titleText, alt));
  }
  if (b->theme) {
    b->icons.insert("titlebarLeft.jpg");
    b->icons.insert("GradientTitleBar.jpg");
  }
  if (b->threadmap) b->icons.insert("tocicon.gif");
  b->icons.insert("brokenlink.gif");
  Package(b, bookId, target);
  if (b->contents) ContentsPages(b);
  NavDocument(b);
  for (const BuiltInPicture& p : BuiltInPictures())
    if (b->icons.count(p.name)) {
      const std::vector<BYTE>& bytes = BuiltInPictureBytes(p.name);
      b->Store(std::string("EPUB/icons/") + p.name, bytes.data(), bytes.size());
    }
  Ncx(b, bookId, target);
  const int closed = CloseZipWriter(b->zip.get());
  c->CloseAllDatabases();
  if (closed || b->failed) {
    // Why a member could not be written (a full disk) is recorded where it failed.
    const FileFault fault = LastFileFault();
    if (fault.error) return unwritten(fault.error);
    b->Fault("The book '" + target + "' could not be put together: a member could not be stored");
    return nothing(ERR_FAILURE);
  }
  // From the scratch file to the device or pipe, in pieces; then the book takes its name, now
  // that it is whole.
  if (spool.Active() && !CopyInto(spool.Path(), &out)) return unwritten(out.Error());
  if (out.Commit() != NOERROR) return unwritten(out.Error());
}
