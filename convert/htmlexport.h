// The HTML export of one rich-text item (the worker of TolvaRTItem's HTML doors), its append
// sink, the picture retrieval and the mail memo header. Installed into gItemHooks by
// InstallConvertHooks.
#pragma once

#include <cstdio>
#include <string>

#include "platform/types.h"
#include "tolva/rtitem.h"

class TolvaRTChunk;
class TolvaCollection;

// Renders the item through GenerateHTMLToMime to one target: the caller's `file`, the file
// named by `target` with `toFile` ("<stdout>." standard output; default "export.htm"), the
// caller's buffer (the text from buffer + 8, or from buffer with `toFile` and a stream;
// *bufferLength bytes of room), or, with none of these, a new rich-text item `target` of the
// evaluation note (CreateRTItem=No: one raw text record; text items under the session's
// appendTextItemName). An item of MIME parts hands out its text/html body instead. Failures
// go to the item's status word with secondary code 20014: 546 no target or the file cannot be
// opened, 263 no records, 260 the target item exists without Overwrite=Yes, 1033 the text did
// not fit the buffer, 3603 a conversion that is not linked in.
void SaveAsHTMLInternalWorker(TolvaRTItem* item, const char* target, const char* format,
                              const char* options, WORD optionsLength, char* buffer,
                              DWORD* bufferLength, int toFile, TolvaCollection* collection,
                              void* actOnText, void* queryLinkData,
                              const ORIGINATORID* originatorId, WORD documentIndex, FILE* file,
                              WORD* attachmentCount, WORD* imageCount);

// The sink of the item route: the text appended to the session's target chunk (a new
// paragraph after each line), or as one more text item per line named by the session's
// appendTextItemName in the note of the chunk's item. With the session's appendPieceLines
// (lent by the export) a line ends only at a line end or a blank of the text, never inside a
// word; without them every piece is a line. Answers 0.
WORD AppendToTargetSink(TolvaRTChunk* chunk, const char* text, WORD length);

// The n-th graphic (from 1) of the item as base64 lines (72 characters, LF) in the session
// cache "ActOnText" (emptied first); *length the characters. 1 when found; 0 otherwise (263
// with 20014 in the item's status when the records cannot be loaded).
int RetrieveImageForHTMLWorker(TolvaRTItem* item, WORD imageNumber, DWORD* length);

// The mail memo header of the item's evaluation note (the item's note) into `out` (`size`
// bytes, NUL-terminated). The logo and spacer images are written beside `basePath` (its folder
// before the last "/" or "\", or the path itself as a folder) when missing. With `file` the
// header is written there and the buffer zeroed over it. HTML 4.01 or XHTML (`xhtml`: empty
// elements closed). Answers 0; 1033 when the header does not fit (nothing written).
WORD WrapMailFieldsWorker(TolvaRTItem* item, const char* basePath, char* out, DWORD size,
                          FILE* file, int head, bool xhtml = false);

// The note of an EvalHandle= option: only the handle of a note open in this process is
// taken; 0 without the option or for any other value.
NOTEHANDLE EvalHandle(const std::string& options);
