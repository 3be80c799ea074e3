#include "engine/graphics.h"

#include "attachments/repair.h"
#include "engine/answers.h"
#include "engine/engine.h"
#include "platform/status.h"
#include "records/records.h"
#include "records/signatures.h"
#include "tolva/rtchunk.h"

namespace {

constexpr WORD kSigPngSizes = 82;

// Graphic records that belong after a graphic header: met on their own, they are fragments of
// a picture nothing shows (a run of them is one fragment).
bool IsGraphicPart(WORD s) {
  return s == SIG_CD_IMAGEHEADER || s == SIG_CD_IMAGESEGMENT || s == kSigPngSizes ||
         s == SIG_CD_WINMETAHEADER || s == SIG_CD_WINMETASEG || s == SIG_CD_BITMAPHEADER ||
         s == SIG_CD_BITMAPSEGMENT || s == SIG_CD_COLORTABLE || s == SIG_CD_PATTERNTABLE ||
         s == SIG_CD_TRANSPARENTTABLE;
}

STATUS RepairGraphicsAction(WORD signature, DWORD* length, ProcessingContext* c) {
  LSXLsiSession* s = c->session;
  const bool repair = c->action == action::kFixupGraphics;
  if (signature == SIG_CD_GRAPHIC) {
    GraphicRepairPass pass;
    pass.session = s;
    pass.writer = &c->writer;
    pass.note = c->note;
    pass.repair = repair;
    pass.level = static_cast<WORD>(c->actionArg1);
    pass.graphic = c->currentNode;
    pass.headerNumber = static_cast<DWORD>(c->recordNumber);
    pass.skipThrough = &c->skipThroughRecord;
    pass.defects = &AnswerValue(s);
    pass.unfixable = &AnswerValue2(s);
    if (c->chunk) {
      pass.report = c->chunk->EventretString1;
      pass.reportOffset = &c->chunk->EventRetshort1;
    }
    STATUS st = RepairGraphic(pass);
    if (!repair) return st;
    // The repair wrote the graphic itself; a graphic it gave up on was written as it stood.
    *length = 0;
    return st == ERR_FAILURE ? NOERROR : st;
  }
  if (repair && IsGraphicPart(signature)) {
    // A fragment no graphic header holds: left out, counted once per fragment.
    const RecordNode* previous = PreviousLiveNode(c->currentNode);
    if (!previous || !IsGraphicPart(previous->signature)) ++AnswerValue(s);
    *length = 0;
  }
  return NOERROR;
}

}  // namespace

bool IsGraphicFamilyCode(WORD code) {
  return code == action::kFixupGraphics || code == action::kVerifyGraphics;
}

STATUS GraphicRecordAction(const BYTE*, WORD signature, DWORD* length, ProcessingContext* c) {
  switch (c->action) {
    case action::kFixupGraphics:
    case action::kVerifyGraphics:
      return RepairGraphicsAction(signature, length, c);
    default:
      return NOERROR;
  }
}
