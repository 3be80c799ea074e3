/*
 * Maps an action code to the family that serves it and lets a family tell whether its pass was
 * committed. The lookup asks the rows of a fixed table in turn. The other two functions work as a
 * pair around the commit: a family's finish hook keeps a snapshot of the pass's and item's status,
 * and its release hook compares the item against it.
 */
#include "engine/families.h"

#include "platform/status.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

// A const object at namespace scope has internal linkage by default, so the defining file must say
// extern as well or the link fails.
extern const ActionFamily kGraphicFamily;     // graphics.cpp
extern const ActionFamily kStatisticsFamily;  // statistics.cpp
extern const ActionFamily kRegexFamily;       // regex.cpp
extern const ActionFamily kLinkMatchFamily;   // linkmatch.cpp
extern const ActionFamily kHtmlFamily;        // html_actions.cpp
extern const ActionFamily kTextRunFamily;     // text_runs.cpp
extern const ActionFamily kRemovalFamily;     // removal.cpp
extern const ActionFamily kParagraphFamily;   // paragraph_family.cpp
extern const ActionFamily kTableFamily;       // table_family.cpp
extern const ActionFamily kFixupFamily;       // fixup.cpp
extern const ActionFamily kCellFamily;        // cell_family.cpp
extern const ActionFamily kElementFamily;     // elements.cpp
extern const ActionFamily kInsertedFamily;    // inserted.cpp
extern const ActionFamily kHotspotPropertyFamily;  // hotspot_properties.cpp
extern const ActionFamily kMakeLinkFamily;    // links_make.cpp
extern const ActionFamily kDoclinkFamily;     // doclinks.cpp
extern const ActionFamily kLinkRemovalFamily; // link_removal.cpp
extern const ActionFamily kFieldFamily;       // fields.cpp
extern const ActionFamily kWikiFamily;        // wiki.cpp
extern const ActionFamily kEditorZipFamily;   // editor_zip.cpp
extern const ActionFamily kRenderedNoteFamily;  // rendered_note.cpp
extern const ActionFamily kTablePropsFamily;  // table_props.cpp
extern const ActionFamily kTargetPropsFamily; // target_props.cpp
extern const ActionFamily kSortFamily;        // sort.cpp

namespace {

// A new family needs its declaration above and a row here. Order matters only if two rows serve
// the same code: the earlier one wins.
const ActionFamily* const kFamilies[] = {
    &kGraphicFamily,
    &kStatisticsFamily,
    &kRegexFamily,
    &kLinkMatchFamily,
    &kHtmlFamily,
    &kTextRunFamily,
    &kRemovalFamily,
    &kParagraphFamily,
    &kTableFamily,
    &kFixupFamily,
    &kCellFamily,
    &kElementFamily,
    &kInsertedFamily,
    &kHotspotPropertyFamily,
    &kMakeLinkFamily,
    &kDoclinkFamily,
    &kLinkRemovalFamily,
    &kFieldFamily,
    &kWikiFamily,
    &kEditorZipFamily,
    &kRenderedNoteFamily,
    &kTablePropsFamily,
    &kTargetPropsFamily,
    &kSortFamily,
};

}  // namespace

const ActionFamily* FindActionFamily(WORD code) {
  for (const ActionFamily* family : kFamilies)
    if (family->serves(code)) return family;
  return nullptr;
}

// Without a chunk or item the item status is noted as NOERROR; PassCommitted then answers false
// because it needs an item.
PassOutcome NotePassOutcome(const ProcessingContext* c, STATUS status) {
  const TolvaRTItem* item = c->chunk ? c->chunk->item : nullptr;
  return PassOutcome{status, item ? item->status : STATUS(NOERROR)};
}

// An item status that was already set when finish ran does not count as a failed commit; only a
// change since then does. If finish never ran, the default 257 makes this false.
bool PassCommitted(const ProcessingContext* c, const PassOutcome& outcome) {
  const TolvaRTItem* item = c->chunk ? c->chunk->item : nullptr;
  return outcome.finished == NOERROR && item && item->status == outcome.itemStatus &&
         item->CacheRecords != 1;
}
