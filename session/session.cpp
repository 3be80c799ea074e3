/*
 * Runs a session's life from start-up to teardown. StartUp sets the plain fields, makes the
 * zero-filled state block, then builds the banners and resolves the working folder, which are
 * process-wide and rewritten by each start-up. Live objects hang on lists threaded through the
 * objects themselves, and the link fields are reached through gSessionHooks, so the hooks must be
 * set before an object is registered. The destructor destroys those objects first, then the
 * caches, the memory blocks and last the state block. That block may be null after a failed
 * allocation, so methods test it before use.
 */
#include "session/session.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>

#include "platform/files.h"
#include "platform/ini.h"
#include "platform/log.h"
#include "platform/memory.h"
#include "platform/nls.h"
#include "platform/status.h"
#include "session/caches.h"
#include "session/memory.h"
#include "session/messages.h"

double gVersionNumber = 0;
double gCompiledVersion = 0;
char gShortBanner[64] = "";
char gLongBanner[64] = "";
char gWorkingFolder[kWorkingFolderMax + 1] = "";
// Length without the terminator, at most kWorkingFolderMax.
WORD gWorkingFolderLength = 0;
SessionHooks gSessionHooks;

namespace {

// The start-up line is the short banner followed by this notice.
constexpr const char kNotice[] = "rich-text services for Notes databases";

// The earliest time point (all bits zero): the reset value of zeroTime.
constexpr TIMEDATE kMinimumTime = {{0, 0}};

// The state block, zero-filled. It holds two one-segment buffers: taken from calloc, its pages
// are the system's zero pages until something writes them, so a short run never touches them.
sessionglobals_info* NewSessionGlobals() {
  // calloc runs no constructor and free runs no destructor, so a member that needs either would
  // break this block.
  static_assert(std::is_trivially_default_constructible_v<sessionglobals_info> &&
                    std::is_trivially_destructible_v<sessionglobals_info>,
                "the state block is plain data");
  auto* g = static_cast<sessionglobals_info*>(std::calloc(1, sizeof(sessionglobals_info)));
  if (!g) return nullptr;
  g->keepBlocksLocked = 1;
  g->zeroTime = kMinimumTime;
  return g;
}

// Resets the state block's values and the session's text slots. `buffers`: the large work
// buffers are cleared too (a state block just made is zero already).
void ResetSessionState(LSXLsiSession* s, bool buffers);

// Forgets the cached link-matching keys, their time and count.
void ClearLinkMatchKeys(sessionglobals_info* g) {
  // Only the first byte of each key is cleared, enough to make it read as an empty string. The
  // lock is left alone here; CleanupCachedLinkMatching resets it.
  for (char* key : {g->linkMatchKey1, g->linkMatchKey2, g->linkMatchKey3, g->linkMatchKey4,
                    g->linkMatchKey5})
    key[0] = 0;
  g->linkMatchTime = 0;
  g->linkMatchCount = 0;
}

// Pushes `object` on the front of a list whose links live in the objects themselves.
template <typename T>
void PushFront(T*& head, T* object, T** (*next)(T*)) {
  // Without a link function the object is not registered, so the destructor will not destroy it
  // either.
  if (!object || !next) return;
  for (T* p = head; p; p = *next(p))
    if (p == object) return;  // already registered: a second link would make a cycle
  *next(object) = head;
  head = object;
}

// Walks the addresses of the links rather than the objects, so the head needs no special case. In
// A, B, C, removing B overwrites A's link with C. The removed object's own link is cleared, so it
// can be pushed again; an object that is not on the list changes nothing.
template <typename T>
void Unlink(T*& head, T* object, T** (*next)(T*)) {
  if (!object || !next) return;
  for (T** link = &head; *link; link = next(*link)) {
    if (*link == object) {
      *link = *next(object);
      *next(object) = nullptr;
      return;
    }
  }
}

// Destroys every object still on a list. The destroyer unlinks the object; should it not, the
// object is unlinked here so that teardown always ends.
template <typename T>
void DestroyAll(T*& head, void (*destroy)(T*), T** (*next)(T*)) {
  while (head) {
    T* first = head;
    // Without both functions the list can't be worked through, so it is dropped and its objects
    // are left as they are.
    if (!destroy || !next) {
      head = nullptr;
      return;
    }
    destroy(first);
    // When the destroyer has unlinked the object, head has moved on and the object is not read
    // again, so it may already be freed. A destroyer that leaves it linked must leave its memory
    // readable.
    if (head == first) head = *next(first);
  }
}

}  // namespace

