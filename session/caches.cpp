/*
 * Keeps generated text in named caches, all of them chained on one singly linked list of segments
 * that starts at the session's globals->cacheList. Writers add new segments at the tail and
 * readers walk from the head, taking the segments whose stored name matches, so list order is text
 * order even when segments of several caches are interleaved. A segment records its capacity, the
 * bytes used, a closed flag that keeps plain text out of it, and a mode that is nonzero for
 * entries such as attachment names. Segment pointers handed to callers stay owned by the list and
 * die with the clean-up methods.
 */
#include "session/caches.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/item.h"
#include "platform/nls.h"
#include "platform/status.h"
#include "session/memory.h"
#include "session/session.h"

namespace {

constexpr size_t kNameMax = 15;
// Equal to kCacheSegmentSize, so a standard segment passes. Only one created larger, for a long
// entry or a big GetCacheBuffer request, can exceed it.
constexpr DWORD kTranslateSegmentMax = 65406;

// A cache name as it is stored: its first 15 characters.
struct CacheName {
  // Names that agree in their first 15 characters are one cache: "abcdefghijklmnopq" and
  // "abcdefghijklmnoxy" are both stored as "abcdefghijklmno". Lookups must therefore cut the name
  // through this type before comparing. The constructor needs a non-null name, which its callers
  // check first.
  char text[kNameMax + 1];
  explicit CacheName(const char* name) {
    size_t n = strnlen(name, kNameMax);
    std::memcpy(text, name, n);
    text[n] = 0;
  }
};

bool Named(const cachedstuff_info* s, const CacheName& name) {
  return std::strcmp(s->name, name.text) == 0;
}

// Compares the caller's full name with regard to case, not the cut form kept in the segment.
bool IsActOnText(const char* name) { return std::strcmp(name, kActOnTextCache) == 0; }

DWORD StandardSize(const char* name) {
  return IsActOnText(name) ? kActOnTextSegmentSize : kCacheSegmentSize;
}

// Answers 0 instead of wrapping round when used has reached or passed capacity, since both are
// unsigned.
DWORD FreeBytes(const cachedstuff_info* s) {
  return s->used < s->capacity ? s->capacity - s->used : 0;
}

// Frees only the memory. The caller must have unlinked the segment already, or the list would keep
// a dangling pointer.
void FreeSegment(LSXLsiSession* session, cachedstuff_info* s) {
  if (s->buffer) TOLVA_FREE(session, s->buffer);
  delete s;
}

}  // namespace

// Appends an empty segment of exactly `size` bytes under the cut name, or under "n/a" when no name
// is given. It does not look for an existing segment of that name, so repeated calls lengthen the
// chain.
cachedstuff_info* LSXLsiSession::CreateCachedStuff(DWORD size, const char* name) {
  if (!globals || size == 0) return nullptr;
  // Nothing below sets next, used, closed or mode: the code relies on the braces to start them at
  // null and zero.
  auto* s = new (std::nothrow) cachedstuff_info{};
  if (!s) return nullptr;
  const char* tag = name ? name : "n/a";
  CacheName stored(tag);
  std::memcpy(s->name, stored.text, sizeof stored.text);
  s->capacity = size;
  // The cache name is the block's source tag, so a leaked segment is reported by its name.
  s->buffer = static_cast<char*>(AllocPtr(this, static_cast<DWORD>(__LINE__), tag, size, 1));
  // The new segment has to go to the tail, because readers take list order as the order of the
  // text.
  cachedstuff_info** link = &globals->cacheList;
  while (*link) link = &(*link)->next;
  *link = s;
  // A segment whose buffer could not be allocated is already linked and stays in the list with
  // nothing used. That is why the code that touches bytes tests s->buffer before using it.
  return s->buffer ? s : nullptr;
}

