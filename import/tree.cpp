#include "import/tree.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "html/memory.h"
#include "html/nodes.h"
#include "html/options.h"
#include "html/reports.h"
#include "html/tags.h"
#include "import/context.h"
#include "import/css.h"
#include "import/elements.h"
#include "import/queries.h"
#include "import/records.h"
#include "import/text.h"
#include "import/walker.h"
#include "engine/engine.h"
#include "platform/nls.h"
#include "platform/status.h"
#include "records/context.h"
#include "records/records.h"
#include "records/signatures.h"
#include "render/css.h"
#include "session/messages.h"
#include "session/propstring.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

using html::html_node;

namespace {

constexpr size_t kTitleBytes = 1024;

std::string OptionValue(const ImportContext* im, const char* name) {
  char value[4096] = "";
  if (im->options.empty() || !GetPropertyValue(im->options.c_str(), name, value)) return {};
  return value;
}

void QueueTitle(ImportContext* im, const html_node* title) {
  const std::string field = OptionValue(im, "TitleField=");
  if (field.empty()) return;
  std::string text;
  if (title->content) text = TextNodeToLmbcs(im, title->content, "", false, 0);
  if (text.size() > kTitleBytes) text.resize(LmbcsFitBytes(text, kTitleBytes));
  NoteEdit edit;
  edit.kind = NoteEdit::kSetText;
  edit.name = field;
  edit.text = text;
  im->note_edits.push_back(std::move(edit));
}

void QueueMeta(ImportContext* im, const html_node* meta) {
  html::html_attval* name = GetAttribute(meta, "name");
  im->attr_cursor = name;
  if (!name || !name->value || !*name->value) return;
  if (strcasecmp(OptionValue(im, "StoreMetaData=").c_str(), "Yes") != 0) return;
  html::html_attval* content = GetAttribute(meta, "content");
  im->attr_cursor = content;
  if (!content || !content->value) return;
  NoteEdit edit;
  edit.kind = NoteEdit::kAddTextEntry;
  edit.name = ImportTextToLmbcs(im, name->value);
  edit.text = ImportTextToLmbcs(im, content->value);
  im->note_edits.push_back(std::move(edit));
  im->attr_cursor = nullptr;
}

// Whether the item's paragraph shows something before the insertion point: the records the
// pass wrote so far, back to where that paragraph began. Right after a cell's own records
// counts too: a cell's content opens with a paragraph record, which a block then writes.
bool ItemShowsBefore(ProcessingContext* pass) {
  RecordItemView view{};
  if (!pass || !pass->modifies || !GetRecordItemView(pass->writer.item, &view) || !view.outputList ||
      !*view.outputList)
    return false;
  const RecordList* list = *view.outputList;
  const RecordNode* n = list->tail;
  if (!n)
    for (n = list->first; n && n->next; n = n->next) {
    }
  for (; n; n = n->previous) {
    const Around a = RecordAround(n, false);
    if (a != Around::kNeither)
      return a == Around::kShows || n->signature == SIG_CD_TABLECELL || n->signature == SIG_CD_NESTEDTABLECELL;
  }
  return false;
}

// Whether the item's paragraph goes on after the insertion point with something shown, and
// whether a paragraph reference of its own comes before that (`*ownReference`).
bool ItemShowsAfter(ProcessingContext* pass, bool* ownReference) {
  *ownReference = false;
  if (!pass || !pass->modifies || !pass->chunk) return false;
  const RecordNode* n = pass->currentNode;
  if (!n || RecordAround(n, true) == Around::kBounds) return false;
  // An Insert form writes before the chunk's first record; an Append form after the chunk's
  // last, which the pass has written already when the chunk ends on it (a text run).
  if (pass->chunk->AppendMode != 0) n = NextLiveNode(n);
  for (; n; n = NextLiveNode(n)) {
    if (n->signature == SIG_CD_PABREFERENCE) *ownReference = true;
    const Around a = RecordAround(n, true);
    if (a != Around::kNeither) return a == Around::kShows;
  }
  return false;
}

// Whether the page ends with a block (a paragraph, heading, list, table, rule...): blanks,
// comments, scripts and style sheets after it do not count.
bool EndsWithBlock(const ImportContext* im, const html_node* body) {
  for (const html_node* n = body ? body->last : nullptr; n; n = n->prev) {
    if (n->type == html::node_comment || n->type == html::node_procins) continue;
    if (n->type == html::node_text) {
      bool blank = true;
      if (im->lexer && n->end <= im->lexer->size)
        for (uint32_t i = n->start; i < n->end && blank; ++i) {
          const unsigned char c = im->lexer->buffer[i];
          blank = c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
        }
      if (blank) continue;
      return false;
    }
    if (!n->tag) return false;
    if (n->tag == html::tag_script || n->tag == html::tag_style) continue;
    return !(n->tag->model & html::model_inline);
  }
  return false;
}

}  // namespace

