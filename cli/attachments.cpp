// Attachments, pictures and graphics on the command line: attach, list, extract and encode a
// note's attachments, and the chunk's graphic and import methods.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "attachments/attach.h"
#include "attachments/encode.h"
#include "attachments/scanner.h"
#include "cli/chunk_commands.h"
#include "cli/commands.h"
#include "platform/notes.h"
#include "session/design.h"
#include "tolva/session.h"

namespace tolva_cli {
namespace {

// A database and one of its notes, opened for a command and closed with it.
class OpenedNote {
 public:
  ~OpenedNote() {
    if (note) NSFNoteClose(note);
    if (db) NSFDbClose(db);
  }
  // 0, or the exit code after printing why.
  int Open(const std::string& path, const std::string& id) {
    if (STATUS st = NotesInit(nullptr)) {
      std::fprintf(stderr, "tolva: start-up failed: %s\n", StatusText(st));
      return 1;
    }
    // A UNID (32 hexadecimal digits) or a decimal note id.
    UNIVERSALNOTEID unid{};
    const bool byUnid = id.size() == 32 && ParseUNIDText(&unid, id.c_str(), 0, 0, 0) == 1;
    char* end = nullptr;
    unsigned long n = byUnid ? 0 : std::strtoul(id.c_str(), &end, 10);
    if (!byUnid && (id.empty() || *end || n == 0 || n > 0xFFFFFFFFul)) {
      std::fprintf(stderr, "tolva: NOTE is a decimal note id or a UNID: %s\n", id.c_str());
      return 2;
    }
    STATUS st = NSFDbOpen(path.c_str(), &db);
    if (!st)
      st = byUnid ? NSFNoteOpenByUNID(db, &unid, 0, &note)
                  : NSFNoteOpen(db, static_cast<NOTEID>(n), 0, &note);
    if (st) {
      std::fprintf(stderr, "tolva: cannot open note %s of %s: %s\n", id.c_str(), path.c_str(),
                   StatusText(st));
      return 1;
    }
    return 0;
  }
  DBHANDLE db = 0;
  NOTEHANDLE note = 0;
};

int Failed(const char* what, STATUS st) {
  std::fprintf(stderr, "tolva: %s: %s\n", what, StatusText(st));
  return 1;
}

int RunAttach(const std::vector<std::string>& args);
int RunList(const std::vector<std::string>& args);
int RunExtract(const std::vector<std::string>& args);
int RunEncode(const std::vector<std::string>& args);

const Command kAttach{"", "attach", "DB NOTE FILE [NAME]",
                      "attach FILE to the note (as NAME, else its base name); print the stored "
                      "name",
                      RunAttach};
const Command kList{"", "attachments", "DB NOTE", "list the note's attachments: name TAB size",
                    RunList};
const Command kExtract{"", "extract", "DB NOTE NAME DIR",
                       "write the attachment NAME into DIR; print the path written", RunExtract};
const Command kEncode{"", "encode", "DB NOTE NAME MODE",
                      "write the attachment NAME as base64 to standard output (MODE 0 CR LF, 1 LF, "
                      "2 continuation lines, 3 JSON)",
                      RunEncode};
CommandRegistrar attachCommand(kAttach);
CommandRegistrar listCommand(kList);
CommandRegistrar extractCommand(kExtract);
CommandRegistrar encodeCommand(kEncode);

int RunAttach(const std::vector<std::string>& args) {
  if (args.size() < 3 || args.size() > 4) return UsageError(kAttach);
  OpenedNote opened;
  if (int rc = opened.Open(args[0], args[1])) return rc;
  FILE* f = std::fopen(args[2].c_str(), "rb");
  if (!f) {
    std::fprintf(stderr, "tolva: cannot read %s\n", args[2].c_str());
    return 1;
  }
  std::vector<BYTE> bytes;
  BYTE block[1 << 16];
  for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;)
    bytes.insert(bytes.end(), block, block + n);
  std::fclose(f);
  if (bytes.size() > 0xFFFFFFFEu) {
    std::fprintf(stderr, "tolva: %s is too large to attach\n", args[2].c_str());
    return 1;
  }
  std::string name = args.size() > 3 ? args[3] : args[2].substr(args[2].find_last_of('/') + 1);
  name = ToLmbcs(name);
  STATUS st = AttachBufferAsFile(opened.db, opened.note, name.c_str(), bytes.data(),
                                 static_cast<DWORD>(bytes.size()));
  if (!st) st = NSFNoteUpdate(opened.note, 0);
  if (st) return Failed("attaching failed", st);
  std::printf("%s\n", ToUtf8(name.c_str()).c_str());
  return 0;
}

bool PrintEntry(const AttachmentEntry& e, void*) {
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
  if (st && st != ERR_ITEM_NOT_FOUND) return Failed("reading the attachments failed", st);
  return 0;
}

int RunExtract(const std::vector<std::string>& args) {
  if (args.size() != 4) return UsageError(kExtract);
  OpenedNote opened;
  if (int rc = opened.Open(args[0], args[1])) return rc;
  std::string name = ToLmbcs(args[2]);
  char path[MAXPATH] = "";
  STATUS st = DetachAttachmentToFolder(opened.note, name.c_str(), args[3].c_str(), path,
                                       sizeof path);
  if (st) return Failed("extracting failed", st);
  std::printf("%s\n", path);
  return 0;
}

int RunEncode(const std::vector<std::string>& args) {
  if (args.size() != 4 || args[3].size() != 1 || args[3][0] < '0' || args[3][0] > '3')
    return UsageError(kEncode);
  OpenedNote opened;
  if (int rc = opened.Open(args[0], args[1])) return rc;
  LSXLsiSession session;
  std::string name = ToLmbcs(args[2]);
  DWORD written = 0;
  STATUS st = WriteAttachmentEncoded(&session, opened.note, nullptr, 0, name.c_str(), nullptr,
                                     stdout, static_cast<WORD>(args[3][0] - '0'), &written);
  std::fflush(stdout);
  if (st) return Failed("encoding failed", st);
  return 0;
}

// Room the report lines of a graphic check get.
constexpr WORD kReportRoom = 16000;

// Runs a graphic check with a report text, prints its report lines and then the counter.
int GraphicCheck(ChunkCall& call, const std::vector<std::string>& args, bool repair) {
  long level = 0;
  if (!WholeNumber(args[0], 0, 0xFFFF, &level)) return 2;
  TolvaRTChunk* chunk = call.chunk;
  const std::string room(kReportRoom, ' ');
  chunk->SetEventRetString(1, room.c_str(), kReportRoom);
  chunk->EventRetshort1 = 0;
  std::string properties = LmbcsArg(args, 1);
  WORD found = repair ? chunk->FixupGraphics(static_cast<WORD>(level), properties.c_str())
                      : chunk->VerifyGraphics(static_cast<WORD>(level));
  const char* report = chunk->EventretString1;
  for (WORD at = 0; report && at < chunk->EventRetshort1;) {
    std::string line(report + at);
    std::printf("%s\n", ToUtf8(line.c_str()).c_str());
    at = static_cast<WORD>(at + line.size() + 1);
  }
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
  std::string filter = LmbcsArg(args, 1);
  call.chunk->AppendImportFile(args[0].c_str(), OrNull(filter));
  return 0;
}

ChunkCommandRegistrar importFile({"import-file", "PATH [FILTER]",
                                  "bring a picture, text, CD or bitmap file in at the chunk's "
                                  "end (FILTER: a filter name such as \"Tolva.txt "
                                  "LineLength=80\")",
                                  1, 2, ImportFile});
int ConvertBitmaps(ChunkCall& call, const std::vector<std::string>& args) {
  std::string properties = LmbcsArg(args, 0);
  call.chunk->ConvertBitmaps(properties.c_str());
  return 0;
}

int ExportGraphic(ChunkCall& call, const std::vector<std::string>& args) {
  if (const char* written = call.chunk->ExportGraphic(args[0].c_str(), nullptr))
    std::printf("%s\n", written);
  return 0;
}

int ResetGraphicDimensions(ChunkCall& call, const std::vector<std::string>&) {
  call.chunk->ResetGraphicDimensions(0, nullptr);
  return 0;
}

int RefreshAttachmentIcon(ChunkCall& call, const std::vector<std::string>& args) {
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
  long values[3] = {0, 0, 0};
  for (size_t i = 0; i < args.size(); ++i)
    if (!WholeNumber(args[i], 0, 0xFFFF, &values[i])) return 2;
  const WORD encoding = static_cast<WORD>(values[2]);
  const char* text = call.chunk->GetEncodedValue(static_cast<WORD>(values[0]),
                                                 static_cast<WORD>(values[1]), encoding);
  if (!text) return 0;
  WORD length = call.item->session ? call.item->session->returnLength : 0;
  std::fwrite(text, 1, length, stdout);
  if (encoding != 2) std::fputc('\n', stdout);
  return 0;
}

ChunkCommandRegistrar exportGraphic({"export-graphic", "PATH",
                                     "write the chunk's first picture to PATH (its extension "
                                     "added unless PATH names one); print the file written",
                                     1, 1, ExportGraphic});
ChunkCommandRegistrar resetGraphicDimensions({"reset-graphic-dimensions", "",
                                              "show the chunk's graphics at their natural size",
                                              0, 0, ResetGraphicDimensions});
ChunkCommandRegistrar refreshAttachmentIcon({"refresh-attachment-icon", "[LAYOUT [PROPERTIES]]",
                                             "draw the icons of the chunk's file attachments "
                                             "again (LAYOUT 1 caption below, 0 beside)",
                                             0, 2, RefreshAttachmentIcon});
ChunkCommandRegistrar renameAttachment({"rename-attachment", "NAME [PROPERTIES]",
                                        "show the chunk's file attachments as NAME and draw "
                                        "their icons again (HorizIcon=Yes: caption beside)",
                                        1, 2, RenameAttachment});
ChunkCommandRegistrar encodedValue({"encoded-value", "MAXIMUM [OBJECT [ENCODING]]",
                                    "print the chunk's first picture (OBJECT 0) or attached "
                                    "file (1) as base64 in lines (ENCODING 1), raw (2) or in "
                                    "one piece",
                                    1, 3, EncodedValue});
ChunkCommandRegistrar convertBitmaps({"convert-bitmaps", "[PROPERTIES]",
                                      "convert the chunk's bitmaps into GIF images", 0, 1,
                                      ConvertBitmaps});
ChunkCommandRegistrar fixupGraphics({"fixup-graphics", "LEVEL [PROPERTIES]",
                                     "repair the chunk's graphics; print the report lines and "
                                     "the defects found",
                                     1, 2, FixupGraphics});
ChunkCommandRegistrar verifyGraphics({"verify-graphics", "LEVEL",
                                      "check the chunk's graphics without changing them; print "
                                      "the report lines and the defects found",
                                      1, 1, VerifyGraphics});

}  // namespace
}  // namespace tolva_cli
