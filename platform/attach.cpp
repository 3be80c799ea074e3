/*
 * Keeps the bytes of attachments and other objects, either as rows of the `objects` table or,
 * while their note awaits its update, in nameless staging files. Attaching or allocating on a note
 * stages the bytes under a provisional id in the note's pending map; StorePendingObjects later
 * turns those the note refers to into rows and renumbers the items. ObjectBlob hides the
 * difference from readers and writers, and the clean-up functions delete rows that neither saved
 * items nor open notes refer to. The API calls lock the store's mutex first; the functions in
 * platform::store take no lock themselves.
 */
#include "platform/attach.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "platform/files.h"
#include "platform/item.h"
#include "platform/log.h"
#include "platform/memory.h"
#include "platform/status.h"
#include "platform/store.h"
#include "platform/timedate.h"

namespace store = platform::store;
using store::DbFile;
using store::Item;
using store::Note;
using store::Stmt;

namespace {

constexpr size_t kCopyChunk = 1 << 16;
// Where the provisional ids of pending objects start.
constexpr DWORD kProvisionalObjectIds = 0xF0000000;

// Meant for the result of opening a blob handle, where SQLite answers a missing row with
// SQLITE_ERROR; for other statements that code is a general failure.
STATUS BlobStatus(int rc) {
  if (rc == SQLITE_ERROR) return ERR_NOT_FOUND;  // no such row
  return store::StatusFromSqlite(rc);
}

STATUS InsertObject(DbFile& f, DWORD size, WORD type, WORD cls, WORD privs, DWORD* id) {
  // The limit keeps sizes within the int used by SQLite's blob calls. The row gets its full length
  // in zeros at once, because an open blob handle can overwrite bytes but not lengthen the blob.
  if (size > 0x7FFFFFFE) return ERR_NOT_FIT;
  int rc;
  Stmt s = f.Prepare("INSERT INTO objects(type, class, privileges, bytes) VALUES (?1, ?2, ?3, zeroblob(?4))",
                     &rc);
  if (!s) return store::StatusFromSqlite(rc);
  s.BindInt(1, type);
  s.BindInt(2, cls);
  s.BindInt(3, privs);
  s.BindInt(4, size);
  rc = s.Step();
  if (rc != SQLITE_DONE) return store::StatusFromSqlite(rc);
  int64_t row = sqlite3_last_insert_rowid(f.db);
  if (row <= 0 || row > 0xFFFFFFFFll) return ERR_FAILURE;
  *id = DWORD(row);
  return NOERROR;
}

// An unnamed file for an attachment's bytes until its note is updated: in the database's
// folder (same file system, so the copy can be shared by the kernel), else the working
// folder. It vanishes with its last descriptor, also when the process is killed.
int OpenStagingFile(const std::string& dbPath) {
  const size_t slash = dbPath.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : dbPath.substr(0, slash + 1);
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string path;
  LeftoverGuard leftover;
  // Reached when the folder or its file system does not allow O_TMPFILE. The named file is opened
  // and unlinked at once, so it ends up nameless too; the answer is -1 if it cannot be created or
  // opened.
  if (CreateUniqueTempFile("", "tolva-attach-", "", &path, &leftover)) return -1;
  fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  ::unlink(path.c_str());
  return fd;
}

// Copies exactly `size` bytes of `in` (from its start) to `out`; ERR_FILE when `in` gives
// fewer or cannot be read, or `out` cannot be written.
STATUS CopyFileBytes(int in, int out, DWORD size) {
  // Both offsets are kept here and passed to the calls, so the descriptors' own positions play no
  // part, and the fallback loop goes on where the kernel copy stopped.
  loff_t inOff = 0, outOff = 0;
  bool kernelCopy = true;
  std::vector<BYTE> buf;
  while (uint64_t(outOff) < size) {
    const size_t want = std::min<uint64_t>(kCopyChunk * 16, size - uint64_t(outOff));
    if (kernelCopy) {
      ssize_t n = ::copy_file_range(in, &inOff, out, &outOff, want, 0);
      if (n > 0) continue;
      if (n == 0) return ERR_FILE;  // the file shrank
      if (errno == EINTR) continue;
      // These errors mean that the kernel cannot copy between this pair of files; the rest is read
      // and written by hand. Other errors end the copy.
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return ERR_FILE;
      kernelCopy = false;
    }
    buf.resize(kCopyChunk);
    ssize_t got = ::pread(in, buf.data(), std::min(want, buf.size()), inOff);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return ERR_FILE;
    for (ssize_t done = 0; done < got;) {
      ssize_t w = ::pwrite(out, buf.data() + done, size_t(got - done), outOff);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return ERR_FILE;
      done += w;
      outOff += w;
    }
    inOff += got;
  }
  return NOERROR;
}

// Reads `n` bytes at `off` of staged bytes.
int ReadStaged(const store::StagedBytes& b, void* p, DWORD n, DWORD off) {
  auto* c = static_cast<BYTE*>(p);
  // pread may return less than asked. Reaching the end early is an error, and SQLite codes are
  // used so that ObjectBlob answers alike for both kinds of storage.
  while (n > 0) {
    ssize_t got = ::pread(b.fd, c, n, off);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return SQLITE_IOERR;
    c += got;
    n -= DWORD(got);
    off += DWORD(got);
  }
  return SQLITE_OK;
}

int WriteStaged(const store::StagedBytes& b, const void* p, DWORD n, DWORD off) {
  auto* c = static_cast<const BYTE*>(p);
  while (n > 0) {
    ssize_t w = ::pwrite(b.fd, c, n, off);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return SQLITE_IOERR;
    c += w;
    n -= DWORD(w);
    off += DWORD(w);
  }
  return SQLITE_OK;
}

// One object's bytes: an open blob handle on its row, or (with `orStaged`) the staged bytes
// of an attachment whose note has not been updated yet.
class ObjectBlob {
 public:
  ~ObjectBlob() {
    if (b_) sqlite3_blob_close(b_);
  }
  int Open(DbFile& f, DWORD id, bool write, bool orStaged = false) {
    // Staged bytes are looked up first, as a provisional id has no row. The shared pointer keeps
    // their descriptor open even if the pending entry is erased meanwhile.
    if (orStaged) {
      if (const store::PendingObject* p = store::FindPendingObject(f, id)) {
        staged_ = p->bytes;
        return SQLITE_OK;
      }
    }
    return sqlite3_blob_open(f.db, "main", "objects", "bytes", sqlite3_int64(id), write ? 1 : 0, &b_);
  }
  DWORD Size() const { return staged_ ? staged_->size : b_ ? DWORD(sqlite3_blob_bytes(b_)) : 0; }
  int Read(void* p, DWORD n, DWORD off) {
    return staged_ ? ReadStaged(*staged_, p, n, off) : sqlite3_blob_read(b_, p, int(n), int(off));
  }
  int Write(const void* p, DWORD n, DWORD off) {
    return staged_ ? WriteStaged(*staged_, p, n, off) : sqlite3_blob_write(b_, p, int(n), int(off));
  }

