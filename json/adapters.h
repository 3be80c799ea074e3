// What a script request does to a chunk: the dispatcher of the chunk's methods, with one
// adapter per method that reads the method's parameters (json/params.h), converts them as the
// chunk method expects and calls it, and the reading and setting of the chunk's properties.
//
// Every request either does its work or fails: ids without an adapter (the methods this layer
// does not carry out) answer -32601; a parameter that does not read answers -32602 before
// anything runs; a chunk call that leaves a status word answers -32602 when its secondary code
// is 20017 or 20036 (a refused argument) and -32603 otherwise, with the status fields as the
// error's data. Reading methods answer their value: texts (GetTextValue, GetUnformattedText,
// GenerateHTML, GenerateXML, GetEncodedValue), a number (GetCount), true or false (FontInUse,
// GetNextTarget, GetPreviousTarget, GetLastTarget); the others answer a null result.
#pragma once

#include <string>
#include <vector>

#include "json/answers.h"
#include "json/tables.h"
#include "platform/types.h"
#include "tolva/rtchunk.h"

struct cJSON;

// Secondary codes the adapters leave in the chunk's ExtendedCode (with status word 1028).
constexpr WORD kScriptNotTableOrRow = 20016;
constexpr WORD kScriptBadArgument = 20017;
constexpr WORD kScriptWrongKind = 20020;
constexpr WORD kScriptNoItem = 20028;
constexpr WORD kScriptMissingArgument = 20036;

// What a request produced, for the router to answer.
struct ScriptOutcome {
  enum class Kind { kNull, kText, kNumber, kBool };
  Kind kind = Kind::kNull;
  std::string text;
  TextForm form = TextForm::kLmbcs;
  double number = 0;
  bool flag = false;
  std::string detail;     // why the request failed (UTF-8), beside the method's name
  bool withData = false;  // the error carries the chunk's status fields
  ScriptErrorData data{};
};

// True when the chunk method `id` has an adapter (a request for any other id answers -32601).
bool IsScriptableChunkMethod(DWORD id);

// Runs the chunk method `id` with `params` (an array, an object, or null for none). Answers 0
// (the outcome holds the answer) or the error code to answer.
long DispatchChunkScriptMethod(LSXLsiSession* session, TolvaRTItem* item, TolvaRTChunk* chunk,
                               DWORD id, const cJSON* params, ScriptOutcome* outcome);

// A run of AppendText requests on one chunk, written in one pass (chunk/chunk.h's
// AppendTextsInOnePass) and answered as the calls one each would be. Take reads one request's
// parameters: true, its text kept, for a non-empty text without a font; false for any other.
// Write appends the texts taken: true when written; false leaves the item as it was.
class AppendTextRun {
 public:
  static constexpr DWORD kMethod = 2361;  // AppendText
  AppendTextRun(LSXLsiSession* session, TolvaRTChunk* chunk) : session_(session), chunk_(chunk) {}
  bool Take(const cJSON* params);
  size_t size() const { return texts_.size(); }
  bool Write();

 private:
  LSXLsiSession* session_;
  TolvaRTChunk* chunk_;
  std::vector<std::string> texts_;
};

// Reads (`set` false: the value is the answer) or sets (the first parameter is the value) the
// chunk property of `property`, through the chunk's property table. Read-only properties and
// those without a setter answer -32602 when set; properties the chunk does not keep, -32601.
long ChunkScriptProperty(LSXLsiSession* session, TolvaRTChunk* chunk,
                         const ClassPropertyDef* property, bool set, const cJSON* params,
                         ScriptOutcome* outcome);
