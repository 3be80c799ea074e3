// The conversion of a whole parsed document: the head (style sheets, the title and meta data
// for the note, scripts left out), then the body, then the replay of the collected records
// into the item.
#pragma once

#include "html/types.h"
#include "platform/types.h"

struct ImportContext;
struct ProcessingContext;

// Walks the head from `node` (the head element, or the root without one): style elements and
// linked sheets fill the import's rules, TitleField= and StoreMetaData= queue note items;
// text standing outside the head at this level is written like body text.
void ConvertHtmlHead(ProcessingContext* pass, ImportContext* import, html::html_node* node, WORD level);

// Converts the parsed document and replays the records into the pass's writer. Answers 0; 1
// when the cleaner counted warnings only; 2 when it counted errors (nothing is converted); or
// the status that ended the import (out of memory, a record the list or the item refused).
// `options` is used when the context holds no options of its own, and for
// PixelMultiplier=. Frees the tree, the lexer and the style sheets.
STATUS ImportHtmlTree(const char* options, ProcessingContext* pass, ImportContext* import);
