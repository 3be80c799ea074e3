// Formulas: compiling, decompiling, evaluating on notes, and composing view formulas.
//
// A compiled formula lives in a memory handle (OSLockObject to read it) and is stored in items
// of type 0x0600; its bytes are our own self-contained form (program.h) that keeps the exact
// source, so decompiling gives back the text that was compiled. Evaluation runs on a note's
// items with the list semantics described in evaluator.h; a run-time error is an error value
// (type 0x0100 and a status), never a failure of the call.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/formula/field_source.h"
#include "platform/formula/parser.h"
#include "platform/formula/value.h"
#include "platform/types.h"

using FORMULAHANDLE = DHANDLE;  // memory handle holding a compiled formula
using HCOMPUTE = DWORD;         // a started computation; 0 = none

// Compiles `text` (`len` bytes, MAXWORD = up to the NUL). `name` (may be null) names the
// formula after a view column's item. On success the compiled formula is a new kind-1 memory
// handle (the caller frees it) of `*formulaLen` bytes. Answers, and puts in *compileStatus,
// 0, ERR_FORMULA_SYNTAX (with the error's 1-based line and column, 0-based byte offset and
// length), ERR_FORMULA_UNKNOWN (an unknown @function, same position fields), ERR_MEMORY, or
// ERR_NOT_FIT when the compiled form passes 65,535 bytes. Output pointers may be null.
STATUS NSFFormulaCompile(const char* name, WORD nameLen, const char* text, WORD len,
                         FORMULAHANDLE* hFormula, WORD* formulaLen, STATUS* compileStatus,
                         WORD* line, WORD* column, WORD* offset, WORD* errLen,
                         void* reserved = nullptr);

// The exact source text of a compiled formula (of a view formula: its selection's text) as a
// new memory handle holding the text and a NUL; *len is the text's length without the NUL.
// `formula` points to the compiled bytes, whose header gives their length; the second form
// also checks them against `length`. ERR_INVALID_DATA for bytes that are not a compiled formula.
STATUS NSFFormulaDecompile(const void* formula, BOOL fSelection, DHANDLE* hText, WORD* len);
STATUS NSFFormulaDecompile(const void* formula, DWORD length, BOOL fSelection, DHANDLE* hText,
                           WORD* len);

// Starts a computation on a compiled formula; the formula is copied, so the caller may free
// it at once. `formula` points to the compiled bytes, whose header gives their length; the
// second form also checks them against `length`. ERR_INVALID_DATA for bytes that are not a
// compiled formula.
STATUS NSFComputeStart(WORD flags, const void* formula, HCOMPUTE* hCompute);
STATUS NSFComputeStart(WORD flags, const void* formula, DWORD length, HCOMPUTE* hCompute);

// Evaluates on `note` (0: no note; fields read as ""). The result, when hResult is given, is a
// new memory handle: type word + value, as an item value, of *resultLen bytes; an error value
// is type 0x0100 and its status, with 0 answered. *matches: the formula's SELECT passed, or,
// without SELECT, its value is true (an empty formula matches). *modified: a FIELD assignment
// or @SetField changed the note in memory. *shouldDelete is always FALSE here.
STATUS NSFComputeEvaluate(HCOMPUTE hCompute, NOTEHANDLE note, DHANDLE* hResult,
                          DWORD* resultLen, BOOL* matches, BOOL* shouldDelete, BOOL* modified);
STATUS NSFComputeStop(HCOMPUTE hCompute);

// View formulas: a selection formula composed with its columns. SummaryItem adds a column
// named `name` (an item name) to the formula in `hFormula`; Merge hands the compiled column
// formula in `hColumn` to the last column added without a formula (or adds a column named
// after the column formula's own name). Both grow the handle's block. GetSize answers the
// composed formula's length (ERR_NOT_FIT past 65,535 bytes).
STATUS NSFFormulaSummaryItem(FORMULAHANDLE hFormula, const char* name, WORD len);
STATUS NSFFormulaMerge(FORMULAHANDLE hColumn, FORMULAHANDLE hSelection);
STATUS NSFFormulaGetSize(FORMULAHANDLE hFormula, WORD* size);

namespace formula {

// The same work for C++ callers, without handles.
STATUS CompileFormula(std::string_view source, std::string_view name, std::string* compiled,
                      CompileError* error = nullptr);

struct EvalResult {
  Value value;
  bool matches = false;
  bool modified = false;
};

// Runs a started computation on a field source (null: no note).
STATUS ComputeRun(HCOMPUTE hCompute, FieldSource* fields, EvalResult* result);

// Column values of a view formula on a field source, in column order: a column's program, or
// the item of its name when it has none.
STATUS ComputeColumns(HCOMPUTE hCompute, FieldSource* fields,
                      std::vector<std::pair<std::string, Value>>* columns);

// The summary buffer of those columns: total length u16, count u16, count x u16 value lengths
// (type word included), then the values. A value that does not fit the 16-bit lengths is
// written as an empty text. A formula without columns gives a buffer of count 0.
STATUS ComputeSummaryBuffer(HCOMPUTE hCompute, FieldSource* fields, std::string* buffer);

// Whether the started formula holds SELECT; its column count.
bool ComputeHasSelect(HCOMPUTE hCompute);
size_t ComputeColumnCount(HCOMPUTE hCompute);

}  // namespace formula
