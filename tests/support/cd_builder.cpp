/*
 * Builds CD records and composite values as little-endian bytes. A CdRecord gathers only the bytes
 * after its header; the Add and Set calls change that buffer and return the record, so they chain.
 * Stored() then puts the header in front and the pad byte behind, so the length it writes is the
 * one the record has at that moment, unless ClaimLength replaced it. The helpers for common
 * records are such chains, and StoredRecords, CompositeValue and PackValues join finished records
 * into values. A signature is checked against its header form on construction, a length only in
 * Stored().
 */
#include "support/cd_builder.h"

#include <algorithm>
#include <stdexcept>

namespace tolva_test {

namespace {

// Fixed structure sizes by normalised signature, header included.
struct FixedSize {
  WORD signature;
  WORD size;
};

// CdFixedSize scans this from the top, so order does not matter, but a second entry for a
// signature would never be reached. A size of 2 is a byte-form header with no fields. An odd size
// is kept as it is: 0xFF8E has length 43 and takes 44 bytes once Stored() adds the pad.
constexpr FixedSize kFixedSizes[] = {
    {82, 20},  // png size (no published name)
    {89, 32},  // ignore
    {96, 18},  // filesegment
    {97, 24},  // fileheader
    {98, 10},  // dataflags
    {99, 44},  // backgroundproperties
    {106, 90},  // boxsize
    {107, 72},  // positioning
    {108, 18},  // layer
    {110, 6},  // span_end
    {111, 6},  // span_begin
    {114, 8},  // backgroundcolor
    {124, 10},  // imagesegment
    {125, 28},  // imageheader
    {127, 2},  // v5hotspotend
    {128, 24},  // document_pre_26
    {129, 2},  // paragraph
    {131, 4},  // pabreference
    {134, 24},  // document
    {140, 6},  // link
    {141, 44},  // linkexport
    {149, 38},  // bitmapheader
    {150, 18},  // bitmapsegment
    {151, 6},  // colortable
    {152, 6},  // patterntable
    {153, 28},  // graphic
    {154, 10},  // pmmetaseg
    {155, 10},  // winmetaseg
    {156, 10},  // macmetaseg
    {157, 16},  // cgmmeta
    {158, 22},  // pmmetaheader
    {159, 22},  // winmetaheader
    {160, 16},  // macmetaheader
    {163, 14},  // tablebegin
    {164, 18},  // tablecell
    {165, 6},  // tableend
    {166, 44},  // stylename
    {170, 2},  // hotspotend
    {174, 2},  // v4hotspotend
    {183, 28},  // layout
    {184, 42},  // layouttext
    {185, 18},  // layoutend
    {186, 42},  // layoutfield
    {188, 6},  // pabformref
    {189, 28},  // actionbar
    {192, 42},  // layoutgraphic
    {194, 42},  // layoutbutton
    {197, 10},  // transparenttable
    {199, 6},  // alternateend
    {207, 14},  // nestedtablebegin
    {208, 18},  // nestedtablecell
    {209, 6},  // nestedtableend
    {210, 8},  // color
    {211, 8},  // tablecell_color
    {221, 6},  // begin
    {222, 6},  // end
    {223, 4},  // verticalalign
    {224, 4},  // floatposition
    {225, 14},  // timerinfo
    {226, 4},  // tablerowheight
    {0xFF5A, 26},  // tablecell_href2
    {0xFF5B, 26},  // hrefborder
    {0xFF5C, 48},  // tabledataextension
    {0xFF5D, 62},  // embeddedcalctl
    {0xFF5E, 28},  // actionext
    {0xFF5F, 16},  // event_language_entry
    {0xFF65, 18},  // client_blobpart
    {0xFF66, 32},  // client_event
    {0xFF68, 16},  // large_paragraph
    {0xFF69, 158},  // ext_embeddedsched
    {0xFF6D, 28},  // decsfield
    {0xFF70, 6},  // textpropertiestable
    {0xFF71, 26},  // href2
    {0xFF73, 26},  // inline
    {0xFF74, 12},  // v6hotspotbegin_continuation
    {0xFF75, 12},  // target_dblclk
    {0xFF76, 28},  // caption
    {0xFF77, 42},  // linkcolors
    {0xFF78, 26},  // tablecell_href
    {0xFF79, 108},  // actionbarext
    {0xFF7A, 26},  // idname
    {0xFF7B, 26},  // tablecell_idname
    {0xFF7E, 12},  // v5hotspotbegin
    {0xFF80, 156},  // textproperty
    {0xFF82, 70},  // pabdefinition
    {0xFF84, 34},  // field_pre_36
    {0xFF85, 8},  // text
    {0xFF8A, 36},  // field
    {0xFF8B, 6},  // fonttable
    {0xFF8E, 43},  // header
    {0xFF8F, 12},  // keyword
    {0xFF91, 6},  // link2
    {0xFF92, 44},  // linkexport2
    {0xFFA1, 288},  // ddebegin
    {0xFFA2, 8},  // ddeend
    {0xFFA7, 18},  // olebegin
    {0xFFA8, 8},  // oleend
    {0xFFA9, 12},  // hotspotbegin
    {0xFFAB, 16},  // button
    {0xFFAC, 12},  // bar
    {0xFFAD, 12},  // v4hotspotbegin
    {0xFFB0, 20},  // ext_field
    {0xFFB1, 12},  // lsobject
    {0xFFB2, 6},  // htmlheader
    {0xFFB3, 6},  // htmlsegment
    {0xFFBB, 14},  // pabhide
    {0xFFBE, 22},  // action
    {0xFFBF, 50},  // docautolaunch
    {0xFFC1, 48},  // oleobjinfo
    {0xFFC3, 8},  // texteffect
    {0xFFC4, 24},  // storagelink
    {0xFFC6, 16},  // alternatebegin
    {0xFFC8, 8},  // olertmarker
    {0xFFC9, 16},  // horizontalrule
    {0xFFCA, 12},  // alttext
    {0xFFCB, 10},  // anchor
    {0xFFCC, 8},  // htmlbegin
    {0xFFCD, 8},  // htmlend
    {0xFFCE, 12},  // htmlformula
    {0xFFDC, 18},  // blobpart
    {0xFFE3, 140},  // tablelabel
    {0xFFE4, 8},  // bidi_text
    {0xFFE5, 8},  // bidi_texteffect
    {0xFFE6, 46},  // regionbegin
    {0xFFE7, 42},  // regionend
    {0xFFE8, 14},  // transition
    {0xFFE9, 14},  // fieldhint
    {0xFFEA, 62},  // placeholder
    {0xFFEC, 270},  // embeddedoutline
    {0xFFED, 32},  // embeddedview
    {0xFFEE, 10},  // cellbackgrounddata
    {0xFFEF, 24},  // framesetheader
    {0xFFF0, 50},  // frameset
    {0xFFF1, 36},  // frame
    {0xFFF2, 12},  // target
    {0xFFF4, 34},  // mapelement
    {0xFFF5, 30},  // areaelement
    {0xFFF6, 26},  // href
    {0xFFF7, 36},  // embeddedctl
    {0xFFF8, 12},  // html_alttext
    {0xFFF9, 32},  // event
    {0xFFFB, 44},  // pretablebegin
    {0xFFFC, 58},  // borderinfo
    {0xFFFD, 116},  // embeddedschedctl
    {0xFFFE, 80},  // ext2_field
    {0xFFFF, 64},  // embeddededitctl
};

// Signatures whose records always carry a DWORD length.
bool AlwaysLong(WORD signature) {
  switch (signature) {
    case 96:   // file segment
    case 97:   // file header
    case 124:  // image segment
    case 125:  // image header
    case 149:  // bitmap header
    case 153:  // graphic
      return true;
    // Signatures 151 and 152 end up here and would get the byte form from Auto, which is why
    // CdUnreadableBitmap asks for CdForm::Long itself.
    default:
      return false;
  }
}

}  // namespace

void PutByte(Bytes& b, BYTE v) { b.push_back(v); }

// Low byte first: 0x0102 is stored as 02 01. The wider put helpers and the word and long headers
// all go through here, so this fixes the byte order for them.
void PutWord(Bytes& b, WORD v) {
  b.push_back(static_cast<uint8_t>(v & 0xFF));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

// The low word goes first, so 0x00010002 becomes 02 00 01 00.
void PutDword(Bytes& b, DWORD v) {
  PutWord(b, static_cast<WORD>(v & 0xFFFF));
  PutWord(b, static_cast<WORD>(v >> 16));
}

// Eight bytes, with Innards[0] before Innards[1].
void PutTimeDate(Bytes& b, const TIMEDATE& td) {
  PutDword(b, td.Innards[0]);
  PutDword(b, td.Innards[1]);
}

// The text is copied by its length, so zero bytes inside it survive; `nul` adds one more zero
// after it.
void PutText(Bytes& b, std::string_view text, bool nul) {
  b.insert(b.end(), text.begin(), text.end());
  if (nul) b.push_back(0);
}

void SetWordAt(Bytes& b, size_t offset, WORD v) {
  // Unlike CdRecord::SetWord this never grows the buffer: with 10 bytes, offset 8 is the last one
  // accepted.
  if (offset + 2 > b.size()) throw std::out_of_range("SetWordAt past the end");
  b[offset] = static_cast<uint8_t>(v & 0xFF);
  b[offset + 1] = static_cast<uint8_t>(v >> 8);
}

void SetDwordAt(Bytes& b, size_t offset, DWORD v) {
  // The low word is already written when the high word turns out to lie past the end and throws.
  SetWordAt(b, offset, static_cast<WORD>(v & 0xFFFF));
  SetWordAt(b, offset + 2, static_cast<WORD>(v >> 16));
}

// There is no size to check against here, so the caller must know that two bytes at `offset` can
// be read, and four for DwordAt.
WORD WordAt(const uint8_t* p, size_t offset) {
  return static_cast<WORD>(p[offset] | (p[offset + 1] << 8));
}

DWORD DwordAt(const uint8_t* p, size_t offset) {
  return static_cast<DWORD>(WordAt(p, offset)) | (static_cast<DWORD>(WordAt(p, offset + 2)) << 16);
}

std::string AsString(const Bytes& b) { return std::string(b.begin(), b.end()); }

Bytes AsBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// --- CdRecord -------------------------------------------------------------------------------

CdRecord::CdRecord(WORD signature, CdForm form) : signature_(signature), form_(form) {
  // The high byte alone decides: 0xFF85 is a word-form signature, 0x0085 is not, and 0x0185 suits
  // no form and throws under Auto.
  bool wordSig = (signature & 0xFF00) == 0xFF00;
  if (form_ == CdForm::Auto) {
    if (wordSig)
      form_ = CdForm::Word;
    else if (signature <= 0xFF)
      form_ = AlwaysLong(signature) ? CdForm::Long : CdForm::Byte;
    else
      throw std::invalid_argument("signature is neither 0-255 nor 0xFFxx");
  }
  // Also covers a form the caller named. CdForm::Long on 151 passes; CdForm::Byte on 0xFF85
  // throws, since only the low byte of the signature would fit in that header.
  if (form_ == CdForm::Word ? !wordSig : signature > 0xFF)
    throw std::invalid_argument("signature does not suit the header form");
}

// The Set calls subtract this from their offsets, so one offset means a different place in fields_
// for each form. Auto never gets this far, because the constructor has replaced it.
size_t CdRecord::headerSize() const {
  switch (form_) {
    case CdForm::Word: return 4;
    case CdForm::Long: return 6;
    default: return 2;
  }
}

// The pad byte is not counted: a text record with three characters has length 11 and is stored in
// 12 bytes.
DWORD CdRecord::length() const { return static_cast<DWORD>(headerSize() + fields_.size()); }

DWORD CdRecord::storedLength() const { return claimed_ ? *claimed_ : length(); }

CdRecord& CdRecord::AddByte(BYTE v) {
  PutByte(fields_, v);
  return *this;
}

CdRecord& CdRecord::AddWord(WORD v) {
  PutWord(fields_, v);
  return *this;
}

CdRecord& CdRecord::AddDword(DWORD v) {
  PutDword(fields_, v);
  return *this;
}

CdRecord& CdRecord::AddTimeDate(const TIMEDATE& td) {
  PutTimeDate(fields_, td);
  return *this;
}

CdRecord& CdRecord::AddText(std::string_view text, bool nul) {
  PutText(fields_, text, nul);
  return *this;
}

CdRecord& CdRecord::AddZeros(size_t n) {
  fields_.insert(fields_.end(), n, 0);
  return *this;
}

CdRecord& CdRecord::AddBytes(const Bytes& b) {
  fields_.insert(fields_.end(), b.begin(), b.end());
  return *this;
}

uint8_t* CdRecord::FieldAt(size_t offset, size_t width) {
  // The header is not held in fields_, so an offset inside it has no byte to point at. In a
  // word-form record offset 12 is field byte 8.
  if (offset < headerSize()) throw std::out_of_range("field offset inside the record header");
  size_t at = offset - headerSize();
  // Growing may move the buffer, so the returned pointer is good only until the next call that
  // adds or resizes fields. Setters use it at once and do not keep it.
  if (fields_.size() < at + width) fields_.resize(at + width, 0);
  return fields_.data() + at;
}

CdRecord& CdRecord::SetByte(size_t offset, BYTE v) {
  *FieldAt(offset, 1) = v;
  return *this;
}

CdRecord& CdRecord::SetWord(size_t offset, WORD v) {
  uint8_t* p = FieldAt(offset, 2);
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>(v >> 8);
  return *this;
}

CdRecord& CdRecord::SetDword(size_t offset, DWORD v) {
  // Each half calls FieldAt afresh, because the second may grow the record and move the bytes the
  // first one wrote to.
  SetWord(offset, static_cast<WORD>(v & 0xFFFF));
  return SetWord(offset + 2, static_cast<WORD>(v >> 16));
}

CdRecord& CdRecord::SetText(size_t offset, std::string_view text) {
  // An empty text leaves the record as it is, without growing it to `offset`.
  if (!text.empty()) std::copy(text.begin(), text.end(), FieldAt(offset, text.size()));
  return *this;
}

CdRecord& CdRecord::SizeTo(size_t totalLength) {
  // Without this test the subtraction below would wrap around to a huge size.
  if (totalLength < headerSize()) throw std::invalid_argument("record shorter than its header");
  fields_.resize(totalLength - headerSize(), 0);
  return *this;
}

CdRecord& CdRecord::ClaimLength(DWORD length) {
  // Any value is taken here; whether it fits the header form is decided in Stored(). The number of
  // bytes written and the pad still follow the true length.
  claimed_ = length;
  return *this;
}

CdRecord& CdRecord::PadWith(BYTE pad) {
  pad_ = pad;
  return *this;
}

CdRecord& CdRecord::WithoutPad() {
  // A later PadWith brings the pad back, as the last of the two calls wins. Neither has an effect
  // on a record of even length.
  pad_.reset();
  return *this;
}

Bytes CdRecord::Stored() const {
  DWORD len = storedLength();
  Bytes out;
  // One byte more than the true length leaves room for the pad.
  out.reserve(length() + 1);
  BYTE low = static_cast<BYTE>(signature_ & 0xFF);
  switch (form_) {
    case CdForm::Word:
      if (len > 0xFFFF) throw std::length_error("word-form record longer than 65,535 bytes");
      PutWord(out, signature_);
      PutWord(out, static_cast<WORD>(len));
      break;
    case CdForm::Long:
      // The zero high byte is what marks the long form for a reader, so the signature must fit in
      // the low byte, as the constructor made sure.
      PutWord(out, low);
      PutDword(out, len);
      break;
    default:
      // A true length stops at 254, while a claimed one may be 255 so that a test can write that
      // byte on purpose. A claimed 0 also passes, and CheckCompositeValue then takes the record
      // for a long-form one.
      if (len > (claimed_ ? 0xFFu : 0xFEu))
        throw std::length_error("byte-form record too long for its length byte");
      PutByte(out, low);
      PutByte(out, static_cast<BYTE>(len));
      break;
  }
  out.insert(out.end(), fields_.begin(), fields_.end());
  // Parity comes from the true length, not the claimed one, so a wrong claim does not shift the
  // start of the next record. With the pad in place each record takes an even number of bytes.
  if ((length() & 1) && pad_) out.push_back(*pad_);
  return out;
}

// --- Fixed sizes and common records ---------------------------------------------------------

size_t CdFixedSize(WORD signature) {
  for (const auto& f : kFixedSizes)
    if (f.signature == signature) return f.size;
  // Zero cannot be mistaken for a real size, since a record has at least its two header bytes.
  return 0;
}

CdRecord CdFixedRecord(WORD signature) {
  CdRecord r(signature);
  size_t size = CdFixedSize(signature);
  // The larger of the two keeps SizeTo from throwing should a table size be smaller than the
  // header. A signature without a size comes back with no fields.
  return size ? r.SizeTo(std::max(size, r.headerSize())) : r;
}

DWORD FontId(BYTE face, BYTE attrib, BYTE color, BYTE pointSize) {
  // Face is the lowest byte and point size the highest, so the defaults give 0x0A000001. The casts
  // come before the shifts because a point size of 128 or more would otherwise reach the sign bit
  // of an int.
  return static_cast<DWORD>(face) | (static_cast<DWORD>(attrib) << 8) |
         (static_cast<DWORD>(color) << 16) | (static_cast<DWORD>(pointSize) << 24);
}

// Nothing but the header: stored as 81 02.
CdRecord CdParagraph() { return CdRecord(sig::kParagraph); }

CdRecord CdPabReference(WORD id) { return CdRecord(sig::kPabReference).AddWord(id); }

CdRecord CdPabDefinition(WORD id, WORD length, WORD left, WORD right, WORD firstLine) {
  // Checked before sizing, so that the setters below find their offsets inside the record and
  // leave its length at `length`.
  if (length < 70) throw std::invalid_argument("a paragraph definition has at least 70 bytes");
  CdRecord r(sig::kPabDefinition);
  r.SizeTo(length).SetWord(4, id).SetWord(14, left).SetWord(16, right).SetWord(18, firstLine);
  // The last word written sits at 80 and ends at 82, hence the bound. Lengths from 70 to 81 get
  // only the base values, with zeros after them.
  if (length >= 82) r.SetWord(70, left).SetWord(74, firstLine).SetWord(80, 100);
  return r;
}

CdRecord CdText(std::string_view text, DWORD fontId) {
  // The font takes bytes 4 to 7 and the text starts at 8, without a terminating zero; its end is
  // known only from the record length.
  return CdRecord(sig::kText).AddDword(fontId).AddText(text);
}

CdRecord CdTableBegin(WORD flags, bool nested) {
  // The flags are the last word of the 14 bytes; the fields before them stay zero. Nesting changes
  // the signature and nothing else.
  return CdRecord(nested ? sig::kNestedTableBegin : sig::kTableBegin).SizeTo(14).SetWord(12, flags);
}

CdRecord CdTableCell(BYTE row, BYTE column, BYTE rowSpan, BYTE columnSpan, WORD left, WORD right,
                     bool nested) {
  // Bytes 8 to 13 and 16 to 17 stay zero. SizeTo comes first, so the setters write inside the 18
  // bytes.
  return CdRecord(nested ? sig::kNestedTableCell : sig::kTableCell)
      .SizeTo(18)
      .SetByte(2, row)
      .SetByte(3, column)
      .SetWord(4, left)
      .SetWord(6, right)
      .SetByte(14, rowSpan)
      .SetByte(15, columnSpan);
}

CdRecord CdTableEnd(bool nested) {
  return CdRecord(nested ? sig::kNestedTableEnd : sig::kTableEnd).SizeTo(6);
}

CdRecord CdHotspotBegin(WORD type, DWORD flags, std::string_view data, WORD signature) {
  // The count includes the terminating zero: "ab" gives 3 and makes a record of 15 bytes, while
  // empty data gives 0 and a record of 12.
  WORD dataLength = static_cast<WORD>(data.empty() ? 0 : data.size() + 1);
  CdRecord r(signature);
  r.AddWord(type).AddDword(flags).AddWord(dataLength);
  if (!data.empty()) r.AddText(data, true);
  return r;
}

CdRecord CdHotspotEnd(WORD signature) { return CdRecord(signature); }

// --- Values and files -----------------------------------------------------------------------

std::vector<CdRecord> CdUnreadableBitmap(std::string_view alt) {
  // Signature 153 gets the long form from Auto, so its fields start at byte 6.
  std::vector<CdRecord> records = {CdRecord(153).SizeTo(28).SetByte(24, 1)};
  // The text length goes at 4 and the characters at 12; the bytes between are zeros left by the
  // growth in SetText.
  if (!alt.empty()) records.push_back(CdRecord(0xFFCA).SetWord(4, WORD(alt.size())).SetText(12, alt));
  records.push_back(CdRecord(149).SizeTo(38).SetWord(22, 4).SetWord(24, 2).SetWord(26, 8).SetWord(28, 1)
                        .SetWord(30, 8).SetWord(32, 1).SetWord(34, 2).SetWord(36, 1));
  // One byte for each of the 4x2 pixels, appended after the 18 fixed bytes. The values 0 and 1
  // pick one of the two three-byte colors in the next record.
  records.push_back(CdRecord(150).SizeTo(18).SetWord(14, 2).SetWord(16, 8).AddBytes(Bytes{0, 1, 1, 0, 1, 0, 0, 1}));
  records.push_back(CdRecord(151, CdForm::Long).AddBytes(Bytes{0, 0, 0, 255, 255, 255}));
  records.push_back(CdRecord(152, CdForm::Long).AddBytes(Bytes(16, 0x55)));
  return records;
}

Bytes StoredRecords(const std::vector<CdRecord>& records) {
  Bytes out;
  for (const auto& r : records) {
    Bytes s = r.Stored();
    out.insert(out.end(), s.begin(), s.end());
  }
  return out;
}

Bytes CompositeValue(const std::vector<CdRecord>& records, WORD typeWord) {
  Bytes out;
  PutWord(out, typeWord);
  Bytes body = StoredRecords(records);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// With closeAt 100 and records of 60 and 40 stored bytes, the first value holds 62 bytes; the
// second record would make it 102, so it opens a new value of 42.
std::vector<Bytes> PackValues(const std::vector<CdRecord>& records, size_t closeAt) {
  std::vector<Bytes> values;
  Bytes current;
  for (const auto& r : records) {
    Bytes s = r.Stored();
    // The 2 is the type word. This limit holds whatever closeAt says, and a record over it throws
    // even when it comes first.
    if (2 + s.size() > kMaxValueSize) throw std::length_error("record too large for one value");
    bool holdsRecord = current.size() > 2;
    // A record larger than closeAt still gets in when the value is empty, so a very small closeAt
    // gives one value for each record. A closeAt above kMaxValueSize does not raise the limit.
    if (holdsRecord && (current.size() + s.size() > closeAt ||
                        current.size() + s.size() > kMaxValueSize)) {
      values.push_back(std::move(current));
      // A moved-from vector has no promised content; clearing it makes the empty() test below
      // reliable.
      current.clear();
    }
    // The type word is written only when a record is about to follow, so no value is made of a
    // type word alone.
    if (current.empty()) PutWord(current, 1);
    current.insert(current.end(), s.begin(), s.end());
  }
  if (!current.empty()) values.push_back(std::move(current));
  return values;
}

Bytes CdFileBytes(const std::vector<CdRecord>& records) { return CompositeValue(records, 1); }

Bytes CutValue(Bytes value, size_t n) {
  // Dropping as many bytes as there are, or more, gives an empty value instead of wrapping around.
  // The value is a copy, so the caller's own stays whole.
  value.resize(value.size() > n ? value.size() - n : 0);
  return value;
}

Bytes WithStray(Bytes value, const Bytes& stray) {
  // A single stray byte after complete records is reported as such by CheckCompositeValue; two or
  // more are read as the start of another record.
  value.insert(value.end(), stray.begin(), stray.end());
  return value;
}

}  // namespace tolva_test
