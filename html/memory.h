// The cleaner's allocator and its text utilities.
//
// The cleaner allocates from the process heap through ParserAlloc/ParserRealloc/MemFree, not
// from the session's tracked memory. Every block carries a small header that links it into
// the list of the current conversion, so that a conversion that runs out of memory can be
// ended cleanly: ParserFatalError logs the failure, releases the dictionaries and the open
// input, marks the conversion failed (status 263) and unwinds to the entry point of the
// cleaner (parse, pass, printer) by throwing ConversionAborted. The entry points catch it and
// answer failure; the blocks the failed conversion left behind are released by
// FreeHtmlParser. Nothing continues with null memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/types.h"

namespace html {

// Thrown by the fatal path; caught by the cleaner's entry points (never escapes them).
struct ConversionAborted {};

void* ParserAlloc(size_t size);
void* ParserRealloc(void* block, size_t size);
void MemFree(void* block);

// Logs "Fatal error: <message>" with status 257, frees the dictionaries, closes the input file
// of the conversion, marks the conversion failed and throws ConversionAborted.
[[noreturn]] void ParserFatalError(const char* message);

// The allocation hook: where the raw memory comes from (the process heap by default). The
// session's tracked memory can be put here; a hook answering null makes the conversion fail.
struct ParserAllocHooks {
  void* (*alloc)(size_t);
  void* (*realloc)(void*, size_t);
  void (*free)(void*);
};
void SetParserAllocHooks(const ParserAllocHooks* hooks);  // null restores the heap

// A ceiling on the bytes the cleaner holds at once (0 = none); a request beyond it fails like
// an exhausted heap.
void SetParserMemoryLimit(size_t bytes);
size_t ParserBytesInUse();
// The most memory one conversion of an input of this many bytes is meant to hold at once: a
// fixed base and a constant per input byte. Tests and the fuzz target hold the cleaner to it.
constexpr size_t ParserMemoryBound(size_t inputBytes) { return (size_t{1} << 20) + 256 * inputBytes; }
size_t ParserPeakBytes();
void ResetParserPeak();

// Conversion state: a new conversion starts with InitHtmlParser(0).
void BeginConversion();
bool ConversionFailed();
STATUS ConversionStatus();  // 0, or 263 after the fatal path
// Frees every block the failed conversion still holds; called by FreeHtmlParser.
void ReleaseFailedConversion();
// The input file the current conversion opened (closed by the fatal path).
void SetConversionInputFile(FILE* file);

// Runs fn and answers true, or answers false when the conversion failed before or during it.
template <class F>
bool RunGuarded(F&& fn) {
  if (ConversionFailed()) return false;
  try {
    fn();
    return true;
  } catch (const ConversionAborted&) {
    return false;
  }
}

// Text utilities with fixed semantics.
// The hash bucket of a name in one of the dictionaries (tags, attributes, entities).
uint32_t HashDictionaryName(const char* name, uint32_t buckets);
char* DuplicateString(const char* text);
char* DuplicateSpan(const char* text, long n);
void CopyStringN(char* destination, const char* source, long n);
void AppendString(char* destination, const char* source);
void CopyString(char* destination, const char* source);
size_t StringLength(const char* text);
int CompareStrings(const char* a, const char* b);
int CompareStringsNoCase(const char* a, const char* b);
int CompareStringsN(const char* a, const char* b, long n);
int CompareStringsNNoCase(const char* a, const char* b, long n);
int ContainsNoCase(const char* text, const char* part);

}  // namespace html
