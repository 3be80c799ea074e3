// The tree printer: writes a parse tree back as markup into an output stream, laid out as an
// indented document (every element that holds no text on its own lines, children indented,
// sibling elements separated by an empty line), with text escaped, wrapped at the wrap
// column, and characters outside the output encoding written as references.
//
// Output asked for as XML (output-xml, output-xhtml, input-xml) is well-formed: comments
// never hold "--", constructs XML has no syntax for (marked sections, server sections)
// are written as comments, characters XML does not allow become U+FFFD, references are
// numeric, a repeated attribute is written once, and only one doctype may stand before the
// document element.
#pragma once

#include "html/types.h"
#include "platform/types.h"

namespace html {

// Print modes (bits).
enum : int {
  print_preformatted = 0x1,
  print_comment = 0x2,
  print_attribute = 0x4,
  print_nowrap = 0x8,
  print_cdata = 0x10,
};

// Prints node and its subtree. Answers 0, or ERR_FILE when the output stream failed (a full
// buffer that could not spill).
STATUS PrintNodeTree(html_output_stream* out, int mode, int indent, html_lexer* lexer,
                     html_node* node);
void FlushLine(html_output_stream* out, int indent);
void FlushLineIfAny(html_output_stream* out, int indent);
void BreakLineAtWrapPoint(html_output_stream* out, int indent);
void BreakAttributeLine(html_output_stream* out, int indent, bool inString);
bool FollowsWhiteSpace(const html_lexer* lexer, const html_node* node);

}  // namespace html
