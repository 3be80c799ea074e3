/*
 * Looks names up in a directory database, packs the chosen items of the matching document into one
 * memory block, and converts names between their typed ("CN=") and abbreviated forms. A lookup
 * gathers candidate notes by item value, opens them in note order until one has the right form,
 * and copies its items into a kind-1 handle. The caller locks that handle and passes the pointer
 * to the two readers, which walk the same little-endian layout. Splitting at slashes and
 * recognising keys is shared by the name conversions and the lookup's matching, and text output
 * goes through one truncating copy.
 */
#include "platform/names.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/database.h"
#include "platform/ini.h"
#include "platform/item.h"
#include "platform/memory.h"
#include "platform/nls.h"
#include "platform/note.h"
#include "platform/status.h"
#include "platform/store.h"

namespace store = platform::store;
using store::Stmt;

namespace {

// Reads the low byte first and one byte at a time, since entries after a value of odd length start
// at odd addresses.
WORD GetW(const BYTE* p) { return WORD(p[0] | (p[1] << 8)); }

// The text into out[size] (cut at a whole character, ERR_NOT_FIT), its length to *outLen.
STATUS CopyOut(const std::string& s, char* out, WORD size, WORD* outLen) {
  if (outLen) *outLen = 0;
  size_t n = 0;
  STATUS st = CopyLmbcsText(s, out, size, &n);
  if (outLen) *outLen = WORD(n);
  return st;
}

// Empty components are kept and the result is never empty: "A//B" gives three parts, "" gives one
// empty part.
std::vector<std::string> Split(const std::string& name) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t slash = name.find('/', start);
    parts.push_back(name.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

// "XX=" at the start of a component: its key length (without "="), else 0.
size_t KeyLength(const std::string& c) {
  // "OU=Sales" gives 2; "=x" and "ABC=x" give 0, so an equals sign further into a component is
  // plain text.
  size_t eq = c.find('=');
  if (eq == std::string::npos || eq == 0 || eq > 2) return 0;
  for (size_t i = 0; i < eq; ++i)
    if (!std::isalpha(static_cast<unsigned char>(c[i]))) return 0;
  return eq;
}

// One typed component is enough to rebuild the name; parts without a key pass through as they are.
std::string Abbreviated(const std::string& name) {
  std::vector<std::string> parts = Split(name);
  bool typed = false;
  for (const auto& p : parts) typed = typed || KeyLength(p) > 0;
  if (!typed) return name;
  std::string r;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) r += '/';
    size_t k = KeyLength(parts[i]);
    r += k ? parts[i].substr(k + 1) : parts[i];
  }
  return r;
}

// The second comparison lets "CN=John Smith/O=Acme" match "John Smith/Acme" whichever side is
// typed. It drops the keys, so names that differ only in OU= against O= match too.
bool NameMatches(const std::string& entry, const std::string& name) {
  if (store::TextEqualsNoCase(entry, name)) return true;
  return store::TextEqualsNoCase(Abbreviated(entry), Abbreviated(name));
}

}  // namespace

