/*
 * Keeps a dictionary of HTML attribute names with their version masks and kinds, and checks the
 * attributes of parsed elements against it. InitAttributeTable has to run before any lookup, since
 * it fills the static entries and links them into hash buckets; the attr_ pointers refer to those
 * same entries, so code can identify an attribute by comparing pointers. The per-element checks
 * report problems and narrow lexer->versions by masking, so the order in which attributes are met
 * does not change the resulting mask. Duplicate names are worked out per node and cached on the
 * lexer until another node comes or FreeAttributeCache drops them. The HTML 4.01 questions about
 * elements and values are answered from separate constant tables that need no initialisation.
 */
#include "html/attributes.h"

#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "html/memory.h"
#include "html/nodes.h"
#include "html/options.h"
#include "html/parser.h"
#include "html/reports.h"
#include "html/tags.h"

namespace html {

namespace {

// The name is held in the row, not pointed to: the loader writes no relocation into the table.
struct AttrRow {
  // Room for 17 characters and the terminator, which "ondatasetcomplete" fills exactly; a longer
  // name does not compile until the array grows.
  char name[18];
  // A bit set of the versions that know the attribute. CheckAttribute masks the lexer's versions
  // with it, so a missing bit rules that version out for the whole document.
  uint32_t versions;
  AttrKind kind;
};

// Short names keep the table below readable; the kinds with few rows (id, name, align, valign) are
// spelled out there.
constexpr AttrKind P = AttrKind::plain, U = AttrKind::url, S = AttrKind::script,
                   B = AttrKind::boolean;

// Row i describes g_entries[i]. Names must be unique and in lower case, because lookups compare
// exactly and RowOf stops at the first match. The rows are grouped by mask for reading only; no
// lookup depends on their order.
constexpr AttrRow kAttrRows[] = {
    {"object", 0x008, P},
    {"frameborder", 0x010, P}, {"noresize", 0x010, B},
    {"cols", 0x018, P}, {"marginheight", 0x018, P}, {"marginwidth", 0x018, P},
    {"scrolling", 0x018, P},
    {"alink", 0x01a, P}, {"background", 0x01a, U}, {"bgcolor", 0x01a, P}, {"clear", 0x01a, P},
    {"code", 0x01a, P}, {"color", 0x01a, P}, {"face", 0x01a, P}, {"language", 0x01a, P},
    {"link", 0x01a, P}, {"noshade", 0x01a, B}, {"nowrap", 0x01a, B}, {"prompt", 0x01a, P},
    {"size", 0x01a, P}, {"text", 0x01a, P}, {"vlink", 0x01a, P}, {"vspace", 0x01a, P},
    {"abbr", 0x01c, P}, {"accept-charset", 0x01c, P}, {"accesskey", 0x01c, P},
    {"archive", 0x01c, P}, {"axis", 0x01c, P}, {"char", 0x01c, P}, {"charoff", 0x01c, P},
    {"charset", 0x01c, P}, {"cite", 0x01c, U}, {"class", 0x01c, P}, {"classid", 0x01c, U},
    {"codebase", 0x01c, U}, {"codetype", 0x01c, P}, {"data", 0x01c, U},
    {"datetime", 0x01c, P}, {"declare", 0x01c, B}, {"defer", 0x01c, B}, {"dir", 0x01c, P},
    {"disabled", 0x01c, B}, {"for", 0x01c, P}, {"frame", 0x01c, P}, {"headers", 0x01c, P},
    {"hreflang", 0x01c, P}, {"id", 0x01c, AttrKind::id}, {"label", 0x01c, P},
    {"lang", 0x01c, P}, {"longdesc", 0x01c, U}, {"media", 0x01c, P},
    {"onblur", 0x01c, S}, {"onchange", 0x01c, S}, {"onclick", 0x01c, S},
    {"ondblclick", 0x01c, S}, {"onkeydown", 0x01c, S}, {"onkeypress", 0x01c, S},
    {"onkeyup", 0x01c, S}, {"onload", 0x01c, S}, {"onmousedown", 0x01c, S},
    {"onmousemove", 0x01c, S}, {"onmouseout", 0x01c, S}, {"onmouseover", 0x01c, S},
    {"onmouseup", 0x01c, S}, {"onsubmit", 0x01c, S}, {"onreset", 0x01c, S},
    {"onselect", 0x01c, S}, {"onunload", 0x01c, S}, {"profile", 0x01c, U},
    {"readonly", 0x01c, B}, {"rules", 0x01c, P}, {"scheme", 0x01c, P}, {"scope", 0x01c, P},
    {"span", 0x01c, P}, {"standby", 0x01c, P}, {"style", 0x01c, P}, {"summary", 0x01c, P},
    {"tabindex", 0x01c, P}, {"target", 0x01c, P}, {"title", 0x01c, P},
    {"valuetype", 0x01c, P},
    {"cellpadding", 0x01e, P}, {"cellspacing", 0x01e, P}, {"colspan", 0x01e, P},
    {"coords", 0x01e, P}, {"nohref", 0x01e, B}, {"shape", 0x01e, P}, {"type", 0x01e, P},
    {"valign", 0x01e, AttrKind::valign},
    {"accept", 0x01f, P}, {"action", 0x01f, U}, {"align", 0x01f, AttrKind::align},
    {"alt", 0x01f, P}, {"border", 0x01f, B}, {"checked", 0x01f, B}, {"compact", 0x01f, B},
    {"content", 0x01f, P}, {"enctype", 0x01f, P}, {"height", 0x01f, P}, {"href", 0x01f, U},
    {"hspace", 0x01f, P}, {"http-equiv", 0x01f, P}, {"ismap", 0x01f, B},
    {"maxlength", 0x01f, P}, {"method", 0x01f, P}, {"multiple", 0x01f, B},
    {"name", 0x01f, AttrKind::name}, {"rel", 0x01f, P}, {"rev", 0x01f, P}, {"rows", 0x01f, P},
    {"rowspan", 0x01f, P}, {"selected", 0x01f, B}, {"src", 0x01f, U}, {"start", 0x01f, P},
    {"usemap", 0x01f, B}, {"value", 0x01f, P}, {"version", 0x01f, P}, {"width", 0x01f, P},
    {"xmlns", 0x01f, P},
    {"xml:lang", 0x020, P},
    {"add_date", 0x040, P}, {"last_modified", 0x040, P}, {"last_visit", 0x040, P},
    {"wrap", 0x040, P},
    {"bordercolor", 0x080, P}, {"bottommargin", 0x080, P}, {"datafld", 0x080, P},
    {"dataformatas", 0x080, P}, {"datapagesize", 0x080, P}, {"datasrc", 0x080, U},
    {"leftmargin", 0x080, P}, {"onafterupdate", 0x080, S}, {"onbeforeupdate", 0x080, S},
    {"onerrorupdate", 0x080, S}, {"onrowenter", 0x080, S}, {"onrowexit", 0x080, S},
    {"onbeforeunload", 0x080, S}, {"ondatasetchanged", 0x080, S},
    {"ondataavailable", 0x080, S}, {"ondatasetcomplete", 0x080, S}, {"rightmargin", 0x080, P},
    {"topmargin", 0x080, P},
    {"bgproperties", 0x1c0, P}, {"framespacing", 0x1c0, P}, {"gridx", 0x1c0, P},
    {"gridy", 0x1c0, P}, {"lowsrc", 0x1c0, U}, {"showgrid", 0x1c0, B}, {"showgridx", 0x1c0, B},
    {"showgridy", 0x1c0, B},
};
constexpr size_t kAttrRowCount = sizeof kAttrRows / sizeof kAttrRows[0];
// Adding or removing a row means changing this count too, which guards against a row lost or
// gained by accident.
static_assert(kAttrRowCount == 150);

constexpr bool SameName(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}
// Turns a table name into its index, and so into the index of its entry in g_entries.
constexpr size_t RowOf(const char* name) {
  for (size_t i = 0; i < kAttrRowCount; ++i)
    if (SameName(kAttrRows[i].name, name)) return i;
  // Reaching a throw is not allowed in a constant expression, so a misspelt name cannot yield a
  // constant index; in an ordinary call it throws at run time.
  throw "unknown attribute";
}

// Static storage for one entry per table row. Nothing here is allocated or freed, so pointers to
// entries stay valid for the life of the program.
attr_def g_entries[kAttrRowCount] = {};
// Heads of the hash chains, linked through attr_def::next. An entry can be found by name only
// while it hangs in its chain.
attr_def* g_buckets[kAttributeBuckets] = {};

// The comparison is exact, so callers must pass the name in lower case: "href" is found, "HREF" is
// not. The name must not be null; LookupAttribute screens that out.
attr_def* FindInBucket(const char* name) {
  for (attr_def* a = g_buckets[HashAttributeName(name)]; a; a = a->next)
    if (std::strcmp(a->name, name) == 0) return a;
  return nullptr;
}

// Attributes flagged asp or php are left out of the duplicate check.
bool IsPlaceholder(const html_attval* a) { return a->asp || a->php; }

// Gives the key under which names are compared for duplicates; a null name becomes the empty
// string.
std::string LowerName(const char* s) {
  std::string r;
  for (; s && *s; ++s) r += static_cast<char>(ToLowerChar(static_cast<unsigned char>(*s)));
  return r;
}

using DupSet = std::unordered_set<const html_attval*>;

// The attributes of node that have a later, non-placeholder attribute of the same name
// (compared without case). Computed once per tag so that a tag with very many attributes
// is checked in linear time.
DupSet ComputeDuplicates(const html_node* node) {
  // Fewer than two attributes cannot repeat, so the common small tags cost no allocation.
  if (!node->attributes || !node->attributes->next) return {};
  std::vector<const html_attval*> list;
  for (const html_attval* a = node->attributes; a; a = a->next) list.push_back(a);
  std::unordered_set<std::string> seen;
  DupSet dups;
  // Walking from the last attribute to the first means that seen holds the names that come later.
  // For class, id, CLASS the walk notes "class", then "id", then meets "class" again and marks the
  // first attribute; the last of a name is never marked.
  for (size_t i = list.size(); i-- > 0;) {
    const html_attval* a = list[i];
    if (IsPlaceholder(a)) continue;
    std::string n = LowerName(a->attribute);
    if (seen.count(n)) dups.insert(a);
    seen.insert(std::move(n));
  }
  return dups;
}

// Returns the duplicate set of the node, computing it only when the node differs from the one
// asked about last. The reference points into the lexer's cache, so its contents change with the
// next call for another node.
const DupSet& DuplicatesOf(html_lexer* lexer, const html_node* node) {
  DupSet* cache = static_cast<DupSet*>(lexer->dup_cache);
  if (!cache) {
    // The lexer holds the set through an untyped pointer; FreeAttributeCache casts it back and
    // deletes it.
    cache = new DupSet();
    lexer->dup_cache = cache;
  }
  if (lexer->dup_node != node) {
    *cache = ComputeDuplicates(node);
    lexer->dup_node = node;
  }
  return *cache;
}

// Gives the reports a printable string when the attribute has no name.
const char* NameOrEmpty(const html_attval* a) { return a->attribute ? a->attribute : ""; }

// A null on either side counts as unequal, even null against null, so callers need no check of
// their own.
bool EqualsNoCase(const char* a, const char* b) { return a && b && CompareStringsNoCase(a, b) == 0; }

// Checks valign, and also align on image-like elements, which CheckAlign hands over. That is why
// left and right appear here: they pass for align on an image and are reported for valign on a
// table cell.
void CheckValign(html_lexer* lexer, html_node* node, html_attval* attval) {
  const char* v = attval->value;
  if (!v) {
    ReportAttributeError(lexer, node, NameOrEmpty(attval), attr_missing_attr_value);
    return;
  }
  if (EqualsNoCase(v, "top") || EqualsNoCase(v, "middle") || EqualsNoCase(v, "bottom") ||
      EqualsNoCase(v, "baseline"))
    return;
  if (EqualsNoCase(v, "left") || EqualsNoCase(v, "right")) {
    if (!HasModel(node, model_image)) ReportAttributeError(lexer, node, v, attr_bad_attribute_value);
    return;
  }
  if (EqualsNoCase(v, "texttop") || EqualsNoCase(v, "absmiddle") || EqualsNoCase(v, "absbottom") ||
      EqualsNoCase(v, "textbottom")) {
    // These values rule out every version outside the vendor set, besides being reported.
    lexer->versions &= version_vendor_any;
    ReportAttributeError(lexer, node, v, attr_proprietary_value);
    return;
  }
  ReportAttributeError(lexer, node, v, attr_bad_attribute_value);
}

// For elements of the image model align takes the vertical values as well as left and right, so
// the check moves to CheckValign; all others take the four horizontal values below.
void CheckAlign(html_lexer* lexer, html_node* node, html_attval* attval) {
  if (HasModel(node, model_image)) {
    CheckValign(lexer, node, attval);
    return;
  }
  const char* v = attval->value;
  if (!v) {
    ReportAttributeError(lexer, node, NameOrEmpty(attval), attr_missing_attr_value);
    return;
  }
  if (!(EqualsNoCase(v, "left") || EqualsNoCase(v, "center") || EqualsNoCase(v, "right") ||
        EqualsNoCase(v, "justify")))
    ReportAttributeError(lexer, node, v, attr_bad_attribute_value);
}

// Reports a URL attribute without a value and, if the option asks for it, turns backslashes into
// slashes: "img\a.gif" becomes "img/a.gif". The value is changed in place, which works because its
// length stays the same.
void CheckUrl(html_lexer* lexer, html_node* node, html_attval* attval) {
  if (!attval->value) {
    ReportAttributeError(lexer, node, NameOrEmpty(attval), attr_missing_attr_value);
    return;
  }
  if (options.fix_backslash)
    for (char* p = attval->value; *p; ++p)
      if (*p == '\\') *p = '/';
}

// Reads a->next after the check returns, so CheckAttribute must leave the current attribute in the
// list.
void CheckEach(html_lexer* lexer, html_node* node) {
  for (html_attval* a = node->attributes; a; a = a->next) CheckAttribute(lexer, node, a);
}

}  // namespace

// The index is a compile-time constant and g_entries is static, so these pointers are set before
// any dynamic initialiser runs. They are valid even before InitAttributeTable, though the entries
// behind them are still blank then.
#define ATTR_ENTRY(var, name) const attr_def* const var = &g_entries[RowOf(name)];
ATTR_ENTRY(attr_href, "href")
ATTR_ENTRY(attr_src, "src")
ATTR_ENTRY(attr_id, "id")
ATTR_ENTRY(attr_name, "name")
ATTR_ENTRY(attr_summary, "summary")
ATTR_ENTRY(attr_alt, "alt")
ATTR_ENTRY(attr_longdesc, "longdesc")
ATTR_ENTRY(attr_usemap, "usemap")
ATTR_ENTRY(attr_ismap, "ismap")
ATTR_ENTRY(attr_language, "language")
ATTR_ENTRY(attr_type, "type")
ATTR_ENTRY(attr_title, "title")
ATTR_ENTRY(attr_xmlns, "xmlns")
ATTR_ENTRY(attr_datafld, "datafld")
ATTR_ENTRY(attr_value, "value")
ATTR_ENTRY(attr_content, "content")
ATTR_ENTRY(attr_width, "width")
ATTR_ENTRY(attr_height, "height")
#undef ATTR_ENTRY

uint32_t HashAttributeName(const char* name) { return HashDictionaryName(name, kAttributeBuckets); }

// Rebuilds the dictionary from the rows and may be called again to undo later InstallAttribute
// changes.
void InitAttributeTable() {
  // The chains must be emptied before the entries are rewritten, or old links would survive and
  // InstallAttribute could find an entry already in place.
  for (auto& b : g_buckets) b = nullptr;
  for (size_t i = 0; i < kAttrRowCount; ++i) {
    // The name has to be in the entry before it is linked, since InstallAttribute sets only
    // versions, kind and nowrap, and FindInBucket compares the names of all entries in a chain.
    g_entries[i] = attr_def{nullptr, kAttrRows[i].name, false, 0, AttrKind::plain};
    InstallAttribute(kAttrRows[i].name, kAttrRows[i].versions, kAttrRows[i].kind);
  }
  // Set after the loop because InstallAttribute clears nowrap; installing one of these three names
  // again later clears it too.
  g_entries[RowOf("alt")].nowrap = true;
  g_entries[RowOf("value")].nowrap = true;
  g_entries[RowOf("content")].nowrap = true;
}

// Only unhooks the entries, as they are static. Lookups by name then return null, while the attr_
// pointers and any dict pointers still point at real entries.
void FreeAttributeTable() {
  for (auto& b : g_buckets) b = nullptr;
}

// Reads the constant rows rather than the buckets, so it works without InitAttributeTable and
// ignores later installs. For example "alink" has 0x01a, which shares 0x18 with the mask and is
// accepted; "wrap" has 0x040, shares nothing and is refused.
bool IsHtml401AttributeName(const char* name) {
  if (!name) return false;
  for (const AttrRow& row : kAttrRows)
    if (std::strcmp(row.name, name) == 0) return (row.versions & 0x1c) != 0;
  return false;
}

namespace {

// The attributes each element of HTML 4.01 Transitional takes (its XHTML 1.0 form takes the
// same, besides the XML ones): a name of the dictionary is no licence on every element (a
// frame's marginwidth is no body's).
constexpr unsigned kCore = 1, kI18n = 2, kEvents = 4;
struct ElementAttributes {
  char element[11];
  // Names the shared attribute sets the element takes, expanded in IsHtml401ElementAttribute. An
  // element with 0 gets none of them, which is why param and basefont list id among their own
  // names.
  unsigned groups;
  const char* names;  // blank-separated
};
// Each element may stand here once, as the search ends at the first match. Where a list is split
// over two literals, the first must end in a blank, or the two names at the seam would join into
// one.
constexpr ElementAttributes kElementAttributes[] = {
    {"a", kCore | kI18n | kEvents, "accesskey charset coords href hreflang name onblur onfocus rel rev shape "
     "tabindex target type"},
    {"abbr", kCore | kI18n | kEvents, ""},
    {"acronym", kCore | kI18n | kEvents, ""},
    {"address", kCore | kI18n | kEvents, ""},
    {"applet", kCore, "align alt archive code codebase height hspace name object vspace width"},
    {"area", kCore | kI18n | kEvents, "accesskey alt coords href nohref onblur onfocus shape tabindex target"},
    {"b", kCore | kI18n | kEvents, ""},
    {"base", 0, "href target"},
    {"basefont", 0, "color face id size"},
    {"bdo", kCore | kI18n, ""},
    {"big", kCore | kI18n | kEvents, ""},
    {"blockquote", kCore | kI18n | kEvents, "cite"},
    {"body", kCore | kI18n | kEvents, "alink background bgcolor link onload onunload text vlink"},
    {"br", kCore, "clear"},
    {"button", kCore | kI18n | kEvents, "accesskey disabled name onblur onfocus tabindex type value"},
    {"caption", kCore | kI18n | kEvents, "align"},
    {"center", kCore | kI18n | kEvents, ""},
    {"cite", kCore | kI18n | kEvents, ""},
    {"code", kCore | kI18n | kEvents, ""},
    {"col", kCore | kI18n | kEvents, "align char charoff span valign width"},
    {"colgroup", kCore | kI18n | kEvents, "align char charoff span valign width"},
    {"dd", kCore | kI18n | kEvents, ""},
    {"del", kCore | kI18n | kEvents, "cite datetime"},
    {"dfn", kCore | kI18n | kEvents, ""},
    {"dir", kCore | kI18n | kEvents, "compact"},
    {"div", kCore | kI18n | kEvents, "align"},
    {"dl", kCore | kI18n | kEvents, "compact"},
    {"dt", kCore | kI18n | kEvents, ""},
    {"em", kCore | kI18n | kEvents, ""},
    {"fieldset", kCore | kI18n | kEvents, ""},
    {"font", kCore | kI18n, "color face size"},
    {"form", kCore | kI18n | kEvents, "accept accept-charset action enctype method name onreset onsubmit target"},
    {"h1", kCore | kI18n | kEvents, "align"},
    {"h2", kCore | kI18n | kEvents, "align"},
    {"h3", kCore | kI18n | kEvents, "align"},
    {"h4", kCore | kI18n | kEvents, "align"},
    {"h5", kCore | kI18n | kEvents, "align"},
    {"h6", kCore | kI18n | kEvents, "align"},
    {"head", kI18n, "profile"},
    {"hr", kCore | kI18n | kEvents, "align noshade size width"},
    {"html", kI18n, ""},
    {"i", kCore | kI18n | kEvents, ""},
    {"iframe", kCore, "align frameborder height longdesc marginheight marginwidth name scrolling src width"},
    {"img", kCore | kI18n | kEvents, "align alt border height hspace ismap longdesc name src usemap vspace width"},
    {"input", kCore | kI18n | kEvents, "accept accesskey align alt checked disabled maxlength name onblur onchange "
     "onfocus onselect readonly size src tabindex type usemap value"},
    {"ins", kCore | kI18n | kEvents, "cite datetime"},
    {"isindex", kCore | kI18n, "prompt"},
    {"kbd", kCore | kI18n | kEvents, ""},
    {"label", kCore | kI18n | kEvents, "accesskey for onblur onfocus"},
    {"legend", kCore | kI18n | kEvents, "accesskey align"},
    {"li", kCore | kI18n | kEvents, "type value"},
    {"link", kCore | kI18n | kEvents, "charset href hreflang media rel rev target type"},
    {"map", kCore | kI18n | kEvents, "name"},
    {"menu", kCore | kI18n | kEvents, "compact"},
    {"meta", kI18n, "content http-equiv name scheme"},
    {"noframes", kCore | kI18n | kEvents, ""},
    {"noscript", kCore | kI18n | kEvents, ""},
    {"object", kCore | kI18n | kEvents, "align archive border classid codebase codetype data declare height hspace "
     "name standby tabindex type usemap vspace width"},
    {"ol", kCore | kI18n | kEvents, "compact start type"},
    {"optgroup", kCore | kI18n | kEvents, "disabled label"},
    {"option", kCore | kI18n | kEvents, "disabled label selected value"},
    {"p", kCore | kI18n | kEvents, "align"},
    {"param", 0, "id name type value valuetype"},
    {"pre", kCore | kI18n | kEvents, "width"},
    {"q", kCore | kI18n | kEvents, "cite"},
    {"s", kCore | kI18n | kEvents, ""},
    {"samp", kCore | kI18n | kEvents, ""},
    {"script", 0, "charset defer language src type"},
    {"select", kCore | kI18n | kEvents, "disabled multiple name onblur onchange onfocus size tabindex"},
    {"small", kCore | kI18n | kEvents, ""},
    {"span", kCore | kI18n | kEvents, ""},
    {"strike", kCore | kI18n | kEvents, ""},
    {"strong", kCore | kI18n | kEvents, ""},
    {"style", kI18n, "media title type"},
    {"sub", kCore | kI18n | kEvents, ""},
    {"sup", kCore | kI18n | kEvents, ""},
    {"table", kCore | kI18n | kEvents, "align bgcolor border cellpadding cellspacing frame rules summary width"},
    {"tbody", kCore | kI18n | kEvents, "align char charoff valign"},
    {"td", kCore | kI18n | kEvents, "abbr align axis bgcolor char charoff colspan headers height nowrap rowspan "
     "scope valign width"},
    {"textarea", kCore | kI18n | kEvents, "accesskey cols disabled name onblur onchange onfocus onselect readonly "
     "rows tabindex"},
    {"tfoot", kCore | kI18n | kEvents, "align char charoff valign"},
    {"th", kCore | kI18n | kEvents, "abbr align axis bgcolor char charoff colspan headers height nowrap rowspan "
     "scope valign width"},
    {"thead", kCore | kI18n | kEvents, "align char charoff valign"},
    {"title", kI18n, ""},
    {"tr", kCore | kI18n | kEvents, "align bgcolor char charoff valign"},
    {"tt", kCore | kI18n | kEvents, ""},
    {"u", kCore | kI18n | kEvents, ""},
    {"ul", kCore | kI18n | kEvents, "compact type"},
    {"var", kCore | kI18n | kEvents, ""},

};

// Looks for a whole word in a blank-separated list: in "char charoff" the name "char" matches the
// first word by length and text, and "charo" matches none. Words must be separated by single
// blanks, because a double blank would form an empty word that an empty name matches. An empty
// list holds nothing.
bool InNames(const char* names, const char* name) {
  const size_t n = std::strlen(name);
  for (const char* p = names; *p;) {
    const char* end = std::strchr(p, ' ');
    const size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
    if (len == n && std::strncmp(p, name, n) == 0) return true;
    if (!end) break;
    p = end + 1;
  }
  return false;
}

// The attributes HTML 4.01 Transitional gives a list of values (XHTML 1.0 Transitional the same
// lists, in lower case): elements and values blank-separated. The attributes that take their own
// name as their only value (checked, disabled ...) are the printer's to write, and are not here.
struct ValueList {
  // One row serves several elements with the same value list; InNames searches this field as it
  // does the values.
  const char* elements;
  const char* attribute;
  const char* values;
};
// The first row matching both attribute and element wins, so a pair should occur only once. A pair
// that is absent has no fixed list: type on ul is limited to three values, while type on a is left
// open.
constexpr ValueList kValueLists[] = {
    {"a area", "shape", "rect circle poly default"},
    {"br", "clear", "left all right none"},
    {"button", "type", "button submit reset"},
    {"caption legend", "align", "top bottom left right"},
    {"col colgroup tbody thead tfoot tr td th", "align", "left center right justify char"},
    {"col colgroup tbody thead tfoot tr td th", "valign", "top middle bottom baseline"},
    {"div h1 h2 h3 h4 h5 h6 p", "align", "left center right justify"},
    {"hr table", "align", "left center right"},
    {"img applet iframe input object", "align", "top middle bottom left right"},
    {"table", "frame", "void above below hsides lhs rhs vsides box border"},
    {"table", "rules", "none groups rows cols all"},
    {"form", "method", "get post"},
    {"input", "type", "text password checkbox radio submit reset file hidden image button"},
    {"param", "valuetype", "data ref object"},
    {"td th", "scope", "row col rowgroup colgroup"},
    {"ul", "type", "disc square circle"},
    {"iframe", "frameborder", "1 0"},
    {"iframe", "scrolling", "yes no auto"},
};

}  // namespace

// Both names must be in lower case. The first matching element settles the answer: font accepts
// dir through its language group, while br refuses onclick, since it has only the core group and
// "clear". Null for either argument gives false.
bool IsHtml401ElementAttribute(const char* element, const char* name) {
  if (!element || !name) return false;
  for (const ElementAttributes& e : kElementAttributes) {
    if (std::strcmp(e.element, element) != 0) continue;
    if ((e.groups & kCore) && InNames("id class style title", name)) return true;
    if ((e.groups & kI18n) && InNames("lang dir", name)) return true;
    if ((e.groups & kEvents) &&
        InNames("onclick ondblclick onmousedown onmouseup onmouseover onmousemove onmouseout onkeypress "
                "onkeydown onkeyup",
                name))
      return true;
    // A known element ends here, without falling back to the general dictionary, so a name that is
    // valid elsewhere is still refused.
    return InNames(e.names, name);
  }
  // An element HTML 4.01 does not know has no list: the names it knows anywhere.
  return IsHtml401AttributeName(name);
}

// Returns a blank-separated list from static storage, not to be freed, or null when the pair has
// no fixed list. Null is therefore no sign of an error: callers read it as any value being
// allowed.
const char* Html401AttributeValues(const char* element, const char* name) {
  if (!element || !name) return nullptr;
  // Every element HTML 4.01 lets carry dir reads it as one of two directions.
  if (std::strcmp(name, "dir") == 0) return IsHtml401ElementAttribute(element, name) ? "ltr rtl" : nullptr;
  for (const ValueList& v : kValueLists)
    if (std::strcmp(v.attribute, name) == 0 && InNames(v.elements, element)) return v.values;
  return nullptr;
}

// Trims and lower-cases the value, then looks it up in the element's list. For valign on td, "
// Middle" becomes "middle" and passes. Without a list every value passes, even an empty one; with
// a list an empty value or several words fail. The normalised word goes to token whatever the
// result.
bool IsHtml401AttributeValue(const char* element, const char* name, std::string_view value, std::string* token) {
  std::string word(value);
  const size_t first = word.find_first_not_of(" \t\r\n\f");
  // An all-blank value has no first character to start from, so it becomes empty. Otherwise the
  // length is last + 1 - first: for " top " that is 3 + 1 - 1 = 3.
  word = first == std::string::npos ? std::string() : word.substr(first, word.find_last_not_of(" \t\r\n\f") + 1 - first);
  // Only ASCII capitals are changed, independent of the locale; setting bit 0x20 turns 'A' (0x41)
  // into 'a' (0x61).
  for (char& ch : word)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch | 0x20);
  if (token) *token = word;
  const char* list = Html401AttributeValues(element, name);
  return !list || (!word.empty() && word.find(' ') == std::string::npos && InNames(list, word.c_str()));
}

