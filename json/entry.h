// The script entry points with the save's update flags chosen by the caller. The exported
// JSONScript methods save forced (UPDATE_FORCE: the last writer wins); a caller that must not
// overwrite another writer's change passes 0, and a note changed since it was opened is then
// left as it is, 3613 in the session's (item's) status. `saved`, when given, tells whether the
// note was saved (a script whose requests changed nothing saves nothing).
#pragma once

#include "platform/types.h"
#include "tolva/rtitem.h"
#include "tolva/session.h"

// LSXLsiSession::JSONScript with `updateFlags` for its save.
char* SessionScriptSaving(LSXLsiSession* session, const char* server, const char* path,
                          const char* noteText, const char* script, int save,
                          const char* options, WORD updateFlags, bool* saved = nullptr);
// TolvaRTItem::JSONScript with `updateFlags` for its save.
char* ItemScriptSaving(TolvaRTItem* item, const char* script, int save, const char* options,
                       const char* definition, WORD updateFlags, bool* saved = nullptr);
