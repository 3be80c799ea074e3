// Links: an `a` element becomes a named anchor, a link to an anchor of this document, a link
// to a database, view or document (with ResolveDoclinks=), an attachment link, or a URL link
// around the element's text.
#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>

#include "html/types.h"
#include "import/context.h"
#include "import/elements.h"
#include "import/queries.h"
#include "import/records.h"
#include "import/style.h"
#include "import/text.h"
#include "platform/database.h"
#include "platform/files.h"
#include "platform/note.h"
#include "platform/status.h"
#include "records/build_link.h"
#include "records/builder_support.h"
#include "records/context.h"
#include "records/emitter.h"
#include "records/signatures.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"
#include "tolva/session.h"

using html::html_node;

namespace {

constexpr char kZeroUnid[] = "00000000000000000000000000000000";

bool StartsCase(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}
char At(const std::string& text, size_t i) { return i < text.size() ? text[i] : '\0'; }

// Every "%20" becomes one blank.
std::string DecodeBlanks(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 3, "%20") == 0) {
      out += ' ';
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The node after `n` in document order inside `top` (its children first), or null past the
// last node inside `top`.
const html_node* NextWithin(const html_node* n, const html_node* top) {
  if (n->content) return n->content;
  while (n && n != top && !n->next) n = n->parent;
  return !n || n == top ? nullptr : n->next;
}

// The element's text: from its first text node with characters to the end of its last one.
std::string LinkText(const ImportContext* im, const html_node* node) {
  const html_node* first = nullptr;
  const html_node* last = nullptr;
  for (const html_node* n = node->content; n; n = NextWithin(n, node)) {
    if (n->type == html::node_text && n->end > n->start) {
      if (!first) first = n;
      last = n;
    }
  }
  if (!first || !im->lexer || last->end > im->lexer->size || first->start > last->end) return {};
  return ImportTextToLmbcs(im, std::string_view(im->lexer->buffer + first->start, last->end - first->start));
}

// The chunk's link fields for one doclink builder call, cleared again when it goes.
class DoclinkFields {
 public:
  explicit DoclinkFields(ProcessingContext* pass) : chunk_(pass ? pass->chunk : nullptr), pass_(pass) {
    if (pass_) pass_->commentLength = pass_->serverHintLength = pass_->anchorLength = 0;
  }
  ~DoclinkFields() {
    if (!chunk_) return;
    for (char*& s : chunk_->eventRetStrings) s = nullptr;
    chunk_->EventRetshort1 = 0;
  }
  DoclinkFields(const DoclinkFields&) = delete;
  DoclinkFields& operator=(const DoclinkFields&) = delete;
  bool ready() const { return chunk_ != nullptr; }
  // kind: 1 an icon, 3 a hotspot around text.
  void Set(WORD kind, const std::string& replica, const std::string& view, const std::string& note,
           const std::string& comment, const std::string& server, const std::string& anchor) {
    texts_[0] = replica;
    texts_[1] = view;
    texts_[2] = note;
    texts_[3] = comment;
    texts_[4] = server;
    texts_[5] = anchor;
    chunk_->EventRetshort1 = kind;
    for (int i = 0; i < 6; ++i) chunk_->eventRetStrings[i] = texts_[i].data();
  }
  void SetKind(WORD kind) { chunk_->EventRetshort1 = kind; }

 private:
  TolvaRTChunk* chunk_;
  ProcessingContext* pass_;
  std::string texts_[6];
};

// The view and note UNIDs of a local link's rest ("VIEW/NOTE?OpenDocument", "0/NOTE...").
void LocalViewAndNote(ImportContext* im, const std::string& rest, std::string* view, std::string* note) {
  const bool openDocument = FindNoCase(rest, "OpenDocument") != std::string::npos;
  const bool openView = rest.find("OpenView") != std::string::npos;
  auto noteEnds = [&](size_t at) {
    const char c = At(rest, at);
    return c == '\0' || c == '#' || (openDocument && (c == '?' || c == '!'));
  };
  if (rest.size() >= 33 &&
      ((openDocument && rest[32] == '/') || (openView && (rest[32] == '?' || rest[32] == '!')) ||
       (rest.size() >= 65 && rest[32] == '/' && (At(rest, 65) == '\0' || At(rest, 65) == '#')))) {
    *view = Upper(rest.substr(0, 32));
    if (rest.size() >= 65 && noteEnds(65)) *note = Upper(rest.substr(33, 32));
  } else if (rest.size() > 32 && StartsCase(rest, "0/") && openDocument) {
    *view = DefaultViewUnidText(im);
    if (rest.size() >= 34 && noteEnds(34)) *note = Upper(rest.substr(2, 32));
  }
}

// A remote link's rest: "notes:" addresses carry the UNIDs as they are; server addresses with
// OpenDocument or OpenView upper-cased.
void RemoteViewAndNote(const std::string& href, std::string rest, std::string* view, std::string* note) {
  if (StartsNoCase(href, "notes:") && rest.size() >= 32 &&
      (At(rest, 32) == '/' || At(rest, 32) == '?' || At(rest, 32) == '\0')) {
    *view = rest.substr(0, 32);
    const char c = At(rest, 65);
    if (rest.size() >= 65 && (c == '\0' || c == '?' || c == '!' || c == '#')) *note = rest.substr(33, 32);
    return;
  }
  const bool openDocument = FindNoCase(rest, "OpenDocument") != std::string::npos;
  if (rest.size() > 32 && ((openDocument && rest[32] == '/') ||
                           (rest.find("OpenView") != std::string::npos && (rest[32] == '?' || rest[32] == '!')))) {
    rest = Upper(rest);
    *view = rest.substr(0, 32);
    const char c = At(rest, 65);
    if (openDocument && rest.size() >= 65 && (c == '?' || c == '!' || c == '#')) *note = rest.substr(33, 32);
  }
}

bool HasRealContent(const html_node* node) { return node->content != nullptr; }

STATUS BuildLink(ProcessingContext* pass, const std::string& text) {
  return BuildDoclinkHotspot(text.c_str(), static_cast<WORD>(text.size()), pass, 1);
}

// Form 1: a link to an anchor of this document.
STATUS AnchorLink(ProcessingContext* pass, ImportContext* im, const std::string& href,
                  const std::string& text, const std::string& unid) {
  DoclinkFields fields(pass);
  if (!fields.ready()) return ERR_BAD_ARG;
  fields.Set(3, DatabaseReplicaText(im), DefaultViewUnidText(im), unid, text, "*NONE*",
             ImportTextToLmbcs(im, href.substr(1)));
  const STATUS st = BuildLink(pass, text);
  im->link_open = false;
  // A link that could not be built (no database at hand) leaves its text to the walk.
  im->link_text_done = st == NOERROR;
  return st;
}

// Forms 2 and 3: database, view and document links.
STATUS NotesLink(ProcessingContext* pass, ImportContext* im, html_node* node, const std::string& href,
                 const std::string& replica, std::string rest, bool remote, const std::string& text,
                 const std::string& title, const std::string& anchor) {
  if (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
  std::string view, note;
  if (remote)
    RemoteViewAndNote(href, rest, &view, &note);
  else
    LocalViewAndNote(im, rest, &view, &note);
  DoclinkFields fields(pass);
  if (!fields.ready()) return ERR_BAD_ARG;
  WORD kind = 1;
  std::string hotspotText;
  if (!remote) {
    if (HasRealContent(node) && !IsElementNamed(node->content, "img")) {
      kind = 3;
      hotspotText = text;
      im->link_open = true;
      im->link_text_done = true;
    }
  } else if (HasRealContent(node)) {
    if (!FindElementByName(node->content, "img", nullptr, nullptr, nullptr)) {
      html_node* t = FindTextNode(im->lexer, node->content, nullptr, 0);
      if (!t) return NOERROR;
      const std::string own = TextNodeToLmbcs(im, t, nullptr, true, 0);
      const std::string doclinkText = im->doclink_text.empty() ? "Link" : im->doclink_text;
      if (strcasecmp(own.c_str(), doclinkText.c_str()) == 0) {
        // The doclink's own caption: the icon stands for it.
        t->type = html::node_comment;
      } else {
        kind = 3;
        hotspotText = own;
        if (im->font_color_name.empty()) im->font_color_name = "BLUE +UNDERLINE";
        im->link_open = true;
        im->link_text_done = true;
        im->ancestor_cursor = t;
      }
    }
  }
  // A zero view makes a database link, a zero note a view link.
  if (view == kZeroUnid) view.clear();
  if (view.empty() || note == kZeroUnid) note.clear();
  fields.Set(kind, replica, view, note, title, "", anchor);
  const STATUS st = BuildLink(pass, hotspotText);
  im->ancestor_cursor = nullptr;
  im->link_open = false;
  im->image_consumed = st == NOERROR;
  // A link that could not be built (a replica id that is no id) leaves its text to the walk.
  if (st) im->link_text_done = false;
  return st;
}

// Where a "/" path continues past the base path ("/BASE/..." or, for a base that begins with
// "/" itself, "BASE/..."), without regard to case; npos when it does not continue with it.
size_t PastBase(const std::string& base, const std::string& href) {
  if (base.empty() || href.empty() || href[0] != '/') return std::string::npos;
  const size_t at = base[0] == '/' ? 0 : 1;
  if (href.size() < at + base.size() || strncasecmp(href.c_str() + at, base.c_str(), base.size()) != 0)
    return std::string::npos;
  return at + base.size();
}

// The URL of form 7: an address as written, or a path joined to the base path.
std::string UrlOf(const ImportContext* im, const std::string& href) {
  if (href.find(':') != std::string::npos || im->links_as_written) return href;
  const std::string& base = im->base_path;
  auto join = [&](std::string tail) {
    if (base.empty()) return tail;
    if (!tail.empty() && tail[0] == '/') tail.erase(0, 1);
    return base.back() == '/' ? base + tail : base + "/" + tail;
  };
  if (StartsCase(href, "/") && !StartsCase(href, "//")) {
    if (PastBase(base, href) != std::string::npos) return href;
    return join(href);
  }
  const unsigned char c = href.empty() ? 0 : static_cast<unsigned char>(href[0]);
  if (c > 127 || !std::isalnum(c)) return href;
  return join(href);
}

// The colour of the link's text: CSS color, else the link attribute, else blue.
std::string LinkColour(ImportContext* im, const html_node* node) {
  StyleValue c = GetStyleValue(node, "color", im->stylesheet, im->extra_stylesheet);
  std::string colour = c && !c.empty() ? c.str() : "";
  if (colour.empty())
    if (const char* v = GetAttributeValue(node, "link")) colour = v;
  if (colour.empty()) colour = "Blue";
  return colour.substr(0, 63);
}

STATUS UrlLink(ProcessingContext* pass, ImportContext* im, html_node* node, const std::string& href,
               const std::string& text, bool asGiven = false) {
  const std::string url = ImportTextToLmbcs(im, asGiven ? href : UrlOf(im, href));
  im->font_color_name = LinkColour(im, node);
  STATUS st = BuildURLLink(text.c_str(), static_cast<WORD>(text.size()), url.c_str(),
                           static_cast<WORD>(url.size()), pass, 1);
  if (st) return st;
  im->link_open = true;
  im->link_end = SIG_CD_V4HOTSPOTEND;
  if (GetAttribute(node, "target")) {
    const std::string frame = AttributeLmbcs(im, node, "target");
    RecordBytes r(12);
    r.SetWord(4, static_cast<WORD>(frame.size()));
    r.Append(frame);
    if ((st = EmitWordRecord(r, SIG_CD_TARGET, &pass->writer))) return st;
  }
  if (text.empty()) st = EmitEmptyText(im);
  return st;
}

STATUS EmitAnchor(ProcessingContext* pass, ImportContext* im, const std::string& name) {
  RecordBytes r(10);
  r.SetWord(0, SIG_CD_ANCHOR);
  r.SetWord(4, static_cast<WORD>(name.size()));
  r.Append(name);
  r.SetWord(2, static_cast<WORD>((r.size() + 1) & ~size_t{1}));
  STATUS st = EmitPadded(r, SIG_CD_ANCHOR, &pass->writer);
  if (!st) st = EmitEmptyText(im);
  return st;
}

// The message's files by the id a "cid:" link names them with (the content id, else the file
// name: as the text writes it for a file written beside an export, in LMBCS for one the note
// keeps), the first of each id, made once per import: a mail of thousands of files has as many
// links, and each is looked up, not searched for.
const MessageFileLinks& LinkedMessageFiles(ImportContext* im) {
  MessageFileLinks& files = im->message_file_links;
  if (files.made) return files;
  files.made = true;
  for (const ImportMimePart& p : *im->mime_parts) {
    const std::string& id = p.content_id.empty() ? p.file_name : p.content_id;
    if (!p.link.empty()) files.beside.emplace(id, &p);
    if (!p.attachment_name.empty()) files.attached.emplace(id, &p);
  }
  return files;
}

STATUS ConvertLink(ProcessingContext* pass, ImportContext* im, html_node* node) {
  const std::string text = LinkText(im, node);
  const char* hrefValue = GetAttributeValue(node, "href");
  std::string href = hrefValue ? hrefValue : "";
  if (StartsNoCase(href, "~clipbrd.ncf")) href.erase(0, 12);
  const std::string title = AttributeLmbcs(im, node, "title");
  const std::string unid = CurrentNoteUnidText(im);
  std::string anchor;
  const size_t hash = href.find('#');
  if (hash != std::string::npos && hash + 1 < href.size())
    anchor = ImportTextToLmbcs(im, DecodeBlanks(href.substr(hash + 1)));

  STATUS st = NOERROR;
  // A named anchor keeps its content (a heading's words, say); an id that a link of the page
  // names is a name too.
  const char* nameValue = GetAttributeValue(node, "name");
  if (!nameValue || !*nameValue) {
    const char* id = GetAttributeValue(node, "id");
    if (id && im->linked_ids.count(id) && !im->anchors_written.count(id)) nameValue = id;
  }
  if (nameValue && *nameValue) {
    im->anchors_written.insert(nameValue);
    if ((st = EmitAnchor(pass, im, ImportTextToLmbcs(im, nameValue)))) return st;
  }
  if (!hrefValue || (!node->content && FindNoCase(href, "$FILE") == std::string::npos)) return st;

  if (im->option_flags & kImportEditorCk) {
    if (StartsCase(href, "../../"))
      href.erase(0, 5);
    else if (StartsCase(href, "../"))
      href.erase(0, 2);
  }
  // Form 1.
  if (StartsCase(href, "#")) return AnchorLink(pass, im, href, text, unid);

  const bool hasFile = FindNoCase(href, "$FILE") != std::string::npos;
  // Form 2.
  if (im->resolve_doclinks && StartsCase(href, "/") && !StartsCase(href, "//") && !hasFile) {
    const size_t past = PastBase(im->base_path, href);
    const bool replicaShape = href.size() > 21 && StartsCase(href, "/__") && strncasecmp(href.c_str() + 19, ".nsf", 4) == 0;
    if (replicaShape)
      return NotesLink(pass, im, node, href, href.substr(3, 16), href.substr(23), false, text, title, anchor);
    if (past != std::string::npos) {
      const size_t from = past + 1;
      return NotesLink(pass, im, node, href, DatabaseReplicaText(im), from < href.size() ? href.substr(from) : "",
                       false, text, title, anchor);
    }
  }
  // Form 3.
  if (im->resolve_doclinks) {
    const size_t at = href.find("/__");
    if (at != std::string::npos && href.size() - at >= 22 && strncasecmp(href.c_str() + at + 19, ".nsf", 4) == 0)
      return NotesLink(pass, im, node, href, href.substr(at + 3, 16), href.substr(std::min(href.size(), at + 23)),
                       true, text, title, anchor);
    if (StartsNoCase(href, "notes://")) {
      const size_t slash = href.find('/', 8);
      if (slash != std::string::npos && href.size() - slash >= 17)
        return NotesLink(pass, im, node, href, href.substr(slash + 1, 16), href.substr(slash + 17), true, text,
                         title, anchor);
    }
  }
  // A file of the message that an export wrote beside its output: the link leads there (a
  // file without a content id is named by its name). A file of the message kept as an
  // attachment of the note: the link becomes its file hotspot, the link's own words its caption.
  if (StartsNoCase(href, "cid:") && im->mime_parts) {
    const MessageFileLinks& files = LinkedMessageFiles(im);
    const std::string id = href.substr(4);
    if (const auto it = files.beside.find(id); it != files.beside.end())
      return UrlLink(pass, im, node, it->second->link, text, true);
    // The message's parts name their files in LMBCS: the link's name is read as they are.
    if (const auto it = files.attached.find(ImportTextToLmbcs(im, id)); it != files.attached.end()) {
      const ImportMimePart& p = *it->second;
      bool drawn = false;
      return EmitFileHotspot(pass, im, p.attachment_name, p.attachment_name, false, p.attachment_name, {}, &drawn);
    }
  }
  // Forms 4 to 6.
  if (ConvertAttachmentLink(pass, im, node, href, title, unid, &st)) return st;
  // Form 7.
  return UrlLink(pass, im, node, href, text);
}

}  // namespace

size_t FindNoCase(std::string_view text, std::string_view word, size_t from) {
  if (word.empty()) return std::string::npos;
  for (size_t i = from; i + word.size() <= text.size(); ++i)
    if (strncasecmp(text.data() + i, word.data(), word.size()) == 0) return i;
  return std::string::npos;
}

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

std::string AttributeLmbcs(const ImportContext* im, const html_node* node, const char* name) {
  const char* v = GetAttributeValue(node, name);
  return v && *v ? ImportTextToLmbcs(im, v) : std::string();
}

std::string CurrentNoteUnidText(const ImportContext* im) {
  const NOTEHANDLE note = ImportNote(im);
  ORIGINATORID oid{};
  if (!note || NSFNoteGetInfo(note, _NOTE_OID, &oid) != NOERROR) return {};
  char text[40];
  std::snprintf(text, sizeof text, "%08X%08X%08X%08X", static_cast<unsigned>(oid.File.Innards[1]),
                static_cast<unsigned>(oid.File.Innards[0]), static_cast<unsigned>(oid.Note.Innards[1]),
                static_cast<unsigned>(oid.Note.Innards[0]));
  return text;
}

std::string DatabaseReplicaText(const ImportContext* im) {
  TolvaRTItem* item = ImportItem(im);
  DBREPLICAINFO info{};
  if (!item || !item->hDb || NSFDbReplicaInfoGet(item->hDb, &info) != NOERROR) return {};
  char text[24];
  std::snprintf(text, sizeof text, "%08X%08X", static_cast<unsigned>(info.ID.Innards[1]),
                static_cast<unsigned>(info.ID.Innards[0]));
  return text;
}

const std::string& DefaultViewUnidText(ImportContext* im) {
  if (!im->unid_text.empty()) return im->unid_text;
  im->unid_text = kZeroUnid;
  TolvaRTItem* item = ImportItem(im);
  NOTEID id = 0;
  ORIGINATORID oid{};
  if (item && item->hDb && NSFDbGetSpecialNoteID(item->hDb, NOTE_CLASS_DEFAULT | NOTE_CLASS_VIEW, &id) == NOERROR &&
      NSFDbGetNoteInfo(item->hDb, id, &oid, nullptr, nullptr) == NOERROR) {
    char text[40];
    std::snprintf(text, sizeof text, "%08X%08X%08X%08X", static_cast<unsigned>(oid.File.Innards[1]),
                  static_cast<unsigned>(oid.File.Innards[0]), static_cast<unsigned>(oid.Note.Innards[1]),
                  static_cast<unsigned>(oid.Note.Innards[0]));
    im->unid_text = text;
  }
  return im->unid_text;
}

void CollectLinkedIds(ImportContext* im) {
  im->linked_ids.clear();
  im->anchors_written.clear();
  const html_node* root = im->document;
  for (const html_node* n = root; n; n = NextWithin(n, root)) {
    if (IsStartTag(n) && (IsElementNamed(n, "a") || IsElementNamed(n, "area"))) {
      if (const char* href = GetAttributeValue(n, "href")) {
        if (StartsNoCase(href, "~clipbrd.ncf")) href += 12;
        if (href[0] == '#' && href[1]) {
          // A browser looks for the fragment as written, then for what its escapes stand for
          // ("#%3Cinit%3E()" finds the id "<init>()"): either names the id.
          im->linked_ids.insert(href + 1);
          im->linked_ids.insert(PercentDecoded(href + 1));
        }
      }
    }
  }
}

void WriteIdAnchor(ProcessingContext* pass, ImportContext* im, html_node* node) {
  WriteNamedIdAnchor(pass, im, GetAttributeValue(node, "id"));
}

void WriteNamedIdAnchor(ProcessingContext* pass, ImportContext* im, const char* id) {
  if (!pass || !id || !*id || !im->linked_ids.count(id) || im->anchors_written.count(id)) return;
  im->anchors_written.insert(id);
  const STATUS st = EmitAnchor(pass, im, ImportTextToLmbcs(im, id));
  if (st && !im->fatal) im->fatal = st;
}

WalkFlow LinkBefore(ProcessingContext* pass, ImportContext* im, html_node* node, WORD) {
  // Inside an open hotspot only a named anchor is written.
  if (im->link_open && !(GetAttribute(node, "name") && !GetAttribute(node, "href"))) return WalkFlow::kWalkChildren;
  if (!pass || !pass->session || !pass->session->globals) return WalkFlow::kWalkChildren;
  char* saved = pass->session->globals->currentProperties;
  pass->session->globals->currentProperties = nullptr;
  const bool wasOpen = im->link_open;
  im->link_end = 0;
  const STATUS st = ConvertLink(pass, im, node);
  pass->session->globals->currentProperties = saved;
  im->status = static_cast<WORD>(st);
  if (im->link_open && !wasOpen) {
    im->link_element = node;
    if (!im->link_end) im->link_end = SIG_CD_V4HOTSPOTEND;
  }
  return WalkFlow::kWalkChildren;
}

void LinkAfter(ProcessingContext* pass, ImportContext* im, html_node* node, WORD) {
  if (im->link_element != node) {
    if (!im->link_open) {
      im->link_text_done = false;
      im->font_color_name.clear();
    }
    return;
  }
  const STATUS st = EmitHotspotEnd(pass, im->link_end ? im->link_end : SIG_CD_V4HOTSPOTEND, 0);
  if (st && !im->fatal) im->fatal = st;
  im->link_open = false;
  im->link_element = nullptr;
  im->link_text_done = false;
  im->in_file_hotspot = false;
  im->font_color_name.clear();
}
