// Compiling and decompiling formulas, the compiled form in memory handles, bad input with its
// positions, the bounds on what a formula may build, damaged compiled forms, and composed
// view formulas.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/formula/evaluator.h"
#include "platform/formula/formula.h"
#include "platform/formula/program.h"
#include "platform/notes.h"
#include "support/test_env.h"

using formula::Kind;
using formula::Value;

namespace {

// Exercises formulas through both the handle-based NSF calls and the functions in the formula
// namespace. The usual path runs from source text to compiled bytes, from those bytes to a
// computation handle, and from the computation plus a field source to a value; RunSource and
// RunCompiled walk it in one step where a test needs only the value. Compiled bytes are read while
// their handle is locked, a started computation is ended with NSFComputeStop, and the tests free
// the memory handles that calls give them. The fixture adds nothing of its own to PlatformTest.
class FormulaCompile : public tolva_test::PlatformTest {};

// Copies the whole block out while it is locked, so the result stays usable after the caller frees
// h, which the caller still owns. The size comes from the handle, so embedded NUL bytes survive.
// The check is an EXPECT because ASSERT macros cannot be used in a function that returns a value.
std::string HandleBytes(DHANDLE h) {
  DWORD size = 0;
  EXPECT_EQ(OSMemGetSize(h, &size), NOERROR);
  const char* p = static_cast<const char*>(OSLockObject(h));
  std::string out(p, size);
  OSUnlockObject(h);
  return out;
}

// Passes the byte count explicitly, since compiled bytes may contain NULs. Both statuses must be
// NOERROR even when the formula itself fails: such a failure arrives as an error Value, which the
// caller has to test for. With fields left null the formula runs without a field source.
Value RunCompiled(const std::string& compiled, formula::FieldSource* fields = nullptr) {
  HCOMPUTE h = 0;
  EXPECT_EQ(NSFComputeStart(0, compiled.data(), DWORD(compiled.size()), &h), NOERROR);
  formula::EvalResult r;
  EXPECT_EQ(formula::ComputeRun(h, fields, &r), NOERROR);
  NSFComputeStop(h);
  return r.value;
}

Value RunSource(const std::string& source, formula::FieldSource* fields = nullptr) {
  std::string compiled;
  EXPECT_EQ(formula::CompileFormula(source, "", &compiled), NOERROR) << source;
  return RunCompiled(compiled, fields);
}

struct BadCase {
  const char* source;
  STATUS status;
  WORD line, column, offset, length;
};

TEST_F(FormulaCompile, BadInputAnswersStatusAndPosition) {
  const BadCase cases[] = {
      {"1 +", ERR_FORMULA_SYNTAX, 1, 4, 3, 1},
      {"x := 1;\ny := (2", ERR_FORMULA_SYNTAX, 2, 8, 15, 1},
      {"\t\"a\" +\r\n  )", ERR_FORMULA_SYNTAX, 2, 3, 10, 1},
      {"\"abc", ERR_FORMULA_SYNTAX, 1, 1, 0, 4},
      {"{abc", ERR_FORMULA_SYNTAX, 1, 1, 0, 4},
      {"[1/2/", ERR_FORMULA_SYNTAX, 1, 1, 0, 5},
      {"[99/99/2024]", ERR_FORMULA_SYNTAX, 1, 1, 0, 12},
      {"1 # 2", ERR_FORMULA_SYNTAX, 1, 3, 2, 1},
      {"1 2", ERR_FORMULA_SYNTAX, 1, 3, 2, 1},
      {"(1", ERR_FORMULA_SYNTAX, 1, 3, 2, 1},
      {"FIELD := 1", ERR_FORMULA_SYNTAX, 1, 7, 6, 2},
      {"REM 5", ERR_FORMULA_SYNTAX, 1, 5, 4, 1},
      {"@Foo(1)", ERR_FORMULA_UNKNOWN, 1, 1, 0, 4},
      {"1 + @Nope", ERR_FORMULA_UNKNOWN, 1, 5, 4, 5},
      {"ENVIRONMENT x := 1", ERR_FORMULA_UNKNOWN, 1, 1, 0, 11},
      {"@Left(\"a\")", ERR_FORMULA_SYNTAX, 1, 1, 0, 5},
      {"@Now(1)", ERR_FORMULA_SYNTAX, 1, 1, 0, 4},
      {"@IsAvailable(\"x\")", ERR_FORMULA_SYNTAX, 1, 1, 0, 12},
      {"@If(1; SELECT 2; 3)", ERR_FORMULA_SYNTAX, 1, 1, 0, 3},
      {"@", ERR_FORMULA_SYNTAX, 1, 1, 0, 1},
  };
  // Baseline for the leak check after the loop; it has to be taken before the first compile.
  size_t live = nrt_test::LiveMemoryHandles();
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.source);
    // The handle and length start out nonzero so that the zero checks below prove a failed compile
    // clears them, rather than leaving them untouched.
    FORMULAHANDLE h = 123;
    WORD len = 7, line = 0, column = 0, offset = 0, errLen = 0;
    STATUS status = 0;
    // MAXWORD in place of a length means the source is NUL-terminated.
    EXPECT_EQ(NSFFormulaCompile(nullptr, 0, c.source, MAXWORD, &h, &len, &status, &line,
                                &column, &offset, &errLen, nullptr),
              c.status);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(column, c.column);
    EXPECT_EQ(offset, c.offset);
    EXPECT_EQ(errLen, c.length);
  }
  EXPECT_EQ(nrt_test::LiveMemoryHandles(), live) << "a failed compile leaves no handle";
}

