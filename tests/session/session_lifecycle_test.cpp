// The session object: start-up, the working folder, the registry of items, chunks and
// collections, re-initialisation, clean-up after errors and teardown with its leak report.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "startup/startup.h"
#include "platform/notes.h"
#include "session/caches.h"
#include "session/memory.h"
#include "session/session.h"
#include "support/test_env.h"

// Stand-ins for the classes that later parts of the library register on a session: each keeps
// its own link field and unregisters itself in its destructor, as the real classes do. They
// have names of their own (the library's classes are linked in too) and reach the session as
// the real types' pointers, which only the hooks below turn back.
class FakeItem {
 public:
  explicit FakeItem(LSXLsiSession* s, std::vector<std::string>* log, std::string name)
      : session(s), log_(log), name_(std::move(name)) {
    // Member initialisers run before the constructor body, so the link field is already null when
    // the session puts this object on its list.
    session->AddToRTITEMList(reinterpret_cast<TolvaRTItem*>(this));
  }
  // This runs both when a test deletes the object and when the session destroys it through its
  // hook. In the second case it calls back into the session, so the list changes while teardown is
  // working through it.
  ~FakeItem() {
    log_->push_back("item " + name_);
    session->RemoveFromRTITEMList(reinterpret_cast<TolvaRTItem*>(this));
  }
  LSXLsiSession* session;
  TolvaRTItem* nextItem = nullptr;

 private:
  std::vector<std::string>* log_;
  std::string name_;
};

class FakeChunk {
 public:
  FakeChunk(LSXLsiSession* s, std::vector<std::string>* log) : session(s), log_(log) {
    session->AddToRTCHUNKList(reinterpret_cast<TolvaRTChunk*>(this));
  }
  ~FakeChunk() {
    log_->push_back("chunk");
    session->RemoveFromRTCHUNKList(reinterpret_cast<TolvaRTChunk*>(this));
  }
  LSXLsiSession* session;
  TolvaRTChunk* nextChunk = nullptr;

 private:
  std::vector<std::string>* log_;
};

class FakeCollection {
 public:
  FakeCollection(LSXLsiSession* s, std::vector<std::string>* log) : session(s), log_(log) {}
  ~FakeCollection() {
    log_->push_back("collection");
    session->RemoveFromCOLLList(reinterpret_cast<TolvaCollection*>(this));
  }
  LSXLsiSession* session;
  TolvaCollection* nextCollection = nullptr;

 private:
  std::vector<std::string>* log_;
};

// Holds only the log, so that the zip hooks can note when they are called.
struct FakeZip {
  std::vector<std::string>* log;
};

namespace {

TolvaRTItem* As(FakeItem* f) { return reinterpret_cast<TolvaRTItem*>(f); }
TolvaRTChunk* As(FakeChunk* f) { return reinterpret_cast<TolvaRTChunk*>(f); }
TolvaCollection* As(FakeCollection* f) { return reinterpret_cast<TolvaCollection*>(f); }

// The hook lambdas capture nothing, so those without a log of their own reach the fixture's event
// list through this pointer. It is set only from SetUp to TearDown.
std::vector<std::string>* gEvents = nullptr;

class SessionLifecycle : public tolva_test::PlatformTest {
 protected:
  void SetUp() override {
    // The library's start-up installs the real hooks once, at the first session; do it now,
    // so that the stand-ins below replace them for this test and nothing later overwrites them.
    InstallLibraryHooks();
    // Saved after the installation above, so that TearDown puts the real hooks back and not empty
    // ones.
    saved_ = gSessionHooks;
    gEvents = &events_;
    // The hook returns the address of the link field, which lets the session both follow the list
    // and relink it when an object is removed.
    gSessionHooks.itemNext = [](TolvaRTItem* i) { return &reinterpret_cast<FakeItem*>(i)->nextItem; };
    gSessionHooks.destroyItem = [](TolvaRTItem* i) { delete reinterpret_cast<FakeItem*>(i); };
    gSessionHooks.chunkNext = [](TolvaRTChunk* c) { return &reinterpret_cast<FakeChunk*>(c)->nextChunk; };
    gSessionHooks.destroyChunk = [](TolvaRTChunk* c) { delete reinterpret_cast<FakeChunk*>(c); };
    gSessionHooks.collectionNext = [](TolvaCollection* c) {
      return &reinterpret_cast<FakeCollection*>(c)->nextCollection;
    };
    gSessionHooks.destroyCollection = [](TolvaCollection* c) { delete reinterpret_cast<FakeCollection*>(c); };
    nrt_test::CaptureMessages();
    // Tests count log lines, so lines from earlier work must not be among them.
    nrt_test::ClearLog();
  }
  void TearDown() override {
    gSessionHooks = saved_;
    gEvents = nullptr;
    // Also drops a routine that a test installed itself, so the next test does not call into it.
    OSSetMessageRoutine(nullptr);
  }

