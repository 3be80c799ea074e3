// The inline stack: inline elements left open across a block boundary are remembered by the
// lexer and handed out again, as implicit copies, at the start of the next block content.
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
  MemFree(e.element);
  FreeAttributeList(e.attributes);
  e = inline_entry{};
  if (lexer->istack_base > lexer->istack_size) lexer->istack_base = lexer->istack_size;
}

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
  e = inline_entry{node->tag, nullptr, nullptr};
  ++lexer->istack_size;  // counted first, so the copies below are always owned
  e.element = DuplicateString(node->element);
  e.attributes = CopyAttributeList(node->attributes);
}

void PopInlineElement(html_lexer* lexer, const html_node* node) {
  if (node && !Pushable(node)) return;
  if (node && node->tag == tag_a) {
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
  uint32_t n = lexer->istack_size > lexer->istack_base ? lexer->istack_size - lexer->istack_base : 0;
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

}  // namespace html