// Expects the name in lower case and returns null for an unknown or null name.
const attr_def* LookupAttribute(const char* name) { return name ? FindInBucket(name) : nullptr; }

// Links a table name into its bucket, or updates it if it is already there, and returns its entry.
// InitAttributeTable must have run, as this function does not write the entry's name.
attr_def* InstallAttribute(const char* name, uint32_t versions, AttrKind kind) {
  attr_def* a = FindInBucket(name);
  if (!a) {
    for (size_t i = 0; i < kAttrRowCount && !a; ++i)
      if (std::strcmp(kAttrRows[i].name, name) == 0) a = &g_entries[i];
    if (!a) return nullptr;  // only names of the table can be installed
    uint32_t h = HashAttributeName(name);
    // New entries go to the head of the chain. This happens only for names not yet linked; linking
    // an entry twice could make the chain circular.
    a->next = g_buckets[h];
    g_buckets[h] = a;
  }
  // Also runs for a name that was already installed, so the last call decides versions and kind
  // and resets nowrap.
  a->versions = versions;
  a->kind = kind;
  a->nowrap = false;
  return a;
}

// Looks the name up afresh and does not consult the dict pointer the attribute already carries.
const attr_def* LookupAttributeDef(const html_attval* attribute) {
  if (!attribute || !attribute->attribute) return nullptr;
  return LookupAttribute(attribute->attribute);
}

