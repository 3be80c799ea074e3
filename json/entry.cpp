// The three script entry points: a session's on a database and note it opens, an item's on
// one of its chunks, a chunk's on itself. Each saves what the script changed when asked to.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "item/rtitem.h"
#include "json/builders.h"
#include "json/entry.h"
#include "json/json.h"
#include "json/router.h"
#include "platform/note.h"
#include "platform/status.h"
#include "session/design.h"
#include "session/json_hooks.h"
#include "session/notesaccess.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace {

// Runs a JSON script against a database, a note, a rich-text item or a chunk, and hands back the
// script's answers as text. InstallJsonHooks stores three file-local functions in gJsonHooks; the
// session and item ones only add UPDATE_FORCE and pass on to SessionScriptSaving and
// ItemScriptSaving, while the chunk one does its own work. Each path ends in RunJSONScript, whose
// ScriptRun reports through `changed` whether there is something to save. A failed save goes into
// a status field, and the answers are still returned.
constexpr WORD kExtendedBadDefinition = 20017;

// The caller checks the length first, so `n` never reaches past the text. The cast matters because
// isxdigit is undefined for negative char values.
bool AllHex(const char* text, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

// Opens the database and, when `noteText` names one (32 hexadecimal digits of a UNID, or a
// decimal note id), the note.
STATUS OpenScriptNote(LSXLsiSession* session, const char* server, const char* path,
                      const char* noteText, DBHANDLE* database, NOTEHANDLE* note) {
  if (!noteText || !*noteText) return OpenDatabaseByName(session, server, path, database);
  // Tested before the decimal form, so 32 decimal digits are read as a UNID, not as a note id.
  if (std::strlen(noteText) == 32 && AllHex(noteText, 32)) {
    UNIVERSALNOTEID unid{};
    ParseUNIDText(&unid, noteText, 0, 0, 0);
    return OpenDatabaseAndNoteByUnid(session, server, path, &unid, database, note, 0, 0,
                                     nullptr);
  }
  char* end = nullptr;
  // strtoul sets errno on overflow but never clears it; a stale value would refuse a good id.
  errno = 0;
  const unsigned long id = std::strtoul(noteText, &end, 10);
  // strtoul by itself takes leading blanks and a sign, so the first character must be a digit:
  // "-1" is refused. "12ab" stops at "a" and fails on *end; "4294967296" is one past the largest
  // 32-bit id and fails too.
  if (!std::isdigit(static_cast<unsigned char>(noteText[0])) || *end || errno || id > 0xFFFFFFFFul)
    return ERR_BAD_ARG;
  return OpenDatabaseAndDesignNote(session, server, path, static_cast<NOTEID>(id), nullptr,
                                   nullptr, nullptr, database, note, 0, 0, nullptr);
}

}  // namespace

// An empty path, or one starting with a space, opens nothing, and the script runs with both
// handles 0. `saved` is cleared before anything can fail, so an early return leaves it false.
char* SessionScriptSaving(LSXLsiSession* session, const char* server, const char* path,
                          const char* noteText, const char* script, int save,
                          const char* options, WORD updateFlags, bool* saved) {
  session->status = 0;
  if (saved) *saved = false;
  DBHANDLE database = 0;
  NOTEHANDLE note = 0;
  if (path && *path && path[0] != ' ') {
    if (STATUS st = OpenScriptNote(session, server, path, noteText, &database, &note)) {
      session->status = st;
      return nullptr;
    }
  }
  ScriptRun run;
  char* answers =
      RunJSONScript(session, database, note, nullptr, nullptr, nullptr, script, nullptr, options,
                    &run);
  // The save has to come before the handles are closed below.
  if (save && note && run.changed) {
    if (STATUS st = NSFNoteUpdate(note, updateFlags)) session->status = st;
    else if (saved) *saved = true;
  }
  CloseNoteAndDatabase(database, note);
  return answers;
}

char* ItemScriptSaving(TolvaRTItem* item, const char* script, int save, const char* options,
                       const char* definition, WORD updateFlags, bool* saved) {
  item->status = 0;
  if (saved) *saved = false;
  TolvaRTChunk* made = nullptr;
  TolvaRTChunk* chunk = item->chunk;
  // With no definition, with "Everything" in any case, or on an unconnected item, the script gets
  // the item's current chunk, which may be null.
  if (item->IsConnected && definition && *definition && strcasecmp(definition, "Everything") != 0) {
    made = item->DefineChunk(definition);
    if (!made) {
      // A definition that does not parse runs nothing, rather than the whole item.
      item->status = ERR_BAD_ARG;
      item->extendedStatus = kExtendedBadDefinition;
      return nullptr;
    }
    chunk = made;
  }
  ScriptRun run;
  char* answers = RunJSONScript(item->session, item->hDb, item->hNote, nullptr, item,
                                chunk ? chunk : nullptr, script, nullptr, options, &run);
  // Only the chunk defined for this call is deleted; item->chunk stays with the item.
  delete made;
  // Modified counts as well as run.changed, so an item still marked as modified is saved even when
  // the script reports no change.
  if (save && item->IsConnected && (item->Modified || run.changed)) {
    if (STATUS st = SaveItem(item, updateFlags)) item->status = st;
    else if (saved) *saved = true;
  }
  return answers;
}

namespace {

char* SessionScript(LSXLsiSession* session, const char* server, const char* path,
                    const char* noteText, const char* script, int save, const char* options) {
  return SessionScriptSaving(session, server, path, noteText, script, save, options,
                             UPDATE_FORCE);
}

char* ItemScript(TolvaRTItem* item, const char* script, int save, const char* options,
                 const char* definition) {
  return ItemScriptSaving(item, script, save, options, definition, UPDATE_FORCE);
}

// A chunk without an item runs with handles 0 and is never saved. The save goes through
// item->Save(), which takes no update flags, and its failure lands in the chunk's Status.
char* ChunkScript(TolvaRTChunk* chunk, const char* script, int save, const char* options) {
  TolvaRTItem* item = chunk->item;
  ScriptRun run;
  char* answers = RunJSONScript(chunk->session, item ? item->hDb : 0, item ? item->hNote : 0,
                                nullptr, item, chunk, script, nullptr, options, &run);
  if (save && item && item->IsConnected && (item->Modified || run.changed))
    if (STATUS st = item->Save()) chunk->Status = st;
  return answers;
}

}  // namespace

void InstallJsonHooks() {
  gJsonHooks.sessionScript = SessionScript;
  gJsonHooks.itemScript = ItemScript;
  gJsonHooks.chunkScript = ChunkScript;
  InstallJsonBuilderHooks();
}
