/*
 * Carries the attachments and OLE descriptions that copied rich text shows from a source note into
 * a target note. For each record, Carry reads the name it shows, copies the file through a scratch
 * file and, if the target needed another name, returns the record rebuilt with it.
 * AttachmentTransfer remembers what was carried, added and displaced. NoteOldText must run while
 * the target still holds its old text, and NoteShown must see the new records before Commit, which
 * deletes old items no longer needed. Rollback deletes the added items instead.
 */
#include "attachments/attachcopy.h"

#include <cstring>
#include <strings.h>
#include <unistd.h>

#include "attachments/attach.h"
#include "attachments/scanner.h"
#include "platform/attach.h"
#include "platform/cd.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/item.h"
#include "platform/log.h"
#include "platform/status.h"
#include "platform/unsupported.h"
#include "records/le.h"
#include "records/signatures.h"
#include "records/writer.h"
#include "session/session.h"

namespace {

constexpr char kOleInfoItem[] = "$OLEOBJINFO";

// Offsets inside a stored value, type word included.
constexpr DWORD kFileNameLengthAt = 2 + 6;   // FILEOBJECT.FileNameLength
constexpr DWORD kFileHostTypeAt = 2 + 8;     // FILEOBJECT.HostType
constexpr DWORD kFileModifiedAt = 2 + 28;    // FILEOBJECT.FileModified
// With the type word counted, the name starts at byte 38, which is also the shortest file value
// ValueName accepts.
constexpr DWORD kFileNameAt = 2 + 36;        // the name after the FILEOBJECT
constexpr DWORD kOleNameLengthAt = 2 + 4;    // OLEOBJINFO.FileObjNameLength
constexpr DWORD kOleNameAt = 2 + 48;         // the file-object name after the OLEOBJINFO
// Counted from the record's start, unlike the two offsets above: WithName is given the record
// without the type word.
constexpr DWORD kOleInfoFixed = 48;          // the OLEOBJINFO record before that name
constexpr DWORD kOleInfoNameLengthAt = 4;    // in the record

// Record layouts.
constexpr DWORD kHotspotFixed = 12;
constexpr DWORD kHotspotTypeAt = 4;
// Counts all the data after the fixed part, not just the name at its start.
constexpr DWORD kHotspotDataLengthAt = 10;
constexpr DWORD kOleBeginFixed = 18;
constexpr DWORD kOleAttachNameLengthAt = 12;
constexpr DWORD kStorageLinkFixed = 24;
constexpr DWORD kStorageKindAt = 4;
constexpr DWORD kStorageNameLengthAt = 10;
constexpr WORD kStorageInAttachment = 1;  // the other kind names a URL

// Sizes are compared first, so a prefix does not match and the comparison stays inside both
// strings.
bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  for (const std::string& n : names)
    if (SameName(n, name)) return true;
  return false;
}

// Identifies one particular item. Names cannot do that here, since an old attachment and its
// replacement share a name until Commit.
bool SameBlock(BLOCKID a, BLOCKID b) { return a.pool == b.pool && a.block == b.block; }

// The name a stored value of `item` holds at `lengthAt` / `nameAt`; false when the value is
// too short for it.
bool ValueName(BLOCKID value, DWORD valueLength, DWORD lengthAt, DWORD nameAt,
               std::string* name) {
  // This also covers the length word, which lies before the name in both layouts used here.
  if (valueLength < nameAt) return false;
  const BYTE* p = OSLockBlock(const BYTE, value);
  if (!p) return false;
  WORD n = ReadWordLE(p, lengthAt);
  // The whole name must lie inside the value: at offset 38, a 5-byte name needs 43 bytes. On
  // failure `name` keeps what it held, which TransferFileItem uses as its default.
  bool ok = nameAt + n <= valueLength;
  if (ok) name->assign(reinterpret_cast<const char*>(p + nameAt), n);
  OSUnlockBlock(value);
  return ok;
}

// Every item of `itemName` whose stored name (at lengthAt / nameAt) matches `name`, in order.
template <typename Match>
std::vector<BLOCKID> ItemsNamed(NOTEHANDLE note, const char* itemName, DWORD lengthAt,
                                DWORD nameAt, Match match) {
  // The walk ends before the caller sees the list, so the caller may then append or delete items
  // without disturbing it.
  std::vector<BLOCKID> found;
  BLOCKID item, value;
  DWORD length = 0;
  STATUS st = NSFItemInfo(note, itemName, MAXWORD, &item, nullptr, &value, &length);
  while (st == NOERROR) {
    std::string stored;
    // A value too short for its name is passed over and the walk goes on.
    if (ValueName(value, length, lengthAt, nameAt, &stored) && match(stored)) found.push_back(item);
    st = NSFItemInfoNext(note, item, itemName, MAXWORD, &item, nullptr, &value, &length);
  }
  return found;
}

