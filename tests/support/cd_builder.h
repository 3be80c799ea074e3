// CD record builder for tests: records in stored form (little-endian, header first) with the
// header form chosen by the caller or by the signature, composite values and CD files made of
// them, and the deliberate faults that tests of readers need (wrong lengths, missing or
// non-zero pad bytes, cut records, stray bytes, wrong type words).
//
// Offsets given to the Set* calls count from the record's first byte, header included, as
// record layouts are usually described. The header itself is written by Stored().
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace tolva_test {

using Bytes = std::vector<uint8_t>;

// Signatures of the records the helpers below build (normalised: 0-255, or 0xFFxx).
namespace sig {
constexpr WORD kParagraph = 129;
constexpr WORD kPabReference = 131;
constexpr WORD kGraphic = 153;
constexpr WORD kTableBegin = 163;
constexpr WORD kTableCell = 164;
constexpr WORD kTableEnd = 165;
constexpr WORD kHotspotEnd = 170;
constexpr WORD kV4HotspotEnd = 174;
constexpr WORD kNestedTableBegin = 207;
constexpr WORD kNestedTableCell = 208;
constexpr WORD kNestedTableEnd = 209;
constexpr WORD kBegin = 221;
constexpr WORD kEnd = 222;
constexpr WORD kPabDefinition = 0xFF82;
constexpr WORD kText = 0xFF85;
constexpr WORD kFontTable = 0xFF8B;
constexpr WORD kHotspotBegin = 0xFFA9;
constexpr WORD kV4HotspotBegin = 0xFFAD;
constexpr WORD kV5HotspotBegin = 0xFF7E;
}  // namespace sig

// Largest composite value, type word included.
constexpr size_t kMaxValueSize = 65406;
// The library's writer closes a value before its gathered bytes would pass this many.
constexpr size_t kWriterCloseAt = 49022;

// Little-endian put helpers that append to a byte string.
void PutByte(Bytes& b, BYTE v);
void PutWord(Bytes& b, WORD v);
void PutDword(Bytes& b, DWORD v);
void PutTimeDate(Bytes& b, const TIMEDATE& td);
void PutText(Bytes& b, std::string_view text, bool nul = false);
// Overwrites in place; the bytes must be there.
void SetWordAt(Bytes& b, size_t offset, WORD v);
void SetDwordAt(Bytes& b, size_t offset, DWORD v);
WORD WordAt(const uint8_t* p, size_t offset);
DWORD DwordAt(const uint8_t* p, size_t offset);

std::string AsString(const Bytes& b);
Bytes AsBytes(std::string_view s);

enum class CdForm { Auto, Byte, Word, Long };

class CdRecord {
 public:
  // `signature` is normalised: 0-255 for byte and long forms, 0xFF00-0xFFFF for the word form.
  // Auto picks the word form for 0xFFxx, the long form for records that always carry a DWORD
  // length (graphic, image header and segment, bitmap header, file header and segment), else
  // the byte form. A byte-form record holds at most 254 bytes (a length byte of 0xFF would read
  // as a word-form header) unless ClaimLength says otherwise.
  explicit CdRecord(WORD signature, CdForm form = CdForm::Auto);

  WORD signature() const { return signature_; }
  CdForm form() const { return form_; }
  size_t headerSize() const;
  DWORD length() const;                    // true length: header + fields
  DWORD storedLength() const;              // what the header says (claimed or true)

  // Fields appended after what is there.
  CdRecord& AddByte(BYTE v);
  CdRecord& AddWord(WORD v);
  CdRecord& AddDword(DWORD v);
  CdRecord& AddTimeDate(const TIMEDATE& td);
  CdRecord& AddText(std::string_view text, bool nul = false);
  CdRecord& AddZeros(size_t n);
  CdRecord& AddBytes(const Bytes& b);
  // Fields at an offset from the record's first byte; the record grows with zeros to hold them.
  CdRecord& SetByte(size_t offset, BYTE v);
  CdRecord& SetWord(size_t offset, WORD v);
  CdRecord& SetDword(size_t offset, DWORD v);
  CdRecord& SetText(size_t offset, std::string_view text);
  // Zero-fills up to `totalLength` bytes (header included), or cuts the fields to it.
  CdRecord& SizeTo(size_t totalLength);

  // Deliberate faults.
  CdRecord& ClaimLength(DWORD length);  // the header says this; the bytes stay as they are
  CdRecord& PadWith(BYTE pad);          // the pad byte after an odd length is `pad`
  CdRecord& WithoutPad();               // no pad byte after an odd length

  // Header, fields, then the pad byte when the true length is odd.
  Bytes Stored() const;
  const Bytes& fields() const { return fields_; }

 private:
  uint8_t* FieldAt(size_t offset, size_t width);

  WORD signature_;
  CdForm form_;
  Bytes fields_;                     // everything after the header
  std::optional<DWORD> claimed_;
  std::optional<BYTE> pad_ = BYTE{0};
};

// Fixed size of a record signature's structure (header included) from the library's layout
// table, 0 when the signature has none.
size_t CdFixedSize(WORD signature);
// A zero-filled record of `signature` at its fixed size (the header alone when it has none).
CdRecord CdFixedRecord(WORD signature);

// Common records.
DWORD FontId(BYTE face = 1, BYTE attrib = 0, BYTE color = 0, BYTE pointSize = 10);
CdRecord CdParagraph();
CdRecord CdPabReference(WORD id);
// Paragraph definition of `length` bytes (at least 70): id, margins in twips. From 82 bytes on,
// the margin extension after the base carries the left and first-line offsets and a right
// margin of 100 percent.
CdRecord CdPabDefinition(WORD id, WORD length = 70, WORD left = 1440, WORD right = 0,
                         WORD firstLine = 1440);
CdRecord CdText(std::string_view text, DWORD fontId = FontId());
CdRecord CdTableBegin(WORD flags = 0, bool nested = false);
// Row and column from 0; spans of 0 or 1 mean one; left and right edges in twips.
CdRecord CdTableCell(BYTE row, BYTE column, BYTE rowSpan = 1, BYTE columnSpan = 1,
                     WORD left = 0, WORD right = 1440, bool nested = false);
CdRecord CdTableEnd(bool nested = false);
// Hotspot begin: type at 4, flags at 6, data length at 10, then `data` and a terminating zero
// (none when `data` is empty).
CdRecord CdHotspotBegin(WORD type, DWORD flags, std::string_view data,
                        WORD signature = sig::kHotspotBegin);
CdRecord CdHotspotEnd(WORD signature = sig::kHotspotEnd);
// A picture no converter reads: a graphic record, the alternative text `alt` (none when empty)
// and an 8-bit bitmap of 4x2 pixels that carries a pattern table, as old documents hold them.
std::vector<CdRecord> CdUnreadableBitmap(std::string_view alt);

// Records of a composite value laid one after the other, each with its pad byte.
Bytes StoredRecords(const std::vector<CdRecord>& records);
// A composite value: type word 1, then the records. No size limit is applied, so oversize
// values can be built on purpose.
Bytes CompositeValue(const std::vector<CdRecord>& records, WORD typeWord = 1);
// Packs records into composite values: a value is closed before a record would take it past
// `closeAt` bytes, unless it holds no record yet; records are never split. Throws when a
// record cannot fit in a value of kMaxValueSize bytes. No records gives no value.
std::vector<Bytes> PackValues(const std::vector<CdRecord>& records,
                              size_t closeAt = kMaxValueSize);
// A CD file's bytes: WORD 1, then the records.
Bytes CdFileBytes(const std::vector<CdRecord>& records);

// Broken values: the last `n` bytes dropped (cutting the last record), or bytes appended after
// the last record.
Bytes CutValue(Bytes value, size_t n);
Bytes WithStray(Bytes value, const Bytes& stray);

}  // namespace tolva_test