STATUS NAMELookup(const char* server, const char* view, const char* name, const char* items,
                  WORD itemCount, DHANDLE* result) {
  if (!result) return ERR_BAD_ARG;
  *result = 0;
  if (!view || !name || (itemCount && !items)) return ERR_BAD_ARG;
  if (server && !store::IsLocalServer(server)) return ERR_SERVER;
  std::vector<std::string> keys;
  std::string form1, form2;
  if (store::NameEquals(view, "$Users")) {
    keys = {"FullName", "ListName", "ShortName", "InternetAddress"};
    form1 = "Person";
    form2 = "Group";
  } else if (store::NameEquals(view, "($ServersLookup)")) {
    keys = {"ServerName"};
    form1 = form2 = "Server";
  } else {
    return ERR_NOT_FOUND;
  }
  std::string dirPath = platform::IniValue("NAMES");
  if (dirPath.empty()) dirPath = "names.nsf";
  DBHANDLE db = 0;
  // The database is open from here on, so both later exits have to close it.
  if (NSFDbOpen(dirPath.c_str(), &db)) return ERR_NOT_FOUND;

  std::lock_guard lock(store::Mutex());
  store::DbHandle* h = store::ResolveDb(db);
  if (!h) {  // the directory names a folder, not a database
    NSFDbClose(db);
    return ERR_NOT_FOUND;
  }
  std::vector<NOTEID> candidates;
  {
    // Ordering by note id keeps a note's rows adjacent, which the duplicate check on
    // candidates.back() relies on. The form is not tested here but after the note is opened.
    Stmt s = h->file->Prepare("SELECT i.note_id, i.value FROM items i JOIN notes n ON n.note_id = i.note_id "
                              "WHERE n.deleted = 0 AND (n.class & 1) != 0 AND (i.name = ?1 COLLATE NOCASE "
                              "OR i.name = ?2 COLLATE NOCASE OR i.name = ?3 COLLATE NOCASE OR "
                              "i.name = ?4 COLLATE NOCASE) ORDER BY i.note_id, i.seq");
    if (s) {
      // The query has four name slots; a shorter key list repeats its last key, so "ServerName"
      // fills all four.
      for (int i = 0; i < 4; ++i) s.BindText(i + 1, keys[std::min<size_t>(i, keys.size() - 1)]);
      const std::string wanted(name);
      while (s.Step() == SQLITE_ROW) {
        NOTEID id = NOTEID(s.Int(0));
        if (!candidates.empty() && candidates.back() == id) continue;
        for (const std::string& e : store::TextEntries(s.Blob(1)))
          if (NameMatches(e, wanted)) {
            candidates.push_back(id);
            break;
          }
      }
    }
  }
  STATUS st = ERR_NOT_FOUND;
  for (NOTEID id : candidates) {
    NOTEHANDLE note = 0;
    // A candidate that cannot be opened is passed over, and the next one may still answer.
    if (NSFNoteOpen(db, id, 0, &note)) continue;
    char form[64];
    NSFItemConvertToText(note, "Form", form, sizeof form, ';');
    if (!store::TextEqualsNoCase(form, form1) && !store::TextEqualsNoCase(form, form2)) {
      NSFNoteClose(note);
      continue;
    }
    // WORD count, then per item: WORD type, WORD length, bytes.
    std::vector<BYTE> out = {BYTE(itemCount), BYTE(itemCount >> 8)};
    const char* itemName = items;
    store::Note* n = store::ResolveNote(note);
    for (WORD i = 0; i < itemCount; ++i) {
      store::Item* it = store::FindItem(*n, itemName);
      WORD type = 0;
      std::string_view bytes;
      // For a value under two bytes the unsigned subtraction wraps and fails the test. Such a
      // value, or one too long for the WORD length, is reported like a missing item: type 0,
      // length 0.
      if (it && it->value.size() - 2 <= MAXWORD) {
        type = it->Type();
        bytes = std::string_view(reinterpret_cast<const char*>(it->value.data()) + 2, it->value.size() - 2);
      }
      out.push_back(BYTE(type));
      out.push_back(BYTE(type >> 8));
      out.push_back(BYTE(bytes.size()));
      out.push_back(BYTE(bytes.size() >> 8));
      out.insert(out.end(), bytes.begin(), bytes.end());
      itemName += std::strlen(itemName) + 1;
    }
    NSFNoteClose(note);
    DHANDLE hr = 0;
    // Two items, the first with 5 value bytes and the second missing, take 2 + (4 + 5) + 4 = 15
    // bytes. An allocation failure becomes the result; no further candidate is tried.
    st = OSMemAlloc(MEM_SHARE, DWORD(out.size()), &hr);
    if (!st) {
      std::memcpy(OSLockObject(hr), out.data(), out.size());
      OSUnlockObject(hr);
      *result = hr;
    }
    break;
  }
  NSFDbClose(db);
  return st;
}

