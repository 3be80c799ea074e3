#include "zip/attachments.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/attach.h"
#include "platform/item.h"
#include "platform/log.h"
#include "platform/memory.h"
#include "platform/note.h"
#include "platform/status.h"
#include "platform/timedate.h"
#include "session/propstring.h"
#include "zip/reader.h"
#include "zip/writer.h"

namespace {

constexpr char kFileItem[] = "$FILE";
constexpr WORD kFileItemLength = 5;
// Pieces in which an image is copied into a new attachment object.
constexpr DWORD kAttachPiece = 1 << 20;

struct FoundAttachment {
  BLOCKID item = NULLBLOCKID;
  FILEOBJECT object{};
};

// The first "$FILE" item whose file name equals `name` (same length, any case). Answers 0, or
// the status of the last item lookup when none matches.
STATUS FindAttachment(NOTEHANDLE note, const char* name, FoundAttachment* found) {
  const size_t nameLength = std::strlen(name);
  BLOCKID item, value;
  WORD type = 0;
  DWORD valueLength = 0;
  STATUS st = NSFItemInfo(note, kFileItem, kFileItemLength, &item, &type, &value, &valueLength);
  while (st == NOERROR) {
    const auto* bytes = OSLockBlock(const BYTE, value);
    if (bytes && type == TYPE_OBJECT && valueLength >= 2 + sizeof(FILEOBJECT)) {
      FILEOBJECT object;
      std::memcpy(&object, bytes + 2, sizeof object);
      const char* fileName = reinterpret_cast<const char*>(bytes + 2 + sizeof object);
      if (object.FileNameLength == nameLength &&
          valueLength >= 2 + sizeof object + object.FileNameLength &&
          strncasecmp(fileName, name, nameLength) == 0) {
        OSUnlockBlock(value);
        found->item = item;
        found->object = object;
        return NOERROR;
      }
    }
    if (bytes) OSUnlockBlock(value);
    st = NSFItemInfoNext(note, item, kFileItem, kFileItemLength, &item, &type, &value,
                         &valueLength);
  }
  return st;
}

void LogReadFailure(NOTEHANDLE note, const char* name, STATUS status) {
  ORIGINATORID oid{};
  NSFNoteGetInfo(note, _NOTE_OID, &oid);
  char unid[33];
  std::snprintf(unid, sizeof unid, "%08lX%08lX%08lX%08lX",
                static_cast<unsigned long>(oid.File.Innards[1]),
                static_cast<unsigned long>(oid.File.Innards[0]),
                static_cast<unsigned long>(oid.Note.Innards[1]),
                static_cast<unsigned long>(oid.Note.Innards[0]));
  AddInLogMessageText("%s: Error reading attached file %s in %s", status, "Quarn LSX", name, unid);
}

// The attachment's bytes in a memory handle (0 for an empty file) that the caller frees.
STATUS ReadAttachment(NOTEHANDLE note, const char* name, const FILEOBJECT& object,
                      DHANDLE* handle) {
  *handle = 0;
  if (object.FileSize == 0) return NOERROR;
  DBHANDLE db = 0;
  STATUS st = NSFNoteGetInfo(note, _NOTE_DB, &db);
  if (st == NOERROR) st = NSFDbReadObject(db, object.Header.RRV, 0, object.FileSize, handle);
  if (st != NOERROR) LogReadFailure(note, name, st);
  return st;
}

}  // namespace

STATUS AddAttachmentToZip(NOTEHANDLE note, const char* attachmentName, const char* memberName,
                          zipstorage* archive, int remove) {
  if (!attachmentName || !*attachmentName) return NOERROR;
  if (!archive) return ERR_FAILURE;
  const char* member = memberName && *memberName ? memberName : attachmentName;
  FoundAttachment found;
  STATUS st = FindAttachment(note, attachmentName, &found);
  if (st != NOERROR) return st;
  DHANDLE handle = 0;
  st = ReadAttachment(note, attachmentName, found.object, &handle);
  if (st != NOERROR) return st;
  static const BYTE kNothing[1] = {0};
  const BYTE* bytes = handle ? static_cast<const BYTE*>(OSLockObject(handle)) : kNothing;
  // Archives inside the archive gain nothing from a second compression.
  const int stored = FindNoCase(member, ".zip") || FindNoCase(member, ".gz") ? 1 : 0;
  int added = bytes ? AddZipData(archive, member, bytes, found.object.FileSize, 1, 1, stored)
                    : kZipInternalError;
  if (handle) {
    OSUnlockObject(handle);
    OSMemFree(handle);
  }
  if (added != 0) return ERR_FAILURE;
  if (remove) return NSFItemDeleteByBLOCKID(note, found.item);
  return NOERROR;
}

