#include "html/memory.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "html/options.h"
#include "platform/log.h"
#include "platform/status.h"

namespace html {

namespace {

// Each block is preceded by this header; the list holds every live block of the cleaner.
struct alignas(16) BlockHeader {
  BlockHeader* prev;
  BlockHeader* next;
  size_t size;
  uint32_t generation;
  uint32_t magic;
};
static_assert(sizeof(BlockHeader) % 16 == 0);
constexpr uint32_t kMagic = 0x48544D4Cu;  // "HTML"

BlockHeader* g_blocks = nullptr;
uint32_t g_generation = 1;
bool g_failed = false;
uint32_t g_failed_generation = 0;
size_t g_in_use = 0;
size_t g_peak = 0;
size_t g_limit = 0;
FILE* g_input_file = nullptr;

void* HeapAlloc(size_t n) { return std::malloc(n); }
void* HeapRealloc(void* p, size_t n) { return std::realloc(p, n); }
void HeapFree(void* p) { std::free(p); }
ParserAllocHooks g_hooks{HeapAlloc, HeapRealloc, HeapFree};

void Link(BlockHeader* h) {
  h->prev = nullptr;
  h->next = g_blocks;
  if (g_blocks) g_blocks->prev = h;
  g_blocks = h;
}

void Unlink(BlockHeader* h) {
  if (h->prev)
    h->prev->next = h->next;
  else
    g_blocks = h->next;
  if (h->next) h->next->prev = h->prev;
  h->prev = h->next = nullptr;
}

bool OverLimit(size_t adding) {
  return g_limit != 0 && (adding > g_limit || g_in_use > g_limit - adding);
}

BlockHeader* HeaderOf(void* block) {
  BlockHeader* h = reinterpret_cast<BlockHeader*>(static_cast<char*>(block) - sizeof(BlockHeader));
  if (h->magic != kMagic) {
    // A pointer that never came from this allocator: refuse rather than corrupt the heap.
    AddInLogMessageText("HTML cleaner: freeing a block it does not own", ERR_FAILURE);
    std::abort();
  }
  return h;
}

}  // namespace

void* ParserAlloc(size_t size) {
  if (size > (SIZE_MAX / 2) || OverLimit(size)) ParserFatalError("Out of memory!");
  void* raw = g_hooks.alloc(sizeof(BlockHeader) + size);
  if (!raw) ParserFatalError("Out of memory!");
  BlockHeader* h = static_cast<BlockHeader*>(raw);
  h->size = size;
  h->generation = g_generation;
  h->magic = kMagic;
  Link(h);
  g_in_use += size;
  if (g_in_use > g_peak) g_peak = g_in_use;
  return h + 1;
}

void* ParserRealloc(void* block, size_t size) {
  if (!block) return ParserAlloc(size);
  BlockHeader* h = HeaderOf(block);
  size_t old = h->size;
  if (size > (SIZE_MAX / 2) || (size > old && OverLimit(size - old)))
    ParserFatalError("Out of memory!");
  Unlink(h);
  void* raw = g_hooks.realloc(h, sizeof(BlockHeader) + size);
  if (!raw) {
    Link(h);  // the old block stays valid and owned
    ParserFatalError("Out of memory!");
  }
  h = static_cast<BlockHeader*>(raw);
  h->size = size;
  Link(h);
  g_in_use = g_in_use - old + size;
  if (g_in_use > g_peak) g_peak = g_in_use;
  return h + 1;
}

void MemFree(void* block) {
  if (!block) return;
  BlockHeader* h = HeaderOf(block);
  Unlink(h);
  g_in_use -= h->size;
  h->magic = 0;
  g_hooks.free(h);
}

void ParserFatalError(const char* message) {
  AddInLogMessageText("Fatal error: %s", ERR_FAILURE, message);
  g_failed = true;
  g_failed_generation = g_generation;
  ReleaseDictionaries();
  if (g_input_file) {
    std::fclose(g_input_file);
    g_input_file = nullptr;
  }
  throw ConversionAborted{};
}

void SetParserAllocHooks(const ParserAllocHooks* hooks) {
  g_hooks = hooks ? *hooks : ParserAllocHooks{HeapAlloc, HeapRealloc, HeapFree};
}

void SetParserMemoryLimit(size_t bytes) { g_limit = bytes; }
size_t ParserBytesInUse() { return g_in_use; }
size_t ParserPeakBytes() { return g_peak; }
void ResetParserPeak() { g_peak = g_in_use; }

void BeginConversion() {
  if (g_failed) ReleaseFailedConversion();
  ++g_generation;
  g_failed = false;
  g_input_file = nullptr;
}

bool ConversionFailed() { return g_failed; }
STATUS ConversionStatus() { return g_failed ? ERR_MEMORY : NOERROR; }

void ReleaseFailedConversion() {
  if (!g_failed) return;
  BlockHeader* h = g_blocks;
  while (h) {
    BlockHeader* next = h->next;
    if (h->generation == g_failed_generation) {
      Unlink(h);
      g_in_use -= h->size;
      h->magic = 0;
      g_hooks.free(h);
    }
    h = next;
  }
  g_failed = false;
}

void SetConversionInputFile(FILE* file) { g_input_file = file; }

uint32_t HashDictionaryName(const char* name, uint32_t buckets) {
  int32_t h = 0;
  for (const char* p = name; *p; ++p)
    h = static_cast<int32_t>(static_cast<signed char>(*p) + 31u * static_cast<uint32_t>(h));
  return static_cast<uint32_t>(h) % buckets;
}

char* DuplicateString(const char* text) {
  if (!text) return nullptr;
  size_t n = std::strlen(text);
  char* p = static_cast<char*>(ParserAlloc(n + 1));
  std::memcpy(p, text, n + 1);
  return p;
}

char* DuplicateSpan(const char* text, long n) {
  if (!text || n < 0) return nullptr;
  size_t len = 0;
  while (len < static_cast<size_t>(n) && text[len]) ++len;
  char* p = static_cast<char*>(ParserAlloc(len + 1));
  std::memcpy(p, text, len);
  p[len] = '\0';
  return p;
}

void CopyStringN(char* destination, const char* source, long n) {
  if (n < 0) {
    std::strcpy(destination, source);
    return;
  }
  // Never read past the source's terminator.
  size_t len = 0;
  while (len < static_cast<size_t>(n) && source[len]) ++len;
  std::memcpy(destination, source, len);
  if (len < static_cast<size_t>(n)) std::memset(destination + len, 0, static_cast<size_t>(n) - len);
}

void AppendString(char* destination, const char* source) { std::strcat(destination, source); }
void CopyString(char* destination, const char* source) { std::strcpy(destination, source); }
size_t StringLength(const char* text) { return text ? std::strlen(text) : 0; }

namespace {
int SignOfDifference(signed char a, signed char b) { return b < a ? 1 : -1; }
int FoldLower(int c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
}  // namespace

int CompareStrings(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (*a != *b) return SignOfDifference(*a, *b);
    if (!*a) return 0;
  }
}

int CompareStringsNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (FoldLower(static_cast<unsigned char>(*a)) != FoldLower(static_cast<unsigned char>(*b)))
      return SignOfDifference(*a, *b);
    if (!*a) return 0;
  }
}

int CompareStringsN(const char* a, const char* b, long n) {
  for (long i = 0; i < n; ++i, ++a, ++b) {
    if (*a != *b) return SignOfDifference(*a, *b);
    if (!*a) return 0;
  }
  return 0;
}

int CompareStringsNNoCase(const char* a, const char* b, long n) {
  for (long i = 0; i < n; ++i, ++a, ++b) {
    int ca = std::tolower(static_cast<unsigned char>(*a));
    int cb = std::tolower(static_cast<unsigned char>(*b));
    if (ca != cb) return SignOfDifference(*a, *b);
    if (!*a) return 0;
  }
  return 0;
}

int ContainsNoCase(const char* text, const char* part) {
  if (!text || !part) return 0;
  size_t n = std::strlen(part);
  for (const char* p = text; *p; ++p)
    if (CompareStringsNNoCase(p, part, static_cast<long>(n)) == 0) return 1;
  return n == 0 ? 1 : 0;
}

}  // namespace html
