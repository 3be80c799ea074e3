#include "platform/attach.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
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

// An open blob handle on one object's bytes.
class ObjectBlob {
 public:
  ~ObjectBlob() {
    if (b_) sqlite3_blob_close(b_);
  }
  int Open(DbFile& f, DWORD id, bool write) {
    return sqlite3_blob_open(f.db, "main", "objects", "bytes", sqlite3_int64(id), write ? 1 : 0, &b_);
  }
  DWORD Size() const { return b_ ? DWORD(sqlite3_blob_bytes(b_)) : 0; }
  int Read(void* p, DWORD n, DWORD off) { return sqlite3_blob_read(b_, p, int(n), int(off)); }
  int Write(const void* p, DWORD n, DWORD off) { return sqlite3_blob_write(b_, p, int(n), int(off)); }

 private:
  sqlite3_blob* b_ = nullptr;
};

STATUS BlobStatus(int rc) {
  if (rc == SQLITE_ERROR) return ERR_NOT_FOUND;  // no such row
  return store::StatusFromSqlite(rc);
}

STATUS InsertObject(DbFile& f, DWORD size, WORD type, WORD cls, WORD privs, DWORD* id) {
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

// The FILEOBJECT and name of an attachment item.
STATUS ReadFileObject(const Item& it, FILEOBJECT* fo, std::string* name) {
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
  Note* n = store::ResolveNote(note);
  if (!n || !n->file) return ERR_HANDLE;
  Note* owner = nullptr;
  Item* it = store::ResolveItem(item, &owner);
  if (!it || owner != n) return ERR_ITEM_NOT_FOUND;
  FILEOBJECT fo;
  if (STATUS s = ReadFileObject(*it, &fo, nullptr)) return s;
  ObjectBlob blob;
  int rc = blob.Open(*n->file, fo.Header.RRV, false);
  if (rc != SQLITE_OK) {
    STATUS s = BlobStatus(rc);
    AddInLogMessageText("Attachment object %u of %s cannot be read", s == ERR_NOT_FOUND ? ERR_INVALID_DATA : s,
                        unsigned(fo.Header.RRV), n->file->path.c_str());
    return s == ERR_NOT_FOUND ? ERR_INVALID_DATA : s;
  }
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

STATUS FreeUnreferencedObjects(DbFile& f, const std::set<DWORD>& candidates) {
  if (candidates.empty()) return NOERROR;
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
  DWORD id = 0;
  STATUS result = NOERROR;
  {
    store::Transaction tx(f);
    result = tx.Begin();
    if (!result) result = InsertObject(f, size, OBJECT_FILE, NOTE_CLASS_DOCUMENT_OBJECT, 0, &id);
    if (!result) {
      ObjectBlob blob;
      int rc = blob.Open(f, id, true);
      if (rc != SQLITE_OK) result = store::StatusFromSqlite(rc);
      std::vector<BYTE> buf(kCopyChunk);
      for (DWORD off = 0; !result && off < size;) {
        ssize_t got = ::read(fd, buf.data(), std::min<size_t>(kCopyChunk, size - off));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
          result = ERR_FILE;  // the file shrank or cannot be read
          break;
        }
        rc = blob.Write(buf.data(), DWORD(got), off);
        if (rc != SQLITE_OK) result = store::StatusFromSqlite(rc);
        off += DWORD(got);
      }
    }
    if (!result) result = tx.Commit();
  }
  ::close(fd);
  if (result) return result;

  FILEOBJECT fo{};
  fo.Header.ObjectType = OBJECT_FILE;
  fo.Header.RRV = id;
  fo.FileNameLength = WORD(recorded.size());
  fo.HostType = encoding & HOST_MASK;
  fo.CompressionType = COMPRESS_NONE;
  fo.FileSize = size;
  fo.FileModified = TimeDateFromUnix(st.st_mtim.tv_sec, int(st.st_mtim.tv_nsec / 10000000));
  fo.FileCreated = fo.FileModified;
  std::vector<BYTE> value(2 + sizeof fo + recorded.size());
  value[0] = BYTE(TYPE_OBJECT);
  value[1] = BYTE(TYPE_OBJECT >> 8);
  std::memcpy(value.data() + 2, &fo, sizeof fo);
  std::memcpy(value.data() + 2 + sizeof fo, recorded.data(), recorded.size());
  // Until the note is updated the object is only this note's: a close without update frees it.
  n->objectCandidates.insert(id);
  if (!store::AppendItem(*n, ITEM_SIGN | ITEM_SEAL | ITEM_SUMMARY, item, std::move(value)))
    return ERR_MEMORY;
  return NOERROR;
}

STATUS NSFNoteExtractFile(NOTEHANDLE note, BLOCKID item, const char* path, const void*) {
  std::lock_guard lock(store::Mutex());
  if (!path || !*path) return ERR_BAD_ARG;
  if (!store::ResolveNote(note)) return ERR_HANDLE;
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return ERR_FILE;
  STATUS s = StreamAttachment(note, item, [&](const BYTE* p, DWORD k) -> STATUS {
    while (k > 0) {
      ssize_t w = ::write(fd, p, k);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return ERR_FILE;
      p += w;
      k -= DWORD(w);
    }
    return NOERROR;
  });
  if (::close(fd) != 0 && !s) s = ERR_FILE;
  if (s) ::unlink(path);
  return s;
}

STATUS NSFNoteExtractWithCallback(NOTEHANDLE note, BLOCKID item, const void*, WORD,
                                  NOTEEXTRACTCALLBACK callback, void* ctx) {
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
  int rc = blob.Open(*h->file, objectId, true);
  if (rc != SQLITE_OK) return BlobStatus(rc);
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
  int rc = blob.Open(*h->file, objectId, false);
  if (rc != SQLITE_OK) return BlobStatus(rc);
  DWORD size = blob.Size();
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
  int rc;
  Stmt d = h->file->Prepare("DELETE FROM objects WHERE object_id = ?1", &rc);
  if (!d) return store::StatusFromSqlite(rc);
  d.BindInt(1, objectId);
  if ((rc = d.Step()) != SQLITE_DONE) return store::StatusFromSqlite(rc);
  return sqlite3_changes(h->file->db) ? NOERROR : ERR_NOT_FOUND;
}

STATUS NSFDbReallocObject(DBHANDLE db, DWORD objectId, DWORD newSize) {
  std::lock_guard lock(store::Mutex());
  store::DbHandle* h = store::ResolveDb(db);
  if (!h) return ERR_HANDLE;
  if (newSize > 0x7FFFFFFE) return ERR_NOT_FIT;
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
