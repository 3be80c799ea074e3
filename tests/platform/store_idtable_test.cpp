// ID tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "platform/notes.h"

namespace {

// Puts ID tables through inserts, deletes, scans and copies beside a std::set that takes the same
// bulk changes, then tries them with bad handles and without memory. The set supplies the
// ascending order a scan must follow. ScanAll restarts the table's walk and runs it to its end, so
// it must not be called in the middle of a walk made by hand.
std::vector<NOTEID> ScanAll(DHANDLE t) {
  std::vector<NOTEID> r;
  NOTEID id;
  for (BOOL first = TRUE; IDScan(t, first, &id); first = FALSE) r.push_back(id);
  return r;
}

TEST(StoreIdTable, HundredThousandIdsInsertDeleteFindAndScan) {
  size_t handlesBefore = nrt_test::LiveMemoryHandles();
  DHANDLE t = 0;
  ASSERT_EQ(IDCreateTable(4, &t), NOERROR);
  std::vector<NOTEID> ids(100000);
  // The ids are distinct multiples of 4 in two distant ranges: i = 0 gives 0x40000004 and i = 1
  // gives 8. That leaves 1, and any id plus 1, absent for the checks below.
  for (size_t i = 0; i < ids.size(); ++i) ids[i] = NOTEID(4 * (i + 1) + (i % 7 == 0 ? 0x40000000 : 0));
  std::mt19937 rng(42);
  std::shuffle(ids.begin(), ids.end(), rng);
  std::set<NOTEID> model;
  for (NOTEID id : ids) {
    BOOL inserted = FALSE;
    ASSERT_EQ(IDInsert(t, id, &inserted), NOERROR);
    ASSERT_TRUE(inserted);
    model.insert(id);
  }
  BOOL inserted = TRUE;
  ASSERT_EQ(IDInsert(t, ids[500], &inserted), NOERROR);
  EXPECT_FALSE(inserted) << "an id already present";
  EXPECT_EQ(IDEntries(t), 100000u);
  EXPECT_EQ(ScanAll(t), std::vector<NOTEID>(model.begin(), model.end()));

  // Delete every third id (in shuffled order), then one that is absent.
  for (size_t i = 0; i < ids.size(); i += 3) {
    BOOL deleted = FALSE;
    ASSERT_EQ(IDDelete(t, ids[i], &deleted), NOERROR);
    ASSERT_TRUE(deleted);
    model.erase(ids[i]);
  }
  BOOL deleted = TRUE;
  ASSERT_EQ(IDDelete(t, 1, &deleted), NOERROR);
  EXPECT_FALSE(deleted);
  EXPECT_EQ(IDEntries(t), model.size());
  // Indexes 0, 3, 6 and so on were deleted, 33,334 in all, so 66,666 ids remain.
  for (size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(IDIsPresent(t, ids[i]), i % 3 != 0) << i;
  EXPECT_FALSE(IDIsPresent(t, 0));
  EXPECT_FALSE(IDIsPresent(t, 0xFFFFFFFF));
  EXPECT_EQ(ScanAll(t), std::vector<NOTEID>(model.begin(), model.end()));

  // A walk goes on after a change from the id after the last one answered.
  NOTEID a = 0, b = 0;
  ASSERT_TRUE(IDScan(t, TRUE, &a));
  ASSERT_EQ(IDInsert(t, a + 1, nullptr), NOERROR);
  // b goes in as 0, so the answer a + 1 shows that the position is kept with the table and not
  // read from the caller's variable.
  ASSERT_TRUE(IDScan(t, FALSE, &b));
  EXPECT_EQ(b, a + 1);

  // Copies are independent; empty tables scan nothing; everything goes with the handle.
  DHANDLE copy = 0;
  ASSERT_EQ(IDTableCopy(t, &copy), NOERROR);
  ASSERT_EQ(IDDeleteAll(t), NOERROR);
  EXPECT_EQ(IDEntries(t), 0u);
  EXPECT_TRUE(ScanAll(t).empty());
  // The extra entry is a + 1, which was inserted into the table but not into the model.
  EXPECT_EQ(IDEntries(copy), model.size() + 1);
  struct Count {
    static STATUS Cb(void* ctx, NOTEID) {
      // The tenth call answers 77, which must end the walk and come back as the result of
      // IDEnumerate.
      return ++*static_cast<int*>(ctx) == 10 ? STATUS(77) : NOERROR;
    }
  };
  int seen = 0;
  EXPECT_EQ(IDEnumerate(copy, Count::Cb, &seen), 77);
  EXPECT_EQ(seen, 10);
  ASSERT_EQ(IDDestroyTable(copy), NOERROR);
  ASSERT_EQ(IDDestroyTable(t), NOERROR);
  EXPECT_EQ(IDDestroyTable(t), ERR_HANDLE);
  EXPECT_EQ(IDInsert(t, 4, nullptr), ERR_HANDLE);
  EXPECT_FALSE(IDIsPresent(t, 4));
  EXPECT_EQ(nrt_test::LiveMemoryHandles(), handlesBefore);
}

TEST(StoreIdTable, RefusesMemoryThatIsNoTable) {
  DHANDLE h = 0;
  ASSERT_EQ(OSMemAlloc(0, 64, &h), NOERROR);
  EXPECT_EQ(IDInsert(h, 4, nullptr), ERR_HANDLE);
  EXPECT_EQ(IDEntries(h), 0u);
  NOTEID id;
  EXPECT_FALSE(IDScan(h, TRUE, &id));
  // The refused block still belongs to the test, which frees it as plain memory.
  EXPECT_EQ(IDDestroyTable(h), ERR_HANDLE);
  OSMemFree(h);
  // Growing fails cleanly when memory runs out.
  DHANDLE t = 0;
  ASSERT_EQ(IDCreateTable(4, &t), NOERROR);
  nrt_test::FailNextAllocations(1);
  EXPECT_EQ(IDInsert(t, 8, nullptr), ERR_MEMORY);
  nrt_test::FailNextAllocations(0);
  EXPECT_EQ(IDEntries(t), 0u);
  ASSERT_EQ(IDInsert(t, 8, nullptr), NOERROR);
  EXPECT_TRUE(IDIsPresent(t, 8));
  IDDestroyTable(t);
}

}  // namespace
