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

char* TolvaRTItem::GetJSON(const char* itemList, const char* properties) {
  if (!gJsonHooks.itemGetJSON) {
    status = ERR_NOT_SUPPORTED;
    return nullptr;
  }
  return gJsonHooks.itemGetJSON(this, itemList, properties);
}

WORD TolvaRTItem::UpdateWithJSON(const char* sourceType, const char* source,
                                 const char* properties) {
  if (!gJsonHooks.itemUpdate) return status = ERR_NOT_SUPPORTED;
  return gJsonHooks.itemUpdate(this, sourceType, source, properties);
}

char* TolvaRTItem::AppendFieldsWithJSON(const char* json, const char* properties,
                                        const char* col1Properties, const char* col2Properties) {
  if (!gJsonHooks.itemAppendFields) {
    status = ERR_NOT_SUPPORTED;
    return nullptr;
  }
  return gJsonHooks.itemAppendFields(this, json, properties, col1Properties, col2Properties);
}
