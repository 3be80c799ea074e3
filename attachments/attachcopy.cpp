#include "attachments/attachcopy.h"

#include <cstring>
#include <strings.h>
#include <unistd.h>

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
#include "session/session.h"

namespace {

constexpr char kFileItem[] = "$FILE";
constexpr char kOleInfoItem[] = "$OLEOBJINFO";

// Offsets inside a stored value, type word included.
constexpr DWORD kFileNameLengthAt = 2 + 6;   // FILEOBJECT.FileNameLength
constexpr DWORD kFileHostTypeAt = 2 + 8;     // FILEOBJECT.HostType
constexpr DWORD kFileModifiedAt = 2 + 28;    // FILEOBJECT.FileModified
constexpr DWORD kFileNameAt = 2 + 36;        // the name after the FILEOBJECT
constexpr DWORD kOleNameLengthAt = 2 + 4;    // OLEOBJINFO.FileObjNameLength
constexpr DWORD kOleNameAt = 2 + 48;         // the file-object name after the OLEOBJINFO

// Record layouts.
constexpr DWORD kHotspotFixed = 12;
constexpr DWORD kHotspotTypeAt = 4;
constexpr DWORD kOleBeginFixed = 18;
constexpr DWORD kOleAttachNameLengthAt = 12;
constexpr DWORD kStorageLinkFixed = 24;
constexpr DWORD kStorageKindAt = 4;
constexpr DWORD kStorageNameLengthAt = 10;
constexpr WORD kStorageInAttachment = 1;  // the other kind names a URL

bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  for (const std::string& n : names)
    if (SameName(n, name)) return true;
  return false;
}

bool SameBlock(BLOCKID a, BLOCKID b) { return a.pool == b.pool && a.block == b.block; }

// The name a stored value of `item` holds at `lengthAt` / `nameAt`; false when the value is
// too short for it.
bool ValueName(BLOCKID value, DWORD valueLength, DWORD lengthAt, DWORD nameAt,
               std::string* name) {
  if (valueLength < nameAt) return false;
  const BYTE* p = OSLockBlock(const BYTE, value);
  if (!p) return false;
  WORD n = ReadWordLE(p, lengthAt);
  bool ok = nameAt + n <= valueLength;
  if (ok) name->assign(reinterpret_cast<const char*>(p + nameAt), n);
  OSUnlockBlock(value);
  return ok;
}

// Every item of `itemName` whose stored name (at lengthAt / nameAt) matches `name`, in order.
template <typename Match>
std::vector<BLOCKID> ItemsNamed(NOTEHANDLE note, const char* itemName, DWORD lengthAt,
                                DWORD nameAt, Match match) {
  std::vector<BLOCKID> found;
  BLOCKID item, value;
  DWORD length = 0;
  STATUS st = NSFItemInfo(note, itemName, MAXWORD, &item, nullptr, &value, &length);
  while (st == NOERROR) {
    std::string stored;
    if (ValueName(value, length, lengthAt, nameAt, &stored) && match(stored)) found.push_back(item);
    st = NSFItemInfoNext(note, item, itemName, MAXWORD, &item, nullptr, &value, &length);
  }
  return found;
}

// The last item of a name (the one an append just added).
BLOCKID LastItem(NOTEHANDLE note, const char* itemName) {
  BLOCKID item{}, last{};
  STATUS st = NSFItemInfo(note, itemName, MAXWORD, &item, nullptr, nullptr, nullptr);
  while (st == NOERROR) {
    last = item;
    st = NSFItemInfoNext(note, item, itemName, MAXWORD, &item, nullptr, nullptr, nullptr);
  }
  return last;
}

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
  std::vector<std::string>* into = nullptr;
};

STATUS CollectShown(const BYTE* record, WORD signature, DWORD length, void* ctx) {
  auto* scan = static_cast<ShownScan*>(ctx);
  std::string name;
  bool ole = false;
  if (ShownAttachmentName(record, signature, length, &name, &ole)) scan->into->push_back(name);
  return NOERROR;
}

STATUS ScanItem(WORD, WORD, char* name, WORD nameLength, void* value, DWORD valueLength,
                void* ctx) {
  auto* scan = static_cast<ShownScan*>(ctx);
  if (valueLength < 2 || ReadWordLE(value, 0) != TYPE_COMPOSITE) return NOERROR;
  bool own = std::strlen(scan->itemName) == nameLength &&
             strncasecmp(name, scan->itemName, nameLength) == 0;
  scan->into = own ? &scan->own : &scan->others;
  // A damaged value shows what was read before the damage.
  EnumCompositeValue(static_cast<const BYTE*>(value), valueLength, CollectShown, scan);
  return NOERROR;
}

}  // namespace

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
  if (length <= kHotspotFixed) return false;
  WORD type = ReadWordLE(record, kHotspotTypeAt);
  if (type != 4 && type != 10) return false;
  const char* p = reinterpret_cast<const char*>(record + kHotspotFixed);
  size_t n = strnlen(p, length - kHotspotFixed);
  if (n == 0) return false;
  if (name) name->assign(p, n);
  if (ole) *ole = false;
  return true;
}

