// Titles, categories and the collection's order.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "collections/sorting.h"
#include "session/charset.h"
#include "platform/nls.h"
#include "session/session.h"
#include "fixture.h"

namespace {

using namespace coll_test;

class Sorting : public CollectionTest {
 protected:
  void SetUp() override {
    CollectionTest::SetUp();
    MakeDocs("docs.nsf", 26);
    db = tolva_test::OpenDb("docs.nsf");
  }
  void TearDown() override {
    db.Close();
    CollectionTest::TearDown();
  }
  TolvaCollection* All() {
    TolvaCollection* col = NewCollection();
    EXPECT_EQ(col->AddByFormula("", "docs.nsf", "", ""), 26u);
    return col;
  }
  std::vector<NOTEID> Order(TolvaCollection* col) { return WalkIds(col, db); }
  // "key1|key2" of each group in group order.
  static std::vector<std::string> Groups(TolvaCollection* col) {
    std::vector<std::string> out;
    for (CategoryGroup* g = col->firstGroup; g; g = g->next)
      out.push_back(std::string(g->category1) + "|" + g->category2);
    return out;
  }
  static std::vector<std::string> Titles(TolvaCollection* col) {
    std::vector<std::string> out;
    for (tolva_collection* e = col->firstEntry; e; e = e->next) out.push_back(e->SortKey()->titleKey);
    return out;
  }
  // Every entry stands in at most one group chain, and the chains hold every grouped entry.
  static size_t ChainedEntries(TolvaCollection* col) {
    size_t n = 0;
    for (CategoryGroup* g = col->firstGroup; g; g = g->next)
      for (tolva_collection* e = g->first; e; e = e->SortKey()->nextInGroup) {
        EXPECT_EQ(e->SortKey()->group, g);
        ++n;
      }
    return n;
  }
  tolva_test::Db db;
};

// The generated documents in group order (Cat00 ... Cat12), each group by `within`.
template <typename Within>
std::vector<NOTEID> ByCategory(Within within) {
  std::vector<NOTEID> out;
  for (int c = 0; c < 13; ++c) {
    std::vector<int> members;
    for (int i = 1; i <= 26; ++i)
      if (i % 13 == c) members.push_back(i);
    within(members);
    for (int i : members) out.push_back(NOTEID(4 * i));
  }
  return out;
}

TEST_F(Sorting, GroupsAndTitlesUnderTheOrderWords) {
  TolvaCollection* col = All();
  ASSERT_EQ(col->SortCollection(nullptr, nullptr, nullptr,
                                "Title=Subject Category1=Category TitleSort=desc"),
            1);
  EXPECT_EQ(Groups(col).front(), "Cat00|");
  EXPECT_EQ(Groups(col).size(), 13u);
  EXPECT_EQ(Order(col), ByCategory([](std::vector<int>& m) { std::reverse(m.begin(), m.end()); }));
  EXPECT_STREQ(col->firstEntry->SortKey()->titleKey, "Doc 00026 foxtrot");
  EXPECT_EQ(ChainedEntries(col), 26u);

  // "nocase" holds "no": titles keep their order (the order before this call).
  ASSERT_EQ(col->SortCollection(nullptr, nullptr, nullptr,
                                "Title=Subject Category1=Category TitleSort=nocase Cat1Sort=desc"),
            1);
  std::vector<NOTEID> expected;
  const auto descWithin = ByCategory([](std::vector<int>& m) { std::reverse(m.begin(), m.end()); });
  for (int c = 12; c >= 0; --c)
    for (NOTEID id : descWithin)
      if (int(id / 4) % 13 == c) expected.push_back(id);
  EXPECT_EQ(Order(col), expected);
  EXPECT_EQ(ChainedEntries(col), 26u);  // the groups were rebuilt, not chained twice

  // Numbers: 9 before 22 under "num", "22" before "9" as text.
  ASSERT_EQ(col->SortCollection("Number", "Category", nullptr, "TitleSort=num"), 1);
  std::vector<NOTEID> order = Order(col);
  auto pos = [&](NOTEID id) { return std::find(order.begin(), order.end(), id) - order.begin(); };
  EXPECT_LT(pos(36), pos(88));
  ASSERT_EQ(col->SortCollection("Number", "Category", nullptr, ""), 1);
  order = Order(col);
  EXPECT_GT(pos(36), pos(88));

  // Sort=No computes the keys and keeps the order.
  const std::vector<NOTEID> before = Order(col);
  ASSERT_EQ(col->SortCollection("Form", nullptr, nullptr, "Sort=No TitleSort=desc"), 1);
  EXPECT_EQ(Order(col), before);
  EXPECT_STREQ(col->firstEntry->SortKey()->titleKey, "Memo");
  EXPECT_EQ(col->firstGroup, nullptr);
}

TEST_F(Sorting, KeysAreEscapedAndShortened) {
  tolva_test::Db t = tolva_test::CreateDb("keys.nsf");
  const std::string longTitle = std::string(58, 'x') + " &amp; <tail>";  // 58 + 14 characters
  const NOTEID at = AddDoc(t, {{"Subject", "AT&T <x>"}, {"Cat", "Apple"}});
  const NOTEID lg = AddDoc(t, {{"Subject", longTitle}, {"Cat", "apple"}});
  const NOTEID ea = AddDoc(t, {{"Subject", LmbcsFromUtf8("caf\xC3\xA9")}, {"Cat", "Apple"}});
  const NOTEID none = AddDoc(t, {{"Other", "1"}});
  TolvaCollection* col = NewCollection();
  ASSERT_EQ(col->AddByFormula("", "keys.nsf", "", ""), 4u);
  ASSERT_EQ(col->SortCollection("Subject", "Cat", nullptr, ""), 1);
  // Apple and apple make two groups; they compare equal without "case" and keep their
  // creation order; the entry without a category follows the groups.
  EXPECT_EQ(Groups(col), (std::vector<std::string>{"Apple|", "apple|"}));
  EXPECT_EQ(WalkIds(col, t), (std::vector<NOTEID>{at, ea, lg, none}));
  std::vector<std::string> titles = Titles(col);
  EXPECT_EQ(titles[0], "AT&amp;T &lt;x&gt;");
  EXPECT_EQ(titles[1], "caf&eacute;");
  // "x" * 58, " &amp;amp;" would straddle 62: the reference goes whole.
  EXPECT_EQ(titles[2], std::string(58, 'x') + " ");
  EXPECT_EQ(titles[3], "");

  // Translated instead of escaped: the ampersand stays.
  ASSERT_EQ(col->SortCollection("Subject", nullptr, nullptr, "Charset=UTF-8"), 1);
  titles = Titles(col);
  EXPECT_NE(std::find(titles.begin(), titles.end(), "AT&T <x>"), titles.end());
  EXPECT_NE(std::find(titles.begin(), titles.end(), "caf\xC3\xA9"), titles.end());

  // Blanks: "Document %d" counts the documents opened, from 1 (the document without a
  // subject sorted first).
  ASSERT_EQ(col->SetTitleAndCats("Missing", nullptr, nullptr, "AllowBlanks=No"), NOERROR);
  titles = Titles(col);
  EXPECT_EQ(titles[0], "Document 1");
  EXPECT_NE(std::find(titles.begin(), titles.end(), "AT&amp;T &lt;x&gt;"), titles.end());
  ASSERT_EQ(col->SetTitleAndCats("Missing", nullptr, nullptr, ""), NOERROR);
  EXPECT_EQ(Titles(col), (std::vector<std::string>(4, "")));
}

// A key made in another character set reads back through KeyLmbcs as the text it was made
// from; LMBCS keys and a set that cannot be loaded pass unchanged.
TEST_F(Sorting, TranslatedKeysReadBackAsTheirSource) {
  tolva_test::Db t = tolva_test::CreateDb("sets.nsf");
  const std::string cafe = LmbcsFromUtf8("caf\xC3\xA9");
  AddDoc(t, {{"Subject", cafe}, {"Cat", cafe}});
  TolvaCollection* col = NewCollection();
  ASSERT_EQ(col->AddByFormula("", "sets.nsf", "", ""), 1u);
  for (const std::string set : {"ISO-8859-1", "UTF-8", "ISO-8859-2"}) {
    SCOPED_TRACE(set);
    ASSERT_EQ(col->SortCollection("Subject", "Cat", nullptr, ("Charset=" + set).c_str()), 1);
    const EntrySortKey* k = col->firstEntry->SortKey();
    ASSERT_NE(k->group, nullptr);
    EXPECT_NE(k->titleKeyCharset, 0);
    EXPECT_NE(std::string(k->titleKey), cafe);
    EXPECT_EQ(KeyLmbcs(k->titleKey, k->titleKeyCharset), cafe);
    EXPECT_EQ(KeyLmbcs(k->group->category1, k->titleKeyCharset), cafe);
  }
  EXPECT_EQ(KeyLmbcs("caf&eacute;", 0), "caf&eacute;");
  EXPECT_EQ(KeyLmbcs(cafe.c_str(), NLS_CS_LMBCS), cafe);
  EXPECT_EQ(KeyLmbcs("caf\xE9", 0xFFF0), "caf\xE9");
}

TEST_F(Sorting, ShorteningRules) {
  auto shorten = [](std::string s, bool utf8) {
    std::vector<char> b(s.begin(), s.end());
    b.push_back(0);
    size_t n = ShortenKey(b.data(), s.size(), utf8);
    return std::string(b.data(), n);
  };
  const std::string x61(61, 'x');
  EXPECT_EQ(shorten(x61 + "&amp;rest", false), x61);          // the entity would be cut
  EXPECT_EQ(shorten(x61 + "a&amp;", false), x61 + "a");        // an entity after the cut
  EXPECT_EQ(shorten(x61 + "ab;cd", false), x61 + "a");         // a ";" without "&": plain cut
  EXPECT_EQ(shorten(x61 + "\xC3\xA9zz", true), x61);            // never half a character
  EXPECT_EQ(shorten("short", false), "short");
}

TEST_F(Sorting, FormulasNumbersAndDates) {
  tolva_test::Db t = tolva_test::CreateDb("f.nsf");
  AddDoc(t, {{"N", "10"}});
  AddDoc(t, {{"N", "9"}});
  AddDoc(t, {{"N", "x"}});
  TolvaCollection* col = NewCollection();
  ASSERT_EQ(col->AddByFormula("", "f.nsf", "", ""), 3u);
  ASSERT_EQ(col->SortCollection("N", nullptr, nullptr, "TitleSort=num"), 1);
  EXPECT_EQ(Titles(col), (std::vector<std::string>{"x", "9", "10"}));
  ASSERT_EQ(col->SortCollection("N", nullptr, nullptr, "TitleSort=num,desc"), 1);
  EXPECT_EQ(Titles(col), (std::vector<std::string>{"10", "9", "x"}));

  // Formula results: a text list joined with ";", the first number of a list, dates.
  ASSERT_EQ(col->SetTitleAndCats("\"a\" : N", "@TextToNumber(N) : 7", "@Date(2024; 3; 5) : @Date(2024; 3; 6)", ""),
            NOERROR);
  const std::string first = col->firstEntry->SortKey()->titleKey;
  EXPECT_EQ(first, "a;10");
  const std::string cat1 = col->firstEntry->SortKey()->group->category1;
  EXPECT_EQ(cat1, "10");
  const std::string cat2 = col->firstEntry->SortKey()->group->category2;
  EXPECT_NE(cat2.find("2024"), std::string::npos);
  EXPECT_NE(cat2.find(';'), std::string::npos);

  // A date key takes the item conversions' ISO form, through the session's hook, for the
  // "ISODate=" code; a code it does not format leaves the date text.
  struct Hook {
    bool (*saved)(const TIMEDATE*, char*, WORD*, WORD) = gSessionHooks.formatIsoDate;
    ~Hook() { gSessionHooks.formatIsoDate = saved; }
  } restore;
  gSessionHooks.formatIsoDate = [](const TIMEDATE*, char* dest, WORD* length, WORD code) {
    if (code != 3) return false;
    std::memcpy(dest, "2024-03-05", 10);
    *length = 10;
    return true;
  };
  ASSERT_EQ(col->SetTitleAndCats("@Date(2024; 3; 5)", nullptr, nullptr, "ISODate=3"), NOERROR);
  EXPECT_STREQ(col->firstEntry->SortKey()->titleKey, "2024-03-05");
  ASSERT_EQ(col->SetTitleAndCats("@Date(2024; 3; 5)", nullptr, nullptr, "ISODate=2"), NOERROR);
  EXPECT_NE(std::string(col->firstEntry->SortKey()->titleKey).find("2024"), std::string::npos);
  EXPECT_STRNE(col->firstEntry->SortKey()->titleKey, "2024-03-05");

  // Compile failures are shown and answered.
  TakeMessages();
  EXPECT_NE(col->SetTitleAndCats("@Foo(", nullptr, nullptr, ""), NOERROR);
  EXPECT_NE(col->SetTitleAndCats("Subject", "@If(", nullptr, ""), NOERROR);
  EXPECT_EQ(TakeMessages(),
            (std::vector<std::string>{"QUARN: Title formula '@Foo(' failed to compile.",
                                      "QUARN: Category formula '@If(' failed to compile."}));
  EXPECT_EQ(col->SortCollection("@Foo(", nullptr, nullptr, ""), 0);
}

TEST_F(Sorting, EmptyViewEntriesAndUnreachableDocuments) {
  TolvaCollection* col = NewCollection();
  EXPECT_EQ(col->SetTitleAndCats("Subject", nullptr, nullptr, ""), ERR_NOT_FOUND);
  EXPECT_EQ(col->SortCollection("Subject", nullptr, nullptr, ""), 0);

  // Documents before a late-bound view entry get empty sort records, then 257.
  col->AddDoc("", "docs.nsf", "8");
  col->AddByView("", "docs.nsf", "By Category", "", "LateBinding=Yes");
  EXPECT_EQ(col->SetTitleAndCats("Subject", nullptr, nullptr, ""), ERR_FAILURE);
  EXPECT_NE(col->firstEntry->SortKey(), nullptr);
  EXPECT_EQ(col->SortCollection("Subject", nullptr, nullptr, ""), 0);

  // A document that cannot be opened keeps its keys and its group.
  TolvaCollection keep(s.get());
  ASSERT_EQ(keep.AddByFormula("", "docs.nsf", "SELECT Number <= 3", ""), 3u);
  ASSERT_EQ(keep.SortCollection("Subject", "Form", nullptr, ""), 1);
  ASSERT_EQ(NSFNoteDelete(db, 8, 0), NOERROR);
  ASSERT_EQ(keep.SortCollection("Subject", "Category", nullptr, "Cat1Sort=desc"), 1);
  // Documents 1 and 3 now stand in Cat03 and Cat01; document 2 keeps its Reply group.
  EXPECT_EQ(Groups(&keep), (std::vector<std::string>{"Reply|", "Cat03|", "Cat01|"}));
  // (The deleted document's UNID no longer resolves: id 0.)
  EXPECT_EQ(WalkIds(&keep, db), (std::vector<NOTEID>{0, 12, 4}));
  EXPECT_STREQ(keep.firstEntry->SortKey()->titleKey, "Doc 00002 charlie");
  EXPECT_EQ(ChainedEntries(&keep), 3u);
  // A status word left by an earlier failure stops the ordering.
  keep.status = ERR_FAILURE;
  EXPECT_EQ(keep.SortCollection("Subject", nullptr, nullptr, ""), 0);
}

}  // namespace