TEST_F(FormulaCompile, CompiledHandleDecompilesToTheExactSource) {
  const std::string source =
      "REM {keeps comments};\r\n  SELECT Form = \"Memo\"  &\tSubject *= \"a\":\"b\" ; \"\"";
  FORMULAHANDLE h = 0;
  WORD len = 0, line = 9, column = 9, offset = 9, errLen = 9;
  STATUS status = 1;
  ASSERT_EQ(NSFFormulaCompile(nullptr, 0, source.data(), WORD(source.size()), &h, &len, &status,
                              &line, &column, &offset, &errLen),
            NOERROR);
  EXPECT_EQ(status, NOERROR);
  // These are unsigned words that started at 9, so the sum is 0 only if a successful compile reset
  // all four.
  EXPECT_EQ(line + column + offset + errLen, 0);
  std::string bytes = HandleBytes(h);
  EXPECT_EQ(bytes.size(), len);
  EXPECT_EQ(formula::GetDword(reinterpret_cast<const BYTE*>(bytes.data())), formula::kFormulaMagic);

  const void* p = OSLockObject(h);
  DHANDLE text = 0;
  WORD textLen = 0;
  ASSERT_EQ(NSFFormulaDecompile(p, FALSE, &text, &textLen), NOERROR);
  OSUnlockObject(h);
  // The reported length leaves out the terminating NUL.
  EXPECT_EQ(textLen, source.size());
  const char* t = static_cast<const char*>(OSLockObject(text));
  EXPECT_EQ(std::string(t), source) << "NUL-terminated, byte for byte";
  OSUnlockObject(text);
  OSMemFree(text);

  // The same bytes copied elsewhere (position independence) start and run alike.
  std::string copy = "xx" + bytes;
  HCOMPUTE c = 0;
  // This overload takes no size, so the extent has to come from the compiled form itself. The two
  // bytes of padding put the form at a different offset within its buffer.
  ASSERT_EQ(NSFComputeStart(0, copy.data() + 2, &c), NOERROR);
  formula::MemoryFieldSource n;
  n.AppendText("Form", "memo");
  n.AppendText("Subject", "b");
  formula::EvalResult r;
  ASSERT_EQ(formula::ComputeRun(c, &n, &r), NOERROR);
  // SELECT decides matches, while value comes from the last expression. The item holds "memo" and
  // the formula says "Memo", so the comparison must ignore case; Subject "b" satisfies *= by
  // matching one entry of the list.
  EXPECT_TRUE(r.matches);
  EXPECT_TRUE(r.value.IsEmptyText());
  EXPECT_EQ(NSFComputeStop(c), NOERROR);
  EXPECT_EQ(NSFComputeStop(c), ERR_HANDLE) << "a stopped computation is gone";
  EXPECT_EQ(formula::ComputeRun(c, &n, &r), ERR_HANDLE);
  OSMemFree(h);
}

