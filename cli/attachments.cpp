// Attachments, pictures and graphics on the command line: attach, list, extract and encode a
// note's attachments, and the chunk's graphic and import methods.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "attachments/attach.h"
#include "attachments/encode.h"
#include "attachments/scanner.h"
#include "cli/chunk_commands.h"
#include "cli/commands.h"
#include "cli/host.h"
#include "platform/notes.h"
#include "session/design.h"
#include "tolva/session.h"

namespace tolva_cli {
namespace {

// A database and one of its notes, opened for a command and closed with it.
class OpenedNote {
 public:
  ~OpenedNote() { Close(); }
  // The note is closed before the database it belongs to. Zeroing the handles makes a second call
  // harmless, which matters because the destructor calls Close again after an explicit one.
  void Close() {
    if (note) NSFNoteClose(note);
    if (db) NSFDbClose(db);
    note = 0;
    db = 0;
  }
  // 0, or the exit code after printing why.
  int Open(const std::string& path, const std::string& id) {
    // The reference is parsed first, so a mistyped note is reported without starting the platform.
    // When a later step fails, the destructor closes whatever had been opened by then.
    if (!ParseNoteRef(id, &ref)) return BadNoteRef("NOTE", id);
    if (STATUS st = NotesInit(nullptr)) return Failure("start-up failed", st);
    // Set only after NotesInit has succeeded, so that NotesTerm is called just for a start-up that
    // took place.
    started_ = true;
    if (STATUS st = NSFDbOpen(DatabasePath(path).c_str(), &db)) return Failure("cannot open database " + path, st);
    STATUS st = ref.byUnid ? NSFNoteOpenByUNID(db, &ref.unid, 0, &note)
                           : NSFNoteOpen(db, ref.id, 0, &note);
    if (st) return Failure("cannot open " + NoteName(ref) + " in " + path, st);
    return 0;
  }
  std::string Name() const { return NoteName(ref); }
  DBHANDLE db = 0;
  NOTEHANDLE note = 0;
  NoteRef ref;

