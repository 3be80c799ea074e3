// Roles that have no counterpart on this platform: agents, OLE objects, signing and filter
// modules. Each call exists and answers ERR_NOT_SUPPORTED, so callers take their fallback;
// the one exception, NSFNoteDeleteOLE2Object, removes what it names and answers 0.
#pragma once

#include "platform/types.h"

// Agents.
STATUS AgentOpen(DBHANDLE db, NOTEID id, DHANDLE* agent);
STATUS AgentCreateRunContext(DHANDLE agent, void* reserved, DWORD flags, DHANDLE* ctx);
STATUS AgentRedirectStdout(DHANDLE ctx, WORD redirection);
STATUS AgentSetDocumentContext(DHANDLE ctx, NOTEHANDLE note);
STATUS AgentRun(DHANDLE agent, DHANDLE ctx, DHANDLE reserved, DWORD flags);
STATUS AgentQueryStdoutBuffer(DHANDLE ctx, DHANDLE* buffer, DWORD* length);
STATUS AgentDestroyRunContext(DHANDLE ctx);
STATUS AgentClose(DHANDLE agent);

// OLE objects.
STATUS NSFNoteExtractOLE2Object(NOTEHANDLE note, const char* name, const char* path,
                                void* reserved, BOOL overwrite, DWORD flags);
STATUS NSFNoteAttachOLE2Object(NOTEHANDLE note, const char* path, const char* name,
                               BOOL storage, const char* description, const char* field,
                               const void* classId16, WORD displayFormat, BOOL iconic,
                               BOOL control, DWORD flags);
// Removes the $FILE item named `name` and the $OLEOBJINFO item naming it; answers 0 also
// when there is nothing to remove (ERR_HANDLE for a bad note).
STATUS NSFNoteDeleteOLE2Object(NOTEHANDLE note, const char* name, BOOL removeItems,
                               DWORD reserved1, DWORD reserved2);

// Signing.
STATUS SECSignBlock(const void* data, DWORD length, DWORD reserved1, DWORD reserved2,
                    DHANDLE* signature, DWORD* signatureLength);

// Filter modules: never loaded. OSFreeLibrary accepts any handle.
STATUS OSLoadLibrary(const char* name, DWORD flags, DHANDLE* module, void** entry);
STATUS OSFreeLibrary(DHANDLE module);
