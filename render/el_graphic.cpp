// Graphics: a graphic of rich text as an img element. The source is the graphic's own image
// (inline data under the DataImages= limit, a file written to the image folder, a URL a Notes
// web server answers, a MIME part), an image resource it names, or the src= of its HTML
// attributes. Every img carries an alt text: its alt-text record's, else, with WAICompliant=,
// one that names the picture (its kind, the attachment it stands for, the image resource),
// else an empty one. A graphic whose image the chosen handling cannot write is left out rather
// than written without a source.
//
// Files: names from data become safe base names (nothing lands outside the image folder); a
// file is written under a temporary name and renamed, and a failed write removes it and its
// status reaches the caller.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

#include "attachments/export.h"
#include "attachments/images.h"
#include "attachments/resources.h"
#include "platform/database.h"
#include "platform/files.h"
#include "platform/note.h"
#include "platform/status.h"
#include "records/le.h"
#include "records/records.h"
#include "render/attributes.h"
#include "render/context.h"
#include "render/el_events.h"
#include "render/el_hotspot.h"
#include "render/elements.h"
#include "render/output.h"
#include "render/tagstack.h"
#include "render/text.h"
#include "render/pipeline.h"
#include "session/base64.h"
#include "session/md5.h"
#include "session/memory.h"
#include "session/messages.h"
#include "session/notesaccess.h"
#include "platform/ini.h"
#include "session/propstring.h"
#include "session/session.h"
#include "tolva/collection.h"
#include "tolva/rtitem.h"

namespace {

WORD WordAt(const RecordNode* n, size_t at) { return RecordWord(n, at); }
DWORD DwordAt(const RecordNode* n, size_t at) { return RecordDword(n, at); }

// The records of a graphic: from the graphic record to the first END, text record or chain end.
bool EndsGraphic(const RecordNode* n) {
  return n->signature == SIG_CD_END || n->signature == SIG_CD_TEXT || n->signature == SIG_CD_BIDI_TEXT;
}

struct Graphic {
  RecordNode* record = nullptr;
  RecordNode* header = nullptr;     // 125
  RecordNode* bitmap = nullptr;     // 149
  RecordNode* caption = nullptr;
  RecordNode* alt = nullptr;
  RecordNode* wrap = nullptr;
  RecordNode* align = nullptr;
  RecordNode* storage = nullptr;
  RecordNode* border = nullptr;
  RecordNode* attributes = nullptr;
  RecordNode* resource = nullptr;   // the first image resource reference
  RecordNode* map = nullptr;        // the image map record
  WORD type = 1;
  std::string other;                // other attributes of the attributes record
  // The picture of a graphic without an image run of its own (a bitmap, or a file a storage
  // link names), read when a source needs its bytes.
  bool pictureRead = false;
  STATUS pictureStatus = NOERROR;
  std::vector<BYTE> picture;
  WORD pictureType = 1;
};

const char* Subtype(WORD type) { return type == 1 ? "gif" : type == 3 ? "png" : "jpeg"; }
const char* Extension(WORD type) { return type == 1 ? "gif" : type == 3 ? "png" : "jpg"; }
// The word an accessible page's alt text names the image type with.
const char* AltWord(WORD type) { return type == 1 ? "GIF" : type == 3 ? "PNG" : "JPEG"; }

// A storage link of kind 1: the picture is kept in an attachment of the note.
bool AttachmentKept(const Graphic& g) { return g.storage && WordAt(g.storage, 4) == 1; }

// A graphic whose picture is not an image run but can be made one: a bitmap (converted to GIF),
// or the file a storage link of kind 1 names.
bool HasOtherPicture(const Graphic& g) {
  return !g.header && ((g.bitmap && !IsBitmapPlaceholder(g.bitmap)) || AttachmentKept(g));
}

// A name from data as a base name: no folder parts, no characters that leave a path or an
// attribute, never "." or "..".
std::string SafeBaseName(std::string name) {
  const size_t bar = name.find('|');
  if (bar != std::string::npos) name.resize(bar);
  for (char& ch : name)
    if (ch == '/' || ch == '\\' || ch == ':' || ch == '"' || ch == '\'' || ch == '<' || ch == '>' ||
        static_cast<unsigned char>(ch) < 0x20)
      ch = '_';
  while (!name.empty() && name[0] == '.') name.erase(0, 1);
  return name;
}


}  // namespace

bool GraphicPosition(const RecordList* list, const RecordNode* graphic, int* value, DWORD* offset) {
  *value = 0;
  *offset = 0;
  if (!graphic) return false;
  if (const RecordGraphicPosition* p = graphic->graphicSide()) {
    *value = p->valueNumber;
    *offset = p->offset;
    return true;
  }
  // A graphic added since the load: its place in the values the list holds now (the end of
  // its record, where its image begins), counted in the value whose records take its number,
  // or in the last value for one added after them.
  const RecordSegment* segment = list ? list->firstSegment : nullptr;
  while (segment && segment->next && segment->lastRecord < graphic->number) segment = segment->next;
  if (segment && graphic->number >= segment->firstRecord) {
    *value = segment->number;
    *offset = SumRecordSizesBefore(nullptr, segment, graphic);
    return false;
  }
  // A chain without values: its place in the chain as one value.
  DWORD at = 2;
  for (const RecordNode* n = graphic; n; n = n->previous) at += (n->length + 1u) & ~1u;
  *offset = at;
  return false;
}

std::string MimeGraphicContentId(const RecordNode* graphic, WORD imageType, std::string_view unid,
                                 const RecordList* list) {
  int value = 0;
  DWORD offset = 0;
  GraphicPosition(list, graphic, &value, &offset);
  const std::string tail(unid.size() > 16 ? unid.substr(16) : unid);
  return FormatText("_%d_%.6d%.6X%s", imageType == 1 ? 1 : imageType == 3 ? 3 : 2, value, offset, tail.c_str());
}

std::string MimeResourceContentId(std::string_view name) {
  std::string id(name);
  for (char& ch : id)
    if (ch == '/' || ch == '\\') ch = '_';
  return id;
}

std::string MimeAttachmentContentId(std::string_view name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string id;
  for (const char ch : name) {
    const unsigned char b = static_cast<unsigned char>(ch);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '.' || b == '_' || b == '-') {
      id += ch;
    } else {
      id += '%';
      id += kHex[b >> 4];
      id += kHex[b & 15];
    }
  }
  return id;
}

std::string MimeFileContentId(std::string_view name, std::string_view documentUnid) {
  std::string id = MimeAttachmentContentId(name);
  if (!documentUnid.empty()) id += "@" + std::string(documentUnid);
  return id;
}

