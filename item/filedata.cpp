/*
 * Reads an item's composite records straight into a string, either a file's bytes or the plain
 * text of the item, and derives checksum digits from raw item values. ReadItemContent locks the
 * item's values one after another and passes their records to ContentRecord, which collects into a
 * single ContentWalk shared by the whole item. Export reads everything through it before touching
 * the disk. The checksum walks the values on its own, since it needs bytes and not records.
 */
#include "item/filedata.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "platform/cd.h"
#include "platform/database.h"
#include "platform/files.h"
#include "platform/item.h"
#include "platform/status.h"
#include "records/le.h"
#include "records/signatures.h"
#include "tolva/rtitem.h"

namespace {

constexpr char kFileDataItem[] = "$FileData";
constexpr size_t kHeaderSizeAt = 8;    // SIG_CD_FILEHEADER: the file's size (DWORD)
constexpr size_t kSegmentSizeAt = 6;   // SIG_CD_FILESEGMENT: bytes of data (WORD)
constexpr size_t kSegmentDataAt = 18;  // ... which start here
constexpr size_t kTextAt = 8;          // SIG_CD_TEXT: the text after the header and font

// Carried from value to value of one item, so a header found in the first value still governs
// segments that sit in later ones.
struct ContentWalk {
  bool fileMode;
  bool paragraphBlank;
  std::string* out;
  bool haveHeader = false;
  DWORD fileSize = 0;
  bool damaged = false;
};

// Text mode passes over records it has no use for. File mode flags bad records in `damaged`, which
// lets the caller tell damage from other failures whatever status the enumeration hands back.
STATUS ContentRecord(const BYTE* r, WORD signature, DWORD length, void* ctx) {
  auto* w = static_cast<ContentWalk*>(ctx);
  if (!w->fileMode) {
    if (signature == SIG_CD_TEXT && length >= kTextAt)
      w->out->append(reinterpret_cast<const char*>(r + kTextAt), length - kTextAt);
    else if (signature == SIG_CD_PARAGRAPH && w->paragraphBlank)
      w->out->push_back(' ');
    return NOERROR;
  }
  if (signature == SIG_CD_FILEHEADER && !w->haveHeader) {
    if (length < kHeaderSizeAt + 4) {
      w->damaged = true;
      return ERR_RECORD_SHORT;
    }
    w->haveHeader = true;
    w->fileSize = ReadDwordLE(r, kHeaderSizeAt);
  } else if (signature == SIG_CD_FILESEGMENT) {
    // The count is read only when the record is long enough to hold the fixed part. A record of
    // 118 bytes may carry up to 100 bytes of data (18 + 100); a count of 101 is damage.
    DWORD n = length >= kSegmentDataAt ? ReadWordLE(r, kSegmentSizeAt) : 0;
    // A segment before the header, or one whose data passes its record, is damage.
    if (!w->haveHeader || length < kSegmentDataAt || kSegmentDataAt + n > length) {
      w->damaged = true;
      return ERR_RECORD_SHORT;
    }
    // The output never grows past fileSize, so this unsigned subtraction cannot wrap. With a size
    // of 1000 and 900 bytes collected, a segment of 200 adds only its first 100.
    DWORD room = w->fileSize - static_cast<DWORD>(w->out->size());
    w->out->append(reinterpret_cast<const char*>(r + kSegmentDataAt), n < room ? n : room);
  }
  return NOERROR;
}

void DropTrailingBlanks(std::string* s) {
  while (s->size() > 1 && s->back() == ' ') s->pop_back();
}

void StripComments(std::string* s) {
  for (size_t i = 0; i + 3 < s->size(); ++i) {
    if ((*s)[i] != '/' || (*s)[i + 1] != '*') continue;
    size_t end = s->find("*/", i + 2);
    if (end == std::string::npos) continue;
    s->erase(i, end + 2 - i);
  }
  DropTrailingBlanks(s);
}

void Flatten(std::string* s) {
  for (char& c : *s)
    if (c == 0 || c == '\r' || c == '\n' || c == '\t') c = ' ';
  DropTrailingBlanks(s);
}

}  // namespace

