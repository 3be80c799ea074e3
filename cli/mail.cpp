// Mail, dates and native MIME items from the command line.
//
//   tolva item import-mail DB new|NOTE FILE     a mail (.eml) into MIME part items Body of a new
//       document or of NOTE, saved (NOTE unforced: imported once more when another writer
//       changed it meanwhile); the note id on the last line. A mail box: with new each message
//       a document of its own (saved together, one note id a line), NOTE the first with a warning
//   tolva item mime-parts DB NOTE ITEM [--out FILE] [--html]
//       the MIME part items as one mail (to FILE, written whole or not at all), or the
//       "ActOnText" cache to standard output; --html: the text/html body alone, decoded
//   tolva item mime-text DB NOTE ITEM [--prefix P]
//       the values of every item of the name as text, one line each
//   tolva item unstore-form DB NOTE [OPTIONS]   stored-form items removed, saved
//   tolva mail expand DB NAME... [--mode 0|1|2] [--log]
//       the To header the names give, persons and groups resolved through names.nsf
//   tolva date --parse TEXT [--date-only] [--format CODE] | --format CODE
//
// NOTE is a note id as tolva prints it (decimal), a 0x-hexadecimal one, or a UNID of 32
// hexadecimal digits.
// Exit codes: 0 done, 1 failed (the message names what and why), 2 wrong usage.
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/host.h"
#include "convert/mail/dates.h"
#include "convert/mail/expand.h"
#include "convert/mail/mimeitems.h"
#include "convert/mailfile.h"
#include "convert/mimeview.h"
#include "convert/storedform.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/item.h"
#include "platform/names.h"
#include "platform/notes.h"
#include "session/caches.h"
#include "session/design.h"
#include "tolva/rtitem.h"
#include "tolva/session.h"

