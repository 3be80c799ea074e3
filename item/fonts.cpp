/*
 * Keeps a note's $Fonts item, a table giving font faces one-byte ids, in step with the face table
 * in the rich-text item's state, and lists the faces as comma-separated text or as an RTF font
 * table. Changing an existing $Fonts means locking it, copying it to a work block, unlocking it,
 * storing the enlarged copy and only then refreshing the face table. Merging also fills the
 * session's remap arrays, which pair source ids with the ids the same faces have in the target.
 * The style mappings at the end are linked lists owned by the same state.
 */
#include "item/fonts.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <strings.h>

#include "item/builders.h"
#include "item/rtitem.h"
#include "platform/item.h"
#include "platform/nls.h"
#include "platform/status.h"
#include "records/layouts.h"
#include "records/le.h"
#include "session/memory.h"
#include "tolva/session.h"

namespace {

// Starts the record, low byte first. The record's length follows at offset 2, the face count at
// offset 4, and the faces come right behind the header.
constexpr WORD kFontTableSignature = 0xFF8B;

// AddToFontTable compares names with these regardless of case and takes over the spelling given
// here, so "ARIAL" is stored as "Arial".
constexpr const char* kWebFonts[] = {
    "Arial",           "Arial Black",         "Comic Sans MS",     "Courier New",
    "Georgia",         "Impact",              "Lucida Console",    "Lucida Sans Unicode",
    "Palatino Linotype", "Tahoma",            "Times New Roman",   "Trebuchet MS",
    "Verdana",         "Symbol",              "MS Sans Serif",     "MS Serif",
};

// Faces a font-table record of `length` bytes holds: its count, bounded by both its own
// length field and `length`.
WORD FaceCountOf(const BYTE* table, size_t length) {
  if (!table || length < kFontTableHeaderSize) return 0;
  size_t declared = ReadWordLE(table, 2);
  if (declared < length) length = declared;
  if (length < kFontTableHeaderSize) return 0;
  // Only whole face records count. A table that claims ten faces but has room for three and a half
  // yields three, so FaceAt stays inside the record for any index below the result.
  size_t room = (length - kFontTableHeaderSize) / kFontFaceRecordSize;
  WORD count = ReadWordLE(table, 4);
  return count < room ? count : static_cast<WORD>(room);
}

// Does no check of its own; `i` must be below FaceCountOf, or, when writing, inside a block with
// room for that face.
const BYTE* FaceAt(const BYTE* table, WORD i) {
  return table + kFontTableHeaderSize + size_t(i) * kFontFaceRecordSize;
}

// The terminator is forced because a stored name may fill its whole field.
void FaceName(const BYTE* face, char name[kFaceNameSize]) {
  std::memcpy(name, face + 2, kFaceNameSize);
  name[kFaceNameSize - 1] = 0;
}

void WriteFace(BYTE* face, BYTE id, BYTE family, const char* name) {
  face[0] = id;
  face[1] = family;
  // The name field is NUL-padded: a name of the field's size or longer keeps its first
  // kFaceNameSize - 1 bytes and the terminating NUL.
  std::memset(face + 2, 0, kFaceNameSize);
  std::memcpy(face + 2, name, strnlen(name, kFaceNameSize - 1));
}

// Case is ignored, and only as many bytes are compared as a stored name can hold.
bool SameFaceName(const char* a, const char* b) {
  return strncasecmp(a, b, kFaceNameSize - 1) == 0;
}

// The face table in memory from a font-table record of at most `length` bytes.
void RecordFaces(TolvaRTItem* item, const BYTE* table, size_t length) {
  // Note faces go behind the built-in ones, so face i of the record lands at kBuiltInFaces + i. A
  // null table leaves just the built-in faces. The cap at kMaxNoteFaces limits the copy in memory
  // only; the note's item may hold more.
  RTItemState* s = item->state;
  if (!s) return;
  if (!table) {
    s->faceCount = kBuiltInFaces;
    return;
  }
  WORD count = FaceCountOf(table, length);
  if (count > kMaxNoteFaces) count = kMaxNoteFaces;
  s->faceCount = static_cast<WORD>(kBuiltInFaces + count);
  for (WORD i = 0; i < count; ++i) {
    const BYTE* face = FaceAt(table, i);
    FaceTableEntry& e = s->faces[kBuiltInFaces + i];
    e.id = face[0];
    e.family = face[1];
    FaceName(face, e.name);
  }
}

// Keeps letters, digits and blanks of `name` (whole LMBCS characters, at most 31 bytes),
// stopping at a line end. With `keepHyphen` hyphens are kept too.
void FilterFaceName(const char* name, bool keepHyphen, char out[kFaceNameSize]) {
  // `n` counts the bytes kept. Characters are copied whole or not at all, so the cut at the size
  // limit never splits a multi-byte character.
  size_t n = 0;
  const BYTE* p = reinterpret_cast<const BYTE*>(name);
  while (*p && *p != '\n' && *p != '\r') {
    size_t bytes = LmbcsCharBytes(p, SIZE_MAX);
    if (bytes == 0) break;
    // A zero answer from NLS_isalnum is taken as "letter or digit".
    bool keep = *p == ' ' || (keepHyphen && *p == '-') || NLS_isalnum(p, nullptr) == 0;
    if (keep) {
      if (n + bytes > kFaceNameSize - 1) break;
      std::memcpy(out + n, p, bytes);
      n += bytes;
    }
    p += bytes;
  }
  out[n] = 0;
}

// The note's $Fonts as found by one look-up. Lock must succeed before `table` is read, and the
// pointer is void after Unlock. Unlock does nothing when nothing is locked, so error paths may
// call it without asking.
struct FontsItem {
  STATUS status = 0;  // of the look-up
  WORD type = 0;
  BLOCKID item{};
  BLOCKID value{};
  DWORD valueLength = 0;  // type word included
  const BYTE* table = nullptr;  // the record after the type word, while locked
  size_t tableLength = 0;

