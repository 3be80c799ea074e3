// The parser's shared routines: dispatch from a start tag to its content parser, the repairs
// every element parser uses (retagging, trimming spaces, pruning empty elements, moving
// misplaced nodes), and the name/id check of the attribute checks.
#include "html/parser.h"

#include <cstring>

#include "html/attributes.h"
#include "html/lexer.h"
#include "html/memory.h"
#include "html/nodes.h"
#include "html/options.h"
#include "html/parser_internal.h"
#include "html/reports.h"
#include "html/styles.h"
#include "html/tags.h"

namespace html {

// Runs one content parser a level deeper. The depth is raised before the call and lowered after
// it, so it counts nested parsers and not siblings, and bounds the recursion on the call stack.
// With a limit of 400, a call made at depth 399 still parses and one made at depth 400 does not.
void ParseWith(html_lexer* lexer, html_node* node, int mode, ContentParser parser) {
  if (lexer->depth >= kMaxNestingDepth) {
    // Too deep: the element stays empty and what follows goes to the enclosing element. A
    // token pushed back for this element is dropped, so that no parser can wait on it.
    if (lexer->pushed && lexer->token) {
      html_node* t = lexer->token;
      // The lexer lets go of the token before it is freed below, so it is never left pointing at a
      // dead node.
      lexer->pushed = false;
      lexer->token = nullptr;
      ReportWarning(lexer, node, t, warn_discarding_unexpected);
      FreeNode(t);
    }
    return;
  }
  ++lexer->depth;
  parser(lexer, node, mode);
  --lexer->depth;
}

// Common entry from a start tag to its content. The parser comes from the tag's dictionary entry;
// an element with no tag, no parser, or written as self-closing gets no content here.
void ParseElementContent(html_lexer* lexer, html_node* node, int mode) {
  if (HasModel(node, model_empty)) {
    lexer->was_white = false;
    return;
  }
  // A space still owed from trimmed inline text has no meaning once a non-inline element begins,
  // so it is forgotten.
  if (!HasModel(node, model_inline)) lexer->insert_space = false;
  if (node->tag && node->tag->parser && node->type != node_start_end)
    ParseWith(lexer, node, mode, node->tag->parser);
}

// A true result means the node now belongs to the tree under element. On false nothing was done
// and the caller still has to place or free it.
bool KeepMiscNode(html_node* element, html_node* node) {
  switch (node->type) {
    case node_comment:
    case node_procins:
    case node_cdata:
    case node_section:
    case node_asp:
    case node_jste:
    case node_php:
      InsertNodeAtEnd(element, node);
      return true;
    default:
      return false;
  }
}

// Turns an element into another in place, keeping its links, content and attributes. The warning
// goes out before any field changes, so it still sees the old tag, and the implied element exists
// only to be named in that warning.
void RetagNode(html_lexer* lexer, html_node* node, const tag_def* tag) {
  html_node* shown = NewImpliedElement(lexer, tag->name);
  ReportWarning(lexer, node, shown, warn_obsolete_element);
  FreeNode(shown);
  node->was = node->tag;
  node->tag = tag;
  node->type = node_start;
  node->implicit = true;
  // The node owns its name string, so it gets a copy of the dictionary's name and the old string
  // is freed.
  char* name = DuplicateString(tag->name);
  MemFree(node->element);
  node->element = name;
}

bool IsPrunable(const html_node* element) {
  // Text is approved without looking at its length. A caller must pass only text it has already
  // found to be empty.
  if (element->type == node_text) return true;
  if (element->content) return false;
  const tag_def* t = element->tag;
  // The exceptions from here on keep empty elements that still matter: an anchor with attributes,
  // a paragraph when drop_empty_paras is off, and a span or font that is the only child of a div
  // or p.
  if (t == tag_a && element->attributes) return false;
  if (t == tag_p && !options.drop_empty_paras) return false;
  if ((t == tag_span || t == tag_font) && element->parent &&
      (element->parent->tag == tag_div || element->parent->tag == tag_p) && !element->prev &&
      !element->next)
    return false;
  if (!t || (t->model & model_row) || t == tag_applet || t == tag_object) return false;
  // An id or name can be the target of a link, so removing the element would break that link.
  if (FindNodeAttribute(element, "id") || FindNodeAttribute(element, "name")) return false;
  return true;
}

// May remove element from the tree, so callers should not use the pointer afterwards. Empty text
// goes without a warning; elements are reported first.
void PruneIfEmpty(html_lexer* lexer, html_node* element) {
  if (IsPrunable(element)) {
    if (element->type != node_text) ReportWarning(lexer, element, nullptr, warn_trim_empty_element);
    DiscardNode(element);
    return;
  }
  // Reached by an empty paragraph that IsPrunable kept, either because drop_empty_paras is off or
  // because it has an id or name. RetagNode leaves its attributes on the first of the two breaks.
  if (element->tag == tag_p && !element->content) {
    // An empty paragraph kept as two line breaks.
    RetagNode(lexer, element, tag_br);
    InsertNodeAfter(element, NewImpliedElement(lexer, "br"));
  }
}

namespace {

// The face must equal "monospace", while the style need only contain "monospace" or "background"
// somewhere, as in "font-family: monospace". Null attribute values count as no match.
bool Monospace(const html_node* element) {
  const html_attval* face = FindNodeAttribute(element, "face");
  const html_attval* style = FindNodeAttribute(element, "style");
  return (face && face->value && CompareStringsNoCase(face->value, "monospace") == 0) ||
         (style && style->value &&
          (ContainsNoCase(style->value, "monospace") || ContainsNoCase(style->value, "background")));
}

}  // namespace

// Starts with the element itself. Comparing the parser and not the tag covers every tag whose
// dictionary entry uses ParsePreElement.
bool InPreformatted(const html_node* element) {
  for (const html_node* p = element; p; p = p->parent)
    if (p->tag && (p->tag->parser == ParsePreElement || p->tag == tag_textarea)) return true;
  return false;
}

void TrimElementSpaces(html_lexer* lexer, html_node* element, bool endsWithBreak) {
  // Every white-space character of preformatted content is content.
  if (InPreformatted(element)) return;
  html_node* first = element->content;
  if (IsText(first)) {
    if (element->tag == tag_span || element->tag == tag_font) {
      // Leaves the function, so the trailing space of such an element is kept as well as the
      // leading one.
      if (Monospace(element)) return;
      TrimLeadingSpace(lexer, element, first);
    } else if (element->tag != tag_pre) {
      TrimLeadingSpace(lexer, element, first);
    }
  }
  // With a single text child, first and last are the same node and both ends are trimmed: " a "
  // becomes "a".
  html_node* last = element->last;
  if (IsText(last)) TrimEndSpace(lexer, element, last, endsWithBreak);
}

// Trimming moves offsets only; the lexer's buffer is not edited. A space that separates an inline
// element from what precedes it is handed to the outside, because dropping it would join two
// words.
void TrimLeadingSpace(html_lexer* lexer, html_node* element, html_node* text) {
  if (text->end <= text->start || lexer->buffer[text->start] != ' ' || InPreformatted(element)) return;
  if (HasModel(element, model_inline) && !HasModel(element, model_field)) {
    html_node* parent = element->parent;
    // At the start of a block there is nothing to separate, so the space is simply dropped. A
    // parent without a tag, such as a root, counts as a block here.
    bool firstInBlock = !element->prev && (!parent || !parent->tag || !HasModel(parent, model_inline) ||
                                           HasModel(parent, model_field));
    if (!firstInBlock) {
      // The space moves out in front of the element: it is the byte at the text's start.
      html_node* prev = element->prev;
      // Comments show nothing: the text before them decides.
      const html_node* shown = prev;
      while (shown && shown->type == node_comment) shown = shown->prev;
      if (IsText(shown) && shown->end > shown->start && lexer->buffer[shown->end - 1] == ' ') {
        // already ends in a space
      } else if (IsText(prev) && prev->end == text->start) {
        // When the two spans touch, the earlier text just grows over the space. With the buffer "a
        // c", prev 0 to 1 and text 1 to 3, prev becomes 0 to 2 and text 2 to 3.
        prev->end++;
      } else {
        html_node* space = NewNode();
        space->start = text->start;
        space->end = text->start + 1;
        InsertNodeBefore(element, space);
      }
    }
  }
  // Reached on each path above, including those where the space was not needed outside, so the
  // element's text loses it in all cases.
  text->start++;
}

// May discard last, so a caller has to read element->last again afterwards.
void TrimEndSpace(html_lexer* lexer, html_node* element, html_node* last, bool endsWithBreak) {
  if (!IsText(last) || last->end <= last->start || InPreformatted(element)) return;
  // Only a plain space is trimmed: a hard space is a visible character.
  const uint32_t width = 1;
  if (lexer->buffer[last->end - 1] != ' ') return;
  if (element->tag == tag_td || element->tag == tag_th) {
    // A cell keeps a lone space: it is all that holds the cell open.
    if (last->end - last->start > width) last->end -= width;
  } else if (element->tag != tag_br && !endsWithBreak) {
    last->end -= width;
    // Remembers that a space was taken away here; ParseElementContent cancels it when a non-inline
    // element follows.
    lexer->insert_space = true;
  }
  if (last->end <= last->start) PruneIfEmpty(lexer, last);
}

// The search begins at the parent, so an element never counts as its own ancestor. A null element
// gives false.
bool HasAncestorTag(const html_node* element, const tag_def* tag) {
  for (const html_node* p = element ? element->parent : nullptr; p; p = p->parent)
    if (p->tag == tag) return true;
  return false;
}

bool EndTagMatchesAncestor(const html_node* element, const html_node* node) {
  // Without this test an unknown end tag, whose tag is null, would match any ancestor that has no
  // tag either.
  if (!node->tag) return false;
  for (const html_node* p = element->parent; p; p = p->parent)
    if (p->tag == node->tag) return true;
  return false;
}

namespace {
// Unlike HasAncestorTag, this begins with the element itself, so it also works when called on the
// html element.
html_node* HtmlAbove(html_node* element) {
  for (html_node* p = element; p; p = p->parent)
    if (p->tag == tag_html) return p;
  return nullptr;
}
}  // namespace

// Takes over node on every path: it ends up either in the head or freed, and the caller must not
// free it again.
void MoveIntoHead(html_lexer* lexer, html_node* element, html_node* node) {
  if (node->type != node_start && node->type != node_start_end) {
    ReportWarning(lexer, element, node, warn_discarding_unexpected);
    FreeNode(node);
    return;
  }
  ReportWarning(lexer, element, node, warn_tag_not_allowed_in);
  html_node* head = nullptr;
  // Only direct children of the html element are searched, and the first head wins.
  if (html_node* html = HtmlAbove(element))
    for (html_node* c = html->content; c && !head; c = c->next)
      if (c->tag == tag_head) head = c;
  if (!head) {
    FreeNode(node);
    return;
  }
  // The node is linked before its content is parsed, so that checks which climb the parent links
  // already see the head above it.
  InsertNodeAtEnd(head, node);
  if (node->tag && node->tag->parser) ParseElementContent(lexer, node, mode_ignore_white);
}

void MoveDoctypeBeforeHtml(html_lexer* lexer, html_node* element, html_node* doctype) {
  ReportWarning(lexer, element, doctype, warn_doctype_after_tags);
  html_node* html = HtmlAbove(element);
  if (!html) {
    FreeNode(doctype);
    return;
  }
  InsertNodeBefore(html, doctype);
}

// Climbs from row itself and stops at the innermost table, so a nested table does not push the
// node out of the outer one. On false the node was not placed and still belongs to the caller.
bool MoveBeforeEnclosingTable(html_node* row, html_node* node) {
  for (html_node* t = row; t; t = t->parent)
    if (t->tag == tag_table) {
      InsertNodeBefore(t, node);
      return true;
    }
  return false;
}

bool HasJavaScriptType(const html_node* node) {
  // A node with no attributes counts as JavaScript. Otherwise a language or type value has to
  // contain the word in any case, as "text/javascript" does.
  if (!node->attributes) return true;
  for (const html_attval* a = node->attributes; a; a = a->next) {
    if (!a->attribute || !a->value) continue;
    if ((CompareStringsNoCase(a->attribute, "language") == 0 ||
         CompareStringsNoCase(a->attribute, "type") == 0) &&
        ContainsNoCase(a->value, "javascript"))
      return true;
  }
  return false;
}

bool IsDeclaredTag(const html_node* node) {
  // Text and elements without a dictionary entry also answer true; a known tag does so only if its
  // model has model_new.
  if (!node || !node->tag) return true;
  return (node->tag->model & model_new) != 0;
}

// The two values are compared with case, and a missing value counts as empty. The copy goes one
// way, from name to a missing id and only for XML output; an id without a name is left alone.
void CheckNameIdPair(html_lexer* lexer, html_node* node) {
  html_attval* name = FindNodeAttribute(node, "name");
  if (!name) return;
  html_attval* id = FindNodeAttribute(node, "id");
  if (id) {
    const char* a = id->value ? id->value : "";
    const char* b = name->value ? name->value : "";
    if (std::strcmp(a, b) != 0) ReportAttributeError(lexer, node, "name", attr_id_name_mismatch);
    return;
  }
  if (options.output_xml) AddNodeAttribute(node, "id", name->value ? name->value : "");
}

bool IsWhiteText(const html_lexer* lexer, const html_node* node) {
  if (node->type != node_text) return false;
  uint32_t n = NodeTextLength(node);
  // Only an empty text or exactly one space qualifies; a text of two spaces does not.
  return n == 0 || (n == 1 && lexer->buffer[node->start] == ' ');
}

html_node* InferNoindentList(html_lexer* lexer) {
  html_node* ul = NewImpliedElement(lexer, "ul");
  AddClassName(ul, "noindent");
  return ul;
}

// Finds the container an item without a parent list or table needs. When one is made, the current
// token is pushed back first so that it is read again as the container's content. A null result
// means nothing was pushed back and the caller still has to deal with node. The returned element
// is not yet linked into the tree.
html_node* InferContainer(html_lexer* lexer, const html_node* node, bool withTables) {
  if (HasModel(node, model_list)) {
    PushBackToken(lexer);
    return InferNoindentList(lexer);
  }
  const char* name = HasModel(node, model_deflist)                         ? "dl"
                     : withTables && HasModel(node, model_table | model_row) ? "table"
                                                                           : nullptr;
  if (!name) return nullptr;
  PushBackToken(lexer);
  return NewImpliedElement(lexer, name);
}

}  // namespace html
