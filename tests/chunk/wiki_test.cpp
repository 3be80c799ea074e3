// Wiki matching: delimited titles linked to the documents a view finds, URL and search
// schemes, tags and delimiters, links turned back into text by the next call.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "chunk/whole_chunk.h"
#include "engine/fixture_item.h"
#include "support/view_support.h"

namespace engine_test {
namespace {

using namespace tolva_test;

constexpr WORD kLinkExport2 = 0xFF92, kHref = 0xFFF6;

// Adds a second database to the base fixture: pages.nsf holds the documents and the sorted view in
// which WikiMatching looks titles up, while the text being matched stays in the base fixture's
// note.
class Wiki : public WholeChunkTest {
 protected:
  void SetUp() override {
    WholeChunkTest::SetUp();
    pages = CreateDb("pages.nsf");
    auto doc = [&](const std::string& subject) {
      Note note = NewNote(pages);
      for (auto [name, value] : {std::pair<const char*, std::string>{"Subject", subject},
                                 {"Form", "Page"}}) {
        // A stored item value opens with its type word; the text follows without a terminating
        // zero.
        Bytes v;
        AddWord(v, TYPE_TEXT);
        v.insert(v.end(), value.begin(), value.end());
        EXPECT_EQ(AppendRaw(note, name, 0, v), NOERROR);
      }
      EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
      NOTEID id = 0;
      // The id is read after the update because a new note gets its id when it is first stored.
      NSFNoteGetInfo(note, _NOTE_ID, &id);
      return id;
    };
    home = doc("Home");
    doc("Other");
    // The view selects on Form, which is why doc gives each note one, and its sorted Subject
    // column is the key the titles are looked up by.
    ASSERT_NE(MakeView(pages, "Pages", "SELECT Form = \"Page\"", {{"Subject", "", VCF_SORTED}}),
              0u);
  }
  void TearDown() override {
    pages.Close();
    WholeChunkTest::TearDown();
  }
  WORD Match(const char* properties = nullptr) {
    return chunk->WikiMatching("", "pages.nsf", "Pages", "Subject", nullptr, properties);
  }
  // The note part of every document link's target.
  std::vector<Bytes> LinkedNotes() {
    std::vector<Bytes> out;
    // The target lies behind the 4-byte record header: 8 bytes for the file and 16 for the view
    // make 24, and the 16 bytes after them name the note.
    for (const Rec& r : NoteRecords(item))
      if (r.signature == kLinkExport2)
        out.emplace_back(r.bytes.begin() + 4 + 24, r.bytes.begin() + 4 + 40);
    return out;
  }
  Bytes HomeUnid() {
    ORIGINATORID oid{};
    EXPECT_EQ(NSFDbGetNoteInfo(pages, home, &oid, nullptr, nullptr), NOERROR);
    Bytes b;
    // Joined in the order a link record stores them, so the 16 bytes compare directly with what
    // LinkedNotes returns.
    for (DWORD d : {oid.File.Innards[0], oid.File.Innards[1], oid.Note.Innards[0],
                    oid.Note.Innards[1]})
      AddDword(b, d);
    return b;
  }
  // Searches all records joined end to end, so it shows that the text is present but not which
  // record holds it.
  bool Holds(const std::string& text) { return AllBytes().find(text) != std::string::npos; }
  void ExpectStream() {
    auto problems = CheckRecordStream(NoteValues(item));
    EXPECT_TRUE(problems.empty()) << JoinProblems(problems);
  }

