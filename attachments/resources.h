// Image resources: design notes of the form class whose design flags hold "i", their picture in
// the "$ImageData" item as graphic header, image header (a PNG's size record) and image segment
// records. Made from a graphic in rich text, and read back as base64 text.
#pragma once

#include <cstdio>

#include "platform/types.h"

class LSXLsiSession;

// Base64 length of the picture whose image header is `header` (a loaded record node): the byte
// count of a following signature-82 record, else the header's own; 0 when the node is no image
// header followed by a record.
struct RecordNode;
DWORD GetImageBase64Length(const RecordNode* header, WORD lineMode, bool lineBreak);

// With a file: writes the prefix and the base64 text of the resource's picture to it and
// answers null. Without: a tracked text (TOLVA_FREE; from the heap, released with std::free,
// when *largeBuffer comes back 1) holding the prefix and the base64 text. *length (optional)
// gets the base64 characters. Null when the name is empty, no resource has it, its item or
// image header is missing, or memory fails.
// With a sink the text is handed over whenever the buffer passes half its capacity.
struct Base64Sink;
char* EncodeImageResourceBase64(LSXLsiSession* session, DBHANDLE db, const char* name, FILE* file,
                                DWORD* length, int* largeBuffer, const char* prefix,
                                WORD lineMode, bool lineBreak, const Base64Sink* sink = nullptr);

// Base64 length of the resource's picture, 0 when there is none.
DWORD GetImageResourceBase64Length(LSXLsiSession* session, DBHANDLE db, const char* name,
                                   WORD lineMode, bool lineBreak);

// The loaded "$ImageData" records of an image resource and its first image header; released
// when the object goes.
struct RecordList;
struct ImageResourceRecords {
  LSXLsiSession* session = nullptr;
  NOTEHANDLE note = 0;
  RecordList* list = nullptr;
  const RecordNode* header = nullptr;
  ImageResourceRecords() = default;
  ImageResourceRecords(const ImageResourceRecords&) = delete;
  ImageResourceRecords& operator=(const ImageResourceRecords&) = delete;
  ~ImageResourceRecords();
  // False when there is no resource of the name or it holds no image header.
  bool Open(LSXLsiSession* session, DBHANDLE db, const char* name);
  void Close();
};

// Most bytes of one "$ImageData" value a new resource gets.
constexpr DWORD kImageDataValueMax = 49022;

// Creates the image resource `name` from the graphic whose header is `graphic` (followed by an
// image header, a PNG's size record and image segments): $TITLE and $ImageNames the name,
// $Flags "34CiQP", $ImagesWide and $ImagesHigh 1, $ImagesColorize 0, and the graphic's records
// in "$ImageData" values of at most 49,022 bytes, the graphic header's display size cleared so
// the resource shows at its natural size. An existing resource of the name is kept (0) unless
// `replace`; a replaced one is deleted only once the new note is saved. 0; 1028 when the
// graphic is not a picture run; a Notes status.
STATUS CreateImageResourceNote(const char* name, const RecordNode* graphic, DBHANDLE db,
                               int replace);
