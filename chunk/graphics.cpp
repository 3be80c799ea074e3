// Graphic and attachment methods: each is one engine pass of the family's code
// (engine/graphics.cpp); counters come back through the session's answer slots.
#include <cstring>

#include "engine/actions.h"
#include "engine/answers.h"
#include "engine/graphics.h"
#include "platform/status.h"
#include "records/emitter.h"
#include "tolva/rtchunk.h"

namespace {

// Sets the process-wide fix-up flag (structure rules off) for the length of one pass.
class FixupModeScope {
 public:
  FixupModeScope() : saved_(FixupMode) { FixupMode = 1; }
  ~FixupModeScope() { FixupMode = saved_; }
  FixupModeScope(const FixupModeScope&) = delete;
  FixupModeScope& operator=(const FixupModeScope&) = delete;

 private:
  DWORD saved_;
};

}  // namespace

WORD TolvaRTChunk::AppendImportFile(const char* path, const char* fileType) {
  Status = 0;
  if (!session || !session->globals) return ERR_BAD_ARG;
  // The preparing pass leaves the item's highest paragraph id for the import to number above.
  AnswerPabId(session) = 0;
  AlterRichText(action::kPrepareAppend, 3, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  if (Status) return Status;
  AlterRichText(action::kAppendImportFile, AnswerPabId(session), 0, 0, 0, path, fileType, nullptr,
                nullptr);
  return Status;
}

WORD TolvaRTChunk::InsertImportFile(const char* path, const char* fileType) {
  AppendMode = 0;
  WORD status = AppendImportFile(path, fileType);
  AppendMode = 1;
  return status;
}

void TolvaRTChunk::ConvertBitmaps(const char* properties) {
  Status = 0;
  // Graphics stored as attachments ("S") are not restored here: the GraphicStorage action
  // is not part of this build.
  if (properties && *properties && !std::strchr(properties, 'B')) return;
  AlterRichText(action::kConvertBitmaps, 0, 0, 0, 0, properties, nullptr, nullptr, nullptr);
}

WORD TolvaRTChunk::FixupGraphics(WORD mode, const char* properties) {
  Status = 0;
  if (!session || !session->globals) return 0;
  AnswerValue(session) = 0;
  AnswerValue2(session) = 0;
  {
    FixupModeScope scope;
    AlterRichText(action::kFixupGraphics, mode, 0, 0, 0, properties, nullptr, nullptr, nullptr);
  }
  return static_cast<WORD>(AnswerValue(session));
}

WORD TolvaRTChunk::VerifyGraphics(WORD mode) {
  Status = 0;
  if (!session || !session->globals) return 0;
  AnswerValue(session) = 0;
  {
    FixupModeScope scope;
    AlterRichText(action::kVerifyGraphics, mode, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  }
  return static_cast<WORD>(AnswerValue(session));
}
