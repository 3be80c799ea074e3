/*
 * Turns HTML from a file, a memory buffer or a rich-text field into item records, driven by a text
 * of NAME= options. A conversion saves the pass's writer state, parses the source into a tree,
 * points the pass's writer at the import context, converts the tree and ends in Close, which
 * undoes the redirection and restores the state. The drivers share the option readers but run them
 * in different orders, and that order matters because a later reader may override an earlier one.
 * The ImportContext carries everything between the steps. The Hook functions adapt the drivers to
 * the engine's function pointers, and two of them give the record builder access to an import in
 * progress.
 */
#include "import/drivers.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "engine/inserted.h"
#include "html/options.h"
#include "import/context.h"
#include "import/css.h"
#include "import/itemimport.h"
#include "import/parse.h"
#include "import/paths.h"
#include "import/records.h"
#include "import/text.h"
#include "import/tree.h"
#include "import/xpage.h"
#include "item/filedata.h"
#include "platform/notes.h"
#include "records/builder_support.h"
#include "records/context.h"
#include "records/le.h"
#include "records/signatures.h"
#include "render/css.h"
#include "session/fonts.h"
#include "session/propstring.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"
#include "zip/package.h"

namespace {

// Where a text came from, beside its options.
struct TextOrigin {
  bool package = false;        // a member of the session's package
  std::string member;          // its path in the package
};

// An absent option and an empty one both come back as "", so callers apply their defaults to both
// alike. Where only presence matters, Has is used instead.
std::string Value(const char* options, const char* name) {
  char value[4096] = "";
  if (!options || !GetPropertyValue(options, name, value)) return {};
  return value;
}

bool Has(const char* options, const char* name) {
  char value[4096];
  return options && GetPropertyValue(options, name, value);
}

// The writer state of the pass that the walk changes and the pass must see unchanged after.
struct PassState {
  BYTE definition[kPabImageSize];
  BYTE saved[kPabImageSize];
  BYTE reference[kPabReferenceSize];
  WORD currentId;
  BYTE textHeader[8];
  // Tells whether textHeader was filled; without it RestorePass would copy zeros over a live text
  // style.
  bool hasHeader;
};

// Needs im prepared with its pass, since the text style is reached through ImportItem. A null pass
// gives an all-zero state, which RestorePass then ignores because it tests the pass as well.
PassState SavePass(ProcessingContext* pass, ImportContext* im) {
  PassState s{};
  if (!pass) return s;
  std::memcpy(s.definition, pass->writer.currentPabDefinition, kPabImageSize);
  std::memcpy(s.saved, pass->writer.savedPabDefinition, kPabImageSize);
  std::memcpy(s.reference, pass->writer.currentPabReference, kPabReferenceSize);
  s.currentId = pass->currentPabId;
  TolvaRTItem* item = ImportItem(im);
  s.hasHeader = item && item->state;
  if (s.hasHeader) std::memcpy(s.textHeader, item->state->currentTextStyle, 8);
  return s;
}

void RestorePass(ProcessingContext* pass, ImportContext* im, const PassState& s) {
  if (!pass) return;
  std::memcpy(pass->writer.currentPabDefinition, s.definition, kPabImageSize);
  std::memcpy(pass->writer.savedPabDefinition, s.saved, kPabImageSize);
  std::memcpy(pass->writer.currentPabReference, s.reference, kPabReferenceSize);
  pass->currentPabId = s.currentId;
  TolvaRTItem* item = ImportItem(im);
  // The item's state is looked up afresh and tested again, and the style goes back only if there
  // was one to save.
  if (s.hasHeader && item && item->state) std::memcpy(item->state->currentTextStyle, s.textHeader, 8);
}

// The initial font state and the options of sizes and heading formats; answers the status of
// the last heading format parsed (0 when none was given).
STATUS ReadFontOptions(ImportContext* im, const char* options) {
  BYTE* header = CurrentTextHeader(im);
  const BYTE plain[8] = {0x85, 0xFF, 8, 0, 1, 0, 0, 10};
  std::memcpy(header, plain, 8);
  im->font_depth = 0;
  im->base_point_size = 10;
  const std::string base = Value(options, "BasePtSize=");
  if (!base.empty()) {
    // The number is cut to a byte before the range is applied: 0 or a text without digits gives
    // 10, 5 gives 8, 12 stays 12 and 20 gives 16.
    const BYTE b = static_cast<BYTE>(std::atol(base.c_str()));
    im->base_point_size = b == 0 ? 10 : b < 8 ? 8 : b > 16 ? 16 : b;
  }
  header[7] = im->base_point_size;
  // Copied after the size is set, so the bottom entry of the font stack starts with the chosen
  // base size. Font depth 0 refers to this entry.
  std::memcpy(im->font_stack[0], header + 4, 4);
  static const BYTE kSizes[7] = {8, 10, 12, 14, 18, 24, 32};
  for (int i = 0; i < 7; ++i) {
    char name[24];
    std::snprintf(name, sizeof name, "Size%d=", i + 1);
    const std::string v = Value(options, name);
    // Size1= to Size7= fill entries 0 to 6. A given number is stored without the 8 to 16 range of
    // the base size; only a missing or empty option takes the table's value.
    im->font_sizes[i] = v.empty() ? kSizes[i] : static_cast<BYTE>(std::atol(v.c_str()));
  }
  static const BYTE kHeadings[6] = {20, 16, 12, 10, 9, 7};
  STATUS last = NOERROR;
  for (int n = 0; n < 6; ++n) {
    // The defaults are written before the option is looked at, so a level without its HnFmt= keeps
    // them and a given format is applied on top of them.
    BYTE* h = im->heading_fonts[n];
    h[0] = 0;
    h[1] = 0x01;
    h[2] = 0;
    h[3] = kHeadings[n];
    char name[24];
    std::snprintf(name, sizeof name, "H%dFmt=", n + 1);
    const std::string spec = Value(options, name);
    if (spec.empty()) continue;
    FontSpec parsed{};
    FontSpecMask mask{};
    DWORD value = 0;
    WORD flags = 0;
    last = ApplyFontTextTo(ImportItem(im), spec.c_str(), &parsed, &mask, h, &value, &flags);
  }
  return last;
}

// LocalResourcePrefix=, DBResource= and ImageView=; answers whether DBResource= (when given)
// opened.
bool ReadResourceOptions(ImportContext* im, const char* options) {
  const std::string prefix = Value(options, "LocalResourcePrefix=");
  // Only a default: NameEditor may replace it later, but not when the caller gave
  // LocalResourcePrefix=.
  im->resource_prefix = prefix.empty() ? "/images/" : prefix;
  TolvaRTItem* item = ImportItem(im);
  bool opened = true;
  const std::string path = Value(options, "DBResource=");
  if (!path.empty()) {
    DBHANDLE db = 0;
    if (NSFDbOpen(path.c_str(), &db) == NOERROR) {
      im->resource_db = db;
      // Marks the handle as opened by this import, as opposed to the item's own database handle,
      // which is merely borrowed in the other branches.
      im->resource_db_opened = true;
      im->resource_db_path = path;
    } else {
      // A database that does not open is not fatal: resources come from the item's own database,
      // and the false answer lets a driver skip the options that depend on it.
      im->resource_db = item ? item->hDb : 0;
      opened = false;
    }
    DBREPLICAINFO info{};
    if (im->resource_db && NSFDbReplicaInfoGet(im->resource_db, &info) == NOERROR) {
      char text[40];
      // The second Innards word is printed first, each as eight digits: words 0x00000002 and
      // 0x0000000A, in array order, give "ReplicaID=0000000A00000002".
      std::snprintf(text, sizeof text, "ReplicaID=%08lX%08lX", static_cast<unsigned long>(info.ID.Innards[1]),
                    static_cast<unsigned long>(info.ID.Innards[0]));
      im->replica_id_text = text;
    }
    // Built from the path as given, even when the open failed. An explicit ImageView= below
    // replaces it.
    im->image_view = path + "/$AFIV";
  } else {
    im->resource_db = item ? item->hDb : 0;
  }
  const std::string view = Value(options, "ImageView=");
  if (!view.empty()) im->image_view = view;
  im->image_view.resize(LmbcsFitBytes(im->image_view, 131));
  return opened;
}

// Any editor name turns on editor mode and both kinds of link resolving; only the two CK names
// also set the flag and the prefix. Call it after ReadResourceOptions, which would otherwise
// overwrite the prefix. The editor's spelling is kept: "FCKeditor" gives "/FCKeditor/".
void NameEditor(ImportContext* im, const std::string& editor, const char* options) {
  im->editor_mode = true;
  im->resolve_local_resources = true;
  im->resolve_doclinks = true;
  if (strcasecmp(editor.c_str(), "CKeditor") == 0 || strcasecmp(editor.c_str(), "FCKeditor") == 0) {
    im->option_flags |= kImportEditorCk;
    if (!Has(options, "LocalResourcePrefix=")) im->resource_prefix = "/" + editor + "/";
  }
}

void ReadRoundtripOptions(ImportContext* im, const char* options) {
  const std::string roundtrip = Value(options, "SupportRoundtrip=");
  // Yes sets the flag and No clears it; any other value, or none, leaves the context's current
  // setting alone.
  if (strcasecmp(roundtrip.c_str(), "Yes") == 0) im->option_flags |= kImportSupportRoundtrip;
  if (strcasecmp(roundtrip.c_str(), "No") == 0) im->option_flags &= ~kImportSupportRoundtrip;
  const std::string preserve = Value(options, "PreserveImageNotes=");
  if (strcasecmp(preserve.c_str(), "Yes") == 0) im->option_flags |= kImportPreserveImageNotes;
  if (strcasecmp(preserve.c_str(), "No") == 0) im->option_flags &= ~kImportPreserveImageNotes;
}

void ReadAutoAttach(ImportContext* im, const char* options) {
  const std::string v = Value(options, "AutoAttachFiles=");
  // On when the option is missing or empty; once a value is given, anything but Yes turns it off.
  im->auto_attach_files = v.empty() || strcasecmp(v.c_str(), "Yes") == 0;
}

// ResolveLocalResources= and ResolveDoclinks= as the text and field drivers read them.
void ReadResolveOptions(ImportContext* im, const char* options) {
  // Called after the editor option in the drivers that use both, so an explicit No here still wins
  // over the resolving that NameEditor switched on.
  const std::string local = Value(options, "ResolveLocalResources=");
  if (strcasecmp(local.c_str(), "Yes") == 0) im->resolve_local_resources = true;
  if (strcasecmp(local.c_str(), "NO") == 0) im->resolve_local_resources = false;
  const std::string links = Value(options, "ResolveDoclinks=");
  if (strcasecmp(links.c_str(), "Yes") == 0) im->resolve_doclinks = true;
  if (strcasecmp(links.c_str(), "NO") == 0) im->resolve_doclinks = false;
}

void ReadBrisalEditor(ImportContext* im, const char* options) {
  const std::string editor = Value(options, "BrisalEditor=");
  if (editor.empty()) return;
  // The comparison is exact: lower-case "yes" stands for CKEditor, and any other value is taken as
  // the editor's name.
  NameEditor(im, editor == "yes" ? std::string("CKEditor") : editor, options);
}

// UseStyleSheet=: the file resource of that name in the item's database.
void ReadUseStyleSheet(ImportContext* im, const char* options) {
  // The sheet is optional: a missing name, a resource that cannot be found or content that cannot
  // be read returns quietly and the import goes on without it.
  const std::string name = Value(options, "UseStyleSheet=");
  TolvaRTItem resource(im->session);
  if (name.empty() || !ConnectSiblingFileResource(ImportItem(im), name.c_str(), &resource)) return;
  std::string css;
  if (ReadItemContent(resource.hNote, "$FileData", &css, false, true, false, false) != NOERROR) return;
  ParseStyleSheet(im, nullptr, css.data(), css.size());
}

void SetNoInput(ProcessingContext* pass) {
  if (pass && pass->chunk) pass->chunk->ExtendedCode = kExtendedNoInput;
}

// The tree conversion answers 1 for success and 2 for failure; these become NOERROR and
// ERR_FAILURE, and any other value passes through as a status.
STATUS FromTree(STATUS st) { return st == 1 ? NOERROR : st == 2 ? ERR_FAILURE : st; }

// The end of every driver: the redirect cleared, the parse released, the note items written
// when the import succeeded, the pass's writer state as it was.
STATUS Close(ImportContext* im, ProcessingContext* pass, STATUS status, const PassState& saved) {
  // This comes first because the context is often a local of the driver: a writer still redirected
  // after the return would point at a destroyed object.
  RedirectWriter(pass, nullptr);
  DropImportRecords(im);
  ReleaseImportParse(im);
  html::FreeHtmlParser();
  RestorePass(pass, im, saved);
  if (status == NOERROR) {
    // The note items are the last step that can fail, so their status replaces the success of the
    // conversion.
    const STATUS written = ApplyNoteEdits(im, ImportNote(im));
    if (written) status = written;
  }
  // Dropped after a failure too, so a context owned by the caller does not carry unwritten edits
  // out of the call.
  im->note_edits.clear();
  return status;
}

// Runs before SavePass and the option readers, which reach the session and the item through the
// context. The options are copied, and null becomes an empty text.
void Prepare(ImportContext* im, ProcessingContext* pass, const char* options) {
  im->session = pass ? pass->session : nullptr;
  im->pass = pass;
  im->options = options ? options : "";
  im->has_options = true;
}

// Works in the caller's context when one is given, otherwise in a local one that ends with the
// call. The text is parsed first and the conversion options are read only after a successful
// parse; mode 1 stops after the parse.
STATUS ImportText(const char* text, DWORD length, const char* options, ProcessingContext* pass,
                  ImportContext* own, int mode, const TextOrigin& origin) {
  ImportContext local;
  ImportContext* im = own ? own : &local;
  if (own) {
    // The message parts are the caller's: they outlive the reset.
    const ImportMimeParts* parts = own->mime_parts;
    // Rebuilding the object in place returns its fields to their initial values while the caller's
    // pointer stays valid. The parts pointer had to be read out before this.
    im->~ImportContext();
    new (im) ImportContext();
    im->caller_owned = true;
    im->mime_parts = parts;
  } else if (pass && pass->chunk && pass->chunk->state && pass->chunk->state->MimeParts) {
    // A MIME conversion hands the message's parts through the chunk.
    im->mime_parts = static_cast<const ImportMimeParts*>(pass->chunk->state->MimeParts);
  }
  Prepare(im, pass, options);
  const PassState saved = SavePass(pass, im);
  // The parse reads the fixed keyword "indent" and the caller's character set.
  std::string parseOptions = "indent";
  for (const char* name : {"CharEncoding=", "Charset="}) {
    // Only these two options reach the parser, each value in quotes: Charset=utf-8 yields "indent
    // Charset='utf-8'".
    const std::string v = Value(options, name);
    if (!v.empty()) parseOptions += " " + std::string(name) + "'" + v + "'";
  }
  STATUS st = ParseHtmlText(text, length, parseOptions.c_str(), true, im, pass);
  if (st == ERR_NO_INPUT && mode == 0) SetNoInput(pass);
  // The check-only path leaves without Close because the writer has not been redirected yet. It
  // still frees the tree, restores the pass and writes the note items of a clean parse, then
  // empties the texts a caller's context would otherwise keep.
  if (mode == 1) {
    ReleaseImportParse(im);
    html::FreeHtmlParser();
    RestorePass(pass, im, saved);
    if (st == NOERROR) st = ApplyNoteEdits(im, ImportNote(im));
    im->note_edits.clear();
    im->options.clear();
    im->doclink_text.clear();
    return st;
  }
  if (!st && !pass) st = ERR_BAD_ARG;  // a conversion writes through a pass
  if (st) return Close(im, pass, st, saved);
  // A pass with no current paragraph definition (id 0) counts from 1.
  im->base_pab_id = pass->currentPabId ? pass->currentPabId : 1;
  const STATUS formats = ReadFontOptions(im, options);
  const bool opened = ReadResourceOptions(im, options);
  ReadRoundtripOptions(im, options);
  if (strcasecmp(Value(options, "AllowZeroSize=").c_str(), "Yes") == 0) im->allow_zero_size = true;
  // With DBResource= the following group of options depends on that database having opened;
  // without it, on the last heading format having parsed. When the condition fails the conversion
  // still runs, but with the context's defaults for base path, resolving and alt text, and without
  // auto-attaching.
  const bool condition = Has(options, "DBResource=") ? opened : formats == NOERROR;
  im->auto_attach_files = false;
  if (condition) {
    ReadBrisalEditor(im, options);
    std::string base = Value(options, "BasePathname=");
    const bool givenBase = !base.empty();
    if (!givenBase) {
      TolvaRTItem* item = ImportItem(im);
      char canonical[MAXPATH] = "";
      // Without BasePathname= the item's database path serves as the base for links, but it does
      // not become the page folder; only a given base does.
      if (item && item->hDb && NSFDbPathGet(item->hDb, canonical, nullptr) == NOERROR) base = canonical;
    }
    for (char& c : base)
      if (c == '\\') c = '/';
    im->base_path = base;
    if (givenBase) im->page_folder = base;
    PageFilesOf(im);
    ReadResolveOptions(im, options);
    ReadAutoAttach(im, options);
    const std::string blank = Value(options, "BlankAltString=");
    im->blank_alt_text = blank.empty() ? "*" : blank;
    im->has_blank_alt_text = true;
  }
  if (origin.package) {
    im->from_package = true;
    im->package_folder = FolderOf(origin.member);
  }
  // From here until Close the pass's writer leads to this context, which is how HookTextNode and
  // HookRecordAtHand find the running import.
  RedirectWriter(pass, im);
  ReadUseStyleSheet(im, options);
  st = FromTree(ImportHtmlTree("indent", pass, im));
  return Close(im, pass, st, saved);
}

// The hooks the engine calls.
STATUS HookFile(const char* path, const char* options, ProcessingContext* pass) {
  return ImportHTMLFile(path, options, pass);
}

STATUS HookText(const char* text, DWORD length, const char* options, ProcessingContext* pass) {
  TextOrigin origin;
  // The text counts as a package member only when the action argument is 1, the session has a
  // package and a member path is present. The path's folder is then recorded in the context.
  if (pass && pass->actionArg1 == 1 && SessionPackage(pass->session) && pass->actionText1) {
    origin.package = true;
    origin.member = pass->actionText1;
  }
  return ImportText(text, length, options, pass, nullptr, 0, origin);
}

STATUS HookField(const char* options, ProcessingContext* pass) {
  TolvaRTItem* item = pass && pass->chunk ? pass->chunk->item : nullptr;
  const RecordList* list = item && item->state ? item->state->loadedList : nullptr;
  // Another item's records, read whole by the caller (an item's HTML converted in its place).
  if (pass && pass->chunk && pass->chunk->state && pass->chunk->state->SourceRecords)
    list = pass->chunk->state->SourceRecords;
  // One list plays both parts: the HTML is read from it and its pictures are looked up in it.
  // Without an item state or source records it is null, which the driver reports as no input.
  return ImportHTMLField(list, list, options, pass);
}

// Answers true only while an import holds this writer and its cursor stands on a text node. On
// false *status is left untouched, so the caller must not read it.
bool HookTextNode(ProcessingContext* pass, STATUS* status) {
  ImportContext* im = pass ? RedirectingImport(&pass->writer) : nullptr;
  if (!im || !im->ancestor_cursor || im->ancestor_cursor->type != html::node_text) return false;
  *status = ConvertTextNode(pass, im, im->ancestor_cursor);
  return true;
}

RecordNode* HookRecordAtHand(const WriterContext* writer) {
  ImportContext* im = RedirectingImport(writer);
  if (!im) return nullptr;
  // An explicit insertion point takes precedence over the last record written; null means that no
  // import holds the writer, or that it has neither.
  return im->insert_after ? im->insert_after : im->last_record;
}

}  // namespace

