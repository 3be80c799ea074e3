// Record enumeration over composite values and CD files, on values made by the test builder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/notes.h"
#include "support/cd_builder.h"
#include "support/test_env.h"

using namespace tolva_test;

namespace {

struct Seen {
  WORD signature;
  DWORD length;
  Bytes bytes;  // the record as handed over, pad byte not included
};

struct Walk {
  STATUS status = 0;
  std::vector<Seen> records;
  STATUS stopWith = 0;   // answer given for the record at stopAt (1-based; 0 = never)
  size_t stopAt = 0;
};

STATUS Collect(const BYTE* record, WORD signature, DWORD recordLength, void* ctx) {
  auto* w = static_cast<Walk*>(ctx);
  w->records.push_back({signature, recordLength, Bytes(record, record + recordLength)});
  return w->records.size() == w->stopAt ? w->stopWith : NOERROR;
}

Walk WalkValue(const Bytes& value, size_t stopAt = 0, STATUS stopWith = 0) {
  Walk w;
  w.stopAt = stopAt;
  w.stopWith = stopWith;
  w.status = EnumCompositeValue(value.data(), static_cast<DWORD>(value.size()), Collect, &w);
  return w;
}

class CdEnum : public PlatformTest {
 protected:
  // The same bytes walked as a CD file.
  Walk WalkFile(const Bytes& bytes, size_t stopAt = 0, STATUS stopWith = 0) {
    std::string path = folder_.Path("records.cd");
    WriteFile(path, AsString(bytes));
    Walk w;
    w.stopAt = stopAt;
    w.stopWith = stopWith;
    w.status = CDFileEnum(path.c_str(), Collect, &w);
    return w;
  }

  // Walks `value` both ways and expects the same outcome.
  Walk WalkBoth(const Bytes& value, size_t stopAt = 0, STATUS stopWith = 0) {
    Walk inMemory = WalkValue(value, stopAt, stopWith);
    Walk onDisk = WalkFile(value, stopAt, stopWith);
    EXPECT_EQ(onDisk.status, inMemory.status) << "file and value walks disagree";
    EXPECT_EQ(onDisk.records.size(), inMemory.records.size());
    for (size_t i = 0; i < std::min(onDisk.records.size(), inMemory.records.size()); ++i) {
      EXPECT_EQ(onDisk.records[i].signature, inMemory.records[i].signature) << "record " << i;
      EXPECT_EQ(onDisk.records[i].bytes, inMemory.records[i].bytes) << "record " << i;
    }
    return inMemory;
  }
};

TEST_F(CdEnum, AllHeaderFormsWithNormalisedSignaturesAndPadding) {
  std::vector<CdRecord> records = {
      CdParagraph(),                  // byte form, 2 bytes
      CdText("abc", FontId(4)),       // word form, 11 bytes: odd, padded
      CdFixedRecord(sig::kGraphic),   // long form, 28 bytes
      CdPabReference(7),              // byte form, 4 bytes
      CdText("xy").PadWith(0x5A),     // odd with a non-zero pad byte: readers skip it alike
      CdRecord(sig::kGraphic, CdForm::Long).AddText("odd"),  // 9 bytes, long form
  };
  Bytes value = CompositeValue(records);
  Walk w = WalkBoth(value);
  ASSERT_EQ(w.status, NOERROR);
  ASSERT_EQ(w.records.size(), records.size());
  const WORD wantSig[] = {129, 0xFF85, 153, 131, 0xFF85, 153};
  const DWORD wantLen[] = {2, 11, 28, 4, 10, 9};
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(w.records[i].signature, wantSig[i]) << "record " << i;
    EXPECT_EQ(w.records[i].length, wantLen[i]) << "record " << i;
    Bytes stored = records[i].Stored();
    stored.resize(wantLen[i]);
    EXPECT_EQ(w.records[i].bytes, stored) << "record " << i;
  }
  // Signature words as stored: byte-form records keep their length in the high byte.
  EXPECT_EQ(WordAt(w.records[0].bytes.data(), 0), 0x0281);
  EXPECT_EQ(WordAt(w.records[3].bytes.data(), 0), 0x0483);
  EXPECT_EQ(std::string(w.records[1].bytes.begin() + 8, w.records[1].bytes.end()), "abc");

