/*
 * Looks up, lists, reads, extracts and removes the files attached to a note. AttachmentScan walks
 * the note's file items; the other functions give it a visitor, or go through Find, which runs it
 * with VisitFind and a match function. A visitor must copy what it wants to keep, because the
 * entry's name points into an item value that is unlocked after the visit. NOERROR from the scan
 * means that a visitor stopped it, so lookups take another status as not found or failed.
 * AttachmentIndex keeps the results of one scan, so that several names can be looked up without
 * walking the note again.
 */
#include "attachments/scanner.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/item.h"
#include "platform/log.h"
#include "platform/memory.h"
#include "platform/nls.h"
#include "platform/note.h"
#include "platform/ods.h"
#include "platform/status.h"
#include "session/design.h"

namespace {

// Where the name starts in an item value: behind two leading bytes and the FILEOBJECT record,
// which holds the name's length.
constexpr DWORD kNameOffset = 2 + sizeof(FILEOBJECT);

// Folds A to Z only; other bytes, such as those of accented letters, must be equal to match.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameNoCase(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

void CopyName(const char* name, size_t length, char* out, size_t size) {
  if (!out || size == 0) return;
  // One byte is kept for the NUL: in a buffer of 8, "report.pdf" becomes "report.".
  size_t n = length < size - 1 ? length : size - 1;
  std::memcpy(out, name, n);
  out[n] = '\0';
}

// The first attachment that `match` accepts: its item block, record and name are kept.
struct Found {
  bool (*match)(const AttachmentEntry&, const void*);
  const void* key;
  bool found = false;
  BLOCKID item{};
  FILEOBJECT object{};
  std::string name;
};

bool VisitFind(const AttachmentEntry& e, void* ctx) {
  auto* f = static_cast<Found*>(ctx);
  if (!f->match(e, f->key)) return false;
  f->found = true;
  f->item = e.item;
  f->object = e.object;
  f->name.assign(e.name, e.nameLength);
  return true;
}

struct NameKey {
  const char* name;
  size_t length;
};

bool MatchName(const AttachmentEntry& e, const void* key) {
  auto* k = static_cast<const NameKey*>(key);
  return AttachmentNameMatches(e.name, e.nameLength, k->name, k->length);
}

bool MatchAny(const AttachmentEntry&, const void*) { return true; }

// Looks the attachment up by the name rule (a null name: the first attachment).
STATUS Find(NOTEHANDLE note, const char* name, size_t length, Found* out) {
  NameKey key{name, length};
  out->match = name ? MatchName : MatchAny;
  // The key is a local of this call, so a Found used for a further scan needs a new key first, as
  // in RemoveAttachmentByName.
  out->key = &key;
  return AttachmentScan(note, VisitFind, out);
}

// The copy form of a name: stem + "_" + digits + extension (the last "." splits the caller's
// name; without one the extension is empty).
bool MatchCopyForm(const AttachmentEntry& e, const void* key) {
  auto* k = static_cast<const NameKey*>(key);
  const char* dot = nullptr;
  for (size_t i = 0; i < k->length; ++i)
    if (k->name[i] == '.') dot = k->name + i;
  size_t stem = dot ? size_t(dot - k->name) : k->length;
  size_t ext = k->length - stem;
  size_t have = e.nameLength;
  // For "plan.pdf" stem and extension are 4 characters each, so at least 10 are needed:
  // "plan_2.pdf" fits, while "plan_.pdf" has 9 and no digit. The test also keeps the comparisons
  // below inside the stored name.
  if (have < stem + 2 + ext) return false;
  if (!SameNoCase(e.name, k->name, stem) || e.name[stem] != '_') return false;
  if (!SameNoCase(e.name + have - ext, k->name + stem, ext)) return false;
  for (size_t i = stem + 1; i < have - ext; ++i)
    if (e.name[i] < '0' || e.name[i] > '9') return false;
  return true;
}

DBHANDLE NoteDatabase(NOTEHANDLE note) {
  DBHANDLE db = 0;
  NSFNoteGetInfo(note, _NOTE_DB, &db);
  return db;
}

struct Gather {
  std::vector<BYTE>* bytes;
  DWORD limit;
};

STATUS GatherBlock(const BYTE* data, DWORD length, void* ctx) {
  auto* g = static_cast<Gather*>(ctx);
  // Cannot fall below zero, since no block takes the vector past the limit. Surplus bytes are
  // dropped and the extraction goes on.
  DWORD room = g->limit - static_cast<DWORD>(g->bytes->size());
  DWORD n = length < room ? length : room;
  g->bytes->insert(g->bytes->end(), data, data + n);
  return NOERROR;
}

}  // namespace

