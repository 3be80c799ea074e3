/*
 * Sorts a note's attachments into generated bodies, leftovers and entries worth listing, then
 * lists, deletes or merely looks for them. AttachmentScan calls back for the attachments, and a
 * callback that returns true ends the walk. BuildMimeAttachmentList and HasListableAttachments
 * share VisitList and steer it through the fields of ListWalk. Leftovers are only collected during
 * a walk and deleted once it is over.
 */
#include "attachments/mimelist.h"

#include <cstring>
#include <new>
#include <vector>

#include "attachments/scanner.h"
#include "platform/item.h"
#include "platform/status.h"
#include "session/charset.h"
#include "tolva/rtitem.h"

namespace {

constexpr size_t kNameField = 256;

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool NoCaseEquals(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] + 32) : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? char(b[i] + 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

// A generated MIME body: "mime....htm".
bool IsMimeBody(const AttachmentEntry& e) {
  // Eight characters keep the two four-character tests from overlapping: "mime.htm" matches,
  // "mime.html" does not.
  return e.nameLength >= 8 && NoCaseEquals(e.name, "mime", 4) &&
         NoCaseEquals(e.name + e.nameLength - 4, ".htm", 4);
}

// An empty attachment whose name does not end in a letter.
bool IsLeftover(const AttachmentEntry& e) {
  // An empty "image1" counts, an empty "notes.txt" does not. The length test keeps the index from
  // running before the name.
  return e.object.FileSize == 0 && (e.nameLength == 0 || !IsLetter(e.name[e.nameLength - 1]));
}

struct ListWalk {
  LSXLsiSession* session = nullptr;
  WORD charset = 0;
  bool build = false;
  bool removeLeftovers = false;
  std::vector<BLOCKID> leftovers;
  MimeAttachmentNode* first = nullptr;
  MimeAttachmentNode* last = nullptr;
  bool outOfMemory = false;
  bool listable = false;
};

bool VisitList(const AttachmentEntry& e, void* ctx) {
  auto* w = static_cast<ListWalk*>(ctx);
  if (IsMimeBody(e)) return false;
  if (IsLeftover(e)) {
    if (w->removeLeftovers) w->leftovers.push_back(e.item);
    return false;
  }
  if (!w->build) {
    // Ends the search at the first attachment that counts. "unchecked.gif" is passed over only
    // here; a built list includes it.
    bool unchecked = e.nameLength == 13 && NoCaseEquals(e.name, "unchecked.gif", 13);
    w->listable = !unchecked;
    return w->listable;
  }
  auto* node = new (std::nothrow) MimeAttachmentNode{};
  if (!node) {
    w->outOfMemory = true;
    return true;
  }
  AttachmentNameText(e, node->secondName, kNameField);
  ConvertFromLMBCS(w->session, node->secondName, WORD(std::strlen(node->secondName)),
                   node->convertedSecondName, kNameField, w->charset, 1);
  node->used = 0;
  if (w->last) {
    w->last->next = node;
  } else {
    w->first = node;
  }
  w->last = node;
  return false;
}

void DeleteLeftovers(NOTEHANDLE note, const std::vector<BLOCKID>& items) {
  for (const BLOCKID& item : items) NSFItemDeleteByBLOCKID(note, item);
}

}  // namespace

STATUS BuildMimeAttachmentList(LSXLsiSession* session, NOTEHANDLE note, WORD charset,
                               MimeAttachmentNode** head) {
  if (!head) return ERR_FAILURE;
  ListWalk w;
  w.session = session;
  w.charset = charset;
  w.build = true;
  w.removeLeftovers = true;
  STATUS s = AttachmentScan(note, VisitList, &w);
  // Waits for the scan to end so that no item is deleted under it, and runs even when a node could
  // not be had.
  DeleteLeftovers(note, w.leftovers);
  if (w.outOfMemory) {
    while (w.first) {
      MimeAttachmentNode* next = w.first->next;
      delete w.first;
      w.first = next;
    }
    return ERR_MEMORY;
  }
  *head = w.first;
  // A note without attachments gives an empty list, not a failure. On another status *head still
  // holds the nodes made so far.
  return s == ERR_ITEM_NOT_FOUND ? NOERROR : s;
}

STATUS RemoveEmptyAttachments(NOTEHANDLE note, int remove) {
  if (!remove) return NOERROR;
  std::vector<BLOCKID> leftovers;
  AttachmentScan(
      note,
      [](const AttachmentEntry& e, void* ctx) {
        if (IsLeftover(e)) static_cast<std::vector<BLOCKID>*>(ctx)->push_back(e.item);
        return false;
      },
      &leftovers);
  DeleteLeftovers(note, leftovers);
  return NOERROR;
}

int HasListableAttachments(NOTEHANDLE note) {
  // The defaults leave build and removeLeftovers off, so this walk makes no nodes and collects
  // nothing to delete.
  ListWalk w;
  AttachmentScan(note, VisitList, &w);
  return w.listable ? 1 : 0;
}
