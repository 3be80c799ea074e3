// The HTML import's entry points: a file, a text in memory, or the HTML a rich-text field
// holds as text, converted into records at the pass's position in the item being rewritten.
//
// Each driver builds an ImportContext from the caller's options, has the source parsed
// (import/parse.h), converts the tree (import/tree.h) and closes everything. The records reach
// the item only when the conversion succeeded; the note items the import writes (TitleField=,
// StoreMetaData=, $DelayedImages) are written only when the driver answers 0.
//
// Answers: 0 converted (the cleaner's warnings do not count); 257 the cleaner counted errors,
// or the tree lost its integrity; 259 no input (a file that does not open, a null text or
// record list; the calling chunk gets the secondary code 20029); 263 out of memory; 14409
// tables nested more than nine deep; or the status that ended the conversion.
#pragma once

#include "platform/types.h"

struct ImportContext;
struct ProcessingContext;
struct RecordList;

// The secondary code of an import that found no input.
constexpr WORD kExtendedNoInput = 20029;

STATUS ImportHTMLFile(const char* path, const char* options, ProcessingContext* pass);
// `length` 0 means the text's own length. Mode 0 parses and converts; mode 1 parses and checks
// only (remote images, table depth, integrity) and frees the tree again. A caller's context is
// cleared and filled and is not freed (its tree and lexer are); null makes one for the call.
// A caller's `mime_parts` (the message's inline parts that "cid:" pictures name) is kept.
STATUS ImportHTMLText(const char* text, DWORD length, const char* options, ProcessingContext* pass,
                      ImportContext* import, int mode);
// The HTML held as text in `text` (copied: the field itself is not changed); `current` is the
// field's record list in which its pictures are looked up.
STATUS ImportHTMLField(const RecordList* text, const RecordList* current, const char* options,
                       ProcessingContext* pass);

// Installs the import's hook tables (gHtmlImportHooks, gRenderCssHooks.parseStyleSheet,
// gBuilderHooks.convertImportTextNode and importRecordAtHand). Called once at start-up.
void InstallImportHooks();