// Unknown and null names answer false, as they do in IsScriptAttribute.
bool IsUrlAttribute(const char* name) {
  const attr_def* d = LookupAttribute(name);
  return d && d->kind == AttrKind::url;
}

bool IsScriptAttribute(const char* name) {
  const attr_def* d = LookupAttribute(name);
  return d && d->kind == AttrKind::script;
}

// Prefers the dict pointer and looks the name up only when that is null. A null attribute passes
// through both steps and gives false.
bool IsBooleanAttribute(const html_attval* attribute) {
  const attr_def* d = attribute ? attribute->dict : nullptr;
  if (!d) d = LookupAttributeDef(attribute);
  return d && d->kind == AttrKind::boolean;
}

// Frees the duplicate set; calling it with no set or twice is harmless, since deleting null does
// nothing.
void FreeAttributeCache(html_lexer* lexer) {
  delete static_cast<DupSet*>(lexer->dup_cache);
  lexer->dup_cache = nullptr;
  // Must be cleared together with the cache: if the old node stayed here, DuplicatesOf would
  // create an empty set, take it as already computed for that node and report no repeats.
  lexer->dup_node = nullptr;
}

void CheckNodeAttributes(html_lexer* lexer, html_node* node) { CheckEach(lexer, node); }

// Reports repeated names without the version and value checks, for callers that do not send their
// attributes through CheckAttribute.
void CheckUniqueAttributes(html_lexer* lexer, html_node* node) {
  for (html_attval* a = node->attributes; a; a = a->next)
    if (!IsPlaceholder(a)) ReportRepeatedAttribute(lexer, node, a);
}

