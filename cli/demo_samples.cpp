// The calendar entry, the mail, the directory and the sample files of `tolva demo`: what the
// README's examples read besides the memos.
#include "cli/demo_samples.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "convert/mailfile.h"
#include "platform/database.h"
#include "platform/files.h"
#include "tolva/session.h"

namespace tolva_cli {
namespace {

constexpr char kCalendarSubject[] = "Team meeting";
constexpr char kMailSubject[] = "Photos from the offsite";

// A GIF of 5 x 3 pixels, the mail's picture (in base64) and a sample file.
constexpr char kPicture[] = "R0lGODdhBQADAIEAAAAAAP///wAAAAAAACwAAAAABQADAAAICAABCBxIsGBAADs=";
constexpr unsigned char kPictureBytes[] = {
    0x47, 0x49, 0x46, 0x38, 0x37, 0x61, 0x05, 0x00, 0x03, 0x00, 0x81, 0x00, 0x00, 0x00, 0x00, 0x00,
    0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00,
    0x03, 0x00, 0x00, 0x08, 0x08, 0x00, 0x01, 0x08, 0x1C, 0x48, 0xB0, 0x60, 0x40, 0x00, 0x3B};

// The mail: a text part and an HTML part that shows the picture by its content id.
std::string MailText() {
  return std::string(
             "From: Ann Lee <ann.lee@example.com>\r\n"
             "To: Sales Team <sales.team@example.com>\r\n"
             "Subject: ") +
         kMailSubject +
         "\r\n"
         "Date: Mon, 03 Feb 2025 09:30:00 +0100\r\n"
         "Message-ID: <offsite.1@example.com>\r\n"
         "MIME-Version: 1.0\r\n"
         "Content-Type: multipart/related; boundary=\"related\"\r\n"
         "\r\n"
         "--related\r\n"
         "Content-Type: multipart/alternative; boundary=\"alternative\"\r\n"
         "\r\n"
         "--alternative\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n"
         "\r\n"
         "Hello team, the picture of the week is attached.\r\n"
         "--alternative\r\n"
         "Content-Type: text/html; charset=utf-8\r\n"
         "\r\n"
         "<html><body><p>Hello team, the picture of the week:</p>"
         "<p><img src=\"cid:week@example.com\" alt=\"The week\"></p></body></html>\r\n"
         "--alternative--\r\n"
         "--related\r\n"
         "Content-Type: image/gif; name=\"week.gif\"\r\n"
         "Content-Transfer-Encoding: base64\r\n"
         "Content-ID: <week@example.com>\r\n"
         "Content-Disposition: inline; filename=\"week.gif\"\r\n"
         "\r\n" +
         kPicture +
         "\r\n"
         "--related--\r\n";
}

// The files the README's examples read. `memoUnid`: the UNID of the first memo, which
// update.json changes.
std::vector<std::pair<const char*, std::string>> SampleFiles(const std::string& memoUnid) {
  return {
      {"in.eml", MailText()},
      {"week.gif", DemoPictureBytes()},
      {"docs.json",
       "[\n"
       "  {\"Form\": \"Person\", \"first_name\": \"Ann\", \"last_name\": \"Lee\", \"email\": "
       "\"ann.lee@example.com\"},\n"
       "  {\"Form\": \"Person\", \"first_name\": \"Bob\", \"last_name\": \"Marsh\", \"email\": "
       "\"bob.marsh@example.com\"}\n"
       "]\n"},
      {"update.json", "[\n  {\"@unid\": \"" + memoUnid + "\", \"Status\": \"Reviewed\"}\n]\n"},
      {"sample.json",
       "{\"first_name\": \"Ann\", \"last_name\": \"Lee\", \"email\": \"ann.lee@example.com\"}\n"},
      {"script.json",
       "[\n"
       "  {\"jsonrpc\": \"2.0\", \"method\": \"GetCount\", \"params\": [\"Row\"], \"id\": \"rows\"},\n"
       "  {\"jsonrpc\": \"2.0\", \"method\": \"AppendRow\", \"params\": [1], \"id\": \"appended\"}\n"
       "]\n"},
      {"in.html",
       "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\" "
       "\"http://www.w3.org/TR/html4/strict.dtd\">\n"
       "<html><head><title>Sample</title></head>\n"
       "<body><p>One paragraph<p>and another, not closed</body></html>\n"},
  };
}

std::string UnidText(const ORIGINATORID& oid) {
  char text[40];
  std::snprintf(text, sizeof text, "%08X%08X%08X%08X", unsigned(oid.File.Innards[1]),
                unsigned(oid.File.Innards[0]), unsigned(oid.Note.Innards[1]),
                unsigned(oid.Note.Innards[0]));
  return text;
}

// The document of `db` whose Subject is `subject` (LMBCS), or 0.
NOTEID FindBySubject(DBHANDLE db, const char* subject) {
  DHANDLE ids = 0;
  NOTEID id = 0, found = 0;
  if (NSFDbGetModifiedNoteTable(db, NOTE_CLASS_DOCUMENT, nullptr, nullptr, &ids)) return 0;
  for (BOOL first = TRUE; !found && IDScan(ids, first, &id); first = FALSE) {
    NOTEHANDLE note = 0;
    if (NSFNoteOpen(db, id, 0, &note)) continue;
    char text[256] = "";
    NSFItemGetText(note, "Subject", text, sizeof text);
    if (std::string(text) == subject) found = id;
    NSFNoteClose(note);
  }
  IDDestroyTable(ids);
  return found;
}

STATUS AddParagraphs(NOTEHANDLE note, const std::vector<const char*>& paragraphs) {
  DHANDLE ctx = 0;
  if (STATUS s = CompoundTextCreate(note, "Body", &ctx)) return s;
  for (const char* p : paragraphs) {
    const std::string text = LmbcsFromUtf8(p);
    if (STATUS s = CompoundTextAddParagraphExt(ctx, STYLE_ID_DEFAULT, DEFAULT_FONT_ID, text.data(),
                                               DWORD(text.size()), nullptr)) {
      CompoundTextDiscard(ctx);
      return s;
    }
  }
  return CompoundTextClose(ctx, nullptr, nullptr, nullptr, 0);
}

// An appointment of an hour in a European zone, with a chair, attendees and an agenda.
STATUS MakeCalendarEntry(DBHANDLE db, NOTEID* id) {
  NOTEHANDLE note = 0;
  if (STATUS s = NSFNoteCreate(db, &note)) return s;
  // 3 February 2025, 09:00 to 10:00 in the zone one hour east of UTC.
  const TIMEDATE start = TimeDateFromUnix(1738540800 + 8 * 3600, 0);
  const TIMEDATE end = TimeDateFromUnix(1738540800 + 9 * 3600, 0);
  STATUS st = NSFItemSetText(note, "Form", "Appointment", MAXWORD);
  if (!st) st = NSFItemSetText(note, "Subject", kCalendarSubject, MAXWORD);
  if (!st) st = NSFItemSetText(note, "StartTimeZone", "Z=-1$DO=1$DL=3 -1 1 10 -1 1$ZX=49$ZN=W. Europe", MAXWORD);
  if (!st) st = NSFItemSetTime(note, "StartDateTime", &start);
  if (!st) st = NSFItemSetTime(note, "EndDateTime", &end);
  if (!st) st = NSFItemSetText(note, "Location", "Room 4", MAXWORD);
  if (!st) st = NSFItemSetText(note, "Chair", "CN=Ann Lee/O=Tolva", MAXWORD);
  for (const char* who : {"Ann Lee <ann.lee@example.com>", "Bob Marsh <bob.marsh@example.com>"})
    if (!st) st = NSFItemAppendTextList(note, "RequiredAttendees", who, MAXWORD, TRUE);
  if (!st) st = AddParagraphs(note, {"Agenda: the release plan.", "Bring the figures."});
  if (!st) st = NSFNoteUpdate(note, 0);
  if (!st) NSFNoteGetInfo(note, _NOTE_ID, id);
  NSFNoteClose(note);
  return st;
}

// The directory: three persons, the group "Sales Team" (two of them and the group "Support")
// and "Support", built whole before it takes its name.
STATUS MakeNames(const char* name) {
  DatabaseBuild build(name);
  const char* path = build.path();
  if (STATUS s = NSFDbCreate(path, DBCLASS_NOTEFILE, FALSE)) return s;
  DBHANDLE db = 0;
  if (STATUS s = NSFDbOpen(path, &db)) return s;
  struct Entry {
    const char* form;
    const char* name;  // FullName of a person, ListName of a group
    const char* address;
    std::vector<const char*> members;
  } entries[] = {
      {"Person", "CN=Ann Lee/O=Tolva", "ann.lee@example.com", {}},
      {"Person", "CN=Bob Marsh/O=Tolva", "bob.marsh@example.com", {}},
      {"Person", "CN=Chen Wu/O=Tolva", "chen.wu@example.com", {}},
      {"Group", "Sales Team", nullptr, {"CN=Ann Lee/O=Tolva", "CN=Bob Marsh/O=Tolva", "Support"}},
      {"Group", "Support", nullptr, {"CN=Chen Wu/O=Tolva"}},
  };
  STATUS st = NOERROR;
  for (const Entry& e : entries) {
    NOTEHANDLE note = 0;
    if ((st = NSFNoteCreate(db, &note))) break;
    const bool group = std::string(e.form) == "Group";
    st = NSFItemSetText(note, "Form", e.form, MAXWORD);
    if (!st) st = NSFItemSetText(note, group ? "ListName" : "FullName", e.name, MAXWORD);
    if (!st && e.address) st = NSFItemSetText(note, "InternetAddress", e.address, MAXWORD);
    for (const char* m : e.members)
      if (!st) st = NSFItemAppendTextList(note, "Members", m, MAXWORD, TRUE);
    if (!st) st = NSFNoteUpdate(note, 0);
    NSFNoteClose(note);
    if (st) break;
  }
  NSFDbClose(db);
  return st ? st : build.Finish();
}

// The side files SQLite keeps beside a database.
constexpr const char* kSideFiles[] = {"-journal", "-wal", "-shm"};

}  // namespace

DatabaseBuild::DatabaseBuild(const std::string& name) : name_(name) {
  const size_t slash = name.find_last_of("/\\");
  const std::string folder = slash == std::string::npos ? "" : name.substr(0, slash + 1);
  // Hidden, of this process alone, and still ending in the name's own ending (".nsf"), which
  // the library's calls read.
  const std::string base = name.substr(folder.size());
  const size_t dot = base.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
  building_ = folder + "." + stem + ".building-" + std::to_string(::getpid()) + base.substr(stem.size());
  if (platform::DatabaseFile(name_.c_str(), &file_) || platform::DatabaseFile(building_.c_str(), &buildingFile_))
    return;
  guards_[0].Set(buildingFile_);
  for (int i = 0; i < 3; ++i) guards_[i + 1].Set(buildingFile_ + kSideFiles[i]);
}

DatabaseBuild::~DatabaseBuild() {
  if (finished_ || buildingFile_.empty()) return;
  ::unlink(buildingFile_.c_str());
  for (const char* suffix : kSideFiles) ::unlink((buildingFile_ + suffix).c_str());
}

STATUS DatabaseBuild::Finish() {
  if (file_.empty() || buildingFile_.empty()) return ERR_FILE;
  // In the table of leftovers before it has its name: a signal the moment after takes it.
  LeftoverGuard arriving;
  if (FileRun::Open()) arriving.Set(file_);
  if (::renameat2(AT_FDCWD, buildingFile_.c_str(), AT_FDCWD, file_.c_str(), RENAME_NOREPLACE) != 0) {
    // Another run finished first: its database stands.
    if (errno == EEXIST) return NOERROR;
    RecordFileFault(file_, errno);
    return ERR_FILE;
  }
  finished_ = true;
  FileRun::NoteFile(file_);
  return NOERROR;
}

STATUS MakeDemoSamples(const char* demoPath, DemoSamples* made) {
  const std::string data = platform::DataDirectory();
  const std::string folder = JoinPath(data, "samples");
  DBHANDLE db = 0;
  if (STATUS s = NSFDbOpen(demoPath, &db)) return s;
  // The first memo: the first document made.
  DHANDLE ids = 0;
  NOTEID memo = 0;
  STATUS st = NSFDbGetModifiedNoteTable(db, NOTE_CLASS_DOCUMENT, nullptr, nullptr, &ids);
  if (!st && !IDScan(ids, TRUE, &memo)) st = ERR_NOTE_NOT_FOUND;
  if (ids) IDDestroyTable(ids);
  ORIGINATORID oid{};
  if (!st) st = NSFDbGetNoteInfo(db, memo, &oid, nullptr, nullptr);

  // The files first: the mail is imported from one of them.
  // Made (and noted in the run, which takes it away again when the demo fails) when missing.
  if (!st && MakeFolders(folder) != 0) st = ERR_FILE;
  if (!st) {
    for (const auto& [name, bytes] : SampleFiles(UnidText(oid))) {
      if ((st = WriteFileReplacing(JoinPath(folder, name), bytes.data(), bytes.size()))) break;
    }
  }
  if (!st)
    std::printf("samples:      %s: in.eml, week.gif, docs.json, update.json, sample.json, "
                "script.json, in.html\n", folder.c_str());

  if (!st && !(made->calendar = FindBySubject(db, kCalendarSubject))) {
    st = MakeCalendarEntry(db, &made->calendar);
  }
  if (!st)
    std::printf("calendar:     \"%s\" is note %u (Form Appointment): item export-ics\n",
                kCalendarSubject, unsigned(made->calendar));

  if (!st && !(made->mail = FindBySubject(db, kMailSubject))) {
    LSXLsiSession session;
    const std::string eml = JoinPath(folder, "in.eml");
    st = ImportMailFile(&session, db, 0, eml.c_str(), &made->mail, 0);
  }
  if (!st)
    std::printf("mail:         \"%s\" is note %u (MIME parts with a picture): item mime-parts, "
                "cid-to-disk\n", kMailSubject, unsigned(made->mail));
  NSFDbClose(db);

  const std::string names = JoinPath(data, "names.nsf");
  const bool present = !st && ::access(names.c_str(), F_OK) == 0;
  if (!st && !present) st = MakeNames("names.nsf");
  if (!st)
    std::printf("names:        %s (%s): the group \"Sales Team\" (Ann Lee, Bob Marsh and the "
                "group Support)\n", names.c_str(), present ? "already present" : "created");
  return st;
}

std::string DemoPictureBytes() {
  return std::string(reinterpret_cast<const char*>(kPictureBytes), sizeof kPictureBytes);
}

}  // namespace tolva_cli
