#include "import/walker.h"

#include <strings.h>

#include <cstring>

#include "html/tags.h"
#include "import/context.h"
#include "import/css.h"
#include "import/elements.h"
#include "import/queries.h"
#include "import/tables.h"
#include "import/text.h"
#include "records/context.h"
#include "session/messages.h"

using html::html_node;

namespace {

WalkFlow StyleBefore(ProcessingContext*, ImportContext* im, html_node* node, WORD) {
  const char* type = GetAttributeValue(node, "type");
  im->in_style_element = !type || !*type || strcasecmp(type, "text/css") == 0;
  return WalkFlow::kWalkChildren;
}

// A script's text, and a title's where the walk meets one (a frame set's page is walked from
// its top, head and all), are no words of the page.
WalkFlow ScriptBefore(ProcessingContext*, ImportContext* im, html_node*, WORD) {
  im->skip_children = true;
  return WalkFlow::kWalkChildren;
}

void HeadAfter(ProcessingContext*, ImportContext* im, html_node*, WORD) { im->in_head = false; }

// The dispatch table, in the order the rows are tested. A row with null actions (button) has
// its element's children walked as those of any element without a row.
WalkerEntry gEntries[] = {
    {"br", nullptr, BrBefore, nullptr},
    {"font", nullptr, FontBefore, FontAfter},
    {"style", nullptr, StyleBefore, nullptr},
    {"a", nullptr, LinkBefore, LinkAfter},
    {"button", nullptr, nullptr, nullptr},
    {"body", nullptr, PageBodyBefore, nullptr},
    {"script", nullptr, ScriptBefore, nullptr},
    {"title", nullptr, ScriptBefore, nullptr},
    {"div", nullptr, SectionBefore, SectionAfter},
    {"p", nullptr, BlockBefore, ParagraphAfter},
    {"pre", nullptr, BlockBefore, PreAfter},
    {"blockquote", nullptr, BlockBefore, BlockquoteAfter},
    {"center", nullptr, BlockBefore, CenterAfter},
    {"span", nullptr, SpanBefore, SpanAfter},
    {"kbd", nullptr, KbdBefore, nullptr},
    {"h1", nullptr, HeadingBefore, HeadingAfter},
    {"h2", nullptr, HeadingBefore, HeadingAfter},
    {"h3", nullptr, HeadingBefore, HeadingAfter},
    {"h4", nullptr, HeadingBefore, HeadingAfter},
    {"h5", nullptr, HeadingBefore, HeadingAfter},
    {"h6", nullptr, HeadingBefore, HeadingAfter},
    {"img", nullptr, ImageBefore, nullptr},
    {"v:imagedata", nullptr, ImageBefore, nullptr},
    {"hr", nullptr, RuleBefore, nullptr},
    {"table", nullptr, TableBefore, TableAfter},
    {"tr", nullptr, RowBefore, nullptr},
    {"td", nullptr, TableCellBefore, nullptr},
    {"th", nullptr, TableCellBefore, nullptr},
    {"ul", nullptr, ListBefore, ListAfter},
    {"ol", nullptr, ListBefore, ListAfter},
    {"li", nullptr, ListItemBefore, nullptr},
    {"input", nullptr, InputBefore, nullptr},
    {"textarea", nullptr, InputBefore, nullptr},
    {"select", nullptr, nullptr, SelectAfter},
    {"option", nullptr, OptionBefore, nullptr},
    {"caption", nullptr, CaptionBefore, nullptr},
    {"dl", nullptr, DlBefore, DlAfter},
    {"dt", nullptr, DefinitionBefore, nullptr},
    {"dd", nullptr, DefinitionBefore, nullptr},
    {"abbr", nullptr, PopupBefore, PopupAfter},
    {"acronym", nullptr, PopupBefore, PopupAfter},
    {"head", nullptr, nullptr, HeadAfter},
};

// Where the named anchor of an element whose id a link of the page names goes: before the
// records of an element that becomes a structure of its own (a table, a rule, a picture, a
// control, a line break), after the start of any other (so that it stands in the paragraph,
// list item or cell the element opened); nowhere for an `a`, whose link conversion writes it,
// and for the parts of a table outside its cells.
enum class IdAnchorPlace { kBefore, kAfter, kNone };

IdAnchorPlace PlaceOfIdAnchor(const html_node* n) {
  for (const char* name : {"a", "tr", "thead", "tbody", "tfoot", "col", "colgroup", "caption"})
    if (strcasecmp(n->element, name) == 0) return IdAnchorPlace::kNone;
  for (const char* name : {"table", "hr", "img", "v:imagedata", "input", "textarea", "br"})
    if (strcasecmp(n->element, name) == 0) return IdAnchorPlace::kBefore;
  return IdAnchorPlace::kAfter;
}

void FillTags() {
  static bool filled = false;
  if (filled) return;
  for (WalkerEntry& e : gEntries) e.tag = html::LookupTag(e.name);
  filled = true;
}

}  // namespace

