// `tolva chunk` sub-commands of the table and target property families and of sorting:
// set-cell-color, change-table, get-table-properties, get-target-properties,
// set-target-properties, sort, sort-by-row.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/chunk_args.h"
#include "cli/chunk_commands.h"
#include "engine/kinds.h"

namespace tolva_cli {
namespace {

// The text is an argument of printf and not its format, so a percent sign in a property value
// prints as it is. Values come from the chunk in LMBCS and the terminal gets UTF-8.
void Print(const char* lmbcs) { std::printf("%s\n", ToUtf8(lmbcs).c_str()); }

// A false result with Status still 0 is taken as an unreadable colour and becomes a usage error.
// When Status is set, the failure has another cause and is left there for the caller.
int SetCellColor(ChunkCall& call, const std::vector<std::string>& args) {
  if (!call.chunk->SetCellColor(args[0].c_str()) && call.chunk->Status == 0)
    return Usage("set-cell-color: not a colour: '" + args[0] + "' (a name, #rrggbb or RGB(r,g,b))");
  return 0;
}

int ChangeTable(ChunkCall& call, const std::vector<std::string>& args) {
  const std::string props = LmbcsArg(args, 0);
  // The length is passed as a WORD, which holds at most 65535; a string of 65536 bytes would
  // arrive as length 0. The test is on the converted string because that is what the method
  // receives.
  if (props.empty() || props.size() > 0xFFFF) return 2;
  call.chunk->ChangeTable(props.c_str(), static_cast<WORD>(props.size()));
  return 0;
}

// NAME, or nothing for every property.
int GetTableProperties(ChunkCall& call, const std::vector<std::string>& args) {
  // Without NAME the three-argument overload is called, with NAME the one that takes a string.
  Print(args.empty() ? call.chunk->GetTableProperties(29, 0, nullptr)
                     : call.chunk->GetTableProperties(args[0].c_str()));
  return 0;
}

// The kinds whose elements the target property methods describe and change.
constexpr WORD kDescribedKinds[] = {kKindTable,   kKindSection, kKindGraphic,  kKindField,
                                    kKindHr,      kKindLayer,   kKindUrlLink,  kKindImageMap,
                                    kKindGraphicHotspot};
// The two lists differ on purpose of use: Table, Field, ImageMap and GraphicHotspot can be
// described but not changed here, and the paragraph and list kinds can be changed but not
// described. Their order is also the order of the names in the usage error.
constexpr WORD kChangedKinds[] = {kKindGraphic,     kKindSection,     kKindParagraph,
                                  kKindParagraphList, kKindTextParagraph, kKindBulletList,
                                  kKindNumberList,  kKindPreSectionParagraph,
                                  kKindPreTableParagraph, kKindHr, kKindLayer, kKindUrlLink};

// The kind KIND names (as the methods read it: the first kind whose name starts it), when it
// is one of `kinds`; else 0 after the usage error that names them.
template <size_t N>
WORD ServedKind(const char* command, const std::string& text, const WORD (&kinds)[N]) {
  // Since a prefix is enough, the kind found may be a real one that this command does not serve;
  // that gets the same error as an unknown word. The array's size is deduced, so a list can grow
  // without a count to update.
  const WORD kind = FindTargetKindPrefix(text.c_str());
  std::string names;
  for (WORD k : kinds) {
    if (kind == k) return kind;
    // The std::string on the right is needed, because two character pointers cannot be added. The
    // list is complete only when the loop ends without a match, which is the one case that uses
    // it.
    names += (names.empty() ? "" : ", ") + std::string(GetTargetKindName(k, ""));
  }
  // The function returns a kind, so the code from Usage is dropped here and both callers turn the
  // 0 into kExitUsage.
  Usage(std::string(command) + ": '" + text + "' is no kind this command serves; the kinds: " + names);
  return 0;
}

int GetTargetProperties(ChunkCall& call, const std::vector<std::string>& args) {
  // A kind whose property 0 has no name has no list to check against, so its NAME goes to the
  // method untested. For other kinds the name looked up must lead back to a listed property, or
  // the error names them all.
  const WORD kind = ServedKind("get-target-properties", args[0], kDescribedKinds);
  if (!kind) return kExitUsage;
  // A NAME of a kind with a property list must be one of it.
  if (args.size() > 1 && GetTargetPropertyName(kind, 0) &&
      !GetTargetPropertyName(kind, FindTargetProperty(kind, args[1].c_str()))) {
    std::string names;
    // The declaration in the condition is also the test: the loop stops at the first index without
    // a name.
    for (WORD i = 0; const char* name = GetTargetPropertyName(kind, i); ++i)
      names += (i ? ", " : "") + std::string(name);
    return Usage("get-target-properties: no property '" + args[1] + "' of " +
                 GetTargetKindName(kind, "") + "; the properties: " + names);
  }
  Print(call.chunk->GetTargetProperties(args[0].c_str(), args.size() > 1 ? args[1].c_str() : ""));
  return 0;
}

int SetTargetProperties(ChunkCall& call, const std::vector<std::string>& args) {
  if (!ServedKind("set-target-properties", args[0], kChangedKinds)) return kExitUsage;
  const std::string props = LmbcsArg(args, 1);
  // The method reads the kind word itself, so it gets the word as typed; ServedKind above is only
  // a gate.
  call.chunk->SetTargetProperties(args[0].c_str(), props.c_str());
  return 0;
}

// The words "numeric", "reverse" (and for rows "title") among the arguments; the rest is the
// key kind (Sort) or the options (SortByRow).
struct SortWords {
  // The flag words may stand in any order but must match exactly in lower case, so 'Reverse' lands
  // in rest. rest holds a single word, and a later one replaces an earlier one: 'TEXT reverse'
  // gives rest TEXT and reverse true.
  bool numeric = false, reverse = false, title = false;
  std::string rest;
  explicit SortWords(const std::vector<std::string>& args, size_t from) {
    for (size_t i = from; i < args.size(); ++i) {
      if (args[i] == "numeric") numeric = true;
      else if (args[i] == "reverse") reverse = true;
      else if (args[i] == "title") title = true;
      else rest = ToLmbcs(args[i]);
    }
  }
};

int Sort(ChunkCall& call, const std::vector<std::string>& args) {
  const SortWords words(args, 0);
  // The chunk's Sort has no title parameter, so the word is refused instead of being dropped
  // silently.
  if (words.title) return 2;
  call.chunk->Sort(OrNull(words.rest), words.numeric, words.reverse);
  // The line is printed in addition; Status keeps its value.
  if (call.chunk->Status == 1026) std::printf("nothing to sort\n");
  return 0;
}

int SortByRow(ChunkCall& call, const std::vector<std::string>& args) {
  long column = 0;
  // Columns count from 1, so 0 and 65 are both refused. The upper limit also makes the later cast
  // to WORD lossless.
  if (!WholeNumber(args[0], 1, 64, &column)) return 2;
  // Starting at 1 skips COLUMN, which would otherwise end up in rest.
  const SortWords words(args, 1);
  // The flags go in as title, numeric, reverse, an order the compiler cannot check because all
  // three are bool.
  call.chunk->SortByRow(static_cast<WORD>(column), words.title, words.numeric, words.reverse,
                        words.rest.c_str());
  return 0;
}

ChunkCommandRegistrar setCellColor({"set-cell-color", "COLOR",
                                    "the background colour of the chunk's cells (a name, "
                                    "#rrggbb, RGB(r,g,b))",
                                    1, 1, SetCellColor, kModifies, "Yellow", kTakesTableParts});
ChunkCommandRegistrar changeTable({"change-table", "PROPS",
                                   "apply a table property string to the chunk's tables", 1, 1,
                                   ChangeTable,
                                   kModifies, "'RowDisplay=Animated RowCycleMilliseconds=250'",
                                   kTakesTableParts});
ChunkCommandRegistrar getTableProperties({"get-table-properties", "[NAME]",
                                          "print the first table's properties (or one of them)",
                                          0, 1, GetTableProperties, kQuery});
ChunkCommandRegistrar getTargetProperties({"get-target-properties", "KIND [NAME]",
                                           "print the properties of the chunk's element of KIND "
                                           "(Table, Section, Graphic, HR, Layer, URLLink, ...)",
                                           1, 2, GetTargetProperties, kQuery});
ChunkCommandRegistrar setTargetProperties({"set-target-properties", "KIND PROPS",
                                           "apply a property string to the chunk's elements of "
                                           "KIND (Graphic, Paragraph, HR, Layer, URLLink)",
                                           2, 2, SetTargetProperties,
                                           kModifies, "Graphic AltText=Edited", kTakesGraphic});
ChunkCommandRegistrar sort({"sort", "[KIND] [numeric] [reverse]",
                            "sort the chunk's targets by their text (KIND: TEXT, SECTION, "
                            "OLEFileName, BUTTON)",
                            0, 3, Sort});
// The maximum of 5 is COLUMN, the three flag words and one word of OPTIONS; several options have
// to be quoted together as one argument.
ChunkCommandRegistrar sortByRow({"sort-by-row", "COLUMN [numeric] [reverse] [title] [OPTIONS]",
                                 "sort the rows of the chunk's table by a column (title keeps "
                                 "TitleRows= rows on top; OPTIONS: SecondaryCol1=, SortBy=, ...)",
                                 1, 5, SortByRow, kModifies, "1", kTakesTable});

}  // namespace
}  // namespace tolva_cli