STATUS ReadItemContent(NOTEHANDLE note, const char* itemName, std::string* content,
                       bool paragraphBlank, bool fileMode, bool flatten, bool stripComments) {
  if (!content) return ERR_MEMORY;
  content->clear();
  if (!note || !itemName) return ERR_BAD_ARG;
  ContentWalk walk{fileMode, paragraphBlank, content};
  BLOCKID item, value;
  WORD type = 0;
  DWORD length = 0;
  STATUS st = NSFItemInfo(note, itemName, MAXWORD, &item, &type, &value, &length);
  // A missing item is an empty content, not an error; any other look-up failure skips the loop and
  // is returned below.
  if (st == ERR_ITEM_NOT_FOUND) return NOERROR;
  while (st == NOERROR) {
    if (type != TYPE_COMPOSITE) {
      content->clear();
      return ERR_FAILURE;
    }
    const BYTE* bytes = OSLockBlock(const BYTE, value);
    if (!bytes) return ERR_HANDLE;
    st = EnumCompositeValue(bytes, length, ContentRecord, &walk);
    OSUnlockBlock(value);
    // Records the enumeration cannot parse count as damage too, and so end in ERR_RECORD_SHORT.
    if (st == ERR_INVALID_DATA) walk.damaged = true;
    if (walk.damaged) break;
    if (st) return st;
    st = NSFItemInfoNext(note, item, itemName, MAXWORD, &item, &type, &value, &length);
  }
  // ERR_ITEM_NOT_FOUND is the normal end here: no further value of that name.
  if (st && st != ERR_ITEM_NOT_FOUND && !walk.damaged) return st;
  // A file whose records hold fewer bytes than its header gives is damaged.
  if (fileMode && (walk.damaged || (walk.haveHeader && content->size() < walk.fileSize) ||
                   (!walk.haveHeader && !content->empty()))) {
    content->clear();
    return ERR_RECORD_SHORT;
  }
  if (!fileMode && walk.damaged) {
    content->clear();
    return ERR_RECORD_SHORT;
  }
  if (stripComments) StripComments(content);
  if (flatten) Flatten(content);
  return NOERROR;
}

STATUS ExportFileResource(NOTEHANDLE note, const char* path) {
  if (!path || !*path) return ERR_FAILURE;
  std::string data;
  // A note without the item reads as empty, so zero bytes are written for it.
  STATUS st = ReadItemContent(note, kFileDataItem, &data, false, true, false, false);
  if (st) return st;
  return WriteFileReplacing(path, data.data(), data.size()) ? ERR_FAILURE : NOERROR;
}

// `out` must hold lengthWidth + 2 x sumWidth + 1 bytes, at most 94.
STATUS ItemChecksumText(NOTEHANDLE note, const char* itemName, char* out, WORD lengthWidth,
                        WORD sumWidth) {
  if (!out) return ERR_BAD_ARG;
  out[0] = 0;
  if (lengthWidth > kChecksumWidthMax || sumWidth > kChecksumWidthMax) return ERR_BAD_ARG;
  size_t digits = lengthWidth + 2u * sumWidth;
  // Zeros go in first, so every early return below leaves a text of the full width.
  std::memset(out, '0', digits);
  out[digits] = 0;
  if (digits == 0) return NOERROR;
  BLOCKID item, value;
  DWORD length = 0;
  STATUS st = NSFItemInfo(note, itemName, MAXWORD, &item, nullptr, &value, &length);
  if (st) return st;
  DWORD total = 0, sum = 0, weighted = 0;
  for (bool first = true; st == NOERROR; first = false) {
    total += length;
    if (sumWidth) {
      const BYTE* bytes = OSLockBlock(const BYTE, value);
      if (!bytes) return ERR_HANDLE;
      for (DWORD i = 0; i < length; ++i) {
        sum += bytes[i];
        // The weight restarts every 128 bytes: index 127 counts 127 times, index 128 not at all. A
        // single value of bytes 1, 2, 3 has sum 6 and weighted sum 0 + 2 + 6 = 8, which widths 4
        // and 3 print as "0003006008".
        if (first) weighted += DWORD(bytes[i]) * (i % 128);
      }
      OSUnlockBlock(value);
    }
    st = NSFItemInfoNext(note, item, itemName, MAXWORD, &item, nullptr, &value, &length);
  }
  auto field = [&](size_t at, WORD width, DWORD number) {
    char text[32];
    // Padding makes n at least `width`, so the copy starts inside the text: 123456 in a field of 4
    // gives "3456".
    int n = std::snprintf(text, sizeof text, "%0*u", int(width), unsigned(number));
    std::memcpy(out + at, text + (n - width), width);
  };
  if (lengthWidth) field(0, lengthWidth, total);
  if (sumWidth) {
    field(lengthWidth, sumWidth, sum);
    field(lengthWidth + sumWidth, sumWidth, weighted);
  }
  return NOERROR;
}

bool ConnectSiblingFileResource(TolvaRTItem* item, const char* name, TolvaRTItem* resource) {
  if (!item || !item->hDb || !name || !*name || !resource) return false;
  std::string server = item->serverName ? item->serverName : "";
  std::string path = item->filePath ? item->filePath : "";
  // Without a path the server is replaced as well, so that both come from the same open database.
  if (path.empty()) {
    char canonical[MAXPATH] = "";
    char file[MAXPATH] = "";
    char host[MAXPATH_NET] = "";
    if (NSFDbPathGet(item->hDb, canonical, nullptr) != NOERROR ||
        OSPathNetParse(canonical, nullptr, host, file) != NOERROR)
      return false;
    server = host;
    path = file;
  }
  return resource->ConnectFileResource(server.c_str(), path.c_str(), name, nullptr) == 0 &&
         resource->hNote;
}
