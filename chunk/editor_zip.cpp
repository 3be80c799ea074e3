// Field editor switches, zip members and paragraph expansion: one engine pass each
// (engine/editor_zip.h).
#include <cstring>

#include "engine/answers.h"
#include "engine/editor_zip.h"
#include "platform/status.h"
#include "session/memory.h"
#include "tolva/rtchunk.h"

void TolvaRTChunk::ExpandPabDefs(const char* options) {
  Status = 0;
  AlterRichText(kActionExpandPabDefs, 0, 0, 0, 0, options, nullptr, nullptr, nullptr);
}

WORD TolvaRTChunk::SwitchRTFieldsToHTMLEditor(int mode, const char* properties, char* out) {
  if (!session || !session->globals) return ERR_FAILURE;
  sessionglobals_info* g = session->globals;
  char* const saved = g->currentProperties;
  char* lent = nullptr;
  if (properties && *properties) {
    lent = TOLVA_STRDUP(session, properties, 0);
    if (!lent) return ERR_MEMORY;
    g->currentProperties = lent;
  }
  AnswerText(session, 1)[0] = 0;
  Status = 0;
  AlterRichText(kActionSwitchToEditor, static_cast<DWORD>(mode), 0, 0, 0, nullptr, nullptr,
                nullptr, nullptr);
  g->currentProperties = saved;
  if (lent) TOLVA_FREE(session, lent);
  if (out) std::strcpy(out, AnswerText(session, 1));
  return Status;
}

WORD TolvaRTChunk::SwitchRTFieldToNotSaveAsMIME(const char* fieldName) {
  if (!fieldName || !*fieldName) return ERR_BAD_ARG;
  Status = 0;
  AlterRichText(kActionSwitchFromMime, static_cast<DWORD>(std::strlen(fieldName)), 0, 0, 0,
                fieldName, nullptr, nullptr, nullptr);
  return Status;
}

WORD TolvaRTChunk::AddImageToZip(zipstorage* archive, const char* memberName) {
  if (!archive || !memberName) return 0;
  Status = 0;
  AlterRichText(kActionImageToZip, kActionImageToZip, 0, 0, 0, memberName,
                reinterpret_cast<const char*>(archive), nullptr, nullptr);
  return Status;
}

WORD TolvaRTChunk::AddAttachmentsToZip(zipstorage* archive, const char* stem) {
  if (!archive || !stem) return 0;
  Status = 0;
  AlterRichText(kActionAttachmentsToZip, kActionAttachmentsToZip, 0, 0, 0, stem,
                reinterpret_cast<const char*>(archive), nullptr, nullptr);
  return Status;
}
