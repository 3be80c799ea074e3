// `tolva import-html DB FILE [--note NOTE] [--item NAME] [--options "Name=value ..."]`: an
// HTML page converted into rich text through the "Everything" chunk's AppendHTML (a file; with
// Package= a member of that zip package), into the item of a new document or appended to an
// existing note's. The note is saved only when the import succeeds (unforced: an existing note
// another writer changed meanwhile is read again and the import runs once more); a new document
// exists only then. Prints the note id and its UNID.
#include <cstdio>
#include <memory>
#include <string>

#include "cli/chunk_commands.h"
#include "cli/commands.h"
#include "cli/host.h"
#include "cli/item_access.h"
#include "item/rtitem.h"
#include "platform/notes.h"
#include "session/design.h"
#include "session/propstring.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace tolva_cli {
namespace {

int RunImportHtml(const std::vector<std::string>& args);

const Command kImportHtml{"", "import-html",
                          "DB FILE [--note NOTE] [--item NAME] [--options \"Name=value ...\"]",
                          "convert an HTML page into rich text (a new document, or appended to "
                          "NOTE's item); print the note id and UNID",
                          RunImportHtml,
    "Options (--options \"Name=value ...\"): the HTML import options: AllowZeroSize=, AutoAttachFiles=,\n"
    "BasePathname=, BasePtSize=, BlankAltString=, Brisal=, CharEncoding=, Charset=, DBResource=,\n"
    "DoclinkText=, Dovrane=, EMMultiplier=, H1Fmt=, H2Fmt=, H3Fmt=, H4Fmt=, H5Fmt=, H6Fmt=,\n"
    "IconFont=, ImageView=, LocalResourcePrefix=, MarkPassthruHTML=, Package=, PassthruHTMLEnd=,\n"
    "PassthruHTMLStart=, PixelMultiplier=, PreserveImageNotes=, ResolveDoclinks=,\n"
    "ResolveLocalResources=, RetrieveURLImages=, SiteRoot=, Size1=, Size2=, Size3=, Size4=, Size5=,\n"
    "Size6=, Size7=, StoreMetaData=, SupportRoundtrip=, SuppressBlackBackground=, TitleField=,\n"
    "UseStyleSheet=, Wrap=.\n"
    "The pictures and style sheets a page names are read inside its folder only (regular files, their\n"
    "links followed no further, never the kernel's files of /proc or /sys); SiteRoot=DIR, a folder\n"
    "holding the page, lets \"../\" climb up to DIR and a path \"/x\" start at DIR, and nothing outside\n"
    "DIR is read. A page is at most 64 MiB: a larger one, or one that never ends, is refused.\n"};
CommandRegistrar importHtmlCommand(kImportHtml);

// Runs the import on a connected item (`where` names it, or the database of a new document)
// and saves its note (unforced) on success; 0, the exit code, or kConflict when another writer
// changed the note meanwhile.
int ImportInto(TolvaRTItem* item, const std::string& where, const std::string& file,
               const std::string& options) {
  std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Everything"));
  if (!chunk) return Failure("import-html: " + where + " cannot be read as rich text");
  // An item stored as MIME parts is rich text from here on (the import would convert it), so
  // that its text is seen below.
  if (STATUS st = ConvertMimeBeforeEdit(item, chunk.get()))
    return Failure("import-html " + file + " into " + where, st, item->extendedStatus, "");
  // A page appended after text begins a paragraph of its own (the import continues the
  // paragraph it is appended to).
  if (chunk->GetCount("NonBlankText") > 0 && chunk->AppendNewLines(1, 1))
    return Failure("import-html " + file + " into " + where + ": the paragraph before the page", chunk->Status,
                   chunk->ExtendedCode, "");
  const std::string lmbcsOptions = OptionsToLmbcs(options);
  chunk->AppendHTML("FILE", file.c_str(), lmbcsOptions.c_str());
  if (chunk->Status)
    return Failure("import-html " + file + " into " + where, chunk->Status, chunk->ExtendedCode, "");
  chunk.reset();
  ArmChangeCommit();
  return SaveAnswer(SaveItem(item, 0), "import-html: saving " + where);
}

int PrintNote(NOTEHANDLE note, const std::string& db) {
  NOTEID id = 0;
  NSFNoteGetInfo(note, _NOTE_ID, &id);
  SavedChange("note " + std::to_string(id) + " in " + db);
  char unid[40] = "";
  NoteUNIDText(note, unid);
  std::printf("%u\t%s\n", unsigned(id), unid);
  return 0;
}

int RunImportHtml(const std::vector<std::string>& args) {
  if (args.size() < 2) return UsageError(kImportHtml);
  std::string note, itemName = "Body", options;
  for (size_t i = 2; i < args.size(); ++i) {
    if (!IsOptionWord(args, i) || i + 1 >= args.size()) return UsageError(kImportHtml);
    const std::string& a = args[i];
    if (a == "--note") note = args[++i];
    else if (a == "--item") itemName = args[++i];
    else if (a == "--options") options = args[++i];
    else return UsageError(kImportHtml);
  }
  const std::string& db = args[0];
  const std::string& file = args[1];
  // With Package= the page is a member of that zip package: the package must read.
  std::vector<char> package(options.size() + 1, '\0');
  const std::string lmbcsOptions = OptionsToLmbcs(options);
  if (GetPropertyValueN(lmbcsOptions.c_str(), "Package=", package.data(),
                        static_cast<WORD>(package.size() - 1))) {
    if (int rc = CheckInputFile(package.data())) return rc;
  } else if (int rc = CheckInputFile(file)) {
    return rc;
  }
  if (!note.empty()) {
    // Appended to a stored note: when another writer changes it meanwhile, the import runs
    // once more on the note as it is then.
    return WithConflictRetry("import-html into note " + note + " of " + db, [&]() {
      OpenedItem opened;
      if (int rc = OpenItem(db, note, itemName, &opened)) return rc;
      if (int rc = ImportInto(opened.item.get(), ItemName(db, note, itemName), file, options)) return rc;
      return PrintNote(opened.item->hNote, db);
    });
  }

  // A new document, written only when the import succeeded.
  OpenedItem opened;
  if (int rc = StartItem(&opened)) return rc;
  DBHANDLE handle = 0;
  if (STATUS st = NSFDbOpen(DatabasePath(db).c_str(), &handle)) return Failure("cannot open database " + db, st);
  struct Closer {
    DBHANDLE db;
    NOTEHANDLE note = 0;
    ~Closer() {
      if (note) NSFNoteClose(note);
      NSFDbClose(db);
    }
  } closer{handle};
  STATUS st = NSFNoteCreate(handle, &closer.note);
  if (!st) st = NSFItemSetText(closer.note, "Form", "Memo", MAXWORD);
  const std::string lmbcsItem = ToLmbcs(itemName);
  if (!st) st = opened.item->ConnectBackend(closer.note, lmbcsItem.c_str(), 1);
  if (st) return Failure("import-html: cannot make the document in " + db, st);
  if (int rc = ImportInto(opened.item.get(), "a new document of " + db, file, options)) return rc;
  const int rc = PrintNote(closer.note, db);
  opened.item.reset();
  return rc;
}

}  // namespace
}  // namespace tolva_cli
