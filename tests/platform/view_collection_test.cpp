// Views: design reading, the index (selection, columns, collation, categories, responses),
// reading rows by position and navigation, key look-ups, and keeping the index in step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/notes.h"
#include "platform/view/design_reader.h"
#include "support/store_support.h"
#include "support/test_env.h"
#include "support/view_support.h"

namespace {

using tolva_test::AddWord;
using tolva_test::Bytes;

using Column = tolva_test::ViewColumn;
using tolva_test::Collation;
using tolva_test::MakeView;
using tolva_test::ViewFormat;

// The unique id is put together from the File and Note halves of the stored originator id. A
// failed look-up is recorded as a test failure but still returns, then with an all-zero id,
// because EXPECT does not leave the function.
UNID UnidOf(DBHANDLE db, NOTEID id) {
  ORIGINATORID oid{};
  EXPECT_EQ(NSFDbGetNoteInfo(db, id, &oid, nullptr, nullptr), NOERROR);
  return UNID{oid.File, oid.Note};
}

// The item value is a list: a WORD count of 1, then the 16 bytes of the parent's unique id, 18
// bytes in all. It has to be appended before the note is saved, and the parent must already have
// been saved so that its unique id can be read. ASSERT here leaves only this helper, not the
// calling test.
void SetParent(NOTEHANDLE n, const UNID& parent) {
  Bytes ref;
  AddWord(ref, 1);
  const BYTE* u = reinterpret_cast<const BYTE*>(&parent);
  ref.insert(ref.end(), u, u + sizeof parent);
  ASSERT_EQ(NSFItemAppend(n, ITEM_SUMMARY, "$REF", MAXWORD, TYPE_NOTEREF_LIST, ref.data(), DWORD(ref.size())),
            NOERROR);
}

// ---- Reading rows back ----

struct Value {
  // One summary value of a row, split into its type word and the raw bytes behind it. Check the
  // type before using Text or Number, as neither looks at it.
  WORD type = 0;
  std::string bytes;  // after the type word
  std::string Text() const { return bytes; }
  double Number() const {
    double d = 0;
    // Copied with memcpy because the bytes carry no alignment for a double. A value of any other
    // length gives 0, so a result of 0 alone does not prove that a number was read.
    if (bytes.size() == 8) std::memcpy(&d, bytes.data(), 8);
    return d;
  }
};

// One row as read back. A field whose bit is missing from the read mask keeps its zero or empty
// default, so compare only what the read asked for.
struct RowData {
  NOTEID id = 0;
  UNID unid{};
  WORD cls = 0;
  WORD indent = 0;
  std::vector<Value> values;
  // The category mark is a bit in the note id, so this tells something only for reads that include
  // READ_MASK_NOTEID.
  bool IsCategory() const { return (id & NOTEID_CATEGORY) != 0; }
};

// Low byte first, put together byte by byte, so it works at odd offsets too. The bytes 02 01 give
// 0x0102.
WORD Word(const BYTE* p) { return WORD(p[0] | (p[1] << 8)); }

// Parses a read buffer field by field as the library's readers do.
std::vector<RowData> Parse(const BYTE* p, size_t len, DWORD mask, DWORD rows) {
  std::vector<RowData> out;
  size_t pos = 0;
  // Nothing in the buffer marks which field comes next. The order of the tests below is the layout
  // itself: note id, unique id, class, indent level, summary values. Each present field moves pos
  // on by its own size, so a changed order would misread everything after it.
  for (DWORD r = 0; r < rows; ++r) {
    RowData d;
    if (mask & READ_MASK_NOTEID) {
      EXPECT_LE(pos + 4, len);
      std::memcpy(&d.id, p + pos, 4);
      pos += 4;
    }
    if (mask & READ_MASK_NOTEUNID) {
      std::memcpy(&d.unid, p + pos, 16);
      pos += 16;
    }
    if (mask & READ_MASK_NOTECLASS) {
      d.cls = Word(p + pos);
      pos += 2;
    }
    if (mask & READ_MASK_INDENTLEVELS) {
      d.indent = Word(p + pos);
      pos += 2;
    }
    if (mask & READ_MASK_SUMMARYVALUES) {
      // The summary block opens with its total length and value count, followed by one length word
      // per value and then the values. The total includes this head: two values of 3 and 10 bytes
      // start at pos + 8 and give a total of 4 + 4 + 13 = 21.
      size_t total = Word(p + pos), count = Word(p + pos + 2);
      EXPECT_LE(pos + total, len);
      size_t v = pos + 4 + 2 * count;
      for (size_t i = 0; i < count; ++i) {
        // Each length counts the type word as well, so a one-character text has n = 3 and leaves n
        // - 2 = 1 byte of content.
        size_t n = Word(p + pos + 4 + 2 * i);
        EXPECT_GE(n, 2u);
        Value val;
        val.type = Word(p + v);
        val.bytes.assign(reinterpret_cast<const char*>(p + v + 2), n - 2);
        d.values.push_back(val);
        v += n;
      }
      EXPECT_EQ(v - pos, total) << "summary total length";
      pos += total;
    }
    out.push_back(std::move(d));
  }
  EXPECT_EQ(pos, len) << "rows lie back to back";
  return out;
}

// What one read gives back, already copied out of the library's buffer, so it stays usable after
// that buffer is freed.
struct ReadResult {
  STATUS status = 0;
  std::vector<RowData> rows;
  DWORD skipped = 0;
  WORD signal = 0;
};

// Runs one NIFReadEntries call and unpacks its buffer. The position is changed in place by the
// call, which is how a caller goes on from one read to the next. The status is handed back
// unchecked so that tests can expect errors.
ReadResult Read(HCOLLECTION h, COLLECTIONPOSITION* pos, WORD skipNav, DWORD skip, WORD retNav,
                DWORD count, DWORD mask) {
  ReadResult r;
  DHANDLE buf = 0;
  WORD len = 0;
  DWORD returned = 0;
  r.status = NIFReadEntries(h, pos, skipNav, skip, retNav, count, mask, &buf, &len, &r.skipped, &returned,
                            &r.signal);
  // Parse copies every value out while the buffer is locked; only then is it unlocked and freed,
  // as this side owns it. No buffer at all must go together with a returned count of zero.
  if (buf) {
    const BYTE* p = static_cast<const BYTE*>(OSLockObject(buf));
    r.rows = Parse(p, len, mask, returned);
    OSUnlockObject(buf);
    OSMemFree(buf);
  } else {
    EXPECT_EQ(returned, 0u);
  }
  return r;
}

// Tumblers count from 1, and Level stays 0, so this names the first top-level row. An all-zero
// position would stand before that row instead.
COLLECTIONPOSITION First() {
  COLLECTIONPOSITION p{};
  p.Tumbler[0] = 1;
  return p;
}

// Every row, read in pages of `page` with "next" navigation (skip 1 after the first page).
std::vector<RowData> ReadAllNext(HCOLLECTION h, DWORD mask, DWORD page = 30) {
  std::vector<RowData> all;
  COLLECTIONPOSITION pos = First();
  // After a read with return navigation "next" the position rests on the last row returned, so
  // later pages must step over it or they would repeat it. With 70 rows and pages of 30 the reads
  // give 30, 30, 10 and then none, and the empty page ends the loop.
  for (bool first = true;; first = false) {
    ReadResult r = Read(h, &pos, first ? NAVIGATE_CURRENT : NAVIGATE_NEXT, first ? 0 : 1, NAVIGATE_NEXT,
                        page, mask);
    EXPECT_EQ(r.status, NOERROR);
    if (r.rows.empty()) break;
    all.insert(all.end(), r.rows.begin(), r.rows.end());
  }
  return all;
}

// Owns one open collection and closes it when it goes out of scope. It cannot be copied, as two
// owners would close the same handle twice. The constructor only stores the result of the open, so
// a test has to look at status before using h.
class Collection {
 public:
  Collection() = default;
  Collection(DBHANDLE viewDb, DBHANDLE dataDb, NOTEID view, WORD flags = 0) {
    status = NIFOpenCollection(viewDb, dataDb, view, flags, &h);
  }
  ~Collection() {
    // A zero handle means there is nothing to close. A test that closes h itself sets it to 0
    // afterwards to keep this from closing it again.
    if (h) NIFCloseCollection(h);
  }
  Collection(const Collection&) = delete;
  Collection& operator=(const Collection&) = delete;
  HCOLLECTION h = 0;
  STATUS status = 0;
};

// Gives each test a database of its own. Collections declared in a test body are destroyed before
// the fixture, so they close while db_ is still there.
class ViewTest : public tolva_test::PlatformTest {
 protected:
  void SetUp() override { db_ = tolva_test::CreateDb("views.nsf"); }
  // Creates and saves one document. The fill callback and the parent reference come before
  // NSFNoteUpdate so that both are stored with it, and the note id is read after the update
  // because a new note gets its id when it is saved.
  NOTEID Doc(const std::function<void(NOTEHANDLE)>& fill, const UNID* parent = nullptr) {
    tolva_test::Note n = tolva_test::NewNote(db_);
    fill(n);
    if (parent) SetParent(n, *parent);
    EXPECT_EQ(NSFNoteUpdate(n, 0), NOERROR);
    NOTEID id = 0;
    NSFNoteGetInfo(n, _NOTE_ID, &id);
    return id;
  }
  NOTEID TextDoc(const char* item, const char* value, const UNID* parent = nullptr) {
    // The lambda may capture item and value by reference because Doc runs it before returning.
    return Doc([&](NOTEHANDLE n) { NSFItemSetText(n, item, value, MAXWORD); }, parent);
  }
  tolva_test::Db db_;
};

// ---- Design reading ----

TEST(ViewDesign, DamagedStoredDesignIsRefused) {
  using platform::view::ViewDesign;
  std::vector<Column> cols = {{"Subject", "", VCF_SORTED}, {"Date", "", 0}};
  std::vector<Bytes> none(2);
  const Bytes good = ViewFormat(cols, none);
  {
    // The undamaged bytes must parse first. Otherwise the damaged ones below could be refused for
    // some reason other than the damage.
    ViewDesign d;
    ASSERT_EQ(platform::view::ParseViewFormat(good.data(), good.size(), &d), NOERROR);
    ASSERT_EQ(d.columns.size(), 2u);
    EXPECT_EQ(d.columns[0].itemName, "Subject");
    EXPECT_EQ(d.columns[0].flags, VCF_SORTED);
    EXPECT_EQ(d.columns[1].title, "Date");
  }
  // Each case spoils one thing in an otherwise good format. The first column record starts at byte
  // 10, so the bytes at 10 + 4 and 10 + 5 form one little-endian word, set to 0x7FFF = 32767, far
  // more than the item has. The column count is raised to 200 where two records follow.
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
  } cases[] = {
      {"version 2", [](Bytes& b) { b[0] = 2; }},
      {"upper flag bits", [](Bytes& b) { b[1] = 0x10; }},
      {"more columns than records", [](Bytes& b) { b[2] = 200; }},
      {"item name past the end", [](Bytes& b) { b[10 + 4] = 0xFF; b[10 + 5] = 0x7F; }},
      {"cut inside the column records", [](Bytes& b) { b.resize(30); }},
      {"shorter than the table format", [](Bytes& b) { b.resize(5); }},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh copy, so damages do not add up and a refusal belongs to this
    // case alone.
    Bytes b = good;
    c.damage(b);
    ViewDesign d;
    EXPECT_EQ(platform::view::ParseViewFormat(b.data(), b.size(), &d), ERR_INVALID_DATA) << c.what;
  }