bool AttachmentNameMatches(const char* stored, size_t storedLength, const char* name,
                           size_t length) {
  return stored && name && storedLength == length && SameNoCase(stored, name, length);
}

STATUS AttachmentScan(NOTEHANDLE note, AttachmentVisitor visit, void* context) {
  BLOCKID item, value;
  WORD type = 0;
  DWORD length = 0;
  STATUS s = NSFItemInfo(note, kFileItem, kFileItemLength, &item, &type, &value, &length);
  while (s == NOERROR) {
    const BYTE* v = OSLockBlock(const BYTE, value);
    if (v) {
      bool stop = false;
      // An entry reaches the visitor only if the value has room for the record and for the name
      // length the record states, so visitors read the name without checks of their own.
      if (type == TYPE_OBJECT && length >= kNameOffset) {
        AttachmentEntry e{};
        e.item = item;
        e.value = value;
        const void* p = v + 2;
        if (ODSReadMemory(&p, _FILEOBJECT, &e.object, 1) == NOERROR &&
            kNameOffset + e.object.FileNameLength <= length) {
          e.name = reinterpret_cast<const char*>(v + kNameOffset);
          e.nameLength = e.object.FileNameLength;
          stop = visit(e, context);
        }
      }
      OSUnlockBlock(value);
      if (stop) return NOERROR;
    }
    // The walk goes on from the item just visited, so a visitor that returns false must leave that
    // item in the note.
    s = NSFItemInfoNext(note, item, kFileItem, kFileItemLength, &item, &type, &value, &length);
  }
  // Reached only when no visitor stopped the walk; this is the status that ended it, never
  // NOERROR.
  return s;
}

std::vector<std::string> AttachmentNames(NOTEHANDLE note) {
  std::vector<std::string> names;
  AttachmentScan(
      note,
      [](const AttachmentEntry& e, void* ctx) {
        static_cast<std::vector<std::string>*>(ctx)->emplace_back(e.name, e.nameLength);
        return false;
      },
      &names);
  return names;
}

void AttachmentNameText(const AttachmentEntry& entry, char* out, size_t size) {
  CopyName(entry.name, entry.nameLength, out, size);
}

std::string AttachmentDiskName(const char* name, size_t length) {
  // Allows three bytes for each LMBCS byte and a little more. A null or empty name leaves an empty
  // text, for which SafeBaseName is given the word "attachment".
  std::string utf8(length * 3 + 4, '\0');
  DWORD n = name && length ? OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, name, DWORD(length),
                                         utf8.data(), DWORD(utf8.size()))
                           : 0;
  utf8.resize(n);
  return SafeBaseName(utf8, "attachment");
}

void LogAttachmentReadError(const char* program, STATUS status, const char* name,
                            size_t nameLength, NOTEHANDLE note) {
  char unid[33];
  NoteUNIDText(note, unid);
  // The name comes with a length and need not be terminated, so it is copied before it is
  // formatted with %s.
  std::string text(name ? name : "", name ? nameLength : 0);
  AddInLogMessageText("%s: Error reading attached file %s in %s", status,
                      program ? program : "Quarn LSX", text.c_str(), unid);
}