  std::vector<std::string> events_;

 private:
  SessionHooks saved_;
};

std::vector<std::string> LinesStartingWith(const std::string& prefix) {
  std::vector<std::string> out;
  // Searching backwards from position 0 can match only at the start of the line, which makes this
  // a prefix test.
  for (const std::string& l : nrt_test::LogLines())
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

TEST_F(SessionLifecycle, StartUpState) {
  auto s = std::make_unique<LSXLsiSession>();
  EXPECT_EQ(s->ready, 1);
  EXPECT_DOUBLE_EQ(s->version, 5.75);
  EXPECT_STREQ(s->programName, "Quarn");
  EXPECT_EQ(s->status, 0);
  EXPECT_EQ(s->extendedStatus, 0);
  EXPECT_EQ(s->itemList, nullptr);
  EXPECT_EQ(s->chunkList, nullptr);
  EXPECT_EQ(s->collectionList, nullptr);
  ASSERT_NE(s->globals, nullptr);
  EXPECT_EQ(s->globals->keepBlocksLocked, 1u);
  EXPECT_EQ(s->globals->oldMemoryModel, 0u);
  EXPECT_EQ(s->globals->charsetInfo, OSGetLMBCSCLS());
  EXPECT_EQ(s->globals->cacheList, nullptr);

  // Exactly one tracked block: a free one-segment block of the second handle kind.
  ASSERT_NE(s->globals->blockList, nullptr);
  // The block stays on the list although nobody holds it, so blocks counted and blocks in use
  // differ from the start.
  EXPECT_EQ(TrackedBlockCount(s.get()), 1u);
  EXPECT_EQ(TrackedBlocksInUse(s.get()), 0u);
  EXPECT_EQ(s->globals->blockList->size, 65406u);
  EXPECT_EQ(s->globals->blockList->kind, kMemKindHandle2);

  EXPECT_DOUBLE_EQ(gVersionNumber, 5.75);
  EXPECT_DOUBLE_EQ(gCompiledVersion, 5.75);
  EXPECT_STREQ(gShortBanner, "Quarn LSX V5.75");
  EXPECT_STREQ(gLongBanner, "Quarn LSX Version 5.75");

  // The start-up line is shown to the user and written to the log.
  std::string line = s->startupLine;
  EXPECT_EQ(line.rfind("Quarn LSX V5.75, ", 0), 0u) << line;
  // Start-up shows this one message and no other.
  EXPECT_EQ(nrt_test::Messages(), std::vector<std::string>{line});
  EXPECT_EQ(LinesStartingWith("Quarn LSX V5.75, ").size(), 1u);
}

TEST_F(SessionLifecycle, HostMessageRoutineGetsKindAndStyle) {
  // Static, so that the routine can reach it without a capture. It therefore outlives the test and
  // is emptied first in case the test is repeated in one process.
  static std::vector<std::pair<WORD, WORD>> calls;
  calls.clear();
  OSSetMessageRoutine([](WORD kind, const char*, WORD style) -> WORD {
    calls.emplace_back(kind, style);
    return 7;
  });
  LSXLsiSession* s = new LSXLsiSession;
  // Checked while the session is still alive, so the one call recorded comes from start-up and not
  // from teardown.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], std::make_pair(WORD(3), WORD(6)));
  delete s;
}

// Sets or removes an environment variable for the length of a scope, so that one case cannot
// affect the next. The name is kept as a pointer and must outlive the object, as a literal does.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied because the pointer from getenv may no longer be valid once the
    // variable is changed.
    if (const char* old = std::getenv(name)) old_ = old;
    // A null value removes the variable, which is a different case from setting it to an empty
    // string.
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    // With no value saved, the variable did not exist before, so it is removed and not left empty.
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The ini setting wins, then TEMP, then TMP, then /tmp/. An empty variable counts as not set, so
// TEMP="" with TMP="/t2/" gives "/t2/". The folder always ends in exactly one slash, and
// backslashes are turned round: e:\\x in the source becomes e:/x/.
TEST_F(SessionLifecycle, WorkingFolderOrder) {
  struct Case {
    const char* ini;  // $QuarnTempDirectory or null
    const char* temp;
    const char* tmp;
    const char* want;
  } cases[] = {
      {"/srv/q", "/t1", "/t2", "/srv/q/"},
      {"/srv/q///", nullptr, nullptr, "/srv/q/"},
      {"e:\\x", nullptr, nullptr, "e:/x/"},
      {nullptr, "/t1", "/t2", "/t1/"},
      {nullptr, "", "/t2/", "/t2/"},
      {nullptr, nullptr, "/t2", "/t2/"},
      {nullptr, "", "", "/tmp/"},
      {nullptr, nullptr, nullptr, "/tmp/"},
  };
  for (const Case& c : cases) {
    // The folder is worked out while the session is constructed, so the ini file and the variables
    // must be in place before that.
    folder_.SetIni(c.ini ? std::string("$QuarnTempDirectory=") + c.ini + "\n" : "");
    ScopedEnv temp("TEMP", c.temp);
    ScopedEnv tmp("TMP", c.tmp);
    ScopedEnv tmpdir("TMPDIR", nullptr);  // the system's setting comes after these
    auto s = std::make_unique<LSXLsiSession>();
    EXPECT_STREQ(gWorkingFolder, c.want) << (c.ini ? c.ini : "-") << " " << (c.temp ? c.temp : "-")
                                         << " " << (c.tmp ? c.tmp : "-");
    // The length is kept separately and has to include the closing slash.
    EXPECT_EQ(gWorkingFolderLength, std::strlen(c.want));
  }
}

TEST_F(SessionLifecycle, RegistryIsNewestFirstAndRemoveIgnoresStrangers) {
  auto s = std::make_unique<LSXLsiSession>();
  auto* a = new FakeItem(s.get(), &events_, "a");
  auto* b = new FakeItem(s.get(), &events_, "b");
  // New objects go to the front, so the list runs from b to a.
  EXPECT_EQ(s->itemList, As(b));
  EXPECT_EQ(b->nextItem, As(a));
  s->AddToRTITEMList(As(b));  // a second registration must not make a cycle
  EXPECT_EQ(s->itemList, As(b));
  EXPECT_EQ(b->nextItem, As(a));
  EXPECT_EQ(a->nextItem, nullptr);

  // Removing an object that is not (or no longer) on the list leaves the list alone.
  auto* c1 = new FakeChunk(s.get(), &events_);
  auto* c2 = new FakeChunk(s.get(), &events_);
  s->RemoveFromRTCHUNKList(As(c1));
  EXPECT_EQ(s->chunkList, As(c2));
  // The first removal took c1 off the list but did not destroy it. This second one must find
  // nothing, and so must the third, made by its destructor.
  s->RemoveFromRTCHUNKList(As(c1));
  EXPECT_EQ(s->chunkList, As(c2));
  EXPECT_EQ(c2->nextChunk, nullptr);
  delete c1;

  // The last object on the list goes first, so the link in b has to be cleared or it would point
  // at freed memory.
  delete a;  // the host may destroy objects first, in any order
  EXPECT_EQ(s->itemList, As(b));
  EXPECT_EQ(b->nextItem, nullptr);
  delete b;
  delete c2;
  EXPECT_EQ(s->itemList, nullptr);
  EXPECT_EQ(s->chunkList, nullptr);
}

// Items go first, then chunks, then collections, and within a list the newest goes first. The test
// keeps no pointers to the items and the chunk, because the session destroys what is registered on
// it.
TEST_F(SessionLifecycle, TeardownDestroysEveryRegisteredObjectInOrder) {
  auto* s = new LSXLsiSession;
  new FakeItem(s, &events_, "first");
  new FakeItem(s, &events_, "second");
  new FakeChunk(s, &events_);
  auto* coll = new FakeCollection(s, &events_);
  s->AddToCOLLList(As(coll));
  delete s;
  EXPECT_EQ(events_,
            (std::vector<std::string>{"item second", "item first", "chunk", "collection"}));
}

TEST_F(SessionLifecycle, TeardownReleasesOwnedStateBeforeTheMemory) {
  auto* s = new LSXLsiSession;
  // Counted with the session already running, so the final check asks that teardown leaves no more
  // handles than start-up had taken.
  size_t handlesBefore = nrt_test::LiveMemoryHandles();
  // Static, so that a lambda without captures can compare it with the session it is given.
  static LSXLsiSession* current;
  current = s;
  gSessionHooks.closeZipReader = [](zipstorage* z) -> STATUS {
    reinterpret_cast<FakeZip*>(z)->log->push_back("close zip");
    return NOERROR;
  };
  // This hook frees the package, so the close hook, which still reads it, must have run before.
  gSessionHooks.destroyZipPackage = [](zipstorage* z) {
    reinterpret_cast<FakeZip*>(z)->log->push_back("destroy zip");
    delete reinterpret_cast<FakeZip*>(z);
  };
  gSessionHooks.deleteLinkMatchEntry = [](LSXLsiSession*, linkmatch_info*) {
    gEvents->push_back("link matching");
  };
  gSessionHooks.cleanupRenderOptions = [](LSXLsiSession* session, RenderContext* options) {
    // The options block is still tracked memory while its contents are released.
    EXPECT_EQ(session, current);
    EXPECT_EQ(session->globals->cacheList, nullptr) << "caches go before the options";
    bool tracked = false;
    // The options block must still be on the list with a tag that is not empty. Contents released
    // after the memory was gone would be read from freed blocks.
    for (memblock_info* b = session->globals->blockList; b; b = b->next)
      if (b->data == options && b->tag[0]) tracked = true;
    EXPECT_TRUE(tracked);
    gEvents->push_back("render options");
  };
  s->globals->zipPackage = reinterpret_cast<zipstorage*>(new FakeZip{&events_});
  // Only the address matters. It makes the pointer non-null so that the hook is called, and
  // nothing reads what it points to.
  static char entry;
  s->globals->linkMatchEntry = reinterpret_cast<linkmatch_info*>(&entry);
  // Allocated as tracked memory, so the hook releases only what the options hold and the block
  // itself goes with the session's memory.
  s->globals->renderOptions = static_cast<RenderContext*>(TOLVA_ALLOC(s, 3000, 1));
  // Puts an entry in the cache, so that the check for an empty cache list in the hook above has
  // something to prove.
  s->CopyToCachedStuff(5, "X", "hello", 0);
  delete s;
  EXPECT_EQ(events_, (std::vector<std::string>{"close zip", "destroy zip", "link matching",
                                               "render options"}));
  EXPECT_LT(nrt_test::LiveMemoryHandles(), handlesBefore + 1);
}

TEST_F(SessionLifecycle, LeakReportListsExactlyTheBlocksStillHeld) {
  // Taken before the session exists, so the last check covers all the handles it acquired,
  // start-up included.
  size_t handlesBefore = nrt_test::LiveMemoryHandles();
  auto* s = new LSXLsiSession;
  void* kept1 = AllocPtr(s, 111, "/src/held.cpp", 40, 0);
  void* freed = AllocPtr(s, 222, "/src/gone.cpp", 40, 0);
  // The report gives the size of the block and not the size asked for: 70000 appears as 81920, and
  // 40 as 128.
  void* kept2 = AllocPtr(s, 333, "widgets.h", 70000, 0);
  ASSERT_TRUE(kept1 && freed && kept2);
  // A released block stays tracked for reuse but must not be reported as a leak.
  DeallocPtr(s, 1, "t", freed);
  nrt_test::ClearLog();
  delete s;
  std::vector<std::string> lines = LinesStartingWith("TolvaDeallocate all:");
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "TolvaDeallocate all: Freeing item of size 81920 allocated at line 333 in "
                       "file widgets.h",
                       "TolvaDeallocate all: Freeing item of size 128 allocated at line 111 in "
                       "file /src/held",
                   }));
  EXPECT_EQ(nrt_test::LiveMemoryHandles(), handlesBefore);
}

