// The font of a text run as HTML: legacy "<font" tags with b, i, u, strike, sup and sub
// elements (StandardFontTags=, HybridFontTags=), or a "<span" element with an inline style.
// Closing tags are pushed on open-element stack 0, so the run writer and the element writers
// close them through the stack. Face names come from the rendered item's font table; symbol
// faces select the entity table their characters are written with.
#pragma once

#include <string>

#include "platform/types.h"
#include "session/fonts.h"

struct RenderContext;

struct FontMarkupOptions {
  const BYTE* color = nullptr;       // colour value (flags word, red, green, blue), or null
  const BYTE* background = nullptr;  // background colour value (buttons, controls), or null
  bool composeOnly = false;          // compose, do not write
  bool forceSize = false;
  bool rightToLeft = false;
  bool noDecoration = false;
  bool noSpan = false;               // style text only, no element
};

// Composes (and, unless composeOnly, writes) the markup of `font`; the composed text goes to
// *composed when given. The font becomes the context's last font. Answers 0.
STATUS FontToHTML(RenderContext* context, FontId font, const FontMarkupOptions& options,
                  std::string* composed = nullptr);

// The HTML font size (1 to 7) of a point size under the Font1= to Font6= thresholds.
int PointSizeToFontSize(const RenderContext* context, BYTE pointSize);

// The face name of a face id as written (symbol faces replaced, substitutions applied); sets
// the context's symbol-font selector. "" for a face the item does not know or a name that
// could leave its CSS or attribute context.
std::string RunFaceName(RenderContext* context, BYTE face, bool styleForm);

// Colour classification.
bool IsReddishRGB(BYTE red, BYTE green, BYTE blue);
bool IsReddishColor(DWORD color);
bool IsBluishRGB(BYTE red, BYTE green, BYTE blue);
bool IsBluishColor(DWORD color);
// Red, green and blue of a packed colour (red in the low byte); any output may be null.
void SplitRGB(DWORD color, BYTE* red, BYTE* green, BYTE* blue);