STATUS FindAttachmentByName(NOTEHANDLE note, const char* name, size_t length, char* stored,
                            size_t size) {
  if (!name) return ERR_FAILURE;
  // Length 0 stands for a NUL-terminated name. An empty name is still compared as a name, so it
  // does not select the first attachment as a null name does in Find.
  if (length == 0) length = std::strlen(name);
  Found f;
  STATUS s = Find(note, name, length, &f);
  if (s) return s;
  CopyName(f.name.data(), f.name.size(), stored, size);
  return NOERROR;
}

int AttachmentExists(NOTEHANDLE note, char* name, size_t size, int takeFirst, int utf8) {
  if (!name) return 0;
  std::string key = name;
  if (utf8 && !key.empty()) {
    std::string lmbcs(key.size() * 3 + 4, '\0');
    DWORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, key.data(), DWORD(key.size()),
                          lmbcs.data(), DWORD(lmbcs.size()));
    if (n) key.assign(lmbcs.data(), n);
  }
  Found f;
  // With an empty name and takeFirst the buffer becomes output and gets the first attachment's
  // name, cut to size. Otherwise it is only read.
  if (key.empty()) {
    if (!takeFirst || Find(note, nullptr, 0, &f)) return 0;
    CopyName(f.name.data(), f.name.size(), name, size);
    return 1;
  }
  return Find(note, key.data(), key.size(), &f) == NOERROR ? 1 : 0;
}

int RemoveAttachmentByName(NOTEHANDLE note, char* name, size_t size, int takeFirst) {
  if (!name) return 0;
  size_t length = std::strlen(name);
  Found f;
  if (length == 0) {
    if (!takeFirst || Find(note, nullptr, 0, &f)) return 0;
    CopyName(f.name.data(), f.name.size(), name, size);
  } else if (Find(note, name, length, &f)) {
    // Without an exact match the numbered copies are tried, so "plan.pdf" may remove "plan_2.pdf".
    // The caller's name is left unchanged in that case.
    NameKey key{name, length};
    f.match = MatchCopyForm;
    f.key = &key;
    if (AttachmentScan(note, VisitFind, &f)) return 0;
  }
  // Takes the item out of the open note only; nothing here saves the note.
  return NSFItemDeleteByBLOCKID(note, f.item) == NOERROR ? 1 : 0;
}

STATUS GetAttachmentSize(DBHANDLE db, NOTEHANDLE note, const char* name, DWORD* size,
                         int storedSize) {
  if (!size) return NOERROR;
  if (!name) return ERR_FAILURE;
  Found f;
  STATUS s = Find(note, name, std::strlen(name), &f);
  if (s) return s;
  if (!storedSize) {
    *size = f.object.FileSize;
    return NOERROR;
  }
  // FileSize above is the size given in the attachment's record; this branch asks the database for
  // the size of the stored object, using the note's own database when none is given.
  if (!db) db = NoteDatabase(note);
  return NSFDbGetObjectSize(db, f.object.Header.RRV, OBJECT_FILE, size, nullptr, nullptr);
}

STATUS GetAttachmentCompression(DBHANDLE, NOTEHANDLE note, const char* name, WORD* type) {
  if (!type) return NOERROR;
  if (!name) return ERR_FAILURE;
  Found f;
  STATUS s = Find(note, name, std::strlen(name), &f);
  if (s) return s;
  *type = f.object.CompressionType;
  return NOERROR;
}

namespace {
struct InfoWalk {
  NameKey key{};
  TIMEDATE* created = nullptr;
  TIMEDATE* modified = nullptr;
  DWORD* size = nullptr;
  bool found = false;
};

bool VisitInfo(const AttachmentEntry& e, void* ctx) {
  auto* w = static_cast<InfoWalk*>(ctx);
  if (!AttachmentNameMatches(e.name, e.nameLength, w->key.name, w->key.length)) return false;
  w->found = true;
  if (w->created) *w->created = e.object.FileCreated;
  if (w->modified) *w->modified = e.object.FileModified;
  if (w->size) *w->size = e.object.FileSize;
  return true;
}
}  // namespace

