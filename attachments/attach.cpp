/*
 * Turns bytes, stored objects or cache segments into attachments by one sequence: allocate an
 * object of the final size in the note, fill it piece by piece, then append the item whose record
 * holds the object's id. Each of the three builders frees its object when a later step fails.
 * AttachFileUniqueName sits on top: it picks a free name, runs CopyAttachmentAs and then updates
 * the target note. Name clashes are judged on ASCII-folded names that AttachmentScan gathers from
 * the target, once per call or once per AttachmentNameChooser.
 */
#include "attachments/attach.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "attachments/scanner.h"
#include "platform/item.h"
#include "platform/memory.h"
#include "platform/note.h"
#include "platform/ods.h"
#include "platform/status.h"
#include "platform/timedate.h"
#include "session/base64.h"
#include "tolva/session.h"

namespace {

// Bytes copied through one memory block when an object is written or copied.
constexpr DWORD kObjectPiece = 16u << 20;
// Names shorter than this get the stem_N form, others attN.
constexpr size_t kShortNameLimit = 24;
// Numbering starts at 2, so ChooseUniqueAttachmentName tries at most 998 candidates before it
// gives up.
constexpr int kLastCandidate = 999;

// A nonzero `db` is used as given; zero makes the note supply its own database.
DBHANDLE DatabaseOf(DBHANDLE db, NOTEHANDLE note) {
  if (!db) NSFNoteGetInfo(note, _NOTE_DB, &db);
  return db;
}

// Bytes outside A to Z are kept, so names that differ only in the case of an accented letter count
// as different. The argument is a copy, which leaves the caller's spelling intact.
std::string Folded(std::string name) {
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name;
}

// Returning false keeps the scan going until all names are in the set; VisitSource below returns
// true to stop at its match.
bool CollectName(const AttachmentEntry& e, void* ctx) {
  static_cast<std::set<std::string>*>(ctx)->insert(Folded(std::string(e.name, e.nameLength)));
  return false;
}

}  // namespace

namespace {

// The n-th candidate for a taken name: stem_N.ext, or attN.ext for a long name.
std::string Candidate(const std::string& name, int n) {
  // The last dot splits the name: "a.tar.gz" with n = 2 gives "a.tar_2.gz", and "README", having
  // no dot, gives "README_2".
  const size_t dot = name.rfind('.');
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  const std::string stem = name.substr(0, name.size() - ext.size());
  // The limit applies to the whole name, extension included: 23 bytes still keep the stem, 24
  // bytes become "att2" plus the extension.
  return name.size() < kShortNameLimit ? stem + "_" + std::to_string(n) + ext : "att" + std::to_string(n) + ext;
}

}  // namespace

// Scans the target anew on each call. Names are compared folded, but the caller's spelling is
// handed back, and `chosen` stays untouched when the result is false.
bool ChooseUniqueAttachmentName(NOTEHANDLE target, const std::string& name, std::string* chosen,
                                const std::vector<std::string>* alsoTaken) {
  std::set<std::string> taken;
  AttachmentScan(target, CollectName, &taken);
  if (alsoTaken)
    for (const std::string& t : *alsoTaken) taken.insert(Folded(t));
  if (!taken.count(Folded(name))) {
    *chosen = name;
    return true;
  }
  // Candidates are folded for the test as well: with "a.txt" and "A_2.TXT" taken, the answer for
  // "a.txt" is "a_3.txt".
  for (int n = 2; n <= kLastCandidate; ++n) {
    std::string candidate = Candidate(name, n);
    if (!taken.count(Folded(candidate))) {
      *chosen = candidate;
      return true;
    }
  }
  return false;
}

// The bounds come from Candidate itself, so the message follows the naming rule for long names too
// (att2.ext to att999.ext).
std::string AttachmentNamesTaken(const std::string& name) {
  return name + " and every name tried for it, " + Candidate(name, 2) + " to " +
         Candidate(name, kLastCandidate) + ", are taken";
}

// The note is read only here, so an attachment it gains later by another route is unknown to
// Choose.
AttachmentNameChooser::AttachmentNameChooser(NOTEHANDLE target, const std::vector<std::string>* alsoTaken) {
  AttachmentScan(target, CollectName, &taken_);
  if (alsoTaken)
    for (const std::string& t : *alsoTaken) taken_.insert(Folded(t));
}

std::string AttachmentNameChooser::Choose(const std::string& name) {
  const std::string folded = Folded(name);
  std::string chosen = name;
  if (taken_.count(folded)) {
    // Candidates below the resume point were all taken when last tried, and names only ever
    // become taken.
    int& n = resume_.try_emplace(folded, 2).first->second;
    // `n` refers to the number stored in the map, so each step of this loop is remembered for the
    // next call with the same folded name.
    for (chosen = Candidate(name, n); taken_.count(Folded(chosen)); chosen = Candidate(name, ++n)) {
    }
    // Steps past the number just given out: with "a.txt" taken, the first call returns "a_2.txt"
    // and stores 3, so the next one starts at "a_3.txt".
    ++n;
  }
  // A name that was free is recorded as well, so asking for it a second time yields a numbered
  // one.
  taken_.insert(Folded(chosen));
  return chosen;
}

