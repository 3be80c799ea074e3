/*
 * Reshapes a parsed node tree in place. The passes walk a sibling list through next and recurse
 * into content, so a caller hands them the document or the first node of a list. Where a step
 * frees or lifts a node, the place to resume is settled first, because the old node can no longer
 * be asked for its sibling. Passes also feed one another: ListToBlockquote marks its blockquotes
 * implicit, and BlockquoteToIndentedDiv converts only those, so it has to run second.
 * RunCleanupPass picks a pass by name and runs it under RunGuarded; the Word passes also need the
 * lexer, whose buffer holds the text that nodes refer to by start and end.
 */
#include "html/cleanup.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "html/lexer.h"
#include "html/memory.h"
#include "html/nodes.h"
#include "html/parser.h"
#include "html/presentation.h"
#include "html/reports.h"
#include "html/styles.h"
#include "html/tags.h"

namespace html {

namespace {

// Compares dictionary entries by address, not names; a null node answers false, which lets callers
// pass content, last or parent untested.
bool HasTag(const html_node* n, const tag_def* t) { return n && n->tag == t; }

bool IsEmptyText(const html_node* n) { return IsText(n) && n->end <= n->start; }

// Null both for a node without children and for one with several, since content and last are the
// same node only when there is exactly one.
const html_node* OnlyChild(const html_node* n) {
  return n && n->content && n->content == n->last ? n->content : nullptr;
}

bool EmptyOrBreak(const html_node* n) { return IsEmptyText(n) || HasTag(n, tag_br); }

// A font, span, div or p whose only child is an empty text or a br.
bool WrapsNothing(const html_node* n) {
  if (!(HasTag(n, tag_font) || HasTag(n, tag_span) || HasTag(n, tag_div) || HasTag(n, tag_p)))
    return false;
  const html_node* c = OnlyChild(n);
  return c && EmptyOrBreak(c);
}

// A div or p holding only a font or span that holds only an empty text or a br.
bool WrapsWrapperOfNothing(const html_node* n) {
  if (!(HasTag(n, tag_div) || HasTag(n, tag_p))) return false;
  const html_node* c = OnlyChild(n);
  if (!(HasTag(c, tag_font) || HasTag(c, tag_span))) return false;
  const html_node* g = OnlyChild(c);
  return g && EmptyOrBreak(g);
}

// The node owns its element name, so it gets a private copy of the dictionary's. Passing implicit
// as false leaves the flag as it was rather than clearing it.
void Retag(html_node* node, const tag_def* tag, bool implicit) {
  node->tag = tag;
  char* name = DuplicateString(tag->name);
  MemFree(node->element);
  node->element = name;
  if (implicit) node->implicit = true;
}

// An exact, case-sensitive match; an attribute that is absent or has no value equals nothing.
bool AttributeEquals(const html_node* node, const char* name, const char* value) {
  const html_attval* a = FindNodeAttribute(node, name);
  return a && a->value && std::strcmp(a->value, value) == 0;
}

// Removes lang and every x: attribute, and on td, th and tr the width and height as well.
void DropWordAttributes(html_node* node) {
  bool cell = node->tag == tag_td || node->tag == tag_tr || node->tag == tag_th;
  html_attval* a = node->attributes;
  while (a) {
    // Taken first because RemoveAttribute takes the current entry out of the chain.
    html_attval* next = a->next;
    const char* n = a->attribute ? a->attribute : "";
    if (std::strcmp(n, "lang") == 0 || std::strncmp(n, "x:", 2) == 0 ||
        (cell && (std::strcmp(n, "height") == 0 || std::strcmp(n, "width") == 0)))
      RemoveAttribute(node, a);
    a = next;
  }
}

// Replaces a span by its cleaned children; answers the node after it.
html_node* SpliceOutSpan(html_lexer* lexer, html_node* span) {
  html_node* after = span->next;
  // The children are cleaned while still inside the span: the caller resumes after it and would
  // not visit them once they are lifted.
  CleanWordHtml(lexer, span->content);
  html_node* ignored;
  ReplaceByChildren(span, &ignored);
  return after;
}

}  // namespace

int DecodeUtf8Sequence(const uint8_t* bytes, uint32_t* code) {
  // The longest sequence has five bytes after the first, so a bound of 6 never cuts one short. The
  // caller must know that the bytes the first one announces are readable.
  return DecodeUtf8Sequence(bytes, 6, code);
}

int DecodeUtf8Sequence(const uint8_t* bytes, size_t avail, uint32_t* code) {
  uint8_t b = bytes[0];
  int extra;
  uint32_t c;
  // The count of leading one bits gives the length, and the mask keeps the value bits of the first
  // byte. For C2 A0, extra is 1 and c starts as 2; the loop below then makes (2 << 6) | 0x20 =
  // 160.
  if ((b & 0xE0) == 0xC0) extra = 1, c = b & 0x1F;
  else if ((b & 0xF0) == 0xE0) extra = 2, c = b & 0x0F;
  else if ((b & 0xF8) == 0xF0) extra = 3, c = b & 0x07;
  else if ((b & 0xFC) == 0xF8) extra = 4, c = b & 0x03;
  else if ((b & 0xFE) == 0xFC) extra = 5, c = b & 0x01;
  else {
    *code = b;
    // A byte that can't start a sequence stands for itself, and 0 further bytes lets the caller
    // advance by one and carry on.
    return 0;
  }
  // With avail 2, a three-byte lead has extra 2 and is refused, while a two-byte lead has extra 1
  // and is read.
  if (static_cast<size_t>(extra) >= avail) {
    *code = b;
    return 0;
  }
  for (int i = 1; i <= extra; ++i) c = (c << 6) | (bytes[i] & 0x3F);
  *code = c;
  return extra;
}

// Takes the shortest form that holds the value and advances out past it; the caller provides the
// room. 160 is above 0x7F, so it becomes C0 | 2 and 80 | 0x20, that is C2 A0.
uint8_t* EncodeUtf8Sequence(uint8_t* out, uint32_t c) {
  if (c <= 0x7F) {
    *out++ = static_cast<uint8_t>(c);
  } else if (c <= 0x7FF) {
    *out++ = static_cast<uint8_t>(0xC0 | (c >> 6));
    *out++ = static_cast<uint8_t>(0x80 | (c & 0x3F));
  } else if (c <= 0xFFFF) {
    *out++ = static_cast<uint8_t>(0xE0 | (c >> 12));
    *out++ = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<uint8_t>(0x80 | (c & 0x3F));
  } else if (c <= 0x1FFFFF) {
    *out++ = static_cast<uint8_t>(0xF0 | (c >> 18));
    *out++ = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
    *out++ = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<uint8_t>(0x80 | (c & 0x3F));
  } else {
    *out++ = static_cast<uint8_t>(0xF8 | ((c >> 24) & 0x3));
    *out++ = static_cast<uint8_t>(0x80 | ((c >> 18) & 0x3F));
    *out++ = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
    *out++ = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<uint8_t>(0x80 | (c & 0x3F));
  }
  return out;
}

// *next receives the first lifted child, or the former next sibling when the element was empty, so
// a walk can continue with the children in their new place.
void ReplaceByChildren(html_node* element, html_node** next) {
  html_node* after = element->next;
  html_node* first = UnwrapElement(element);
  *next = first ? first : after;
}

// Lifts the grandchildren into element and frees the child between them. The child must be the
// only one: element's content and last are overwritten, and siblings of the child would drop out
// of the tree.
void AbsorbOnlyChild(html_node* element) {
  html_node* child = element->content;
  if (!child) return;
  html_node* grand = child->content;
  html_node* last = child->last;
  // The child is cut from its content here and from its neighbours below, so that FreeNode takes
  // this one node and not the grandchildren that were just moved.
  child->content = child->last = nullptr;
  element->content = grand;
  element->last = last;
  for (html_node* g = grand; g; g = g->next) g->parent = element;
  child->parent = child->prev = child->next = nullptr;
  FreeNode(child);
}

void CollapseNestedEmphasis(html_node* node) {
  while (node) {
    html_node* next = node->next;
    if ((HasTag(node, tag_b) && HasTag(node->parent, tag_b)) ||
        (HasTag(node, tag_i) && HasTag(node->parent, tag_i))) {
      // Resuming at the lifted children tests them against their new parent. In b > b > b the
      // middle one goes first, then the innermost finds the outer b as its parent and goes too.
      ReplaceByChildren(node, &next);
    } else if (node->content) {
      CollapseNestedEmphasis(node->content);
    }
    node = next;
  }
}

void UnwrapPlainDivs(html_node* node) {
  while (node) {
    html_node* next = node->next;
    // Only the first child has to be a p; whatever follows it in the div is lifted as well. A div
    // with attributes stays, since unwrapping would lose them.
    if (HasTag(node, tag_div) && !node->attributes && HasTag(node->content, tag_p)) {
      html_node* ignored;
      ReplaceByChildren(node, &ignored);
    } else if (node->content) {
      UnwrapPlainDivs(node->content);
    }
    node = next;
  }
}

void UnwrapRowGroups(html_node* node) {
  while (node) {
    html_node* next = node->next;
    if (node->tag && (node->tag->model & model_rowgroup)) {
      // The walk continues with the lifted rows, so tables nested in their cells are reached too.
      ReplaceByChildren(node, &next);
    } else if (node->content) {
      UnwrapRowGroups(node->content);
    }
    node = next;
  }
}

void ConvertBoldItalicToStrongEm(html_node* node) {
  for (; node; node = node->next) {
    if (HasTag(node, tag_b))
      Retag(node, tag_strong, false);
    else if (HasTag(node, tag_i))
      Retag(node, tag_em, false);
    if (node->content) ConvertBoldItalicToStrongEm(node->content);
  }
}

void ListToBlockquote(html_node* node) {
  for (; node; node = node->next) {
    // Children go first, so an inner list is already a blockquote when the outer one is converted,
    // and nested lists end up as directly nested blockquotes.
    if (node->content) ListToBlockquote(node->content);
    // A list whose single item was implied, not written, is taken as indentation. The item is
    // absorbed, so its content sits directly in the new blockquote.
    if (node->tag && node->tag->parser == ParseListElement && node->content &&
        node->content == node->last && node->content->implicit) {
      AbsorbOnlyChild(node);
      // The implicit mark is what BlockquoteToIndentedDiv looks for; blockquotes the author wrote
      // do not get it here.
      Retag(node, tag_blockquote, true);
    }
  }
}

void BlockquoteToIndentedDiv(html_node* node) {
  for (; node; node = node->next) {
    if (HasTag(node, tag_blockquote) && node->implicit) {
      int depth = 1;
      // Folds a chain of sole-child blockquotes into this node, counting levels. Three nested ones
      // give depth 3 and a single div with margin-left: 6em.
      while (node->content && node->content == node->last && HasTag(node->content, tag_blockquote)) {
        AbsorbOnlyChild(node);
        ++depth;
      }
      if (node->content) BlockquoteToIndentedDiv(node->content);
      Retag(node, tag_div, false);
      std::string style = "margin-left: " + std::to_string(2 * depth) + "em";
      AddStyleProperty(node, style.c_str());
    } else if (node->content) {
      BlockquoteToIndentedDiv(node->content);
    }
  }
}

// Removes breaks and empty wrappers at the end of cells, list items and the body, where they would
// only add blank space. It looks at the last child once per cell, so of two trailing breaks one
// remains.
void TrimTrailingBreaks(html_lexer* lexer, html_node* node) {
  while (node) {
    html_node* next = node->next;
    if ((HasTag(node, tag_td) || HasTag(node, tag_th)) && node->content) {
      html_node* last = node->last;
      if (HasTag(last, tag_br) || WrapsNothing(last) || WrapsWrapperOfNothing(last)) DiscardNode(last);
    } else {
      // A text of exactly one space between a br and a paragraph-model element is dropped; the br
      // stays, and the walk resumes at that element.
      if (HasTag(node, tag_br) && IsText(node->next) && NodeTextLength(node->next) == 1 &&
          lexer->buffer[node->next->start] == ' ' && node->next->next && node->next->next->tag &&
          (node->next->next->tag->model & model_paragraph)) {
        next = node->next->next;
        DiscardNode(node->next);
        node = next;
        continue;
      }
      if (HasTag(node, tag_li) && HasTag(node->last, tag_br)) DiscardNode(node->last);
      // Without a next sibling this is the body's last node, so discarding it also ends the walk
      // of this list.
      if (!node->next && HasTag(node->parent, tag_body) &&
          (EmptyOrBreak(node) || WrapsNothing(node) || WrapsWrapperOfNothing(node))) {
        DiscardNode(node);
        node = next;
        continue;
      }
    }
    if (node->content) TrimTrailingBreaks(lexer, node->content);
    node = next;
  }
}

namespace {

// Rows from each tr to the end of its run of tr siblings, computed once per sibling list.
long RowsFrom(std::unordered_map<const html_node*, long>& runs, const html_node* row) {
  auto it = runs.find(row);
  if (it != runs.end()) return it->second;
  const html_node* last = row;
  while (last->next) last = last->next;
  // Counts backwards from the last sibling, so one walk fills in the whole list: three rows get 3,
  // 2 and 1. Anything other than a tr, text included, resets the count. The map stays valid
  // because the pass changes attributes only and never adds or frees nodes.
  long run = 0;
  for (const html_node* n = last; n; n = n->prev) {
    run = HasTag(n, tag_tr) ? run + 1 : 0;
    runs[n] = run;
  }
  return runs[row];
}

void FixRowSpansIn(html_node* node, std::unordered_map<const html_node*, long>& runs) {
  for (; node; node = node->next) {
    if (HasTag(node, tag_td) || HasTag(node, tag_th)) {
      if (html_attval* span = FindNodeAttribute(node, "rowspan")) {
        long value = 0;
        if (span->value) {
          const char* p = span->value;
          bool negative = *p == '-';
          if (*p == '-' || *p == '+') ++p;
          // Reading stops once the value reaches a million, which keeps it below ten million and
          // clear of overflow. A missing or non-numeric value leaves 0, and the attribute is then
          // removed.
          for (; *p >= '0' && *p <= '9' && value < 1000000; ++p) value = value * 10 + (*p - '0');
          if (negative) value = -value;
        }
        if (value <= 1) {
          RemoveAttribute(node, span);
        } else {
          // Rows available from this one down, itself included. A rowspan of 5 with 3 rows left
          // becomes 3; with 1 left it is removed. A cell outside a tr counts 0 rows and loses it
          // too.
          long rows = HasTag(node->parent, tag_tr) ? RowsFrom(runs, node->parent) : 0;
          if (rows > value + 1) rows = value + 1;
          if (rows < value) {
            if (rows <= 1) {
              RemoveAttribute(node, span);
            } else {
              std::string v = std::to_string(rows);
              // The new string is made before the old one is freed, so the attribute never points
              // at freed memory.
              char* nv = DuplicateString(v.c_str());
              MemFree(span->value);
              span->value = nv;
            }
          }
        }
      }
    }
    if (node->content) FixRowSpansIn(node->content, runs);
  }
}

}  // namespace

void FixRowSpans(html_lexer*, html_node* node) {
  std::unordered_map<const html_node*, long> runs;
  FixRowSpansIn(node, runs);
}

// Deletes input elements but only unwraps forms, so the rest of a form's content stays in the
// document.
void DropFormControls(html_lexer* lexer, html_node* node) {
  while (node) {
    html_node* next;
    if (HasTag(node, tag_input)) {
      next = DiscardNode(node);
    } else if (HasTag(node, tag_form)) {
      next = UnwrapElement(node);
    } else {
      if (node->content) DropFormControls(lexer, node->content);
      next = node->next;
    }
    node = next;
  }
}

// The xmlns:o attribute on the html element is the sole test; CleanWordHtml removes it with the
// others, so a cleaned tree no longer answers true.
bool IsWordHtml(const html_node* document) {
  const html_node* html = FindHtmlElement(document);
  return html && FindNodeAttribute(html, "xmlns:o");
}

void HardSpacesToSpaces(html_lexer* lexer, html_node* node) {
  // Native (raw) text holds no UTF-8 hard spaces: the lexer wrote them as spaces already.
  if (lexer->input && lexer->input->encoding == enc_raw) return;
  for (; node; node = node->next) {
    if (IsText(node) && node->end > node->start) {
      uint8_t* b = reinterpret_cast<uint8_t*>(lexer->buffer);
      // Compacts the text within its own bytes: out never passes in, as a two-byte hard space
      // shrinks to one. For a, C2 A0, b at 10 to 14, the end moves to 13. The ranges can overlap,
      // hence memmove.
      uint32_t in = node->start, out = node->start;
      while (in < node->end) {
        uint32_t code;
        uint32_t n = static_cast<uint32_t>(DecodeUtf8Sequence(b + in, node->end - in, &code)) + 1;
        if (code == 160) {
          b[out++] = ' ';
        } else {
          std::memmove(b + out, b + in, n);
          out += n;
        }
        in += n;
      }
      node->end = out;
    }
    if (node->content) HardSpacesToSpaces(lexer, node->content);
  }
}

// Cleans one sibling list. The variable list holds the implied ul or pre being filled, so
// consecutive bullet or Code paragraphs gather in one element; another tagged node that reaches
// the end of the loop closes it, while plain text does not.
void CleanWordHtml(html_lexer* lexer, html_node* node) {
  html_node* list = nullptr;
  bool hardSpacesDone = false;
  while (node) {
    html_node* next = node->next;
    if (HasTag(node, tag_style) || HasTag(node, tag_meta) ||
        (HasTag(node, tag_link) && AttributeEquals(node, "rel", "File-List")) ||
        (HasTag(node, tag_p) && !node->content)) {
      node = DiscardNode(node);
      continue;
    }
    if (HasTag(node, tag_span)) {
      node = SpliceOutSpan(lexer, node);
      continue;
    }
    if (HasTag(node, tag_html)) {
      // An html element without xmlns:o stops the walk at once, leaving its content as it is.
      if (!FindNodeAttribute(node, "xmlns:o")) return;
      FreeNodeAttributes(node);
    }
    if (HasTag(node, tag_p) && AttributeEquals(node, "class", "MsoListBullet")) {
      RetagNode(lexer, node, tag_li);
      if (!HasTag(list, tag_ul)) {
        list = NewImpliedElement(lexer, "ul");
        // The list takes the paragraph's place before the paragraph is moved into it; the position
        // would be lost the other way round.
        InsertNodeBefore(node, list);
      }
      DropWordAttributes(node);
      CleanWordHtml(lexer, node->content);
      UnlinkNode(node);
      InsertNodeAtEnd(list, node);
      // Resumes behind the list, not at the saved next. Text lying between two bullets may be
      // visited again, but each round moves one paragraph out of this level, so the walk ends.
      node = list->next;
      continue;
    }
    if (HasTag(node, tag_p) && AttributeEquals(node, "class", "Code")) {
      html_node* lineEnd = NewLineBreakText(lexer);
      if (!hardSpacesDone) {
        // Every later node of this list is converted here, so once is enough.
        HardSpacesToSpaces(lexer, node);
        hardSpacesDone = true;
      }
      if (!HasTag(list, tag_pre)) {
        list = NewImpliedElement(lexer, "pre");
        InsertNodeBefore(node, list);
      }
      UnlinkNode(node);
      InsertNodeAtEnd(list, node);
      CleanWordHtml(lexer, node->content);
      html_node* ignored;
      // The paragraph itself disappears and a line end follows its content, so two Code paragraphs
      // a and b become two lines of a single pre.
      ReplaceByChildren(node, &ignored);
      InsertNodeAtEnd(list, lineEnd);
      node = list->next;
      continue;
    }
    if (node->tag) list = nullptr;
    if (IsElement(node)) DropWordAttributes(node);
    if (node->content) CleanWordHtml(lexer, node->content);
    node = next;
  }
}

void DropConditionalSections(html_lexer* lexer, html_node* node) {
  auto startsWith = [&](const html_node* n, const char* word) {
    size_t len = std::strlen(word);
    // The length test comes first because a node's text is a slice of the shared buffer with no
    // terminator of its own.
    return NodeTextLength(n) >= len && std::strncmp(lexer->buffer + n->start, word, len) == 0;
  };
  // The matching "endif" of every "if" section of this list, found in one pass.
  std::unordered_map<const html_node*, html_node*> ends;
  // A stack pairs each endif with the nearest open if: for if A, if B, endif 1, endif 2 it gives
  // B-1 and A-2. An endif with nothing open is not recorded.
  std::vector<const html_node*> open;
  for (html_node* n = node; n; n = n->next) {
    if (n->type != node_section) continue;
    if (startsWith(n, "if")) {
      open.push_back(n);
    } else if (startsWith(n, "endif") && !open.empty()) {
      ends[open.back()] = n;
      open.pop_back();
    }
  }
  while (node) {
    if (node->type == node_section) {
      if (startsWith(node, "if") && !startsWith(node, "if !vml")) {
        // Remove the section and everything up to its matching "endif". Without a matching
        // "endif" in this list only the section itself goes: the rest is not conditional.
        auto it = ends.find(node);
        if (it == ends.end()) {
          node = DiscardNode(node);
          continue;
        }
        // Read before the loop, which discards the endif node as well.
        html_node* after = it->second->next;
        for (html_node* n = node; n != after;) n = DiscardNode(n);
        node = after;
        continue;
      }
      if (startsWith(node, "if !vml")) {
        node = node->next;
        continue;
      }
      node = DiscardNode(node);
      continue;
    }
    if (node->content) DropConditionalSections(lexer, node->content);
    node = node->next;
  }
}

bool RunCleanupPass(html_lexer* lexer, html_node* document, const char* name) {
  if (!lexer || !document || !name) return false;
  std::string n = name;
  // A name has to be both here and in the chain below: one listed only here would run nothing and
  // still be accepted, one only below would be refused.
  static const char* const kNames[] = {"collapse-emphasis", "unwrap-divs", "unwrap-rowgroups",
                                       "strong-em", "list-to-blockquote", "blockquote-to-div",
                                       "trim-breaks", "fix-rowspans", "drop-form-controls",
                                       "word-2000", "drop-conditional", "clean-tree"};
  bool known = false;
  for (const char* k : kNames) known = known || n == k;
  if (!known) return false;
  return RunGuarded([&] {
    if (n == "collapse-emphasis") CollapseNestedEmphasis(document);
    else if (n == "unwrap-divs") UnwrapPlainDivs(document);
    else if (n == "unwrap-rowgroups") UnwrapRowGroups(document);
    else if (n == "strong-em") ConvertBoldItalicToStrongEm(document);
    else if (n == "list-to-blockquote") ListToBlockquote(document);
    else if (n == "blockquote-to-div") BlockquoteToIndentedDiv(document);
    else if (n == "trim-breaks") TrimTrailingBreaks(lexer, document);
    else if (n == "fix-rowspans") FixRowSpans(lexer, document);
    else if (n == "drop-form-controls") DropFormControls(lexer, document);
    else if (n == "word-2000") {
      // A document that is not Word HTML is left untouched, which does not count as a failure.
      if (IsWordHtml(document)) {
        DropConditionalSections(lexer, document);
        CleanWordHtml(lexer, document);
      }
    } else if (n == "drop-conditional") DropConditionalSections(lexer, document);
    else if (n == "clean-tree") CleanNodeTree(lexer, document);
  });
}

}  // namespace html
