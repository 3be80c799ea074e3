#include "records/builder_support.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/hex.h"
#include "platform/nls.h"
#include "platform/status.h"
#include "records/context.h"
#include "records/emitter.h"
#include "records/le.h"
#include "records/records.h"
#include "records/signatures.h"
#include "records/writer.h"
#include "session/fontid.h"
#include "session/propstring.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"
#include "tolva/session.h"

BuilderHooks gBuilderHooks;
DWORD TableFitToWindow = 0;
DWORD TableHideWhen = 0;

WORD BuilderConvertFromLMBCS(LSXLsiSession* session, const char* text, WORD length, char* dest,
                             WORD destSize, WORD charset) {
  if (!dest || destSize == 0) return 0;
  if (!text) text = "";
  if (length == 0xFFFF) length = static_cast<WORD>(strnlen(text, 0xFFFE));
  if (gBuilderHooks.convertFromLMBCS)
    return gBuilderHooks.convertFromLMBCS(session, text, length, dest, destSize, charset);
  // Until the translation is installed the text goes as it is, cut to the destination after
  // a whole character.
  WORD n = static_cast<WORD>(LmbcsFitBytes(std::string_view(text, length), destSize - 1u));
  std::memcpy(dest, text, n);
  dest[n] = '\0';
  return n;
}

// --- Table work area -------------------------------------------------------------------------

WORD TableColumnWidth(const LSXLsiSession* session, WORD column) {
  if (!session || !session->globals || column >= kTableMaxColumns) return 0;
  return ReadWordLE(session->globals->tableWork1, column * 2u);
}

void SetTableColumnWidth(LSXLsiSession* session, WORD column, WORD twips) {
  if (!session || !session->globals || column >= kTableMaxColumns) return;
  WriteWordLE(session->globals->tableWork1, column * 2u, twips);
}

bool TableColumnFits(const LSXLsiSession* session, WORD column) {
  if (!session || !session->globals || column >= kTableMaxColumns) return false;
  return session->globals->tableWork2[column] != 0;
}

void SetTableColumnFits(LSXLsiSession* session, WORD column, bool fits) {
  if (!session || !session->globals || column >= kTableMaxColumns) return;
  session->globals->tableWork2[column] = fits ? 1 : 0;
}

WORD TableTotalWidth(const LSXLsiSession* session) {
  if (!session || !session->globals) return 0;
  return ReadWordLE(session->globals->tableSums, 0);
}

void SetTableTotalWidth(LSXLsiSession* session, WORD twips) {
  if (!session || !session->globals) return;
  WriteWordLE(session->globals->tableSums, 0, twips);
}

void SetTableColumns(LSXLsiSession* session, WORD columns, WORD width) {
  if (!session || !session->globals) return;
  DWORD total = 0;
  for (WORD c = 0; c < kTableMaxColumns; ++c) {
    SetTableColumnWidth(session, c, c < columns ? width : 0);
    SetTableColumnFits(session, c, false);
    session->globals->tableTexts[c] = nullptr;
    if (c < columns) total += width;
  }
  SetTableTotalWidth(session, static_cast<WORD>(total > 0xFFFF ? 0xFFFF : total));
}

// --- Context access --------------------------------------------------------------------------

TolvaRTItem* BuilderItem(const ProcessingContext* context) {
  if (!context) return nullptr;
  if (context->writer.item) return context->writer.item;
  return context->chunk ? context->chunk->item : nullptr;
}

LSXLsiSession* BuilderSession(const ProcessingContext* context) {
  if (!context) return nullptr;
  if (context->session) return context->session;
  if (context->writer.session) return context->writer.session;
  TolvaRTItem* item = BuilderItem(context);
  return item ? item->session : nullptr;
}

void FindHighestPABId(ProcessingContext* context) {
  TolvaRTItem* item = BuilderItem(context);
  if (!item || !item->state || !item->state->loadedList) return;
  for (const RecordNode* n = item->state->loadedList->first; n; n = n->next)
    if (n->signature == SIG_CD_PABDEFINITION && n->length >= 6 && n->bytes) {
      WORD id = ReadWordLE(n->bytes, 4);
      if (id > context->highestPabId) context->highestPabId = id;
    }
}

void DefaultTextHeader(const TolvaRTItem* item, BYTE header[8]) {
  if (item && item->state && ReadWordLE(item->state->defaultTextStyle, 0) == SIG_CD_TEXT) {
    std::memcpy(header, item->state->defaultTextStyle, 8);
    return;
  }
  std::memset(header, 0, 8);
  WriteWordLE(header, 0, SIG_CD_TEXT);
  WriteWordLE(header, 2, 8);
  header[4] = 1;
  header[7] = 10;
}

size_t BuilderFaceLookup::FaceCount() const {
  if (!item_ || !item_->state) return 0;
  return item_->state->faceCount < kFaceTableEntries ? item_->state->faceCount : kFaceTableEntries;
}
BYTE BuilderFaceLookup::FaceId(size_t i) const { return item_->state->faces[i].id; }
const char* BuilderFaceLookup::FaceName(size_t i) const { return item_->state->faces[i].name; }

