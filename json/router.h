// JSON-RPC 2.0 scripts: the runner that parses a script and collects its answers, and the
// router that answers its requests one after the other.
//
// A script is one request object or an array of them (a batch); a batch is answered inside
// "[" and "]", every element of it. A request names its method by a "method" string ("rtc.
// AppendText"; the prefix before the first "." chooses the kind of object: "rti"/"rtf" the
// rich-text item, "rtc" the chunk, "coll" a collection, "db"/"datab" the database, "doc" the
// document; without a known prefix, the kind the script's caller gives), or, in the short
// form, by its first member other than "jsonrpc" and "id", whose value (an array or object)
// stands for "params". "params" is an array (by position) or an object (by argument name);
// none reads like an empty array. A request without "id" is a notification: never answered.
//
// Answers in order: -32700 for a script that is not JSON; -32600 (id null) for an element that
// is not an object, names no method, has an array, object or overflowing number as id, a
// "params" that is neither array nor object, or a "jsonrpc" member other than "2.0"; -32601 for
// a name that no table holds, and for every method that is not the chunk's or has no adapter;
// -32005 for every request when the item at hand is not connected. After the first request
// that fails (a notification too), each later request is answered -32021 with its method text
// and runs nothing.
//
// Objects: requests of the item and chunk kinds need a note; without an item at hand the
// router makes one on the note's rich-text field (the request's "rtitem", default "Body") with
// its "Everything" chunk, keeps it for the rest of the script and destroys it at the end; a
// collection likewise. What the caller handed in is never destroyed.
#pragma once

#include "platform/types.h"
#include "tolva/session.h"

struct cJSON;
class TolvaCollection;

// What a script did besides its answers.
struct ScriptRun {
  DWORD requests = 0;  // requests handled (batch elements, the invalid ones too)
  DWORD failures = 0;  // requests that failed, answered or not
  bool changed = false;  // a rich-text item or the note changed
};

// Runs `script` (UTF-8 JSON text, or the already parsed `parsed`, which stays the caller's).
// Options (a property string): StoreResults=Yes also stores each value answer whose id is a
// non-empty string in the note, as the item named by the id. The answers go through the
// session cache "JSONresult", emptied first and removed at the end. Answers a tracked text
// (freed with TolvaDeallocPtr) or null when nothing was answered.
char* RunJSONScript(LSXLsiSession* session, DBHANDLE database, NOTEHANDLE note,
                    TolvaCollection* collection, TolvaRTItem* item, TolvaRTChunk* chunk,
                    const char* script, const cJSON* parsed, const char* options,
                    ScriptRun* run = nullptr);

// Answers `request` and every element after it among its parent's elements (an array whose
// first element is an object: its elements). Answers 0.
long JSONScriptMethod(LSXLsiSession* session, DBHANDLE database, NOTEHANDLE note,
                      TolvaCollection* collection, TolvaRTItem* item, TolvaRTChunk* chunk,
                      const cJSON* request, const char* options = nullptr,
                      ScriptRun* run = nullptr);

// The method text, params and id of a request (each null when absent): 1 when it names a
// method (a "method" string, or the short form), else 0.
int GetJSONRPCCall(const cJSON* request, const char** method, const cJSON** params,
                   const cJSON** id);
// The short form's member: the first member other than "jsonrpc" and "id", unless it is
// "params", "method" or has no name.
const cJSON* FindShorthandMethod(const cJSON* request);
// True when the request has a string member "jsonrpc" equal to "2.0".
bool IsJSONRPC20(const cJSON* request);