STATUS GetAttachmentInfo(NOTEHANDLE note, const char* name, TIMEDATE* created,
                         TIMEDATE* modified, DWORD* size) {
  // With no output asked for this succeeds without a search, so NOERROR then does not show that
  // the attachment exists.
  if (!note || !name || (!created && !modified && !size)) return NOERROR;
  InfoWalk w;
  w.key = {name, std::strlen(name)};
  w.created = created;
  w.modified = modified;
  w.size = size;
  STATUS s = AttachmentScan(note, VisitInfo, &w);
  return w.found ? NOERROR : s;
}

namespace {
std::string NameKeyText(const char* name, size_t length) {
  std::string key(name, length);
  // The same folding as in SameNoCase, so that the index and a scan agree on which names are
  // equal.
  for (char& c : key) c = Lower(c);
  return key;
}
}  // namespace

AttachmentIndex::AttachmentIndex(NOTEHANDLE note) {
  AttachmentScan(
      note,
      [](const AttachmentEntry& e, void* ctx) {
        auto* index = static_cast<AttachmentIndex*>(ctx);
        // Duplicates are kept here too, but get no place in byName_: with "a.txt" at 0 and "A.TXT"
        // at 1, either spelling finds entry 0.
        index->entries_.push_back({e.item, e.object, std::string(e.name, e.nameLength)});
        // The first item of a name stays the one found.
        index->byName_.emplace(NameKeyText(e.name, e.nameLength), index->entries_.size() - 1);
        return false;
      },
      this);
}

const AttachmentIndex::Entry* AttachmentIndex::Find(const char* name, size_t length) const {
  if (!name) return nullptr;
  const auto found = byName_.find(NameKeyText(name, length));
  // Points into entries_, so it is good only as long as the index lives.
  return found == byName_.end() ? nullptr : &entries_[found->second];
}

namespace {

// The bytes of the attachment whose item and record were found (by a walk or an index).
STATUS ReadFoundAttachment(NOTEHANDLE note, BLOCKID item, const FILEOBJECT& file, const std::string& name,
                           BYTE** buffer, DWORD* size, int deleteItem) {
  STATUS s = NOERROR;
  const DWORD fileSize = file.FileSize;
  std::vector<BYTE> extracted;
  const BYTE* bytes = nullptr;
  DWORD count = 0;
  DHANDLE object = 0;
  // Uncompressed data is read straight from the stored object; other data comes in blocks through
  // the extraction call. Both ways the count is held to FileSize: an object of 5,000 bytes with a
  // FileSize of 4,800 gives 4,800.
  if (file.CompressionType == COMPRESS_NONE) {
    s = NSFDbReadObject(NoteDatabase(note), file.Header.RRV, 0, MAXDWORD, &object);
    if (!s) {
      DWORD have = 0;
      OSMemGetSize(object, &have);
      bytes = static_cast<const BYTE*>(OSLockObject(object));
      count = have < fileSize ? have : fileSize;
    }
  } else {
    Gather g{&extracted, fileSize};
    s = NSFNoteExtractWithCallback(note, item, nullptr, 0, GatherBlock, &g);
    bytes = extracted.data();
    count = static_cast<DWORD>(extracted.size());
  }
  if (s) {
    LogAttachmentReadError(nullptr, s, name.data(), name.size(), note);
    return s;
  }
  // The extra byte holds a closing zero that the size does not count, and gives an empty file a
  // buffer too. The caller releases it with std::free.
  auto* out = static_cast<BYTE*>(std::malloc(size_t(count) + 1));
  if (out) {
    if (count) std::memcpy(out, bytes, count);
    out[count] = 0;
  }
  // The bytes may lie in the locked object, so it is released only after the copy, yet before the
  // memory check, so that a failed allocation does not leak it.
  if (object) {
    OSUnlockObject(object);
    OSMemFree(object);
  }
  if (!out) return ERR_MEMORY;
  *buffer = out;
  if (size) *size = count;
  if (deleteItem) NSFItemDeleteByBLOCKID(note, item);
  return NOERROR;
}

}  // namespace