  // The first key sets every option and the second only the plain sort flag, so options that leak
  // from one descriptor into the next would show in the checks on the second key. The case flag is
  // written as a COLLATE value and must come back as the matching COMPARE value.
  const Bytes coll = Collation({{"Subject", "", VCF_SORTED | VCF_CATEGORIZED | VCF_DESCENDING, COLLATE_CASE_SENSITIVE},
                                {"Date", "", VCF_SORTED}});
  {
    ViewDesign d;
    ASSERT_EQ(platform::view::ParseCollation(coll.data(), coll.size(), &d), NOERROR);
    ASSERT_EQ(d.collation.size(), 2u);
    EXPECT_EQ(d.collation[0].itemName, "Subject");
    EXPECT_TRUE(d.collation[0].descending);
    EXPECT_TRUE(d.collation[0].category);
    EXPECT_EQ(d.collation[0].compareFlags, COMPARE_CASE_SENSITIVE);
    EXPECT_EQ(d.collation[1].itemName, "Date");
    EXPECT_FALSE(d.collation[1].descending || d.collation[1].category);
  }
  // The header takes 6 bytes: b[5] is its last one, and b[6 + n] lies in the first descriptor. The
  // last case claims nine descriptors where only two were written.
  Case collCases[] = {
      {"header signature", [](Bytes& b) { b[5] = 0x45; }},
      {"descriptor signature", [](Bytes& b) { b[6 + 1] = 0; }},
      {"name past the name area", [](Bytes& b) { b[6 + 5] = 40; }},
      {"more descriptors than bytes", [](Bytes& b) { b[2] = 9; }},
  };
  for (const Case& c : collCases) {
    Bytes b = coll;
    c.damage(b);
    ViewDesign d;
    EXPECT_EQ(platform::view::ParseCollation(b.data(), b.size(), &d), ERR_INVALID_DATA) << c.what;
  }
}

// Each open call has one thing wrong with it, so every error code can be traced to a single cause.
// The handle must still be 0 after the first four failures, which shows that a failed open leaves
// nothing to close.
TEST_F(ViewTest, OpenTellsItsFailuresApart) {
  NOTEID doc = TextDoc("Subject", "x");
  NOTEID view = MakeView(db_, "V", "SELECT @All", {{"Subject", "", VCF_SORTED}});
  HCOLLECTION h = 0;
  EXPECT_EQ(NIFOpenCollection(db_, db_, 0x7FFC, 0, &h), ERR_NOTE_NOT_FOUND);
  EXPECT_EQ(NIFOpenCollection(db_, db_, doc, 0, &h), ERR_BAD_ARG);  // not a view
  EXPECT_EQ(NIFOpenCollection(0x12345, db_, view, 0, &h), ERR_HANDLE);
  EXPECT_EQ(NIFOpenCollection(db_, db_, view, 0, nullptr), ERR_BAD_ARG);
  EXPECT_EQ(h, 0);

  // A view whose stored format is damaged.
  tolva_test::Note n = tolva_test::OpenNote(db_, view);
  // Appending does not replace an item of the same name, so the good format has to be deleted
  // first or both would be in the note.
  NSFItemDelete(n, "$ViewFormat", MAXWORD);
  BYTE bad[12] = {2, 0};
  NSFItemAppend(n, ITEM_SUMMARY, "$ViewFormat", MAXWORD, TYPE_VIEW_FORMAT, bad, sizeof bad);
  ASSERT_EQ(NSFNoteUpdate(n, 0), NOERROR);
  EXPECT_EQ(NIFOpenCollection(db_, db_, view, 0, &h), ERR_INVALID_DATA);

  // An empty column list is allowed: the view still opens.
  Collection good(db_, db_, MakeView(db_, "W", "SELECT @All", {}));
  ASSERT_EQ(good.status, NOERROR);
  EXPECT_EQ(NIFCloseCollection(good.h), NOERROR);
  EXPECT_EQ(NIFCloseCollection(good.h), ERR_HANDLE);  // a closed handle stays closed
  COLLECTIONPOSITION pos = First();
  // All the result pointers are null here, yet the closed handle is what gets reported.
  EXPECT_EQ(NIFReadEntries(good.h, &pos, 0, 0, 1, 1, READ_MASK_NOTEID, nullptr, nullptr, nullptr, nullptr,
                           nullptr),
            ERR_HANDLE);
  // The collection was closed by hand above, so the handle is cleared to keep the destructor from
  // closing it a second time.
  good.h = 0;
}

// ---- The must-show view: 1,000 documents, categorized and sorted, read in pages of 30 ----