TEST_F(SessionLifecycle, DeallocateAllSummary) {
  auto s = std::make_unique<LSXLsiSession>();
  void* a = TOLVA_ALLOC(s.get(), 100, 0);
  TOLVA_FREE(s.get(), a);
  // The same size is asked for again, so the free block is reused instead of a new one being made.
  a = TOLVA_ALLOC(s.get(), 100, 0);
  TOLVA_FREE(s.get(), a);
  // The total is 65406 + 128 = 65534 bytes. Usage is 1 + 2 = 3 over 2 blocks, which gives the
  // average of 1.50.
  DeallocateAll(s.get());
  // The start-up block (used once) and a 128-byte block used twice.
  EXPECT_STREQ(s->messageArea,
               "TolvaDeallocate all: Total_size=65534 Total_usage=3 (max=2 with 128 bytes), "
               "total_blocks=2, average=1.50");
  // The session itself is still alive and is destroyed at the end of the test, so teardown also
  // has to cope with an empty block list.
  EXPECT_EQ(TrackedBlockCount(s.get()), 0u);
}

TEST_F(SessionLifecycle, OneSegmentBuffer) {
  auto s = std::make_unique<LSXLsiSession>();
  char* seg = s->GetOneSegBuffer();
  ASSERT_EQ(seg, s->globals->oneSegBuffer);
  // Fills all 65406 bytes, so there is no terminator inside the buffer and only the length passed
  // can limit a copy.
  std::memset(seg, 'x', 65406);
  std::vector<char> dest(65406, 0);
  // The largest length accepted is 65404, two below the size of the buffer. One more is refused
  // and the destination stays untouched.
  EXPECT_EQ(s->CopyFromOneSegBuffer(65405, dest.data()), 0);
  EXPECT_EQ(dest[0], 0);
  EXPECT_EQ(s->CopyFromOneSegBuffer(65404, dest.data()), 1);
  EXPECT_EQ(dest[65403], 'x');
  EXPECT_EQ(dest[65404], 0);
  // A length of 0 and a null destination are refused with 0 as well.
  EXPECT_EQ(s->CopyFromOneSegBuffer(0, dest.data()), 0);
  EXPECT_EQ(s->CopyFromOneSegBuffer(10, nullptr), 0);
}