 private:
  // Holds the address of the flag and not its value, because the object is built before Open has
  // started anything. The destructor of OpenedNote runs Close in its body, and members are
  // destroyed after that, so NotesTerm follows the closing of both handles.
  struct Term {
    bool* started;
    ~Term() {
      if (*started) NotesTerm();
    }
  };
  bool started_ = false;
  Term term_{&started_};  // after the handles: the platform ends last
};

// Declared ahead because the command tables below take the addresses of these functions, while
// their bodies in turn name the tables for usage errors.
int RunAttach(const std::vector<std::string>& args);
int RunList(const std::vector<std::string>& args);
int RunExtract(const std::vector<std::string>& args);
int RunEncode(const std::vector<std::string>& args);

const Command kAttach{"", "attach", "DB NOTE FILE [NAME]",
                      "attach FILE to the note (as NAME, else its base name); print the stored "
                      "name",
                      RunAttach,
                      "FILE must be a regular file. A note holds one attachment of each name: "
                      "when NAME is taken, the file\nis stored as NAME_2.ext, NAME_3.ext, ... "
                      "(attN.ext for names of 24 characters or more), and\nthe stored name is "
                      "printed; `tolva extract` takes it.\n"};
const Command kList{"", "attachments", "DB NOTE", "list the note's attachments: name TAB size",
                    RunList};
const Command kExtract{"", "extract", "DB NOTE NAME DIR",
                       "write the attachment NAME into DIR; print the path written", RunExtract,
                       "A file of that name in DIR is replaced only once the whole attachment is "
                       "written.\n"};
const Command kEncode{"", "encode", "DB NOTE NAME MODE",
                      "write the attachment NAME as base64 to standard output (MODE 0 CR LF, 1 LF, "
                      "2 continuation lines, 3 JSON)",
                      RunEncode};
// The registrars are static objects whose constructors run before main. They stand after the
// commands they refer to, since objects of one source file are initialised in the order of their
// definitions.
CommandRegistrar attachCommand(kAttach);
CommandRegistrar listCommand(kList);
CommandRegistrar extractCommand(kExtract);
CommandRegistrar encodeCommand(kEncode);

// Reads the whole file into memory before it opens the note, so an unreadable file never touches
// the database and a retry after a save conflict need not read it again.
int RunAttach(const std::vector<std::string>& args) {
  if (args.size() < 3 || args.size() > 4) return UsageError(kAttach);
  const std::string& file = args[2];
  // Only a regular file's bytes make an attachment: a folder, device or socket does not.
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0)
    return Failure("cannot read " + file + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode))
    return Failure("cannot attach " + file + ": not a regular file (attach the files of a folder "
                   "one by one, or pack it with `tolva zip pack` first)");
  FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return Failure("cannot read " + file + ": " + std::strerror(errno));
  std::vector<BYTE> bytes;
  BYTE block[1 << 16];
  // Reads in blocks of 65536 bytes. A count of 0 ends the loop at the end of the file and on an
  // error alike; ferror below tells the two apart.
  for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;)
    bytes.insert(bytes.end(), block, block + n);
  // The error number is saved before fclose, which may change errno. EIO stands in when errno is
  // 0, so a failed read can never look like success.
  const int readFailed = std::ferror(f) ? (errno ? errno : EIO) : 0;
  std::fclose(f);
  if (readFailed) return Failure("cannot read " + file + ": " + std::strerror(readFailed));
  // Keeps the size within 32 bits, so the cast to DWORD below loses nothing.
  if (bytes.size() > 0xFFFFFFFEu) return Failure(file + " is too large to attach");
  // The base name starts after the last slash: "docs/a.txt" gives "a.txt". With no slash,
  // find_last_of returns npos, and adding 1 wraps to 0, which keeps the whole name.
  std::string given = args.size() > 3 ? args[3] : file.substr(file.find_last_of('/') + 1);
  if (given.empty()) return Usage("attach: NAME is empty");
  const std::string name = ToLmbcs(given);
  std::string stored;
  // The body may run more than once, so each attempt opens the note afresh and chooses the name
  // again: another writer may have taken it in the meantime. The variable stored lies outside and
  // keeps the name of the last attempt for the messages below.
  const int rc = WithConflictRetry("attach " + file + " to note " + args[1] + " of " + args[0],
                                   [&]() {
    OpenedNote opened;
    if (int rc = opened.Open(args[0], args[1])) return rc;
    if (!ChooseUniqueAttachmentName(opened.note, name, &stored))
      return Failure(opened.Name() + " of " + args[0] + ": " + ToUtf8(AttachmentNamesTaken(name).c_str()) +
                     "; attach it under another NAME");
    STATUS s = AttachBufferAsFile(opened.db, opened.note, stored.c_str(), bytes.data(),
                                  static_cast<DWORD>(bytes.size()));
    // Armed only when the attachment is in the open note and the update is about to follow. A
    // failure in AttachBufferAsFile skips both this and the update, and its status goes to
    // SaveAnswer.
    if (!s) ArmChangeCommit();
    if (!s) s = NSFNoteUpdate(opened.note, 0);
    return SaveAnswer(s, "attaching " + file + " to " + opened.Name() + " of " + args[0] + " failed");
  });
  if (rc) return rc;
  SavedChange("attachment " + ToUtf8(stored.c_str()) + " of note " + args[1] + " in " + args[0]);
  // The notice about a changed name goes to standard error, so standard output carries the stored
  // name alone and a script can pass it on to extract.
  if (stored != name)
    std::fprintf(stderr, "tolva: the note holds an attachment named %s already: this one is "
                         "stored as %s\n",
                 given.c_str(), ToUtf8(stored.c_str()).c_str());
  std::printf("%s\n", ToUtf8(stored.c_str()).c_str());
  return 0;
}

bool PrintEntry(const AttachmentEntry& e, void*) {
  // The name is built from its pointer and length, so it does not depend on a terminator following
  // it in the entry.
  std::string name(e.name, e.nameLength);
  std::printf("%s\t%lu\n", ToUtf8(name.c_str()).c_str(),
              static_cast<unsigned long>(e.object.FileSize));
  return false;
}

