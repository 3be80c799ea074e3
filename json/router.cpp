#include "json/router.h"

#include <cjson/cJSON.h>

#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <strings.h>
#include <vector>

#include "json/adapters.h"
#include "json/answers.h"
#include "json/tables.h"
#include "json/text.h"
#include "platform/log.h"
#include "session/memory.h"
#include "session/propstring.h"
#include "tolva/collection.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace {

constexpr char kDefaultItemName[] = "Body";
constexpr char kWholeItem[] = "Everything";

// The kind a method prefix selects, or 0 for a prefix that selects none.
WORD KindOfPrefix(std::string_view prefix) {
  const auto starts = [&](std::string_view word) {
    return prefix.size() >= word.size() && strncasecmp(prefix.data(), word.data(), word.size()) == 0;
  };
  if (starts("rti") || starts("rtf")) return kScriptItem;
  if (starts("rtc")) return kScriptChunk;
  if (starts("coll")) return kScriptCollection;
  if (starts("doc")) return kScriptDocument;
  if ((prefix.size() == 2 && starts("db")) || starts("datab")) return kScriptDatabase;
  return 0;
}

// The members of a request the router reads, found in one walk (names without regard to case,
// the first of a name counting, as cJSON_GetObjectItem finds them).
struct RequestMembers {
  const cJSON* method = nullptr;
  const cJSON* params = nullptr;
  const cJSON* id = nullptr;
  const cJSON* jsonrpc = nullptr;
  const cJSON* rtitem = nullptr;
  explicit RequestMembers(const cJSON* request) {
    for (const cJSON* m = request ? request->child : nullptr; m; m = m->next) {
      const char* n = m->string;
      if (!n) continue;
      const cJSON** slot = nullptr;
      // Names compare without regard to case (ASCII letters folded).
      const auto is = [n](const char* word, size_t length) {
        for (size_t i = 0; i < length; ++i)
          if ((n[i] | 0x20) != word[i]) return false;
        return n[length] == 0;
      };
      switch (n[0] | 0x20) {
        case 'm': slot = is("method", 6) ? &method : nullptr; break;
        case 'p': slot = is("params", 6) ? &params : nullptr; break;
        case 'i': slot = is("id", 2) ? &id : nullptr; break;
        case 'j': slot = is("jsonrpc", 7) ? &jsonrpc : nullptr; break;
        case 'r': slot = is("rtitem", 6) ? &rtitem : nullptr; break;
        default: break;
      }
      if (slot && !*slot) *slot = m;
    }
  }
};

int Call(const cJSON* request, const RequestMembers& m, const char** method, const cJSON** params,
         const cJSON** id) {
  *method = nullptr;
  *params = nullptr;
  *id = nullptr;
  if (!cJSON_IsObject(request)) return 0;
  *id = m.id;
  if (cJSON_IsString(m.method) && m.method->valuestring) {
    *method = m.method->valuestring;
    *params = m.params;
    return 1;
  }
  // The short form: the member names the method and its value, an array or an object, holds
  // the parameters.
  const cJSON* shorthand = FindShorthandMethod(request);
  if (!shorthand || !(cJSON_IsArray(shorthand) || cJSON_IsObject(shorthand))) return 0;
  *method = shorthand->string;
  *params = shorthand;
  return 1;
}

// Why a request cannot be run (a text for the -32600 answer), or null for one that can; its
// method, params and id are read into the slots.
const char* InvalidRequest(const cJSON* request, const RequestMembers& members,
                           const char** method, const cJSON** params, const cJSON** id) {
  if (!cJSON_IsObject(request)) return "a request must be an object";
  if (!Call(request, members, method, params, id)) return "the request names no method";
  if (members.jsonrpc && !(cJSON_IsString(members.jsonrpc) && members.jsonrpc->valuestring &&
                           std::strcmp(members.jsonrpc->valuestring, "2.0") == 0))
    return "\"jsonrpc\" must be \"2.0\"";
  if (cJSON_IsArray(*id) || cJSON_IsObject(*id) ||
      (cJSON_IsNumber(*id) && !std::isfinite((*id)->valuedouble)))
    return "the id must be a string, a number or null";
  if (*params && !cJSON_IsArray(*params) && !cJSON_IsObject(*params))
    return "the parameters must be an array or an object";
  return nullptr;
}