  void Lock() {
    table = OSLockBlock(const BYTE, value);
    if (table) {
      // The value begins with its type word; the font-table record starts two bytes in, and its
      // length is reduced to match.
      table += 2;
      tableLength = valueLength >= 2 ? valueLength - 2 : 0;
    }
  }
  void Unlock() {
    if (table) OSUnlockBlock(value);
    table = nullptr;
  }
};

FontsItem LookUpFonts(NOTEHANDLE note) {
  FontsItem f;
  f.status = NSFItemInfo(note, kFontsItemName, static_cast<WORD>(sizeof kFontsItemName - 1),
                         &f.item, &f.type, &f.value, &f.valueLength);
  return f;
}

// True when a font-table record of `count` faces still fits in one item value.
bool FontTableFits(DWORD count) {
  return kFontTableHeaderSize + count * kFontFaceRecordSize <= kMaxFontTableLength;
}

// Makes `table` (a font-table record of `length` bytes, with a spare byte behind it for the
// pad) the note's $Fonts and the item's face table. The new value goes in before the old one
// is removed, so a failed write leaves the old table in place.
STATUS StoreFontTable(TolvaRTItem* item, WORD type, BYTE* table, DWORD length) {
  DWORD stored = length;
  // Values are stored with an even length. The pad is not part of the record, so the face table
  // below is read with the unpadded length.
  if (stored & 1) table[stored++] = 0;
  STATUS st = ReplaceNoteItem(item->hNote, kFontsItemName, type, table, stored);
  // Refreshed only after the store succeeded, so the face table never shows faces the note did not
  // get.
  if (!st) RecordFaces(item, table, length);
  return st;
}

// Writes the remap entries and adds missing source faces to `work` (the target table, with
// room behind it). Answers true when faces were added.
bool MergeFaces(LSXLsiSession* session, const BYTE* source, size_t sourceLength, BYTE* work,
                WORD targetCount) {
  sessionglobals_info* g = session ? session->globals : nullptr;
  WORD sourceCount = FaceCountOf(source, sourceLength);
  if (sourceCount > 255) sourceCount = 255;
  // New ids start above 4 and above every id the target uses; gaps are not filled. With ids 5 and
  // 9 present, the first added face becomes 10.
  BYTE highest = 4;
  for (WORD t = 0; t < targetCount; ++t)
    if (FaceAt(work, t)[0] > highest) highest = FaceAt(work, t)[0];
  unsigned next = highest + 1u;
  WORD count = targetCount;
  bool added = false;
  // One past the last source face whose id changes. Entries below it are all filled, unchanged
  // ones mapping to themselves: if of ids 5, 6 and 7 only 6 moves, to 9, the count is 2 and the
  // entries are 5 to 5 and 6 to 9.
  WORD remapCount = 0;
  for (WORD i = 0; i < sourceCount; ++i) {
    const BYTE* face = FaceAt(source, i);
    char name[kFaceNameSize];
    FaceName(face, name);
    BYTE to = kFaceIdNone;
    bool found = false;
    for (WORD t = 0; t < targetCount; ++t) {
      char targetName[kFaceNameSize];
      FaceName(FaceAt(work, t), targetName);
      if (SameFaceName(name, targetName)) {
        to = FaceAt(work, t)[0];
        found = true;
        break;
      }
    }
    if (found) {
      // A face found under its own id needs no remapping, so it does not raise the count.
      if (to != face[0]) remapCount = static_cast<WORD>(i + 1);
    } else {
      // Face ids are bytes and 255 means "none", and the table is one item value: a table
      // that is full maps to none.
      if (next < kFaceIdNone && FontTableFits(count + 1u)) {
        to = static_cast<BYTE>(next++);
        WriteFace(const_cast<BYTE*>(FaceAt(work, count)), to, face[1], name);
        ++count;
        added = true;
      }
      // Raised for a face that found no room as well, since its id must then map to kFaceIdNone.
      remapCount = static_cast<WORD>(i + 1);
    }
    // Without session globals the faces are still merged, but no remapping is recorded.
    if (g) {
      g->faceRemapFrom[i] = face[0];
      g->faceRemapTo[i] = to;
    }
  }
  if (g) g->faceRemapCount = remapCount;
  if (added) {
    // The length and count words are brought up to date once, after the last face is in; the
    // caller takes the length to store from here.
    WriteWordLE(work, 2, static_cast<WORD>(kFontTableHeaderSize + count * kFontFaceRecordSize));
    WriteWordLE(work, 4, count);
  }
  return added;
}

// Merges a source font table into the note's $Fonts, locked in `target` (unlocked here once
// its faces are copied): remap entries for every source face, and the faces the target lacks
// added and stored. 0, 263 out of memory, or the store's status.
STATUS MergeIntoFontsItem(TolvaRTItem* item, FontsItem& target, const BYTE* source,
                          size_t sourceLength, WORD type) {
  LSXLsiSession* session = item->session;
  WORD targetCount = FaceCountOf(target.table, target.tableLength);
  WORD sourceCount = FaceCountOf(source, sourceLength);
  DWORD targetLength = static_cast<DWORD>(kFontTableHeaderSize + targetCount * kFontFaceRecordSize);
  // Sized for the worst case, in which the target lacks every source face, plus spare bytes for
  // StoreFontTable's pad.
  DWORD room = targetLength + static_cast<DWORD>(sourceCount) * kFontFaceRecordSize + 2;
  BYTE* work = static_cast<BYTE*>(TOLVA_ALLOC(session, room, 1));
  if (!work) {
    target.Unlock();
    return ERR_MEMORY;
  }
  std::memcpy(work, target.table, targetLength);
  // Both words are rewritten from the bounded count, because the stored ones may claim more than
  // the record really holds.
  WriteWordLE(work, 2, static_cast<WORD>(targetLength));
  WriteWordLE(work, 4, targetCount);
  // The old value has to be unlocked before StoreFontTable replaces it; from here on only the work
  // copy is used.
  target.Unlock();
  STATUS st = 0;
  // When no face was added, the note is left as it is and only the remap entries have changed.
  if (MergeFaces(session, source, sourceLength, work, targetCount))
    st = StoreFontTable(item, type, work, ReadWordLE(work, 2));
  TOLVA_FREE(session, work);
  return st;
}

}  // namespace