namespace {

// Copies the stored object `from` of `src` into the new object `to` of `dst`, in pieces.
STATUS CopyObjectBytes(DBHANDLE src, DWORD from, DBHANDLE dst, DWORD to, DWORD size) {
  // An object of 40 MiB goes in pieces of 16, 16 and 8 MiB. Size 0 makes no pass and succeeds,
  // leaving an empty object.
  for (DWORD offset = 0; offset < size;) {
    DWORD n = size - offset < kObjectPiece ? size - offset : kObjectPiece;
    DHANDLE piece = 0;
    if (STATUS s = NSFDbReadObject(src, from, offset, n, &piece)) return s;
    STATUS s = NSFDbWriteObject(dst, to, piece, offset, n);
    // Each read hands over a block of its own; it is freed before the write's status is tested so
    // that a failed write does not leak it.
    OSMemFree(piece);
    if (s) return s;
    offset += n;
  }
  return NOERROR;
}

}  // namespace

STATUS WriteObjectBytes(DBHANDLE db, DWORD id, DWORD offset, const BYTE* data, DWORD length) {
  // Leaves early so that an empty file does not ask for a block of zero bytes.
  if (length == 0) return NOERROR;
  DWORD pieceSize = length < kObjectPiece ? length : kObjectPiece;
  DHANDLE block = 0;
  if (STATUS s = OSMemAlloc(MEM_SHARE, pieceSize, &block)) return s;
  STATUS s = NOERROR;
  // One block, no larger than the data, serves all pieces. The first failing write ends the loop
  // and its status is returned.
  for (DWORD done = 0; done < length && !s;) {
    DWORD n = length - done < pieceSize ? length - done : pieceSize;
    void* p = OSLockObject(block);
    std::memcpy(p, data + done, n);
    // The write call takes the handle, not the pointer, so the lock is held just for the copy.
    OSUnlockObject(block);
    s = NSFDbWriteObject(db, id, block, offset + done, n);
    done += n;
  }
  OSMemFree(block);
  return s;
}

// `record` is passed by value, so setting its name length does not alter the caller's copy.
STATUS AppendFileObjectItem(NOTEHANDLE note, FILEOBJECT record, const char* name, WORD length,
                            BLOCKID* item) {
  record.FileNameLength = length;
  // The value is the type word, the record in its on-disk form and the name without a terminator.
  // The length must be exact, since the name's end is found from FileNameLength.
  DWORD size = 2 + ODSLength(_FILEOBJECT) + length;
  DHANDLE block = 0;
  if (STATUS s = OSMemAlloc(MEM_SHARE, size, &block)) return s;
  auto* p = static_cast<BYTE*>(OSLockObject(block));
  p[0] = static_cast<BYTE>(TYPE_OBJECT);
  p[1] = 0;
  void* at = p + 2;
  // Moves `at` past the record it writes, which is where the name has to start.
  ODSWriteMemory(&at, _FILEOBJECT, &record, 1);
  if (length) std::memcpy(at, name, length);
  OSUnlockObject(block);
  STATUS s = NSFItemAppendByBLOCKID(note, kFileItemFlags, kFileItem, kFileItemLength,
                                    BLOCKID{block, 0}, size, item);
  // After a successful append the block belongs to the note; freeing it then would destroy the
  // item's value.
  if (s) OSMemFree(block);
  return s;
}

STATUS AttachBufferAsFile(DBHANDLE db, NOTEHANDLE note, const char* name, const void* bytes,
                          DWORD count) {
  // Null `bytes` is accepted when `count` is 0, which makes an empty attachment.
  if (!note || !name || !*name || (!bytes && count)) return ERR_BAD_ARG;
  size_t nameLength = std::strlen(name);
  // The name shares the item's value with the type word and the record, so both are taken off its
  // limit.
  if (nameLength > kAttachmentNameMax - ODSLength(_FILEOBJECT) - 2) return ERR_BAD_ARG;
  db = DatabaseOf(db, note);
  DWORD id = 0;
  STATUS s = NoteAllocObject(note, count, NOTE_CLASS_DOCUMENT_OBJECT, 0, &id);
  if (s) return ERR(s);
  s = WriteObjectBytes(db, id, 0, static_cast<const BYTE*>(bytes), count);
  if (!s) {
    FILEOBJECT record{};
    record.Header.ObjectType = OBJECT_FILE;
    record.Header.RRV = id;
    record.FileSize = count;
    OSCurrentTIMEDATE(&record.FileCreated);
    record.FileModified = record.FileCreated;
    s = AppendFileObjectItem(note, record, name, WORD(nameLength), nullptr);
  }
  // Runs when either the write or the append failed. After a good append the item refers to the
  // object, which must then stay.
  if (s) NSFDbFreeObject(db, id);
  return ERR(s);
}

