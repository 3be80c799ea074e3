// tolva item: whole rich-text items copied, exported and checksummed.
//
//   tolva item copy DB NOTE ITEM TARGET-DB [TARGET-NOTE]
//       copies ITEM of NOTE into ITEM of TARGET-NOTE (replacing it), or of a new document when
//       no target note is given (TARGET-DB is made when missing), saves it, and prints the
//       target note id. An existing note is saved unforced: when another writer changed it
//       meanwhile the copy runs once more on the note as it is then, and fails if that
//       happens again.
//   tolva item export DB NOTE ITEM FILE
//       writes the item to FILE: a CD file for a ".cd" name, the file of a "$FileData" item.
//   tolva item crc DB NOTE ITEM L S
//       prints the item's checksum digits: L for the length, S for each of the two sums.
//
// A NOTE is a note id (decimal as printed, or 0x-hexadecimal) or a 32-digit UNID.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/host.h"
#include "item/filedata.h"
#include "platform/notes.h"
#include "session/design.h"
#include "session/notesaccess.h"
#include "tolva/rtitem.h"
#include "tolva/session.h"

namespace {

using tolva_cli::Failure;
using tolva_cli::NoteRef;

// A NOTE argument; false after the usage message.
bool ParseNote(const std::string& text, NoteRef* ref) {
  if (tolva_cli::ParseNoteRef(text, ref)) return true;
  tolva_cli::BadNoteRef("NOTE", text);
  return false;
}

// A session and an item connected to ITEM of NOTE in DB (the arguments in UTF-8).
struct Source {
  std::unique_ptr<LSXLsiSession> session;
  std::unique_ptr<TolvaRTItem> item;
  STATUS status = 0;

