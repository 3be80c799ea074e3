/*
 * Creates, resets and frees the record that holds one rendering's state, and answers lookups in
 * its option index. Release works in two layers: the render state is released first, and a full
 * cleanup goes on to the option texts, the output buffer and the image database. A context may
 * also be the one cached in the session's globals; cleanup then frees the block and empties the
 * slot, so each path that frees a context checks that slot first. Interned strings and the heap's
 * containers live only until the render state is released.
 */
#include "render/context.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "platform/notes.h"
#include "records/consolidate.h"
#include "render/css.h"
#include "render/heap.h"
#include "session/memory.h"
#include "session/session.h"

// Made on first use and deleted with the render state; a pointer into it, such as the style
// sheet's, must not be kept across a reset.
RenderHeap* Heap(RenderContext* c) {
  if (!c->heap) c->heap = new RenderHeap;
  return c->heap;
}

css_stylesheet* RenderStyleSheet(RenderContext* context) {
  return &Heap(context)->stylesheet;
}

RenderContext* NewRenderContext(LSXLsiSession* session) {
  auto* c = static_cast<RenderContext*>(TOLVA_ALLOC(session, sizeof(RenderContext), 1));
  if (!c) return nullptr;
  c->session = session;
  // Zero is a valid buffer offset, so "no open link" needs -1, which the zero fill cannot supply.
  c->autoLinkStart = -1;
  return c;
}

void ReleaseRenderLists(RenderContext* c) {
  if (!c) return;
  for (WORD i = 0; i < c->borderClassCount && i < kBorderClasses; ++i) {
    TOLVA_FREE(c->session, c->borderClassTexts[i]);
    c->borderClassTexts[i] = nullptr;
  }
  c->borderClassCount = 0;
  // The rule texts point into the pool freed below, so the rules have to go with it.
  c->ruleCount = 0;
  for (WORD i = 0; i < c->poolCount && i < kPoolStrings; ++i) {
    TOLVA_FREE(c->session, c->pool[i]);
    c->pool[i] = nullptr;
  }
  c->poolCount = 0;
}

// The result belongs to the pool: callers must not free it or use it after ReleaseRenderLists. A
// failed copy gives "" just as a full pool does, so a caller cannot tell either from empty text.
const char* InternString(RenderContext* c, const char* text) {
  if (!text) text = "";
  for (WORD i = 0; i < c->poolCount; ++i)
    if (std::strcmp(c->pool[i], text) == 0) return c->pool[i];
  if (c->poolCount >= kPoolStrings) return "";
  char* copy = TOLVA_STRDUP(c->session, text, 0);
  if (!copy) return "";
  c->pool[c->poolCount++] = copy;
  return copy;
}

namespace {

void FreeText(LSXLsiSession* s, char*& p) {
  if (p) TOLVA_FREE(s, p);
  p = nullptr;
}

}  // namespace

namespace {

// What the render state part of a context holds is released; `zero`: the part is cleared
// (a context about to be freed is not: clearing would only touch its pages).
void ReleaseRenderState(LSXLsiSession* s, RenderContext* c, bool zero) {
  ReleaseRenderLists(c);
  if (c->pabDefs) TOLVA_FREE(s, c->pabDefs);
  if (c->pabMap) {
    ReleaseParagraphTables(s, c->pabMap);
    delete c->pabMap;
  }
  FreeText(s, c->wikiBase);
  if (c->tempFile) std::fclose(c->tempFile);
  if (c->capsuleNote) NSFNoteClose(c->capsuleNote);
  if (c->outputTable) NLS_unload_charset(c->outputTable);
  if (c->utf8Table) NLS_unload_charset(c->utf8Table);
  // Both tables lie behind `optionsStart`, where the zero fill below does not reach, so they are
  // cleared by hand; after a reset they have to be loaded again.
  c->outputTable = c->utf8Table = nullptr;
  delete c->heap;
  c->heap = nullptr;
  c->pabMap = nullptr;
  c->pabDefs = nullptr;
  c->wikiBase = nullptr;
  c->tempFile = nullptr;
  c->capsuleNote = 0;
  if (!zero) return;
  // Must come after the releases above, since it wipes the pointers they need. Session and link
  // offset lie in the wiped range and are put back.
  std::memset(static_cast<void*>(c), 0, offsetof(RenderContext, optionsStart));
  c->session = s;
  c->autoLinkStart = -1;
}

// Releases everything the context holds; `zero` as above.
void ReleaseContextContents(LSXLsiSession* self, RenderContext* c, bool zero) {
  sessionglobals_info* globals = self->globals;
  // A null context stands for the session's cached one. This is settled before `c` is replaced,
  // because it decides whether the block itself is freed at the end.
  const bool cached = !c || (globals && c == globals->renderOptions);
  if (!c && globals) c = globals->renderOptions;
  if (!c) return;
  LSXLsiSession* s = c->session ? c->session : self;
  ReleaseRenderState(s, c, zero);
  // The option texts the context owns; a new owned text field must be added here or it leaks with
  // each context.
  char** texts[] = {&c->optionsCopy, &c->indexedOptions, &c->imageURLDirectory,
                    &c->attachmentURLDirectory, &c->inPlaceImageURLDirectory,
                    &c->inPlaceAttachmentURLDirectory, &c->imageDirectory,
                    &c->attachmentDirectory, &c->defaultSubdirectory, &c->resourcePath,
                    &c->dbResource, &c->attachmentGraphic, &c->linkURLDirectory,
                    &c->brokenLinkURL, &c->brokenLinkGraphic, &c->collapseGraphic,
                    &c->expandGraphic, &c->delimitedStart, &c->delimitedEnd,
                    &c->openDatabaseString, &c->openViewString, &c->openDocumentString,
                    &c->openImageResourceString, &c->openElementString, &c->exportStylesheet,
                    &c->onload, &c->blankAltString, &c->fileNamesField, &c->seeAttachedMsg,
                    &c->collectionPrefix};
  for (char** t : texts) FreeText(s, *t);
  for (char*& t : c->bulletGraphic) FreeText(s, t);
  for (char*& t : c->linkIcons) FreeText(s, t);
  for (char*& t : c->tabColors) FreeText(s, t);
  for (char*& t : c->cssLinks) FreeText(s, t);
  for (char*& t : c->scripts) FreeText(s, t);
  // A buffer supplied by the caller is only forgotten, not freed.
  if (c->ownsBuffer && c->out) TOLVA_FREE(s, c->out);
  c->out = nullptr;
  c->ownsBuffer = 0;
  if (c->imageDatabase) NSFDbClose(c->imageDatabase);
  c->imageDatabase = 0;
  // The index points into `indexedOptions`, freed above; with a count of 0 the lookups stop before
  // touching those pointers.
  c->optionCount = 0;
  if (cached && globals && globals->renderOptions == c) {
    TOLVA_FREE(s, c);
    globals->renderOptions = nullptr;
  }
}

}  // namespace

