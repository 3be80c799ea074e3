// The JSON builders on the command line:
//   `tolva json add-docs DB FILE.json [--options PROPS]`   documents from a JSON array; prints
//                                                          the count
//   `tolva json update DB FILE.json [--note NOTE] [--options PROPS]`  documents named by
//                                                          "@unid"; with --note that one alone
//   `tolva json add-view DB FILE.json [--name NAME] [--options PROPS]`  a view from a sample
//   `tolva item dump DB NOTE [--export [ITEMS]] [--options PROPS]`  the note's items as JSON
//   `tolva item append-fields-with-json DB NOTE ITEM FILE [PROPS [COL1 [COL2]]]`
//   chunk sub-commands append-fields-with-json and replace-text-with-json.
// JSON files are UTF-8 and go to the library as they are; options and names are converted to
// LMBCS. A failure prints the library's status and exits 1.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cli/chunk_commands.h"
#include "cli/commands.h"
#include "cli/host.h"
#include "cli/item_access.h"
#include "json/text.h"
#include "platform/item.h"
#include "platform/note.h"
#include "platform/notes.h"
#include "platform/status.h"
#include "session/base64.h"
#include "session/design.h"
#include "session/notesaccess.h"
#include "convert/mail/dates.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace tolva_cli {
namespace {

int AddDocs(const std::vector<std::string>& args);
int Update(const std::vector<std::string>& args);
int AddView(const std::vector<std::string>& args);
int Dump(const std::vector<std::string>& args);
int ItemAppendFields(const std::vector<std::string>& args);

const Command kAddDocs{"json", "add-docs", "DB FILE.json [--options PROPS]",
                       "documents from a JSON array of objects, all or none; prints the count",
                       AddDocs};
const Command kUpdate{"json", "update", "DB FILE.json [--note NOTE] [--options PROPS]",
                      "update the documents each object's \"@unid\" names (with --note: that "
                      "document alone), all or none",
                      Update};
const Command kAddView{"json", "add-view", "DB FILE.json [--name NAME] [--options PROPS]",
                       "a view whose columns follow a sample JSON object (name: the file's base "
                       "name)",
                       AddView};
const Command kDump{"item", "dump", "DB NOTE [--export [ITEMS]] [--options PROPS]",
                    "the note's items as one JSON object in the shapes `json add-docs` reads "
                    "(--export: the collection exporter's JSON)",
                    Dump};
const Command kItemAppendFields{"item", "append-fields-with-json",
                                "DB NOTE ITEM FILE [PROPS [COL1 [COL2]]]",
                                "labelled fields from a JSON array appended to the item",
                                ItemAppendFields};
CommandRegistrar addDocsCommand(kAddDocs);
CommandRegistrar updateCommand(kUpdate);
CommandRegistrar addViewCommand(kAddView);
CommandRegistrar dumpCommand(kDump);
CommandRegistrar itemAppendFieldsCommand(kItemAppendFields);

bool ReadFile(const std::string& name, std::string* text) {
  std::ifstream in(name, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "tolva: cannot read %s\n", name.c_str());
    return false;
  }
  text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (text->find('\0') != std::string::npos) {
    std::fprintf(stderr, "tolva: %s holds a NUL byte: it is not JSON text\n", name.c_str());
    return false;
  }
  return true;
}

// Reads "--name VALUE" pairs after the positional arguments; false on anything else.
bool Flags(const std::vector<std::string>& args, size_t from,
           std::vector<std::pair<const char*, std::string*>> known) {
  for (size_t i = from; i < args.size(); ++i) {
    bool matched = false;
    for (auto& [name, value] : known)
      if (args[i] == name && i + 1 < args.size()) {
        *value = args[++i];
        matched = true;
        break;
      }
    if (!matched) return false;
  }
  return true;
}

// The database and one note of it, closed with the object; the session's item object holds the
// note (borrowed) for the item methods.
struct OpenedNote {
  DBHANDLE db = 0;
  NOTEHANDLE note = 0;
  ~OpenedNote() { CloseNoteAndDatabase(db, note); }
};

