/*
 * Answers the session's properties by name and keeps the pointers to a host's name-space buffer in
 * the session's globals. A get or set first looks up its row in kSessionProperties; the row's
 * type, flags and id then decide the answer or the refusal message. Text passes through buffers
 * inside the session that later calls reuse, so a returned pointer holds its text only until then.
 * The name-space calls do nothing without globals, and clearing wipes a buffer only while it is
 * set.
 */
#include "session/properties.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "platform/nls.h"
#include "platform/status.h"
#include "session/messages.h"
#include "session/notesaccess.h"
#include "session/propstring.h"
#include "session/session.h"

namespace {

constexpr WORD kIdSystemDefinedFaces = 1701;
constexpr WORD kIdVersion = 1702;
constexpr WORD kIdCompiledVersion = 1703;
constexpr size_t kGetPropertyNameMax = 60;
constexpr size_t kClearedReturnBytes = 256;
// The host's name-space buffer: a first part and a second part right behind it.
constexpr size_t kNameSpaceFirstPart = 3300;
constexpr size_t kNameSpaceSecondPart = 4096;


}  // namespace

bool RefusePropertySet(LSXLsiSession* s, const PropertyAccessDef* row) {
  const char* format = nullptr;
  if (row->readOnly)
    format = "%s: Unable to set read-only property '%s'";
  else if (!(row->enabled || row->setAction))
    format = "%s: No handler enabled to set property '%s'";
  if (!format) return false;
  if (s) {
    std::snprintf(s->returnBuffer, sizeof s->returnBuffer, format, s->programName, row->name);
    ShowUserMessage(s->returnBuffer);
  } else {
    char text[256];
    std::snprintf(text, sizeof text, format, "Quarn", row->name);
    ShowUserMessage(text);
  }
  return true;
}

const PropertyAccessDef kSessionProperties[] = {
    {"CompiledVersion", 0x0300, 17, kIdCompiledVersion, 0, 0, 1, 1, 1},
    {"SystemDefinedFaces", 0x0500, 0, kIdSystemDefinedFaces, kIdSystemDefinedFaces, 0, 1, 1, 1},
    {"Version", 0x0300, 17, kIdVersion, 0, 0, 1, 1, 1},
    {nullptr, 0, 0, 0, 0, 0, 0, 0, 0},
};

const PropertyAccessDef* FindPropertyRow(const PropertyAccessDef* table, const char* name) {
  if (!table || !name) return nullptr;
  for (int i = 0; i < kPropertyTableMaxRows && table[i].name; ++i)
    if (strcasecmp(table[i].name, name) == 0) return &table[i];
  return nullptr;
}

// Slot 1 is messageArea, which AllocPropertyValue also uses as scratch, so text left there lasts
// only until the next such call. An unknown slot answers null with `*size` set to 0; a null
// session leaves `*size` untouched.
char* SessionTextSlot(LSXLsiSession* session, WORD slot, size_t* size) {
  if (!session) return nullptr;
  char* p = nullptr;
  size_t n = 0;
  switch (slot) {
    case 0: p = session->returnBuffer; n = sizeof session->returnBuffer; break;
    case 1: p = session->messageArea; n = sizeof session->messageArea; break;
    case 2: p = session->textSlot2; n = sizeof session->textSlot2; break;
    case 3: p = session->textSlot3; n = sizeof session->textSlot3; break;
    default: break;
  }
  if (size) *size = n;
  return p;
}

double LSXLsiSession::GetPropertyNumber(const char* name) {
  const PropertyAccessDef* row = FindPropertyRow(kSessionProperties, name);
  if (!row || !row->enabled || row->dataType != kPropertyTypeNumber) return 0;
  switch (row->propertyId) {
    case kIdVersion: return gVersionNumber;
    case kIdCompiledVersion: return gCompiledVersion / 1000.0;
    default: return 0;
  }
}

