// The script interface of the six scriptable classes: for each a method table and a property
// list, found by name (without regard to case) by the request router (json/router.h). The ids
// are the classes' own: for the chunk, the engine action codes of its methods and the property
// ids of its property table.
//
// Argument lists (names and type codes) are recorded for the chunk methods whose parameters a
// script hands over (those with an adapter, json/adapters.h) and for the few other documented
// signatures; a params object is read by these names. Rows without a name (the constructors of
// the item, database and document, and one chunk property) cannot be found.
#pragma once

#include <cstddef>

#include "platform/types.h"

// The object kinds a method prefix selects ("rti", "rtc", "coll", "db", "doc").
enum ScriptObjectKind : WORD {
  kScriptSession = 1,
  kScriptItem = 2,
  kScriptChunk = 3,
  kScriptCollection = 5,
  kScriptDatabase = 7,
  kScriptDocument = 8,
};

// Type codes of arguments and properties: bits 0-6 the value type, 0x80 optional, 0x800 by
// value; objects 0x8209 (0x8289 optional) with the class in the high word.
enum ArgTypeCode : DWORD {
  kArgVariant = 0x800,
  kArgInteger = 0x801,
  kArgLong = 0x802,
  kArgNumber = 0x803,
  kArgText = 0x806,
  kArgOptionalVariant = 0x880,
  kArgOptionalInteger = 0x881,
  kArgOptionalLong = 0x882,
  kArgOptionalText = 0x886,
  kArgItemObject = 0x28209,
  kArgChunkObject = 0x38209,
};

// Kind word of a method row.
constexpr WORD kKindConstructor = 0x30;
constexpr WORD kKindMethod = 0x20;
constexpr WORD kKindMarked = 0x8000;

// The rows hold their names in place and name their parameter lists by number, not by
// pointer: the loader then writes no relocation into these tables at every start.
struct ScriptArg {
  char name[25];
  DWORD type;  // ArgTypeCode
};

struct ClassMethodDef {
  char name[23];  // empty: the row cannot be found by name
  DWORD id;
  WORD argList;   // the number of the row's parameter list; 0 when not recorded
  WORD argCount;
  WORD kind;
  const ScriptArg* args() const;  // the parameters; null when not recorded
};

struct ClassPropertyDef {
  char name[21];
  DWORD id;
  DWORD type;  // ArgTypeCode
  bool readOnly;
};

struct ScriptClassTables {
  const ClassMethodDef* methods;
  size_t methodCount;
  const ClassPropertyDef* properties;
  size_t propertyCount;
};

// The tables of a kind (the session's for an unknown kind).
const ScriptClassTables& ClassTables(ScriptObjectKind kind);

// What a name finds in a kind's tables. A name beginning with "get" or "set" (any case) is
// first sought, without that prefix, among the properties; otherwise, or when no property has
// that name, the whole name among the methods. Null rows: nothing found.
struct ScriptMember {
  const ClassMethodDef* method = nullptr;
  const ClassPropertyDef* property = nullptr;
  bool set = false;  // a property named with "set"
  DWORD id() const { return method ? method->id : property ? property->id : 0; }
};
ScriptMember FindScriptMember(ScriptObjectKind kind, const char* name);

// The chunk's method row of an id, or null.
const ClassMethodDef* FindChunkMethod(DWORD id);

// One row of the parameter documentation: a parameter's name, its default (null: none) and
// what it means.
struct ParamDocEntry {
  const char* name;
  const char* defaultText;
  const char* description;
};
// The documentation row of a parameter name (without regard to case), or null.
const ParamDocEntry* FindParamDocEntry(const char* name);