struct Expected {
  std::string category;  // empty for a document row
  NOTEID id = 0;
  // Indent counts depth in the response thread, while level counts depth in the whole tree,
  // categories included. A main document under a category has indent 0 and level 1, and its first
  // response has 1 and 2.
  WORD indent = 0;
  WORD level = 0;
};

// The test builds the documents, works out every expected row on its own from the same data, and
// then compares reads made in different styles with that one list. The expectation leans only on
// OSCompareText and note ids, not on the index under test.
TEST_F(ViewTest, CategorizedSortedViewReadInPagesOfThirty) {
  // Category names with a case variant ("BETA") and an accented one that must fall in with
  // their plain forms when neither case nor accents count.
  const std::string cats[] = {"kappa", "Beta", "gamma", "Delta", LmbcsFromUtf8("épsilon"), "zeta",
                              "Eta", "theta", "Iota", "alpha", "BETA", "Epsilon"};
  struct Main {
    NOTEID id;
    std::vector<std::string> cats;
    std::string subject;
  };
  std::vector<Main> mains;
  std::map<NOTEID, std::vector<std::pair<std::string, NOTEID>>> children;  // parent -> (subject, id)
  for (int i = 0; i < 1000; ++i) {
    Main m;
    m.cats.push_back(cats[i % 12]);
    // The second entry can be the same as the first. Document 257 has 257 % 12 = 5 and 257 / 50 =
    // 5, so it gets "zeta" twice and must still stand only once in that category.
    if (i % 50 == 7) m.cats.push_back(cats[(i / 50) % 12]);  // under two categories
    if (i % 97 == 5) m.cats = {""};                            // no category at all
    // 7919 and 1000 share no factor, so the 1000 documents get 1000 different subjects in an order
    // unlike that of creation: 0, 919, 838 and so on.
    m.subject = "S" + std::to_string((i * 7919) % 1000);
    m.id = Doc([&](NOTEHANDLE n) {
      NSFItemSetText(n, "Form", "Topic", MAXWORD);
      // A single category is stored as plain text and several as a text list, so the index meets
      // both forms. The empty category goes the plain way, as an empty text.
      if (m.cats.size() == 1) {
        NSFItemSetText(n, "Category", m.cats[0].c_str(), MAXWORD);
      } else {
        for (const auto& c : m.cats) NSFItemAppendTextList(n, "Category", c.c_str(), MAXWORD, TRUE);
      }
      NSFItemSetText(n, "Subject", m.subject.c_str(), MAXWORD);
      double d = i;
      NSFItemSetNumber(n, "Number", &d);
    });
    mains.push_back(m);
    // 100 of the documents get a thread of three: two responses, the first of which has a response
    // of its own.
    if (i % 10 == 3) {
      UNID parent = UnidOf(db_, m.id);
      for (int r = 0; r < 2; ++r) {
        // The second response sorts before the first. For i = 3 they are "R9" and then "R8", so
        // rows left in creation order would be noticed.
        std::string s = "R" + std::to_string(9 - r - (i % 3));
        NOTEID rid = Doc([&](NOTEHANDLE n) {
          NSFItemSetText(n, "Form", "Reply", MAXWORD);
          NSFItemSetText(n, "Subject", s.c_str(), MAXWORD);
        }, &parent);
        children[m.id].push_back({s, rid});
        if (r == 0) {
          UNID rp = UnidOf(db_, rid);
          std::string s2 = "RR" + std::to_string(i);
          NOTEID rr = Doc([&](NOTEHANDLE n) { NSFItemSetText(n, "Subject", s2.c_str(), MAXWORD); }, &rp);
          children[rid].push_back({s2, rr});
        }
      }
    }
  }
  // A response whose parent is not in the view stays out of it.
  UNID nowhere{{{1, 2}}, {{3, 4}}};
  TextDoc("Subject", "orphan", &nowhere);

  NOTEID view = MakeView(db_, "By Category", "SELECT @All",
                         {{"Category", "", VCF_SORTED | VCF_CATEGORIZED}, {"Subject", "", VCF_SORTED}, {"Number", "", 0}});

  // The expected rows, from OSCompareText (neither case nor accents).
  auto cmp = [](const std::string& a, const std::string& b) {
    // Returns below zero, zero or above zero. With no compare flags "Beta" and "BETA" are equal,
    // and so are "Epsilon" and its accented form.
    return OSCompareText(a.data(), DWORD(a.size()), b.data(), DWORD(b.size()), 0);
  };
  struct Placement {
    std::string cat, subject;
    NOTEID id;
  };
  std::vector<Placement> placements;
  // A document stands once under each category its entries name (entries that collate
  // alike name one category).
  std::map<NOTEID, int> placed;
  for (const Main& m : mains)
    for (size_t i = 0; i < m.cats.size(); ++i) {
      bool repeat = false;
      // Looks back over the document's earlier entries and skips one that collates like any of
      // them.
      for (size_t j = 0; j < i; ++j) repeat = repeat || cmp(m.cats[j], m.cats[i]) == 0;
      if (repeat) continue;
      placements.push_back({m.cats[i], m.subject, m.id});
      ++placed[m.id];
    }
  // Category variants compare equal and fall through to the subject, so documents from "Beta" and
  // "BETA" mix within one group instead of forming two blocks.
  std::sort(placements.begin(), placements.end(), [&](const Placement& a, const Placement& b) {
    if (int c = cmp(a.cat, b.cat)) return c < 0;
    if (int c = cmp(a.subject, b.subject)) return c < 0;
    return a.id < b.id;
  });
  for (auto& [parent, kids] : children)
    std::sort(kids.begin(), kids.end(), [&](const auto& a, const auto& b) {
      if (int c = cmp(a.first, b.first)) return c < 0;
      return a.second < b.second;
    });
  std::vector<Expected> expected;
  // Adds a row and then, recursively, everything below it, each step one deeper in both indent and
  // level. This gives the depth-first order in which the view lists a thread.
  std::function<void(NOTEID, WORD, WORD)> emit = [&](NOTEID id, WORD indent, WORD level) {
    expected.push_back({"", id, indent, level});
    // Asking for a leaf's children adds an empty entry to the map. That does no harm to the loops
    // further out, because inserting into a std::map leaves references to other entries valid.
    for (const auto& [s, kid] : children[id]) emit(kid, WORD(indent + 1), WORD(level + 1));
  };
  const std::string* current = nullptr;
  for (const Placement& p : placements) {
    // A category row is expected only where the category changes under the collation. The pointer
    // into placements holds because the vector is no longer changed after the sort.
    if (!current || cmp(*current, p.cat) != 0) {
      expected.push_back({p.cat, 0, 0, 0});
      current = &p.cat;
    }
    emit(p.id, 0, 1);
  }
  // There are at least 1000 placed documents and 300 responses, with category rows on top. This
  // guards against comparing against a list that came out too short.
  ASSERT_GT(expected.size(), 1300u);

  Collection coll(db_, db_, view);
  ASSERT_EQ(coll.status, NOERROR);
  const DWORD mask = READ_MASK_NOTEID | READ_MASK_NOTEUNID | READ_MASK_NOTECLASS | READ_MASK_INDENTLEVELS |
                     READ_MASK_SUMMARYVALUES;

  // ASSERT leaves only this lambda, so a mismatch in one reading style does not stop the others
  // from being checked.
  auto check = [&](const std::vector<RowData>& rows, const char* how) {
    ASSERT_EQ(rows.size(), expected.size()) << how;
    std::map<NOTEID, int> seen;
    for (size_t i = 0; i < rows.size(); ++i) {
      const RowData& r = rows[i];
      const Expected& e = expected[i];
      // The category of documents without one is itself empty, so the text alone cannot tell a
      // category row from a document row. The zero id settles it.
      if (!e.category.empty() || e.id == 0) {
        ASSERT_TRUE(r.IsCategory()) << how << " row " << i;
        EXPECT_EQ(r.cls, 0);
        EXPECT_EQ(r.indent, 0);
        EXPECT_TRUE(std::all_of(reinterpret_cast<const BYTE*>(&r.unid), reinterpret_cast<const BYTE*>(&r.unid) + 16,
                                [](BYTE b) { return b == 0; }));
        ASSERT_EQ(r.values.size(), 3u);
        EXPECT_EQ(r.values[0].type, TYPE_TEXT);
        // Compared by collation rather than byte for byte, since the row may show any of the
        // spellings that fall into this category.
        EXPECT_EQ(cmp(r.values[0].Text(), e.category), 0) << how << " row " << i;
        EXPECT_TRUE(r.values[1].Text().empty());
      } else {
        ASSERT_FALSE(r.IsCategory()) << how << " row " << i;
        EXPECT_EQ(r.id, e.id) << how << " row " << i;
        EXPECT_EQ(r.indent, e.indent) << how << " row " << i;
        EXPECT_TRUE(r.cls & NOTE_CLASS_DOCUMENT);
        UNID u = UnidOf(db_, r.id);
        EXPECT_EQ(std::memcmp(&u, &r.unid, 16), 0);
        ++seen[r.id];
      }
    }
    // A document under two categories must turn up twice, and one with a repeated category once.
    for (const Main& m : mains) EXPECT_EQ(seen[m.id], placed[m.id]) << how;
  };

  check(ReadAllNext(coll.h, mask), "next");

  // The other reading style: return navigation "current", the position after the last row.
  std::vector<RowData> byCurrent;
  COLLECTIONPOSITION pos = First();
  for (;;) {
    // The skip count stays 0 on every page, as the position already names the next unread row. A
    // skip of 1 would lose the first row of each later page.
    ReadResult r = Read(coll.h, &pos, NAVIGATE_CURRENT, 0, NAVIGATE_CURRENT, 30, mask);
    ASSERT_EQ(r.status, NOERROR);
    if (r.rows.empty()) break;
    EXPECT_LE(r.rows.size(), 30u);
    byCurrent.insert(byCurrent.end(), r.rows.begin(), r.rows.end());
  }
  check(byCurrent, "current");

  // Positions name the rows: level and tumblers of a page's last row.
  pos = First();
  // The empty category comes first, and its first subject is "S167" from i = 393 (393 % 97 = 5,
  // 393 * 7919 ends in 167). That document is one of those with responses, so the third row stands
  // at 1.1.1.
  ReadResult r = Read(coll.h, &pos, NAVIGATE_CURRENT, 0, NAVIGATE_NEXT, 3, READ_MASK_NOTEID);
  ASSERT_EQ(r.rows.size(), 3u);
  ASSERT_EQ(expected[2].level, 2);  // the first document's first response
  EXPECT_EQ(pos.Level, 2);
  EXPECT_EQ(pos.Tumbler[0], 1u);
  EXPECT_EQ(pos.Tumbler[1], 1u);
  EXPECT_EQ(pos.Tumbler[2], 1u);
  r = Read(coll.h, &pos, NAVIGATE_NEXT, 1, NAVIGATE_NEXT, 1, READ_MASK_NOTEID);
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0].id, expected[3].id);
  EXPECT_EQ(pos.Level, expected[3].level);

  // Category rows count once; the read masks the library uses give the same rows.
  std::vector<RowData> ids = ReadAllNext(coll.h, READ_MASK_NOTEID, 500);
  ASSERT_EQ(ids.size(), expected.size());
  // Without the note id bit the ids of these rows stay 0, so only their number can be compared.
  std::vector<RowData> unids = ReadAllNext(coll.h, READ_MASK_NOTEUNID | READ_MASK_SUMMARYVALUES, 64);
  ASSERT_EQ(unids.size(), expected.size());
}

