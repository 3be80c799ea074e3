// Field values as text: the text a field record of a form stands for on a given document, and
// the selection formula of a view.
#pragma once

#include <string>

#include "platform/types.h"
#include "tolva/session.h"

struct ProcessingContext;
struct RecordNode;

// The value of the field `field` names (a SIG_CD_FIELD record) on `note`, written as text into
// the session's returnBuffer (returnLength). The stored item is shown when it exists (for a
// computed field only when the field has a value formula whose result is empty); otherwise the
// value formula is computed, and with `store` set its result is appended to the note as the
// field's item (summary, plus protected, names, readers, read/write access as the field says).
// Numbers take the field's number format, times its time format or the date/time settings of
// the format-extension record `format` (SIG_CD_EXT2_FIELD; may be null). List entries are
// joined by the field's display separator (a newline separator joins with CR LF). The text is
// cut at a whole character. When `context` is given and bit 0 of its actionArg3 is set, that
// word holds a rendering's FormulaTrue= bits, and the value formula is prepared with them for
// the field (through gFieldFormulaHooks) before it is computed. `extField` and `control` are
// accepted for the callers' sake and not read. Answers 0, or 257 without a field record.
STATUS ItemValueToText(LSXLsiSession* session, ProcessingContext* context, NOTEHANDLE note,
                       RecordNode* field, RecordNode* extField, RecordNode* format,
                       RecordNode* control, int store);
// The same with the FormulaTrue= bits given directly (0, or bit 0 set with the others).
STATUS FieldValueToText(LSXLsiSession* session, DWORD formulaBits, NOTEHANDLE note,
                        RecordNode* field, RecordNode* format, int store);

// What field values ask of the renderer, a higher floor: its preparation of a value formula
// for the render states FormulaTrue= sets (@IsDocBeingEdited and the like, @ThisName and
// @ThisValue for the field). The renderer installs it (InstallRenderHooks). Unset: the formula
// is computed as it is stored.
struct FieldFormulaHooks {
  void (*prepare)(const char* fieldName, DWORD formulaBits, std::string* compiled) = nullptr;
};
extern FieldFormulaHooks gFieldFormulaHooks;

// The selection formula of the view named `viewName`: compiled (as stored, type word left
// out) or, with `asText`, decompiled and terminated. Answers 0; 257 for a missing database,
// name or buffer or no such view; 1332 when `$Formula` is not a formula; 563 when it does not
// fit `size`; or the platform's status.
STATUS GetViewFormula(DBHANDLE db, const char* viewName, char* buffer, WORD size, int asText);

// Status words of GetViewFormula.
constexpr STATUS ERR_NOT_A_FORMULA = 1332;
constexpr STATUS ERR_FORMULA_TOO_LONG = 563;

