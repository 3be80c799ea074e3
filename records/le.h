// Little-endian field access for records in their stored form.
//
// Records stay in their stored (packed, little-endian) form in memory. Every field is read and
// written through these helpers, by byte offset from the record's first byte (header
// included); nothing casts a record pointer to a structure. The caller makes sure that the
// bytes at offset .. offset + width - 1 belong to the record.
#pragma once

#include <cstddef>

#include "platform/types.h"

inline BYTE ReadByteLE(const void* record, size_t offset) {
  return static_cast<const BYTE*>(record)[offset];
}

inline WORD ReadWordLE(const void* record, size_t offset) {
  const BYTE* p = static_cast<const BYTE*>(record) + offset;
  return static_cast<WORD>(p[0] | (p[1] << 8));
}

inline DWORD ReadDwordLE(const void* record, size_t offset) {
  const BYTE* p = static_cast<const BYTE*>(record) + offset;
  return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) |
         (static_cast<DWORD>(p[2]) << 16) | (static_cast<DWORD>(p[3]) << 24);
}

inline void WriteByteLE(void* record, size_t offset, BYTE value) {
  static_cast<BYTE*>(record)[offset] = value;
}

inline void WriteWordLE(void* record, size_t offset, WORD value) {
  BYTE* p = static_cast<BYTE*>(record) + offset;
  p[0] = static_cast<BYTE>(value & 0xFF);
  p[1] = static_cast<BYTE>(value >> 8);
}

inline void WriteDwordLE(void* record, size_t offset, DWORD value) {
  BYTE* p = static_cast<BYTE*>(record) + offset;
  p[0] = static_cast<BYTE>(value & 0xFF);
  p[1] = static_cast<BYTE>((value >> 8) & 0xFF);
  p[2] = static_cast<BYTE>((value >> 16) & 0xFF);
  p[3] = static_cast<BYTE>(value >> 24);
}