// --- ItemFaceLookup ------------------------------------------------------------------------

size_t ItemFaceLookup::FaceCount() const {
  return item_ && item_->state ? item_->state->faceCount : 0;
}
// Neither accessor checks item, state or index, so `i` must be below FaceCount, which answers 0
// when item or state is missing.
BYTE ItemFaceLookup::FaceId(size_t i) const { return item_->state->faces[i].id; }
const char* ItemFaceLookup::FaceName(size_t i) const { return item_->state->faces[i].name; }

// `id`, `family` and `name` may each be null when not wanted. A null or too short table has no
// faces and answers false.
bool ReadFontTableFace(const BYTE* table, size_t length, WORD i, BYTE* id, BYTE* family,
                       char name[kFaceNameSize]) {
  if (i >= FaceCountOf(table, length)) return false;
  const BYTE* face = FaceAt(table, i);
  if (id) *id = face[0];
  if (family) *family = face[1];
  if (name) FaceName(face, name);
  return true;
}

// --- Face table ----------------------------------------------------------------------------

STATUS TolvaRTItem::InitialFontTable() {
  if (!state) return ERR_FAILURE;
  FontsItem f = LookUpFonts(hNote);
  // A note without $Fonts is normal and gets the built-in faces only. The error returns below
  // leave the face table as it was.
  if (f.status == ERR_ITEM_NOT_FOUND) {
    RecordFontFaces(nullptr);
    return 0;
  }
  if (f.status) return f.status;
  if (f.type != TYPE_COMPOSITE) return ERR_FAILURE;
  f.Lock();
  if (!f.table) return ERR_HANDLE;
  RecordFaces(this, f.table, f.tableLength);
  f.Unlock();
  return 0;
}