// A folder of exactly kWorkingFolderMax characters is still accepted, because the array has one
// more byte for the terminator. The fallback gives a length of 5.
void ResolveWorkingFolder() {
  std::string folder = WorkingFolder();
  if (folder.size() > kWorkingFolderMax) {
    AddInLogMessageText("Working folder '%s' is longer than %d characters; using /tmp/", NOERROR,
                        folder.c_str(), static_cast<int>(kWorkingFolderMax));
    folder = "/tmp/";
  }
  std::memcpy(gWorkingFolder, folder.data(), folder.size());
  gWorkingFolder[folder.size()] = 0;
  gWorkingFolderLength = static_cast<WORD>(folder.size());
}

// False until a StartUp has filled the short banner. Each comparison must succeed before the next
// one moves further into the text, which keeps the reads within its terminator.
bool IsStartupLine(const char* text) {
  if (!text || !gShortBanner[0]) return false;
  const size_t banner = std::strlen(gShortBanner);
  return std::strncmp(text, gShortBanner, banner) == 0 && std::strncmp(text + banner, ", ", 2) == 0 &&
         std::strcmp(text + banner + 2, kNotice) == 0;
}

// Works before any StartUp because it uses the constants, not the banner variable. Its format must
// stay in step with the one in StartUp, or IsStartupLine will not recognise the result. A small
// buffer gets a cut but terminated line.
void FormatStartupLine(char* buffer, size_t size) {
  if (!buffer || !size) return;
  std::snprintf(buffer, size, "Quarn LSX V%4.2f, %s", kSessionVersion, kNotice);
}

void LSXLsiSession::StartUp() {
  extendedStatus = 0;
  status = 0;
  ready = 0;
  version = kSessionVersion;
  returnLength = 0;
  returnBuffer[0] = 0;
  startupLine[0] = 0;
  messageArea[0] = 0;
  textSlot2[0] = 0;
  textSlot3[0] = 0;
  std::memset(programName, 0, sizeof programName);
  std::memcpy(programName, "?????", 6);  // until start-up names the program
  renderCount = 0;
  renderCountLarge = 0;
  // The list heads and globals are overwritten, not released, so StartUp expects a session that
  // owns nothing yet.
  itemList = nullptr;
  chunkList = nullptr;
  collectionList = nullptr;
  reserved = 0;
  globals = NewSessionGlobals();
  if (globals) ResetSessionState(this, false);

  gVersionNumber = kSessionVersion;
  std::snprintf(programName, sizeof programName, "%s", kProgramName);
  std::snprintf(gShortBanner, sizeof gShortBanner, "Quarn LSX V%4.2f%s", gVersionNumber, "");
  std::snprintf(gLongBanner, sizeof gLongBanner, "Quarn LSX Version %4.2f%s", gVersionNumber, "");

  // Must follow ResetSessionState, which blanks this slot, and the short banner, which it is built
  // from.
  std::snprintf(startupLine, sizeof startupLine, "%s, %s", gShortBanner, kNotice);
  ShowUserMessage(startupLine);
  AddInLogMessageText("%s", NOERROR, startupLine);

  gCompiledVersion = gVersionNumber;
  ResolveWorkingFolder();
  ready = 1;
}

