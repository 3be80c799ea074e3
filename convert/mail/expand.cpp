/*
 * Turns the names of a note's address items into mail header entries, looking names up in the
 * directory and replacing groups by their members when asked. ExpandNames walks a text list and
 * FormatAddressList takes one name; both hand the work to an Expansion, whose Resolve tries the
 * session's name cache, then the directory, and calls itself for group members. Append adds an
 * entry with its separator or label, guided by the shared `written` flag, and Flush moves the
 * buffer to the file when there is one. ExpandNamesWhole uses that to collect a list longer than
 * the buffer.
 */
#include "convert/mail/expand.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "convert/mail/addresses.h"
#include "convert/mail/headerwords.h"
#include "platform/ini.h"
#include "platform/item.h"
#include "platform/memory.h"
#include "platform/names.h"
#include "platform/nls.h"
#include "platform/status.h"

namespace {

constexpr size_t kNameMax = 255;

bool StartsNoCase(std::string_view s, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return s.size() >= n && strncasecmp(s.data(), prefix, n) == 0;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool HasDotAfterAt(std::string_view s) {
  const size_t at = s.find('@');
  return at != std::string_view::npos && s.find('.', at) != std::string_view::npos;
}

// A name through FormatMailAddress, kept within the mail texts' size.
std::string Formatted(std::string_view name, int nameMode) {
  char text[kMailTextSize];
  const size_t n = LmbcsFitBytes(name, sizeof text - 1);
  std::memcpy(text, name.data(), n);
  text[n] = 0;
  FormatMailAddress(text, nullptr, nameMode);
  return text;
}

// The state of one expansion: the settings, the caller's flag and what was seen.
struct Expansion {
  LSXLsiSession* session;
  const char* server;
  const char* view;
  bool resolveGroups, noSeparator, nameMode, logging;
  const char* label;
  FILE* file;
  int* written;
  // Lasts for one whole list, so a member shared by two groups comes out once; persons the list
  // names directly are not recorded here.
  std::set<std::string> seen;  // groups expanded and members written, lower case

  const char* LineEnd() const { return file ? "\n" : "\r\n"; }
  sessionglobals_info* Globals() const { return session ? session->globals : nullptr; }
  const char* Domain() const {
    return Globals() ? Globals()->nameSpaceText : "";
  }

  // An entry of LMBCS text in its form, at the end of `out` (capacity `size`); false when
  // it does not fit (nothing is written then).
  bool Append(char* out, WORD size, std::string_view entry, const char* expansion) const {
    const std::string e = nameMode ? CleanHeaderText(Utf8FromLmbcs(entry)) : HeaderEntryFromLmbcs(entry);
    std::string piece;
    if (label && (logging || *written == 0)) {
      piece = std::string(label) + ": " + e;
      if (logging) {
        if (expansion && *expansion) {
          const std::string x = Utf8FromLmbcs(expansion);
          piece += ", Expanded: " + x;
          if (x.find('@') == std::string::npos && *Domain()) piece += std::string("@") + Domain();
        }
        piece += LineEnd();
      }
    } else {
      piece = noSeparator ? e : (*written ? "," : " ") + e;
    }
    const size_t used = std::strlen(out);
    if (used + piece.size() + 1 > size) return false;
    std::memcpy(out + used, piece.data(), piece.size() + 1);
    return true;
  }

  // With a file, what the output holds goes to it.
  void Flush(char* out) const {
    // Emptying the buffer after a write gives the next entry the full capacity; without a file the
    // buffer goes on filling.
    if (!file || !*out) return;
    std::fputs(out, file);
    out[0] = 0;
  }

  // The name cache's address for a name, or null.
  const char* Cached(std::string_view name) const {
    sessionglobals_info* g = Globals();
    if (!g || !g->nameSpaceBuffer) return nullptr;
    // The buffer holds kNameCacheEntries name slots followed by as many address slots, so name `i`
    // has its address at slot kNameCacheEntries + i. The lengths must match first, or a cached
    // name that merely begins with the wanted one would be a hit.
    for (size_t i = 0; i < g->nameSpaceCount && i < kNameCacheEntries; ++i) {
      const char* cached = g->nameSpaceBuffer + i * kNameCacheEntrySize;
      if (std::string_view(cached, strnlen(cached, kNameCacheEntrySize)).size() == name.size() &&
          strncasecmp(cached, name.data(), name.size()) == 0)
        return g->nameSpaceBuffer + (kNameCacheEntries + i) * kNameCacheEntrySize;
    }
    return nullptr;
  }

  void Remember(std::string_view name, std::string_view address) const {
    sessionglobals_info* g = Globals();
    // A full cache takes no new names and drops no old ones. Names or addresses that would leave
    // no room for the terminator are skipped, as is a name equal to its address.
    if (!g || !g->nameSpaceBuffer || g->nameSpaceCount >= kNameCacheEntries) return;
    if (Cached(name) || name.size() >= kNameCacheEntrySize || address.size() >= kNameCacheEntrySize)
      return;
    if (name.size() == address.size() && strncasecmp(name.data(), address.data(), name.size()) == 0)
      return;
    char* n = g->nameSpaceBuffer + g->nameSpaceCount * kNameCacheEntrySize;
    char* a = g->nameSpaceBuffer + (kNameCacheEntries + g->nameSpaceCount) * kNameCacheEntrySize;
    std::memcpy(n, name.data(), name.size());
    n[name.size()] = 0;
    std::memcpy(a, address.data(), address.size());
    a[address.size()] = 0;
    ++g->nameSpaceCount;
  }

  void Collect(std::string_view given, std::string_view written) const {
    sessionglobals_info* g = Globals();
    if (!g || !g->nameSpaceSecond || StartsNoCase(given, "cn=")) return;
    if (given == written) return;
    char* text = g->nameSpaceSecond;
    const size_t used = strnlen(text, kCollectedAddressSize);
    // Counts the comma and the terminator. An entry that does not fit is left out whole, not cut.
    // The first entry of an empty list gets a leading comma too.
    if (used + 1 + written.size() + 1 > kCollectedAddressSize) return;
    text[used] = ',';
    std::memcpy(text + used + 1, written.data(), written.size());
    text[used + 1 + written.size()] = 0;
  }

  STATUS Resolve(char* out, WORD size, std::string_view name, const char* expansion, int depth);
};

// The directory's answer for a name: its form, first address and members.
struct Entry {
  std::string form, address;
  std::vector<std::string> members;
};

STATUS LookUp(const char* server, const char* view, const std::string& name, bool groups,
              Entry* entry) {
  // The names are separated by NUL characters, and their order sets the indexes used below: 0
  // form, 1 address, 2 members. Without groups only the first two are asked for.
  static const char kItems[] = "Form\0InternetAddress\0Members\0$Revisions";
  DHANDLE result = 0;
  const STATUS st = NAMELookup(server, view, name.c_str(), kItems, groups ? 4 : 2, &result);
  if (st) return ERR_NOT_FOUND;
  const void* p = OSLockObject(result);
  char text[kNameMax + 1];
  NAMELookupGetText(p, 0, 0, text, sizeof text);
  entry->form = text;
  NAMELookupGetText(p, 1, 0, text, sizeof text);
  entry->address = text;
  if (groups) {
    WORD type = 0, length = 0;
    const void* value = nullptr;
    if (NAMELookupGetItem(p, 2, &type, &value, &length) == NOERROR && type != 0) {
      const WORD count = type == TYPE_TEXT_LIST && length >= 2
                             ? static_cast<WORD>(static_cast<const BYTE*>(value)[0] |
                                                 (static_cast<const BYTE*>(value)[1] << 8))
                             : 1;
      for (WORD i = 0; i < count; ++i) {
        NAMELookupGetText(p, 2, i, text, sizeof text);
        if (*text) entry->members.push_back(text);
      }
    }
  }
  OSUnlockObject(result);
  OSMemFree(result);
  return NOERROR;
}

// Answers NOERROR when the name was written in its final form, kGroupExpanded when a group was
// replaced or skipped, ERR_NOT_FOUND when the directory has no answer or no member of a group was
// handled, and ERR_FAILURE without room. `written` is set only after the final form is appended,
// so the first form and its replacement get the same separator.
STATUS Expansion::Resolve(char* out, WORD size, std::string_view name, const char* expansion,
                          int depth) {
  if (!out || size == 0) return ERR_FAILURE;
  out[0] = 0;
  std::string copy(name.substr(0, LmbcsFitBytes(name, kNameMax)));
  if (logging || nameMode) copy = Formatted(copy, nameMode);
  if (copy.size() + 15 > size) return ERR_FAILURE;
  if (!Append(out, size, copy, expansion)) return ERR_FAILURE;  // stands until resolved

  std::string key = copy;
  // "CN=Ann Lee/O=Acme" becomes the key "Ann Lee/Acme", or "Ann Lee" in name mode. A text with "@"
  // and no leading "CN=" keeps its whole text as key and does not ask the cache.
  if (StartsNoCase(copy, "cn=") || copy.find('@') == std::string::npos) {
    char shortName[kMailTextSize];
    const size_t n = LmbcsFitBytes(copy, sizeof shortName - 1);
    std::memcpy(shortName, copy.data(), n);
    shortName[n] = 0;
    if (nameMode)
      AbbreviateToCommonName(shortName, nullptr, sizeof shortName);
    else
      AbbreviateName(shortName, nullptr, sizeof shortName);
    key = shortName;
    if (const char* address = Cached(key)) {
      out[0] = 0;
      const std::string a = (logging || nameMode) ? Formatted(address, nameMode) : address;
      if (!Append(out, size, a, expansion)) return ERR_FAILURE;
      Flush(out);
      *written = 1;
      return NOERROR;
    }
  }

  Entry entry;
  const char* lookupView = resolveGroups ? "$Users" : view;
  const char* lookupServer = resolveGroups ? nullptr : server;
  // Expanding groups uses the "$Users" view with no server given; otherwise the caller's view is
  // needed, and a null one counts as not found. The name stays in `out` unflushed, for the caller
  // to write or replace.
  if (!lookupView || LookUp(lookupServer, lookupView, Lower(key), resolveGroups, &entry) != NOERROR) {
    *written = 1;
    return ERR_NOT_FOUND;
  }

  if (strcasecmp(entry.form.c_str(), "Person") == 0 && !entry.address.empty()) {
    Remember(key, entry.address);
    Collect(name, copy);
    const std::string a = (logging || nameMode) ? Formatted(entry.address, nameMode) : entry.address;
    out[0] = 0;
    if (!Append(out, size, a, expansion)) return ERR_FAILURE;
    const size_t used = std::strlen(out);
    if (logging && resolveGroups && (used == 0 || out[used - 1] != '\n')) {
      const char* le = LineEnd();
      if (used + std::strlen(le) + 1 <= size) std::strcpy(out + used, le);
    }
    Flush(out);
    *written = 1;
    return NOERROR;
  }

  if (strcasecmp(entry.form.c_str(), "Group") == 0 && resolveGroups) {
    out[0] = 0;  // the group's own entry gives way to its members
    const std::string groupKey = "group:" + Lower(key);
    // Ends circular groups: when A holds B and B holds A, the second visit to A finds its key and
    // stops. Answering kGroupExpanded with nothing written keeps ExpandNames from writing the
    // group's name instead.
    if (depth >= kGroupDepthMax || !seen.insert(groupKey).second) return kGroupExpanded;
    std::string groupAddress = entry.address;
    if (groupAddress.empty()) {
      char sanitized[kMailTextSize];
      const size_t n = LmbcsFitBytes(key, sizeof sanitized - 1);
      std::memcpy(sanitized, key.data(), n);
      sanitized[n] = 0;
      SanitizeMailName(sanitized);
      groupAddress = sanitized;
      if (*Domain() && groupAddress.size() + 1 + std::strlen(Domain()) < kMailTextSize)
        groupAddress += std::string("@") + Domain();
    }
    STATUS last = ERR_NOT_FOUND;
    int handled = 0;
    for (const std::string& member : entry.members) {
      const size_t used = std::strlen(out);
      if (size - used < 64) break;
      if (!seen.insert("member:" + Lower(member)).second) continue;
      // A member with a dot and no leading "CN=" is written as given, without a lookup. Others may
      // be persons or groups, so they go through the cache and then Resolve.
      if (StartsNoCase(member, "CN=") || member.find('.') == std::string::npos) {
        char shortName[kMailTextSize];
        const size_t n = LmbcsFitBytes(member, sizeof shortName - 1);
        std::memcpy(shortName, member.data(), n);
        shortName[n] = 0;
        AbbreviateName(shortName, nullptr, sizeof shortName);
        if (const char* address = Cached(shortName)) {
          if (Append(out, size, address, groupAddress.c_str())) {
            *written = 1;
            ++handled;
          }
        } else {
          // The call writes behind the earlier members: it treats `out + used` as an empty buffer
          // of the remaining size and clears nothing before it.
          last = Resolve(out + used, static_cast<WORD>(size - used), member, groupAddress.c_str(),
                         depth + 1);
          ++handled;
        }
      } else if (Append(out, size, member, groupAddress.c_str())) {
        *written = 1;
        ++handled;
      }
      Flush(out);
    }
    return handled ? kGroupExpanded : last;
  }

  // Neither a person with an address nor a group to expand: the name stays as given.
  Flush(out);
  *written = 1;
  return NOERROR;
}

}  // namespace

int GetSMTPDomain(char* out, WORD size) {
  if (!out || size == 0) return 0;
  const char* variable = OSGetEnvironmentLong("KitType") == 1 ? "MailServer" : "ServerName";
  char server[kNameMax + 1];
  if (!OSGetEnvironmentString(variable, server, sizeof server)) return 0;
  DHANDLE result = 0;
  const STATUS st = NAMELookup(nullptr, "($ServersLookup)", server, "SMTPFullHostDomain", 1, &result);
  // Three answers are possible, so callers must compare with 1: a server missing from the view
  // gives ERR_NOT_FOUND, while other failures and an empty domain give 0.
  if (st == ERR_NOT_FOUND) return ERR_NOT_FOUND;
  if (st) return 0;
  char domain[kNameMax + 2];
  NAMELookupGetText(OSLockObject(result), 0, 0, domain, sizeof domain);
  OSUnlockObject(result);
  OSMemFree(result);
  if (!*domain) return 0;
  CopyLmbcsText(domain, out, size);
  return 1;
}

STATUS FormatAddressList(LSXLsiSession* session, const char* server, const char* view,
                         const char* name, const char* /*itemName*/, char* out, WORD size,
                         int resolveGroups, int noSeparator, int nameMode, int logging,
                         const char* label, const char* expansion, int /*reserved*/,
                         int* written, FILE* file) {
  if (!out || size == 0) return ERR_FAILURE;
  out[0] = 0;
  if (!name) return ERR_NOT_FOUND;
  int ownFlag = 0;
  // The flag is not cleared here, unlike in ExpandNames, so calls that share `written` continue
  // one list and the second entry gets its comma.
  Expansion x{session, server, view, resolveGroups != 0, noSeparator != 0, nameMode != 0,
              logging != 0, label, file, written ? written : &ownFlag, {}};
  const STATUS st = x.Resolve(out, size, name, expansion, 0);
  if (file && *out) x.Flush(out);
  return st;
}

WORD ExpandNames(LSXLsiSession* session, const char* server, const char* view, NOTEHANDLE note,
                 const char* listItem, const char* /*itemName*/, char* out, WORD size, int mode,
                 int resolveGroups, int noSeparator, int nameMode, int logging, const char* label,
                 FILE* file, int* written) {
  if (!out || size == 0) return 0;
  out[0] = 0;
  int ownFlag = 0;
  int* flag = written ? written : &ownFlag;
  *flag = 0;
  if (!note || !listItem) return 0;
  const WORD count = NSFItemGetTextListEntries(note, listItem);
  Expansion x{session, server, view, resolveGroups != 0, noSeparator != 0, nameMode != 0,
              logging != 0, label, file, flag, {}};
  const char* le = x.LineEnd();
  for (WORD i = 0; i < count; ++i) {
    const size_t start = std::strlen(out);
    if (size - start < 10) break;
    char text[kNameMax + 1];
    NSFItemGetTextListEntry(note, listItem, i, text, sizeof text);
    std::string e = text;
    if (mode == 0 && StartsNoCase(e, "CN=")) {
      AbbreviateName(text, nullptr, sizeof text);
      e = text;
    }
    if (logging || nameMode) e = Formatted(e, nameMode);
    if (e.size() + 15 > size - start) break;
    // The entry as it stands: what remains when it cannot be resolved.
    auto writeAsIs = [&]() {
      // Cutting back to `start` lets this run twice for one entry. Name mode joins with ", " and
      // writes no label or leading blank, unlike Append.
      out[start] = 0;
      if (nameMode) {
        const std::string piece = (*flag ? ", " : "") + CleanHeaderText(Utf8FromLmbcs(e));
        if (start + piece.size() + 1 <= size) std::memcpy(out + start, piece.data(), piece.size() + 1);
      } else {
        x.Append(out, size, e, nullptr);
      }
    };
    writeAsIs();
    const bool canonical = e.find('=') != std::string::npos;
    const bool internet = HasDotAfterAt(e);
    std::string copy;
    bool resolve = false;
    // Mode 1 resolves canonical names, mode 2 also internet addresses; plain names are resolved
    // only when groups are. "CN=Ann Lee/O=Acme@Dom" is looked up without "@Dom"; "Ann@Dom" loses
    // it too, but "J. Doe@Dom" keeps it, as it holds a dot.
    if (((mode == 1 || mode == 2) && canonical) || (mode == 2 && internet)) {
      copy = canonical ? e.substr(0, e.find('@')) : e;
      resolve = true;
    } else if (resolveGroups && !canonical && !internet) {
      const size_t at = e.find('@');
      copy = at != std::string::npos && e.find('.') == std::string::npos ? e.substr(0, at) : e;
      resolve = true;
    }
    if (resolve) {
      const int before = *flag;
      const STATUS st = x.Resolve(out + start, static_cast<WORD>(size - start), copy, nullptr, 0);
      // Resolve sets the flag even when it finds nothing; with the old value back, a first entry
      // does not get a comma. kGroupExpanded is no failure, even when a repeated group added
      // nothing.
      if (st != NOERROR && st != kGroupExpanded) {
        *flag = before;
        writeAsIs();
      }
    } else if (logging) {
      const size_t used = std::strlen(out);
      if ((used == 0 || out[used - 1] != '\n') && used + std::strlen(le) + 1 <= size)
        std::strcpy(out + used, le);
    }
    *flag = 1;
    x.Flush(out);
  }
  // With a file the function answers 0 even after writing, since the buffer is emptied; `written`
  // tells the caller that entries were handled.
  if (file && *flag) {
    if (*out) std::fputs(out, file);
    std::fputs(le, file);
    out[0] = 0;
  }
  return static_cast<WORD>(std::strlen(out));
}

std::string ExpandNamesWhole(LSXLsiSession* session, NOTEHANDLE note, const char* listItem, int mode,
                             int resolveGroups, int nameMode, STATUS* status) {
  *status = NOERROR;
  if (!note || !listItem || !NSFItemIsPresent(note, listItem, 0)) return {};
  // The working room of one entry: the longest entry and its formatting, with room to spare.
  std::vector<char> out(4096, 0);
  char* streamed = nullptr;
  size_t streamedSize = 0;
  FILE* stream = open_memstream(&streamed, &streamedSize);
  if (!stream) {
    *status = ERR_MEMORY;
    return {};
  }
  int written = 0;
  // Entries are flushed to the stream one by one, so the 4096 bytes limit a single entry or group
  // member, not the list.
  ExpandNames(session, nullptr, "$Users", note, listItem, "InternetAddress", out.data(),
              static_cast<WORD>(out.size() - 1), mode, resolveGroups, 0, nameMode, 0, nullptr, stream,
              &written);
  // Pointer and size are settled once the stream is closed, so both are read after fclose; the
  // memory then has to be freed here.
  std::fclose(stream);
  std::string text = std::string(streamed, streamedSize) + out.data();
  std::free(streamed);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  // Takes off the blank Append puts before the first entry; a text of nothing but blanks and
  // commas gives an empty string.
  const size_t start = text.find_first_not_of(" ,");
  return start == std::string::npos ? std::string() : text.substr(start);
}