// The last item of a name (the one an append just added).
BLOCKID LastItem(NOTEHANDLE note, const char* itemName) {
  // Relies on the walk meeting items in the order they were appended. The block stays zero when
  // the note has no such item.
  BLOCKID item{}, last{};
  STATUS st = NSFItemInfo(note, itemName, MAXWORD, &item, nullptr, nullptr, nullptr);
  while (st == NOERROR) {
    last = item;
    st = NSFItemInfoNext(note, item, itemName, MAXWORD, &item, nullptr, nullptr, nullptr);
  }
  return last;
}

// `record` (word-form header, its length at 2) with the `oldLength` name bytes at `nameAt`
// replaced by `name`, and the WORD at `fieldAt` that counts them grown or shrunk alike. Empty
// when the record does not hold the name or would grow past the longest record a value holds.
std::vector<BYTE> WithName(const BYTE* record, DWORD length, DWORD nameAt, DWORD oldLength,
                           DWORD fieldAt, const std::string& name) {
  // The counting field has to end before the name, so that it lies in the part copied unchanged
  // and can be patched afterwards.
  if (fieldAt + 2 > nameAt || nameAt + oldLength > length) return {};
  const DWORD newLength = length - oldLength + static_cast<DWORD>(name.size());
  // The field may count more than the name, so it changes by the difference. A 30-byte hotspot
  // with 18 data bytes whose name goes from 5 to 7 bytes gets a field of 20 and a length of 32.
  const DWORD field = ReadWordLE(record, fieldAt) - oldLength + static_cast<DWORD>(name.size());
  if (newLength > kMaxStoredRecord || field > 0xFFFF) return {};
  std::vector<BYTE> out(record, record + nameAt);
  out.insert(out.end(), name.begin(), name.end());
  out.insert(out.end(), record + nameAt + oldLength, record + length);
  WriteWordLE(out.data(), 2, static_cast<WORD>(newLength));
  WriteWordLE(out.data(), fieldAt, static_cast<WORD>(field));
  return out;
}

// A record that shows an attachment (ShownAttachmentName) naming `name` instead; empty when it
// cannot.
std::vector<BYTE> RecordNaming(const BYTE* record, WORD signature, DWORD length, const std::string& name) {
  // Each branch finds the old name as ShownAttachmentName does and passes WithName the field that
  // counts it.
  if (signature == SIG_CD_STORAGELINK && length >= kStorageLinkFixed) {
    const DWORD n = ReadWordLE(record, kStorageNameLengthAt);
    if (kStorageLinkFixed + n > length) return {};
    // Counts up to a terminator if there is one, so just the visible name is exchanged and the
    // terminator stays behind it.
    const DWORD old = static_cast<DWORD>(strnlen(reinterpret_cast<const char*>(record + kStorageLinkFixed), n));
    return WithName(record, length, kStorageLinkFixed, old, kStorageNameLengthAt, name);
  }
  if (signature == SIG_CD_OLEBEGIN && length >= kOleBeginFixed) {
    const DWORD n = ReadWordLE(record, kOleAttachNameLengthAt);
    if (kOleBeginFixed + n > length) return {};
    const DWORD old = static_cast<DWORD>(strnlen(reinterpret_cast<const char*>(record + kOleBeginFixed), n));
    return WithName(record, length, kOleBeginFixed, old, kOleAttachNameLengthAt, name);
  }
  if ((signature == SIG_CD_HOTSPOTBEGIN || signature == SIG_CD_V4HOTSPOTBEGIN) && length > kHotspotFixed) {
    // A hotspot has no length for the name alone: it runs to the first zero byte or to the
    // record's end, and data after it is kept.
    const DWORD old = static_cast<DWORD>(
        strnlen(reinterpret_cast<const char*>(record + kHotspotFixed), length - kHotspotFixed));
    return WithName(record, length, kHotspotFixed, old, kHotspotDataLengthAt, name);
  }
  return {};
}

// Logs and nothing more; the callers go on with the copy.
void LogMissing(const std::string& name) {
  AddInLogMessageText("Attachment '%s' shown by copied rich text is not in its note: record "
                      "copied without it",
                      NOERROR, name.c_str());
}

