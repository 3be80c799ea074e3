// Stored item values split into entries and written back: every type both ways, the counts
// checked against the length, range pairs kept.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "json/itemvalue.h"
#include "platform/item.h"
#include "support/session_test.h"

namespace {

using Bytes = std::vector<BYTE>;

// Each case parses stored bytes into an ItemValue and serializes that value again, so one trip
// checks both directions as well as the size announced before writing.
class ItemValues : public tolva_test::SessionTest {
 protected:
  // When parsing fails the result is empty and keep stays untouched. With keep, the parsed value
  // is handed over by a plain struct copy, entries pointer included, so the caller must free it;
  // without keep it is freed here.
  Bytes RoundTrip(const Bytes& stored, STATUS* status = nullptr, ItemValue* keep = nullptr) {
    ItemValue v{};
    STATUS st = ParseItemValue(s.get(), stored.data(), static_cast<DWORD>(stored.size()), &v);
    if (status) *status = st;
    if (st) return {};
    Bytes out(SerializedItemValueSize(&v));
    DWORD written = 0;
    EXPECT_EQ(SerializeItemValue(&v, out.data(), &written), 0);
    EXPECT_EQ(written, out.size());
    if (keep) *keep = v;
    else FreeItemValue(s.get(), &v, 0, 1);
    return out;
  }
};

// Low byte first, as stored values hold their words: 0x0500 becomes 00 05.
void Word(Bytes& b, WORD w) {
  b.push_back(static_cast<BYTE>(w));
  b.push_back(static_cast<BYTE>(w >> 8));
}
void Fill(Bytes& b, size_t n, BYTE v) { b.insert(b.end(), n, v); }

TEST_F(ItemValues, EveryTypeBothWays) {
  struct Case {
    const char* name;
    Bytes stored;
    WORD type;     // parsed
    DWORD size;    // parsed
    WORD count;
    Bytes written;  // empty: the stored bytes again
  };
  std::vector<Case> cases;
  {
    Bytes text;
    Word(text, TYPE_TEXT);
    text.insert(text.end(), {'a', 'b', 'c'});
    cases.push_back({"text", text, TYPE_TEXT_LIST, 7, 1, {}});
  }
  {
    Bytes list;
    Word(list, TYPE_TEXT_LIST);
    Word(list, 2);
    Word(list, 2);
    Word(list, 3);
    list.insert(list.end(), {'a', 'b', 'c', 'd', 'e'});
    cases.push_back({"text list", list, TYPE_TEXT_LIST, static_cast<DWORD>(list.size()), 2, {}});
    Bytes empty;
    Word(empty, TYPE_TEXT_LIST);
    Word(empty, 0);
    Bytes bare;
    Word(bare, TYPE_TEXT);
    // An empty list comes back as a lone TYPE_TEXT word with no text after it.
    cases.push_back({"empty text list", empty, TYPE_TEXT_LIST, 4, 0, bare});
    Bytes one;
    Word(one, TYPE_TEXT_LIST);
    Word(one, 1);
    Word(one, 1);
    one.push_back('z');
    Bytes single;
    Word(single, TYPE_TEXT);
    single.push_back('z');
    // A list of one entry is written as plain text: seven stored bytes shrink to the type word and
    // 'z'.
    cases.push_back({"one-entry list", one, TYPE_TEXT_LIST, 7, 1, single});
  }
  {
    Bytes number;
    Word(number, TYPE_NUMBER);
    Fill(number, 8, 0x11);
    // A single number is parsed as a range of one: 2 bytes of type, 4 of counts and 8 of data make
    // 14. It is still written back as the plain 10 bytes.
    cases.push_back({"number", number, TYPE_NUMBER_RANGE, 14, 1, {}});
    Bytes time;
    Word(time, TYPE_TIME);
    Fill(time, 8, 0x22);
    cases.push_back({"time", time, TYPE_TIME_RANGE, 14, 1, {}});
  }
  {
    // Ranges keep their pairs, list elements first.
    Bytes numbers;
    Word(numbers, TYPE_NUMBER_RANGE);
    Word(numbers, 2);
    Word(numbers, 1);
    Fill(numbers, 16, 0x33);
    Fill(numbers, 16, 0x44);
    // A pair counts as one entry, so two elements and one pair give 3, in 2 + 4 + 16 + 16 = 38
    // bytes.
    cases.push_back({"number range with a pair", numbers, TYPE_NUMBER_RANGE, 38, 3, {}});
    Bytes times;
    Word(times, TYPE_TIME_RANGE);
    Word(times, 1);
    Word(times, 1);
    Fill(times, 8, 0x55);
    Fill(times, 16, 0x66);
    cases.push_back({"time range with a pair", times, TYPE_TIME_RANGE, 30, 2, {}});
    Bytes pairOnly;
    Word(pairOnly, TYPE_TIME_RANGE);
    Word(pairOnly, 0);
    Word(pairOnly, 1);
    Fill(pairOnly, 16, 0x77);
    // A pair on its own has no plain form to fall back to, so it stays a range.
    cases.push_back({"time range of one pair", pairOnly, TYPE_TIME_RANGE, 22, 1, {}});
  }
  {
    Bytes refs;
    Word(refs, TYPE_NOTEREF_LIST);
    Word(refs, 2);
    Fill(refs, 32, 0x88);
    cases.push_back({"note references", refs, TYPE_NOTEREF_LIST, 36, 2, {}});
  }
  for (const Case& c : cases) {
    ItemValue v{};
    // Passing v as keep leaves the value alive for the field checks below, which makes this loop
    // responsible for freeing it.
    const Bytes written = RoundTrip(c.stored, nullptr, &v);
    EXPECT_EQ(v.type, c.type) << c.name;
    EXPECT_EQ(v.size, c.size) << c.name;
    EXPECT_EQ(v.count, c.count) << c.name;
    EXPECT_EQ(written, c.written.empty() ? c.stored : c.written) << c.name;
    FreeItemValue(s.get(), &v, 0, 1);
    EXPECT_EQ(v.entries, nullptr);
  }
}

TEST_F(ItemValues, CountsMustFitTheValue) {
  std::vector<Bytes> bad;
  {
    Bytes b;
    Word(b, TYPE_TEXT_LIST);
    Word(b, 3);
    Word(b, 1);
    bad.push_back(b);  // lengths past the end
    Bytes c;
    Word(c, TYPE_TEXT_LIST);
    Word(c, 1);
    Word(c, 50);
    c.push_back('x');
    bad.push_back(c);  // an entry past the end
    Bytes n;
    Word(n, TYPE_NUMBER);
    // Half of the eight bytes a number takes.
    Fill(n, 4, 0);
    bad.push_back(n);
    Bytes r;
    Word(r, TYPE_NUMBER_RANGE);
    Word(r, 1);
    Word(r, 1);
    Fill(r, 8, 0);
    bad.push_back(r);  // the pair is missing
    Bytes u;
    Word(u, TYPE_NOTEREF_LIST);
    Word(u, 2);
    // Two references need 32 bytes; only 16 follow.
    Fill(u, 16, 0);
    bad.push_back(u);
    // A single byte is too short even for the type word.
    bad.push_back(Bytes{0x05});
  }
  for (const Bytes& b : bad) {
    STATUS st = 0;
    RoundTrip(b, &st);
    EXPECT_EQ(st, 3605);
  }
  // Composite values are refused for their type, whatever their length.
  Bytes composite;
  Word(composite, TYPE_COMPOSITE);
  STATUS st = 0;
  RoundTrip(composite, &st);
  EXPECT_EQ(st, kErrItemValueType);
}

TEST_F(ItemValues, MadeValues) {
  ItemValue v{};
  ASSERT_EQ(MakeTextItemValue(s.get(), "hey", 3, &v), 0);
  EXPECT_EQ(v.type, TYPE_TEXT);
  // A made text keeps TYPE_TEXT and counts its characters alone, unlike a parsed one, which
  // becomes a list.
  EXPECT_EQ(v.size, 3u);
  Bytes out(SerializedItemValueSize(&v));
  DWORD written = 0;
  SerializeItemValue(&v, out.data(), &written);
  EXPECT_EQ(out, (Bytes{0x00, 0x05, 'h', 'e', 'y'}));
  FreeItemValue(s.get(), &v, 0, 1);
  const double d = 2.5;
  ASSERT_EQ(MakeNumberItemValue(s.get(), &d, &v), 0);
  // The serializer is given no buffer length, so the buffer must be sized for each value first:
  // here 2 + 8 bytes.
  out.assign(SerializedItemValueSize(&v), 0);
  SerializeItemValue(&v, out.data(), &written);
  ASSERT_EQ(out.size(), 10u);
  EXPECT_EQ(out[0] | out[1] << 8, TYPE_NUMBER);
  double back = 0;
  // Copied out because the number starts at offset 2, where a double need not be aligned.
  std::memcpy(&back, out.data() + 2, 8);
  EXPECT_EQ(back, 2.5);
  FreeItemValue(s.get(), &v, 0, 1);
}

}  // namespace
