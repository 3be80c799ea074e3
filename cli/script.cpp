// `tolva script DB FILE|- [--note NOTE] [--item ITEM [--chunk DEFINITION]] [--save]
// [--options "..."]`: runs a JSON-RPC 2.0 script (UTF-8) and prints its answers. With --item
// the script runs on that item's chunk (DEFINITION, default "Everything") through the item's
// JSONScript; without it through the session's JSONScript on DB and NOTE, where "rtc." and
// "rti." requests make their own item ("Body", or the request's "rtitem"). --save saves
// unforced: when another writer changed the note meanwhile, the script runs once more on the
// note as it is then, and the command fails if that happens again. `tolva script --methods`
// lists what a script can call on a chunk.
#include <cjson/cJSON.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "cli/host.h"
#include "cli/item_access.h"
#include "json/adapters.h"
#include "json/entry.h"
#include "json/tables.h"
#include "json/text.h"
#include "platform/notes.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace tolva_cli {

namespace {

int RunScript(const std::vector<std::string>& args);

const Command kScript{"", "script",
                      "DB FILE|- [--note NOTE] [--item ITEM [--chunk DEFINITION]] [--save] "
                      "[--options \"...\"] | --methods",
                      "run a JSON-RPC 2.0 script on a document's rich text and print the answers "
                      "(`tolva script --methods` lists the chunk's methods)",
                      RunScript,
    "Options (--options \"Name=value ...\"): StoreResults= (the methods a script calls read their own\n"
    "property strings: `tolva script --methods` lists them).\n"};
CommandRegistrar scriptCommand(kScript);

// Reads with stdio: the host starts without the iostream objects and their locale set-up.
bool ReadScript(const std::string& name, std::string* text) {
  FILE* in = name == "-" ? stdin : std::fopen(name.c_str(), "rb");
  if (!in) return false;
  char block[65536];
  size_t n;
  text->clear();
  while ((n = std::fread(block, 1, sizeof block, in)) > 0) text->append(block, n);
  const bool ok = !std::ferror(in);
  if (in != stdin) std::fclose(in);
  return ok;
}

// The first error among the answers (one, or a batch), as one line: "request ID: MESSAGE
// (code N)" and how many more failed; "" when none is an error.
std::string FirstError(const char* answers) {
  cJSON* root = cJSON_Parse(answers);
  if (!root) return "the answers are no JSON text";
  std::string first;
  int errors = 0;
  auto look = [&](const cJSON* answer) {
    const cJSON* error = cJSON_GetObjectItem(answer, "error");
    if (!error || errors++) return;
    const cJSON* message = cJSON_GetObjectItem(error, "message");
    const cJSON* code = cJSON_GetObjectItem(error, "code");
    const cJSON* id = cJSON_GetObjectItem(answer, "id");
    first = "request ";
    // A number as the answer writes it (7.9, 1e+300), not cut to a whole one.
    if (cJSON_IsNumber(id))
      first += NumberText(id->valuedouble);
    else if (cJSON_IsString(id))
      first += std::string("\"") + id->valuestring + "\"";
    else
      first += "without id";
    first += std::string(": ") + (cJSON_IsString(message) ? message->valuestring : "failed");
    if (cJSON_IsNumber(code)) first += " (code " + std::to_string(code->valueint) + ")";
  };
  if (cJSON_IsArray(root))
    for (const cJSON* e = root->child; e; e = e->next) look(e);
  else
    look(root);
  cJSON_Delete(root);
  if (errors > 1) first += "; " + std::to_string(errors - 1) + " more failed";
  return first;
}

void ListMethods() {
  std::printf("Chunk methods a script can call (\"rtc.NAME\", or NAME on a chunk), with their "
              "parameters:\n");
  const ScriptClassTables& t = ClassTables(kScriptChunk);
  for (size_t i = 0; i < t.methodCount; ++i) {
    const ClassMethodDef& m = t.methods[i];
    if (!m.name[0] || !IsScriptableChunkMethod(m.id)) continue;
    const ScriptArg* args = m.args();
    std::printf("  %s", m.name);
    for (WORD a = 0; a < m.argCount; ++a)
      std::printf("%s%s%s", a ? ", " : " (", args[a].name, args[a].type & 0x80 ? "?" : "");
    std::printf("%s\n", m.argCount ? ")" : "");
    for (WORD a = 0; a < m.argCount; ++a)
      if (const ParamDocEntry* doc = FindParamDocEntry(args[a].name))
        if (doc->description) std::printf("      %s: %s\n", args[a].name, doc->description);
  }
  std::printf("\nChunk properties (\"getNAME\", and \"setNAME\" with the value as parameter "
              "unless read-only):\n");
  for (size_t i = 0; i < t.propertyCount; ++i)
    if (t.properties[i].name[0])
      std::printf("  %s%s\n", t.properties[i].name, t.properties[i].readOnly ? " (read-only)" : "");
}

int RunScript(const std::vector<std::string>& args) {
  if (args.size() == 1 && args[0] == "--methods") {
    ListMethods();
    return 0;
  }
  if (args.size() < 2) return UsageError(kScript);
  std::string note, itemName, definition, options;
  bool save = false, haveItem = false, haveChunk = false;
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!IsOptionWord(args, i)) return UsageError(kScript);
    if (a == "--save") {
      save = true;
      continue;
    }
    if (i + 1 >= args.size()) return UsageError(kScript);
    if (a == "--note") note = args[++i];
    else if (a == "--item") itemName = args[++i], haveItem = true;
    else if (a == "--chunk") definition = args[++i], haveChunk = true;
    else if (a == "--options") options = args[++i];
    else return UsageError(kScript);
  }
  if (haveChunk && !haveItem) return Usage("script: --chunk needs --item");
  if (haveItem && note.empty()) return Usage("script: --item needs --note");
  NoteRef ref;
  if (!note.empty() && !ParseNoteRef(note, &ref)) return BadNoteRef("--note", note);
  if (int rc = CheckInputFile(args[1])) return rc;
  std::string script;
  if (!ReadScript(args[1], &script))
    return Failure("cannot read the script " + args[1] + ": " + std::strerror(errno ? errno : EIO));
  if (script.find('\0') != std::string::npos)
    return Failure("the script " + args[1] + " holds a NUL byte: it is not JSON text");
  const std::string lmbcsOptions = ToLmbcs(options);
  const std::string what =
      "script " + args[1] + (note.empty() ? " on " + args[0] : " on note " + note + " in " + args[0]);
  // One run of the script on the note as it is stored now. Its save is unforced: when another
  // writer changed the note meanwhile it answers kConflict, and the script runs once more.
  auto run = [&]() {
    OpenedItem opened;
    char* answers = nullptr;
    STATUS failed = 0;  // why the script did not run, or its save failed
    bool saved = false;
    if (save) ArmChangeCommit();
    if (haveItem) {
      if (int rc = OpenItem(args[0], note, itemName, &opened)) return rc;
      TolvaRTItem* item = opened.item.get();
      const std::string lmbcsDefinition = ToLmbcs(definition.empty() ? "Everything" : definition);
      answers = ItemScriptSaving(item, script.c_str(), save ? 1 : 0, lmbcsOptions.c_str(),
                                 lmbcsDefinition.c_str(), 0, &saved);
      if (!answers && item->status == ERR_BAD_ARG && item->extendedStatus)
        return Failure("script: not a chunk definition: " + definition, ERR_BAD_ARG, "");
      failed = item->status;
    } else {
      if (int rc = StartItem(&opened)) return rc;
      const std::string noteText =
          note.empty() ? std::string() : ref.byUnid ? note : std::to_string(ref.id);
      const std::string path = DatabasePath(args[0]);
      answers = SessionScriptSaving(opened.session.get(), "", path.c_str(), noteText.c_str(),
                                    script.c_str(), save ? 1 : 0, lmbcsOptions.c_str(), 0, &saved);
      failed = opened.session->status;
    }
    // An output that fails after the save says the change was made, so that it is not made twice.
    if (saved) SavedChange("note " + note + " in " + args[0]);
    std::string error;
    if (answers) {
      std::printf("%s\n", answers);
      error = FirstError(answers);
      opened.session->TolvaDeallocPtr(answers);
    }
    if (failed == ERR_CONFLICT) return kConflict;
    // The database or note did not open (nothing ran), or the save failed.
    if (failed) return Failure(what, failed);
    // The answers on standard output say it all; one line here says that it failed, and,
    // after --save, whether what the other requests did was saved (so that it is not done twice,
    // nor thought done). Without a note the requests save the documents they make themselves.
    if (!error.empty() && save)
      return Failure(what + ": " + error + "; " +
                     (note.empty() ? "saved what the other requests did in " + args[0]
                      : saved      ? "saved note " + note + " in " + args[0] + " with what the other requests did"
                                   : "nothing was saved"));
    if (!error.empty()) return Failure(what + ": " + error);
    return 0;
  };
  if (!save) return run();
  return WithConflictRetry(what, run);
}

}  // namespace
}  // namespace tolva_cli
