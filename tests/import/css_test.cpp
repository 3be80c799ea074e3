// The style-sheet reader and the rule store: which rules a text gives, how they are filed and
// merged, and which elements they match.
#include <gtest/gtest.h>

#include "import/css.h"
#include "import/style.h"
#include "page.h"
#include "render/css.h"
#include "support/test_env.h"

namespace import_test {
namespace {

// The fixture adds no state: each test builds its own sheet or page, so no rule carries over from
// one test to the next.
class Css : public tolva_test::PlatformTest {};

// The sheet's rules as "list:key{declarations}" lines in list order (id, class, element).
std::string Rules(const css_stylesheet& sheet) {
  std::string out;
  for (const css_rule* r : sheet.idRules) out += "id:" + RuleIdKey(r) + "{" + r->declarations + "}\n";
  for (const css_rule* r : sheet.classRules) out += "class:" + RuleClassKey(r) + "{" + r->declarations + "}\n";
  for (const css_rule* r : sheet.elementRules) out += "element:" + r->Element() + "{" + r->declarations + "}\n";
  return out;
}

// Starts from an empty sheet on each call, because parsing adds to what the sheet holds: on a
// shared one the many p cases would merge into each other.
std::string Read(const std::string& text) {
  css_stylesheet sheet;
  ParseStyleSheetInto(&sheet, text.data(), text.size());
  return Rules(sheet);
}

TEST_F(Css, WhatTheReaderKeeps) {
  struct Case {
    const char* text;
    const char* rules;
  };
  for (const Case& c : {
           // One rule is filed per selector of a comma list, each with the full declarations, and
           // a selector the reader drops does not take its neighbours along: "p, a:hover" still
           // gives p. The pseudo element of a:before is missing from its key, while a:link and
           // a:hover give no rule. In the @media case p is lost and h1 is filed.
           Case{"h1, h2 { color: red }", "element:h1{ color: red }\nelement:h2{ color: red }\n"},
           Case{"p.note{color:red}", "class:note{color:red}\n"},
           Case{"p.note {color:red}", "class:note{color:red}\n"},
           Case{"#main{margin:0}", "id:main{margin:0}\n"},
           Case{"a:link {color:blue} a:hover {color:red}", ""},
           Case{"a:before {content:x}", "element:a{content:x}\n"},
           Case{"p {color:red} p {font-size:10pt}", "element:p{color:red font-size:10pt}\n"},
           Case{"@media print { p {color:red} h1 {color:blue} }", "element:h1{color:blue}\n"},
           Case{"@import url(x.css); em {color:red}", "element:em{color:red}\n"},
           Case{"<!-- p {color:red} -->", ""},
           Case{"/* p {color:red} */ b {x:y}", "element:b{x:y}\n"},
           Case{"ul > li {color:red} div + p {x:y} * {z:w} .my-class {a:b}", ""},
           Case{"p, a:hover {color:red}", "element:p{color:red}\n"},
           Case{"{ stray } i {color:red}", "element:i{color:red}\n"},
           Case{"p {color:red", ""},
       }) {
    EXPECT_EQ(Read(c.text), c.rules) << c.text;
  }
}

TEST_F(Css, ListsStaySorted) {
  css_stylesheet sheet;
  // P.x goes to the class list under x, so the element list gets just one p, and the later merge
  // has a single rule to land in.
  const std::string text = "p {a:1} b {b:2} div {c:3} .z {d:4} .a {e:5} P.x {f:6} #b {g:7} #a {h:8}";
  ParseStyleSheetInto(&sheet, text.data(), text.size());
  // The text names p, b, div; the list holds b, div, p. Ids and classes are sorted the same way.
  EXPECT_EQ(Rules(sheet),
            "id:a{h:8}\nid:b{g:7}\nclass:a{e:5}\nclass:x{f:6}\nclass:z{d:4}\nelement:b{b:2}\n"
            "element:div{c:3}\nelement:p{a:1}\n");
  // Equal selectors merge, whatever the letter case of the element.
  const std::string more = "P {i:9}";
  ParseStyleSheetInto(&sheet, more.data(), more.size());
  // p sorts after b and div, so back() is its rule; the new declarations follow the old ones after
  // a space.
  EXPECT_EQ(sheet.elementRules.back()->declarations, "a:1 i:9");
}

TEST_F(Css, SelectorsMatch) {
  const std::string sheetText = "div p {a:1} .x {b:2} div.y {c:3} #i {d:4}";
  // p2 has a span between it and the div, so "div p" must reach any depth, while p3 stands
  // outside. The class "y x" contains the word x; "xx" does not.
  Page page(
      "<div class=k><p id=p1>a</p><span><p id=p2>b</p></span></div><p id=p3>c</p>"
      "<p id=c1 class=\"y x\">d</p><p id=c2 class=x>e</p><p id=c3 class=xx>f</p>"
      "<div id=d1 class=y>g</div><p id=i>h</p>",
      sheetText);
  css_stylesheet& sheet = *page.im.stylesheet;
  struct Case {
    const char* id;
    const char* property;
    const char* value;  // null: none
  };
  for (const Case& c : {Case{"p1", "a", "1"}, Case{"p2", "a", "1"}, Case{"p3", "a", nullptr},
                        Case{"c1", "b", "2"}, Case{"c2", "b", "2"}, Case{"c3", "b", nullptr},
                        Case{"d1", "c", "3"}, Case{"i", "d", "4"}}) {
    StyleValue v = GetRuleStyleValue(page[c.id], c.property, &sheet, nullptr);
    if (c.value)
      EXPECT_STREQ(v.c_str(), c.value) << c.id;
    else
      EXPECT_FALSE(v) << c.id << " gave " << v.c_str();
  }
}

TEST_F(Css, ConditionsAndEquality) {
  css_selector s("a", kCssRelationChild);
  // The result is 1 for a stored condition and 0 for a refused one. An empty value is refused for
  // word and dash-prefix tests but accepted for equality, and the pseudo element takes null.
  EXPECT_EQ(s.AddCondition("", "x", kCssEquals), 0);
  EXPECT_EQ(s.AddCondition("class", "", kCssWord), 0);
  EXPECT_EQ(s.AddCondition("lang", "", kCssDashPrefix), 0);
  EXPECT_EQ(s.AddCondition("x", "y", 9), 0);
  EXPECT_EQ(s.AddCondition("title", "", kCssEquals), 1);
  EXPECT_EQ(s.AddCondition("lang", "en", kCssDashPrefix), 1);
  EXPECT_EQ(s.AddCondition("before", nullptr, kCssBefore), 1);
  css_selector t("A", kCssRelationChild);
  t.AddCondition("lang", "en", kCssDashPrefix);
  t.AddCondition("title", "", kCssEquals);
  // t holds the shared conditions in the opposite order and lacks the before condition of s: equal
  // with 1, different with 0.
  EXPECT_EQ(s.Equals(&t, 1), 1);
  EXPECT_EQ(s.Equals(&t, 0), 0);
  Page page("<p><a id=a1 lang=en-GB title=\"\">x</a><a id=a2 lang=eng title>y</a></p>");
  css_selector m("a", 0);
  m.AddCondition("lang", "en", kCssDashPrefix);
  // The prefix must end at a dash: "en" fits "en-GB" but not "eng".
  EXPECT_EQ(MatchSelector(&m, page["a1"], 0, 0, 0), 1);
  EXPECT_EQ(MatchSelector(&m, page["a2"], 0, 0, 0), 0);
  // Rules with a pseudo element match only when pseudo elements are asked for.
  EXPECT_EQ(MatchSelector(&s, page["a1"], 0, 0, 0), 0);
  // The renderer's named styles: one selector with the element and the class.
  css_rule r;
  r.AddSimpleSelector("p", "Heading");
  EXPECT_EQ(r.Element(), "p");
  EXPECT_EQ(r.ClassName(), "Heading");
  // An empty element with an empty class adds no second selector, so parent stays null.
  r.AddSimpleSelector("", "");
  EXPECT_EQ(r.selector->parent, nullptr);
}

}  // namespace
}  // namespace import_test