// ---- Order: collation flags, value kinds, descending ----

TEST_F(ViewTest, CollationFlagsDecideTheOrder) {
  // Seven words made of three letters in variants of case and accent, so each flag combination
  // splits the equal groups differently.
  std::vector<std::pair<std::string, NOTEID>> docs;
  for (const char* w : {"b", "a", "B", "á", "c", "A", "ä"}) {
    std::string lmbcs = LmbcsFromUtf8(w);
    docs.push_back({lmbcs, TextDoc("Subject", lmbcs.c_str())});
  }
  struct Case {
    const char* what;
    WORD columnFlags;
    BYTE collate;
    // What the expected order is computed with. It has to say the same as the collate byte given
    // to the view, or the two orders would differ for reasons that lie in the test.
    WORD compareFlags;
  } cases[] = {
      {"plain", VCF_SORTED, 0, 0},
      {"descending", VCF_SORTED | VCF_DESCENDING, 0, 0},
      {"case", VCF_SORTED, COLLATE_CASE_SENSITIVE, COMPARE_CASE_SENSITIVE},
      {"accent", VCF_SORTED, COLLATE_ACCENT_SENSITIVE, COMPARE_ACCENT_SENSITIVE},
      {"both, descending", VCF_SORTED | VCF_DESCENDING, COLLATE_CASE_SENSITIVE | COLLATE_ACCENT_SENSITIVE,
       COMPARE_CASE_SENSITIVE | COMPARE_ACCENT_SENSITIVE},
  };
  for (const Case& c : cases) {
    NOTEID view = MakeView(db_, c.what, "SELECT @All", {{"Subject", "", c.columnFlags, c.collate}});
    auto want = docs;
    const bool desc = c.columnFlags & VCF_DESCENDING;
    std::stable_sort(want.begin(), want.end(), [&](const auto& a, const auto& b) {
      int r = OSCompareText(a.first.data(), DWORD(a.first.size()), b.first.data(), DWORD(b.first.size()),
                            c.compareFlags);
      // Descending turns round only the key comparison. With no compare flags it gives "c", then
      // the two b words, then the four a words, and within each group the note ids still rise.
      if (r) return desc ? r > 0 : r < 0;
      return a.second < b.second;  // equal keys keep note-id order
    });
    Collection coll(db_, db_, view);
    ASSERT_EQ(coll.status, NOERROR) << c.what;
    std::vector<RowData> rows = ReadAllNext(coll.h, READ_MASK_NOTEID);
    ASSERT_EQ(rows.size(), want.size()) << c.what;
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].id, want[i].second) << c.what << " row " << i;
  }
}

TEST_F(ViewTest, NumbersTimesAndTextsSortByKind) {
  TIMEDATE early{}, late{};
  char t1[] = "01/02/2020 10:00:00", t2[] = "03/04/2021 09:00:00";
  // The conversion moves the pointer it is given, so it gets separate variables instead of the
  // arrays. The lengths leave out the terminating zero.
  char* p1 = t1;
  char* p2 = t2;
  ASSERT_EQ(ConvertTextToTIMEDATE(nullptr, nullptr, &p1, WORD(sizeof t1 - 1), &early), NOERROR);
  ASSERT_EQ(ConvertTextToTIMEDATE(nullptr, nullptr, &p2, WORD(sizeof t2 - 1), &late), NOERROR);
  auto num = [&](double d) { return Doc([&](NOTEHANDLE n) { NSFItemSetNumber(n, "K", &d); }); };
  auto time = [&](const TIMEDATE& t) { return Doc([&](NOTEHANDLE n) { NSFItemSetTime(n, "K", &t); }); };
  // Created out of order on purpose: 10 before 9 would also be the text order, and the later time
  // comes before the earlier one.
  NOTEID n10 = num(10), n9 = num(9), nNeg = num(-1.5), n25 = num(2.5);
  NOTEID tLate = time(late), tEarly = time(early);
  // The second document has no K item at all, so its key is the missing value.
  NOTEID text = TextDoc("K", "x"), missing = TextDoc("Other", "y");
  NOTEID view = MakeView(db_, "K", "SELECT @All", {{"K", "", VCF_SORTED}});
  Collection coll(db_, db_, view);
  ASSERT_EQ(coll.status, NOERROR);
  std::vector<RowData> rows = ReadAllNext(coll.h, READ_MASK_NOTEID | READ_MASK_SUMMARYVALUES);
  std::vector<NOTEID> got;
  for (const auto& r : rows) got.push_back(r.id);
  // The kinds follow one another as missing value, numbers, times, texts, and each kind is ordered
  // by value within itself. The row indexes checked below rely on this order.
  EXPECT_EQ(got, (std::vector<NOTEID>{missing, nNeg, n25, n9, n10, tEarly, tLate, text}));
  // Summary values keep their types; a missing value is an empty text.
  EXPECT_EQ(rows[0].values[0].type, TYPE_TEXT);
  EXPECT_TRUE(rows[0].values[0].Text().empty());
  EXPECT_EQ(rows[1].values[0].type, TYPE_NUMBER);
  EXPECT_EQ(rows[1].values[0].Number(), -1.5);
  EXPECT_EQ(rows[5].values[0].type, TYPE_TIME);
}

