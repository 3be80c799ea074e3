// The author's markup in a book's vocabulary. See bookmarkup.h.
#include "render/bookmarkup.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

namespace {

bool In(const std::string& name, std::initializer_list<const char*> names) {
  return std::any_of(names.begin(), names.end(), [&](const char* n) { return name == n; });
}

// The elements both book vocabularies define, as they stand.
bool Kept(const std::string& n) {
  // Names must come in lower case, as BookMarkup passes them.
  static const std::set<std::string> kKept = {
      "a",     "abbr", "address", "area", "b",   "bdo", "blockquote", "br",     "caption", "cite",
      "code",  "col",  "colgroup", "dd",  "del", "dfn", "div",        "dl",     "dt",      "em",
      "h1",    "h2",   "h3",      "h4",   "h5",  "h6",  "hr",         "i",      "img",     "ins",
      "kbd",   "li",   "map",     "ol",   "p",   "pre", "q",          "samp",   "small",   "span",
      "strong", "sub", "sup",     "table", "tbody", "td", "tfoot",    "th",     "thead",   "tr",
      "ul",    "var",  "script"};
  return kKept.count(n) != 0;
}

// A presentational element: the element that takes its place and the CSS it brings.
bool Renamed(const std::string& n, std::string* as, std::string* css) {
  struct Row {
    const char* name;
    const char* as;
    const char* css;
  };
  // font brings no CSS of its own; StartTag derives it from the color, face and size attributes.
  static const Row kRows[] = {
      {"center", "div", "text-align:center;"}, {"font", "span", ""},
      {"u", "span", "text-decoration:underline;"}, {"s", "span", "text-decoration:line-through;"},
      {"strike", "span", "text-decoration:line-through;"}, {"tt", "span", "font-family:monospace;"},
      {"big", "span", "font-size:larger;"}, {"nobr", "span", "white-space:nowrap;"},
      {"blink", "span", ""}, {"acronym", "abbr", ""}, {"dir", "ul", ""}, {"menu", "ul", ""},
      {"listing", "pre", ""}, {"xmp", "pre", ""}, {"plaintext", "pre", ""},
      // A form has no place in a book: its blocks and the text of its controls stay.
      {"form", "div", ""}, {"fieldset", "div", ""}, {"legend", "div", ""}, {"label", "span", ""},
      {"button", "span", ""}, {"select", "span", ""}, {"textarea", "span", ""},
      {"option", "span", ""}, {"optgroup", "span", ""},
      {"layer", "div", ""}, {"multicol", "div", ""}, {"marquee", "span", ""}, {"ilayer", "span", ""}};
  // `as` and `css` are written on a match only, so on false the caller's strings are unchanged.
  for (const Row& r : kRows)
    if (n == r.name) {
      *as = r.as;
      *css = r.css;
      return true;
    }
  return false;
}

// Elements that go with everything in them: what a page of a book cannot show or run.
bool Dropped(const std::string& n) {
  // BookMarkup asks this before Kept and Renamed, so a name listed here goes whatever those tables
  // say.
  return In(n, {"style", "iframe", "embed", "frameset", "frame", "noframes", "noscript", "param", "bgsound",
                "input", "isindex", "keygen", "spacer", "wbr", "title", "meta", "link", "base", "head",
                "servlet", "server", "comment"});
}

bool Void(const std::string& n) { return In(n, {"br", "hr", "img", "area", "col"}); }

bool Digits(const std::string& v) {
  // The empty test is needed because all_of is true for an empty range.
  return !v.empty() && std::all_of(v.begin(), v.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// A length of an HTML attribute as CSS: a bare number is pixels.
std::string Length(const std::string& v) { return Digits(v) ? v + "px" : v; }

std::string Lower(std::string v) {
  for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return v;
}

// A font element's size (1 to 7, or relative) as a CSS font size.
std::string FontSize(const std::string& v) {
  // A relative size gives one step whatever its number: "+3" and "+1" both become "larger".
  if (!v.empty() && (v[0] == '+' || v[0] == '-')) return v[0] == '+' ? "larger" : "smaller";
  // Indexed by size minus one, so "3" becomes "medium", and both 6 and 7 end at "xx-large". Text
  // that is no number reads as 0 and gives "", for which no property is written.
  static const char* const kSizes[] = {"x-small", "small", "medium", "large", "x-large", "xx-large", "xx-large"};
  const int n = std::atoi(v.c_str());
  return n >= 1 && n <= 7 ? kSizes[n - 1] : "";
}

// A list's type attribute as a CSS list style ("" when it names none).
std::string ListStyle(const std::string& v) {
  // The single letters are compared before lowering, since "a" and "A" name different styles.
  if (v == "1") return "decimal";
  if (v == "a") return "lower-alpha";
  if (v == "A") return "upper-alpha";
  if (v == "i") return "lower-roman";
  if (v == "I") return "upper-roman";
  const std::string l = Lower(v);
  return l == "disc" || l == "circle" || l == "square" ? l : "";
}

using Attribute = TagAttributeText;

bool EventHandler(const std::string& name) {
  // At least one letter must follow "on", and nothing but letters: "onclick" passes, "on" and
  // "on-x" do not.
  return name.size() > 2 && name.compare(0, 2, "on") == 0 &&
         std::all_of(name.begin() + 2, name.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
}

// The start tag of `element` in the book's vocabulary: its kept attributes, the CSS the
// presentational ones bring after its own style. Left-out attributes are noted.
std::string StartTag(const std::string& element, const std::string& source, std::vector<Attribute> attributes,
                     std::string css, bool empty, std::set<std::string>* leftOut) {
  std::vector<Attribute> kept;
  std::string style;
  bool hasId = false, hasXmlLang = false;
  // Looked up before the main loop, so that an id wins over a name, and xml:lang over lang, even
  // when it stands later in the tag.
  for (const Attribute& a : attributes) {
    hasId = hasId || a.name == "id";
    hasXmlLang = hasXmlLang || a.name == "xml:lang";
  }
  auto add = [&](const std::string& property, const std::string& value) {
    // An empty value writes no property, so the helpers can answer "" for a value they do not
    // know.
    if (!value.empty()) css += property + ":" + value + ";";
  };
  const bool picture = element == "img";
  for (const Attribute& a : attributes) {
    const std::string& n = a.name;
    const std::string& v = a.value;
    bool keep = false;
    if (In(n, {"id", "class", "title", "dir", "xml:lang"}) || EventHandler(n)) {
      keep = true;
    } else if (n == "style") {
      style = v;
    } else if (n == "lang") {
      if (!hasXmlLang) kept.push_back({"xml:lang", v});
    } else if (n == "name" && (element == "a" || source == "a")) {
      // A named anchor is a target by its id in both.
      if (!hasId && !v.empty()) kept.push_back({"id", v});
      // Set so that a second name attribute cannot add another id.
      hasId = true;
    } else if ((element == "a" && In(n, {"href", "rel", "type", "hreflang"})) ||
               (picture && In(n, {"src", "alt", "width", "height", "usemap", "ismap"})) ||
               (element == "area" && In(n, {"href", "alt", "shape", "coords"})) ||
               (element == "map" && n == "name") ||
               ((element == "td" || element == "th") && In(n, {"colspan", "rowspan", "headers"})) ||
               (element == "th" && In(n, {"scope", "abbr"})) ||
               ((element == "col" || element == "colgroup") && n == "span") ||
               (In(element, {"blockquote", "q", "del", "ins"}) && n == "cite") ||
               (In(element, {"del", "ins"}) && n == "datetime") ||
               (element == "script" && In(n, {"type", "src", "defer"}))) {
      keep = true;
    } else if (element == "table" && n == "border") {
      // Any value except "0" becomes "1", so a border of 5 or an empty one still shows a border.
      if (v != "0") kept.push_back({"border", "1"});
    } else if (n == "align") {
      const std::string l = Lower(v);
      if (picture) {
        if (l == "left" || l == "right") add("float", l);
        else if (In(l, {"top", "middle", "bottom"})) add("vertical-align", l);
      } else if (element == "table") {
        if (l == "left" || l == "right") add("float", l);
        else if (l == "center") css += "margin-left:auto;margin-right:auto;";
      } else if (element == "caption") {
        if (l == "top" || l == "bottom") add("caption-side", l);
      } else if (In(l, {"left", "right", "center", "justify"})) {
        add("text-align", l);
      }
    } else if (n == "valign") {
      add("vertical-align", Lower(v));
    } else if (n == "bgcolor") {
      add("background-color", v);
    } else if (n == "bordercolor") {
      add("border-color", v);
    } else if (n == "color" && source == "font") {
      add("color", v);
    } else if (n == "face" && source == "font") {
      add("font-family", v);
    } else if (n == "size" && source == "font") {
      add("font-size", FontSize(v));
    } else if (n == "size" && element == "hr") {
      add("height", Length(v));
    } else if (n == "width" || n == "height") {
      // "200" becomes width:200px; and "50%" is passed on unchanged.
      add(n, Length(v));
    } else if (n == "nowrap") {
      css += "white-space:nowrap;";
    } else if (n == "hspace" && Digits(v)) {
      css += "margin-left:" + v + "px;margin-right:" + v + "px;";
    } else if (n == "vspace" && Digits(v)) {
      css += "margin-top:" + v + "px;margin-bottom:" + v + "px;";
    } else if (n == "border" && picture) {
      css += Digits(v) && v != "0" ? "border:" + v + "px solid;" : "border:none;";
    } else if (n == "cellspacing" && Digits(v)) {
      css += "border-spacing:" + v + "px;";
    } else if (n == "clear") {
      const std::string l = Lower(v);
      add("clear", l == "all" ? "both" : l);
    } else if (n == "type" && In(element, {"ol", "ul", "li"})) {
      add("list-style-type", ListStyle(v));
    } else {
      // Also reached by a known name whose value did not fit its case, such as an hspace that is
      // not a plain number. The entry reads like "hspace of <img>".
      leftOut->insert(n + " of <" + source + ">");
    }
    if (keep) kept.push_back(a);
  }
  if (!css.empty()) {
    // Without the separator the two parts would run together. A center element with the style
    // color:red becomes a div with style="color:red;text-align:center;". The added CSS stands last
    // and so wins over an equal property in the element's own style.
    if (!style.empty() && style.back() != ';') style += ';';
    style += css;
  }
  std::string tag = "<" + element;
  std::set<std::string> written;
  for (const Attribute& a : kept)
    if (written.insert(a.name).second) tag += " " + a.name + "=\"" + a.value + "\"";
  if (!style.empty()) tag += " style=\"" + style + "\"";
  return tag + (empty ? " />" : ">");
}

}  // namespace

std::vector<TagAttributeText> ReadTagAttributes(std::string_view tag) {
  std::vector<TagAttributeText> out;
  size_t i = 0;
  auto space = [&](size_t k) { return std::isspace(static_cast<unsigned char>(tag[k])) != 0; };
  while (i < tag.size()) {
    while (i < tag.size() && (space(i) || tag[i] == '/')) ++i;
    // Names come back in lower case and values as they stand, with entities left undecoded.
    // StartTag can therefore write the values out again without escaping them a second time.
    const size_t start = i;
    while (i < tag.size() && !space(i) && tag[i] != '=' && tag[i] != '/' && tag[i] != '>') ++i;
    // No name can start at "=" or ">", so reading ends there with the attributes found so far.
    if (i == start) break;
    TagAttributeText a{Lower(std::string(tag.substr(start, i - start))), ""};
    while (i < tag.size() && space(i)) ++i;
    if (i < tag.size() && tag[i] == '=') {
      ++i;
      while (i < tag.size() && space(i)) ++i;
      if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
        const size_t close = tag.find(tag[i], i + 1);
        // A value whose quote is never closed runs to the end of the tag; `i` then lies beyond the
        // end and the loop stops.
        const size_t end = close == std::string_view::npos ? tag.size() : close;
        a.value = std::string(tag.substr(i + 1, end - i - 1));
        i = end + 1;
      } else {
        const size_t from = i;
        while (i < tag.size() && !space(i) && tag[i] != '>') ++i;
        a.value = std::string(tag.substr(from, i - from));
      }
    } else {
      // An attribute without a value gets its name as value, as XHTML writes it: ismap becomes
      // ismap="ismap".
      a.value = a.name;
    }
    out.push_back(std::move(a));
  }
  return out;
}

std::string BookMarkup(std::string_view x, std::vector<std::string>* leftOutList) {
  std::string out;
  out.reserve(x.size());
  std::set<std::string> leftOut;
  // Per open element of the source: the end tag it gets in the book ("" for none).
  std::vector<std::string> ends;
  size_t dropDepth = 0;  // inside an element that goes with its content
  size_t i = 0;
  // Copies a comment or CDATA section unread up to and including its end mark, or to the end of
  // the text if there is none.
  auto copyThrough = [&](const char* end) {
    size_t close = x.find(end, i);
    close = close == std::string_view::npos ? x.size() : close + std::strlen(end);
    if (!dropDepth) out.append(x.substr(i, close - i));
    i = close;
  };
  while (i < x.size()) {
    if (x[i] != '<') {
      const size_t next = std::min(x.find('<', i), x.size());
      if (!dropDepth) out.append(x.substr(i, next - i));
      i = next;
      continue;
    }
    if (x.compare(i, 4, "<!--") == 0) {
      copyThrough("-->");
      continue;
    }
    if (x.compare(i, 9, "<![CDATA[") == 0) {
      copyThrough("]]>");
      continue;
    }
    size_t gt = i + 1;
    // Looks for the closing ">" outside quotes, so <a title="x>y"> is one tag. The other kind of
    // quote inside a value does not end it.
    for (char quote = 0; gt < x.size() && (quote || x[gt] != '>'); ++gt)
      if (x[gt] == '"' || x[gt] == '\'') quote = quote == x[gt] ? 0 : quote ? quote : x[gt];
    // A "<" that never closes is copied with the rest as it stands.
    if (gt >= x.size()) {
      if (!dropDepth) out.append(x.substr(i));
      break;
    }
    const std::string_view tag = x.substr(i + 1, gt - i - 1);
    i = gt + 1;
    if (tag.empty() || tag[0] == '!' || tag[0] == '?') continue;
    if (tag[0] == '/') {
      if (ends.empty()) continue;
      // The entry decides what is written: the end tag of the replacing element, nothing for "",
      // and for "\x01" one step out of the dropped content.
      const std::string end = ends.back();
      ends.pop_back();
      if (end == "\x01") {
        --dropDepth;
      } else if (!dropDepth && !end.empty()) {
        out += "</" + end + ">";
      }
      continue;
    }
    size_t nameEnd = 0;
    while (nameEnd < tag.size() && !std::isspace(static_cast<unsigned char>(tag[nameEnd])) && tag[nameEnd] != '/') ++nameEnd;
    const std::string name = Lower(std::string(tag.substr(0, nameEnd)));
    const bool empty = tag.back() == '/';
    std::string as, css;
    if (dropDepth || Dropped(name)) {
      if (!dropDepth) leftOut.insert("<" + name + ">");
      // Elements inside a dropped one are counted as well, so that their end tags do not end the
      // dropping early. <iframe><p>x</p></iframe> goes through the depths 1, 2, 1, 0 and writes
      // nothing.
      if (!empty) {
        ++dropDepth;
        ends.push_back("\x01");
      }
      continue;
    }
    if (Kept(name)) {
      as = name;
    } else if (!Renamed(name, &as, &css)) {
      // Any other element: its content stays where it stood.
      leftOut.insert("<" + name + ">");
      // The empty entry lets the matching end tag disappear just as its start tag did.
      if (!empty) ends.push_back("");
      continue;
    }
    const bool selfClosing = empty || Void(as);
    out += StartTag(as, name, ReadTagAttributes(tag.substr(nameEnd)), css, selfClosing, &leftOut);
    // A void element is closed within its own tag, even if the source wrote <br>, so it gets no
    // entry.
    if (!empty && !Void(as)) ends.push_back(as);
    if (name == "script" && !empty) {
      // A script's text is no markup.
      const size_t close = x.find("</script", i);
      // The text up to the end tag is copied without being parsed; otherwise a "<" in a comparison
      // would start a tag. The end tag itself is left to the main loop, which pops the entry made
      // above.
      const size_t stop = close == std::string_view::npos ? x.size() : close;
      out.append(x.substr(i, stop - i));
      i = stop;
    }
  }
  // Elements the source left open are closed from the innermost outwards, so the result stays
  // nested. If the text ends inside a dropped element, nothing is added.
  for (auto e = ends.rbegin(); e != ends.rend(); ++e)
    if (!e->empty() && *e != "\x01" && !dropDepth) out += "</" + *e + ">";
  // The set lists each left-out name once, in sorted order.
  if (leftOutList) leftOutList->assign(leftOut.begin(), leftOut.end());
  return out;
}
