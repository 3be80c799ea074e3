#include "startup/startup.h"

#include "attachments/encode.h"
#include "collections/collection.h"
#include "import/drivers.h"
#include "item/rtitem.h"
#include "render/render.h"
#include "tolva/session.h"

void InstallLibraryHooks() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  // Floor order, ground first: a folder's installer may rely on those below it.
  InstallAttachmentHooks();
  InstallItemHooks();
  InstallRenderHooks();
  InstallCollectionHooks();
  InstallImportHooks();
}

LSXLsiSession::LSXLsiSession() {
  InstallLibraryHooks();
  StartUp();
}