 private:
  sqlite3_blob* b_ = nullptr;
  std::shared_ptr<store::StagedBytes> staged_;
};

// The FILEOBJECT and name of an attachment item.
STATUS ReadFileObject(const Item& it, FILEOBJECT* fo, std::string* name) {
  // An object value is a two-byte type, the FILEOBJECT, then the name without a terminator. The
  // check must pass before the copies below, which rely on the sizes inside the value.
  if (it.Type() != TYPE_OBJECT || ItemValueCheck(it.value.data(), DWORD(it.value.size())))
    return ERR_INVALID_DATA;
  std::memcpy(fo, it.value.data() + 2, sizeof *fo);
  if (name)
    name->assign(reinterpret_cast<const char*>(it.value.data()) + 2 + sizeof *fo, fo->FileNameLength);
  return NOERROR;
}

// Hands the attachment's bytes in blocks to `sink`; a non-zero answer stops and is returned.
template <class Sink>
STATUS StreamAttachment(NOTEHANDLE note, BLOCKID item, Sink sink) {
  // Takes no lock; the extracting calls hold the mutex around it, sink included.
  Note* n = store::ResolveNote(note);
  if (!n || !n->file) return ERR_HANDLE;
  Note* owner = nullptr;
  Item* it = store::ResolveItem(item, &owner);
  if (!it || owner != n) return ERR_ITEM_NOT_FOUND;
  FILEOBJECT fo;
  if (STATUS s = ReadFileObject(*it, &fo, nullptr)) return s;
  ObjectBlob blob;
  // Staged bytes are allowed, so a file can be extracted before its note is updated.
  int rc = blob.Open(*n->file, fo.Header.RRV, false, true);
  // A missing row means the item names an object that is not there, so it is reported as invalid
  // data instead of not found.
  if (rc != SQLITE_OK) {
    STATUS s = BlobStatus(rc);
    AddInLogMessageText("Attachment object %u of %s cannot be read", s == ERR_NOT_FOUND ? ERR_INVALID_DATA : s,
                        unsigned(fo.Header.RRV), n->file->path.c_str());
    return s == ERR_NOT_FOUND ? ERR_INVALID_DATA : s;
  }
  // FileSize from the item rules what is handed out: a longer object is cut to it, a shorter one
  // is refused before the sink sees a byte.
  if (blob.Size() < fo.FileSize) {
    AddInLogMessageText("Attachment object %u of %s is shorter than its file", ERR_INVALID_DATA,
                        unsigned(fo.Header.RRV), n->file->path.c_str());
    return ERR_INVALID_DATA;
  }
  std::vector<BYTE> buf(EXTRACT_BLOCK);
  for (DWORD off = 0; off < fo.FileSize;) {
    DWORD k = std::min<DWORD>(EXTRACT_BLOCK, fo.FileSize - off);
    if ((rc = blob.Read(buf.data(), k, off)) != SQLITE_OK) return store::StatusFromSqlite(rc);
    if (STATUS s = sink(buf.data(), k)) return s;
    off += k;
  }
  return NOERROR;
}

}  // namespace