// The last argument chooses how a note is counted: 1 adds one for each kind of feature found, 0
// adds the full number. With three tables counters[1] goes from 0 to 1, and then by 3 to 4.
TEST_F(SessionLifecycle, RenderingImprovedCountsOnceOrAll) {
  auto s = std::make_unique<LSXLsiSession>();
  DWORD counters[25] = {};
  EXPECT_EQ(s->RenderingImproved(0, nullptr, counters, 1), 0);
  gSessionHooks.countRenderingFeatures = [](NOTEHANDLE, const char*, DWORD counts[25]) -> STATUS {
    counts[1] = 3;  // three tables
    counts[4] = 1;
    return NOERROR;
  };
  EXPECT_EQ(s->RenderingImproved(8, nullptr, counters, 1), 1);
  EXPECT_EQ(counters[1], 1u);
  EXPECT_EQ(counters[4], 1u);
  EXPECT_EQ(s->RenderingImproved(8, nullptr, counters, 0), 1);
  EXPECT_EQ(counters[1], 4u);
  EXPECT_EQ(counters[0], 0u);
  // This hook finds nothing. The result depends on this note alone, although the counters still
  // hold the totals of the earlier calls.
  gSessionHooks.countRenderingFeatures = [](NOTEHANDLE, const char*, DWORD*) -> STATUS {
    return NOERROR;
  };
  EXPECT_EQ(s->RenderingImproved(8, nullptr, counters, 0), 0);
}

