// The Matching family: the keys of a view's documents (values of a key field or of a key
// formula) found in the chunk's text and linked to their documents, highlighted, given
// content, or collected. One worker builds or reuses the session's cached keys and runs passes
// of action 2386 until a pass changes nothing.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "collections/builders.h"
#include "engine/actions.h"
#include "engine/answers.h"
#include "engine/linkmatch.h"
#include "engine/textmatch.h"
#include "platform/database.h"
#include "platform/design.h"
#include "platform/formula/formula.h"
#include "platform/idtable.h"
#include "platform/item.h"
#include "platform/log.h"
#include "platform/memory.h"
#include "platform/nls.h"
#include "platform/note.h"
#include "platform/status.h"
#include "platform/view/view.h"
#include "session/messages.h"
#include "session/notesaccess.h"
#include "session/propstring.h"
#include "session/session.h"
#include "session/texts.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace {

// Answered when the fieldName2 or the properties formula does not compile; a key formula that does
// not compile answers kExtendedBadArgument instead.
constexpr WORD kExtendedBadFormula = 20014;
// The wait for the lock is bounded by the product of these two: 100 pauses of 100 ms, about ten
// seconds.
constexpr int kLockPauses = 100;
constexpr int kLockPauseMs = 100;
// Stops a call whose passes keep setting RepeatPass, for instance when each change makes room for
// another.
constexpr int kMostPasses = 50;
constexpr int kDefaultMinLength = 3;

const char* VariantName(WORD variant) {
  switch (variant) {
    case kAppendMatching: return "AppendMatching";
    case kHighlightMatching: return "HighlightMatching";
    case kInsertMatching: return "InsertMatching";
    case kKeywordMatching: return "KeywordMatching";
    case kPopupMatching: return "PopupMatching";
    case kReplaceMatching: return "ReplaceMatching";
    default: return "LinkMatching";
  }
}

// The first character alone decides: `@Trim(Name)` is compiled, `Name` is a field, and a formula
// that starts with a blank would be taken for a field name.
bool IsFormulaText(const char* text) {
  return text && (*text == '"' || *text == '@' || *text == '(');
}

bool Empty(const char* text) { return !text || !*text; }

// Compiles a formula and starts a computation on it.
STATUS StartFormula(const char* text, HCOMPUTE* compute) {
  // On a compile error no computation is started and *compute keeps the caller's value, so callers
  // set it to 0 first and StopFormula can then be run on it regardless.
  std::string compiled;
  STATUS st = formula::CompileFormula(text, "", &compiled);
  if (st) return st;
  return NSFComputeStart(0, compiled.data(), static_cast<DWORD>(compiled.size()), compute);
}

// Clearing the handle makes a second stop harmless, and a handle of 0 means the formula was never
// started.
void StopFormula(DWORD* compute) {
  if (*compute) NSFComputeStop(*compute);
  *compute = 0;
}

// Trailing blanks, tabs and line feeds off.
void TrimEnd(std::string* s) {
  while (!s->empty() && (s->back() == ' ' || s->back() == '\t' || s->back() == '\n' ||
                         s->back() == '\r'))
    s->pop_back();
}

// The cast keeps bytes from 0x80 up from reaching isalnum as negative values, for which its
// behaviour is undefined.
bool IsAlnumByte(char ch) { return std::isalnum(static_cast<unsigned char>(ch)) != 0; }