// Unlike the text driver, this one reads its options and redirects the writer before parsing, so a
// file that fails to parse must also go through Close to release the writer.
STATUS ImportHTMLFile(const char* path, const char* options, ProcessingContext* pass) {
  if (!pass) return ERR_BAD_ARG;
  ImportContext im;
  Prepare(&im, pass, options);
  const PassState saved = SavePass(pass, &im);
  im.base_pab_id = pass && pass->currentPabId ? pass->currentPabId : 1;
  const STATUS formats = ReadFontOptions(&im, options);
  const bool opened = ReadResourceOptions(&im, options);
  if (strcasecmp(Value(options, "ResolveDoclinks=").c_str(), "Yes") == 0) im.resolve_doclinks = true;
  if (strcasecmp(Value(options, "AllowZeroSize=").c_str(), "Yes") == 0) im.allow_zero_size = true;
  const bool condition = Has(options, "DBResource=") ? opened : formats == NOERROR;
  // Here the condition guards only the icon font and editor settings; the options read after this
  // block apply regardless.
  if (condition) {
    const bool brisal = strcasecmp(Value(options, "Brisal=").c_str(), "Yes") == 0 ||
                        strcasecmp(Value(options, "Dovrane=").c_str(), "Yes") == 0;
    if (brisal) {
      std::string font = Value(options, "IconFont=");
      if (font.empty()) {
        char ini[64] = "";
        // The environment setting is consulted only when IconFont= is missing or empty.
        if (OSGetEnvironmentString("QuarnIconFont", ini, sizeof ini)) font = ini;
      }
      im.icon_font = font.substr(0, LmbcsFitBytes(font, 63));
      NameEditor(&im, "CKEditor", options);
    }
  }
  ReadRoundtripOptions(&im, options);
  ReadAutoAttach(&im, options);
  RedirectWriter(pass, &im);
  ReadUseStyleSheet(&im, options);
  STATUS st = ParseHtmlFile(path, options, &im);
  if (st == ERR_NO_INPUT) SetNoInput(pass);
  if (st == NOERROR) {
    const std::string p = path;
    // A slash is searched for only when the path has no backslash. "pages/a.html" gives the base
    // "pages/", and a bare "a.html" gives an empty base.
    size_t cut = p.find_last_of('\\');
    if (cut == std::string::npos) cut = p.find_last_of('/');
    im.base_path = cut == std::string::npos ? std::string() : p.substr(0, cut + 1);
    im.links_as_written = true;
    im.page_folder = FolderOf(p);
    if (im.page_folder.empty()) im.page_folder = ".";
    PageFilesOf(&im);
    st = FromTree(ImportHtmlTree("indent", pass, &im));
  }
  return Close(&im, pass, st, saved);
}

