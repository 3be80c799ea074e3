// Basic types of the platform layer: the fixed-width words of the Notes programming model
// and the small value structures that every area shares. All stored forms are packed
// little-endian; on x86-64 the host form of these structures is the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using BOOL = int;
using STATUS = uint16_t;

using DHANDLE = uint32_t;     // memory handle; 0 = none
using MEMHANDLE = uint32_t;   // memory handle of the second kind; 0 = none
using DBHANDLE = uint32_t;    // database handle; 0 = none
using NOTEHANDLE = uint32_t;  // note handle; 0 = none
using HCOLLECTION = uint16_t; // collection handle; 0 = none
using NOTEID = uint32_t;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Text lengths given as this value mean "up to the terminating NUL".
constexpr WORD MAXWORD = 0xFFFF;
constexpr DWORD MAXDWORD = 0xFFFFFFFF;

// Longest file-system path the layer builds or hands out, terminator included.
constexpr size_t MAXPATH = 1024;

#pragma pack(push, 1)

// A point in time: word 0 holds hundredths of a second since midnight GMT, word 1 the
// Julian day (bits 0-23) with the zone and daylight-saving bits above it.
struct TIMEDATE {
  DWORD Innards[2];
};

struct TIMEDATE_PAIR {
  TIMEDATE Lower;
  TIMEDATE Upper;
};

// Universal note id: the file part and the note part, each a TIMEDATE-shaped pair of words.
struct UNIVERSALNOTEID {
  TIMEDATE File;
  TIMEDATE Note;
};
using UNID = UNIVERSALNOTEID;

// Originator id: the UNID, the sequence number and the time of that sequence.
struct ORIGINATORID {
  TIMEDATE File;
  TIMEDATE Note;
  DWORD Sequence;
  TIMEDATE SequenceTime;
};
using OID = ORIGINATORID;

// Item or value block: a pool handle and an offset into it.
struct BLOCKID {
  DHANDLE pool;
  DWORD block;
};

#pragma pack(pop)

static_assert(sizeof(TIMEDATE) == 8);
static_assert(sizeof(UNIVERSALNOTEID) == 16);
static_assert(sizeof(ORIGINATORID) == 28);
