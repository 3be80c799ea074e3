// Attachment links: an `a` element naming a file of the message being imported, of the
// current note ("$File/" addresses) or of an image note a view finds becomes a file hotspot,
// shown with a drawn file icon, the image note's picture, or a small built-in document icon.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "attachments/attach.h"
#include "attachments/embed.h"
#include "attachments/images.h"
#include "attachments/resources.h"
#include "attachments/scanner.h"
#include "collections/builders.h"
#include "import/context.h"
#include "import/elements.h"
#include "import/queries.h"
#include "import/records.h"
#include "import/text.h"
#include "platform/assist/assist.h"
#include "platform/idtable.h"
#include "platform/nls.h"
#include "session/memory.h"
#include "platform/note.h"
#include "platform/status.h"
#include "records/builder_support.h"
#include "records/context.h"
#include "records/emitter.h"
#include "records/signatures.h"
#include "session/messages.h"
#include "tolva/rtitem.h"

using html::html_node;

namespace {

// A small document picture, 13 x 11 pixels.
const BYTE kLinkIcon[139] = {
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x0D, 0x00, 0x0B, 0x00, 0x81, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00,
    0x00, 0x80, 0x80, 0x80, 0xC0, 0xC0, 0xC0, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x0D, 0x00, 0x0B, 0x00, 0x00, 0x02,
    0x51, 0x44, 0x98, 0x30, 0x61, 0xC2, 0x84, 0x09, 0x01, 0x06, 0x04, 0x08, 0x10, 0x20, 0xC6, 0x80, 0x08, 0x01,
    0x02, 0x04, 0x08, 0x70, 0x21, 0xC0, 0x80, 0x12, 0x25, 0x4A, 0x14, 0x18, 0x10, 0x21, 0x40, 0x80, 0x00, 0x01,
    0x22, 0x04, 0x18, 0x50, 0xA2, 0x44, 0x89, 0x02, 0x03, 0x22, 0x04, 0x08, 0x10, 0x20, 0x40, 0x84, 0x00, 0x03,
    0x4A, 0x94, 0x28, 0x51, 0x60, 0x40, 0x84, 0x00, 0x01, 0x02, 0x04, 0x88, 0x10, 0x60, 0x40, 0x80, 0x00, 0x01,
    0x02, 0x0C, 0x88, 0x30, 0x61, 0xC2, 0x84, 0x09, 0x13, 0xA2, 0x00, 0x21, 0xFE, 0x0F, 0x78, 0x78, 0x78, 0x78,
    0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x00, 0x3B};

constexpr size_t kCaptionMax = 255;
constexpr DWORD kIconBlock = 65342;

// At most kCaptionMax bytes, cut at a whole LMBCS character.
std::string Caption(std::string text) {
  if (text.size() > kCaptionMax) text.resize(LmbcsFitBytes(text, kCaptionMax));
  return text;
}

bool HasAttachment(NOTEHANDLE note, const std::string& name) {
  if (!note || name.empty()) return false;
  std::string copy = name;
  copy.resize(copy.size() + 1);
  return AttachmentExists(note, copy.data(), copy.size(), 0, 0) != 0;
}

// The picture the content shows: down the chain of first children, over text nodes that have
// a next sibling.
html_node* ContentImage(html_node* node) {
  for (html_node* n = node->content; n;) {
    if (n->type == html::node_text && n->next) {
      n = n->next;
      continue;
    }
    if (IsElementNamed(n, "img")) return n;
    n = n->content;
  }
  return nullptr;
}

// The "*.icon.gif" attachment a picture's src names (the text after its last "/"), or "".
std::string IconAttachment(const ImportContext* im, const html_node* img) {
  const char* src = GetAttributeValue(img, "src");
  if (!src || std::strlen(src) <= 9 || FindNoCase(src, ".icon.gif") == std::string::npos) return {};
  const char* slash = std::strrchr(src, '/');
  return ImportTextToLmbcs(im, slash ? slash + 1 : src);
}

// The custom picture of FileIcon= (an image resource of the database) as "CUSTOM," base64.
std::string CustomIcon(ImportContext* im, const std::string& resource) {
  if (resource.empty() || !im->resource_db) return {};
  int large = 0;
  char* text = EncodeImageResourceBase64(im->session, im->resource_db, resource.c_str(), nullptr,
                                         nullptr, &large, "CUSTOM,", 0, false);
  if (!text) return {};
  std::string out = text;
  if (large)
    std::free(text);
  else
    TOLVA_FREE(im->session, text);
  return out;
}

std::string Extension(const std::string& caption) {
  const size_t dot = caption.rfind('.');
  return dot == std::string::npos ? std::string() : caption.substr(dot);
}

// A name field of the attachment list (255 bytes and the terminator), cut at a whole
// character of its set.
void SetListName(char* field, const std::string& text, bool lmbcs) {
  size_t n = std::min<size_t>(text.size(), 255);
  if (lmbcs) {
    n = LmbcsFitBytes(text, n);
  } else {
    while (n < text.size() && n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

// The entry of the item's attachment list a message's file link stands for: the entry of that
// file name (any case) whose display name is still open (it takes the link's caption) or is
// the caption. The entry is marked used. `fileText` and `captionText` are in the page's text
// (the set the list's converted names are in), `caption` in LMBCS. Null when none matches.
MimeAttachmentNode* ListedMessageFile(ImportContext* im, const std::string& fileText,
                                      const std::string& captionText, const std::string& caption) {
  TolvaRTItem* item = ImportItem(im);
  if (!item || !item->state || fileText.empty()) return nullptr;
  char shown[256];
  SetListName(shown, captionText, false);
  for (MimeAttachmentNode* e = item->state->mimeAttachments; e; e = e->next) {
    if (strcasecmp(e->convertedSecondName, fileText.c_str()) != 0) continue;
    if (!e->convertedFirstName[0]) {
      std::memcpy(e->convertedFirstName, shown, sizeof shown);
      SetListName(e->firstName, caption, true);
    } else if (std::strcmp(shown, e->convertedFirstName) != 0) {
      continue;
    }
    e->used = 1;
    return e;
  }
  return nullptr;
}

// The entry of the item's attachment list a link to a file of the note stands for: the entry
// of that file name (any case) whose display name, or when it has none its file name, is the
// caption (LMBCS, case counts). The entry is marked used. Null when none matches.
MimeAttachmentNode* ListedNoteFile(ImportContext* im, const std::string& fileText, const std::string& caption) {
  TolvaRTItem* item = ImportItem(im);
  if (!item || !item->state || fileText.empty()) return nullptr;
  for (MimeAttachmentNode* e = item->state->mimeAttachments; e; e = e->next) {
    if (strcasecmp(e->convertedSecondName, fileText.c_str()) != 0) continue;
    if (caption != (e->firstName[0] ? e->firstName : e->convertedSecondName)) continue;
    e->used = 1;
    return e;
  }
  return nullptr;
}

// The file hotspot of a message's or the note's file: a file the item's attachment list knows
// (`listed`) keeps the list's stored and display names. Once drawn, the link's children are
// passed over and the icon picture it carried (`icon`, if any) is removed with the import.
STATUS EmitListedFile(ProcessingContext* pass, ImportContext* im, const std::string& file,
                      const std::string& caption, const MimeAttachmentNode* listed, bool fromHotspot,
                      const std::string& icon) {
  std::string stored = file, display = caption;
  if (listed) {
    stored = listed->secondName;
    display = listed->firstName[0] ? listed->firstName : listed->secondName;
  }
  bool drawn = false;
  const STATUS st = EmitFileHotspot(pass, im, stored, display, fromHotspot, caption, {}, &drawn);
  if (drawn && !icon.empty()) {
    NoteEdit remove;
    remove.kind = NoteEdit::kRemoveAttachment;
    remove.name = icon;
    im->note_edits.push_back(std::move(remove));
  }
  if (drawn) im->skip_children = true;
  return st;
}

// Form 4: a file of the MIME message (or of the note) by the server's attachment address.
bool MessageFile(ProcessingContext* pass, ImportContext* im, html_node* node, const std::string& href,
                 const std::string& title, const std::string& unid, STATUS* status) {
  static const char kPrefix[] = "xsp/.ibmmodres/vuzode/OpenAttachment/";
  if (strncasecmp(href.c_str(), kPrefix, sizeof kPrefix - 1) != 0) return false;
  const size_t slash = href.rfind('/');
  if (href.find('?') != std::string::npos || unid.empty() || FindNoCase(href, unid) == std::string::npos) return false;
  const std::string fileText = href.substr(slash + 1);
  const std::string file = ImportTextToLmbcs(im, fileText);
  if (!FindMimePartByName(im->mime_parts, file) && !HasAttachment(ImportNote(im), file)) return false;
  // The caption in LMBCS and as the page has it (the attachment list compares the latter).
  std::string caption, captionText;
  if (title.find('.') != std::string::npos) {
    caption = Caption(title);
    captionText = GetAttributeValue(node, "title");
  }
  std::string icon;
  if (html_node* img = ContentImage(node)) {
    im->in_file_hotspot = true;
    const std::string alt = AttributeLmbcs(im, img, "alt");
    if (caption.empty() && !alt.empty()) {
      caption = Caption(alt);
      captionText = GetAttributeValue(img, "alt");
    }
    icon = IconAttachment(im, img);
  }
  if (caption.empty()) {
    caption = Caption(file);
    captionText = fileText;
  }
  *status = EmitListedFile(pass, im, file, caption, ListedMessageFile(im, fileText, captionText, caption),
                           im->in_file_hotspot, icon);
  return true;
}

// Form 5: a file of the current note.
bool NoteFile(ProcessingContext* pass, ImportContext* im, html_node* node, const std::string& href,
              const std::string& unid, STATUS* status) {
  if (!im->auto_attach_files) return false;
  const size_t at = FindNoCase(href, "$File/");
  if (at == std::string::npos || href.find('?') != std::string::npos || unid.empty() ||
      FindNoCase(href, unid) == std::string::npos)
    return false;
  const std::string file = ImportTextToLmbcs(im, href.substr(at + 6));
  if (!HasAttachment(ImportNote(im), file)) return false;
  std::string caption = Caption(file);
  im->in_file_hotspot = true;
  std::string icon;
  for (html_node* n = node->content; n; n = n->content) {
    if (IsElementNamed(n, "img")) {
      const std::string alt = AttributeLmbcs(im, n, "alt");
      if (!alt.empty() && file.compare(0, caption.size(), caption) == 0) caption = Caption(alt);
      icon = IconAttachment(im, n);
      break;
    }
    if (n->type == html::node_text && n->end > n->start) {
      const std::string text = TextNodeToLmbcs(im, n, nullptr, true, 0);
      if (!text.empty()) {
        caption = Caption(text);
        break;
      }
    }
  }
  *status = EmitListedFile(pass, im, file, caption, ListedNoteFile(im, href.substr(at + 6), caption), true, icon);
  return true;
}

// Form 6: a file kept in an image note that the image view finds by key.
bool ImageNoteFile(ProcessingContext* pass, ImportContext* im, html_node* node, const std::string& href,
                   STATUS* status) {
  if (!im->auto_attach_files || im->image_view.empty() || im->base_path.empty()) return false;
  const size_t file = FindNoCase(href, "$File");
  const size_t view = FindNoCase(href, im->image_view);
  if (file == std::string::npos || view == std::string::npos || FindNoCase(href, im->base_path) == std::string::npos)
    return false;
  std::string key;
  if (view < file) {
    const size_t from = view + im->image_view.size() + 1;
    if (from < file) key = href.substr(from, file - 1 - from).substr(0, 31);
  }
  TolvaRTItem* item = ImportItem(im);
  const NOTEHANDLE current = ImportNote(im);
  std::string stored;
  NOTEHANDLE imageNote = 0;
  NOTEID imageNoteId = 0;
  DHANDLE table = 0;
  if (item && item->hDb && !key.empty() &&
      FindImageNotes(im, item->hDb, im->image_view.c_str(), key.c_str(), &table) == NOERROR) {
    NOTEID id = 0;
    if (table && IDScan(table, TRUE, &id) && NSFNoteOpen(item->hDb, id, 0, &imageNote) == NOERROR) {
      imageNoteId = id;
      char name[256] = "";
      // The file is copied in only when the import succeeds; the name it will take is free
      // in the note and among the copies this import has queued already.
      std::vector<std::string> queued;
      for (const NoteEdit& e : im->note_edits)
        if (e.kind == NoteEdit::kCopyAttachment) queued.push_back(e.text);
      std::string unique;
      if (AttachmentExists(imageNote, name, sizeof name, 1, 0) && current &&
          ChooseUniqueAttachmentName(current, name, &unique, &queued) && unique.size() < kUniqueNameSize) {
        NoteEdit copy;
        copy.kind = NoteEdit::kCopyAttachment;
        copy.name = name;
        copy.text = unique;
        copy.db = item->hDb;
        copy.note_id = id;
        im->note_edits.push_back(std::move(copy));
        stored = unique;
      }
    } else {
      TraceLine(3, "Resolved as note id but no note id");
    }
  }
  if (table) IDDestroyTable(table);
  const size_t named = FindNoCase(href, "/$File/");
  std::string caption = named == std::string::npos ? std::string() : Caption(ImportTextToLmbcs(im, href.substr(named + 7)));
  bool image = false;
  bool icon = false;
  // The content in order: a node's next sibling first, its first child when it has none.
  for (html_node* n = node->content; n; n = n->next ? n->next : n->content) {
    if (n->type == html::node_text && n->end > n->start) {
      const std::string text = TextNodeToLmbcs(im, n, nullptr, true, 0);
      if (!text.empty()) {
        caption = Caption(text);
        break;
      }
    }
    if (IsElementNamed(n, "img")) {
      image = true;
      const char* src = GetAttributeValue(n, "src");
      icon = src && FindNoCase(src, "vwicn005.gif") != std::string::npos;
    }
  }
  im->in_file_hotspot = icon;
  bool drawn = false;
  std::string custom;
  if (icon) {
    PropertyReader p(im->options.c_str());
    if (!p.NonEmpty("FileIcon=")) custom = CustomIcon(im, "custom/fileicon/" + Extension(caption).substr(Extension(caption).empty() ? 0 : 1) + ".gif");
  }
  *status = EmitFileHotspot(pass, im, stored, caption, icon, caption, custom, &drawn);
  if (!*status && !icon) {
    if (image && imageNote) {
      WORD type = kImageTypeGif;
      *status = EmbedAttachedImage(item->hDb, imageNote, "icon.gif", type, pass, 0, 0, nullptr, nullptr,
                                   nullptr, nullptr, nullptr);
      if (!*status && !(im->option_flags & kImportPreserveImageNotes)) {
        NoteEdit e;
        e.kind = NoteEdit::kDeleteNote;
        e.db = item->hDb;
        e.note_id = imageNoteId;
        im->note_edits.push_back(e);
      }
    } else if (!image) {
      *status = EmitBuiltInLinkIcon(pass);
    }
  }
  if (drawn) im->skip_children = true;
  if (imageNote) NSFNoteClose(imageNote);
  return true;
}

}  // namespace

STATUS EmitBuiltInLinkIcon(ProcessingContext* pass) {
  return AppendImageRecords(kLinkIcon, sizeof kLinkIcon, kImageTypeGif, &pass->writer, 13, 11, nullptr, nullptr,
                            nullptr, nullptr, nullptr, 1);
}

STATUS EmitFileHotspot(ProcessingContext* pass, ImportContext* im, const std::string& stored,
                       const std::string& display, bool icon, const std::string& caption,
                       const std::string& customIcon, bool* drawn) {
  *drawn = false;
  WriterContext* writer = &pass->writer;
  STATUS st = EmitBeginRecord(SIG_CD_V4HOTSPOTBEGIN, 0, writer);
  if (st) return st;
  RecordBytes r(12);
  r.SetWord(4, 4);
  r.SetDword(6, 8);
  std::string data = stored;
  data += '\0';
  data += display;
  data += '\0';
  r.SetWord(10, static_cast<WORD>(data.size()));
  r.Append(data);
  if ((st = EmitWordRecord(r, SIG_CD_HOTSPOTBEGIN, writer))) return st;
  im->link_open = true;
  im->link_end = SIG_CD_HOTSPOTEND;
  if (!icon) return NOERROR;
  PropertyReader p(im->options.c_str());
  std::string custom = p.NonEmpty("FileIcon=") ? CustomIcon(im, p.Get("FileIcon=")) : customIcon;
  std::vector<BYTE> block(kIconBlock + 64);
  DWORD size = kIconBlock;
  WORD width = 0, height = 0;
  const std::string ext = Extension(caption);
  st = AnnotateGifToBuffer(custom.empty() ? nullptr : custom.c_str(), caption.c_str(), block.data(), &size, 1, 12,
                           ext.empty() ? nullptr : ext.c_str(), nullptr,
                           im->icon_font.empty() ? nullptr : im->icon_font.c_str(), &width, &height);
  if (!st) {
    GetGIFSize(block.data(), size, &width, &height);
    st = AppendImageRecords(block.data(), size, kImageTypeGif, writer, width, height, nullptr, nullptr, nullptr,
                            nullptr, nullptr, 1);
  }
  if (st) {
    // The link keeps its own content instead of the icon.
    im->in_file_hotspot = false;
    return NOERROR;
  }
  *drawn = true;
  return NOERROR;
}

bool ConvertAttachmentLink(ProcessingContext* pass, ImportContext* im, html_node* node, const std::string& href,
                           const std::string& title, const std::string& unid, STATUS* status) {
  return MessageFile(pass, im, node, href, title, unid, status) || NoteFile(pass, im, node, href, unid, status) ||
         ImageNoteFile(pass, im, node, href, status);
}

const ImportMimePart* FindMimePartByName(const ImportMimeParts* parts, const std::string& name) {
  if (!parts || name.empty()) return nullptr;
  for (const ImportMimePart& p : *parts)
    if (p.in_use && (p.file_name == name || p.content_name == name)) return &p;
  return nullptr;
}

const ImportMimePart* FindMimePartById(const ImportMimeParts* parts, const std::string& id) {
  if (!parts || id.empty()) return nullptr;
  for (const ImportMimePart& p : *parts)
    if ((!p.content_id.empty() && strcasecmp(p.content_id.c_str(), id.c_str()) == 0) ||
        (!p.content_name.empty() && strcasecmp(p.content_name.c_str(), id.c_str()) == 0) ||
        (!p.file_name.empty() && strcasecmp(p.file_name.c_str(), id.c_str()) == 0))
      return &p;
  return nullptr;
}

namespace {

// What strcasecmp compares of a text: its bytes up to the first NUL, ASCII letters folded.
std::string IdKey(const std::string& id) {
  std::string key(id.c_str());
  for (char& ch : key)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return key;
}

}  // namespace

MimePartIds::MimePartIds(const ImportMimeParts* parts) {
  if (!parts) return;
  for (const ImportMimePart& p : *parts)
    for (const std::string* id : {&p.content_id, &p.content_name, &p.file_name})
      if (!id->empty()) byId_.emplace(IdKey(*id), &p);
}

const ImportMimePart* MimePartIds::Find(const std::string& id) const {
  if (id.empty()) return nullptr;
  const auto found = byId_.find(IdKey(id));
  return found == byId_.end() ? nullptr : found->second;
}
