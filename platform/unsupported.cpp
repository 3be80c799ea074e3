/*
 * Answers the agent, OLE, signing and module calls without doing their work: outputs are zeroed
 * first and ERR_NOT_SUPPORTED follows, so a caller that reads a handle or length after the failure
 * finds 0. NSFNoteDeleteOLE2Object is the one call here that reaches stored data: under the store
 * lock it resolves the note, collects the matching items and then retires them.
 */
#include "platform/unsupported.h"

#include <cstring>

#include "platform/attach.h"
#include "platform/item.h"
#include "platform/status.h"
#include "platform/store.h"

namespace store = platform::store;

namespace {
template <class T>
void Clear(T* p) {
  // Callers may pass null for an output they do not want; T{} is 0 for a handle or length and null
  // for a module entry.
  if (p) *p = T{};
}
}  // namespace

STATUS AgentOpen(DBHANDLE, NOTEID, DHANDLE* agent) {
  Clear(agent);
  return ERR_NOT_SUPPORTED;
}
STATUS AgentCreateRunContext(DHANDLE, void*, DWORD, DHANDLE* ctx) {
  Clear(ctx);
  return ERR_NOT_SUPPORTED;
}
STATUS AgentRedirectStdout(DHANDLE, WORD) { return ERR_NOT_SUPPORTED; }
STATUS AgentSetDocumentContext(DHANDLE, NOTEHANDLE) { return ERR_NOT_SUPPORTED; }
STATUS AgentRun(DHANDLE, DHANDLE, DHANDLE, DWORD) { return ERR_NOT_SUPPORTED; }
STATUS AgentQueryStdoutBuffer(DHANDLE, DHANDLE* buffer, DWORD* length) {
  Clear(buffer);
  Clear(length);
  return ERR_NOT_SUPPORTED;
}
STATUS AgentDestroyRunContext(DHANDLE) { return ERR_NOT_SUPPORTED; }
STATUS AgentClose(DHANDLE) { return ERR_NOT_SUPPORTED; }

STATUS NSFNoteExtractOLE2Object(NOTEHANDLE, const char*, const char*, void*, BOOL, DWORD) {
  return ERR_NOT_SUPPORTED;
}

STATUS NSFNoteAttachOLE2Object(NOTEHANDLE, const char*, const char*, BOOL, const char*,
                               const char*, const void*, WORD, BOOL, BOOL, DWORD) {
  return ERR_NOT_SUPPORTED;
}

STATUS NSFNoteDeleteOLE2Object(NOTEHANDLE note, const char* name, BOOL, DWORD, DWORD) {
  std::lock_guard lock(store::Mutex());
  store::Note* n = store::ResolveNote(note);
  if (!n) return ERR_HANDLE;
  // A null or empty name matches nothing and counts as success, but only once the note handle has
  // proved valid.
  if (!name || !*name) return NOERROR;
  const std::string_view wanted(name);
  // An object-information value: type word, a 48-byte record whose WORD at 4 is the length
  // of the file-object name that follows the record.
  constexpr size_t kInfoRecord = 48;
  // Matches are gathered first and retired after the loop, so the item list is not altered while
  // it is being walked.
  std::vector<store::Item*> doomed;
  for (const auto& it : n->items) {
    const auto& v = it->value;
    if (store::NameEquals(it->name, "$FILE") && it->Type() == TYPE_OBJECT &&
        ItemValueCheck(v.data(), DWORD(v.size())) == NOERROR) {
      // These reads have no bounds check of their own; they rely on ItemValueCheck having accepted
      // the value just before.
      WORD len = WORD(v[2 + 6] | (v[2 + 7] << 8));
      std::string_view fn(reinterpret_cast<const char*>(v.data()) + 2 + sizeof(FILEOBJECT), len);
      if (fn == wanted) doomed.push_back(it.get());
    } else if (store::NameEquals(it->name, "$OLEOBJINFO") && v.size() >= 2 + kInfoRecord) {
      // A 5-byte name needs a value of at least 2 + 48 + 5 = 55 bytes; a shorter one is passed
      // over.
      WORD len = WORD(v[2 + 4] | (v[2 + 5] << 8));
      if (2 + kInfoRecord + len <= v.size() &&
          std::string_view(reinterpret_cast<const char*>(v.data()) + 2 + kInfoRecord, len) == wanted)
        doomed.push_back(it.get());
    }
  }
  for (store::Item* it : doomed) store::RetireItem(*n, it);
  return NOERROR;
}

STATUS SECSignBlock(const void*, DWORD, DWORD, DWORD, DHANDLE* signature, DWORD* signatureLength) {
  Clear(signature);
  Clear(signatureLength);
  return ERR_NOT_SUPPORTED;
}

STATUS OSLoadLibrary(const char*, DWORD, DHANDLE* module, void** entry) {
  Clear(module);
  Clear(entry);
  return ERR_NOT_SUPPORTED;
}

STATUS OSFreeLibrary(DHANDLE) { return NOERROR; }
