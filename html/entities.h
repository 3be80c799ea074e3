// Character entities in both directions, and the symbol-font tables.
//
// Reading, the lexer turns references into code points (GetEntityCode for numeric references
// and the names of HTML 4, FindNamedReference for every name browsers know); writing, the
// printer and the renderers turn code points and native (LMBCS) characters back into entity
// names of HTML 4, and symbol-font characters into references. The tables are static; the
// index of the HTML 4 names is built with the dictionaries.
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
// The code point of a reference that begins with "&" (the text may end without ";"): a numeric
// one, or a name of HTML 4; 0 when unknown (a "#" without digits). Numeric references
// saturate above U+10FFFF; zero is U+FFFD, and those of 128 to 159 name the characters of
// Windows-1252 there, as browsers read them (U+FFFD for the five that have none).
uint32_t GetEntityCode(const char* text);

// A named character reference as browsers read it (the list of HTML, generated into
// references.cpp by scripts/make-entity-table): its name without "&" and ";" (at `name` in
// kNamedReferenceNames, `length` bytes), whether it is also read without its ";" (the legacy
// names, such as "amp" and "copy"), and its one or two code points (`second` 0 for one).
struct named_reference {
  uint16_t name;
  uint8_t length;
  uint8_t legacy;
  uint32_t first;
  uint32_t second;
};
extern const char kNamedReferenceNames[];
extern const named_reference kNamedReferences[];
extern const size_t kNamedReferenceCount;
extern const size_t kLongestReferenceName;
extern const size_t kLongestLegacyName;
// The reference named by the `length` bytes at `name` (case counts), or null: a binary search
// of the sorted table.
const named_reference* FindNamedReference(const char* name, size_t length);
const char* GetEntityName(uint32_t code);
// The entity name of one LMBCS character, or null; out (when given) receives "#<code>".
const char* EntityForLmbcs(NLS_PINFO info, const uint8_t* bytes, size_t length, char* out,
                           size_t outSize);
const char* EntityForSymbolChar(int character, int font, bool named);

const entity_def* EntityRows();

}  // namespace html