namespace platform::store {

StagedBytes::~StagedBytes() {
  if (fd >= 0) ::close(fd);
}

STATUS ProvisionalObjectId(DbFile& f, DWORD* id) {
  // Far above any id the file's AUTOINCREMENT gives, and checked against the file anyway.
  static DWORD next = kProvisionalObjectIds;
  int rc;
  Stmt q = f.Prepare("SELECT 1 FROM objects WHERE object_id = ?1", &rc);
  if (!q) return StatusFromSqlite(rc);
  for (;;) {
    // The top value is never given out, which keeps the counter from wrapping to 0. One counter
    // serves the whole process, so two databases do not get the same provisional id.
    if (next == 0xFFFFFFFF) return ERR_NOT_FIT;
    const DWORD candidate = next++;
    q.BindInt(1, candidate);
    rc = q.Step();
    sqlite3_reset(q.get());
    if (rc == SQLITE_DONE) {
      *id = candidate;
      return NOERROR;
    }
    if (rc != SQLITE_ROW) return StatusFromSqlite(rc);
  }
}

// Opens no transaction: on an error `stored` is empty and no item has been renumbered, but rows
// inserted so far remain for the caller to roll back. The pending entries stay, so RenumberObjects
// with `back` can restore the provisional ids.
STATUS StorePendingObjects(Note& n, std::map<DWORD, DWORD>* stored) {
  stored->clear();
  std::map<DWORD, DWORD> ids;
  DbFile& f = *n.file;
  int rc;
  std::vector<BYTE> buf;
  for (DWORD id : ObjectRefs(n)) {
    auto p = n.pending.find(id);
    if (p == n.pending.end() || p->second.file != f.path) continue;
    const PendingObject& po = p->second;
    if (po.bytes->storedId && po.bytes->storedFile == f.path) {
      // A note sharing these bytes (NSFNoteCopy) stored them already: this one names that
      // object too, while it is there.
      Stmt q = f.Prepare("SELECT 1 FROM objects WHERE object_id = ?1", &rc);
      if (!q) return StatusFromSqlite(rc);
      q.BindInt(1, po.bytes->storedId);
      rc = q.Step();
      if (rc != SQLITE_ROW && rc != SQLITE_DONE) return StatusFromSqlite(rc);
      if (rc == SQLITE_ROW) {
        ids[id] = po.bytes->storedId;
        continue;
      }
    }
    // The row is created at full size first, then filled through a blob handle in 64 KiB pieces,
    // so a large attachment is not held in memory whole.
    DWORD fresh = 0;
    if (STATUS s = InsertObject(f, po.bytes->size, po.type, po.cls, po.privileges, &fresh)) return s;
    ObjectBlob blob;
    if ((rc = blob.Open(f, fresh, true)) != SQLITE_OK) return StatusFromSqlite(rc);
    buf.resize(kCopyChunk);
    for (DWORD off = 0; off < po.bytes->size;) {
      DWORD k = std::min<DWORD>(kCopyChunk, po.bytes->size - off);
      if (ReadStaged(*po.bytes, buf.data(), k, off) != SQLITE_OK) return ERR_FILE;
      if ((rc = blob.Write(buf.data(), k, off)) != SQLITE_OK) return StatusFromSqlite(rc);
      off += k;
    }
    ids[id] = fresh;
  }
  RenumberObjects(n, ids, false);
  *stored = std::move(ids);
  return NOERROR;
}

void RenumberObjects(Note& n, const std::map<DWORD, DWORD>& ids, bool back) {
  if (ids.empty()) return;
  std::map<DWORD, DWORD> to;
  // The map runs provisional to real; `back` turns it round. With {0xF0000000: 12} the forward
  // pass writes 12 over 0xF0000000, the backward pass the reverse.
  for (const auto& [provisional, real] : ids) to[back ? real : provisional] = back ? provisional : real;
  for (auto& it : n.items) {
    auto m = to.find(ObjectIdOf(it->value));
    // The id lies at byte 4 of the value, after the two-byte item type and the two-byte
    // ObjectType.
    if (m != to.end()) std::memcpy(it->value.MutableData() + 4, &m->second, sizeof m->second);
  }
}

// The pointer leads into a note's pending map and holds until that entry is erased. Null means
// that the id is not staged for this file, not that the object is missing.
PendingObject* FindPendingObject(const DbFile& file, DWORD id) {
  for (Note* n : OpenNotesOf(&file)) {
    auto p = n->pending.find(id);
    if (p != n->pending.end() && p->second.file == file.path) return &p->second;
  }
  return nullptr;
}

void RehomePendingObjects(Note& n, DbFile& to) {
  // Lookups compare the entry's path with the file's, so entries must be given the new path when
  // their note moves; the staged bytes stay where they are.
  for (auto& [id, po] : n.pending) po.file = to.path;
}

STATUS FreeUnreferencedObjects(DbFile& f, const std::set<DWORD>& candidates) {
  if (candidates.empty()) return NOERROR;
  // Saved items and open notes are both asked: an open note may name an object that no saved item
  // holds yet, and deleting it would leave the note with a dead reference.
  std::vector<Note*> open = OpenNotesOf(&f);
  int rc;
  for (DWORD id : candidates) {
    {
      Stmt q = f.Prepare("SELECT 1 FROM items WHERE object_id = ?1 LIMIT 1", &rc);
      if (!q) return StatusFromSqlite(rc);
      q.BindInt(1, id);
      rc = q.Step();
      if (rc == SQLITE_ROW) continue;
      if (rc != SQLITE_DONE) return StatusFromSqlite(rc);
    }
    bool inUse = false;
    for (Note* n : open)
      for (const auto& it : n->items)
        if (ObjectIdOf(it->value) == id) inUse = true;
    if (inUse) continue;
    Stmt d = f.Prepare("DELETE FROM objects WHERE object_id = ?1", &rc);
    if (!d) return StatusFromSqlite(rc);
    d.BindInt(1, id);
    if ((rc = d.Step()) != SQLITE_DONE) return StatusFromSqlite(rc);
  }
  return NOERROR;
}

void FreeLooseObjects(DbFile& f) {
  // A read-only connection frees nothing (the sweep waits for a writer); it only tells others
  // it is here.
  if (f.readOnly) {
    // The shared lock makes another connection's attempt at the exclusive one fail, so that one
    // does not take itself to be alone.
    if (f.presence >= 0) ::flock(f.presence, LOCK_SH);
    return;
  }
  std::set<DWORD> candidates = f.looseObjects;
  // Alone on the file: an unreferenced object cannot be one that another connection
  // allocated and has yet to attach, so all of them go.
  const bool alone = f.presence >= 0 && ::flock(f.presence, LOCK_EX | LOCK_NB) == 0;
  if (alone) {
    Stmt q = f.Prepare("SELECT object_id FROM objects o WHERE NOT EXISTS "
                       "(SELECT 1 FROM items i WHERE i.object_id = o.object_id)");
    while (q && q.Step() == SQLITE_ROW) candidates.insert(DWORD(q.Int(0)));
  }
  if (!candidates.empty()) {
    // looseObjects is cleared only after the commit, so a failure at any step keeps the ids for a
    // later try.
    Transaction tx(f);
    if (tx.Begin() == NOERROR && FreeUnreferencedObjects(f, candidates) == NOERROR && tx.Commit() == NOERROR)
      f.looseObjects.clear();
  }
  // Back to (or first taking) the shared lock that tells others this connection is here.
  if (f.presence >= 0) ::flock(f.presence, LOCK_SH);
}

STATUS CopyObject(DbFile& src, DWORD id, DbFile& dst, DWORD* newId) {
  int rc;
  WORD type = 0, cls = 0, privs = 0;
  {
    Stmt q = src.Prepare("SELECT type, class, privileges FROM objects WHERE object_id = ?1", &rc);
    if (!q) return StatusFromSqlite(rc);
    q.BindInt(1, id);
    rc = q.Step();
    if (rc == SQLITE_DONE) return ERR_INVALID_DATA;  // a $FILE naming no object
    if (rc != SQLITE_ROW) return StatusFromSqlite(rc);
    type = WORD(q.Int(0));
    cls = WORD(q.Int(1));
    privs = WORD(q.Int(2));
  }
  ObjectBlob in;
  if ((rc = in.Open(src, id, false)) != SQLITE_OK) return BlobStatus(rc);
  DWORD size = in.Size();
  if (STATUS s = InsertObject(dst, size, type, cls, privs, newId)) return s;
  ObjectBlob out;
  if ((rc = out.Open(dst, *newId, true)) != SQLITE_OK) return StatusFromSqlite(rc);
  std::vector<BYTE> buf(kCopyChunk);
  for (DWORD off = 0; off < size;) {
    DWORD k = std::min<DWORD>(kCopyChunk, size - off);
    if ((rc = in.Read(buf.data(), k, off)) != SQLITE_OK) return StatusFromSqlite(rc);
    if ((rc = out.Write(buf.data(), k, off)) != SQLITE_OK) return StatusFromSqlite(rc);
    off += k;
  }
  return NOERROR;
}

}  // namespace platform::store

