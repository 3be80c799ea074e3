#include "attachments/storage.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "attachments/attach.h"
#include "attachments/images.h"
#include "attachments/scanner.h"
#include "platform/attach.h"
#include "platform/note.h"
#include "platform/ods.h"
#include "platform/status.h"
#include "records/context.h"
#include "records/emitter.h"
#include "records/le.h"
#include "records/loader.h"
#include "records/records.h"
#include "records/signatures.h"

namespace {

constexpr WORD kSegmentType = 1;
// Bytes of the link before the name, and so also the offset at which the name starts.
constexpr WORD kLinkFixed = 24;
constexpr WORD kStorageTypeAttachment = 1;
constexpr WORD kLoadType = 1;
// The stored bitmap header a placeholder is made with.
constexpr WORD kBitmapHeaderSize = 38;
constexpr size_t kBitmapWidthAt = 22;
constexpr size_t kBitmapHeightAt = 24;
constexpr size_t kImageWidthAt = 8;
constexpr size_t kImageHeightAt = 10;
constexpr int kLastGraphicName = 999;

// Rounds an odd length up to even: 7 gives 8, 8 stays 8.
DWORD Padded(DWORD length) { return length + (length & 1); }

struct Layout {
  std::vector<WORD> sizes;
  DWORD objectSize = 0;
};

// Plans the segments without copying. Records of 30,000, 30,001 and 5,000 bytes give 2 + 30,000 +
// 30,002 = 60,004; the third would make 65,004, above the limit, so it opens a segment of 5,002.
// The object is then 2 + 4 + 60,004 + 5,002 = 65,012 bytes.
bool Segment(const RecordNode* first, const RecordNode* last, Layout* layout) {
  DWORD size = 2;
  for (const RecordNode* n = first; n; n = n->next) {
    const DWORD padded = Padded(n->length);
    // The size > 2 test keeps a segment that holds only its type word from being closed empty.
    if (size > 2 && size + padded > kStorageSegmentMax) {
      layout->sizes.push_back(static_cast<WORD>(size));
      size = 2;
    }
    size += padded;
    // A record too long for any segment cannot be stored.
    if (size > kStorageSegmentMax) return false;
    if (n == last) break;
  }
  layout->sizes.push_back(static_cast<WORD>(size));
  if (layout->sizes.size() > kStorageSegmentsMax) return false;
  layout->objectSize = 2 + 2 * static_cast<DWORD>(layout->sizes.size());
  for (WORD s : layout->sizes) layout->objectSize += s;
  return true;
}

bool ExistsNamed(NOTEHANDLE note, const std::string& name) {
  return FindAttachmentByName(note, name.c_str(), name.size(), nullptr, 0) == NOERROR;
}

}  // namespace

std::vector<BYTE> BuildGraphicStorage(const RecordNode* first, const RecordNode* last) {
  Layout layout;
  if (!first || !last || !Segment(first, last, &layout)) return {};
  // Zero filled, so the pad byte after an odd record needs no write of its own.
  std::vector<BYTE> out(layout.objectSize, 0);
  WriteWordLE(out.data(), 0, static_cast<WORD>(layout.sizes.size()));
  for (size_t i = 0; i < layout.sizes.size(); ++i) WriteWordLE(out.data(), 2 + 2 * i, layout.sizes[i]);
  size_t at = 2 + 2 * layout.sizes.size();
  size_t segment = 0;
  DWORD used = 0;
  for (const RecordNode* n = first; n; n = n->next) {
    // Each planned size is the exact sum of its records, so a full segment has no room for the
    // next one and the breaks fall where Segment put them.
    if (used == 0 || used + Padded(n->length) > layout.sizes[segment]) {
      if (used) ++segment;
      WriteWordLE(out.data(), at, kSegmentType);
      at += 2;
      used = 2;
    }
    std::memcpy(out.data() + at, n->bytes, n->length);
    at += Padded(n->length);
    used += Padded(n->length);
    if (n == last) break;
  }
  return out;
}

STATUS ChooseStorageName(NOTEHANDLE note, std::string* name) {
  *name = "Graphic";
  if (!ExistsNamed(note, *name)) return NOERROR;
  // Each try walks the note's attachments again, up to 1,001 walks when all the names are taken.
  for (int i = 0; i <= kLastGraphicName; ++i) {
    *name = "Graphic" + std::to_string(i);
    if (!ExistsNamed(note, *name)) return NOERROR;
  }
  // Every name is taken: none is reused.
  return ERR_BAD_ARG;
}

