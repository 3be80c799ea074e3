// Layers: a div placed by CSS (position, offsets, z-index) becomes a positioned box of rich
// text, its position, size, background, class and id handed to the layer builder.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "import/context.h"
#include "import/elements.h"
#include "import/paraformat.h"
#include "import/queries.h"
#include "import/style.h"
#include "records/build_layer.h"
#include "records/context.h"
#include "tolva/session.h"

using html::html_node;

namespace {

// The value of a property from the inline style alone, or with the sheets too.
StyleValue Lookup(ImportContext* im, html_node* node, const char* name, bool useSheets) {
  return useSheets ? GetStyleValue(node, name, im->stylesheet, im->extra_stylesheet)
                   : GetStyleValue(node, name, nullptr, nullptr);
}

// One Name=value pair per property with a value; a value that cannot be quoted is left out.
void AppendStyleProperties(ImportContext* im, html_node* node, const char* const* names, std::string* text) {
  for (const char* const* n = names; *n; ++n) {
    StyleValue v = Lookup(im, node, *n, true);
    if (!v || v.empty()) continue;
    const std::string pair = PropertyPair(*n, v.view());
    if (!pair.empty()) *text += pair.substr(1) + " ";
  }
}

}  // namespace

int IsPositionedElement(ImportContext* im, html_node* node, bool useSheets) {
  StyleValue z = Lookup(im, node, "z-index", useSheets);
  if (z && std::atol(z.c_str()) != 999) return 1;
  for (const char* name : {"position", "left", "top", "bottom", "right"}) {
    StyleValue v = Lookup(im, node, name, useSheets);
    if (v && !v.empty()) return 1;
  }
  return 0;
}

STATUS ConvertLayer(ProcessingContext* pass, ImportContext* im, html_node* node) {
  StyleValue z = Lookup(im, node, "z-index", true);
  const long zIndex = z ? std::atol(z.c_str()) : 0;
  static const char* const kNames[] = {"position", "left",   "top",
                                       "right",    "bottom", "width",
                                       "height",   "background-color", nullptr};
  std::string properties;
  AppendStyleProperties(im, node, kNames, &properties);
  for (const auto& [attribute, key] : {std::pair{"class", "LayerHTMLClass"}, std::pair{"id", "LayerHTMLID"}}) {
    if (!GetAttribute(node, attribute)) continue;
    const std::string pair = PropertyPair(key, AttributeLmbcs(im, node, attribute));
    if (!pair.empty()) properties += pair.substr(1) + " ";
  }
  // The layer's own paragraph takes the div's paragraph settings.
  BYTE saved[kPabImageSize];
  std::memcpy(saved, pass->writer.currentPabDefinition, kPabImageSize);
  ParseChangeRequest(im, BuildParagraphFormat(im, node));
  _CDPABDEFEXT def = CopyCurrentDefinition(im, 0);
  ApplyChangeRequest(im, &def);
  std::memcpy(pass->writer.currentPabDefinition, &def, kPabImageSize);
  if (pass->session) pass->session->returnLength = 0;
  const STATUS st = BuildLayer(static_cast<WORD>(zIndex < 0 ? 0 : zIndex > 65535 ? 65535 : zIndex), pass,
                               properties.c_str(), nullptr);
  std::memcpy(pass->writer.currentPabDefinition, saved, kPabImageSize);
  return st;
}
