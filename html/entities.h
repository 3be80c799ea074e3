// Character entities in both directions, and the symbol-font tables.
//
// Reading, the lexer turns references into code points (GetEntityCode); writing, the printer
// and the renderers turn code points and native (LMBCS) characters back into entity names,
// and symbol-font characters into references. The table is static; the name index is built
// with the dictionaries.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/nls.h"

namespace html {

constexpr uint32_t kEntityBuckets = 797;
constexpr size_t kEntityCount = 252;

// The rows hold their texts in place, not as pointers: a table of pointers would be written
// by the loader at every process start (relocated), a table of characters is only read.
struct entity_def {
  char name[9];
  uint32_t code;
  char native[4];  // the character in LMBCS, or empty
};

struct symbol_font_entry {
  uint8_t character;
  char named[9];    // the entity name, or empty
  char numeric[8];  // the numeric reference without "&" and ";", or empty
};

void InitEntityTable();
void FreeEntityTable();
uint32_t HashEntityName(const char* name);
void InstallEntity(const char* name, uint32_t code);
// The code of an indexed name, or 0.
uint32_t LookupEntity(const char* name);
// The code point of a reference that begins with "&" (the text may end without ";"); 0 when
// unknown. Numeric references saturate above U+10FFFF.
uint32_t GetEntityCode(const char* text);
const char* GetEntityName(uint32_t code);
// The entity name of one LMBCS character, or null; out (when given) receives "#<code>".
const char* EntityForLmbcs(NLS_PINFO info, const uint8_t* bytes, size_t length, char* out,
                           size_t outSize);
const char* EntityForSymbolChar(int character, int font, bool named);

const entity_def* EntityRows();

}  // namespace html
