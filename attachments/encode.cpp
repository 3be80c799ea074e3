#include "attachments/encode.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "attachments/scanner.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/log.h"
#include "platform/memory.h"
#include "platform/note.h"
#include "platform/status.h"
#include "session/caches.h"
#include "session/session.h"
#include "tolva/session.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Text gathered before it goes to a file or a cache.
constexpr size_t kStaging = 1 << 16;
// Lines read at a time from the repaired temporary copy.
constexpr DWORD kRepairLines = 512;
// Longest piece of a text line handed on without a line end.
constexpr DWORD kTextPiece = 4096;

DWORD LineWidth(WORD mode) { return mode == kLineModeSpace ? 68 : 76; }

// The streaming base64 writer: whole 3-byte groups become 4 characters; lines of the mode's
// width get the mode's line end; the text goes to one target.
class Base64Writer {
 public:
  explicit Base64Writer(WORD mode) : mode_(mode > kLineModeJson ? kLineModeLf : mode) {
    width_ = LineWidth(mode_);
  }
  void ToFile(FILE* f) { file_ = f; }
  void ToBuffer(char* out, DWORD capacity) {
    out_ = out;
    capacity_ = capacity;
    if (out_ && capacity_) out_[0] = '\0';
  }
  void ToCache(LSXLsiSession* session, const char* name) {
    session_ = session;
    cache_ = name;
  }

  STATUS Feed(const BYTE* data, DWORD n) {
    while (n && !status_) {
      if (carry_ == 0 && n >= 3) {
        DWORD groups = n / 3;
        DWORD roomGroups = (width_ - lineLength_) / 4;
        DWORD take = groups < roomGroups ? groups : roomGroups;
        for (DWORD g = 0; g < take; ++g, data += 3) Group(data[0], data[1], data[2]);
        n -= take * 3;
        if (lineLength_ == width_) EndLine();
        continue;
      }
      carryBytes_[carry_++] = *data++;
      --n;
      if (carry_ == 3) {
        carry_ = 0;
        Group(carryBytes_[0], carryBytes_[1], carryBytes_[2]);
        if (lineLength_ == width_) EndLine();
      }
    }
    return status_;
  }

  // The last group with its padding, the open line, and what is staged.
  STATUS Finish() {
    if (!status_ && carry_) {
      BYTE b0 = carryBytes_[0];
      BYTE b1 = carry_ > 1 ? carryBytes_[1] : 0;
      Char(kAlphabet[b0 >> 2]);
      Char(kAlphabet[((b0 & 3) << 4) | (b1 >> 4)]);
      Char(carry_ > 1 ? kAlphabet[(b1 & 0x0F) << 2] : '=');
      Char('=');
      carry_ = 0;
    }
    if (!status_ && lineLength_) EndLine();
    if (!status_) Flush();
    return status_;
  }

  DWORD written() const { return written_; }

 private:
  void Group(BYTE a, BYTE b, BYTE c) {
    char* p = line_ + lineLength_;
    p[0] = kAlphabet[a >> 2];
    p[1] = kAlphabet[((a & 3) << 4) | (b >> 4)];
    p[2] = kAlphabet[((b & 0x0F) << 2) | (c >> 6)];
    p[3] = kAlphabet[c & 0x3F];
    lineLength_ += 4;
  }
  void Char(char c) {
    line_[lineLength_++] = c;
    if (lineLength_ == width_) EndLine();
  }
  void EndLine() {
    char text[4 * 76 + 8];
    size_t n = 0;
    if (mode_ == kLineModeSpace) text[n++] = ' ';
    for (DWORD i = 0; i < lineLength_; ++i) {
      if (mode_ == kLineModeJson && line_[i] == '/') text[n++] = '\\';
      text[n++] = line_[i];
    }
    if (mode_ == kLineModeJson) {
      std::memcpy(text + n, "\\r\\n", 4);
      n += 4;
    } else if (mode_ == kLineModeCrLf) {
      text[n++] = '\r';
      text[n++] = '\n';
    } else {
      text[n++] = '\n';
    }
    lineLength_ = 0;
    Put(text, n);
  }
  void Put(const char* text, size_t n) {
    if (status_) return;
    if (out_) {
      if (written_ + n + 1 > capacity_) {
        status_ = ERR_NOT_FIT;
        if (capacity_) out_[0] = '\0';
        return;
      }
      std::memcpy(out_ + written_, text, n);
      written_ += DWORD(n);
      out_[written_] = '\0';
      return;
    }
    staged_.append(text, n);
    written_ += DWORD(n);
    if (staged_.size() >= kStaging) Flush();
  }
  void Flush() {
    if (staged_.empty() || status_) return;
    if (file_) {
      if (std::fwrite(staged_.data(), 1, staged_.size(), file_) != staged_.size())
        status_ = ERR_FILE;
    } else if (session_) {
      if (session_->CopyToCachedStuff(DWORD(staged_.size()), cache_, staged_.data(), 0) !=
          staged_.size())
        status_ = ERR_MEMORY;
    }
    staged_.clear();
  }