class Router {
 public:
  Router(LSXLsiSession* session, DBHANDLE database, NOTEHANDLE note, TolvaCollection* collection,
         TolvaRTItem* item, TolvaRTChunk* chunk, const char* options, ScriptRun* run)
      : session_(session), database_(database), note_(note), collection_(collection),
        item_(item), chunk_(chunk), run_(*run) {
    store_ = GetPropertyYesNo(options, "StoreResults=", scratch_, 0);
    // The default kind follows from what the caller handed in.
    if (chunk_) {
      item_ = chunk_->item;
      defaultKind_ = kScriptChunk;
      unconnected_ = !item_ || !item_->IsConnected;
    } else if (item_) {
      defaultKind_ = kScriptItem;
      unconnected_ = !item_->IsConnected;
      if (!unconnected_) chunk_ = item_->chunk;
    } else {
      defaultKind_ = collection_ ? kScriptCollection : kScriptSession;
    }
  }

  // Answers `request` (and, for a run of appends, the requests after it that the run took):
  // answers the last request handled.
  const cJSON* Handle(const cJSON* request);
  void CleanUp();

 private:
  void Fail() {
    failed_ = true;
    ++run_.failures;
  }
  void Answer(long code, const cJSON* id, bool hasId, const std::string& detail,
              const ScriptErrorData* data = nullptr) {
    Fail();
    if (hasId) WriteJSONError(session_, code, id, detail, data);
  }
  bool MakeItem(const char* fieldName);
  void DestroyMade();
  void NoteChanges() {
    if (item_ && item_->Modified) run_.changed = true;
  }
  void Reply(const ScriptOutcome& outcome, const cJSON* id);
  const cJSON* AppendTexts(const cJSON* request, const char* method, const cJSON* params);
  // The table row of a name; the last one found is kept, since a batch often repeats a method.
  ScriptMember Member(WORD kind, const char* name) {
    if (kind != lastKind_ || lastName_ != name) {
      lastKind_ = kind;
      lastName_ = name;
      lastMember_ = FindScriptMember(static_cast<ScriptObjectKind>(kind), name);
    }
    return lastMember_;
  }

  LSXLsiSession* session_;
  DBHANDLE database_;
  NOTEHANDLE note_;
  TolvaCollection* collection_;
  TolvaRTItem* item_;
  TolvaRTChunk* chunk_;
  ScriptRun& run_;
  WORD defaultKind_ = kScriptSession;
  bool unconnected_ = false;
  bool madeItem_ = false;
  bool madeCollection_ = false;
  bool failed_ = false;
  int store_ = 0;
  long lastCode_ = 0;
  char scratch_[16] = "";
  WORD lastKind_ = 0;
  std::string lastName_;
  ScriptMember lastMember_;
};

bool Router::MakeItem(const char* fieldName) {
  auto* item = new (std::nothrow) TolvaRTItem(session_);
  if (!item) return false;
  const std::string name = LmbcsFromScript(fieldName);
  item->ConnectBackend(note_, name.c_str(), 1);
  if (item->IsConnected && !item->chunk) item->chunk = item->DefineChunk(kWholeItem);
  item_ = item;
  madeItem_ = true;
  return true;
}

void Router::DestroyMade() {
  if (madeItem_) {
    NoteChanges();
    if (chunk_ && chunk_->item == item_) chunk_ = nullptr;
    delete item_;
    item_ = nullptr;
    madeItem_ = false;
  }
  if (madeCollection_) {
    delete collection_;
    collection_ = nullptr;
    madeCollection_ = false;
  }
}

void Router::Reply(const ScriptOutcome& outcome, const cJSON* id) {
  using Kind = ScriptOutcome::Kind;
  switch (outcome.kind) {
    case Kind::kText:
      WriteJSONStringResult(session_, id, outcome.text, outcome.form, store_, note_);
      break;
    case Kind::kNumber:
      WriteJSONDoubleResult(session_, id, outcome.number, store_, note_);
      break;
    case Kind::kBool:
      WriteJSONBoolResult(session_, id, outcome.flag, store_, note_);
      break;
    default:
      WriteJSONNullResult(session_, id);
      break;
  }
  if (store_ && note_ && cJSON_IsString(id) && id->valuestring && *id->valuestring &&
      outcome.kind != Kind::kNull)
    run_.changed = true;
}