STATUS AttachZipToNote(zipstorage* archive, DBHANDLE database, NOTEHANDLE note,
                       const char* name) {
  if (archive && archive->onDisk) return NOERROR;
  if (!archive || !archive->buffer || archive->size == 0 || !name) return ERR_FAILURE;
  const size_t nameLength = std::strlen(name);
  if (nameLength == 0 || nameLength > MAXWORD) return ERR_FAILURE;

  DWORD objectId = 0;
  STATUS st = NSFDbAllocObject(database, archive->size, NOTE_CLASS_DOCUMENT_OBJECT, 0, &objectId);
  if (st != NOERROR) return st;
  const DWORD piece = archive->size < kAttachPiece ? archive->size : kAttachPiece;
  DHANDLE handle = 0;
  st = OSMemAlloc(MEM_SHARE, piece, &handle);
  for (DWORD offset = 0; st == NOERROR && offset < archive->size;) {
    const DWORD n = archive->size - offset < piece ? archive->size - offset : piece;
    void* p = OSLockObject(handle);
    if (!p) {
      st = ERR_HANDLE;
      break;
    }
    std::memcpy(p, archive->buffer + offset, n);
    OSUnlockObject(handle);
    st = NSFDbWriteObject(database, objectId, handle, offset, n);
    offset += n;
  }
  if (handle) OSMemFree(handle);

  if (st == NOERROR) {
    FILEOBJECT object{};
    object.Header.ObjectType = OBJECT_FILE;
    object.Header.RRV = objectId;
    object.FileNameLength = static_cast<WORD>(nameLength);
    object.HostType = HOST_LOCAL;
    object.CompressionType = COMPRESS_NONE;
    object.FileSize = archive->size;
    OSCurrentTIMEDATE(&object.FileCreated);
    object.FileModified = object.FileCreated;
    std::vector<BYTE> value(sizeof object + nameLength);
    std::memcpy(value.data(), &object, sizeof object);
    std::memcpy(value.data() + sizeof object, name, nameLength);
    st = NSFItemAppend(note, ITEM_SIGN | ITEM_SEAL | ITEM_SUMMARY, kFileItem, kFileItemLength,
                       TYPE_OBJECT, value.data(), static_cast<DWORD>(value.size()));
  }
  if (st != NOERROR) NSFDbFreeObject(database, objectId);
  return st;
}

STATUS LoadZipFromAttachment(zipstorage* archive, NOTEHANDLE note, const char* attachmentName) {
  if (!archive || !attachmentName) return ERR_FAILURE;
  FoundAttachment found;
  STATUS st = FindAttachment(note, attachmentName, &found);
  if (st != NOERROR) return st;
  DHANDLE handle = 0;
  st = ReadAttachment(note, attachmentName, found.object, &handle);
  if (st != NOERROR) return st;
  if (archive->reader) CloseZipReader(archive);
  const DWORD size = found.object.FileSize;
  const void* bytes = handle ? OSLockObject(handle) : nullptr;
  if (size > 0 && !bytes) st = ERR_HANDLE;
  else if (!archive->NewImage(size, false)) st = ERR_MEMORY;
  else if (size > 0) std::memcpy(archive->buffer, bytes, size);
  if (handle) {
    OSUnlockObject(handle);
    OSMemFree(handle);
  }
  if (st != NOERROR) return st;
  archive->created = found.object.FileCreated;
  archive->modified = found.object.FileModified;
  return NOERROR;
}
