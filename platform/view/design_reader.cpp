/*
 * Turns a view note's stored items into a ViewDesign. ReadViewDesign opens the note, checks its
 * class, copies each design item out of its locked block and hands the bytes to the two parsers.
 * The view format has to be read before the collation, because a view without a stored collation
 * takes its sort keys from the parsed columns. A failed parse can leave part of its result in the
 * output, so callers must look at the status first.
 */
#include "platform/view/design_reader.h"

#include <cstring>

#include "platform/design.h"
#include "platform/item.h"
#include "platform/log.h"
#include "platform/note.h"
#include "platform/nls.h"
#include "platform/ods.h"
#include "platform/status.h"
#include "platform/view/view.h"

namespace platform::view {

namespace {

// Built byte by byte, so the records may start at odd offsets: 34 12 reads as 0x1234.
WORD Word(const BYTE* p) { return WORD(p[0] | (p[1] << 8)); }

// Bytes [pos, pos + n) of the value, advancing pos; false when they run past its end.
bool Take(const BYTE* data, size_t len, size_t* pos, size_t n, std::string* out) {
  // Subtracting from len instead of adding to pos keeps a large n from wrapping. It needs *pos <=
  // len, which each successful call preserves.
  if (n > len - *pos) return false;
  if (out) out->assign(reinterpret_cast<const char*>(data + *pos), n);
  *pos += n;
  return true;
}

// Closes the note on every way out of ReadViewDesign, early error returns included.
class NoteCloser {
 public:
  explicit NoteCloser(NOTEHANDLE h) : h_(h) {}
  ~NoteCloser() {
    if (h_) NSFNoteClose(h_);
  }