STATUS ApplyFontTextTo(const TolvaRTItem* item, const char* text, FontSpec* spec,
                       FontSpecMask* mask, BYTE* fontId, DWORD* colorValue, WORD* colorFlags) {
  if (!text || !fontId || !spec || !mask) return ERR_BAD_ARG;
  BuilderFaceLookup faces(item);
  STATUS st = ParseFontSpec(text, nullptr, &faces, spec, nullptr, mask, nullptr);
  if (st) return st;
  FontId font = FontIdFromBytes(fontId);
  ApplyFontChange(&font, colorValue, colorFlags, *spec, *mask);
  FontIdToBytes(font, fontId);
  return NOERROR;
}

STATUS ApplyFontText(ProcessingContext* context, int which, const char* text, BYTE* fontId,
                     DWORD* colorValue, WORD* colorFlags) {
  if (!context || which < 0 || which > 1) return ERR_BAD_ARG;
  return ApplyFontTextTo(BuilderItem(context), text, &context->fontSpecs[which],
                         &context->fontMasks[which], fontId, colorValue, colorFlags);
}

// --- Records ---------------------------------------------------------------------------------

void RecordBytes::SetByte(size_t offset, BYTE v) {
  if (offset + 1 > bytes_.size()) bytes_.resize(offset + 1, 0);
  bytes_[offset] = v;
}
void RecordBytes::SetWord(size_t offset, WORD v) {
  if (offset + 2 > bytes_.size()) bytes_.resize(offset + 2, 0);
  WriteWordLE(bytes_.data(), offset, v);
}
void RecordBytes::SetDword(size_t offset, DWORD v) {
  if (offset + 4 > bytes_.size()) bytes_.resize(offset + 4, 0);
  WriteDwordLE(bytes_.data(), offset, v);
}
void RecordBytes::SetBytes(size_t offset, const void* bytes, size_t n) {
  if (offset + n > bytes_.size()) bytes_.resize(offset + n, 0);
  if (n) std::memcpy(bytes_.data() + offset, bytes, n);
}
void RecordBytes::Append(const void* bytes, size_t n) {
  if (!n) return;
  const BYTE* p = static_cast<const BYTE*>(bytes);
  bytes_.insert(bytes_.end(), p, p + n);
}

STATUS EmitPadded(const BYTE* record, WORD signature, size_t size, WriterContext* writer) {
  if (!record || size < 2) return ERR_BAD_ARG;
  if (EvenSize(size) > kMaxStoredRecord) return ERR_NOT_FIT;
  if (!(size & 1)) return EmitRecord(record, signature, static_cast<WORD>(size), writer);
  std::vector<BYTE> padded(record, record + size);
  padded.push_back(0);
  return EmitRecord(padded.data(), signature, static_cast<WORD>(padded.size()), writer);
}

STATUS EmitPadded(const RecordBytes& record, WORD signature, WriterContext* writer) {
  return EmitPadded(record.data(), signature, record.size(), writer);
}

STATUS EmitWordRecord(RecordBytes& record, WORD signature, WriterContext* writer) {
  if (record.size() > 0xFFFF || EvenSize(record.size()) > kMaxStoredRecord) return ERR_NOT_FIT;
  record.SetWord(0, signature);
  record.SetWord(2, static_cast<WORD>(record.size()));
  return EmitPadded(record, signature, writer);
}

STATUS EmitTextRun(const char* text, size_t length, const BYTE* header,
                   ProcessingContext* context) {
  BYTE own[8];
  if (!header) {
    DefaultTextHeader(BuilderItem(context), own);
    header = own;
  }
  if (length > kEmitterMaxText) return ERR_NOT_FIT;
  return EmitTextRecord(text ? text : "", text ? static_cast<DWORD>(length) : 0, header,
                        &context->writer);
}

STATUS EmitPabHide(WORD id, const BYTE* formula, WORD formulaLength, WriterContext* writer) {
  RecordBytes r(14);
  r.SetWord(4, id);
  if (formula && formulaLength) r.SetBytes(14, formula, formulaLength);
  r.Resize(EvenSize(r.size()));
  return EmitWordRecord(r, SIG_CD_PABHIDE, writer);
}

STATUS EmitHtmlAttributes(LSXLsiSession* session, WORD signature, const char* prefix,
                          const char* properties, WriterContext* writer, bool* emitted) {
  if (emitted) *emitted = false;
  // Six values of at most 4,095 characters each, behind the fixed part.
  std::vector<BYTE> buffer(kHtmlAttrFixedSize + 6 * kPropertyValueMax, 0);
  if (!ParseHTMLAttributes(session, buffer.data(), buffer.size(), prefix, properties, nullptr))
    return NOERROR;
  RecordBytes r;
  r.Append(buffer.data(), ReadWordLE(buffer.data(), 2));
  if (emitted) *emitted = true;
  return EmitWordRecord(r, signature, writer);
}

