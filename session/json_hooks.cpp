/*
 * Holds the process-wide hook table and passes the session's script call through it, adding the
 * session itself as the first argument.
 */
#include "session/json_hooks.h"

#include "platform/status.h"

JsonHooks gJsonHooks;

char* LSXLsiSession::JSONScript(const char* server, const char* filePath, const char* note,
                                const char* script, int saveOnFinish, const char* properties) {
  if (!gJsonHooks.sessionScript) {
    status = ERR_NOT_SUPPORTED;
    return nullptr;
  }
  return gJsonHooks.sessionScript(this, server, filePath, note, script, saveOnFinish, properties);
}
