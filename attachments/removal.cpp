/*
 * Deletes the attachments and OLE description items whose names no rich text of a note shows after
 * records were taken out of an item. The names are collected before the change and compared
 * afterwards with what the changed item and the note's other composite items show, so a file still
 * shown elsewhere stays. An item that writes its records later keeps the names in its state, and
 * the same comparison runs when they are written. Names are matched without regard to case.
 */
#include "attachments/removal.h"

#include <strings.h>

#include <cstring>
#include <new>

#include "attachments/attachcopy.h"
#include "platform/attach.h"
#include "platform/cd.h"
#include "platform/item.h"
#include "platform/note.h"
#include "platform/status.h"
#include "records/le.h"
#include "records/records.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace {

bool SameName(const std::string& a, const std::string& b) {
  // Without the size test "plan" would match "plan2", because only the length of a limits the
  // comparison.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

void AddName(std::vector<std::string>* names, const std::string& name) {
  for (const std::string& n : *names)
    if (SameName(n, name)) return;
  names->push_back(name);
}

STATUS CollectName(const BYTE* record, WORD signature, DWORD length, void* ctx) {
  std::string name;
  if (ShownAttachmentName(record, signature, length, &name, nullptr))
    AddName(static_cast<std::vector<std::string>*>(ctx), name);
  return NOERROR;
}

// What the composite items of a note show; `skip` names an item left out (its loaded records
// stand in for it).
struct NoteScan {
  const char* skip;
  std::vector<std::string> names;
};

STATUS ScanCompositeItem(WORD, WORD, char* name, WORD nameLength, void* value,
                         DWORD valueLength, void* ctx) {
  auto* scan = static_cast<NoteScan*>(ctx);
  if (valueLength < 2 || ReadWordLE(value, 0) != TYPE_COMPOSITE) return NOERROR;
  // The name arrives with a length of its own, so lengths are compared before letters and a longer
  // name with the same beginning is not skipped.
  if (scan->skip && std::strlen(scan->skip) == nameLength &&
      strncasecmp(name, scan->skip, nameLength) == 0)
    return NOERROR;
  // A damaged value shows what was read before the damage.
  EnumCompositeValue(static_cast<const BYTE*>(value), valueLength, CollectName, &scan->names);
  return NOERROR;
}

// The item's names: its loaded records when it holds them (they may be newer than the note's
// values), else its values in the note.
std::vector<std::string> ItemShown(TolvaRTItem* item) {
  std::vector<std::string> names;
  // A loaded list counts even when it is empty: the answer is then no names, and the stored values
  // are not read.
  RecordList* list = item->state ? item->state->loadedList : nullptr;
  if (list) {
    for (const RecordNode* n = list->first; n; n = n->next)
      CollectName(n->bytes, n->signature, n->length, &names);
    return names;
  }
  BLOCKID it{}, value{};
  DWORD length = 0;
  const char* name = item->itemName ? item->itemName : "";
  STATUS st = NSFItemInfo(item->hNote, name, MAXWORD, &it, nullptr, &value, &length);
  // One item name may cover several values in the note, so the names of each composite value are
  // gathered until no further value is found.
  while (st == NOERROR) {
    const BYTE* p = OSLockBlock(const BYTE, value);
    if (p && length >= 2 && ReadWordLE(p, 0) == TYPE_COMPOSITE)
      EnumCompositeValue(p, length, CollectName, &names);
    if (p) OSUnlockBlock(value);
    st = NSFItemInfoNext(item->hNote, it, name, MAXWORD, &it, nullptr, &value, &length);
  }
  return names;
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  for (const std::string& n : names)
    if (SameName(n, name)) return true;
  return false;
}

}  // namespace

STATUS NoteChunkAttachments(TolvaRTChunk* chunk, ChunkAttachments* shown) {
  if (!shown) return ERR_BAD_ARG;
  shown->names.clear();
  TolvaRTItem* item = chunk ? chunk->item : nullptr;
  if (!item || !item->hNote) return ERR_FAILURE;
  shown->names = ItemShown(item);
  return NOERROR;
}

namespace {

// Deletes each name's attachment when no rich text of the note shows it now.
STATUS DeleteUnshown(TolvaRTItem* item, const std::vector<std::string>& names, bool* removed) {
  std::vector<std::string> still = ItemShown(item);
  // The item is left out of this scan because its stored values can still show the records just
  // removed, which would keep their attachments alive.
  NoteScan others{item->itemName, {}};
  NSFItemScan(item->hNote, ScanCompositeItem, &others);
  STATUS first = NOERROR;
  for (const std::string& name : names) {
    if (Contains(still, name) || Contains(others.names, name)) continue;
    BLOCKID file{};
    if (FindFileAttachment(item->hNote, name, &file)) {
      STATUS st = NSFNoteDetachFile(item->hNote, file);
      // Only the first failure is kept, while one success is enough to set removed, which
      // RemoveChunkAttachments reads to decide whether the note is saved.
      if (st && !first) first = st;
      *removed = *removed || !st;
    }
    // An OLE object's description goes with its storage.
    for (BLOCKID info : OleInfoItems(item->hNote, name)) {
      STATUS st = NSFItemDeleteByBLOCKID(item->hNote, info);
      if (st && !first) first = st;
      *removed = *removed || !st;
    }
  }
  return first;
}

}  // namespace

STATUS RemoveChunkAttachments(TolvaRTChunk* chunk, const ChunkAttachments& shown) {
  TolvaRTItem* item = chunk ? chunk->item : nullptr;
  if (!item || !item->hNote) return ERR_FAILURE;
  if (shown.names.empty()) return NOERROR;
  bool removed = false;
  STATUS first = DeleteUnshown(item, shown.names, &removed);
  if (removed && item->AutoSave) {
    STATUS st = NSFNoteUpdate(item->hNote, UPDATE_FORCE);
    if (st && !first) first = st;
  }
  return first;
}

STATUS HoldChunkAttachments(TolvaRTChunk* chunk, const ChunkAttachments& shown) {
  TolvaRTItem* item = chunk ? chunk->item : nullptr;
  if (!item || !item->state) return ERR_FAILURE;
  if (shown.names.empty()) return NOERROR;
  RTItemState* state = item->state;
  // Only the item's own records are consulted here; whether another item shows a name is settled
  // by DeleteUnshown when the hold is carried out.
  const std::vector<std::string> still = ItemShown(item);
  for (const std::string& name : shown.names) {
    if (Contains(still, name)) continue;
    if (!state->heldRemovals) {
      state->heldRemovals = new (std::nothrow) HeldAttachmentRemovals();
      if (!state->heldRemovals) return ERR_MEMORY;
    }
    AddName(&state->heldRemovals->names, name);
  }
  return NOERROR;
}

STATUS RemoveHeldAttachments(TolvaRTItem* item) {
  RTItemState* state = item ? item->state : nullptr;
  if (!state || !state->heldRemovals) return NOERROR;
  // The names are moved out first because DropHeldAttachments frees their holder. The hold is gone
  // from here on, even if a deletion fails.
  const std::vector<std::string> names = std::move(state->heldRemovals->names);
  DropHeldAttachments(state);
  if (!item->hNote) return ERR_FAILURE;
  bool removed = false;
  return DeleteUnshown(item, names, &removed);
}

void DropHeldAttachments(RTItemState* state) {
  if (!state) return;
  delete state->heldRemovals;
  state->heldRemovals = nullptr;
}
