// Rendering a document through its form into a rich-text item (TolvaRTItem::RenderNoteBackend)
// and flattening a form's subforms into its body (TolvaRTItem::FlattenForm).
#pragma once

#include "platform/types.h"

// The formula flags of a FormulaTrue= value (handed to the rendered-note pass): 0 when the
// option is missing; 1 when present, "all" 0xFF, "none" nothing more, else each word found
// anywhere in the value, without regard to case: "new" 0x02, "load" 0x04, "calc" or "comput"
// 0x08, "mail" 0x10, "save" 0x20, "edit" 0x40, "this" 0x80.
DWORD FormulaTrueFlags(const char* properties);

// The engine's rendered note, code 88, which RenderNoteBackend runs over the item's whole-item
// chunk.
namespace action {
constexpr WORD kRenderedNote = 88;
constexpr DWORD kRenderedNoteVariant = 2829;  // the first number of code 88
// Code 88's other variant: the form's rich-text fields take the document's rich text of their
// name (the first step of rendering a document through its form).
constexpr DWORD kPourRichTextFields = 2357;
}  // namespace action

// Secondary code of a native rendering that could not be made.
constexpr WORD kExtendedNativeRender = 20033;