// ---- Columns: composed formula, stored column formula, selection ----

TEST_F(ViewTest, ColumnValuesComeFromTheComposedFormula) {
  NOTEID a = Doc([](NOTEHANDLE n) {
    NSFItemSetText(n, "Form", "Memo", MAXWORD);
    NSFItemSetText(n, "First", "Ada", MAXWORD);
    NSFItemSetText(n, "Last", "Lovelace", MAXWORD);
    NSFItemAppendTextList(n, "Tags", "x", MAXWORD, TRUE);
    NSFItemAppendTextList(n, "Tags", "y", MAXWORD, TRUE);
  });
  // This document fails the selection formula and is there only to be left out.
  Doc([](NOTEHANDLE n) { NSFItemSetText(n, "Form", "Other", MAXWORD); });
  NOTEID view = MakeView(db_, "People", "SELECT Form = \"Memo\"",
                         {{"Name", "Last + \", \" + First", VCF_SORTED},
                          {"Tags", "", 0},
                          {"Upper", "@UpperCase(First)", 0, 0, true},  // kept in $ViewFormat only
                          {"Missing", "", 0}});
  Collection coll(db_, db_, view);
  ASSERT_EQ(coll.status, NOERROR);
  std::vector<RowData> rows = ReadAllNext(coll.h, READ_MASK_NOTEID | READ_MASK_SUMMARYVALUES);
  ASSERT_EQ(rows.size(), 1u);  // the selection keeps the memo only
  EXPECT_EQ(rows[0].id, a);
  ASSERT_EQ(rows[0].values.size(), 4u);
  EXPECT_EQ(rows[0].values[0].Text(), "Lovelace, Ada");
  EXPECT_EQ(rows[0].values[1].type, TYPE_TEXT_LIST);
  // A text list holds a count word, one length word per entry and then the characters without
  // separators: 2, 1, 1, "xy". The length 8 is passed explicitly because the literal contains zero
  // bytes, at which the string would otherwise end.
  EXPECT_EQ(rows[0].values[1].bytes, std::string("\x02\x00\x01\x00\x01\x00xy", 8));
  EXPECT_EQ(rows[0].values[2].Text(), "ADA");
  EXPECT_EQ(rows[0].values[3].type, TYPE_TEXT);
  EXPECT_TRUE(rows[0].values[3].Text().empty());
}

TEST_F(ViewTest, ViewBuiltFromJsonSelectsEverythingWithAnEmptySelection) {
  // The JSON builder compiles an empty selection text and names each column after its item.
  NOTEID b = Doc([](NOTEHANDLE n) {
    NSFItemSetText(n, "firstName", "Grace", MAXWORD);
    NSFItemSetText(n, "last_name", "Hopper", MAXWORD);
  });
  // Created second but sorted first, and without a last_name item, so it checks both the order and
  // the empty value for a missing item.
  NOTEID a = Doc([](NOTEHANDLE n) { NSFItemSetText(n, "firstName", "Alan", MAXWORD); });
  NOTEID view = MakeView(db_, "People", "", {{"firstName", "firstName", VCF_SORTED}, {"last_name", "last_name", 0}});
  Collection coll(db_, db_, view);
  ASSERT_EQ(coll.status, NOERROR);
  std::vector<RowData> rows = ReadAllNext(coll.h, READ_MASK_NOTEID | READ_MASK_SUMMARYVALUES);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, a);
  EXPECT_EQ(rows[1].id, b);
  EXPECT_EQ(rows[1].values[1].Text(), "Hopper");
  EXPECT_TRUE(rows[0].values[1].Text().empty());
}

TEST_F(ViewTest, ResponsesStandUnderTheirParents) {
  NOTEID top = TextDoc("Subject", "b-top");
  UNID topU = UnidOf(db_, top);
  // The two responses are created in the reverse of their sorted order, so the order in the view
  // can only come from the subject.
  NOTEID r2 = TextDoc("Subject", "z-reply", &topU);
  NOTEID r1 = TextDoc("Subject", "a-reply", &topU);
  UNID r1U = UnidOf(db_, r1);
  NOTEID rr = TextDoc("Subject", "deep", &r1U);
  NOTEID other = TextDoc("Subject", "a-other");
  UNID gone{{{9, 9}}, {{9, 9}}};
  NOTEID orphan = TextDoc("Subject", "orphan", &gone);

  NOTEID view = MakeView(db_, "Threads", "SELECT @All", {{"Subject", "", VCF_SORTED}});
  Collection coll(db_, db_, view);
  ASSERT_EQ(coll.status, NOERROR);
  std::vector<RowData> rows = ReadAllNext(coll.h, READ_MASK_NOTEID | READ_MASK_INDENTLEVELS);
  std::vector<std::pair<NOTEID, WORD>> got;
  for (const auto& r : rows) got.push_back({r.id, r.indent});
  // The top-level rows are sorted among themselves and so are the responses under each parent.
  // "deep" follows "a-reply" directly although "z-reply" is its parent's sibling, and the orphan
  // does not appear.
  EXPECT_EQ(got, (std::vector<std::pair<NOTEID, WORD>>{{other, 0}, {top, 0}, {r1, 1}, {rr, 2}, {r2, 1}}));

  // The descendants of the thread: skip to its first response, then read what is under it.
  COLLECTIONPOSITION pos = First();
  ReadResult r = Read(coll.h, &pos, NAVIGATE_NEXT, 1, NAVIGATE_NEXT, 1, READ_MASK_NOTEID);
  ASSERT_EQ(r.rows.size(), 1u);
  ASSERT_EQ(r.rows[0].id, top);
  // The limit is the entry named by pos before the skip, not the row the skip lands on. The skip
  // lands on r1, yet its sibling r2 is returned too, since both stand under top.
  r = Read(coll.h, &pos, NAVIGATE_NEXT, 1, NAVIGATE_DESCENDANTS, MAXDWORD, READ_MASK_NOTEID | READ_MASK_INDENTLEVELS);
  ASSERT_EQ(r.rows.size(), 3u);
  EXPECT_EQ(r.rows[0].id, r1);
  EXPECT_EQ(r.rows[1].id, rr);
  EXPECT_EQ(r.rows[2].id, r2);
  // Reading on from there gives nothing more under the same entry.
  r = Read(coll.h, &pos, NAVIGATE_NEXT, 1, NAVIGATE_DESCENDANTS, MAXDWORD, READ_MASK_NOTEID);
  EXPECT_TRUE(r.rows.empty());
  // A main document without responses has no descendants.
  pos = First();
  // The skip goes from "a-other" to the next top-level row, which is not below "a-other", so
  // nothing is read.
  r = Read(coll.h, &pos, NAVIGATE_NEXT, 1, NAVIGATE_DESCENDANTS, MAXDWORD, READ_MASK_NOTEID);
  EXPECT_TRUE(r.rows.empty());

  // A folder shows the orphan at the top, and only its members.
  tolva_test::Note f = tolva_test::NewNote(db_);
  // The class is set before the first save, which makes this a view note instead of a document. It
  // gets neither a view format nor a collation, so the folder has to open without them.
  WORD cls = NOTE_CLASS_VIEW;
  NSFNoteSetInfo(f, _NOTE_CLASS, &cls);
  NSFItemSetText(f, "$TITLE", "Folder", MAXWORD);
  NSFItemSetText(f, "$Flags", "F", MAXWORD);
  ASSERT_EQ(NSFNoteUpdate(f, 0), NOERROR);
  NOTEID folder = 0;
  NSFNoteGetInfo(f, _NOTE_ID, &folder);
  DHANDLE t = 0;
  IDCreateTable(4, &t);
  IDInsert(t, orphan, nullptr);
  IDInsert(t, top, nullptr);
  // Its sibling r1 is not put into the folder, and neither is r1's response, so both must be
  // missing below. r2 still stands at indent 1 because its parent top is a member.
  IDInsert(t, r2, nullptr);
  ASSERT_EQ(FolderDocAdd(db_, 0, folder, t, 0), NOERROR);
  // The id table still belongs to the test after FolderDocAdd, so it is destroyed here.
  IDDestroyTable(t);
  Collection fc(db_, db_, folder);
  ASSERT_EQ(fc.status, NOERROR);
  rows = ReadAllNext(fc.h, READ_MASK_NOTEID | READ_MASK_INDENTLEVELS);
  got.clear();
  for (const auto& row : rows) got.push_back({row.id, row.indent});
  EXPECT_EQ(got, (std::vector<std::pair<NOTEID, WORD>>{{top, 0}, {r2, 1}, {orphan, 0}}));
}

