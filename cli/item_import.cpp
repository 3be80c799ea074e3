// HTML and MIME a note already holds, turned into rich text, from the command line.
//
//   tolva item from-mime DB NOTE ITEM [--options "..."]
//       the native MIME parts of ITEM become its rich text (the HTML part, else the plain
//       part, with its pictures; inline attachments attached); saved
//   tolva item from-html DB NOTE ITEM [--options "..."]
//       the HTML ITEM holds (text, or rich text holding HTML as text) becomes rich text of
//       that name; saved
//   tolva item cid-to-disk DB NOTE FOLDER [--item NAME]
//       the message's pictures and inline attachments written into FOLDER, its HTML part's
//       "cid:" references rewritten to them and stored back; prints the converted flag
//       (1 or 0); saved
//
// Each saves the note only when the conversion succeeded (unforced: run once more when
// another writer changed the note meanwhile). Failures print the status and the secondary
// code and exit 1; wrong usage exits 2.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/host.h"
#include "cli/item_access.h"
#include "platform/notes.h"
#include "tolva/rtitem.h"
#include "tolva/session.h"

namespace tolva_cli {

namespace {

int FromMime(const std::vector<std::string>& args);
int FromHtml(const std::vector<std::string>& args);
int CidToDisk(const std::vector<std::string>& args);

const Command kFromMime{"item", "from-mime", "DB NOTE ITEM [--options \"...\"]",
                        "turn an item's native MIME parts into its rich text (HTML part, else "
                        "plain, with pictures and inline attachments), saved",
                        FromMime,
                        "Options (--options \"Name=value ...\"): AllowRemoteImages=No (a text with "
                        "remote pictures falls\nback to the plain part), CSID=N or Charset=NAME "
                        "(parts that name no character set), and the\nHTML import options "
                        "(`tolva import-html --help` lists them).\n"
                        "Attachments the new rich text does not name are removed unless the "
                        "note's $AFSynchAtt lists them.\n"};
const Command kFromHtml{"item", "from-html", "DB NOTE ITEM [--options \"...\"]",
                        "convert the HTML an item holds (text or rich text) into rich text of that "
                        "name, saved",
                        FromHtml,
    "Options (--options \"Name=value ...\"): the HTML import options (`tolva import-html --help` lists\n"
    "them).\n"};
const Command kCidToDisk{"item", "cid-to-disk", "DB NOTE FOLDER [--item NAME]",
                         "write a MIME item's pictures and inline attachments into FOLDER and point "
                         "its HTML part at them, saved; print the converted flag",
                         CidToDisk};
CommandRegistrar fromMimeCommand(kFromMime);
CommandRegistrar fromHtmlCommand(kFromHtml);
CommandRegistrar cidToDiskCommand(kCidToDisk);

// The database and note opened for one attempt, with a session and an item; closed in reverse.
struct OpenedNote {
  OpenedItem opened;
  DBHANDLE db = 0;
  NOTEHANDLE note = 0;
  ~OpenedNote() {
    opened.item.reset();
    if (note) NSFNoteClose(note);
    if (db) NSFDbClose(db);
  }
  int Open(const std::string& path, const std::string& noteText) {
    NoteRef ref;
    if (!ParseNoteRef(noteText, &ref)) return BadNoteRef("NOTE", noteText);
    if (int rc = StartItem(&opened)) return rc;
    const std::string p = DatabasePath(path);
    if (STATUS st = NSFDbOpen(p.c_str(), &db)) return Failure("cannot open database " + path, st);
    NOTEID id = 0;
    if (STATUS st = FindNote(db, ref, &id)) return Failure("cannot open " + NoteName(ref) + " in " + path, st);
    if (STATUS st = NSFNoteOpen(db, id, 0, &note)) return Failure("cannot open " + NoteName(ref) + " in " + path, st);
    return 0;
  }
};

bool ReadOptions(const std::vector<std::string>& args, size_t from, const char* flag, std::string* value) {
  for (size_t i = from; i < args.size(); ++i) {
    if (i + 1 < args.size() && OptionIs(args, i, flag))
      *value = args[++i];
    else
      return false;
  }
  return true;
}

int Answer(const std::string& what, TolvaRTItem& item, STATUS st) {
  if (!st) return 0;
  if (!item.status) item.status = static_cast<WORD>(st);
  if (!item.extendedStatus) item.extendedStatus = 20014;
  return ItemFailed(what, item);
}

int Save(NOTEHANDLE note, const std::vector<std::string>& args) {
  return SaveAnswer(NSFNoteUpdate(note, 0), "saving note " + args[1] + " of " + args[0]);
}

int FromMime(const std::vector<std::string>& args) {
  std::string options;
  if (args.size() < 3 || !ReadOptions(args, 3, "--options", &options)) return UsageError(kFromMime);
  if (int rc = CheckOptionString("from-mime --options", options)) return rc;
  const std::string name = ToLmbcs(args[2]);
  const std::string lmbcs = ToLmbcs(options);
  return WithConflictRetry("MIME conversion of note " + args[1], [&]() {
    OpenedNote o;
    if (int rc = o.Open(args[0], args[1])) return rc;
    TolvaRTItem& item = *o.opened.item;
    if (!NSFItemIsPresent(o.note, name.c_str(), static_cast<WORD>(name.size())))
      return Failure(ItemName(args[0], args[1], args[2]) + " does not exist", ERR_ITEM_NOT_FOUND);
    item.ConnectMimeBackend(o.note, name.c_str(), 0, nullptr);
    if (!item.IsConnected)
      return Failure(ItemName(args[0], args[1], args[2]) + " holds no MIME parts", ERR_BAD_ARG,
                     "`tolva item mime-parts` shows a MIME item; rich text needs no conversion");
    const STATUS st = item.ConvertFromMIMEBackend(o.note, name.c_str(), lmbcs.c_str(),
                                                  static_cast<WORD>(lmbcs.size()), nullptr, 0);
    if (int rc = Answer("the conversion of the MIME parts of " + ItemName(args[0], args[1], args[2]),
                        item, st))
      return rc;
    return Save(o.note, args);
  });
}

int FromHtml(const std::vector<std::string>& args) {
  std::string options;
  if (args.size() < 3 || !ReadOptions(args, 3, "--options", &options)) return UsageError(kFromHtml);
  if (int rc = CheckOptionString("from-html --options", options)) return rc;
  const std::string name = ToLmbcs(args[2]);
  const std::string lmbcs = ToLmbcs(options);
  return WithConflictRetry("HTML conversion of note " + args[1], [&]() {
    OpenedNote o;
    if (int rc = o.Open(args[0], args[1])) return rc;
    TolvaRTItem& item = *o.opened.item;
    // A text item reads as rich text holding its text; a missing one is the conversion's 257.
    item.ConnectBackend(o.note, name.c_str(), 0);
    item.status = item.extendedStatus = 0;
    const STATUS st = item.ConvertFromHTMLBackend(o.note, name.c_str(), lmbcs.c_str(),
                                                  static_cast<WORD>(lmbcs.size()), nullptr, 0);
    if (int rc = Answer("the HTML conversion of " + ItemName(args[0], args[1], args[2]), item, st))
      return rc;
    return Save(o.note, args);
  });
}

int CidToDisk(const std::vector<std::string>& args) {
  std::string itemName = "Body";
  if (args.size() < 3 || !ReadOptions(args, 3, "--item", &itemName)) return UsageError(kCidToDisk);
  const std::string name = ToLmbcs(itemName);
  // The folder is checked (made when missing) before the note is touched; a folder made here
  // that holds no file afterwards (a failed run, or a rerun with nothing left to write) goes
  // again, and one the pictures went into stays.
  OutputPlace place;
  if (int rc = place.Folder(args[2])) return rc;
  return place.DoneDroppingEmpty(WithConflictRetry("cid conversion of note " + args[1], [&]() {
    OpenedNote o;
    if (int rc = o.Open(args[0], args[1])) return rc;
    TolvaRTItem& item = *o.opened.item;
    if (!NSFItemIsPresent(o.note, name.c_str(), static_cast<WORD>(name.size())))
      return Failure(ItemName(args[0], args[1], itemName) + " does not exist", ERR_ITEM_NOT_FOUND);
    item.ConnectMimeBackend(o.note, name.c_str(), 0, nullptr);
    if (!item.IsConnected)
      return Failure(ItemName(args[0], args[1], itemName) + " holds no MIME parts", ERR_BAD_ARG, "");
    int converted = 0;
    const STATUS st = item.ConvertCIDToDisk(args[2].c_str(), &converted);
    // The conversion's answer for a message without an HTML part (a plain-text mail).
    if (st == ERR_BAD_ARG)
      return Failure(ItemName(args[0], args[1], itemName) + " holds no HTML part to point at pictures; "
                     "nothing written");
    if (int rc = Answer("writing the pictures of " + ItemName(args[0], args[1], itemName) +
                            " into " + args[2],
                        item, st))
      return rc;
    if (int rc = Save(o.note, args)) return rc;
    SavedChange("note " + args[1] + " in " + args[0]);
    std::printf("%d\n", converted);
    return 0;
  }));
}

}  // namespace
}  // namespace tolva_cli
