// ID tables: sets of note ids kept in ascending order in one memory handle (kind 1), so the
// caller frees them with IDDestroyTable. Inserting, deleting and finding an id take
// logarithmic time plus a move within one page of the table.
#pragma once

#include "platform/types.h"

// `alignment` is accepted and ignored (callers pass 4).
STATUS IDCreateTable(DWORD alignment, DHANDLE* table);
STATUS IDDestroyTable(DHANDLE table);
// *inserted (may be null) is FALSE when the id was present already.
STATUS IDInsert(DHANDLE table, NOTEID id, BOOL* inserted);
// *deleted (may be null) is FALSE when the id was absent.
STATUS IDDelete(DHANDLE table, NOTEID id, BOOL* deleted);
STATUS IDDeleteAll(DHANDLE table);
BOOL IDIsPresent(DHANDLE table, NOTEID id);
DWORD IDEntries(DHANDLE table);  // 0 for a bad handle
// Ascending walk: `first` TRUE starts over. FALSE at the end (and for a bad handle). Changing
// the table restarts nothing: a walk after a change goes on from the id after the last one
// answered.
BOOL IDScan(DHANDLE table, BOOL first, NOTEID* id);
// Calls `callback` for every id in ascending order; a non-zero answer stops and is returned.
using IDENUMERATEPROC = STATUS (*)(void* ctx, NOTEID id);
STATUS IDEnumerate(DHANDLE table, IDENUMERATEPROC callback, void* ctx);
// A new table holding the same ids.
STATUS IDTableCopy(DHANDLE table, DHANDLE* copy);
