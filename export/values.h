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

// The rich-text value step: what a rich-text or MIME item of `row` becomes, written whole in
// the row's place (the writer then only closes the element or the JSON object). The value's
// text keeps the rendered text (at most 65,341 bytes) for the row's "$$" item. A Vuzode run
// marks the row M unless it is H.
void WriteRichTextValue(ExportRun* run, ExportField& row, NOTEHANDLE note, RowValue* value);
// After a row: a CSV field cut for its size (secondary code 20034) stops the run only with
// RaiseErrorOnFieldSizeLimit=Yes (the user is told); else the code is cleared.
void EndRichTextRow(ExportRun* run);

}  // namespace exporter
