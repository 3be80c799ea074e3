// The command line of the tolva host, as main (cli/tolva.cpp) hands it over: the dispatch to the
// registered commands, the help, and `tolva demo`. It prints the library's messages to standard
// error and drives the exported classes; text crosses this edge as UTF-8.
#include <unistd.h>

#include <cstdio>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "cli/demo_samples.h"
#include "cli/host.h"
#include "cli/main.h"
#include "item/append.h"
#include "item/build_attachment.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/log.h"
#include "platform/notes.h"
#include "records/build_field.h"
#include "records/build_field_events.h"
#include "records/build_hotspot.h"
#include "records/build_imagemap.h"
#include "records/build_layer.h"
#include "records/build_link.h"
#include "records/build_table.h"
#include "records/builder_support.h"
#include "records/context.h"
#include "records/loader.h"
#include "records/records.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"
#include "session/session.h"
#include "tolva/session.h"

#ifndef TOLVA_VERSION
#define TOLVA_VERSION "0.0.0"
#endif

namespace {

// The library's messages go to standard error (held until the command ends, see
// HoldMessage); the session's start-up line is in the log and shown only with -v, once
// however many sessions the command starts.
WORD PrintMessage(WORD, const char* text, WORD) {
  // -v showed the line when it was read; a session's own is the same line again.
  if (IsStartupLine(text)) return 0;
  tolva_cli::HoldMessage(Utf8FromLmbcs(text ? text : ""));
  return 0;
}

// `tolva demo` keeps the rules of the registered commands: no words, -v and -- as anywhere.
const tolva_cli::Command kDemo{"", "demo", "", "run the library's main road on the demo database",
                               nullptr};

void Usage(FILE* out) {
  std::fprintf(out,
               "Usage: tolva [-v] COMMAND [ARG...]   (tolva COMMAND --help for one command)\n"
               "\n"
               "  --version   print the version\n"
               "  --help      print this text\n"
               "  -v          also show the session's start-up line (it is always logged) and\n"
               "              the library's messages as they come; before or after COMMAND\n"
               "  --          ends the options: a word after it is a text, never an option\n"
               "  demo        run the library's main road on the embedded database in the\n"
               "              data folder (notes.ini Directory=, default ./data)\n");
  for (const tolva_cli::Command& c : tolva_cli::Commands()) {
    std::string head = std::string(c.group) + (*c.group ? " " : "") + c.name + " " + c.usage;
    std::fprintf(out, "  %s\n      %s\n", head.c_str(), c.summary);
  }
  std::fprintf(out,
               "\n"
               "NOTE: a note id as tolva prints it (decimal), 0x-hexadecimal, or a UNID of 32 "
               "hexadecimal digits.\n"
               "Files: a command replaces a file it writes only when the file is whole, and "
               "makes the missing\nfolders above it.\n"
               "Exit codes: 0 done, 1 failed (one line names what and why; -v shows the "
               "library's messages),\n2 wrong usage.\n"
               "Configuration: the notes.ini named by NOTES_INI, else ./notes.ini when present.\n");
}

bool IsHelp(const std::string& word) { return word == "--help" || word == "-h"; }

// ---- The demo database ----

struct DemoDocument {
  const char* subject;  // UTF-8
  const char* category;
  std::vector<double> numbers;
  int year, month, day;
  std::vector<const char*> intro;  // first Body value: one paragraph each
  const char* details;             // second Body value: CR LF starts a paragraph
};

// Made on first use: only the demo needs them, and each holds vectors a start-up would build.
const std::vector<DemoDocument>& DemoDocuments() {
  static const std::vector<DemoDocument> documents = {
      {"Quarterly report", "Reports", {120.5, 98, 143.25}, 2024, 3, 31,
       {"Revenue grew in every region.", "Costs stayed flat."},
       "Details follow in the appendix.\r\nFigures are in thousands."},
      {"Grüße aus Köln", "Letters", {1, 2, 3, 5, 8}, 2024, 5, 17,
       {"Schöne Grüße vom Rhein!"},
       "Ωμέγα, Привет, 漢字: text in several scripts."},
      {"Meeting notes", "Reports", {45}, 2024, 9, 2,
       {"Attendees: Ann, Bob, Chen.", "Decisions were recorded."},
       "Next meeting in two weeks."},
      {"Release checklist", "Engineering", {0.5, 0.75, 1}, 2025, 1, 15,
       {"Build, test, package."},
       "Tag the release.\r\nAnnounce it.\r\nArchive the logs."},
  };
  return documents;
}

// Writes paragraphs, then text whose CR LF pairs start paragraphs, as one new value of the
// item each, through the assembly calls.
STATUS AddBodyParagraphs(NOTEHANDLE note, const std::vector<const char*>& paragraphs) {
  DHANDLE ctx = 0;
  if (STATUS s = CompoundTextCreate(note, "Body", &ctx)) return s;
  for (const char* p : paragraphs) {
    std::string text = LmbcsFromUtf8(p);
    if (STATUS s = CompoundTextAddParagraphExt(ctx, STYLE_ID_DEFAULT, DEFAULT_FONT_ID,
                                               text.data(), DWORD(text.size()), nullptr)) {
      CompoundTextDiscard(ctx);
      return s;
    }
  }
  return CompoundTextClose(ctx, nullptr, nullptr, nullptr, 0);
}

STATUS AddBodyText(NOTEHANDLE note, const char* utf8) {
  DHANDLE ctx = 0;
  if (STATUS s = CompoundTextCreate(note, "Body", &ctx)) return s;
  std::string text = LmbcsFromUtf8(utf8);
  const FONTID italic = MakeFontId(FONT_FACE_SWISS, ISITALIC, 0, 10);
  if (STATUS s = CompoundTextAddTextExt(ctx, STYLE_ID_DEFAULT, italic, text.data(),
                                        DWORD(text.size()), "\r\n", 0, nullptr)) {
    CompoundTextDiscard(ctx);
    return s;
  }
  return CompoundTextClose(ctx, nullptr, nullptr, nullptr, 0);
}

// Where a test may stop the demo between the steps that build its database.
void DemoStep() { TestPausePoint("demo-step"); }

STATUS CreateDemoDatabase(const char* path) {
  if (STATUS s = NSFDbCreate(path, DBCLASS_NOTEFILE, FALSE)) return s;
  DemoStep();
  DBHANDLE db = 0;
  if (STATUS s = NSFDbOpen(path, &db)) return s;
  char info[NSF_INFO_SIZE] = "";
  NSFDbInfoModify(info, INFOPARSE_TITLE, "Tolva demo");
  STATUS st = NSFDbInfoSet(db, info);
  for (const DemoDocument& d : DemoDocuments()) {
    if (st) break;
    NOTEHANDLE note = 0;
    if ((st = NSFNoteCreate(db, &note))) break;
    std::string subject = LmbcsFromUtf8(d.subject);
    TIMEDATE date;  // a date without a time of day
    date.Innards[0] = ALLDAY;
    date.Innards[1] = JulianDayFromDate(d.year, d.month, d.day);
    std::vector<BYTE> numbers(4 + 8 * d.numbers.size(), 0);
    numbers[0] = BYTE(d.numbers.size());
    std::memcpy(numbers.data() + 4, d.numbers.data(), 8 * d.numbers.size());
    if (!st) st = NSFItemSetText(note, "Form", "Memo", MAXWORD);
    if (!st) st = NSFItemSetText(note, "Subject", subject.c_str(), WORD(subject.size()));
    if (!st) st = NSFItemSetText(note, "Category", d.category, MAXWORD);
    if (!st)
      st = NSFItemAppend(note, ITEM_SUMMARY, "Numbers", 7, TYPE_NUMBER_RANGE, numbers.data(),
                         DWORD(numbers.size()));
    if (!st) st = NSFItemSetTime(note, "Date", &date);
    if (!st) st = AddBodyParagraphs(note, d.intro);
    if (!st) st = AddBodyText(note, d.details);
    if (!st) st = NSFNoteUpdate(note, 0);
    NSFNoteClose(note);
  }
  NSFDbClose(db);
  if (!st) DemoStep();
  // The view the README's collection and export examples name: the documents by category.
  if (!st) {
    LSXLsiSession session;
    if (!session.AddViewWithJSON("", path, "By Category", "",
                                 R"({"Category":"Reports","Subject":"Quarterly report","Numbers":1})",
                                 "Form=Memo Key=Category Cats=1"))
      st = session.status ? session.status : ERR_FAILURE;
  }
  return st;
}

// One line per document: id, subject, numbers, date, and the Body's values and text (the
// calendar entry and the mail have their own lines).
STATUS PrintDemoDatabase(const char* path, const tolva_cli::DemoSamples& samples) {
  DBHANDLE db = 0;
  if (STATUS s = NSFDbOpen(path, &db)) return s;
  DHANDLE ids = 0;
  STATUS st = NSFDbGetModifiedNoteTable(db, NOTE_CLASS_DOCUMENT, nullptr, nullptr, &ids);
  NOTEID id = 0;
  for (BOOL first = TRUE; !st && IDScan(ids, first, &id); first = FALSE) {
    if (id == samples.calendar || id == samples.mail) continue;
    NOTEHANDLE note = 0;
    if ((st = NSFNoteOpen(db, id, 0, &note))) break;
    char subject[256], numbers[256], date[128], body[4096];
    NSFItemConvertToText(note, "Subject", subject, sizeof subject, ';');
    NSFItemConvertToText(note, "Numbers", numbers, sizeof numbers, ';');
    NSFItemConvertToText(note, "Date", date, sizeof date, ';');
    // Every value of the Body, its text with paragraphs joined by " / ".
    int values = 0;
    DWORD bytes = 0;
    std::string text;
    BLOCKID item, value;
    DWORD len = 0;
    for (STATUS s = NSFItemInfo(note, "Body", 4, &item, nullptr, &value, &len); s == NOERROR;
         s = NSFItemInfoNext(note, item, "Body", 4, &item, nullptr, &value, &len)) {
      ++values;
      bytes += len;
      WORD n = 0;
      ItemValueConvertToText(OSLockBlock(void, value), len, ';', body, sizeof body, &n);
      OSUnlockBlock(value);
      for (WORD i = 0; i < n; ++i) {
        if (i == 0 && !text.empty()) text += " / ";
        if (body[i] == '\n')
          text += " / ";
        else
          text += body[i];
      }
    }
    std::printf("  note %u: \"%s\" | numbers %s | date %s | Body %d values, %u bytes: %s\n",
                unsigned(id), Utf8FromLmbcs(subject).c_str(), numbers, date, values,
                unsigned(bytes), Utf8FromLmbcs(text).c_str());
    NSFNoteClose(note);
  }
  if (ids) IDDestroyTable(ids);
  NSFDbClose(db);
  return st;
}

// ---- The rich-text item on the demo database ----

constexpr char kDemoParagraph[] = "Appended through a chunk.";

// The item's records: their count and signatures on one line; whether the last text run is
// the demo paragraph.
bool PrintItemRecords(TolvaRTItem& item, const char* when) {
  RecordList* list = LoadRichTextRecords(&item, nullptr, 0, nullptr, 0);
  if (!list) return false;
  std::string signatures;
  std::string lastText;
  for (RecordNode* n = list->first; n; n = n->next) {
    char sig[8];
    std::snprintf(sig, sizeof sig, " %X", unsigned(n->signature));
    signatures += sig;
    if (n->signature == SIG_CD_TEXT)
      lastText.assign(reinterpret_cast<const char*>(n->bytes) + 8, n->length > 8 ? n->length - 8 : 0);
  }
  std::printf("item:         %-7s %u records:%s\n", when, unsigned(CountRecordNodes(list)),
              signatures.c_str());
  FreeRecordList(item.session, list);
  return lastText == kDemoParagraph;
}

// Connects an item to the Body of the demo's last memo, appends a paragraph at the end of the
// chunk "Everything" (once: a later run finds it there) and saves the note.
STATUS ItemDemo(const char* path) {
  DBHANDLE db = 0;
  if (STATUS s = NSFDbOpen(path, &db)) return s;
  DHANDLE ids = 0;
  NOTEID id = 0, last = 0;
  size_t count = 0;
  STATUS st = NSFDbGetModifiedNoteTable(db, NOTE_CLASS_DOCUMENT, nullptr, nullptr, &ids);
  // The memos are the first documents made; documents added later are not the demo's.
  for (BOOL first = TRUE; !st && IDScan(ids, first, &id); first = FALSE)
    if (++count <= DemoDocuments().size()) last = id;
  if (ids) IDDestroyTable(ids);
  NSFDbClose(db);
  if (st) return st;
  if (!last) return ERR_NOTE_NOT_FOUND;

  LSXLsiSession session;
  TolvaRTItem item(&session);
  char idText[16];
  std::snprintf(idText, sizeof idText, "%X", unsigned(last));
  if ((st = item.Connect("", path, idText, "Body", 0, nullptr))) return st;
  std::printf("item:         Body of note %u connected\n", unsigned(last));
  if (PrintItemRecords(item, "before")) {
    std::printf("item:         the paragraph is there already: nothing appended\n");
  } else {
    TolvaRTChunk* chunk = item.DefineChunk("Everything");
    if (!chunk) return ERR_BAD_ARG;
    chunk->AppendParagraph("", nullptr, nullptr, 0);
    if (!chunk->Status) chunk->AppendText(kDemoParagraph, WORD(std::strlen(kDemoParagraph)), nullptr);
    st = chunk->Status;
    delete chunk;
    if (st || (st = item.Save())) return st;
    std::printf("item:         appended \"%s\" at the end of the chunk Everything, saved\n",
                kDemoParagraph);
  }
  PrintItemRecords(item, "after");
  return NOERROR;
}

// ---- Elements built into a document's Body ----

struct ElementsDemoInput {
  TolvaRTChunk* chunk;    // the whole item, whose link and field slots the builders fill
  std::string replicaId;  // 16 hexadecimal digits
  std::string noteUnid;   // 32
  std::string attachment; // path of the file to attach
};

void SetEventStrings(TolvaRTChunk* chunk, WORD count, const std::vector<std::string>& texts) {
  for (int i = 1; i <= 6; ++i) chunk->CleanupEventRetString(i);
  for (size_t i = 0; i < texts.size() && i < 6; ++i) {
    chunk->eventRetStrings[i] = new char[texts[i].size() + 1];
    std::memcpy(chunk->eventRetStrings[i], texts[i].c_str(), texts[i].size() + 1);
  }
  chunk->EventRetshort1 = count;
}

// The code a hotspot carries, left where the builders take it.
STATUS SetHotspotFormula(LSXLsiSession* session, const char* formula) {
  FORMULAHANDLE handle = 0;
  WORD length = 0;
  STATUS compile = 0;
  STATUS st = NSFFormulaCompile(nullptr, 0, formula, MAXWORD, &handle, &length, &compile, nullptr,
                                nullptr, nullptr, nullptr);
  if (st) return st;
  if (const void* bytes = OSLockObject(handle)) {
    std::memcpy(session->returnBuffer, bytes, length);
    session->returnLength = length;
    OSUnlockObject(handle);
  }
  OSMemFree(handle);
  return NOERROR;
}

// One pass that appends every kind of element, each through its builder.
STATUS BuildDemoElements(ProcessingContext* c, void* argument) {
  const ElementsDemoInput& in = *static_cast<const ElementsDemoInput*>(argument);
  LSXLsiSession* session = c->session;
  TolvaRTChunk* chunk = c->chunk = in.chunk;
  static const char* const kCells[] = {"Text='Region' CellColor=LightGray TabLabel=First",
                                       "Text='Revenue' TextFont='Bold'", "Text='Costs'"};
  SetTableColumns(session, 3, 1800);
  for (int i = 0; i < 3; ++i) session->globals->tableTexts[i] = const_cast<char*>(kCells[i]);
  c->properties = "BorderStyle=SOLID BorderThickness=1 TableName=Figures TableColorStyle=Top";
  STATUS st = BuildTable(3, 2, c);
  SetTableColumns(session, 0, 0);
  c->properties = nullptr;
  if (!st) st = BuildLayer(1, c, "Text='A layer over the page' BackgroundColor=Yellow", "0.5in;1in;3in;0.5in");
  if (!st) st = BuildURLLinkHotspot("Project site", 0, "https://example.com/tolva", 0, c, 0);
  if (!st) {
    SetEventStrings(chunk, 3, {in.replicaId, std::string(32, '0'), in.noteUnid, "The demo document"});
    st = BuildDoclinkHotspot("this document", 0, c, 0);
  }
  if (!st) st = BuildPopupHotspot("hover here", "Popup text", nullptr, c);
  if (!st) st = SetHotspotFormula(session, "@Prompt([Ok]; \"Demo\"; \"Pressed\")");
  if (!st) st = BuildHotspot(kHotspotButton, kRunFormula, "Press me", 0, "ButtonWidth=1.5", 0, c);
  session->returnLength = 0;
  if (!st) st = AllocateFieldBuffers(chunk);
  if (!st) {
    st = BuildField(1, BuilderItem(c), "Amount", "Number", "Editable", nullptr, 0, nullptr, 0,
                    nullptr, 0, nullptr, nullptr, 0, "An amount", "NumberFormat=Fixed NumberDigits=2",
                    nullptr, chunk);
    SetEventStrings(chunk, 1, {"Javascript:OnChange:this.value = this.value.trim();"});
    if (!st) st = BuildFieldEvents(nullptr, "", 1, "Add", c);
    FreeFieldBuffers(chunk);
  }
  SetEventStrings(chunk, 0, {});
  if (!st) st = BuildAttachmentHotspot(in.attachment.c_str(), "notes.txt", nullptr, 1, "UseText=' notes'", c);
  if (!st) st = ParseImageProperties(3, "logo.gif", "AltText='Logo' ImageWidth=64 ImageHeight=32", c);
  if (!st) {
    // The map's area attaches to the graphic just written; its action is the URL (code kind 0,
    // no formula or script).
    RecordList* output = BuilderItem(c)->state->outputList;
    c->currentNode = output ? output->tail : nullptr;
    session->globals->chunkLong1 = 0;
    st = BuildImageMap("rect", "0,0,32,32", "https://example.com/logo", nullptr, nullptr, 1, 1,
                       "TabIndex=1", 0, c);
    c->currentNode = nullptr;
  }
  return st;
}

// Builds the elements into the Body of the demo's second document, once (a later run finds
// its table there), and prints the signatures of its records.
STATUS ElementsDemo(const char* path) {
  DBHANDLE db = 0;
  if (STATUS s = NSFDbOpen(path, &db)) return s;
  DHANDLE ids = 0;
  NOTEID id = 0, second = 0;
  int count = 0;
  STATUS st = NSFDbGetModifiedNoteTable(db, NOTE_CLASS_DOCUMENT, nullptr, nullptr, &ids);
  for (BOOL first = TRUE; !st && IDScan(ids, first, &id); first = FALSE)
    if (++count == 2) second = id;
  if (ids) IDDestroyTable(ids);
  ElementsDemoInput in{};
  DBREPLICAINFO replica{};
  ORIGINATORID oid{};
  if (!st) st = NSFDbReplicaInfoGet(db, &replica);
  if (!st && second) st = NSFDbGetNoteInfo(db, second, &oid, nullptr, nullptr);
  NSFDbClose(db);
  if (st) return st;
  if (!second) return ERR_NOTE_NOT_FOUND;
  char text[40];
  std::snprintf(text, sizeof text, "%08X%08X", unsigned(replica.ID.Innards[1]), unsigned(replica.ID.Innards[0]));
  in.replicaId = text;
  std::snprintf(text, sizeof text, "%08X%08X%08X%08X", unsigned(oid.File.Innards[1]),
                unsigned(oid.File.Innards[0]), unsigned(oid.Note.Innards[1]), unsigned(oid.Note.Innards[0]));
  in.noteUnid = text;
  in.attachment = JoinPath(platform::DataDirectory(), "demo-notes.txt");
  constexpr std::string_view kNotesText = "Notes attached by the tolva demo.\n";
  if ((st = WriteFileReplacing(in.attachment, kNotesText.data(), kNotesText.size()))) return st;

  LSXLsiSession session;
  TolvaRTItem item(&session);
  std::snprintf(text, sizeof text, "%X", unsigned(second));
  if ((st = item.Connect("", path, text, "Body", 0, nullptr))) return st;
  RecordList* list = LoadRichTextRecords(&item, nullptr, 0, nullptr, 0);
  bool built = false;
  for (const RecordNode* n = list ? list->first : nullptr; n; n = n->next)
    if (n->signature == SIG_CD_TABLEBEGIN) built = true;
  FreeRecordList(&session, list);
  in.chunk = item.chunk ? item.chunk : item.DefineChunk("Everything");
  if (!in.chunk) return ERR_MEMORY;
  if (built) {
    std::printf("elements:     the table is there already: nothing appended\n");
  } else {
    if ((st = AppendWithContext(&item, nullptr, BuildDemoElements, &in))) return st;
    // The image map's picture is kept in an attachment of the note, as a designer's pasted
    // picture is: without the file the pages would show only its alt text.
    const std::string logo = JoinPath(platform::DataDirectory(), "demo-logo.gif");
    const std::string bytes = tolva_cli::DemoPictureBytes();
    if ((st = WriteFileReplacing(logo, bytes.data(), bytes.size()))) return st;
    if ((st = NSFNoteAttachFile(item.hNote, "$FILE", MAXWORD, logo.c_str(), "logo.gif", 0))) return st;
    if ((st = item.Save())) return st;
    std::printf("elements:     table, layer, URL link, doclink, popup, button, field, attachment and "
                "image map appended to the Body of note %u, saved\n", unsigned(second));
  }
  list = LoadRichTextRecords(&item, nullptr, 0, nullptr, 0);
  if (!list) return ERR_MEMORY;
  std::string signatures;
  for (const RecordNode* n = list->first; n; n = n->next) {
    char sig[8];
    std::snprintf(sig, sizeof sig, " %X", unsigned(n->signature));
    signatures += sig;
  }
  std::printf("elements:     %u records:%s\n", unsigned(CountRecordNodes(list)), signatures.c_str());
  FreeRecordList(&session, list);
  return NOERROR;
}

int Demo() {
  STATUS st = NotesInit(nullptr);
  if (st) {
    std::fprintf(stderr, "tolva: start-up failed: %s\n", StatusText(st));
    return 1;
  }
  std::string ini = platform::IniFilePath();
  std::printf("notes.ini:    %s\n", ini.empty() ? "(none; every variable empty)" : ini.c_str());
  std::printf("data folder:  %s\n", platform::DataDirectory().c_str());
  char cwd[4096];
  std::printf("working dir:  %s\n", getcwd(cwd, sizeof cwd) ? cwd : "(unknown)");
  std::printf("temp folder:  %s\n", WorkingFolder().c_str());

  struct Charset {
    WORD id;
    const char* name;
  };
  const Charset sets[] = {{NLS_CS_UTF8, "UTF-8"},        {NLS_CS_UNICODE, "Unicode"},
                          {NLS_CS_ISO88591, "ISO-8859-1"}, {NLS_CS_CP1252, "windows-1252"},
                          {NLS_CS_SJIS, "Shift-JIS"},      {NLS_CS_GB18030, "GB18030"}};
  std::printf("charsets:    ");
  for (const auto& c : sets) {
    NLS_PINFO info = nullptr;
    STATUS s = NLS_load_charset(c.id, &info);
    std::printf(" %s(%u)=%s", c.name, unsigned(c.id), s ? "missing" : "ok");
    if (!s) NLS_unload_charset(info);
  }
  std::printf("\n");

  const char* sample = "Grüße, Ωμέγα, Привет, 漢字, 😀";
  std::string lmbcs = LmbcsFromUtf8(sample);
  std::string back = Utf8FromLmbcs(lmbcs);
  std::printf("LMBCS:        %zu UTF-8 bytes -> %zu LMBCS bytes -> %s\n", std::strlen(sample),
              lmbcs.size(), back == sample ? "round trip ok" : "ROUND TRIP FAILED");

  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  std::printf("time:         %s (Julian day %u)\n", TimeDateToText(now).c_str(),
              unsigned(TimeExtractJulianDate(&now)));

  // The demo database: made once, then read back. The first step that fails is told in one
  // line (the file a failed write named, and the system's reason). What the run makes goes
  // again when it fails or a signal ends it (the place's run).
  const char* demoPath = "demo.nsf";
  const std::string demoFile = JoinPath(platform::DataDirectory(), demoPath);
  const bool present = access(demoFile.c_str(), F_OK) == 0;
  tolva_cli::OutputPlace place;
  if (!present)
    if (int rc = place.File(demoFile)) {
      NotesTerm();
      return rc;
    }
  // A new database is built whole under a hidden name, its memos, view, elements, calendar
  // entry and mail included, and takes its name at the end: a run that stops on the way
  // leaves none, and the next run builds it again. One that is there is finished in place
  // (each step is made once).
  std::optional<tolva_cli::DatabaseBuild> build;
  if (!present) build.emplace(demoPath);
  const char* buildPath = build ? build->path() : demoPath;
  st = present ? NOERROR : CreateDemoDatabase(buildPath);
  std::printf("database:     %s (%s)\n", demoFile.c_str(),
              st ? StatusText(st) : present ? "already present" : "created");
  std::string failed = st ? "the demo database " + demoFile : "";
  tolva_cli::DemoSamples samples;
  const struct {
    const char* step;
    std::function<STATUS()> run;
  } steps[] = {{"the rich-text item of", [&] { return ItemDemo(buildPath); }},
               {"the elements of", [&] { return ElementsDemo(buildPath); }},
               {"the samples beside", [&] { return tolva_cli::MakeDemoSamples(buildPath, &samples); }},
               {"the database", [&] { return build ? build->Finish() : NOERROR; }},
               {"the listing of", [&] { return PrintDemoDatabase(demoPath, samples); }}};
  for (const auto& step : steps) {
    if (st) break;
    DemoStep();
    if ((st = step.run())) failed = std::string(step.step) + " " + demoFile;
  }
  int rc = 0;
  if (st) rc = tolva_cli::Failure("demo: " + failed, st, "");
  else if (back != sample) rc = tolva_cli::Failure("demo: the LMBCS round trip failed");

  AddInLogMessageText("tolva demo ran", NOERROR);
  build.reset();
  place.Done(rc);
  NotesTerm();
  return rc;
}

// Runs a command whose words passed the checks. Each option a user gave that nothing read is
// named after a success (the library reads what it knows and passes over the rest).
int RunChecked(const tolva_cli::Command& command, const std::vector<std::string>& words) {
  const auto strings = tolva_cli::OptionStrings(command, words);
  std::string given;
  for (const auto& [name, value] : strings) given += " " + value;
  std::optional<tolva_cli::OptionWatch> watch;
  if (!strings.empty()) watch.emplace(given);
  const int rc = command.run(words);
  const std::string name = std::string(command.group) + (*command.group ? " " : "") + command.name;
  if (rc == tolva_cli::kExitSuccess && watch)
    for (const auto& [word, value] : strings) watch->Report(name + " " + word, value);
  return rc;
}

// Runs the command line (without the program name and -v); answers the exit code.
int Run(const std::vector<std::string>& args) {
  if (args.empty()) {
    Usage(stderr);
    return tolva_cli::kExitUsage;
  }
  const std::string& cmd = args[0];
  if (cmd == "--version") {
    std::printf("tolva %s\n", TOLVA_VERSION);
    return tolva_cli::kExitSuccess;
  }
  if (IsHelp(cmd)) {
    Usage(stdout);
    return tolva_cli::kExitSuccess;
  }
  std::vector<std::string> rest(args.begin() + 1, args.end());
  // A notes.ini named but not read (missing, unreadable, a folder) would leave every setting at
  // its default without a word (databases made in ./data): the command does not run.
  if (const char* ini = std::getenv("NOTES_INI"); ini && *ini)
    if (const int error = platform::IniFileError(ini))
      return tolva_cli::Failure(std::string("cannot read ") + ini + ", the notes.ini NOTES_INI names: " +
                                std::strerror(error));
  if (cmd == "demo") {
    if (!rest.empty() && IsHelp(rest[0])) {
      std::printf("Usage: tolva demo\n\nRun the library's main road on the embedded database "
                  "demo.nsf in the data folder\n(notes.ini Directory=, default ./data): made "
                  "once, then read back.\n");
      return tolva_cli::kExitSuccess;
    }
    if (int rc = tolva_cli::CheckOptionWords(kDemo, &rest)) return rc;
    if (int rc = tolva_cli::CheckArgumentWords(kDemo, rest)) return rc;
    return Demo();
  }
  if (const tolva_cli::Command* c = tolva_cli::FindCommand("", cmd)) {
    // The chunk command's own help lists its sub-commands and the definition language.
    if (!rest.empty() && IsHelp(rest[0]) && cmd != "chunk") {
      tolva_cli::PrintCommandHelp(*c, stdout);
      return tolva_cli::kExitSuccess;
    }
    if (rest.empty() || !IsHelp(rest[0])) {
      if (int rc = tolva_cli::CheckOptionWords(*c, &rest)) return rc;
      if (int rc = tolva_cli::CheckArgumentWords(*c, rest)) return rc;
      return RunChecked(*c, rest);
    }
    return c->run(rest);
  }
  if (tolva_cli::IsGroup(cmd)) {
    if (!rest.empty() && IsHelp(rest[0])) {
      tolva_cli::PrintGroupHelp(cmd, stdout);
      return tolva_cli::kExitSuccess;
    }
    if (rest.empty())
      return tolva_cli::Usage(cmd + " needs a command (`tolva " + cmd + " --help` lists them)");
    if (const tolva_cli::Command* c = tolva_cli::FindCommand(cmd, rest[0])) {
      if (rest.size() > 1 && IsHelp(rest[1])) {
        tolva_cli::PrintCommandHelp(*c, stdout);
        return tolva_cli::kExitSuccess;
      }
      std::vector<std::string> words(rest.begin() + 1, rest.end());
      if (int rc = tolva_cli::CheckOptionWords(*c, &words)) return rc;
      if (int rc = tolva_cli::CheckArgumentWords(*c, words)) return rc;
      return RunChecked(*c, words);
    }
    return tolva_cli::Usage("unknown command '" + cmd + " " + rest[0] + "' (`tolva " + cmd +
                            " --help` lists the " + cmd + " commands)");
  }
  return tolva_cli::Usage("unknown command '" + cmd + "' (`tolva --help` lists the commands)");
}

}  // namespace

namespace tolva_cli {

int RunCommandLine(std::vector<std::string> args) {
  OSSetMessageRoutine(PrintMessage);
  BeginCommand();
  while (!args.empty() && (args[0] == "-v" || args[0] == "--verbose")) {
    SetVerbose(true);
    args.erase(args.begin());
  }
  // A failure's line names the file a write failed on from the platform's record of it.
  ClearFileFault();
  // The configuration is read by every command: no output of it may replace the file.
  if (const std::string ini = platform::IniFileToRead(); !ini.empty())
    NoteInput("the configuration file " + ini, ini);
  // So is the log it writes to: an output there would take its lines, or replace it.
  NoteHostLog(platform::LogFileIn(platform::ConfiguredDataDirectory()));
  const int rc = FinishStandardOutput(Run(args));
  ReleaseMessages(rc);
  return EndAfterSignal(rc);
}

}  // namespace tolva_cli