int RunList(const std::vector<std::string>& args) {
  if (args.size() != 2) return UsageError(kList);
  OpenedNote opened;
  if (int rc = opened.Open(args[0], args[1])) return rc;
  STATUS st = AttachmentScan(opened.note, PrintEntry, nullptr);
  // A note without attachments is not an error: ERR_ITEM_NOT_FOUND prints nothing and exits with
  // 0.
  if (st && st != ERR_ITEM_NOT_FOUND)
    return Failure("reading the attachments of " + opened.Name() + " in " + args[0] + " failed", st);
  return 0;
}

int RunExtract(const std::vector<std::string>& args) {
  if (args.size() != 4) return UsageError(kExtract);
  // The destination is checked before the database is opened. Being declared ahead of the note,
  // place is also destroyed after it.
  OutputPlace place;
  if (int rc = place.Folder(args[3])) return rc;
  OpenedNote opened;
  if (int rc = opened.Open(args[0], args[1])) return rc;
  std::string name = ToLmbcs(args[2]);
  // The file the attachment becomes is never the database it comes from.
  std::string target;
  // A failure to work out the target path is not reported here; the extraction below is still
  // tried and gives its own status.
  if (AttachmentPathInFolder(opened.note, name.c_str(), args[3].c_str(), &target) == NOERROR)
    if (int rc = OutputIsInput(target)) return rc;
  char path[MAXPATH] = "";
  STATUS st = DetachAttachmentToFolder(opened.note, name.c_str(), args[3].c_str(), path,
                                       sizeof path);
  if (st)
    return Failure("extracting " + args[2] + " of " + opened.Name() + " into " + args[3] +
                       " failed",
                   st, st == ERR_ITEM_NOT_FOUND || st == ERR_BAD_ARG
                           ? "`tolva attachments DB NOTE` lists the names"
                           : nullptr);
  {
    // The file is the command's change once kept: a signal no longer takes it away.
    SignalsHeld held;
    // Keeping the file and recording it happen under the same signal hold, so no signal handled in
    // between finds the file kept but not yet recorded.
    place.Keep();
    SavedChange("the file " + std::string(path));
  }
  std::printf("%s\n", path);
  return 0;
}

int RunEncode(const std::vector<std::string>& args) {
  if (args.size() != 4) return UsageError(kEncode);
  // One character from 0 to 3 is accepted, so "12" and an empty MODE are refused before the note
  // is opened, and subtracting '0' further down gives a number from 0 to 3.
  if (args[3].size() != 1 || args[3][0] < '0' || args[3][0] > '3')
    return UsageError(kEncode, "MODE is 0, 1, 2 or 3, not '" + args[3] + "'");
  OpenedNote opened;
  if (int rc = opened.Open(args[0], args[1])) return rc;
  // The encoder needs a session to work with, and this command has no chunk to take one from, so
  // it makes its own.
  LSXLsiSession session;
  std::string name = ToLmbcs(args[2]);
  DWORD written = 0;
  STATUS st = WriteAttachmentEncoded(&session, opened.note, nullptr, 0, name.c_str(), nullptr,
                                     stdout, static_cast<WORD>(args[3][0] - '0'), &written);
  // Flushed before a failure is reported, so output already produced comes out ahead of the
  // message.
  std::fflush(stdout);
  if (st)
    return Failure("encoding " + args[2] + " of " + opened.Name() + " failed", st,
                   st == ERR_ITEM_NOT_FOUND || st == ERR_BAD_ARG
                       ? "`tolva attachments DB NOTE` lists the names"
                       : nullptr);
  return 0;
}

// Room the report lines of a graphic check get.
constexpr WORD kReportRoom = 16000;