// ---- Buffer limit and "more to do" ----

TEST_F(ViewTest, LargeReadsStopAtTheLimitAndGoOn) {
  // Each response subject takes 3004 bytes, so 50 of them make about 150,000 bytes. The length of
  // a read is a WORD and cannot pass 65,535, so at least three blocks are needed.
  std::string big(3000, 'x');
  NOTEID top = TextDoc("Subject", "a");
  UNID topU = UnidOf(db_, top);
  std::vector<NOTEID> replies;
  for (int i = 0; i < 50; ++i) {
    // Starting at 100 keeps the numbers at three digits, so text order equals creation order and
    // replies[i] is row i + 1 of the full read.
    std::string s = "b" + std::to_string(100 + i) + big;
    replies.push_back(TextDoc("Subject", s.c_str(), &topU));
  }
  // A top-level row after the thread. It must appear in the full read and stay out of the
  // descendants read.
  TextDoc("Subject", "c");
  NOTEID view = MakeView(db_, "Big", "SELECT @All", {{"Subject", "", VCF_SORTED}});
  Collection coll(db_, db_, view);
  ASSERT_EQ(coll.status, NOERROR);

  // Unlimited reads of everything come back in blocks, each under the limit, flagged.
  COLLECTIONPOSITION pos = First();
  std::vector<NOTEID> all;
  int blocks = 0;
  for (bool first = true;; first = false) {
    DHANDLE buf = 0;
    WORD len = 0;
    DWORD returned = 0;
    WORD signal = 0;
    // Called directly rather than through Read because the buffer length is needed for the limit
    // check. The first round starts on the current row, and later ones step past the last row
    // returned.
    ASSERT_EQ(NIFReadEntries(coll.h, &pos, first ? 0 : 1, first ? 0 : 1, NAVIGATE_NEXT, MAXDWORD,
                             READ_MASK_NOTEID | READ_MASK_SUMMARYVALUES, &buf, &len, nullptr, &returned, &signal),
              NOERROR);
    ++blocks;
    // A block without rows that still signals more to do would keep this loop running forever, so
    // it stops the test.
    ASSERT_GT(returned, 0u);
    EXPECT_LE(len, NIF_READ_LIMIT);
    const BYTE* p = static_cast<const BYTE*>(OSLockObject(buf));
    for (const auto& r : Parse(p, len, READ_MASK_NOTEID | READ_MASK_SUMMARYVALUES, returned)) all.push_back(r.id);
    OSUnlockObject(buf);
    OSMemFree(buf);
    if (!(signal & SIGNAL_MORE_TO_DO)) break;
  }
  EXPECT_GE(blocks, 3);
  ASSERT_EQ(all.size(), 52u);
  EXPECT_EQ(all[1], replies[0]);
  EXPECT_EQ(all[50], replies[49]);

  // The same for a descendants read continued block by block: it stays under the thread.
  pos = First();
  std::vector<NOTEID> under;
  for (;;) {
    // From the second round on, pos names a response and no longer the thread's top. The read must
    // go on with the responses after it, not look for rows below it, and must end before "c".
    ReadResult r = Read(coll.h, &pos, NAVIGATE_NEXT, 1, NAVIGATE_DESCENDANTS, MAXDWORD,
                        READ_MASK_NOTEID | READ_MASK_SUMMARYVALUES);
    ASSERT_EQ(r.status, NOERROR);
    for (const auto& row : r.rows) under.push_back(row.id);
    if (!(r.signal & SIGNAL_MORE_TO_DO)) break;
  }
  EXPECT_EQ(under, replies);

  // A count that is reached is no "more to do".
  pos = First();
  // Rows remain unread here, but the read ended because its count was met, so the signal stays
  // clear.
  ReadResult r = Read(coll.h, &pos, 0, 0, NAVIGATE_NEXT, 2, READ_MASK_NOTEID | READ_MASK_SUMMARYVALUES);
  EXPECT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(r.signal, 0);
}

// ---- Navigation edges ----

TEST_F(ViewTest, NavigationEdges) {
  // Taken before any read and compared at the end while both collections are still open, so open
  // collections must not hold memory handles that this count sees.
  const size_t liveBefore = nrt_test::LiveMemoryHandles();
  std::vector<NOTEID> ids;
  for (const char* s : {"a", "b", "c"}) ids.push_back(TextDoc("Subject", s));
  NOTEID view = MakeView(db_, "Three", "SELECT @All", {{"Subject", "", VCF_SORTED}});
  Collection coll(db_, db_, view);
  ASSERT_EQ(coll.status, NOERROR);

  // Skipping counts its steps and stops at the end.
  COLLECTIONPOSITION pos = First();
  // Two steps from "a" reach "c". The read starts on that row, so only one row is left for the
  // five asked for.
  ReadResult r = Read(coll.h, &pos, NAVIGATE_NEXT, 2, NAVIGATE_NEXT, 5, READ_MASK_NOTEID);
  EXPECT_EQ(r.skipped, 2u);
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0].id, ids[2]);
  pos = First();
  r = Read(coll.h, &pos, NAVIGATE_NEXT, 10, NAVIGATE_NEXT, 5, READ_MASK_NOTEID);
  // Only two of the ten steps can be made. The skip count reports those two, and no row is read,
  // not even the last one.
  EXPECT_EQ(r.skipped, 2u);
  EXPECT_TRUE(r.rows.empty());

  // Before the first row, "next" reaches the first row.
  pos = COLLECTIONPOSITION{};
  r = Read(coll.h, &pos, NAVIGATE_NEXT, 1, NAVIGATE_NEXT, 1, READ_MASK_NOTEID);
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0].id, ids[0]);

  // A position past the end reads nothing; a zero count reads nothing and moves nothing.
  pos = First();
  pos.Tumbler[0] = 4;
  r = Read(coll.h, &pos, NAVIGATE_CURRENT, 0, NAVIGATE_NEXT, 5, READ_MASK_NOTEID);
  EXPECT_EQ(r.status, NOERROR);
  EXPECT_TRUE(r.rows.empty());
  pos = First();
  r = Read(coll.h, &pos, NAVIGATE_CURRENT, 0, NAVIGATE_CURRENT, 0, READ_MASK_NOTEID);
  EXPECT_TRUE(r.rows.empty());
  // With return navigation "current" a read moves the position past its last row. With no rows
  // read it must stay where it was.
  EXPECT_EQ(pos.Tumbler[0], 1u);

  // Unknown navigation codes, mask bits and levels are refused.
  pos = First();
  EXPECT_EQ(Read(coll.h, &pos, 5, 0, NAVIGATE_NEXT, 1, READ_MASK_NOTEID).status, ERR_BAD_ARG);
  EXPECT_EQ(Read(coll.h, &pos, 0, 0, NAVIGATE_NEXT, 1, 0x0100).status, ERR_BAD_ARG);
  pos.Level = 40;
  EXPECT_EQ(Read(coll.h, &pos, 0, 0, NAVIGATE_NEXT, 1, READ_MASK_NOTEID).status, ERR_BAD_ARG);

  // An empty view.
  Collection empty(db_, db_, MakeView(db_, "None", "SELECT Form = \"nothing\"", {{"Subject", "", VCF_SORTED}}));
  ASSERT_EQ(empty.status, NOERROR);
  pos = First();
  r = Read(empty.h, &pos, NAVIGATE_CURRENT, 0, NAVIGATE_NEXT, MAXDWORD, READ_MASK_NOTEID);
  EXPECT_EQ(r.status, NOERROR);
  EXPECT_TRUE(r.rows.empty());
  COLLECTIONPOSITION found{};
  // Set to something other than zero so that the check below proves the failed look-up wrote to
  // it.
  DWORD count = 9;
  EXPECT_EQ(NIFFindByKey(empty.h, "a", MAXWORD, 0, &found, &count), ERR_NOT_FOUND);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(nrt_test::LiveMemoryHandles(), liveBefore);  // every read buffer was handed over and freed
}