// Answers the number of bytes stored, which is less than `length` when memory runs out partway.
// With mode 0 the text fills the cache's last open segment and goes on into new ones; with another
// mode it becomes a segment of its own.
DWORD LSXLsiSession::CopyToCachedStuff(DWORD length, const char* name, const char* text,
                                       WORD mode) {
  if (!globals || !name || length == 0 || !text) return 0;
  CacheName key(name);
  // The largest length is kept out of this branch because length + 1 would wrap to 0.
  if (mode != 0 && length < 0xFFFFFFFFu) {
    // Closing the cache's earlier segments keeps the order: later plain text can no longer slip
    // into one that stands before this entry.
    for (cachedstuff_info* s = globals->cacheList; s; s = s->next)
      if (Named(s, key)) s->closed = 1;
    // The extra byte holds a terminator and counts as used: a name of 5 characters gives capacity
    // 6 and used 6, while the caller is told 5.
    if (cachedstuff_info* s = CreateCachedStuff(length + 1, name)) {
      std::memcpy(s->buffer, text, length);
      s->buffer[length] = 0;
      s->used = length + 1;
      s->closed = 1;
      s->mode = mode;
      return length;
    }
  }
  auto usable = [&](const cachedstuff_info* s) {
    return Named(s, key) && !s->closed && FreeBytes(s) > 0 && s->buffer;
  };
  cachedstuff_info* target = nullptr;
  // Only the last open segment may be filled further. Using free space in an earlier one would put
  // new text ahead of older text.
  for (cachedstuff_info* s = globals->cacheList; s; s = s->next)
    if (Named(s, key) && !s->closed) target = s;
  // A last segment that is full or has no buffer is dropped here, so a fresh one is created below.
  if (target && !usable(target)) target = nullptr;
  if (!target) {
    target = CreateCachedStuff(StandardSize(name), name);
    if (!target) return 0;
  }
  DWORD stored = 0;
  // Spreads the text over as many segments as it needs. For an empty "ActOnText" cache, 40,000
  // bytes are stored as 16,351, 16,351 and 7,298. The cuts fall at byte counts, without regard to
  // character boundaries.
  for (;;) {
    if (usable(target)) {
      DWORD n = std::min(FreeBytes(target), length - stored);
      std::memcpy(target->buffer + target->used, text + stored, n);
      target->used += n;
      stored += n;
      if (stored == length) return length;
    }
    if (target->next) {
      target = target->next;
    } else {
      target = CreateCachedStuff(StandardSize(name), name);
      if (!target) return stored;
    }
  }
}

DWORD LSXLsiSession::CopyFromCachedStuff(DWORD maximum, const char* name, char* destination) {
  return CopyFromCachedStuff(maximum, name, destination, 0);
}

// Treats the cache's segments as one run of bytes and copies from `offset` on. No terminator is
// added, so the caller must go by the returned count.
DWORD LSXLsiSession::CopyFromCachedStuff(DWORD maximum, const char* name, char* destination,
                                         DWORD offset) {
  if (!globals || !destination || maximum == 0 || !name) return 0;
  CacheName key(name);
  DWORD copied = 0;
  DWORD skip = offset;
  for (cachedstuff_info* s = globals->cacheList; s && copied < maximum; s = s->next) {
    if (!Named(s, key) || s->capacity == 0 || s->used == 0 || !s->buffer) continue;
    DWORD used = std::min(s->used, s->capacity);
    // With segments of 100 and 50 bytes, offset 120 and maximum 20, the first segment is passed
    // over and skip falls to 20; the second then gives its bytes 20 to 39. After the first copy
    // skip is 0, so later segments are read from their start.
    if (skip >= used) {
      skip -= used;
      continue;
    }
    DWORD n = std::min(used - skip, maximum - copied);
    std::memcpy(destination + copied, s->buffer + skip, n);
    copied += n;
    skip = 0;
  }
  return copied;
}

// Appends a separate text item of the same name for each filled segment, in list order. The result
// counts only the bytes of items that were appended, so comparing it with the cache's length shows
// whether one failed.
DWORD LSXLsiSession::CopyFromCachedStuffToField(const char* name, NOTEHANDLE note,
                                                const char* itemName) {
  if (!globals || !note || !name || !itemName) return 0;
  CacheName key(name);
  DWORD total = 0;
  for (cachedstuff_info* s = globals->cacheList; s; s = s->next) {
    if (!Named(s, key) || s->capacity == 0 || s->used == 0 || !s->buffer) continue;
    DWORD used = std::min(s->used, s->capacity);
    if (NSFItemAppend(note, 0, itemName, MAXWORD, TYPE_TEXT, s->buffer, used) == NOERROR)
      total += used;
  }
  return total;
}