  Db pages;
  NOTEID home = 0;
};

TEST_F(Wiki, TitlesFoundBecomeLinks) {
  Text("See ((Home)) and ((Missing)) now");
  EXPECT_EQ(Match(), 0);
  EXPECT_EQ(chunk->Status, 0);
  // Comparing the whole list also proves that "Missing" got no document link.
  EXPECT_EQ(LinkedNotes(), std::vector<Bytes>{HomeUnid()});
  // The title no document answered became a button that composes its page.
  EXPECT_EQ(AllText(), "See Home and Missing now");
  EXPECT_TRUE(Holds("WikiLink"));
  EXPECT_TRUE(Holds("@Command([EditInsertText]; \"Missing\");"));
  EXPECT_TRUE(Holds("\"Document\"); "));
  ExpectStream();

  // Anchor and bar: the title names the page, the text after the bar is shown.
  Text("((Home#Part one|see here))");
  EXPECT_EQ(Match(), 0);
  // Only "Home", the part before the "#", is looked up; otherwise no document would answer.
  EXPECT_EQ(LinkedNotes(), std::vector<Bytes>{HomeUnid()});
  EXPECT_EQ(AllText(), "see here");
  EXPECT_TRUE(Holds("Home#Part one"));
  // In the anchor's name the space has become an underscore, while the records also keep the title
  // as it was typed.
  EXPECT_TRUE(Holds("Part_one"));
  ExpectStream();
}

TEST_F(Wiki, SchemesTagsAndDelimiters) {
  struct Case {
    std::string text;
    const char* properties;
    std::string shown;    // all text afterwards
    std::string target;   // held by the records; empty: no link
  } cases[] = {
      {"((https://example.com/a))", nullptr, "example.com/a", "https://example.com/a"},
      {"((https://example.com|site))", nullptr, "site", "https://example.com"},
      {"((mailto:me@example.com))", nullptr, "me@example.com", "mailto:me@example.com"},
      {"((google:two words))", nullptr, "two words", "two%20words"},
      {"(())", nullptr, "(())", ""},
      {"((x))", "Form=Page", "x", "\"Page\"); @Command([EditGoToField]"},
      {"((attach:C:\\docs\\missing.pdf))", nullptr, "((attach:C:\\docs\\missing.pdf))", ""},
      {"((Wiki:Home)) ((Home))", "Tag=Wiki:", "Home ((Home))", "WikiLinkWiki"},
      {"[[Home]] ((Home))", "WikiDelimiters=[[]]", "Home ((Home))", "WikiLink"},
      {"[<Home>]", "WikiDelimiters=[<>]", "Home", "WikiLink"},
  };
  // Some rows show how a property is read. "Tag=Wiki:" links only titles that begin with the tag
  // and drops it from the shown text. WikiDelimiters is cut in the middle: "[[]]" gives "[[" and
  // "]]", "[<>]" gives "[<" and ">]". "Form=Page" changes the form named in the button's formula.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Text(c.text);
    // An empty title and an attachment file that does not exist are no errors: the call returns 0
    // and their text keeps its delimiters.
    EXPECT_EQ(Match(c.properties), 0);
    EXPECT_EQ(chunk->Status, 0);
    EXPECT_EQ(AllText(), c.shown);
    if (!c.target.empty()) {
      EXPECT_TRUE(Holds(c.target));
    } else {
      EXPECT_FALSE(Holds("WikiLink"));
    }
    ExpectStream();
  }
}

TEST_F(Wiki, LinksTurnBackIntoTextAndAgain) {
  // One link of each sort: a plain title, one with anchor and bar, a URL, and a title without a
  // page.
  Text("See ((Home)) and ((Home#Part one|there)) and ((https://example.com)) and ((New|x))");
  EXPECT_EQ(Match(), 0);
  const std::string once = AllBytes();
  const std::string shown = AllText();
  EXPECT_EQ(shown, "See Home and there and example.com and x");
  // The next call turns the links back into their delimited text and links them again.
  EXPECT_EQ(Match(), 0);
  EXPECT_EQ(chunk->Status, 0);
  EXPECT_EQ(AllText(), shown);
  // Two links, not four: only the titles that found Home carry a document link, and the second
  // call adds none.
  EXPECT_EQ(LinkedNotes(), (std::vector<Bytes>{HomeUnid(), HomeUnid()}));
  // Equal bytes mean that repeated calls settle: the delimited text is restored fully enough to
  // give the same records, and nothing piles up.
  EXPECT_EQ(AllBytes(), once);
  ExpectStream();
  // One way only: nothing turned back, nothing new.
  EXPECT_EQ(Match("OneWayOnly=yes"), 0);
  // The links stay as they are, and no delimited title is left in the text to link.
  EXPECT_EQ(AllBytes(), once);
}

TEST_F(Wiki, ArgumentsAndFailures) {
  Text("((Home))");
  const std::string before = AllBytes();
  // An empty server name is accepted, as Match uses it, but database, view and column must each be
  // given; empty or null gives 20017.
  EXPECT_EQ(chunk->WikiMatching("", "", "Pages", "Subject", nullptr, nullptr), 20017);
  EXPECT_EQ(chunk->WikiMatching("", "pages.nsf", nullptr, "Subject", nullptr, nullptr), 20017);
  EXPECT_EQ(chunk->WikiMatching("", "pages.nsf", "Pages", "", nullptr, nullptr), 20017);
  // The arguments are well formed here, so the failure comes from opening the database or the
  // view; the test asks only for some error.
  EXPECT_NE(chunk->WikiMatching("", "nothere.nsf", "Pages", "Subject", nullptr, nullptr), 0);
  EXPECT_NE(chunk->WikiMatching("", "pages.nsf", "No such view", "Subject", nullptr, nullptr), 0);
  // None of the five failed calls may have touched the text.
  EXPECT_EQ(AllBytes(), before);
  // ResolveTags=no: titles isolated, nothing linked.
  Text("a ((Home)) b");
  EXPECT_EQ(Match("ResolveTags=no"), 0);
  // Home does exist in the view, so it is the property that holds the link back.
  EXPECT_EQ(Count(kLinkExport2), 0);
  EXPECT_EQ(AllText(), "a ((Home)) b");
}

}  // namespace
}  // namespace engine_test