STATUS NSFNoteAttachFile(NOTEHANDLE note, const char* itemName, WORD itemNameLen,
                         const char* path, const char* name, WORD encoding) {
  std::lock_guard lock(store::Mutex());
  Note* n = store::ResolveNote(note);
  if (!n || !n->file) return ERR_HANDLE;
  std::string_view item = store::NameView(itemName, itemNameLen);
  if (item.empty() || !path || !*path) return ERR_BAD_ARG;
  std::string recorded = name && *name ? std::string(name) : SafeBaseName(path);
  if (recorded.size() > MAXWORD) return ERR_BAD_ARG;

  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ERR_FILE;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 0x7FFFFFFE) {
    ::close(fd);
    return ERR_FILE;
  }
  const DWORD size = DWORD(st.st_size);
  DbFile& f = *n->file;
  // The bytes are taken now (the file may change or go before the update) into a staging
  // file; the object's row is written by the note's update.
  auto staged = std::make_shared<store::StagedBytes>();
  staged->fd = OpenStagingFile(f.path);
  staged->size = size;
  // Copies as many bytes as fstat reported; a file that shrinks meanwhile makes the attachment
  // fail instead of being shorter than FileSize.
  STATUS result = staged->fd < 0 ? ERR_FILE : CopyFileBytes(fd, staged->fd, size);
  ::close(fd);
  DWORD id = 0;
  if (!result) result = store::ProvisionalObjectId(f, &id);
  if (result) return result;

  FILEOBJECT fo{};
  fo.Header.ObjectType = OBJECT_FILE;
  fo.Header.RRV = id;
  fo.FileNameLength = WORD(recorded.size());
  fo.HostType = encoding & HOST_MASK;
  fo.CompressionType = COMPRESS_NONE;
  fo.FileSize = size;
  // The second argument is in hundredths of a second: 250,000,000 ns / 10,000,000 = 25. The
  // creation time is set to the modification time, too.
  fo.FileModified = TimeDateFromUnix(st.st_mtim.tv_sec, int(st.st_mtim.tv_nsec / 10000000));
  fo.FileCreated = fo.FileModified;
  // The same layout that ReadFileObject takes apart: a five-letter name gives 2 + sizeof fo + 5
  // bytes, with no terminator.
  std::vector<BYTE> value(2 + sizeof fo + recorded.size());
  value[0] = BYTE(TYPE_OBJECT);
  value[1] = BYTE(TYPE_OBJECT >> 8);
  std::memcpy(value.data() + 2, &fo, sizeof fo);
  std::memcpy(value.data() + 2 + sizeof fo, recorded.data(), recorded.size());
  // The item comes first, so a failure here leaves no pending entry behind. The entry's key must
  // equal the id in the item, since that is how the bytes are found.
  if (!store::AppendItem(*n, ITEM_SIGN | ITEM_SEAL | ITEM_SUMMARY, item, std::move(value)))
    return ERR_MEMORY;
  store::PendingObject& po = n->pending[id];
  po.file = f.path;
  po.type = OBJECT_FILE;
  po.cls = NOTE_CLASS_DOCUMENT_OBJECT;
  po.bytes = std::move(staged);
  return NOERROR;
}