  // Record pointers of a buffer walk point into the caller's bytes, at even offsets.
  struct Offsets {
    const BYTE* base;
    std::vector<size_t> at;
  } offsets{value.data() + 2, {}};
  ASSERT_EQ(EnumCompositeBuffer(
                value.data() + 2, static_cast<DWORD>(value.size() - 2),
                [](const BYTE* r, WORD, DWORD, void* ctx) -> STATUS {
                  auto* o = static_cast<Offsets*>(ctx);
                  o->at.push_back(static_cast<size_t>(r - o->base));
                  return NOERROR;
                },
                &offsets),
            NOERROR);
  EXPECT_EQ(offsets.at, (std::vector<size_t>{0, 2, 14, 42, 46, 56}));
}

TEST_F(CdEnum, CallbackAnswerStopsTheWalkAndIsReturned) {
  Bytes value = CompositeValue({CdParagraph(), CdText("a"), CdPabReference(1), CdParagraph()});
  for (STATUS answer : {ERR_ITEM_NOT_FOUND, ERR_END_OF_ENUM, STATUS{20032}, ERR_FAILURE}) {
    Walk w = WalkBoth(value, 2, answer);
    EXPECT_EQ(w.status, answer);
    EXPECT_EQ(w.records.size(), 2u) << "no record after the stop";
  }
}

