/*
 * Keeps the dictionary of HTML tags: which versions and content model each has, and which
 * functions parse its content and check its attributes. InitTagTable copies the fixed rows into
 * entries and links them into hash buckets through InstallTag, the same route that tags declared
 * at run time take. Lookups walk one bucket and compare names exactly. The tag constants point
 * straight at the entries, so code can compare a node's tag by address. InitTagTable has to run
 * before lookups can find anything, and running it again unlinks the declared tags.
 */
#include "html/tags.h"

#include <cstring>
#include <deque>
#include <string>

#include "html/attributes.h"
#include "html/memory.h"
#include "html/options.h"
#include "html/parser.h"

namespace html {

namespace {

// One fixed dictionary row; versions and model are bit masks. A null parser or check means the tag
// has no such function.
struct TagRow {
  const char* name;
  uint32_t versions;
  uint32_t model;
  ContentParser parser;
  TagCheck check;
};

// The dictionary's rows in table order (rows that repeat a name were merged into one entry).
constexpr TagRow kTagRows[] = {
    {"html", 0x01f, 0x208002, ParseHtmlElement, CheckHtmlAttributes},
    {"head", 0x01f, 0x208002, ParseHeadElement, nullptr},
    {"title", 0x01f, 0x000004, ParseTitleElement, nullptr},
    {"base", 0x01f, 0x000005, nullptr, nullptr},
    {"link", 0x01f, 0x000005, nullptr, CheckLinkAttributes},
    {"meta", 0x01f, 0x000005, nullptr, nullptr},
    {"style", 0x01e, 0x000004, ParseRawTextElement, CheckStyleAttributes},
    {"script", 0x01e, 0x02001c, ParseRawTextElement, CheckScriptAttributes},
    {"server", 0x040, 0x02001c, ParseRawTextElement, nullptr},
    {"body", 0x01f, 0x208002, ParseBodyElement, nullptr},
    {"frameset", 0x010, 0x002002, ParseFramesetElement, nullptr},
    {"p", 0x01f, 0x408008, ParseInlineElement, nullptr},
    {"h1", 0x01f, 0x404008, ParseInlineElement, nullptr},
    {"h2", 0x01f, 0x404008, ParseInlineElement, nullptr},
    {"h3", 0x01f, 0x404008, ParseInlineElement, nullptr},
    {"h4", 0x01f, 0x404008, ParseInlineElement, nullptr},
    {"h5", 0x01f, 0x404008, ParseInlineElement, nullptr},
    {"h6", 0x01f, 0x404008, ParseInlineElement, nullptr},
    {"ul", 0x01f, 0x400008, ParseListElement, nullptr},
    {"ol", 0x01f, 0x400008, ParseListElement, nullptr},
    {"dl", 0x01f, 0x000008, ParseDefinitionList, nullptr},
    {"dir", 0x01a, 0x080008, ParseListElement, nullptr},
    {"menu", 0x01a, 0x080008, ParseListElement, nullptr},
    {"pre", 0x01f, 0x400008, ParsePreElement, nullptr},
    {"listing", 0x01f, 0x080008, ParsePreElement, nullptr},
    {"xmp", 0x01f, 0x080008, ParsePreElement, nullptr},
    {"plaintext", 0x01f, 0x080008, ParsePreElement, nullptr},
    {"address", 0x01f, 0x000008, ParseBlockElement, nullptr},
    {"blockquote", 0x01f, 0x400008, ParseBlockElement, nullptr},
    {"form", 0x01f, 0x000008, ParseBlockElement, nullptr},
    {"isindex", 0x01a, 0x000009, nullptr, nullptr},
    {"fieldset", 0x01c, 0x000008, ParseBlockElement, nullptr},
    {"table", 0x01e, 0x000008, ParseTableElement, CheckTableAttributes},
    {"hr", 0x01f, 0x000009, nullptr, CheckRuleAttributes},
    {"div", 0x01e, 0x400008, ParseBlockElement, nullptr},
    {"multicol", 0x040, 0x000008, ParseBlockElement, nullptr},
    {"nosave", 0x040, 0x000008, ParseBlockElement, nullptr},
    {"layer", 0x040, 0x000008, ParseBlockElement, nullptr},
    {"ilayer", 0x040, 0x000010, ParseInlineElement, nullptr},
    {"nolayer", 0x040, 0x020018, ParseBlockElement, nullptr},
    {"align", 0x040, 0x400008, ParseBlockElement, nullptr},
    {"center", 0x01a, 0x400008, ParseBlockElement, nullptr},
    {"ins", 0x01c, 0x020018, ParseInlineElement, nullptr},
    {"del", 0x01c, 0x020018, ParseInlineElement, nullptr},
    {"li", 0x01f, 0x048020, ParseBlockElement, nullptr},
    {"dt", 0x01f, 0x048040, ParseInlineElement, nullptr},
    {"dd", 0x01f, 0x048040, ParseBlockElement, nullptr},
    {"caption", 0x01e, 0x000080, ParseInlineElement, CheckCaptionAttributes},
    {"colgroup", 0x01c, 0x008080, ParseColgroupElement, nullptr},
    {"col", 0x01c, 0x000081, nullptr, nullptr},
    {"thead", 0x01c, 0x008180, ParseRowGroupElement, nullptr},
    {"tfoot", 0x01c, 0x008180, ParseRowGroupElement, nullptr},
    {"tbody", 0x01c, 0x008180, ParseRowGroupElement, nullptr},
    {"tr", 0x01e, 0x008080, ParseRowElement, nullptr},
    {"td", 0x01e, 0x048200, ParseBlockElement, CheckCellAttributes},
    {"th", 0x01e, 0x048200, ParseBlockElement, CheckCellAttributes},
    {"q", 0x01c, 0x000010, ParseInlineElement, nullptr},
    {"a", 0x01f, 0x000010, ParseInlineElement, CheckAnchorAttributes},
    {"br", 0x01f, 0x000011, nullptr, nullptr},
    {"img", 0x01f, 0x010011, nullptr, CheckImageAttributes},
    {"object", 0x01c, 0x011814, ParseBlockElement, nullptr},
    {"applet", 0x01a, 0x011810, ParseBlockElement, nullptr},
    {"servlet", 0x100, 0x011810, ParseBlockElement, nullptr},
    {"param", 0x01e, 0x000011, nullptr, nullptr},
    {"embed", 0x040, 0x010011, nullptr, nullptr},
    {"noembed", 0x040, 0x000010, ParseInlineElement, nullptr},
    {"iframe", 0x008, 0x000010, ParseBlockElement, nullptr},
    {"frame", 0x010, 0x002001, nullptr, nullptr},
    {"noframes", 0x018, 0x002008, ParseNoframesElement, nullptr},
    {"noscript", 0x01c, 0x020018, ParseBlockElement, nullptr},
    {"b", 0x01f, 0x000010, ParseInlineElement, nullptr},
    {"i", 0x01f, 0x000010, ParseInlineElement, nullptr},
    {"u", 0x01a, 0x000010, ParseInlineElement, nullptr},
    {"tt", 0x01f, 0x000010, ParseInlineElement, nullptr},
    {"s", 0x01a, 0x000010, ParseInlineElement, nullptr},
    {"strike", 0x01a, 0x000010, ParseInlineElement, nullptr},
    {"big", 0x01e, 0x000010, ParseInlineElement, nullptr},
    {"small", 0x01e, 0x000010, ParseInlineElement, nullptr},
    {"sub", 0x01e, 0x000010, ParseInlineElement, nullptr},
    {"sup", 0x01e, 0x000010, ParseInlineElement, nullptr},
    {"em", 0x01f, 0x000010, ParseInlineElement, nullptr},
    {"strong", 0x01f, 0x000010, ParseInlineElement, nullptr},
    {"dfn", 0x01f, 0x000010, ParseInlineElement, nullptr},
    {"code", 0x01f, 0x000010, ParseInlineElement, nullptr},
    {"samp", 0x01f, 0x000010, ParseInlineElement, nullptr},
    {"kbd", 0x01f, 0x000010, ParseInlineElement, nullptr},
    {"var", 0x01f, 0x000010, ParseInlineElement, nullptr},
    {"cite", 0x01f, 0x000010, ParseInlineElement, nullptr},
    {"abbr", 0x01c, 0x000010, ParseInlineElement, nullptr},
    {"acronym", 0x01c, 0x000010, ParseInlineElement, nullptr},
    {"span", 0x01e, 0x000010, ParseInlineElement, nullptr},
    {"blink", 0x1c0, 0x000010, ParseInlineElement, nullptr},
    {"nobr", 0x1c0, 0x000010, ParseInlineElement, nullptr},
    {"wbr", 0x1c0, 0x000011, nullptr, nullptr},
    {"marquee", 0x080, 0x008010, ParseInlineElement, nullptr},
    {"bgsound", 0x080, 0x000005, nullptr, nullptr},
    {"comment", 0x080, 0x000010, ParseInlineElement, nullptr},
    {"spacer", 0x040, 0x000011, nullptr, nullptr},
    {"keygen", 0x040, 0x000011, nullptr, nullptr},
    {"map", 0x01e, 0x000010, ParseBlockElement, CheckMapAttributes},
    {"area", 0x01f, 0x000009, nullptr, CheckAreaAttributes},
    {"input", 0x01f, 0x010011, nullptr, nullptr},
    {"button", 0x01c, 0x010011, ParseInlineElement, nullptr},
    {"select", 0x01f, 0x000410, ParseSelectElement, nullptr},
    {"option", 0x01f, 0x008400, ParseTextOnlyElement, nullptr},
    {"optgroup", 0x01c, 0x008400, ParseOptgroupElement, nullptr},
    {"textarea", 0x01f, 0x000410, ParseTextOnlyElement, nullptr},
    {"label", 0x01c, 0x000010, ParseInlineElement, nullptr},
    {"legend", 0x01c, 0x000010, ParseInlineElement, nullptr},
    {"basefont", 0x01a, 0x000011, nullptr, nullptr},
    {"font", 0x01a, 0x000010, ParseInlineElement, nullptr},
    {"bdo", 0x01c, 0x000010, ParseInlineElement, nullptr},
    {"v:imagedata", 0x01f, 0x010011, nullptr, nullptr},
    {"w:wrap", 0x01f, 0x010011, nullptr, nullptr},
};
constexpr size_t kTagRowCount = sizeof kTagRows / sizeof kTagRows[0];
// Adding or removing a row means changing this count as well.
static_assert(kTagRowCount == 114);

// A string comparison that can run at compile time, which RowOf needs and std::strcmp does not
// offer.
constexpr bool SameName(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

// Finds a row by name, so rows can be moved without touching the constants below: "title" is the
// third row and gives 2.
constexpr size_t RowOf(const char* name) {
  for (size_t i = 0; i < kTagRowCount; ++i)
    if (SameName(kTagRows[i].name, name)) return i;
  throw "unknown tag";  // a compile-time error when used in a constant expression
}

// Runs parallel to kTagRows: entry i belongs to row i. The entries stay at fixed addresses, and
// InitTagTable rewrites them in place.
tag_def g_entries[kTagRowCount] = {};
// Has no name and is not linked into a bucket, so a lookup by name cannot return it.
tag_def g_xml_generic = {nullptr, nullptr, 0x1f, model_block, nullptr, nullptr};
tag_def* g_buckets[kTagBuckets] = {};

// Tags declared at run time (kept for the life of the process, reused by name).
struct DeclaredTag {
  std::string name;
  tag_def def;
};
// A deque because push_back leaves existing elements where they are. The buckets hold pointers to
// the definitions, and each definition points at the text of its neighbouring name string; a
// vector that grew would break both.
std::deque<DeclaredTag>& DeclaredTags() {
  static std::deque<DeclaredTag> pool;
  return pool;
}

// The name must not be null. Comparison is case-sensitive.
tag_def* FindInBucket(const char* name) {
  for (tag_def* t = g_buckets[HashTagName(name)]; t; t = t->next)
    if (std::strcmp(t->name, name) == 0) return t;
  return nullptr;
}

// Puts the entry at the head of its bucket. It must not be in the bucket already: linking the head
// a second time would make it its own successor, and a search for an absent name would then not
// end.
void Link(tag_def* t) {
  uint32_t h = HashTagName(t->name);
  t->next = g_buckets[h];
  g_buckets[h] = t;
}

}  // namespace

const tag_def* const xml_generic_tag = &g_xml_generic;

// Each constant is the address of the entry in the same position as the named row, so tag_title is
// &g_entries[2]. InstallTag reuses that entry for the name, which keeps comparisons by address
// valid after a tag is redefined.
#define TAG_ENTRY(var, name) const tag_def* const var = &g_entries[RowOf(name)];
TAG_ENTRY(tag_html, "html")
TAG_ENTRY(tag_head, "head")
TAG_ENTRY(tag_body, "body")
TAG_ENTRY(tag_frameset, "frameset")
TAG_ENTRY(tag_frame, "frame")
TAG_ENTRY(tag_noframes, "noframes")
TAG_ENTRY(tag_meta, "meta")
TAG_ENTRY(tag_title, "title")
TAG_ENTRY(tag_base, "base")
TAG_ENTRY(tag_hr, "hr")
TAG_ENTRY(tag_pre, "pre")
TAG_ENTRY(tag_listing, "listing")
TAG_ENTRY(tag_h1, "h1")
TAG_ENTRY(tag_h2, "h2")
TAG_ENTRY(tag_h3, "h3")
TAG_ENTRY(tag_h4, "h4")
TAG_ENTRY(tag_h5, "h5")
TAG_ENTRY(tag_h6, "h6")
TAG_ENTRY(tag_p, "p")
TAG_ENTRY(tag_ul, "ul")
TAG_ENTRY(tag_ol, "ol")
TAG_ENTRY(tag_dir, "dir")
TAG_ENTRY(tag_menu, "menu")
TAG_ENTRY(tag_li, "li")
TAG_ENTRY(tag_dl, "dl")
TAG_ENTRY(tag_dt, "dt")
TAG_ENTRY(tag_dd, "dd")
TAG_ENTRY(tag_td, "td")
TAG_ENTRY(tag_th, "th")
TAG_ENTRY(tag_tr, "tr")
TAG_ENTRY(tag_col, "col")
TAG_ENTRY(tag_br, "br")
TAG_ENTRY(tag_a, "a")
TAG_ENTRY(tag_abbr, "abbr")
TAG_ENTRY(tag_acronym, "acronym")
TAG_ENTRY(tag_link, "link")
TAG_ENTRY(tag_button, "button")
TAG_ENTRY(tag_b, "b")
TAG_ENTRY(tag_i, "i")
TAG_ENTRY(tag_strong, "strong")
TAG_ENTRY(tag_em, "em")
TAG_ENTRY(tag_var, "var")
TAG_ENTRY(tag_dfn, "dfn")
TAG_ENTRY(tag_big, "big")
TAG_ENTRY(tag_small, "small")
TAG_ENTRY(tag_param, "param")
TAG_ENTRY(tag_option, "option")
TAG_ENTRY(tag_optgroup, "optgroup")
TAG_ENTRY(tag_img, "img")
TAG_ENTRY(tag_map, "map")
TAG_ENTRY(tag_area, "area")
TAG_ENTRY(tag_input, "input")
TAG_ENTRY(tag_nobr, "nobr")
TAG_ENTRY(tag_wbr, "wbr")
TAG_ENTRY(tag_font, "font")
TAG_ENTRY(tag_tt, "tt")
TAG_ENTRY(tag_samp, "samp")
TAG_ENTRY(tag_code, "code")
TAG_ENTRY(tag_kbd, "kbd")
TAG_ENTRY(tag_spacer, "spacer")
TAG_ENTRY(tag_layer, "layer")
TAG_ENTRY(tag_center, "center")
TAG_ENTRY(tag_style, "style")
TAG_ENTRY(tag_script, "script")
TAG_ENTRY(tag_noscript, "noscript")
TAG_ENTRY(tag_table, "table")
TAG_ENTRY(tag_caption, "caption")
TAG_ENTRY(tag_form, "form")
TAG_ENTRY(tag_textarea, "textarea")
TAG_ENTRY(tag_blockquote, "blockquote")
TAG_ENTRY(tag_applet, "applet")
TAG_ENTRY(tag_object, "object")
TAG_ENTRY(tag_div, "div")
TAG_ENTRY(tag_span, "span")
TAG_ENTRY(tag_tbody, "tbody")
TAG_ENTRY(tag_thead, "thead")
TAG_ENTRY(tag_tfoot, "tfoot")
TAG_ENTRY(tag_colgroup, "colgroup")
TAG_ENTRY(tag_v_imagedata, "v:imagedata")
TAG_ENTRY(tag_w_wrap, "w:wrap")
TAG_ENTRY(tag_select, "select")
TAG_ENTRY(tag_server, "server")
TAG_ENTRY(tag_xmp, "xmp")
TAG_ENTRY(tag_plaintext, "plaintext")
#undef TAG_ENTRY

uint32_t HashTagName(const char* name) { return HashDictionaryName(name, kTagBuckets); }

namespace {
bool g_tags_changed = false;  // a tag installed since the table was built
}  // namespace

// False right after InitTagTable and true from the next InstallTag on, even if that call repeats
// the values a tag already had.
bool TagTableChanged() { return g_tags_changed; }

// Rebuilds the dictionary from the fixed rows, undoing redefinitions made at run time. Declared
// tags drop out of the buckets, but their storage remains and is reused if the same name is
// declared again.
void InitTagTable() {
  // The buckets are emptied first; otherwise InstallTag would find old links while the entries
  // under them are being reset.
  for (auto& b : g_buckets) b = nullptr;
  for (size_t i = 0; i < kTagRowCount; ++i) {
    const TagRow& r = kTagRows[i];
    // The model starts at 0 because InstallTag adds bits to it, and bits added at run time would
    // otherwise survive. The name has to be set here, since InstallTag does not set it for
    // dictionary entries and Link hashes it.
    g_entries[i] = tag_def{nullptr, r.name, 0, 0, nullptr, nullptr};
    InstallTag(r.name, r.versions, r.model, r.parser, r.check);
  }
  g_xml_generic = tag_def{nullptr, nullptr, 0x1f, model_block, nullptr, nullptr};
  // Comes last, because each InstallTag call in the loop sets the flag.
  g_tags_changed = false;
}

// Unlinks everything but frees no memory: the entries are static and the declared tags stay in
// their pool. Lookups return null until tags are installed again.
void FreeTagTable() {
  for (auto& b : g_buckets) b = nullptr;
}

const tag_def* LookupTag(const char* name) { return name ? FindInBucket(name) : nullptr; }

// Adds a tag or redefines one. A linked tag is changed in place, so nodes that already point at it
// see the change. A name that is not linked gets its dictionary entry if it has one, else its
// earlier declared slot, else a new slot. A dictionary name needs InitTagTable to have run, as
// that is what names its entry.
tag_def* InstallTag(const char* name, uint32_t versions, uint32_t model, ContentParser parser,
                    TagCheck check) {
  g_tags_changed = true;
  if (tag_def* t = FindInBucket(name)) {
    t->versions = versions;
    // The model is widened while the other fields are replaced. DefineBlockTag("b") turns model
    // 0x000010 into 0x140018, but versions 0x01f becomes 0x1c0 and the parser becomes
    // ParseBlockElement.
    t->model |= model;
    t->parser = parser;
    t->check = check;
    return t;
  }
  tag_def* t = nullptr;
  // Reached for a dictionary name while InitTagTable is filling the table or after FreeTagTable.
  // Taking the fixed entry rather than a new slot keeps the tag constants pointing at the linked
  // definition.
  for (size_t i = 0; i < kTagRowCount && !t; ++i)
    if (std::strcmp(kTagRows[i].name, name) == 0) t = &g_entries[i];
  if (!t) {
    for (DeclaredTag& d : DeclaredTags())
      if (d.name == name) t = &d.def;
    if (!t) {
      DeclaredTags().push_back(DeclaredTag{name, {}});
      DeclaredTag& d = DeclaredTags().back();
      t = &d.def;
      // Points at the pool's own copy of the name, so the caller's string need not outlive the
      // call.
      t->name = d.name.c_str();
    }
    // A reused slot may hold model bits from before the table was rebuilt; they must not mix with
    // the new ones.
    t->model = 0;
  }
  t->versions = versions;
  t->model |= model;
  t->parser = parser;
  t->check = check;
  Link(t);
  return t;
}

// With XML input every node gets the generic tag, whatever its name, and the result is true.
// Otherwise false means the name is missing or unknown, and node->tag is left as it was.
bool AssignNodeTag(html_node* node) {
  if (options.input_xml) {
    node->tag = xml_generic_tag;
    return true;
  }
  if (node->element) {
    if (const tag_def* t = LookupTag(node->element)) {
      node->tag = t;
      return true;
    }
  }
  return false;
}

// Looks the name up again instead of using node->tag, so the answer comes from the dictionary even
// where XML input gave the node the generic tag. Null can mean no node, no name, an unknown tag,
// or a known tag without a parser such as "br".
ContentParser ContentParserOf(const html_node* node) {
  if (!node || !node->element) return nullptr;
  const tag_def* t = LookupTag(node->element);
  return t ? t->parser : nullptr;
}

// Tests the five lowest version bits from the bottom up: versions 0x01c gives 0x4. A mask with
// none of them, such as 0x1c0, gives 0.
uint32_t LowestHtmlVersion(const html_lexer* lexer) {
  for (uint32_t bit = 0x1; bit <= 0x10; bit <<= 1)
    if (lexer->versions & bit) return bit;
  return 0;
}

// Reads the fixed rows rather than the buckets, so it works before InitTagTable and does not count
// tags declared at run time.
int IsKnownHTMLTag(const char* name) {
  if (!name) return 0;
  for (const TagRow& r : kTagRows)
    if (std::strcmp(r.name, name) == 0) return 1;
  return 0;
}

// This and the three functions below must be called after InitTagTable, which would unlink the new
// tags. Defining one name in two ways adds up the model bits, while the parser of the last call
// stays.
void DefineEmptyTag(const char* name) {
  InstallTag(name, 0x1c0, 0x140001, ParseBlockElement, nullptr);
}
// Differs from DefineBlockTag just in the model bits; a name given to both ends up with 0x140018.
void DefineInlineTag(const char* name) {
  InstallTag(name, 0x1c0, 0x140010, ParseBlockElement, nullptr);
}
void DefineBlockTag(const char* name) {
  InstallTag(name, 0x1c0, 0x140008, ParseBlockElement, nullptr);
}
// Has the same model as DefineBlockTag; the parser is what sets the two apart.
void DefinePreTag(const char* name) {
  InstallTag(name, 0x1c0, 0x140008, ParsePreElement, nullptr);
}

}  // namespace html
