// A keyword field's choice list written as one text run (the fix-up of keyword fields and
// check-box or radio-button controls).
#pragma once

#include "platform/types.h"

struct ProcessingContext;
struct RecordNode;

// Writes the choices of the keyword record `keyword` (SIG_CD_KEYWORD; null: the pass's current
// node) as one text run in the keyword's font. The plain form shows every choice with "[x]" or
// "[ ]" (circles "(x)" when the record asks for them) and two blanks after it; the control form
// (a keyword followed by a control record, or inside a hotspot) shows only the display parts of
// the selected choices, or of every choice with `selectionKind` 2 or more when the keyword is
// the current node. A choice's display part is its text before a "|", trailing blanks dropped.
// Lines hold as many choices as the list has columns (a zero byte breaks the line); with
// `selectionKind` 2 every choice but the last ends its line. `controlKind` does not change the
// form. Answers 257 without a keyword, 0 when nothing was written, else the writer's status.
STATUS FormatChoiceListText(ProcessingContext* context, RecordNode* keyword, int controlKind,
                            int selectionKind);
