#include "html/lexer.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "html/attributes.h"
#include "html/doctype.h"
#include "html/memory.h"
#include "html/nodes.h"
#include "html/options.h"
#include "html/reports.h"
#include "html/streams.h"
#include "html/styles.h"
#include "html/tags.h"

namespace html {

namespace {

constexpr uint32_t kInitialBuffer = 8192;
// The buffer's offsets are 32-bit; a document this large cannot be cleaned.
constexpr uint32_t kMaxBuffer = 0x7FFFFF00u;
// How often the same pushed-back token may be handed out again before it is dropped; a parser
// that never consumes a token would otherwise loop for ever.
constexpr uint32_t kRepeatLimit = 4000;

void EnsureRoom(html_lexer* lexer, uint32_t bytes) {
  if (lexer->size + bytes + 1 <= lexer->capacity) return;
  if (bytes >= kMaxBuffer || lexer->size > kMaxBuffer - bytes - 1) ParserFatalError("Out of memory!");
  uint32_t cap = lexer->capacity ? lexer->capacity : kInitialBuffer;
  while (lexer->size + bytes + 1 > cap) cap = cap > kMaxBuffer / 2 ? kMaxBuffer : cap * 2;
  lexer->buffer = static_cast<char*>(ParserRealloc(lexer->buffer, cap));
  lexer->capacity = cap;
}

void Terminate(html_lexer* lexer) { lexer->buffer[lexer->size] = '\0'; }

void Truncate(html_lexer* lexer, uint32_t size) {
  lexer->size = size;
  Terminate(lexer);
}

void PositionFromStream(html_lexer* lexer) {
  lexer->line = static_cast<uint32_t>(lexer->input->line);
  lexer->column = static_cast<uint32_t>(lexer->input->column);
}

html_node* NewTokenNode(html_lexer* lexer, html_node_type type) {
  html_node* n = NewNode();
  n->type = type;
  n->start = lexer->txtstart;
  n->end = lexer->txtend;
  return n;
}

// Block elements of later HTML that the dictionary does not know.
bool IsLaterBlockName(const char* name) {
  static const char* const kNames[] = {"article", "aside", "details", "dialog", "figcaption", "figure",
                                       "footer", "header", "hgroup", "main", "nav", "section", "summary"};
  if (!name) return false;
  for (const char* n : kNames)
    if (std::strcmp(n, name) == 0) return true;
  return false;
}

// Such an element has no place in the HTML 4.01 and XHTML 1.0 the cleaner writes; a div does
// its work there. The node becomes one before anything reads it and keeps its attributes (an
// id a link names, a class, a style), so the page keeps its blocks and its anchors.
void RetagLaterBlock(html_lexer* lexer, html_node* node) {
  if (node->tag || options.input_xml || !IsLaterBlockName(node->element)) return;
  if (node->type != node_end) {
    html_node* shown = NewImpliedElement(lexer, "div");
    ReportWarning(lexer, node, shown, warn_obsolete_element);
    FreeNode(shown);
  }
  char* name = DuplicateString("div");
  MemFree(node->element);
  node->element = name;
  node->tag = tag_div;
}

html_node* NewTagNode(html_lexer* lexer, html_node_type type) {
  html_node* n = NewNode();
  n->type = type;
  n->element = DuplicateSpan(lexer->buffer + lexer->txtstart,
                             static_cast<long>(lexer->txtend - lexer->txtstart));
  n->start = n->end = lexer->txtstart;
  AssignNodeTag(n);
  RetagLaterBlock(lexer, n);
  return n;
}

html_node* ReturnToken(html_lexer* lexer, html_node* node) {
  lexer->token = node;
  if (node && node->type == node_comment) {
    lexer->after_white = lexer->text_ends_white;
  } else {
    lexer->text_ends_white = node && node->type == node_text && node->end > node->start &&
                             lexer->buffer[node->end - 1] == ' ';
    lexer->after_white = false;
  }
  return node;
}

// A pending text before markup is returned first; the new state waits for the next call.
html_node* PendingText(html_lexer* lexer) {
  if (lexer->txtend > lexer->txtstart) return ReturnToken(lexer, NewTextNodeFromSpan(lexer));
  lexer->txtstart = lexer->size;
  return nullptr;
}

// Enters a markup state after "<" and one character: both leave the buffer.
html_node* EnterState(html_lexer* lexer, int state) {
  lexer->state = state;
  Truncate(lexer, lexer->size - 2);
  lexer->txtend = lexer->size;
  return PendingText(lexer);
}

void RunTagChecks(html_lexer* lexer, html_node* node) {
  if (node->tag && node->tag->check)
    node->tag->check(lexer, node);
  else
    CheckNodeAttributes(lexer, node);
  lexer->dup_node = nullptr;
}

html_node* FinishStartTag(html_lexer* lexer, html_node* node, bool atStart, int mode) {
  html_stream* in = lexer->input;
  // The name and the values are copies; server sections held in place of attributes keep
  // their text in the buffer.
  uint32_t keep = lexer->txtstart;
  for (const html_attval* a = node->attributes; a; a = a->next) {
    if (a->asp && a->asp->end > keep) keep = a->asp->end;
    if (a->php && a->php->end > keep) keep = a->php->end;
  }
  Truncate(lexer, keep);
  lexer->txtstart = lexer->txtend = keep;
  // One line end right after a block start tag or a br belongs to the markup. After an inline
  // element it is a space between words, and in preformatted content it is content.
  const bool block = IsContainerStartTag(node) && node->tag && !HasModel(node, model_inline);
  if (mode != mode_preformatted && (block || node->tag == tag_br)) {
    int d = ReadHtmlChar(in);
    if (d == '\r') {
      int e = ReadHtmlChar(in);
      if (e != '\n' && e != ' ') UngetHtmlChar(e, in);
    } else if (!(d == '\n' || d == '\f' || (d == ' ' && !atStart))) {
      UngetHtmlChar(d, in);
    }
    lexer->was_white = true;
  } else {
    lexer->was_white = false;
  }
  lexer->state = lex_content;
  if (!node->tag) ReportWarning(lexer, nullptr, node, warn_unknown_element);
  if (!options.input_xml) {
    if (node->tag) {
      lexer->versions &= node->tag->versions;
      if ((node->tag == tag_nobr || node->tag == tag_wbr) && !options.clean)
        ReportWarning(lexer, nullptr, node, warn_proprietary_element);
    }
    RunTagChecks(lexer, node);
  }
  return ReturnToken(lexer, node);
}

}  // namespace

html_lexer* NewLexer(html_stream* stream) {
  html_lexer* lexer = nullptr;
  bool ok = RunGuarded([&] {
    lexer = static_cast<html_lexer*>(ParserAlloc(sizeof(html_lexer)));
    std::memset(lexer, 0, sizeof *lexer);
    lexer->input = stream;
    lexer->line = lexer->column = 1;
    lexer->versions = 0x1df;
    lexer->replay_pos = -1;
    // The text of a document is at most about as long as its source: room for that up front
    // saves the copies of growing the buffer step by step (pages never written cost nothing).
    const uint64_t hint = InputSizeHint(stream) + 1;
    lexer->capacity = hint > kInitialBuffer ? static_cast<uint32_t>(std::min<uint64_t>(hint, kMaxBuffer))
                                            : kInitialBuffer;
    lexer->buffer = static_cast<char*>(ParserAlloc(lexer->capacity));
    lexer->buffer[0] = '\0';
    if (stream) stream->lexer = lexer;
  });
  return ok ? lexer : nullptr;
}

void FreeLexer(html_lexer* lexer) {
  if (!lexer) return;
  if (lexer->pushed && lexer->token) FreeNode(lexer->token);
  if (lexer->replay_node) FreeNode(lexer->replay_node);
  while (lexer->istack_size > 0) PopInlineElement(lexer, nullptr);
  MemFree(lexer->istack);
  FreeStyleRules(lexer);
  FreeAttributeCache(lexer);
  MemFree(lexer->buffer);
  if (lexer->input && lexer->input->lexer == lexer) lexer->input->lexer = nullptr;
  MemFree(lexer);
}

void AppendCharToLexer(html_lexer* lexer, uint32_t c) {
  int encoding = lexer->input ? lexer->input->encoding : options.char_encoding;
  if (encoding == enc_raw) {
    EnsureRoom(lexer, 1);
    lexer->buffer[lexer->size++] = static_cast<char>(c & 0xFF);
    Terminate(lexer);
    return;
  }
  EnsureRoom(lexer, 5);
  char* p = lexer->buffer + lexer->size;
  if (c < 0x80) {
    *p++ = static_cast<char>(c);
  } else if (c <= 0x7FF) {
    *p++ = static_cast<char>(0xC0 | (c >> 6));
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c <= 0xFFFF) {
    *p++ = static_cast<char>(0xE0 | (c >> 12));
    *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c <= 0x1FFFFF) {
    *p++ = static_cast<char>(0xF0 | (c >> 18));
    *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *p++ = static_cast<char>(0xF8 | ((c >> 24) & 0x3));
    *p++ = static_cast<char>(0x80 | ((c >> 18) & 0x3F));
    *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  lexer->size = static_cast<uint32_t>(p - lexer->buffer);
  Terminate(lexer);
}

void AppendStringToLexer(html_lexer* lexer, const char* text) {
  if (!text) return;
  size_t n = std::strlen(text);
  if (n > kMaxBuffer) ParserFatalError("Out of memory!");
  EnsureRoom(lexer, static_cast<uint32_t>(n));
  std::memcpy(lexer->buffer + lexer->size, text, n);
  lexer->size += static_cast<uint32_t>(n);
  Terminate(lexer);
}

void ReplaceLastLexerChar(html_lexer* lexer, char byte) {
  if (lexer->size > 0) lexer->buffer[lexer->size - 1] = byte;
}

void PushBackToken(html_lexer* lexer) {
  if (lexer->token) lexer->pushed = true;
}

html_node* NextToken(html_lexer* lexer, int mode) {
  html_stream* in = lexer->input;
  if (lexer->pushed) {
    bool waiting = lexer->replay_pos >= 0 || lexer->replay_node;
    if (!lexer->token || lexer->token->type != node_text || !waiting) {
      lexer->pushed = false;
      if (++lexer->repeats <= kRepeatLimit) return lexer->token;
      // No parser consumed this token: drop it so that the parse moves on.
      html_node* stuck = lexer->token;
      lexer->token = nullptr;
      ReportWarning(lexer, nullptr, stuck, warn_discarding_unexpected);
      FreeNode(stuck);
    }
  }
  if (lexer->replay_pos >= 0 || lexer->replay_node) return NextReplayedInline(lexer);
  lexer->repeats = 0;
  if (!in) return ReturnToken(lexer, nullptr);

  PositionFromStream(lexer);
  // White space after a comment joins the run that ended the text before the comment, as
  // browsers show it: "one <!-- c --> two" has one space.
  lexer->was_white = lexer->after_white && mode == mode_mixed;
  lexer->txtstart = lexer->txtend = lexer->size;
  bool atStart = true;
  bool badComment = false;
  int subset = 0;  // open brackets of a doctype's internal subset
  int c;
  while ((c = ReadHtmlChar(in)) != -1) {
    if (lexer->state == lex_content) {
      if (mode != mode_ignore_white) {
        bool spaceLike = c == ' ' || (c == '\n' && mode != mode_preformatted && mode != mode_ignore_markup);
        if ((lexer->insert_space && mode != mode_preformatted) ||
            (spaceLike && ((atStart && mode != mode_preformatted && !lexer->was_white) || in->hard_space ||
                           (mode == mode_mixed && !lexer->was_white)))) {
          AppendCharToLexer(lexer, ' ');
          lexer->was_white = true;
          lexer->insert_space = false;
          in->hard_space = false;
          atStart = false;
        }
      }
      if (c == ' ' && atStart && mode == mode_preformatted) {
        atStart = false;
        lexer->insert_space = false;
        in->hard_space = false;
      }
    }
    c = FoldLineEnd(c, in);
    if (lexer->state == lex_content && c == '\n' && mode != mode_preformatted &&
        mode != mode_ignore_markup)
      continue;
    uint32_t before = lexer->size;
    AppendCharToLexer(lexer, static_cast<uint32_t>(c));

    switch (lexer->state) {
      case lex_content: {
        bool white = IsWhiteChar(c);
        if (white && mode == mode_ignore_white && before == lexer->txtstart) {
          Truncate(lexer, before);
          lexer->was_white = false;
          PositionFromStream(lexer);
          continue;
        }
        if (c == '<') {
          lexer->state = lex_gt;
          continue;
        }
        if (white) {
          if (lexer->was_white) {
            if (mode != mode_preformatted && mode != mode_ignore_markup) Truncate(lexer, before);
          } else {
            lexer->was_white = true;
            if (mode != mode_preformatted && mode != mode_ignore_markup && c != ' ')
              ReplaceLastLexerChar(lexer, ' ');
          }
          continue;
        }
        if (c == '&' && mode != mode_ignore_markup) ReadEntity(lexer, mode, false);
        if (mode == mode_ignore_white) {
          // Text that starts a block owes no space to what stood before the block.
          mode = mode_mixed;
          lexer->insert_space = false;
        }
        lexer->was_white = false;
        continue;
      }

      case lex_gt: {
        if (c == '/') {
          int d = ReadHtmlChar(in);
          if (d != -1 && IsLetterChar(d)) {
            Truncate(lexer, lexer->size - 2);
            lexer->txtend = lexer->size;
            UngetHtmlChar(d, in);
            lexer->state = lex_endtag;
            if (lexer->txtend > lexer->txtstart) {
              if (mode == mode_ignore_white && lexer->buffer[lexer->size - 1] == ' ') {
                Truncate(lexer, lexer->size - 1);
                lexer->txtend = lexer->size;
              }
              if (lexer->txtend > lexer->txtstart)
                return ReturnToken(lexer, NewTextNodeFromSpan(lexer));
            }
            lexer->txtstart = lexer->size;
            continue;
          }
          // "</" without a name is text.
          UngetHtmlChar(d, in);
          lexer->state = lex_content;
          lexer->was_white = false;
          continue;
        }
        if (mode == mode_ignore_markup) {
          Truncate(lexer, before);
          UngetHtmlChar(c, in);
          lexer->state = lex_content;
          lexer->was_white = false;
          continue;
        }
        if (c == '!') {
          int d = ReadHtmlChar(in);
          if (d == '-') {
            int e = ReadHtmlChar(in);
            if (e == '-') {
              if (html_node* t = EnterState(lexer, lex_comment)) return t;
              continue;
            }
            ReportWarning(lexer, nullptr, nullptr, warn_malformed_comment);
            while (e != '>' && e != -1) e = ReadHtmlChar(in);
          } else if (d == 'd' || d == 'D') {
            for (;;) {
              int e = ReadHtmlChar(in);
              if (e == -1 || e == '>') {
                UngetHtmlChar(e, in);
                break;
              }
              if (!IsWhiteChar(e)) continue;
              for (;;) {
                e = ReadHtmlChar(in);
                if (e == -1 || e == '>') {
                  UngetHtmlChar(e, in);
                  break;
                }
                if (IsWhiteChar(e)) continue;
                UngetHtmlChar(e, in);
                break;
              }
              break;
            }
            mode = mode_ignore_white;
            lexer->was_white = false;
            if (html_node* t = EnterState(lexer, lex_doctype)) return t;
            continue;
          } else if (d == '[') {
            if (html_node* t = EnterState(lexer, lex_section)) return t;
            continue;
          } else {
            int e = d;
            while (e != '>' && e != -1) e = ReadHtmlChar(in);
          }
          // A malformed declaration is dropped.
          Truncate(lexer, lexer->size - 2);
          lexer->state = lex_content;
          continue;
        }
        if (c == '?' || c == '%' || c == '#') {
          int state = c == '?' ? lex_procinstr : (c == '%' ? lex_asp : lex_jste);
          if (html_node* t = EnterState(lexer, state)) return t;
          continue;
        }
        if (IsLetterChar(c)) {
          UngetHtmlChar(c, in);
          if (html_node* t = EnterState(lexer, lex_starttag)) return t;
          continue;
        }
        // Anything else: the "<" is text and the character is read again as content.
        Truncate(lexer, before);
        UngetHtmlChar(c, in);
        lexer->state = lex_content;
        lexer->was_white = false;
        continue;
      }

      case lex_starttag: {
        lexer->txtstart = before;
        int end = ReadTagName(lexer);
        if (end == -1) {
          // A tag name cut off by the end of the input is text, "<" included.
          lexer->state = lex_content;
          lexer->txtstart = before;
          uint32_t nameEnd = lexer->size;
          std::string name(lexer->buffer + before, nameEnd - before);
          Truncate(lexer, before);
          AppendCharToLexer(lexer, '<');
          AppendStringToLexer(lexer, name.c_str());
          lexer->txtend = lexer->size;
          UngetHtmlChar(-1, in);
          return ReturnToken(lexer, NewTextNodeFromSpan(lexer));
        }
        html_node* node = NewTagNode(lexer, node_start);
        lexer->token = node;  // the tag being read, for the reports about its attributes
        if (end != '>') {
          if (end == '/') UngetHtmlChar('/', in);
          bool empty = false;
          node->attributes = ReadAttributes(lexer, &empty);
          // A browser reading HTML opens a textarea written "<textarea/>": its text runs to
          // its end tag, as the box shows it.
          if (empty && (options.input_xml || node->tag != tag_textarea)) node->type = node_start_end;
        }
        return FinishStartTag(lexer, node, atStart, mode);
      }

      case lex_endtag: {
        lexer->txtstart = before;
        int end = ReadTagName(lexer);
        html_node* node = NewTagNode(lexer, node_end);
        Truncate(lexer, lexer->txtstart);
        lexer->txtend = lexer->txtstart;
        while (end != '>' && end != -1) end = ReadHtmlChar(in);
        lexer->state = lex_content;
        lexer->was_white = false;
        if (end == -1) {
          FreeNode(node);
          return ReturnToken(lexer, nullptr);
        }
        return ReturnToken(lexer, node);
      }

      case lex_comment: {
        if (c != '-' || lexer->size - 1 <= lexer->txtstart || lexer->buffer[lexer->size - 2] != '-')
          continue;
        // A pair of hyphens: it ends the comment when ">" follows.
        for (;;) {
          int d = ReadHtmlChar(in);
          if (d == '>') {
            if (badComment) ReportWarning(lexer, nullptr, nullptr, warn_malformed_comment);
            lexer->txtend = lexer->size;
            lexer->state = lex_content;
            lexer->was_white = false;
            // A line end after the comment is the content's, not the comment's: a space
            // between words, or a line of preformatted text.
            return ReturnToken(lexer, NewTokenNode(lexer, node_comment));
          }
          if (d == -1) {
            UngetHtmlChar(d, in);
            break;
          }
          badComment = true;
          if (d == '-') {
            // A run of hyphens: only the last pair can close the comment.
            if (options.fix_bad_comments) lexer->buffer[lexer->size - 2] = '=';
            AppendCharToLexer(lexer, '-');
            continue;
          }
          if (options.fix_bad_comments) lexer->buffer[lexer->size - 2] = '=';
          lexer->buffer[lexer->size - 1] = '=';
          UngetHtmlChar(d, in);
          break;
        }
        continue;
      }

      case lex_doctype: {
        // An internal subset ("[...]") holds declarations of its own: only the ">" after it ends
        // the document type declaration.
        if (c == '[') ++subset;
        if (c == ']' && subset > 0) --subset;
        if (IsWhiteChar(c)) {
          if (lexer->was_white) {
            Truncate(lexer, before);
          } else {
            lexer->was_white = true;
            ReplaceLastLexerChar(lexer, ' ');
          }
        } else {
          lexer->was_white = false;
        }
        if (c != '>' || subset > 0) continue;
        Truncate(lexer, before);
        lexer->txtend = lexer->size;
        lexer->state = lex_content;
        lexer->was_white = false;
        html_node* node = NewTokenNode(lexer, node_doctype);
        lexer->token = node;
        lexer->doctype = GivenDoctypeVersion(lexer, node);
        return node;
      }

      case lex_procinstr: {
        if (lexer->size - lexer->txtstart == 3 &&
            std::memcmp(lexer->buffer + lexer->txtstart, "php", 3) == 0) {
          lexer->state = lex_php;
          continue;
        }
        if (c != '>') continue;
        if (options.assume_xml_procins &&
            (lexer->size - lexer->txtstart < 2 || lexer->buffer[lexer->size - 2] != '?'))
          continue;
        Truncate(lexer, before);
        lexer->txtend = lexer->size;
        lexer->state = lex_content;
        lexer->was_white = false;
        return ReturnToken(lexer, NewTokenNode(lexer, node_procins));
      }

      case lex_section: {
        if (lexer->size - lexer->txtstart == 6 &&
            std::memcmp(lexer->buffer + lexer->txtstart, "CDATA[", 6) == 0) {
          Truncate(lexer, lexer->txtstart);
          lexer->state = lex_cdata;
          continue;
        }
        if (c != '>' || lexer->size - lexer->txtstart < 2 || lexer->buffer[lexer->size - 2] != ']')
          continue;
        Truncate(lexer, lexer->size - 2);
        lexer->txtend = lexer->size;
        lexer->state = lex_content;
        lexer->was_white = false;
        return ReturnToken(lexer, NewTokenNode(lexer, node_section));
      }

      case lex_cdata: {
        // "]]>" ends the section; any other "]" (also a run of them before "]]>") is content.
        if (c != '>' || lexer->size - lexer->txtstart < 3 || lexer->buffer[lexer->size - 2] != ']' ||
            lexer->buffer[lexer->size - 3] != ']')
          continue;
        Truncate(lexer, lexer->size - 3);
        lexer->txtend = lexer->size;
        lexer->state = lex_content;
        lexer->was_white = false;
        return ReturnToken(lexer, NewTokenNode(lexer, node_cdata));
      }

      case lex_asp:
      case lex_jste:
      case lex_php: {
        char closer = lexer->state == lex_asp ? '%' : (lexer->state == lex_jste ? '#' : '?');
        if (c != '>' || lexer->size - lexer->txtstart < 2 || lexer->buffer[lexer->size - 2] != closer)
          continue;
        html_node_type type =
            lexer->state == lex_asp ? node_asp : (lexer->state == lex_jste ? node_jste : node_php);
        Truncate(lexer, lexer->size - 2);
        lexer->txtend = lexer->size;
        lexer->state = lex_content;
        lexer->was_white = false;
        return ReturnToken(lexer, NewTokenNode(lexer, type));
      }

      default:
        lexer->state = lex_content;
        continue;
    }
  }

  // End of the input.
  if (lexer->state == lex_content || lexer->state == lex_gt) {
    lexer->state = lex_content;
    lexer->txtend = lexer->size;
    if (lexer->txtend > lexer->txtstart) {
      UngetHtmlChar(-1, in);
      if (lexer->buffer[lexer->size - 1] == ' ') {
        Truncate(lexer, lexer->size - 1);
        lexer->txtend = lexer->size;
      }
      if (lexer->txtend > lexer->txtstart) return ReturnToken(lexer, NewTextNodeFromSpan(lexer));
    }
  } else if (lexer->state == lex_comment) {
    ReportWarning(lexer, nullptr, nullptr, warn_malformed_comment);
    lexer->txtend = lexer->size;
    lexer->state = lex_content;
    lexer->was_white = false;
    return ReturnToken(lexer, NewTokenNode(lexer, node_comment));
  } else if (lexer->state == lex_procinstr && options.assume_xml_procins) {
    ReportWarning(lexer, nullptr, nullptr, warn_unexpected_end_of_file);
  }
  lexer->state = lex_content;
  return ReturnToken(lexer, nullptr);
}

}  // namespace html