TEST_F(SessionLifecycle, ReinitialisationClearsWorkingValuesAndKeepsOwnedState) {
  auto s = std::make_unique<LSXLsiSession>();
  auto* item = new FakeItem(s.get(), &events_, "kept");
  s->CopyToCachedStuff(3, "C", "abc", 0);
  void* held = TOLVA_ALLOC(s.get(), 500, 0);
  // Kept to show that re-initialisation clears the block where it lies, so pointers to it stay
  // valid.
  sessionglobals_info* g = s->globals;
  g->chunkResult = 9;
  g->colorValue = 0xFF;
  std::strcpy(g->linkMatchKey1, "server");
  g->faceRemapCount = 3;
  g->faceRemapFrom[0] = 4;
  g->oneSegBuffer[100] = 'z';
  std::strcpy(s->returnBuffer, "text");
  s->returnLength = 4;
  DWORD blocks = TrackedBlockCount(s.get());

  folder_.SetIni("BrisalReleaseMemory=1\nBrisalOldMemoryModel=2\n");
  // The ini file is read again on this call, so changed settings take effect without a new
  // session.
  s->InitializeGlobalVariables();
  EXPECT_EQ(s->globals, g) << "the state block never moves";
  EXPECT_EQ(g->chunkResult, 0);
  EXPECT_EQ(g->colorValue, 0u);
  EXPECT_EQ(g->linkMatchKey1[0], 0);
  EXPECT_EQ(g->faceRemapCount, 0);
  EXPECT_EQ(g->faceRemapFrom[0], 0);
  EXPECT_EQ(g->oneSegBuffer[100], 0);
  EXPECT_EQ(s->returnBuffer[0], 0);
  EXPECT_EQ(s->returnLength, 0);
  // BrisalReleaseMemory is the opposite of this switch: 1 there turns it from 1 to 0.
  EXPECT_EQ(g->keepBlocksLocked, 0u);
  // The setting was 2 but the switch holds 1, so it records on or off and not the number.
  EXPECT_EQ(g->oldMemoryModel, 1u);
  EXPECT_EQ(s->itemList, As(item));
  EXPECT_EQ(s->LengthOfCachedStuff("C"), 3u);
  EXPECT_EQ(TrackedBlockCount(s.get()), blocks);
  // The block was handed out before the re-initialisation and is still released in the normal way
  // afterwards.
  TOLVA_FREE(s.get(), held);

  // Values of 0 or below leave the switches as they are.
  folder_.SetIni("BrisalReleaseMemory=0\nBrisalOldMemoryModel=-1\n");
  // Both switches keep what the first settings gave them, so a 0 in the ini file does not bring
  // back the start-up values.
  s->InitializeGlobalVariables();
  EXPECT_EQ(g->keepBlocksLocked, 0u);
  EXPECT_EQ(g->oldMemoryModel, 1u);
}