void LSXLsiSession::ResetXMLProperties(RenderContext* c) {
  if (!c) return;
  ReleaseRenderState(c->session ? c->session : this, c, true);
}

// If `c` is the cached context, or null, the block itself is freed too, and pointers to it are
// dead afterwards.
void LSXLsiSession::CleanupXMLProperties(RenderContext* c) { ReleaseContextContents(this, c, true); }

void FreeRenderContext(LSXLsiSession* session, RenderContext* c) {
  if (!c) return;
  // Cleanup already frees the cached block, so going on to the code below would free it twice.
  if (session->globals && session->globals->renderOptions == c) {
    session->CleanupXMLProperties(c);
    return;
  }
  ReleaseContextContents(session, c, false);
  TOLVA_FREE(session, c);
}

void InstallRenderSessionHooks() {
  // At teardown the session frees the cached block itself after this hook: only what the
  // context holds is released here.
  gSessionHooks.cleanupRenderOptions = [](LSXLsiSession* session, RenderContext* c) {
    if (!c) return;
    RenderContext** slot = session->globals ? &session->globals->renderOptions : nullptr;
    // While the slot is empty, ReleaseContextContents does not recognise `c` as the cached context
    // and leaves its block alone; the pointer is then put back for the session to free.
    RenderContext* saved = slot ? *slot : nullptr;
    if (slot) *slot = nullptr;  // release the contents, not the block
    session->CleanupXMLProperties(c);
    if (slot) *slot = saved;
  };
}

bool OptionValue(const RenderContext* c, const char* key, char* dest, size_t size) {
  if (!c || !key || !dest || size == 0 || c->optionCount == 0) return false;
  const WORD limit = static_cast<WORD>(std::min<size_t>(size - 1, kPropertyValueMax));
  return GetIndexedPropertyValueN(c->optionNames, c->optionLengths, c->optionCount, key, dest,
                                  limit) != 0;
}

bool OptionPresent(const RenderContext* c, const char* key) {
  if (!c || !key || c->optionCount == 0) return false;
  return HasIndexedProperty(c->optionNames, c->optionLengths, c->optionCount, key) != 0;
}

// Only the word opposite to the default changes the answer, in any letter case: "Maybe" gives true
// with a default of true and false with a default of false. An empty value counts as missing.
bool OptionYesNo(const RenderContext* c, const char* key, bool dflt) {
  char v[16];
  if (!OptionValue(c, key, v, sizeof v) || !*v) return dflt;
  if (dflt) return strcasecmp(v, "No") != 0;
  return strcasecmp(v, "Yes") == 0;
}

// Names are compared with regard to case and the first match wins; the answer points into the
// caller's list and is not a copy.
const char* IconListSource(const RenderContext* c, const char* name) {
  for (const _Image_Offset_Info* i = c ? c->iconList : nullptr; i; i = i->next)
    if (i->name && name && std::strcmp(i->name, name) == 0) return i->source;
  return nullptr;
}
