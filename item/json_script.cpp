// The item's JSON-RPC script methods: the scripting layer (json/) does the work through the
// hook table it installs at start-up.
#include "platform/status.h"
#include "session/json_hooks.h"
#include "tolva/rtitem.h"

char* TolvaRTItem::JSONScript(const char* script, int saveOnFinish, const char* properties) {
  return JSONScript(script, saveOnFinish, properties, nullptr);
}

char* TolvaRTItem::JSONScript(const char* script, int saveOnFinish, const char* properties,
                              const char* definition) {
  if (!gJsonHooks.itemScript) {
    status = ERR_NOT_SUPPORTED;
    return nullptr;
  }
  return gJsonHooks.itemScript(this, script, saveOnFinish, properties, definition);
}