STATUS OpenNoteArgument(OpenedItem& opened, const std::string& dbArg, const std::string& noteArg,
                        OpenedNote* out) {
  NoteRef ref;
  if (!ParseNoteRef(noteArg, &ref)) return ERR_BAD_ARG;
  const std::string path = ToLmbcs(dbArg);
  if (STATUS st = OpenDatabaseByName(opened.session.get(), "", path.c_str(), &out->db)) return st;
  if (ref.byUnid) return NSFNoteOpenByUNID(out->db, &ref.unid, 0, &out->note);
  return NSFNoteOpen(out->db, ref.id, 0, &out->note);
}

int Failed(const std::string& what, STATUS st) {
  std::fprintf(stderr, "tolva: %s: %s (status %u)\n", what.c_str(), StatusText(st), unsigned(st));
  return 1;
}

int AddDocs(const std::vector<std::string>& args) {
  std::string options;
  if (args.size() < 2 || !Flags(args, 2, {{"--options", &options}})) return UsageError(kAddDocs);
  std::string json;
  if (!ReadFile(args[1], &json)) return 1;
  OpenedItem opened;
  if (int rc = StartItem(&opened)) return rc;
  const std::string path = ToLmbcs(args[0]), props = ToLmbcs(options);
  const DWORD count =
      opened.session->AddDocsWithJSON("", path.c_str(), "", json.c_str(), props.c_str());
  std::printf("%lu\n", static_cast<unsigned long>(count));
  if (STATUS st = opened.session->status) return Failed(args[0] + ": " + args[1], st);
  return 0;
}

int Update(const std::vector<std::string>& args) {
  std::string options, note;
  if (args.size() < 2 || !Flags(args, 2, {{"--options", &options}, {"--note", &note}}))
    return UsageError(kUpdate);
  std::string json;
  if (!ReadFile(args[1], &json)) return 1;
  const std::string props = ToLmbcs(options);
  OpenedItem opened;
  if (note.empty()) {
    if (int rc = StartItem(&opened)) return rc;
    const std::string path = ToLmbcs(args[0]);
    if (STATUS st =
            opened.session->UpdateWithJSON("", path.c_str(), "", json.c_str(), props.c_str()))
      return Failed(args[0] + ": " + args[1], st);
    return 0;
  }
  // The document's item object (its "Body", made blank in memory only when it lacks one) does
  // the update and saves the document.
  if (int rc = StartItem(&opened)) return rc;
  OpenedNote open;
  if (STATUS st = OpenNoteArgument(opened, args[0], note, &open))
    return st == ERR_BAD_ARG ? 2 : Failed("note " + note + " in " + args[0], st);
  TolvaRTItem* item = opened.item.get();
  item->ConnectBackend(open.note, "Body", 0);
  if (WORD st = item->UpdateWithJSON("", json.c_str(), props.c_str()))
    return Failed("note " + note + " in " + args[0] + ": " + args[1], st);
  return 0;
}