// Runs a graphic check with a report text, prints its report lines and then the counter.
int GraphicCheck(ChunkCall& call, const std::vector<std::string>& args, bool repair) {
  long level = 0;
  if (!WholeNumber(args[0], 0, 0xFFFF, &level)) return 2;
  TolvaRTChunk* chunk = call.chunk;
  // The report is written into a string of 16000 blanks handed over beforehand; its length is the
  // room available.
  const std::string room(kReportRoom, ' ');
  chunk->SetEventRetString(1, room.c_str(), kReportRoom);
  // Zeroed first, because this field is read below as the length of the report: with no report the
  // loop ends at once and none of the blanks are printed.
  chunk->EventRetshort1 = 0;
  std::string properties = LmbcsArg(args, 1);
  // Only the repair takes properties; the check ignores them.
  WORD found = repair ? chunk->FixupGraphics(static_cast<WORD>(level), properties.c_str())
                      : chunk->VerifyGraphics(static_cast<WORD>(level));
  const char* report = chunk->EventretString1;
  // The report is a sequence of zero-terminated lines. For "ab" and "cde" the length is 7: at goes
  // from 0 to 3 and then to 7, each time by the line's size plus its terminator.
  for (WORD at = 0; report && at < chunk->EventRetshort1;) {
    std::string line(report + at);
    std::printf("%s\n", ToUtf8(line.c_str()).c_str());
    at = static_cast<WORD>(at + line.size() + 1);
  }
  // The count is printed only when Status is 0, so a failed check does not show a number that
  // looks like a result. The report lines are printed either way.
  if (!chunk->Status) std::printf("%u\n", unsigned(found));
  return 0;
}

int FixupGraphics(ChunkCall& call, const std::vector<std::string>& args) {
  return GraphicCheck(call, args, true);
}
int VerifyGraphics(ChunkCall& call, const std::vector<std::string>& args) {
  return GraphicCheck(call, args, false);
}

int ImportFile(ChunkCall& call, const std::vector<std::string>& args) {
  // The input file is checked before the chunk is asked to import it, so a bad path leaves the
  // chunk unchanged.
  if (int rc = CheckInputFile(args[0])) return rc;
  std::string filter = LmbcsArg(args, 1);
  call.chunk->AppendImportFile(args[0].c_str(), OrNull(filter));
  return 0;
}

// The two numbers after the help text are the fewest and the most arguments. Handlers read args[0]
// without testing for it where the minimum is 1, so lowering that number means adding a check.
ChunkCommandRegistrar importFile({"import-file", "PATH [FILTER]",
                                  "bring a picture, text, CD or bitmap file in at the chunk's "
                                  "end (FILTER: a filter name such as \"Tolva.txt "
                                  "LineLength=80\")",
                                  1, 2, ImportFile, kModifies, "data/demo-notes.txt"});
int ConvertBitmaps(ChunkCall& call, const std::vector<std::string>& args) {
  std::string properties = LmbcsArg(args, 0);
  call.chunk->ConvertBitmaps(properties.c_str());
  return 0;
}

int ExportGraphic(ChunkCall& call, const std::vector<std::string>& args) {
  OutputPlace place;
  if (int rc = place.File(args[0])) return rc;
  // The name returned can differ from the argument, since an extension is added when PATH has
  // none; that is why the returned name is the one printed.
  const char* written = call.chunk->ExportGraphic(args[0].c_str(), nullptr);
  if (written && *written) {
    std::printf("%s\n", written);
    // The file is kept only when the export left no error, even if a name came back.
    if (!call.chunk->Status) place.Keep();
  } else if (!call.chunk->Status) {
    // No name and no error means there was no picture, which would otherwise pass silently. With
    // Status set, the function returns 0 and leaves the error in the chunk.
    return Failure("export-graphic: the chunk holds no picture; nothing written to " + args[0]);
  }
  return 0;
}

int ResetGraphicDimensions(ChunkCall& call, const std::vector<std::string>&) {
  call.chunk->ResetGraphicDimensions(0, nullptr);
  return 0;
}

int RefreshAttachmentIcon(ChunkCall& call, const std::vector<std::string>& args) {
  // With no argument the layout stays 1, the caption below the icon.
  long layout = 1;
  if (!args.empty() && !WholeNumber(args[0], 0, 0xFFFF, &layout)) return 2;
  std::string properties = LmbcsArg(args, 1);
  call.chunk->RefreshAttachmentIcon(static_cast<int>(layout), properties.c_str());
  return 0;
}

