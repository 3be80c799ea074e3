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

// Stored size of a structure type; 0 for an unknown type.
WORD ODSLength(WORD type);
// Copies `count` structures from the stored bytes at *src into `host` and advances *src.
STATUS ODSReadMemory(const void** src, WORD type, void* host, WORD count);
// Copies `count` structures from `host` to the stored bytes at *dest and advances *dest.
STATUS ODSWriteMemory(void** dest, WORD type, const void* host, WORD count);
