#include "platform/interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace {

// The table: blocks of slots, linked once and never freed, so the handler may walk them
// whatever the writers are doing. A slot holds null or one entry: the kind's letter, the
// path, a NUL, the backup's path (empty but for kReplaced) and a NUL.
constexpr long kBlockSlots = 1024;

struct Block {
  std::atomic<char*> slots[kBlockSlots];
  std::atomic<Block*> next{nullptr};
};

std::atomic<Block*> gFirst{nullptr};
// Set by the handler: an entry taken out meanwhile is not freed under its feet.
std::atomic<bool> gCleaning{false};

// The writers' side, under the mutex. Made once and never destroyed, so a guard that ends
// after the program's static objects still finds it.
struct Writers {
  std::mutex mutex;
  std::vector<Block*> blocks;  // blocks[i] holds slots i * kBlockSlots ...
  std::vector<long> free;      // slots to hand out, the lowest last
  long count = 0;
};

Writers& TheWriters() {
  static Writers* writers = new Writers;
  return *writers;
}

std::atomic<char*>& SlotAt(Writers& w, long slot) {
  return w.blocks[size_t(slot / kBlockSlots)]->slots[slot % kBlockSlots];
}

long Add(Leftover kind, std::string_view path, std::string_view backup, const char** made) {
  const size_t size = 1 + path.size() + 1 + backup.size() + 1;
  char* entry = static_cast<char*>(std::malloc(size));
  if (!entry) return -1;
  *made = entry;
  entry[0] = static_cast<char>(kind);
  if (!path.empty()) std::memcpy(entry + 1, path.data(), path.size());
  entry[1 + path.size()] = '\0';
  if (!backup.empty()) std::memcpy(entry + 2 + path.size(), backup.data(), backup.size());
  entry[size - 1] = '\0';
  Writers& w = TheWriters();
  std::lock_guard<std::mutex> lock(w.mutex);
  if (w.free.empty()) {
    Block* block = new (std::nothrow) Block();
    if (!block) {
      std::free(entry);
      return -1;
    }
    const long base = long(w.blocks.size()) * kBlockSlots;
    if (w.blocks.empty()) gFirst.store(block, std::memory_order_release);
    else w.blocks.back()->next.store(block, std::memory_order_release);
    w.blocks.push_back(block);
    for (long i = kBlockSlots - 1; i >= 0; --i) w.free.push_back(base + i);
  }
  const long slot = w.free.back();
  w.free.pop_back();
  SlotAt(w, slot).store(entry, std::memory_order_release);
  ++w.count;
  return slot;
}

void Remove(long slot) {
  char* entry;
  {
    Writers& w = TheWriters();
    std::lock_guard<std::mutex> lock(w.mutex);
    entry = SlotAt(w, slot).exchange(nullptr, std::memory_order_acq_rel);
    w.free.push_back(slot);
    --w.count;
  }
  if (!gCleaning.load(std::memory_order_acquire)) std::free(entry);
}

// ---- The handler's side: no locks, no allocation ----

const char* After(const char* text) {
  while (*text) ++text;
  return text + 1;
}

template <typename Visit>
void EachEntry(Visit visit) {
  for (Block* b = gFirst.load(std::memory_order_acquire); b; b = b->next.load(std::memory_order_acquire))
    for (std::atomic<char*>& slot : b->slots)
      if (const char* entry = slot.load(std::memory_order_acquire)) visit(entry[0], entry + 1);
}

// What getdents64(2) gives for each name.
struct DirectoryRecord {
  uint64_t inode;
  int64_t next;
  unsigned short length;
  unsigned char type;
  char name[1];
};

// Deeper than this a scratch tree is not followed (the handler's stack holds a listing
// buffer per level).
constexpr int kTreeDepth = 24;

// Removes the name `name` in the folder `parent` (a descriptor), a folder with all it holds:
// each name is unlinked, a folder is opened (never through a link) and emptied first. The
// listing is read again until a pass finds nothing, as names removed meanwhile may move
// those not yet read.
void RemoveTreeAt(int parent, const char* name, int depth) {
  if (::unlinkat(parent, name, 0) == 0 || (errno != EISDIR && errno != EPERM)) return;
  const int folder = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return;
  if (depth < kTreeDepth) {
    alignas(DirectoryRecord) char listing[2048];
    for (int pass = 0; pass < 64; ++pass) {
      bool found = false;
      ::lseek(folder, 0, SEEK_SET);
      for (long n; (n = ::syscall(SYS_getdents64, folder, listing, sizeof listing)) > 0;) {
        for (long at = 0; at < n;) {
          const auto* record = reinterpret_cast<const DirectoryRecord*>(listing + at);
          at += record->length;
          const char* entry = record->name;
          if (entry[0] == '.' && (entry[1] == 0 || (entry[1] == '.' && entry[2] == 0))) continue;
          found = true;
          RemoveTreeAt(folder, entry, depth + 1);
        }
      }
      if (!found) break;
    }
  }
  ::close(folder);
  ::unlinkat(parent, name, AT_REMOVEDIR);
}

void RemoveAll() {
  // Files first (and replaced files put back), then the scratch trees, then the folders,
  // which are empty only then; a folder inside another made one goes in an earlier pass than
  // its parent.
  EachEntry([](char kind, const char* path) {
    if (kind == static_cast<char>(Leftover::kFile)) {
      ::unlink(path);
    } else if (kind == static_cast<char>(Leftover::kReplaced)) {
      const char* backup = After(path);
      ::rename(backup, path);
      // Still there when the backup and the target were one file (the rename did nothing).
      ::unlink(backup);
    }
  });
  EachEntry([](char kind, const char* path) {
    if (kind == static_cast<char>(Leftover::kTree)) RemoveTreeAt(AT_FDCWD, path, 0);
  });
  for (int pass = 0; pass < 256; ++pass) {
    bool removed = false;
    EachEntry([&](char kind, const char* path) {
      if (kind == static_cast<char>(Leftover::kFolder) && ::rmdir(path) == 0) removed = true;
    });
    if (!removed) break;
  }
}

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Set once, before the handler is installed.
std::atomic<bool> gClosedPipeFailsTheWrite{false};
// Once the command's change is made: the handler notes the signal (gNoted) and returns.
std::atomic<bool> gKeepRunning{false};
std::atomic<int> gNoted{0};
std::atomic<bool> gArmed{false};