// Names shown by the rich text of a note, split by whether the item is `itemName`.
struct ShownScan {
  const char* itemName;
  std::vector<std::string> own;
  std::vector<std::string> others;
  // ScanItem points this at one of the two lists before it enumerates a value, so CollectShown
  // need not know which item it is in.
  std::vector<std::string>* into = nullptr;
};

STATUS CollectShown(const BYTE* record, WORD signature, DWORD length, void* ctx) {
  auto* scan = static_cast<ShownScan*>(ctx);
  std::string name;
  bool ole = false;
  if (ShownAttachmentName(record, signature, length, &name, &ole)) scan->into->push_back(name);
  // Success in either case, so that the enumeration reaches the value's remaining records.
  return NOERROR;
}

STATUS ScanItem(WORD, WORD, char* name, WORD nameLength, void* value, DWORD valueLength,
                void* ctx) {
  auto* scan = static_cast<ShownScan*>(ctx);
  // The first word is the value's type; anything but rich text has no records to read.
  if (valueLength < 2 || ReadWordLE(value, 0) != TYPE_COMPOSITE) return NOERROR;
  // The item name comes with a length, so lengths are compared before the bytes.
  bool own = std::strlen(scan->itemName) == nameLength &&
             strncasecmp(name, scan->itemName, nameLength) == 0;
  scan->into = own ? &scan->own : &scan->others;
  // A damaged value shows what was read before the damage.
  EnumCompositeValue(static_cast<const BYTE*>(value), valueLength, CollectShown, scan);
  return NOERROR;
}

}  // namespace

// Tells whether a record shows an attachment and under which name. `name` and `ole` may each be
// null when the caller does not need them.
bool ShownAttachmentName(const BYTE* record, WORD signature, DWORD length, std::string* name,
                         bool* ole) {
  if (!record) return false;
  if (signature == SIG_CD_STORAGELINK) {
    // A graphic whose picture (or stored records) the note keeps in an attachment.
    if (length < kStorageLinkFixed || ReadWordLE(record, kStorageKindAt) != kStorageInAttachment)
      return false;
    DWORD n = ReadWordLE(record, kStorageNameLengthAt);
    if (n == 0 || kStorageLinkFixed + n > length) return false;
    const char* p = reinterpret_cast<const char*>(record + kStorageLinkFixed);
    // The counted bytes may include a terminator: a count of 8 over "pic.gif" and a zero byte
    // gives a name of 7.
    n = static_cast<DWORD>(strnlen(p, n));
    if (n == 0) return false;
    if (name) name->assign(p, n);
    if (ole) *ole = false;
    return true;
  }
  if (signature == SIG_CD_OLEBEGIN) {
    if (length < kOleBeginFixed) return false;
    DWORD n = ReadWordLE(record, kOleAttachNameLengthAt);
    if (n == 0 || kOleBeginFixed + n > length) return false;
    const char* p = reinterpret_cast<const char*>(record + kOleBeginFixed);
    if (name) name->assign(p, strnlen(p, n));
    if (ole) *ole = true;
    return !name || !name->empty();
  }
  if (signature != SIG_CD_HOTSPOTBEGIN && signature != SIG_CD_V4HOTSPOTBEGIN) return false;
  // At least one data byte must follow the fixed part, or there is no name to read.
  if (length <= kHotspotFixed) return false;
  WORD type = ReadWordLE(record, kHotspotTypeAt);
  // Data of other hotspot types is not taken for an attachment name.
  if (type != 4 && type != 10) return false;
  const char* p = reinterpret_cast<const char*>(record + kHotspotFixed);
  size_t n = strnlen(p, length - kHotspotFixed);
  if (n == 0) return false;
  if (name) name->assign(p, n);
  if (ole) *ole = false;
  return true;
}

// A name appears once for each record that shows it, so the list may hold repeats. A null note
// gives an empty list.
std::vector<std::string> AttachmentsShownByOtherItems(NOTEHANDLE note, const char* itemName) {
  ShownScan scan{itemName ? itemName : "", {}, {}};
  if (note) NSFItemScan(note, ScanItem, &scan);
  return scan.others;
}

// Compares byte for byte, unlike FindFileAttachment, which ignores case.
std::vector<BLOCKID> OleInfoItems(NOTEHANDLE note, const std::string& name) {
  return ItemsNamed(note, kOleInfoItem, kOleNameLengthAt, kOleNameAt,
                    [&](const std::string& stored) { return stored == name; });
}

