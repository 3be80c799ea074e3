/*
 * Turns the picture of an image resource into base64 text, and builds such a resource from a
 * graphic in rich text. Reading goes through ImageResourceRecords, which holds the open note, its
 * record list and a pointer to the image header inside that list; the length and encoding
 * functions borrow that pointer, so it is good only until Close. Creating checks a run of records,
 * gathers them into item values and saves them as a new note.
 */
#include "attachments/resources.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/design.h"
#include "platform/item.h"
#include "platform/note.h"
#include "platform/status.h"
#include "records/le.h"
#include "records/loader.h"
#include "records/records.h"
#include "session/base64.h"
#include "session/memory.h"
#include "tolva/session.h"

namespace {

// Text of this size or more comes from the heap when the caller allows it.
constexpr DWORD kLargeText = 64894;
constexpr DWORD kTextSlack = 512;
const char kImageDataItem[] = "$ImageData";
const char kImageResourcePattern[] = "+i";

const RecordNode* FirstImageHeader(const RecordList* list) {
  for (const RecordNode* n = list ? list->first : nullptr; n; n = n->next)
    if (n->signature == SIG_CD_IMAGEHEADER) return n;
  return nullptr;
}

// Decides where the copy loop of CreateImageResourceNote stops: the first record with another
// signature ends the picture.
bool IsPictureRecord(WORD signature) {
  return signature == SIG_CD_GRAPHIC || signature == SIG_CD_IMAGEHEADER ||
         signature == SIG_CD_IMAGESEGMENT || signature == 82;
}

// Appends the gathered bytes as one "$ImageData" value and empties them.
STATUS FlushImageData(NOTEHANDLE note, std::vector<BYTE>* value) {
  // With nothing gathered no item is made, so the closing flush cannot add an empty value.
  if (value->empty()) return NOERROR;
  STATUS s = NSFItemAppend(note, 0, kImageDataItem, MAXWORD, TYPE_COMPOSITE, value->data(),
                           DWORD(value->size()));
  value->clear();
  return s;
}

// Room the encoder needs for `length` characters in the mode: line ends are counted by the
// length; the blank after each line of mode 2 and the escapes of mode 3 are not.
DWORD EncodedRoom(DWORD length, WORD mode) {
  if (mode == kBase64LineJson) return length * 2;
  // One blank for each 72 characters and one for a short last line: 7,200 characters need 7,200 +
  // 100 + 1 = 7,301.
  if (mode == kBase64LineLfSpace) return length + length / 72 + 1;
  return length;
}

}  // namespace

DWORD GetImageBase64Length(const RecordNode* header, WORD lineMode, bool lineBreak) {
  if (!header || header->signature != SIG_CD_IMAGEHEADER || !header->next) return 0;
  DWORD bytes = 0;
  const RecordNode* next = header->next;
  // The length test keeps the read of bytes 4 to 7 inside the record. A shorter 82 record falls
  // back to the count at byte 12 of the image header; if that is too short as well, the count
  // stays 0.
  if (next->signature == 82 && next->length >= 8) {
    bytes = ReadDwordLE(next->bytes, 4);
  } else if (header->length >= 16) {
    bytes = ReadDwordLE(header->bytes, 12);
  }
  return Base64EncodedLengthForMode(header->bytes, bytes, lineMode, lineBreak);
}

ImageResourceRecords::~ImageResourceRecords() { Close(); }

void ImageResourceRecords::Close() {
  // The list is freed with the session it was loaded under, which is why Open calls Close before
  // it takes a new session. The fields are cleared so that a second Close does nothing.
  if (list) FreeRecordList(session, list);
  if (note) NSFNoteClose(note);
  list = nullptr;
  note = 0;
  header = nullptr;
}

bool ImageResourceRecords::Open(LSXLsiSession* s, DBHANDLE db, const char* name) {
  Close();
  session = s;
  if (!session || !db || !name || !*name) return false;
  NOTEID id = 0;
  if (NIFFindDesignNoteExt(db, name, NOTE_CLASS_FORM, kImageResourcePattern, &id, 0)) return false;
  if (NSFNoteOpen(db, id, 0, &note)) {
    note = 0;
    return false;
  }
  RecordItemView view{};
  view.session = session;
  view.note = note;
  view.noteId = id;
  view.itemName = kImageDataItem;
  list = LoadRichTextRecordsForView(view, nullptr, 0);
  // Without an image header the answer is false, but the note and list stay held until the next
  // Close or the destructor.
  header = FirstImageHeader(list);
  return header != nullptr;
}

DWORD GetImageResourceBase64Length(LSXLsiSession* session, DBHANDLE db, const char* name,
                                   WORD lineMode, bool lineBreak) {
  ImageResourceRecords resource;
  if (!resource.Open(session, db, name)) return 0;
  return GetImageBase64Length(resource.header, lineMode, lineBreak);
}

