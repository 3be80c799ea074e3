// Element parsers for block, inline, preformatted and text-only content.
#include "html/attributes.h"
#include "html/lexer.h"
#include "html/memory.h"
#include "html/nodes.h"
#include "html/options.h"
#include "html/parser.h"
#include "html/parser_internal.h"
#include "html/reports.h"
#include "html/styles.h"
#include "html/tags.h"

namespace html {

namespace {

bool ParentParsedAsList(const html_node* element) {
  return element->parent && element->parent->tag && element->parent->tag->parser == ParseListElement;
}

}  // namespace

void ParseBlockElement(html_lexer* lexer, html_node* element, int /*mode*/) {
  if (HasModel(element, model_empty)) return;
  if (element->tag == tag_form && HasAncestorTag(element, tag_form))
    ReportWarning(lexer, element, nullptr, warn_illegal_nesting);

  const bool objectBase = HasModel(element, model_object);
  const uint32_t savedBase = lexer->istack_base;
  if (objectBase) lexer->istack_base = lexer->istack_size;
  auto restoreBase = [&] {
    if (!objectBase) return;
    while (lexer->istack_size > lexer->istack_base) PopInlineElement(lexer, nullptr);
    lexer->istack_base = savedBase < lexer->istack_size ? savedBase : lexer->istack_size;
  };
  auto finish = [&](bool endsWithBreak) {
    TrimElementSpaces(lexer, element, endsWithBreak);
    restoreBase();
    PruneIfEmpty(lexer, element);
  };

  if (!HasModel(element, model_mixed)) StartInlineReplay(lexer, nullptr);
  int mode = mode_ignore_white;
  bool checkstack = true;
  html_node* node;
  while ((node = NextToken(lexer, mode))) {
    if (node->type == node_end && node->tag &&
        (node->tag == element->tag || node->tag == element->was)) {
      FreeNode(node);
      element->closed = true;
      finish(false);
      return;
    }
    if (node->tag == tag_html || node->tag == tag_head || node->tag == tag_body) {
      if (IsStartTag(node)) ReportWarning(lexer, element, node, warn_discarding_unexpected);
      FreeNode(node);
      continue;
    }
    if (node->type == node_end) {
      if (!node->tag) {
        ReportWarning(lexer, element, node, warn_discarding_unexpected);
        FreeNode(node);
        continue;
      }
      if (node->tag == tag_br) {
        node->type = node_start;
      } else if (node->tag == tag_p) {
        RetagNode(lexer, node, tag_br);
        InsertNodeAtEnd(element, node);
        InsertNodeAtEnd(element, NewImpliedElement(lexer, "br"));
        continue;
      } else if (EndTagMatchesAncestor(element, node)) {
        if (!HasModel(element, model_opt)) ReportWarning(lexer, element, node, warn_missing_endtag_before);
        PushBackToken(lexer);
        finish(false);
        return;
      } else if (lexer->exiled && HasModel(node, model_table)) {
        PushBackToken(lexer);
        finish(false);
        return;
      }
    }
    if (node->type == node_text) {
      if (options.enclose_block_text && !IsWhiteText(lexer, node)) {
        PushBackToken(lexer);
        html_node* p = NewImpliedElement(lexer, "p");
        InsertNodeAtEnd(element, p);
        ParseElementContent(lexer, p, mode_mixed);
        continue;
      }
      if (checkstack) {
        checkstack = false;
        if (!HasModel(element, model_mixed) && StartInlineReplay(lexer, node) > 0) continue;
      }
      InsertNodeAtEnd(element, node);
      lexer->versions &= ~version_html40_strict;
      mode = mode_mixed;
      continue;
    }
    if (KeepMiscNode(element, node)) continue;
    if (node->tag == tag_param) {
      if (HasModel(element, model_param) && IsStartTag(node)) {
        InsertNodeAtEnd(element, node);
      } else {
        ReportWarning(lexer, element, node, warn_discarding_unexpected);
        FreeNode(node);
      }
      continue;
    }
    if (node->tag == tag_area) {
      if (element->tag == tag_map && IsStartTag(node)) {
        InsertNodeAtEnd(element, node);
      } else {
        ReportWarning(lexer, element, node, warn_discarding_unexpected);
        FreeNode(node);
      }
      continue;
    }
    if (!node->tag) {
      ReportWarning(lexer, element, node, warn_discarding_unexpected);
      FreeNode(node);
      continue;
    }
    if (!HasModel(node, model_inline)) {
      if (!IsStartTag(node)) {
        ReportWarning(lexer, element, node, warn_discarding_unexpected);
        FreeNode(node);
        continue;
      }
      if (element->tag == tag_td || element->tag == tag_th) {
        if (HasModel(node, model_head)) {
          MoveIntoHead(lexer, element, node);
          continue;
        }
        if (html_node* implied = InferContainer(lexer, node, false)) {
          node = implied;
          lexer->exclude_blocks = true;
        }
        if (!HasModel(node, model_block)) {
          PushBackToken(lexer);
          finish(false);
          return;
        }
      } else if (!HasModel(node, model_block)) {
        if (!HasModel(element, model_opt) && !element->implicit)
          ReportWarning(lexer, element, node, warn_missing_endtag_before);
        if (HasModel(node, model_head)) {
          MoveIntoHead(lexer, element, node);
          continue;
        }
        PushBackToken(lexer);
        if (HasModel(node, model_list)) {
          if (ParentParsedAsList(element)) {
            finish(false);
            return;
          }
          node = InferNoindentList(lexer);
        } else if (HasModel(node, model_deflist)) {
          if (element->parent && element->parent->tag == tag_dl) {
            finish(false);
            return;
          }
          node = NewImpliedElement(lexer, "dl");
        } else if (HasModel(node, model_table | model_row)) {
          node = NewImpliedElement(lexer, "table");
        } else {
          finish(false);
          return;
        }
      } else if (lexer->exclude_blocks) {
        if (!HasModel(element, model_opt)) ReportWarning(lexer, element, node, warn_missing_endtag_before);
        PushBackToken(lexer);
        finish(false);
        return;
      }
    }
    if (IsStartTag(node)) {
      if (HasModel(node, model_inline)) {
        if (checkstack && !node->implicit) {
          checkstack = false;
          if (!HasModel(element, model_mixed) && StartInlineReplay(lexer, node) > 0) continue;
        }
        checkstack = false;
        mode = mode_mixed;
      } else {
        checkstack = true;
        mode = mode_ignore_white;
      }
      if (node->tag == tag_br) TrimElementSpaces(lexer, element, true);
      if (node->implicit) ReportWarning(lexer, element, node, warn_inserting_tag);
      InsertNodeAtEnd(element, node);
      ParseElementContent(lexer, node, mode_ignore_white);
      continue;
    }
    if (node->type == node_end && HasModel(node, model_inline)) PopInlineElement(lexer, node);
    ReportWarning(lexer, element, node, warn_discarding_unexpected);
    FreeNode(node);
  }
  if (!HasModel(element, model_opt)) ReportWarning(lexer, element, nullptr, warn_missing_endtag_for);
  finish(false);
}

void ParseInlineElement(html_lexer* lexer, html_node* element, int mode) {
  if (HasModel(element, model_empty)) return;
  if (element->tag == tag_a && !element->attributes) {
    // An anchor without attributes does nothing: its content goes to the enclosing element.
    ReportWarning(lexer, element->parent, element, warn_discarding_unexpected);
    DiscardNode(element);
    return;
  }
  const bool preformatted = mode == mode_preformatted;
  auto pushedHere = [&] {
    return HasModel(element, model_inline) && element->tag != tag_a && element->tag != tag_span;
  };
  // A copy of a link carried over blocks: when it ends it keeps or hands back the link's id
  // and name (an empty copy goes), and its end tag, or another link, ends the carried link.
  struct CarriedCopyEnd {
    html_lexer* lexer;
    html_node* copy;
    bool pop = false;
    ~CarriedCopyEnd() {
      if (!copy) return;
      EndCarriedLinkCopy(lexer, copy);
      if (pop) PopCarriedLink(lexer);
    }
  } carriedCopy{lexer, element->tag == tag_a && element->implicit && IsLinkCarried(lexer) ? element : nullptr};
  if (HasModel(element, model_block) || element->tag == tag_dt)
    StartInlineReplay(lexer, nullptr);
  else if (pushedHere())
    PushInlineElement(lexer, element);
  if (element->tag == tag_nobr)
    lexer->layout_usage |= 4;
  else if (element->tag == tag_font)
    lexer->layout_usage |= 8;
  if (!preformatted) mode = mode_mixed;

  auto endElement = [&] {
    if (!preformatted) TrimElementSpaces(lexer, element, false);
    PruneIfEmpty(lexer, element);
  };

  html_node* node;
  while ((node = NextToken(lexer, mode))) {
    if (IsEndTagOf(node, element)) {
      if (pushedHere()) PopInlineElement(lexer, node);
      carriedCopy.pop = true;
      FreeNode(node);
      if (!preformatted) TrimElementSpaces(lexer, element, false);
      element->closed = true;
      TrimElementSpaces(lexer, element, false);
      PruneIfEmpty(lexer, element);
      return;
    }
    if (node->type == node_start && node->tag && node->tag == element->tag && !node->implicit &&
        !element->implicit && IsInlineElementPushed(lexer, node) && HasModel(node, model_inline) &&
        node->tag != tag_a && node->tag != tag_font && node->tag != tag_big && node->tag != tag_small) {
      if (element->content && !node->attributes) {
        // <b>x<b>y: the second start tag was meant to close the first.
        ReportWarning(lexer, element, node, warn_coerce_to_endtag_19);
        node->type = node_end;
        PushBackToken(lexer);
        continue;
      }
      ReportWarning(lexer, element, node, warn_nested_emphasis);
    }
    if (node->type == node_text) {
      uint32_t n = NodeTextLength(node);
      bool spaceAfterBreak = n == 1 && lexer->buffer[node->start] == ' ' && element->last &&
                             element->last->tag == tag_br && lexer->was_white;
      if (n == 0 || spaceAfterBreak)
        FreeNode(node);
      else
        InsertNodeAtEnd(element, node);
      continue;
    }
    if (KeepMiscNode(element, node)) continue;
    if (node->tag == tag_html) {
      if (node->type == node_end) {
        PushBackToken(lexer);
        endElement();
        return;
      }
      if (IsStartTag(node)) ReportWarning(lexer, element, node, warn_discarding_unexpected);
      FreeNode(node);
      continue;
    }
    if (node->tag == tag_p && node->type == node_start &&
        (preformatted || element->tag == tag_dt || HasAncestorTag(element, tag_dt))) {
      node->tag = tag_br;
      char* name = DuplicateString("br");
      MemFree(node->element);
      node->element = name;
      TrimElementSpaces(lexer, element, true);
      InsertNodeAtEnd(element, node);
      continue;
    }
    if (!node->tag || node->tag == tag_param) {
      ReportWarning(lexer, element, node, warn_discarding_unexpected);
      FreeNode(node);
      continue;
    }
    if (node->type == node_end) {
      if (node->tag == tag_br) {
        node->type = node_start;
      } else if (node->tag == tag_p && !HasAncestorTag(element, tag_p)) {
        RetagNode(lexer, node, tag_br);
        TrimElementSpaces(lexer, element, true);
        InsertNodeAtEnd(element, node);
        continue;
      } else if (HasModel(node, model_inline) && node->tag != tag_a && !HasModel(node, model_object) &&
                 HasModel(element, model_inline)) {
        if (element->tag == tag_a) {
          // Inside an anchor an unmatched inline end tag is dropped.
          ReportWarning(lexer, element, node, warn_discarding_unexpected);
          FreeNode(node);
          continue;
        }
        if (pushedHere()) PopInlineElement(lexer, element);
        ReportWarning(lexer, element, node, warn_coerce_to_endtag);
        FreeNode(node);
        endElement();
        return;
      } else if (lexer->exiled && HasModel(node, model_table)) {
        PushBackToken(lexer);
        endElement();
        return;
      }
    }
    if (HasModel(node, model_heading) && HasModel(element, model_heading)) {
      if (node->tag == element->tag) {
        ReportWarning(lexer, element, node, warn_coerce_to_endtag);
        FreeNode(node);
      } else {
        ReportWarning(lexer, element, node, warn_missing_endtag_before);
        PushBackToken(lexer);
      }
      endElement();
      return;
    }
    if (node->type == node_start && node->tag == tag_a && !node->implicit &&
        (element->tag == tag_a || HasAncestorTag(element, tag_a))) {
      // Links do not nest: the open one ends before the next begins.
      carriedCopy.pop = true;
      PushBackToken(lexer);
      ReportWarning(lexer, element, node, warn_missing_endtag_before);
      endElement();
      return;
    }
    if (node->type == node_start && node->tag == tag_a && !node->implicit &&
        IsInlineElementPushed(lexer, node)) {
      if (node->attributes) {
        // The link carried over blocks ends where the next one begins.
        PopCarriedLink(lexer);
      } else {
        node->type = node_end;
        ReportWarning(lexer, element, node, warn_coerce_to_endtag_19);
        PopInlineElement(lexer, node);
        PushBackToken(lexer);
        continue;
      }
    }
    if ((node->tag == tag_center || node->tag == tag_div) && HasModel(element, model_heading)) {
      if (!IsStartTag(node)) {
        ReportWarning(lexer, element, node, warn_discarding_unexpected);
        FreeNode(node);
        continue;
      }
      ReportWarning(lexer, element, node, warn_tag_not_allowed_in);
      if (element->content) {
        // <h1>a<div>b: the heading ends; a copy of it inside the division takes the rest.
        InsertNodeAfter(element, node);
        html_node* copy = CloneElementNode(lexer, element);
        copy->parent = nullptr;
        InsertNodeAtEnd(node, copy);
        TrimElementSpaces(lexer, element, false);
        ParseElementContent(lexer, copy, mode);
        return;
      }
      WrapNodeIn(element, node);
      continue;
    }
    if (node->tag == tag_hr && HasModel(element, model_heading)) {
      ReportWarning(lexer, element, node, warn_tag_not_allowed_in);
      if (element->content) {
        InsertNodeAfter(element, node);
        html_node* copy = CloneElementNode(lexer, element);
        copy->parent = nullptr;
        InsertNodeAfter(node, copy);
        TrimElementSpaces(lexer, element, false);
        ParseElementContent(lexer, copy, mode);
        return;
      }
      InsertNodeBefore(element, node);
      continue;
    }
    if (node->tag == tag_hr && element->tag == tag_dt) {
      ReportWarning(lexer, element, node, warn_tag_not_allowed_in);
      html_node* dd = NewImpliedElement(lexer, "dd");
      if (element->content) {
        InsertNodeAfter(element, dd);
        InsertNodeAtEnd(dd, node);
        html_node* copy = CloneElementNode(lexer, element);
        copy->parent = nullptr;
        InsertNodeAfter(dd, copy);
        TrimElementSpaces(lexer, element, false);
        ParseElementContent(lexer, copy, mode);
        return;
      }
      InsertNodeBefore(element, dd);
      InsertNodeAtEnd(dd, node);
      continue;
    }
    if (node->type == node_end && EndTagMatchesAncestor(element, node)) {
      if (!HasModel(element, model_opt) && !element->implicit)
        ReportWarning(lexer, element, node, warn_missing_endtag_before);
      PushBackToken(lexer);
      endElement();
      return;
    }
    if (!HasModel(node, model_inline)) {
      if (IsStartTag(node)) {
        if (!HasModel(element, model_opt)) ReportWarning(lexer, element, node, warn_missing_endtag_before);
        if (HasModel(node, model_head) && !HasModel(node, model_block)) {
          MoveIntoHead(lexer, element, node);
          continue;
        }
        if (element->tag == tag_a) {
          // A block inside a link (`<a id><h2>...</h2></a>`, `<a href><ul>...`): the link goes on
          // in the blocks up to its end tag, as browsers show it.
          PushBackToken(lexer);
          if (!carriedCopy.copy && !CarryLinkOverBlocks(lexer, element)) {
            DiscardNode(element);
            return;
          }
          endElement();
          return;
        }
        PushBackToken(lexer);
        endElement();
        return;
      }
      ReportWarning(lexer, element, node, warn_discarding_unexpected);
      FreeNode(node);
      continue;
    }
    if (IsStartTag(node)) {
      if (node->implicit) ReportWarning(lexer, element, node, warn_inserting_tag);
      if (node->tag == tag_br) TrimElementSpaces(lexer, element, true);
      InsertNodeAtEnd(element, node);
      ParseElementContent(lexer, node, mode);
      continue;
    }
    ReportWarning(lexer, element, node, warn_discarding_unexpected);
    FreeNode(node);
  }
  if (!HasModel(element, model_opt)) ReportWarning(lexer, element, nullptr, warn_missing_endtag_for);
  PruneIfEmpty(lexer, element);
}

void ParsePreElement(html_lexer* lexer, html_node* element, int /*mode*/) {
  html_node* pre = element;
  if (HasModel(pre, model_obsolete)) RetagNode(lexer, pre, tag_pre);
  StartInlineReplay(lexer, nullptr);
  html_node* node;
  while ((node = NextToken(lexer, mode_preformatted))) {
    if (node->type == node_end && node->tag && (node->tag == pre->tag || node->tag == pre->was)) {
      FreeNode(node);
      TrimElementSpaces(lexer, pre, false);
      pre->closed = true;
      PruneIfEmpty(lexer, pre);
      return;
    }
    if (node->tag == tag_html) {
      if (IsStartTag(node)) ReportWarning(lexer, pre, node, warn_discarding_unexpected);
      FreeNode(node);
      continue;
    }
    if (node->type == node_text) {
      // The line end right after the start tag was taken by the lexer with the tag; what
      // follows is content.
      if (node->start >= node->end) {
        FreeNode(node);
        continue;
      }
      InsertNodeAtEnd(pre, node);
      continue;
    }
    if (KeepMiscNode(pre, node)) continue;
    if (node->tag == tag_p) {
      if (node->type == node_start) {
        ReportWarning(lexer, pre, node, warn_using_br_inplace_of);
        TrimElementSpaces(lexer, pre, false);
        RetagNode(lexer, node, tag_br);
        InsertNodeAtEnd(pre, node);
      } else {
        ReportWarning(lexer, pre, node, warn_discarding_unexpected);
        FreeNode(node);
      }
      continue;
    }
    if (!node->tag) {
      ReportWarning(lexer, pre, node, warn_discarding_unexpected);
      FreeNode(node);
      continue;
    }
    if (HasModel(node, model_head) && !HasModel(node, model_block)) {
      MoveIntoHead(lexer, pre, node);
      continue;
    }
    if (node->type == node_end) {
      if (node->tag == tag_form) {
        lexer->bad_form = true;
        ReportWarning(lexer, pre, node, warn_discarding_unexpected);
        FreeNode(node);
        continue;
      }
      if (EndTagMatchesAncestor(pre, node)) {
        ReportWarning(lexer, pre, node, warn_missing_endtag_before);
        PushBackToken(lexer);
        TrimElementSpaces(lexer, pre, node->tag == tag_br);
        PruneIfEmpty(lexer, pre);
        return;
      }
    }
    if (!HasModel(node, model_inline)) {
      if (!IsStartTag(node)) {
        ReportWarning(lexer, pre, node, warn_discarding_unexpected);
        FreeNode(node);
        continue;
      }
      // A block inside a preformatted element splits it: pre, the block, a new pre.
      ReportWarning(lexer, pre, node, warn_missing_endtag_before);
      lexer->exclude_blocks = true;
      if (html_node* implied = InferContainer(lexer, node, true)) node = implied;
      InsertNodeAfter(pre, node);
      html_node* next = NewImpliedElement(lexer, "pre");
      InsertNodeAfter(node, next);
      ParseElementContent(lexer, node, mode_ignore_white);
      lexer->exclude_blocks = false;
      pre = next;
      continue;
    }
    if (IsStartTag(node)) {
      if (node->tag == tag_br) TrimElementSpaces(lexer, pre, true);
      InsertNodeAtEnd(pre, node);
      ParseElementContent(lexer, node, mode_preformatted);
      continue;
    }
    ReportWarning(lexer, pre, node, warn_discarding_unexpected);
    FreeNode(node);
  }
  ReportWarning(lexer, pre, nullptr, warn_missing_endtag_for);
  PruneIfEmpty(lexer, pre);
}

void ParseTextOnlyElement(html_lexer* lexer, html_node* field, int /*mode*/) {
  StopInlineReplay(lexer);
  if (field->tag == tag_textarea) {
    // Its text is what a browser shows in the box: markup in it is text.
    bool ended = false;
    if (html_node* text = ReadEscapedRawContent(lexer, field, &ended)) InsertNodeAtEnd(field, text);
    field->closed = ended;
    return;
  }
  html_node* node;
  while ((node = NextToken(lexer, mode_mixed))) {
    if (IsEndTagOf(node, field)) {
      FreeNode(node);
      field->closed = true;
      TrimElementSpaces(lexer, field, false);
      return;
    }
    if (KeepMiscNode(field, node)) continue;
    if (node->type == node_text) {
      if (NodeTextLength(node) > 0)
        InsertNodeAtEnd(field, node);
      else
        FreeNode(node);
      continue;
    }
    if (node->tag == tag_font) {
      ReportWarning(lexer, field, node, warn_discarding_unexpected);
      FreeNode(node);
      continue;
    }
    if (!HasModel(field, model_opt)) ReportWarning(lexer, field, node, warn_missing_endtag_before);
    PushBackToken(lexer);
    TrimElementSpaces(lexer, field, node->tag == tag_br);
    return;
  }
  if (!HasModel(field, model_opt)) ReportWarning(lexer, field, nullptr, warn_missing_endtag_for);
}

}  // namespace html
