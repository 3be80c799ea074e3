// The JSON builders' entry points as the session, the item, the chunk and the database object
// reach them (json hook table, collection hooks): they open what the call names, read the
// source type, load or drop the session's zip package, and keep the builder's status.
#include <cjson/cJSON.h>
#include <strings.h>

#include <cstring>
#include <string>

#include "collections/collection.h"
#include "collections/database.h"
#include "json/builders.h"
#include "json/docs.h"
#include "json/view.h"
#include "platform/note.h"
#include "platform/database.h"
#include "platform/status.h"
#include "session/json_hooks.h"
#include "session/memory.h"
#include "session/notesaccess.h"
#include "session/propstring.h"
#include "tolva/collection.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"
#include "zip/package.h"

namespace {

// Counted without the terminator, for which the title buffer has one byte more.
constexpr size_t kViewNameMax = 131;
// Size of the block ItemGetJSON returns. It is not passed to GenerateJSON, so changing it here
// does not change how much that writes.
constexpr DWORD kJsonResultSize = 65406;

// Closes the database on every way out of an entry point; 0 means none is open. It must not be
// copied, since two copies would close the same handle twice.
class OpenDatabase {
 public:
  ~OpenDatabase() {
    if (db) NSFDbClose(db);
  }
  DBHANDLE db = 0;
};

// The common start of the session's entries: the source kind read (a refused word: 1028), the
// database opened and the package step run. True when the builder is to run; otherwise the
// session's status says why (0 for the kinds that build nothing).
bool Start(LSXLsiSession* session, const char* server, const char* path, const char* sourceType,
           const char* properties, OpenDatabase* open, WORD* kind) {
  // The source type is judged before anything is opened, so a refused word costs no database
  // access and leaves the session's package as it was.
  const int k = SourceKind(sourceType);
  if (k == kSourceRefused) {
    session->status = ERR_BAD_ARG;
    return false;
  }
  // Cleared first, so that a false return for a kind that builds nothing reads as success.
  session->status = 0;
  if (STATUS st = OpenDatabaseByName(session, server, path, &open->db)) {
    session->status = st;
    return false;
  }
  // Runs before the kind is tested, so a call whose kind builds nothing still does the package
  // step.
  LoadSessionPackage(session, properties);
  *kind = static_cast<WORD>(k);
  return IsKindWithSource(k);
}

DWORD SessionAddDocs(LSXLsiSession* session, const char* server, const char* path,
                     const char* sourceType, const char* source, const char* properties) {
  OpenDatabase open;
  WORD kind = 0;
  if (!Start(session, server, path, sourceType, properties, &open, &kind)) return 0;
  DWORD count = 0;
  // The count becomes nonzero only after the builder's transaction has been committed, so a failed
  // call returns 0 and the reason stands in the session's status.
  session->status =
      AddDocsFromJSON(session, open.db, kind, source, nullptr, properties, &count, nullptr);
  return count;
}

WORD SessionUpdate(LSXLsiSession* session, const char* server, const char* path,
                   const char* sourceType, const char* source, const char* properties) {
  OpenDatabase open;
  WORD kind = 0;
  // When Start answers false, its own status is returned: an error, or 0 for a kind without a
  // source.
  if (Start(session, server, path, sourceType, properties, &open, &kind))
    session->status =
        UpdateDocsFromJSON(session, open.db, kind, source, nullptr, properties, nullptr);
  return session->status;
}

// Tests only the ending, in any letter case: "Mail.NSF" passes, while null or a path under four
// characters does not.
bool IsDatabasePath(const char* path) {
  const size_t n = path ? std::strlen(path) : 0;
  return n >= 4 && strcasecmp(path + n - 4, ".nsf") == 0;
}

int SessionAddView(LSXLsiSession* session, const char* server, const char* path,
                   const char* viewName, const char* sourceType, const char* source,
                   const char* properties) {
  // An empty server name is accepted, a null one is not.
  if (!source || !*source || !server || !IsDatabasePath(path)) {
    session->status = ERR_BAD_ARG;
    return 0;
  }
  OpenDatabase open;
  WORD kind = 0;
  if (!Start(session, server, path, sourceType, properties, &open, &kind)) return 0;
  STATUS parsed = 0;
  // Parsed here because the view builder takes a tree, not a text. The tree belongs to this
  // function and is deleted once the view is built.
  cJSON* tree = ParseJsonText(session, source, &parsed);
  if (!tree) {
    session->status = parsed;
    return 0;
  }
  char title[kViewNameMax + 1] = {};
  // The option wins over the view name argument, and an empty option counts as absent. Either is
  // cut to 131 bytes.
  if (!GetPropertyValueN(properties, "ViewTitle=", title, kViewNameMax) || !*title)
    std::snprintf(title, sizeof title, "%s", viewName ? viewName : "");
  session->status = CreateViewFromJSON(session, open.db, title, tree, properties);
  cJSON_Delete(tree);
  return session->status == 0 ? 1 : 0;
}

DWORD SessionCalculate(LSXLsiSession* session, const char* sourceType, const char* source,
                       const char* item, double* sum, double* average, double* maximum,
                       double* minimum, const char* properties) {
  (void)session;
  return CalculateJSONValues(sourceType, source, item, sum, average, maximum, minimum,
                             properties);
}

char* ItemGetJSON(TolvaRTItem* item, const char* itemList, const char* properties) {
  item->status = 0;
  if (!item->hNote) {
    item->status = ERR_NO_INPUT;
    return nullptr;
  }
  // Without a list only this item is generated, under its own name; "*" becomes a null list.
  const char* list = !itemList || !*itemList ? item->itemName
                     : std::strcmp(itemList, "*") == 0 ? nullptr
                                                        : itemList;
  // A failed allocation comes back as null and is reported through the item's status instead of an
  // exception.
  TolvaCollection* collection = new (std::nothrow) TolvaCollection(item->session);
  if (!collection) {
    item->status = ERR_MEMORY;
    return nullptr;
  }
  char* result = nullptr;
  if (collection->AddDocBackend(item->hNote)) {
    result = static_cast<char*>(TOLVA_ALLOC(item->session, kJsonResultSize, 1));
    if (result) {
      const size_t length = properties ? std::strlen(properties) : 0;
      // The length parameter is a WORD: options of 70,000 bytes are passed as 65,535, where a bare
      // cast would give 4,464.
      collection->GenerateJSON("XHTML", list, nullptr, properties,
                               static_cast<WORD>(length > 0xFFFF ? 0xFFFF : length), result,
                               nullptr, nullptr);
      // An empty text counts as no result, so its block is released here. Any other block passes
      // to the caller, who must give it back to the session's allocator.
      if (!*result) {
        item->session->TolvaDeallocPtr(result);
        result = nullptr;
      }
    }
  }
  // The status is copied before the collection is deleted, and only when there is no result to
  // return.
  if (!result && collection->status) item->status = collection->status;
  delete collection;
  return result;
}

WORD ItemUpdate(TolvaRTItem* item, const char* sourceType, const char* source,
                const char* properties) {
  return ItemUpdateSaving(item, sourceType, source, properties, UPDATE_FORCE);
}

}  // namespace