bool ReadReplicaIdText(const char* text, BYTE out[8], bool leading) {
  std::memset(out, 0, 8);
  DWORD first = 0;
  DWORD second = 0;
  size_t n = text ? strnlen(text, 17) : 0;
  if (!text || (leading ? n < 16 : n != 16) || !HexGroupValue(text, &second) ||
      !HexGroupValue(text + 8, &first))
    return false;
  WriteDwordLE(out, 0, first);
  WriteDwordLE(out, 4, second);
  return true;
}

bool ReadUnidText(const char* text, BYTE out[16]) {
  std::memset(out, 0, 16);
  DWORD d[4];
  if (!text || std::strlen(text) != 32) return false;
  // Text order: file part high, low, note part high, low; stored: low DWORD first.
  if (!HexGroupValue(text, &d[1]) || !HexGroupValue(text + 8, &d[0]) ||
      !HexGroupValue(text + 16, &d[3]) || !HexGroupValue(text + 24, &d[2]))
    return false;
  for (int i = 0; i < 4; ++i) WriteDwordLE(out, i * 4u, d[i]);
  return true;
}

RecordBytes ResourceRecord(WORD signature, DWORD flags, WORD type, WORD resourceClass,
                           std::string_view serverHint, std::string_view fileHint,
                           const BYTE* link, size_t linkLength, std::string_view name) {
  RecordBytes r(26);
  r.SetWord(0, signature);
  r.SetDword(4, flags);
  r.SetWord(8, type);
  r.SetWord(10, resourceClass);
  r.SetWord(12, static_cast<WORD>(name.size()));
  r.SetWord(14, static_cast<WORD>(serverHint.size()));
  r.SetWord(16, static_cast<WORD>(fileHint.size()));
  r.Append(serverHint);
  r.Append(fileHint);
  if (link && linkLength) r.Append(link, linkLength);
  r.Append(name);
  r.SetWord(2, static_cast<WORD>(r.size()));
  return r;
}

const char* PropertyReader::Get(const char* name) {
  if (!properties_) return nullptr;
  value_[0] = '\0';
  return GetPropertyValue(properties_, name, value_) ? value_ : nullptr;
}

bool PropertyReader::NonEmpty(const char* name) {
  const char* v = Get(name);
  return v && *v;
}

bool PropertyReader::Is(const char* name, const char* word) { return EqualsNoCase(Get(name), word); }

bool PropertyReader::Starts(const char* name, const char* prefix) {
  return StartsNoCase(Get(name), prefix);
}

bool PropertyReader::Mentions(const char* text) const {
  return properties_ && FindNoCase(properties_, text) != nullptr;
}

long PropertyReader::Long(const char* name, long dflt) {
  const char* v = Get(name);
  return v && *v ? std::strtol(v, nullptr, 10) : dflt;
}

void WriteDoubleLE(BYTE* at, double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  WriteDwordLE(at, 0, static_cast<DWORD>(bits & 0xFFFFFFFFu));
  WriteDwordLE(at, 4, static_cast<DWORD>(bits >> 32));
}

double ReadDoubleLE(const BYTE* at) {
  uint64_t bits = ReadDwordLE(at, 0) | (static_cast<uint64_t>(ReadDwordLE(at, 4)) << 32);
  double value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

void WriteCssLength(BYTE* at, const CSSLength& length) {
  WriteWordLE(at, 0, length.flags);
  WriteDoubleLE(at + 2, length.value);
  at[10] = length.unit;
  at[11] = 0;
}

CSSLength ReadCssLength(const BYTE* at) {
  CSSLength length{};
  length.flags = ReadWordLE(at, 0);
  length.value = ReadDoubleLE(at + 2);
  length.unit = at[10];
  return length;
}

STATUS EmitMatchingHotspotEnd(ProcessingContext* context, WORD beginSignature) {
  return EmitHotspotEnd(context, beginSignature == SIG_CD_HOTSPOTBEGIN ? SIG_CD_HOTSPOTEND
                                                                       : SIG_CD_V4HOTSPOTEND,
                        0);
}

bool PropertyText(const char* properties, const char* name, char* dest) {
  dest[0] = '\0';
  if (!properties) return false;
  return GetPropertyValue(properties, name, dest) != 0;
}

bool StartsNoCase(const char* text, const char* prefix) {
  if (!text || !prefix) return false;
  for (; *prefix; ++text, ++prefix) {
    char a = *text;
    char b = *prefix;
    if (!a) return false;
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
    if (a != b) return false;
  }
  return true;
}

bool EqualsNoCase(const char* a, const char* b) {
  if (!a || !b) return false;
  return std::strlen(a) == std::strlen(b) && StartsNoCase(a, b);
}

WORD InchesToTwips(const char* text) {
  if (!text) return 0;
  double v = std::strtod(text, nullptr) * 1440.0;
  if (!(v > 0)) return 0;
  if (v >= 65535.0) return 0xFFFF;
  return static_cast<WORD>(v);
}
