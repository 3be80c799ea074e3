/*
 * Builds a view note in a database from a list of column descriptions. MakeView compiles the
 * selection formula, merges the column formulas into it, then stores that together with the byte
 * layouts that ViewFormat and Collation assemble by hand. CompileFormula supplies the bytes of
 * formulas kept in the format instead of merged. Failed library calls are reported through
 * EXPECT_EQ, so they mark the running test without stopping the build of the note.
 */
#include "support/view_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tolva_test {

Bytes CompileFormula(const std::string& text, const std::string& name) {
  FORMULAHANDLE h = 0;
  WORD len = 0;
  STATUS st = NSFFormulaCompile(name.empty() ? nullptr : name.c_str(), WORD(name.size()), text.c_str(),
                                WORD(text.size()), &h, &len, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(st, NOERROR) << text;
  const BYTE* p = static_cast<const BYTE*>(OSLockObject(h));
  // The bytes are copied out while the object is locked, since the handle is freed before
  // returning.
  Bytes b(p, p + len);
  OSUnlockObject(h);
  OSMemFree(h);
  return b;
}

// `formulas` is read by column index, so it needs an entry for every column, an empty one where no
// formula is kept.
Bytes ViewFormat(const std::vector<ViewColumn>& cols, const std::vector<Bytes>& formulas) {
  Bytes b = {VIEW_FORMAT_VERSION, 0};
  AddWord(b, WORD(cols.size()));
  AddWord(b, 0);
  AddWord(b, 0x001A);
  AddWord(b, 0);
  for (size_t i = 0; i < cols.size(); ++i) {
    const ViewColumn& c = cols[i];
    AddWord(b, VIEW_COLUMN_FORMAT_SIGNATURE);
    AddWord(b, c.flags);
    AddWord(b, WORD(c.item.size()));
    AddWord(b, WORD(c.item.size()));  // the title repeats the item name
    AddWord(b, WORD(formulas[i].size()));
    AddWord(b, 0);
    AddWord(b, 64);
    tolva_test::AddDword(b, DEFAULT_FONT_ID);
    AddWord(b, 0);
    tolva_test::AddDword(b, 0);
    tolva_test::AddDword(b, 0);
    AddWord(b, 2);
    AddWord(b, 0x3004);
  }
  // The variable parts follow all the fixed descriptors, in column order: item name, title,
  // formula. They carry no separators, so this order must match the three lengths written above.
  for (size_t i = 0; i < cols.size(); ++i) {
    b.insert(b.end(), cols[i].item.begin(), cols[i].item.end());
    b.insert(b.end(), cols[i].item.begin(), cols[i].item.end());
    b.insert(b.end(), formulas[i].begin(), formulas[i].end());
  }
  Bytes format2(38, 0);
  format2[0] = 38;
  b.insert(b.end(), format2.begin(), format2.end());
  b.insert(b.end(), cols.size() * 24, 0);
  return b;
}

Bytes Collation(const std::vector<ViewColumn>& cols) {
  std::vector<const ViewColumn*> sorted;
  for (const ViewColumn& c : cols)
    if (c.flags & (VCF_SORTED | VCF_CATEGORIZED)) sorted.push_back(&c);
  size_t names = 0;
  for (const ViewColumn* c : sorted) names += c->item.size();
  Bytes b;
  // The total length: 6 bytes of header, 7 per descriptor, then the names. Sorted columns
  // "Subject" and "Date" give 6 + 14 + 11 = 31.
  AddWord(b, WORD(6 + 7 * sorted.size() + names));
  AddWord(b, WORD(sorted.size()));
  b.push_back(0);
  b.push_back(COLLATION_SIGNATURE);
  size_t offset = 0;
  for (const ViewColumn* c : sorted) {
    b.push_back(BYTE(COLLATE_STANDARD | ((c->flags & VCF_DESCENDING) ? COLLATE_DESCENDING : 0) | c->collate));
    b.push_back(COLLATE_DESCRIPTOR_SIGNATURE);
    b.push_back((c->flags & VCF_CATEGORIZED) ? COLLATE_TYPE_CATEGORY : COLLATE_TYPE_KEY);
    // The offset counts from the start of the joined names, not of the buffer: "Subject" is at 0
    // and "Date" after it at 7.
    AddWord(b, WORD(offset));
    AddWord(b, WORD(c->item.size()));
    offset += c->item.size();
  }
  for (const ViewColumn* c : sorted) b.insert(b.end(), c->item.begin(), c->item.end());
  return b;
}

NOTEID MakeView(DBHANDLE db, const std::string& title, const std::string& selection,
                const std::vector<ViewColumn>& cols, const char* flags) {
  tolva_test::Note n = tolva_test::NewNote(db);
  WORD cls = NOTE_CLASS_VIEW;
  NSFNoteSetInfo(n, _NOTE_CLASS, &cls);
  NSFItemSetText(n, "$TITLE", title.c_str(), MAXWORD);
  if (flags) NSFItemSetText(n, "$Flags", flags, MAXWORD);
  FORMULAHANDLE sel = 0;
  WORD len = 0;
  EXPECT_EQ(NSFFormulaCompile(nullptr, 0, selection.c_str(), WORD(selection.size()), &sel, &len, nullptr,
                              nullptr, nullptr, nullptr, nullptr),
            NOERROR);
  std::vector<Bytes> inFormat;
  for (const ViewColumn& c : cols) {
    // A column that is merged still adds an empty entry, which keeps `inFormat` aligned with
    // `cols`.
    inFormat.push_back(c.formulaInFormat ? CompileFormula(c.formula, c.item) : Bytes{});
    if (c.formulaInFormat) continue;
    // A column without a formula of its own needs only this summary item; one with a formula is
    // also compiled and merged below.
    EXPECT_EQ(NSFFormulaSummaryItem(sel, c.item.c_str(), WORD(c.item.size())), NOERROR);
    if (c.formula.empty()) continue;
    FORMULAHANDLE col = 0;
    WORD colLen = 0;
    EXPECT_EQ(NSFFormulaCompile(c.item.c_str(), WORD(c.item.size()), c.formula.c_str(),
                                WORD(c.formula.size()), &col, &colLen, nullptr, nullptr, nullptr, nullptr,
                                nullptr),
              NOERROR);
    EXPECT_EQ(NSFFormulaMerge(col, sel), NOERROR);
    OSMemFree(col);
  }
  WORD size = 0;
  // The size is asked for after the merges, as `len` covers the selection formula alone.
  EXPECT_EQ(NSFFormulaGetSize(sel, &size), NOERROR);
  const void* p = OSLockObject(sel);
  EXPECT_EQ(NSFItemAppend(n, ITEM_SUMMARY, "$Formula", MAXWORD, TYPE_FORMULA, p, size), NOERROR);
  OSUnlockObject(sel);
  OSMemFree(sel);
  Bytes vf = ViewFormat(cols, inFormat);
  EXPECT_EQ(NSFItemAppend(n, ITEM_SUMMARY, "$ViewFormat", MAXWORD, TYPE_VIEW_FORMAT, vf.data(), DWORD(vf.size())),
            NOERROR);
  if (std::any_of(cols.begin(), cols.end(), [](const ViewColumn& c) { return c.flags & (VCF_SORTED | VCF_CATEGORIZED); })) {
    Bytes co = Collation(cols);
    EXPECT_EQ(NSFItemAppend(n, ITEM_SUMMARY, "$Collation", MAXWORD, TYPE_COLLATION, co.data(), DWORD(co.size())),
              NOERROR);
  }
  EXPECT_EQ(NSFNoteUpdate(n, 0), NOERROR);
  // The id is read after the update, because a new note gets its id when it is first saved.
  NOTEID id = 0;
  NSFNoteGetInfo(n, _NOTE_ID, &id);
  return id;
}

}  // namespace tolva_test