// `fontTable` may be null, which resets to the built-in faces. Otherwise its length word is
// trusted as the bound, so the caller must pass a record that really is that long.
STATUS TolvaRTItem::RecordFontFaces(const BYTE* fontTable) {
  // The record's own length field bounds what is read.
  RecordFaces(this, fontTable, fontTable ? ReadWordLE(fontTable, 2) : 0);
  return 0;
}

// Family 0 means no family is known; the RTF list then writes the face as fnil.
BYTE TolvaRTItem::DefineFont(const char* faceName) {
  return IsConnected ? AddToFontTable(faceName, 0) : 0;
}

// Answers the id of the face, adding it to $Fonts when it is new. Failures answer 0, the same
// value the generic serif names give, so a caller cannot tell the two apart by the id.
BYTE TolvaRTItem::AddToFontTable(const char* faceName, BYTE family) {
  if (!faceName || !*faceName || !state) return 0;
  char name[kFaceNameSize];
  char hyphened[kFaceNameSize];
  FilterFaceName(faceName, false, name);
  // The generic names need the hyphen to be recognised: without it "sans-serif" would read
  // "sansserif". Stored names use the version without hyphens.
  FilterFaceName(faceName, true, hyphened);
  if (std::strcmp(hyphened, "sans-serif") == 0) return 1;
  if (std::strcmp(hyphened, "serif") == 0 || std::strcmp(hyphened, "cursive") == 0 ||
      std::strcmp(hyphened, "fantasy") == 0)
    return 0;
  if (std::strcmp(hyphened, "monospace") == 0) return 4;
  if (!*name) return 0;
  for (const char* web : kWebFonts)
    if (strcasecmp(name, web) == 0) {
      std::snprintf(name, sizeof name, "%s", web);
      break;
    }

  FontsItem f = LookUpFonts(hNote);
  if (f.status == ERR_ITEM_NOT_FOUND) {
    LayoutScratch scratch = ItemLayoutScratch(state);
    bool ok = EnsureLayoutScratch(session, &scratch, true);
    // Put back before `ok` is tested, so that the state holds what the call left in the scratch
    // even when it failed.
    KeepItemLayoutScratch(state, scratch);
    if (!ok || !state->scratchB) return 0;
    BYTE* table = state->scratchB;
    constexpr WORD kLength = kFontTableHeaderSize + kFontFaceRecordSize;
    WriteWordLE(table, 0, kFontTableSignature);
    WriteWordLE(table, 2, kLength);
    WriteWordLE(table, 4, 1);
    // The first id after 4, the same one the search for the highest id below would give for an
    // empty table.
    WriteFace(table + kFontTableHeaderSize, 5, family, name);
    if (NSFItemAppend(hNote, 0, kFontsItemName, static_cast<WORD>(sizeof kFontsItemName - 1),
                      TYPE_COMPOSITE, table, kLength))
      return 0;
    RecordFaces(this, table, kLength);
    return 5;
  }
  if (f.status) return 0;
  if (f.type != TYPE_COMPOSITE) {
    // A $Fonts item of another type holds no faces, so no id can be handed out: the face id
    // answer has no room for a status, which goes to the status word as for the face table.
    status = ERR_FAILURE;
    return 0;
  }

  f.Lock();
  if (!f.table) return 0;
  // An existing face is reused whatever its family; `family` matters only for a new one.
  WORD count = FaceCountOf(f.table, f.tableLength);
  BYTE highest = 4;
  for (WORD i = 0; i < count; ++i) {
    const BYTE* face = FaceAt(f.table, i);
    char existing[kFaceNameSize];
    FaceName(face, existing);
    if (SameFaceName(existing, name)) {
      BYTE id = face[0];
      f.Unlock();
      return id;
    }
    if (face[0] > highest) highest = face[0];
  }
  // Face ids are bytes and 255 stands for "none", and the table is one item value: a full
  // table takes no more faces.
  if (highest >= kFaceIdNone - 1 || !FontTableFits(count + 1u)) {
    f.Unlock();
    return 0;
  }
  // Only the counted faces are copied; bytes behind the last one are dropped, and the new face
  // takes their place.
  DWORD oldLength = static_cast<DWORD>(kFontTableHeaderSize + count * kFontFaceRecordSize);
  DWORD newLength = oldLength + kFontFaceRecordSize;
  BYTE* block = static_cast<BYTE*>(TOLVA_ALLOC(session, newLength + 2, 1));
  if (!block) {
    f.Unlock();
    return 0;
  }
  std::memcpy(block, f.table, oldLength);
  f.Unlock();
  WriteWordLE(block, 2, static_cast<WORD>(newLength));
  WriteWordLE(block, 4, static_cast<WORD>(count + 1));
  BYTE id = static_cast<BYTE>(highest + 1);
  WriteFace(block + oldLength, id, family, name);
  STATUS st = StoreFontTable(this, f.type, block, newLength);
  TOLVA_FREE(session, block);
  return st ? 0 : id;
}

