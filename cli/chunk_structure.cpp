// `tolva chunk` sub-commands of the structure families: change-paragraph, append-table,
// insert-table, append-row, insert-row, merge-cells, split-cells, set-cell-borders,
// get-cell-border.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/chunk_commands.h"

namespace tolva_cli {
namespace {

// MATCH is optional and goes through OrNull, while SPECS is required and indexed directly.
int ChangeParagraph(ChunkCall& call, const std::vector<std::string>& args) {
  const std::string change = ToLmbcs(args[0]);
  const std::string match = LmbcsArg(args, 1);
  call.chunk->ChangeParagraph(change.c_str(), OrNull(match), 0);
  return 0;
}

// A whole number from `low` to `high`, or -1.
long Number(const std::string& text, long low, long high) {
  // -1 can mark failure only because the ranges used here start at 0 or 1. A call with a negative
  // low would make a valid number look like an error.
  long n = -1;
  return WholeNumber(text, low, high, &n) ? n : -1;
}

int Table(ChunkCall& call, const std::vector<std::string>& args, bool append) {
  // 65535 is the largest WORD, so the casts below lose nothing. Both numbers are checked before
  // the chunk is touched.
  const long rows = Number(args[0], 0, 65535), columns = Number(args[1], 0, 65535);
  if (rows < 0 || columns < 0) return 2;
  const std::string props = LmbcsArg(args, 2);
  std::vector<std::string> texts;
  for (size_t i = 3; i < args.size(); ++i) texts.push_back(ToLmbcs(args[i]));
  std::vector<const char*> pointers;
  // The pointers are taken in a second loop, after texts is complete. Adding a string can move the
  // earlier ones to new storage, and pointers taken on the way would then dangle.
  for (const std::string& t : texts) pointers.push_back(t.c_str());
  // The fit choice is passed twice, as this flag and within the property string itself.
  // 'TableWidth=FIT' gives 1, and a string without TableWidth= gives 0.
  const bool fits = props.find("TableWidth=FIT") != std::string::npos ||
                    props.find("TableWidth=fit") != std::string::npos;
  // Without COLUMN words the count is 0, and data() of an empty vector may be null, so the count
  // alone says how much may be read.
  const int count = static_cast<int>(pointers.size());
  if (append)
    call.chunk->AppendTable(static_cast<WORD>(rows), static_cast<WORD>(columns), fits ? 1 : 0,
                            props.c_str(), pointers.data(), count);
  else
    call.chunk->InsertTable(static_cast<WORD>(rows), static_cast<WORD>(columns), fits ? 1 : 0,
                            props.c_str(), pointers.data(), count);
  return 0;
}
int AppendTable(ChunkCall& call, const std::vector<std::string>& args) {
  return Table(call, args, true);
}
int InsertTable(ChunkCall& call, const std::vector<std::string>& args) {
  return Table(call, args, false);
}

// ROW counts from 0 here, unlike the cell numbers of merge-cells, which start at 1.
int Row(ChunkCall& call, const std::vector<std::string>& args, bool append) {
  const long row = Number(args[0], 0, 65535);
  if (row < 0) return 2;
  std::vector<std::string> texts;
  for (size_t i = 1; i < args.size(); ++i) texts.push_back(ToLmbcs(args[i]));
  std::vector<const char*> pointers;
  // As in Table, texts must be complete and stay unchanged from here to the call, since the chunk
  // gets pointers into it.
  for (const std::string& t : texts) pointers.push_back(t.c_str());
  const int count = static_cast<int>(pointers.size());
  if (append)
    call.chunk->AppendRow(0, static_cast<WORD>(row), pointers.data(), count);
  else
    call.chunk->InsertRow(0, static_cast<WORD>(row), pointers.data(), count);
  return 0;
}
int AppendRow(ChunkCall& call, const std::vector<std::string>& args) {
  return Row(call, args, true);
}
int InsertRow(ChunkCall& call, const std::vector<std::string>& args) {
  return Row(call, args, false);
}

// The maximum of 23 is ROWS, COLUMNS and PROPS plus 20 COLUMN words. To give a COLUMN without
// properties for the table, an empty PROPS must hold its place, as in the sample.
ChunkCommandRegistrar appendTable({"append-table", "ROWS COLUMNS [PROPS [COLUMN...]]",
                                   "a new table at the chunk's end (COLUMN: each column's cell "
                                   "properties, Text=, Width=, CellColor=, ...)",
                                   2, 23, AppendTable, kModifies, "2 2 '' 'Text={text}'"});
ChunkCommandRegistrar insertTable({"insert-table", "ROWS COLUMNS [PROPS [COLUMN...]]",
                                   "a new table at the chunk's start", 2, 23, InsertTable,
                                   kModifies, "2 2 '' 'Text={text}'"});
// 21 is ROW plus 20 cell texts. The kTakes flags combine with |, one for each sort of chunk the
// command accepts; insert-row accepts only a row.
ChunkCommandRegistrar appendRow({"append-row", "ROW [CELL...]",
                                 "a copy of row ROW of the table chunk (0: the first) as its "
                                 "last row, or of the row chunk after it, with the cells' texts",
                                 1, 21, AppendRow, kModifies, "0 {text}", kTakesTable | kTakesRow});
ChunkCommandRegistrar insertRow({"insert-row", "ROW [CELL...]",
                                 "a copy of the row chunk before it", 1, 21, InsertRow,
                                 kModifies, "0 {text}", kTakesRow});
int MergeCells(ChunkCall& call, const std::vector<std::string>& args) {
  long v[4];
  // The first bad number ends the command before anything is merged. Cells count from 1, so '1 1 1
  // 2' joins the first two cells of the first row.
  for (int i = 0; i < 4; ++i)
    if ((v[i] = Number(args[i], 1, 65535)) < 0) return 2;
  call.chunk->MergeCells(WORD(v[0]), WORD(v[1]), WORD(v[2]), WORD(v[3]));
  return 0;
}
int SplitCells(ChunkCall& call, const std::vector<std::string>&) {
  call.chunk->SplitCells();
  return 0;
}
int SetCellBorders(ChunkCall& call, const std::vector<std::string>& args) {
  // A dash becomes null, which asks the method to keep that side. 'Double - None -' therefore sets
  // the top and left borders and leaves the bottom and right ones. The other pointers point into
  // args, which outlives the call.
  auto side = [&](size_t i) { return args[i] == "-" ? nullptr : args[i].c_str(); };
  call.chunk->SetCellBorders(side(0), side(1), side(2), side(3));
  return 0;
}
int GetCellBorder(ChunkCall& call, const std::vector<std::string>& args) {
  const char* text = call.chunk->GetCellBorder(args.empty() ? nullptr : args[0].c_str());
  // The answer is printed only when the call left no error, so a failure gives no stray line on
  // standard output.
  if (!call.chunk->Status) std::printf("%s\n", text);
  return 0;
}

ChunkCommandRegistrar mergeCells({"merge-cells", "TOP LEFT BOTTOM RIGHT",
                                  "merge the rectangle of cells (from 1) into one", 4, 4,
                                  MergeCells, kModifies, "1 1 1 2", kTakesTable | kTakesCell});
// The null stands where other commands give sample words, as this one takes none.
ChunkCommandRegistrar splitCells({"split-cells", "", "split the chunk's merged cells", 0, 0,
                                  SplitCells, kModifies, nullptr, kTakesTable | kTakesCell});
ChunkCommandRegistrar setCellBorders({"set-cell-borders", "TOP BOTTOM LEFT RIGHT",
                                      "cell borders: Single, Double, None, a width, or - to keep",
                                      4, 4, SetCellBorders,
                                      kModifies, "Double - None -", kTakesTableParts});
ChunkCommandRegistrar getCellBorder({"get-cell-border", "[L|R|T|B]",
                                     "the first cell's border widths", 0, 1, GetCellBorder, kQuery});
ChunkCommandRegistrar changeParagraph({"change-paragraph", "SPECS [MATCH]",
                                       "restyle the chunk's paragraphs (those matching MATCH) by "
                                       "the paragraph string SPECS",
                                       1, 2, ChangeParagraph,
                                       kModifies, "'LeftMargin=1 Justify=Center'"});

}  // namespace
}  // namespace tolva_cli
