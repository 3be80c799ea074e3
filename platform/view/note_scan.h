// Reading stored notes in bulk for the index builders (views and full text): one SQL walk over
// the notes and their items instead of one note open per document. Callers hold the store's
// mutex.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/store.h"
#include "platform/types.h"

namespace platform::view {

struct ScannedItem {
  std::string name;   // LMBCS, as stored
  WORD flags = 0;
  WORD type = 0;
  std::string value;  // the stored value after its type word
};

struct ScannedNote {
  NOTEID id = 0;
  ORIGINATORID oid{};  // UNID, sequence and sequence time
  WORD noteClass = 0;
  TIMEDATE modified{};
  int64_t change = 0;
  bool hasParent = false;  // a response: $REF names `parent`
  UNID parent{};
  std::vector<ScannedItem> items;  // in item order
};

// Undeleted notes whose class shares a bit with `classMask` and whose last write is newer
// than `sinceChange`, in note-id order, each handed to `fn` with its items; a non-zero answer
// stops the walk and is returned. `withItems` false leaves the items out (cheaper).
STATUS ScanNotes(store::DbFile& file, WORD classMask, int64_t sinceChange, bool withItems,
                 const std::function<STATUS(ScannedNote&)>& fn);

// Note id and last-write stamp of every undeleted note of the classes, in note-id order.
STATUS ListNoteChanges(store::DbFile& file, WORD classMask,
                       std::vector<std::pair<NOTEID, int64_t>>* out);

// The database's change counter.
STATUS ReadChangeCounter(store::DbFile& file, int64_t* counter);

// A read transaction over several statements, so that a scan sees one state of the file
// (nothing when a transaction is already open on the connection).
class ReadSnapshot {
 public:
  explicit ReadSnapshot(store::DbFile& f);
  ~ReadSnapshot();
  ReadSnapshot(const ReadSnapshot&) = delete;
  ReadSnapshot& operator=(const ReadSnapshot&) = delete;

 private:
  store::DbFile& f_;
  bool open_ = false;
};

}  // namespace platform::view
