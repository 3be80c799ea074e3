// Design elements that carry rich text (forms, subforms, pages, shared fields, image and file
// resources), created in a database and answered as an item connected to their body.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <strings.h>

#include "item/builders.h"
#include "item/rtitem.h"
#include "platform/database.h"
#include "platform/design.h"
#include "platform/item.h"
#include "platform/note.h"
#include "platform/status.h"
#include "platform/timedate.h"
#include "records/le.h"
#include "records/signatures.h"
#include "session/colour.h"
#include "session/messages.h"
#include "session/notesaccess.h"
#include "session/numbers.h"
#include "session/propstring.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"
#include "tolva/session.h"

namespace {

enum class Kind { Form, ImageResource, Page, SharedField, Subform, FileResource };

struct KindRow {
  const char* name;
  Kind kind;
  const char* pattern;
  const char* body;
};
constexpr KindRow kKinds[] = {
    {"Form", Kind::Form, "-U-W", "$Body"},
    {"Image Resource", Kind::ImageResource, "+i", "$ImageData"},
    {"Page", Kind::Page, "(+-*W", "$Body"},
    {"Shared Field", Kind::SharedField, "*", "$Body"},
    {"Subform", Kind::Subform, "+U", "$Body"},
    {"File Resource", Kind::FileResource, "(+g=-/*", "$FileData"},
};

// CDDOCUMENT of "$Info": byte-form header, paper colour, form flags, privileges, flags 2,
// inherited-field name length, paper colour (extended), paper colour value, flags 3, spare.
constexpr BYTE kDocumentLength = 24;
constexpr WORD kFormFlagsDefault = 0x0080;

std::string Extension(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

bool IsExtension(const std::string& name, const char* ext) {
  return strcasecmp(Extension(name).c_str(), ext) == 0;
}

// The "$Info" record, coloured by BackgroundColor= when that reads as a colour.
void DocumentRecord(LSXLsiSession* session, const char* properties, BYTE* r) {
  std::memset(r, 0, kDocumentLength);
  r[0] = static_cast<BYTE>(SIG_CD_DOCUMENT);
  r[1] = kDocumentLength;
  WriteWordLE(r, 2, 1);
  WriteWordLE(r, 4, kFormFlagsDefault);
  WriteWordLE(r, 12, 1);
  char colour[kPropertyValueSize];
  if (!GetPropertyValue(properties, "BackgroundColor=", colour) || !colour[0]) return;
  sessionglobals_info* g = session ? session->globals : nullptr;
  WORD index = 1;
  DWORD value = 0;
  WORD flags = 0;
  if (ParseColor(colour, &index, &value, &flags) != NOERROR) return;
  if (g) {
    g->parsedColorIndex = index;
    g->colorValue = value;
  }
  WriteWordLE(r, 2, index);
  WriteWordLE(r, 12, index);
  if (value) {
    WriteWordLE(r, 14, flags ? flags : 1);
    r[16] = static_cast<BYTE>(value & 0xFF);
    r[17] = static_cast<BYTE>((value >> 8) & 0xFF);
    r[18] = static_cast<BYTE>((value >> 16) & 0xFF);
  }
}

// Writes the items of a new or overwritten element; the first failure is answered.
STATUS WriteDesignItems(LSXLsiSession* session, NOTEHANDLE note, Kind kind,
                        const std::string& name, const char* properties) {
  auto text = [&](const char* item, const std::string& value) {
    return NSFItemSetText(note, item, value.c_str(), static_cast<WORD>(value.size()));
  };
  STATUS st = text("$TITLE", name);
  if (!st && kind != Kind::ImageResource && kind != Kind::FileResource) {
    BYTE info[kDocumentLength];
    DocumentRecord(session, properties, info);
    NSFItemDelete(note, "$Info", MAXWORD);
    st = NSFItemAppend(note, 0, "$Info", MAXWORD, TYPE_COMPOSITE, info, kDocumentLength);
  }
  if (!st) st = text("$DesignerVersion", "8.5.3");
  TIMEDATE now{};
  OSCurrentTIMEDATE(&now);
  double one = 1, zero = 0;
  switch (kind) {
    case Kind::Form:
    case Kind::SharedField:
      if (!st) st = text("$Flags", "");
      break;
    case Kind::Subform:
      if (!st) st = text("$Flags", "CUA3");
      break;
    case Kind::Page:
      if (!st) st = text("$Flags", "C34WQ");
      break;
    case Kind::ImageResource:
      if (!st) st = text("$Flags", "34CiQ");
      if (!st) st = text("$FlagsExt", "D");
      if (!st) st = text("$ImageNames", name);
      if (!st) st = NSFItemSetNumber(note, "$ImagesWide", &one);
      if (!st) st = NSFItemSetNumber(note, "$ImagesHigh", &one);
      if (!st) st = NSFItemSetNumber(note, "$ImagesColorize", &zero);
      if (!st) st = NSFItemSetTime(note, "$FileModDT", &now);
      if (!st) st = text("$MimeType", GetMimeContentType(name.c_str()));
      break;
    case Kind::FileResource: {
      bool css = IsExtension(name, "css");
      const char* flags = css ? "D34C=Q"
                          : IsExtension(name, "htm") || IsExtension(name, "html") ? "345Cg>Q"
                                                                                  : "345CgQ";
      if (!st) st = text("$Flags", flags);
      if (!st) st = text("$FlagsExt", "D");
      if (!st) st = text("$FileNames", name);
      if (!st) st = text("$DesignerVersion", "6");
      // A style sheet carries no MIME type of its own.
      if (!st && !css) st = text("$MimeType", GetMimeContentType(name.c_str()));
      if (!st) st = NSFItemSetTime(note, "$FileModDT", &now);
      break;
    }
  }
  if (st) return st;
  WORD noteClass = kind == Kind::SharedField ? NOTE_CLASS_FIELD : NOTE_CLASS_FORM;
  return NSFNoteSetInfo(note, _NOTE_CLASS, &noteClass);
}

// Fills an image resource's note in memory from a picture file: the old picture goes, the
// file's picture is appended (a bitmap converted when the resource's name does not keep it a
// bitmap) and the records are written into the note, which the caller saves. A picture that
// cannot be read answers its failure: the caller asked for the resource to hold it.
WORD FillImageResource(LSXLsiSession* session, NOTEHANDLE note, const std::string& name,
                       const std::string& source, const char* options) {
  using ChunkPtr = std::unique_ptr<TolvaRTChunk>;
  auto item = std::unique_ptr<TolvaRTItem>(new (std::nothrow) TolvaRTItem(session));
  if (!item || !item->state) return ERR_MEMORY;
  // The body holds the picture alone: the old one goes with its paragraph, so a refill leaves
  // the records a new resource has, however often it runs. The note is written by the caller
  // only when the new picture is in.
  if (STATUS st = NSFItemDelete(note, "$ImageData", MAXWORD); st && st != ERR_ITEM_NOT_FOUND)
    return st;
  if (WORD st = item->ConnectBackend(note, "$ImageData", 1)) return st;
  if (!item->IsConnected) return ERR_ITEM_NOT_FOUND;
  ChunkPtr whole{item->DefineChunk(kWholeItemDefinition)};
  if (!whole) return ERR_MEMORY;
  if (WORD st = whole->AppendGraphic("File", source.c_str(), options)) return st;
  if (FindNoCase(source.c_str(), ".bmp") && !FindNoCase(name.c_str(), ".bmp")) {
    whole->ConvertBitmaps("");
    if (whole->Status) return whole->Status;
  }
  whole.reset();
  if (STATUS st = CommitLoadedRecords(item.get(), true)) return st;
  return item->status;
}

// Creates or prepares the design note. 0 also when it exists and is not to be overwritten (the
// caller connects to it); every failure is answered. With a picture to fill an image resource
// from, the note is made ready and filled in memory and written once: a picture that cannot be
// read leaves the database as it was, not an empty resource.
STATUS CreateDesignNote(LSXLsiSession* session, const KindRow& row, const char* server,
                        const char* path, const std::string& name, bool overwrite,
                        const char* properties, const std::string& picture,
                        const char* pictureOptions, WORD updateFlags) {
  DBHANDLE db = 0;
  STATUS st = OpenDatabaseByName(session, server, path, &db);
  if (st) {
    ShowUnlessSuppressedF(session, "QUARN: Database '%s' on server '%s' could not be accessed.",
                          path ? path : "", server ? server : "");
    return st;
  }
  WORD noteClass = std::strcmp(row.pattern, "*") == 0 ? NOTE_CLASS_FIELD : NOTE_CLASS_FORM;
  NOTEID id = 0;
  bool found = NIFFindDesignNoteExt(db, name.c_str(), noteClass, row.pattern, &id, 0) == NOERROR;
  const bool fill = row.kind == Kind::ImageResource && !picture.empty();
  NOTEHANDLE note = 0;
  if (found && !overwrite) {
    ShowUnlessSuppressedF(session, "QUARN: %s '%s' already exists.", row.name, name.c_str());
    if (!fill) {
      NSFDbClose(db);
      return NOERROR;
    }
    // The existing element keeps its items; only its picture is replaced.
    st = NSFNoteOpen(db, id, 0, &note);
  } else if (found) {
    st = NSFNoteOpen(db, id, 0, &note);
    if (!st && (row.kind == Kind::Form || row.kind == Kind::Subform)) {
      st = gItemHooks.removeStoredFormFields
               ? gItemHooks.removeStoredFormFields(session, note, "RemoveFields='yes' ", 0)
               : ERR_NOT_SUPPORTED;
      if (!st) st = WriteDesignItems(session, note, row.kind, name, properties);
    } else if (!st) {
      STATUS del = NSFItemDelete(note, row.body, MAXWORD);
      if (del != ERR_ITEM_NOT_FOUND) st = del;
    }
  } else {
    st = NSFNoteCreate(db, &note);
    if (!st) st = WriteDesignItems(session, note, row.kind, name, properties);
  }
  if (!st && fill) st = FillImageResource(session, note, name, picture, pictureOptions);
  if (!st) st = NSFNoteUpdate(note, updateFlags);
  if (note) NSFNoteClose(note);
  NSFDbClose(db);
  return st;
}

WORD Connect(TolvaRTItem* item, Kind kind, const char* server, const char* path,
             const char* name) {
  switch (kind) {
    case Kind::Form: return item->ConnectForm(server, path, name, nullptr);
    case Kind::ImageResource: return item->ConnectImageResource(server, path, name, nullptr);
    case Kind::Page: return item->ConnectPage(server, path, name, nullptr);
    case Kind::SharedField: return item->ConnectSharedField(server, path, name, nullptr);
    case Kind::Subform: return item->ConnectSubform(server, path, name, nullptr);
    case Kind::FileResource: return item->ConnectFileResource(server, path, name, nullptr);
  }
  return ERR_FAILURE;
}

// Whether the file that fills a file resource can be read whole: a regular file that opens,
// within the resource's limit. Asked before the element is made or changed, so that a file that
// cannot be read changes nothing.
bool FileResourceSourceReadable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (static_cast<unsigned long long>(st.st_size) > kFileResourceMax) return false;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  std::fclose(file);
  return true;
}

}  // namespace