// The lists are emptied before globals is tested, because objects can be registered even when the
// state block is missing.
LSXLsiSession::~LSXLsiSession() {
  const SessionHooks& h = gSessionHooks;
  DestroyAll(itemList, h.destroyItem, h.itemNext);
  DestroyAll(chunkList, h.destroyChunk, h.chunkNext);
  DestroyAll(collectionList, h.destroyCollection, h.collectionNext);
  if (!globals) return;

  if (globals->zipPackage) {
    zipstorage* package = globals->zipPackage;
    // Cleared before the hooks run, so code they call finds no package that is half closed. The
    // reader is closed before the package is destroyed.
    globals->zipPackage = nullptr;
    if (h.closeZipReader) h.closeZipReader(package);
    if (h.destroyZipPackage) h.destroyZipPackage(package);
  }
  CleanupCachedLinkMatching();
  CleanUpCachedStuff(nullptr);
  ForgetShownWarnings(this);
  if (globals->renderOptions) {
    RenderContext* options = globals->renderOptions;
    // The hook cleans up what the options hold while their block still exists; the block itself is
    // freed after it.
    if (h.cleanupRenderOptions) h.cleanupRenderOptions(this, options);
    TOLVA_FREE(this, options);
    globals->renderOptions = nullptr;
  }
  // The list of memory blocks starts in the state block, so this must come before globals is
  // freed.
  DeallocateAll(this);
  std::free(globals);
  globals = nullptr;
}

// Resets an existing state block, large buffers included, or makes a missing one, which is zero
// already. The object lists, status and version stay as they are. If the allocation fails, nothing
// changes.
void LSXLsiSession::InitializeGlobalVariables() {
  const bool fresh = !globals;
  if (!globals) {
    globals = NewSessionGlobals();
    if (!globals) return;
  }
  ResetSessionState(this, !fresh);
}

namespace {

// Needs a non-null globals. Fields are reset one by one, since blockList, zipPackage and
// renderOptions must keep what they hold.
void ResetSessionState(LSXLsiSession* s, bool buffers) {
  sessionglobals_info* g = s->globals;
  g->charsetInfo = OSGetLMBCSCLS();

  g->outputCharsetTable = 0;
  g->linkMatchEntry = nullptr;
  ClearLinkMatchKeys(g);
  g->queryResult1 = 0;
  g->queryResult2 = 0;
  g->queryWord = 0;
  g->engineFlag = 0;
  g->colorIndex = 0;
  g->faceRemapCount = 0;
  g->chunkResult = 0;
  g->chunkWord1 = 0;
  g->chunkWord2 = 0;
  g->chunkWord3 = 0;
  g->chunkLong1 = 0;
  g->currentProperties = nullptr;
  g->linkMatchResultFormula = 0;
  g->linkMatchOptionsFormula = 0;
  g->colorValue = 0;
  g->designDatabase = 0;
  g->lookupNote = 0;
  g->parsedColorIndex = 0;
  g->parsedColorValue = 0;
  g->engineCounter = 0;
  g->zeroTime = kMinimumTime;

  if (buffers) {
    std::memset(g->workBuffer, 0, sizeof g->workBuffer);
    std::memset(g->oneSegBuffer, 0, sizeof g->oneSegBuffer);
    std::memset(g->faceRemapFrom, 0, sizeof g->faceRemapFrom);
    std::memset(g->faceRemapTo, 0, sizeof g->faceRemapTo);
    std::memset(g->tableWork1, 0, sizeof g->tableWork1);
    std::memset(g->tableWork2, 0, sizeof g->tableWork2);
    std::memset(g->tableTexts, 0, sizeof g->tableTexts);
    std::memset(s->returnBuffer, 0, sizeof s->returnBuffer);
  }
  // The text slots are read up to their terminator (or their answered length).
  s->returnBuffer[0] = 0;
  s->returnLength = 0;
  std::memset(s->startupLine, 0, sizeof s->startupLine);
  std::memset(s->messageArea, 0, sizeof s->messageArea);
  std::memset(s->textSlot2, 0, sizeof s->textSlot2);
  std::memset(s->textSlot3, 0, sizeof s->textSlot3);

  // Each setting works one way: a value above zero switches the mode, while zero or less leaves it
  // as it was, so a reset does not undo an earlier switch.
  if (OSGetEnvironmentLong("BrisalReleaseMemory") > 0) g->keepBlocksLocked = 0;
  if (OSGetEnvironmentLong("BrisalOldMemoryModel") > 0) g->oldMemoryModel = 1;

  // A session that already has blocks gets no further one on a reset.
  if (!g->blockList) {
    // Start with one free one-segment block, ready for the first request (its storage is
    // zero-filled by the allocator and not touched here, so it stays free of a clear).
    if (memblock_info* b = TOLVA_ALLOC_BLOCK(s, static_cast<DWORD>(kOneSegment), 0))
      ReleaseUnwrittenBlock(s, b);
  }
}

}  // namespace