WORD LSXLsiSession::GetPropertyText(const char* name, char* destination, WORD maximum) {
  if (destination && maximum) destination[0] = 0;
  const PropertyAccessDef* row = FindPropertyRow(kSessionProperties, name);
  if (!row || !destination || maximum == 0) return 0;
  size_t slotSize = 0;
  char* slot = SessionTextSlot(this, row->returnKind, &slotSize);
  if (!slot) return 0;
  // No session text property has a value computed for it: the slot stays empty.
  slot[0] = 0;
  if (row->returnKind == 0) returnLength = 0;
  DWORD bytes = 0;
  size_t len;
  NLS_PINFO charset = globals ? globals->charsetInfo : nullptr;
  // The byte count is taken to include the terminator, hence the minus one below. A failed call or
  // a count beyond the slot falls back to a scan bounded by the slot's size.
  if (NLS_string_bytes(reinterpret_cast<const BYTE*>(slot), 0xFFFF, &bytes, charset) == NOERROR &&
      bytes <= slotSize)
    len = bytes > 0 ? bytes - 1 : 0;
  else
    len = strnlen(slot, slotSize);
  // The destination holds `maximum` bytes, terminator included.
  if (len > size_t(maximum) - 1) len = size_t(maximum) - 1;
  std::memcpy(destination, slot, len);
  destination[len] = 0;
  return static_cast<WORD>(len);
}

WORD LSXLsiSession::SetPropertyNumber(const char* name, double value) {
  (void)value;
  const PropertyAccessDef* row = FindPropertyRow(kSessionProperties, name);
  if (!row || RefusePropertySet(this, row)) return 0;
  return 1;
}

int LSXLsiSession::SetPropertyText(const char* name, const char* value, WORD length) {
  (void)length;
  // With a value, `name` is one property's name. With a null value, `name` is itself a property
  // string and must contain an equals sign.
  if (value) {
    const PropertyAccessDef* row = FindPropertyRow(kSessionProperties, name);
    if (!row || RefusePropertySet(this, row)) return 0;
    return 1;
  }
  if (!name || !std::strchr(name, '=')) return 0;
  // A property string: every settable row reads its value as "Name=".
  for (const PropertyAccessDef* row = kSessionProperties; row->name; ++row) {
    if (!row->setAction) continue;
    char key[128];
    std::snprintf(key, sizeof key, "%s=", row->name);
    GetPropertyValue(name, key, textSlot2);
  }
  return 1;
}

// Reads one value out of `properties` into returnBuffer and answers that buffer, or null when the
// pair is absent. The buffer is cleared before the read, so `properties` must not point into it. A
// pair with an empty value answers an empty string, not null.
char* LSXLsiSession::GetProperty(const char* properties, const char* name) {
  if (!name) return nullptr;
  size_t n = std::strlen(name);
  if (n < 1 || n > kGetPropertyNameMax || std::strchr(name, ' ')) return nullptr;
  std::memset(returnBuffer, 0, kClearedReturnBytes);
  // The longest name, 60 characters, plus the equals sign and the terminator fill these 62 bytes
  // exactly.
  char key[kGetPropertyNameMax + 2];
  std::snprintf(key, sizeof key, "%s=", name);
  if (!properties || !GetPropertyValue(properties, key, returnBuffer)) return nullptr;
  return returnBuffer;
}

char* LSXLsiSession::GetDefaultForm(const char* server, const char* path) {
  std::memset(returnBuffer, 0, kClearedReturnBytes);
  if (GetDefaultFormTitleByPath(this, server, path, returnBuffer) != NOERROR) return nullptr;
  return returnBuffer;
}

// Only the pointer is kept, so the caller's buffer must hold 3300 + 4096 = 7396 bytes and stay
// alive until UnsetKRNameSpace or until another buffer replaces it. A null buffer keeps the
// present pointers and only restarts the count.
void LSXLsiSession::SetKRNameSpace(char* buffer) {
  if (!globals) return;
  if (buffer) {
    globals->nameSpaceBuffer = buffer;
    globals->nameSpaceSecond = buffer + kNameSpaceFirstPart;
  }
  globals->nameSpaceCount = 0;
}

void LSXLsiSession::ClearKRNameSpace() {
  if (!globals) return;
  if (globals->nameSpaceBuffer) std::memset(globals->nameSpaceBuffer, 0, kNameSpaceFirstPart);
  if (globals->nameSpaceSecond) std::memset(globals->nameSpaceSecond, 0, kNameSpaceSecondPart);
  globals->nameSpaceCount = 0;
}

// Drops the pointers without touching the host's memory. A host that wants it zeroed calls
// ClearKRNameSpace first, since that call cannot reach the buffer afterwards.
void LSXLsiSession::UnsetKRNameSpace() {
  if (!globals) return;
  globals->nameSpaceBuffer = nullptr;
  globals->nameSpaceSecond = nullptr;
  globals->nameSpaceCount = 0;
  globals->nameSpaceText[0] = 0;
}