TEST_F(FormulaCompile, EvaluateResultsAreItemValues) {
  struct ResultCase {
    const char* source;
    WORD type;
    std::string value;  // bytes after the type word
  };
  std::string two, list, err;
  formula::PutDouble(&two, 2);
  // A list is stored as a count word, one length word per entry, then the text run together: 2, 1,
  // 1, "ab". The explicit 6 is needed because the literal contains NULs and would otherwise be cut
  // after its first byte.
  list = std::string("\x02\x00\x01\x00\x01\x00", 6) + "ab";
  formula::PutWord(&err, ERR_FAILURE);
  const ResultCase cases[] = {
      {"1+1", formula::kTypeNumber, two},
      {"\"a\":\"b\"", formula::kTypeTextList, list},
      {"\"text\"", formula::kTypeText, "text"},
      {"@Error", formula::kTypeError, err},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    FORMULAHANDLE f = 0;
    ASSERT_EQ(NSFFormulaCompile(nullptr, 0, c.source, MAXWORD, &f, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr),
              NOERROR);
    HCOMPUTE comp = 0;
    ASSERT_EQ(NSFComputeStart(0, OSLockObject(f), &comp), NOERROR);
    OSUnlockObject(f);
    OSMemFree(f);  // the computation keeps its own copy
    DHANDLE result = 0;
    DWORD resultLen = 0;
    // 2 is neither TRUE nor FALSE, so the checks below fail if the call leaves a flag unwritten.
    BOOL matches = 2, del = 2, modified = 2;
    ASSERT_EQ(NSFComputeEvaluate(comp, 0, &result, &resultLen, &matches, &del, &modified),
              NOERROR);
    std::string bytes = HandleBytes(result);
    ASSERT_EQ(bytes.size(), resultLen);
    EXPECT_EQ(formula::GetWord(reinterpret_cast<const BYTE*>(bytes.data())), c.type);
    EXPECT_EQ(bytes.substr(2), c.value);
    EXPECT_EQ(del, FALSE);
    EXPECT_EQ(modified, FALSE);
    // None of these formulas has a SELECT, so the result itself decides the match: the number 2
    // counts as true, while text, a text list and an error do not.
    EXPECT_EQ(matches, c.type == formula::kTypeNumber ? TRUE : FALSE);
    OSMemFree(result);
    NSFComputeStop(comp);
  }
  HCOMPUTE none = 0;
  EXPECT_EQ(NSFComputeStart(0, "not a formula at all, just bytes", &none), ERR_INVALID_DATA);
  EXPECT_EQ(NSFComputeEvaluate(999999, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
            ERR_HANDLE);
}

TEST_F(FormulaCompile, NestingAndSizeAreBounded) {
  // Wraps 1 in depth pairs of parentheses; nested(2) gives ((1)).
  auto nested = [](int depth) {
    return std::string(size_t(depth), '(') + "1" + std::string(size_t(depth), ')');
  };
  std::string compiled;
  EXPECT_EQ(formula::CompileFormula(nested(40), "", &compiled), NOERROR);
  EXPECT_EQ(formula::ValueToDisplay(RunCompiled(compiled)), "1");
  formula::CompileError err;
  EXPECT_EQ(formula::CompileFormula(nested(5000), "", &compiled, &err), ERR_FORMULA_SYNTAX);
  EXPECT_NE(err.message.find("nested"), std::string::npos);
  // Unary signs and nested calls deepen the tree just as parentheses do, so the depth limit must
  // cover them too.
  std::string minus(3000, '-');
  EXPECT_EQ(formula::CompileFormula(minus + "1", "", &compiled), ERR_FORMULA_SYNTAX);
  std::string calls;
  for (int i = 0; i < 3000; ++i) calls += "@Abs(";
  calls += "1" + std::string(3000, ')');
  EXPECT_EQ(formula::CompileFormula(calls, "", &compiled), ERR_FORMULA_SYNTAX);

  // Long runs of one operator stay flat: no depth, no stack.
  std::string sum = "1";
  // One leading 1 plus 20,000 repetitions adds up to 20,001. A parser that went one level deeper
  // per operator would hit the depth limit tested above.
  for (int i = 0; i < 20000; ++i) sum += "+1";
  EXPECT_EQ(formula::ValueToDisplay(RunSource(sum)), "20001");
  std::string list = "1";
  for (int i = 0; i < 20000; ++i) list += ":1";
  EXPECT_EQ(formula::ValueToDisplay(RunSource("@Elements(" + list + ")")), "20001");
}

TEST_F(FormulaCompile, BuiltValuesAreBounded) {
  struct Bound {
    const char* source;
    STATUS status;
  };
  // Sizes sit beyond the limit on purpose. Sixteen doublings of a one-entry list give 65,536
  // entries, one too many. The permuted *+ pairs 300 entries with 300 for 90,000. The @Implode
  // case starts from text of 65,000 characters, then joins 13,000 four-letter words with 12,999
  // two-character separators, which makes 77,998. The last three loops never end by themselves and
  // must be stopped by the step budget.
  const Bound cases[] = {
      // A list doubling past 65,535 entries.
      {"x := \"a\"; @For(i := 0; i < 20; i := i + 1; x := x : x); x", ERR_NOT_FIT},
      {"@Repeat(\"x\"; 100000)", ERR_NOT_FIT},
      {"x := @Repeat(\"ab\"; 30000); x + x + x", ERR_NOT_FIT},
      {"x := @Explode(@Repeat(\"a \"; 300)); x *+ x", ERR_NOT_FIT},
      {"@Implode(@Explode(@Repeat(\"abcd \"; 13000)); \"--\")", ERR_NOT_FIT},
      {"@While(1; 0)", ERR_NOT_FIT},
      {"@DoWhile(0; 1)", ERR_NOT_FIT},
      {"@For(i := 0; 1; i := i + 1; 0)", ERR_NOT_FIT},
  };
  for (const Bound& b : cases) {
    SCOPED_TRACE(b.source);
    Value v = RunSource(b.source);
    ASSERT_TRUE(v.IsError()) << formula::ValueToDisplay(v).substr(0, 40);
    EXPECT_EQ(v.error, b.status);
  }
  // All loops of one evaluation share one budget.
  nrt_test::SetFormulaStepBudget(1000);
  // Each loop alone would fit in 1000 steps, but 600 + 600 does not, so the second must run out.
  Value v = RunSource("@For(i := 0; i < 600; i := i + 1; 0); @For(j := 0; j < 600; j := j + 1; 0)");
  EXPECT_TRUE(v.IsError());
  // 600 + 300 passes stay under 1000, which also shows that the preceding run used up nothing of
  // this one's budget.
  v = RunSource("@For(i := 0; i < 600; i := i + 1; 0); n := 0; @While(n < 300; n := n + 1); n");
  EXPECT_EQ(formula::ValueToDisplay(v), "300");
  // The budget carries over from one RunSource call to the next, so it must not be left at 1000
  // for later tests. Only EXPECT checks come before this line, so a failed one still reaches it.
  nrt_test::SetFormulaStepBudget(0);
}

// Damaged compiled forms are refused or run, but never read out of bounds or crash.
TEST_F(FormulaCompile, DamagedCompiledFormsAreRefused) {
  std::string good;
  ASSERT_EQ(formula::CompileFormula(
                "SELECT Form = \"Memo\" & !@IsAvailable(X); a := [Key]:\"b\"; "
                "@If(a *= \"b\"; -1.5 * 2; [03/05/2024]); FIELD F := @Sum(1:2)",
                "col", &good),
            NOERROR);
  formula::MemoryFieldSource n;
  n.AppendText("Form", "Memo");
  size_t refused = 0, ran = 0;
  // Damage has two acceptable outcomes: the start refuses it with ERR_INVALID_DATA, or the form is
  // still well formed and runs to NOERROR. The resulting value is not checked, since altered bytes
  // may spell a different formula.
  auto attempt = [&](const std::string& bytes) {
    HCOMPUTE h = 0;
    STATUS s = NSFComputeStart(0, bytes.data(), DWORD(bytes.size()), &h);
    if (s != NOERROR) {
      EXPECT_EQ(s, ERR_INVALID_DATA);
      ++refused;
      return;
    }
    formula::EvalResult r;
    EXPECT_EQ(formula::ComputeRun(h, &n, &r), NOERROR);
    NSFComputeStop(h);
    ++ran;
  };
  for (size_t i = 0; i < good.size(); ++i) {
    // Flips the lowest bit, the highest bit, then all bits of one byte: 0x41 becomes 0x40, 0xC1
    // and 0xBE.
    for (int change : {0x01, 0x80, 0xFF}) {
      std::string bad = good;
      bad[i] = char(BYTE(bad[i]) ^ change);
      attempt(bad);
    }
  }
  // Tries every proper prefix, from no bytes up to one byte short.
  for (size_t len = 0; len < good.size(); ++len) attempt(good.substr(0, len));
  // Truncation accounts for at most good.size() refusals, so exceeding that proves some flipped
  // bytes were refused as well.
  EXPECT_GT(refused, good.size());
  EXPECT_GT(ran, 0u);
  // A tree deeper than any the parser makes.
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += char(formula::NodeKind::Unary), deep += char(formula::Op::Neg);
  // Finishes the 5,000 two-byte unary nodes with a complete number node, so that the depth, not
  // missing input, is what makes DecodeNode fail.
  deep += char(formula::NodeKind::Number) + std::string(8, '\0');
  formula::Node node;
  EXPECT_FALSE(formula::DecodeNode(deep, &node));
}

TEST_F(FormulaCompile, AColumnNameTooLongForTheStoredFormIsRefused) {
  FORMULAHANDLE view = 0;
  ASSERT_EQ(NSFFormulaCompile(nullptr, 0, "SELECT Form = \"Memo\"", MAXWORD, &view, nullptr,
                              nullptr, nullptr, nullptr, nullptr, nullptr),
            NOERROR);
  std::string name(70000, 'n');
  // 70,000 does not fit in a WORD and would wrap to 4,464 if narrowed, so the length must be
  // checked before it is stored. MAXWORD makes the call measure the name itself.
  EXPECT_EQ(NSFFormulaSummaryItem(view, name.c_str(), MAXWORD), ERR_BAD_ARG);
  // The formula is unchanged and still starts.
  std::string bytes = HandleBytes(view);
  HCOMPUTE c = 0;
  ASSERT_EQ(NSFComputeStart(0, bytes.data(), DWORD(bytes.size()), &c), NOERROR);
  EXPECT_EQ(formula::ComputeColumnCount(c), 0u);
  NSFComputeStop(c);
  OSMemFree(view);
}

TEST_F(FormulaCompile, ViewFormulasComposeSelectionAndColumns) {
  // A null name compiles a formula that belongs to no column, as the selection needs; otherwise
  // the name is stored with the formula and links it to its column when merged.
  auto compile = [](const char* name, const char* text) {
    FORMULAHANDLE h = 0;
    EXPECT_EQ(NSFFormulaCompile(name, name ? WORD(strlen(name)) : 0, text, MAXWORD, &h, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr),
              NOERROR);
    return h;
  };
  FORMULAHANDLE view = compile(nullptr, "SELECT Form = \"Memo\"");
  // Column 1 shows the item Subject; column 2 computes; column 3 names itself.
  ASSERT_EQ(NSFFormulaSummaryItem(view, "Subject", 7), NOERROR);
  FORMULAHANDLE col = compile("$2", "@UpperCase(Subject) + \"/\" + @ThisName");
  ASSERT_EQ(NSFFormulaSummaryItem(view, "$2", 2), NOERROR);
  // The column $2 already exists from the summary item call, so merging the formula of that name
  // supplies its computation instead of adding another column. Total has no such entry, and its
  // merge adds one, which gives three columns in all. The merged formula can be freed straight
  // afterwards.
  ASSERT_EQ(NSFFormulaMerge(col, view), NOERROR);
  OSMemFree(col);
  col = compile("Total", "Count * 2");
  ASSERT_EQ(NSFFormulaMerge(col, view), NOERROR);
  OSMemFree(col);
  WORD size = 0;
  ASSERT_EQ(NSFFormulaGetSize(view, &size), NOERROR);
  std::string bytes = HandleBytes(view);
  EXPECT_EQ(size, bytes.size());

  DHANDLE text = 0;
  WORD len = 0;
  ASSERT_EQ(NSFFormulaDecompile(bytes.data(), TRUE, &text, &len), NOERROR);
  EXPECT_EQ(std::string(static_cast<const char*>(OSLockObject(text))), "SELECT Form = \"Memo\"");
  OSUnlockObject(text);
  OSMemFree(text);

  formula::MemoryFieldSource n;
  n.AppendText("Form", "Memo");
  n.AppendText("Subject", "hi");
  n.AppendNumber("Count", 21);
  HCOMPUTE c = 0;
  ASSERT_EQ(NSFComputeStart(0, bytes.data(), &c), NOERROR);
  EXPECT_EQ(formula::ComputeColumnCount(c), 3u);
  std::vector<std::pair<std::string, Value>> columns;
  ASSERT_EQ(formula::ComputeColumns(c, &n, &columns), NOERROR);
  ASSERT_EQ(columns.size(), 3u);
  EXPECT_EQ(columns[0].first, "Subject");
  EXPECT_EQ(formula::ValueToDisplay(columns[0].second), "hi");
  EXPECT_EQ(columns[1].first, "$2");
  // @ThisName yields the name of the column being computed, here $2.
  EXPECT_EQ(formula::ValueToDisplay(columns[1].second), "HI/$2");
  EXPECT_EQ(columns[2].first, "Total");
  EXPECT_EQ(formula::ValueToDisplay(columns[2].second), "42");

  std::string summary;
  ASSERT_EQ(formula::ComputeSummaryBuffer(c, &n, &summary), NOERROR);
  const BYTE* s = reinterpret_cast<const BYTE*>(summary.data());
  // Guards the fixed-offset reads below, which take five words from the first 10 bytes.
  ASSERT_GE(summary.size(), 10u);
  // The buffer opens with its total size, this word included, then the column count and one length
  // word per column; the values follow from offset 10. Here that is 10 + 4 + 7 + 10 = 31 bytes.
  EXPECT_EQ(formula::GetWord(s), summary.size());
  EXPECT_EQ(formula::GetWord(s + 2), 3);
  WORD l1 = formula::GetWord(s + 4), l2 = formula::GetWord(s + 6), l3 = formula::GetWord(s + 8);
  EXPECT_EQ(l1, 4);   // type word + "hi"
  EXPECT_EQ(l2, 7);   // type word + "HI/$2"
  EXPECT_EQ(l3, 10);  // type word + double
  EXPECT_EQ(size_t(10 + l1 + l2 + l3), summary.size());
  // The explicit length 4 keeps the leading NUL of the type word, which would otherwise end the
  // literal at once.
  EXPECT_EQ(summary.substr(10, 4), std::string("\x00\x05hi", 4));
  NSFComputeStop(c);
  OSMemFree(view);
}

}  // namespace