void ConvertHtmlHead(ProcessingContext* pass, ImportContext* im, html_node* node, WORD level) {
  if (level == 1) {
    // The style sheet the calling chunk carries comes before the page's own (read once, for
    // the head and the body).
    if (pass && pass->chunk && pass->chunk->state && pass->chunk->state->StyleSheetText &&
        pass->chunk->state->StyleSheetLength > 0)
      ParseStyleSheet(im, nullptr, pass->chunk->state->StyleSheetText, pass->chunk->state->StyleSheetLength);
    im->status = 0;
  }
  // The head is read silently, whatever the trace level.
  gTraceLevel = 0;
  for (html_node* n = node; n && !im->fatal;) {
    // The body is the body walk's.
    if (n->tag == html::tag_body) break;
    im->skip_children = false;
    bool isHead = false;
    switch (n->type) {
      case html::node_comment:
      case html::node_procins:
        im->skip_children = true;
        break;
      case html::node_text:
        if (n->end > n->start && (!im->in_head || im->in_style_element)) {
          if (im->in_style_element) {
            if (im->lexer && n->end <= im->lexer->size)
              im->status = ParseStyleSheet(im, nullptr, im->lexer->buffer + n->start, n->end - n->start);
          } else if (!im->link_text_done) {
            const STATUS st = ConvertTextNode(pass, im, n);
            im->status = st;
            if (st && !im->fatal) im->fatal = st;
            im->insert_after = im->last_record;
          }
        }
        break;
      case html::node_start:
      case html::node_start_end:
        if (!n->element || !n->tag) break;
        im->in_style_element = false;
        if (n->tag == html::tag_style) {
          const char* type = GetAttributeValue(n, "type");
          im->in_style_element = !type || !*type || strcasecmp(type, "text/css") == 0;
        } else if (n->tag == html::tag_link) {
          im->status = LoadLinkedStyleSheet(pass, im, n, level + 1);
        } else if (n->tag == html::tag_head) {
          isHead = true;
          if (n->content) im->in_head = true;
        } else if (n->tag == html::tag_script) {
          im->skip_children = true;
        } else if (n->tag == html::tag_title) {
          QueueTitle(im, n);
        } else if (n->tag == html::tag_meta) {
          QueueMeta(im, n);
        }
        break;
      default:
        break;
    }
    if (n->content && !im->skip_children) ConvertHtmlHead(pass, im, n->content, static_cast<WORD>(level + 1));
    if (isHead) {
      im->in_head = false;
      break;
    }
    n = n->next;
  }
  // The head's end is the outermost walk's to say: a walk into an element's content (a style
  // sheet's text) returns inside the head still, and a title after it is no text of the page.
  if (level == 1) im->in_head = false;
}

STATUS ImportHtmlTree(const char* options, ProcessingContext* pass, ImportContext* im) {
  if (!im->has_options && options && std::strchr(options, '=')) {
    im->options = options;
    im->has_options = true;
  }
  im->pixel_factor = 15.0f;
  im->em_factor = 0.15f;
  im->pt_factor = 0.013888889f;
  im->cm_factor = 0.39370078f;
  im->mm_factor = 0.03937008f;
  char value[4096] = "";
  if (options && GetPropertyValue(options, "PixelMultiplier=", value)) {
    const double f = std::strtod(value, nullptr);
    im->pixel_factor = f >= 1 && f <= 99 ? static_cast<float>(f) : 15.0f;  // NaN too gives 15
  }
  if (im->has_options && GetPropertyValue(im->options.c_str(), "EMMultiplier=", value)) {
    const double f = std::strtod(value, nullptr);
    im->em_factor = f >= 0.05 && f <= 1 ? static_cast<float>(f) : 0.15f;
  }
  const char* opts = im->has_options ? im->options.c_str() : "";
  im->suppress_black_background = GetPropertyYesNo(opts, "SuppressBlackBackground=", nullptr, false);
  im->retrieve_url_images = GetPropertyYesNo(opts, "RetrieveURLImages=", nullptr, false);
  // The lexer's text is UTF-8 whatever the source's set (the parse decided and translated it),
  // so the character set of the text stays as the parse left it.

  STATUS status = NOERROR;
  const bool convert = !html::options.no_markup && im->lexer && im->lexer->errors == 0;
  if (convert && im->document) {
    im->status = 0;
    html_node* head = html::FindHeadNode(im->document);
    ConvertHtmlHead(pass, im, head ? head : im->document, 1);
    if (!im->fatal) {
      CollectLinkedIds(im);
      html_node* body = html::FindBodyNode(im->document);
      // The page goes into a paragraph of the item: a block starts a paragraph of its own
      // when that paragraph shows something before it, and one the page ends with is ended
      // when the paragraph goes on after it (in its own definition).
      im->host_paragraph_content = ItemShowsBefore(pass);
      bool ownReference = false;
      const bool showsAfter = ItemShowsAfter(pass, &ownReference);
      BYTE reference[4] = {};
      if (pass) std::memcpy(reference, pass->writer.currentPabReference, sizeof reference);
      ConvertHtmlBody(pass, im, body ? body : im->document, 1);
      if (!im->fatal && showsAfter && EndsWithBlock(im, body ? body : im->document)) {
        im->insert_after = im->record_tail;
        if (WalkParagraphShows(im)) {
          STATUS st = AppendCdRecord(pass->paragraphRecord, SIG_CD_PARAGRAPH, 2, im);
          if (!st && !ownReference) st = AppendCdRecord(reference, SIG_CD_PABREFERENCE, 4, im);
          if (st) im->fatal = st;
        }
      }
    }
    if (im->fatal) {
      status = im->fatal;
      DropImportRecords(im);
      RedirectWriter(pass, nullptr);
    } else {
      if (TolvaRTItem* item = ImportItem(im)) item->AutoMergeText = 0;
      status = ReplayImportRecords(im, pass);
    }
    delete im->stylesheet;
    delete im->extra_stylesheet;
    im->stylesheet = im->extra_stylesheet = nullptr;
  }
  ReleaseImportParse(im);
  if (html::total_errors || html::total_warnings) html::ReportGeneralInfo(nullptr);
  html::FreeHtmlParser();
  if (status) return status;
  if (html::total_errors) return 2;
  if (html::total_warnings) return 1;
  return NOERROR;
}