namespace {
// Request and answer of one lookup: FindSourceFile sets the note, name and length, and VisitSource
// fills in the rest at the match. `name` is borrowed and must outlive the scan.
struct SourceFile {
  NOTEHANDLE note = 0;
  const char* name = nullptr;
  size_t length = 0;
  BLOCKID item{};
  FILEOBJECT object{};
  std::string stored;
  bool found = false;
};

bool VisitSource(const AttachmentEntry& e, void* ctx) {
  auto* f = static_cast<SourceFile*>(ctx);
  if (!AttachmentNameMatches(e.name, e.nameLength, f->name, f->length)) return false;
  f->found = true;
  f->item = e.item;
  f->object = e.object;
  f->stored.assign(e.name, e.nameLength);
  return true;
}

// The attachment `name` of `source`: 0, 1028 when there is none, or the walk's status.
STATUS FindSourceFile(NOTEHANDLE source, const char* name, SourceFile* src) {
  src->note = source;
  src->name = name;
  src->length = std::strlen(name);
  STATUS s = AttachmentScan(source, VisitSource, src);
  // The flag decides before the status does: once the visitor has matched, what the scan returned
  // no longer matters.
  if (!src->found) return s == ERR_ITEM_NOT_FOUND ? ERR_BAD_ARG : ERR(s);
  return NOERROR;
}
}  // namespace

STATUS CopyAttachmentAs(DBHANDLE db, NOTEHANDLE source, NOTEHANDLE target, const char* name,
                        const std::string& as) {
  // The name's length is stored in a WORD, hence the limit of 0xFFFF bytes.
  if (!source || !target || !name || as.empty() || as.size() > 0xFFFF) return ERR_BAD_ARG;
  SourceFile src;
  STATUS s = FindSourceFile(source, name, &src);
  if (s) return s;
  DBHANDLE from = DatabaseOf(0, source);
  DBHANDLE to = DatabaseOf(db, target);
  DWORD stored = 0;
  // The byte count comes from the object, not from the record's FileSize. The two can differ, as
  // with a compressed attachment, and the copy needs what is stored.
  s = NSFDbGetObjectSize(from, src.object.Header.RRV, OBJECT_FILE, &stored, nullptr, nullptr);
  if (s) return ERR(s);
  DWORD id = 0;
  if ((s = NoteAllocObject(target, stored, NOTE_CLASS_DOCUMENT_OBJECT, 0, &id))) return ERR(s);
  s = CopyObjectBytes(from, src.object.Header.RRV, to, id, stored);
  if (s) {
    LogAttachmentReadError(nullptr, s, src.stored.data(), src.stored.size(), source);
  } else {
    FILEOBJECT record = src.object;
    // The source's object id means nothing in the target's database, so it is replaced; the
    // untouched fields tell readers how to interpret the stored bytes.
    record.Header.RRV = id;
    record.FileCreated = TIMEDATE{};
    record.FileModified = TIMEDATE{};
    s = AppendFileObjectItem(target, record, as.data(), WORD(as.size()), nullptr);
  }
  if (s) {
    NSFDbFreeObject(to, id);
    return ERR(s);
  }
  return NOERROR;
}

STATUS AttachFileUniqueName(DBHANDLE db, NOTEHANDLE source, NOTEHANDLE target, const char* name,
                            char* chosen, size_t size) {
  // Callers find an empty string here whenever the call fails before a name is picked.
  if (chosen && size) chosen[0] = '\0';
  if (!source || !target || !name) return ERR_BAD_ARG;
  SourceFile src;
  STATUS s = FindSourceFile(source, name, &src);
  if (s) return s;
  std::string unique;
  if (!ChooseUniqueAttachmentName(target, name, &unique) || unique.size() >= kUniqueNameSize)
    return ERR_BAD_ARG;
  if (chosen && size) {
    // A small buffer gets a shortened name: with `size` 8, seven bytes and the terminator. The
    // attachment itself still takes the full name.
    size_t n = unique.size() < size - 1 ? unique.size() : size - 1;
    std::memcpy(chosen, unique.data(), n);
    chosen[n] = '\0';
  }
  if ((s = CopyAttachmentAs(db, source, target, name, unique))) return s;
  // A failed save is reported, but the item stays in the open note.
  return ERR(NSFNoteUpdate(target, UPDATE_FORCE));
}