STATUS NoteAllocObject(NOTEHANDLE note, DWORD size, WORD objectClass, WORD privileges, DWORD* objectId) {
  std::lock_guard lock(store::Mutex());
  if (!objectId) return ERR_BAD_ARG;
  *objectId = 0;
  Note* n = store::ResolveNote(note);
  if (!n || !n->file) return ERR_HANDLE;
  if (size > 0x7FFFFFFE) return ERR_NOT_FIT;
  DbFile& f = *n->file;
  auto staged = std::make_shared<store::StagedBytes>();
  staged->fd = OpenStagingFile(f.path);
  // Extending an empty file this way makes it read as zeros, so the object starts out zero-filled
  // like a fresh row.
  if (staged->fd < 0 || ::ftruncate(staged->fd, off_t(size)) != 0) return ERR_FILE;
  staged->size = size;
  DWORD id = 0;
  if (STATUS s = store::ProvisionalObjectId(f, &id)) return s;
  // No item is added here. StorePendingObjects goes by the note's object references, so the caller
  // has to put this id into an item for the bytes to be stored.
  store::PendingObject& po = n->pending[id];
  po.file = f.path;
  po.type = OBJECT_FILE;
  po.cls = objectClass;
  po.privileges = privileges;
  po.bytes = std::move(staged);
  *objectId = id;
  return NOERROR;
}

