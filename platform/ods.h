// Stored structures. Stored form is packed little-endian; on x86-64 the host form of every
// structure the library converts is the same packed layout, so reading and writing are byte
// copies that advance the caller's pointer. The type table is complete for every structure
// type the library names; an unknown type has length 0 and its conversions answer
// ERR_INVALID_DATA.
#pragma once

#include "platform/types.h"

// Structure types that are not rich-text records.
constexpr WORD _WORD = 0;
constexpr WORD _DWORD = 1;
constexpr WORD _TIMEDATE = 2;
constexpr WORD _NUMBER = 3;           // IEEE double
constexpr WORD _UNIVERSALNOTEID = 4;
constexpr WORD _ORIGINATORID = 5;
constexpr WORD _TIMEDATE_PAIR = 6;
constexpr WORD _DBREPLICAINFO = 7;    // replica id, flags, cut-off interval, cut-off time
constexpr WORD _LIST = 8;             // WORD entry count
constexpr WORD _RANGE = 9;            // WORD list count, WORD range count
constexpr WORD _BYTE = 10;
constexpr WORD _DBREPLICAID = 15;     // 8-byte replica id
constexpr WORD _VIEW_TABLE_FORMAT = 29;
constexpr WORD _VIEW_COLUMN_FORMAT = 30;
constexpr WORD _NOTELINK = 33;        // replica id, view UNID, note UNID
constexpr WORD _VIEW_FORMAT_HEADER = 42;
constexpr WORD _VIEW_TABLE_FORMAT2 = 43;
constexpr WORD _FILEOBJECT = 58;
constexpr WORD _COLLATION = 59;
constexpr WORD _COLLATE_DESCRIPTOR = 60;
constexpr WORD _VIEW_COLUMN_FORMAT2 = 428;
constexpr WORD _CDRESOURCE = 631;
constexpr WORD _MIME_PART = 639;
constexpr WORD _CDCOLOR = 645;
constexpr WORD _RFC822ITEMDESC = 675;
constexpr WORD _VIEW_TABLE_FORMAT3 = 707;

#pragma pack(push, 1)

// Host form of the MIME part header (type 639) at the start of a MIME part value (data type
// 25), after the type word. The boundary text, the header text and the body follow it, in that
// order and without separators; the body's length is byteCount less the other two.
struct MIME_PART {
  WORD version;         // 2
  DWORD flags;          // MIME_PART_* below
  BYTE partType;        // MIME_PART_PROLOG, MIME_PART_BODY, MIME_PART_EPILOG
  BYTE spare;
  WORD byteCount;       // boundary + headers + body
  WORD boundaryLength;
  WORD headersLength;
  WORD spare2;
  DWORD spare3;
};
constexpr WORD MIME_PART_VERSION = 2;
constexpr DWORD MIME_PART_HAS_BOUNDARY = 0x0001;
constexpr DWORD MIME_PART_HAS_HEADERS = 0x0002;
constexpr DWORD MIME_PART_BODY_IN_DBOBJECT = 0x0004;  // the body is the name of a $FILE
constexpr DWORD MIME_PART_SHARED_DBOBJECT = 0x0008;   // that attachment was the note's already
constexpr BYTE MIME_PART_PROLOG = 1;                  // opening of a multipart
constexpr BYTE MIME_PART_BODY = 2;                    // a part with content
constexpr BYTE MIME_PART_EPILOG = 3;                  // closing of a multipart

// Host form of the descriptor (type 675) that begins an RFC 822 text value (data type
// 0x0502), after the type word. The native text, the header name, the delimiter and the
// header body follow it in that order.
struct RFC822ITEMDESC {
  WORD size;            // the descriptor's stored size, 14
  DWORD flags;
  WORD nativeLength;
  WORD headerNameLength;
  WORD delimiterLength;
  WORD bodyLength;
};

#pragma pack(pop)

static_assert(sizeof(MIME_PART) == 20 && sizeof(RFC822ITEMDESC) == 14);

// Stored size of a structure type; 0 for an unknown type.
WORD ODSLength(WORD type);
// Copies `count` structures from the stored bytes at *src into `host` and advances *src.
STATUS ODSReadMemory(const void** src, WORD type, void* host, WORD count);
// Copies `count` structures from `host` to the stored bytes at *dest and advances *dest.
STATUS ODSWriteMemory(void** dest, WORD type, const void* host, WORD count);
