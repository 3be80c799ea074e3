// Paragraph definition strings and border definition strings made from an element's CSS and
// attributes, in the keywords the item's paragraph-string parser and the border builder read.
// Lengths are inches ("%3.2fin"); border sizes pixels.
#pragma once

#include <string>
#include <string_view>

#include "html/types.h"

struct ImportContext;

// A property-string value quoted: in apostrophes, in double quotes when it holds an
// apostrophe, in vertical bars when it holds both; "" (the pair is left out) when it holds
// all three.
std::string QuotedValue(std::string_view value);
// " Name=<quoted value>", or "" when the value cannot be quoted.
std::string PropertyPair(const char* name, std::string_view value);

// The paragraph string of a block element: list type off, spacing below and above, line
// spacing, justification, direction, left margin and first-line indent (summed up the tree),
// right margin.
std::string BuildParagraphFormat(ImportContext* import, const html::html_node* node);
// 1 when every attribute is dir (empty or "ltr") or align (empty or "left"), exact case; an
// element without attributes passes.
int HasOnlyDefaultDirection(const html::html_node* node);

// The border string of a table, block or image: side thicknesses (mode 1 leaves out those
// beginning "0"), style, colour, shadow, outer margins (images) and paddings.
std::string CalcBorderSetFromHTML(ImportContext* import, const html::html_node* node, int mode);
// Adds CellBorderColor= and CellBorderStyle= to `properties` when missing (a table element's
// own CSS, else its cells'); 1 when both are there.
int CalcCellBorderFromHTML(ImportContext* import, const html::html_node* node, std::string* properties);
