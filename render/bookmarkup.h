// The author's markup (pass-through HTML, after the HTML cleaner made it well-formed XHTML) in
// the vocabulary a book's pages hold: the elements and attributes that the XHTML of both book
// versions (XHTML 1.1 and the XHTML of HTML5) define, so a page is valid in either.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// One attribute of a start tag: its name in lower case, its value as the markup writes it
// (escaped; a bare name's value is the name).
struct TagAttributeText {
  std::string name, value;
};
// The attributes of a start tag's text after the element's name (up to the tag's end or the
// text's), values quoted either way or bare.
std::vector<TagAttributeText> ReadTagAttributes(std::string_view tag);

// Rewrites well-formed XHTML body content for a book's page:
// - the elements both vocabularies know stay; presentational ones become the element that does
//   their work with CSS (center, layer and a form's blocks a div, font, u, s, strike, tt, big,
//   nobr, blink, marquee and a form's inline controls a span, acronym an abbr, dir and menu a ul, listing, xmp and
//   plaintext a pre); embedded objects, frames, style elements and input controls go with
//   their content; any other element gives way to its content;
// - attributes both know stay (lang as xml:lang, a's name as its id); presentational ones
//   become CSS in the element's style (align, valign, bgcolor, bordercolor, color, face, size,
//   width and height outside pictures, nowrap, hspace, vspace, border of a picture, cellspacing,
//   clear, a list's type); a table's border is "1" or nothing; everything else is left out.
// What was left out is named in `leftOut` (each once: "<name>" for an element, "name of
// <element>" for an attribute). Text, comments and script content pass unchanged.
std::string BookMarkup(std::string_view xhtml, std::vector<std::string>* leftOut);