 private:
  NOTEHANDLE h_;
};

// The value of the first item `name`: type and the bytes after the type word. False when the
// note has no such item.
bool ItemBytes(NOTEHANDLE note, const char* name, WORD* type, std::string* value) {
  BLOCKID vb{};
  DWORD len = 0;
  if (NSFItemInfo(note, name, MAXWORD, nullptr, type, &vb, &len) != NOERROR) return false;
  const BYTE* p = static_cast<const BYTE*>(OSLockBlockAddress(vb));
  // A block that cannot be locked, or one too short for its type word, counts as present with an
  // empty value. Both parsers refuse such a value, as it is shorter than their headers.
  if (!p || len < 2) {
    if (p) OSUnlockBlock(vb);
    value->clear();
    return true;
  }
  // The bytes are copied without the type word, so the block can be unlocked before anything is
  // parsed.
  value->assign(reinterpret_cast<const char*>(p + 2), len - 2);
  OSUnlockBlock(vb);
  return true;
}

}  // namespace

STATUS ParseViewFormat(const BYTE* data, size_t len, ViewDesign* out) {
  const size_t tableLen = ODSLength(_VIEW_TABLE_FORMAT);
  const size_t columnLen = ODSLength(_VIEW_COLUMN_FORMAT);
  if (!data || len < tableLen || tableLen < 10 || columnLen < 20) return ERR_INVALID_DATA;
  // The format header is the table format's leading part.
  if (data[0] != VIEW_FORMAT_VERSION || (data[1] & 0xF0) != 0) return ERR_INVALID_DATA;
  const size_t columns = Word(data + 2);
  out->tableFlags = Word(data + 6);
  size_t pos = tableLen;
  // Dividing avoids an overflowing product and proves that all fixed records fit before any is
  // read: with 100 bytes left and records of 40, at most 2 columns pass.
  if (columns > (len - pos) / columnLen) return ERR_INVALID_DATA;
  const BYTE* records = data + pos;
  pos += columns * columnLen;
  out->columns.clear();
  out->columns.reserve(columns);
  for (size_t i = 0; i < columns; ++i) {
    const BYTE* r = records + i * columnLen;
    ColumnDesign c;
    c.flags = Word(r + 2);
    c.flags2 = Word(r + 18);
    // The variable parts follow all the fixed records, column by column, each as name, title,
    // formula and constant. pos runs on from one column to the next, so the order of these calls
    // is the stored order.
    if (!Take(data, len, &pos, Word(r + 4), &c.itemName) ||
        !Take(data, len, &pos, Word(r + 6), &c.title) ||
        !Take(data, len, &pos, Word(r + 8), &c.formula) ||
        !Take(data, len, &pos, Word(r + 10), &c.constant))
      return ERR_INVALID_DATA;
    out->columns.push_back(std::move(c));
  }
  // The second table format, the per-column records and the third table format carry only
  // presentation; they need not be present for the index.
  return NOERROR;
}

STATUS ParseCollation(const BYTE* data, size_t len, ViewDesign* out) {
  const size_t headerLen = ODSLength(_COLLATION);
  const size_t descLen = ODSLength(_COLLATE_DESCRIPTOR);
  if (!data || headerLen < 6 || descLen < 7 || len < headerLen) return ERR_INVALID_DATA;
  if (data[5] != COLLATION_SIGNATURE) return ERR_INVALID_DATA;
  const size_t count = Word(data + 2);
  if (count > (len - headerLen) / descLen) return ERR_INVALID_DATA;
  // One name area follows the descriptors, and the offset in each descriptor counts from the start
  // of that area.
  const BYTE* names = data + headerLen + count * descLen;
  const size_t namesLen = len - headerLen - count * descLen;
  out->collation.clear();
  for (size_t i = 0; i < count; ++i) {
    const BYTE* d = data + headerLen + i * descLen;
    if (d[1] != COLLATE_DESCRIPTOR_SIGNATURE) return ERR_INVALID_DATA;
    size_t off = Word(d + 3), n = Word(d + 5);
    // Testing the offset first keeps the subtraction from wrapping. In an area of 10 bytes, offset
    // 8 with length 3 is refused because only 2 bytes remain.
    if (off > namesLen || n > namesLen - off) return ERR_INVALID_DATA;
    CollateKey k;
    k.itemName.assign(reinterpret_cast<const char*>(names + off), n);
    k.descending = (d[0] & COLLATE_DESCENDING) != 0;
    k.category = d[2] == COLLATE_TYPE_CATEGORY;
    if (d[0] & COLLATE_CASE_SENSITIVE) k.compareFlags |= COMPARE_CASE_SENSITIVE;
    if (d[0] & COLLATE_ACCENT_SENSITIVE) k.compareFlags |= COMPARE_ACCENT_SENSITIVE;
    out->collation.push_back(std::move(k));
  }
  return NOERROR;
}

STATUS ReadViewDesign(DBHANDLE db, NOTEID viewId, ViewDesign* out) {
  *out = ViewDesign();
  NOTEHANDLE note = 0;
  if (STATUS s = NSFNoteOpen(db, viewId, 0, &note)) return s;
  NoteCloser closer(note);
  WORD cls = 0;
  NSFNoteGetInfo(note, _NOTE_CLASS, &cls);
  if (!(cls & NOTE_CLASS_VIEW)) return ERR_BAD_ARG;

  // Zeroed beforehand, so strchr has a terminated string to search even if nothing is written to
  // the buffer.
  char flags[256] = {};
  NSFItemGetText(note, "$Flags", flags, sizeof flags);
  out->folder = std::strchr(flags, 'F') != nullptr;

  WORD type = 0;
  std::string value;
  if (ItemBytes(note, VIEW_VIEW_FORMAT_ITEM, &type, &value)) {
    if (type != TYPE_VIEW_FORMAT) return ERR_INVALID_DATA;
    STATUS s = ParseViewFormat(reinterpret_cast<const BYTE*>(value.data()), value.size(), out);
    if (s) {
      AddInLogMessageText("View note %u: damaged $ViewFormat", s, unsigned(viewId));
      return s;
    }
  }
  if (ItemBytes(note, VIEW_COLLATION_ITEM, &type, &value)) {
    if (type != TYPE_COLLATION) return ERR_INVALID_DATA;
    STATUS s = ParseCollation(reinterpret_cast<const BYTE*>(value.data()), value.size(), out);
    if (s) {
      AddInLogMessageText("View note %u: damaged $Collation", s, unsigned(viewId));
      return s;
    }
  } else {
    // No stored collation: the sorted columns in column order.
    for (const ColumnDesign& c : out->columns) {
      // A categorized column sorts even when its sorted flag is clear. Keys made here keep
      // compareFlags at 0.
      if (!(c.flags & (VCF_SORTED | VCF_CATEGORIZED))) continue;
      CollateKey k;
      k.itemName = c.itemName;
      k.descending = (c.flags & VCF_DESCENDING) != 0;
      k.category = (c.flags & VCF_CATEGORIZED) != 0;
      out->collation.push_back(std::move(k));
    }
  }
  // A folder's members come from its table, so its formula is not read and the selection stays
  // empty.
  if (!out->folder && ItemBytes(note, VIEW_FORMULA_ITEM, &type, &value)) {
    if (type != TYPE_FORMULA) return ERR_INVALID_DATA;
    out->selection = std::move(value);
  }
  return NOERROR;
}

// Made in code instead of being read from a note. It has no formulas, so both columns take their
// values from the note's items, and hierarchy is off so that each design note gets a row of its
// own.
ViewDesign DesignCollectionDesign() {
  ViewDesign d;
  d.classMask = NOTE_CLASS_ALLNONDATA;
  d.hierarchy = false;
  for (const char* name : {"$TITLE", "$Flags"}) {
    ColumnDesign c;
    c.itemName = name;
    c.title = name;
    d.columns.push_back(std::move(c));
  }
  d.columns[0].flags = VCF_SORTED;
  CollateKey k;
  k.itemName = "$TITLE";
  d.collation.push_back(std::move(k));
  return d;
}

}  // namespace platform::view
