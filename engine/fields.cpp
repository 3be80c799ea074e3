// Field actions: UserModifyField (2416) writes a field of the chunk again through the field
// builder, RemoveFields (2430) removes fields with their brackets, extended records and
// embedded controls. Both select fields by a name pattern ("*" and "?"; the match must cover
// the whole name; none: every field).
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/families.h"
#include "engine/fields.h"
#include "item/wildcard.h"
#include "platform/status.h"
#include "records/build_field.h"
#include "records/build_field_events.h"
#include "records/le.h"
#include "records/records.h"
#include "records/signatures.h"
#include "session/propstring.h"
#include "tolva/rtchunk.h"

namespace {

constexpr size_t kLongestEventText = 65340;

bool IsFieldPart(WORD s) {
  return s == SIG_CD_FIELD || s == SIG_CD_EXT_FIELD || s == SIG_CD_EXT2_FIELD ||
         s == SIG_CD_EMBEDDEDCTL;
}
WORD Bracketed(const RecordNode* n) {
  return n && (n->signature == SIG_CD_BEGIN || n->signature == SIG_CD_END) && n->length >= 6
             ? ReadWordLE(n->bytes, 4)
             : 0;
}
void Mark(RecordNode* n) { n->flags |= kNodeDropOnArrival; }
bool Marked(const RecordNode* n) { return n && (n->flags & kNodeDropOnArrival); }

// The field record's name, or an empty view when its lengths do not fit the record.
std::string_view NameOf(const BYTE* r, DWORD length) {
  if (length < 36) return {};
  const DWORD at = 36u + ReadWordLE(r, 22) + ReadWordLE(r, 24) + ReadWordLE(r, 28);
  const WORD n = ReadWordLE(r, 30);
  if (at + n > length) return {};
  return std::string_view(reinterpret_cast<const char*>(r) + at, n);
}

// The name test: the pattern, when there is one, matches the whole name.
bool NameMatches(ProcessingContext* c, std::string_view name) {
  const char* pattern = c->actionText1;
  if (!pattern || !*pattern) return true;
  size_t length = c->actionArg1 ? c->actionArg1 : std::strlen(pattern);
  length = std::min(length, std::strlen(pattern));
  if (name.empty() || length == 0) return false;
  WORD matched = 0;
  const int at = FindTextWildcard(name.data(), static_cast<WORD>(name.size()), pattern,
                                  static_cast<WORD>(length), 1, 0, 0, 0, &matched, nullptr);
  return at == 0 && matched == name.size();
}

// --- RemoveFields ---------------------------------------------------------------------------

STATUS RemoveFieldsRecord(RecordWork& w, WORD s, ProcessingContext* c) {
  RecordNode* current = c->currentNode;
  if (!current) return 0;
  if (Marked(current)) {
    w.length = 0;
    return 0;
  }
  const bool begin = s == SIG_CD_BEGIN && IsFieldPart(Bracketed(current));
  if (!IsFieldPart(s) && !begin) return 0;
  RecordNode* field = current;
  while (field && field->signature != SIG_CD_FIELD) field = NextLiveNode(field);
  if (!field || !NameMatches(c, NameOf(field->bytes, field->length))) return 0;
  w.length = 0;
  for (RecordNode* n = NextLiveNode(current); n; n = NextLiveNode(n)) {
    Mark(n);
    if (begin ? n->signature == SIG_CD_END && IsFieldPart(Bracketed(n)) : n == field) break;
  }
  return 0;
}

// --- UserModifyField ------------------------------------------------------------------------

// The buffer slot of a collected record kind, or -1.
int SlotOf(WORD s) {
  switch (s) {
    case SIG_CD_FIELD: return 0;
    case SIG_CD_EXT_FIELD: return 1;
    case SIG_CD_EXT2_FIELD: return 2;
    case SIG_CD_EMBEDDEDCTL: return 3;
    case SIG_CD_IDNAME: return 4;
    default: return -1;
  }
}

bool Collect(ProcessingContext* c, int slot, const BYTE* r, DWORD length) {
  BYTE* buffer = static_cast<BYTE*>(c->chunk->fieldSlots[slot].data);
  if (!buffer || length > kFieldBufferSize) return false;
  std::memcpy(buffer, r, length);
  return true;
}

void ClearCollected(ProcessingContext* c) {
  for (ChunkFieldSlot& slot : c->chunk->fieldSlots)
    if (slot.data) std::memset(slot.data, 0, 4);
}

// The JavaScript of the first script event after the field, as "JavaScript:<event>:<code>",
// into the session's return text.
void NoteJavaScriptEvent(ProcessingContext* c) {
  LSXLsiSession* session = c->session;
  for (const RecordNode* n = NextLiveNode(c->currentNode); n && n->signature == SIG_CD_EVENT;
       n = NextLiveNode(n)) {
    if (n->length < 12 || ReadWordLE(n->bytes, 10) != 4) continue;
    const RecordNode* part = NextLiveNode(n);
    if (!part || part->signature != SIG_CD_BLOBPART || part->length < 18) continue;
    const WORD type = ReadWordLE(n->bytes, 8);
    const char* name = FieldEventName(type);
    if (!name) name = "UNDEFINED_EVENT";
    std::string text = std::string("JavaScript:") + name + ":";
    const DWORD size = std::min<DWORD>(ReadWordLE(part->bytes, 6), part->length - 18);
    text.append(reinterpret_cast<const char*>(part->bytes) + 18, size);
    text.resize(std::min(text.size(), kLongestEventText));
    std::memcpy(session->returnBuffer, text.data(), text.size());
    session->returnBuffer[text.size()] = 0;
    session->returnLength = static_cast<WORD>(text.size());
    return;
  }
}

// The field record a collected record belongs to: the next one, before any other field.
const RecordNode* FieldAhead(const RecordNode* n) {
  for (n = NextLiveNode(n); n; n = NextLiveNode(n))
    if (n->signature == SIG_CD_FIELD) return n;
  return nullptr;
}

// The field's ID and name record, when it stands after the field inside its group: collected
// now and dropped when it arrives (the builder writes it with the field).
void CollectIdName(ProcessingContext* c) {
  for (RecordNode* n = NextLiveNode(c->currentNode); n; n = NextLiveNode(n)) {
    const WORD s = n->signature;
    if (s == SIG_CD_FIELD || (s == SIG_CD_END && IsFieldPart(Bracketed(n)))) return;
    if (s == SIG_CD_IDNAME) {
      if (Collect(c, 4, n->bytes, n->length)) Mark(n);
      return;
    }
  }
}

STATUS ModifyFieldRecord(RecordWork& w, WORD s, ProcessingContext* c) {
  TolvaRTChunk* chunk = c->chunk;
  if (Marked(c->currentNode)) {
    w.length = 0;
    return 0;
  }
  if (chunk->EventRetShort2) return 0;
  if (s == SIG_CD_FIELD) {
    if (!chunk->fieldSlots[0].data || !NameMatches(c, NameOf(w.record, w.length))) return 0;
    Collect(c, 0, w.record, w.length);
    CollectIdName(c);
    chunk->EventRetshort1 = 0;
    NoteJavaScriptEvent(c);
    // The field keeps its name and font unless the properties give a Font=. Its brackets
    // and events stay where they stand.
    char font[kSessionTextSlotSize] = {};
    const char* properties = c->actionText2;
    const bool hasFont = properties && GetPropertyValue(properties, "Font=", font) && *font;
    STATUS st = BuildFieldEvents(nullptr, hasFont ? font : nullptr, 0, "Modify", c);
    ClearCollected(c);
    MarkModified(c);
    chunk->EventRetshort1 = 0;
    chunk->EventRetShort2 = 0;
    w.length = 0;
    return st;
  }
  const int slot = SlotOf(s);
  if (slot > 0 && slot < 4) {
    const RecordNode* field = FieldAhead(c->currentNode);
    if (field && NameMatches(c, NameOf(field->bytes, field->length)) &&
        Collect(c, slot, w.record, w.length))
      w.length = 0;
  }
  return 0;
}

STATUS SetUp(ProcessingContext* c) {
  if (c->action != kActionUserModifyField) return 0;
  c->chunk->EventRetShort2 = 0;
  AllocateFieldBuffers(c->chunk);  // a buffer that could not be had: its kind is not collected
  return 0;
}

void Release(ProcessingContext* c) {
  if (c->action == kActionUserModifyField) FreeFieldBuffers(c->chunk);
}

}  // namespace

extern const ActionFamily kFieldFamily;
const ActionFamily kFieldFamily = {
    [](WORD code) { return code == kActionUserModifyField || code == kActionRemoveFields; },
    SetUp,
    [](RecordWork& w, WORD s, ProcessingContext* c) {
      return c->action == kActionRemoveFields ? RemoveFieldsRecord(w, s, c)
                                              : ModifyFieldRecord(w, s, c);
    },
    nullptr, Release};