namespace {

// The note the rendering reads (its data note, else the item's own).
NOTEHANDLE RenderedNote(const RenderContext* c) {
  return c->item ? (c->item->renderNote ? c->item->renderNote : c->item->hNote) : 0;
}

// The picture of a graphic without an image run (HasOtherPicture), read once: its bytes and
// type, or the status that kept it from being had (logged; the page goes on without it).
const std::vector<BYTE>* OtherPicture(RenderContext* c, Graphic& g) {
  if (!g.pictureRead) {
    g.pictureRead = true;
    g.pictureStatus = ReadGraphicPicture(c->session, RenderedNote(c), g.record, &g.picture, &g.pictureType);
    if (g.pictureStatus) LogRenderingProblem(c, "the picture of a graphic cannot be read", g.pictureStatus);
  }
  return g.pictureStatus ? nullptr : &g.picture;
}

// The records the rendering reads: the item's loaded list.
const RecordList* RenderedList(const RenderContext* c) {
  return c->item && c->item->state ? c->item->state->loadedList : nullptr;
}

// The value index and byte offset of a graphic (or bitmap header) inside the item's stored
// values; true when the load noted them.
bool Position(const RenderContext* c, const RecordNode* graphic, int* value, DWORD* offset) {
  return GraphicPosition(RenderedList(c), graphic, value, offset);
}

// The database path relative to the data folder, with "/" separators.
std::string RelativeDatabasePath(const RenderContext* c) {
  std::string path = c->item && c->item->filePath ? c->item->filePath : "";
  const std::string data(gWorkingFolder, gWorkingFolderLength);
  if (!data.empty() && path.size() >= data.size() && strncasecmp(path.c_str(), data.c_str(), data.size()) == 0) {
    path = path.substr(data.size());
    if (!path.empty() && (path[0] == '/' || path[0] == '\\')) path.erase(0, 1);
  }
  for (char& ch : path)
    if (ch == '\\') ch = '/';
  const size_t bang = path.find("!!");
  if (bang != std::string::npos) path = path.substr(bang + 2);
  return path;
}


std::string ItemName(const RenderContext* c) {
  return c->item && c->item->itemName ? SafeBaseName(c->item->itemName) : "Body";
}

// The image data of the graphic (its segments after the header).
std::vector<BYTE> ImageBytes(const RecordNode* header) {
  std::vector<BYTE> out;
  for (const RecordNode* s = FirstImageSegment(header); s && s->signature == kImageSigSegment; s = s->next) {
    const DWORD end = ImageSegmentEnd(s);
    if (end > kImageSegmentDataOffset) out.insert(out.end(), s->bytes + kImageSegmentDataOffset, s->bytes + end);
  }
  return out;
}

// The name field of an attributes record ("" when it has none).
std::string AttributeName(const RecordNode* attributes) {
  size_t at = 26;
  for (int i = 0; i < 5; ++i) at += WordAt(attributes, 4 + 2 * i);
  const WORD length = WordAt(attributes, 14);
  if (!length || at + length > attributes->length) return std::string();
  return std::string(reinterpret_cast<const char*>(attributes->bytes) + at, length);
}

// A caption record among the graphic's records, up to the end of its bracket or hotspot.
bool HasCaptionRecord(const RecordNode* graphic) {
  for (const RecordNode* n = graphic; n; n = n->next) {
    if (n->signature == 0xFF76) return true;
    if (n->signature == SIG_CD_END || n->signature == SIG_CD_HOTSPOTEND || n->signature == SIG_CD_V4HOTSPOTEND)
      return false;
  }
  return false;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The image folder (created once per rendering); "" when it cannot be made.
std::string ImageFolder(RenderContext* c) {
  if (!c->imageDirectory || !*c->imageDirectory) return std::string(gWorkingFolder, gWorkingFolderLength);
  // Bit 1: the image folder exists (bit 2 is the attachment folder's).
  if (!(c->imageDirCreated & 1)) {
    if (!CreateDirectoryPath(c->imageDirectory)) return std::string();
    c->imageDirCreated |= 1;
  }
  return c->imageDirectory;
}

// Inline data: the image's base64 text straight into the output.
STATUS WriteInline(RenderContext* c, const Graphic& g) {
  OutWrite(c, FormatText("data:image/%s;base64,", Subtype(g.type)));
  Base64Sink sink;
  sink.capacity = 8192;
  sink.context = c;
  sink.deliver = [](void* context, const char* text, DWORD length) -> STATUS {
    RenderContext* rc = static_cast<RenderContext*>(context);
    return OutWrite(rc, text, length) ? NOERROR : rc->failStatus;
  };
  std::vector<char> buffer(sink.capacity);
  DWORD left = 0;
  const STATUS s = Base64EncodeImageToFile(c->session, buffer.data(), sink.capacity, g.header, nullptr,
                                           1, false, &sink, &left);
  if (left) OutWrite(c, buffer.data(), left);
  OutWrite(c, "\"");
  return s;
}

// Inline data from a picture's bytes, written in pieces the pipeline can hand on.
void WriteBytesInline(RenderContext* c, WORD type, const std::vector<BYTE>& bytes) {
  OutWrite(c, FormatText("data:image/%s;base64,", Subtype(type)));
  const std::string text = Base64Text(c, bytes.data(), bytes.size());
  for (size_t at = 0; at < text.size(); at += 1024) OutWrite(c, text.data() + at, std::min<size_t>(1024, text.size() - at));
  OutWrite(c, "\"");
}

// The file and URL of the graphic's image on disk: its image run, its bitmap as a GIF, or the
// file a storage link names. A picture that cannot be had leaves both empty.
STATUS WriteToDisk(RenderContext* c, Graphic& g, std::string* url, bool* drawn, std::string* alt) {
  const std::string folder = ImageFolder(c);
  if (folder.empty()) return ERR_FILE;
  const std::string prefix = ImageURLPrefix(c);
  int value = 0;
  DWORD offset = 0;
  Position(c, g.record, &value, &offset);
  const std::string item = ItemName(c);
  // The icon of a file attachment whose hotspot has a caption record is drawn again with the
  // file's name under it (unless the attachment caption shows the name) and saved as a GIF.
  STATUS status = NOERROR;
  std::vector<BYTE> icon;
  const FileHotspotOpen* f = ActiveFileHotspot(c);
  if (f && f->linkWritten && !f->captionText.empty() && !HasFlag(c, rflag::kUseAttachCaption) &&
      HasCaptionRecord(g.record)) {
    std::string base;
    const WORD type = g.header ? WordAt(g.header, 6) : 0;
    if (g.header && g.header == g.record->next && (type == 1 || type == 2)) {
      const std::vector<BYTE> own = ImageBytes(g.header);
      base = std::string(type == 1 ? "GIF," : "JPEG,") + Base64Text(c, own.data(), own.size());
    }
    WORD width = 0, height = 0;
    status = DrawAttachmentIcon(c, f->displayName, base, &icon, &width, &height);
    *drawn = !icon.empty();
  }
  const std::vector<BYTE>* other = nullptr;
  if (!*drawn && !g.header) {
    other = OtherPicture(c, g);
    if (!other) return status;
  }
  const WORD type = other ? g.pictureType : g.type;
  const char* ext = *drawn ? "gif" : Extension(type);
  std::string file, link;
  char digest[40] = "";
  std::string name;
  if (HasFlag(c, rflag::kImageUseName) && g.attributes) {
    name = SafeBaseName(AttributeName(g.attributes));
    if (!name.empty() && (name.size() < 4 || name.find('.') == std::string::npos)) name += std::string(".") + ext;
  }
  if (!name.empty()) {
    file = folder + "/" + name;
    link = prefix + name;
  } else if (HasFlag(c, rflag::kImageMD5AsName) &&
             (*drawn  ? Md5DigestHex(icon.data(), icon.size(), digest, sizeof digest)
              : other ? Md5DigestHex(other->data(), other->size(), digest, sizeof digest)
                      : Md5ImageDigestHex(g.header, digest, sizeof digest)) == NOERROR) {
    file = folder + "/" + digest + "." + ext;
    link = prefix + digest + "." + ext;
  } else if (HasFlag(c, rflag::kImageUNIDAsFolder) || HasFlag(c, rflag::kImageMD5AsName)) {
    const std::string unid = SafeBaseName(c->uniqueId[0] ? c->uniqueId : DataNoteUnid(c));
    std::string dir = folder + "/" + unid;
    CreateDirectoryPath(dir.c_str());
    if (HasFlag(c, rflag::kImageUNIDFldAsFolder)) {
      dir += "/" + item;
      CreateDirectoryPath(dir.c_str());
      file = dir + FormatText("/%d_%x.%s", value, offset, ext);
      link = prefix + unid + "/" + item + FormatText("/%d_%x.%s", value, offset, ext);
    } else {
      file = dir + "/" + item + FormatText("_%d_%x.%s", value, offset, ext);
      link = prefix + unid + "/" + item + FormatText("_%d_%x.%s", value, offset, ext);
    }
  } else if (HasFlag(c, rflag::kImageUNIDAsPrefix)) {
    const std::string base = DataNoteUnid(c) + "_" + item + FormatText("_%d_%x.%s", value, offset, ext);
    file = folder + "/" + base;
    link = prefix + base;
  } else {
    std::string dir = folder;
    std::string sub = c->defaultSubdirectory && *c->defaultSubdirectory ? SafeBaseName(c->defaultSubdirectory) : "";
    if (!sub.empty()) {
      dir += "/" + sub;
      CreateDirectoryPath(dir.c_str());
    }
    const std::string base = item + FormatText("_%d_%x.%s", value, offset, ext);
    file = dir + "/" + base;
    // The folder is named after the page, whose name may hold "#", "%" or blanks.
    link = prefix + PercentEncodedPath((sub.empty() ? "" : sub + "/") + base);
  }
  bool named = false;  // the caller's names event chose the file
  if (HasFlag(c, rflag::kRaiseImageNames)) {
    const std::string kind = std::string("Image,") + ext + (f && f->linkWritten ? ",FileIcon" : "");
    const LinkAnswer a = RaiseQueryExportNames(c, kind.c_str(), file.c_str(), link.c_str());
    // The host's answer is trusted: it names the file and the URL, and the folders along the
    // file's path are made for it.
    named = a.text1 != nullptr;
    if (a.text1) file = a.text1;
    if (a.text2) link = a.text2;
    const size_t cut = file.find_last_of('/');
    if (cut != std::string::npos && cut > 0) CreateDirectoryPath(file.substr(0, cut).c_str());
  }
  *url = link;
  if (HasFlag(c, rflag::kWAICompliant)) *alt = FormatText("Inline %s image", *drawn ? "GIF" : AltWord(type));
  if (HasFlag(c, rflag::kImageNoOverwrite) && FileExists(file)) return status;
  const std::vector<BYTE> bytes = *drawn ? icon : other ? *other : ImageBytes(g.header);
  if (bytes.empty()) return status;
  // Whole or not at all; a new file is noted in the rendering's FileRun. The names come from
  // the item and the record's place, so another page's picture (or a file of the user's) may
  // have one already: a file this run did not write is left alone and the picture takes a free
  // name, unless the options ask for overwriting or the caller chose the file.
  if (named || HasFlag(c, rflag::kImageOverwrite)) {
    const STATUS written = WriteFileReplacing(file, bytes.data(), bytes.size());
    return written ? written : status;
  }
  std::string placed;
  const STATUS written = WriteFileKeepingOthers(file, bytes.data(), bytes.size(), &placed);
  if (written) return written;
  if (placed != file) *url = LinkWithName(*url, file.substr(file.rfind('/') + 1), placed.substr(placed.rfind('/') + 1));
  return status;
}

// The URL a Notes web server answers for the graphic's image (a MIME part, a book's picture),
// and in `alt` the alt text it gets without an alt-text record when output is accessible.
std::string ServerURL(RenderContext* c, const Graphic& g, std::string* alt) {
  const std::string base = c->inPlaceImageURLDirectory ? c->inPlaceImageURLDirectory : "/" + RelativeDatabasePath(c);
  const char* open = c->openElementString ? c->openElementString : "?OpenElement&FieldElemFormat=";
  int value = 0;
  DWORD offset = 0;
  const bool noted = Position(c, g.record, &value, &offset);
  const std::string item = ItemName(c);
  // A book keeps its pictures in one folder; a member at the book's root names it without
  // climbing (EPubImageFolder=). The book takes the bytes of each picture named so from the
  // graphic (its image run, its bitmap as a GIF, the file its storage link names).
  auto bookName = [&]() {
    char folder[kPropertyValueSize] = "";
    const bool given = OptionValue(c, "EPubImageFolder=", folder, sizeof folder) && *folder;
    return (given ? std::string(folder) : std::string("../images/")) + DataNoteUnid(c) + "-" + item +
           FormatText("%d_%x.%s", value, offset, Extension(g.type));
  };
  if (g.storage && WordAt(g.storage, 4) == 4) {
    const WORD length = WordAt(g.storage, 10);
    if (24u + length <= g.storage->length)
      return std::string(reinterpret_cast<const char*>(g.storage->bytes) + 24, length);
  }
  if (AttachmentKept(g)) {
    const WORD length = WordAt(g.storage, 10);
    std::string name = 24u + length <= g.storage->length
                           ? std::string(reinterpret_cast<const char*>(g.storage->bytes) + 24, length)
                           : std::string();
    // A message and a book carry the picture themselves: the part the attachment becomes, the
    // book's member of the graphic.
    if (c->mimeMode) return "cid:" + MimeFileContentId(name, CapsuleDocumentUnid(c));
    if (HasFlag(c, rflag::kEpub)) return bookName();
    const std::string file = DataNoteUnid(c) + "/$File/" + name + "/" + name + ".gif?OpenElement";
    return HasFlag(c, rflag::kImageRelativeToPage) ? file : base + "/0/" + file;
  }
  if (HasFlag(c, rflag::kWAICompliant)) {
    // The attachment's name for the icon of an attachment, else the kind of picture.
    const FileHotspotOpen* f = ActiveFileHotspot(c);
    if (g.bitmap) *alt = "Inline GIF image";
    else if (noted && f && f->linkWritten && !f->captionText.empty()) *alt = f->captionText;
    else *alt = FormatText("Inline %s image", AltWord(g.type));
  }
  if (c->mimeMode) return "cid:" + MimeGraphicContentId(g.record, g.type, DataNoteUnid(c), RenderedList(c));
  if (HasFlag(c, rflag::kEpub)) return bookName();
  const char* extension = g.bitmap ? "gif" : Extension(g.type);
  if (HasFlag(c, rflag::kImageRelativeToPage))
    return base + (base.empty() ? "" : "/") + item + FormatText("/%d.%x", value, offset) + open + extension;
  return base + "/0/" + DataNoteUnid(c) + "/" + item + FormatText("/%d.%x", value, offset) + open + extension;
}

// The database path a resource record names (its file hint, or one of the well-known
// databases); "" for the rendered item's own database or one known only by replica.
std::string ResourceDatabasePath(const RecordNode* r) {
  const WORD l14 = WordAt(r, 14), l16 = WordAt(r, 16);
  const size_t at = 26u + l14 + l16;
  const DWORD first = DwordAt(r, at);
  if (!first) return std::string();
  if (l16 && 26u + l14 + l16 <= r->length)
    return std::string(reinterpret_cast<const char*>(r->bytes) + 26 + l14, strnlen(reinterpret_cast<const char*>(r->bytes) + 26 + l14, l16));
  switch (first) {
    case 0xE01: return "names.nsf";
    case 0xE02: return "Headline.nsf";
    case 0xE03: return "bookmark.nsf";
    case 0xE00: {
      char server[256] = "", file[256] = "";
      OSGetEnvironmentString("MailServer", server, sizeof server - 1);
      OSGetEnvironmentString("MailFile", file, sizeof file - 1);
      return (*server ? std::string(server) + "!!" : std::string()) + file;
    }
    default: return std::string();
  }
}

// The rendered document's database in the collection's pool, counted from 1; 0 when there is
// no collection or the database is not in its pool.
WORD CurrentDatabaseIndex(const RenderContext* c) {
  if (c->databaseIndex) return c->databaseIndex;
  const TolvaCollection* pool = c->collection;
  if (!pool) return 0;
  for (WORD i = 0; i < pool->slotCount && i < kPoolArraySlots; ++i)
    if (std::memcmp(&pool->replicaIds[i], c->replicaInfo, 8) == 0) return static_cast<WORD>(i + 1);
  return 0;
}

// The database a resource is read from when it is saved to disk: the record's hint (or one of
// the well-known databases), else, for the document's own database, the file of its pool slot
// when that slot has it open; "" for the rendered item's database.
std::string ResourceSourcePath(RenderContext* c, const RecordNode* r) {
  const std::string hinted = ResourceDatabasePath(r);
  if (!hinted.empty() || DwordAt(r, 26u + WordAt(r, 14) + WordAt(r, 16))) return hinted;
  const WORD index = CurrentDatabaseIndex(c);
  const TolvaCollection* pool = c->collection;
  if (pool && index && index <= pool->slotCount && index <= kPoolArraySlots && pool->handles[index - 1] &&
      pool->filePaths[index - 1])
    return pool->filePaths[index - 1];
  return std::string();
}

// An image resource saved to the image folder (ImageResourceToDisk=): from the database the
// record names, the document's pool slot, the rendered item's database and, in a collection,
// every other database of its pool (with the messages of those that cannot be opened kept
// quiet); the URL of the file. The resource's name becomes a safe file name (its "/" and "\"
// as "_"). `status`: ERR_NOT_FOUND when no database holds the resource, another status when it
// was found and could not be written.
std::string SaveResource(RenderContext* c, const RecordNode* r, const std::string& name, STATUS* status) {
  std::string file = SafeBaseName(name);
  if (file.empty()) return std::string();
  if (file.find('.') == std::string::npos) file += ".gif";
  const std::string folder = ImageFolder(c);
  if (folder.empty()) {
    if (!*status) *status = ERR_FILE;
    return std::string();
  }
  const std::string path = folder + "/" + file;
  const char* server = c->item && c->item->serverName ? c->item->serverName : "";
  const std::string source = ResourceSourcePath(c, r);
  std::vector<std::pair<std::string, std::string>> tries;  // server, database path
  tries.emplace_back(server, source);
  const TolvaCollection* pool = c->collection;
  const WORD index = CurrentDatabaseIndex(c);
  const bool inPool = pool && index && index <= pool->slotCount && index <= kPoolArraySlots;
  auto slot = [&](WORD i) {
    tries.emplace_back(pool->serverNames[i] ? pool->serverNames[i] : "", pool->filePaths[i] ? pool->filePaths[i] : "");
  };
  if (inPool) slot(static_cast<WORD>(index - 1));
  tries.emplace_back(server, c->item && c->item->filePath ? c->item->filePath : "");
  if (inPool)
    for (WORD i = 0; i < pool->slotCount && i < kPoolArraySlots; ++i)
      if (i != index - 1) slot(i);
  const WORD quiet = gSuppressMessages;
  if (inPool) gSuppressMessages = 1;
  STATUS s = ERR_NOT_FOUND;
  for (const auto& [on, database] : tries) {
    if (database.empty()) continue;
    // The resource is written whole or not at all.
    s = SaveImageResourceToFile(c->session, on.c_str(), database.c_str(), name.c_str(), path.c_str());
    // Written, or found and not written: the tries end there.
    if (s != ERR_NOT_FOUND) break;
  }
  gSuppressMessages = quiet;
  if (s && !*status) *status = s;
  return ImageURLPrefix(c) + file;
}

// The graphic stored as an image resource note of the image database (ImageServer= and
// ImageFilePath=, else the rendered item's database), named by its attributes or by the note,
// item and place; the URL that opens it.
std::string ResourceNote(RenderContext* c, const Graphic& g, STATUS* status, std::string* alt) {
  std::string name;
  if (HasFlag(c, rflag::kImageUseName) && g.attributes) name = SafeBaseName(AttributeName(g.attributes));
  if (name.empty()) {
    int value = 0;
    DWORD offset = 0;
    Position(c, g.record, &value, &offset);
    name = DataNoteUnid(c) + "_" + ItemName(c) + FormatText("_%d_%x.%s", value, offset, Extension(g.type));
  }
  const DBHANDLE db = c->imageDatabase ? c->imageDatabase : c->item ? c->item->hDb : 0;
  const STATUS s = CreateImageResourceNote(name.c_str(), g.record, db, HasFlag(c, rflag::kImageNoOverwrite) ? 0 : 1);
  if (s && !*status) *status = s;
  const char* open = c->openImageResourceString ? c->openImageResourceString : "?OpenImageResource";
  if (HasFlag(c, rflag::kWAICompliant)) *alt = AttributeText(c, "Image resource " + name);
  return ImageURLPrefix(c) + name + open;
}

// The inline subtype of an image resource, from its name's extension.
const char* ResourceSubtype(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return "gif";
  const std::string ext = name.substr(dot);
  if (strcasecmp(ext.c_str(), ".gif") == 0) return "gif";
  if (ext.size() > 1 && (ext[1] == 'j' || ext[1] == 'J')) return "jpeg";
  return "png";
}

// The alt text of a resource sent as a MIME part, by the database the record names.
std::string MimeResourceAlt(const RecordNode* r, const std::string& name) {
  const size_t at = 26u + WordAt(r, 14) + WordAt(r, 16);
  const DWORD first = DwordAt(r, at), second = DwordAt(r, at + 4);
  switch (first) {
    case 0: return second ? FormatText("%s from __%08X%08X.nsf", name.c_str(), second, first) : name;
    case 0xE00: return name + " from user mail file";
    case 0xE01: return name + " from address book";
    case 0xE02: return name + " from headlines";
    case 0xE03: return name + " from bookmark db";
    default: return FormatText("%s from __%08X%08X.nsf", name.c_str(), second, first);
  }
}

// A resource named by a formula, as inline data when its picture fits the DataImages= limit;
// "" when it does not (or cannot be read).
std::string InlineResource(RenderContext* c, const RecordNode* r, const std::string& name) {
  if (!c->dataImageLimit) return std::string();
  const std::string path = ResourceDatabasePath(r);
  DBHANDLE db = c->item ? c->item->hDb : 0;
  bool opened = false;
  if (!path.empty()) {
    if (OpenDatabaseByName(c->session, "", path.c_str(), &db)) return std::string();
    opened = true;
  }
  std::string data;
  const DWORD length = db ? GetImageResourceBase64Length(c->session, db, name.c_str(), 1, false) : 0;
  if (length && length <= c->dataImageLimit) {
    DWORD written = 0;
    int large = 0;
    char* text = EncodeImageResourceBase64(c->session, db, name.c_str(), nullptr, &written, &large, "", 1, false);
    if (text) {
      data = FormatText("data:image/%s;base64,", ResourceSubtype(name)) + std::string(text, written);
      if (large) std::free(text);
      else TOLVA_FREE(c->session, text);
    }
  }
  if (opened) NSFDbClose(db);
  return data;
}

// An image resource the graphic names: its URL (or inline data), and in `alt` the alt text it
// gets when the graphic has no alt-text record; a failed save to the image folder in `status`.
std::string ResourceURL(RenderContext* c, const Graphic& g, std::string* alt, STATUS* status) {
  const RecordNode* r = g.resource;
  const WORD l12 = WordAt(r, 12), l14 = WordAt(r, 14), l16 = WordAt(r, 16);
  const size_t at = 34u + l14 + l16;
  if (at + l12 > r->length) return std::string();
  std::string name;
  const bool formula = DwordAt(r, 4) & 0x1;
  if (formula) {
    // A name that cannot be computed: the image is shown by what else it has (alt text).
    if (!ElementFormulaText(c, r->bytes + at, l12, "image resource name", &name)) return std::string();
  } else {
    name.assign(reinterpret_cast<const char*>(r->bytes) + at, strnlen(reinterpret_cast<const char*>(r->bytes) + at, l12));
  }
  const size_t bar = name.find('|');
  if (bar != std::string::npos) name.resize(bar);
  if (name.empty()) return std::string();
  const char* open = c->openImageResourceString ? c->openImageResourceString : "?OpenImageResource";
  const bool epub = HasFlag(c, rflag::kEpub), toDisk = HasFlag(c, rflag::kImageResourceToDisk);
  const bool brisalName = HasFlag(c, rflag::kBrisalMode) && !HasFlag(c, rflag::kUseImageResourceRef);
  const DWORD first = DwordAt(r, at - 8), second = DwordAt(r, at - 4);
  // The database part: by replica for the KreoLinks and Brisal web forms, else the rendered
  // database's own path.
  std::string prefix;
  bool byReplica = false;
  if ((HasFlag(c, rflag::kKreoLinks) && !c->mimeMode) || brisalName) {
    prefix = FormatText("/__%08X%08X.nsf/", second, first);
    byReplica = true;
  } else if (!c->mimeMode && !epub && !toDisk) {
    prefix = "/" + RelativeDatabasePath(c) + "/";
  }
  if (formula && !c->mimeMode && !epub && !toDisk) {
    std::string data = InlineResource(c, r, name);
    if (data.empty()) return prefix + name + open;
    if (HasFlag(c, rflag::kWAICompliant)) *alt = "Inline data image";
    return data;
  }
  if (epub) {
    const WORD index = CurrentDatabaseIndex(c);
    *alt = "Image resource: " + name;
    return prefix + (index ? FormatText("imageres/db%d/", index) : std::string("imageres/")) + SafeBaseName(name);
  }
  if (c->imageHandling == kImagesDisk && toDisk) {
    // A resource that is not saved is linked by its URL form rather than by a file that is
    // not there. One no database holds is a part the page leaves out (logged); one that was
    // found and could not be written is a failed write: its status is the graphic's.
    STATUS saved = NOERROR;
    std::string url = SaveResource(c, r, name, &saved);
    if (saved == NOERROR) return url;
    LogRenderingProblem(c, "image resource '" + name + "' not saved, linked by its URL", saved);
    if (saved != ERR_NOT_FOUND && !*status) *status = saved;
  }
  if (brisalName) return prefix + name + open;
  if (c->mimeMode) {
    name = MimeResourceContentId(name);
    if (HasFlag(c, rflag::kLogImprovements)) ++c->improvementCounter;
    if (HasFlag(c, rflag::kWAICompliant)) *alt = MimeResourceAlt(r, name);
    return "cid:" + name;
  }
  const std::string relative = RelativeDatabasePath(c);
  if (relative.empty()) return prefix + name + open;
  if (c->dbResource) return prefix + c->dbResource + "/" + name;
  if (c->inPlaceImageURLDirectory) return prefix + c->inPlaceImageURLDirectory + "/" + name + open;
  // Already in the database's folder (or its replica's): the name follows.
  if (byReplica || (prefix.size() > relative.size() &&
                    prefix.compare(prefix.size() - relative.size() - 1, relative.size(), relative) == 0))
    return prefix + name + open;
  return prefix + "/" + relative + "/" + name + open;
}

// --- Image maps ------------------------------------------------------------------------------

constexpr WORD kMapRecord = 0xFFF4, kAreaRecord = 0xFFF5;

// The name of a map: its own, or one made of the database, the item and the record number.
std::string MapName(RenderContext* c, const RecordNode* map) {
  const WORD length = WordAt(map, 8);
  if (length && 34u + length <= map->length)
    return AnchorIdFromName(std::string(reinterpret_cast<const char*>(map->bytes) + 34, length));
  return FormatText("m%08X%08X-", ReadDwordLE(c->replicaInfo, 4), ReadDwordLE(c->replicaInfo, 0)) + ItemName(c) +
         FormatText("-%lu", static_cast<unsigned long>(NamingNumber(c, map->number)));
}

// The map element of a graphic: one area per area record, each with the link, alternative
// text, target and attributes of its own records. A map without areas is not written (the
// element needs one); every area has an alt text. `name` gets what the img's usemap names.
bool WriteImageMap(RenderContext* c, RecordNode* map, std::string* name) {
  std::string areas;
  const size_t mark = c->outUsed;
  const DWORD flushes = c->flushCount;
  bool any = false;
  *name = MapName(c, map);
  if (HasFlag(c, rflag::kEpub)) {
    // A book's pages are XHTML 1.1, which names a map by its id alone; the img's usemap
    // refers to that id.
    *name = UniqueElementId(c, *name);
    OutWrite(c, "<map id=\"" + *name + "\">");
  } else {
    OutWrite(c, "<map name=\"" + *name + "\" id=\"" + UniqueElementId(c, *name) + "\">");
  }
  RecordNode* n = map->next;
  while (n && n->signature != SIG_CD_END && n->signature != SIG_CD_PARAGRAPH) {
    RecordNode* area = nullptr;
    if (n->signature == kAreaRecord) {
      area = n;
    } else if (n->signature == SIG_CD_BEGIN && WordAt(n, 4) == kAreaRecord) {
      for (RecordNode* m = n->next; m && m->signature != SIG_CD_END && m->signature != SIG_CD_PARAGRAPH; m = m->next)
        if (m->signature == kAreaRecord) {
          area = m;
          break;
        }
      if (!area) {
        n = n->next;
        continue;
      }
    } else {
      n = n->next;
      continue;
    }
    OutWrite(c, "<area style=\"cursor:pointer;\"");
    auto coordinate = [&](size_t at) { return static_cast<long>(static_cast<int32_t>(DwordAt(area, at))); };
    switch (WordAt(area, 8)) {
      case 1:
        OutWrite(c, FormatText(" shape=\"rect\" coords=\"%ld,%ld,%ld,%ld\"", coordinate(30), coordinate(34), coordinate(38), coordinate(42)));
        break;
      case 2: {
        const long x = (coordinate(30) + coordinate(38)) / 2, y = (coordinate(34) + coordinate(42)) / 2;
        OutWrite(c, FormatText(" shape=\"circle\" coords=\"%ld,%ld,%ld\"", x, y, coordinate(38) - x));
        break;
      }
      case 3: {
        const WORD points = WordAt(area, 30);
        std::string coords;
        for (WORD i = 0; i < points && 32u + 8u * i + 8 <= area->length; ++i)
          coords += FormatText("%s%ld,%ld", i ? "," : "", coordinate(32 + 8 * i), coordinate(36 + 8 * i));
        OutWrite(c, " shape=\"poly\" coords=\"" + coords + "\"");
        break;
      }
      case 4: OutWrite(c, " shape=\"default\""); break;
      default: break;
    }
    std::string alt;
    RecordNode* m = area->next;
    for (; m && m->signature != SIG_CD_END && m->signature != SIG_CD_PARAGRAPH; m = m->next) {
      if (m->signature == SIG_CD_IDNAME) {
        AppendHTMLAttributes(m, c, nullptr, nullptr);
      } else if (m->signature == SIG_CD_HREF && WordAt(m, 8) == 1) {
        const size_t at = 26u + WordAt(m, 14) + WordAt(m, 16);
        if (at + WordAt(m, 12) <= m->length) {
          const std::string url(reinterpret_cast<const char*>(m->bytes) + at, WordAt(m, 12));
          OutWrite(c, " href=\"" + AttributeText(c, url) + "\"");
        }
      } else if (m->signature == 0xFFCA && 12u + WordAt(m, 4) <= m->length) {
        alt.assign(reinterpret_cast<const char*>(m->bytes) + 12, WordAt(m, 4));
      } else if (m->signature == SIG_CD_TARGET && 12u + WordAt(m, 4) <= m->length &&
                 IsAllowedLinkTarget(c, reinterpret_cast<const char*>(m->bytes) + 12, WordAt(m, 4))) {
        OutWrite(c, " target=\"" + AttributeText(c, std::string(reinterpret_cast<const char*>(m->bytes) + 12, WordAt(m, 4))) + "\"");
      }
    }
    OutWrite(c, " alt=\"" + AttributeText(c, alt) + "\"" + c->emptyEnd + ">");
    any = true;
    // A bracketed area ends at its END record; the walk goes on after it.
    n = m ? (m->signature == SIG_CD_END ? m->next : m) : nullptr;
  }
  if (!any) {
    if (flushes == c->flushCount) OutTruncate(c, mark);
    return false;
  }
  OutWrite(c, "</map>");
  return true;
}

void WriteSize(RenderContext* c, const char* attribute, int value, std::string* style, const char* css) {
  OutWrite(c, FormatText(" %s=\"%d\"", attribute, value));
  if (css) *style += css;
}

}  // namespace

// The URL prefix of files in the image folder: "file://" before a drive letter, the folder's
// URL and a "/".
std::string ImageURLPrefix(const RenderContext* c) {
  const char* dir = c->imageURLDirectory && *c->imageURLDirectory ? c->imageURLDirectory : "";
  std::string prefix = dir[0] && dir[1] == ':' ? "file://" : "";
  prefix += dir;
  if (*dir) prefix += "/";
  return prefix;
}

STATUS RenderGraphicElement(RenderContext* c, WORD, WORD) {
  RecordNode* record = c ? c->currentNode : nullptr;
  if (!record || record->signature != SIG_CD_GRAPHIC) return NOERROR;
  // The icon of a file attachment: shown or not by the attachment handling (its records are
  // passed over by the loop when not).
  const FileHotspotOpen* file = ActiveFileHotspot(c);
  const bool icon = file && file->linkWritten;
  const bool caption = HasFlag(c, rflag::kUseAttachCaption);
  const WORD mode = c->attachmentHandling;
  if (icon && !(caption && !c->mimeMode && !HasFlag(c, rflag::kEpub) && !HasFlag(c, rflag::kKreoLinks))) {
    const bool notInLink = c->attachmentImageNotInLink != 0;
    if ((mode == kAttachReference && !caption) || (mode == kAttachName && notInLink) ||
        (mode == kAttachDefault && (HasFlag(c, rflag::kEpub) || HasFlag(c, rflag::kBrisalMode))) ||
        (mode == kAttachDisk && notInLink))
      return NOERROR;
  }
  if (c->imageHandling == kImagesIgnore) return NOERROR;
  if (icon && c->mimeMode && (mode == kAttachName || (mode == kAttachReference && !caption))) return NOERROR;
  if (HasFlag(c, rflag::kSuppressImages) && !icon) return NOERROR;
  Graphic g;
  g.record = record;
  for (RecordNode* n = record->next; n && !EndsGraphic(n); n = n->next) {
    switch (n->signature) {
      case SIG_CD_IMAGEHEADER: g.header = n; g.type = WordAt(n, 6); break;
      case 149: g.bitmap = n; break;
      case 0xFF76: g.caption = n; break;
      case 0xFFCA: g.alt = n; break;
      case 224: g.wrap = n; break;
      case 223: g.align = n; break;
      case SIG_CD_STORAGELINK: g.storage = n; break;
      case SIG_CD_BORDERINFO: g.border = n; break;
      case SIG_CD_IDNAME: case SIG_CD_TABLECELL_IDNAME: g.attributes = n; break;
      case SIG_CD_HREF:
        if (!g.resource && WordAt(n, 8) == 3 && WordAt(n, 10) == 19) g.resource = n;
        break;
      case kMapRecord: if (!g.map) g.map = n; break;
      default: break;
    }
    if (n->signature == SIG_CD_GRAPHIC) break;
  }
  if (g.type != 1 && g.type != 3) g.type = 2;
  if (!g.map) {
    // A map bracketed after the graphic's END record.
    RecordNode* n = record->next;
    while (n && !EndsGraphic(n)) n = n->next;
    if (n && n->signature == SIG_CD_END && n->next) {
      if (n->next->signature == kMapRecord) g.map = n->next;
      else if (n->next->signature == SIG_CD_BEGIN && WordAt(n->next, 4) == kMapRecord)
        for (RecordNode* m = n->next->next; m && m->signature != SIG_CD_END; m = m->next)
          if (m->signature == kMapRecord) {
            g.map = m;
            break;
          }
    }
  }
  if (g.attributes && WordAt(g.attributes, 12)) {
    size_t at = 26;
    for (int i = 0; i < 4; ++i) at += WordAt(g.attributes, 4 + 2 * i);
    const WORD length = WordAt(g.attributes, 12);
    if (at + length <= g.attributes->length)
      g.other.assign(reinterpret_cast<const char*>(g.attributes->bytes) + at, length);
  }
  // The source first: an img without one is not written.
  STATUS status = NOERROR;
  // The source's alt text (HTML) for a graphic without an alt-text record.
  std::string src, sourceAlt;
  char value[kPropertyValueSize];
  if (!g.other.empty() && GetPropertyValue(g.other.c_str(), "src=", value)) {
    src = value;
    RemoveProperty(g.other.data(), "src=");
    g.other.resize(std::strlen(g.other.c_str()));
  } else if (g.resource) {
    std::string resourceAlt;
    src = ResourceURL(c, g, &resourceAlt, &status);
    if (!resourceAlt.empty()) sourceAlt = AttributeText(c, resourceAlt);
  }
  bool inlineData = false, inlinePicture = false, drawnIcon = false;
  // A calendar entry carries its pictures as attachments named by their position, so the
  // description refers to those names (none at all with ICSImages=No).
  if (src.empty() && HasFlag(c, rflag::kICS) && !IsPlainText(c) && g.header && !icon) {
    if (HasFlag(c, rflag::kICSImagesNo)) return status;
    int value = 0;
    DWORD offset = 0;
    Position(c, g.record, &value, &offset);
    src = ItemName(c) + FormatText("_%d_%x.%s", value, offset, Extension(g.type));
  }
  if (src.empty()) {
    const DWORD size = DwordAt(g.header, 12);
    if (g.header && c->dataImageLimit && (c->dataImageLimit == 0xFFFFFFFFu || size <= c->dataImageLimit) &&
        FirstImageSegment(g.header)) {
      inlineData = true;
      if (HasFlag(c, rflag::kWAICompliant)) sourceAlt = FormatText("Inline %s data image", Subtype(g.type));
    } else if (c->dataImageLimit && HasOtherPicture(g) && OtherPicture(c, g) &&
               (c->dataImageLimit == 0xFFFFFFFFu || g.picture.size() <= c->dataImageLimit)) {
      // A bitmap (as a GIF) or an attached picture goes inline under the same limit.
      inlinePicture = true;
      if (HasFlag(c, rflag::kWAICompliant)) sourceAlt = FormatText("Inline %s data image", Subtype(g.pictureType));
    } else if (c->imageHandling == kImagesDisk) {
      if (g.storage && WordAt(g.storage, 4) == 4) src = ServerURL(c, g, &sourceAlt);
      else if (g.header || HasOtherPicture(g)) status = WriteToDisk(c, g, &src, &drawnIcon, &sourceAlt);
    } else if (c->imageHandling == kImagesResource && g.header) {
      src = ResourceNote(c, g, &status, &sourceAlt);
    } else if (g.header || g.bitmap || g.storage || c->imageHandling == kImagesDefault) {
      src = ServerURL(c, g, &sourceAlt);
    }
  }
  if (src.empty() && !inlineData && !inlinePicture) {
    // A picture that is there but could not be made a file (a bitmap of a kind no converter
    // reads) leaves its alternative text in its place; the reading named it once.
    if (g.pictureRead && g.pictureStatus && g.alt && !IsPlainText(c)) {
      const WORD length = WordAt(g.alt, 4);
      if (length && 12u + length <= g.alt->length) {
        EnsureFlowContent(c);
        HTMLTextOptions o;
        o.dropLineEnds = true;
        AppendTranslatedText(c, reinterpret_cast<const char*>(g.alt->bytes) + 12, length, o);
      }
    }
    return status;
  }
  EnsureFlowContent(c);
  std::string mapName;
  bool mapWritten = false;
  if (g.map) {
    if (HasFlag(c, rflag::kLogImprovements)) ++c->improvementCounter;
    mapWritten = WriteImageMap(c, g.map, &mapName);
  }
  OutWrite(c, "<img src=\"");
  if (inlineData) {
    const STATUS s = WriteInline(c, g);
    if (s && !status) status = s;
  } else if (inlinePicture) {
    WriteBytesInline(c, g.pictureType, g.picture);
  } else {
    std::string escaped;
    HTMLTextOptions o;
    o.dropLineEnds = true;
    AppendHTMLText(c, src.data(), src.size(), &escaped, o);
    OutWrite(c, escaped + "\"");
  }
  // The alternative text: the record's (empty when it is the blank marker), else the source's.
  OutWrite(c, " alt=\"");
  if (g.alt) {
    const WORD length = WordAt(g.alt, 4);
    if (12u + length <= g.alt->length) {
      const char* text = reinterpret_cast<const char*>(g.alt->bytes) + 12;
      const bool blank = c->blankAltString && std::strlen(c->blankAltString) == length &&
                         std::memcmp(c->blankAltString, text, length) == 0;
      if (!blank) {
        HTMLTextOptions o;
        o.dropLineEnds = true;
        AppendTranslatedText(c, text, length, o);
      }
    }
  } else {
    OutWrite(c, sourceAlt);
  }
  OutWrite(c, "\"");
  std::string style;
  // A drawn icon shows at its own size; an icon sent as a MIME part gets none either.
  bool height = drawnIcon || (icon && c->mimeMode), width = height;
  char given[64];
  const bool standard = HasFlag(c, rflag::kStandardFontTags);
  // Sizes: the graphic's resize, else the image header's or the bitmap's own size.
  const bool pixels = record->length > 25 && (record->bytes[25] & 0x01);
  const WORD resized = WordAt(record, 22);
  auto size = [&](const char* name, bool* done, WORD destination, WORD own) {
    const std::string key = std::string(name) + "=";
    if (!g.other.empty() && GetPropertyValueN(g.other.c_str(), key.c_str(), given, sizeof given - 1)) {
      *done = true;  // the other attributes write it
    } else if (resized && destination) {
      if (pixels) WriteSize(c, name, destination, &style, FormatText("%s:%dpx;", name, destination).c_str());
      else WriteSize(c, name, destination / 15, &style, FormatText("%s:%3.1fin;", name, destination / 1440.0).c_str());
      *done = true;
    } else if (own) {
      WriteSize(c, name, own, &style, nullptr);
      *done = true;
    }
  };
  // A picture kept in an attachment has no header here, only a placeholder bitmap: its own
  // size comes from the file's bytes, so it is not stretched to the placeholder's box.
  WORD keptWidth = 0, keptHeight = 0;
  const bool kept = !g.header && (!g.bitmap || IsBitmapPlaceholder(g.bitmap)) && AttachmentKept(g);
  if ((!height || !width) && kept)
    if (const std::vector<BYTE>* bytes = OtherPicture(c, g))
      ReadPictureSize(bytes->data(), static_cast<DWORD>(bytes->size()), g.pictureType, &keptWidth, &keptHeight);
  if (!height)
    size("height", &height, WordAt(record, 8),
         g.header ? WordAt(g.header, 10) : keptHeight ? keptHeight : WordAt(g.bitmap, 24));
  if (!width)
    size("width", &width, WordAt(record, 6),
         g.header ? WordAt(g.header, 8) : keptWidth ? keptWidth : WordAt(g.bitmap, 22));
  bool border = false;
  if (g.border) {
    const bool drawn = WordAt(g.border, 8) || (WordAt(g.border, 22) & 0x01);
    const int v = std::max(WordAt(g.border, 34), WordAt(g.border, 38));
    const int h = std::max(WordAt(g.border, 36), WordAt(g.border, 40));
    if (HasFlag(c, rflag::kEpub)) {
      // A book's pages are XHTML 1.1: no border or space attributes, the style says it all.
      if (v || h) style += FormatText("margin:%dpx %dpx;", v, h);
    } else {
      if (!drawn) OutWrite(c, " border=\"0\"");
      else OutWrite(c, FormatText(" border=\"%d\"", WordAt(g.border, 12)));
      if (v) OutWrite(c, FormatText(" vspace=\"%d\"", v));
      if (h) OutWrite(c, FormatText(" hspace=\"%d\"", h));
    }
    std::string css = FormatCSSBorder(g.border, c);
    while (!css.empty() && css.front() == ' ') css.erase(0, 1);
    style += css;
    border = true;
  }
  if (g.attributes) {
    // id, class, title and the other attributes; the record's style joins the element's.
    std::string own;
    AppendHTMLAttributes(g.attributes, c, g.other.c_str(), &own);
    while (!own.empty() && own.back() == ' ') own.pop_back();
    if (!own.empty()) style += own + (own.back() == ';' ? "" : ";");
  }
  const bool rtl = c->rtlParagraph != 0;
  if (HasFlag(c, rflag::kEpub)) {
    if (g.wrap) style += (WordAt(g.wrap, 2) == 1) != rtl ? "float:left;" : "float:right;";
    const WORD a = WordAt(g.align, 2);
    if (g.align) style += a == 1 ? "vertical-align:middle;" : a == 2 ? "vertical-align:top;" : a == 5 ? "vertical-align:bottom;" : "";
  } else if (g.wrap) {
    OutWrite(c, (WordAt(g.wrap, 2) == 1) != rtl ? " align=\"left\"" : " align=\"right\"");
  } else if (g.align) {
    const WORD a = WordAt(g.align, 2);
    OutWrite(c, a == 1 ? " align=\"middle\"" : a == 2 ? " align=\"top\"" : a == 5 ? " align=\"bottom\"" : "");
  }
  if (!border) {
    if (standard) OutWrite(c, " border=\"0\"");
    else style += "border:none;";
  }
  if (!height) {
    if (standard) OutWrite(c, " height=\"100\"");
    else style += "height:100px;";
  }
  if (!width) {
    if (standard) OutWrite(c, " width=\"100\"");
    else style += "width:100px;";
  }
  // The pieces are escaped already (the record's style) or made of numbers and keywords.
  if (!style.empty()) OutWrite(c, " style=\"" + style + "\"");
  if (mapWritten) OutWrite(c, " usemap=\"#" + mapName + "\"");
  OutWrite(c, std::string(c->emptyEnd) + ">");
  c->firstParagraph = 0;
  return status;
}
