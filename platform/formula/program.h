// The compiled form of a formula: our own self-contained, position-independent binary, kept
// in memory handles and stored in items of type 0x0600. It holds the parsed program and the
// exact source text, so that it evaluates without the text and decompiles to the text.
//
// Layout (little-endian):
//   0  u32 magic 0x4D524654 ("TFRM")      4  u16 version (1)      6  u16 flags
//   8  u32 total length                   12 u16 name length      14 u16 summary count
//   16 u32 source length                  20 u32 program length   24 u32, 28 u32 reserved (0)
//   32 name, source, program
//   then per summary entry: u16 name length, u16 entry flags, u32 source length,
//   u32 program length, name, source, program.
// Flags: 0x0001 the program holds SELECT; 0x0002 summary entries follow (a view formula).
// A summary entry names a view column: its program computes the column's value; an entry
// without a program shows the item of its name. The program is a tree of nodes, each a kind
// byte then its fields (numbers as IEEE doubles, counts and lengths as LEB128, names of
// @functions as text so that the table may grow without changing stored formulas).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/formula/ast.h"

namespace formula {

constexpr DWORD kFormulaMagic = 0x4D524654;
constexpr WORD kFormulaVersion = 1;
constexpr WORD kFormulaHasSelect = 0x0001;
constexpr WORD kFormulaComposed = 0x0002;
constexpr size_t kFormulaHeaderSize = 32;
constexpr WORD kSummaryHasProgram = 0x0001;

// The compiled form taken apart, programs still encoded.
struct CompiledParts {
  WORD flags = 0;
  std::string name;     // a column formula's item name; "" otherwise
  std::string source;   // exact source text
  std::string program;  // encoded node tree
  struct Summary {
    std::string name;
    std::string source;
    std::string program;  // empty: show the item of that name
  };
  std::vector<Summary> summaries;
};

// A decoded program ready to run.
struct Program {
  bool hasSelect = false;
  std::string name;
  std::string source;
  Node root;  // Sequence
  struct Column {
    std::string name;
    bool hasProgram = false;
    Node root;
  };
  std::vector<Column> columns;
};

// Builds the stored bytes.
std::string BuildContainer(const CompiledParts& parts);
// Takes stored bytes apart; false for anything malformed (bad magic, version, lengths).
bool ParseContainer(const BYTE* data, size_t len, CompiledParts* parts);
// Total length from the header, 0 when the header is not ours.
DWORD ContainerLength(const BYTE* data, size_t available);

std::string EncodeNode(const Node& node);
// Decodes a program; @function names are looked up again. False when malformed.
bool DecodeNode(std::string_view bytes, Node* node);

// Decodes everything a run needs.
bool DecodeProgram(const BYTE* data, size_t len, Program* program);

// The exact source text of stored bytes (used when a formula item is read as a value).
bool FormulaSource(const BYTE* data, size_t len, std::string* source);

}  // namespace formula
