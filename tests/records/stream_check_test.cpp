// The record-stream check: what a sound stream may hold (shapes Notes writes), each fault with
// the problem that names it, streams across values, and the rule the saving roads apply to
// records that replace an item that was already unsound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/log.h"
#include "platform/status.h"
#include "records/emitter.h"
#include "records/stream_check.h"
#include "support/cd_builder.h"
#include "support/cd_checker.h"

namespace records_test {
namespace {

using namespace tolva_test;

// The record stores the version word before the type word, the reverse of the parameter order. An
// end has to repeat the version of its begin, so the table bracket 0xFFFB is given version 1 on
// both sides.
CdRecord Begin(WORD type, WORD version = 0) {
  return CdRecord(sig::kBegin).AddWord(version).AddWord(type);
}
// `type` can be the begin's own type or a separate end form: End(0x00AE) closes Begin(0xFFAD) and
// End(170) closes Begin(0xFFA9), but End(0xFFAD) has to be accepted as well.
CdRecord End(WORD type, WORD version = 0) {
  return CdRecord(sig::kEnd).AddWord(version).AddWord(type);
}
// Has the same signature as Link(), so the checker can tell a section from a link only by what the
// arguments put into the record: 12 and 8 here, 11 and 0 there. Both are closed by
// sig::kV4HotspotEnd.
CdRecord Section() { return CdHotspotBegin(12, 8, "", sig::kV4HotspotBegin); }
CdRecord Link() { return CdHotspotBegin(11, 0, "", sig::kV4HotspotBegin); }
// Takes the helper's default signature, so its partner is CdHotspotEnd() without an argument.
// Closing it with sig::kV4HotspotEnd is one of the faults expected below.
CdRecord Popup() { return CdHotspotBegin(1, 0, "text"); }
// A pre-table record counting its table's rows and columns.
CdRecord PreTable(BYTE rows = 1, BYTE columns = 2) {
  // The counts go into bytes 8 and 9. The defaults describe one row of two columns, and the cells
  // of the table that follows must fill exactly that; 0 and 0 state no counts, so nothing is
  // compared.
  return CdFixedRecord(0xFFFB).SetByte(8, rows).SetByte(9, columns);
}
CdRecord Text(const char* t = "x") { return CdText(t); }

// The section's opening and closing records around `content`.
std::vector<CdRecord> Wrapped(const std::vector<CdRecord>& content) {
  // Five records precede the content, so its first record is number 6 when the section starts the
  // stream. The bracket 0xFFAC is already closed by then; the bracket 0xFFAD and the section
  // itself stay open around the content.
  std::vector<CdRecord> out{Begin(0xFFAD), Section(), Begin(0xFFAC), CdFixedRecord(0xFFAC),
                            End(0xFFAC)};
  out.insert(out.end(), content.begin(), content.end());
  // The section began inside the bracket 0xFFAD, so it ends first. In the other order the two
  // would overlap instead of nest.
  out.push_back(CdHotspotEnd(sig::kV4HotspotEnd));
  out.push_back(End(0x00AE));
  return out;
}

std::vector<CdRecord> Join(std::initializer_list<std::vector<CdRecord>> parts) {
  std::vector<CdRecord> out;
  // The parts are laid end to end with nothing between them, so the record numbers in the expected
  // texts run on from one part into the next.
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<std::string> Problems(const std::vector<CdRecord>& records) {
  // `value` owns the bytes `start` points to and has to outlive the check.
  const Bytes value = CompositeValue(records);
  const BYTE* start = value.data();
  const DWORD size = static_cast<DWORD>(value.size());
  std::vector<std::string> out;
  // The checker takes parallel arrays of starts and sizes. The addresses of the two locals with a
  // count of 1 make a stream of a single value.
  for (const StreamProblem& p : CheckCompositeRecords(&start, &size, 1))
    out.push_back(DescribeStreamProblem(p));
  return out;
}

std::vector<StreamProblem> Check(const std::vector<CdRecord>& records) {
  const Bytes value = CompositeValue(records);
  const BYTE* start = value.data();
  const DWORD size = static_cast<DWORD>(value.size());
  // Hands back the problems unformatted, for the tests that pass them on to
  // DescribeStreamProblemForUser or RefuseUnsoundRecords.
  return CheckCompositeRecords(&start, &size, 1);
}

// Rows and columns count from 0 here but from 1 in the problem texts: Cell(3, 0) is reported as
// row 4 column 1. With the default content each call adds three records (cell, paragraph, text),
// so the cells of a plain table are three record numbers apart.
std::vector<CdRecord> Cell(BYTE row, BYTE column, std::vector<CdRecord> content = {Text()}) {
  std::vector<CdRecord> out{CdTableCell(row, column), CdParagraph()};
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

TEST(StreamCheck, AcceptsWhatNotesWrites) {
  // One row of two cells, as PreTable()'s default counts say. The first cell holds a whole
  // section. The second holds a table whose begin, cell and end are all made with the nested flag,
  // which gives them signatures apart from the outer table's.
  const std::vector<CdRecord> table = Join({
      {Begin(0xFFFB, 1), PreTable(), End(0xFFFB, 1), CdTableBegin()},
      Cell(0, 0, Wrapped({CdParagraph(), Text("in a section")})),
      Cell(0, 1, {CdTableBegin(0, true), CdTableCell(0, 0, 1, 1, 0, 720, true), Text(),
                  CdTableEnd(true)}),
      {CdTableEnd()}});
  // Some cases mark the edge of a rule. The popup right after a link counts as one hotspot with
  // it, so a single hotspot end closes both. The pre-table record with counts of 0 is accepted
  // although the cells fill two rows and one column. A paragraph definition stays usable after
  // later ones: 3 is referred to again after 1 was defined.
  struct Case {
    const char* name;
    std::vector<CdRecord> records;
  } cases[] = {
      {"empty", {}},
      {"a section", Wrapped({CdParagraph(), Text()})},
      {"a link inside a section",
       Wrapped({Begin(0xFFAD), Link(), Text(), CdHotspotEnd(sig::kV4HotspotEnd), End(0x00AE)})},
      {"a table with sections and a nested table in its cells", table},
      {"a table inside a section", Wrapped(table)},
      {"a popup without a bracket", {Popup(), Text(), CdHotspotEnd()}},
      {"a 0xFFA9 joined to the 0xFFAD before it",
       {Begin(0xFFAD), Link(), Popup(), Text(), CdHotspotEnd(), End(0x00AE)}},
      {"ends naming the begin or its end form",
       {Begin(0xFFAD), Link(), CdHotspotEnd(sig::kV4HotspotEnd), End(0xFFAD), Begin(0xFFA9),
        Popup(), CdHotspotEnd(), End(170)}},
      {"paragraphs referring to the definitions before them",
       {CdPabDefinition(3), CdPabReference(3), Text(), CdParagraph(), CdPabDefinition(1),
        CdPabReference(1), Text(), CdParagraph(), CdPabReference(3), Text()}},
      {"a pre-table record counting nothing",
       Join({{PreTable(0, 0), CdTableBegin()}, Cell(0, 0), Cell(1, 0), {CdTableEnd()}})},
      {"a layer and a field",
       {Begin(108), CdFixedRecord(108), CdParagraph(), Text(), End(108), Begin(0xFF8A),
        CdFixedRecord(0xFF8A), End(0xFF8A)}},
  };
  // A sound stream gives an empty list, which joins to an empty string. On a failure the
  // comparison prints the problems themselves, not just their number.
  for (const Case& c : cases) EXPECT_EQ(JoinProblems(Problems(c.records)), "") << c.name;
}

TEST(StreamCheck, NamesEveryFault) {
  // Faults are expected to have consequences. In the section that runs from one cell into the
  // next, record 7 is a cell while the bracket of record 4 is open; the checker drops the bracket
  // and the section there, so their ends, records 10 and 11, are reported as having nothing open.
  struct Case {
    const char* name;
    // Numbers in the problem texts count these records from 1. In the misplaced cells, the first
    // table takes records 1 to 17 (a begin, five cells of three records, an end), the pre-table
    // record is 18 and the second table begins at 19.
    std::vector<CdRecord> records;
    // In stream order, with elements left open listed at the end, outermost first. One cause can
    // give two entries: a cell in column 3 of a table counted as 2 by 2 is named at the cell, and
    // again at the table's end, where the filled area is compared with the counts. In the last
    // case the 66 bytes are the record's 26 plus the 40 written into its word at offset 4.
    std::vector<std::string> problems;
  } cases[] = {
      {"a section ended inside the bracket of the table after it",
       {Begin(0xFFAD), Section(), Text(), Begin(0xFFFB, 1), CdHotspotEnd(sig::kV4HotspotEnd),
        End(0x00AE), PreTable(1, 1), End(0xFFFB, 1), CdTableBegin(), CdTableCell(0, 0),
        CdTableEnd()},
       {"record 5 (174): ends the section begun by record 2 while the bracket 0xFFFB (table) "
        "begun by record 4 is open",
        "record 8 (222): ends a bracket 0xFFFB with none open"}},
      {"a section between a table's begin and its first cell",
       Join({{CdTableBegin()}, Wrapped({Text()}), Cell(0, 0), {CdTableEnd()}}),
       {"record 2 (221): inside the table begun by record 1 before its first cell"}},
      {"a section begun in one cell and ended in the next",
       Join({{CdTableBegin()}, Cell(0, 0, {Begin(0xFFAD), Section(), Text()}), Cell(0, 1),
             {CdHotspotEnd(sig::kV4HotspotEnd), End(0x00AE), CdTableEnd()}}),
       {"record 7 (164): a cell of the table begun by record 1 while the bracket 0xFFAD "
        "(hotspot) begun by record 4 is open",
        "record 10 (174): ends a hotspot with none open",
        "record 11 (222): ends a bracket 0xFFAD with none open"}},
      {"a layer's bracket cut by a section's end",
       {Begin(108), CdFixedRecord(108), Begin(0xFFAD), Section(), Text(), End(108),
        CdHotspotEnd(sig::kV4HotspotEnd), End(0x00AE)},
       {"record 6 (222): ends the bracket 0x006C (layer) begun by record 1 while the bracket "
        "0xFFAD (hotspot) begun by record 3 is open",
        "record 7 (174): ends a hotspot with none open",
        "record 8 (222): ends a bracket 0xFFAD with none open"}},
      {"left open", {CdTableBegin(), CdTableCell(0, 0), Begin(108), Section()},
       {"the table begun by record 1 is not closed",
        "the bracket 0x006C (layer) begun by record 3 is not closed",
        "the section begun by record 4 is not closed"}},
      {"a table without a cell, a cell and an end outside",
       {CdTableBegin(), CdTableEnd(), CdTableCell(0, 0), CdTableEnd(true)},
       {"record 2 (165): ends the table begun by record 1, which has no cell",
        "record 3 (164): cell outside a table of its kind",
        "record 4 (209): table end outside a table of its kind"}},
      {"ends of another version or kind",
       {Begin(0xFF85, 1), End(0xFF85, 0), Popup(), CdHotspotEnd(sig::kV4HotspotEnd)},
       {"record 2 (222): end of version 0 closes the bracket 0xFF85 (text) begun by record 1 "
        "(version 1)",
        "record 4 (174): ends the hotspot 0xFFA9 begun by record 3, which takes the other "
        "hotspot end"}},
      {"a link inside a link, a section inside a popup",
       {Begin(0xFFAD), Link(), Text(), Begin(0xFFAD), Link(), Text(),
        CdHotspotEnd(sig::kV4HotspotEnd), End(0x00AE), CdHotspotEnd(sig::kV4HotspotEnd),
        End(0x00AE), Popup(), Section(), CdHotspotEnd(sig::kV4HotspotEnd), CdHotspotEnd()},
       {"record 5 (0xFFAD): begins a hotspot inside the hotspot 0xFFAD begun by record 2",
        "record 12 (0xFFAD): begins a section inside the hotspot 0xFFA9 begun by record 11"}},
      {"a table begin right after a table begin",
       {CdTableBegin(), CdTableBegin(0, true), CdTableCell(0, 0, 1, 1, 0, 720, true),
        CdTableEnd(true), CdTableCell(0, 0), CdTableEnd()},
       {"record 2 (207): begins a table right after the table begin of record 1"}},
      {"cells out of their places",
       Join({{CdTableBegin()}, Cell(1, 0), Cell(1, 1), Cell(1, 1), Cell(3, 0), Cell(3, 1),
             {CdTableEnd()}, {PreTable(2, 2), CdTableBegin()}, Cell(0, 0), Cell(0, 2),
             Cell(1, 0), {CdTableEnd()}}),
       {"record 2 (164): cell of row 2 column 1 in the table begun by record 1, whose first "
        "cell is row 1 column 1",
        "record 8 (164): cell of row 2 column 2 in the table begun by record 1 after the cell "
        "of row 2 column 2",
        "record 11 (164): cell of row 4 column 1 in the table begun by record 1 after the cell "
        "of row 2 column 2",
        "record 23 (164): cell of row 1 column 3 in the table begun by record 19, whose "
        "pre-table record counts 2 columns",
        "record 29 (165): ends the table begun by record 19, whose cells fill 2 rows and 3 "
        "columns; its pre-table record counts 2 and 2"}},
      {"references to definitions no record before them makes",
       {CdPabReference(1), Text(), CdPabDefinition(2), CdPabReference(3), CdPabDefinition(1)},
       {"record 1 (131): refers to paragraph definition 1, which no record before it defines",
        "record 4 (131): refers to paragraph definition 3, which no record before it defines"}},
      {"sizes",
       {CdTableBegin(), CdTableCell(0, 0).SizeTo(10), CdFixedRecord(0xFF7A).SetWord(4, 40),
        CdTableEnd()},
       {"record 2 (164): 10 bytes, shorter than its fixed 18",
        "record 3 (0xFF7A): its lengths describe 66 bytes, the record has 26"}},
  };
  // The whole list is compared as one text, so a missing problem, an extra one or a changed order
  // fails the case.
  for (const Case& c : cases)
    EXPECT_EQ(JoinProblems(Problems(c.records)), JoinProblems(c.problems)) << c.name;
}

TEST(StreamCheck, ReadsOneStreamAcrossValues) {
  // An element open at the end of one value and closed in the next is whole.
  const std::vector<CdRecord> records = Wrapped({CdParagraph(), Text("a"), Text("b")});
  // A close mark of 24 bytes forces this short stream into several values, so the section has to
  // stay open across value boundaries.
  const std::vector<Bytes> values = PackValues(records, 24);
  ASSERT_GT(values.size(), 2u);
  // The pointers refer to the buffers inside `values`, which must not change until both checks are
  // done.
  std::vector<const BYTE*> starts;
  std::vector<DWORD> sizes;
  for (const Bytes& v : values) {
    starts.push_back(v.data());
    sizes.push_back(static_cast<DWORD>(v.size()));
  }
  EXPECT_TRUE(CheckCompositeRecords(starts.data(), sizes.data(), values.size()).empty());
  // Passing one value fewer cuts off the last value and with it the end of the section and the end
  // of its bracket. Exactly these two must be reported, which shows that open elements are judged
  // at the end of the stream and not at the end of each value.
  EXPECT_EQ(CheckCompositeRecords(starts.data(), sizes.data(), values.size() - 1).size(), 2u)
      << "the hotspot and the bracket left open";
}

// What the user reads names the elements, never a record or a signature.
TEST(StreamCheck, TellsTheUserWhatWouldBreakInTheTermsOfTheElements) {
  // Only the first problem is compared. Several of these streams have consequential ones as well,
  // such as the ends that find nothing open after a cut.
  struct Case {
    std::vector<CdRecord> records;
    const char* told;  // of the first problem
  } cases[] = {
      {Join({{CdTableBegin()}, Wrapped({Text()}), Cell(0, 0), {CdTableEnd()}}),
       "the edit would put something into a table before its first cell"},
      {Join({{CdTableBegin()}, Cell(0, 0, {Begin(0xFFAD), Section(), Text()}), Cell(0, 1),
             {CdHotspotEnd(sig::kV4HotspotEnd), End(0x00AE), CdTableEnd()}}),
       "the edit would cut a hotspot or section in two with a cell of a table"},
      {{Begin(108), CdFixedRecord(108), Begin(0xFFAD), Section(), Text(), End(108),
        CdHotspotEnd(sig::kV4HotspotEnd), End(0x00AE)},
       "the edit would cut a hotspot or section in two with the end of a layer"},
      {{CdTableBegin(), CdTableCell(0, 0), Begin(108), Section()}, "the edit would leave a table without its end"},
      {{CdTableBegin(), CdTableEnd()}, "the edit would leave a table without cells"},
      {{Text(), End(0xFFF5)}, "the edit would leave the end of an image map's area without its start"},
  };
  for (const Case& c : cases) {
    const std::vector<StreamProblem> problems = Check(c.records);
    // Has to stop the test, because problems[0] is read next.
    ASSERT_FALSE(problems.empty()) << c.told;
    EXPECT_EQ(DescribeStreamProblemForUser(problems[0]), c.told);
  }
}

// RefuseUnsoundRecords takes its baseline as a function with a context pointer. This one ignores
// the pointer and returns whatever the running case has put here.
std::vector<StreamProblem> gBaseline;
std::vector<StreamProblem> Baseline(const void*) { return gBaseline; }

TEST(StreamCheck, RefusesOnlyWhatTheReplacedRecordsDidNotBreak) {
  // The layer's bracket is begun and never ended, which is a single problem.
  const std::vector<CdRecord> cutLayer = {Begin(108), CdFixedRecord(108), Text()};
  const auto damaged = Check(cutLayer);
  // The cases below count on one fault: two copies of the list have two open brackets against one
  // in the baseline, and that surplus is what gets refused.
  ASSERT_EQ(damaged.size(), 1u);
  struct Case {
    const char* name;
    std::vector<CdRecord> after;
    std::vector<StreamProblem> before;
    bool refused;
  } cases[] = {
      {"sound", {Text()}, {}, false},
      {"unsound where nothing was", cutLayer, {}, true},
      {"the same fault, edited elsewhere", Join({cutLayer, {CdParagraph(), Text("more")}}),
       damaged, false},
      {"the same fault once more", Join({cutLayer, cutLayer}), damaged, true},
      {"another fault beside it",
       Join({{CdTableBegin(), CdTableCell(0, 0), CdTableEnd(), CdTableEnd()}, cutLayer}),
       damaged, true},
  };
  for (const Case& c : cases) {
    // Called for each case, because a refusal is expected to leave exactly one message and a pass
    // none.
    nrt_test::CaptureMessages();
    gBaseline = c.before;
    WORD extended = 0;
    const STATUS st = RefuseUnsoundRecords(Check(c.after), Baseline, nullptr, "Body", &extended);
    EXPECT_EQ(st, c.refused ? ERR_STRUCTURE : NOERROR) << c.name;
    EXPECT_EQ(extended, c.refused ? kExtendedStructure : 0) << c.name;
    const auto messages = nrt_test::Messages();
    if (c.refused) {
      ASSERT_EQ(messages.size(), 1u) << c.name;
      const std::string lead = "Rich text item 'Body' would be unsound, nothing was changed: ";
      // rfind with position 0 can match only at the start, so this tests that the message begins
      // with the lead.
      EXPECT_EQ(messages[0].rfind(lead, 0), 0u) << messages[0];
      // The user reads of elements, not of records and signatures.
      EXPECT_EQ(messages[0].find("record"), std::string::npos) << messages[0];
      EXPECT_EQ(messages[0].find("0x"), std::string::npos) << messages[0];
    } else {
      EXPECT_TRUE(messages.empty()) << c.name;
    }
  }
  // The repair switch turns the rule off, as it does the emitter's.
  FixupMode = 1;
  // The same list was refused above against an empty baseline. Here it must pass although there is
  // neither a baseline function nor a place for the extended code.
  EXPECT_EQ(RefuseUnsoundRecords(Check(cutLayer), nullptr, nullptr, "Body", nullptr), NOERROR);
  // FixupMode is global, so leaving it at 1 would switch the rule off for later tests too. The
  // check above is an EXPECT, so this line runs even when it fails.
  FixupMode = 0;
}

}  // namespace
}  // namespace records_test
