// Graphics kept as CD storage: a picture's records moved out of the rich text into a hidden
// "$FILE" attachment of the note (host type CD storage), a storage link in their place, and
// the way back.
//
// The attachment's bytes: a WORD segment count N (1 to 1,000), N WORD segment sizes, then the
// N segments, each a WORD type 1 and the records (stored form, each padded to even). A record
// joins the current segment while the segment stays at or below 63,358 bytes; a segment's size
// counts its type word.
//
// In the rich text a stored graphic is its graphic header, a storage link (0xFFC4, 24 bytes
// and the name: storage type 1, load type 1) and a bitmap header standing in for the picture
// (the run's own bitmap header, else one with the last image header's size, else 100 x 100).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/types.h"

struct ProcessingContext;
struct RecordNode;
struct WriterContext;

// Largest size of one stored segment, its type word included.
constexpr DWORD kStorageSegmentMax = 63358;
constexpr WORD kStorageSegmentsMax = 1000;

// The attachment's bytes for the records from `first` through `last` (inclusive, along the
// chain). Empty when they do not fit 1,000 segments.
std::vector<BYTE> BuildGraphicStorage(const RecordNode* first, const RecordNode* last);

// Name for a new storage attachment: "Graphic", else the first free of Graphic0 ... Graphic999.
// 1028 when every one is taken.
STATUS ChooseStorageName(NOTEHANDLE note, std::string* name);

// Stores the records from `first` (the graphic header) through `last` in a new attachment of
// the pass's note and emits in their place the graphic header, the storage link, the
// placeholder bitmap header (and an end record when the run held one). The object is written
// whole before the "$FILE" item that names it is appended; *added gets that item. 0; 263 for
// a missing argument; 1028 when no name is free or the run does not fit; a Notes status AND
// 0x3FFF.
STATUS StoreGraphicAsAttachment(ProcessingContext* context, const RecordNode* first,
                                const RecordNode* last, BLOCKID* added);

// Emits the records a storage attachment holds through `writer`. The attachment stays (the
// caller deletes it once the restored records are committed). 0; 1028 when the note has no
// attachment of the name; 257 for a malformed layout (count 0 or above 1,000, a segment past
// the bytes, a record past its segment or with a bad header); an emitter or read status.
STATUS RestoreGraphicFromAttachment(NOTEHANDLE note, const char* name, WriterContext* writer);

// Emits the records of storage bytes through `writer`; the same checks as above.
STATUS RestoreGraphicStorage(const BYTE* data, DWORD length, WriterContext* writer);

// Hands each record of storage bytes (stored form, header included) to `visit`, in order,
// after the checks above; a status of the visit ends the walk and is answered.
using StoredRecordVisitor = std::function<STATUS(WORD signature, const BYTE* record, DWORD length)>;
STATUS ForEachStoredRecord(const BYTE* data, DWORD length, const StoredRecordVisitor& visit);