void LSXLsiSession::CleanupAfterError() {
  CleanupCachedLinkMatching();
  CleanUpCachedStuff(nullptr);
}

// Detaches the entry before the hook deletes it, so a nested or repeated call finds null and can't
// delete it twice.
void LSXLsiSession::CleanupCachedLinkMatching() {
  if (!globals) return;
  sessionglobals_info* g = globals;
  if (g->linkMatchEntry) {
    linkmatch_info* entry = g->linkMatchEntry;
    g->linkMatchEntry = nullptr;
    if (gSessionHooks.deleteLinkMatchEntry) gSessionHooks.deleteLinkMatchEntry(this, entry);
  }
  ClearLinkMatchKeys(g);
  g->linkMatchLock = 0;
}

// Adding an item twice has no effect. Items still listed when the session ends are destroyed with
// it.
void LSXLsiSession::AddToRTITEMList(TolvaRTItem* item) {
  PushFront(itemList, item, gSessionHooks.itemNext);
}
void LSXLsiSession::AddToRTCHUNKList(TolvaRTChunk* chunk) {
  PushFront(chunkList, chunk, gSessionHooks.chunkNext);
}
void LSXLsiSession::AddToCOLLList(TolvaCollection* collection) {
  PushFront(collectionList, collection, gSessionHooks.collectionNext);
}
void LSXLsiSession::RemoveFromRTITEMList(TolvaRTItem* item) {
  Unlink(itemList, item, gSessionHooks.itemNext);
}
void LSXLsiSession::RemoveFromRTCHUNKList(TolvaRTChunk* chunk) {
  Unlink(chunkList, chunk, gSessionHooks.chunkNext);
}
void LSXLsiSession::RemoveFromCOLLList(TolvaCollection* collection) {
  Unlink(collectionList, collection, gSessionHooks.collectionNext);
}

// The buffer belongs to the state block and is shared: callers must not free it, and
// InitializeGlobalVariables wipes an existing one.
char* LSXLsiSession::GetOneSegBuffer() { return globals ? globals->oneSegBuffer : nullptr; }

int LSXLsiSession::CopyFromOneSegBuffer(WORD length, void* destination) {
  // The longest copy is kOneSegment - 2 bytes; longer requests copy nothing rather than being cut.
  // No terminator is added.
  if (!globals || !destination || length == 0 || length >= kOneSegment - 1) return 0;
  std::memcpy(destination, globals->oneSegBuffer, length);
  return 1;
}

// Adds to the caller's counters without clearing them, so totals build up over several notes.
// Answers 1 when at least one feature was counted.
int LSXLsiSession::RenderingImproved(NOTEHANDLE note, const char* options, DWORD counters[25],
                                     int countOnce) {
  if (!note || !counters || !gSessionHooks.countRenderingFeatures) return 0;
  DWORD counts[25] = {};
  gSessionHooks.countRenderingFeatures(note, options, counts);
  int any = 0;
  for (int k = 0; k < 25; ++k) {
    if (!counts[k]) continue;
    // With a count of 7, the counter grows by 7, or by 1 when countOnce is set.
    counters[k] += countOnce ? 1 : counts[k];
    any = 1;
  }
  return any;
}

// A block from here goes back through TolvaDeallocPtr of the same session, as both pass this
// session to the allocator.
void* LSXLsiSession::TolvaAllocPtr(DWORD line, const char* file, DWORD size, int zero) {
  return AllocPtr(this, line, file, size, zero);
}

void LSXLsiSession::TolvaDeallocPtr(void* pointer) { TOLVA_FREE(this, pointer); }