STATUS NAMELookupGetItem(const void* result, WORD index, WORD* type, const void** value,
                         WORD* length) {
  if (type) *type = 0;
  if (value) *value = nullptr;
  if (length) *length = 0;
  if (!result) return ERR_BAD_ARG;
  const BYTE* p = static_cast<const BYTE*>(result);
  WORD count = GetW(p);
  if (index >= count) return ERR_BAD_ARG;
  p += 2;
  // Entries vary in length, so reaching one means stepping over those before it: 4 header bytes
  // plus the value. After a 5-byte first value, item 1 starts at offset 2 + 9 = 11.
  for (WORD i = 0; i < index; ++i) p += 4 + GetW(p + 2);
  if (type) *type = GetW(p);
  if (length) *length = GetW(p + 2);
  // Points into the caller's block, so it is good only while that block stays locked and
  // allocated.
  if (value) *value = p + 4;
  return NOERROR;
}

WORD NAMELookupGetText(const void* result, WORD index, WORD entry, char* buf, WORD size) {
  if (buf && size) buf[0] = '\0';
  WORD type = 0, len = 0;
  const void* value = nullptr;
  if (NAMELookupGetItem(result, index, &type, &value, &len) || type == 0) return 0;
  // TextEntries and ItemValueConvertToText take a value with its type word in front, which the
  // packed result stores apart, so it is put back together here.
  std::string v(2 + len, '\0');
  v[0] = char(type);
  v[1] = char(type >> 8);
  std::memcpy(v.data() + 2, value, len);
  std::vector<std::string> e = store::TextEntries(v);
  // A value that yields no text entries is converted whole and counts as entry 0; higher entries
  // answer 0.
  if (e.empty() && entry == 0) {
    WORD n = 0;
    ItemValueConvertToText(v.data(), DWORD(v.size()), ';', buf, size, &n);
    return n;
  }
  if (entry >= e.size()) return 0;
  WORD n = 0;
  // The status is dropped: a cut text still answers the length actually written.
  CopyOut(e[entry], buf, size, &n);
  return n;
}

STATUS SECKFMGetUserName(char* buf) {
  if (!buf) return ERR_BAD_ARG;
  std::string user = platform::IniValue("UserName");
  if (user.empty()) {
    const char* login = nullptr;
    // Falls back from the effective user's passwd entry to USER, then to the literal "user", so
    // the name after "CN=" is never empty.
    if (struct passwd* pw = getpwuid(geteuid())) login = pw->pw_name;
    if (!login || !*login) login = std::getenv("USER");
    user = std::string("CN=") + (login && *login ? login : "user");
  }
  return CopyOut(user, buf, MAXUSERNAME, nullptr);
}

STATUS DNCanonicalize(DWORD, const char*, const char* name, char* out, WORD size, WORD* outLen) {
  if (!name) return ERR_BAD_ARG;
  std::string n(name);
  std::vector<std::string> parts = Split(n);
  bool typed = false;
  for (const auto& p : parts) typed = typed || KeyLength(p) > 0;
  // Already typed names, single components and anything with an "@" are copied unchanged.
  if (typed || parts.size() < 2 || n.find('@') != std::string::npos) return CopyOut(n, out, size, outLen);
  // CN, then OU..., then O, and a two-letter last component of three or more is a country.
  size_t last = parts.size() - 1;
  // "John/Acme/US" becomes "CN=John/O=Acme/C=US", but "John/US" has only two parts and becomes
  // "CN=John/O=US". The test counts bytes, not letters.
  bool country = parts.size() >= 3 && parts[last].size() == 2;
  size_t org = country ? last - 1 : last;
  std::string r;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) r += '/';
    r += i == 0 ? "CN=" : i == org ? "O=" : (country && i == last) ? "C=" : "OU=";
    r += parts[i];
  }
  return CopyOut(r, out, size, outLen);
}

STATUS DNAbbreviate(DWORD, const char*, const char* name, char* out, WORD size, WORD* outLen) {
  if (!name) return ERR_BAD_ARG;
  return CopyOut(Abbreviated(name), out, size, outLen);
}
