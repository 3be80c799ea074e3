// Stored and host record layouts: the signature table, sizes, and conversions of whole records
// in both directions through the item's scratch blocks.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/ods.h"
#include "records/layouts.h"
#include "records/le.h"
#include "session/memory.h"
#include "records_fixture.h"

namespace records_test {
namespace {

using namespace tolva_test;

class Layouts : public RecordsTest {
 protected:
  void TearDown() override {
    ReleaseLayoutScratchA(session.get(), &scratch);
    ReleaseLayoutScratchB(session.get(), &scratch);
    RecordsTest::TearDown();
  }

  // Converts both ways and checks that each direction gives the record back unchanged, with
  // its length untouched (the host layout of every structure is the stored one here).
  void ExpectRoundTrip(const CdRecord& r) {
    Bytes b = r.Stored();
    DWORD length = r.length();
    BYTE* host = ConvertRecordToHost(session.get(), &scratch, b.data(), r.signature(), &length);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(length, r.length());
    EXPECT_EQ(0, std::memcmp(host, b.data(), r.length()));
    Bytes hostCopy(host, host + length);
    BYTE* stored =
        ConvertRecordToStored(session.get(), &scratch, hostCopy.data(), r.signature(), &length);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(length, r.length());
    EXPECT_EQ(0, std::memcmp(stored, b.data(), r.length()));
  }

