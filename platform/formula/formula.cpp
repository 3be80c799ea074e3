#include "platform/formula/formula.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/formula/evaluator.h"
#include "platform/formula/note_source.h"
#include "platform/formula/program.h"
#include "platform/memory.h"
#include "platform/status.h"

namespace formula {

namespace {

struct Compute {
  Program program;
};

// Started computations by handle. Handles count up and are never reused in a process, so a
// stopped one answers ERR_HANDLE.
struct ComputeTable {
  std::mutex lock;
  std::map<HCOMPUTE, std::unique_ptr<Compute>> slots;
  HCOMPUTE next = 1;
};

ComputeTable& Table() {
  static ComputeTable t;
  return t;
}

Compute* FindCompute(HCOMPUTE h) {
  ComputeTable& t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.slots.find(h);
  return it == t.slots.end() ? nullptr : it->second.get();
}

STATUS NewHandle(const void* bytes, size_t len, DHANDLE* h) {
  DHANDLE handle = 0;
  STATUS s = OSMemAlloc(MEM_SHARE, DWORD(len ? len : 1), &handle);
  if (s != NOERROR) return s;
  void* p = OSLockObject(handle);
  if (!p) {
    OSMemFree(handle);
    return ERR_MEMORY;
  }
  if (len) std::memcpy(p, bytes, len);
  OSUnlockObject(handle);
  *h = handle;
  return NOERROR;
}

// Reads the compiled formula held by a handle.
STATUS ReadHandle(FORMULAHANDLE h, CompiledParts* parts) {
  DWORD size = 0;
  STATUS s = OSMemGetSize(h, &size);
  if (s != NOERROR) return s;
  const BYTE* p = static_cast<const BYTE*>(OSLockObject(h));
  if (!p) return ERR_HANDLE;
  bool ok = ParseContainer(p, size, parts);
  OSUnlockObject(h);
  return ok ? NOERROR : ERR_INVALID_DATA;
}

// Replaces the block of a handle with new compiled bytes.
STATUS WriteHandle(FORMULAHANDLE h, const std::string& bytes) {
  STATUS s = OSMemRealloc(h, DWORD(bytes.size()));
  if (s != NOERROR) return s;
  void* p = OSLockObject(h);
  if (!p) return ERR_HANDLE;
  std::memcpy(p, bytes.data(), bytes.size());
  OSUnlockObject(h);
  return NOERROR;
}

Value RunColumn(Evaluator& ev, const Program::Column& c) {
  ev.thisName = c.name;
  if (!c.hasProgram) return ev.NameValue(c.name);
  return ev.Run(c.root);
}

}  // namespace

STATUS CompileFormula(std::string_view source, std::string_view name, std::string* compiled,
                      CompileError* error) {
  CompileError local;
  if (!error) error = &local;
  *error = CompileError();
  if (source.size() > kMaxValueBytes || name.size() > 0xFFFF) {
    error->status = ERR_FORMULA_SYNTAX;
    error->message = "The formula is too long";
    return ERR_FORMULA_SYNTAX;
  }
  Node root;
  bool hasSelect = false;
  STATUS s = Parse(source, &root, &hasSelect, error);
  if (s != NOERROR) return s;
  CompiledParts parts;
  parts.flags = hasSelect ? kFormulaHasSelect : 0;
  parts.name.assign(name);
  parts.source.assign(source);
  parts.program = EncodeNode(root);
  *compiled = BuildContainer(parts);
  return NOERROR;
}

STATUS ComputeRun(HCOMPUTE hCompute, FieldSource* fields, EvalResult* result) {
  Compute* c = FindCompute(hCompute);
  if (!c) return ERR_HANDLE;
  Evaluator ev(fields);
  ev.thisName = c->program.name;
  result->value = ev.Run(c->program.root);
  if (ev.selectSeen)
    result->matches = ev.selected;
  else if (c->program.root.kids.empty())
    result->matches = true;
  else
    result->matches = !result->value.IsError() && result->value.Truth();
  result->modified = ev.modified;
  return NOERROR;
}

STATUS ComputeColumns(HCOMPUTE hCompute, FieldSource* fields,
                      std::vector<std::pair<std::string, Value>>* columns) {
  Compute* c = FindCompute(hCompute);
  if (!c) return ERR_HANDLE;
  columns->clear();
  for (const auto& col : c->program.columns) {
    Evaluator ev(fields);
    columns->emplace_back(col.name, RunColumn(ev, col));
  }
  return NOERROR;
}

STATUS ComputeSummaryBuffer(HCOMPUTE hCompute, FieldSource* fields, std::string* buffer) {
  std::vector<std::pair<std::string, Value>> columns;
  STATUS s = ComputeColumns(hCompute, fields, &columns);
  if (s != NOERROR) return s;
  std::vector<std::string> values;
  size_t total = 4 + 2 * columns.size();
  for (const auto& col : columns) {
    std::string item;
    if (ValueToItem(col.second, &item) != NOERROR || item.size() > 0xFFFF ||
        total + item.size() > 0xFFFF) {
      item.clear();
      PutWord(&item, kTypeText);
    }
    total += item.size();
    values.push_back(std::move(item));
  }
  if (total > 0xFFFF) return ERR_NOT_FIT;  // more columns than a summary can name
  buffer->clear();
  PutWord(buffer, WORD(total));
  PutWord(buffer, WORD(values.size()));
  for (const auto& v : values) PutWord(buffer, WORD(v.size()));
  for (const auto& v : values) buffer->append(v);
  return NOERROR;
}

bool ComputeHasSelect(HCOMPUTE hCompute) {
  Compute* c = FindCompute(hCompute);
  return c && c->program.hasSelect;
}

size_t ComputeColumnCount(HCOMPUTE hCompute) {
  Compute* c = FindCompute(hCompute);
  return c ? c->program.columns.size() : 0;
}

}  // namespace formula

