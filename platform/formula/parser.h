// Parser of the formula language: formula text into a Sequence node.
//
// Grammar, loosest binding first:
//   formula   = [statement] { ";" [statement] }
//   statement = "SELECT" expr | "FIELD" name ":=" expr | "DEFAULT" name ":=" expr
//             | "REM" text | name ":=" expr | expr
//   expr      = and { "|" and }
//   and       = not { "&" not }
//   not       = "!" not | compare
//   compare   = sum { ("=" | "!=" | "<>" | "<" | ">" | "<=" | ">=" | "*=" ...) sum }
//   sum       = product { ("+" | "-" | "*+" | "*-") product }
//   product   = unary { ("*" | "/" | "**" | "*/") unary }
//   unary     = ("-" | "+") unary | list
//   list      = primary { ":" ["-" | "+"] primary }
//   primary   = number | text | "[" time or keyword "]" | name | @function ["(" args ")"]
//             | "(" statement ")"
// @function arguments are statements separated by ";", so assignments may stand in them.
#pragma once

#include <string_view>

#include "platform/formula/ast.h"
#include "platform/formula/lexer.h"

namespace formula {

struct CompileError {
  STATUS status = 0;   // ERR_FORMULA_SYNTAX or ERR_FORMULA_UNKNOWN
  DWORD offset = 0;    // byte offset of the offending text
  DWORD length = 0;    // its length in bytes
  DWORD line = 1, column = 1;
  std::string message;
};

// Parses `source`. On failure answers the status and fills `error`. `hasSelect` is set when
// a SELECT statement stands in the formula.
STATUS Parse(std::string_view source, Node* root, bool* hasSelect, CompileError* error);

}  // namespace formula
