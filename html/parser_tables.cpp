// Element parsers whose content is a fixed kind of child: lists, definition lists, tables,
// column groups, row groups, rows and selection fields.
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

void DiscardToken(html_lexer* lexer, html_node* element, html_node* node) {
  ReportWarning(lexer, element, node, warn_discarding_unexpected);
  FreeNode(node);
}

void BadFormEnd(html_lexer* lexer, html_node* element, html_node* node) {
  lexer->bad_form = true;
  DiscardToken(lexer, element, node);
}

// Content that cannot stand inside table structure is moved before the table and parsed there.
void ExileBeforeTable(html_lexer* lexer, html_node* container, html_node* node, bool direct) {
  if (direct) {
    InsertNodeBefore(container, node);
  } else if (!MoveBeforeEnclosingTable(container, node)) {
    DiscardToken(lexer, container, node);
    return;
  }
  ReportWarning(lexer, container, node, warn_tag_not_allowed_in);
  if (node->type == node_text) return;
  bool saved = lexer->exiled;
  lexer->exiled = true;
  ParseElementContent(lexer, node, mode_ignore_white);
  lexer->exiled = saved;
}

// A definition term or description a row holds: browsers move it, as a block, before the table.
// It goes into the implied list exiled there just before it, else into a new one, so that the
// term and its description keep their lines apart instead of running their words together.
void ExileDefinitionBeforeTable(html_lexer* lexer, html_node* row, html_node* node) {
  html_node* table = row;
  while (table && table->tag != tag_table) table = table->parent;
  if (!table) {
    DiscardToken(lexer, row, node);
    return;
  }
  html_node* list = table->prev;
  if (!list || list->tag != tag_dl || !list->implicit) {
    list = NewImpliedElement(lexer, "dl");
    InsertNodeBefore(table, list);
  }
  ReportWarning(lexer, row, node, warn_tag_not_allowed_in);
  InsertNodeAtEnd(list, node);
  bool saved = lexer->exiled;
  lexer->exiled = true;
  ParseElementContent(lexer, node, mode_ignore_white);
  lexer->exiled = saved;
}

html_node* InferRow(html_lexer* lexer, html_node* parent) {
  html_node* tr = NewImpliedElement(lexer, "tr");
  ReportWarning(lexer, parent, tr, warn_missing_starttag);
  InsertNodeAtEnd(parent, tr);
  return tr;
}

}  // namespace

void FillEmptyRow(html_lexer* lexer, html_node* row) {
  if (row->content) return;
  html_node* td = NewImpliedElement(lexer, "td");
  InsertNodeAtEnd(row, td);
  ReportWarning(lexer, row, td, warn_missing_starttag);
}