// Reports an attribute if a later one has the same name, so of three equal names the first two are
// reported.
void ReportRepeatedAttribute(html_lexer* lexer, html_node* node, html_attval* attribute) {
  if (DuplicatesOf(lexer, node).count(attribute))
    ReportAttributeError(lexer, node, NameOrEmpty(attribute), attr_repeated_attribute);
}

// Checks one attribute and returns its dictionary entry, or null if it has none, so that callers
// can note which attributes they met. It relies on attribute->dict being set beforehand and does
// no lookup itself.
const attr_def* CheckAttribute(html_lexer* lexer, html_node* node, html_attval* attribute) {
  if (!IsPlaceholder(attribute)) ReportRepeatedAttribute(lexer, node, attribute);
  const attr_def* d = attribute->dict;
  if (d) {
    // Title on a and link is masked with the wider standard set instead of its own 0x01c, so there
    // it does not rule out the older versions that its table row would.
    if (d == attr_title && (node->tag == tag_a || node->tag == tag_link))
      lexer->versions &= version_all_standard;
    else if (!(d->versions & version_xml))
      lexer->versions &= d->versions;
    else if (!options.input_xml && !options.output_xml)
      ReportAttributeError(lexer, node, NameOrEmpty(attribute), attr_xml_attribute_value);
    // Values are checked only for these kinds. The calls may change the document: CheckUrl can
    // rewrite the value, and CheckValign can narrow the versions further.
    switch (d->kind) {
      case AttrKind::url: CheckUrl(lexer, node, attribute); break;
      case AttrKind::align: CheckAlign(lexer, node, attribute); break;
      case AttrKind::valign: CheckValign(lexer, node, attribute); break;
      default: break;
    }
    return d;
  }
  // Unknown names are tolerated in XML input, on nodes without a known tag, on asp attributes and
  // on vendor elements; elsewhere they are reported.
  if (!options.input_xml && node->tag && !attribute->asp &&
      !(node->tag->versions & version_vendor_any))
    ReportAttributeError(lexer, node, NameOrEmpty(attribute), attr_unknown_attribute);
  return nullptr;
}

