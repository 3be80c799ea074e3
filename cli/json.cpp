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
#include <cjson/cJSON.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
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
#include "item/rtitem.h"
#include "json/builders.h"
#include "json/text.h"
#include "records/records.h"
#include "platform/attach.h"
#include "platform/item.h"
#include "platform/note.h"
#include "platform/notes.h"
#include "platform/status.h"
#include "session/base64.h"
#include "session/design.h"
#include "session/notesaccess.h"
#include "convert/mail/dates.h"
#include "tolva/collection.h"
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
                       AddDocs,
    "Options (--options \"Name=value ...\"): ChildOf=, Form=, and for rich-text values the HTML import\n"
    "options (`tolva import-html --help` lists them).\n"};
const Command kUpdate{"json", "update", "DB FILE.json [--note NOTE] [--options PROPS]",
                      "update the documents each object's \"@unid\" names (with --note: that "
                      "document alone), all or none",
                      Update,
    "Options (--options \"Name=value ...\"): AllowNewItems=, ChildOf=, and for rich-text values the\n"
    "HTML import options (`tolva import-html --help` lists them).\n"};
const Command kAddView{"json", "add-view", "DB FILE.json [--name NAME] [--options PROPS]",
                       "a view whose columns follow a sample JSON object (name: the file's base "
                       "name)",
                       AddView,
    "Options (--options \"Name=value ...\"): Cats=, ChildOf=, ColumnFont=, Font=, Form=, Key=,\n"
    "TitleFont=, ViewTitle=.\n"};
const Command kDump{"item", "dump", "DB NOTE [--export [ITEMS]] [--options PROPS]",
                    "the note's items as one JSON object in the shapes `json add-docs` reads "
                    "(--export: the collection exporter's JSON)",
                    Dump,
                    "Every item of a name is written: rich text as {\"type\":\"html\"} (its parts "
                    "together), dates as\n{\"type\":\"datetime\"}, several items of another type "
                    "as an array. Attachments ($FILE) and other\nobject items are an array of what "
                    "they are (name, size, time), not their bytes: `json add-docs`\ndoes not "
                    "recreate them, and types it has no shape for come back as text. A dump is no "
                    "backup:\n`tolva extract` writes the attached files.\n"
    "Options (--options \"Name=value ...\"): with --export, the collection exporter's options\n"
    "(`tolva export --help` lists them).\n"};
const Command kItemAppendFields{"item", "append-fields-with-json",
                                "DB NOTE ITEM FILE [PROPS [COL1 [COL2]]]",
                                "labelled fields from a JSON array appended to the item",
                                ItemAppendFields,
    "FILE is a JSON array: field names ([\"Subject\", \"Category\"]) or objects with \"FieldName\" (and\n"
    "\"Text\", the label; \"fieldtype\", \"edittype\", \"choices\", \"description\", \"DVFormula\",\n"
    "\"ITFormula\", \"IVFormula\"). Each becomes a label and a field, as lines or a table. PROPS:\n"
    "AsTable=Yes|Horizontal (a table of a label column and a field column, or of one row),\n"
    "TitleFont=, ColumnFont=, Font=. COL1 and COL2 are the table's column or cell properties\n"
    "(TextFont= the labels' and the fields' font); an empty PROPS or COL1 holds its place.\n"};
CommandRegistrar addDocsCommand(kAddDocs);
CommandRegistrar updateCommand(kUpdate);
CommandRegistrar addViewCommand(kAddView);
CommandRegistrar dumpCommand(kDump);
CommandRegistrar itemAppendFieldsCommand(kItemAppendFields);