// ---- Key look-ups ----

TEST_F(ViewTest, FindByKeyExactPartialAndCounts) {
  std::map<std::string, std::vector<NOTEID>> byName;
  const std::string names[] = {"Smith", "smith", "Smithson", "Jones", "Brown", LmbcsFromUtf8("Smíth")};
  // Each of the six names is given to two documents, so expected match counts are twice the number
  // of names listed in a case.
  for (int i = 0; i < 12; ++i) byName[names[i % 6]].push_back(TextDoc("Name", names[i % 6].c_str()));
  NOTEID view = MakeView(db_, "Names", "SELECT @All", {{"Name", "", VCF_SORTED}});
  Collection coll(db_, db_, view);
  ASSERT_EQ(coll.status, NOERROR);
  struct Case {
    const char* key;
    WORD flags;
    std::vector<std::string> names;  // what the match holds
  } cases[] = {
      {"smith", 0, {"Smith", "smith", names[5]}},
      {"SMITH", FIND_CASE_INSENSITIVE, {"Smith", "smith", names[5]}},
      {"smi", FIND_PARTIAL, {"Smith", "smith", "Smithson", names[5]}},
      {"Jones", 0, {"Jones"}},
      {"b", FIND_PARTIAL, {"Brown"}},
  };
  for (const Case& c : cases) {
    COLLECTIONPOSITION pos{};
    DWORD count = 0;
    ASSERT_EQ(NIFFindByKey(coll.h, c.key, MAXWORD, c.flags, &pos, &count), NOERROR) << c.key;
    std::vector<NOTEID> want;
    for (const auto& n : c.names) want.insert(want.end(), byName[n].begin(), byName[n].end());
    // Equal keys lie in note-id order in the view, while this list was gathered name by name. Both
    // sides are sorted so that only membership is compared; that the matches lie together is shown
    // by reading exactly count rows.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(count, want.size()) << c.key;
    // Reading `count` rows from the position gives exactly the matches.
    ReadResult r = Read(coll.h, &pos, NAVIGATE_CURRENT, 0, NAVIGATE_NEXT, count, READ_MASK_NOTEID);
    std::vector<NOTEID> got;
    for (const auto& row : r.rows) got.push_back(row.id);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want) << c.key;
  }
  // A key that is not there is told apart from failures.
  COLLECTIONPOSITION pos{};
  DWORD count = 5;
  EXPECT_EQ(NIFFindByKey(coll.h, "Zed", MAXWORD, 0, &pos, &count), ERR_NOT_FOUND);
  EXPECT_EQ(count, 0u);
  // Partial means that the stored name begins with the key. "Smithson" is only the beginning of
  // this key, so it does not match.
  EXPECT_EQ(NIFFindByKey(coll.h, "Smithsonian", MAXWORD, FIND_PARTIAL, &pos, &count), ERR_NOT_FOUND);
  EXPECT_EQ(NIFFindByKey(HCOLLECTION(0xFFFF), "Smith", MAXWORD, 0, &pos, &count), ERR_HANDLE);
  EXPECT_EQ(NIFFindByName(coll.h, "Jones", 0, &pos, &count), NOERROR);
  EXPECT_EQ(count, 2u);
  // Only the given length of the key counts.
  EXPECT_EQ(NIFFindByKey(coll.h, "Jonesxyz", 5, 0, &pos, &count), NOERROR);
  // Where the view's collation counts case, only the find flag sets it aside.
  Collection cased(db_, db_, MakeView(db_, "Cased", "SELECT @All", {{"Name", "", VCF_SORTED, COLLATE_CASE_SENSITIVE}}));
  ASSERT_EQ(cased.status, NOERROR);
  EXPECT_EQ(NIFFindByKey(cased.h, "SMITH", MAXWORD, 0, &pos, &count), ERR_NOT_FOUND);
  ASSERT_EQ(NIFFindByKey(cased.h, "smith", MAXWORD, 0, &pos, &count), NOERROR);
  // Only the two documents spelled "smith" match; "Smith" and the accented spelling begin with a
  // capital.
  EXPECT_EQ(count, 2u);
  ASSERT_EQ(NIFFindByKey(cased.h, "SMITH", MAXWORD, FIND_CASE_INSENSITIVE, &pos, &count), NOERROR);
  // With case set aside, the collation still ignores accents, so three spellings with two
  // documents each match.
  EXPECT_EQ(count, 6u);
  Collection unsorted(db_, db_, MakeView(db_, "Unsorted", "SELECT @All", {{"Name", "", 0}}));
  // Without a sorted column there is no key to search by, and that is reported differently from a
  // key that was not found.
  EXPECT_EQ(NIFFindByKey(unsorted.h, "Smith", MAXWORD, 0, &pos, &count), ERR_FAILURE);
}

TEST_F(ViewTest, FindByKeyInCategoriesNumbersAndThreads) {
  // Categories: the key names the category; the match spans its documents.
  NOTEID a1 = Doc([](NOTEHANDLE n) { NSFItemSetText(n, "Cat", "Apples", MAXWORD); });
  // One document with two categories, listed here as "Pears" before "Apples", so it must be found
  // through either key.
  NOTEID both = Doc([](NOTEHANDLE n) {
    NSFItemAppendTextList(n, "Cat", "Pears", MAXWORD, TRUE);
    NSFItemAppendTextList(n, "Cat", "Apples", MAXWORD, TRUE);
  });
  NOTEID p1 = Doc([](NOTEHANDLE n) { NSFItemSetText(n, "Cat", "Pears", MAXWORD); });
  UNID a1u = UnidOf(db_, a1);
  NOTEID reply = TextDoc("Cat", "Zzz", &a1u);  // a response of a match: within the span
  NOTEID view = MakeView(db_, "Cats", "SELECT @All", {{"Cat", "", VCF_SORTED | VCF_CATEGORIZED}});
  Collection coll(db_, db_, view);
  ASSERT_EQ(coll.status, NOERROR);
  // Gives the ids of the rows a key spans, or an empty list when the look-up does not succeed.
  auto match = [&](const char* key) {
    COLLECTIONPOSITION pos{};
    DWORD count = 0;
    std::vector<NOTEID> ids;
    if (NIFFindByKey(coll.h, key, MAXWORD, 0, &pos, &count) != NOERROR) return ids;
    EXPECT_EQ(pos.Level, 1);  // a document under its category
    // The range-based for binds to a member of the temporary result, which keeps the whole result
    // alive until the loop ends.
    for (const auto& r : Read(coll.h, &pos, 0, 0, NAVIGATE_NEXT, count, READ_MASK_NOTEID).rows) ids.push_back(r.id);
    return ids;
  };
  // The count covers every row of the span. The response follows a1, its parent, and makes it
  // three although only two documents carry the key.
  EXPECT_EQ(match("apples"), (std::vector<NOTEID>{a1, reply, both}));
  EXPECT_EQ(match("Pears"), (std::vector<NOTEID>{both, p1}));
  EXPECT_TRUE(match("Zzz").empty());  // responses are not keys

  // Numbers match by value.
  for (double d : {3.0, 12.5, 3.0}) Doc([&](NOTEHANDLE n) { NSFItemSetNumber(n, "Num", &d); });
  Collection nums(db_, db_, MakeView(db_, "Nums", "SELECT @IsAvailable(Num)", {{"Num", "", VCF_SORTED}}));
  COLLECTIONPOSITION pos{};
  DWORD count = 0;
  // The key arrives as text but is compared as a number: "3" finds both documents holding 3.0, and
  // "12.50" finds 12.5 although the spelling differs. A key that is no number finds nothing.
  EXPECT_EQ(NIFFindByKey(nums.h, "3", MAXWORD, 0, &pos, &count), NOERROR);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(NIFFindByKey(nums.h, "12.50", MAXWORD, 0, &pos, &count), NOERROR);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(NIFFindByKey(nums.h, "twelve", MAXWORD, 0, &pos, &count), ERR_NOT_FOUND);
}