// The first match in item order wins. `item` may be null when only existence matters.
bool FindFileAttachment(NOTEHANDLE note, const std::string& name, BLOCKID* item) {
  std::vector<BLOCKID> found =
      ItemsNamed(note, kFileItem, kFileNameLengthAt, kFileNameAt,
                 [&](const std::string& stored) { return SameName(stored, name); });
  if (found.empty()) return false;
  if (item) *item = found.front();
  return true;
}

AttachmentTransfer::AttachmentTransfer(LSXLsiSession* session, NOTEHANDLE target)
    : session_(session), target_(target) {}

// Finds what the text about to be replaced shows, which makes those items candidates for removal.
// Nothing is deleted here.
void AttachmentTransfer::NoteOldText(const char* itemName) {
  if (!target_ || !itemName) return;
  ShownScan scan{itemName, {}, {}};
  NSFItemScan(target_, ScanItem, &scan);
  for (const std::string& name : scan.own) {
    if (Contains(scan.others, name)) continue;  // another rich-text item still shows it
    BLOCKID file{};
    if (FindFileAttachment(target_, name, &file)) oldShown_.push_back({file, name});
    // Descriptions are noted beside the file, each with its name, so Commit can test them
    // separately against what the new text shows.
    for (BLOCKID info : OleInfoItems(target_, name)) oldShown_.push_back({info, name});
  }
}

// Builds the list that saves old attachments in Commit: a name seen here keeps its old item unless
// a copy has displaced it.
void AttachmentTransfer::NoteShown(const BYTE* record, WORD signature, DWORD length) {
  std::string name;
  if (ShownAttachmentName(record, signature, length, &name, nullptr) && !Contains(shown_, name))
    shown_.push_back(name);
}

bool AttachmentTransfer::IsOldShown(BLOCKID item) const {
  for (const Entry& e : oldShown_)
    if (SameBlock(e.item, item)) return true;
  return false;
}

// Keeps a file from being copied again when several records show it.
bool AttachmentTransfer::Transferred(const std::string& name) const {
  for (const auto& t : transferred_)
    if (SameName(t.first, name)) return true;
  return false;
}

// An empty result means nothing was carried under that name, for instance because the source has
// no such file.
std::string AttachmentTransfer::CarriedAs(const std::string& name) const {
  for (const auto& t : transferred_)
    if (SameName(t.first, name)) return t.second;
  return {};
}

// Only marks the item: deletion waits for Commit, so Rollback can still leave the target's old
// items in place.
void AttachmentTransfer::Displace(BLOCKID existing) {
  if (IsOldShown(existing)) {
    displaced_.push_back(existing);
  } else {
    AddInLogMessageText("The target note already holds an OLE description of a name the copied "
                        "rich text shows: both are kept",
                        NOERROR);
  }
}