namespace {

// One cache segment as BuildAttachmentFromCache reads it.
struct Piece {
  // Points into the cache's own buffer, so the cache must not change while pieces are in use.
  const char* data;
  DWORD length;
  WORD mode;
};

// The source attachment a reference segment names (its bytes may hold a terminator).
bool ReferencedName(const Piece& p, std::string* name) {
  DWORD n = p.length;
  // Drops one terminator: the six bytes "a.txt" plus zero give "a.txt", and a lone zero byte gives
  // no name.
  if (n && p.data[n - 1] == '\0') --n;
  if (n == 0) return false;
  name->assign(p.data, n);
  return true;
}

}  // namespace

STATUS BuildAttachmentFromCache(LSXLsiSession* session, DBHANDLE db, NOTEHANDLE target,
                                NOTEHANDLE source, const char* name, const char* cacheName) {
  if (!session || !target || !name || !*name || !cacheName) return ERR_BAD_ARG;
  std::vector<Piece> pieces;
  for (cachedstuff_info* c = session->GetNextCache(cacheName, nullptr); c;
       c = session->GetNextCache(cacheName, c)) {
    if (c->buffer && c->used)
      pieces.push_back({c->buffer, c->used < c->capacity ? c->used : c->capacity, c->mode});
  }
  // The object's size: data segments as they are, references by their file size (raw) or
  // the length of its base64 text.
  uint64_t total = 0;
  // Zero tells the write pass to skip a reference, because its size could not be read or its file
  // is empty.
  std::vector<DWORD> fileSizes(pieces.size(), 0);
  for (size_t i = 0; i < pieces.size(); ++i) {
    const Piece& p = pieces[i];
    std::string ref;
    if (p.mode != 1 && p.mode != 2) {
      total += p.length;
    } else if (source && ReferencedName(p, &ref)) {
      DWORD size = 0;
      if (GetAttachmentSize(0, source, ref.c_str(), &size, 0) == NOERROR) {
        fileSizes[i] = size;
        total += p.mode == 1 ? size : Base64EncodedLengthForMode("", size, kBase64LineCrLf, true);
      }
    }
  }
  if (total == 0) return ERR_ITEM_NOT_FOUND;
  // The sum is kept in 64 bits, so large segments cannot wrap it before this test.
  if (total > 0x7FFFFFFEu) return ERR_NOT_FIT;
  db = DatabaseOf(db, target);
  DWORD id = 0;
  STATUS s = NoteAllocObject(target, DWORD(total), NOTE_CLASS_DOCUMENT_OBJECT, 0, &id);
  if (s) return ERR(s);
  // Writes at increasing offsets; a reference that reads back shorter than measured leaves
  // zeros, which the object already holds.
  DWORD offset = 0;
  for (size_t i = 0; i < pieces.size() && !s; ++i) {
    const Piece& p = pieces[i];
    std::string ref;
    if (p.mode != 1 && p.mode != 2) {
      s = WriteObjectBytes(db, id, offset, reinterpret_cast<const BYTE*>(p.data), p.length);
      offset += p.length;
      continue;
    }
    if (!source || !ReferencedName(p, &ref) || fileSizes[i] == 0) continue;
    DWORD measured = p.mode == 1 ? fileSizes[i]
                                 : Base64EncodedLengthForMode("", fileSizes[i], 0, true);
    BYTE* bytes = nullptr;
    DWORD count = 0;
    // A failed read does not go into `s`, so one bad reference does not stop the build.
    if (ReadAttachmentToMemory(source, ref.c_str(), &bytes, &count, 0) == NOERROR) {
      // A file that grew since it was measured is cut, so it cannot run into the next segment's
      // space.
      if (count > fileSizes[i]) count = fileSizes[i];
      if (p.mode == 1) {
        s = WriteObjectBytes(db, id, offset, bytes, count);
      } else {
        std::string text(measured + 1, '\0');
        DWORD written = 0;
        if (Base64EncodeData(session, text.data(), DWORD(text.size()), bytes, count, nullptr,
                             kBase64LineCrLf, true, &written) == NOERROR) {
          if (written > measured) written = measured;
          s = WriteObjectBytes(db, id, offset, reinterpret_cast<const BYTE*>(text.data()),
                               written);
        }
      }
    }
    // `bytes` starts as null, which std::free accepts.
    std::free(bytes);
    offset += measured;
  }
  if (!s) {
    FILEOBJECT record{};
    record.Header.ObjectType = OBJECT_FILE;
    record.Header.RRV = id;
    record.FileSize = DWORD(total);
    OSCurrentTIMEDATE(&record.FileCreated);
    record.FileModified = record.FileCreated;
    s = AppendFileObjectItem(target, record, name, WORD(std::strlen(name)), nullptr);
  }
  if (s) NSFDbFreeObject(db, id);
  return ERR(s);
}