int LSXLsiSession::CachedStuffExists(const char* name) {
  if (!globals || !name || !*name) return 0;
  CacheName key(name);
  for (cachedstuff_info* s = globals->cacheList; s; s = s->next)
    if (Named(s, key)) return 1;
  return 0;
}

// Adds up the used counts, so the terminator stored with each nonzero-mode entry is included.
DWORD LSXLsiSession::LengthOfCachedStuff(const char* name) {
  if (!globals || !name) return 0;
  CacheName key(name);
  DWORD total = 0;
  for (cachedstuff_info* s = globals->cacheList; s; s = s->next)
    if (Named(s, key)) total += s->used;
  return total;
}

// Iterates over a cache: a null `segment` starts at the head, and passing the previous result
// gives the next match. The given pointer is searched for by address before it is followed, so one
// that is no longer in the list yields null.
cachedstuff_info* LSXLsiSession::GetNextCache(const char* name, cachedstuff_info* segment) {
  if (!globals || !name) return nullptr;
  CacheName key(name);
  cachedstuff_info* s = globals->cacheList;
  if (segment) {
    while (s && s != segment) s = s->next;
    if (!s) return nullptr;
    s = s->next;
  }
  for (; s; s = s->next)
    if (Named(s, key)) return s;
  return nullptr;
}

// Finds or creates a segment with at least `size` free bytes in one piece. The used count is left
// unchanged, so the caller has to write at buffer + used and advance used itself for readers to
// see the bytes.
cachedstuff_info* LSXLsiSession::GetCacheBuffer(DWORD size, const char* name) {
  if (!globals || !name || size == 0) return nullptr;
  CacheName key(name);
  cachedstuff_info* found = nullptr;
  for (cachedstuff_info* s = globals->cacheList; s; s = s->next)
    if (Named(s, key) && FreeBytes(s) >= size && s->buffer) found = s;
  if (found) return found;
  // A request for 20,000 bytes of "ActOnText" exceeds that cache's standard size and gets the
  // general 65,406 byte segment; one for 100,000 gets exactly 100,000.
  DWORD capacity = IsActOnText(name) && size <= kActOnTextSegmentSize ? kActOnTextSegmentSize
                                                                      : kCacheSegmentSize;
  // Never a buffer smaller than was asked for.
  return CreateCachedStuff(std::max(capacity, size), name);
}

// A null name frees the segments of all caches; an empty string only matches segments stored under
// an empty name.
void LSXLsiSession::CleanUpCachedStuff(const char* name) {
  if (!globals) return;
  CacheName key(name ? name : "");
  cachedstuff_info** link = &globals->cacheList;
  // After an unlink, `link` must stay where it is, since *link already holds the following
  // segment. It moves on only past a segment that is kept.
  while (*link) {
    cachedstuff_info* s = *link;
    if (name && !Named(s, key)) {
      link = &s->next;
      continue;
    }
    *link = s->next;
    FreeSegment(this, s);
  }
}

// Frees one segment, and only if it is found in the list, so a null or unlisted pointer changes
// nothing.
void LSXLsiSession::CleanUpPartialCachedStuff(cachedstuff_info* segment) {
  if (!globals || !segment) return;
  for (cachedstuff_info** link = &globals->cacheList; *link; link = &(*link)->next) {
    if (*link == segment) {
      *link = segment->next;
      FreeSegment(this, segment);
      return;
    }
  }
}

// Renaming to a name already in use merges the two caches, with their segments read in list order
// from then on.
void LSXLsiSession::RenameCachedStuff(const char* oldName, const char* newName) {
  if (!globals || !oldName || !*oldName || !newName || !*newName) return;
  CacheName from(oldName), to(newName);
  for (cachedstuff_info* s = globals->cacheList; s; s = s->next)
    if (Named(s, from)) std::memcpy(s->name, to.text, sizeof to.text);
}