STATUS StoreGraphicAsAttachment(ProcessingContext* c, const RecordNode* first,
                                const RecordNode* last, BLOCKID* added) {
  if (!c || !first || !last) return ERR_MEMORY;
  NOTEHANDLE note = c->note;
  std::string name;
  if (STATUS st = ChooseStorageName(note, &name)) return st;
  std::vector<BYTE> bytes = BuildGraphicStorage(first, last);
  if (bytes.empty()) return ERR_BAD_ARG;

  // The object whole first, then the item that names it.
  DBHANDLE db = 0;
  NSFNoteGetInfo(note, _NOTE_DB, &db);
  DWORD id = 0;
  STATUS st = NoteAllocObject(note, static_cast<DWORD>(bytes.size()), NOTE_CLASS_DOCUMENT_OBJECT,
                               0, &id);
  // No object exists yet, so there is nothing to free here, unlike after a failed write or append
  // below.
  if (st) return st & 0x3FFF;
  st = WriteObjectBytes(db, id, 0, bytes.data(), static_cast<DWORD>(bytes.size()));
  if (!st) {
    FILEOBJECT record{};
    record.Header.ObjectType = OBJECT_FILE;
    record.Header.RRV = id;
    record.HostType = HOST_CDSTORAGE;
    record.FileSize = static_cast<DWORD>(bytes.size());
    st = AppendFileObjectItem(note, record, name.c_str(), static_cast<WORD>(name.size()), added);
  }
  if (st) {
    // Without an item naming it the object would stay in the database unreachable, so it is freed
    // before the status goes back.
    NSFDbFreeObject(db, id);
    return st & 0x3FFF;
  }

  // In the records' place: the graphic header (and any begin record), the link, the
  // placeholder, the end record.
  const RecordNode* bitmap = nullptr;
  const RecordNode* end = nullptr;
  const RecordNode* image = nullptr;
  // Begin and graphic records go out at once, in chain order; the others are only remembered, the
  // last of a kind winning, because the link must come before the placeholder and the end record.
  // Anything else lives on only in the attachment.
  for (const RecordNode* n = first; n && !st; n = n->next) {
    if (n->signature == SIG_CD_BEGIN || n->signature == SIG_CD_GRAPHIC)
      st = EmitRecord(n->bytes, n->signature, static_cast<WORD>(n->length), &c->writer);
    else if (n->signature == SIG_CD_BITMAPHEADER) bitmap = n;
    else if (n->signature == SIG_CD_END) end = n;
    else if (n->signature == SIG_CD_IMAGEHEADER) image = n;
    if (n == last) break;
  }
  if (st) return st;
  // For the name "Graphic" the link is 24 + 7 = 31 bytes long; fields not set below stay zero.
  std::vector<BYTE> link(kLinkFixed + name.size(), 0);
  WriteWordLE(link.data(), 0, SIG_CD_STORAGELINK);
  WriteWordLE(link.data(), 2, static_cast<WORD>(link.size()));
  WriteWordLE(link.data(), 4, kStorageTypeAttachment);
  WriteWordLE(link.data(), 6, kLoadType);
  WriteWordLE(link.data(), 10, static_cast<WORD>(name.size()));
  std::memcpy(link.data() + kLinkFixed, name.data(), name.size());
  st = EmitRecord(link.data(), SIG_CD_STORAGELINK, static_cast<WORD>(link.size()), &c->writer);
  if (st) return st;
  if (bitmap) {
    st = EmitRecord(bitmap->bytes, SIG_CD_BITMAPHEADER, static_cast<WORD>(bitmap->length),
                    &c->writer);
  } else {
    BYTE header[kBitmapHeaderSize] = {};
    WriteWordLE(header, 0, SIG_CD_BITMAPHEADER);
    WriteDwordLE(header, 2, kBitmapHeaderSize);
    WORD w = kDefaultPictureSize, h = kDefaultPictureSize;
    // Both size words must lie inside the record, so it needs at least 12 bytes; a shorter one
    // leaves the default size.
    if (image && image->length >= kImageHeightAt + 2) {
      w = ReadWordLE(image->bytes, kImageWidthAt);
      h = ReadWordLE(image->bytes, kImageHeightAt);
    }
    WriteWordLE(header, kBitmapWidthAt, w);
    WriteWordLE(header, kBitmapHeightAt, h);
    st = EmitRecord(header, SIG_CD_BITMAPHEADER, kBitmapHeaderSize, &c->writer);
  }
  if (!st && end) st = EmitRecord(end->bytes, SIG_CD_END, static_cast<WORD>(end->length), &c->writer);
  return st;
}

// Checks run as the walk advances, so records ahead of a malformed one have already been visited
// when the failure is answered.
STATUS ForEachStoredRecord(const BYTE* data, DWORD length, const StoredRecordVisitor& visit) {
  if (!data || length < 2) return ERR_FAILURE;
  const WORD count = ReadWordLE(data, 0);
  if (count == 0 || count > kStorageSegmentsMax) return ERR_FAILURE;
  DWORD at = 2 + 2u * count;
  if (at > length) return ERR_FAILURE;
  for (WORD i = 0; i < count; ++i) {
    const DWORD size = ReadWordLE(data, 2 + 2u * i);
    // A segment holds at least its type word; a smaller size would put the start of its records
    // past its end.
    if (size < 2 || at + size > length) return ERR_FAILURE;
    // The type word, then the segment's records.
    DWORD p = at + 2;
    const DWORD end = at + size;
    while (p < end) {
      DWORD recordLength = 0;
      WORD signature = 0;
      if (STATUS st = ReadRecordHeader(data + p, end - p, &recordLength, &signature)) return st;
      // The lower bound also keeps the walk moving, and the upper one lets a visitor narrow the
      // length to a WORD.
      if (recordLength < 2 || recordLength > 0xFFFF || p + recordLength > end)
        return ERR_FAILURE;
      if (STATUS st = visit(signature, data + p, recordLength)) return st;
      p += Padded(recordLength);
    }
    // Continues from the table's size rather than from p, which may stand one past the end when
    // the last record is odd and unpadded.
    at = end;
  }
  return NOERROR;
}

STATUS RestoreGraphicStorage(const BYTE* data, DWORD length, WriterContext* writer) {
  return ForEachStoredRecord(data, length, [writer](WORD signature, const BYTE* record, DWORD recordLength) {
    return EmitRecord(record, signature, static_cast<WORD>(recordLength), writer);
  });
}

STATUS RestoreGraphicFromAttachment(NOTEHANDLE note, const char* name, WriterContext* writer) {
  BYTE* bytes = nullptr;
  DWORD size = 0;
  STATUS st = ReadAttachmentToMemory(note, name, &bytes, &size, 0);
  // A failed read hands out no buffer, so only the path below has one to free.
  if (st) return st == ERR_ITEM_NOT_FOUND ? ERR_BAD_ARG : st;
  st = RestoreGraphicStorage(bytes, size, writer);
  std::free(bytes);
  return st;
}