// A run of plain AppendText requests (one text, no font) from `request` on, each naming the
// method as it does: written in one pass and answered one by one as the requests handled one at
// a time would be, so that a script of many appends walks the item once, not once per append.
// Answers the last request taken, or null when fewer than two were taken or the pass failed
// (which leaves the item as it was): the request is then handled alone.
const cJSON* Router::AppendTexts(const cJSON* request, const char* method, const cJSON* params) {
  AppendTextRun texts(session_, chunk_);
  if (!texts.Take(params)) return nullptr;
  std::vector<const cJSON*> ids;  // the id member of each request taken after the first
  const cJSON* last = request;
  for (const cJSON* next = request->next; next; next = next->next) {
    const RequestMembers members(cJSON_IsObject(next) ? next : nullptr);
    const char* nextMethod = nullptr;
    const cJSON* nextParams = nullptr;
    const cJSON* nextId = nullptr;
    if (InvalidRequest(next, members, &nextMethod, &nextParams, &nextId) ||
        std::strcmp(nextMethod, method) != 0 || !texts.Take(nextParams))
      break;
    ids.push_back(members.id);
    last = next;
  }
  if (texts.size() < 2 || !texts.Write()) return nullptr;
  lastCode_ = 0;
  NoteChanges();
  const ScriptOutcome done;
  const RequestMembers first(request);
  if (first.id) Reply(done, first.id);
  for (const cJSON* id : ids) {
    ++run_.requests;
    if (id) Reply(done, id);
  }
  return last;
}

const cJSON* Router::Handle(const cJSON* request) {
  ++run_.requests;
  const char* method = nullptr;
  const cJSON* params = nullptr;
  const cJSON* id = nullptr;
  const RequestMembers members(cJSON_IsObject(request) ? request : nullptr);
  if (const char* invalid = InvalidRequest(request, members, &method, &params, &id)) {
    lastCode_ = kRpcInvalidRequest;
    Fail();
    WriteJSONError(session_, kRpcInvalidRequest, nullptr, invalid);
    return request;
  }
  const bool hasId = members.id != nullptr;
  if (unconnected_) {
    lastCode_ = kRpcNoItem;
    Answer(kRpcNoItem, id, hasId, std::string(method) + " (the rich-text item is not connected)");
    return request;
  }
  if (failed_) {
    lastCode_ = kRpcEarlierError;
    ++run_.failures;
    if (hasId) WriteJSONError(session_, kRpcEarlierError, id, method);
    return request;
  }

  // The prefix before the first "." chooses the kind; the name is the rest of the text.
  WORD kind = defaultKind_;
  const char* name = method;
  if (const char* dot = std::strchr(method, '.')) {
    name = dot + 1;
    if (WORD k = KindOfPrefix(std::string_view(method, dot - method))) kind = k;
  }
  const bool richText = kind == kScriptItem || kind == kScriptChunk;
  const char* fieldName = kDefaultItemName;
  if (richText) {
    const cJSON* rtitem = members.rtitem;
    if (cJSON_IsString(rtitem) && rtitem->valuestring && *rtitem->valuestring)
      fieldName = rtitem->valuestring;
  }
  // Item and chunk requests need a note: without one nothing is found.
  const ScriptMember member = richText && !note_ ? ScriptMember{} : Member(kind, name);
  const bool found = member.method || member.property;

  // The objects the kind needs.
  if (kind == kScriptItem && note_) {
    if (found && !item_) MakeItem(fieldName);
    if (item_ && item_->IsConnected) {
      if (!item_->chunk) item_->chunk = item_->DefineChunk(kWholeItem);
      chunk_ = item_->chunk;
    }
  } else if (kind == kScriptChunk && note_) {
    if (found && !item_ && chunk_) item_ = chunk_->item;
    if (found && !item_) MakeItem(fieldName);
    if (item_ && item_->IsConnected && !chunk_) chunk_ = item_->chunk;
  } else if (kind == kScriptCollection) {
    if (found && !collection_) {
      collection_ = new (std::nothrow) TolvaCollection(session_);
      madeCollection_ = collection_ != nullptr;
    }
  }
  bool ready = false;
  switch (kind) {
    case kScriptItem: ready = item_ && item_->IsConnected && chunk_; break;
    case kScriptChunk: ready = item_ && chunk_; break;
    case kScriptCollection: ready = collection_ != nullptr; break;
    case kScriptDatabase: ready = database_ != 0; break;
    case kScriptDocument: ready = note_ != 0; break;
    default: ready = true; break;
  }

  if (found && ready) {
    // Only the chunk's methods and properties are carried out here.
    ScriptOutcome outcome;
    long code = kRpcMethodNotFound;
    if (kind == kScriptChunk && !member.property && member.id() == AppendTextRun::kMethod)
      if (const cJSON* last = AppendTexts(request, method, params)) return last;
    if (kind == kScriptChunk) {
      code = member.property
                 ? ChunkScriptProperty(session_, chunk_, member.property, member.set, params,
                                       &outcome)
                 : DispatchChunkScriptMethod(session_, item_, chunk_, member.id(), params,
                                             &outcome);
      NoteChanges();
    }
    lastCode_ = code;
    if (code == 0) {
      if (hasId) Reply(outcome, id);
      return request;
    }
    std::string detail = name;
    if (!outcome.detail.empty()) detail += " (" + outcome.detail + ")";
    Answer(code, id, hasId, detail, outcome.withData ? &outcome.data : nullptr);
    return request;
  }

  long code = kRpcInternalError;
  if (!found) code = kRpcMethodNotFound;
  else if (kind == kScriptChunk && !chunk_ && item_) code = kRpcNoChunk;
  else if (richText && !item_) code = kRpcNoItem;
  else if (kind == kScriptChunk && !chunk_) code = kRpcNoChunk;
  else if (kind == kScriptCollection) code = kRpcNoCollection;
  DestroyMade();
  lastCode_ = code;
  Answer(code, id, hasId, name);
  return request;
}

