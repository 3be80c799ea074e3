// Import and export filters, and CD files.
//
// Filters are named in notes.ini lists ("EDITIMP1" to "EDITIMP99" for import,
// "EDITEXP1" to "EDITEXP99" for export): comma-separated values whose third field is the filter
// module and fourth its entry point; a value matches when it contains the search text (a
// filter name, or a file's upper-cased extension with its dot), without regard to case. The
// first match wins. External modules are never loaded here (the platform answers 3603), so a
// listed filter fails when it is run and the callers take their fallback.
//
// One import filter is built in: .bmp pictures (a search text holding "BMP") are converted by
// the platform's bitmap import into a CD file of bitmap records. It is found before the lists.
//
// The native-image CD file keeps a JPEG or GIF file's own bytes as image records in place of
// the bitmap an import filter made of it: WORD 1 (the filter file's first word), the filter's
// graphic header with version 2, an image header (type, the bitmap header's width and height,
// the file size, its segment count), then the image segments.
#pragma once

#include <cstddef>

#include "platform/types.h"

class LSXLsiSession;
struct ProcessingContext;

// Room the module and entry point outputs must have (terminator included).
constexpr size_t kFilterFieldSize = 256;
// The module name FindConversionFilter answers for the built-in .bmp import.
constexpr char kBuiltInBitmapFilter[] = "tolva-bitmap-import";
// Output of ImportGraphicWithFilter after a native-image rewrite, in the working folder.
constexpr char kConvertedCdFile[] = "CONVRTED.CD";

// 1 when a filter is found (module and entry point copied out, cut to kFilterFieldSize - 1),
// else 0 (outputs empty). `byName`: `name` is the search text; else the extension of the file
// `name` (at most 15 characters; no dot, no filter).
int FindConversionFilter(LSXLsiSession* session, const char* name, char* module, char* entry,
                         int importFlag, int byName);

// The path a CD file name takes on disk: itself when absolute, else in the working folder
// (only its base name, made safe).
void CdFilePath(const char* name, char* path, size_t size);

// Runs the import filter `module` on `input` into the CD file named `cdName` ("default.cd"
// when null; see CdFilePath); the path of the CD file to insert goes to `cdPath`. With
// `nativeImages` and a module naming "IJPEG" or "IGIF", the filter's CD file is rewritten as a
// native-image CD file "CONVRTED.CD" in the working folder. 0; the filter's or the module
// load's status (3603 for every module but the built-in one); a failure is shown as "QUARN: "
// and the error text.
STATUS ImportGraphicWithFilter(ProcessingContext* context, const char* input, const char* module,
                               const char* entry, char* cdPath, size_t cdPathSize,
                               WORD nativeImages, const char* cdName);

// The secondary code a failed filter import leaves on the chunk when none is set.
constexpr WORD kExtendedImportFailed = 20014;

// Writes the native-image CD file `output` from the picture file and the filter's CD file.
// 0; 259 when the picture file is missing or empty; 1028 when the filter file is missing or
// does not begin with a graphic header and a bitmap header, or the output cannot be created;
// 3610 when it cannot be written whole (it is removed).
STATUS BuildNativeImageCdFile(const char* picture, const char* filterCd, const char* output,
                              WORD type);

// Runs the export filter `module` on the CD file `cdName` into `target`; the name of the file it
// produced goes to `result`. The module load's status (3603 here) or the filter's; a failure
// is shown and logged.
STATUS RunExportFilter(LSXLsiSession* session, const char* target, const char* module,
                       const char* entry, char* result, size_t resultSize, const char* cdName);