void ParseListElement(html_lexer* lexer, html_node* list, int /*mode*/) {
  if (!lexer || !list || HasModel(list, model_empty)) return;
  StopInlineReplay(lexer);
  auto retagObsolete = [&] {
    if (HasModel(list, model_obsolete)) RetagNode(lexer, list, tag_ul);
  };
  html_node* node;
  while ((node = NextToken(lexer, mode_ignore_white))) {
    if (IsEndTagOf(node, list)) {
      FreeNode(node);
      retagObsolete();
      list->closed = true;
      PruneIfEmpty(lexer, list);
      return;
    }
    if (KeepMiscNode(list, node)) continue;
    if (node->type != node_text && !node->tag) {
      DiscardToken(lexer, list, node);
      continue;
    }
    if (node->type == node_text || IsStartTag(node)) {
      if (node->tag == tag_li && node->type == node_start) {
        InsertNodeAtEnd(list, node);
        ParseElementContent(lexer, node, mode_ignore_white);
        continue;
      }
      if ((node->tag == tag_ul || node->tag == tag_ol) && node->type == node_start) {
        html_node* last = list->last;
        if (last && last->tag == tag_li && last->content) {
          InsertNodeAtEnd(last, node);
          ParseElementContent(lexer, node, mode_ignore_white);
          continue;
        }
      }
      PushBackToken(lexer);
      if (HasModel(node, model_block) && lexer->exclude_blocks) {
        ReportWarning(lexer, list, node, warn_missing_endtag_before);
        retagObsolete();
        PruneIfEmpty(lexer, list);
        return;
      }
      html_node* li = NewImpliedElement(lexer, "li");
      AddNodeAttribute(li, "style", "list-style: none");
      ReportWarning(lexer, list, li, warn_missing_starttag);
      InsertNodeAtEnd(list, li);
      ParseElementContent(lexer, li, mode_ignore_white);
      continue;
    }
    if (node->type == node_end) {
      if (node->tag == tag_form) {
        BadFormEnd(lexer, list, node);
        continue;
      }
      if (HasModel(node, model_inline)) {
        ReportWarning(lexer, list, node, warn_discarding_unexpected);
        PopInlineElement(lexer, node);
        FreeNode(node);
        continue;
      }
      if (EndTagMatchesAncestor(list, node)) {
        ReportWarning(lexer, list, node, warn_missing_endtag_before);
        PushBackToken(lexer);
        retagObsolete();
        PruneIfEmpty(lexer, list);
        return;
      }
    }
    DiscardToken(lexer, list, node);
  }
  retagObsolete();
  ReportWarning(lexer, list, nullptr, warn_missing_endtag_for);
  PruneIfEmpty(lexer, list);
}

void ParseDefinitionList(html_lexer* lexer, html_node* element, int mode) {
  html_node* dl = element;
  StopInlineReplay(lexer);
  html_node* node;
  while ((node = NextToken(lexer, mode_ignore_white))) {
    if (IsEndTagOf(node, dl)) {
      FreeNode(node);
      dl->closed = true;
      PruneIfEmpty(lexer, dl);
      return;
    }
    if (KeepMiscNode(dl, node)) continue;
    if (node->type == node_text) {
      PushBackToken(lexer);
      html_node* dt = NewImpliedElement(lexer, "dt");
      ReportWarning(lexer, dl, dt, warn_missing_starttag);
      InsertNodeAtEnd(dl, dt);
      ParseElementContent(lexer, dt, mode_ignore_white);
      continue;
    }
    if (!node->tag) {
      DiscardToken(lexer, dl, node);
      continue;
    }
    if (node->type == node_end) {
      if (node->tag == tag_form) {
        BadFormEnd(lexer, dl, node);
        continue;
      }
      if (EndTagMatchesAncestor(dl, node)) {
        ReportWarning(lexer, dl, node, warn_missing_endtag_before);
        PushBackToken(lexer);
        PruneIfEmpty(lexer, dl);
        return;
      }
      DiscardToken(lexer, dl, node);
      continue;
    }
    if (node->tag == tag_center) {
      // A center splits the list: dl, center, and a new dl for the rest.
      html_node* next = NewImpliedElement(lexer, "dl");
      if (dl->content) {
        InsertNodeAfter(dl, node);
      } else {
        InsertNodeBefore(dl, node);
        DiscardNode(dl);
      }
      InsertNodeAfter(node, next);
      ParseElementContent(lexer, node, mode);
      dl = next;
      continue;
    }
    if (node->tag != tag_dt && node->tag != tag_dd) {
      PushBackToken(lexer);
      if (!HasModel(node, model_block | model_inline)) {
        ReportWarning(lexer, dl, node, warn_tag_not_allowed_in);
        PruneIfEmpty(lexer, dl);
        return;
      }
      if (HasModel(node, model_inline) || !lexer->exclude_blocks) {
        html_node* dd = NewImpliedElement(lexer, "dd");
        ReportWarning(lexer, dl, dd, warn_missing_starttag);
        InsertNodeAtEnd(dl, dd);
        ParseElementContent(lexer, dd, mode_ignore_white);
        continue;
      }
      PruneIfEmpty(lexer, dl);
      return;
    }
    InsertNodeAtEnd(dl, node);
    ParseElementContent(lexer, node, mode_ignore_white);
  }
  ReportWarning(lexer, dl, nullptr, warn_missing_endtag_for);
  PruneIfEmpty(lexer, dl);
}

