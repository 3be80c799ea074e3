// The chunk's table and target property methods: SetCellColor, ChangeTable,
// GetTableProperties, GetTargetProperties and SetTargetProperties; each one engine pass.
#include <cstring>
#include <string>

#include "engine/actions.h"
#include "engine/answers.h"
#include "engine/kinds.h"
#include "session/colour.h"
#include "session/propstring.h"
#include "tolva/rtchunk.h"

namespace {

// Empties the four text slots and the length before a query. AlterRichText can return before a
// pass runs, for instance when the chunk has no item, and old text would otherwise stay in the
// slots.
void ClearAnswers(LSXLsiSession* s) {
  for (int slot = 0; slot <= 3; ++slot) AnswerText(s, slot)[0] = 0;
  s->returnLength = 0;
}

// The answer's value of "name=", in place of the whole answer (empty when absent).
void KeepValueOf(LSXLsiSession* s, const char* name) {
  // A zero returnLength means the length is taken from the terminator. The answer is copied first
  // because returnBuffer is overwritten below.
  const std::string answer(s->returnBuffer, s->returnLength ? s->returnLength
                                                            : std::strlen(s->returnBuffer));
  const std::string key = std::string(name) + "=";
  char value[kSessionTextSlotSize] = "";
  if (!GetPropertyValue(answer.c_str(), key.c_str(), value)) value[0] = 0;
  std::strcpy(s->returnBuffer, value);
  s->returnLength = static_cast<WORD>(std::strlen(value));
}

}  // namespace

// Returns 1 only when the pass ends with Status 0; a colour that cannot be parsed runs no pass.
int TolvaRTChunk::SetCellColor(const char* color, const char* subDefinition) {
  if (!session || !session->globals || !color) return 0;
  WORD index = 0, flags = 0;
  DWORD value = 0;
  if (ParseColor(color, &index, &value, &flags) != 0) return 0;
  // The index and value reach the pass through the session, so they are set before it runs; the
  // flags and colour text go as arguments.
  CellColorIndex(session) = index;
  CellColorValue(session) = value;
  Status = 0;
  AlterRichText(action::kSetCellColor, flags, 0, 0, 0, color, nullptr, subDefinition, nullptr);
  return Status == 0;
}

// strnlen stops at the terminator: "AB" with length 10 passes 2 bytes. Null or zero length runs no
// pass and returns 0, as a pass without error does.
WORD TolvaRTChunk::ChangeTable(const char* properties, WORD length) {
  if (!properties || length == 0) return 0;
  // The caller's text is not cut in place: the pass takes a copy of its first `length` bytes.
  const std::string text(properties, strnlen(properties, length));
  Status = 0;
  AlterRichText(action::kChangeTable, 0, 0, 0, 0, text.c_str(), nullptr, nullptr, nullptr);
  return Status;
}

// The result points into the session's buffer, so a caller that needs it past the next query must
// copy it.
const char* TolvaRTChunk::GetTableProperties(WORD index, int valueOnly,
                                             const char* subDefinition) {
  if (!session) return "";
  ClearAnswers(session);
  AlterRichText(action::kGetTableProperties, index, valueOnly ? 1 : 0, 0, 0, nullptr, nullptr,
                subDefinition, nullptr);
  return session->returnBuffer;
}

const char* TolvaRTChunk::GetTableProperties(const char* name) {
  return GetTableProperties(FindTargetProperty(kKindTable, name), 0, nullptr);
}

const char* TolvaRTChunk::GetTargetProperties(const char* kindText, const char* name) {
  if (!session) return "";
  const WORD kind = kindText ? FindTargetKindPrefix(kindText) : 0;
  const WORD index = FindTargetProperty(kind, name);
  ClearAnswers(session);
  AlterRichText(action::kGetTargetProperties, index, kind, 0, 0, nullptr, nullptr, nullptr,
                nullptr);
  if (name && *name) KeepValueOf(session, name);
  return session->returnBuffer;
}

WORD TolvaRTChunk::SetTargetProperties(const char* kindText, const char* properties) {
  if (!properties) return 0;
  // A null kind text falls back on the kind of the definition's last element, where
  // GetTargetProperties passes kind 0.
  const WORD kind = kindText ? FindTargetKindPrefix(kindText) : LastTargetKind;
  Status = 0;
  AlterRichText(action::kSetTargetProperties, kind, 0, 0, 0, properties, nullptr, nullptr,
                nullptr);
  return Status;
}
