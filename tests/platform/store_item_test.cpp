// Item calls, value conversions, blocks and text lists in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "support/store_support.h"
#include "support/test_env.h"

namespace {

using tolva_test::Bytes;

class StoreItem : public tolva_test::PlatformTest {
 protected:
  void SetUp() override {
    db_ = tolva_test::CreateDb("items.nsf");
    note_ = tolva_test::NewNote(db_);
  }
  std::string Convert(const char* name, char sep, WORD size = 256) {
    std::vector<char> buf(size ? size : 1, '#');
    WORD n = NSFItemConvertToText(note_, name, buf.data(), size, sep);
    return std::string(buf.data(), n);
  }
  tolva_test::Db db_;
  tolva_test::Note note_;
};

TEST_F(StoreItem, NamesRepeatAndKeepTheirOrder) {
  for (const char* v : {"one", "two", "three"})
    ASSERT_EQ(NSFItemAppend(note_, 0, "Piece", 5, TYPE_TEXT, v, DWORD(std::strlen(v))), NOERROR);
  ASSERT_EQ(NSFItemSetText(note_, "Other", "x", MAXWORD), NOERROR);
  // Look-ups ignore case; InfoNext walks the values of one name in order.
  auto values = tolva_test::ItemValues(note_, "PIECE");
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(std::string(values[2].begin() + 2, values[2].end()), "three");
  BLOCKID item, value;
  WORD type = 0;
  DWORD len = 0;
  ASSERT_EQ(NSFItemInfo(note_, "piece", 5, &item, &type, &value, &len), NOERROR);
  EXPECT_EQ(type, TYPE_TEXT);
  EXPECT_EQ(len, 5u) << "the length counts the type word";
  char name[3];
  WORD nameLen = 0, flags = 1;
  EXPECT_EQ(NSFItemQuery(note_, item, name, sizeof name, &nameLen, &flags, nullptr, nullptr, nullptr), ERR_NOT_FIT);
  EXPECT_STREQ(name, "Pi");
  EXPECT_EQ(nameLen, 5);
  EXPECT_EQ(flags, 0);
  // With no name, InfoNext walks every item.
  ASSERT_EQ(NSFItemInfoNext(note_, item, nullptr, 0, &item, nullptr, nullptr, nullptr), NOERROR);
  int count = 1;
  while (NSFItemInfoNext(note_, item, nullptr, 0, &item, nullptr, nullptr, nullptr) == NOERROR) ++count;
  EXPECT_EQ(count, 3);
  EXPECT_EQ(NSFItemInfo(note_, "Missing", 7, &item, nullptr, nullptr, nullptr), ERR_ITEM_NOT_FOUND);
  // SetText replaces every value of the name in the place of the first.
  ASSERT_EQ(NSFItemSetText(note_, "Piece", "only", MAXWORD), NOERROR);
  std::string dump = tolva_test::DumpItems(note_);
  EXPECT_EQ(dump, "Piece 0004 00056F6E6C79\nOther 0004 000578\n");
  ASSERT_EQ(NSFItemDelete(note_, "PIECE", 5), NOERROR);
  EXPECT_EQ(NSFItemDelete(note_, "Piece", 5), ERR_ITEM_NOT_FOUND);
}

TEST_F(StoreItem, BlocksStayValidUntilTheItemChanges) {
  ASSERT_EQ(NSFItemSetText(note_, "A", "first value", MAXWORD), NOERROR);
  BLOCKID item, value;
  ASSERT_EQ(NSFItemInfo(note_, "A", 1, &item, nullptr, &value, nullptr), NOERROR);
  const char* p = OSLockBlock(char, value);
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(OSLockBlock(char, item), "A");
  // Many other items later, the address still holds the value.
  for (int i = 0; i < 200; ++i) NSFItemSetText(note_, ("F" + std::to_string(i)).c_str(), "filler", MAXWORD);
  EXPECT_EQ(std::string(p + 2, 11), "first value");
  EXPECT_EQ(OSLockBlock(char, value), p);
  // Replaced: the old value is freed at once (the address is no longer the caller's to read)
  // and the old blocks no longer lock.
  ASSERT_EQ(NSFItemSetText(note_, "A", "second", MAXWORD), NOERROR);
  EXPECT_EQ(OSLockBlockAddress(value), nullptr);
  EXPECT_EQ(OSLockBlockAddress(item), nullptr);
  EXPECT_EQ(NSFItemQuery(note_, item, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr), ERR_ITEM_NOT_FOUND);
  // The callback of a scan may delete items; the scan skips those gone.
  struct Ctx {
    NOTEHANDLE note;
    int seen = 0;
  } ctx{note_.get()};
  ASSERT_EQ(NSFItemScan(note_, [](WORD, WORD, char* name, WORD, void*, DWORD, void* c) -> STATUS {
    auto* x = static_cast<Ctx*>(c);
    ++x->seen;
    if (std::strncmp(name, "F0", 2) == 0) NSFItemDelete(x->note, "F1", 2);
    // A value replaced and an item added meanwhile: the freed item's memory may serve the new
    // one, which the scan must not take for the old.
    if (std::strncmp(name, "F2", 2) == 0) {
      NSFItemSetText(x->note, "F3", "replaced", MAXWORD);
      NSFItemSetText(x->note, "Late", "added", MAXWORD);
    }
    return NOERROR;
  }, &ctx), NOERROR);
  EXPECT_EQ(ctx.seen, 199) << "F1 deleted and F3 replaced before their turn";
}

// Look-ups by block and walks of one name answer as a walk along the note would, in a note
// that grows past the size from which it keeps its items' places and shrinks again: random
// appends, replacements in place, deletions by block and by name, against a plain list.
TEST_F(StoreItem, LookUpsMatchAPlainListThroughEveryChange) {
  struct Entry {
    std::string name, value;
    BLOCKID block;
  };
  std::vector<Entry> model;
  std::vector<BLOCKID> gone;
  const char* names[] = {"Body", "b", "Other", "Subject", "OTHER", "$Fonts", "x1", "x2", "x3", "x4", "x5", "x6"};
  unsigned seed = 12345;
  auto next = [&seed](unsigned n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  auto sameName = [](const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
  };
  // The block of the last value of the name, through NSFItemInfoNext.
  auto lastBlock = [&](const std::string& name) {
    BLOCKID item{}, last{};
    for (STATUS st = NSFItemInfo(note_, name.c_str(), MAXWORD, &item, nullptr, nullptr, nullptr); !st;
         st = NSFItemInfoNext(note_, item, name.c_str(), MAXWORD, &item, nullptr, nullptr, nullptr))
      last = item;
    return last;
  };
  size_t largest = 0;
  bool smallAgain = false;
  for (int step = 0; step < 1500; ++step) {
    largest = std::max(largest, model.size());
    smallAgain = smallAgain || (largest >= 100 && model.size() < 20);
    // Grow to about 200 items, then shrink to a handful, then grow again.
    const bool growing = (step / 500) % 2 == 0;
    const unsigned op = next(20);
    // Many values of one name; the others come and go whole.
    const std::string name = op < 17u && next(2) ? "Body" : names[1 + next(11)];
    if (model.empty() || op < (growing ? 13u : 4u)) {
      const std::string value = "v" + std::to_string(step);
      ASSERT_EQ(NSFItemAppend(note_, 0, name.c_str(), MAXWORD, TYPE_TEXT, value.data(), DWORD(value.size())), NOERROR);
      model.push_back({name, value, lastBlock(name)});
    } else if (op < 17u) {
      const size_t at = next(static_cast<unsigned>(model.size()));
      ASSERT_EQ(NSFItemDeleteByBLOCKID(note_, model[at].block), NOERROR);
      gone.push_back(model[at].block);
      model.erase(model.begin() + long(at));
    } else if (op < 18u) {
      // Every value of the name replaced by one in the place of the first.
      const std::string value = "r" + std::to_string(step);
      ASSERT_EQ(NSFItemSetText(note_, name.c_str(), value.c_str(), MAXWORD), NOERROR);
      size_t first = model.size();
      for (size_t i = 0; i < model.size(); ++i) {
        if (!sameName(model[i].name, name)) continue;
        gone.push_back(model[i].block);
        if (first == model.size()) {
          first = i;
        } else {
          model.erase(model.begin() + long(i));
          --i;
        }
      }
      if (first == model.size()) {
        model.push_back({name, value, {}});
        first = model.size() - 1;
      }
      model[first].value = value;
      ASSERT_EQ(NSFItemInfo(note_, name.c_str(), MAXWORD, &model[first].block, nullptr, nullptr, nullptr), NOERROR);
    } else if (next(4) == 0) {
      const STATUS st = NSFItemDelete(note_, name.c_str(), MAXWORD);
      bool any = false;
      for (size_t i = 0; i < model.size(); ++i)
        if (sameName(model[i].name, name)) {
          gone.push_back(model[i].block);
          model.erase(model.begin() + long(i--));
          any = true;
        }
      ASSERT_EQ(st, any ? NOERROR : ERR_ITEM_NOT_FOUND);
    }
    // Every live block names its value, every old one nothing, and each name walks in order.
    for (const Entry& e : model) {
      BLOCKID value{};
      DWORD length = 0;
      ASSERT_EQ(NSFItemQuery(note_, e.block, nullptr, 0, nullptr, nullptr, nullptr, &value, &length), NOERROR) << step;
      const char* p = OSLockBlock(char, value);
      ASSERT_NE(p, nullptr);
      ASSERT_EQ(std::string(p + 2, length - 2), e.value) << step;
    }
    for (size_t i = gone.size() > 20 ? gone.size() - 20 : 0; i < gone.size(); ++i)
      ASSERT_EQ(NSFItemQuery(note_, gone[i], nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr), ERR_ITEM_NOT_FOUND);
    ASSERT_LE(model.size(), 400u);
    for (const char* n : names) {
      std::vector<std::string> want;
      for (const Entry& e : model)
        if (sameName(e.name, n)) want.push_back(e.value);
      std::vector<std::string> got;
      for (const Bytes& v : tolva_test::ItemValues(note_, n)) got.emplace_back(v.begin() + 2, v.end());
      ASSERT_EQ(got, want) << step << " " << n;
    }
  }
  EXPECT_GE(largest, 100u);
  EXPECT_TRUE(smallAgain);
}

TEST_F(StoreItem, TextReadersAndConversions) {
  for (const char* e : {"alpha", "beta", "beta"}) NSFItemAppendTextList(note_, "List", e, MAXWORD, TRUE);
  EXPECT_EQ(NSFItemAppendTextList(note_, "List", "alpha", MAXWORD, FALSE), NOERROR);
  EXPECT_EQ(NSFItemGetTextListEntries(note_, "List"), 3);
  char buf[64];
  EXPECT_EQ(NSFItemGetText(note_, "List", buf, sizeof buf), 15);
  EXPECT_EQ(std::memcmp(buf, "alpha\0beta\0beta", 16), 0) << "entries joined by NUL";
  EXPECT_EQ(NSFItemGetTextListEntry(note_, "List", 1, buf, sizeof buf), 4);
  EXPECT_STREQ(buf, "beta");
  EXPECT_EQ(NSFItemGetTextListEntry(note_, "List", 3, buf, sizeof buf), 0);
  EXPECT_EQ(Convert("List", ';'), "alpha;beta;beta");
  EXPECT_EQ(Convert("List", ';', 9), "alpha;be") << "cut at the bound, terminator counted";
  EXPECT_EQ(Convert("List", ';', 1), "");
  // A text becomes a list of one; a text entry of another list type is refused.
  NSFItemSetText(note_, "One", "solo", MAXWORD);
  EXPECT_EQ(NSFItemGetTextListEntries(note_, "One"), 1);
  ASSERT_EQ(NSFItemAppendTextList(note_, "One", "duo", MAXWORD, FALSE), NOERROR);
  EXPECT_EQ(Convert("One", ','), "solo,duo");

  double d = 0.25;
  NSFItemSetNumber(note_, "Num", &d);
  EXPECT_EQ(Convert("Num", ';'), "0.25");
  Bytes nums;
  tolva_test::AddWord(nums, TYPE_NUMBER_RANGE);
  tolva_test::AddWord(nums, 3);
  tolva_test::AddWord(nums, 0);
  for (double x : {2.0, 1e20, -0.1}) tolva_test::AddDouble(nums, x);
  ASSERT_EQ(tolva_test::AppendRaw(note_, "Nums", ITEM_SUMMARY, nums), NOERROR);
  EXPECT_EQ(Convert("Nums", ';'), "2;1e+20;-0.1");
  EXPECT_TRUE(NSFItemGetNumber(note_, "Nums", &d));
  EXPECT_EQ(d, 2.0);
  EXPECT_EQ(NSFItemGetLong(note_, "Nums", -1), 2);
  EXPECT_EQ(NSFItemGetLong(note_, "Missing", -1), -1);
  NSFItemSetText(note_, "NumText", " 42 ", MAXWORD);
  EXPECT_EQ(NSFItemGetLong(note_, "NumText", -1), 42);
  EXPECT_EQ(NSFItemGetLong(note_, "List", -1), -1);

  TIME t{};
  t.year = 2024;
  t.month = 3;
  t.day = 5;
  t.hour = 14;
  t.minute = 7;
  t.second = 9;
  ASSERT_EQ(TimeLocalToGM(&t), NOERROR);
  NSFItemSetTime(note_, "When", &t.GM);
  char expected[80];
  WORD elen = 0;
  ConvertTIMEDATEToText(nullptr, nullptr, &t.GM, expected, sizeof expected, &elen);
  EXPECT_EQ(Convert("When", ';'), std::string(expected, elen));
  TIMEDATE back;
  ASSERT_TRUE(NSFItemGetTime(note_, "When", &back));
  EXPECT_EQ(std::memcmp(&back, &t.GM, sizeof back), 0);
  EXPECT_FALSE(NSFItemGetTime(note_, "Num", &back));

  Bytes refs;
  tolva_test::AddWord(refs, TYPE_NOTEREF_LIST);
  tolva_test::AddWord(refs, 1);
  for (uint32_t w : {0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u}) tolva_test::AddDword(refs, w);
  ASSERT_EQ(tolva_test::AppendRaw(note_, "$REF", 0, refs), NOERROR);
  EXPECT_EQ(Convert("$REF", ';'), "22222222111111114444444433333333");

  // Rich text reads as its text, one line per paragraph.
  DHANDLE ctx = 0;
  ASSERT_EQ(CompoundTextCreate(note_, "Body", &ctx), NOERROR);
  CompoundTextAddParagraphExt(ctx, STYLE_ID_DEFAULT, DEFAULT_FONT_ID, "Hello", MAXDWORD, nullptr);
  CompoundTextAddParagraphExt(ctx, STYLE_ID_DEFAULT, DEFAULT_FONT_ID, "World", MAXDWORD, nullptr);
  ASSERT_EQ(CompoundTextClose(ctx, nullptr, nullptr, nullptr, 0), NOERROR);
  EXPECT_EQ(Convert("Body", ';'), "Hello\nWorld");
  EXPECT_EQ(Convert("Missing", ';'), "");
}

TEST_F(StoreItem, AppendByBlockTakesTheMemoryOver) {
  size_t live = nrt_test::LiveMemoryHandles();
  DHANDLE h = 0;
  ASSERT_EQ(OSMemAlloc(MEM_SHARE, 8, &h), NOERROR);
  BYTE* p = static_cast<BYTE*>(OSLockObject(h));
  const BYTE value[] = {0x00, 0x05, 'h', 'e', 'y'};
  std::memcpy(p + 3, value, sizeof value);
  OSUnlockObject(h);
  BLOCKID item;
  ASSERT_EQ(NSFItemAppendByBLOCKID(note_, ITEM_SUMMARY, "Given", 5, BLOCKID{h, 3}, sizeof value, &item), NOERROR);
  EXPECT_EQ(nrt_test::LiveMemoryHandles(), live);
  EXPECT_EQ(OSLockObject(h), nullptr);
  char buf[8];
  NSFItemGetText(note_, "Given", buf, sizeof buf);
  EXPECT_STREQ(buf, "hey");
  EXPECT_STREQ(OSLockBlock(char, item), "Given");
  // The item of one note copied into another, and deleted by block.
  auto other = tolva_test::NewNote(db_);
  ASSERT_EQ(NSFItemCopy(other, item), NOERROR);
  EXPECT_EQ(tolva_test::DumpItems(other), "Given 0004 0005686579\n");
  ASSERT_EQ(NSFItemDeleteByBLOCKID(note_, item), NOERROR);
  EXPECT_FALSE(NSFItemIsPresent(note_, "Given", 5));
  EXPECT_EQ(NSFItemDeleteByBLOCKID(note_, item), ERR_ITEM_NOT_FOUND);
  // A bad block is refused and nothing is taken over.
  EXPECT_EQ(NSFItemAppendByBLOCKID(note_, 0, "X", 1, BLOCKID{0x7777, 0}, 4, nullptr), ERR_HANDLE);
}

// A value written by the caller straight into the note: appended only when the filler
// succeeds and the value passes the same check as any appended value.
TEST_F(StoreItem, AppendFilledWritesTheValueInPlace) {
  struct Fill {
    Bytes bytes;
    STATUS answer;
    DWORD seen = 0;
  };
  auto fill = [](BYTE* value, DWORD length, void* context) -> STATUS {
    auto* f = static_cast<Fill*>(context);
    f->seen = length;
    for (DWORD i = 0; i < length; ++i) EXPECT_EQ(value[i], 0) << "the buffer comes zeroed";
    std::memcpy(value, f->bytes.data(), std::min<size_t>(length, f->bytes.size()));
    return f->answer;
  };
  Fill good{{0x00, 0x05, 'h', 'e', 'y'}, NOERROR};
  ASSERT_EQ(NSFItemAppendFilled(note_, 0, "Filled", 6, 5, fill, &good), NOERROR);
  EXPECT_EQ(good.seen, 5u);
  EXPECT_EQ(tolva_test::DumpItems(note_), "Filled 0000 0005686579\n");

  struct Refused {
    const char* name;
    NOTEHANDLE note;
    DWORD length;
    bool withFill;
    Fill given;
    STATUS expected;
  } refused[] = {
      {"the filler fails", note_, 5, true, {{0x00, 0x05, 'n', 'o', '!'}, ERR_MEMORY}, ERR_MEMORY},
      {"a text list that overruns", note_, 4, true, {{0x01, 0x05, 0x09, 0x00}, NOERROR},
       ERR_INVALID_DATA},
      {"no type word", note_, 1, true, {{0x00}, NOERROR}, ERR_BAD_ARG},
      {"no filler", note_, 5, false, {{}, NOERROR}, ERR_BAD_ARG},
      {"a closed note", NOTEHANDLE(0x7777), 5, true, {{0x00, 0x05, 'h', 'e', 'y'}, NOERROR},
       ERR_HANDLE},
  };
  for (Refused& r : refused) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(NSFItemAppendFilled(r.note, 0, "Other", 5, r.length, r.withFill ? +fill : nullptr,
                                  &r.given),
              r.expected);
    EXPECT_FALSE(NSFItemIsPresent(note_, "Other", 5));
  }
}

TEST_F(StoreItem, TextListsInMemory) {
  DHANDLE h = 0;
  void* list = nullptr;
  WORD size = 0;
  ASSERT_EQ(ListAllocate(0, 0, TRUE, &h, &list, &size), NOERROR);
  EXPECT_EQ(size, 4);
  EXPECT_EQ(ListGetNumEntries(list, TRUE), 0);
  EXPECT_EQ(ListAddEntry(h, TRUE, &size, 0, "a", 1), ERR_LOCKED) << "a locked list cannot grow";
  OSUnlockObject(h);
  ASSERT_EQ(ListAddEntry(h, TRUE, &size, 0, "first", 5), NOERROR);
  ASSERT_EQ(ListAddEntry(h, TRUE, &size, 1, "third", 5), NOERROR);
  ASSERT_EQ(ListAddEntry(h, TRUE, &size, 1, "2nd", 3), NOERROR);
  EXPECT_EQ(size, 4 + 3 * 2 + 13);
  list = OSLockObject(h);
  EXPECT_EQ(ListGetNumEntries(list, TRUE), 3);
  const char* expect[] = {"first", "2nd", "third"};
  for (WORD i = 0; i < 3; ++i) {
    char* text = nullptr;
    WORD len = 0;
    ASSERT_EQ(ListGetText(list, TRUE, i, &text, &len), NOERROR);
    EXPECT_EQ(std::string(text, len), expect[i]);
  }
  char* text;
  WORD len;
  EXPECT_EQ(ListGetText(list, TRUE, 3, &text, &len), ERR_BAD_ARG);
  // The list is a stored text-list value: it can become an item as it is.
  DWORD bytes = 0;
  OSMemGetSize(h, &bytes);
  ASSERT_EQ(NSFItemAppend(note_, 0, "L", 1, TYPE_TEXT_LIST, static_cast<BYTE*>(list) + 2, size - 2), NOERROR);
  OSUnlockObject(h);
  EXPECT_EQ(Convert("L", ','), "first,2nd,third");
  // A list never passes 65,406 bytes.
  std::string big(30000, 'x');
  ASSERT_EQ(ListAddEntry(h, TRUE, &size, 3, big.data(), WORD(big.size())), NOERROR);
  ASSERT_EQ(ListAddEntry(h, TRUE, &size, 4, big.data(), WORD(big.size())), NOERROR);
  EXPECT_EQ(ListAddEntry(h, TRUE, &size, 5, big.data(), 5500), ERR_NOT_FIT);
  EXPECT_EQ(ListAddEntry(h, TRUE, &size, 9, "x", 1), ERR_BAD_ARG);
  OSMemFree(h);
}

}  // namespace