WORD ItemUpdateSaving(TolvaRTItem* item, const char* sourceType, const char* source,
                      const char* properties, WORD updateFlags) {
  const int kind = SourceKind(sourceType);
  // A refused source type shows only in the return value; the item's status keeps what it held
  // before.
  if (kind == kSourceRefused) return ERR_BAD_ARG;
  item->status = 0;
  LoadSessionPackage(item->session, properties);
  if (!IsKindWithSource(kind)) return 0;
  // The status is kept in the item as well as returned, so later calls on the object can read it.
  item->status = UpdateDocFromJSON(item->session, item, item->hNote, static_cast<WORD>(kind),
                                   source, properties, updateFlags);
  return item->status;
}

// The hook tables are the way to these functions, so this has to run before the first JSON call;
// running it again only sets the same pointers. The session's entries are wrappers that open a
// database by name, while the collection's point straight at the builders, which take an open
// handle.
void InstallJsonBuilderHooks() {
  gJsonHooks.sessionAddDocs = SessionAddDocs;
  gJsonHooks.sessionUpdate = SessionUpdate;
  gJsonHooks.sessionAddView = SessionAddView;
  gJsonHooks.sessionCalculate = SessionCalculate;
  gJsonHooks.itemGetJSON = ItemGetJSON;
  gJsonHooks.itemUpdate = ItemUpdate;
  gCollectionHooks.addDocsFromJSON = AddDocsFromJSON;
  gCollectionHooks.updateDocsFromJSON = UpdateDocsFromJSON;
  gCollectionHooks.createViewFromJSON = CreateViewFromJSON;
  gJsonHooks.itemAppendFields = ItemAppendFieldsWithJSON;
  gJsonHooks.chunkAppendFields = ChunkAppendFieldsWithJSON;
  gJsonHooks.chunkReplaceText = ChunkReplaceTextWithJSON;
}