// A document's key value: the key formula's result ("`" never appears in it: lists are joined
// by ";"), or the key field's entries joined by "`".
std::string KeyValue(NOTEHANDLE note, const char* keyField, HCOMPUTE keyFormula) {
  // LinkMatching splits the answer at "`", so a field holding the list A, B yields two keys, while
  // a formula result with the same list yields the single key "A;B". An evaluation that fails
  // gives an empty text, and the document then adds no key.
  if (keyFormula) {
    DHANDLE result = 0;
    DWORD length = 0;
    std::string out;
    if (NSFComputeEvaluate(keyFormula, note, &result, &length, nullptr, nullptr, nullptr) == 0 &&
        result) {
      const char* bytes = static_cast<const char*>(OSLockObject(result));
      std::vector<char> text(kSessionReturnBufferSize);
      WORD n = 0;
      // The result opens with a two-byte type word, low byte first: bytes 00 05 read as 0x0500.
      // The text list reader wants the data behind that word, hence the + 2, while
      // ItemValueConvertToText is given the type word too. An error value leaves n at 0.
      if (bytes && length >= 2) {
        WORD type = static_cast<WORD>(static_cast<BYTE>(bytes[0]) | (static_cast<BYTE>(bytes[1]) << 8));
        if (type == TYPE_TEXT_LIST)
          n = TextListToString(bytes + 2, length - 2, text.data(), ";",
                               static_cast<WORD>(text.size()));
        else if (type != TYPE_ERROR)
          ItemValueConvertToText(bytes, length, ';', text.data(), static_cast<WORD>(text.size()),
                                 &n);
        out.assign(text.data(), n);
      }
      if (bytes) OSUnlockObject(result);
      OSMemFree(result);
    }
    return out;
  }
  std::vector<char> text(kSessionReturnBufferSize);
  WORD n = NSFItemConvertToText(note, keyField, text.data(), static_cast<WORD>(text.size()), '`');
  return std::string(text.data(), n);
}

}  // namespace

