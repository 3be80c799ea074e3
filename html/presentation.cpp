#include "html/presentation.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

#include "html/attributes.h"
#include "html/cleanup.h"
#include "html/lexer.h"
#include "html/memory.h"
#include "html/nodes.h"
#include "html/options.h"
#include "html/styles.h"
#include "html/tags.h"

namespace html {

namespace {

// Generated class names stay unique across the documents of a process.
int g_class_counter = 1;

bool HasTag(const html_node* n, const tag_def* t) { return n && n->tag == t; }

const html_node* OnlyChild(const html_node* n) {
  return n && n->content && n->content == n->last ? n->content : nullptr;
}

void Retag(html_node* node, const tag_def* tag) {
  node->tag = tag;
  char* name = DuplicateString(tag->name);
  MemFree(node->element);
  node->element = name;
}

std::string Lower(const char* s) {
  std::string r;
  for (; s && *s; ++s) r += static_cast<char>(ToLowerChar(static_cast<unsigned char>(*s)));
  return r;
}

void StripMozDeclarations(html_node* node) {
  html_attval* style = FindNodeAttribute(node, "style");
  if (!style || !style->value || !std::strstr(style->value, "-moz")) return;
  const std::string v = style->value;
  std::string r;
  r.reserve(v.size());
  for (size_t i = 0; i < v.size();) {
    bool starts = v.compare(i, 4, "-moz") == 0 && (i == 0 || v[i - 1] == ' ' || v[i - 1] == ';');
    if (!starts) {
      r += v[i++];
      continue;
    }
    size_t semi = v.find(';', i);
    if (semi == std::string::npos) break;  // cut at the "-moz"
    i = semi + 1;
  }
  char* nv = DuplicateString(r.c_str());
  MemFree(style->value);
  style->value = nv;
}

// The CSS font size of a font size attribute, or "" for none.
std::string FontSize(const char* size) {
  std::string s = size;
  if (s == "0") return "60%";
  if (s == "1") return "70%";
  if (s == "2") return "80%";
  if (s == "3") return "";
  if (s == "4") return "120%";
  if (s == "5") return "150%";
  if (s == "6") return "200%";
  if (s.size() == 2 && (s[0] == '-' || s[0] == '+') && s[1] >= '0' && s[1] <= '6') {
    double f = std::pow(s[0] == '-' ? 0.8 : 1.2, s[1] - '0');
    char buf[16];
    std::snprintf(buf, sizeof buf, "%d%%", static_cast<int>(f * 100));
    return buf;
  }
  if (!s.empty() && s[0] == '-') return "smaller";
  return "larger";
}

void AddDeclaration(html_node* node, const std::string& name, const char* value) {
  std::string d = name + ": " + value;
  AddStyleProperty(node, d.c_str());
}

// Takes over an only child b, i or font: its style and what it stood for.
void AbsorbPresentationChild(html_node* node, html_node* child) {
  MergeStyles(node, child);
  if (child->tag == tag_b)
    AddStyleProperty(node, "font-weight: bold");
  else if (child->tag == tag_i)
    AddStyleProperty(node, "font-style: italic");
  else if (child->tag == tag_font)
    AddFontStyles(node, child);
  AbsorbOnlyChild(node);
}

bool SameAttributes(const html_node* a, const html_node* b) {
  const html_attval* x = a->attributes;
  const html_attval* y = b->attributes;
  for (; x && y; x = x->next, y = y->next) {
    if (!x->attribute || !y->attribute || std::strcmp(x->attribute, y->attribute) != 0) return false;
    if ((x->value == nullptr) != (y->value == nullptr)) return false;
    if (x->value && std::strcmp(x->value, y->value) != 0) return false;
  }
  return !x && !y;
}

using Pass = bool (*)(html_lexer*, html_node*, html_node**, bool*);

bool ListToIndentedDiv(html_lexer*, html_node* node, html_node**, bool*) {
  if (!(HasTag(node, tag_dir) || HasTag(node, tag_ul) || HasTag(node, tag_ol))) return false;
  const html_node* child = OnlyChild(node);
  if (!child || !HasTag(child, tag_li) || !child->implicit) return false;
  Retag(node, tag_div);
  AddStyleProperty(node, "margin-left: 2em");
  AbsorbOnlyChild(node);
  return true;
}

bool FlattenNestedLists(html_lexer* lexer, html_node* node, html_node** repl, bool* replaced) {
  if (!(HasTag(node, tag_ul) || HasTag(node, tag_ol))) return false;
  html_node* child = node->content;
  if (!child) return false;
  if (child->next) {
    for (html_node* c = node->content; c; c = c->next) {
      if (!HasTag(c, tag_li)) continue;
      if (HasTag(c->last, tag_br) && c->last != c->content) DiscardNode(c->last);
      while (c->next && (HasTag(c->next, tag_ul) || HasTag(c->next, tag_ol))) {
        html_node* list = UnlinkNode(c->next);
        InsertNodeAtEnd(c, list);
      }
    }
    return false;
  }
  html_node* inner = child->content;
  // Only a list that is the item's whole content can take the outer list's place.
  if (!inner || inner->next || inner->tag != node->tag) return false;
  html_node* after = node->next;
  UnlinkNode(inner);
  InsertNodeBefore(node, inner);
  DiscardNode(node);
  html_node* prev = inner->prev;
  if (prev && (HasTag(prev, tag_ul) || HasTag(prev, tag_ol)) && prev->last) {
    html_node* item = prev->last;
    UnlinkNode(inner);
    InsertNodeAtEnd(item, inner);
    CleanNodes(lexer, inner);
  }
  *repl = after;
  *replaced = true;
  return true;
}

bool CenterToDiv(html_lexer* lexer, html_node* node, html_node** repl, bool* replaced) {
  if (!HasTag(node, tag_center)) return false;
  if (!options.drop_font_tags) {
    Retag(node, tag_div);
    AddStyleProperty(node, "text-align: center");
    return true;
  }
  InsertNodeAtEnd(node, NewImpliedElement(lexer, "br"));
  ReplaceByChildren(node, repl);
  *replaced = true;
  return true;
}

bool MergeNestedDivs(html_lexer*, html_node* node, html_node**, bool*) {
  if (!HasTag(node, tag_div)) return false;
  html_node* child = node->content;
  if (!child || child->next || !HasTag(child, tag_div)) return false;
  MergeStyles(node, child);
  AbsorbOnlyChild(node);
  return true;
}

bool MergeAdjacentSpans(html_lexer*, html_node* node, html_node** repl, bool* replaced) {
  if (!HasTag(node, tag_span)) return false;
  const html_node* text = OnlyChild(node);
  html_node* second = node->next;
  if (!IsText(text) || !HasTag(second, tag_span)) return false;
  const html_node* text2 = OnlyChild(second);
  if (!IsText(text2) || !SameAttributes(node, second)) return false;
  // The texts can only be joined where they are contiguous in the buffer.
  if (text->end != text2->start) return false;
  node->content->end = text2->end;
  DiscardNode(second);
  *repl = node->next;
  *replaced = true;
  return true;
}

bool BlockStyleFromChild(html_lexer*, html_node* node, html_node**, bool*) {
  if (!node->tag || !(node->tag->model & (model_block | model_list | model_deflist | model_table)))
    return false;
  if (HasTag(node, tag_table) || HasTag(node, tag_tr) || HasTag(node, tag_li)) return false;
  if (!HasTag(node, tag_caption)) {
    if (html_attval* align = FindNodeAttribute(node, "align")) {
      std::string v = Lower(align->value);
      RemoveAttribute(node, align);
      if (!v.empty()) AddDeclaration(node, "text-align", v.c_str());
    }
  }
  html_node* child = node->content;
  if (!child || child->next) return false;
  if (!(HasTag(child, tag_b) || HasTag(child, tag_i) || HasTag(child, tag_font))) return false;
  AbsorbPresentationChild(node, child);
  return true;
}

bool InlineStyleFromChild(html_lexer*, html_node* node, html_node**, bool*) {
  if (!node->tag || !(node->tag->model & (model_inline | model_row)) || HasTag(node, tag_font))
    return false;
  html_node* child = node->content;
  if (!child || child->next) return false;
  bool emphasis = (HasTag(child, tag_b) || HasTag(child, tag_i)) && options.logical_emphasis;
  if (!emphasis && !HasTag(child, tag_font)) return false;
  AbsorbPresentationChild(node, child);
  return true;
}

bool FontToSpan(html_lexer*, html_node* node, html_node** repl, bool* replaced) {
  if (!HasTag(node, tag_font)) return false;
  if (options.drop_font_tags) {
    ReplaceByChildren(node, repl);
    *replaced = true;
    return true;
  }
  if (node->parent && node->parent->content == node && node->parent->last == node) return false;
  AddFontStyles(node, node);
  html_attval* a = node->attributes;
  while (a) {
    html_attval* next = a->next;
    if (!a->attribute || std::strcmp(a->attribute, "style") != 0) RemoveAttribute(node, a);
    a = next;
  }
  Retag(node, tag_span);
  return true;
}

bool AbsorbFollowingSpace(html_lexer* lexer, html_node* node, html_node** repl, bool* replaced) {
  if (!(HasTag(node, tag_span) || HasTag(node, tag_font))) return false;
  html_node* space = node->next;
  html_node* first = node->content;
  if (IsText(space) && NodeTextLength(space) == 1 && lexer->buffer[space->start] == ' ' &&
      IsText(first) && first->end > first->start && first == node->last && first->end == space->start) {
    first->end++;
    DiscardNode(space);
    *repl = node->next;
    *replaced = true;
  }
  return true;
}

constexpr Pass kPasses[] = {ListToIndentedDiv,   FlattenNestedLists,   CenterToDiv,
                            MergeNestedDivs,     MergeAdjacentSpans,   BlockStyleFromChild,
                            InlineStyleFromChild, FontToSpan,          AbsorbFollowingSpace};

bool HasBodyColours(const html_node* body) {
  static const char* const kNames[] = {"background", "bgcolor", "text", "link", "vlink", "alink"};
  if (!body) return false;
  for (const char* n : kNames)
    if (FindNodeAttribute(body, n)) return true;
  return false;
}

// Removes a body attribute and answers its value ("" when it had none), or false.
bool TakeAttribute(html_node* body, const char* name, std::string* value) {
  html_attval* a = FindNodeAttribute(body, name);
  if (!a) return false;
  *value = a->value ? a->value : "";
  RemoveAttribute(body, a);
  return true;
}

}  // namespace

void AddFontStyles(html_node* node, const html_node* font) {
  const html_attval* face = FindNodeAttribute(font, "face");
  const html_attval* size = FindNodeAttribute(font, "size");
  const html_attval* color = FindNodeAttribute(font, "color");
  std::string faceValue = face && face->value ? face->value : "";
  std::string sizeValue = size && size->value ? size->value : "";
  std::string colorValue = color && color->value ? color->value : "";
  if (face) AddDeclaration(node, "font-family", faceValue.c_str());
  if (size) {
    if (node->tag == tag_p && (sizeValue == "6" || sizeValue == "5" || sizeValue == "4")) {
      Retag(node, sizeValue == "6" ? tag_h1 : (sizeValue == "5" ? tag_h2 : tag_h3));
    } else {
      std::string css = FontSize(sizeValue.c_str());
      if (!css.empty()) AddDeclaration(node, "font-size", css.c_str());
    }
  }
  if (color) AddDeclaration(node, "color", colorValue.c_str());
}

html_node* CleanNodes(html_lexer* lexer, html_node* node) {
  html_node* answer = node;
  while (node && IsElement(node)) {
    StripMozDeclarations(node);
    html_node* prev = node->prev;
    html_node* repl = nullptr;
    bool replaced = false;
    bool applied = false;
    for (Pass pass : kPasses)
      if (pass(lexer, node, &repl, &replaced)) {
        applied = true;
        break;
      }
    // A pass that changed the node in place ends the walk here: CleanTree visits the following
    // siblings itself, and walking on would make long sibling lists cost quadratic time.
    if (!applied || !replaced) break;
    answer = repl;
    if (repl == prev) break;
    node = repl;
  }
  return answer;
}

html_node* CleanTree(html_lexer* lexer, html_node* node) {
  for (html_node* child = node->content; child;) {
    html_node* r = CleanTree(lexer, child);
    if (!r) break;
    child = r->next;
  }
  return CleanNodes(lexer, node);
}

namespace {

using RuleIndex = std::unordered_map<std::string, const style_rule*>;

std::string RuleKey(const char* tag, const char* decls) { return std::string(tag) + '\0' + decls; }

void DefineStyleRulesIn(html_lexer* lexer, html_node* node, RuleIndex& index) {
  for (html_node* c = node->content; c; c = c->next) DefineStyleRulesIn(lexer, c, index);
  html_attval* style = FindNodeAttribute(node, "style");
  if (!style || !node->element) return;
  const char* decls = style->value ? style->value : "";
  const style_rule*& rule = index[RuleKey(node->element, decls)];
  if (!rule) {
    style_rule* r = static_cast<style_rule*>(ParserAlloc(sizeof(style_rule)));
    *r = style_rule{nullptr, nullptr, nullptr, lexer->styles};
    lexer->styles = r;  // owned by the lexer before its texts are made
    char name[32];
    std::snprintf(name, sizeof name, "c%d", g_class_counter++);
    r->tag = DuplicateString(node->element);
    r->class_name = DuplicateString(name);
    r->declarations = DuplicateString(decls);
    rule = r;
  }
  if (html_attval* cls = FindNodeAttribute(node, "class")) {
    std::string v = cls->value ? cls->value : "";
    v += ' ';
    v += rule->class_name;
    char* nv = DuplicateString(v.c_str());
    MemFree(cls->value);
    cls->value = nv;
    RemoveAttribute(node, style);
  } else {
    char* attr = DuplicateString("class");
    char* value = DuplicateString(rule->class_name);
    MemFree(style->attribute);
    MemFree(style->value);
    style->attribute = attr;
    style->value = value;
    style->dict = LookupAttributeDef(style);
  }
}

}  // namespace

void DefineStyleRules(html_lexer* lexer, html_node* node) {
  RuleIndex index;
  for (const style_rule* r = lexer->styles; r; r = r->next) index.emplace(RuleKey(r->tag, r->declarations), r);
  DefineStyleRulesIn(lexer, node, index);
}

void CreateStyleElement(html_lexer* lexer, html_node* document) {
  html_node* body = FindBodyNode(document);
  bool colours = HasBodyColours(body);
  if (!lexer->styles && !colours) return;
  if (colours) lexer->layout_usage |= 0x10;
  std::string text;
  if (body) {
    std::string background, bgcolor, color;
    bool hasBackground = TakeAttribute(body, "background", &background);
    bool hasBgcolor = TakeAttribute(body, "bgcolor", &bgcolor);
    bool hasText = TakeAttribute(body, "text", &color);
    if (hasBackground || hasBgcolor || hasText) {
      text += " body {\n";
      if (hasBackground) text += "  background-image: url(" + background + ");\n";
      if (hasBgcolor) text += "  background-color: " + bgcolor + ";\n";
      if (hasText) text += "  color: " + color + ";\n";
      text += " }\n";
    }
    static const std::pair<const char*, const char*> kLinks[] = {
        {"link", " :link"}, {"vlink", " :visited"}, {"alink", " :active"}};
    for (const auto& [attr, selector] : kLinks) {
      std::string v;
      if (TakeAttribute(body, attr, &v)) text += std::string(selector) + " { color: " + v + " }\n";
    }
  }
  for (const style_rule* r = lexer->styles; r; r = r->next)
    text += std::string(" ") + r->tag + "." + r->class_name + " {" + r->declarations + "}\n";
  html_node* head = FindHeadNode(document);
  if (!head) return;
  html_node* style = NewImpliedElement(lexer, "style");
  InsertNodeAtEnd(head, style);
  AddNodeAttribute(style, "type", "text/css");
  // The values came from attributes, where the printer escapes markup; style content is
  // written as it stands, so a "</" in them would end the element and let the rest be read as
  // markup. "<\/" means the same in CSS and ends nothing.
  for (size_t at = text.find("</"); at != std::string::npos; at = text.find("</", at + 3))
    text.insert(at + 1, 1, '\\');
  html_node* t = NewNode();
  t->start = lexer->size;
  AppendStringToLexer(lexer, text.c_str());
  t->end = lexer->size;
  InsertNodeAtEnd(style, t);
}

void CleanNodeTree(html_lexer* lexer, html_node* document) {
  html_node* node = CleanTree(lexer, document);
  if (node && options.clean) {
    DefineStyleRules(lexer, node);
    CreateStyleElement(lexer, node);
  }
}

void FreeStyleRules(html_lexer* lexer) {
  style_rule* r = lexer->styles;
  while (r) {
    style_rule* next = r->next;
    MemFree(r->tag);
    MemFree(r->class_name);
    MemFree(r->declarations);
    MemFree(r);
    r = next;
  }
  lexer->styles = nullptr;
}

}  // namespace html
