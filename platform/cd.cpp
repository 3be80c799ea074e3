#include "platform/cd.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "platform/item.h"
#include "platform/status.h"

namespace {

WORD LoadWord(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }

DWORD LoadDword(const BYTE* p) {
  return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) |
         (static_cast<DWORD>(p[2]) << 16) | (static_cast<DWORD>(p[3]) << 24);
}

// The header's length field, once `headerSize` bytes are known to be there.
DWORD HeaderLength(const BYTE* p, CdHeaderForm form) {
  switch (form) {
    case CdHeaderForm::Long: return LoadDword(p + 2);
    case CdHeaderForm::Word: return LoadWord(p + 2);
    case CdHeaderForm::Byte: break;
  }
  return p[1];
}

// Fills `h` from a header whose bytes are all readable at `p`.
void FillHeader(const BYTE* p, CdRecordHeader* h) {
  h->storedWord = LoadWord(p);
  h->form = CdHeaderFormOf(h->storedWord);
  h->headerSize = CdHeaderSizeOf(h->storedWord);
  h->signature = CdNormalizeSignature(h->storedWord);
  h->length = HeaderLength(p, h->form);
}

// Checks a complete header against the bytes that remain for the record.
STATUS ValidateHeader(const CdRecordHeader& h, DWORD avail) {
  if (h.length < h.headerSize) return ERR_INVALID_DATA;
  if (h.length > avail) return ERR_INVALID_DATA;
  if (h.length >= CD_MAX_VALUE_SIZE) return ERR_INVALID_DATA;
  if (h.signature == 0) return ERR_INVALID_DATA;
  return NOERROR;
}

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Reads exactly `n` bytes. NOERROR when all came, ERR_FILE on a read error, and
// ERR_INVALID_DATA when the file ended first (`*got` tells how many came).
STATUS ReadExactly(FILE* f, BYTE* out, size_t n, size_t* got) {
  *got = std::fread(out, 1, n, f);
  if (*got == n) return NOERROR;
  return std::ferror(f) ? ERR_FILE : ERR_INVALID_DATA;
}

}  // namespace

CdHeaderForm CdHeaderFormOf(WORD storedWord) {
  switch (storedWord >> 8) {
    case 0x00: return CdHeaderForm::Long;
    case 0xFF: return CdHeaderForm::Word;
    default: return CdHeaderForm::Byte;
  }
}

WORD CdHeaderSizeOf(WORD storedWord) {
  switch (CdHeaderFormOf(storedWord)) {
    case CdHeaderForm::Long: return CD_LONG_HEADER_SIZE;
    case CdHeaderForm::Word: return CD_WORD_HEADER_SIZE;
    case CdHeaderForm::Byte: break;
  }
  return CD_BYTE_HEADER_SIZE;
}

WORD CdNormalizeSignature(WORD storedWord) {
  return CdHeaderFormOf(storedWord) == CdHeaderForm::Word ? storedWord
                                                          : static_cast<WORD>(storedWord & 0xFF);
}

STATUS CdReadRecordHeader(const BYTE* p, DWORD avail, CdRecordHeader* out) {
  if (!p || !out) return ERR_BAD_ARG;
  *out = CdRecordHeader{};
  if (avail < 2) return ERR_INVALID_DATA;
  WORD storedWord = LoadWord(p);
  if (avail < CdHeaderSizeOf(storedWord)) {
    out->storedWord = storedWord;
    out->form = CdHeaderFormOf(storedWord);
    out->headerSize = CdHeaderSizeOf(storedWord);
    out->signature = CdNormalizeSignature(storedWord);
    return ERR_INVALID_DATA;
  }
  FillHeader(p, out);
  return ValidateHeader(*out, avail);
}

STATUS EnumCompositeBuffer(const BYTE* records, DWORD length, CdRecordCallback callback,
                           void* ctx) {
  if (!callback || (!records && length > 0)) return ERR_BAD_ARG;
  DWORD pos = 0;
  // Fewer than two bytes cannot hold a signature word: a stray byte ends the value cleanly.
  while (length - pos >= 2) {
    CdRecordHeader h;
    if (STATUS st = CdReadRecordHeader(records + pos, length - pos, &h)) return st;
    if (STATUS st = callback(records + pos, h.signature, h.length, ctx)) return st;
    // Lengths are below CD_MAX_VALUE_SIZE, so this cannot wrap. An odd last record whose pad
    // byte is missing simply ends the value.
    DWORD step = h.length + (h.length & 1);
    pos = step >= length - pos ? length : pos + step;
  }
  return NOERROR;
}

STATUS EnumCompositeValue(const BYTE* value, DWORD valueLength, CdRecordCallback callback,
                          void* ctx) {
  if (!callback) return ERR_BAD_ARG;
  if (valueLength < 2) return ERR_INVALID_DATA;  // not even a type word
  if (!value) return ERR_BAD_ARG;
  if (LoadWord(value) != TYPE_COMPOSITE) return ERR_INVALID_DATA;
  return EnumCompositeBuffer(value + 2, valueLength - 2, callback, ctx);
}

STATUS CDFileEnum(const char* path, CdRecordCallback callback, void* ctx) {
  if (!path || !*path || !callback) return ERR_BAD_ARG;
  FilePtr file(std::fopen(path, "rb"));
  if (!file) return ERR_FILE;
  FILE* f = file.get();

  BYTE typeWord[2];
  size_t got = 0;
  if (STATUS st = ReadExactly(f, typeWord, 2, &got)) return st;
  if (LoadWord(typeWord) != TYPE_COMPOSITE) return ERR_INVALID_DATA;

  std::vector<BYTE> record;
  for (;;) {
    BYTE header[CD_LONG_HEADER_SIZE];
    STATUS st = ReadExactly(f, header, 2, &got);
    if (st == ERR_FILE) return st;
    if (st != NOERROR) return NOERROR;  // end of file, or one stray byte: a clean end
    WORD headerSize = CdHeaderSizeOf(LoadWord(header));
    if (STATUS rs = ReadExactly(f, header + 2, headerSize - 2u, &got)) return rs;

    CdRecordHeader h;
    FillHeader(header, &h);
    // The file's size is not known here: the body is checked by reading it, so only the
    // record size limit bounds the length.
    if (STATUS vs = ValidateHeader(h, CD_MAX_VALUE_SIZE - 1)) return vs;

    try {
      record.assign(h.length + (h.length & 1), 0);
    } catch (const std::bad_alloc&) {
      return ERR_MEMORY;
    }
    std::copy(header, header + headerSize, record.begin());
    if (STATUS rs = ReadExactly(f, record.data() + headerSize, h.length - headerSize, &got))
      return rs;
    if (STATUS cs = callback(record.data(), h.signature, h.length, ctx)) return cs;
    if (h.length & 1) {
      BYTE pad;
      if (ReadExactly(f, &pad, 1, &got) == ERR_FILE) return ERR_FILE;
    }
  }
}