STATUS ReadAttachmentToMemory(NOTEHANDLE note, const char* name, BYTE** buffer, DWORD* size,
                              int deleteItem) {
  if (buffer) *buffer = nullptr;
  if (size) *size = 0;
  if (!buffer || !name) return ERR_BAD_ARG;
  Found f;
  STATUS s = Find(note, name, std::strlen(name), &f);
  if (s) return s;
  return ReadFoundAttachment(note, f.item, f.object, f.name, buffer, size, deleteItem);
}

STATUS ReadAttachmentEntryToMemory(NOTEHANDLE note, const AttachmentIndex::Entry& attachment, BYTE** buffer,
                                   DWORD* size) {
  if (buffer) *buffer = nullptr;
  if (size) *size = 0;
  if (!buffer) return ERR_BAD_ARG;
  // Uses the item id kept in the index instead of a search by name, so the note must be the one
  // the index was built from.
  return ReadFoundAttachment(note, attachment.item, attachment.object, attachment.name, buffer, size, 0);
}

STATUS DetachAttachment(NOTEHANDLE note, const char* name, const char* path) {
  if (!name || !path) return ERR_BAD_ARG;
  Found f;
  STATUS s = Find(note, name, std::strlen(name), &f);
  if (s) return s;
  return NSFNoteExtractFile(note, f.item, path, nullptr);
}

namespace {
STATUS ExtractIntoFolder(NOTEHANDLE note, const Found& f, const char* folder, char* path,
                         size_t size) {
  if (path && size) path[0] = '\0';
  if (!folder) return ERR_BAD_ARG;
  std::string target = JoinPath(folder, AttachmentDiskName(f.name.data(), f.name.size()));
  // Tested before the extraction, so that no file is written whose path cannot be reported. The
  // NUL needs a place too: a path of 20 characters takes a size of 21.
  if (path && target.size() >= size) return ERR_NOT_FIT;
  STATUS s = NSFNoteExtractFile(note, f.item, target.c_str(), nullptr);
  // Filled in even when the extraction failed, so the status tells whether the file was written.
  if (path) CopyName(target.data(), target.size(), path, size);
  return s;
}
}  // namespace

STATUS DetachAttachmentToFolder(NOTEHANDLE note, const char* name, const char* folder,
                                char* path, size_t size) {
  if (!name) return ERR_BAD_ARG;
  Found f;
  STATUS s = Find(note, name, std::strlen(name), &f);
  if (s) return s;
  return ExtractIntoFolder(note, f, folder, path, size);
}

// Gives the path DetachAttachmentToFolder would use, built from the stored spelling of the name,
// without writing a file.
STATUS AttachmentPathInFolder(NOTEHANDLE note, const char* name, const char* folder, std::string* path) {
  if (!name || !folder || !path) return ERR_BAD_ARG;
  Found f;
  if (STATUS s = Find(note, name, std::strlen(name), &f)) return s;
  *path = JoinPath(folder, AttachmentDiskName(f.name.data(), f.name.size()));
  return NOERROR;
}

STATUS DetachFirstAttachment(NOTEHANDLE note, const char* folder, char* path, size_t size) {
  Found f;
  STATUS s = Find(note, nullptr, 0, &f);
  if (s) return s;
  return ExtractIntoFolder(note, f, folder, path, size);
}

STATUS GetFirstAttachmentName(NOTEHANDLE note, char* name, size_t size) {
  Found f;
  STATUS s = Find(note, nullptr, 0, &f);
  if (s) return s;
  CopyName(f.name.data(), f.name.size(), name, size);
  return NOERROR;
}