void Router::CleanUp() {
  if (madeItem_) {
    AddInLogMessageText("DBG JSONScriptMethod Step 3 retcode=%ld", 0, lastCode_);
    if (chunk_ && item_ && chunk_ == item_->chunk) {
      AddInLogMessageText("DBG JSONScriptMethod Step 3a", 0);
      chunk_ = nullptr;
    }
    AddInLogMessageText("DBG JSONScriptMethod Step 3d", 0);
    NoteChanges();
    delete item_;
    item_ = nullptr;
    madeItem_ = false;
    AddInLogMessageText("DBG JSONScriptMethod Step 4 retcode=%ld", 0, lastCode_);
  } else if (item_) {
    AddInLogMessageText("DBG JSONScriptMethod Step 4a (rtitem exists but was not created)", 0);
  }
  if (madeCollection_) {
    AddInLogMessageText("DBG JSONScriptMethod Step 5 retcode=%ld", 0, lastCode_);
    delete collection_;
    collection_ = nullptr;
    madeCollection_ = false;
    AddInLogMessageText("DBG JSONScriptMethod Step 6 retcode=%ld", 0, lastCode_);
  }
  AddInLogMessageText("DBG JSONScriptMethod Step 7 retcode=%ld", 0, lastCode_);
}

// The parse tree of one script lives in one arena: its nodes are many and small, and they all
// go together when the script ends. The JSON library's allocation hooks point at the arena
// only while the script is parsed (the library serves one call at a time).
class ParseArena {
 public:
  ParseArena() {
    current_ = this;
    cJSON_Hooks hooks{Allocate, [](void*) {}};
    cJSON_InitHooks(&hooks);
  }
  ~ParseArena() {
    Close();
    // A few blocks stay for the next script, whose parse then touches no new memory.
    for (char* block : blocks_) {
      if (spare_.blocks.size() < kSpareBlocks) spare_.blocks.push_back(block);
      else delete[] block;
    }
    for (char* block : large_) delete[] block;
  }
  // The library's own allocation again; the tree stays readable until the arena goes.
  void Close() {
    if (current_ != this) return;
    cJSON_InitHooks(nullptr);
    current_ = nullptr;
  }

 private:
  static constexpr size_t kBlock = 64 * 1024;
  static constexpr size_t kSpareBlocks = 16;
  static void* Allocate(size_t n) {
    ParseArena* a = current_;
    n = (n + 15) & ~size_t{15};
    if (n > kBlock / 4) {
      char* block = new (std::nothrow) char[n];
      if (block) a->large_.push_back(block);
      return block;
    }
    if (!a->open_ || a->used_ + n > kBlock) {
      char* block = nullptr;
      if (!spare_.blocks.empty()) {
        block = spare_.blocks.back();
        spare_.blocks.pop_back();
      } else {
        block = new (std::nothrow) char[kBlock];
      }
      if (!block) return nullptr;
      a->blocks_.push_back(block);
      a->open_ = block;
      a->used_ = 0;
    }
    void* p = a->open_ + a->used_;
    a->used_ += n;
    return p;
  }
  // Blocks kept between scripts, released when the process ends.
  struct Spare {
    std::vector<char*> blocks;
    ~Spare() {
      for (char* block : blocks) delete[] block;
    }
  };
  static ParseArena* current_;
  static Spare spare_;
  std::vector<char*> blocks_;
  std::vector<char*> large_;
  char* open_ = nullptr;
  size_t used_ = 0;
};
ParseArena::Spare ParseArena::spare_;
ParseArena* ParseArena::current_ = nullptr;

}  // namespace

