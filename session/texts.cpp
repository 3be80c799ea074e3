#include "session/texts.h"

#include <cstring>

#include "platform/nls.h"
#include "platform/status.h"

namespace {

constexpr WORD kLmbcsToTable = NLS_SOURCEISLMBCS | NLS_TARGETISPLATFORM;  // 0x90
constexpr size_t kCharRoom = 10;

// The bytes a NUL becomes in a NUL mode (kNulWhole keeps it).
std::string_view NulAs(WORD mode) {
  switch (mode) {
    case kNulWhole: return std::string_view("\0", 1);
    case kNulAsLF: return "\n";
    case kNulAsCRLF: return "\r\n";
    case kNulAsBlank: return " ";
    default: return "";
  }
}

WORD ReadWord(const BYTE* p, size_t at) { return static_cast<WORD>(p[at] | (p[at + 1] << 8)); }

// Translates `text` into out[room) with `table` (LMBCS to the table's set); answers the bytes
// written, whole characters only, and in *complete whether all of the text went in. With a
// NUL mode other than 0, character by character: NULs as the mode says, characters that do
// not translate in their own bytes.
size_t TranslatePiece(std::string_view text, char* out, size_t room, NLS_PINFO table,
                      WORD nulMode, bool* complete) {
  *complete = text.empty();
  if (room == 0) return 0;
  if (nulMode == kNulWhole || text.find('\0') == std::string_view::npos) {
    DWORD written = static_cast<DWORD>(room);
    STATUS st = NLS_translate(reinterpret_cast<const BYTE*>(text.data()),
                              static_cast<DWORD>(text.size()), reinterpret_cast<BYTE*>(out),
                              &written, kLmbcsToTable, table);
    if (st && st != ERR_NOT_FIT) {
      // Not translatable here: the text as it is, cut at a whole character.
      size_t n = LmbcsFitBytes(text, room);
      std::memcpy(out, text.data(), n);
      *complete = n == text.size();
      return n;
    }
    *complete = st == NOERROR;
    return written;
  }
  size_t used = 0;
  const BYTE* p = reinterpret_cast<const BYTE*>(text.data());
  size_t left = text.size();
  while (left) {
    size_t n = LmbcsCharBytes(p, left);
    if (n == 0) break;
    char piece[kCharRoom];
    size_t pieceLength = 0;
    if (*p == 0) {
      std::string_view nul = NulAs(nulMode);
      std::memcpy(piece, nul.data(), nul.size());
      pieceLength = nul.size();
    } else {
      pieceLength = TranslateLmbcsChar(p, n, table, piece, sizeof piece);
      if (pieceLength == 0) {
        std::memcpy(piece, p, n);
        pieceLength = n;
      }
    }
    if (used + pieceLength > room) break;
    std::memcpy(out + used, piece, pieceLength);
    used += pieceLength;
    p += n;
    left -= n;
  }
  *complete = left == 0;
  return used;
}

size_t SeparatorRoom(std::string_view separator) {
  return separator.empty() ? 1 : separator.size();
}

// Joins the entries of a text list with `separator` (null: ";") into dest[size]. `put`
// writes one entry into (out, room) and says in *whole whether all of it went in; an entry
// that does not go in whole ends the join and is left out. The room kept for the separator
// and the terminator is taken off before each entry.
template <typename Put>
WORD JoinEntries(const void* list, DWORD length, char* dest, const char* separator, WORD size,
                 bool* complete, Put put) {
  if (complete) *complete = false;
  if (!dest || size == 0) return 0;
  dest[0] = 0;
  std::string_view sep = separator ? separator : ";";
  size_t used = 0;
  std::vector<std::string_view> entries = TextListEntries(list, length);
  size_t taken = 0;
  for (std::string_view entry : entries) {
    size_t room = size - 1 - used;
    if (room < SeparatorRoom(sep)) break;
    room -= SeparatorRoom(sep);
    bool whole = false;
    size_t n = put(entry, dest + used, room, &whole);
    if (!whole) break;
    ++taken;
    used += n;
    std::memcpy(dest + used, sep.data(), sep.size());
    used += sep.size();
  }
  if (complete) *complete = taken == entries.size();
  if (used <= sep.size()) {
    dest[0] = 0;
    return 0;
  }
  used -= sep.size();
  dest[used] = 0;
  return static_cast<WORD>(used);
}

}  // namespace