void ParseTableElement(html_lexer* lexer, html_node* table, int /*mode*/) {
  StopInlineReplay(lexer);
  const uint32_t savedBase = lexer->istack_base;
  lexer->istack_base = lexer->istack_size;
  auto finish = [&] {
    lexer->istack_base = savedBase < lexer->istack_size ? savedBase : lexer->istack_size;
    PruneIfEmpty(lexer, table);
  };
  html_node* node;
  while ((node = NextToken(lexer, mode_ignore_white))) {
    if (IsEndTagOf(node, table)) {
      FreeNode(node);
      table->closed = true;
      finish();
      return;
    }
    if (KeepMiscNode(table, node)) continue;
    if (IsStartTag(node) && (node->tag == tag_td || node->tag == tag_th || node->tag == tag_table)) {
      PushBackToken(lexer);
      ParseElementContent(lexer, InferRow(lexer, table), mode_ignore_white);
      continue;
    }
    if (node->type == node_text || (IsStartTag(node) && HasModel(node, model_block | model_inline))) {
      ExileBeforeTable(lexer, table, node, true);
      continue;
    }
    if (IsStartTag(node) && HasModel(node, model_head)) {
      MoveIntoHead(lexer, table, node);
      continue;
    }
    if (!node->tag) {
      DiscardToken(lexer, table, node);
      continue;
    }
    if (node->type == node_end) {
      if (node->tag == tag_form) {
        BadFormEnd(lexer, table, node);
        continue;
      }
      if (EndTagMatchesAncestor(table, node)) {
        ReportWarning(lexer, table, node, warn_missing_endtag_before);
        PushBackToken(lexer);
        finish();
        return;
      }
      // Stray end tags inside a table are dropped rather than ending it.
      DiscardToken(lexer, table, node);
      continue;
    }
    if (!HasModel(node, model_table)) {
      PushBackToken(lexer);
      ReportWarning(lexer, table, node, warn_tag_not_allowed_in);
      finish();
      return;
    }
    if (IsStartTag(node)) {
      InsertNodeAtEnd(table, node);
      ParseElementContent(lexer, node, mode_ignore_white);
      continue;
    }
    DiscardToken(lexer, table, node);
  }
  ReportWarning(lexer, table, nullptr, warn_missing_endtag_for);
  finish();
}

void ParseColgroupElement(html_lexer* lexer, html_node* colgroup, int /*mode*/) {
  html_node* node;
  while ((node = NextToken(lexer, mode_ignore_white))) {
    if (IsEndTagOf(node, colgroup)) {
      FreeNode(node);
      colgroup->closed = true;
      return;
    }
    if (node->type == node_end) {
      if (node->tag == tag_form) {
        BadFormEnd(lexer, colgroup, node);
        continue;
      }
      if (EndTagMatchesAncestor(colgroup, node)) {
        PushBackToken(lexer);
        return;
      }
    }
    if (node->type == node_text) {
      PushBackToken(lexer);
      return;
    }
    if (KeepMiscNode(colgroup, node)) continue;
    if (!node->tag) {
      DiscardToken(lexer, colgroup, node);
      continue;
    }
    if (node->tag != tag_col) {
      PushBackToken(lexer);
      return;
    }
    if (node->type == node_end) {
      DiscardToken(lexer, colgroup, node);
      continue;
    }
    InsertNodeAtEnd(colgroup, node);
    ParseElementContent(lexer, node, mode_ignore_white);
  }
}