TEST_F(CdEnum, BrokenRecordsStopWithInvalidData) {
  const Bytes good = CompositeValue({CdParagraph(), CdText("hello")});
  struct Case {
    const char* name;
    Bytes value;
    size_t delivered;  // records handed over before the stop
  } cases[] = {
      {"record cut short", CutValue(CompositeValue({CdParagraph(), CdText("hello")}), 3), 1},
      {"length past the end", CompositeValue({CdParagraph(), CdText("hello").ClaimLength(40)}), 1},
      {"byte-form length 1", CompositeValue({CdParagraph(), CdParagraph().ClaimLength(1)}), 1},
      {"word-form length 3", CompositeValue({CdText("").ClaimLength(3)}), 0},
      {"long-form length 5", CompositeValue({CdFixedRecord(sig::kGraphic).ClaimLength(5)}), 0},
      {"long-form length 0", CompositeValue({CdFixedRecord(sig::kGraphic).ClaimLength(0)}), 0},
      {"long header cut", WithStray(good, {0x99, 0x00, 0x10}), 2},
      {"word header cut", WithStray(good, {0x85, 0xFF, 0x10}), 2},
      {"signature 0", CompositeValue({CdParagraph(), CdRecord(0).AddWord(0)}), 1},
      {"zero bytes after the records", WithStray(good, {0, 0, 0, 0, 0, 0}), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Walk w = WalkBoth(c.value);
    EXPECT_EQ(w.status, ERR_INVALID_DATA);
    EXPECT_EQ(w.records.size(), c.delivered);
  }
}

TEST_F(CdEnum, CleanEndsAndTheRecordSizeLimit) {
  // A stray byte after the last record and an odd last record without its pad byte end
  // the value cleanly.
  Walk stray = WalkBoth(WithStray(CompositeValue({CdParagraph(), CdPabReference(2)}), {0x7F}));
  EXPECT_EQ(stray.status, NOERROR);
  EXPECT_EQ(stray.records.size(), 2u);
  Walk unpadded = WalkBoth(CompositeValue({CdParagraph(), CdText("abc").WithoutPad()}));
  EXPECT_EQ(unpadded.status, NOERROR);
  ASSERT_EQ(unpadded.records.size(), 2u);
  EXPECT_EQ(unpadded.records[1].length, 11u);

  // The largest record a value can hold is taken whole; one of 65,406 bytes or more is not.
  Walk largest = WalkBoth(CompositeValue({CdRecord(0xFFDC).SizeTo(65404)}));
  EXPECT_EQ(largest.status, NOERROR);
  ASSERT_EQ(largest.records.size(), 1u);
  EXPECT_EQ(largest.records[0].length, 65404u);
  Walk tooLong =
      WalkBoth(CompositeValue({CdParagraph(), CdRecord(sig::kGraphic).SizeTo(65406)}));
  EXPECT_EQ(tooLong.status, ERR_INVALID_DATA);
  EXPECT_EQ(tooLong.records.size(), 1u);
}

TEST_F(CdEnum, EmptyValuesAndBadArguments) {
  Walk w;
  EXPECT_EQ(EnumCompositeBuffer(nullptr, 0, Collect, &w), NOERROR);
  Walk empty = WalkBoth(CompositeValue({}));
  EXPECT_EQ(empty.status, NOERROR);
  EXPECT_TRUE(empty.records.empty());

  Bytes value = CompositeValue({CdParagraph()});
  EXPECT_EQ(EnumCompositeBuffer(value.data(), 2, nullptr, nullptr), ERR_BAD_ARG);
  EXPECT_EQ(EnumCompositeBuffer(nullptr, 2, Collect, &w), ERR_BAD_ARG);
  EXPECT_EQ(CDFileEnum(nullptr, Collect, &w), ERR_BAD_ARG);
  EXPECT_EQ(CDFileEnum("", Collect, &w), ERR_BAD_ARG);

  // Not a composite value, or not even a type word: nothing is handed over.
  for (const Bytes& bad : {CompositeValue({CdParagraph()}, 0x0500), Bytes{0x01}, Bytes{}}) {
    Walk b = WalkBoth(bad);
    EXPECT_EQ(b.status, ERR_INVALID_DATA);
    EXPECT_TRUE(b.records.empty());
  }
  EXPECT_TRUE(w.records.empty());
}

TEST(CdHeader, ReadsEachFormAndRefusesBadOnes) {
  struct Case {
    Bytes bytes;
    STATUS status;
    WORD signature;
    DWORD length;
    WORD headerSize;
  } cases[] = {
      {{0x81, 0x02}, NOERROR, 129, 2, 2},
      {{0x85, 0xFF, 0x0A, 0x00, 1, 0, 0, 10, 'a', 'b'}, NOERROR, 0xFF85, 10, 4},
      {{0x99, 0x00, 0x06, 0x00, 0x00, 0x00}, NOERROR, 153, 6, 6},
      {{0x99, 0x00, 0x06, 0x00}, ERR_INVALID_DATA, 153, 0, 6},    // header cut
      {{0x81, 0x04, 0x00}, ERR_INVALID_DATA, 129, 4, 2},          // past the end
      {{0x85, 0xFF, 0x03, 0x00}, ERR_INVALID_DATA, 0xFF85, 3, 4}, // shorter than its header
      {{0x00, 0x02}, ERR_INVALID_DATA, 0, 2, 2},                  // signature 0
      {{0x81}, ERR_INVALID_DATA, 0, 0, 0},
  };
  for (const auto& c : cases) {
    CdRecordHeader h;
    EXPECT_EQ(CdReadRecordHeader(c.bytes.data(), static_cast<DWORD>(c.bytes.size()), &h), c.status);
    EXPECT_EQ(h.signature, c.signature);
    EXPECT_EQ(h.length, c.length);
    EXPECT_EQ(h.headerSize, c.headerSize);
  }
}

TEST_F(CdEnum, CdFileThatCannotBeRead) {
  Walk w;
  EXPECT_EQ(CDFileEnum(folder_.Path("missing.cd").c_str(), Collect, &w), ERR_FILE);
  EXPECT_EQ(CDFileEnum(folder_.root().c_str(), Collect, &w), ERR_FILE) << "a folder";
  std::string locked = folder_.Path("locked.cd");
  WriteFile(locked, AsString(CdFileBytes({CdParagraph()})));
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  if (geteuid() != 0) {  // root reads it anyway
    EXPECT_EQ(CDFileEnum(locked.c_str(), Collect, &w), ERR_FILE);
  }
  EXPECT_TRUE(w.records.empty());
}

TEST_F(CdEnum, EveryValueOfAPackedItemWalks) {
  std::vector<CdRecord> records;
  for (int i = 0; i < 40; ++i) {
    records.push_back(CdPabReference(static_cast<WORD>(i)));
    records.push_back(CdText(std::string(3000 + i, 'a' + i % 26)));
  }
  std::vector<Bytes> values = PackValues(records);
  ASSERT_GT(values.size(), 1u);
  size_t n = 0;
  for (const Bytes& v : values) {
    Walk w = WalkValue(v);
    ASSERT_EQ(w.status, NOERROR);
    for (const Seen& s : w.records) {
      ASSERT_LT(n, records.size());
      EXPECT_EQ(s.signature, records[n].signature());
      EXPECT_EQ(s.length, records[n].length());
      ++n;
    }
  }
  EXPECT_EQ(n, records.size());
}

}  // namespace
