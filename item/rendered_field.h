// The control that stands for a form's field when a document is rendered through its form
// (the record inserter's AppendRenderedNote): a keyword list with the document's choices
// ticked, optionally inside an embedded-control hotspot, or an embedded colour or time-zone
// control. Fields of other kinds get none.
#pragma once

#include "platform/types.h"

struct ProcessingContext;
struct RecordNode;

// Two renderings write these controls. The record inserter's (a form body brought in with a
// document) makes a keyword list of a keyword field unless it shows as check boxes or radio
// buttons without an embedded control. The engine's rendered note (code 88, the form already
// in the item) makes one for check boxes, radio buttons and embedded keyword controls,
// trims its own choices, keeps the frame bits of the extended field as they are, and also
// writes a text control for a text field that has an embedded control record.
enum class RenderedFieldStyle { kInserted, kInPlace };

// Emits the control for `field` (SIG_CD_FIELD) with its extended field and embedded control
// records (either may be null) through the context's writer. The field's value as text is
// what the session's returnBuffer holds (returnLength bytes, as ItemValueToText leaves it);
// formula choices are computed on `note`. Answers 0 (also when the field gets no control),
// 1033 for a keyword record past 65,406 bytes, or the first failing emit or build. `written`
// (optional) tells whether a control was written.
STATUS EmitRenderedFieldControl(ProcessingContext* context, NOTEHANDLE note,
                                const RecordNode* field, const RecordNode* extField,
                                const RecordNode* control,
                                RenderedFieldStyle style = RenderedFieldStyle::kInserted,
                                bool* written = nullptr);

// Field flags read here.
constexpr WORD kFieldKeywords = 0x0200;
constexpr WORD kFieldKeywordsUIMask = 0xC200;
