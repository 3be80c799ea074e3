// View notes built the way the library stores them ($TITLE, $Flags, $Formula with the column
// formulas merged in, $ViewFormat, $Collation), for tests of views and of what reads them.
#pragma once

#include <string>
#include <vector>

#include "platform/notes.h"
#include "support/store_support.h"

namespace tolva_test {

struct ViewColumn {
  std::string item;
  std::string formula = {};      // "" = the column shows the item of its name
  WORD flags = 0;                // VCF_*
  BYTE collate = 0;              // extra descriptor flags (COLLATE_CASE_SENSITIVE, ...)
  bool formulaInFormat = false;  // compiled formula kept in $ViewFormat, not merged
};

// A compiled formula's bytes (a column formula when `name` is given).
Bytes CompileFormula(const std::string& text, const std::string& name = "");
// $ViewFormat with one compiled formula (or empty) per column.
Bytes ViewFormat(const std::vector<ViewColumn>& cols, const std::vector<Bytes>& formulas);
// $Collation over the sorted and categorized columns.
Bytes Collation(const std::vector<ViewColumn>& cols);
// Stores the view note and answers its note id; `flags` becomes $Flags when given.
NOTEID MakeView(DBHANDLE db, const std::string& title, const std::string& selection,
                const std::vector<ViewColumn>& cols, const char* flags = nullptr);

}  // namespace tolva_test
