/*
 * Moves bytes between a note's file attachments and zip archives, in both directions. Adding a
 * member and loading an archive both go through AttachmentBytes, which finds the "$FILE" item,
 * reads its object and keeps the memory locked while the caller copies from it. Attaching an
 * archive instead hands its finished memory image to AttachBufferAsFile. Source data is read
 * before the archive or the note is changed, so a failed read leaves both as they were.
 */
#include "zip/attachments.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "attachments/attach.h"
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

// Holds copies, not pointers into the item's value, so it stays usable after the value is
// unlocked.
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
      // The descriptor starts 2 bytes into the value, where it may be misaligned for direct
      // access, so it is copied out.
      std::memcpy(&object, bytes + 2, sizeof object);
      const char* fileName = reinterpret_cast<const char*>(bytes + 2 + sizeof object);
      // The stored name has no terminator to rely on. The length tests come first so that the
      // comparison stays inside the value: for "a.zip" it must hold at least 2 +
      // sizeof(FILEOBJECT) + 5 bytes.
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
    // `item` is both the place to continue from and the result, so each pass moves on by one item
    // until the lookup's status ends the loop.
    st = NSFItemInfoNext(note, item, kFileItem, kFileItemLength, &item, &type, &value,
                         &valueLength);
  }
  return st;
}

void LogReadFailure(NOTEHANDLE note, const char* name, STATUS status) {
  ORIGINATORID oid{};
  NSFNoteGetInfo(note, _NOTE_OID, &oid);
  // Four groups of eight hex digits and the terminator: 4 * 8 + 1 = 33.
  char unid[33];
  std::snprintf(unid, sizeof unid, "%08lX%08lX%08lX%08lX",
                static_cast<unsigned long>(oid.File.Innards[1]),
                static_cast<unsigned long>(oid.File.Innards[0]),
                static_cast<unsigned long>(oid.Note.Innards[1]),
                static_cast<unsigned long>(oid.Note.Innards[0]));
  AddInLogMessageText("%s: Error reading attached file %s in %s", status, "Quarn LSX", name, unid);
}

// The bytes of the note's attachment of a name, read whole from its object and held locked
// until destruction. An empty file reads as no bytes with size 0.
class AttachmentBytes {
 public:
  AttachmentBytes() = default;
  ~AttachmentBytes() {
    // Unlocking comes before freeing. After a failed lock `bytes_` is null but the handle is still
    // set, so only the free runs.
    if (bytes_) OSUnlockObject(handle_);
    if (handle_) OSMemFree(handle_);
  }
  // A copy would unlock and free the same handle a second time.
  AttachmentBytes(const AttachmentBytes&) = delete;
  AttachmentBytes& operator=(const AttachmentBytes&) = delete;

  // 0; the lookup's status (546 when no attachment has the name); the read's status (logged);
  // ERR_HANDLE when the bytes cannot be locked.
  STATUS Read(NOTEHANDLE note, const char* name) {
    STATUS st = FindAttachment(note, name, &found_);
    // For an empty file this returns success with no handle and null bytes(), so callers must
    // check size() or the pointer before using the bytes.
    if (st != NOERROR || found_.object.FileSize == 0) return st;
    DBHANDLE db = 0;
    st = NSFNoteGetInfo(note, _NOTE_DB, &db);
    if (st == NOERROR)
      st = NSFDbReadObject(db, found_.object.Header.RRV, 0, found_.object.FileSize, &handle_);
    if (st != NOERROR) {
      LogReadFailure(note, name, st);
      return st;
    }
    bytes_ = static_cast<const BYTE*>(OSLockObject(handle_));
    return bytes_ ? NOERROR : ERR_HANDLE;
  }

  const FoundAttachment& found() const { return found_; }
  DWORD size() const { return found_.object.FileSize; }
  const BYTE* bytes() const { return bytes_; }

 private:
  FoundAttachment found_;
  DHANDLE handle_ = 0;
  const BYTE* bytes_ = nullptr;
};

}  // namespace

STATUS AddAttachmentToZip(NOTEHANDLE note, const char* attachmentName, const char* memberName,
                          zipstorage* archive, int remove) {
  // Tested before the archive, so an empty name answers 0 even when the archive is null.
  if (!attachmentName || !*attachmentName) return NOERROR;
  if (!archive) return ERR_FAILURE;
  const char* member = memberName && *memberName ? memberName : attachmentName;
  AttachmentBytes attachment;
  STATUS st = attachment.Read(note, attachmentName);
  if (st == ERR_HANDLE) return ERR_FAILURE;  // read, but the member cannot be written
  if (st != NOERROR) return st;
  // Gives AddZipData a valid pointer for an empty attachment, whose size is passed as 0.
  static const BYTE kNothing[1] = {0};
  const BYTE* bytes = attachment.bytes() ? attachment.bytes() : kNothing;
  // Archives inside the archive gain nothing from a second compression.
  const int stored = FindNoCase(member, ".zip") || FindNoCase(member, ".gz") ? 1 : 0;
  if (AddZipData(archive, member, bytes, attachment.size(), 1, 1, stored) != 0) return ERR_FAILURE;
  // The item goes only once the member is in the archive. An error from here therefore concerns
  // the deletion; the member has already been added.
  if (remove) return NSFItemDeleteByBLOCKID(note, attachment.found().item);
  return NOERROR;
}

STATUS AttachZipToNote(zipstorage* archive, DBHANDLE database, NOTEHANDLE note,
                       const char* name) {
  // Must precede the image checks, which would otherwise answer ERR_FAILURE for an archive on disk
  // that has no memory image.
  if (archive && archive->onDisk) return NOERROR;
  if (!archive || !archive->buffer || archive->size == 0 || !name) return ERR_FAILURE;
  if (!*name || std::strlen(name) > MAXWORD) return ERR_FAILURE;
  return AttachBufferAsFile(database, note, name, archive->buffer, archive->size);
}

STATUS LoadZipFromAttachment(zipstorage* archive, NOTEHANDLE note, const char* attachmentName) {
  if (!archive || !attachmentName) return ERR_FAILURE;
  AttachmentBytes attachment;
  STATUS st = attachment.Read(note, attachmentName);
  if (st != NOERROR) return st;
  // The old reader is closed before the image it may be working on is replaced. If NewImage then
  // fails, the reader is already gone.
  if (archive->reader) CloseZipReader(archive);
  const DWORD size = attachment.size();
  if (!archive->NewImage(size, false)) return ERR_MEMORY;
  // An empty attachment has null bytes, which must not reach memcpy.
  if (size > 0) std::memcpy(archive->buffer, attachment.bytes(), size);
  archive->created = attachment.found().object.FileCreated;
  archive->modified = attachment.found().object.FileModified;
  return NOERROR;
}
