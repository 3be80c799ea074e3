/*
 * Turns the outcome of each script request into one JSON-RPC response object and appends it, with
 * its trailing comma, to the session's result cache. Success answers are put together in
 * AppendAnswer and errors in WriteJSONError; both end in AppendToScriptResult, which gathers the
 * text in the open ScriptAnswerBuffer or hands it straight to the cache. The value writers may
 * first store the value as an item of a note, and a failed store replaces the answer with an
 * error, so a request still gets one response. The open buffer is a pointer shared by the whole
 * file, so buffers have to end in the reverse order of their creation.
 */
#include "json/answers.h"

#include <cjson/cJSON.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "json/itemvalue.h"
#include "json/text.h"
#include "platform/item.h"
#include "platform/status.h"

namespace {

// Longest text stored as an item, and the longest stored as summary data.
constexpr size_t kStoredTextMax = kSessionReturnBufferSize;
// Counted in LMBCS bytes: a text of 16,383 bytes still gets the summary flag, one of 16,384 is
// stored without it.
constexpr size_t kSummaryTextMax = 16383;
constexpr size_t kItemNameMax = 255;

// Pieces of this size go to the cache at once.
constexpr size_t kFlushAt = 32 * 1024;

// The innermost buffer now open, or null when answers go directly to the cache.
ScriptAnswerBuffer* gOpenBuffer = nullptr;

void Append(LSXLsiSession* session, const std::string& answer) {
  AppendToScriptResult(session, answer);
}

// The answer "head + value + middle + id + }," appended to the cache; short answers are built
// on the stack, since a script may answer many thousands of requests.
void AppendAnswer(LSXLsiSession* session, std::string_view head, std::string_view value,
                  const cJSON* id) {
  constexpr std::string_view kMiddle = ", \"id\": ";
  char small[160];
  const bool simpleId = !cJSON_IsString(id);
  // put copies without a bounds check, so this test must leave room for everything: the 40 covers
  // the id's text and the closing two bytes. With the 29-byte head of value answers and the 8-byte
  // middle, values up to 82 bytes take this path. String ids never do, since escaping can lengthen
  // them.
  if (simpleId && head.size() + value.size() + kMiddle.size() + 40 < sizeof small) {
    char* p = small;
    auto put = [&](std::string_view t) {
      std::memcpy(p, t.data(), t.size());
      p += t.size();
    };
    put(head);
    put(value);
    put(kMiddle);
    // The cJSON type tests are false for a null pointer, so a request without an id ends at "null"
    // here.
    if (cJSON_IsNumber(id)) put(NumberText(id->valuedouble));
    else put(cJSON_IsTrue(id) ? "true" : cJSON_IsFalse(id) ? "false" : "null");
    put("},");
    AppendToScriptResult(session, std::string_view(small, p - small));
    return;
  }
  std::string out;
  out.reserve(head.size() + value.size() + 64);
  out.append(head).append(value).append(kMiddle);
  AppendJSONId(out, id);
  out += "},";
  Append(session, out);
}

void AppendValueAnswer(LSXLsiSession* session, const cJSON* id, std::string_view value) {
  AppendAnswer(session, "{\"jsonrpc\": \"2.0\", \"result\": ", value, id);
}

// The id becomes the item's name, so a request with the number 7 as its id is answered but never
// stored.
bool WantsStore(int store, NOTEHANDLE note, const cJSON* id) {
  return store && note && cJSON_IsString(id) && id->valuestring && *id->valuestring;
}

// The type word leads the serialized value, low byte first: bytes 01 05 read as 0x0501. The caller
// must pass at least two bytes.
WORD ReadType(const std::vector<BYTE>& bytes) {
  return static_cast<WORD>(bytes[0] | (bytes[1] << 8));
}

// Stores a value as the item named by the id, replacing any item of that name.
STATUS StoreItem(LSXLsiSession* session, NOTEHANDLE note, const cJSON* id, ItemValue* value,
                 WORD flags) {
  const std::string name = LmbcsFromScript(id->valuestring);
  // The limit is checked after translation, because the item name's length is counted in LMBCS
  // bytes.
  STATUS st = name.size() > kItemNameMax ? ERR_BAD_ARG : NOERROR;
  std::vector<BYTE> bytes;
  if (!st) {
    // The buffer takes the computed size first and is then cut to the bytes really written, which
    // later give the item's length.
    bytes.resize(SerializedItemValueSize(value));
    DWORD written = 0;
    st = SerializeItemValue(value, bytes.data(), &written);
    bytes.resize(written);
  }
  if (!st) {
    const WORD n = static_cast<WORD>(name.size());
    // Deleting comes only after serialization has succeeded, so a value that cannot be serialized
    // leaves the old item in place. The delete's status is ignored because a missing item is the
    // ordinary case.
    NSFItemDelete(note, name.data(), n);
    st = NSFItemAppend(note, flags, name.data(), n, ReadType(bytes), bytes.data() + 2,
                       static_cast<DWORD>(bytes.size() - 2));
  }
  // Runs on the failure paths too: StoreItem takes over the value, and its callers must not free
  // it again.
  FreeItemValue(session, value, 0, 1);
  return st;
}

STATUS StoreNumber(LSXLsiSession* session, NOTEHANDLE note, const cJSON* id, double number) {
  ItemValue value{};
  if (STATUS st = MakeNumberItemValue(session, &number, &value)) return st;
  return StoreItem(session, note, id, &value, ITEM_SUMMARY);
}

// Writes the request's answer itself, so a caller has to return right after it; appending anything
// more would answer the request twice.
STATUS StoreFailed(LSXLsiSession* session, const cJSON* id, STATUS st) {
  const ScriptErrorData data{st, 0};
  WriteJSONError(session, kRpcInternalError, id,
                 std::string("the result could not be stored: ") + StatusText(st), &data);
  return st;
}

// `value` is what gets stored and `text` what gets answered. They differ for booleans: true is
// stored as 1 and answered as true.
STATUS NumberAnswer(LSXLsiSession* session, const cJSON* id, double value, std::string_view text,
                    int store, NOTEHANDLE note) {
  if (WantsStore(store, note, id))
    if (STATUS st = StoreNumber(session, note, id, value)) return StoreFailed(session, id, st);
  AppendValueAnswer(session, id, text);
  return NOERROR;
}

}  // namespace