TolvaRTItem* LSXLsiSession::CreateDesignElement(const char* kindName, const char* server,
                                                const char* path, const char* elementName,
                                                const char* properties) {
  return CreateDesignElementSaving(this, kindName, server, path, elementName, properties, UPDATE_FORCE);
}

TolvaRTItem* CreateDesignElementSaving(LSXLsiSession* session, const char* kindName,
                                       const char* server, const char* path,
                                       const char* elementName, const char* properties,
                                       WORD updateFlags) {
  const KindRow* row = nullptr;
  for (const KindRow& r : kKinds)
    if (kindName && std::strcmp(kindName, r.name) == 0) row = &r;
  if (!row || !elementName) return nullptr;
  const char* props = properties ? properties : "";
  char value[kPropertyValueSize];

  // URLEncode=Yes makes the name URL-safe (on a copy: the caller's text stays as it is).
  std::string name = elementName;
  if (GetPropertyYesNo(props, "URLEncode=", nullptr, false)) {
    for (char& c : name) {
      if (c == '\\') c = '/';
      if (c == ' ') c = '+';
      if (c == ':') c = '_';
    }
  }
  bool noEquals = *props && !std::strchr(props, '=');
  bool overwrite = *props && (noEquals || GetPropertyYesNo(props, "Overwrite=", nullptr, false));
  // The file that fills an image or file resource.
  std::string source;
  if (noEquals)
    source = props;
  else if (GetPropertyValue(props, "SourceFile=", value))
    source = value;
  session->status = 0;
  if (row->kind == Kind::FileResource && !source.empty() && !FileResourceSourceReadable(source))
    return nullptr;
  // The note first, so that its messages follow the caller's message switch, which making an
  // item resets. An image resource's picture goes in with it. A failure's status stays in the
  // session's status word (a read-only database says so).
  if (STATUS st = CreateDesignNote(session, *row, server, path, name, overwrite, props,
                                   row->kind == Kind::ImageResource ? source : std::string(),
                                   noEquals ? nullptr : props, updateFlags)) {
    session->status = static_cast<WORD>(st);
    return nullptr;
  }
  auto item = std::unique_ptr<TolvaRTItem>(new (std::nothrow) TolvaRTItem(session));
  if (!item || !item->state) return nullptr;
  WORD st = Connect(item.get(), row->kind, server, path, name.c_str());
  if (!st && row->kind == Kind::FileResource && !source.empty() && item->IsConnected) {
    std::string extension = Extension(name);
    st = item->CreateFileResourceRichTextItem(extension.empty() ? "txt" : extension.c_str(),
                                              source.c_str());
    if (!st && !GetPropertyYesNo(props, "OverrideSave=", nullptr, false))
      st = static_cast<WORD>(SaveItem(item.get(), updateFlags));
  }
  if (st) {
    session->status = st;
    return nullptr;
  }
  return item.release();
}

