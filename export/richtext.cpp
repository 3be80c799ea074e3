// The place of rich-text and MIME values in a row. Rendering them (HTML, plain text, chunks,
// MIME, files) belongs here; until it lands the value is empty in every format.
#include "export/values.h"

namespace exporter {

void WriteRichTextValue(ExportRun* run, const ExportField& row, NOTEHANDLE, RowValue* value) {
  value->text[0] = 0;
  value->length = 0;
  const bool mime = row.flags & (kMimeRender | kNoMimeRender);
  // The writer adds the closing quote of an empty rich-text value; the opening one is the
  // renderer's (a MIME value writes its own whole value).
  if (run->json()) Put(run, mime ? "\"\"" : "\"");
  else if (run->csv() && run->separator[0] != ',' && !mime) Put(run, "\"");
}

}  // namespace exporter