void ParseRowGroupElement(html_lexer* lexer, html_node* rowgroup, int /*mode*/) {
  html_node* node;
  while ((node = NextToken(lexer, mode_ignore_white))) {
    if (node->tag && node->tag == rowgroup->tag) {
      if (node->type == node_end) {
        FreeNode(node);
        rowgroup->closed = true;
      } else {
        PushBackToken(lexer);
      }
      PruneIfEmpty(lexer, rowgroup);
      return;
    }
    if (node->tag == tag_table && node->type == node_end) {
      PushBackToken(lexer);
      PruneIfEmpty(lexer, rowgroup);
      return;
    }
    if (KeepMiscNode(rowgroup, node)) continue;
    if (node->type != node_text && !node->tag) {
      DiscardToken(lexer, rowgroup, node);
      continue;
    }
    if (IsStartTag(node)) {
      if (node->tag == tag_td || node->tag == tag_th) {
        PushBackToken(lexer);
        ParseElementContent(lexer, InferRow(lexer, rowgroup), mode_ignore_white);
        continue;
      }
      if (HasModel(node, model_block | model_inline)) {
        ExileBeforeTable(lexer, rowgroup, node, false);
        continue;
      }
      if (HasModel(node, model_head)) {
        ReportWarning(lexer, rowgroup, node, warn_tag_not_allowed_in);
        MoveIntoHead(lexer, rowgroup, node);
        continue;
      }
    }
    if (node->type == node_text) {
      ExileBeforeTable(lexer, rowgroup, node, false);
      continue;
    }
    if (node->type == node_end) {
      if (node->tag == tag_form) {
        BadFormEnd(lexer, rowgroup, node);
        continue;
      }
      if (node->tag == tag_tr || node->tag == tag_td || node->tag == tag_th) {
        DiscardToken(lexer, rowgroup, node);
        continue;
      }
      if (EndTagMatchesAncestor(rowgroup, node)) {
        PushBackToken(lexer);
        PruneIfEmpty(lexer, rowgroup);
        return;
      }
    }
    if (HasModel(node, model_rowgroup)) {
      if (node->type == node_end)
        FreeNode(node);
      else
        PushBackToken(lexer);
      PruneIfEmpty(lexer, rowgroup);
      return;
    }
    if (node->type == node_end) {
      DiscardToken(lexer, rowgroup, node);
      continue;
    }
    if (node->tag != tag_tr) {
      PushBackToken(lexer);
      ParseElementContent(lexer, InferRow(lexer, rowgroup), mode_ignore_white);
      continue;
    }
    InsertNodeAtEnd(rowgroup, node);
    ParseElementContent(lexer, node, mode_ignore_white);
  }
  PruneIfEmpty(lexer, rowgroup);
}