void AppendToScriptResult(LSXLsiSession* session, std::string_view text) {
  if (!session || text.empty()) return;
  // Only text for the buffer's own session is held back; another session's text goes directly to
  // its cache. The size is tested after the whole piece is added, so 32,700 held bytes plus an
  // answer of 100 are handed over together as 32,800, and no answer is split.
  if (ScriptAnswerBuffer* b = gOpenBuffer; b && b->session_ == session) {
    b->held_.append(text);
    if (b->held_.size() >= kFlushAt) b->Flush();
    return;
  }
  session->CopyToCachedStuff(static_cast<DWORD>(text.size()), kScriptResultCache, text.data(), 0);
}

// Remembers the buffer that was open before and takes its place. The extra 4,096 bytes let an
// answer that crosses the flush limit fit without a reallocation in the common case.
ScriptAnswerBuffer::ScriptAnswerBuffer(LSXLsiSession* session)
    : session_(session), outer_(gOpenBuffer) {
  held_.reserve(kFlushAt + 4096);
  gOpenBuffer = this;
}

// The held text must go out before the members are destroyed. Answer order relies on one buffer
// per session at a time, since an inner one would flush ahead of text an outer one still holds.
ScriptAnswerBuffer::~ScriptAnswerBuffer() {
  Flush();
  gOpenBuffer = outer_;
}

// The text is cleared even without a session, so a later flush cannot hand it over twice.
void ScriptAnswerBuffer::Flush() {
  if (!held_.empty() && session_)
    session_->CopyToCachedStuff(static_cast<DWORD>(held_.size()), kScriptResultCache,
                                held_.data(), 0);
  held_.clear();
}

// The codes from -32700 to -32600 are those of JSON-RPC 2.0 itself, the -320xx ones lie in its
// range for server errors. The texts are literals, which callers must not free.
const char* JSONRPCErrorMessage(long code) {
  switch (code) {
    case -32700: return "Error parsing JSON request";
    case -32600: return "Invalid JSON request object";
    case -32601: return "Request method does not exist or is not available";
    case -32602: return "Invalid parameters for request method";
    case -32603: return "Internal error while fulfilling JSON request";
    case -32000: return "Return value for request is inaccessible";
    case -32001: return "Dovrane Session object not available";
    case -32002: return "Dovrane Database object not available";
    case -32003: return "Dovrane Document object not available";
    case -32004: return "Dovrane Collection object not available";
    case -32005: return "Dovrane RTItem object not available";
    case -32006: return "Dovrane RTChunk object not available";
    case -32011: return "Dovrane Session object could not be created";
    case -32012: return "Dovrane Database object could not be created";
    case -32013: return "Dovrane Document object could not be created";
    case -32014: return "Dovrane Collection object could not be created";
    case -32015: return "Dovrane RTItem object could not be created";
    case -32016: return "Dovrane RTChunk object could not be created";
    case -32021: return "Earlier error prevents fulfillment of JSON request";
    default: return "Unknown internal error while fulfilling JSON request";
  }
}

