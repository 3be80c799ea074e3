// The pieces of the rich-text value step shared by its renderings (richtext.cpp) and its
// facts (facts.cpp): where a value's text goes, and what a rich-text row asks for.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "export/run.h"
#include "tolva/rtitem.h"

namespace exporter {

// Text arriving for one value, escaped for its place and appended to the run's output: a JSON
// string, a CSV field (cut at 32,666 bytes with the secondary code 20034 unless
// CSVFieldSizeLimit=No), an XML CDATA section (split at "]]>") or XML text, an HTML view cell;
// or only kept (a row stored in the document); or JSON markup written as it stands (the MIME
// tree of a JSON run). The first 65,341 bytes are kept as they came.
struct ValueSink {
  enum Place { kJson, kCsv, kXmlCdata, kXmlText, kView, kCaptureOnly, kRaw, kStream };
  ValueSink(ExportRun* run, Place place);
  void Open();   // the opening quote of a JSON string or CSV field
  void Take(std::string_view text);
  void Close();  // what is held back, the closing quote
  static Place PlaceOf(ExportRun* run, const RowValue& v);

  ExportRun* run;
  Place place;
  bool csvLimit = true;
  bool cut = false;
  size_t csvBytes = 0;
  size_t written = 0;
  std::string held;     // "]" or "]]" at the end of a CDATA piece
  std::string capture;  // the text as it came, at most 65,341 bytes
  FILE* stream = nullptr;  // kStream: where the text goes as it comes
  const char* column = nullptr;  // the row's name: a CSV field cut short is reported by it
};

// What a rich-text row asks for in the current row of the document.
struct RichTextRow {
  bool hasChunk = false;     // a chunk of the item: the row's, or the repeated chunk
  bool facts = false;        // a count or a property rather than a rendering
  bool collecting = false;   // the counting pass of repeated items: no value
  std::string definition;    // the chunk definition ("Everything" for the whole item)
  TolvaRTItem* item = nullptr;  // the repeated field's item, kept by the repetition
};
RichTextRow DescribeRow(ExportRun* run, const ExportField& row);

// Renders `definition` of the item in `format` into the sink (text raised piece by piece) or
// into `file`. False when the chunk does not exist; a rendering that stops on a status throws
// (the callers' failure handling marks the document and the run goes on).
bool RenderInto(ExportRun* run, TolvaRTItem* item, const char* definition, const char* format,
                const std::string& options, FILE* file, ValueSink* sink);

// The item's MIME message (the whole item; with `withPlainPart` its plain text part too) into
// the sink: the JSON tree when the sink writes raw JSON, else the MIME text. A failure of the
// MIME export throws as RenderInto's does.
void RenderMimeInto(ExportRun* run, TolvaRTItem* item, bool withPlainPart, ValueSink* sink);

// The whole item as an XHTML page in `folder`, named by the document and the row
// ("<document>_<item>.htm", made a safe base name), written under a temporary name and put in
// place only once complete; with `webArchive` the item's MIME export as "<document>_<item>.mht".
// False when it was not written; a file that could not be written also fails the run
// (FileFailed), any other failure is the field's.
bool WriteFieldFile(ExportRun* run, TolvaRTItem* item, const ExportField& row, const std::string& folder,
                    std::string* path, bool webArchive = false);

// Counts, properties, the Convertible test and property lists of a rich-text row, written in
// the row's place (facts.cpp). The value's text receives what a "$$" item keeps.
void WriteChunkFacts(ExportRun* run, const ExportField& row, TolvaRTItem* item,
                     const std::string& definition, ValueSink::Place place, RowValue* value);

}  // namespace exporter
