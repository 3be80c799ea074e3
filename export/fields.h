// The field table of a collection export: which items, formulas, pseudo items and chunk
// properties a run writes for every document, under which output names, as which types and
// within which limits.
//
// A table has four sections of at most 1,000 rows: Main (the item list, or "Main"
// definitions, or the names gathered from the first documents), Prnt, Resp and Link (the
// linked-item list or "Link" definitions). Every text a row points to is a tracked copy owned
// by the table; FreeFieldTable releases them and stops every started formula.
//
// Item lists. A comma-separated text; each entry is
//   - an item name, optionally followed by "[chunk definition$property;...:argument]" and a
//     marker block "{...}";
//   - a formula (anything holding "@", a quote, an operator or parentheses), compiled once;
//   - a pseudo item beginning "#" or "!" (#DBName, #DBPath, #DBFullPath, #UNID, #Responses);
// and may end in "=Output name". Marker letters: A array, B boolean, C raw (CDATA in XML),
// H/M rich text as HTML/MIME, N[min][;max] number, O object, P store in the document as a
// "$$" item, R values only, S/T[n] trimmed to n characters. Output names are made valid for
// the format: JSON and XML names split a group at "/" ("g/x" writes x inside object or
// element g); CSV names keep letters, digits, "$", "_" and "!".
//
// Item definitions. Text items of a definition note: "<P><n>Name", "<P><n>Type",
// "<P><n>Len" and "<P><n>Formula" for the prefixes Main, Prnt, Resp and Link and n from 1.
#pragma once

#include "platform/formula/formula.h"
#include "platform/types.h"
#include "tolva/session.h"

namespace exporter {

// Bits of ExportField::flags. The letters are the item list's markers.
enum ExportFieldFlags : DWORD {
  kKindKnown = 0x1,           // the item's type has been settled
  kRichText = 0x2,            // rich text or a MIME part, rendered
  kFileWritten = 0x4,         // written to its own file for the current document
  kHasChunk = 0x8,            // a chunk definition is given
  kCountTargets = 0x10,       // "#": the number of targets of a kind in the chunk
  kChunkProperty = 0x20,      // "$" or "%": a chunk property
  kNumericProperty = 0x40,    // "%": the property is read as a number
  kPseudo = 0x80,             // "#..." or "!..."
  kNumber = 0x100,            // N, Integer, Salary: a number within minimum and maximum
  kTrimmed = 0x200,           // T, S, Trimmed: cut to `length`; rich text as plain text
  kBoolean = 0x400,           // B, Boolean: written as true or false
  kMimeRender = 0x1000,       // M
  kNoMimeRender = 0x2000,     // H
  kStoreInNote = 0x10000,     // P, "$$" definitions: stored in the document, not written
  kLiteral = 0x20000,         // Literal: the value is the argument
  kCdata = 0x100000,          // C: no HTML escaping; a CDATA section in XML
  kDeclared = 0x200000,       // named by a list or a definition (not gathered)
  kChunkFormula = 0x400000,   // a formula using @ChunkStr( or @ChunkNum(
  kArray = 0x800000,          // A, Array
  kObject = 0x1000000,        // O, Object, or sub-properties
  kValuesOnly = 0x2000000,    // R
};

constexpr double kNoMinimum = -9999999.1;
constexpr double kNoMaximum = 9999999.1;
constexpr DWORD kMaxValueLength = 65341;
constexpr WORD kMaxFieldRows = 1000;

struct ExportField {
  char* name;          // item name; "Formula<n>"; a chunk formula's text; a pseudo item's text
  HCOMPUTE formula;    // started computation of a compiled formula, or 0
  char* label;         // output name when it differs from `name`
  char* chunkDef;      // bracketed chunk definition
  char* property;      // chunk property or target kind after "#", "%" or "$"
  char* subProperties[5];
  char* argument;      // text after ":" in the brackets; a Literal's value
  char* endMarker;
  char* startMarker;
  char* group;         // the part of the output name before "/"
  DWORD length;        // maximum value length, 0 for none
  double minimum;
  double maximum;
  DWORD flags;         // ExportFieldFlags

  // The output name: the label, else the name (never null).
  const char* Key() const { return label ? label : name ? name : ""; }
};

enum FieldSection : WORD { kMainRows = 0, kParentRows = 1, kResponseRows = 2, kLinkRows = 3 };

struct ExportFieldTable {
  LSXLsiSession* session;
  WORD counts[4];
  ExportField rows[4][kMaxFieldRows];
  DWORD systemItems;      // "$" items wanted (SystemFields=, or a "$" item in the list)
  DWORD richTextItems;    // rich-text and MIME items wanted (RichTextFields=)
  WORD format;            // the run's ExportFormat word
};

// A zero-filled table in tracked memory, or null. The owner frees it with FreeFieldTable and
// then DestroyFieldTable (which calls FreeFieldTable itself when needed).
ExportFieldTable* NewFieldTable(LSXLsiSession* session, WORD format);
void DestroyFieldTable(ExportFieldTable* table);

// Parses `list` into `rows` (at most 1,000) for the format (its low byte). Answers 0; 1028 for
// a null or empty list or missing outputs; 257 for a refused list (for a key used twice in a
// JSON run the text "Identifer '%s' may not be used twice in item list." is left in the
// session's textSlot2); 263 when memory runs out. *systemItems (may be null) is set to 1 when
// an entry names a "$" item.
STATUS ParseItemList(LSXLsiSession* session, WORD format, const char* list, WORD* count,
                     ExportField* rows, DWORD* systemItems);

// Reads the definitions prefix1, prefix2, ... (numbers from `first` while below `end` and
// below 1,000) of `note` into `rows`. Answers 0; 1028 for a bad prefix or missing outputs;
// 263 when memory runs out.
STATUS LoadItemDefinitions(LSXLsiSession* session, NOTEHANDLE note, const char* prefix,
                           WORD first, WORD end, WORD format, WORD* count, ExportField* rows);

// The item-scan callback: adds the item's name to the Main rows in sorted order (ITEMSCANPROC
// shape; `context` is the table). Answers 0, or 263 when a name cannot be copied.
STATUS CollectItemName(WORD spare, WORD itemFlags, char* name, WORD nameLength, void* value,
                       DWORD valueLength, void* context);

// Types the undecided Main rows by the items of `note`: rich text and MIME parts set
// kRichText; any found type sets kKindKnown.
STATUS MarkRichTextItems(NOTEHANDLE note, ExportFieldTable* table);

// Releases every row text and stops every started formula. 257 for a null table or session.
STATUS FreeFieldTable(ExportFieldTable* table);

// The output name made valid for the format (JSON, XML, other); `group` (may be null) receives
// the group of a JSON or XML name. Exposed for the tests.
void MakeOutputName(LSXLsiSession* session, WORD format, const char* text, size_t length,
                    char* name, size_t nameSize, char* group, size_t groupSize);

}  // namespace exporter
