// The inline stack: inline elements left open across a block boundary are remembered by the
// lexer and handed out again, as implicit copies, at the start of the next block content.
#include <strings.h>

#include "html/lexer.h"
#include "html/memory.h"
#include "html/nodes.h"
#include "html/tags.h"

namespace html {

namespace {

bool Pushable(const html_node* node) {
  return node && node->tag && (node->tag->model & model_inline) &&
         !(node->tag->model & model_object);
}

void PopTop(html_lexer* lexer) {
  if (lexer->istack_size == 0) return;
  inline_entry& e = lexer->istack[--lexer->istack_size];
  // A carried link ends: an empty link still waiting keeps its id and name where it stands.
  if (e.carried) lexer->carried_original = nullptr;
  MemFree(e.element);
  FreeAttributeList(e.attributes);
  e = inline_entry{};
  if (lexer->istack_base > lexer->istack_size) lexer->istack_base = lexer->istack_size;
}

bool IsAnchorName(const html_attval* a) {
  return a->attribute && (strcasecmp(a->attribute, "id") == 0 || strcasecmp(a->attribute, "name") == 0);
}

bool HoldsAnchorName(const html_attval* list) {
  for (const html_attval* a = list; a; a = a->next)
    if (IsAnchorName(a)) return true;
  return false;
}

// Takes the id and name out of `list` (`names`), or everything else.
void DropAttributes(html_attval** list, bool names) {
  for (html_attval** p = list; *p;) {
    if (IsAnchorName(*p) == names) {
      html_attval* gone = *p;
      *p = gone->next;
      FreeAttributeRecord(gone);
    } else {
      p = &(*p)->next;
    }
  }
}

// The carried link's entry, or null.
inline_entry* CarriedEntry(html_lexer* lexer) {
  for (uint32_t i = lexer->istack_size; i-- > 0;)
    if (lexer->istack[i].carried) return &lexer->istack[i];
  return nullptr;
}

// Whether a replay makes a copy of the entry: a carried link without attributes left (its id
// and name lent to a copy) makes none.
bool Replayed(const inline_entry& e) { return !e.carried || e.attributes; }

}  // namespace

void PushInlineElement(html_lexer* lexer, const html_node* node) {
  if (!node || node->implicit || !Pushable(node)) return;
  if (node->tag != tag_font && IsInlineElementPushed(lexer, node)) return;
  if (lexer->istack_size >= kMaxInlineStack) return;
  if (lexer->istack_size >= lexer->istack_capacity) {
    uint32_t cap = lexer->istack_capacity ? lexer->istack_capacity * 2 : 12;
    lexer->istack = static_cast<inline_entry*>(ParserRealloc(lexer->istack, cap * sizeof(inline_entry)));
    lexer->istack_capacity = cap;
  }
  inline_entry& e = lexer->istack[lexer->istack_size];
  e = inline_entry{node->tag, nullptr, nullptr, false};
  ++lexer->istack_size;  // counted first, so the copies below are always owned
  e.element = DuplicateString(node->element);
  e.attributes = CopyAttributeList(node->attributes);
}

void PopInlineElement(html_lexer* lexer, const html_node* node) {
  if (node && !Pushable(node)) return;
  if (node && node->tag == tag_a) {
    // A stray end tag of a link no link on the stack answers ends nothing.
    if (!IsInlineElementPushed(lexer, node)) return;
    while (lexer->istack_size > 0) {
      bool wasA = lexer->istack[lexer->istack_size - 1].tag == tag_a;
      PopTop(lexer);
      if (wasA) break;
    }
    return;
  }
  PopTop(lexer);
}

bool IsInlineElementPushed(const html_lexer* lexer, const html_node* node) {
  if (!node || !node->tag) return false;
  for (uint32_t i = lexer->istack_size; i-- > 0;)
    if (lexer->istack[i].tag == node->tag) return true;
  return false;
}

uint32_t StartInlineReplay(html_lexer* lexer, html_node* node) {
  uint32_t n = 0;
  for (uint32_t i = lexer->istack_base; i < lexer->istack_size; ++i)
    if (Replayed(lexer->istack[i])) ++n;
  // Replays copy elements without reading input: past a budget in proportion to the input
  // read so far, open inline elements are no longer carried into new blocks.
  uint64_t budget = (lexer->input ? lexer->input->bytes_read / 2 : 0) + 4096;
  if (n > 0 && lexer->replayed + n > budget) return 0;
  if (n > 0) {
    lexer->replayed += n;
    lexer->replay_pos = static_cast<int32_t>(lexer->istack_base);
    lexer->replay_node = node;
  }
  return n;
}

html_node* NextReplayedInline(html_lexer* lexer) {
  if (lexer->replay_pos >= 0 && static_cast<uint32_t>(lexer->replay_pos) >= lexer->istack_size)
    lexer->replay_pos = -1;  // entries were popped meanwhile
  while (lexer->replay_pos >= 0 && !Replayed(lexer->istack[lexer->replay_pos]))
    if (static_cast<uint32_t>(++lexer->replay_pos) >= lexer->istack_size) lexer->replay_pos = -1;
  html_node* node;
  if (lexer->replay_pos < 0) {
    node = lexer->replay_node;
    lexer->replay_node = nullptr;
  } else {
    if (!lexer->replay_node && lexer->input) {
      lexer->line = static_cast<uint32_t>(lexer->input->line);
      lexer->column = static_cast<uint32_t>(lexer->input->column);
    }
    const inline_entry& e = lexer->istack[lexer->replay_pos];
    node = NewNode();
    node->type = node_start;
    node->implicit = true;
    node->tag = e.tag;
    node->start = node->end = lexer->txtstart;
    node->element = DuplicateString(e.element);
    node->attributes = CopyAttributeList(e.attributes);
    // A carried link's id and name go with one copy at a time (back when it stays empty).
    if (e.carried) DropAttributes(&lexer->istack[lexer->replay_pos].attributes, true);
    ++lexer->replay_pos;
    if (static_cast<uint32_t>(lexer->replay_pos) >= lexer->istack_size) lexer->replay_pos = -1;
  }
  // A pushed-back text waits behind the replay and stays the current token.
  if (!lexer->pushed) lexer->token = node;
  return node;
}

void StopInlineReplay(html_lexer* lexer) {
  lexer->replay_pos = -1;
  // The kept node belongs to the lexer until it is handed out.
  if (lexer->replay_node && !(lexer->pushed && lexer->token == lexer->replay_node))
    FreeNode(lexer->replay_node);
  lexer->replay_node = nullptr;
}

bool CarryLinkOverBlocks(html_lexer* lexer, html_node* link) {
  PopCarriedLink(lexer);
  const bool empty = !link->content;
  const bool named = HoldsAnchorName(link->attributes);
  html_attval* carried = CopyAttributeList(link->attributes);
  // A link that held words keeps its id and name: the copies link the words alone.
  if (!empty) DropAttributes(&carried, true);
  if (!carried || lexer->istack_size >= kMaxInlineStack) {
    FreeAttributeList(carried);
    return !empty || named;
  }
  if (lexer->istack_size >= lexer->istack_capacity) {
    uint32_t cap = lexer->istack_capacity ? lexer->istack_capacity * 2 : 12;
    lexer->istack = static_cast<inline_entry*>(ParserRealloc(lexer->istack, cap * sizeof(inline_entry)));
    lexer->istack_capacity = cap;
  }
  inline_entry& e = lexer->istack[lexer->istack_size];
  e = inline_entry{link->tag, nullptr, carried, true};
  ++lexer->istack_size;
  e.element = DuplicateString(link->element);
  if (empty && named) lexer->carried_original = link;
  return !empty || named;
}

bool IsLinkCarried(const html_lexer* lexer) {
  for (uint32_t i = lexer->istack_size; i-- > 0;)
    if (lexer->istack[i].carried) return true;
  return false;
}

void EndCarriedLinkCopy(html_lexer* lexer, html_node* copy) {
  const bool named = HoldsAnchorName(copy->attributes);
  if (copy->content) {
    if (named && lexer->carried_original) {
      DiscardNode(lexer->carried_original);
      lexer->carried_original = nullptr;
    }
    return;
  }
  if (named)
    if (inline_entry* e = CarriedEntry(lexer)) {
      html_attval* names = CopyAttributeList(copy->attributes);
      DropAttributes(&names, false);
      html_attval** tail = &e->attributes;
      while (*tail) tail = &(*tail)->next;
      *tail = names;
    }
  DiscardNode(copy);
}

void PopCarriedLink(html_lexer* lexer) {
  for (uint32_t i = lexer->istack_size; i-- > 0;) {
    if (!lexer->istack[i].carried) continue;
    while (lexer->istack_size > i) PopTop(lexer);
    return;
  }
}

}  // namespace html