  Source(const std::string& db, const NoteRef& note, const std::string& name) {
    session = std::make_unique<LSXLsiSession>();
    item = std::make_unique<TolvaRTItem>(session.get());
    std::string path = tolva_cli::DatabasePath(db), itemName = LmbcsFromUtf8(name);
    status = note.byUnid ? item->Connect("", path.c_str(), &note.unid, itemName.c_str(), 0, nullptr)
                         : item->Connect("", path.c_str(), note.id, itemName.c_str(), 0, nullptr);
    if (!status && !item->IsConnected) status = ERR_ITEM_NOT_FOUND;
  }
  ~Source() {
    item.reset();
    session.reset();
  }
};

int Copy(const std::vector<std::string>& args);
int Export(const std::vector<std::string>& args);
int Crc(const std::vector<std::string>& args);

const tolva_cli::Command kCopy = {
    "item", "copy", "DB NOTE ITEM TARGET-DB [NOTE]",
    "copy a rich-text item into another note (a new document when no note is given)", Copy};
const tolva_cli::Command kExport = {
    "item", "export", "DB NOTE ITEM FILE", "export a rich-text item as a CD file, or a file resource",
    Export,
    "Rich text is written as a CD file (its records as stored), whose name ends in .cd; the\n"
    "\"$FileData\" item of a file resource is written as its file.\n"};
const tolva_cli::Command kCrc = {
    "item", "crc", "DB NOTE ITEM L S", "print the checksum digits of an item", Crc,
    "The digits are three numbers with leading zeros, each cut to its last digits: the total\n"
    "length of the item's stored values (L digits), the sum of all their bytes and the sum over\n"
    "the first value of each byte times its index modulo 128 (S digits each). L and S are 0 to 31;\n"
    "both 0 print an empty line.\n"};
const tolva_cli::CommandRegistrar kCopyRegistrar(kCopy);
const tolva_cli::CommandRegistrar kExportRegistrar(kExport);
const tolva_cli::CommandRegistrar kCrcRegistrar(kCrc);

// Copies the item into `target` of the database at `targetPath` (LMBCS), saved unforced: a
// note another writer changed since it was opened answers kConflict and keeps its contents.
int CopyIntoNote(const std::vector<std::string>& args, const NoteRef& source,
                 const NoteRef& target, NOTEID* written) {
  Source from(args[0], source, args[2]);
  if (from.status)
    return Failure("cannot open item " + args[2] + " of note " + args[1] + " in " + args[0],
                   from.status);
  const std::string itemName = LmbcsFromUtf8(args[2]), targetPath = tolva_cli::DatabasePath(args[3]);
  DBHANDLE db = 0;
  NOTEHANDLE note = 0;
  LSXLsiSession* session = from.session.get();
  STATUS st = target.byUnid
                  ? OpenDatabaseAndNoteByUnid(session, "", targetPath.c_str(), &target.unid, &db,
                                              &note, 0, 0, nullptr)
                  : OpenDatabaseAndDesignNote(session, "", targetPath.c_str(), target.id, nullptr,
                                              nullptr, nullptr, &db, &note, 0, 0, nullptr);
  if (!st) st = from.item->CopyBackend(note, itemName.c_str(), 1);
  if (!st) st = NSFNoteUpdate(note, 0);
  if (!st) NSFNoteGetInfo(note, _NOTE_ID, written);
  CloseNoteAndDatabase(db, note);
  return tolva_cli::SaveAnswer(st, "copying item " + args[2] + " of note " + args[1] + " into " + args[3] +
                                       " note " + args[4] + " failed");
}

int Copy(const std::vector<std::string>& args) {
  NoteRef source, target;
  if (args.size() < 4 || args.size() > 5) return tolva_cli::UsageError(kCopy);
  if (!ParseNote(args[1], &source) || (args.size() == 5 && !ParseNote(args[4], &target)))
    return tolva_cli::kExitUsage;
  if (STATUS st = NotesInit(nullptr)) return Failure("start-up failed", st);
  int rc = 0;
  NOTEID written = 0;
  if (args.size() == 5) {
    // Into an existing note: when another writer changes it meanwhile, the copy runs once more
    // on the note as it is then.
    rc = tolva_cli::WithConflictRetry(
        "item copy into note " + args[4] + " of " + args[3],
        [&]() { return CopyIntoNote(args, source, target, &written); });
  } else {
    Source from(args[0], source, args[2]);
    const std::string itemName = LmbcsFromUtf8(args[2]), targetPath = tolva_cli::DatabasePath(args[3]);
    DBHANDLE db = 0;
    NOTEHANDLE note = 0;
    tolva_cli::OutputPlace place;
    if (from.status) {
      rc = Failure("cannot open item " + args[2] + " of note " + args[1] + " in " + args[0], from.status);
    } else if (!(rc = tolva_cli::OpenOrCreateDatabase(args[3], targetPath, &place, &db))) {
      STATUS st = NSFNoteCreate(db, &note);
      if (!st) st = from.item->CopyBackend(note, itemName.c_str(), 1);
      if (!st) st = NSFNoteUpdate(note, 0);
      if (!st) NSFNoteGetInfo(note, _NOTE_ID, &written);
      if (st)
        rc = Failure("copying item " + args[2] + " of note " + args[1] + " into " + args[3] + " failed", st);
      else
        place.Keep();
    }
    CloseNoteAndDatabase(db, note);
  }
  if (!rc) {
    tolva_cli::SavedChange("note " + std::to_string(written) + " in " + args[3]);
    std::printf("%lu\n", static_cast<unsigned long>(written));
  }
  NotesTerm();
  return rc;
}

int Export(const std::vector<std::string>& args) {
  NoteRef note;
  if (args.size() != 4) return tolva_cli::UsageError(kExport);
  if (!ParseNote(args[1], &note)) return tolva_cli::kExitUsage;
  // Rich text is written as a CD file only; a file resource's "$FileData" as its file.
  const std::string& file = args[3];
  const bool cd = file.size() > 3 && strcasecmp(file.c_str() + file.size() - 3, ".cd") == 0;
  if (!cd && strcasecmp(args[2].c_str(), "$FileData") != 0)
    return Failure("cannot write " + file + ": rich text is exported as a CD file, whose name "
                   "ends in .cd (a $FileData item as its file)");
  tolva_cli::OutputPlace place;
  if (int rc = place.File(args[3])) return rc;
  if (STATUS st = NotesInit(nullptr)) return Failure("start-up failed", st);
  int rc = 0;
  {
    Source from(args[0], note, args[2]);
    STATUS st = from.status;
    if (st)
      rc = Failure("cannot open item " + args[2] + " of note " + args[1] + " in " + args[0], st);
    else if ((st = from.item->Export(args[3].c_str(), "")))
      rc = Failure("exporting item " + args[2] + " of note " + args[1] + " to " + args[3] +
                       " failed (" + args[3] + " left as it was)",
                   st);
  }
  NotesTerm();
  return place.Done(rc);
}

int Crc(const std::vector<std::string>& args) {
  NoteRef note;
  if (args.size() != 5) return tolva_cli::UsageError(kCrc);
  if (!ParseNote(args[1], &note)) return tolva_cli::kExitUsage;
  unsigned long widths[2] = {0, 0};
  for (int k = 0; k < 2; ++k) {
    const std::string& text = args[3 + k];
    char* end = nullptr;
    widths[k] = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        widths[k] > kChecksumWidthMax)
      return tolva_cli::UsageError(kCrc, std::string(k ? "S" : "L") + " is a number of digits from 0 to " +
                                             std::to_string(kChecksumWidthMax) + ", not '" + text + "'");
  }
  const unsigned long l = widths[0], s = widths[1];
  if (STATUS st = NotesInit(nullptr)) return Failure("start-up failed", st);
  int rc = 0;
  {
    Source from(args[0], note, args[2]);
    STATUS st = from.status;
    char digits[2 * kChecksumWidthMax + kChecksumWidthMax + 1] = "";
    if (!st)
      st = ItemChecksumText(from.item->hNote, from.item->itemName, digits, WORD(l), WORD(s));
    if (st)
      rc = Failure("checksum of item " + args[2] + " of note " + args[1] + " in " + args[0] + " failed", st);
    else
      std::printf("%s\n", digits);
  }
  NotesTerm();
  return rc;
}

}  // namespace
