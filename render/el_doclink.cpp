// Notes links: document, view, database and anchor links as HTML links, with the link icon
// of their kind. The URL is the exported file, a position in an exported collection, the
// host's answer to QueryLinkData, or the link URL built from the note link.
//
// The five link icons are drawn here as small GIF images (two colours, uncompressed LZW) and
// written inline (data: URLs under the inline-image limit) or once per rendering into the
// icons folder.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <strings.h>
#include <vector>

#include "item/links.h"
#include "platform/cd.h"
#include "platform/files.h"
#include "platform/hex.h"
#include "platform/item.h"
#include "platform/note.h"
#include "platform/status.h"
#include "records/le.h"
#include "records/records.h"
#include "render/attributes.h"
#include "render/context.h"
#include "render/el_events.h"
#include "render/el_hotspot.h"
#include "render/elements.h"
#include "render/heap.h"
#include "render/output.h"
#include "render/tagstack.h"
#include "render/text.h"
#include "session/base64.h"
#include "session/notesaccess.h"
#include "session/session.h"
#include "tolva/collection.h"
#include "tolva/rtitem.h"

namespace {

WORD WordAt(const RecordNode* n, size_t at) {
  return n && n->length >= at + 2 ? ReadWordLE(n->bytes, at) : 0;
}
DWORD DwordAt(const RecordNode* n, size_t at) {
  return n && n->length >= at + 4 ? ReadDwordLE(n->bytes, at) : 0;
}

// --- Icons ---------------------------------------------------------------------------------------

enum IconKind { kAnchorIcon, kDocIcon, kViewIcon, kDbIcon, kBrokenIcon, kNoIcon };

struct IconInfo {
  const char* alt;
  const char* file;
  const char* part;   // MIME part name, or null
  int width, height;
  int option;         // index into the context's link icon texts, or -1
};
const IconInfo kIcons[] = {
    {"anchor link", "textlink.gif", "cid:_an_anchorlink", 12, 14, 3},
    {"doclink", "doclink.gif", "cid:_a_doclink", 12, 14, 2},
    {"view link", "viewlink.gif", "cid:_a_viewlink", 12, 14, 1},
    {"database link", "dblink.gif", "cid:_a_dblink", 12, 14, 0},
    {"Broken link", "brokenlink.gif", nullptr, 21, 21, -1},
};

// A GIF of two colours (white, dark blue) whose pixels are drawn by `ink`. The LZW stream
// sends a clear code before every pair of pixels, so every code is 3 bits wide.
template <typename Ink>
std::vector<BYTE> DrawGif(int width, int height, Ink ink) {
  std::vector<BYTE> g = {'G', 'I', 'F', '8', '9', 'a'};
  auto word = [&](int v) {
    g.push_back(static_cast<BYTE>(v & 0xFF));
    g.push_back(static_cast<BYTE>(v >> 8));
  };
  word(width);
  word(height);
  g.insert(g.end(), {0x81, 0, 0});                       // global table of 4 colours
  g.insert(g.end(), {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  g.push_back(0x2C);
  word(0);
  word(0);
  word(width);
  word(height);
  g.push_back(0);
  g.push_back(2);                                        // minimum code size
  std::vector<BYTE> data;
  unsigned bits = 0, count = 0;
  auto code = [&](unsigned v) {
    bits |= v << count;
    count += 3;
    while (count >= 8) {
      data.push_back(static_cast<BYTE>(bits & 0xFF));
      bits >>= 8;
      count -= 8;
    }
  };
  int sent = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      if (sent % 2 == 0) code(4);
      code(ink(x, y) ? 1 : 0);
      ++sent;
    }
  code(5);
  if (count) data.push_back(static_cast<BYTE>(bits & 0xFF));
  for (size_t at = 0; at < data.size(); at += 255) {
    const size_t n = std::min<size_t>(255, data.size() - at);
    g.push_back(static_cast<BYTE>(n));
    g.insert(g.end(), data.begin() + at, data.begin() + at + n);
  }
  g.push_back(0);
  g.push_back(0x3B);
  return g;
}

std::vector<BYTE> IconGif(IconKind kind) {
  const IconInfo& i = kIcons[kind];
  const int w = i.width, h = i.height;
  switch (kind) {
    case kDocIcon:   // a page with lines
      return DrawGif(w, h, [&](int x, int y) {
        return x == 1 || x == w - 2 || y == 0 || y == h - 1 || (y % 3 == 0 && x > 2 && x < w - 3);
      });
    case kViewIcon:  // a grid
      return DrawGif(w, h, [&](int x, int y) { return x == 0 || x == w - 1 || y % 4 == 0 || x == w / 2; });
    case kDbIcon:    // a drum
      return DrawGif(w, h, [&](int x, int y) {
        return x == 0 || x == w - 1 || y == 0 || y == h - 1 || y == 2 || y == h / 2;
      });
    case kAnchorIcon:  // an arrow
      return DrawGif(w, h, [&](int x, int y) { return x == w / 2 || (y == h - 3 && x > 1 && x < w - 2) || (y == 2 && x > 3 && x < w - 4); });
    default:         // a cross in a frame
      return DrawGif(w, h, [&](int x, int y) {
        return x == 0 || y == 0 || x == w - 1 || y == h - 1 || x == y || x == w - 1 - y;
      });
  }
}

std::string IconBase64(RenderContext* c, IconKind kind) {
  const std::vector<BYTE> gif = IconGif(kind);
  return Base64Text(c, gif.data(), gif.size());
}

// The context's written flags of the icons: bits of iconUse[0].
bool IconWritten(const RenderContext* c, IconKind kind) { return (c->iconUse[0] >> kind) & 1; }
void SetIconWritten(RenderContext* c, IconKind kind) { c->iconUse[0] |= 1u << kind; }

// Writes the icon file into "icons" below the image folder (the page's own folder unless
// ImageDirectory= names another, the working folder when neither is known), where the page's
// "icons/NAME" reference finds it: capsule pages included, whose icons used to land beside the
// page. A folder that cannot be made or a file that cannot be written fails the rendering: the
// page would show a picture that is not there.
void WriteIconFile(RenderContext* c, IconKind kind) {
  std::string folder = c->imageDirectory && *c->imageDirectory ? c->imageDirectory
                       : *c->basePath ? c->basePath
                                      : std::string(gWorkingFolder, gWorkingFolderLength);
  if (folder.empty()) folder = ".";
  const std::string iconsFolder = JoinPath(folder, "icons");
  if (!c->iconsDirCreated) {
    if (CreateDirectoryPath(iconsFolder.c_str()) == 0) {
      if (!c->failStatus) c->failStatus = ERR_FILE;
      return;
    }
    c->iconsDirCreated = 1;
  }
  const std::string path = JoinPath(iconsFolder, kIcons[kind].file);
  const std::vector<BYTE> gif = IconGif(kind);
  if (WriteBufferToFile(path.c_str(), gif.data(), static_cast<WORD>(gif.size())) != 0 && !c->failStatus)
    c->failStatus = ERR_FILE;
  SetIconWritten(c, kind);
}

// --- The note link and its texts -----------------------------------------------------------------

struct LinkTexts {
  bool found = false;
  BYTE link[kNoteLinkSize] = {};
  std::string comment, server, anchor;
};

bool LookUpLink(RenderContext* c, WORD index, BYTE* out) {
  if (!c->item) return false;
  const NOTEHANDLE data = c->item->renderNote ? c->item->renderNote : c->item->hNote;
  if (data && FindLinkEntry(data, out, index, true, true) == NOERROR) return true;
  const NOTEHANDLE own = c->item->hNote;
  return own && own != data && FindLinkEntry(own, out, index, true, true) == NOERROR;
}

// Texts after a link record: comment, NUL, server hint, NUL, anchor name.
void NulTexts(const RecordNode* r, size_t at, LinkTexts* t) {
  if (at >= r->length) return;
  const char* p = reinterpret_cast<const char*>(r->bytes) + at;
  const size_t room = r->length - at;
  const size_t comment = strnlen(p, room);
  t->comment.assign(p, comment);
  if (comment + 1 >= room) return;
  const size_t server = strnlen(p + comment + 1, room - comment - 1);
  t->server.assign(p + comment + 1, server);
  if (comment + server + 3 < room) {
    const char* a = p + comment + server + 2;
    t->anchor.assign(a, strnlen(a, room - comment - server - 2));
  }
}

LinkTexts ReadLink(RenderContext* c, const RecordNode* r) {
  LinkTexts t;
  if (!r) return t;
  if (r->signature == SIG_CD_LINK2 && r->length >= 6) {
    t.found = LookUpLink(c, ReadWordLE(r->bytes, 4), t.link);
    if (t.found) NulTexts(r, 6, &t);
  } else if (r->signature == SIG_CD_LINKEXPORT2 && r->length >= 44) {
    std::memcpy(t.link, r->bytes + 4, kNoteLinkSize);
    t.found = true;
    NulTexts(r, 44, &t);
  } else if ((r->signature == SIG_CD_HREF || r->signature == SIG_CD_HREF2 ||
              r->signature == SIG_CD_TABLECELL_HREF || r->signature == SIG_CD_TABLECELL_HREF2) &&
             WordAt(r, 8) == 2 && r->length >= 26) {
    const WORD l12 = WordAt(r, 12), l14 = WordAt(r, 14), l16 = WordAt(r, 16);
    const size_t at = 26u + l14 + l16;
    const char* p = reinterpret_cast<const char*>(r->bytes);
    size_t after = at;
    if (DwordAt(r, 4) & 0x2) {
      if (at + kNoteLinkSize <= r->length) {
        std::memcpy(t.link, r->bytes + at, kNoteLinkSize);
        t.found = true;
      }
      after = at + kNoteLinkSize;
    } else if (at + 2 <= r->length) {
      t.found = LookUpLink(c, ReadWordLE(r->bytes, at), t.link);
      after = at + 2;
    }
    if (t.found) {
      if (l14 && 26u + l14 <= r->length) t.server.assign(p + 26, l14);
      if (l16 && 26u + l14 + l16 <= r->length) t.comment.assign(p + 26 + l14, l16);
      if (l12 && after + l12 <= r->length) t.anchor.assign(p + after, l12);
    }
  }
  return t;
}

std::string AnchorPart(const std::string& anchor) {
  std::string out = "#";
  for (char ch : anchor) out += ch == ' ' ? std::string("%20") : std::string(1, ch);
  return out;
}

// Whether the records being rendered hold an anchor of this very name.
bool PageHoldsAnchor(RenderContext* c, const std::string& name) {
  RenderHeap* heap = Heap(c);
  if (!heap->anchorNamesRead) {
    heap->anchorNamesRead = true;
    const RecordNode* first = c->currentNode;
    while (first && first->previous) first = first->previous;
    for (const RecordNode* n = first; n; n = n->next) {
      if (n->signature == SIG_CD_ANCHOR) heap->anchorNames.insert(AnchorRecordName(n));
      // An element's own id is a place a link may name as well.
      else if (std::string id = ElementIdName(n); !id.empty()) heap->anchorNames.insert(std::move(id));
    }
  }
  return heap->anchorNames.count(name) != 0;
}

// A fragment as a link names it, made fit for a URI: blanks, controls, the characters a URI
// may not hold (number sign, angle brackets, double quote, braces, brackets, bar, backslash,
// caret, backquote) and a "%" that no two hex digits follow escaped; the rest (letters past
// ASCII among them, written in the page's set) as they stand.
std::string FragmentAsWritten(const std::string& anchor) {
  std::string out = "#";
  char hex[4];
  for (size_t i = 0; i < anchor.size(); ++i) {
    const unsigned char ch = static_cast<unsigned char>(anchor[i]);
    const bool escape = ch <= 0x20 || ch == 0x7F || std::strchr("#<>\"{}|\\^`[]", ch) ||
                        (ch == '%' && (i + 2 >= anchor.size() || HexPairValue(anchor[i + 1], anchor[i + 2]) < 0));
    if (escape) {
      std::snprintf(hex, sizeof hex, "%%%02X", ch);
      out += hex;
    } else {
      out += static_cast<char>(ch);
    }
  }
  return out;
}

// Gathers the names of the anchor records of a composite value, in record order.
STATUS GatherAnchorName(const BYTE* record, WORD signature, DWORD length, void* names) {
  if (signature == SIG_CD_ANCHOR)
    static_cast<std::vector<std::string>*>(names)->push_back(AnchorRecordName(record, length));
  return NOERROR;
}

STATUS GatherItemAnchors(WORD, WORD, char*, WORD, void* value, DWORD length, void* names) {
  if (length >= 2 && ReadWordLE(static_cast<const BYTE*>(value), 0) == TYPE_COMPOSITE)
    EnumCompositeValue(static_cast<const BYTE*>(value), length, GatherAnchorName, names);
  return NOERROR;
}

// The ids the page of the document a link names (`link`: the replica id at 0, the UNID at 24)
// gives its anchors, by name, as its rendering settles them before anything else takes an id:
// in record order each anchor takes the id its name makes, or, when an anchor before it took
// that id (an HTML 4.01 page compares ids without regard to case), the next free "-2" form; a
// name's first anchor is the one its links lead to. The document is read from the collection's
// database of that replica, else from the database of the note being rendered; once per
// document and rendering.
const std::map<std::string, std::string>& TargetAnchorIds(RenderContext* c, NOTEHANDLE dataNote, const BYTE* link) {
  const std::string key(reinterpret_cast<const char*>(link + 24), 16);
  RenderHeap* heap = Heap(c);
  auto found = heap->targetAnchorIds.find(key);
  if (found != heap->targetAnchorIds.end()) return found->second;
  std::map<std::string, std::string>& ids = heap->targetAnchorIds[key];
  DBHANDLE db = 0;
  if (const TolvaCollection* run = c->collection)
    for (WORD slot = 0; slot < run->slotCount && slot < kPoolArraySlots && !db; ++slot)
      if (run->handles[slot] && std::memcmp(&run->replicaIds[slot], link, sizeof(TIMEDATE)) == 0)
        db = run->handles[slot];
  if (!db && dataNote) NSFNoteGetInfo(dataNote, _NOTE_DB, &db);
  UNIVERSALNOTEID unid{};
  std::memcpy(&unid, link + 24, sizeof unid);
  NOTEHANDLE note = 0;
  std::vector<std::string> names;
  if (db && NSFNoteOpenByUNID(db, &unid, 0, &note) == NOERROR && note) {
    NSFItemScan(note, GatherItemAnchors, &names);
    NSFNoteClose(note);
  }
  // As UniqueElementId makes an id of its own: folded on an HTML 4.01 page.
  const bool folded = !IsXHTML(c);
  auto key_of = [folded](std::string text) {
    if (folded)
      for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return text;
  };
  std::set<std::string> taken;
  for (const std::string& name : names) {
    const std::string base = AnchorIdFromName(name);
    std::string id = base;
    for (int n = 2; !taken.insert(key_of(id)).second; ++n) id = base + "-" + std::to_string(n);
    ids.emplace(name, id);
  }
  return ids;
}

// Whether the document a link names holds an anchor of this very name in its rich text.
bool TargetHoldsAnchor(RenderContext* c, NOTEHANDLE dataNote, const BYTE* link, const std::string& name) {
  return TargetAnchorIds(c, dataNote, link).count(name) != 0;
}

// The id a page gives its anchor `name`: on the page being rendered (`link` null) the one its
// first anchor of the name takes, which a repeat of the name does not share; on the page of
// the document `link` names, the one that page gives it.
std::string OwnAnchorId(RenderContext* c, const std::string& name, NOTEHANDLE dataNote, const BYTE* link) {
  if (!link) {
    std::string id = PageAnchorId(c, name);
    if (!id.empty()) return id;
  } else {
    const auto& ids = TargetAnchorIds(c, dataNote, link);
    if (const auto found = ids.find(name); found != ids.end()) return found->second;
  }
  return AnchorIdFromName(name);
}

// The fragment of a link to an anchor of a page the export writes: the id that page gives the
// anchor (a name that is no id, "Part two" say, is written as another id). A link taken from
// a page may hold the name with its escapes ("Part%20two"): the name is what they stand for,
// unless the linked document has an anchor named as the link writes it ("x%20y"), as a browser
// looks for the fragment as written first. The records being rendered stand for the page's
// own document (`link` null); another document's are read from its note.
std::string AnchorFragment(RenderContext* c, const std::string& anchor, NOTEHANDLE dataNote, const BYTE* link) {
  if (anchor.find('%') != std::string::npos &&
      (link ? TargetHoldsAnchor(c, dataNote, link, anchor) : PageHoldsAnchor(c, anchor)))
    return "#" + OwnAnchorId(c, anchor, dataNote, link);
  std::string name;
  for (size_t i = 0; i < anchor.size(); ++i) {
    const int byte = anchor[i] == '%' && i + 2 < anchor.size() ? HexPairValue(anchor[i + 1], anchor[i + 2]) : -1;
    if (byte > 0) {
      name += static_cast<char>(byte);
      i += 2;
    } else {
      name += anchor[i];
    }
  }
  // A link to a place the page itself lacks leads nowhere, as the page it came from did: it
  // names the place as that page wrote it, not an id made up for a name nothing carries.
  if (!link && !PageHoldsAnchor(c, name) && !PageHoldsAnchor(c, anchor)) return FragmentAsWritten(anchor);
  return "#" + OwnAnchorId(c, name, dataNote, link);
}

bool IsZero(const BYTE* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

// The position (from 1) of the link's document among the collection's entries, or 0.
int CollectionPosition(RenderContext* c, const BYTE* link) {
  if (!c->collection) return 0;
  int position = 0;
  for (tolva_collection* e = c->collection->firstEntry; e; e = e->next) {
    ++position;
    if ((e->flags & kEntryDocument) && std::memcmp(&e->link.noteUnid, link + 24, 16) == 0)
      return position;
  }
  return 0;
}

}  // namespace

bool IsLinkToCurrentNote(NOTEHANDLE note, const BYTE* link) {
  if (!note || !link) return false;
  ORIGINATORID oid{};
  // The whole UNID: its time part alone is shared by notes made in the same instant.
  if (NSFNoteGetInfo(note, _NOTE_OID, &oid) == NOERROR && std::memcmp(link + 24, &oid, 16) == 0)
    return true;
  BLOCKID item{}, value{};
  WORD type = 0;
  DWORD length = 0;
  if (NSFItemInfo(note, "$KeepSent", 9, &item, &type, &value, &length) != NOERROR || length < 20)
    return false;
  (void)type;
  const BYTE* bytes = static_cast<const BYTE*>(OSLockBlockAddress(value));
  if (!bytes) return false;
  // The value's bytes, its type word included.
  const bool same = std::memcmp(link + 32, bytes + 12, 8) == 0;
  OSUnlockBlock(value);
  return same;
}

STATUS RenderDoclink(RenderContext* c, bool icon, DWORD* selfTarget) {
  if (!c || !c->currentNode) return NOERROR;
  if (c->autoLinkStart >= 0 && IsTagOpen(c, 0, "</a>", false)) CloseAutoLink(c);
  EnsureFlowContent(c);
  const size_t linkStart = c->outUsed;
  const DWORD flushes = c->flushCount;
  bool linkForgotten = false;
  OutWrite(c, "<a href=\"");
  const LinkTexts t = ReadLink(c, c->currentNode);
  const bool epub = HasFlag(c, rflag::kEpub), kreo = HasFlag(c, rflag::kKreoLinks);
  const bool ics = HasFlag(c, rflag::kICS);
  IconKind kind = kNoIcon;
  bool documentLink = false, viewPart = false, docPart = false, relativeFile = false;
  std::string url;
  const NOTEHANDLE dataNote = c->item ? (c->item->renderNote ? c->item->renderNote : c->item->hNote) : 0;
  if (!t.found) {
    url = c->brokenLinkURL && *c->brokenLinkURL ? c->brokenLinkURL : "/";
    kind = kBrokenIcon;
  } else {
    documentLink = epub || (c->collection && c->capsuleMode != 0);
    // The document export that is writing this page names the pages of its documents.
    const TolvaCollection* run = c->collection && c->collection->exportedDocumentRef ? c->collection : nullptr;
    // A document written to a file of its own keeps its links to its own anchors too: the
    // file's name is the caller's (or the export's), so the fragment alone leads there.
    const bool ownPage = epub || kreo || (c->outputFile && !c->collection) || run;
    UNIVERSALNOTEID target{};
    std::memcpy(&target, t.link + 24, sizeof target);
    // A host that asked to answer for each link (RaiseLinkEvent=) still does.
    const bool asked = HasFlag(c, rflag::kRaiseDocLinkEvent);
    const char* exportedRef = run && !asked && !epub && !kreo ? run->exportedDocumentRef(run, &target) : nullptr;
    if (!t.anchor.empty() && ownPage && !ics && IsLinkToCurrentNote(dataNote, t.link)) {
      url = AnchorFragment(c, t.anchor, dataNote, nullptr);
      if (selfTarget) *selfTarget = 1;
      documentLink = true;
    } else if (exportedRef) {
      // Another document of the export: the file it is written to (with the anchor's id on
      // that page), or its place in the capsule.
      url = exportedRef;
      if (!t.anchor.empty() && exportedRef[0] != '#') url += AnchorFragment(c, t.anchor, dataNote, t.link);
      documentLink = true;
    } else {
      std::string scratch;
      const bool relative = HasFlag(c, rflag::kDoclinksRelative);
      int position = 0;
      if (relative) {
      } else if (c->collection) {
        position = CollectionPosition(c, t.link);
      } else if (!t.server.empty()) {
        std::string name = t.server;
        if (name.size() > 3 && strncasecmp(name.c_str(), "CN=", 3) == 0) name = name.substr(3);
        const size_t slash = name.find('/', t.server.size() > 3 && strncasecmp(t.server.c_str(), "CN=", 3) == 0 ? 0 : 1);
        if (slash != std::string::npos) name.resize(slash);
        scratch = "/" + name + "/";
      } else if (kreo) {
        scratch = "//";
      } else if (c->linkURLDirectory && *c->linkURLDirectory) {
        scratch = "/";
      }
      bool exported = false;
      const bool raise = HasFlag(c, rflag::kRaiseDocLinkEvent);
      size_t appendedAt = scratch.size();
      if (epub && position == 0) {
        scratch = c->brokenLinkURL && *c->brokenLinkURL
                      ? c->brokenLinkURL
                      : "javascript:alert('Linked%20document%20not%20included%20in%20collection');";
        appendedAt = scratch.size();
      } else if (c->collection && position && c->capsuleMode == 1) {
        char text[32];
        std::snprintf(text, sizeof text, "#capsuleDoc%d", position);
        scratch = text;
        appendedAt = scratch.size();
        documentLink = true;
      } else {
        if (c->collection && c->capsuleMode == 0 && c->collectionPrefix && *c->collectionPrefix)
          scratch += c->collectionPrefix;
        appendedAt = scratch.size();
        std::string built;
        BuildLinkURL(t.link, &built, 2419, c, &exported, epub || kreo || raise);
        scratch += built;
        if (relative && scratch.find('.') != std::string::npos && scratch.find('\\') == std::string::npos)
          relativeFile = true;
      }
      if (exported) {
        url = scratch;
      } else if (raise) {
        std::string rest = scratch.substr(appendedAt);
        size_t from = rest.find_first_not_of('/');
        rest = from == std::string::npos ? "" : rest.substr(from);
        std::string db, view, doc;
        const size_t a = rest.find('/');
        db = rest.substr(0, a);
        if (a != std::string::npos) {
          const size_t b = rest.find('/', a + 1);
          view = rest.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
          if (b != std::string::npos) doc = rest.substr(b + 1);
        }
        if (doc.size() > 32) doc.resize(32);
        if (doc.empty() && view.size() > 32) view.resize(32);
        viewPart = !view.empty();
        docPart = !doc.empty();
        auto opt = [](const std::string& s) { return s.empty() ? nullptr : s.c_str(); };
        const LinkAnswer answer = RaiseQueryLinkData(c, 0, opt(db), opt(view), opt(doc), opt(t.comment),
                                                     opt(t.server), opt(t.anchor));
        const WORD mode = answer.raised ? answer.mode : 0xFFFF;
        const char* a1 = answer.text1;
        const char* a2 = answer.text2;
        const char* a3 = answer.text3;
        if ((mode == 2 || mode == 4) && a1) {
          url = a1;
        } else if (mode == 0) {
          const std::string dir = c->linkURLDirectory ? c->linkURLDirectory : "";
          url = dir;
          if (dir.empty() || dir.back() != '/') url += "/";
          url += a1 ? a1 : "";
          if (docPart)
            url += std::string("/") + (a2 ? a2 : "") + "/" + (a3 ? a3 : "") +
                   (c->openDocumentString ? c->openDocumentString : "?OpenDocument");
          else if (viewPart)
            url += std::string("/") + (a2 ? a2 : "") + (c->openViewString ? c->openViewString : "?OpenView");
          else
            url += c->openDatabaseString ? c->openDatabaseString : "?OpenDatabase";
        }
        if (!c->collection && !t.anchor.empty() && (mode == 0 || ((mode == 2 || mode == 4) && a1)))
          url += AnchorPart(t.anchor);
      } else {
        const std::string dir = c->linkURLDirectory ? c->linkURLDirectory : "";
        if (!epub && c->capsuleMode == 0) url += dir;
        if (!dir.empty() && !epub && c->capsuleMode == 0 && dir.back() == '/' && !scratch.empty() &&
            scratch[0] == '/')
          url += scratch.substr(1);
        else {
          if (!dir.empty() && dir.back() != '/') url += "/";
          url += scratch;
        }
        if (epub || c->collection) {
          documentLink = true;
        } else {
          const char* ns = nullptr;
          for (size_t i = 0; i + 3 <= url.size(); ++i)
            if (strncasecmp(url.c_str() + i, ".ns", 3) == 0) {
              ns = url.c_str() + i;
              break;
            }
          if (ns) {
            const char* v = std::strchr(ns, '/');
            if (v && v[1]) {
              viewPart = true;
              const char* d = std::strchr(v + 1, '/');
              if (d && d[1]) docPart = true;
            }
          }
        }
        // A book's chapter gives the anchor the id its own page gives it.
        if (!t.anchor.empty() && c->capsuleMode == 0)
          url += epub && documentLink && position ? AnchorFragment(c, t.anchor, dataNote, t.link) : AnchorPart(t.anchor);
      }
    }
    if (docPart || documentLink || (relativeFile && !IsZero(t.link + 24, 16)))
      kind = t.anchor.empty() ? kDocIcon : kAnchorIcon;
    else if (viewPart || (relativeFile && !IsZero(t.link + 8, 16)))
      kind = kViewIcon;
    else if (relativeFile)
      kind = kDbIcon;
    // A calendar entry names its icon by the kind of the note link itself, as the icons it
    // carries are chosen.
    if (ics && kind == kNoIcon) {
      if (ReadDwordLE(t.link, 32) && ReadDwordLE(t.link, 36))
        kind = t.anchor.empty() ? kDocIcon : kAnchorIcon;
      else if (ReadDwordLE(t.link, 16) && ReadDwordLE(t.link, 20))
        kind = kViewIcon;
      else if (ReadDwordLE(t.link, 0) && ReadDwordLE(t.link, 4))
        kind = kDbIcon;
    }
  }
  // The URL stands in an attribute.
  std::string escaped;
  HTMLTextOptions o;
  o.dropLineEnds = true;
  o.raw = false;
  AppendHTMLText(c, url.data(), url.size(), &escaped, o);
  OutWrite(c, escaped);
  // The icon's URL.
  std::string iconURL;
  if (kind != kNoIcon) {
    const IconInfo& info = kIcons[kind];
    // The icon the caller chose (an option or the caller's icon list); the entry point fills
    // the same field with the local default, which the steps below give anyway.
    const char* option = info.option >= 0 ? c->linkIcons[info.option]
                                          : (c->brokenLinkGraphic && *c->brokenLinkGraphic ? c->brokenLinkGraphic : nullptr);
    static const char* kOptionNames[] = {"DBLinkGraphic=", "ViewLinkGraphic=", "DoclinkGraphic=",
                                         "AnchorLinkGraphic="};
    char given[8] = "";
    if (option && info.option >= 0 && std::strncmp(option, "icons/", 6) == 0 &&
        !(OptionValue(c, kOptionNames[info.option], given, sizeof given) && *given))
      option = nullptr;
    const bool local = c->localSymbols != 0;
    if (option && *option) {
      iconURL = option;
    } else if (kind != kBrokenIcon && ics && !c->mimeMode) {
      // A calendar entry carries its link icons as attachments of these names.
      iconURL = info.file;
    } else if (kind == kDocIcon && c->dataImageLimit > 1600) {
      iconURL.clear();
    } else if (kind != kBrokenIcon && c->mimeMode && !local) {
      iconURL = info.part;
      SetIconWritten(c, kind);
    } else if (kind != kBrokenIcon && ics) {
      iconURL = info.file;
    } else if (epub || local) {
      // The icon file lies in "icons" below the image folder: linked by that folder's URL.
      iconURL = (epub ? std::string() : ImageURLPrefix(c)) + "icons/" + info.file;
    } else {
      iconURL = kind == kBrokenIcon ? "/icons/actn116.gif" : std::string("/icons/") + info.file;
    }
    const bool inlineWanted = !IconWritten(c, kind) &&
                              ((kind == kAnchorIcon || kind == kBrokenIcon) ? local
                                                                            : (local || c->dataImageLimit > 1600));
    if (icon && inlineWanted && !(option && *option) && !(ics && kind != kBrokenIcon && !c->mimeMode)) {
      const std::string b64 = IconBase64(c, kind);
      if (c->dataImageLimit && b64.size() <= c->dataImageLimit) iconURL = "data:image/gif;base64," + b64;
      else WriteIconFile(c, kind);
    }
  }
  if (iconURL.empty()) iconURL = "/icons/doclink.gif";
  const bool styled = HasFlag(c, rflag::kWAICompliant) || epub || kreo || HasFlag(c, rflag::kBrisalMode);
  if (!t.comment.empty() && styled) {
    OutWrite(c, "\" title=\"");
    HTMLTextOptions to;
    to.dropLineEnds = true;
    AppendTranslatedText(c, t.comment.data(), t.comment.size(), to);
  }
  if (HasFlag(c, rflag::kDisableDoclinks)) {
    if (flushes == c->flushCount) OutTruncate(c, linkStart);
    linkForgotten = true;
  } else {
    OutWrite(c, styled ? "\" style=\"text-decoration:none;\">" : "\">");
  }
  if (icon) {
    std::string alt = kind != kNoIcon ? kIcons[kind].alt : "doclink";
    const std::string src = EscapeMarkup(iconURL);
    const char* end = c->emptyEnd;
    if (styled)
      OutWrite(c, "<img src=\"" + src + "\" alt=\"" + alt + (epub ? " icon\" style=\"border:none;\"" : " icon\" style=\"border:0;\"") + end + ">");
    else
      OutWrite(c, "<img src=\"" + src + "\" alt=\"" + alt + "\" style=\"border:0;\"" + end + ">");
    if (!linkForgotten) OutWrite(c, "</a>");
    // A book must carry every icon its pages show: the caller reads these bits back.
    if (epub && kind != kNoIcon) SetIconWritten(c, kind);
  } else if (linkForgotten) {
    // Nothing stays of the link.
  }
  c->firstParagraph = 0;
  return NOERROR;
}

STATUS RenderDoclinkElement(RenderContext* c, WORD, WORD, int icon, int) {
  return RenderDoclink(c, icon != 0, nullptr);
}

std::vector<BYTE> MimeBuiltInPictureBytes(std::string_view contentId) {
  for (int k = kAnchorIcon; k < kNoIcon; ++k)
    if (kIcons[k].part && contentId == kIcons[k].part + 4) return IconGif(static_cast<IconKind>(k));
  if (contentId == "_a_tocicon")  // a page with a bulleted list
    return DrawGif(16, 16, [](int x, int y) {
      return x == 1 || x == 14 || y == 0 || y == 15 || (y % 3 == 0 && (x == 4 || (x > 5 && x < 12)));
    });
  if (contentId == "_a_unchecked")  // an empty box
    return DrawGif(7, 7, [](int x, int y) { return x == 0 || y == 0 || x == 6 || y == 6; });
  if (contentId == "_a_checked")  // a box with a tick
    return DrawGif(7, 7, [](int x, int y) {
      return x == 0 || y == 0 || x == 6 || y == 6 || (x >= 2 && x <= 4 && (y == x || y == 6 - x + 2 - 2));
    });
  if (contentId == "_a_collapse")  // a triangle pointing down
    return DrawGif(16, 16, [](int x, int y) { return y >= 4 && y <= 11 && x >= y - 1 && x <= 16 - y; });
  return {};
}

std::vector<BYTE> LinkIconGifBytes(const char* fileName) {
  if (!fileName) return {};
  for (int k = kAnchorIcon; k < kNoIcon; ++k)
    if (std::strcmp(kIcons[k].file, fileName) == 0) return IconGif(static_cast<IconKind>(k));
  return {};
}