// Takes the lock, starts the formulas, decides between the cached keys and a rebuild, opens the
// database, runs the passes and stores the keys under the call's arguments. Bad arguments come
// back as the return value with Status untouched; engine and database errors are in both. A lock
// that stays taken answers 0 and shows only in Status, which is why KeywordMatching tests both.
WORD TolvaRTChunk::LinkMatching(const char* server, const char* filePath, const char* viewName,
                                const char* fieldName, const char* fieldName2,
                                const char* properties, WORD variant) {
  if (variant < kAppendMatching || variant > kReplaceMatching) variant = kLinkMatchingVariant;
  const char* method = VariantName(variant);
  if (!session || !session->globals || !item || !state) return ERR_FAILURE;
  LSXLsiSession* s = session;
  sessionglobals_info* g = s->globals;
  gSessionHooks.deleteLinkMatchEntry = DeleteLinkMatchEntry;

  // The lock on the cached entry.
  for (int pauses = 0; g->linkMatchEntry && g->linkMatchLock && pauses < kLockPauses; ++pauses)
    gLinkMatchClock.pause(kLockPauseMs);
  // The loop above waits only while an entry exists, so a lock held without one is reported here
  // at once. This return must not touch the lock, which belongs to another call.
  if (g->linkMatchLock) {
    Status = ERR_LOCK_TIMEOUT;
    AddInLogMessageText("Time limit exceeded on LinkMatching lock.", NOERROR);
    return 0;
  }
  // Set before Cleanup is built and with no return in between, so from here on each return
  // releases exactly the lock this call took.
  g->linkMatchLock = 1;

  // Every way out from here lets go of the lock, the formulas, the call's properties and the
  // database; a failure also drops the cached entry.
  DBHANDLE database = 0;
  HCOMPUTE keyFormula = 0;
  std::string callProperties;
  char* savedProperties = g->currentProperties;
  // Starts as true so that each early return drops the entry, which may be half rebuilt by then;
  // it turns false only after the passes have run.
  bool failed = true;
  // The lambda captures the locals above by reference. It is declared after them and so destroyed
  // before them, which keeps callProperties alive until currentProperties no longer points into
  // it.
  struct Cleanup {
    std::function<void()> run;
    ~Cleanup() { run(); }
  } cleanup{[&] {
    StopFormula(&keyFormula);
    StopFormula(&g->linkMatchResultFormula);
    StopFormula(&g->linkMatchOptionsFormula);
    g->currentProperties = savedProperties;
    // The note and the collection are closed ahead of the database handle, so neither outlives a
    // database it was opened from.
    if (g->lookupNote) {
      NSFNoteClose(g->lookupNote);
      g->lookupNote = 0;
    }
    if (g->cachedSelectionHandle) {
      NIFCloseCollection(g->cachedSelectionHandle);
      g->cachedSelectionHandle = 0;
    }
    if (database) NSFDbClose(database);
    g->designDatabase = 0;
    // Because of delete[], whatever fills this array has to allocate it with new[]. Pointer and
    // count are reset together, since the rebuild loop reads both.
    delete[] LinkMatchNoteIDs;
    LinkMatchNoteIDs = nullptr;
    LinkMatchNoteIDCount = 0;
    if (failed || !item->CacheLinkMatching) s->CleanupCachedLinkMatching();
    // Released last, so a call waiting for the lock finds the shared formulas, handles and entry
    // already settled.
    g->linkMatchLock = 0;
  }};

  std::unique_ptr<char[]> keywords;
  if (variant == kKeywordMatching) {
    // The trailing () zeroes the list, so the strlen at the end of the call finds an empty text
    // when no key matched.
    keywords.reset(new (std::nothrow) char[kKeywordListSize]());
    if (!keywords) return ERR_MEMORY;
  }
  auto refuse = [&](const char* format) {
    ShowUserMessageF(s, format, method);
    return kExtendedBadArgument;
  };
  if (Empty(filePath)) return refuse("QUARN: %s method passed an invalid database filepath.");
  if (Empty(viewName)) return refuse("QUARN: %s method passed an invalid view name.");
  if (Empty(fieldName)) return refuse("QUARN: %s missing reference fieldname.");

  if (IsFormulaText(fieldName)) {
    if (STATUS st = StartFormula(fieldName, &keyFormula)) {
      ShowUserMessageF(s,
                       variant == kLinkMatchingVariant
                           ? "%s: %s URL fieldname formula failed to compile."
                           : "%s: %s result fieldname formula failed to compile.",
                       s->programName, method);
      AddInLogMessageText("%s: reference fieldname formula", st, method);
      Status = st;
      return kExtendedBadArgument;
    }
  }
  // Compiled whatever its first character is, unlike fieldName and properties. This method never
  // evaluates it; the handle waits in the globals for the passes, and Cleanup stops it.
  if (!Empty(fieldName2)) {
    HCOMPUTE compute = 0;
    if (STATUS st = StartFormula(fieldName2, &compute)) {
      ShowUserMessageF(s, "QUARN: %s properties formula failed to compile.", method);
      Status = st;
      return kExtendedBadFormula;
    }
    g->linkMatchResultFormula = compute;
  }
  int minLength = kDefaultMinLength;
  // A formula here leaves callProperties empty, so MinLength, MatchText and SingleMatch are not
  // read from it and the minimum length stays at 3.
  if (!Empty(properties)) {
    if (IsFormulaText(properties)) {
      HCOMPUTE compute = 0;
      if (STATUS st = StartFormula(properties, &compute)) {
        ShowUserMessage("QUARN: LinkMatching properties formula failed to compile.");
        Status = st;
        return kExtendedBadFormula;
      }
      g->linkMatchOptionsFormula = compute;
    } else {
      callProperties = properties;
      // The globals now point into this string's own storage, so callProperties must not be
      // changed until Cleanup has put the old pointer back.
      g->currentProperties = callProperties.data();
      char value[kSessionTextSlotSize];
      if (GetPropertyValue(properties, "MinLength=", value)) {
        int n = std::atoi(value);
        // 0 and text that is no number give 1; -2 and 200 are out of range and give the default 3;
        // 1 to 132 are taken as they are.
        minLength = n == 0 ? 1 : (n < 0 || n > 132) ? kDefaultMinLength : n;
      }
    }
  }

  // The cached keys serve a call with the same arguments in the same hour of the same day.
  auto same = [](const char* cached, const char* given) {
    // An empty stored key never matches, which is how a blanked cache key refuses reuse. The
    // server key is compared without this helper, since an empty server name is a valid value
    // there.
    return *cached && strcasecmp(cached, given ? given : "") == 0;
  };
  const int64_t now = gLinkMatchClock.now();
  auto hourOf = [](int64_t when) {
    time_t t = static_cast<time_t>(when);
    struct tm local {};
    localtime_r(&t, &local);
    // 2 January at 14:00 gives 1 * 24 + 14 = 38. Calls at 14:00 and 14:59 share a number, while
    // 13:59 and 14:01 do not, so keys can expire within minutes of being built.
    return local.tm_yday * 24 + local.tm_hour;
  };
  const char* serverText = server && std::strcmp(server, "@DbName") == 0 ? "" : server;
  linkmatch_info* entry = g->linkMatchEntry;
  // Minimum length and word boundaries are compared along with the arguments because both decided
  // which keys were kept when the entry was built; the match mode is set anew for each call and
  // need not agree.
  bool reuse = item->CacheLinkMatching && entry &&
               strcasecmp(g->linkMatchKey1, serverText ? serverText : "") == 0 &&
               same(g->linkMatchKey2, filePath) && same(g->linkMatchKey3, viewName) &&
               same(g->linkMatchKey4, fieldName) &&
               (Empty(fieldName2) || strcasecmp(g->linkMatchKey5, fieldName2) == 0) &&
               entry->builtMinLength == minLength &&
               entry->builtWordBoundaries == (SearchWordBoundaries ? 1 : 0);
  if (reuse && (g->linkMatchTime == 0 || entry->keys.empty() ||
                hourOf(g->linkMatchTime) != hourOf(now)))
    reuse = false;
  if (!reuse && entry) {
    // The entry record stays for this call's keys; its cache key goes.
    for (char* key : {g->linkMatchKey1, g->linkMatchKey2, g->linkMatchKey3, g->linkMatchKey4,
                      g->linkMatchKey5})
      key[0] = 0;
    g->linkMatchTime = 0;
  }

  if (STATUS st = OpenDatabaseByName(s, serverText ? serverText : "", filePath, &database)) {
    Status = st;
    return st;
  }
  g->designDatabase = database;
  DBREPLICAINFO replica{};
  if (STATUS st = NSFDbReplicaInfoGet(database, &replica)) {
    Status = st;
    return st;
  }
  std::memcpy(g->designDatabaseReplica, &replica, std::min(sizeof replica, sizeof g->designDatabaseReplica));

  // The view's identity was stored with the keys, so reuse copies it back and does without the
  // design lookup.
  if (reuse) {
    std::memcpy(g->linkMatchSavedCopy, g->linkMatchSaved, sizeof g->linkMatchSavedCopy);
  } else {
    DHANDLE table = 0;
    if (STATUS st = GetNoteIDsFromViewOrFormula(s, database, viewName, nullptr, nullptr, &table, 1)) {
      Status = st;
      return st;
    }
    // The table itself is not needed, as the loop below walks LinkMatchNoteIDs.
    if (table) IDDestroyTable(table);
    if (!entry) {
      entry = new (std::nothrow) linkmatch_info();
      if (!entry) return ERR_MEMORY;
      entry->session = s;
      g->linkMatchEntry = entry;
    }
    // keys, noteIds and firstChars are parallel: index i in each belongs to the same key, so they
    // are cleared together here and pushed together below.
    entry->keys.clear();
    entry->builtMinLength = minLength;
    entry->builtWordBoundaries = SearchWordBoundaries ? 1 : 0;
    entry->noteIds.clear();
    entry->firstChars.clear();
    entry->minKeyLength = 0;
    std::unordered_set<NOTEID> seen;
    for (WORD i = 0; i < LinkMatchNoteIDCount && LinkMatchNoteIDs; ++i) {
      NOTEID id = LinkMatchNoteIDs[i];
      // A view can list one document in several places; without this test its keys would be
      // entered once for each of them.
      if (!seen.insert(id).second) continue;
      NOTEHANDLE note = 0;
      // A document that cannot be opened is passed over and does not fail the call.
      if (NSFNoteOpen(database, id, 0, &note)) continue;
      std::string value = KeyValue(note, fieldName, keyFormula);
      NSFNoteClose(note);
      TrimEnd(&value);
      if (value.size() <= static_cast<size_t>(minLength)) continue;
      size_t at = 0;
      // "Red`Blue" runs as 0 to 3 for "Red", then 4 to 8 for "Blue"; at becomes 9, past the size
      // of 8, and the loop ends. Empty pieces from doubled separators are skipped.
      while (at <= value.size()) {
        size_t end = value.find('`', at);
        if (end == std::string::npos) end = value.size();
        std::string piece = value.substr(at, end - at);
        at = end + 1;
        if (piece.empty()) continue;
        // Cut at a whole character; the second trim is needed because the cut can leave a blank at
        // the end.
        std::string key = piece.substr(0, LmbcsFitBytes(piece, kLongestKey));
        TrimEnd(&key);
        if (key.size() < static_cast<size_t>(minLength)) continue;
        // With word boundaries on, a key has to begin and end in a letter or digit, so "C++" is
        // not entered. The end is judged on the uncut piece.
        if (SearchWordBoundaries && !(IsAlnumByte(key.front()) && IsAlnumByte(piece.back())))
          continue;
        // "Apple" gives 'a' and "2024" gives 0, so 0 stands for a key that does not start with a
        // letter.
        char lead = std::isalpha(static_cast<unsigned char>(key[0]))
                        ? static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])))
                        : 0;
        entry->keys.push_back(key);
        entry->noteIds.push_back(id);
        entry->firstChars.push_back(lead);
        if (!entry->minKeyLength || key.size() < entry->minKeyLength)
          entry->minKeyLength = static_cast<WORD>(key.size());
      }
    }
    // The count is a WORD, so it stops at 65535 even if the vectors hold more.
    g->linkMatchCount = static_cast<WORD>(std::min<size_t>(entry->keys.size(), 0xFFFF));
    if (Empty(fieldName2)) {
      // The view's identity, for links to documents through it.
      NOTEID viewId = 0;
      ORIGINATORID oid{};
      STATUS st = NIFFindDesignNoteExt(database, viewName, NOTE_CLASS_VIEW, "-G40n^", &viewId, 0);
      if (st == 0) st = NSFDbGetNoteInfo(database, viewId, &oid, nullptr, nullptr);
      // A viewName starting with "SELECT " is a selection formula with no design note to find, so
      // the failed lookup is accepted and the identity stays zeroed. For a real view name the same
      // failure ends the call.
      if (st && std::strncmp(viewName, "SELECT ", 7) != 0) {
        Status = st;
        return st;
      }
      std::memset(g->linkMatchSavedCopy, 0, sizeof g->linkMatchSavedCopy);
      if (st == 0) std::memcpy(g->linkMatchSavedCopy, &oid, std::min(sizeof oid, sizeof g->linkMatchSavedCopy));
    }
  }
  // Marks from an earlier call must not carry over to reused keys, so this is sized and zeroed on
  // both paths.
  entry->used.assign(entry->keys.size(), 0);
  entry->matchMode = kMatchWholeWord;
  entry->singleMatch = variant == kKeywordMatching;
  if (!callProperties.empty()) {
    char value[kSessionTextSlotSize];
    if (GetPropertyValue(properties, "MatchText=", value)) {
      // Only the beginning is compared, without regard to case: "Starts" and "StartsWith" both
      // select kMatchStarts. An unknown word leaves whole-word matching in place.
      if (strncasecmp(value, "Starts", 6) == 0) entry->matchMode = kMatchStarts;
      else if (strncasecmp(value, "Ends", 4) == 0) entry->matchMode = kMatchEnds;
      else if (strncasecmp(value, "Substr", 6) == 0) entry->matchMode = kMatchSubstring;
      entry->replaceExtra = GetPropertyValue(properties, "ReplaceExtra=", value) &&
                            strcasecmp(value, "Yes") == 0;
    }
    if (GetPropertyValue(properties, "SingleMatch=", value) && strcasecmp(value, "Yes") == 0)
      entry->singleMatch = 1;
  }

  // The passes.
  Status = 0;
  // The passes run with record caching on and text merging off; the merge and the commit this
  // holds back are done once, after the last pass, if the caller's own settings ask for them.
  WORD savedCache = item->CacheRecords;
  WORD savedMerge = item->AutoMergeText;
  item->CacheRecords = 1;
  item->AutoMergeText = 0;
  WORD passStatus = 0;
  for (int pass = 0; pass < kMostPasses; ++pass) {
    state->RepeatPass = 0;
    AlterRichText(action::kLinkMatching, variant, 0, 0, 0, fieldName2, keywords.get(), nullptr,
                  nullptr);
    // Kept aside because the tidy pass below reports through Status as well and would hide the
    // error of a matching pass.
    passStatus = Status;
    if (passStatus || !state->RepeatPass || entry->singleMatch) break;
  }
  item->AutoMergeText = savedMerge;
  if (variant != kKeywordMatching && savedMerge && !passStatus)
    AlterRichText(action::kPassthruTidy, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  item->CacheRecords = savedCache;
  // A caller that had CacheRecords on commits on its own; otherwise the changes held during the
  // passes are written here.
  if (variant != kKeywordMatching && savedCache == 0 && item->Modified) item->Commit();
  if (passStatus) Status = passStatus;

  // Keep the keys for the next call in this hour, or let them go.
  if (!reuse && item->CacheLinkMatching) {
    // An argument longer than its slot is stored cut and so fails the comparison next time, which
    // costs a rebuild and not a wrong match.
    g->linkMatchTime = now;
    std::snprintf(g->linkMatchKey1, sizeof g->linkMatchKey1, "%s", serverText ? serverText : "");
    std::snprintf(g->linkMatchKey2, sizeof g->linkMatchKey2, "%s", filePath);
    std::snprintf(g->linkMatchKey3, sizeof g->linkMatchKey3, "%s", viewName);
    std::snprintf(g->linkMatchKey4, sizeof g->linkMatchKey4, "%s", fieldName);
    std::snprintf(g->linkMatchKey5, sizeof g->linkMatchKey5, "%s", fieldName2 ? fieldName2 : "");
    std::memcpy(g->linkMatchSaved, g->linkMatchSavedCopy, sizeof g->linkMatchSaved);
  } else if (reuse) {
    s->CleanupCachedLinkMatching();
  }
  // Reached even when a pass set Status: the keys themselves were built completely, so a pass
  // error does not discard them.
  failed = false;

  if (variant == kKeywordMatching) {
    // size goes in as the buffer's capacity and comes back as the length written.
    WORD size = static_cast<WORD>(kSessionReturnBufferSize);
    TranslateTextForOutput(s, keywords.get(), static_cast<WORD>(std::strlen(keywords.get())),
                           s->returnBuffer, &size, 0);
    s->returnLength = size;
  }
  return Status;
}