std::vector<BLOCKID> OleInfoItems(NOTEHANDLE note, const std::string& name) {
  return ItemsNamed(note, kOleInfoItem, kOleNameLengthAt, kOleNameAt,
                    [&](const std::string& stored) { return stored == name; });
}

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

void AttachmentTransfer::NoteOldText(const char* itemName) {
  if (!target_ || !itemName) return;
  ShownScan scan{itemName, {}, {}};
  NSFItemScan(target_, ScanItem, &scan);
  for (const std::string& name : scan.own) {
    if (Contains(scan.others, name)) continue;  // another rich-text item still shows it
    BLOCKID file{};
    if (FindFileAttachment(target_, name, &file)) oldShown_.push_back({file, name});
    for (BLOCKID info : OleInfoItems(target_, name)) oldShown_.push_back({info, name});
  }
}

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

bool AttachmentTransfer::Transferred(const std::string& name) {
  if (Contains(transferred_, name)) return true;
  transferred_.push_back(name);
  return false;
}

void AttachmentTransfer::Displace(BLOCKID existing) {
  if (IsOldShown(existing)) {
    displaced_.push_back(existing);
  } else {
    AddInLogMessageText("The target note already holds an attachment of a name the copied rich "
                        "text shows: both are kept",
                        NOERROR);
  }
}

STATUS AttachmentTransfer::TransferFileItem(NOTEHANDLE source, BLOCKID sourceItem,
                                            const std::string& name) {
  // The source's own stored name, host type and time.
  BLOCKID value{};
  DWORD length = 0;
  STATUS st = NSFItemQuery(source, sourceItem, nullptr, 0, nullptr, nullptr, nullptr, &value,
                           &length);
  if (st && st != ERR_NOT_FIT) return st;
  std::string stored = name;
  ValueName(value, length, kFileNameLengthAt, kFileNameAt, &stored);
  WORD hostType = 0;
  TIMEDATE modified{};
  if (const BYTE* p = length >= kFileNameAt ? OSLockBlock(const BYTE, value) : nullptr) {
    hostType = ReadWordLE(p, kFileHostTypeAt) & HOST_MASK;
    modified.Innards[0] = ReadDwordLE(p, kFileModifiedAt);
    modified.Innards[1] = ReadDwordLE(p, kFileModifiedAt + 4);
    OSUnlockBlock(value);
  }

  BLOCKID existing{};
  if (FindFileAttachment(target_, stored, &existing)) Displace(existing);

  std::string path;
  LeftoverGuard leftover;
  st = CreateUniqueTempFile(std::string(gWorkingFolder, gWorkingFolderLength), "tolva", ".att",
                            &path, &leftover);
  if (st) return st;
  st = ExtractFileToScratch(source, sourceItem, path.c_str());
  if (!st) {
    if (modified.Innards[1]) OSSetFileTimes(path.c_str(), &modified);
    st = NSFNoteAttachFile(target_, kFileItem, MAXWORD, path.c_str(), stored.c_str(), hostType);
  }
  unlink(path.c_str());
  if (st) return st;
  added_.push_back(LastItem(target_, kFileItem));
  return NOERROR;
}

STATUS AttachmentTransfer::CopyFile(NOTEHANDLE source, const std::string& name) {
  if (!source || !target_ || Transferred(name)) return NOERROR;
  BLOCKID item{};
  if (!FindFileAttachment(source, name, &item)) {
    LogMissing(name);
    return NOERROR;
  }
  return TransferFileItem(source, item, name);
}

STATUS AttachmentTransfer::CopyOle(NOTEHANDLE source, const std::string& name) {
  if (!source || !target_ || Transferred(name)) return NOERROR;
  BLOCKID storage{};
  bool haveStorage = FindFileAttachment(source, name, &storage);
  std::vector<BLOCKID> infos = OleInfoItems(source, name);
  if (!haveStorage || infos.empty()) LogMissing(name);
  if (haveStorage) {
    if (STATUS st = TransferFileItem(source, storage, name)) return st;
  }
  if (infos.empty()) return NOERROR;
  for (BLOCKID existing : OleInfoItems(target_, name)) Displace(existing);
  for (BLOCKID info : infos) {
    if (STATUS st = NSFItemCopy(target_, info)) return st;
    added_.push_back(LastItem(target_, kOleInfoItem));
  }
  return NOERROR;
}

void AttachmentTransfer::Commit() {
  for (BLOCKID item : displaced_) NSFItemDeleteByBLOCKID(target_, item);
  for (const Entry& e : oldShown_) {
    bool displaced = false;
    for (BLOCKID d : displaced_) displaced = displaced || SameBlock(d, e.item);
    if (displaced || Contains(shown_, e.name)) continue;
    NSFItemDeleteByBLOCKID(target_, e.item);
  }
  oldShown_.clear();
  displaced_.clear();
  added_.clear();
}

void AttachmentTransfer::Rollback() {
  for (BLOCKID item : added_) NSFItemDeleteByBLOCKID(target_, item);
  added_.clear();
  displaced_.clear();
}
