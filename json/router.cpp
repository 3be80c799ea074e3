#include "json/router.h"

#include <cjson/cJSON.h>

#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>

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
WORD KindOfPrefix(const std::string& prefix) {
  const char* p = prefix.c_str();
  if (strncasecmp(p, "rti", 3) == 0 || strncasecmp(p, "rtf", 3) == 0) return kScriptItem;
  if (strncasecmp(p, "rtc", 3) == 0) return kScriptChunk;
  if (strncasecmp(p, "coll", 4) == 0) return kScriptCollection;
  if (strncasecmp(p, "doc", 3) == 0) return kScriptDocument;
  if (strcasecmp(p, "db") == 0 || strncasecmp(p, "datab", 5) == 0) return kScriptDatabase;
  return 0;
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

  void Handle(const cJSON* request);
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

void Router::Handle(const cJSON* request) {
  ++run_.requests;
  const char* method = nullptr;
  const cJSON* params = nullptr;
  const cJSON* id = nullptr;
  const char* invalid = nullptr;
  if (!cJSON_IsObject(request)) {
    invalid = "a request must be an object";
  } else if (!GetJSONRPCCall(request, &method, &params, &id)) {
    invalid = "the request names no method";
  } else if (cJSON_GetObjectItem(request, "jsonrpc") && !IsJSONRPC20(request)) {
    invalid = "\"jsonrpc\" must be \"2.0\"";
  } else if (cJSON_IsArray(id) || cJSON_IsObject(id) ||
             (cJSON_IsNumber(id) && !std::isfinite(id->valuedouble))) {
    invalid = "the id must be a string, a number or null";
  } else if (params && !cJSON_IsArray(params) && !cJSON_IsObject(params)) {
    invalid = "the parameters must be an array or an object";
  }
  if (invalid) {
    lastCode_ = kRpcInvalidRequest;
    Fail();
    WriteJSONError(session_, kRpcInvalidRequest, nullptr, invalid);
    return;
  }
  const bool hasId = cJSON_GetObjectItem(request, "id") != nullptr;
  const std::string methodText = method;
  if (unconnected_) {
    lastCode_ = kRpcNoItem;
    return Answer(kRpcNoItem, id, hasId, methodText + " (the rich-text item is not connected)");
  }
  if (failed_) {
    lastCode_ = kRpcEarlierError;
    ++run_.failures;
    if (hasId) WriteJSONError(session_, kRpcEarlierError, id, methodText);
    return;
  }

  const size_t dot = methodText.find('.');
  WORD kind = defaultKind_;
  std::string name = methodText;
  if (dot != std::string::npos) {
    name = methodText.substr(dot + 1);
    if (WORD k = KindOfPrefix(methodText.substr(0, dot))) kind = k;
  }
  const bool richText = kind == kScriptItem || kind == kScriptChunk;
  const char* fieldName = kDefaultItemName;
  if (richText) {
    const cJSON* rtitem = cJSON_GetObjectItem(request, "rtitem");
    if (cJSON_IsString(rtitem) && rtitem->valuestring && *rtitem->valuestring)
      fieldName = rtitem->valuestring;
  }
  // Item and chunk requests need a note: without one nothing is found.
  const ScriptMember member = richText && !note_
                                  ? ScriptMember{}
                                  : FindScriptMember(static_cast<ScriptObjectKind>(kind), name.c_str());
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
      return;
    }
    std::string detail = name;
    if (!outcome.detail.empty()) detail += " (" + outcome.detail + ")";
    return Answer(code, id, hasId, detail, outcome.withData ? &outcome.data : nullptr);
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
  *method = nullptr;
  *params = nullptr;
  *id = nullptr;
  if (!cJSON_IsObject(request)) return 0;
  *id = cJSON_GetObjectItem(request, "id");
  const cJSON* m = cJSON_GetObjectItem(request, "method");
  if (cJSON_IsString(m) && m->valuestring) {
    *method = m->valuestring;
    *params = cJSON_GetObjectItem(request, "params");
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

long JSONScriptMethod(LSXLsiSession* session, DBHANDLE database, NOTEHANDLE note,
                      TolvaCollection* collection, TolvaRTItem* item, TolvaRTChunk* chunk,
                      const cJSON* request, const char* options, ScriptRun* run) {
  ScriptRun local;
  Router router(session, database, note, collection, item, chunk, options, run ? run : &local);
  if (cJSON_IsArray(request) && cJSON_IsObject(request->child)) request = request->child;
  for (const cJSON* r = request; r; r = r->next) router.Handle(r);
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
  cJSON* owned = nullptr;
  const cJSON* root = parsed;
  if (!root && script) root = owned = cJSON_ParseWithLength(script, std::strlen(script));
  bool batch = false;
  if (!root) {
    ++r.failures;
    WriteJSONError(session, kRpcParseError, nullptr, "");
  } else if (cJSON_IsArray(root) && !root->child) {
    ++r.failures;
    WriteJSONError(session, kRpcInvalidRequest, nullptr, "the batch is empty");
  } else {
    batch = cJSON_IsArray(root);
    if (batch) session->CopyToCachedStuff(1, kScriptResultCache, "[", 0);
    Router router(session, database, note, collection, item, chunk, options, &r);
    for (const cJSON* request = batch ? root->child : root; request; request = request->next) {
      router.Handle(request);
      if (!batch) break;
    }
    router.CleanUp();
  }
  cJSON_Delete(owned);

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