  WORD mode_;
  DWORD width_;
  char line_[80];
  DWORD lineLength_ = 0;
  BYTE carryBytes_[3] = {0, 0, 0};
  DWORD carry_ = 0;
  FILE* file_ = nullptr;
  char* out_ = nullptr;
  DWORD capacity_ = 0;
  LSXLsiSession* session_ = nullptr;
  const char* cache_ = nullptr;
  std::string staged_;
  DWORD written_ = 0;
  STATUS status_ = NOERROR;
};

STATUS FeedWriter(const BYTE* data, DWORD n, void* ctx) {
  return static_cast<Base64Writer*>(ctx)->Feed(data, n);
}

// The attachment the writers work on.
struct Target {
  const char* name;
  size_t length;
  bool found = false;
  BLOCKID item{};
  FILEOBJECT object{};
  std::string stored;
};

bool VisitTarget(const AttachmentEntry& e, void* ctx) {
  auto* t = static_cast<Target*>(ctx);
  if (!AttachmentNameMatches(e.name, e.nameLength, t->name, t->length)) return false;
  t->found = true;
  t->item = e.item;
  t->object = e.object;
  t->stored.assign(e.name, e.nameLength);
  return true;
}

STATUS FindTarget(NOTEHANDLE note, const char* name, Target* t) {
  if (!name) return ERR_BAD_ARG;
  t->name = name;
  t->length = std::strlen(name);
  STATUS s = AttachmentScan(note, VisitTarget, t);
  if (t->found) return NOERROR;
  return s == ERR_ITEM_NOT_FOUND ? ERR_BAD_ARG : s;
}

const char* ProgramName(LSXLsiSession* session) {
  return session && session->programName[0] ? session->programName : "Quarn";
}

// The repair of a compressed attachment whose object is not smaller than the file: through an
// exclusive temporary copy. False when the copy could not be made (the caller extracts).
bool EncodeThroughTempFile(LSXLsiSession* session, NOTEHANDLE note, const Target& t,
                           Base64Writer& writer, STATUS* status) {
  DWORD lineBytes = LineWidth(kLineModeLf) / 4 * 3;
  std::string block(size_t(kRepairLines) * lineBytes + 1, '\0');
  AddInLogMessageText("%s: Defect detected! Attachment with incorrect compression size.", 0,
                      ProgramName(session));
  std::string path;
  LeftoverGuard leftover;
  if (CreateUniqueTempFile("", "CX", "", &path, &leftover)) return false;
  FILE* f = nullptr;
  if (ExtractFileToScratch(note, t.item, path.c_str()) == NOERROR)
    f = std::fopen(path.c_str(), "rb");
  if (!f) {
    std::remove(path.c_str());
    return false;
  }
  STATUS s = NOERROR;
  size_t n;
  bool rest = false;
  while (!s && (n = std::fread(block.data(), 1, block.size() - 1, f)) > 0) {
    rest = n % lineBytes != 0;
    s = writer.Feed(reinterpret_cast<const BYTE*>(block.data()), DWORD(n));
  }
  std::fclose(f);
  std::remove(path.c_str());
  if (!s && rest)
    AddInLogMessageText("%s: Defect corrected! Attachment compression size fixed.", 0,
                        ProgramName(session));
  *status = s;
  return true;
}

