// The paragraph style sheet of a document: during the head's survey every paragraph definition
// becomes one CSS rule (margins, indents, spacing, direction, list style, tab stops), the
// paragraphs hidden for this output are listed, and with CSSBorders= every distinct set of
// table-cell border widths becomes a border class. The rules are written into the head's
// style element as classes named after the paragraph id ("div.pabid5 {...}").
#pragma once

#include "platform/types.h"

struct RenderContext;
struct RecordNode;

// The survey's step at a paragraph definition. Answers the node the survey continues after
// (the definition itself, or the last record of a hidden paragraph it skipped).
RecordNode* ParagraphRuleStep(RenderContext* context, RecordNode* definition);
// Whether a paragraph definition's hide flags hide it from this output (PreviewMode=, WebMode=).
bool HiddenByFlags(const RenderContext* context, WORD flags, WORD flags2);
// The value of a hide-when formula record (0xFFBB) on the render note: true when it hides.
bool HideFormulaValue(RenderContext* context, const RecordNode* formula);
// The survey's step at a table cell (only with CSSBorders=).
void CellBorderStep(RenderContext* context, RecordNode* cell);
// Writes the rules (and the border classes) into the open style element and closes it, or
// removes the style element when there is nothing to write.
void WriteParagraphRules(RenderContext* context);
