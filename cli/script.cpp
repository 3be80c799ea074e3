// `tolva script DB FILE|- [--note NOTE] [--item ITEM [--chunk DEFINITION]] [--save]
// [--options "..."]`: runs a JSON-RPC 2.0 script (UTF-8) and prints its answers. With --item
// the script runs on that item's chunk (DEFINITION, default "Everything") through the item's
// JSONScript; without it through the session's JSONScript on DB and NOTE, where "rtc." and
// "rti." requests make their own item ("Body", or the request's "rtitem"). --save saves
// unforced: when another writer changed the note meanwhile, the script runs once more on the
// note as it is then, and the command fails if that happens again. `tolva script --methods`
// lists what a script can call on a chunk.
#include <cjson/cJSON.h>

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
#include "platform/notes.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace tolva_cli {

namespace {

int RunScript(const std::vector<std::string>& args);

const Command kScript{"", "script",
                      "DB FILE|- [--note NOTE] [--item ITEM [--chunk DEFINITION]] [--save] "
                      "[--options \"...\"]",
                      "run a JSON-RPC 2.0 script on a document's rich text and print the answers "
                      "(`tolva script --methods` lists the chunk's methods)",
                      RunScript};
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

// True when an answer (one, or one of a batch) is an error.
bool AnyError(const char* answers) {
  cJSON* root = cJSON_Parse(answers);
  bool error = !root;
  if (cJSON_IsObject(root)) error = cJSON_GetObjectItem(root, "error") != nullptr;
  for (const cJSON* e = cJSON_IsArray(root) ? root->child : nullptr; e && !error; e = e->next)
    error = cJSON_GetObjectItem(e, "error") != nullptr;
  cJSON_Delete(root);
  return error;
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
  if (haveChunk && !haveItem) {
    std::fprintf(stderr, "tolva: --chunk needs --item\n");
    return UsageError(kScript);
  }
  if (haveItem && note.empty()) {
    std::fprintf(stderr, "tolva: --item needs --note\n");
    return UsageError(kScript);
  }
  std::string script;
  if (!ReadScript(args[1], &script)) {
    std::fprintf(stderr, "tolva: cannot read the script %s\n", args[1].c_str());
    return 1;
  }
  if (script.find('\0') != std::string::npos) {
    std::fprintf(stderr, "tolva: the script %s holds a NUL byte: it is not JSON text\n",
                 args[1].c_str());
    return 1;
  }
  const std::string lmbcsOptions = ToLmbcs(options);
  const std::string what =
      note.empty() ? "script on " + args[0] : "script on note " + note + " in " + args[0];
  NoteRef ref;
  if (!haveItem && !note.empty() && !ParseNoteRef(note, &ref)) return BadNoteRef("--note", note);
  // One run of the script on the note as it is stored now. Its save is unforced: when another
  // writer changed the note meanwhile it answers kConflict, and the script runs once more.
  auto run = [&](bool again) {
    OpenedItem opened;
    char* answers = nullptr;
    STATUS failed = 0;  // why the script did not run, or its save failed
    if (haveItem) {
      if (int rc = OpenItem(args[0], note, itemName, &opened)) return rc;
      TolvaRTItem* item = opened.item.get();
      const std::string lmbcsDefinition = ToLmbcs(definition.empty() ? "Everything" : definition);
      answers = ItemScriptSaving(item, script.c_str(), save ? 1 : 0, lmbcsOptions.c_str(),
                                 lmbcsDefinition.c_str(), 0);
      if (!answers && item->status == ERR_BAD_ARG && item->extendedStatus) {
        std::fprintf(stderr, "tolva: not a chunk definition: %s (status 1028)\n",
                     definition.c_str());
        return kExitFailure;
      }
      failed = item->status;
    } else {
      if (int rc = StartItem(&opened)) return rc;
      const std::string noteText =
          note.empty() ? std::string() : ref.byUnid ? note : std::to_string(ref.id);
      const std::string path = ToLmbcs(args[0]);
      answers = SessionScriptSaving(opened.session.get(), "", path.c_str(), noteText.c_str(),
                                    script.c_str(), save ? 1 : 0, lmbcsOptions.c_str(), 0);
      failed = opened.session->status;
    }
    int rc = 0;
    if (answers) {
      std::printf("%s\n", answers);
      rc = AnyError(answers) ? 1 : 0;
      opened.session->TolvaDeallocPtr(answers);
    }
    if (failed == ERR_CONFLICT && !again) return kConflict;
    // The database or note did not open (nothing ran), or the save failed.
    if (failed) rc = Failure(what, failed);
    return rc;
  };
  if (!save) return run(true);
  return WithConflictRetry(what, run);
}

}  // namespace
}  // namespace tolva_cli