// Hands the attachment's file bytes to the writer (without its final flush).
STATUS FeedAttachment(LSXLsiSession* session, NOTEHANDLE note, const Target& t,
                      const void* key, Base64Writer& writer) {
  DBHANDLE db = 0;
  NSFNoteGetInfo(note, _NOTE_DB, &db);
  if (t.object.CompressionType == COMPRESS_NONE) {
    DHANDLE object = 0;
    STATUS s = NSFDbReadObject(db, t.object.Header.RRV, 0, MAXDWORD, &object);
    if (s) {
      LogAttachmentReadError(ProgramName(session), s, t.stored.data(), t.stored.size(), note);
      return s;
    }
    DWORD have = 0;
    OSMemGetSize(object, &have);
    DWORD n = have < t.object.FileSize ? have : t.object.FileSize;
    s = writer.Feed(static_cast<const BYTE*>(OSLockObject(object)), n);
    OSUnlockObject(object);
    OSMemFree(object);
    return s;
  }
  DWORD stored = 0;
  NSFDbGetObjectSize(db, t.object.Header.RRV, OBJECT_FILE, &stored, nullptr, nullptr);
  STATUS s = NOERROR;
  if (t.object.FileSize <= stored && EncodeThroughTempFile(session, note, t, writer, &s)) return s;
  return NSFNoteExtractWithCallback(note, t.item, key, 0, FeedWriter, &writer);
}

// Text lines: CR LF pairs (also across blocks) become a line end of the target's kind.
struct TextLines {
  FILE* file = nullptr;
  LSXLsiSession* session = nullptr;
  bool crlf = false;  // the file's line ends stay CR LF
  bool pendingCr = false;
  STATUS status = NOERROR;

  void Piece(const BYTE* p, DWORD n, bool lineEnd) {
    if (status) return;
    if (file) {
      if ((n && std::fwrite(p, 1, n, file) != n) || (lineEnd && crlf && std::fputc('\r', file) == EOF) ||
          (lineEnd && std::fputc('\n', file) == EOF))
        status = ERR_FILE;
    } else if (session && n) {
      session->CopyToCachedStuff(n, kActOnTextCache, reinterpret_cast<const char*>(p), 0);
    }
  }
};

STATUS TextLinesBlock(const BYTE* data, DWORD n, void* ctx) {
  auto* t = static_cast<TextLines*>(ctx);
  DWORD start = 0;
  DWORD i = 0;
  if (t->pendingCr) {
    t->pendingCr = false;
    if (n && data[0] == '\n') {
      t->Piece(data, 0, true);
      start = i = 1;
    } else {
      static const BYTE cr = '\r';
      t->Piece(&cr, 1, false);
    }
  }
  for (; i < n; ++i) {
    if (data[i] == '\r' && i + 1 == n) {
      t->Piece(data + start, i - start, false);
      t->pendingCr = true;
      start = n;
      break;
    }
    if (data[i] == '\r' && data[i + 1] == '\n') {
      t->Piece(data + start, i - start, true);
      start = i + 2;
      ++i;
    } else if (i - start + 1 >= kTextPiece) {
      t->Piece(data + start, i - start + 1, false);
      start = i + 1;
    }
  }
  if (start < n) t->Piece(data + start, n - start, false);
  return t->status;
}

STATUS WriteTextLines(LSXLsiSession* session, NOTEHANDLE note, const char* name,
                      const void* key, FILE* file, bool crlf = false) {
  Target t;
  STATUS s = FindTarget(note, name, &t);
  if (s) return s;
  TextLines lines;
  lines.file = file;
  lines.session = session;
  lines.crlf = crlf;
  s = NSFNoteExtractWithCallback(note, t.item, key, 0, TextLinesBlock, &lines);
  if (!s && lines.pendingCr) {
    static const BYTE cr = '\r';
    lines.Piece(&cr, 1, false);
  }
  return s ? s : lines.status;
}

}  // namespace

