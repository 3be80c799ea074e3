// Inserted rich text (engine/inserted.cpp): the records of another chunk (2356) or item
// (2357), the body of a subform (2358), form (2808) or page (2809), and HTML converted into
// records (2448), written at the chunk's start (Insert forms) or end (Append forms).
#pragma once

#include "platform/types.h"
#include "records/context.h"

// The HTML import's entry points as the engine calls them, writing through the pass's writer.
// Each answers 0, 257, 259, 263, or 14409 (tables nested deeper than 9 levels). Installed by
// the HTML import; while a hook is null the conversion answers 257 and writes nothing.
struct HtmlImportHooks {
  STATUS (*importFile)(const char* path, const char* options, ProcessingContext* context) = nullptr;
  STATUS (*importText)
  (const char* text, DWORD length, const char* options, ProcessingContext* context) = nullptr;
  STATUS (*importField)(const char* options, ProcessingContext* context) = nullptr;
};
extern HtmlImportHooks gHtmlImportHooks;

// The secondary code of a conversion that failed without one of its own.
constexpr WORD kExtendedImportFailed = 20014;
// The status of a conversion whose tables nest too deep.
constexpr STATUS kHtmlTablesTooDeep = 14409;

bool IsInsertedContentCode(WORD code);
STATUS InsertedContentAtStart(ProcessingContext* context);
STATUS InsertedContentAtEnd(ProcessingContext* context);