char* EncodeImageResourceBase64(LSXLsiSession* session, DBHANDLE db, const char* name, FILE* file,
                                DWORD* length, int* largeBuffer, const char* prefix,
                                WORD lineMode, bool lineBreak, const Base64Sink* sink) {
  if (length) *length = 0;
  if (largeBuffer) *largeBuffer = 0;
  ImageResourceRecords resource;
  if (!resource.Open(session, db, name)) return nullptr;
  const RecordNode* header = resource.header;
  char* text = nullptr;
  DWORD written = 0;
  if (file) {
    if (prefix && *prefix) std::fputs(prefix, file);
    DWORD left = 0;
    // This branch returns null either way, so *length carries the result: 0 when encoding fails,
    // otherwise the computed length without the prefix.
    if (Base64EncodeImageToFile(session, static_cast<char*>(nullptr), 0, header, file, lineMode,
                                lineBreak, nullptr, &left) == NOERROR)
      written = GetImageBase64Length(header, lineMode, lineBreak);
  } else {
    DWORD estimate = GetImageBase64Length(header, lineMode, lineBreak);
    size_t prefixLength = prefix ? std::strlen(prefix) : 0;
    DWORD total = EncodedRoom(estimate, lineMode) + kTextSlack + static_cast<DWORD>(prefixLength);
    // The heap is used only when the caller can be told through largeBuffer how to release the
    // text. With no prefix and a mode that needs no extra room, an estimate of 64,384 gives 64,896
    // and goes to the heap; 64,380 gives 64,892 and does not.
    bool heap = largeBuffer && total >= kLargeText;
    if (estimate) {
      text = heap ? static_cast<char*>(std::calloc(total, 1))
                  : static_cast<char*>(TOLVA_ALLOC(session, total, 1));
    }
    if (text) {
      if (heap) *largeBuffer = 1;
      if (prefixLength) std::memcpy(text, prefix, prefixLength);
      // The encoder starts behind the prefix, so the prefix comes off the capacity it is given.
      DWORD room = total - static_cast<DWORD>(prefixLength);
      if (Base64EncodeImageToFile(session, text + prefixLength, room, header,
                                  static_cast<FILE*>(nullptr), lineMode, lineBreak, sink,
                                  &written) != NOERROR) {
        if (heap) {
          std::free(text);
          *largeBuffer = 0;
        } else {
          TOLVA_FREE(session, text);
        }
        text = nullptr;
        written = 0;
      }
    }
  }
  if (length) *length = written;
  return text;
}

STATUS CreateImageResourceNote(const char* name, const RecordNode* graphic, DBHANDLE db,
                               int replace) {
  if (!name || !*name || !db || !graphic || graphic->signature != SIG_CD_GRAPHIC) return ERR_BAD_ARG;
  const RecordNode* header = graphic->next;
  const RecordNode* segment = header ? header->next : nullptr;
  if (segment && segment->signature == 82) segment = segment->next;
  if (!header || header->signature != SIG_CD_IMAGEHEADER || !segment ||
      segment->signature != SIG_CD_IMAGESEGMENT)
    return ERR_BAD_ARG;
  NOTEID old = 0;
  bool exists = NIFFindDesignNoteExt(db, name, NOTE_CLASS_FORM, kImageResourcePattern, &old, 0) ==
                NOERROR;
  if (exists && !replace) return NOERROR;

  NOTEHANDLE note = 0;
  STATUS s = NSFNoteCreate(db, &note);
  if (s) return s;
  WORD nameLength = static_cast<WORD>(std::strlen(name));
  double one = 1, zero = 0;
  s = NSFItemSetText(note, "$TITLE", name, nameLength);
  if (!s) s = NSFItemSetText(note, "$ImageNames", name, nameLength);
  // The "i" is what the "+i" lookup pattern asks for, so Open and the replace check can find this
  // note.
  if (!s) s = NSFItemSetText(note, "$Flags", "34CiQP", MAXWORD);
  if (!s) s = NSFItemSetNumber(note, "$ImagesWide", &one);
  if (!s) s = NSFItemSetNumber(note, "$ImagesHigh", &one);
  if (!s) s = NSFItemSetNumber(note, "$ImagesColorize", &zero);
  std::vector<BYTE> value;
  for (const RecordNode* n = graphic; n && !s && IsPictureRecord(n->signature); n = n->next) {
    if (n != graphic && n->signature == SIG_CD_GRAPHIC) break;
    DWORD padded = n->length + (n->length & 1);
    if (!n->bytes || padded > kImageDataValueMax) {
      s = ERR_BAD_ARG;
      break;
    }
    // A record is never split over two values. With 40,000 bytes gathered, a record of 10,001
    // counts as 10,002 with its padding and would make 50,002, so the 40,000 are written first and
    // the record opens the next value.
    if (value.size() + padded > kImageDataValueMax) s = FlushImageData(note, &value);
    size_t at = value.size();
    value.insert(value.end(), n->bytes, n->bytes + n->length);
    if (n->length & 1) value.push_back(0);
    // Cleared in the copy, so the caller's graphic stays as it was, and after the insertions,
    // which may move the vector's storage. The word at 22 ends at byte 24, hence the length test.
    if (n == graphic && n->length >= 24) {
      WriteWordLE(value.data() + at, 6, 0);
      WriteWordLE(value.data() + at, 8, 0);
      WriteWordLE(value.data() + at, 22, 0);
    }
  }
  if (!s) s = FlushImageData(note, &value);
  WORD noteClass = NOTE_CLASS_FORM;
  if (!s) s = NSFNoteSetInfo(note, _NOTE_CLASS, &noteClass);
  if (!s) s = NSFNoteUpdate(note, 0);
  NSFNoteClose(note);
  // The old resource goes only once the new one is in the database.
  if (!s && exists) s = NSFNoteDelete(db, old, UPDATE_NOSTUB);
  // A failed delete is returned too, although the new note is already saved by then.
  return s;
}