void CheckHtmlAttributes(html_lexer* lexer, html_node* node) {
  CheckUniqueAttributes(lexer, node);
  for (html_attval* a = node->attributes; a; a = a->next) {
    CheckAttribute(lexer, node, a);
    // The presence of xmlns alone sets the flag; its value is not compared.
    if (a->dict == attr_xmlns) lexer->xhtml_namespace = true;
  }
}

void CheckLinkAttributes(html_lexer* lexer, html_node* node) {
  CheckUniqueAttributes(lexer, node);
  html_attval* rel = FindNodeAttribute(node, "rel");
  // Only a rel that is exactly "stylesheet" counts, in that case and with no other words;
  // "alternate stylesheet" gets no type added.
  if (rel && rel->value && std::strcmp(rel->value, "stylesheet") == 0 &&
      !FindNodeAttribute(node, "type")) {
    ReportAttributeError(lexer, node, "type", attr_missing_attribute);
    AddNodeAttribute(node, "type", "text/css");
  }
}

void CheckStyleAttributes(html_lexer* lexer, html_node* node) {
  CheckUniqueAttributes(lexer, node);
  // The missing type is first reported, then supplied, so the output carries it even though the
  // source did not.
  if (!FindNodeAttribute(node, "type")) {
    ReportAttributeError(lexer, node, "type", attr_missing_attribute);
    AddNodeAttribute(node, "type", "text/css");
  }
}