namespace {

int ImportMail(const std::vector<std::string>& args);
int MimeParts(const std::vector<std::string>& args);
int MimeText(const std::vector<std::string>& args);
int UnstoreForm(const std::vector<std::string>& args);
int MailExpand(const std::vector<std::string>& args);
int Date(const std::vector<std::string>& args);

const tolva_cli::Command kImportMail{
    "item", "import-mail", "DB new|NOTE FILE",
    "read a mail (.eml or mail box) into MIME part items Body of a new document or of NOTE; "
    "print the note id",
    ImportMail,
    "With new, each message of a mail box (a file whose first line is a \"From \" separator)\n"
    "becomes a document of its own, all saved together or none, and each note id is printed on\n"
    "a line of its own, in the file's order. Messages part at a line starting with \"From \"\n"
    "after an empty line (or one that reads as an envelope line), as mail programs read a box;\n"
    "any count imports, one message at a time, and a message that does not is named by its\n"
    "number in the box and its \"From \" line. NOTE takes one message: the first, with a warning\n"
    "saying how many were left out.\n"};
const tolva_cli::Command kMimeParts{
    "item", "mime-parts", "DB NOTE ITEM [--out FILE] [--html]",
    "write an item's MIME parts as one mail (to FILE, else to standard output); --html: the "
    "HTML body alone (the whole mail converted into one page when other parts show words beside it)",
    MimeParts,
    "The parts only: a mail's From, To, Subject and Date are items of its note, not parts of the\n"
    "message. `tolva item export-mime DB NOTE ITEM OUT.eml --options UseMailFields=Yes` writes the\n"
    "whole mail with them.\n"};
const tolva_cli::Command kMimeText{"item", "mime-text", "DB NOTE ITEM [--prefix P]",
                                   "print the values of every item of the name as text", MimeText};
const tolva_cli::Command kUnstoreForm{
    "item", "unstore-form", "DB NOTE [OPTIONS]",
    "remove a document's stored form (RemoveFields=Yes: its fields too; Form=NAME), saved",
    UnstoreForm};
const tolva_cli::Command kMailExpand{
    "mail", "expand", "DB NAME... [--mode 0|1|2] [--log]",
    "print the To header the names give, persons and groups resolved through the directory DB",
    MailExpand,
    "DB is the directory the names are looked up in (names.nsf: its Person and Group documents,\n"
    "by FullName, ListName, ShortName or InternetAddress); groups are expanded into their members.\n"
    "A name with \"@\" is an address and is written as it is; a name DB does not hold is written as\n"
    "it is, with a warning. --mode: 0 only abbreviates \"CN=\" names, 1 (the default) looks the\n"
    "others up, 2 also Internet addresses. --log: one line per entry (\"To: ...\"), each member of\n"
    "a group followed by \", Expanded: \" and its group's address.\n"};
const tolva_cli::Command kDate{
    "", "date", "--parse TEXT [--date-only] [--format CODE] | --format CODE",
    "read an ISO 8601 or RFC 822 date and print it in the form of CODE (0-7, 99; default 7); "
    "--format alone: now",
    Date};
const tolva_cli::CommandRegistrar kImportMailRegistrar(kImportMail);
const tolva_cli::CommandRegistrar kMimePartsRegistrar(kMimeParts);
const tolva_cli::CommandRegistrar kMimeTextRegistrar(kMimeText);
const tolva_cli::CommandRegistrar kUnstoreFormRegistrar(kUnstoreForm);
const tolva_cli::CommandRegistrar kMailExpandRegistrar(kMailExpand);
const tolva_cli::CommandRegistrar kDateRegistrar(kDate);

// ---- shared pieces -----------------------------------------------------------------------

int Failed(const std::string& what, STATUS st) { return tolva_cli::Failure(what, st); }

// The platform started, a session, and the database open; closed in reverse order.
struct Opened {
  bool started = false;
  std::unique_ptr<LSXLsiSession> session;
  DBHANDLE db = 0;
  NOTEHANDLE note = 0;
  ~Opened() {
    if (note) NSFNoteClose(note);
    if (db) NSFDbClose(db);
    session.reset();
    if (started) NotesTerm();
  }
  int Start() {
    if (STATUS st = NotesInit(nullptr)) return Failed("start-up", st);
    started = true;
    session = std::make_unique<LSXLsiSession>();
    return 0;
  }
  int OpenDb(const std::string& path) {
    if (int rc = Start()) return rc;
    const std::string p = tolva_cli::DatabasePath(path);
    if (STATUS st = NSFDbOpen(p.c_str(), &db)) return Failed("database " + path, st);
    return 0;
  }
  int OpenNote(const std::string& path, const std::string& noteText) {
    tolva_cli::NoteRef arg;
    if (!tolva_cli::ParseNoteRef(noteText, &arg)) return tolva_cli::BadNoteRef("NOTE", noteText);
    if (int rc = OpenDb(path)) return rc;
    const STATUS st = arg.byUnid ? NSFNoteOpenByUNID(db, &arg.unid, 0, &note)
                                 : NSFNoteOpen(db, arg.id, 0, &note);
    if (st) return Failed("note " + noteText + " of " + path, st);
    return 0;
  }
};

// ---- item import-mail --------------------------------------------------------------------

int ImportMail(const std::vector<std::string>& args) {
  if (args.size() != 3) return tolva_cli::UsageError(kImportMail);
  const bool fresh = args[1] == "new";
  if (!fresh) {
    tolva_cli::NoteRef ref;
    if (!tolva_cli::ParseNoteRef(args[1], &ref))
      return tolva_cli::BadNoteRef("NOTE (or new)", args[1]);
  }
  if (int rc = tolva_cli::CheckInputFile(args[2])) return rc;
  const std::string what = "importing " + args[2] + " into " + args[0];
  if (fresh) {
    // Each message of a mail box becomes a document of its own, all saved together.
    Opened o;
    if (int rc = o.OpenDb(args[0])) return rc;
    std::vector<NOTEID> ids;
    ArmChangeCommit();
    if (STATUS st = ImportMailBoxFile(o.session.get(), o.db, args[2].c_str(), &ids)) return Failed(what, st);
    std::string list;
    for (NOTEID id : ids) list += (list.empty() ? "" : ", ") + std::to_string(id);
    tolva_cli::SavedChange((ids.size() == 1 ? "note " : "notes ") + list + " in " + args[0]);
    for (NOTEID id : ids) std::printf("%lu\n", static_cast<unsigned long>(id));
    return 0;
  }
  // One import, read from FILE into the note as it is stored now, saved unforced: imported
  // once more when another writer changed it meanwhile. A note takes one message.
  auto run = [&]() {
    Opened o;
    if (int rc = o.OpenNote(args[0], args[1])) return rc;
    NOTEID id = 0;
    size_t messages = 0;
    ArmChangeCommit();
    const STATUS st = ImportMailFile(o.session.get(), o.db, o.note, args[2].c_str(), &id, 0, &messages);
    if (st == ERR_CONFLICT) return tolva_cli::kConflict;
    if (st) return Failed(what, st);
    tolva_cli::SavedChange("note " + std::to_string(id) + " in " + args[0]);
    if (messages > 1)
      std::fprintf(stderr,
                   "tolva: Warning: %s holds %zu messages; the first was read into note %lu, the other %zu are "
                   "left out (\"new\" reads each into a document of its own)\n",
                   args[2].c_str(), messages, static_cast<unsigned long>(id), messages - 1);
    std::printf("%lu\n", static_cast<unsigned long>(id));
    return 0;
  };
  return tolva_cli::WithConflictRetry(what + " note " + args[1], run);
}

// ---- item mime-parts ---------------------------------------------------------------------

// Writes FILE through a ReplacingFile: it replaces FILE only when everything was written. A
// failure of `write` is told as `what` and its status, or as the failed write to FILE.
int WriteWhole(const std::string& path, const std::string& what,
               const std::function<STATUS(FILE*)>& write) {
  ReplacingFile file;
  if (file.Open(path)) return tolva_cli::FileFailure(path, file.Error());
  tolva_cli::RecordingStream stream(file.Descriptor());
  if (!stream.Stream()) return tolva_cli::FileFailure(path, errno);
  const STATUS st = write(stream.Stream());
  if (int error = stream.Finish()) return tolva_cli::FileFailure(path, error);
  if (st) return Failed(what, st);
  if (file.Commit()) return tolva_cli::FileFailure(path, file.Error());
  return 0;
}

int MimeParts(const std::vector<std::string>& args) {
  if (args.size() < 3) return tolva_cli::UsageError(kMimeParts);
  std::string out;
  bool html = false;
  for (size_t i = 3; i < args.size(); ++i) {
    if (tolva_cli::OptionIs(args, i, "--html")) {
      html = true;
    } else if (tolva_cli::OptionIs(args, i, "--out") && i + 1 < args.size()) {
      out = args[++i];
    } else {
      return tolva_cli::UsageError(kMimeParts);
    }
  }
  tolva_cli::OutputPlace place;
  if (!out.empty())
    if (int rc = place.File(out)) return rc;
  Opened o;
  if (int rc = o.OpenNote(args[0], args[1])) return rc;
  const std::string item = LmbcsFromUtf8(args[2]);
  const std::string what = "MIME parts of item " + args[2] + " of note " + args[1];
  // A rich-text or text item has no parts: say so, not that the stored data is damaged.
  WORD type = 0;
  if (NSFItemInfo(o.note, item.c_str(), static_cast<WORD>(item.size()), nullptr, &type, nullptr, nullptr) ==
          NOERROR &&
      type != TYPE_MIME_PART)
    return tolva_cli::Failure(what + ": the item is not a MIME item (" +
                              (type == TYPE_COMPOSITE ? "it holds rich text" : "type " + std::to_string(type)) +
                              ")");
  // Asked for the HTML body alone, a mail without one has nothing to give: an empty file
  // would pass for an empty page. An empty HTML part is one (its page is empty, or shows the
  // plain alternative's words, below).
  if (html && !MimeItemsHoldHtmlPart(o.note, item.c_str()))
    return tolva_cli::Failure(what + ": the mail has no HTML part");
  // An HTML part that is only a piece of the mail (a plain text beside it in a mixed message),
  // or one that shows nothing, would leave the other pieces' words out: the page is then the
  // mail converted, every part in its order, as the other roads render it.
  if (html && !MimeItemsHaveHtmlBody(o.note, item.c_str())) {
    TolvaRTItem rt(o.session.get());
    std::string page;
    if (rt.ConnectMimeBackend(o.note, item.c_str(), 0, nullptr) != NOERROR || !rt.IsConnected ||
        !MimeConvertedPage(&rt, &page))
      return tolva_cli::Failure(what + ": the mail cannot be converted into one page");
    auto writePage = [&](FILE* file) -> STATUS {
      return std::fwrite(page.data(), 1, page.size(), file) == page.size() ? NOERROR : ERR_FILE;
    };
    if (!out.empty()) return place.Done(WriteWhole(out, what, writePage));
    if (STATUS st = writePage(stdout)) return Failed(what, st);
    return 0;
  }
  // One road for the file and standard output: both get the same bytes, a mail's lines
  // ended CR LF as every mail file the host writes.
  auto write = [&](FILE* file) {
    STATUS st = CacheMimeItemsByName(o.session.get(), o.note, item.c_str(), html);
    if (!st)
      st = html ? WriteCacheEntriesToFile(o.session.get(), o.note, file, kActOnTextCache)
                : WriteCacheEntriesToMailFile(o.session.get(), o.note, file, kActOnTextCache);
    o.session->CleanUpCachedStuff(kActOnTextCache);
    return st;
  };
  if (!out.empty()) return place.Done(WriteWhole(out, what, write));
  if (STATUS st = write(stdout)) return Failed(what, st);
  return 0;
}

// ---- item mime-text ----------------------------------------------------------------------

int MimeText(const std::vector<std::string>& args) {
  if (args.size() != 3 && !(args.size() == 5 && tolva_cli::OptionIs(args, 3, "--prefix")))
    return tolva_cli::UsageError(kMimeText);
  Opened o;
  if (int rc = o.OpenNote(args[0], args[1])) return rc;
  const std::string item = LmbcsFromUtf8(args[2]);
  const std::string prefix = args.size() == 5 ? LmbcsFromUtf8(args[4]) : std::string();
  if (!NSFItemIsPresent(o.note, item.c_str(), static_cast<WORD>(item.size())))
    return tolva_cli::Failure("item mime-text: note " + args[1] + " in " + args[0] + " has no item " + args[2]);
  // All of it, however long: a text list a conversion stored may pass any one block.
  std::string text;
  const STATUS st = BodyItemsToString(o.note, item.c_str(), prefix.c_str(), "\n", "\n",
                                      "<Not successfully retrieved>", &text);
  if (st) return Failed("item " + args[2] + " of note " + args[1], st);
  const std::string utf8 = Utf8FromLmbcs(text);
  if (!utf8.empty()) std::printf("%s\n", utf8.c_str());
  return 0;
}

// ---- item unstore-form -------------------------------------------------------------------

int UnstoreForm(const std::vector<std::string>& args) {
  if (args.size() < 2 || args.size() > 3) return tolva_cli::UsageError(kUnstoreForm);
  if (args.size() == 3)
    if (int rc = tolva_cli::CheckOptionString("unstore-form OPTIONS", args[2])) return rc;
  const std::string options = args.size() == 3 ? LmbcsFromUtf8(args[2]) : std::string();
  // Saved unforced: another writer's change meanwhile makes it run once more on the note as
  // it is then.
  return tolva_cli::WithConflictRetry("unstore-form on note " + args[1] + " of " + args[0],
                                      [&]() {
    Opened o;
    if (int rc = o.OpenNote(args[0], args[1])) return rc;
    STATUS st = RemoveStoredFormFields(o.session.get(), o.note, options.c_str(), 0);
    if (st) return Failed("removing the stored form of note " + args[1], st);
    return tolva_cli::SaveAnswer(NSFNoteUpdate(o.note, 0), "saving note " + args[1] + " of " + args[0]);
  });
}

// ---- mail expand -------------------------------------------------------------------------

int MailExpand(const std::vector<std::string>& args) {
  std::vector<std::string> names;
  int mode = 1;
  bool logging = false;
  for (size_t i = 1; i < args.size(); ++i) {
    if (tolva_cli::OptionIs(args, i, "--log")) {
      logging = true;
    } else if (tolva_cli::OptionIs(args, i, "--mode") && i + 1 < args.size()) {
      const std::string& value = args[++i];
      if (value.size() != 1 || value[0] < '0' || value[0] > '2')
        return tolva_cli::UsageError(kMailExpand, "--mode is 0, 1 or 2: '" + value + "'");
      mode = value[0] - '0';
    } else if (tolva_cli::IsOptionWord(args, i)) {
      return tolva_cli::UsageError(kMailExpand);
    } else {
      names.push_back(args[i]);
    }
  }
  if (args.empty() || names.empty()) return tolva_cli::UsageError(kMailExpand);
  Opened o;
  if (int rc = o.OpenDb(args[0])) return rc;
  // DB is the directory of this run, whatever notes.ini names.
  const std::string directory = tolva_cli::DatabasePath(args[0]);
  platform::SetIniValueForRun("NAMES", directory);
  // A name (not an address) the directory does not hold is written as it stands: say so.
  for (const std::string& name : names) {
    if (name.find('@') != std::string::npos) continue;
    const std::string lmbcs = LmbcsFromUtf8(name);
    DHANDLE found = 0;
    if (NAMELookup(nullptr, "$Users", lmbcs.c_str(), "Form", 1, &found) == NOERROR)
      OSMemFree(found);
    else
      std::fprintf(stderr, "tolva: mail expand: '%s' is no person or group of %s; written as it stands\n",
                   name.c_str(), args[0].c_str());
  }
  // The names as the SendTo of a document that is never saved.
  if (STATUS st = NSFNoteCreate(o.db, &o.note)) return Failed("a note in " + args[0], st);
  for (const std::string& name : names) {
    const std::string entry = LmbcsFromUtf8(name);
    if (STATUS st = NSFItemAppendTextList(o.note, "SendTo", entry.c_str(),
                                          static_cast<WORD>(entry.size()), TRUE))
      return Failed("name " + name, st);
  }
  sessionglobals_info* g = o.session->globals;
  if (!g) return Failed("session", ERR_MEMORY);
  GetSMTPDomain(g->nameSpaceText, sizeof g->nameSpaceText);
  // A name space of our own: the name cache and the collected addresses for this run.
  std::vector<char> space(3300 + kCollectedAddressSize, 0);
  o.session->SetKRNameSpace(space.data());
  std::vector<char> out(kOneSegment);
  int written = 0;
  ExpandNames(o.session.get(), nullptr, "$Users", o.note, "SendTo", "InternetAddress", out.data(),
              static_cast<WORD>(out.size()), mode, 1, 0, 0, logging ? 1 : 0, "To", stdout,
              &written);
  o.session->UnsetKRNameSpace();
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) return tolva_cli::StandardOutputFailure();
  return 0;
}