void ParseRowElement(html_lexer* lexer, html_node* row, int /*mode*/) {
  html_node* node;
  while ((node = NextToken(lexer, mode_ignore_white))) {
    if (node->tag && node->tag == row->tag) {
      if (node->type == node_end) {
        FreeNode(node);
        row->closed = true;
      } else {
        PushBackToken(lexer);
      }
      FillEmptyRow(lexer, row);
      return;
    }
    if (node->type == node_end) {
      if (node->tag == tag_form) {
        BadFormEnd(lexer, row, node);
        continue;
      }
      if (node->tag == tag_td || node->tag == tag_th) {
        DiscardToken(lexer, row, node);
        continue;
      }
      if (EndTagMatchesAncestor(row, node)) {
        PushBackToken(lexer);
        PruneIfEmpty(lexer, row);
        return;
      }
    }
    if (KeepMiscNode(row, node)) continue;
    if ((node->type != node_text && !node->tag) || node->tag == tag_table) {
      DiscardToken(lexer, row, node);
      continue;
    }
    if (HasModel(node, model_rowgroup)) {
      PushBackToken(lexer);
      PruneIfEmpty(lexer, row);
      return;
    }
    if (node->type == node_end) {
      DiscardToken(lexer, row, node);
      continue;
    }
    if (IsStartTag(node)) {
      if (node->tag == tag_form) {
        PushBackToken(lexer);
        html_node* td = NewImpliedElement(lexer, "td");
        ReportWarning(lexer, row, td, warn_missing_starttag);
        InsertNodeAtEnd(row, td);
        ParseElementContent(lexer, td, mode_ignore_white);
        continue;
      }
      if (HasModel(node, model_block | model_inline)) {
        ExileBeforeTable(lexer, row, node, false);
        continue;
      }
      if (node->tag == tag_dt || node->tag == tag_dd) {
        ExileDefinitionBeforeTable(lexer, row, node);
        continue;
      }
      if (HasModel(node, model_head)) {
        ReportWarning(lexer, row, node, warn_tag_not_allowed_in);
        MoveIntoHead(lexer, row, node);
        continue;
      }
    }
    if (node->type == node_text) {
      ExileBeforeTable(lexer, row, node, false);
      continue;
    }
    if (node->tag == tag_td || node->tag == tag_th) {
      InsertNodeAtEnd(row, node);
      bool savedExclude = lexer->exclude_blocks;
      lexer->exclude_blocks = false;
      ParseElementContent(lexer, node, mode_ignore_white);
      lexer->exclude_blocks = savedExclude;
      while (lexer->istack_size > lexer->istack_base) PopInlineElement(lexer, nullptr);
      continue;
    }
    ReportWarning(lexer, row, node, warn_tag_not_allowed_in);
    FreeNode(node);
  }
  PruneIfEmpty(lexer, row);
}

void ParseSelectElement(html_lexer* lexer, html_node* select, int /*mode*/) {
  StopInlineReplay(lexer);
  html_node* node;
  while ((node = NextToken(lexer, mode_ignore_white))) {
    if (IsEndTagOf(node, select)) {
      FreeNode(node);
      select->closed = true;
      TrimElementSpaces(lexer, select, false);
      return;
    }
    if (KeepMiscNode(select, node)) continue;
    if (node->type == node_start &&
        (node->tag == tag_option || node->tag == tag_optgroup || node->tag == tag_script)) {
      InsertNodeAtEnd(select, node);
      ParseElementContent(lexer, node, mode_ignore_white);
      continue;
    }
    if (node->type == node_end && EndTagMatchesAncestor(select, node)) {
      // A missing </select> must not swallow the rest of the document.
      ReportWarning(lexer, select, node, warn_missing_endtag_before);
      PushBackToken(lexer);
      TrimElementSpaces(lexer, select, false);
      return;
    }
    DiscardToken(lexer, select, node);
  }
  ReportWarning(lexer, select, nullptr, warn_missing_endtag_for);
}

void ParseOptgroupElement(html_lexer* lexer, html_node* optgroup, int /*mode*/) {
  StopInlineReplay(lexer);
  html_node* node;
  while ((node = NextToken(lexer, mode_ignore_white))) {
    if (IsEndTagOf(node, optgroup)) {
      FreeNode(node);
      optgroup->closed = true;
      TrimElementSpaces(lexer, optgroup, false);
      return;
    }
    if (KeepMiscNode(optgroup, node)) continue;
    if (node->type == node_start && (node->tag == tag_option || node->tag == tag_optgroup)) {
      if (node->tag == tag_optgroup) ReportWarning(lexer, optgroup, node, warn_cant_be_nested);
      InsertNodeAtEnd(optgroup, node);
      ParseElementContent(lexer, node, mode_mixed);
      continue;
    }
    if (node->type == node_end && EndTagMatchesAncestor(optgroup, node)) {
      PushBackToken(lexer);
      TrimElementSpaces(lexer, optgroup, false);
      return;
    }
    DiscardToken(lexer, optgroup, node);
  }
}

}  // namespace html
