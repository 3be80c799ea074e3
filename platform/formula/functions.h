// The @function table: names, argument counts and implementations.
#pragma once

#include <string_view>
#include <vector>

#include "platform/formula/ast.h"
#include "platform/formula/value.h"

namespace formula {

class Evaluator;

// Flags of a function.
constexpr BYTE kFnLazy = 0x01;          // gets its argument nodes unevaluated (@If, @Do, loops)
constexpr BYTE kFnFieldNames = 0x02;    // its arguments must be bare field names
constexpr BYTE kFnTakesErrors = 0x04;   // error arguments reach it (@IsError); else they win
constexpr BYTE kFnInterface = 0x08;     // user-interface function: compiles, evaluates to an error
constexpr BYTE kFnAnyArgs = 0xFF;       // maxArgs value: any number

using FunctionImpl = Value (*)(Evaluator& ev, const Node& call, std::vector<Value>& args);

struct FunctionDef {
  const char* name;  // without "@", in its usual spelling
  BYTE minArgs;
  BYTE maxArgs;      // kFnAnyArgs = no limit
  BYTE flags;
  FunctionImpl impl;
};

// The function of that name (without "@", any case), or null.
const FunctionDef* FindFunction(std::string_view name);

// Every function, for documentation and tests.
const std::vector<const FunctionDef*>& AllFunctions();

}  // namespace formula