const WalkerEntry* FindWalkerEntry(const html_node* node) {
  if (!node || !node->element || !node->tag) return nullptr;
  FillTags();
  for (const WalkerEntry& e : gEntries) {
    if (e.tag ? e.tag == node->tag : strcasecmp(e.name, node->element) == 0) return &e;
  }
  return nullptr;
}

void ConvertHtmlBody(ProcessingContext* pass, ImportContext* im, html_node* node, WORD level) {
  // The calling chunk's style sheet was read with the head.
  if (level == 1) im->status = 0;
  RefreshTraceLevel(im->session);
  for (html_node* n = node; n && !im->fatal; n = n->next) {
    im->skip_children = false;
    const WalkerEntry* entry = nullptr;
    switch (n->type) {
      case html::node_comment:
      case html::node_procins:
        im->skip_children = true;
        break;
      case html::node_text:
        TraceLine(3, "TextNode in");
        if (n->end > 0 && (!im->in_head || im->in_style_element)) {
          if (im->in_style_element) {
            if (n->end > n->start && im->lexer && n->end <= im->lexer->size)
              ParseStyleSheet(im, nullptr, im->lexer->buffer + n->start, n->end - n->start);
          } else if (!im->link_text_done) {
            const STATUS st = ConvertTextNode(pass, im, n);
            if (st && !im->fatal) im->fatal = st;
            if (n->start < n->end) im->insert_after = im->last_record;
          }
        }
        TraceLine(3, "TextNode out");
        break;
      case html::node_start:
      case html::node_start_end:
        if (n->element && n->tag) {
          TraceLine(3, "StartTag in with %s", n->element);
          im->in_style_element = false;
          entry = FindWalkerEntry(n);
          const IdAnchorPlace anchor = im->linked_ids.empty() || !GetAttribute(n, "id")
                                           ? IdAnchorPlace::kNone
                                           : PlaceOfIdAnchor(n);
          if (anchor == IdAnchorPlace::kBefore) WriteIdAnchor(pass, im, n);
          if (entry && entry->before) {
            const WalkFlow flow = entry->before(pass, im, n, level);
            if (flow == WalkFlow::kSkipNode) {
              if (im->walk_resume) n = im->walk_resume;
              im->walk_resume = nullptr;
              continue;
            }
            if (flow == WalkFlow::kEndLevel) return;
          }
          if (anchor == IdAnchorPlace::kAfter && !im->fatal) WriteIdAnchor(pass, im, n);
        }
        break;
      default:
        break;
    }
    if (im->fatal) return;
    if (n->content && !im->skip_children) ConvertHtmlBody(pass, im, n->content, static_cast<WORD>(level + 1));
    if (n->type == html::node_start && n->element) {
      TraceLine(4, "POSTPROCESS StartTag in with %s", n->element);
      if (!entry && n->tag) entry = FindWalkerEntry(n);
      if (entry && entry->after) entry->after(pass, im, n, level);
    }
  }
}