// Extracts the file to a scratch path, then attaches it to the target or passes it to
// attachLater_. `*as` is `name` itself when the stored name could be kept, otherwise the new name,
// so callers can tell by comparing whether records need rewriting.
STATUS AttachmentTransfer::TransferFileItem(NOTEHANDLE source, BLOCKID sourceItem,
                                            const std::string& name, std::string* as) {
  // The source's own stored name, host type and time.
  BLOCKID value{};
  DWORD length = 0;
  STATUS st = NSFItemQuery(source, sourceItem, nullptr, 0, nullptr, nullptr, nullptr, &value,
                           &length);
  // No buffer is given for the item's name, so a complaint that the name does not fit is expected
  // and the value is still used.
  if (st && st != ERR_NOT_FIT) return st;
  std::string stored = name;
  ValueName(value, length, kFileNameLengthAt, kFileNameAt, &stored);
  WORD hostType = 0;
  TIMEDATE modified{};
  // Locks only a value long enough for the whole record; otherwise host type and time stay zero.
  if (const BYTE* p = length >= kFileNameAt ? OSLockBlock(const BYTE, value) : nullptr) {
    hostType = ReadWordLE(p, kFileHostTypeAt) & HOST_MASK;
    modified.Innards[0] = ReadDwordLE(p, kFileModifiedAt);
    modified.Innards[1] = ReadDwordLE(p, kFileModifiedAt + 4);
    OSUnlockBlock(value);
  }

  // A name the target holds: the copy replaces the attachment the target's old text alone
  // showed; any other stays, and the carried one takes a free name.
  std::string name_in_target = stored;
  BLOCKID existing{};
  const bool found = FindFileAttachment(target_, stored, &existing);
  if (found && IsOldShown(existing)) {
    // The old item remains in the note beside the new one until Commit, so the stored name can be
    // kept without a number.
    displaced_.push_back(existing);
  } else if (found || !handedOn_.empty()) {
    // Files handed to attachLater_ may not be in the target yet, so their names are passed as
    // taken. Without that, two carried files could end up with the same name.
    if (!ChooseUniqueAttachmentName(target_, stored, &name_in_target, &handedOn_)) {
      AddInLogMessageText("Attachment '%s' shown by copied rich text: every free name for it is "
                          "taken in the target note",
                          ERR_BAD_ARG, stored.c_str());
      return ERR_BAD_ARG;
    }
  }

  std::string path;
  LeftoverGuard leftover;
  st = CreateUniqueTempFile(std::string(gWorkingFolder, gWorkingFolderLength), "tolva", ".att",
                            &path, &leftover);
  if (st) return st;
  st = ExtractFileToScratch(source, sourceItem, path.c_str());
  const bool later = static_cast<bool>(attachLater_);
  if (!st) {
    // The attach call gets a path but no time, so the source's time is put on the scratch file
    // first. A zero second word means no time was read.
    if (modified.Innards[1]) OSSetFileTimes(path.c_str(), &modified);
    if (later) {
      // The scratch copy is the caller's from here, whatever it answers.
      st = attachLater_(path, std::move(leftover), name_in_target, hostType);
      // Clearing the path keeps the unlink below from deleting a file that now belongs to the
      // callee.
      path.clear();
    } else {
      st = NSFNoteAttachFile(target_, kFileItem, MAXWORD, path.c_str(), name_in_target.c_str(), hostType);
    }
  }
  // Also reached when extraction or attaching failed, so the scratch file does not stay behind.
  if (!path.empty()) unlink(path.c_str());
  if (st) return st;
  if (later)
    handedOn_.push_back(name_in_target);
  else
    added_.push_back(LastItem(target_, kFileItem));
  *as = SameName(name_in_target, stored) ? name : name_in_target;
  return NOERROR;
}

STATUS AttachmentTransfer::CopyFile(NOTEHANDLE source, const std::string& name) {
  if (!source || !target_ || Transferred(name)) return NOERROR;
  BLOCKID item{};
  // A missing file is not an error: the text copy continues, and with no entry in transferred_
  // Carry leaves the record as it is.
  if (!FindFileAttachment(source, name, &item)) {
    LogMissing(name);
    return NOERROR;
  }
  std::string as;
  if (STATUS st = TransferFileItem(source, item, name, &as)) return st;
  // Entered only after success, so the pair names a file that was attached or handed on.
  transferred_.emplace_back(name, as);
  return NOERROR;
}

STATUS AttachmentTransfer::CopyOle(NOTEHANDLE source, const std::string& name) {
  if (!source || !target_ || Transferred(name)) return NOERROR;
  BLOCKID storage{};
  bool haveStorage = FindFileAttachment(source, name, &storage);
  std::vector<BLOCKID> infos = OleInfoItems(source, name);
  // An OLE object needs both its storage file and its descriptions. If one is missing this is
  // logged, and the other is still copied.
  if (!haveStorage || infos.empty()) LogMissing(name);
  std::string as = name;
  if (haveStorage) {
    if (STATUS st = TransferFileItem(source, storage, name, &as)) return st;
  }
  // Recorded even without a storage file, so later records of the same object do not repeat the
  // work or the log message.
  transferred_.emplace_back(name, as);
  if (infos.empty()) return NOERROR;
  // Under its own name the object's descriptions replace the ones the copy displaces; under
  // a new name they are copied naming it.
  const bool renamed = as != name;
  // Must come before the loop below, whose fresh copies carry the same name and would be found as
  // existing ones.
  if (!renamed)
    for (BLOCKID existing : OleInfoItems(target_, name)) Displace(existing);
  for (BLOCKID info : infos) {
    STATUS st = renamed ? CopyOleInfoAs(source, info, as) : NSFItemCopy(target_, info);
    if (st) return st;
    // Has to follow its append directly, since the copy is recognised just by being last.
    added_.push_back(LastItem(target_, kOleInfoItem));
  }
  return NOERROR;
}

