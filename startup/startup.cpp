/*
 * Constructing a session fills the library's hook tables first and only then runs StartUp, so the
 * hooks are already in place while the session starts.
 */
#include "startup/startup.h"

#include "attachments/encode.h"
#include "chunk/chunk.h"
#include "collections/collection.h"
#include "convert/install.h"
#include "engine/engine.h"
#include "export/export.h"
#include "item/rtitem.h"
#include "json/json.h"
#include "render/render.h"
#include "tolva/session.h"
#include "zip/zipstorage.h"

void InstallLibraryHooks() {
  static bool installed = false;
  if (installed) return;
  // Set before the installers run, so a call made from inside one returns at once.
  installed = true;
  // Floor order, ground first: a folder's installer may rely on those below it.
  InstallAttachmentHooks();
  InstallZipHooks();
  InstallItemHooks();
  InstallEngineHooks();
  InstallRenderHooks();
  InstallCollectionHooks();
  InstallChunkHooks();
  InstallConvertHooks();
  InstallExportHooks();
  InstallJsonHooks();
}

LSXLsiSession::LSXLsiSession() {
  InstallLibraryHooks();
  StartUp();
}
