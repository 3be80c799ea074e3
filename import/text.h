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
// Whether the text written last in the paragraph at the insertion point ends with a word's
// character (no blank, no line break): words put in after it need a blank first.
bool TextBeforeEndsWithWord(const ImportContext* import);
// Starts a picture's stand-in words apart from a word before them (a blank run first).
STATUS BeginStandIn(ImportContext* import, const BYTE* header);
// Marks the record written last as the end of a picture's stand-in words.
void EndStandIn(ImportContext* import);