  LayoutScratch scratch{};
};

TEST_F(Layouts, TableCoversEverySignatureOnce) {
  size_t count = 0;
  const RecordLayout* table = RecordLayoutTable(&count);
  EXPECT_EQ(count, 148u);
  size_t withHost = 0;
  for (size_t i = 0; i < count; ++i) {
    if (table[i].hostSize) ++withHost;
    EXPECT_EQ(FindRecordLayout(table[i].signature), &table[i]);
    if (i) {
      EXPECT_LT(table[i - 1].signature, table[i].signature);
    }
    // Every structure with a host size is known to the platform at the same stored size.
    if (table[i].hostSize && table[i].structureType != kLayoutTwoWordsFourDwords) {
      EXPECT_EQ(ODSLength(table[i].structureType), table[i].hostSize) << table[i].signature;
    }
  }
  EXPECT_EQ(withHost, 146u);
  EXPECT_EQ(FindRecordLayout(169), nullptr);
  EXPECT_EQ(FindRecordLayout(SIG_CD_TEXT)->structureType, 113);
  EXPECT_EQ(FindRecordLayout(SIG_CD_NESTEDTABLEBEGIN)->structureType,
            FindRecordLayout(SIG_CD_TABLEBEGIN)->structureType);
}

TEST_F(Layouts, HostAndStoredLengths) {
  struct Case {
    WORD signature, length, host, stored;
  } cases[] = {
      {SIG_CD_TEXT, 40, 8, 8},
      {SIG_CD_PABDEFINITION, 90, 70, 70},
      {SIG_CD_HREF, 100, 26, 26},
      {82, 30, 20, 20},                  // two WORDs and four DWORDs
      {169, 33, 33, 33},                 // outside the table: the given length
      {SIG_CD_METAFILE, 50, 50, 50},     // no host layout of its own
      {SIG_CD_BITMAP, 50, 50, 50},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RecordHostLength(c.signature, c.length), c.host) << c.signature;
    EXPECT_EQ(RecordStoredLength(c.signature, c.length), c.stored) << c.signature;
  }
}

TEST_F(Layouts, ConversionsKeepRecordsOfEveryShape) {
  std::vector<CdRecord> records = {
      CdRecord(169).AddText("outside the table"),
      CdFixedRecord(SIG_CD_TABLEBEGIN),                  // exactly the fixed structure
      CdPabDefinition(1, 70), CdPabDefinition(1, 82), CdPabDefinition(1, 86),
      CdPabDefinition(1, 90), CdPabDefinition(1, 100),
      CdFixedRecord(SIG_CD_STYLENAME), CdFixedRecord(SIG_CD_STYLENAME).AddWord(7),
      CdFixedRecord(SIG_CD_STYLENAME).AddWord(7).AddText("rest"),
      CdFixedRecord(82).AddText("tail"),
      CdText("hello"),
      CdRecord(SIG_CD_METAFILE).AddZeros(30),
  };
  for (const CdRecord& r : records) {
    SCOPED_TRACE(r.signature());
    ExpectRoundTrip(r);
  }
}

CdRecord Resource(WORD signature, WORD type, DWORD flags, WORD server, WORD file, WORD name,
                  size_t extra) {
  CdRecord r = CdFixedRecord(signature);
  r.SetDword(4, flags).SetWord(8, type).SetWord(12, name).SetWord(14, server).SetWord(16, file);
  r.AddZeros(extra);
  return r;
}

TEST_F(Layouts, ResourceRecordsOfEveryType) {
  struct Case {
    WORD type;
    DWORD flags;
    size_t extra;
  } cases[] = {
      {2, 2, 3 + 4 + 40 + 11},  // note link held inline
      {2, 0, 3 + 4 + 2 + 11},   // link index
      {3, 0, 3 + 4 + 8 + 11},   // replica id
      {1, 0, 3 + 4 + 11},       // URL
      {5, 0, 3 + 4 + 11},
      {4, 0, 3 + 4 + 11 + 5},   // anything else: copied as it stands
  };
  for (WORD sig : {SIG_CD_HREF, SIG_CD_HREF2, SIG_CD_TABLECELL_HREF, SIG_CD_TABLECELL_HREF2,
                   SIG_CD_HREFBORDER})
    for (const Case& c : cases) {
      SCOPED_TRACE(c.type);
      ExpectRoundTrip(Resource(sig, c.type, c.flags, 3, 4, 11, c.extra));
    }
  // Hint and name lengths that claim more than the record holds: nothing is read past it.
  ExpectRoundTrip(Resource(SIG_CD_HREF, 2, 2, 900, 900, 900, 4));
  ExpectRoundTrip(Resource(SIG_CD_HREF, 3, 0, 0, 0, 0, 3));
}

TEST_F(Layouts, LengthLimitsAndScratchReuse) {
  Bytes big(64384, 0);
  WriteWordLE(big.data(), 0, 0xFF01);
  DWORD length = 64382;
  BYTE* a = ConvertRecordToHost(session.get(), &scratch, big.data(), 0xFF01, &length);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(length, 64382u);
  length = 64383;
  EXPECT_EQ(ConvertRecordToHost(session.get(), &scratch, big.data(), 0xFF01, &length), nullptr);
  EXPECT_EQ(ConvertRecordToStored(session.get(), &scratch, big.data(), 0xFF01, &length), nullptr);
  EXPECT_EQ(ConvertRecordToHost(session.get(), &scratch, big.data(), 0xFF01, nullptr), nullptr);

  // The length is read as its low 16 bits.
  length = 0x10000 + 10;
  Bytes text = CdText("ab").Stored();
  ASSERT_NE(ConvertRecordToHost(session.get(), &scratch, text.data(), SIG_CD_TEXT, &length),
            nullptr);

  // Two conversions through the same blocks: the second overwrites the first.
  Bytes one = CdText("first").Stored(), two = CdText("other").Stored();
  length = 13;
  BYTE* r1 = ConvertRecordToHost(session.get(), &scratch, one.data(), SIG_CD_TEXT, &length);
  length = 13;
  BYTE* r2 = ConvertRecordToHost(session.get(), &scratch, two.data(), SIG_CD_TEXT, &length);
  EXPECT_EQ(r1, r2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(r1) + 8, 5), "other");
  EXPECT_NE(scratch.dataA, nullptr);
}

TEST_F(Layouts, ScratchThatCannotBeHadGivesNull) {
  Bytes text = CdText("ab").Stored();
  DWORD length = 10;
  TolvaFreeUpExcess(session.get(), 1, 0);
  nrt_test::FailNextAllocations(1);
  EXPECT_EQ(ConvertRecordToHost(session.get(), &scratch, text.data(), SIG_CD_TEXT, &length),
            nullptr);
  nrt_test::FailNextAllocations(0);
  EXPECT_EQ(scratch.blockA, nullptr);
  // The next call tries again.
  EXPECT_NE(ConvertRecordToHost(session.get(), &scratch, text.data(), SIG_CD_TEXT, &length),
            nullptr);
}

}  // namespace
}  // namespace records_test