// The SIGPIPE of a write to a closed pipe or socket: the kernel sends it as kill(2) would
// (SI_USER), naming the process that wrote, which is this one. Another process's kill names
// itself (or nobody, from outside our pid namespace); tgkill and sigqueue have codes of their
// own.
bool FromAClosedPipe(const siginfo_t* info) {
  if (!info) return false;
  if (info->si_code == SI_KERNEL) return true;
  return info->si_code == SI_USER && info->si_pid == ::getpid();
}

std::atomic<size_t> gTerminalLine{0};

void EraseTerminalLine() {
  size_t left = gTerminalLine.exchange(0, std::memory_order_acq_rel);
  if (left == 0) return;
  static const char kBlanks[64] = "                                                               ";
  ssize_t ignored = ::write(STDERR_FILENO, "\r", 1);
  while (left > 0 && ignored >= 0) {
    const size_t n = left < sizeof kBlanks - 1 ? left : sizeof kBlanks - 1;
    ignored = ::write(STDERR_FILENO, kBlanks, n);
    left -= n;
  }
  ignored = ::write(STDERR_FILENO, "\r", 1);
  (void)ignored;
}

void OnSignal(int signal, siginfo_t* info, void*) {
  const int saved = errno;
  if (signal == SIGPIPE && gClosedPipeFailsTheWrite.load(std::memory_order_relaxed) &&
      FromAClosedPipe(info)) {
    errno = saved;
    return;
  }
  if (gKeepRunning.load(std::memory_order_acquire)) {
    int none = 0;
    gNoted.compare_exchange_strong(none, signal, std::memory_order_acq_rel);
    errno = saved;
    return;
  }
  gCleaning.store(true, std::memory_order_release);
  EraseTerminalLine();
  RemoveAll();
  // The signal again, with its default action: it is blocked while the handler runs, so it
  // ends the process as the handler returns, and the exit status names it.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  ::raise(signal);
  errno = saved;
}

}  // namespace

void SetTerminalLineOnSignal(size_t columns) { gTerminalLine.store(columns, std::memory_order_release); }

void RemoveLeftoversOnSignals(ClosedPipe closedPipe) {
  gClosedPipeFailsTheWrite.store(closedPipe == ClosedPipe::kFailsTheWrite, std::memory_order_relaxed);
  struct sigaction action {};
  action.sa_sigaction = OnSignal;
  // A call the handler interrupted goes on where the handler returns (a signal only noted once
  // the change is saved, the kernel's SIGPIPE): a write waiting for a full pipe then still
  // writes what it holds, rather than failing with EINTR and losing it.
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal : kSignals) sigaddset(&action.sa_mask, signal);
  for (int signal : kSignals) {
    struct sigaction before {};
    if (::sigaction(signal, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
}

LeftoverGuard& LeftoverGuard::operator=(LeftoverGuard&& other) noexcept {
  if (this != &other) {
    Forget();
    slot_ = other.slot_;
    entry_ = other.entry_;
    other.slot_ = -1;
    other.entry_ = nullptr;
  }
  return *this;
}

const char* LeftoverGuard::Backup() const { return entry_ ? After(entry_ + 1) : ""; }

LeftoverGuard::LeftoverGuard(std::string_view path, Leftover kind, std::string_view backup) {
  Set(path, kind, backup);
}

void LeftoverGuard::Set(std::string_view path, Leftover kind, std::string_view backup) {
  Forget();
  if (path.empty()) return;
  const char* entry = nullptr;
  slot_ = Add(kind, path, backup, &entry);
  if (slot_ >= 0) entry_ = entry;
}

void LeftoverGuard::Forget() {
  if (slot_ >= 0) Remove(slot_);
  slot_ = -1;
  entry_ = nullptr;
}

void ArmChangeCommit() { gArmed.store(true, std::memory_order_release); }
bool ChangeCommitArmed() { return gArmed.load(std::memory_order_acquire); }
void KeepRunningOnSignals() { gKeepRunning.store(true, std::memory_order_release); }
int NotedSignal() { return gNoted.load(std::memory_order_acquire); }

void ResetSignalsAfterChange() {
  gArmed.store(false, std::memory_order_release);
  gKeepRunning.store(false, std::memory_order_release);
  gNoted.store(0, std::memory_order_release);
}

SignalsHeld::SignalsHeld() {
  sigset_t held;
  sigemptyset(&held);
  for (int signal : kSignals) sigaddset(&held, signal);
  held_ = ::pthread_sigmask(SIG_BLOCK, &held, &before_) == 0;
}

SignalsHeld::~SignalsHeld() {
  if (held_) ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

void TestPausePoint(std::string_view point) {
  const char* named = std::getenv("TOLVA_TEST_PAUSE");
  if (named && point == named) ::raise(SIGSTOP);
}

bool TestFaultPoint(std::string_view point) {
  const char* named = std::getenv("TOLVA_TEST_FAULT");
  return named && point == named;
}

namespace nrt_test {
long LeftoverCount() {
  Writers& w = TheWriters();
  std::lock_guard<std::mutex> lock(w.mutex);
  return w.count;
}
}  // namespace nrt_test
