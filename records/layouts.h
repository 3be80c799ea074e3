// Stored and host record layouts.
//
// Records are held in their stored form everywhere. Code that must see one record in the
// host's structure layout converts it on the spot; the platform's structure conversion
// (platform/ods.h) does the fixed structures, and this table tells which structure type each
// signature has and how large that structure is in host form. Conversions write into the
// caller's scratch blocks (two tracked blocks of 65,406 bytes kept by the item, taken on first
// use and reused): block A receives every converted record, block B holds the working copy
// for the conversion to stored form. A converted record stays valid until the next conversion
// through the same scratch blocks.
//
// The item class exposes these as TolvaRTItem::NonCanonicalLength, CanonicalLength,
// ConvertToCanonicalData and ConvertFromCanonicalData.
//
// SIG_CD_METAFILE and SIG_CD_BITMAP have a structure type for the stored size but no fixed
// host layout of their own: all four operations treat them as signatures outside the table,
// so a record always converts to and from the same bytes.
#pragma once

#include "platform/types.h"
#include "tolva/session.h"

struct RecordLayout {
  WORD signature;      // normalised
  WORD structureType;  // platform structure type; kLayoutTwoWordsFourDwords for signature 82
  WORD hostSize;       // fixed structure in host form, header included; 0: none
};

// Signature 82 has no single structure type: two WORDs then four DWORDs.
constexpr WORD kLayoutTwoWordsFourDwords = 0xFFFF;
// Largest record the conversions take (one output segment).
constexpr DWORD kLayoutMaxRecord = 64382;

// The table entry of a signature, or null outside the table.
const RecordLayout* FindRecordLayout(WORD signature);
// Entries of the table, in signature order, for tests and describers.
const RecordLayout* RecordLayoutTable(size_t* count);

// Host size of the signature's fixed structure; `length` when it has none.
WORD RecordHostLength(WORD signature, WORD length);
// Stored size of the signature's fixed structure (asked of the platform); `length` outside
// the table.
WORD RecordStoredLength(WORD signature, WORD length);

// The two scratch blocks of one item. Field order follows the item's state block.
struct LayoutScratch {
  memblock_info* blockA;
  memblock_info* blockB;
  BYTE* dataA;   // null while block A is not in use
  BYTE* dataB;
};
// Makes sure block A (and B when `needB`) exist. False when the memory manager cannot give
// one; a block obtained without a data address is returned at once and its field cleared.
bool EnsureLayoutScratch(LSXLsiSession* session, LayoutScratch* scratch, bool needB);
// Returns block A, block B, or both to the session (fields cleared).
void ReleaseLayoutScratchA(LSXLsiSession* session, LayoutScratch* scratch);
void ReleaseLayoutScratchB(LSXLsiSession* session, LayoutScratch* scratch);

// Host form -> stored form of one whole record (header included). *length is read as its low
// 16 bits; on return it holds the stored length, also written into the record's own length
// field when the two forms differ in size. Answers block A, or null for a null length, a
// length above 64,382, a record shorter than its length claims (length 0), or scratch memory
// that cannot be had.
BYTE* ConvertRecordToStored(LSXLsiSession* session, LayoutScratch* scratch, const BYTE* record,
                            WORD signature, DWORD* length);
// Stored form -> host form, the mirror image.
BYTE* ConvertRecordToHost(LSXLsiSession* session, LayoutScratch* scratch, const BYTE* record,
                          WORD signature, DWORD* length);
