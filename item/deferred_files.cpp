/*
 * Holds back the files of each editing pass in one static map, keyed by the address of the pass's
 * context. DeferAttachment adds to the entry, and the carry or the drop takes it out and disposes
 * of every scratch copy. Each pass must end in one of those two calls, because a later context at
 * the same address would otherwise find the old list.
 */
#include "item/deferred_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <utility>
#include <vector>

#include "platform/attach.h"
#include "platform/item.h"
#include "platform/log.h"
#include "platform/status.h"

namespace {

constexpr char kFileItem[] = "$FILE";

struct Pending {
  NOTEHANDLE note = 0;
  std::vector<DeferredAttachment> files;
};

// By pass: a pass runs to its end on one thread, and a pass inside it (a conversion, a
// preparing walk) has a context of its own.
std::map<const ProcessingContext*, Pending>& Passes() {
  static std::map<const ProcessingContext*, Pending> passes;
  return passes;
}

// The scratch copy is unlinked before the guard lets go, so an interrupt between the two steps
// still finds the guard in charge.
void Remove(DeferredAttachment& file) {
  if (file.scratch && !file.path.empty()) unlink(file.path.c_str());
  file.guard.Forget();
}

// Checks the descriptor it opened, not the path a second time; a directory opens read-only but
// fails S_ISREG.
bool Readable(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return regular;
}

// The "$FILE" item last appended to `note`.
BLOCKID LastFileItem(NOTEHANDLE note) {
  BLOCKID item{}, last{};
  for (STATUS st = NSFItemInfo(note, kFileItem, MAXWORD, &item, nullptr, nullptr, nullptr); st == NOERROR;
       st = NSFItemInfoNext(note, item, kFileItem, MAXWORD, &item, nullptr, nullptr, nullptr))
    last = item;
  return last;
}

}  // namespace

STATUS DeferAttachment(const ProcessingContext* context, NOTEHANDLE note, DeferredAttachment file) {
  if (!Readable(file.path)) {
    Remove(file);
    return ERR_FILE;
  }
  Pending& pending = Passes()[context];
  pending.note = note;
  pending.files.push_back(std::move(file));
  return NOERROR;
}

STATUS CarryDeferredAttachments(const ProcessingContext* context) {
  const auto it = Passes().find(context);
  if (it == Passes().end()) return NOERROR;
  // Taken out of the map first, so a second call finds nothing to attach twice.
  Pending pending = std::move(it->second);
  Passes().erase(it);
  std::vector<BLOCKID> added;
  STATUS st = NOERROR;
  for (DeferredAttachment& file : pending.files) {
    // After a failure the loop goes on only to remove the remaining scratch copies.
    if (!st) {
      st = NSFNoteAttachFile(pending.note, kFileItem, MAXWORD, file.path.c_str(), file.name.c_str(), file.hostType);
      if (st) AddInLogMessageText("Failed to attach '%s'", st, file.path.c_str());
      else added.push_back(LastFileItem(pending.note));
    }
    Remove(file);
  }
  if (st)
    for (const BLOCKID& item : added) NSFItemDeleteByBLOCKID(pending.note, item);
  return st;
}

void DropDeferredAttachments(const ProcessingContext* context) {
  const auto it = Passes().find(context);
  if (it == Passes().end()) return;
  for (DeferredAttachment& file : it->second.files) Remove(file);
  Passes().erase(it);
}