int RenameAttachment(ChunkCall& call, const std::vector<std::string>& args) {
  std::string name = LmbcsArg(args, 0);
  std::string properties = LmbcsArg(args, 1);
  call.chunk->RenameAttachment(name.c_str(), properties.c_str());
  return 0;
}

int EncodedValue(ChunkCall& call, const std::vector<std::string>& args) {
  // Arguments left out stay 0: "500 1" gives 500, 1 and 0, which is the attached file in one
  // piece. The array has three places and the loop does not check the index, so it relies on the
  // maximum of 3 given at registration.
  long values[3] = {0, 0, 0};
  for (size_t i = 0; i < args.size(); ++i)
    if (!WholeNumber(args[i], 0, 0xFFFF, &values[i])) return 2;
  const WORD encoding = static_cast<WORD>(values[2]);
  const char* text = call.chunk->GetEncodedValue(static_cast<WORD>(values[0]),
                                                 static_cast<WORD>(values[1]), encoding);
  if (!text) return 0;
  // The length comes from the session and not from strlen, because raw data may contain zero
  // bytes. Without a session nothing but the closing newline can be written.
  WORD length = call.item->session ? call.item->session->returnLength : 0;
  std::fwrite(text, 1, length, stdout);
  // Raw output gets no newline, as one more byte would alter the picture or file being written.
  if (encoding != 2) std::fputc('\n', stdout);
  return 0;
}

ChunkCommandRegistrar exportGraphic({"export-graphic", "PATH",
                                     "write the chunk's first picture to PATH (its extension "
                                     "added unless PATH names one); print the file written",
                                     1, 1, ExportGraphic, kQuery});
ChunkCommandRegistrar resetGraphicDimensions({"reset-graphic-dimensions", "",
                                              "show the chunk's graphics at their natural size",
                                              0, 0, ResetGraphicDimensions,
                                              kModifies, nullptr, kTakesGraphic});
ChunkCommandRegistrar refreshAttachmentIcon({"refresh-attachment-icon", "[LAYOUT [PROPERTIES]]",
                                             "draw the icons of the chunk's file attachments "
                                             "again (LAYOUT 1 caption below, 0 beside)",
                                             0, 2, RefreshAttachmentIcon,
                                             kModifies, nullptr, kTakesAttachment});
ChunkCommandRegistrar renameAttachment({"rename-attachment", "NAME [PROPERTIES]",
                                        "show the chunk's file attachments as NAME and draw "
                                        "their icons again (HorizIcon=Yes: caption beside)",
                                        1, 2, RenameAttachment,
                                        kModifies, "renamed.txt", kTakesAttachment});
// The maximum of 3 must not exceed the size of the values array in EncodedValue.
ChunkCommandRegistrar encodedValue({"encoded-value", "MAXIMUM [OBJECT [ENCODING]]",
                                    "print the chunk's first picture (OBJECT 0) or attached "
                                    "file (1) as base64 in lines (ENCODING 1), raw (2) or in "
                                    "one piece",
                                    1, 3, EncodedValue, kQuery});
ChunkCommandRegistrar convertBitmaps({"convert-bitmaps", "[PROPERTIES]",
                                      "convert the chunk's bitmaps into GIF images", 0, 1,
                                      ConvertBitmaps, kModifies, nullptr, kTakesGraphic});
ChunkCommandRegistrar fixupGraphics({"fixup-graphics", "LEVEL [PROPERTIES]",
                                     "repair the chunk's graphics; print the report lines and "
                                     "the defects found",
                                     1, 2, FixupGraphics, kModifies, "1", kTakesGraphic, kReport});
// Registered as a query, while fixup-graphics is registered as modifying, although both go through
// GraphicCheck: only the repair flag decides which chunk method is called.
ChunkCommandRegistrar verifyGraphics({"verify-graphics", "LEVEL",
                                      "check the chunk's graphics without changing them; print "
                                      "the report lines and the defects found",
                                      1, 1, VerifyGraphics, kQuery});

}  // namespace
}  // namespace tolva_cli