using namespace formula;

STATUS NSFFormulaCompile(const char* name, WORD nameLen, const char* text, WORD len,
                         FORMULAHANDLE* hFormula, WORD* formulaLen, STATUS* compileStatus,
                         WORD* line, WORD* column, WORD* offset, WORD* errLen, void*) {
  auto report = [&](STATUS s, const CompileError* e) {
    if (compileStatus) *compileStatus = s;
    if (line) *line = e ? WORD(std::min<DWORD>(e->line, 0xFFFF)) : 0;
    if (column) *column = e ? WORD(std::min<DWORD>(e->column, 0xFFFF)) : 0;
    if (offset) *offset = e ? WORD(std::min<DWORD>(e->offset, 0xFFFF)) : 0;
    if (errLen) *errLen = e ? WORD(std::min<DWORD>(e->length, 0xFFFF)) : 0;
    return s;
  };
  if (hFormula) *hFormula = 0;
  if (formulaLen) *formulaLen = 0;
  if (!text || !hFormula) return report(ERR_BAD_ARG, nullptr);
  size_t textLen = len == MAXWORD ? std::strlen(text) : len;
  size_t nLen = !name ? 0 : (nameLen == MAXWORD ? std::strlen(name) : nameLen);
  std::string compiled;
  CompileError err;
  STATUS s = CompileFormula(std::string_view(text, textLen), std::string_view(name ? name : "", nLen),
                            &compiled, &err);
  if (s != NOERROR) return report(s, &err);
  if (compiled.size() > 0xFFFF) return report(ERR_NOT_FIT, nullptr);
  s = NewHandle(compiled.data(), compiled.size(), hFormula);
  if (s != NOERROR) return report(ERR_MEMORY, nullptr);
  if (formulaLen) *formulaLen = WORD(compiled.size());
  return report(NOERROR, nullptr);
}

STATUS NSFFormulaDecompile(const void* formula, BOOL fSelection, DHANDLE* hText, WORD* len) {
  DWORD total = formula ? ContainerLength(static_cast<const BYTE*>(formula), kFormulaHeaderSize) : 0;
  if (formula && !total) {
    if (hText) *hText = 0;
    if (len) *len = 0;
    return ERR_INVALID_DATA;
  }
  return NSFFormulaDecompile(formula, total, fSelection, hText, len);
}

STATUS NSFFormulaDecompile(const void* formula, DWORD length, BOOL, DHANDLE* hText, WORD* len) {
  if (hText) *hText = 0;
  if (len) *len = 0;
  if (!formula || !hText) return ERR_BAD_ARG;
  std::string source;
  if (!FormulaSource(static_cast<const BYTE*>(formula), length, &source)) return ERR_INVALID_DATA;
  if (source.size() > 0xFFFE) return ERR_NOT_FIT;
  source.push_back('\0');
  STATUS s = NewHandle(source.data(), source.size(), hText);
  if (s != NOERROR) return s;
  if (len) *len = WORD(source.size() - 1);
  return NOERROR;
}

STATUS NSFComputeStart(WORD flags, const void* formula, HCOMPUTE* hCompute) {
  if (!formula) return ERR_BAD_ARG;
  DWORD total = ContainerLength(static_cast<const BYTE*>(formula), kFormulaHeaderSize);
  if (!total) return ERR_INVALID_DATA;
  return NSFComputeStart(flags, formula, total, hCompute);
}

