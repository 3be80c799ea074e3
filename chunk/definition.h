// Parsed chunk definitions, to the extent the rich-text item needs them: the whole-item
// definition "Everything", which every connected item holds as its own chunk.
//
// A definition parses into a chain of chunkdef_info elements. The first WORD of an element is
// its relation; the whole-item definition has relation 1. The full definition language
// (relations, target kinds, occurrences, match texts) belongs to the alteration engine, which
// takes over these declarations when it arrives.
#pragma once

#include "platform/types.h"
#include "tolva/session.h"

// Relations.
constexpr WORD kRelationEverything = 1;

struct chunkdef_info {
  WORD relation;           // kRelationEverything for the whole item
  WORD targetKind;         // 0: the item itself
  char* matchText;         // heap text, or null
  chunkdef_info* next;
};

// The definition text of the whole item.
constexpr char kWholeItemDefinition[] = "Everything";

// A new chain for `text`, or null when the text is not a definition this build reads. Blanks
// around the text are ignored and the word compares without regard to case. `parent`,
// `unused` and `parseArea` are accepted for the engine's fuller parser and not read.
chunkdef_info* ParseChunkDefinition(LSXLsiSession* session, chunkdef_info* parent, int unused,
                                    const char* text, void* parseArea);
// Frees every element of the chain and its match texts. Null does nothing.
void FreeChunkDefinition(chunkdef_info* chain);
// True when the chain is the whole-item definition.
bool IsWholeItemDefinition(const chunkdef_info* chain);