bool ReadFile(const std::string& name, std::string* text) {
  if (CheckInputFile(name)) return false;
  std::ifstream in(name, std::ios::binary);
  if (!in) {
    Failure("cannot read " + name + ": " + std::strerror(errno ? errno : EIO));
    return false;
  }
  text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (text->find('\0') != std::string::npos) {
    Failure(name + " holds a NUL byte: it is not JSON text");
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
      if (OptionIs(args, i, name) && i + 1 < args.size()) {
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
  const std::string path = DatabasePath(dbArg);
  if (STATUS st = OpenDatabaseByName(opened.session.get(), "", path.c_str(), &out->db)) return st;
  if (ref.byUnid) return NSFNoteOpenByUNID(out->db, &ref.unid, 0, &out->note);
  return NSFNoteOpen(out->db, ref.id, 0, &out->note);
}

int Failed(const std::string& what, STATUS st) { return Failure(what, st); }

// The "@error" of an answer {"@parser":{"@error":"..."}} (the answer itself when it has none).
std::string ParserError(const char* answer) {
  std::string text = answer;
  if (cJSON* root = cJSON_Parse(answer)) {
    const cJSON* parser = cJSON_GetObjectItem(root, "@parser");
    const cJSON* error = parser ? cJSON_GetObjectItem(parser, "@error") : nullptr;
    if (cJSON_IsString(error)) text = error->valuestring;
    cJSON_Delete(root);
  }
  // One line: controls shown as blanks, a long rest cut.
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  if (text.size() > 40) {
    size_t cut = 40;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text = text.substr(0, cut) + "...";
  }
  return text;
}

int AddDocs(const std::vector<std::string>& args) {
  std::string options;
  if (args.size() < 2 || !Flags(args, 2, {{"--options", &options}})) return UsageError(kAddDocs);
  std::string json;
  if (!ReadFile(args[1], &json)) return 1;
  OpenedItem opened;
  if (int rc = StartItem(&opened)) return rc;
  const std::string path = DatabasePath(args[0]), props = ToLmbcs(options);
  const DWORD count =
      opened.session->AddDocsWithJSON("", path.c_str(), "", json.c_str(), props.c_str());
  // The count only when the documents were made: all or none.
  if (STATUS st = opened.session->status)
    return Failed("json add-docs " + args[1] + " into " + args[0] + " (nothing added)", st);
  SavedChange(std::to_string(count) + " documents in " + args[0]);
  std::printf("%lu\n", static_cast<unsigned long>(count));
  return 0;
}

// Whether `json` (a JSON text) is an object, or an array one of whose objects has the member
// "@unid" (in any case) of the UNID `unid`; true too for a text that does not parse, which
// the update itself reports.
bool NamesDocument(const std::string& json, const char* unid) {
  cJSON* root = cJSON_Parse(json.c_str());
  if (!root) return true;
  bool named = !cJSON_IsArray(root);
  for (const cJSON* e = cJSON_IsArray(root) ? root->child : nullptr; e && !named; e = e->next)
    for (const cJSON* m = cJSON_IsObject(e) ? e->child : nullptr; m && !named; m = m->next)
      named = m->string && strcasecmp(m->string, "@unid") == 0 && cJSON_IsString(m) &&
              strcasecmp(m->valuestring, unid) == 0;
  cJSON_Delete(root);
  return named;
}

int Update(const std::vector<std::string>& args) {
  std::string options, note;
  if (args.size() < 2 || !Flags(args, 2, {{"--options", &options}, {"--note", &note}}))
    return UsageError(kUpdate);
  std::string json;
  if (!ReadFile(args[1], &json)) return 1;
  const std::string props = ToLmbcs(options);
  if (note.empty()) {
    // One batch over the database: no other writer comes between a document's read and its
    // save.
    OpenedItem opened;
    if (int rc = StartItem(&opened)) return rc;
    const std::string path = DatabasePath(args[0]);
    if (STATUS st =
            opened.session->UpdateWithJSON("", path.c_str(), "", json.c_str(), props.c_str()))
      return Failed(args[0] + ": " + args[1], st);
    return 0;
  }
  // The document's item object does the update and saves the document, unforced: when another
  // writer changed it meanwhile, the update runs once more on the document as it is then.
  return WithConflictRetry("json update of note " + note + " of " + args[0], [&]() {
    OpenedItem opened;
    if (int rc = StartItem(&opened)) return rc;
    OpenedNote open;
    if (STATUS st = OpenNoteArgument(opened, args[0], note, &open))
      return st == ERR_BAD_ARG ? BadNoteRef("--note", note)
                               : Failed("note " + note + " in " + args[0], st);
    // An array updates only the document one of its objects names by "@unid": for the one note
    // asked for, an array that names it nowhere would change nothing.
    char unid[33];
    NoteUNIDText(open.note, unid);
    if (!NamesDocument(json, unid))
      return Failure("json update: no object of " + args[1] + " names note " + note + " of " + args[0] +
                     " by its \"@unid\" (" + unid + "); nothing changed (give one object, or its UNID)");
    // The item stands for the document: a Body of MIME parts stays MIME (connecting it as rich
    // text would convert it), a missing one is not made.
    TolvaRTItem* item = opened.item.get();
    if (NSFItemIsPresent(open.note, "Body", 4) && GetItemDataType(open.note, "Body") == TYPE_MIME_PART)
      item->ConnectMimeBackend(open.note, "Body", 0, nullptr);
    else
      item->ConnectBackend(open.note, "Body", 0);
    const WORD st = ItemUpdateSaving(item, "", json.c_str(), props.c_str(), 0);
    if (st == ERR_CONFLICT) return kConflict;
    if (st) return Failed("note " + note + " in " + args[0] + ": " + args[1], st);
    SavedChange("note " + note + " in " + args[0]);
    return 0;
  });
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
  const std::string path = DatabasePath(args[0]), props = ToLmbcs(options), view = ToLmbcs(name);
  if (!opened.session->AddViewWithJSON("", path.c_str(), view.c_str(), "", json.c_str(),
                                       props.c_str()))
    return Failed("view " + name + " in " + args[0],
                  opened.session->status ? opened.session->status : ERR_FAILURE);
  SavedChange("view " + name + " in " + args[0]);
  std::printf("%s\n", name.c_str());
  return 0;
}

// --- item dump ----------------------------------------------------------------------------

// One stored item: its name (LMBCS), type and value bytes after the type word.
struct StoredItem {
  std::string name;
  WORD type = 0;
  std::string value;
};

WORD Word(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }

STATUS CollectItem(WORD, WORD, char* name, WORD nameLen, void* value, DWORD valueLen, void* ctx) {
  auto* items = static_cast<std::vector<StoredItem>*>(ctx);
  const BYTE* v = static_cast<const BYTE*>(value);
  if (valueLen < 2) return 0;
  items->push_back({std::string(name, nameLen), Word(v),
                    std::string(reinterpret_cast<const char*>(v) + 2, valueLen - 2)});
  return 0;
}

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

std::string RichTextXhtml(LSXLsiSession* session, NOTEHANDLE note, const std::string& name) {
  TolvaRTItem item(session);
  if (item.ConnectBackend(note, name.c_str(), 0) || !item.IsConnected || !item.chunk) return "";
  char* html = item.chunk->GenerateHTML(nullptr, "XHTML", "Charset=UTF-8", 13);
  std::string text = html ? html : "";
  if (html) session->TolvaDeallocPtr(html);
  return text;
}

// An attachment or another object: what it is, not its bytes. `json add-docs` skips arrays of
// objects, so a dump read back makes no item of these.
void AppendObject(std::string& out, const std::string& value) {
  FILEOBJECT object{};
  if (value.size() < sizeof object) {
    out += "{\"type\":\"object\",\"comment\":\"a damaged object item\"}";
    return;
  }
  std::memcpy(&object, value.data(), sizeof object);
  if (object.Header.ObjectType != OBJECT_FILE) {
    out += "{\"type\":\"object\",\"objectType\":" + std::to_string(object.Header.ObjectType) +
           ",\"comment\":\"an object item: json add-docs does not recreate it\"}";
    return;
  }
  const size_t length = std::min<size_t>(object.FileNameLength, value.size() - sizeof object);
  out += "{\"type\":\"attachment\",\"name\":";
  AppendJsonLmbcsString(out, value.substr(sizeof object, length));
  out += ",\"size\":" + std::to_string(object.FileSize) + ",\"modified\":";
  AppendJsonString(out, Iso(object.FileModified));
  out += ",\"comment\":\"an attachment: json add-docs does not recreate it (tolva extract writes "
         "the file)\"}";
}

// One value of a type other than rich text and objects, in the shapes `json add-docs` reads.
void AppendValue(LSXLsiSession* session, NOTEHANDLE note, std::string& out, const StoredItem& item) {
  const BYTE* body = reinterpret_cast<const BYTE*>(item.value.data());
  const DWORD size = static_cast<DWORD>(item.value.size());
  auto text = [&](const char* p, size_t n) { AppendJsonLmbcsString(out, std::string(p, n)); };
  switch (item.type) {
    case TYPE_TEXT:
      text(reinterpret_cast<const char*>(body), size);
      return;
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
      return;
    }
    case TYPE_NUMBER: {
      double x = 0;
      if (size >= sizeof x) std::memcpy(&x, body, sizeof x);
      out += JsonNumberText(x);
      return;
    }
    case TYPE_NUMBER_RANGE: {
      const WORD count = size >= 4 ? Word(body) : 0;
      out += "[";
      for (WORD i = 0; i < count && 4 + (i + 1) * 8u <= size; ++i) {
        double x;
        std::memcpy(&x, body + 4 + i * 8, 8);
        out += (i ? "," : "") + JsonNumberText(x);
      }
      out += "]";
      return;
    }
    case TYPE_TIME:
    case TYPE_TIME_RANGE: {
      std::string content;
      if (item.type == TYPE_TIME && size >= sizeof(TIMEDATE)) {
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
      return;
    }
    case TYPE_COMPOSITE: {
      std::string content;
      AppendJsonString(content, RichTextXhtml(session, note, item.name));
      AppendTyped(out, "\"html\"", content);
      return;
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
      AppendTyped(out, std::to_string(item.type).c_str(), content);
      return;
    }
  }
}

// The note's items as one JSON object, each name once, in the order of first appearance.
// Several items of one name: rich text is one value (the item reads all its parts), objects
// and attachments are always an array of what they are, any other type an array of the
// values.
std::string DumpNote(LSXLsiSession* session, NOTEHANDLE note, const std::vector<StoredItem>& items) {
  std::string out = "{\"@unid\":\"";
  char unidText[33];
  out += NoteUNIDText(note, unidText);
  out += "\"";
  std::vector<std::string> done;
  for (const StoredItem& first : items) {
    if (std::find(done.begin(), done.end(), first.name) != done.end()) continue;
    done.push_back(first.name);
    std::vector<const StoredItem*> same;
    for (const StoredItem& other : items)
      if (other.name == first.name) same.push_back(&other);
    out += ",";
    AppendJsonLmbcsString(out, first.name);
    out += ":";
    if (first.type == TYPE_COMPOSITE) {
      AppendValue(session, note, out, first);
    } else if (first.type == TYPE_OBJECT) {
      out += "[";
      for (size_t i = 0; i < same.size(); ++i) {
        out += i ? "," : "";
        if (same[i]->type == TYPE_OBJECT)
          AppendObject(out, same[i]->value);
        else
          AppendValue(session, note, out, *same[i]);
      }
      out += "]";
    } else if (same.size() == 1) {
      AppendValue(session, note, out, first);
    } else {
      out += "[";
      for (size_t i = 0; i < same.size(); ++i) {
        out += i ? "," : "";
        AppendValue(session, note, out, *same[i]);
      }
      out += "]";
    }
  }
  return out + "}";
}

int Dump(const std::vector<std::string>& args) {
  if (args.size() < 2) return UsageError(kDump);
  std::string options, exportList;
  bool exported = false;
  for (size_t i = 2; i < args.size(); ++i) {
    if (OptionIs(args, i, "--options") && i + 1 < args.size()) {
      options = args[++i];
    } else if (OptionIs(args, i, "--export")) {
      exported = true;
      if (i + 1 < args.size() && !IsOptionWord(args, i + 1)) exportList = args[++i];
    } else {
      return UsageError(kDump);
    }
  }
  OpenedItem opened;
  if (int rc = StartItem(&opened)) return rc;
  OpenedNote open;
  if (STATUS st = OpenNoteArgument(opened, args[0], args[1], &open))
    return st == ERR_BAD_ARG ? BadNoteRef("NOTE", args[1])
                             : Failed("note " + args[1] + " in " + args[0], st);
  if (!exported) {
    // The stored items as they are: a Body of MIME parts is dumped as its parts, never
    // converted on the way.
    std::vector<StoredItem> items;
    if (STATUS st = NSFItemScan(open.note, CollectItem, &items))
      return Failed("note " + args[1] + " in " + args[0], st);
    std::printf("%s\n", DumpNote(opened.session.get(), open.note, items).c_str());
    return 0;
  }
  TolvaRTItem* item = opened.item.get();
  // The item object stands for the note here, whether it has a "Body" or not; a Body that
  // cannot be read as rich text (MIME that does not convert) would be exported empty.
  const WORD connected = item->ConnectBackend(open.note, "Body", 0);
  if (connected && NSFItemIsPresent(open.note, "Body", 4))
    return Failed("item dump --export: the Body of note " + args[1] + " in " + args[0] + " cannot be read",
                  connected);
  // The note as a collection of one, exported as the item's GetJSON does, but streamed: the
  // exporter hands its text on as it goes, so a note past its output block is written whole.
  const std::string list = exportList.empty() ? "" : ToLmbcs(exportList);
  const std::string props = StreamedExportOptions(ToLmbcs(options));
  TolvaCollection collection(opened.session.get());
  if (!collection.AddDocBackend(open.note))
    return Failed("note " + args[1] + " in " + args[0], collection.status ? collection.status : ERR_FAILURE);
  std::vector<char> block(65406, 0);
  const size_t before = StandardOutputBytes();
  collection.GenerateJSON("XHTML", list.empty() ? nullptr : list.c_str(), nullptr, props.c_str(),
                          static_cast<WORD>(std::min<size_t>(props.size(), 0xFFFF)), block.data(), nullptr,
                          WriteToStandardOutput);
  if (collection.status) return Failed("note " + args[1] + " in " + args[0], collection.status);
  if (collection.error == kBlockLimitReached)
    return CutExportFailure("item dump --export of note " + args[1] + " in " + args[0], collection);
  if (StandardOutputBytes() == before) {
    // The exporter writes nothing for a note without the items asked for.
    return Failure("item dump --export: note " + args[1] + " in " + args[0] + " has no item " +
                   (exportList.empty() ? std::string("the exporter writes") : "of " + exportList));
  }
  std::printf("\n");
  return 0;
}

// --- fields and placeholders --------------------------------------------------------------

// A JSON text the method reads, but in none of its shapes: nothing was appended.
int NothingAppended(const std::string& file) {
  return Failure("append-fields-with-json: " + file + " holds no field the method reads (an array "
                 "of field names or of objects with \"FieldName\"; in a chunk also an object's "
                 "members); nothing appended");
}

int ItemAppendFields(const std::vector<std::string>& args) {
  if (args.size() < 4 || args.size() > 7) return UsageError(kItemAppendFields);
  std::string json;
  if (!ReadFile(args[3], &json)) return 1;
  const std::string props = LmbcsArg(args, 4), col1 = LmbcsArg(args, 5), col2 = LmbcsArg(args, 6);
  // Saved unforced: when another writer changed the note meanwhile, the fields are appended
  // once more to the note as it is then.
  return WithConflictRetry("append-fields-with-json on note " + args[1] + " of " + args[0], [&]() {
    OpenedItem opened;
    if (int rc = OpenItem(args[0], args[1], args[2], &opened)) return rc;
    TolvaRTItem* item = opened.item.get();
    char* answer = item->AppendFieldsWithJSON(json.c_str(), props.c_str(), col1.c_str(), col2.c_str());
    if (answer) {
      // The answer says where the parser stopped; one line here says that nothing was appended.
      std::printf("%s\n", answer);
      const std::string error = ParserError(answer);
      opened.session->TolvaDeallocPtr(answer);
      return Failure("cannot read " + args[3] + ": it is no JSON text (stopped at '" + error +
                     "'); nothing appended");
    }
    if (item->status) return Failed("item " + args[2] + " of note " + args[1], item->status);
    if (!item->Modified) return NothingAppended(args[3]);
    return SaveAnswer(SaveItem(item, 0), "saving note " + args[1] + " in " + args[0]);
  });
}

int ChunkAppendFields(ChunkCall& call, const std::vector<std::string>& args) {
  std::string json;
  if (!ReadFile(args[0], &json)) return kExitFailure;
  const std::string props = LmbcsArg(args, 1), col1 = LmbcsArg(args, 2), col2 = LmbcsArg(args, 3);
  char* answer = call.chunk->AppendFieldsWithJSON(json.c_str(), props.c_str(), col1.c_str(),
                                                  col2.c_str());
  if (answer) {
    std::printf("%s\n", answer);
    const std::string error = ParserError(answer);
    call.item->session->TolvaDeallocPtr(answer);
    return Failure("cannot read " + args[0] + ": it is no JSON text (stopped at '" + error +
                   "'); nothing appended");
  }
  if (!call.chunk->Status && !call.item->Modified) return NothingAppended(args[0]);
  return 0;
}

int ChunkReplaceText(ChunkCall& call, const std::vector<std::string>& args) {
  std::string json;
  if (!ReadFile(args[0], &json)) return kExitFailure;
  const std::string props = LmbcsArg(args, 1), filter = LmbcsArg(args, 2);
  return ReportAnswer(call, call.chunk->ReplaceTextWithJSON(json.c_str(), props.c_str(),
                                                            OrNull(filter)));
}

const ChunkCommand kChunkAppendFields{
    "append-fields-with-json", "FILE [PROPS [COL1 [COL2]]]",
    "labelled fields (a form's body) or values (a document) from JSON, as lines or a table", 1, 4,
    ChunkAppendFields, kModifies, "data/samples/sample.json"};
const ChunkCommand kChunkReplaceText{
    "replace-text-with-json", "FILE [PROPS [FILTER]]",
    "fill {{name}} placeholders from a JSON object's members", 1, 3, ChunkReplaceText,
    kModifies, "data/samples/sample.json"};
ChunkCommandRegistrar chunkAppendFieldsCommand(kChunkAppendFields);
ChunkCommandRegistrar chunkReplaceTextCommand(kChunkReplaceText);

}  // namespace
}  // namespace tolva_cli