// ---- Keeping the index in step ----

TEST_F(ViewTest, IndexIsReusedAndCaughtUp) {
  std::vector<NOTEID> ids;
  for (int i = 0; i < 20; ++i) ids.push_back(TextDoc("Subject", ("s" + std::to_string(100 + i)).c_str()));
  NOTEID view = MakeView(db_, "Subjects", "SELECT @All", {{"Subject", "", VCF_SORTED}});
  {
    // Opened and closed once so that the index gets built. The counters are read only afterwards,
    // and the second open has to find that index although no collection is open any more.
    Collection first(db_, db_, view);
    ASSERT_EQ(first.status, NOERROR);
  }
  size_t builds = nrt_test::ViewIndexBuilds(), evaluated = nrt_test::ViewDocumentsEvaluated();
  Collection coll(db_, db_, view);
  ASSERT_EQ(coll.status, NOERROR);
  EXPECT_EQ(nrt_test::ViewIndexBuilds(), builds);  // nothing changed: the kept index serves
  EXPECT_EQ(nrt_test::ViewDocumentsEvaluated(), evaluated);

  // One changed, one deleted, one added document: only those are evaluated again.
  {
    tolva_test::Note n = tolva_test::OpenNote(db_, ids[5]);
    // The new subject sorts before "s100", so the document must move from the middle of the view
    // to the front.
    NSFItemSetText(n, "Subject", "a-first", MAXWORD);
    ASSERT_EQ(NSFNoteUpdate(n, 0), NOERROR);
  }
  ASSERT_EQ(NSFNoteDelete(db_, ids[6], 0), NOERROR);
  // UPDATE_NOSTUB leaves no deletion stub behind, unlike the delete before it, so the update has
  // to notice a removal that no stub announces.
  ASSERT_EQ(NSFNoteDelete(db_, ids[7], UPDATE_NOSTUB), NOERROR);
  NOTEID added = TextDoc("Subject", "zz-last");

  // The open collection keeps what it had until it is updated.
  std::vector<RowData> before = ReadAllNext(coll.h, READ_MASK_NOTEID);
  EXPECT_EQ(before.size(), 20u);
  EXPECT_EQ(before[0].id, ids[0]);
  ASSERT_EQ(NIFUpdateCollection(coll.h), NOERROR);
  // Only the changed and the added document are evaluated. Dropping the two deleted ones takes no
  // evaluation.
  EXPECT_EQ(nrt_test::ViewDocumentsEvaluated(), evaluated + 2);
  std::vector<RowData> after = ReadAllNext(coll.h, READ_MASK_NOTEID);
  // 20 documents, less two deleted, plus one added.
  ASSERT_EQ(after.size(), 19u);
  EXPECT_EQ(after.front().id, ids[5]);
  EXPECT_EQ(after.back().id, added);
  for (const auto& r : after) EXPECT_TRUE(r.id != ids[6] && r.id != ids[7]);

  // A changed design is read again and every document evaluated anew.
  {
    tolva_test::Note n = tolva_test::OpenNote(db_, view);
    std::vector<Column> cols = {{"Subject", "", VCF_SORTED | VCF_DESCENDING}};
    Bytes co = Collation(cols);
    // Only the collation item is exchanged, while the view format still has the old column flags.
    // The reversed order checked below therefore comes from $Collation.
    NSFItemDelete(n, "$Collation", MAXWORD);
    NSFItemAppend(n, ITEM_SUMMARY, "$Collation", MAXWORD, TYPE_COLLATION, co.data(), DWORD(co.size()));
    ASSERT_EQ(NSFNoteUpdate(n, 0), NOERROR);
  }
  evaluated = nrt_test::ViewDocumentsEvaluated();
  ASSERT_EQ(NIFUpdateCollection(coll.h), NOERROR);
  // All 19 remaining documents count, including those that have not changed since the last update.
  EXPECT_EQ(nrt_test::ViewDocumentsEvaluated(), evaluated + 19);
  after = ReadAllNext(coll.h, READ_MASK_NOTEID);
  ASSERT_EQ(after.size(), 19u);
  EXPECT_EQ(after.front().id, added);

  // A rebuild asked for evaluates everything even when nothing changed.
  evaluated = nrt_test::ViewDocumentsEvaluated();
  Collection rebuilt(db_, db_, view, OPEN_REBUILD_INDEX);
  ASSERT_EQ(rebuilt.status, NOERROR);
  EXPECT_EQ(nrt_test::ViewDocumentsEvaluated(), evaluated + 19);
}

TEST_F(ViewTest, ViewAndDataInTwoDatabasesAndTheCallerClosingFirst) {
  tolva_test::Db design = tolva_test::CreateDb("design.nsf");
  NOTEID view = MakeView(design, "Remote", "SELECT @All", {{"Subject", "", VCF_SORTED}});
  NOTEID b = TextDoc("Subject", "b");
  NOTEID a = TextDoc("Subject", "a");
  // The collection is opened through second handles that are closed right afterwards. It must
  // therefore keep its own hold on both databases, for reading as well as for the later update.
  DBHANDLE dataCopy = 0, designCopy = 0;
  ASSERT_EQ(NSFDbReopen(db_, &dataCopy), NOERROR);
  ASSERT_EQ(NSFDbReopen(design, &designCopy), NOERROR);
  HCOLLECTION h = 0;
  ASSERT_EQ(NIFOpenCollection(designCopy, dataCopy, view, 0, &h), NOERROR);
  NSFDbClose(dataCopy);
  NSFDbClose(designCopy);
  std::vector<RowData> rows = ReadAllNext(h, READ_MASK_NOTEID);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, a);
  EXPECT_EQ(rows[1].id, b);
  EXPECT_EQ(NIFUpdateCollection(h), NOERROR);
  EXPECT_EQ(NIFCloseCollection(h), NOERROR);
}

// The design collection is opened through a fixed note id instead of a view made by the test. The
// plain document created first must not be listed.
TEST_F(ViewTest, DesignCollectionListsDesignNotesByTitle) {
  TextDoc("Subject", "a document");
  auto design = [&](WORD cls, const char* title, const char* flags) {
    return tolva_test::AddTextNote(db_, cls, {{"$TITLE", title}, {"$Flags", flags}});
  };
  NOTEID form = design(NOTE_CLASS_FORM, "Memo", "");
  NOTEID page = design(NOTE_CLASS_FORM, "about", "C34WQ");
  NOTEID view = MakeView(db_, "Zoo", "SELECT @All", {});
  Collection coll(db_, db_, NOTE_ID_DESIGN_COLLECTION);
  ASSERT_EQ(coll.status, NOERROR);
  std::vector<RowData> rows = ReadAllNext(coll.h, READ_MASK_NOTEID | READ_MASK_NOTECLASS | READ_MASK_SUMMARYVALUES);
  ASSERT_EQ(rows.size(), 3u);
  // The titles sort without regard to case: "about", "Memo", "Zoo". By plain byte values the
  // capitals would come first.
  EXPECT_EQ(rows[0].id, page);
  EXPECT_EQ(rows[1].id, form);
  EXPECT_EQ(rows[2].id, view);
  EXPECT_EQ(rows[0].cls, NOTE_CLASS_FORM);
  // Each row carries two values, the title and then the flags.
  ASSERT_EQ(rows[0].values.size(), 2u);
  EXPECT_EQ(rows[0].values[0].Text(), "about");
  EXPECT_EQ(rows[0].values[1].Text(), "C34WQ");
  EXPECT_EQ(NIFUpdateCollection(coll.h), NOERROR);
}

}  // namespace