DWORD EncodedAttachmentLength(DWORD bytes, WORD mode) {
  uint64_t chars = (uint64_t(bytes) + 2) / 3 * 4;
  DWORD width = LineWidth(mode);
  uint64_t lines = (chars + width - 1) / width;
  uint64_t perLine = mode == kLineModeCrLf ? 2 : mode == kLineModeJson ? 4
                     : mode == kLineModeSpace ? 2 : 1;
  uint64_t total = chars + lines * perLine;
  return total > 0xFFFFFFFFu ? 0xFFFFFFFFu : DWORD(total);
}

STATUS WriteAttachmentEncoded(LSXLsiSession* session, NOTEHANDLE note, char* buffer,
                              DWORD capacity, const char* name, const void* key, FILE* file,
                              WORD mode, DWORD* written) {
  if (written) *written = 0;
  if (!file && buffer && capacity) buffer[0] = '\0';
  if (!file && (!buffer || capacity == 0)) return ERR_BAD_ARG;
  Target t;
  STATUS s = FindTarget(note, name, &t);
  if (s) return s;
  if (t.object.FileSize == 0) return NOERROR;
  if (!file && EncodedAttachmentLength(t.object.FileSize, mode) >= capacity) return ERR_NOT_FIT;
  Base64Writer writer(mode);
  if (file) {
    writer.ToFile(file);
  } else {
    writer.ToBuffer(buffer, capacity);
  }
  s = FeedAttachment(session, note, t, key, writer);
  STATUS f = writer.Finish();
  if (!s) s = f;
  if (s && !file) buffer[0] = '\0';
  if (written) *written = s && !file ? 0 : writer.written();
  return s;
}

STATUS WriteAttachmentEncoded(LSXLsiSession* session, NOTEHANDLE note,
                              const AttachmentIndex::Entry& attachment, const void* key,
                              FILE* file, WORD mode, DWORD* written) {
  if (written) *written = 0;
  if (!file) return ERR_BAD_ARG;
  Target t;
  t.name = attachment.name.c_str();
  t.length = attachment.name.size();
  t.found = true;
  t.item = attachment.item;
  t.object = attachment.object;
  t.stored = attachment.name;
  if (t.object.FileSize == 0) return NOERROR;
  Base64Writer writer(mode);
  writer.ToFile(file);
  STATUS s = FeedAttachment(session, note, t, key, writer);
  const STATUS f = writer.Finish();
  if (written) *written = writer.written();
  return s ? s : f;
}

STATUS EncodeAttachmentToCache(LSXLsiSession* session, NOTEHANDLE note, const char* cacheName,
                               const char* name, const void* key, WORD mode, DWORD* written) {
  if (written) *written = 0;
  if (!session) return ERR_BAD_ARG;
  char cache[16];
  std::snprintf(cache, sizeof cache, "%s", cacheName ? cacheName : "n/a");
  Target t;
  STATUS s = FindTarget(note, name, &t);
  if (s) return s;
  Base64Writer writer(mode);
  writer.ToCache(session, cache);
  s = NSFNoteExtractWithCallback(note, t.item, key, 0, FeedWriter, &writer);
  STATUS f = writer.Finish();
  if (written) *written = writer.written();
  return s ? s : f;
}

STATUS WriteAttachmentTextToFile(NOTEHANDLE note, const char* name, const void* key, FILE* file) {
  if (!file) return NOERROR;
  return WriteTextLines(nullptr, note, name, key, file);
}

STATUS SendAttachmentTextToActOnText(LSXLsiSession* session, NOTEHANDLE note, const char* name,
                                     const void* key) {
  if (!session) return ERR_BAD_ARG;
  return WriteTextLines(session, note, name, key, nullptr);
}

void InstallAttachmentHooks() {
  gSessionHooks.writeAttachmentTextToFile = [](NOTEHANDLE note, const char* name, int flags,
                                               FILE* file) -> STATUS {
    if (!file) return NOERROR;
    return WriteTextLines(nullptr, note, name, nullptr, file, (flags & kAttachmentTextCrLf) != 0);
  };
  gSessionHooks.writeAttachmentEncoded = [](LSXLsiSession* session, NOTEHANDLE note, int,
                                            const char* name, int, FILE* file, int mode,
                                            int) -> STATUS {
    return WriteAttachmentEncoded(session, note, nullptr, 0, name, nullptr, file, WORD(mode),
                                  nullptr);
  };
}