void ImageResourceSize(LSXLsiSession* session, DBHANDLE db, NOTEID id, DWORD* width,
                       DWORD* height) {
  if (!session || !db || !width || !height) return;
  NOTEHANDLE note = 0;
  if (NSFNoteOpen(db, id, 0, &note) != NOERROR) return;
  {
    // A look-up leaves the caller's message switch as it was; making an item resets it.
    const WORD suppress = gSuppressMessages;
    std::unique_ptr<TolvaRTItem> item{new (std::nothrow) TolvaRTItem(session)};
    gSuppressMessages = suppress;
    if (item && item->state && item->ConnectBackend(note, "$ImageData", 0) == 0 &&
        item->IsConnected) {
      std::unique_ptr<TolvaRTChunk> graphic{item->DefineChunk("Graphic 1")};
      // The chunk answers whole pixels; a stored size is outside input all the same.
      auto size = [&](const char* property) {
        return ClampedInteger<DWORD>(graphic->GetPropertyNumber(property), 0, 0xFFFFFFFFu);
      };
      if (graphic && *width == 0) *width = size("GraphicWidth");
      if (graphic && *height == 0) *height = size("GraphicHeight");
    }
  }
  NSFNoteClose(note);
}

TolvaRTItem* LSXLsiSession::CreateForm(const char* s, const char* p, const char* n,
                                       const char* props) {
  return CreateDesignElement("Form", s, p, n, props);
}
TolvaRTItem* LSXLsiSession::CreatePage(const char* s, const char* p, const char* n,
                                       const char* props) {
  return CreateDesignElement("Page", s, p, n, props);
}
TolvaRTItem* LSXLsiSession::CreateSubform(const char* s, const char* p, const char* n,
                                          const char* props) {
  return CreateDesignElement("Subform", s, p, n, props);
}
TolvaRTItem* LSXLsiSession::CreateSharedField(const char* s, const char* p, const char* n,
                                              const char* props) {
  return CreateDesignElement("Shared Field", s, p, n, props);
}
TolvaRTItem* LSXLsiSession::CreateImageResource(const char* s, const char* p, const char* n,
                                                const char* props) {
  return CreateDesignElement("Image Resource", s, p, n, props);
}
TolvaRTItem* LSXLsiSession::CreateFileResource(const char* s, const char* p, const char* n,
                                               const char* props) {
  return CreateDesignElement("File Resource", s, p, n, props);
}
