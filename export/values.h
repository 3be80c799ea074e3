// The value of one field-table row for one document: where it comes from (a literal, a
// pseudo item, a formula, an item of the note), the text each Notes data type becomes, and the
// words of a boolean.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "export/run.h"

namespace exporter {

// The boolean word ("true" or "false") of a text: "1", "t", "y", "yes" and "true" are true;
// "0", "f", "n", "no", "false" and the empty text are false; otherwise the first "f" decides
// against the first "t", "y", "pos" or "certain", and a text with neither is true.
const char* BooleanWord(std::string_view text);

// The rich-text value step: what a rich-text or MIME item of `row` becomes. Until rich-text
// values are rendered it writes the opening of an empty value (the quote of a JSON string and
// of a quoted CSV field) and leaves the value empty; the writer closes it.
void WriteRichTextValue(ExportRun* run, const ExportField& row, NOTEHANDLE note, RowValue* value);

}  // namespace exporter