void CheckScriptAttributes(html_lexer* lexer, html_node* node) {
  CheckUniqueAttributes(lexer, node);
  // A type that is present is kept as it is, and language is not consulted.
  if (FindNodeAttribute(node, "type")) return;
  html_attval* lang = FindNodeAttribute(node, "language");
  if (!lang) {
    AddNodeAttribute(node, "type", "text/javascript");
    return;
  }
  // Only the beginning is compared, 10 or 7 characters without case, so "JavaScript1.2" also
  // yields text/javascript. Any other language, or one without a value, leaves the script without
  // a type.
  if (lang->value && (CompareStringsNNoCase(lang->value, "javascript", 10) == 0 ||
                      CompareStringsNNoCase(lang->value, "jscript", 7) == 0))
    AddNodeAttribute(node, "type", "text/javascript");
}

void CheckTableAttributes(html_lexer* lexer, html_node* node) {
  CheckUniqueAttributes(lexer, node);
  CheckEach(lexer, node);
  // Summary is not demanded when the declared doctype is HTML 2.0 or 3.2.
  if (!FindNodeAttribute(node, "summary") && lexer->doctype != version_html20 &&
      lexer->doctype != version_html32) {
    // The bits of access_usage gather over the document: 1 for an image without alt, 2 for an area
    // without alt, 4 for a table without summary.
    lexer->access_usage |= 4;
    ReportAttributeError(lexer, node, "summary", attr_missing_attribute);
  }
  if (options.output_xml) {
    html_attval* border = FindNodeAttribute(node, "border");
    // XML has no attributes without a value, so a bare border becomes border="1". It gets its own
    // copy because attribute values are writable, as CheckUrl shows.
    if (border && !border->value) border->value = DuplicateString("1");
  }
}

