#include "tolva/rtchunk.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "chunk/definition.h"
#include "item/append.h"
#include "item/fonts.h"
#include "item/rtitem.h"
#include "platform/status.h"
#include "session/fontid.h"
#include "session/fonts.h"
#include "tolva/rtitem.h"

namespace {
constexpr WORD kExtendedBadArgument = 20017;
}

TolvaRTChunk::TolvaRTChunk(LSXLsiSession* s, TolvaRTItem* i)
    : session(s),
      item(i),
      nextChunk(nullptr),
      definitionText(nullptr),
      unzoomedDefinitionText(nullptr),
      lastKind(0),
      status(0),
      extendedStatus(0),
      appendInsert(0),
      AccentSensitive(1),
      CaseSensitive(0),
      RegularExpression(0),
      SearchWordBoundaries(0),
      SetImpliedProperties(0),
      TextWildcards(0),
      EventRetshort1(0),
      eventRetStrings{},
      state(new (std::nothrow) ChunkState{}),
      repeatFlag(0),
      fieldSlots{} {
  InstallItemHooks();
  if (session) session->AddToRTCHUNKList(this);
}

TolvaRTChunk::~TolvaRTChunk() {
  if (session) session->RemoveFromRTCHUNKList(this);
  delete[] definitionText;
  delete[] unzoomedDefinitionText;
  for (int n = 1; n <= 6; ++n) CleanupEventRetString(n);
  if (state) {
    FreeChunkDefinition(state->definition);
    delete[] state->matchBuffer;
    delete state;
    state = nullptr;
  }
  if (item && item->chunk == this) item->chunk = nullptr;
}

void TolvaRTChunk::CalculateDefinition(chunkdef_info* chain, char* buffer) {
  if (!buffer) return;
  buffer[0] = 0;
  if (IsWholeItemDefinition(chain)) std::snprintf(buffer, 256, "%s", kWholeItemDefinition);
}

void TolvaRTChunk::CleanupEventRetString(int number) {
  if (number < 1 || number > 6) return;
  delete[] eventRetStrings[number - 1];
  eventRetStrings[number - 1] = nullptr;
}

WORD TolvaRTChunk::AppendText(const char* text, WORD length, const char* fontSpec) {
  status = 0;
  if (!item || !item->state || !item->IsConnected) {
    extendedStatus = kExtendedBadArgument;
    return status = ERR_BAD_ARG;
  }
  if (!state || !IsWholeItemDefinition(state->definition)) {
    extendedStatus = kExtendedBadArgument;
    return status = ERR_BAD_ARG;
  }
  if (!text) text = "";
  DWORD n = length ? length : static_cast<DWORD>(std::strlen(text));

  // The run takes the item's current text style, changed as the font text asks.
  BYTE header[8];
  std::memcpy(header, item->state->currentTextStyle, sizeof header);
  if (fontSpec && *fontSpec) {
    ItemFaceLookup faces(item);
    FontSpec spec{};
    FontSpecMask mask{};
    if (ParseFontSpec(fontSpec, nullptr, &faces, &spec, nullptr, &mask, nullptr) == 0) {
      FontId font = FontIdFromBytes(header + 4);
      ApplyFontChange(&font, nullptr, nullptr, spec, mask);
      FontIdToBytes(font, header + 4);
    }
  }
  status = AppendTextToItem(item, text, n, header, false);
  if (status && item) item->status = status;
  return status;
}