bool IsJSONRPC20(const cJSON* request) {
  const cJSON* v = cJSON_GetObjectItem(request, "jsonrpc");
  return cJSON_IsString(v) && v->valuestring && std::strcmp(v->valuestring, "2.0") == 0;
}

const cJSON* FindShorthandMethod(const cJSON* request) {
  if (!cJSON_IsObject(request)) return nullptr;
  for (const cJSON* m = request->child; m; m = m->next) {
    if (m->string && (strcasecmp(m->string, "jsonrpc") == 0 || strcasecmp(m->string, "id") == 0))
      continue;
    if (!m->string || !*m->string || strcasecmp(m->string, "params") == 0 ||
        strcasecmp(m->string, "method") == 0)
      return nullptr;
    return m;
  }
  return nullptr;
}

int GetJSONRPCCall(const cJSON* request, const char** method, const cJSON** params,
                   const cJSON** id) {
  return Call(request, RequestMembers(request), method, params, id);
}

long JSONScriptMethod(LSXLsiSession* session, DBHANDLE database, NOTEHANDLE note,
                      TolvaCollection* collection, TolvaRTItem* item, TolvaRTChunk* chunk,
                      const cJSON* request, const char* options, ScriptRun* run) {
  ScriptRun local;
  Router router(session, database, note, collection, item, chunk, options, run ? run : &local);
  if (cJSON_IsArray(request) && cJSON_IsObject(request->child)) request = request->child;
  for (const cJSON* r = request; r; r = r->next) r = router.Handle(r);
  router.CleanUp();
  return 0;
}

char* RunJSONScript(LSXLsiSession* session, DBHANDLE database, NOTEHANDLE note,
                    TolvaCollection* collection, TolvaRTItem* item, TolvaRTChunk* chunk,
                    const char* script, const cJSON* parsed, const char* options,
                    ScriptRun* run) {
  ScriptRun local;
  ScriptRun& r = run ? *run : local;
  r = ScriptRun{};
  if (!session || !session->globals) return nullptr;
  session->CleanUpCachedStuff(kScriptResultCache);
  ParseArena arena;
  const cJSON* root = parsed;
  if (!root && script) {
    // Text after the script's value is no part of it: the whole text is refused as one that
    // does not parse, rather than run without what follows.
    const char* end = nullptr;
    cJSON* whole = cJSON_ParseWithLengthOpts(script, std::strlen(script), &end, 0);
    while (whole && end && (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r')) ++end;
    if (whole && end && *end) {
      cJSON_Delete(whole);
      whole = nullptr;
    }
    root = whole;
  }
  arena.Close();
  bool batch = false;
  ScriptAnswerBuffer answers(session);
  if (!root) {
    ++r.failures;
    WriteJSONError(session, kRpcParseError, nullptr, "");
  } else if (cJSON_IsArray(root) && !root->child) {
    ++r.failures;
    WriteJSONError(session, kRpcInvalidRequest, nullptr, "the batch is empty");
  } else {
    batch = cJSON_IsArray(root);
    if (batch) AppendToScriptResult(session, "[");
    Router router(session, database, note, collection, item, chunk, options, &r);
    for (const cJSON* request = batch ? root->child : root; request; request = request->next) {
      request = router.Handle(request);
      if (!batch) break;
    }
    router.CleanUp();
  }
  answers.Flush();

  char* result = nullptr;
  const DWORD length = session->LengthOfCachedStuff(kScriptResultCache);
  if (length > 2) {
    result = static_cast<char*>(TOLVA_ALLOC(session, length + 2, 0));
    if (result) {
      DWORD n = session->CopyFromCachedStuff(length, kScriptResultCache, result);
      if (n && result[n - 1] == ',') --n;
      if (batch) result[n++] = ']';
      result[n] = 0;
    }
  }
  session->CleanUpCachedStuff(kScriptResultCache);
  return result;
}
