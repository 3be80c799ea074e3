// The style-sheet reader: CSS text into a rule store (render/css.h), and the sheets that link
// elements name.
//
// The reader takes a small part of CSS and drops, without a word, every rule it does not
// understand. A selector is accepted when it holds only letters, digits, blanks, ".", "#" and
// the pseudo element ":before"; compounds separated by blanks are joined as descendants
// ("div p" is a p anywhere inside a div), a compound directly after an id or class ("a.b.c")
// as a child. Comments, "<!-- -->" wrappers, at-rules (the text up to the first ";" or the
// first "}" after a "{") and blocks without a selector are skipped. Rules with equal selectors
// are merged: their declaration texts are joined.
#pragma once

#include <cstddef>

#include "platform/types.h"

struct css_stylesheet;
struct ImportContext;
struct RenderContext;
struct ProcessingContext;

namespace html {
struct html_node;
}

// Adds the rules of `text` to `sheet`.
void ParseStyleSheetInto(css_stylesheet* sheet, const char* text, size_t length);
// Into the import's `stylesheet` when `import` is given, else into the rendering's sheet; the
// sheet is made when missing, also for a text without rules. Answers 0.
STATUS ParseStyleSheet(ImportContext* import, RenderContext* render, const char* text, size_t length);

// A link element's sheet: rel other than "stylesheet" is ignored (0); the href is read from
// the session's package when the page came from one, else as a file relative to the page's
// folder (BasePathname= on the text road). Never from the network: an http(s) address, an
// absolute path or a ".." that leaves the folder answers 259, as do a missing href and a file
// that cannot be read. A member missing from the package reads as empty (0).
STATUS LoadLinkedStyleSheet(ProcessingContext* pass, ImportContext* import,
                            const html::html_node* link, int level);

// What InstallImportHooks puts in gRenderCssHooks.parseStyleSheet.
void RenderParseStyleSheet(RenderContext* context, const char* css, size_t length);