// Answers 1 for the first face with this id, and built-in faces are searched first. `buffer` may
// be null for a mere test, else it must hold kFaceNameSize bytes. Leading blanks of the name are
// left out.
int TolvaRTItem::FindFaceByID(BYTE faceId, char* buffer) {
  if (!state) return 0;
  for (WORD i = 0; i < state->faceCount; ++i) {
    if (state->faces[i].id != faceId) continue;
    const char* name = state->faces[i].name;
    while (*name == ' ') ++name;
    if (buffer) std::snprintf(buffer, kFaceNameSize, "%s", name);
    return 1;
  }
  return 0;
}

// `buffer` must hold kFaceTableEntries x kFaceNameSize bytes. The answer is 1 even without a
// buffer or state, so it does not tell whether any faces were listed.
int TolvaRTItem::ListFontFaces(char* buffer) {
  if (!buffer) return 1;
  buffer[0] = 0;
  if (!state) return 1;
  size_t used = 0;
  constexpr size_t kSize = kFaceTableEntries * kFaceNameSize;
  for (WORD i = 0; i < state->faceCount; ++i) {
    int n = std::snprintf(buffer + used, kSize - used, "%s%s", i ? "," : "", state->faces[i].name);
    if (n < 0 || used + size_t(n) >= kSize) break;
    used += size_t(n);
  }
  return 1;
}

