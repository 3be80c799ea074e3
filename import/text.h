// Text styling: one text node of the parse tree into text records, in the font worked out
// from everything around it (headings, font elements, decoration, weight and style elements,
// CSS through the style lookup, highlight backgrounds, direction), translated into LMBCS once.
#pragma once

#include <string>
#include <string_view>

#include "html/types.h"
#include "platform/types.h"

struct ImportContext;
struct ProcessingContext;

// Text of the lexer (in the import's character set) in LMBCS.
std::string ImportTextToLmbcs(const ImportContext* import, std::string_view text);
// Writes the text node; answers 0 or the fatal status of the record list. The item's current
// font ends as face 1, plain, colour 0, the base point size.
STATUS ConvertTextNode(ProcessingContext* pass, ImportContext* import, html::html_node* node);
