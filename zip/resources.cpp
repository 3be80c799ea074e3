/*
 * Copies the data of an image or file resource from a database's design note into one zip member.
 * Both entry points pass their layout constants to a shared routine, which opens the note,
 * collects pointers to the records of its composite items, picks the header's run of segments and
 * feeds their data to the archive's writer. Nothing is copied on the way, so the note must stay
 * open until the last write. Every segment is checked before the member is started, so a malformed
 * resource adds nothing to the archive.
 */
#include "zip/resources.h"

#include <new>
#include <vector>

#include "platform/cd.h"
#include "platform/database.h"
#include "platform/item.h"
#include "platform/note.h"
#include "platform/status.h"
#include "session/notesaccess.h"
#include "zip/writer.h"

namespace {

// Where a resource keeps its data and how its records are laid out: a header record, then a
// run of segment records, each with a 16-bit data size right after its 6-byte header and the
// data `dataOffset` bytes into the record.
struct ResourceKind {
  const char* flagPattern;
  const char* itemName;
  WORD headerSignature;
  WORD segmentSignature;
  DWORD dataOffset;
};

constexpr ResourceKind kImageResource = {"+i", "$ImageData", 125, 124, 10};
constexpr ResourceKind kFileResource = {"(+g=-/*", "$FileData", 97, 96, 18};
constexpr DWORD kSegmentSizeOffset = 6;

struct RecordRef {
  const BYTE* record;
  WORD signature;
  DWORD length;
};

// Callback for EnumCompositeValue: `ctx` is the caller's vector. Running out of memory becomes a
// status here, so no exception passes through the enumerator.
STATUS Gather(const BYTE* record, WORD signature, DWORD length, void* ctx) {
  auto* records = static_cast<std::vector<RecordRef>*>(ctx);
  try {
    records->push_back({record, signature, length});
  } catch (const std::bad_alloc&) {
    return ERR_MEMORY;
  }
  return NOERROR;
}

struct Span {
  const BYTE* bytes;
  DWORD length;
};

STATUS AddResource(LSXLsiSession* session, zipstorage* archive, const char* memberName,
                   const char* server, const char* databasePath, const char* resourceName,
                   const ResourceKind& kind) {
  if (!session || !archive || !memberName || !databasePath || !resourceName || !*resourceName)
    return ERR_BAD_ARG;
  DBHANDLE db = 0;
  NOTEHANDLE note = 0;
  if (OpenDatabaseAndDesignNote(session, server, databasePath, 0, resourceName, kind.flagPattern,
                                nullptr, &db, &note, 0, 0, nullptr) != NOERROR)
    return ERR_BAD_ARG;

  // The resource's records, over every item of the name in item order (large data spans items).
  std::vector<RecordRef> records;
  STATUS st = NOERROR;
  BLOCKID item, value;
  WORD type = 0;
  DWORD valueLength = 0;
  STATUS found = NSFItemInfo(note, kind.itemName, MAXWORD, &item, &type, &value, &valueLength);
  // Only a failed first lookup is an error; a later one just ends the loop below.
  if (found != NOERROR) st = ERR_BAD_ARG;
  while (st == NOERROR && found == NOERROR) {
    if (type == TYPE_COMPOSITE) {
      const auto* bytes = OSLockBlock(const BYTE, value);
      STATUS walked = bytes ? EnumCompositeValue(bytes, valueLength, Gather, &records)
                            : ERR_INVALID_DATA;
      // Lack of memory keeps its own code; a value that cannot be locked or walked counts as a bad
      // resource.
      if (walked == ERR_MEMORY) st = ERR_MEMORY;
      else if (walked != NOERROR) st = ERR_BAD_ARG;
    }
    found = NSFItemInfoNext(note, item, kind.itemName, MAXWORD, &item, &type, &value,
                            &valueLength);
  }

  // The header, followed at once by the run of segments.
  std::vector<Span> spans;
  if (st == NOERROR) {
    size_t at = 0;
    while (at < records.size() && records[at].signature != kind.headerSignature) ++at;
    // Steps past the header. With no header `at` is already the record count, so the loop below
    // does not run and the empty `spans` gives the error.
    ++at;
    for (; at < records.size() && records[at].signature == kind.segmentSignature; ++at) {
      const RecordRef& r = records[at];
      // Also covers the size field read next, since both data offsets lie beyond its two bytes,
      // and keeps the subtraction below from wrapping.
      if (r.length < kind.dataOffset) {
        st = ERR_BAD_ARG;
        break;
      }
      // Low byte first: bytes 0x34 0x12 give 0x1234, 4660.
      const DWORD size = DWORD(r.record[kSegmentSizeOffset]) |
                         DWORD(r.record[kSegmentSizeOffset + 1]) << 8;
      // An image record of 110 bytes has room for 100 data bytes, so a size of 101 is refused.
      if (size > r.length - kind.dataOffset) {
        st = ERR_BAD_ARG;
        break;
      }
      try {
        spans.push_back({r.record + kind.dataOffset, size});
      } catch (const std::bad_alloc&) {
        st = ERR_MEMORY;
        break;
      }
    }
    if (st == NOERROR && spans.empty()) st = ERR_BAD_ARG;
  }

  for (size_t k = 0; st == NOERROR && k < spans.size(); ++k) {
    // A single segment is both first and last, so one call opens and closes the member.
    const bool last = k + 1 == spans.size();
    if (AddZipData(archive, memberName, spans[k].bytes, spans[k].length, k == 0, last, 0) != 0)
      st = ERR_FAILURE;
  }
  CloseNoteAndDatabase(db, note);
  return st;
}

}  // namespace

STATUS AddImageResourceToZip(LSXLsiSession* session, zipstorage* archive, const char* memberName,
                             const char* server, const char* databasePath,
                             const char* resourceName) {
  return AddResource(session, archive, memberName, server, databasePath, resourceName,
                     kImageResource);
}

STATUS AddFileResourceToZip(LSXLsiSession* session, zipstorage* archive, const char* memberName,
                            const char* server, const char* databasePath,
                            const char* resourceName) {
  return AddResource(session, archive, memberName, server, databasePath, resourceName,
                     kFileResource);
}
