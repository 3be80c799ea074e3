// Rich-text host commands: `tolva new DB TEXT...` makes a document with a Body, `tolva records`
// lists an item's records; and the item opening that `tolva chunk` shares.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "cli/chunk_commands.h"
#include "cli/commands.h"
#include "cli/host.h"
#include "cli/item_access.h"
#include "item/append.h"
#include "platform/notes.h"
#include "records/loader.h"
#include "records/records.h"
#include "tolva/rtchunk.h"

namespace tolva_cli {

// Opens rich-text items for commands, creates documents with a Body and lists an item's records.
// StartItem brings up the run time, a session and an unconnected item, and OpenItem goes on to
// connect that item to a stored one. OpenedItem owns all three and releases them in reverse, the
// item before the session it was built on and NotesTerm last, so a command can return at any
// point. RunRecords works through that path, while RunNew does its own start-up because its item
// is attached to a note handle it has just created.
OpenedItem::~OpenedItem() {
  item.reset();
  session.reset();
  if (started) NotesTerm();
}

int StartItem(OpenedItem* opened) {
  if (STATUS st = NotesInit(nullptr)) return Failure("start-up failed", st);
  // Set only after NotesInit succeeded, so the destructor never ends a start-up that did not
  // happen.
  opened->started = true;
  opened->session = std::make_unique<LSXLsiSession>();
  opened->item = std::make_unique<TolvaRTItem>(opened->session.get());
  return 0;
}

// An item that recorded no status is reported as ERR_FAILURE, so the failure never carries code
// zero.
int ItemFailed(const std::string& what, const TolvaRTItem& item) {
  return Failure(what + " failed", item.status ? item.status : ERR_FAILURE, item.extendedStatus, "");
}

std::string ItemName(const std::string& db, const std::string& note, const std::string& item) {
  return "item " + item + " of note " + note + " in " + db;
}

// Returns 0 with the item connected, or the result of the failure it reported. The note reference
// is parsed before start-up, and what a failure leaves in `opened` is released by its destructor.
int OpenItem(const std::string& db, const std::string& note, const std::string& itemName,
             OpenedItem* opened) {
  NoteRef ref;
  if (!ParseNoteRef(note, &ref)) return BadNoteRef("NOTE", note);
  if (int rc = StartItem(opened)) return rc;
  std::string name = ToLmbcs(itemName);
  const std::string path = DatabasePath(db);
  WORD st = ref.byUnid ? opened->item->Connect("", path.c_str(), &ref.unid, name.c_str(), 0, nullptr)
                       : opened->item->Connect("", path.c_str(), ref.id, name.c_str(), 0, nullptr);
  // A zero status alone is not enough: the item must also say it is connected.
  if (st || !opened->item->IsConnected) {
    // Say which of the three is missing where the item's answer does not.
    DBHANDLE handle = 0;
    STATUS why = NSFDbOpen(path.c_str(), &handle);
    NOTEID id = 0;
    if (!why) why = FindNote(handle, ref, &id);
    if (handle) NSFDbClose(handle);
    if (why == ERR_DB_NOT_FOUND || why == ERR_INVALID_DATA)
      return Failure("cannot open database " + db, why);
    if (why) return Failure("cannot open " + NoteName(ref) + " in " + db, why);
    // Database and note were both found, so the item is what failed; ERR_ITEM_NOT_FOUND stands in
    // when Connect itself gave no error.
    return Failure("cannot open item " + itemName + " of " + NoteName(ref) + " in " + db,
                   st ? st : ERR_ITEM_NOT_FOUND);
  }
  return 0;
}

namespace {

int RunNew(const std::vector<std::string>& args);
int RunRecords(const std::vector<std::string>& args);

const Command kNew{"", "new", "DB TEXT...",
                   "create DB when missing and a document whose Body holds one paragraph per "
                   "TEXT; print its note id",
                   RunNew};
const Command kRecords{"", "records", "DB NOTE ITEM",
                       "list an item's records: number, signature, length (and font id and "
                       "text of text runs)",
                       RunRecords};
// Objects in one file are initialized in order of definition, so each Command must stand above its
// registrar.
CommandRegistrar newCommand(kNew);
CommandRegistrar recordsCommand(kRecords);

int RunNew(const std::vector<std::string>& args) {
  if (args.size() < 2) return UsageError(kNew);
  if (STATUS st = NotesInit(nullptr)) return Failure("start-up failed", st);
  // Declared once start-up has succeeded, so every later return runs NotesTerm, after the objects
  // declared below it are gone.
  struct Term {
    ~Term() { NotesTerm(); }
  } term;
  const std::string& path = args[0];
  DBHANDLE db = 0;
  OutputPlace place;
  if (int rc = OpenOrCreateDatabase(path, DatabasePath(path), &place, &db)) return rc;
  NOTEHANDLE note = 0;
  // From here each step runs only while `st` is zero: the first error is kept for the message, and
  // the closes below are still reached.
  STATUS st = NSFNoteCreate(db, &note);
  if (!st) st = NSFItemSetText(note, "Form", "Memo", MAXWORD);
  NOTEID id = 0;
  {
    // The whole Body in one pass, saved with the document's first update.
    LSXLsiSession session;
    // The inner block destroys item and session before the note handle they work on is closed.
    TolvaRTItem item(&session);
    if (!st) st = item.ConnectBackend(note, "Body", 1);
    std::vector<std::string> texts;
    for (size_t i = 1; i < args.size(); ++i) texts.push_back(ToLmbcs(args[i]));
    if (!st) st = AppendParagraphsToItem(&item, texts.data(), texts.size());
    if (!st) ArmChangeCommit();
    if (!st) st = NSFNoteUpdate(note, 0);
    if (!st) st = NSFNoteGetInfo(note, _NOTE_ID, &id);
  }
  NSFNoteClose(note);
  NSFDbClose(db);
  if (st) return Failure("cannot create the document in " + path, st);
  place.Keep();
  // Recorded before the id is printed, so that a failing output does not hide that the document
  // was saved.
  SavedChange("note " + std::to_string(id) + " in " + path);
  std::printf("%u\n", unsigned(id));
  return 0;
}

// A text run's text: UTF-8, line breaks as \n, tabs as \t, other controls as \xHH, and a
// backslash of the text as \\, so that a listed "\n" is a line break, never the text's own.
std::string ShowText(const BYTE* text, size_t n) {
  std::string utf8 = Utf8FromLmbcs(std::string(reinterpret_cast<const char*>(text), n));
  std::string out;
  // The bytes must be unsigned: those of a multi-byte character are 0x80 or more and pass through
  // unchanged, where a signed char would fall below 0x20 and be escaped.
  for (unsigned char c : utf8) {
    // LMBCS text in Notes marks a line break with a zero byte, so it is shown like "\n".
    if (c == 0 || c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int RunRecords(const std::vector<std::string>& args) {
  if (args.size() != 3) return UsageError(kRecords);
  OpenedItem opened;
  if (int rc = OpenItem(args[0], args[1], args[2], &opened)) return rc;
  RecordList* list = LoadRichTextRecords(opened.item.get(), nullptr, 0, nullptr, 0);
  if (!list) return Failure("cannot load item " + args[2] + " of note " + args[1] + " in " + args[0], ERR_MEMORY);
  DWORD number = 0;
  for (RecordNode* n = list->first; n; n = n->next) {
    std::printf("%u %X %u", unsigned(++number), unsigned(n->signature), unsigned(n->length));
    // The length counts the whole record: 4 header bytes, 4 of font id, then the text, so length
    // 13 means 5 bytes of text. The check also keeps the unsigned `length - 8` from wrapping.
    if (n->signature == SIG_CD_TEXT && n->length >= 8) {
      // The font id is stored low byte first: 01 00 00 0A prints as 0A000001.
      DWORD font = DWORD(n->bytes[4]) | DWORD(n->bytes[5]) << 8 | DWORD(n->bytes[6]) << 16 |
                   DWORD(n->bytes[7]) << 24;
      std::printf(" %08X\t%s", unsigned(font), ShowText(n->bytes + 8, n->length - 8).c_str());
    }
    std::printf("\n");
  }
  // Read before the list is freed; the records that did load are already printed, and the command
  // still fails.
  const bool incomplete = RecordListIncomplete(list);
  FreeRecordList(opened.session.get(), list);
  if (incomplete)
    return Failure("item " + args[2] + " of note " + args[1] + " in " + args[0] + " did not load whole",
                   ERR_RECORD_SHORT);
  return 0;
}

}  // namespace
}  // namespace tolva_cli