// Copies one description with the file name inside it replaced; the object's other data is kept.
STATUS AttachmentTransfer::CopyOleInfoAs(NOTEHANDLE source, BLOCKID info, const std::string& as) {
  WORD flags = 0, type = 0;
  BLOCKID value{};
  DWORD length = 0;
  STATUS st = NSFItemQuery(source, info, nullptr, 0, nullptr, &flags, &type, &value, &length);
  if (st && st != ERR_NOT_FIT) return st;
  const BYTE* p = length >= kOleNameAt ? OSLockBlock(const BYTE, value) : nullptr;
  if (!p) return ERR_INVALID_DATA;
  // The value: its type word, the OLEOBJINFO record holding the name, what follows it.
  std::vector<BYTE> renamed;
  // The record's own length sits at its offset 2, which is byte 4 of the value.
  const DWORD record = ReadWordLE(p, 2 + 2);
  if (2 + record <= length)
    renamed = WithName(p + 2, record, kOleInfoFixed, ReadWordLE(p, kOleNameLengthAt), kOleInfoNameLengthAt, as);
  std::vector<BYTE> bytes;
  if (!renamed.empty()) {
    // The type word is left out of `bytes` because NSFItemAppend receives the type as an argument.
    bytes.insert(bytes.end(), renamed.begin(), renamed.end());
    // Records start at even offsets, so an odd one is padded. If the name goes from 5 to 7 bytes,
    // a 53-byte record becomes 55 and gets one zero byte.
    if (renamed.size() & 1) bytes.push_back(0);
    // Skips the old record with its own padding: for 53 bytes the rest starts at 2 + 53 + 1 = 56.
    const DWORD after = 2 + record + (record & 1);
    if (after < length) bytes.insert(bytes.end(), p + after, p + length);
  }
  OSUnlockBlock(value);
  // Empty when the record runs past the value or WithName refused the new name; nothing has been
  // appended by then.
  if (bytes.empty()) return ERR_INVALID_DATA;
  return NSFItemAppend(target_, flags, kOleInfoItem, MAXWORD, type, bytes.data(),
                       static_cast<DWORD>(bytes.size()));
}

// Takes over the source's files that no rich-text record shows, which a record-by-record copy
// would miss.
STATUS AttachmentTransfer::CarryFilesOf(NOTEHANDLE source, const char* itemName) {
  if (!source || !target_ || !itemName) return NOERROR;
  ShownScan scan{itemName, {}, {}};
  NSFItemScan(source, ScanItem, &scan);
  for (const std::string& name : AttachmentNames(source)) {
    if (Contains(scan.own, name) || Contains(scan.others, name) || Transferred(name)) continue;
    if (STATUS st = CopyFile(source, name)) return st;
  }
  return NOERROR;
}

// An empty `renamed` with success means the caller keeps the original record; otherwise it must
// write `renamed` in its place.
STATUS AttachmentTransfer::Carry(NOTEHANDLE source, const BYTE* record, WORD signature,
                                 DWORD length, std::vector<BYTE>* renamed) {
  renamed->clear();
  std::string name;
  bool ole = false;
  if (!ShownAttachmentName(record, signature, length, &name, &ole)) return NOERROR;
  STATUS st = ole ? CopyOle(source, name) : CopyFile(source, name);
  if (st) return st;
  const std::string as = CarriedAs(name);
  // Covers both a file that was not carried and one that kept its name.
  if (as.empty() || as == name) return NOERROR;
  *renamed = RecordNaming(record, signature, length, as);
  // A record that cannot name the new attachment would open another one: the copy stops.
  return renamed->empty() ? ERR_NOT_FIT : NOERROR;
}

void AttachmentTransfer::Commit() {
  // Displaced items go even though the new text shows their names, because a copy under the same
  // name has taken their place.
  for (BLOCKID item : displaced_) NSFItemDeleteByBLOCKID(target_, item);
  for (const Entry& e : oldShown_) {
    bool displaced = false;
    // Compares blocks, so an item the loop above has deleted is not deleted a second time.
    for (BLOCKID d : displaced_) displaced = displaced || SameBlock(d, e.item);
    // An old attachment that the new text still shows, and that no copy replaced, stays.
    if (displaced || Contains(shown_, e.name)) continue;
    NSFItemDeleteByBLOCKID(target_, e.item);
  }
  oldShown_.clear();
  displaced_.clear();
  added_.clear();
}

// Old items are untouched before Commit, so removing the additions is enough here. Files passed to
// attachLater_ are not in added_ and remain the callee's concern.
void AttachmentTransfer::Rollback() {
  for (BLOCKID item : added_) NSFItemDeleteByBLOCKID(target_, item);
  added_.clear();
  displaced_.clear();
}
