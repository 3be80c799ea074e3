// Field methods: RemoveFields (one engine pass of 2430).
#include <cstring>

#include "engine/fields.h"
#include "tolva/rtchunk.h"

// A zero length means the spec is null-terminated and gets measured; Status is cleared so an
// earlier failure isn't returned.
WORD TolvaRTChunk::RemoveFields(const char* fieldSpec, WORD length) {
  if (fieldSpec && length == 0) length = static_cast<WORD>(std::strlen(fieldSpec));
  Status = 0;
  AlterRichText(kActionRemoveFields, length, 0, 0, 0, fieldSpec, nullptr, nullptr, nullptr);
  return Status;
}
