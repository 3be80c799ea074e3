// Lengths, font sizes, faces and colours: CSS lengths into inches, lengths inherited or summed
// up the tree, HTML font sizes 1 to 7 and their relative forms, CSS font-size keywords, font
// families into the item's face numbers, and an element's CSS font into a Notes font id (face,
// attributes, colour index, point size).
#pragma once

#include <string>

#include "html/types.h"
#include "platform/types.h"
#include "session/fonts.h"  // the font id attribute bits

struct ImportContext;
struct ProcessingContext;

// The bound of PageNumber.
constexpr double kPageNumberLimit = 1e6;
// The leading number of a text of the page as strtod reads it, held within
// +-kPageNumberLimit; 0 for no number and for NaN. A page's lengths, sizes and percentages are
// read through it, so that no sum or product made of them reaches NaN or the infinities (their
// conversions to integers still go through ClampedInteger).
double PageNumber(const char* text);
// Inches of a CSS length, or `dflt` when the text is not one. The unit counts only inside the
// first word: in, cm, mm, pt, pc (12 points), px (the whole number of pixels), em, ex; a bare
// number is pixels (below 1 only with AllowZeroSize=); "%", "auto" and words give `dflt`.
double CssLengthToInches(const ImportContext* import, const char* text, double dflt);
// A length of the node alone (inline style and rules; "%" counts 0.075 in a percent): mode 0
// the nearest value up the tree (a cell without one ends with 0), mode 2 the sum up to the
// root (a cell without one ends the sum with `stopAtCell`, else is passed over).
double GetInheritedLength(const ImportContext* import, const html::html_node* node,
                          const char* property, int mode, bool stopAtCell);
// The points of an HTML font size: "+n" and "-n" (sign '+' or '-') count from the size the
// current points fall in; other numbers are sizes 1 to 7; anything else the base size.
BYTE HtmlFontSizeToPoints(const ImportContext* import, long number, char sign, WORD currentPoints);
// The points of a CSS font-size keyword (xx-small .. xx-large, smaller, larger); the current
// size for anything else.
BYTE CssFontSizeToPoints(const ImportContext* import, const char* keyword, WORD currentPoints);
// The points of a CSS font-size value: px at 0.77 points each (rounded), pt, pc (12 points),
// em of the base size (at least 2), keywords, "%" of `currentPoints`; 0 for none.
BYTE CssFontSizeValueToPoints(const ImportContext* import, const char* value, WORD currentPoints,
                              bool roundtripSuperSub = false);
// The face number of a font family list (its first family, quotes and blanks cut): the five
// generic names, else the face table of the import, else the item's font table (the face is
// added to it when missing; the import's table keeps ten faces, further ones are used
// without being kept).
BYTE FaceForFamily(ImportContext* import, const char* families, bool monospaceWords = false);
// Updates the font id (4 bytes) from the element's inline font-family, font-size, color and
// text-decoration; with `reset` it starts from face 1, plain, colour 0, 10 points.
// `colour` (optional) receives the flags and RGB of the colour (flags 0: none).
void CssFontToNotesFont(ProcessingContext* pass, ImportContext* import, const html::html_node* node,
                        BYTE font[4], WORD* colourFlags, DWORD* colourValue, bool reset);
