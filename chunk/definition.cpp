#include "chunk/definition.h"

#include <cstring>
#include <new>
#include <strings.h>

chunkdef_info* ParseChunkDefinition(LSXLsiSession* session, chunkdef_info* parent, int unused,
                                    const char* text, void* parseArea) {
  (void)session;
  (void)parent;
  (void)unused;
  (void)parseArea;
  if (!text) return nullptr;
  while (*text == ' ') ++text;
  size_t n = std::strlen(text);
  while (n > 0 && text[n - 1] == ' ') --n;
  constexpr size_t kWordLength = sizeof kWholeItemDefinition - 1;
  if (n != kWordLength || strncasecmp(text, kWholeItemDefinition, kWordLength) != 0)
    return nullptr;
  auto* element = new (std::nothrow) chunkdef_info{};
  if (!element) return nullptr;
  element->relation = kRelationEverything;
  return element;
}

void FreeChunkDefinition(chunkdef_info* chain) {
  while (chain) {
    chunkdef_info* next = chain->next;
    delete[] chain->matchText;
    delete chain;
    chain = next;
  }
}

bool IsWholeItemDefinition(const chunkdef_info* chain) {
  return chain && chain->relation == kRelationEverything;
}