std::string BaseName(const std::string& path) {
  std::string name = path.substr(path.find_last_of('/') + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

int AddView(const std::vector<std::string>& args) {
  std::string options, name;
  if (args.size() < 2 || !Flags(args, 2, {{"--options", &options}, {"--name", &name}}))
    return UsageError(kAddView);
  std::string json;
  if (!ReadFile(args[1], &json)) return 1;
  if (name.empty()) name = BaseName(args[1]);
  OpenedItem opened;
  if (int rc = StartItem(&opened)) return rc;
  const std::string path = ToLmbcs(args[0]), props = ToLmbcs(options), view = ToLmbcs(name);
  if (!opened.session->AddViewWithJSON("", path.c_str(), view.c_str(), "", json.c_str(),
                                       props.c_str()))
    return Failed("view " + name + " in " + args[0],
                  opened.session->status ? opened.session->status : ERR_FAILURE);
  std::printf("%s\n", name.c_str());
  return 0;
}

// --- item dump ----------------------------------------------------------------------------

struct DumpState {
  LSXLsiSession* session;
  NOTEHANDLE note;
  std::string out;
  std::vector<std::string> seen;  // item names written (a name's later items are its parts)
  STATUS failed = 0;
};

WORD Word(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }

void Separator(DumpState* d) { d->out += d->out.size() > 1 ? "," : ""; }

std::string Iso(const TIMEDATE& td) {
  char text[kDateTextSize] = {};
  WORD length = 0;
  if (!FormatISODate(&td, text, &length, 4)) return "";
  return std::string(text, length);
}

void AppendTyped(std::string& out, const char* type, const std::string& contentJson) {
  out += "{\"type\":";
  out += type;
  out += ",\"content\":" + contentJson + "}";
}

std::string RichTextXhtml(DumpState* d, const std::string& name) {
  TolvaRTItem item(d->session);
  if (item.ConnectBackend(d->note, name.c_str(), 0) || !item.IsConnected || !item.chunk) return "";
  char* html = item.chunk->GenerateHTML(nullptr, "XHTML", "Charset=UTF-8", 13);
  std::string text = html ? html : "";
  if (html) d->session->TolvaDeallocPtr(html);
  return text;
}

STATUS DumpItem(WORD, WORD, char* name, WORD nameLen, void* value, DWORD valueLen, void* ctx) {
  auto* d = static_cast<DumpState*>(ctx);
  const std::string itemName(name, nameLen);
  for (const std::string& s : d->seen)
    if (s == itemName) return 0;
  d->seen.push_back(itemName);
  const BYTE* v = static_cast<const BYTE*>(value);
  if (valueLen < 2) return 0;
  const WORD type = Word(v);
  const BYTE* body = v + 2;
  const DWORD size = valueLen - 2;
  Separator(d);
  AppendJsonLmbcsString(d->out, itemName);
  d->out += ":";
  std::string& out = d->out;
  auto text = [&](const char* p, size_t n) { AppendJsonLmbcsString(out, std::string(p, n)); };
  switch (type) {
    case TYPE_TEXT:
      text(reinterpret_cast<const char*>(body), size);
      return 0;
    case TYPE_TEXT_LIST: {
      const WORD count = size >= 2 ? Word(body) : 0;
      size_t at = 2 + size_t(count) * 2;
      out += "[";
      for (WORD i = 0; i < count && at <= size; ++i) {
        const WORD len = Word(body + 2 + i * 2);
        if (at + len > size) break;
        out += i ? "," : "";
        text(reinterpret_cast<const char*>(body + at), len);
        at += len;
      }
      out += "]";
      return 0;
    }
    case TYPE_NUMBER: {
      double x = 0;
      if (size >= sizeof x) std::memcpy(&x, body, sizeof x);
      out += NumberText(x);
      return 0;
    }
    case TYPE_NUMBER_RANGE: {
      const WORD count = size >= 4 ? Word(body) : 0;
      out += "[";
      for (WORD i = 0; i < count && 4 + (i + 1) * 8u <= size; ++i) {
        double x;
        std::memcpy(&x, body + 4 + i * 8, 8);
        out += (i ? "," : "") + NumberText(x);
      }
      out += "]";
      return 0;
    }
    case TYPE_TIME:
    case TYPE_TIME_RANGE: {
      std::string content;
      if (type == TYPE_TIME && size >= sizeof(TIMEDATE)) {
        TIMEDATE td;
        std::memcpy(&td, body, sizeof td);
        AppendJsonString(content, Iso(td));
      } else {
        const WORD count = size >= 4 ? Word(body) : 0;
        content = "[";
        for (WORD i = 0; i < count && 4 + (i + 1) * sizeof(TIMEDATE) <= size; ++i) {
          TIMEDATE td;
          std::memcpy(&td, body + 4 + i * sizeof(TIMEDATE), sizeof td);
          content += i ? "," : "";
          AppendJsonString(content, Iso(td));
        }
        content += "]";
      }
      AppendTyped(out, "\"datetime\"", content);
      return 0;
    }
    case TYPE_COMPOSITE: {
      std::string content;
      AppendJsonString(content, RichTextXhtml(d, itemName));
      AppendTyped(out, "\"html\"", content);
      return 0;
    }
    default: {
      std::string encoded(Base64EncodedLength(size, false, false) + 4, '\0');
      DWORD written = 0;
      if (size && Base64EncodeData(nullptr, encoded.data(), static_cast<DWORD>(encoded.size()), body,
                                   size, nullptr, 1, false, &written))
        written = 0;
      encoded.resize(written);
      std::string content;
      AppendJsonString(content, encoded);
      AppendTyped(out, std::to_string(type).c_str(), content);
      return 0;
    }
  }
}

int Dump(const std::vector<std::string>& args) {
  if (args.size() < 2) return UsageError(kDump);
  std::string options, exportList;
  bool exported = false;
  for (size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--options" && i + 1 < args.size()) {
      options = args[++i];
    } else if (args[i] == "--export") {
      exported = true;
      if (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) exportList = args[++i];
    } else {
      return UsageError(kDump);
    }
  }
  OpenedItem opened;
  if (int rc = StartItem(&opened)) return rc;
  OpenedNote open;
  if (STATUS st = OpenNoteArgument(opened, args[0], args[1], &open))
    return st == ERR_BAD_ARG ? 2 : Failed("note " + args[1] + " in " + args[0], st);
  TolvaRTItem* item = opened.item.get();
  // The item object stands for the note here, whether it has a "Body" or not.
  item->ConnectBackend(open.note, "Body", 0);
  if (exported) {
    const std::string list = exportList.empty() ? "*" : ToLmbcs(exportList);
    const std::string props = ToLmbcs(options);
    char* json = item->GetJSON(list.c_str(), props.c_str());
    if (!json) return Failed("note " + args[1] + " in " + args[0], item->status ? item->status : ERR_FAILURE);
    std::printf("%s\n", json);
    opened.session->TolvaDeallocPtr(json);
    return 0;
  }
  DumpState d{opened.session.get(), item->hNote, "{", {}};
  char unidText[33];
  d.out += "\"@unid\":\"" + std::string(NoteUNIDText(item->hNote, unidText)) + "\"";
  if (STATUS st = NSFItemScan(item->hNote, DumpItem, &d)) return Failed("note " + args[1], st);
  d.out += "}";
  std::printf("%s\n", d.out.c_str());
  return 0;
}

// --- fields and placeholders --------------------------------------------------------------

int ItemAppendFields(const std::vector<std::string>& args) {
  if (args.size() < 4 || args.size() > 7) return UsageError(kItemAppendFields);
  std::string json;
  if (!ReadFile(args[3], &json)) return 1;
  OpenedItem opened;
  if (int rc = OpenItem(args[0], args[1], args[2], &opened)) return rc;
  TolvaRTItem* item = opened.item.get();
  const std::string props = LmbcsArg(args, 4), col1 = LmbcsArg(args, 5), col2 = LmbcsArg(args, 6);
  char* answer = item->AppendFieldsWithJSON(json.c_str(), props.c_str(), col1.c_str(), col2.c_str());
  if (answer) {
    std::printf("%s\n", answer);
    opened.session->TolvaDeallocPtr(answer);
    return 1;
  }
  if (item->status) return Failed("item " + args[2] + " of note " + args[1], item->status);
  if (WORD st = item->Save()) return Failed("note " + args[1] + " in " + args[0], st);
  return 0;
}

int ChunkAppendFields(ChunkCall& call, const std::vector<std::string>& args) {
  std::string json;
  if (!ReadFile(args[0], &json)) {
    call.chunk->Status = ERR_FILE;
    return 0;
  }
  const std::string props = LmbcsArg(args, 1), col1 = LmbcsArg(args, 2), col2 = LmbcsArg(args, 3);
  char* answer = call.chunk->AppendFieldsWithJSON(json.c_str(), props.c_str(), col1.c_str(),
                                                  col2.c_str());
  if (answer) {
    std::printf("%s\n", answer);
    call.item->session->TolvaDeallocPtr(answer);
  }
  return 0;
}

int ChunkReplaceText(ChunkCall& call, const std::vector<std::string>& args) {
  std::string json;
  if (!ReadFile(args[0], &json)) {
    call.chunk->Status = ERR_FILE;
    return 0;
  }
  const std::string props = LmbcsArg(args, 1), filter = LmbcsArg(args, 2);
  return ReportAnswer(call, call.chunk->ReplaceTextWithJSON(json.c_str(), props.c_str(),
                                                            OrNull(filter)));
}

const ChunkCommand kChunkAppendFields{
    "append-fields-with-json", "FILE [PROPS [COL1 [COL2]]]",
    "labelled fields (a form's body) or values (a document) from JSON, as lines or a table", 1, 4,
    ChunkAppendFields};
const ChunkCommand kChunkReplaceText{
    "replace-text-with-json", "FILE [PROPS [FILTER]]",
    "fill {{name}} placeholders from a JSON object's members", 1, 3, ChunkReplaceText};
ChunkCommandRegistrar chunkAppendFieldsCommand(kChunkAppendFields);
ChunkCommandRegistrar chunkReplaceTextCommand(kChunkReplaceText);

}  // namespace
}  // namespace tolva_cli
