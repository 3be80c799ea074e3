// Field emission: one form field written from the five field buffers of a chunk (see
// build_field.h), with a name unique in the target note, its "$Fields" entry and placeholder
// item, its LotusScript Entering and Exiting events as the note's script item, its JavaScript
// events and its HTML attributes.
//
// Event strings (the chunk's, EventRetshort1 of them, at most six): "LotusScript:Entering:" or
// "LotusScript:Exiting:" and code, or "Javascript:", an event name (OnClick ... OnSelect), one
// separating character and code; prefixes without regard to case.
#pragma once

#include "platform/types.h"

struct ProcessingContext;

// `name` null takes the field record's; at most 63 characters are used. `fontSpec` null leaves
// the field's font; otherwise the item's default text font changed by the text. `bracket`
// writes begin and end records and an empty text run after the field. `mode` "Modify" keeps
// the name and looks nothing up; "Raw" keeps a name that exists; any other ("Add", "Copy")
// renames a field whose name the note already holds (Name1, Name2 ...; Line2_1 after a digit).
// Answers 0, or the first failing status: 257 for an unknown JavaScript event (the others are
// still written, the HTML attributes not) or when every name up to 9,999 is taken (no field
// written), an emitter or item status, 1033 for a script past one segment.
STATUS BuildFieldEvents(const char* name, const char* fontSpec, int bracket, const char* mode,
                        ProcessingContext* context);

// The name of JavaScript event type `type` (1 "OnClick" ... 21 "OnSelect"), or null.
const char* FieldEventName(WORD type);