STATUS NSFNoteExtractFile(NOTEHANDLE note, BLOCKID item, const char* path, const void*) {
  std::lock_guard lock(store::Mutex());
  if (!path || !*path) return ERR_BAD_ARG;
  if (!store::ResolveNote(note)) return ERR_HANDLE;
  // A failed extraction leaves a file already at `path` as it was.
  ReplacingFile out;
  if (out.Open(path)) return ERR_FILE;
  STATUS s = StreamAttachment(note, item, [&](const BYTE* p, DWORD k) { return out.Write(p, k); });
  if (!s) s = out.Commit();
  return s;
}

STATUS ExtractFileToScratch(NOTEHANDLE note, BLOCKID item, const char* path) {
  std::lock_guard lock(store::Mutex());
  if (!path || !*path) return ERR_BAD_ARG;
  if (!store::ResolveNote(note)) return ERR_HANDLE;
  // Without O_CREAT the file must exist already, and a symbolic link at the path is refused. Its
  // old content is gone from here on, and a failure may leave part of the attachment in it.
  const int fd = ::open(path, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return ERR_FILE;
  STATUS s = StreamAttachment(note, item, [&](const BYTE* p, DWORD k) {
    return WriteAllBytes(fd, p, k) ? NOERROR : ERR_FILE;
  });
  // close can report a write error that came late; an earlier error is kept in preference.
  if (::close(fd) != 0 && !s) s = ERR_FILE;
  return s;
}

STATUS NSFNoteExtractWithCallback(NOTEHANDLE note, BLOCKID item, const void*, WORD,
                                  NOTEEXTRACTCALLBACK callback, void* ctx) {
  // The callback runs with the mutex held, and a non-zero answer from it ends the extraction and
  // becomes the result.
  std::lock_guard lock(store::Mutex());
  if (!callback) return ERR_BAD_ARG;
  return StreamAttachment(note, item,
                          [&](const BYTE* p, DWORD k) -> STATUS { return callback(p, k, ctx); });
}

STATUS NSFNoteDetachFile(NOTEHANDLE note, BLOCKID item) {
  std::lock_guard lock(store::Mutex());
  Note* n = store::ResolveNote(note);
  if (!n) return ERR_HANDLE;
  Note* owner = nullptr;
  Item* it = store::ResolveItem(item, &owner);
  if (!it || owner != n) return ERR_ITEM_NOT_FOUND;
  if (it->Type() != TYPE_OBJECT) return ERR_BAD_ARG;
  store::RetireItem(*n, it);
  return NOERROR;
}

// ---- Database objects ----

STATUS NSFDbAllocObject(DBHANDLE db, DWORD size, WORD objectClass, WORD privileges,
                        DWORD* objectId) {
  // Unlike NoteAllocObject this writes the row at once and hands out its real id. No item refers
  // to it yet, so until one does, a connection that finds itself alone on the file may free it in
  // FreeLooseObjects.
  std::lock_guard lock(store::Mutex());
  if (!objectId) return ERR_BAD_ARG;
  *objectId = 0;
  store::DbHandle* h = store::ResolveDb(db);
  if (!h) return ERR_HANDLE;
  return InsertObject(*h->file, size, OBJECT_FILE, objectClass, privileges, objectId);
}

STATUS NSFDbWriteObject(DBHANDLE db, DWORD objectId, DHANDLE buffer, DWORD offset,
                        DWORD length) {
  std::lock_guard lock(store::Mutex());
  store::DbHandle* h = store::ResolveDb(db);
  if (!h) return ERR_HANDLE;
  DWORD have = 0;
  if (platform::MemGetSizeAny(buffer, &have) != NOERROR) return ERR_HANDLE;
  if (length > have) return ERR_BAD_ARG;
  ObjectBlob blob;
  int rc = blob.Open(*h->file, objectId, true, true);
  if (rc != SQLITE_OK) return BlobStatus(rc);
  // Added in 64 bits: 0xFFFFFFF0 + 0x20 would wrap to 0x10 in a DWORD and pass. The object does
  // not grow on a write.
  if (uint64_t(offset) + length > blob.Size()) return ERR_BAD_ARG;
  if (length == 0) return NOERROR;
  const void* p = platform::MemLockAny(buffer);
  if (!p) return ERR_HANDLE;
  rc = blob.Write(p, length, offset);
  platform::MemUnlockAny(buffer);
  return store::StatusFromSqlite(rc);
}

STATUS NSFDbReadObject(DBHANDLE db, DWORD objectId, DWORD offset, DWORD length,
                       DHANDLE* buffer) {
  std::lock_guard lock(store::Mutex());
  if (!buffer) return ERR_BAD_ARG;
  *buffer = 0;
  store::DbHandle* h = store::ResolveDb(db);
  if (!h) return ERR_HANDLE;
  ObjectBlob blob;
  int rc = blob.Open(*h->file, objectId, false, true);
  if (rc != SQLITE_OK) return BlobStatus(rc);
  DWORD size = blob.Size();
  // Tested first so that size - offset cannot wrap. With 100 bytes, offset 40 and MAXDWORD as
  // length, 60 bytes are read; offset 100 leaves a length of 0.
  if (offset > size) return ERR_BAD_ARG;
  if (length == MAXDWORD) length = size - offset;
  if (uint64_t(offset) + length > size) return ERR_BAD_ARG;
  DHANDLE mh = 0;
  if (STATUS s = OSMemAlloc(MEM_SHARE, length, &mh)) return s;
  void* p = OSLockObject(mh);
  rc = length ? blob.Read(p, length, offset) : SQLITE_OK;
  OSUnlockObject(mh);
  if (rc != SQLITE_OK) {
    OSMemFree(mh);
    return store::StatusFromSqlite(rc);
  }
  *buffer = mh;
  return NOERROR;
}

STATUS NSFDbGetObjectSize(DBHANDLE db, DWORD objectId, WORD, DWORD* size, WORD* objectClass,
                          WORD* privileges) {
  std::lock_guard lock(store::Mutex());
  if (size) *size = 0;
  if (objectClass) *objectClass = 0;
  if (privileges) *privileges = 0;
  store::DbHandle* h = store::ResolveDb(db);
  if (!h) return ERR_HANDLE;
  if (const store::PendingObject* p = store::FindPendingObject(*h->file, objectId)) {
    if (size) *size = p->bytes->size;
    if (objectClass) *objectClass = p->cls;
    if (privileges) *privileges = p->privileges;
    return NOERROR;
  }
  int rc;
  Stmt q = h->file->Prepare("SELECT length(bytes), class, privileges FROM objects WHERE object_id = ?1", &rc);
  if (!q) return store::StatusFromSqlite(rc);
  q.BindInt(1, objectId);
  rc = q.Step();
  if (rc == SQLITE_DONE) return ERR_NOT_FOUND;
  if (rc != SQLITE_ROW) return store::StatusFromSqlite(rc);
  if (size) *size = DWORD(q.Int(0));
  if (objectClass) *objectClass = WORD(q.Int(1));
  if (privileges) *privileges = WORD(q.Int(2));
  return NOERROR;
}

STATUS NSFDbFreeObject(DBHANDLE db, DWORD objectId) {
  std::lock_guard lock(store::Mutex());
  store::DbHandle* h = store::ResolveDb(db);
  if (!h) return ERR_HANDLE;
  if (store::FindPendingObject(*h->file, objectId)) {
    // Several open notes can hold an entry for the same id, as copies do, so it is erased from
    // each. Items naming the id are not changed.
    for (store::Note* n : store::OpenNotesOf(h->file.get())) {
      auto p = n->pending.find(objectId);
      if (p != n->pending.end() && p->second.file == h->file->path) n->pending.erase(p);
    }
    return NOERROR;
  }
  int rc;
  Stmt d = h->file->Prepare("DELETE FROM objects WHERE object_id = ?1", &rc);
  if (!d) return store::StatusFromSqlite(rc);
  d.BindInt(1, objectId);
  if ((rc = d.Step()) != SQLITE_DONE) return store::StatusFromSqlite(rc);
  // A DELETE that matches no row succeeds too; the change count tells a missing object from a
  // freed one. References in items are not looked at.
  return sqlite3_changes(h->file->db) ? NOERROR : ERR_NOT_FOUND;
}

STATUS NSFDbReallocObject(DBHANDLE db, DWORD objectId, DWORD newSize) {
  std::lock_guard lock(store::Mutex());
  store::DbHandle* h = store::ResolveDb(db);
  if (!h) return ERR_HANDLE;
  if (newSize > 0x7FFFFFFE) return ERR_NOT_FIT;
  // Truncating or extending the staging file resizes the object in place, with zeros for the added
  // bytes; notes that share the bytes see the new size as well.
  if (store::PendingObject* p = store::FindPendingObject(*h->file, objectId)) {
    if (::ftruncate(p->bytes->fd, off_t(newSize)) != 0) return ERR_FILE;
    p->bytes->size = newSize;
    return NOERROR;
  }
  int rc;
  Stmt u = h->file->Prepare(
      "UPDATE objects SET bytes = CASE WHEN ?2 <= length(bytes) THEN substr(bytes, 1, ?2) "
      "ELSE bytes || zeroblob(?2 - length(bytes)) END WHERE object_id = ?1",
      &rc);
  if (!u) return store::StatusFromSqlite(rc);
  u.BindInt(1, objectId);
  u.BindInt(2, newSize);
  if ((rc = u.Step()) != SQLITE_DONE) return store::StatusFromSqlite(rc);
  return sqlite3_changes(h->file->db) ? NOERROR : ERR_NOT_FOUND;
}