// Overwrites in place, which is why both strings must have the same length. Only the cache's last
// segment is examined, and it must hold more bytes than the tail itself.
void LSXLsiSession::ReplaceTrailingStringCachedStuff(const char* name, const char* tail,
                                                     const char* replacement, int append) {
  if (!globals || !name || !*name || !tail || !*tail || !replacement || !*replacement) return;
  size_t n = std::strlen(tail);
  if (std::strlen(replacement) != n) return;
  CacheName key(name);
  cachedstuff_info* last = nullptr;
  for (cachedstuff_info* s = globals->cacheList; s; s = s->next)
    if (Named(s, key)) last = s;
  if (!last || n >= last->capacity || n >= last->used || !last->buffer) return;
  DWORD used = std::min(last->used, last->capacity);
  char* end = last->buffer + used - n;
  if (std::memcmp(end, tail, n) == 0) {
    std::memcpy(end, replacement, n);
  } else if (append) {
    CopyToCachedStuff(static_cast<DWORD>(n), name, replacement, 0);
  }
}

// Answers 1 at the first character that counts as multibyte. Segments with a nonzero mode are
// looked at only when includeEntries is set.
int LSXLsiSession::MultibyteCharactersInCachedStuff(const char* name, int includeEntries) {
  if (!globals || !name || !*name) return 0;
  CacheName key(name);
  for (cachedstuff_info* s = globals->cacheList; s; s = s->next) {
    if (!Named(s, key) || !s->buffer) continue;
    if (s->mode != 0 && !includeEntries) continue;
    const BYTE* p = reinterpret_cast<const BYTE*>(s->buffer);
    size_t used = std::min(s->used, s->capacity);
    for (size_t i = 0; i < used;) {
      size_t len = LmbcsCharBytes(p + i, used - i);
      if (len > 1 && p[i] > 3 && p[i] != 20) return 1;
      // Steps by whole characters so that a trailing byte is not taken for a leading one; a length
      // of 0 still advances by one byte, which keeps the loop finite.
      i += len ? len : 1;
    }
  }
  return 0;
}

// Translates segment after segment into one output and answers the bytes written, without the
// terminator. A NUL follows only when room is left: output that fills `maximum` exactly is not
// terminated.
DWORD LSXLsiSession::TranslateFromCachedStuff(DWORD maximum, const char* name,
                                              char* destination, WORD charsetId) {
  NLS_PINFO table = nullptr;
  if (NLS_load_charset(charsetId, &table) != NOERROR || !table) return 0;
  // The table is loaded by now, so this early return has to unload it as well.
  if (!globals || !destination || maximum == 0 || !name) {
    NLS_unload_charset(table);
    return 0;
  }
  CacheName key(name);
  DWORD count = 0;
  for (cachedstuff_info* s = globals->cacheList; s && count < maximum; s = s->next) {
    if (!Named(s, key) || s->capacity == 0 || s->used == 0 || !s->buffer) continue;
    if (s->capacity > kTranslateSegmentMax || s->used > kTranslateSegmentMax) continue;
    DWORD room = maximum - count;
    // Whole characters only: what does not fit into the room left is cut at a character.
    DWORD written = room;
    // `written` carries the room in and the byte count out. The flag value 0x90 is the one
    // session/charset.cpp names kFromLmbcs: LMBCS source, platform target.
    STATUS status =
        NLS_translate(reinterpret_cast<const BYTE*>(s->buffer), std::min(s->used, s->capacity),
                      reinterpret_cast<BYTE*>(destination + count), &written, 0x90, table);
    if (written > room) written = room;
    // The next segment's output starts on this NUL and overwrites it, so only the last one
    // remains.
    if (written < room) destination[count + written] = 0;
    count += written;
    // Text after a cut would join the output with a gap in the middle: stop at the cut.
    if (status == ERR_NOT_FIT) break;
  }
  NLS_unload_charset(table);
  return count;
}

