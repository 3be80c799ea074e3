// The parse drivers: one source (a file, a text in memory, the text of a rich-text field) into
// a repaired parse tree held by the import context (`lexer`, `document`). Each driver resets
// the cleaner, sets its options from the keywords of its option string, decides the source's
// character set (import/encoding.h), parses, checks the tree, runs the clean-up passes in the
// driver's order and fits the document type.
//
// Keywords (whole words, any case): indent, xml, asxml / asxhtml, omit, upper, clean, numeric,
// change, errors (the cleaner only reports: nothing is converted), quiet, slides, raw;
// Wrap=n; CharEncoding= (raw, ascii, latin1, utf8, iso2022, mac, or any set the platform
// knows) and Charset= (on the text driver; also from MimeCharsetOptions).
//
// Answers: 0; 257 a tree that lost its integrity ("Panic - HTML tree has lost its
// integrity"); 259 no input; 263 out of memory; 14409 a table with content nested inside nine
// others ("%s: HTML import aborted due to unsupported deeply nested tables").
#pragma once

#include <string>

#include "html/types.h"
#include "platform/types.h"

struct ImportContext;
struct ProcessingContext;
struct RecordList;

// The character-set option text the MIME reading leaves for the text driver (a property
// string holding Charset=, or empty).
extern std::string MimeCharsetOptions;

// The most bytes of a page file the import reads: a larger page (or one that never ends, a
// pipe or /dev/zero) is refused with 1033 and a message naming it.
constexpr long long kPageLimit = 64ll << 20;
STATUS ParseHtmlFile(const char* path, const char* options, ImportContext* import);
// `length` 0 means the text's own length. With `checks`, remote images mark the note
// ("$DelayedImages", queued) and deep tables answer 14409.
STATUS ParseHtmlText(const char* text, DWORD length, const char* options, bool checks,
                     ImportContext* import, ProcessingContext* pass);
// The HTML held as text in the records of `text` (translated from LMBCS); pass-through runs
// are marked first when the context's options ask for it (MarkPassthruHTML=Yes).
STATUS ParseHtmlField(const RecordList* text, const RecordList* current, const char* options,
                      ImportContext* import);
STATUS ParseXmlText(const char* text, DWORD length, const char* options, ImportContext* import);
STATUS ParseXmlFile(const char* path, const char* options, ImportContext* import);

// An img whose src begins "http:" or "https:" (any case) at or below the node or a following
// sibling.
bool HasRemoteImages(const html::html_node* node);
// A node with children lying deeper than `limit` tables (0 means 8), walking the node, its
// following siblings and their descendants.
bool HasDeeplyNestedTables(const html::html_node* node, int limit, int depth);

// The cleaner's error count of the parse (its lexer), 0 without one.
uint32_t ParseErrors(const ImportContext* import);