// An id that is an array or an object is also written as null.
void AppendJSONId(std::string& out, const cJSON* id) {
  if (cJSON_IsString(id) && id->valuestring) AppendJsonString(out, id->valuestring);
  else if (cJSON_IsNumber(id)) out += NumberText(id->valuedouble);
  else if (cJSON_IsTrue(id)) out += "true";
  else if (cJSON_IsFalse(id)) out += "false";
  else out += "null";
}

std::string FormatJSONId(const cJSON* id) {
  std::string out;
  AppendJSONId(out, id);
  return out;
}

void WriteJSONError(LSXLsiSession* session, long code, const cJSON* id, std::string_view detail,
                    const ScriptErrorData* data) {
  std::string message = JSONRPCErrorMessage(code);
  // The detail is joined before escaping, so quotes or control characters in it cannot break the
  // JSON string.
  if (!detail.empty()) {
    message += ": ";
    message += detail;
  }
  std::string out = "{\"jsonrpc\":\"2.0\",\"error\": {\"code\": " + std::to_string(code) +
                    ", \"message\": ";
  AppendJsonString(out, message);
  if (data)
    out += ", \"data\": {\"status\": " + std::to_string(data->status) +
           ", \"secondary\": " + std::to_string(data->secondary) + "}";
  // Closes the error object only; the response object is closed after the id.
  out += "}, \"id\": ";
  AppendJSONId(out, id);
  out += "},";
  Append(session, out);
}

void WriteJSONNullResult(LSXLsiSession* session, const cJSON* id) {
  // The id follows the formats' blank: "result": null, "id": ...
  AppendAnswer(session, "{\"jsonrpc\":\"2.0\",\"result\": null", "", id);
}

STATUS WriteJSONULongResult(LSXLsiSession* session, const cJSON* id, DWORD value, int store,
                            NOTEHANDLE note) {
  return NumberAnswer(session, id, value, NumberText(value), store, note);
}

STATUS WriteJSONUShortResult(LSXLsiSession* session, const cJSON* id, WORD value, int store,
                             NOTEHANDLE note) {
  return WriteJSONULongResult(session, id, value, store, note);
}

// Signed values need their own path: sent through the DWORD writer, -1 would be answered as
// 4294967295.
STATUS WriteJSONLongResult(LSXLsiSession* session, const cJSON* id, int32_t value, int store,
                           NOTEHANDLE note) {
  return NumberAnswer(session, id, value, NumberText(value), store, note);
}

STATUS WriteJSONShortResult(LSXLsiSession* session, const cJSON* id, int16_t value, int store,
                            NOTEHANDLE note) {
  return WriteJSONLongResult(session, id, value, store, note);
}

STATUS WriteJSONDoubleResult(LSXLsiSession* session, const cJSON* id, double value, int store,
                             NOTEHANDLE note) {
  // JSON has no infinities or NaN: such a value answers null, and is not stored.
  if (!std::isfinite(value)) {
    AppendValueAnswer(session, id, JsonNumberText(value));
    return NOERROR;
  }
  return NumberAnswer(session, id, value, NumberText(value), store, note);
}

STATUS WriteJSONBoolResult(LSXLsiSession* session, const cJSON* id, int value, int store,
                           NOTEHANDLE note) {
  return NumberAnswer(session, id, value ? 1 : 0, value ? "true" : "false", store, note);
}

STATUS WriteJSONStringResult(LSXLsiSession* session, const cJSON* id, std::string_view text,
                             TextForm form, int store, NOTEHANDLE note) {
  if (WantsStore(store, note, id)) {
    const std::string lmbcs = form == TextForm::kUtf8 ? LmbcsFromScript(text) : std::string(text);
    // Has to precede the cast to WORD below, which would turn a length of 70,000 into 4,464.
    if (lmbcs.size() > kStoredTextMax) return StoreFailed(session, id, ERR_NOT_FIT);
    ItemValue value{};
    STATUS st = MakeTextItemValue(session, lmbcs.data(), static_cast<WORD>(lmbcs.size()), &value);
    if (!st)
      st = StoreItem(session, note, id, &value,
                     lmbcs.size() <= kSummaryTextMax ? ITEM_SUMMARY : 0);
    if (st) return StoreFailed(session, id, st);
  }
  // Built from the text as given, not from the LMBCS copy, so storing a value does not change how
  // it is answered.
  std::string out;
  out.reserve(text.size() + 2);
  if (form == TextForm::kLmbcs) AppendJsonLmbcsString(out, text);
  else if (form == TextForm::kUtf8) AppendJsonString(out, text);
  else AppendJsonByteString(out, text);
  AppendValueAnswer(session, id, out);
  return NOERROR;
}