TEST_F(SessionLifecycle, CleanupAfterErrorDropsCachesAndLinkMatching) {
  auto s = std::make_unique<LSXLsiSession>();
  gSessionHooks.deleteLinkMatchEntry = [](LSXLsiSession*, linkmatch_info*) {
    gEvents->push_back("entry freed");
  };
  static char entry;
  sessionglobals_info* g = s->globals;
  g->linkMatchEntry = reinterpret_cast<linkmatch_info*>(&entry);
  std::strcpy(g->linkMatchKey2, "db.nsf");
  std::strcpy(g->linkMatchKey5, "Result");
  g->linkMatchTime = 12345;
  g->linkMatchCount = 7;
  g->linkMatchLock = 1;
  s->CopyToCachedStuff(4, "ActOnText", "text", 0);
  s->CopyToCachedStuff(4, "JSONresult", "json", 0);
  s->CleanupAfterError();
  // Compared before the session is destroyed, so the one release comes from the clean-up and not
  // from teardown.
  EXPECT_EQ(events_, std::vector<std::string>{"entry freed"});
  // The pointer has to be cleared once the entry is freed. Otherwise teardown would hand the same
  // entry to the hook a second time.
  EXPECT_EQ(g->linkMatchEntry, nullptr);
  EXPECT_EQ(g->linkMatchKey2[0], 0);
  EXPECT_EQ(g->linkMatchKey5[0], 0);
  EXPECT_EQ(g->linkMatchTime, 0);
  EXPECT_EQ(g->linkMatchCount, 0);
  EXPECT_EQ(g->linkMatchLock, 0);
  EXPECT_EQ(g->cacheList, nullptr);
  // Both cached texts were held in tracked blocks, and dropping the caches has to give those back
  // too.
  EXPECT_EQ(TrackedBlocksInUse(s.get()), 0u);
}

TEST_F(SessionLifecycle, HostAllocationMethods) {
  auto s = std::make_unique<LSXLsiSession>();
  // The last argument asks for zeroed memory, which the check of the tenth and last byte confirms.
  // The line and file come from the host's own code.
  auto* p = static_cast<char*>(s->TolvaAllocPtr(42, "host.bas", 10, 1));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[9], 0);
  EXPECT_EQ(TrackedBlocksInUse(s.get()), 1u);
  // The host passes only the pointer, without a line or file, and the block still leaves the count
  // of blocks in use.
  s->TolvaDeallocPtr(p);
  EXPECT_EQ(TrackedBlocksInUse(s.get()), 0u);
}

}  // namespace
