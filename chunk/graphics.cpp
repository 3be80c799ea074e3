// Graphic and attachment methods: each is one engine pass of the family's code
// (engine/graphics.cpp); counters come back through the session's answer slots.
#include <strings.h>

#include <cstring>

#include "chunk/chunk.h"

#include "engine/actions.h"
#include "engine/answers.h"
#include "engine/graphics.h"
#include "platform/item.h"
#include "platform/status.h"
#include "records/emitter.h"
#include "session/propstring.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace {

// Turns calls about graphics, attachments and imported files into AlterRichText passes, each
// chosen by an action code. A pass reports failure in the chunk's Status and leaves its counters
// or text in slots of the shared session. Methods that read such a slot therefore clear it just
// before the pass, so that an earlier call's answer cannot be taken for a new one. Returned
// strings point into the session, and a later call can overwrite them.
constexpr DWORD kDefaultEncodedMaximum = 4096;
constexpr DWORD kLargestEncodedMaximum = 65341;
constexpr DWORD kSmallestEncodedMaximum = 128;

// Sets the process-wide fix-up flag (structure rules off) for the length of one pass.
class FixupModeScope {
 public:
  // The earlier value is saved, not assumed to be zero, so a scope nested in another leaves the
  // flag set until the outer one ends.
  FixupModeScope() : saved_(FixupMode) { FixupMode = 1; }
  ~FixupModeScope() { FixupMode = saved_; }
  FixupModeScope(const FixupModeScope&) = delete;
  FixupModeScope& operator=(const FixupModeScope&) = delete;

 private:
  DWORD saved_;
};

// One pass of `code` with the call's properties lent to the session for its length.
WORD PassWithProperties(TolvaRTChunk* chunk, WORD code, DWORD arg1, const char* text2,
                        const char* properties) {
  chunk->Status = 0;
  // Without a session no pass runs and the result is 0, the same value as success.
  if (!chunk->session || !chunk->session->globals) return 0;
  CallProperties call(chunk->session);
  call.Set(properties);
  chunk->AlterRichText(code, arg1, 0, 0, 0, nullptr, text2, nullptr, nullptr);
  return chunk->Status;
}

}  // namespace

WORD TolvaRTChunk::AppendImportFile(const char* path, const char* fileType) {
  Status = 0;
  if (!session || !session->globals) return ERR_BAD_ARG;
  // The preparing pass leaves the item's highest paragraph id for the import to number above.
  AnswerPabId(session) = 0;
  AlterRichText(action::kPrepareAppend, 3, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  // A failed preparation ends the call here, because the import takes its base paragraph id from
  // that pass's answer.
  if (Status) return Status;
  AlterRichText(action::kAppendImportFile, AnswerPabId(session), 0, 0, 0, path, fileType, nullptr,
                nullptr);
  return Status;
}

WORD TolvaRTChunk::InsertImportFile(const char* path, const char* fileType) {
  // Zero asks for writing at the chunk's start instead of its end. Afterwards the mode is 1,
  // whatever it was before the call.
  AppendMode = 0;
  WORD status = AppendImportFile(path, fileType);
  AppendMode = 1;
  return status;
}

void TolvaRTChunk::ConvertBitmaps(const char* properties) {
  Status = 0;
  // Null or empty properties select both steps; "S" alone runs the first, "B" alone the second,
  // and "SB" both. Testing this first also keeps strchr from receiving null.
  const bool any = !properties || !*properties;
  // "S": graphics kept as attachments come back into the rich text first.
  if ((any || std::strchr(properties, 'S')) && item && item->hNote &&
      NSFItemIsPresent(item->hNote, "$FILE", 5))
    AlterRichText(action::kGraphicStorage, action::kExportGraphic, 0, 0, 0, "inline", nullptr,
                  nullptr, nullptr);
  if (!any && !std::strchr(properties, 'B')) return;
  // Clears the first step's result, so Status then describes the bitmap conversion alone.
  Status = 0;
  AlterRichText(action::kConvertBitmaps, 0, 0, 0, 0, properties, nullptr, nullptr, nullptr);
}

const char* TolvaRTChunk::ExportGraphic(const char* path, const char* formatOverride) {
  if (!path) {
    Status = ERR_BAD_ARG;
    return nullptr;
  }
  Status = 0;
  if (!session || !session->globals) return nullptr;
  // The empty string requests both conversion steps, so the export runs on rich text that already
  // holds its attached graphics.
  ConvertBitmaps("");
  if (Status) return nullptr;
  AnswerText(session, 1)[0] = 0;
  AlterRichText(action::kExportGraphic, 0, 0, 0, 0, path, formatOverride, nullptr, nullptr);
  return Status == 0 ? AnswerText(session, 1) : nullptr;
}

WORD TolvaRTChunk::ResetGraphicDimensions(int mode, const char* properties) {
  return PassWithProperties(this, action::kResetGraphicDimensions, static_cast<DWORD>(mode),
                            nullptr, properties);
}

WORD TolvaRTChunk::RefreshAttachmentIcon(int mode, const char* properties) {
  return PassWithProperties(this, action::kRefreshAttachmentIcon, static_cast<DWORD>(mode),
                            nullptr, properties);
}

WORD TolvaRTChunk::RenameAttachment(const char* displayName, int layout, const char* properties) {
  return PassWithProperties(this, action::kRenameAttachment, static_cast<DWORD>(layout),
                            displayName ? displayName : "", properties);
}

WORD TolvaRTChunk::RenameAttachment(const char* displayName, const char* properties) {
  // The layout is 0 only for a HorizIcon value of "yes" in any letter case; "no", a missing
  // property or null properties give 1.
  char value[kPropertyValueSize] = "";
  const bool horizontal = properties && GetPropertyValue(properties, "HorizIcon=", value) &&
                          strcasecmp(value, "yes") == 0;
  return RenameAttachment(displayName, horizontal ? 0 : 1, properties);
}

const char* TolvaRTChunk::GetEncodedValue(WORD maximum, WORD object, WORD encoding) {
  ExtendedCode = 0;
  if (!session || !session->globals) return nullptr;
  session->returnBuffer[0] = 0;
  session->returnLength = 0;
  // Zero selects the default and large values are capped: 0 becomes 4096 and 65535 becomes 65341.
  // A small request such as 100 is refused with null, not raised to 128.
  DWORD limit = maximum == 0 ? kDefaultEncodedMaximum : maximum;
  if (limit > kLargestEncodedMaximum) limit = kLargestEncodedMaximum;
  if (limit < kSmallestEncodedMaximum) return nullptr;
  AlterRichText(action::kGetEncodedValue, limit, object == 1 ? 1 : 0,
                encoding == 1 || encoding == 2 ? encoding : 0, 0, nullptr, nullptr, nullptr,
                nullptr);
  // The length decides whether there is a result, so a pass that produced nothing yields null and
  // not an empty string.
  return session->returnLength ? session->returnBuffer : nullptr;
}

WORD TolvaRTChunk::ExtractOLEFile(const char* path, const char*) {
  // OLE objects are not extracted here: their storage has no reader on this platform.
  Status = path ? ERR_NOT_SUPPORTED : ERR_BAD_ARG;
  return Status;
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
  // This is the pass's counter, not a status; callers must look at Status to learn of a failure.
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
