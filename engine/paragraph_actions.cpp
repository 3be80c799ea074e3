// The pass's paragraph change (engine/paragraph_actions.h).
#include "engine/paragraph_actions.h"

#include <cstring>

#include "engine/engine.h"
#include "item/paragraph_change.h"
#include "records/builder_support.h"
#include "records/le.h"
#include "tolva/rtitem.h"

// Parses a paragraph change into the pass's context once, then replays it on one definition after
// another. PrepareParagraphChange has to run first, because ApplyPassParagraphChanges takes its
// image, flag masks, list bits and margin shifts from the fields filled there. The byte-image form
// wraps the struct form and is what the builders reach through gBuilderHooks.
void PrepareParagraphChange(ProcessingContext* c, TolvaRTItem* item, const char* text,
                            const char* second) {
  _CDPABDEFEXT change{};
  _CDPABDEFEXT criteria{};
  item->ParseParagraphString(text ? text : "", second, &change, &criteria, &c->flagsAdd,
                             &c->flagsRemove, &c->flags2Add, &c->flags2Remove, &c->flags3Add,
                             &c->flags3Remove, &c->changeListSet, &c->criteriaListSet,
                             &c->changeListClear, &c->criteriaListClear, &c->shiftLeftOffset,
                             &c->shiftRightOffset, &c->shiftLeftPercent, &c->shiftRightPercent,
                             c->changeGiven, c->criteriaGiven);
  std::memcpy(c->paragraphChange, &change, kPabImageSize);
  std::memcpy(c->paragraphCriteria, &criteria, kPabImageSize);
}

void ApplyPassParagraphChanges(_CDPABDEFEXT* def, const ProcessingContext* c) {
  // The change image is copied: ApplyParagraphChanges reads it while it writes the target.
  _CDPABDEFEXT change{};
  std::memcpy(&change, c->paragraphChange, kPabImageSize);
  // The stored criteria are not tested here; a caller that must honour them does so first, as
  // Restyle does. The casts keep the low 16 bits, so a shift of -720 would travel as 64816.
  const ParagraphChange pc{&change,
                           c->flagsAdd,
                           c->flagsRemove,
                           c->flags2Add,
                           c->flags2Remove,
                           c->flags3Add,
                           c->flags3Remove,
                           static_cast<WORD>(c->changeListSet),
                           static_cast<WORD>(c->changeListClear),
                           static_cast<WORD>(c->shiftLeftOffset),
                           static_cast<WORD>(c->shiftRightOffset),
                           static_cast<WORD>(c->shiftLeftPercent),
                           static_cast<WORD>(c->shiftRightPercent),
                           c->changeGiven,
                           c->setImpliedProperties != 0,
                           false};
  // References find a definition by its id, so it is put back after the change; a copy gets its
  // new id later, in WriteDefinition.
  const WORD id = def->id;
  ApplyParagraphChanges(def, pc);
  def->id = id;
}

void ApplyPassParagraphChangesToImage(BYTE* image, ProcessingContext* c) {
  if (!image || !c) return;
  _CDPABDEFEXT def{};
  // Reads and later writes back the full kPabImageSize bytes, so a shorter definition must sit in
  // a buffer of that size.
  std::memcpy(&def, image, kPabImageSize);
  ApplyPassParagraphChanges(&def, c);
  std::memcpy(image, &def, kPabImageSize);
}

void InstallEngineHooks() {
  // The element builders restyle the definitions they write by the pass's paragraph change.
  gBuilderHooks.applyParagraphChanges = ApplyPassParagraphChangesToImage;
}