size_t TranslateLmbcsChar(const BYTE* ch, size_t length, NLS_INFO* table, char* out,
                          size_t room) {
  if (!ch || length == 0 || !table || !out || room == 0) return 0;
  BYTE buf[kCharRoom];
  DWORD written = sizeof buf;
  if (NLS_translate(ch, static_cast<DWORD>(length), buf, &written, kLmbcsToTable, table) !=
      NOERROR)
    return 0;
  if (written == 0 || written > kCharRoom - 1 || written > room) return 0;
  if (written == 1 && buf[0] == '?' && !(length == 1 && ch[0] == '?')) return 0;
  std::memcpy(out, buf, written);
  return written;
}

std::vector<std::string_view> TextListEntries(const void* list, DWORD length) {
  std::vector<std::string_view> entries;
  if (!list || length < 2) return entries;
  const BYTE* p = static_cast<const BYTE*>(list);
  DWORD count = ReadWord(p, 0);
  DWORD text = 2 + 2 * count;
  if (text > length) return entries;
  for (DWORD i = 0; i < count; ++i) {
    DWORD n = ReadWord(p, 2 + 2 * i);
    if (text + n > length) break;
    entries.emplace_back(reinterpret_cast<const char*>(p + text), n);
    text += n;
  }
  return entries;
}

WORD TextListToString(const void* list, DWORD length, char* dest, const char* separator,
                      WORD size, bool* complete) {
  return JoinEntries(list, length, dest, separator, size, complete,
                     [](std::string_view entry, char* out, size_t room, bool* whole) {
                       // Plain entries go in whole or not at all.
                       *whole = entry.size() <= room;
                       if (!*whole) return size_t{0};
                       std::memcpy(out, entry.data(), entry.size());
                       return entry.size();
                     });
}

STATUS TranslateTextForOutput(LSXLsiSession* session, const char* text, WORD length,
                              char* dest, WORD* size, WORD nulMode) {
  if (!text || !dest) return ERR_BAD_ARG;
  size_t room = size ? *size : kSessionReturnBufferSize;
  if (room == 0) return ERR_BAD_ARG;
  std::memset(dest, 0, room);
  WORD charset = session && session->globals ? static_cast<WORD>(session->globals->outputCharsetTable)
                                             : 0;
  std::string_view source(text, length);
  size_t written = 0;
  bool complete = false;
  NLS_PINFO table = nullptr;
  if (charset && NLS_load_charset(charset, &table) == NOERROR) {
    written = TranslatePiece(source, dest, room - 1, table, nulMode, &complete);
    NLS_unload_charset(table);
  } else {
    written = LmbcsFitBytes(source, room - 1);
    std::memcpy(dest, text, written);
    complete = written == source.size();
  }
  if (written > 1 && dest[written - 1] == 0) --written;
  dest[written] = 0;
  if (size) *size = static_cast<WORD>(written);
  return complete ? NOERROR : ERR_NOT_FIT;
}

WORD TextListToTranslatedString(const void* list, DWORD length, char* dest,
                                const char* separator, WORD size, NLS_INFO* table,
                                NLS_INFO* measure, WORD nulMode, bool* complete) {
  if (!table || !measure) return TextListToString(list, length, dest, separator, size, complete);
  return JoinEntries(list, length, dest, separator, size, complete,
                     [&](std::string_view entry, char* out, size_t room, bool* whole) {
                       size_t n = TranslatePiece(entry, out, room, table, nulMode, whole);
                       if (n == 0 && !entry.empty() && *whole) {
                         // Translated to nothing: the entry as it is.
                         n = LmbcsFitBytes(entry, room);
                         std::memcpy(out, entry.data(), n);
                         *whole = n == entry.size();
                       }
                       return n;
                     });
}
