// Rich-text host commands: `tolva new DB TEXT...` makes a document with a Body, `tolva records`
// lists an item's records; and the item opening that `tolva chunk` shares.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "cli/chunk_commands.h"
#include "cli/commands.h"
#include "cli/item_access.h"
#include "platform/notes.h"
#include "records/loader.h"
#include "records/records.h"
#include "tolva/rtchunk.h"

namespace tolva_cli {

OpenedItem::~OpenedItem() {
  item.reset();
  session.reset();
  if (started) NotesTerm();
}

bool ParseNoteArgument(const std::string& note, bool* unid, NOTEID* id) {
  *unid = note.size() == 32;
  for (char c : note) *unid = *unid && std::isxdigit(static_cast<unsigned char>(c));
  if (*unid) return true;
  char* end = nullptr;
  unsigned long number = std::strtoul(note.c_str(), &end, 10);
  if (note.empty() || *end || number == 0 || number > 0xFFFFFFFFul) {
    std::fprintf(stderr, "tolva: NOTE is a decimal note id or a UNID: %s\n", note.c_str());
    return false;
  }
  *id = static_cast<NOTEID>(number);
  return true;
}

int StartItem(OpenedItem* opened) {
  if (STATUS st = NotesInit(nullptr)) {
    std::fprintf(stderr, "tolva: start-up failed: %s\n", StatusText(st));
    return 1;
  }
  opened->started = true;
  opened->session = std::make_unique<LSXLsiSession>();
  opened->item = std::make_unique<TolvaRTItem>(opened->session.get());
  return 0;
}

int OpenItem(const std::string& db, const std::string& note, const std::string& itemName,
             OpenedItem* opened) {
  if (int rc = StartItem(opened)) return rc;
  std::string name = ToLmbcs(itemName);
  WORD st = 0;
  bool unid = false;
  NOTEID id = 0;
  if (!ParseNoteArgument(note, &unid, &id)) return 2;
  if (unid)
    st = opened->item->Connect("", db.c_str(), note.c_str(), name.c_str(), 0, nullptr);
  else
    st = opened->item->Connect("", db.c_str(), id, name.c_str(), 0, nullptr);
  if (st || !opened->item->IsConnected) {
    std::fprintf(stderr, "tolva: cannot open item %s of note %s in %s: %s\n", itemName.c_str(),
                 note.c_str(), db.c_str(), StatusText(st ? st : ERR_FAILURE));
    return 1;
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
CommandRegistrar newCommand(kNew);
CommandRegistrar recordsCommand(kRecords);

int Fail(const char* what, STATUS st) {
  std::fprintf(stderr, "tolva: %s: %s\n", what, StatusText(st));
  return 1;
}

int RunNew(const std::vector<std::string>& args) {
  if (args.size() < 2) return UsageError(kNew);
  if (STATUS st = NotesInit(nullptr)) return Fail("start-up failed", st);
  struct Term {
    ~Term() { NotesTerm(); }
  } term;
  const char* path = args[0].c_str();
  DBHANDLE db = 0;
  if (NSFDbOpen(path, &db) != NOERROR) {
    if (STATUS st = NSFDbCreate(path, DBCLASS_NOTEFILE, FALSE)) return Fail("creating DB", st);
    if (STATUS st = NSFDbOpen(path, &db)) return Fail("opening DB", st);
  }
  NOTEHANDLE note = 0;
  STATUS st = NSFNoteCreate(db, &note);
  if (!st) st = NSFItemSetText(note, "Form", "Memo", MAXWORD);
  if (!st) st = NSFNoteUpdate(note, 0);
  NOTEID id = 0;
  if (!st) st = NSFNoteGetInfo(note, _NOTE_ID, &id);
  if (st) {
    if (note) NSFNoteClose(note);
    NSFDbClose(db);
    return Fail("creating the document", st);
  }
  {
    LSXLsiSession session;
    TolvaRTItem item(&session);
    st = item.ConnectBackend(note, "Body", 1);
    std::unique_ptr<TolvaRTChunk> chunk(st ? nullptr : item.DefineChunk("Everything"));
    if (!chunk && !st) st = ERR_FAILURE;
    for (size_t i = 1; i < args.size() && !st; ++i) {
      if (i > 1) chunk->AppendNewLines(0, 1);
      std::string text = ToLmbcs(args[i]);
      if (!chunk->Status) chunk->AppendText(text.c_str(), static_cast<WORD>(text.size()), nullptr);
      st = chunk->Status;
    }
    chunk.reset();
    if (!st) st = item.Save();
  }
  NSFNoteClose(note);
  NSFDbClose(db);
  if (st) return Fail("writing the Body", st);
  std::printf("%u\n", unsigned(id));
  return 0;
}

// A text run's text: UTF-8, line breaks as \n, tabs as \t, other controls as \xHH.
std::string ShowText(const BYTE* text, size_t n) {
  std::string utf8 = Utf8FromLmbcs(std::string(reinterpret_cast<const char*>(text), n));
  std::string out;
  for (unsigned char c : utf8) {
    if (c == 0 || c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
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
  if (!list) return Fail("loading the records", ERR_MEMORY);
  DWORD number = 0;
  for (RecordNode* n = list->first; n; n = n->next) {
    std::printf("%u %X %u", unsigned(++number), unsigned(n->signature), unsigned(n->length));
    if (n->signature == SIG_CD_TEXT && n->length >= 8) {
      DWORD font = DWORD(n->bytes[4]) | DWORD(n->bytes[5]) << 8 | DWORD(n->bytes[6]) << 16 |
                   DWORD(n->bytes[7]) << 24;
      std::printf(" %08X\t%s", unsigned(font), ShowText(n->bytes + 8, n->length - 8).c_str());
    }
    std::printf("\n");
  }
  const bool incomplete = RecordListIncomplete(list);
  FreeRecordList(opened.session.get(), list);
  if (incomplete) return Fail("the item did not load whole", ERR_RECORD_SHORT);
  return 0;
}

}  // namespace
}  // namespace tolva_cli