STATUS NSFComputeStart(WORD, const void* formula, DWORD length, HCOMPUTE* hCompute) {
  if (!formula || !hCompute) return ERR_BAD_ARG;
  *hCompute = 0;
  auto c = std::make_unique<Compute>();
  if (!DecodeProgram(static_cast<const BYTE*>(formula), length, &c->program))
    return ERR_INVALID_DATA;
  ComputeTable& t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  HCOMPUTE h = t.next++;
  if (t.next == 0) t.next = 1;
  t.slots[h] = std::move(c);
  *hCompute = h;
  return NOERROR;
}

STATUS NSFComputeStop(HCOMPUTE hCompute) {
  ComputeTable& t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  return t.slots.erase(hCompute) ? NOERROR : ERR_HANDLE;
}

STATUS NSFComputeEvaluate(HCOMPUTE hCompute, NOTEHANDLE note, DHANDLE* hResult,
                          DWORD* resultLen, BOOL* matches, BOOL* shouldDelete, BOOL* modified) {
  if (hResult) *hResult = 0;
  if (resultLen) *resultLen = 0;
  if (shouldDelete) *shouldDelete = FALSE;
  if (!FindCompute(hCompute)) return ERR_HANDLE;
  std::unique_ptr<FieldSource> source;
  if (note) {
    STATUS s = OpenNoteFieldSource(note, &source);
    if (s != NOERROR) return s;
  }
  EvalResult r;
  STATUS s = ComputeRun(hCompute, source.get(), &r);
  if (s != NOERROR) return s;
  if (matches) *matches = r.matches ? TRUE : FALSE;
  if (modified) *modified = r.modified ? TRUE : FALSE;
  if (!hResult) return NOERROR;
  std::string item;
  if (ValueToItem(r.value, &item) != NOERROR) ValueToItem(TooLarge(), &item);
  s = NewHandle(item.data(), item.size(), hResult);
  if (s != NOERROR) return s;
  if (resultLen) *resultLen = DWORD(item.size());
  return NOERROR;
}

STATUS NSFFormulaSummaryItem(FORMULAHANDLE hFormula, const char* name, WORD len) {
  if (!name) return ERR_BAD_ARG;
  size_t n = len == MAXWORD ? std::strlen(name) : len;
  if (n > 0xFFFF) return ERR_BAD_ARG;  // the stored form keeps a column name's length in a WORD
  CompiledParts parts;
  STATUS s = ReadHandle(hFormula, &parts);
  if (s != NOERROR) return s;
  if (parts.summaries.size() >= 0xFFFF) return ERR_NOT_FIT;  // and the column count too
  CompiledParts::Summary entry;
  entry.name.assign(name, n);
  parts.summaries.push_back(std::move(entry));
  return WriteHandle(hFormula, BuildContainer(parts));
}

STATUS NSFFormulaMerge(FORMULAHANDLE hColumn, FORMULAHANDLE hSelection) {
  CompiledParts column, selection;
  STATUS s = ReadHandle(hColumn, &column);
  if (s == NOERROR) s = ReadHandle(hSelection, &selection);
  if (s != NOERROR) return s;
  if (!column.summaries.empty()) return ERR_BAD_ARG;  // a composed formula is no column
  CompiledParts::Summary* target = nullptr;
  if (!selection.summaries.empty() && selection.summaries.back().program.empty() &&
      selection.summaries.back().source.empty())
    target = &selection.summaries.back();
  if (!target) {
    if (selection.summaries.size() >= 0xFFFF) return ERR_NOT_FIT;
    selection.summaries.emplace_back();
    target = &selection.summaries.back();
    target->name = column.name;
  }
  target->source = std::move(column.source);
  target->program = std::move(column.program);
  return WriteHandle(hSelection, BuildContainer(selection));
}

STATUS NSFFormulaGetSize(FORMULAHANDLE hFormula, WORD* size) {
  if (!size) return ERR_BAD_ARG;
  *size = 0;
  DWORD blockSize = 0;
  STATUS s = OSMemGetSize(hFormula, &blockSize);
  if (s != NOERROR) return s;
  const BYTE* p = static_cast<const BYTE*>(OSLockObject(hFormula));
  if (!p) return ERR_HANDLE;
  DWORD total = ContainerLength(p, blockSize);
  OSUnlockObject(hFormula);
  if (!total || total > blockSize) return ERR_INVALID_DATA;
  if (total > 0xFFFF) return ERR_NOT_FIT;
  *size = WORD(total);
  return NOERROR;
}
