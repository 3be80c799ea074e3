// The item's face table as the shared font routines read it, and the stored layout of the
// note's $Fonts item.
//
// $Fonts: one composite value holding one font-table record (signature 0xFF8B with a WORD
// length covering the header and every face, then a WORD face count) followed by its face
// records (face id byte, family byte, 32-byte zero-terminated name).
#pragma once

#include <cstddef>

#include "platform/types.h"
#include "session/fonts.h"
#include "tolva/rtitem.h"

constexpr char kFontsItemName[] = "$Fonts";
constexpr WORD kFontTableHeaderSize = 6;   // signature, length, count
constexpr WORD kFontFaceRecordSize = 34;   // id, family, 32-byte name
constexpr BYTE kFaceIdNone = 255;          // remap target of "none"
// Longest font-table record: one item value (65,406 bytes) less its type word.
constexpr DWORD kMaxFontTableLength = 65404;

// The item's face table (entries 0 .. faceCount - 1) through FontFaceLookup.
class ItemFaceLookup : public FontFaceLookup {
 public:
  explicit ItemFaceLookup(const TolvaRTItem* item) : item_(item) {}
  size_t FaceCount() const override;
  BYTE FaceId(size_t i) const override;
  const char* FaceName(size_t i) const override;

 private:
  const TolvaRTItem* item_;
};

// Face `i` (from 0) of a font-table record in stored form of `length` bytes; false when the
// record does not hold it.
bool ReadFontTableFace(const BYTE* table, size_t length, WORD i, BYTE* id, BYTE* family,
                       char name[kFaceNameSize]);