// `buffer` must hold 20000 bytes. `wingdings` may be null; the face is then listed like the
// others, with no symbol charset.
int TolvaRTItem::ListFontFacesAsRTF(char* buffer, WORD* wingdings) {
  if (!buffer) return 1;
  constexpr size_t kSize = 20000;
  size_t used = 0;
  auto append = [&](const char* format, auto... args) {
    if (used >= kSize) return;
    int n = std::snprintf(buffer + used, kSize - used, format, args...);
    // snprintf answers the length it wanted, not what it wrote, so `used` is held at kSize - 1.
    // Later calls then find room for the terminator alone and the text stays terminated.
    if (n > 0) used = used + size_t(n) < kSize ? used + size_t(n) : kSize - 1;
  };
  buffer[0] = 0;
  append("%s", "{\\fonttbl{\\f0\\froman Tms Rmn;}{\\f1\\fswiss Helv;}{\\f2\\fmodern Courier;}");
  WORD faceCount = state ? state->faceCount : kBuiltInFaces;
  int wingdingsEntry = -1;
  if (wingdings) {
    *wingdings = 3;
    for (WORD i = kBuiltInFaces; i < faceCount; ++i)
      if (strcasecmp(state->faces[i].name, "Wingdings") == 0) {
        *wingdings = static_cast<WORD>(i - 3);
        // Remembered so that the loop below writes this face with charset 2, the symbol charset,
        // instead of 0.
        wingdingsEntry = i;
        break;
      }
    if (wingdingsEntry < 0) append("%s", "{\\f3\\fnil\\fcharset2 \nWingdings;}");
  }
  for (WORD i = kBuiltInFaces; i < faceCount; ++i) {
    if (i == wingdingsEntry) {
      append("{\\f%d\\fnil\\fcharset2 \nWingdings;}", i - 3);
      continue;
    }
    const char* family;
    // Only the high four bits give the family, so 0x22 is listed as fswiss just like 0x20.
    switch (state->faces[i].family & 0xF0) {
      case 0x10: family = "\\froman"; break;
      case 0x20: family = "\\fswiss"; break;
      case 0x30: family = "\\fmodern"; break;
      case 0x40: family = "\\fscript"; break;
      case 0x50: family = "\\fdecor"; break;
      default: family = "\\fnil"; break;
    }
    append("{\\f%d%s \\fcharset0 \n%s;}", i - 3, family, state->faces[i].name);
  }
  append("%s", "}");
  return 1;
}

// --- Merging font tables -------------------------------------------------------------------

STATUS TolvaRTItem::MergeFontTables(NOTEHANDLE sourceNote) {
  // Cleared first, so that no return below leaves the remapping of an earlier merge in force.
  if (session && session->globals) session->globals->faceRemapCount = 0;
  FontsItem target = LookUpFonts(hNote);
  bool haveTarget = false;
  if (target.status == 0) {
    if (target.type != TYPE_COMPOSITE) return ERR_FAILURE;
    target.Lock();
    if (!target.table) return ERR_HANDLE;
    haveTarget = true;
  } else if (target.status != ERR_ITEM_NOT_FOUND) {
    return target.status;
  }

  FontsItem source = LookUpFonts(sourceNote);
  if (source.status == ERR_ITEM_NOT_FOUND) {
    // The target may be locked at this point, so every return from here on has to release it; with
    // no target the call does nothing.
    target.Unlock();
    return 0;
  }
  if (source.status || source.type != TYPE_COMPOSITE) {
    target.Unlock();
    return source.status ? source.status : ERR_FAILURE;
  }
  // The whole item is copied with its ids, so nothing needs remapping. Neither value is locked
  // here.
  if (!haveTarget) return NSFItemCopy(hNote, source.item);
  source.Lock();
  if (!source.table) {
    target.Unlock();
    return ERR_HANDLE;
  }

  WORD sourceCount = FaceCountOf(source.table, source.tableLength);
  WORD targetCount = FaceCountOf(target.table, target.tableLength);
  bool allFound = true;
  // Finding every face is not enough to stop early. Source faces A, B against target B, A are all
  // found but in other places, so the merge still runs and writes the remap entries without adding
  // a face.
  bool samePlaces = true;
  for (WORD i = 0; i < sourceCount && allFound; ++i) {
    char name[kFaceNameSize];
    FaceName(FaceAt(source.table, i), name);
    bool found = false;
    for (WORD t = 0; t < targetCount; ++t) {
      char targetName[kFaceNameSize];
      FaceName(FaceAt(target.table, t), targetName);
      if (SameFaceName(name, targetName)) {
        found = true;
        if (t != i) samePlaces = false;
        break;
      }
    }
    if (!found) allFound = false;
  }
  if (allFound && samePlaces) {
    source.Unlock();
    target.Unlock();
    return 0;
  }

  // The target is unlocked inside, on its failure path too; the source stays locked throughout
  // because its faces are read from there, and is released here.
  STATUS st = MergeIntoFontsItem(this, target, source.table, source.tableLength, source.type);
  source.Unlock();
  return st;
}

