// The walk over a note's "$FILE" items and the small operations built on it: find, test,
// remove, size, compression, times, read into memory, extract to a file, first name.
//
// A "$FILE" value is the type word 3, a FILEOBJECT in stored form (object type, object id,
// name length, host type, compression, attributes, flags, file size, created, modified) and
// the name (LMBCS, no terminator). Names compare by the name rule: equal byte length and equal
// bytes without regard to ASCII case. Every search takes the first item, in item order, whose
// name matches. None of these opens, updates or closes the note.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/attach.h"
#include "platform/types.h"

class LSXLsiSession;

constexpr char kFileItem[] = "$FILE";
constexpr WORD kFileItemLength = 5;
// Longest name the walk hands out (a WORD).
constexpr size_t kAttachmentNameMax = 65535;

// One attachment met by the walk. `name` points into the locked value and is not terminated;
// it is valid only during the visit.
struct AttachmentEntry {
  BLOCKID item;
  BLOCKID value;
  FILEOBJECT object;
  const char* name;
  WORD nameLength;
};

// Visitor of the walk: answers true to stop.
using AttachmentVisitor = bool (*)(const AttachmentEntry& entry, void* context);

// Walks the "$FILE" items in order. A value that cannot be locked, is not an object value or
// is too short for its record and name is passed over. Answers 0 when the visitor stopped the
// walk, else the status that ended it (546 after the last item, or a look-up's failure).
STATUS AttachmentScan(NOTEHANDLE note, AttachmentVisitor visit, void* context);
// The stored names of the note's attachments, in item order.
std::vector<std::string> AttachmentNames(NOTEHANDLE note);

// The name rule. `storedLength` bytes of `stored` against `length` bytes of `name`.
bool AttachmentNameMatches(const char* stored, size_t storedLength, const char* name,
                           size_t length);

// The first attachment whose name matches `name` (`length` 0: to its terminator). On a match
// its stored spelling goes to `stored` (when given, `size` bytes with the terminator; a name
// that does not fit is cut) and 0 is answered. 257 for a null name; else the walk's status.
STATUS FindAttachmentByName(NOTEHANDLE note, const char* name, size_t length, char* stored,
                            size_t size);

// 1 when an attachment of the name exists, else 0. With `utf8` the name is UTF-8 and is
// turned into LMBCS first. An empty name with `takeFirst` counts the first attachment as
// found and copies its name into `name` (`size` bytes with the terminator).
int AttachmentExists(NOTEHANDLE note, char* name, size_t size, int takeFirst, int utf8);

// Deletes the "$FILE" item of the attachment the name finds: an exact match first; when none
// matches, a copy of it named stem_N.ext (the form AttachFileUniqueName gives copies; stem_N
// for a name without extension). An empty name with `takeFirst` removes the first attachment
// and hands its name back in `name`. 1 when an item was deleted, else 0.
int RemoveAttachmentByName(NOTEHANDLE note, char* name, size_t size, int takeFirst);

// File size from the record, or with `storedSize` the size of the stored object. 0 on a
// match (and a null `size` answers 0 without a walk), else the walk's or the object call's
// status.
STATUS GetAttachmentSize(DBHANDLE db, NOTEHANDLE note, const char* name, DWORD* size,
                         int storedSize);
// The record's compression type. 0 on a match (a null out answers 0), else the walk's status.
STATUS GetAttachmentCompression(DBHANDLE db, NOTEHANDLE note, const char* name, WORD* type);
// Creation and modification times and file size; any out may be null. The first item of the
// name answers, as for every other search (the file the size and the bytes read describe).
// 0 when the attachment was found (also with every out null or a null note or name, which do
// nothing), else the walk's status.
STATUS GetAttachmentInfo(NOTEHANDLE note, const char* name, TIMEDATE* created,
                         TIMEDATE* modified, DWORD* size);

// The file's bytes in a new heap buffer (std::free; one byte more than the size, which is 0):
// an attachment stored without compression is read from its object (never past its end),
// any other through extraction. *size gets the bytes handed out. With `deleteItem` the item
// is deleted after a successful read. 0; 263 without memory; the read status (logged, no
// buffer); else the walk's status.
STATUS ReadAttachmentToMemory(NOTEHANDLE note, const char* name, BYTE** buffer, DWORD* size,
                              int deleteItem);

// Extracts the attachment to `path` (the caller's path). The extraction's status, or the
// walk's when nothing matched.
STATUS DetachAttachment(NOTEHANDLE note, const char* name, const char* path);
// Extracts the attachment into `folder` under its name reduced to a safe base name (UTF-8),
// so that no stored name reaches outside the folder; the path written goes to `path`.
STATUS DetachAttachmentToFolder(NOTEHANDLE note, const char* name, const char* folder,
                                char* path, size_t size);
// The path DetachAttachmentToFolder would write, without writing it (for a caller that checks
// it first).
STATUS AttachmentPathInFolder(NOTEHANDLE note, const char* name, const char* folder, std::string* path);
// The same for the note's first attachment.
STATUS DetachFirstAttachment(NOTEHANDLE note, const char* folder, char* path, size_t size);
// The first attachment's name into `name`; 0, or the walk's status when there is none.
STATUS GetFirstAttachmentName(NOTEHANDLE note, char* name, size_t size);

// The note's attachments read in one walk, for a caller that looks up many of them: each
// search by name above walks the note, so a look-up per attachment would grow with the square
// of their number. `Find` answers what FindAttachmentByName finds (the first item of the name
// by the name rule). Valid while the note's "$FILE" items stay as they were.
class AttachmentIndex {
 public:
  struct Entry {
    BLOCKID item;
    FILEOBJECT object;
    std::string name;  // the stored spelling (LMBCS)
  };
  explicit AttachmentIndex(NOTEHANDLE note);
  // The first attachment of the name (`length` bytes), or null.
  const Entry* Find(const char* name, size_t length) const;
  const Entry* Find(const std::string& name) const { return Find(name.data(), name.size()); }
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
  // The name with ASCII letters in lower case -> its first entry.
  std::unordered_map<std::string, size_t> byName_;
};

// ReadAttachmentToMemory of an attachment the index found, without a walk of the note.
STATUS ReadAttachmentEntryToMemory(NOTEHANDLE note, const AttachmentIndex::Entry& attachment, BYTE** buffer,
                                   DWORD* size);

// "%s: Error reading attached file %s in %s" with "Quarn LSX" (or the program name given),
// the attachment name and the note's UNID, to the log with the status.
void LogAttachmentReadError(const char* program, STATUS status, const char* name,
                            size_t nameLength, NOTEHANDLE note);

// The stored name of an entry as a terminated LMBCS text (cut to `size` - 1 bytes).
void AttachmentNameText(const AttachmentEntry& entry, char* out, size_t size);
// An LMBCS attachment name as a file name on disk: UTF-8, reduced to a safe base name.
std::string AttachmentDiskName(const char* name, size_t length);
