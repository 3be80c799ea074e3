// Stored-form removal: a document that carries its form (the form's body, field list, scripts
// and actions, and the same for each stored subform, in items with fixed names and
// "_StoredForm" / "_StoredSubform<n>" suffixes) loses those items, so that it is shown with a
// form of its database again. Forms and subforms made from a copy of a document, and form
// design notes being overwritten, go through it too.
#pragma once

#include "platform/types.h"
#include "tolva/session.h"

constexpr int kStoredSubformsMax = 24;

// Removes the stored-form items of `note` (not saved here). Options (a property string):
//   RemoveFields=Yes  the fields the stored form lists ($Fields, $Fields_StoredForm,
//                     $Fields_StoredSubform1 to 24 up to the first empty list) go too, each
//                     with its "$<field>_O" item; with `keepMailFields` Body, Subject, From,
//                     PostedDate, SendTo, CopyTo, BlindCopyTo, EnterSendTo, EnterCopyTo,
//                     EnterBlindCopyTo and Principal stay;
//   Form=NAME         sets the text item Form when the note has none.
// Items that are absent are no failure. Answers 0, or the first status of a deletion or of
// the Form update that failed (the rest is still removed).
STATUS RemoveStoredFormFields(LSXLsiSession* session, NOTEHANDLE note, const char* options,
                              int keepMailFields);