// Same merge, but from a record in memory. `length` bounds what is read, whatever the record's own
// length word says.
STATUS TolvaRTItem::MergeWithCDFONTTABLE(const BYTE* fontTable, WORD unused, WORD length) {
  (void)unused;
  if (session && session->globals) session->globals->faceRemapCount = 0;
  if (!fontTable || length < kFontTableHeaderSize) return ERR_BAD_ARG;
  FontsItem target = LookUpFonts(hNote);
  if (target.status == ERR_ITEM_NOT_FOUND) {
    // The caller's record is const and may have an odd length, so a copy with room for the pad is
    // stored. Its ids are kept and the remap count stays 0.
    BYTE* copy = static_cast<BYTE*>(TOLVA_ALLOC(session, DWORD(length) + 2, 1));
    if (!copy) return ERR_MEMORY;
    std::memcpy(copy, fontTable, length);
    DWORD n = length + (length & 1u);
    STATUS st = NSFItemAppend(hNote, 0, kFontsItemName,
                              static_cast<WORD>(sizeof kFontsItemName - 1), TYPE_COMPOSITE, copy, n);
    if (!st) RecordFaces(this, copy, length);
    TOLVA_FREE(session, copy);
    return st;
  }
  if (target.status) return target.status;
  if (target.type != TYPE_COMPOSITE) return ERR_FAILURE;
  target.Lock();
  if (!target.table) return ERR_HANDLE;
  return MergeIntoFontsItem(this, target, fontTable, length, TYPE_COMPOSITE);
}

STATUS TolvaRTItem::MapFontTable(void* a, void* b, void* c, void* d) {
  (void)a;
  (void)b;
  (void)c;
  (void)d;
  return 0;
}

// --- Style mappings ------------------------------------------------------------------------

void TolvaRTItem::CreateInternalStyleMapping(const char* styleName, const char* faceName,
                                             DWORD fontId) {
  if (!state) return;
  auto* node = new (std::nothrow) _StyleMapping_Info{};
  if (!node) return;
  node->flags = kStyleMappingInternal;
  node->fontId = fontId;
  std::snprintf(node->styleName, sizeof node->styleName, "%s", styleName ? styleName : "");
  std::snprintf(node->faceName, sizeof node->faceName, "%s", faceName ? faceName : "");
  _StyleMapping_Info** link = &state->styleMappings[1];
  while (*link) link = &(*link)->next;
  *link = node;
}

// List 0 is the first list, any other number the second. Nodes without either flag are passed over
// even when the font id fits, and the earliest match wins. The node stays owned by the state and
// is gone after ClearStyleMappings.
_StyleMapping_Info* TolvaRTItem::GetStyleMappingByFontID(DWORD fontId, int list) {
  if (!state) return nullptr;
  for (_StyleMapping_Info* m = state->styleMappings[list == 0 ? 0 : 1]; m; m = m->next)
    if ((m->flags & (4 | kStyleMappingInternal)) && m->fontId == fontId) return m;
  return nullptr;
}

void TolvaRTItem::ClearStyleMappings(int list) {
  if (!state) return;
  // A reference to the head itself, so the list in the state is already shortened after each
  // delete and ends up null.
  _StyleMapping_Info*& head = state->styleMappings[list == 0 ? 0 : 1];
  while (head) {
    _StyleMapping_Info* next = head->next;
    delete head;
    head = next;
  }
}

// Clears list 0 only; the internal mappings in list 1 stay.
void TolvaRTItem::ClearStyleMappings() { ClearStyleMappings(0); }
