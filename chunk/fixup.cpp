// Fixup: one pass of action 2828 with the emitter's fix-up mode on.
#include "engine/answers.h"
#include "records/emitter.h"
#include "session/propstring.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace {

// Zeroes the session's two answer values, runs the engine pass chosen by mode, and returns the
// first answer narrowed to a WORD.
constexpr WORD kFixupAction = 2828;
constexpr WORD kChangeDoclinks = 2362;

// The emitter tolerates broken structure while this lives.
struct FixupModeOn {
  DWORD saved = FixupMode;
  FixupModeOn() { FixupMode = 1; }
  ~FixupModeOn() { FixupMode = saved; }
};

}  // namespace

WORD TolvaRTChunk::Fixup(WORD mode, const char* options) {
  if (!session || !session->globals) return 0;
  AnswerValue(session) = 0;
  AnswerValue2(session) = 0;
  if (mode == 10) {
    AlterRichText(kChangeDoclinks, kFixupAction, 0, 0, 0, options, nullptr, nullptr, nullptr);
  } else if (mode != 13) {
    // Lives to the end of this branch, so the mode 13 follow-up pass runs under it too.
    FixupModeOn on;
    AlterRichText(kFixupAction, mode, 0, 0, 0, options, nullptr, nullptr, nullptr);
    char scratch[kSessionTextSlotSize];
    // Mode 13 runs only from here, after a successful mode 11 pass; a caller passing 13 gets 0.
    if (mode == 11 && Status == 0 && options &&
        GetPropertyYesNo(options, "EliminateCheckmarkList=", scratch, false)) {
      item->Commit();
      AlterRichText(kFixupAction, 13, 0, 0, 0, options, nullptr, nullptr, nullptr);
    }
  }
  return static_cast<WORD>(AnswerValue(session));
}