WORD TolvaRTChunk::LinkMatching(const char* server, const char* filePath, const char* viewName,
                                const char* fieldName, const char* fieldName2,
                                const char* properties) {
  return LinkMatching(server, filePath, viewName, fieldName, fieldName2, properties,
                      kLinkMatchingVariant);
}

// KeywordMatching is written out below because it answers a text and not a status.
#define TOLVA_MATCHING_METHOD(Name, Variant)                                                   \
  WORD TolvaRTChunk::Name(const char* server, const char* filePath, const char* viewName,      \
                          const char* fieldName, const char* fieldName2,                       \
                          const char* properties) {                                            \
    return LinkMatching(server, filePath, viewName, fieldName, fieldName2, properties, Variant); \
  }
TOLVA_MATCHING_METHOD(AppendMatching, kAppendMatching)
TOLVA_MATCHING_METHOD(HighlightMatching, kHighlightMatching)
TOLVA_MATCHING_METHOD(InsertMatching, kInsertMatching)
TOLVA_MATCHING_METHOD(PopupMatching, kPopupMatching)
TOLVA_MATCHING_METHOD(ReplaceMatching, kReplaceMatching)
#undef TOLVA_MATCHING_METHOD

const char* TolvaRTChunk::KeywordMatching(const char* server, const char* filePath,
                                          const char* viewName, const char* fieldName,
                                          const char* fieldName2, const char* properties) {
  WORD answer = LinkMatching(server, filePath, viewName, fieldName, fieldName2, properties,
                             kKeywordMatching);
  // On success the caller gets the session's own buffer, to be read or copied before another call
  // on the session writes to it.
  if (answer || Status == ERR_LOCK_TIMEOUT) return nullptr;
  return session->returnBuffer;
}