void CheckCellAttributes(html_lexer* lexer, html_node* node) {
  CheckUniqueAttributes(lexer, node);
  // Either size on a cell rules out strict HTML 4.0; the other versions stay possible.
  if (FindNodeAttribute(node, "width") || FindNodeAttribute(node, "height"))
    lexer->versions &= ~version_html40_strict;
}

// Finds align by name, without case, and judges only the first one. Left and right leave the
// versions in 0x18, top and bottom the wider 0x1e; from 0x1f, for example, they leave 0x18 and
// 0x1e. An align without a value ends the search unreported.
void CheckCaptionAttributes(html_lexer* lexer, html_node* node) {
  CheckUniqueAttributes(lexer, node);
  for (html_attval* a = node->attributes; a; a = a->next) {
    if (!a->attribute || CompareStringsNoCase(a->attribute, "align") != 0) continue;
    if (!a->value) break;
    if (EqualsNoCase(a->value, "left") || EqualsNoCase(a->value, "right"))
      lexer->versions &= 0x18;
    else if (EqualsNoCase(a->value, "top") || EqualsNoCase(a->value, "bottom"))
      lexer->versions &= 0x1e;
    else
      ReportAttributeError(lexer, node, a->value, attr_bad_attribute_value);
    break;
  }
}

void CheckImageAttributes(html_lexer* lexer, html_node* node) {
  CheckUniqueAttributes(lexer, node);
  bool hasAlt = false, hasSrc = false, hasUsemap = false, hasIsmap = false, hasDatafld = false;
  for (html_attval* a = node->attributes; a; a = a->next) {
    // The returned entry is null for an unknown attribute and then matches none of the attr_
    // pointers below, which are never null.
    const attr_def* d = CheckAttribute(lexer, node, a);
    if (d == attr_alt) hasAlt = true;
    else if (d == attr_src) hasSrc = true;
    else if (d == attr_usemap) hasUsemap = true;
    else if (d == attr_ismap) hasIsmap = true;
    else if (d == attr_datafld) hasDatafld = true;
    else if (d == attr_width || d == attr_height) lexer->versions &= ~version_html20;
  }
  if (!hasAlt) {
    lexer->access_usage |= 1;
    ReportAttributeError(lexer, node, "alt", attr_missing_attribute);
    // Added after the loop, so the substitute text is not itself checked. The lack of alt has
    // already been reported and recorded by then.
    if (options.has_alt_text) AddNodeAttribute(node, "alt", options.alt_text.c_str());
  }
  // An image bound to data through datafld may do without src.
  if (!hasSrc && !hasDatafld) ReportAttributeError(lexer, node, "src", attr_missing_attribute);
  // An ismap needs a usemap beside it here; on its own it is reported.
  if (hasIsmap && !hasUsemap) ReportAttributeError(lexer, node, "ismap", attr_missing_imagemap);
}

