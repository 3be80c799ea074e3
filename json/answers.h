// The answers of a JSON-RPC script: each request's answer is one JSON-RPC 2.0 response object
// followed by a comma, appended in request order to the session cache "JSONresult"
// (json/router.h joins them). Every answer is strict JSON whatever its length: messages,
// details, text results and string ids are escaped, texts are UTF-8 (json/text.h).
//
//   error        {"jsonrpc":"2.0","error": {"code": C, "message": "M: detail"[, "data":
//                {"status": S, "secondary": E}]}, "id": ID},
//   null result  {"jsonrpc":"2.0","result": null, "id": ID},
//   value        {"jsonrpc": "2.0", "result": V, "id": ID},
//
// Ids are written as given: a string (escaped), a number as NumberText (7.5 stays 7.5), true,
// false, or null for an absent id.
#pragma once

#include <string>
#include <string_view>

#include "platform/types.h"
#include "tolva/session.h"

struct cJSON;

constexpr char kScriptResultCache[] = "JSONresult";

// Appends text to the answers: to "JSONresult", through the buffer below while one is open.
void AppendToScriptResult(LSXLsiSession* session, std::string_view text);

// While it lives, the answers written on its session are gathered here and handed to
// "JSONresult" in large pieces (a script may answer many thousands of requests, and each
// append to a cache walks the session's cache list). Flush hands over what is held; the
// destructor flushes too. One at a time, as the library serves one call at a time.
class ScriptAnswerBuffer {
 public:
  explicit ScriptAnswerBuffer(LSXLsiSession* session);
  ~ScriptAnswerBuffer();
  ScriptAnswerBuffer(const ScriptAnswerBuffer&) = delete;
  ScriptAnswerBuffer& operator=(const ScriptAnswerBuffer&) = delete;
  void Flush();

 private:
  friend void AppendToScriptResult(LSXLsiSession* session, std::string_view text);
  LSXLsiSession* session_;
  std::string held_;
  ScriptAnswerBuffer* outer_;
};

// The error codes of the answers (JSONRPCErrorCode).
constexpr long kRpcParseError = -32700;
constexpr long kRpcInvalidRequest = -32600;
constexpr long kRpcMethodNotFound = -32601;
constexpr long kRpcInvalidParams = -32602;
constexpr long kRpcInternalError = -32603;
constexpr long kRpcNoCollection = -32004;
constexpr long kRpcNoItem = -32005;
constexpr long kRpcNoChunk = -32006;
constexpr long kRpcEarlierError = -32021;

// The fixed message of a code ("Unknown internal error while fulfilling JSON request" for a
// code without one).
const char* JSONRPCErrorMessage(long code);

// Appends the id as written in answers.
void AppendJSONId(std::string& out, const cJSON* id);
std::string FormatJSONId(const cJSON* id);

// The status fields a chunk call left, written as the error's "data".
struct ScriptErrorData {
  WORD status;
  WORD secondary;
};

// `detail` is UTF-8; null or empty: the message alone.
void WriteJSONError(LSXLsiSession* session, long code, const cJSON* id, std::string_view detail,
                    const ScriptErrorData* data = nullptr);
void WriteJSONNullResult(LSXLsiSession* session, const cJSON* id);

// Value answers. With `store`, a note and an id that is a non-empty string, the value is also
// stored in the note as the item named by the id (LMBCS): a number (true and false as 1 and
// 0), or a text (summary data up to 16,383 bytes), any item of that name replaced. A value that
// cannot be stored (a text over 65,342 bytes, an item name over 255 bytes, a failed write) is
// answered with -32603 and the status instead. Each answers the store's status (0 when
// nothing was stored).
STATUS WriteJSONULongResult(LSXLsiSession* session, const cJSON* id, DWORD value, int store,
                            NOTEHANDLE note);
STATUS WriteJSONUShortResult(LSXLsiSession* session, const cJSON* id, WORD value, int store,
                             NOTEHANDLE note);
STATUS WriteJSONLongResult(LSXLsiSession* session, const cJSON* id, int32_t value, int store,
                           NOTEHANDLE note);
STATUS WriteJSONShortResult(LSXLsiSession* session, const cJSON* id, int16_t value, int store,
                            NOTEHANDLE note);
STATUS WriteJSONDoubleResult(LSXLsiSession* session, const cJSON* id, double value, int store,
                             NOTEHANDLE note);
STATUS WriteJSONBoolResult(LSXLsiSession* session, const cJSON* id, int value, int store,
                           NOTEHANDLE note);

// How a text result's bytes are to be read.
enum class TextForm {
  kLmbcs,  // LMBCS: translated into UTF-8 for the answer
  kUtf8,   // already UTF-8
  kBytes,  // no text: each byte written as the code point of its value
};
STATUS WriteJSONStringResult(LSXLsiSession* session, const cJSON* id, std::string_view text,
                             TextForm form, int store, NOTEHANDLE note);