STATUS ImportHTMLText(const char* text, DWORD length, const char* options, ProcessingContext* pass,
                      ImportContext* import, int mode) {
  // A direct caller's text carries an empty origin, so it is not treated as a package member;
  // HookText is what supplies one.
  return ImportText(text, length, options, pass, import, mode, TextOrigin{});
}

STATUS ImportHTMLField(const RecordList* text, const RecordList* current, const char* options,
                       ProcessingContext* pass) {
  if (!pass) return ERR_BAD_ARG;
  ImportContext im;
  Prepare(&im, pass, options);
  const PassState saved = SavePass(pass, &im);
  // Fixed at 1 rather than taken from the pass, because the plain definition below replaces the
  // pass's current one.
  im.base_pab_id = 1;
  // The answers of this reader and the next are ignored: a bad heading format or a database that
  // does not open skips no later option in this driver.
  ReadFontOptions(&im, options);
  ReadResourceOptions(&im, options);
  ReadRoundtripOptions(&im, options);
  RedirectWriter(pass, &im);
  // The field's paragraphs start from the plain definition.
  BYTE plain[kPabImageSize] = {};
  WriteWordLE(plain, 0, SIG_CD_PABDEFINITION);
  WriteWordLE(plain, 2, 82);
  WriteWordLE(plain, 4, 1);
  WriteWordLE(plain, 14, 1440);
  WriteWordLE(plain, 18, 1440);
  WriteWordLE(plain, 22, 720);
  WriteWordLE(plain, 62, 256);
  WriteWordLE(plain, 68, 1172);
  WriteWordLE(plain, 70, 1440);
  WriteWordLE(plain, 74, 1440);
  WriteWordLE(plain, 80, 100);
  // Both copies are overwritten only after SavePass has kept the originals, so that Close can put
  // the pass's own definitions back.
  std::memcpy(pass->writer.currentPabDefinition, plain, kPabImageSize);
  std::memcpy(pass->writer.savedPabDefinition, plain, kPabImageSize);
  im.source_item = current;
  ReadUseStyleSheet(&im, options);
  // The parser gets the caller's complete options with "indent" added, not just the two character
  // set options the text driver picks out.
  const std::string parseOptions = std::string(options ? options : "") + " indent";
  STATUS st = ParseHtmlField(text, current, parseOptions.c_str(), &im);
  if (st == ERR_NO_INPUT) SetNoInput(pass);
  if (st == NOERROR) {
    ReadBrisalEditor(&im, options);
    // Taken as written: there is no fallback to the database path and no change of separators as
    // in the text driver. An empty value leaves the page folder unset.
    im.base_path = Value(options, "BasePathname=");
    if (!im.base_path.empty()) im.page_folder = im.base_path;
    PageFilesOf(&im);
    ReadResolveOptions(&im, options);
    if (strcasecmp(Value(options, "AllowZeroSize=").c_str(), "Yes") == 0) im.allow_zero_size = true;
    ReadAutoAttach(&im, options);
    st = FromTree(ImportHtmlTree("indent", pass, &im));
  }
  return Close(&im, pass, st, saved);
}

// The engine, the renderer and the builder call the import through these function pointers, so the
// hooks themselves can stay private to the anonymous namespace.
void InstallImportHooks() {
  gHtmlImportHooks.importFile = HookFile;
  gHtmlImportHooks.importText = HookText;
  gHtmlImportHooks.importField = HookField;
  gRenderCssHooks.parseStyleSheet = RenderParseStyleSheet;
  gBuilderHooks.convertImportTextNode = HookTextNode;
  gBuilderHooks.importRecordAtHand = HookRecordAtHand;
  gItemHooks.processXmlBuffer = ProcessXMLBuffer;
  InstallItemImportHooks();
}
