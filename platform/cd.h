// Record enumeration: walking the CD records of one composite value, or of a CD file on disk,
// and handing each record to a callback. Records are read in place and never changed.
//
// Stored record headers (little-endian). The first WORD of a record is its signature word;
// its high byte tells the header form:
//   0x00        long form: a DWORD length follows (header 6 bytes);
//   0xFF        word form: a WORD length follows (header 4 bytes);
//   any other   byte form: the high byte is the length, the low byte the signature (2 bytes).
// The length counts the whole record, header included. A record of odd length is followed by
// one pad byte that its length does not count. The signature handed to callbacks is the
// normalised one: the low byte for byte and long forms (0 to 255), the whole word for the
// word form (0xFF00 to 0xFFFF), so callers compare against one number whatever form a writer
// chose.
#pragma once

#include "platform/types.h"

constexpr WORD CD_BYTE_HEADER_SIZE = 2;
constexpr WORD CD_WORD_HEADER_SIZE = 4;
constexpr WORD CD_LONG_HEADER_SIZE = 6;

// Largest item value the library writes, type word included. A record of this length or more
// cannot lie in any value, and no consumer of records takes one, so enumerations refuse it.
constexpr DWORD CD_MAX_VALUE_SIZE = 65406;

enum class CdHeaderForm : BYTE { Byte, Word, Long };

// One record header as read from stored bytes.
struct CdRecordHeader {
  WORD storedWord;    // the first WORD as stored
  WORD signature;     // normalised signature (see above)
  DWORD length;       // whole record, header included, as stored (never rounded up)
  WORD headerSize;    // 2, 4 or 6
  CdHeaderForm form;
};

// Header form and size told by a stored signature word.
CdHeaderForm CdHeaderFormOf(WORD storedWord);
WORD CdHeaderSizeOf(WORD storedWord);
// Normalised signature of a stored signature word.
WORD CdNormalizeSignature(WORD storedWord);

// Reads the header of the record at `p`, of which `avail` bytes are readable. Answers
// ERR_INVALID_DATA when fewer bytes than the header remain, when the length is shorter than
// the header, longer than `avail` or at least CD_MAX_VALUE_SIZE, or when the normalised
// signature is 0; `out` then still holds what could be read. ERR_BAD_ARG for null pointers.
STATUS CdReadRecordHeader(const BYTE* p, DWORD avail, CdRecordHeader* out);

// Called once per record: `record` points at the whole stored record (header first),
// `signature` is the normalised signature, `recordLength` the stored length. A non-zero
// answer stops the walk and is returned unchanged.
using CdRecordCallback = STATUS (*)(const BYTE* record, WORD signature, DWORD recordLength,
                                    void* ctx);

// Walks the records in `records` (the bytes after a composite value's type word), `length`
// bytes. Advances by each length rounded up to even; an odd last record without its pad byte
// and a single stray byte after the last record both end the walk cleanly. A record cut short,
// shorter than its header, of signature 0 or too long for a value stops the walk with
// ERR_INVALID_DATA (the records before it have been handed over). ERR_BAD_ARG for a null
// callback, or null records with a non-zero length.
STATUS EnumCompositeBuffer(const BYTE* records, DWORD length, CdRecordCallback callback, void* ctx);

// The same over a whole value that begins with its type word, `valueLength` bytes with the
// type word. A value shorter than a WORD or of another type than TYPE_COMPOSITE answers
// ERR_INVALID_DATA before any record is handed over.
STATUS EnumCompositeValue(const BYTE* value, DWORD valueLength, CdRecordCallback callback,
                          void* ctx);

// Walks the records of a CD file: a WORD type 1, then records laid out as in a value. The file
// is read record by record with bounds; the record pointer is valid during the call only.
// ERR_FILE when the file cannot be opened or read; ERR_INVALID_DATA when it does not begin
// with type 1 or a record is broken as above; ERR_MEMORY when a record buffer cannot be had.
STATUS CDFileEnum(const char* path, CdRecordCallback callback, void* ctx);