// Notes alt and href while checking every attribute. Unlike for images, a missing alt is only
// reported and recorded, and no text is supplied.
void CheckAreaAttributes(html_lexer* lexer, html_node* node) {
  CheckUniqueAttributes(lexer, node);
  bool hasAlt = false, hasHref = false;
  for (html_attval* a = node->attributes; a; a = a->next) {
    const attr_def* d = CheckAttribute(lexer, node, a);
    if (d == attr_alt) hasAlt = true;
    else if (d == attr_href) hasHref = true;
  }
  if (!hasAlt) {
    lexer->access_usage |= 2;
    ReportAttributeError(lexer, node, "alt", attr_missing_attribute);
  }
  if (!hasHref) ReportAttributeError(lexer, node, "href", attr_missing_attribute);
}

// Besides repeats, the name and id of the anchor are handed as a pair to CheckNameIdPair, as they
// are for maps.
void CheckAnchorAttributes(html_lexer* lexer, html_node* node) {
  CheckUniqueAttributes(lexer, node);
  CheckNameIdPair(lexer, node);
}

void CheckMapAttributes(html_lexer* lexer, html_node* node) {
  CheckUniqueAttributes(lexer, node);
  CheckNameIdPair(lexer, node);
}

// The dictionary alone cannot object to src here, since it knows the name from other elements;
// this check reports it explicitly as proprietary.
void CheckRuleAttributes(html_lexer* lexer, html_node* node) {
  if (FindNodeAttribute(node, "src")) ReportAttributeError(lexer, node, "src", attr_proprietary_value);
}

}  // namespace html
