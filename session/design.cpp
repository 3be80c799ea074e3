#include "session/design.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "platform/design.h"
#include "platform/note.h"
#include "platform/status.h"
#include "session/colour.h"
#include "session/session.h"

namespace {

int Find(DBHANDLE db, const char* name, WORD noteClass, const char* pattern, NOTEID* id) {
  if (!db || !name) return 0;
  NOTEID found = 0;
  STATUS st = pattern ? NIFFindDesignNoteExt(db, name, noteClass, pattern, &found, 0)
                      : NIFFindDesignNote(db, name, noteClass, &found);
  if (st != NOERROR) return 0;
  if (id) *id = found;
  return 1;
}

DWORD Hex(const char* p) {
  char part[9] = {};
  std::memcpy(part, p, 8);
  return static_cast<DWORD>(std::strtoul(part, nullptr, 16));
}

bool NoneText(const char* text) { return strncasecmp(text, "*NONE*", 6) == 0; }

}  // namespace

int FindCustomControl(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* id) {
  return Find(db, name, NOTE_CLASS_FORM, "*g;", id);
}
int FindFileResource(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* id) {
  return Find(db, name, NOTE_CLASS_FORM, "+g-K[];`,", id);
}
int FindFormNote(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* id) {
  return Find(db, name, NOTE_CLASS_FORM, "-FQMUGXWy#i:|@0nK;g~%z^", id);
}
int FindScriptLibrary(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* id) {
  return Find(db, name, NOTE_CLASS_FILTER, "(+s-jh.*", id);
}
int FindJavaScriptLibrary(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* id,
                          int clientSide) {
  return Find(db, name, NOTE_CLASS_FILTER, clientSide ? "+h" : "+.", id);
}
int FindPageNote(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* id) {
  return Find(db, name, NOTE_CLASS_FORM, "(+-*W", id);
}
int FindSharedField(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* id) {
  return Find(db, name, NOTE_CLASS_FIELD, nullptr, id);
}
int FindStyleSheet(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* id) {
  return Find(db, name, NOTE_CLASS_FORM, "+=", id);
}
int FindSubformNote(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* id) {
  return Find(db, name, NOTE_CLASS_FORM, "(+U-40n*", id);
}
int FindThemeNote(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* id) {
  return Find(db, name, NOTE_CLASS_FORM, "*~Cg", id);
}
int FindViewNote(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* id) {
  return Find(db, name, NOTE_CLASS_VIEW, "-G40n^", id);
}

int FindImageResource(LSXLsiSession* session, DBHANDLE db, const char* name, NOTEID* id,
                      DWORD* width, DWORD* height) {
  if (!name) return 0;
  // The name without its query or fragment part: cut at the last "?", else the last "!".
  std::string bare = name;
  size_t cut = bare.rfind('?');
  if (cut == std::string::npos) cut = bare.rfind('!');
  if (cut != std::string::npos) bare.resize(cut);
  NOTEID found = 0;
  if (!Find(db, bare.c_str(), NOTE_CLASS_FORM, "+i", &found)) return 0;
  if (width && height && session && gSessionHooks.imageResourceSize)
    gSessionHooks.imageResourceSize(session, db, found, width, height);
  if (id) *id = found;
  return 1;
}

int ParseReplicaIDText(TIMEDATE* out, const char* text, int allowEmpty, int allowNone) {
  if (!out) return 0;
  if (!text || !*text) {
    if (!allowEmpty) return 0;
    *out = TIMEDATE{};
    return 1;
  }
  if (allowNone && NoneText(text)) {
    *out = TIMEDATE{};
    return 1;
  }
  // The first 16 characters, which must all be hexadecimal digits.
  if (strnlen(text, 16) != 16 || !IsHexString(text, 16)) return 0;
  out->Innards[0] = Hex(text + 8);
  out->Innards[1] = Hex(text);
  return 1;
}

int ParseUNIDText(UNIVERSALNOTEID* out, const char* text, int allowEmpty, int allowNone,
                  int allowJson) {
  if (!out) return 0;
  if (!text || !*text) {
    if (!allowEmpty) return 0;
    *out = UNIVERSALNOTEID{};
    return 1;
  }
  if (allowNone && NoneText(text)) {
    *out = UNIVERSALNOTEID{};
    return 1;
  }
  std::string digits(text, strnlen(text, 32));  // the first 32 characters
  if (allowJson && text[0] == '{') {
    cJSON* json = cJSON_Parse(text);
    if (!json) return 0;
    const cJSON* unid = cJSON_GetObjectItem(json, "@unid");  // names compare without case
    bool have = cJSON_IsString(unid) && unid->valuestring;
    if (have) digits.assign(unid->valuestring, strnlen(unid->valuestring, 32));
    cJSON_Delete(json);
    if (!have) {
      if (!allowEmpty) return 0;
      *out = UNIVERSALNOTEID{};
      return 1;
    }
  }
  if (digits.size() != 32 || !IsHexString(digits.c_str(), 32)) return 0;
  out->File.Innards[1] = Hex(digits.c_str());
  out->File.Innards[0] = Hex(digits.c_str() + 8);
  out->Note.Innards[1] = Hex(digits.c_str() + 16);
  out->Note.Innards[0] = Hex(digits.c_str() + 24);
  return 1;
}

char* UNIDText(const UNIVERSALNOTEID& unid, char* text) {
  // As "%08X" four times; written by hand because lists print one per document.
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const DWORD words[4] = {unid.File.Innards[1], unid.File.Innards[0], unid.Note.Innards[1],
                          unid.Note.Innards[0]};
  char* p = text;
  for (DWORD w : words)
    for (int shift = 28; shift >= 0; shift -= 4) *p++ = kDigits[(w >> shift) & 0xF];
  *p = '\0';
  return text;
}

char* ReplicaIDText(const TIMEDATE& id, char* text) {
  std::snprintf(text, 17, "%08X%08X", unsigned(id.Innards[1]), unsigned(id.Innards[0]));
  return text;
}

char* NoteUNIDText(NOTEHANDLE note, char* text) {
  ORIGINATORID oid{};
  if (note) NSFNoteGetInfo(note, _NOTE_OID, &oid);
  UNIVERSALNOTEID unid{oid.File, oid.Note};
  return UNIDText(unid, text);
}
