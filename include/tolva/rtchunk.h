// The rich-text chunk: a region of one rich-text item, named by a chunk definition. A chunk is
// bound to its item, registered with the session, and destroyed by its item (or by the
// session's teardown).
//
// This is the part of the class that the item needs: construction and destruction, the
// definition texts and the parsed definition, the status fields, the six event return texts,
// the search settings and appending text at the end of the whole item. Definitions other than
// the whole item ("Everything") and the alteration methods come with the chunk interface and
// the alteration engine.
//
// The public fields are read and written by host bindings: their order and meaning are fixed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/types.h"
#include "tolva/session.h"

class TolvaRTItem;
struct chunkdef_info;

// The chunk's working state.
struct ChunkState {
  chunkdef_info* definition = nullptr;  // the parsed definition chain, owned
  char* matchBuffer = nullptr;          // heap text, owned
};

// One of the five field-record slots the field builders fill.
struct ChunkFieldSlot {
  DHANDLE handle;
  void* data;
};

class TolvaRTChunk {
 public:
  LSXLsiSession* session;
  TolvaRTItem* item;
  TolvaRTChunk* nextChunk;          // session's chunk list
  char* definitionText;             // heap text, or null
  char* unzoomedDefinitionText;     // heap text, or null
  WORD lastKind;                    // target kind of the definition's last element
  WORD status;                      // status word of the last operation
  WORD extendedStatus;              // secondary code
  WORD appendInsert;                // 0 append, 1 insert
  WORD AccentSensitive;
  WORD CaseSensitive;
  WORD RegularExpression;
  WORD SearchWordBoundaries;
  WORD SetImpliedProperties;
  WORD TextWildcards;
  WORD EventRetshort1;
  char* eventRetStrings[6];         // heap texts, or null
  ChunkState* state;
  DWORD repeatFlag;
  ChunkFieldSlot fieldSlots[5];

  TolvaRTChunk(LSXLsiSession* session, TolvaRTItem* item);
  ~TolvaRTChunk();
  TolvaRTChunk(const TolvaRTChunk&) = delete;
  TolvaRTChunk& operator=(const TolvaRTChunk&) = delete;

  // Writes the chain's normalised definition text into `buffer` (at least 256 bytes).
  void CalculateDefinition(chunkdef_info* chain, char* buffer);
  // Frees event return text `number` (1 to 6); other numbers do nothing.
  void CleanupEventRetString(int number);
  // Appends the text at the end of the chunk in the item's current text style, changed by the
  // font spec when one is given. Only the whole-item chunk has an end here: any
  // other chunk answers 1028 with secondary code 20017.
  WORD AppendText(const char* text, WORD length, const char* fontSpec);
};
