// Design notes found by kind and name, and the text forms of UNIDs and replica ids.
//
// Text forms: a UNID is 32 upper-case hexadecimal digits, its file part (second word, then
// first) and its note part (second word, then first); a replica id is 16 digits, its second
// word first.
#pragma once

#include "platform/types.h"
#include "tolva/session.h"

// The design-note finders: 1 and the note id (when `id` is given) when a design note of the
// kind has `name` (one of the "|"-separated names of its title, without regard to case), else
// 0. The session is not used.
int FindCustomControl(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID* id);
int FindFileResource(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID* id);
int FindFormNote(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID* id);
int FindScriptLibrary(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID* id);
int FindJavaScriptLibrary(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID* id,
                          int clientSide);
int FindPageNote(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID* id);
int FindSharedField(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID* id);
int FindStyleSheet(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID* id);
int FindSubformNote(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID* id);
int FindThemeNote(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID* id);
int FindViewNote(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID* id);
// An image resource by name; a query ("?...") or fragment ("!...") part of the name plays no
// part. When both `width` and `height` are given (and a session), each that is 0 takes the
// size of the resource's picture (gSessionHooks.imageResourceSize); one already set stays.
int FindImageResource(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID* id,
                      DWORD* width, DWORD* height);

// Reads a replica id: 16 hexadecimal digits (of a longer text, the first 16 are taken, and
// must then be all of it). A null or empty text gives zeros when `allowEmpty`; a text
// beginning "*NONE*" (any case) gives zeros when `allowNone`. 1 read, 0 refused (out unset).
int ParseReplicaIDText(TIMEDATE* out, const char* text, int allowEmpty, int allowNone);
// Reads a UNID the same way from 32 digits; with `allowJson` a text beginning "{" is a JSON
// object whose member "@unid" (any case) holds the digits (none: zeros when `allowEmpty`).
int ParseUNIDText(UNIVERSALNOTEID* out, const char* text, int allowEmpty, int allowNone,
                  int allowJson);
// The UNID of an open note as 32 digits into text[33]; a null note gives 32 zeros.
char* NoteUNIDText(NOTEHANDLE note, char* text);
// The text form of a UNID, and of a replica id, into text[33] / text[17].
char* UNIDText(const UNIVERSALNOTEID& unid, char* text);
char* ReplicaIDText(const TIMEDATE& id, char* text);
