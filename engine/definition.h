// Chunk definitions: the language that names a region of one rich-text item ("Table 2; Row 3;
// Column 1", "Inside Section 'Notes' 1", "Text Substr 'urgent' *"), its parsed form (a chain of
// chunkdef_info elements) and the printer that writes a chain back as text.
//
// Grammar, per element (elements are separated by ";", blanks are the character 32 only):
//   element  := "Everything" | [relation] kind [mode] [quoted] [numbers]
//   relation := Contains | Inside | Outside | Before | After | Start[s] [With] | End[s] [With]
//   mode     := Starts | Ends | Substr | ID | Name | Font | NotFont      (before a quoted text)
//   quoted   := 'text' | "text" | |text|       (the text keeps its case; it holds no ";")
//   numbers  := "*" | entry {"," entry}         entry := n | n-m
// Keywords compare without regard to case, as prefixes. An element that is one word must be
// "Everything"; Row and Column must follow a plain (Contains) Table, Row or Column element.
// A definition is at most kDefinitionMaxText characters, as given and as printed back (its
// normalised form), an element at most kChunkNumbers occurrence entries.
//
// A chain owns its elements and each element its match text. The definitional fields do not
// change after parsing (the chunk's target stepping shifts the last element's numbers; the
// engine refills fontSpec/fontMask at every pass). The match state is cleared by the engine at
// the start of every pass and kept by the matcher during it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/types.h"
#include "session/fonts.h"
#include "tolva/session.h"

// ChunkRelation.
constexpr WORD kRelationEverything = 1;
constexpr WORD kRelationContains = 2;
constexpr WORD kRelationInside = 3;
constexpr WORD kRelationOutside = 4;
constexpr WORD kRelationBefore = 5;
constexpr WORD kRelationAfter = 6;
constexpr WORD kRelationStartsWith = 7;
constexpr WORD kRelationEndsWith = 8;

// ChunkMatchMode.
constexpr WORD kMatchNone = 0;
constexpr WORD kMatchText = 1;
constexpr WORD kMatchStarts = 2;
constexpr WORD kMatchEnds = 3;
constexpr WORD kMatchSubstring = 4;
constexpr WORD kMatchId = 6;
constexpr WORD kMatchName = 7;
constexpr WORD kMatchFont = 8;
constexpr WORD kMatchNotFont = 9;

constexpr int kChunkNumbers = 100;
constexpr size_t kDefinitionMaxText = 4095;

struct chunkdef_info {
  // Definition.
  WORD relation;             // kRelation*
  WORD kind;                 // ChunkTargetKind (engine/kinds.h), 0 Everything
  int32_t numberCount;       // used entries of numbers; 0: every occurrence
  uint32_t numbers[kChunkNumbers];    // occurrence numbers, from 1
  uint32_t rangeEnds[kChunkNumbers];  // last occurrence of the range starting at numbers[i]; 0: none
  char* matchText;           // heap text in the case written, or null
  DWORD hasMatchText;
  WORD matchMode;            // kMatch*
  FontSpec fontSpec;         // Font / NotFont modes: matchText parsed at each pass
  FontSpecMask fontMask;
  chunkdef_info* next;

  // Match state (one pass).
  DWORD occurrence;          // targets counted; Row/Column: the number read from the cell
  DWORD finished;
  DWORD insideEntered;
  DWORD beginAtRecord;       // record number at which a recognised target begins; 0 none
  int32_t savedHotspotDepth;
  int32_t savedLayerDepth;
  int32_t savedTableNesting;
  int32_t savedLargeParagraph;
  int32_t savedBeginDepth;
  int32_t savedSectionDepth;
  // After Table n: the table nesting inside the wanted table once it has begun (0 before): a
  // table nested in it is no end of it.
  int32_t afterTableNesting;
  BYTE targetFont[4];        // StylizedText: the font id of its first text record
  chunkdef_info* activeNext;
  chunkdef_info* activePrev;
};

// Parses `text` into a new chain, or null when it is empty (or only semicolons) or not valid.
// `parent` (optional) is the element the new chain will follow: only consulted for the Row and
// Column rule. `singleTarget` (optional) is set to 1 when every element is a plain
// "Contains kind n" with one number and no range past it, else 0. Nothing is reported.
chunkdef_info* ParseChunkDefinition(LSXLsiSession* session, const chunkdef_info* parent,
                                    const char* text, DWORD* singleTarget = nullptr);
// Frees the chain from `chain` on, with the match texts. Null does nothing.
void FreeChunkDefinition(chunkdef_info* chain);
// A new element with the definitional fields of `element` (match text copied), unlinked.
chunkdef_info* CopyChunkElement(const chunkdef_info* element, bool withMatchText);
// The last element of a chain (null for null).
chunkdef_info* LastChunkElement(chunkdef_info* chain);
// True when the chain is the single element "Everything" (or null: a chunk without a chain
// covers the whole item).
bool IsWholeItemDefinition(const chunkdef_info* chain);

// The chain as definition text: "Table 2; Row 1,3-5", "Inside Section *",
// "Text Substring \"abc\" 1". A null chain prints "Everything". The text parses back into an
// equal chain. A quoted text is written in double quotes, or in the first of apostrophe and
// vertical bar that it does not hold.
std::string PrintChunkDefinition(const chunkdef_info* chain);