// ---- date --------------------------------------------------------------------------------

bool ParseCode(const std::string& text, WORD* code) {
  if (text.empty() || text.size() > 2) return false;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  const int n = std::atoi(text.c_str());
  if (n > 7 && n != 99) return false;
  *code = static_cast<WORD>(n);
  return true;
}

int Date(const std::vector<std::string>& args) {
  const char* parse = nullptr;
  bool dateOnly = false, codeGiven = false;
  WORD code = 7;
  for (size_t i = 0; i < args.size(); ++i) {
    if (tolva_cli::OptionIs(args, i, "--parse") && i + 1 < args.size()) {
      parse = args[++i].c_str();
    } else if (tolva_cli::OptionIs(args, i, "--date-only")) {
      dateOnly = true;
    } else if (tolva_cli::OptionIs(args, i, "--format") && i + 1 < args.size()) {
      if (!ParseCode(args[i + 1], &code))
        return tolva_cli::UsageError(kDate, "--format takes a code 0-7 or 99: '" + args[i + 1] + "'");
      codeGiven = true;
      ++i;
    } else {
      return tolva_cli::UsageError(kDate);
    }
  }
  if (!parse && !codeGiven) return tolva_cli::UsageError(kDate, "--parse TEXT or --format CODE is missing");
  if (!parse && dateOnly) return tolva_cli::UsageError(kDate, "--date-only needs --parse TEXT");
  if (STATUS st = NotesInit(nullptr)) return Failed("start-up", st);
  TIMEDATE value{};
  int rc = 0;
  if (parse && !ParseISODate(&value, parse, dateOnly ? 1 : 0)) {
    rc = tolva_cli::Failure(std::string("date: '") + parse +
                            "' is no date this reader knows (ISO 8601, RFC 822, now, today)");
  } else {
    if (!parse) OSCurrentTIMEDATE(&value);
    char text[kDateTextSize];
    WORD length = 0;
    if (!FormatISODate(&value, text, &length, code)) {
      rc = tolva_cli::Failure("date: the value cannot be written in form " + std::to_string(code));
    } else {
      std::printf("%.*s\n", static_cast<int>(length), text);
    }
  }
  NotesTerm();
  return rc;
}

}  // namespace
