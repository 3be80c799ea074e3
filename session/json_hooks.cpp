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

DWORD LSXLsiSession::AddDocsWithJSON(const char* server, const char* filePath,
                                     const char* sourceType, const char* source,
                                     const char* properties) {
  if (!gJsonHooks.sessionAddDocs) {
    status = ERR_NOT_SUPPORTED;
    return 0;
  }
  return gJsonHooks.sessionAddDocs(this, server, filePath, sourceType, source, properties);
}

WORD LSXLsiSession::UpdateWithJSON(const char* server, const char* filePath,
                                   const char* sourceType, const char* source,
                                   const char* properties) {
  if (!gJsonHooks.sessionUpdate) return status = ERR_NOT_SUPPORTED;
  return gJsonHooks.sessionUpdate(this, server, filePath, sourceType, source, properties);
}

int LSXLsiSession::AddViewWithJSON(const char* server, const char* filePath,
                                   const char* viewName, const char* sourceType,
                                   const char* source, const char* properties) {
  if (!gJsonHooks.sessionAddView) {
    status = ERR_NOT_SUPPORTED;
    return 0;
  }
  return gJsonHooks.sessionAddView(this, server, filePath, viewName, sourceType, source,
                                   properties);
}

DWORD LSXLsiSession::CalculateFromJSON(const char* sourceType, const char* source,
                                       const char* item, double* sum, double* average,
                                       double* maximum, double* minimum,
                                       const char* properties) {
  if (!gJsonHooks.sessionCalculate) {
    status = ERR_NOT_SUPPORTED;
    return 0;
  }
  return gJsonHooks.sessionCalculate(this, sourceType, source, item, sum, average, maximum,
                                     minimum, properties);
}