namespace {

// Shared by both file writers, with `crlf` choosing the line ends. Walks the cache in list order,
// so attachments land between the texts where they were entered.
STATUS WriteCacheEntries(LSXLsiSession* session, NOTEHANDLE note, FILE* file, const char* name,
                         bool crlf) {
  if (!session || !session->globals || !file || !name) return ERR_FAILURE;
  CacheName key(name);
  STATUS lastText = NOERROR;
  bool shortWrite = false;
  for (cachedstuff_info* s = session->globals->cacheList; s; s = s->next) {
    if (!Named(s, key) || !s->buffer || s->used == 0) continue;
    DWORD used = std::min(s->used, s->capacity);
    if (s->mode == kCacheEntryAttachmentText || s->mode == kCacheEntryAttachmentBase64) {
      // The entry holds the attachment's name; make sure it is terminated within the segment.
      s->buffer[used - 1] = 0;
      if (s->mode == kCacheEntryAttachmentText) {
        // Each text attachment replaces the status of the one before, so a later success hides an
        // earlier failure from the result.
        lastText = gSessionHooks.writeAttachmentTextToFile
                       ? gSessionHooks.writeAttachmentTextToFile(note, s->buffer, crlf ? kAttachmentTextCrLf : 0, file)
                       : ERR_NOT_SUPPORTED;
      } else if (gSessionHooks.writeAttachmentEncoded) {
        // Line mode 0: CR LF lines, 1: LF lines.
        gSessionHooks.writeAttachmentEncoded(session, note, 0, s->buffer, 0, file, crlf ? 0 : 1, 1);
      }
      continue;
    }
    if (crlf) {
      if (std::fwrite(s->buffer, 1, used, file) != used) shortWrite = true;
      continue;
    }
    // Text is written without its carriage returns: line ends become plain line feeds.
    const char* p = s->buffer;
    const char* end = p + used;
    // Writes the stretches between carriage returns: "a\r\nb" goes out as "a" and then "\nb". A
    // stretch of length 0, as between two carriage returns, is not written.
    while (p < end) {
      const char* cr = static_cast<const char*>(std::memchr(p, '\r', size_t(end - p)));
      size_t n = size_t((cr ? cr : end) - p);
      if (n && std::fwrite(p, 1, n, file) != n) shortWrite = true;
      p += n + (cr ? 1 : 0);
    }
  }
  // Buffered bytes meet a full disk only when they are flushed: the flush and the stream's
  // error flag (set by any write to it, the attachment writers' included) count as writes.
  if (std::fflush(file) != 0 || std::ferror(file)) shortWrite = true;
  return static_cast<STATUS>((shortWrite ? ERR_FAILURE : lastText) & 0x3FFF);
}

}  // namespace

STATUS WriteCacheEntriesToFile(LSXLsiSession* session, NOTEHANDLE note, FILE* file,
                               const char* name) {
  return WriteCacheEntries(session, note, file, name, false);
}

STATUS WriteCacheEntriesToMailFile(LSXLsiSession* session, NOTEHANDLE note, FILE* file,
                                   const char* name) {
  return WriteCacheEntries(session, note, file, name, true);
}

// *raised is set to 1 but never cleared here, so the caller must zero it before the call.
int RaiseActOnTextForCache(LSXLsiSession* session, TolvaCollection* collection,
                           const char* name, int* raised) {
  if (!session || !session->globals || !name) return 0;
  CacheName key(name);
  for (cachedstuff_info* s = session->globals->cacheList; s; s = s->next) {
    if (!Named(s, key) || s->used == 0 || !s->buffer) continue;
    DWORD used = std::min(s->used, s->capacity);
    // The event takes 16-bit lengths: a larger segment is raised in pieces.
    for (DWORD at = 0; at < used;) {
      // A segment of 70,000 bytes is raised as 65,535 and then 4,465. The pieces point into the
      // segment's buffer and carry no terminator, so the length must be honoured.
      WORD n = static_cast<WORD>(std::min<DWORD>(used - at, 0xFFFF));
      if (gSessionHooks.raiseActOnText)
        gSessionHooks.raiseActOnText(collection, s->buffer + at, n);
      at += n;
    }
    if (raised) *raised = 1;
  }
  return 0;
}
