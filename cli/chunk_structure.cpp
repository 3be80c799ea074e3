// `tolva chunk` sub-commands of the structure families: change-paragraph, append-table,
// insert-table, append-row, insert-row.
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/chunk_commands.h"

namespace tolva_cli {
namespace {

int ChangeParagraph(ChunkCall& call, const std::vector<std::string>& args) {
  const std::string change = ToLmbcs(args[0]);
  const std::string match = args.size() > 1 ? ToLmbcs(args[1]) : "";
  call.chunk->ChangeParagraph(change.c_str(), match.empty() ? nullptr : match.c_str(), 0);
  return 0;
}

// A whole number from `low` to `high`, or -1.
long Number(const std::string& text, long low, long high) {
  char* end = nullptr;
  const long n = std::strtol(text.c_str(), &end, 10);
  return text.empty() || *end || n < low || n > high ? -1 : n;
}

int Table(ChunkCall& call, const std::vector<std::string>& args, bool append) {
  const long rows = Number(args[0], 0, 65535), columns = Number(args[1], 0, 65535);
  if (rows < 0 || columns < 0) return 2;
  const std::string props = args.size() > 2 ? ToLmbcs(args[2]) : "";
  std::vector<std::string> texts;
  for (size_t i = 3; i < args.size(); ++i) texts.push_back(ToLmbcs(args[i]));
  std::vector<const char*> pointers;
  for (const std::string& t : texts) pointers.push_back(t.c_str());
  const bool fits = props.find("TableWidth=FIT") != std::string::npos ||
                    props.find("TableWidth=fit") != std::string::npos;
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

int Row(ChunkCall& call, const std::vector<std::string>& args, bool append) {
  const long row = Number(args[0], 0, 65535);
  if (row < 0) return 2;
  std::vector<std::string> texts;
  for (size_t i = 1; i < args.size(); ++i) texts.push_back(ToLmbcs(args[i]));
  std::vector<const char*> pointers;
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

ChunkCommandRegistrar appendTable({"append-table", "ROWS COLUMNS [PROPS [COLUMN...]]",
                                   "a new table at the chunk's end (COLUMN: each column's cell "
                                   "properties, Text=, Width=, CellColor=, ...)",
                                   2, 23, AppendTable});
ChunkCommandRegistrar insertTable({"insert-table", "ROWS COLUMNS [PROPS [COLUMN...]]",
                                   "a new table at the chunk's start", 2, 23, InsertTable});
ChunkCommandRegistrar appendRow({"append-row", "ROW [CELL...]",
                                 "a copy of row ROW of the table chunk (0: the first) as its "
                                 "last row, or of the row chunk after it, with the cells' texts",
                                 1, 21, AppendRow});
ChunkCommandRegistrar insertRow({"insert-row", "ROW [CELL...]",
                                 "a copy of the row chunk before it", 1, 21, InsertRow});
ChunkCommandRegistrar changeParagraph({"change-paragraph", "SPECS [MATCH]",
                                       "restyle the chunk's paragraphs (those matching MATCH) by "
                                       "the paragraph string SPECS",
                                       1, 2, ChangeParagraph});

}  // namespace
}  // namespace tolva_cli
