/*
 * Runs a rich text record stream through one pass that keeps a stack of open elements, records
 * what breaks the structure rules as problem entries, and words those for the trace or for a user.
 * Three entry points feed the same checker, from a record list, from composite values in memory
 * and from a note's stored items; they call Add in stream order and then Finish, which reports
 * what is still open. The stack, its tally by kind and type and the hotspot counter change
 * together in Push and Pop. The refusal functions at the end compare new problems with those of
 * the replaced records and stop the save when one is new.
 */
#include "records/stream_check.h"

#include <array>
#include <cstdio>
#include <map>
#include <tuple>

#include "platform/item.h"
#include "platform/status.h"
#include "records/emitter.h"
#include "records/layouts.h"
#include "records/le.h"
#include "records/signatures.h"
#include "session/messages.h"

namespace {

// Text beyond 319 characters is cut off, still terminated. The arguments go through a C variadic
// call, so each must match its format letter: pass c_str() rather than a std::string, and cast a
// DWORD for %lu.
std::string Format(const char* format, auto... args) {
  char buffer[320];
  std::snprintf(buffer, sizeof buffer, format, args...);
  return buffer;
}

// One-byte signatures print in decimal and the rest in hex, so 164 gives "164" and 0xFFA9 gives
// "0xFFA9".
std::string SignatureText(WORD signature) {
  return signature > 0xFF ? Format("0x%04X", signature) : Format("%u", unsigned{signature});
}

// What a bracket of a type holds: its name in the record-level lines, and as a user of the
// chunk definitions knows it.
struct BracketNames {
  WORD type;
  const char* name;
  const char* user;
};
// Looked up with types that BeginTypeOf has already mapped, so an end form such as
// SIG_CD_V4HOTSPOTEND needs no row of its own.
constexpr BracketNames kBracketNames[] = {
    {SIG_CD_V4HOTSPOTBEGIN, "hotspot", "a hotspot or section"},
    {SIG_CD_HOTSPOTBEGIN, "hotspot", "a hotspot or section"},
    {SIG_CD_V5HOTSPOTBEGIN, "hotspot", "a hotspot or section"},
    {SIG_CD_PRETABLEBEGIN, "table", "a table"},
    {SIG_CD_LAYER, "layer", "a layer"},
    {SIG_CD_FIELD, "field", "a field"},
    {SIG_CD_TEXT, "text", "a run of text"},
    {0xFFAC, "section title", "a section's title"},
    {0xFFF4, "image map", "an image map"},
    {0xFFF5, "map area", "an image map's area"},
    {153, "graphic", "a picture"},
};

// Answers a pointer into the constant table, or null for a type without a row; both callers supply
// their own wording for null.
const BracketNames* FindBracketNames(WORD type) {
  for (const BracketNames& names : kBracketNames)
    if (names.type == type) return &names;
  return nullptr;
}

// The kNone case returns at once, because "begun by record" would have no record to name.
std::string ElementText(StreamElement kind, WORD type, DWORD opened) {
  std::string what;
  switch (kind) {
    case StreamElement::kBracket: {
      const BracketNames* names = FindBracketNames(type);
      what = "the bracket " + Format("0x%04X", unsigned{type});
      if (names) what += Format(" (%s)", names->name);
      break;
    }
    case StreamElement::kHotspot: what = "the hotspot " + SignatureText(type); break;
    case StreamElement::kSection: what = "the section"; break;
    case StreamElement::kTable: what = "the table"; break;
    case StreamElement::kNone: return "nothing";
  }
  return what + Format(" begun by record %lu", static_cast<unsigned long>(opened));
}

// Hotspot and section share a word here: an end with nothing open is reported as kHotspot, since
// without a begin there is nothing to tell the two apart.
const char* KindText(StreamElement kind) {
  switch (kind) {
    case StreamElement::kBracket: return "bracket";
    case StreamElement::kHotspot: case StreamElement::kSection: return "hotspot";
    case StreamElement::kTable: return "table";
    case StreamElement::kNone: break;
  }
  return "element";
}

// The end forms that close a begin of another name.
WORD BeginTypeOf(WORD type) {
  // Types without an end form pass through unchanged. Mapping both the BEGIN and the END of a
  // bracket through this makes them compare equal whichever of the two forms either one names.
  switch (type) {
    case SIG_CD_V4HOTSPOTEND: return SIG_CD_V4HOTSPOTBEGIN;
    case SIG_CD_HOTSPOTEND: return SIG_CD_HOTSPOTBEGIN;
    case SIG_CD_V5HOTSPOTEND: return SIG_CD_V5HOTSPOTBEGIN;
    default: return type;
  }
}

// Table begins are included, so a begin inside a table that has no cell yet is not reported as
// kBeforeFirstCell; Add has its own fault for a begin directly after a begin.
bool IsTableRecord(WORD s) {
  return s == SIG_CD_TABLEBEGIN || s == SIG_CD_TABLECELL || s == SIG_CD_NESTEDTABLEBEGIN ||
         s == SIG_CD_NESTEDTABLECELL || s == SIG_CD_TABLEEND || s == SIG_CD_NESTEDTABLEEND;
}

// Value of the word at offset 4 of a SIG_CD_V4HOTSPOTBEGIN record that makes Add treat it as a
// section instead of a hotspot.
constexpr WORD kSectionHotspotType = 12;

// Fixed stored sizes by signature: the signatures below 256, then 0xFF00 to 0xFFFF.
const std::array<WORD, 512>& FixedSizes() {
  // Filled on the first call and kept, so RecordStoredLength runs 512 times in all rather than
  // once per checked record.
  static const std::array<WORD, 512> sizes = [] {
    std::array<WORD, 512> t{};
    for (unsigned i = 0; i < 512; ++i) {
      // Index 164 stands for signature 164, and index 425 for 0xFF00 + 169 = 0xFFA9. FixedSize
      // uses the same mapping in reverse, so the two must change together.
      const WORD s = static_cast<WORD>(i < 256 ? i : 0xFF00 + (i - 256));
      t[i] = RecordStoredLength(s, 0);
    }
    return t;
  }();
  return sizes;
}

// Signatures from 0x100 to 0xFEFF have no slot and answer 0, which Add takes as "no fixed size to
// check".
DWORD FixedSize(WORD s) {
  if (s < 256) return FixedSizes()[s];
  if (s >= 0xFF00) return FixedSizes()[256 + (s - 0xFF00)];
  return 0;
}

// The first offset past what a record's own length fields describe, or 0 when it has no such
// fields (or is too short to hold them: the fixed-size rule reports that).
size_t DescribedEnd(const BYTE* b, WORD signature, size_t n) {
  // A length word that does not lie wholly inside the record counts as 0, so the sums below never
  // read past n.
  auto w = [&](size_t at) -> size_t { return at + 2 <= n ? ReadWordLE(b, at) : 0; };
  switch (signature) {
    case 0xFF5A: case 0xFF5B: case 0xFF71: case 0xFF78: case 0xFFF6: {  // resources
      if (n < 26) return 0;
      // The parts are added up by type. With type 1, words 0 and 10 at offsets 14 and 16 and 4 at
      // offset 12, the end is 26 + 0 + 10 + 4 = 40, so a record of 38 bytes is reported.
      size_t end = 26 + w(14) + w(16);
      const WORD type = ReadWordLE(b, 8);
      // The flag bit in the dword at offset 4 decides whether type 2 carries 40 further bytes or
      // 2.
      if (type == 2) end += (ReadDwordLE(b, 4) & 2) ? 40 : 2;
      if (type == 3) end += 8;
      if (type == 1 || type == 2 || type == 3 || type == 5) end += w(12);
      return end;
    }
    case 0xFF7A: case 0xFF7B: {  // HTML attributes
      if (n < 26) return 0;
      size_t end = 26;
      // Adds the six length words at offsets 4, 6, 8, 10, 12 and 14.
      for (size_t at = 4; at <= 14; at += 2) end += w(at);
      return end;
    }
    case 0xFF8A:  // field
      return n < 36 ? 0 : 36 + w(22) + w(24) + w(28) + w(30) + w(32) + w(34);
    case 0xFFB0: {  // extended field
      if (n < 20) return 0;
      size_t end = 20 + w(14) + w(16);
      // This length sits behind the variable parts, so its place is known only after they are
      // summed. It is read only when its four bytes lie inside the record.
      if ((ReadDwordLE(b, 8) & 2) && end + 4 <= n) end += 4 + ReadDwordLE(b, end);
      return end;
    }
    case 0xFF76: return n < 28 ? 0 : 28 + w(4);                  // caption
    case 0xFFCA: case 0xFFF8: return n < 12 ? 0 : 12 + w(4);     // alternate texts
    case 0xFFF2: return n < 12 ? 0 : 12 + w(4);                  // target frame
    case 0xFFC4: return n < 24 ? 0 : 24 + w(10);                 // storage link
    case 0xFFF4: return n < 34 ? 0 : 34 + w(8);                  // image map
    case 0xFFA9: case 0xFFAD: case 0xFF7E: return n < 12 ? 0 : 12 + w(10);  // hotspots
    case 0xFFDC: case 0xFF65: return n < 18 ? 0 : 18 + w(6);     // blob parts
    case 0xFFFB: return n < 44 ? 0 : 44 + w(38);                 // pre-table begin
    case 0xFFF5: {                                               // map area
      if (n < 30) return 0;
      const WORD shape = ReadWordLE(b, 8);
      if (shape == 1 || shape == 2) return 30 + 16;
      // Shape 3 stores a count at offset 30 and 8 bytes for each entry: a count of 3 gives 30 + 2
      // + 24 = 56. With 30 or 31 bytes the count itself does not fit, and the answer 32 makes Add
      // report the record.
      if (shape == 3) return 32 <= n ? 30 + 2 + 8 * static_cast<size_t>(ReadWordLE(b, 30)) : 32;
      return 30;
    }
    default:
      return 0;
  }
}

// An element as a user of the chunk definitions knows it ("a table", "a section"), without the
// records it lies in.
std::string UserElement(StreamElement kind, WORD type) {
  // For sections, tables and hotspots the kind alone decides the words; the type matters only for
  // brackets.
  switch (kind) {
    case StreamElement::kSection: return "a section";
    case StreamElement::kTable: return "a table";
    case StreamElement::kHotspot: return "a hotspot (a link, button or popup)";
    case StreamElement::kBracket: {
      const BracketNames* names = FindBracketNames(type);
      return names ? names->user : "an element";
    }
    case StreamElement::kNone: break;
  }
  return "an element";
}

}  // namespace

std::string DescribeStreamProblemForUser(const StreamProblem& p) {
  // Both texts are built before the fault is known. For a fault that names no element they read
  // "an element", and the cases concerned do not use them.
  const std::string element = UserElement(p.element, p.type);
  const std::string inner = UserElement(p.inner, p.innerType);
  // Cells and table ends take the same path through UncoverInnermost and yield the same faults, so
  // the signature is what tells them apart in the wording.
  const bool cell = p.signature == SIG_CD_TABLECELL || p.signature == SIG_CD_NESTEDTABLECELL;
  switch (p.fault) {
    case StreamFault::kShortRecord:
    case StreamFault::kLengthsPastEnd:
      return "the edit would write a damaged element";
    case StreamFault::kBeforeFirstCell:
      return "the edit would put something into " + element + " before its first cell";
    case StreamFault::kNoBegin:
      if (p.element == StreamElement::kTable)
        return cell ? "the edit would leave a table's cell outside its table"
                    : "the edit would leave a table's end outside its table";
      return "the edit would leave the end of " + element + " without its start";
    case StreamFault::kWrongEnd:
      return "the edit would close " + element + " with the end of another element";
    case StreamFault::kCut:
      if (p.element == StreamElement::kTable)
        return "the edit would cut " + inner + " in two with " +
               (cell ? "a cell of a table" : "the end of a table");
      return "the edit would cut " + inner + " in two with the end of " + element;
    case StreamFault::kTableWithoutCell:
      return "the edit would leave a table without cells";
    case StreamFault::kNotClosed:
      return "the edit would leave " + element + " without its end";
    case StreamFault::kHotspotInHotspot:
      // For this fault innerType is a flag set by Add, 1 when the inner element is a section, and
      // not a signature.
      return std::string("the edit would put ") +
             (p.signature == SIG_CD_V4HOTSPOTBEGIN && p.innerType ? "a section" : "a hotspot") +
             " inside " + element;
    case StreamFault::kTableInTableBegin:
      return "the edit would begin a table inside another table's begin, before its first cell";
    case StreamFault::kCellNumber:
      return "the edit would put a cell of " + element + " out of its row or column";
    case StreamFault::kTableSize:
      return "the edit would leave " + element + " with rows or columns its cells do not fill";
    case StreamFault::kUndefinedParagraph:
      return "the edit would leave a paragraph whose style is defined nowhere before it";
  }
  return "the edit would break the rich text's structure";
}

std::string DescribeStreamProblem(const StreamProblem& p) {
  const std::string at = Format("record %lu (%s): ", static_cast<unsigned long>(p.record),
                                SignatureText(p.signature).c_str());
  const std::string element = ElementText(p.element, p.type, p.opened);
  const std::string inner = ElementText(p.inner, p.innerType, p.innerOpened);
  // Widened to unsigned long to match the %lu conversions below, whatever type DWORD is.
  const unsigned long length = p.length, required = p.required;
  switch (p.fault) {
    case StreamFault::kShortRecord:
      return at + Format("%lu bytes, shorter than its fixed %lu", length, required);
    case StreamFault::kLengthsPastEnd:
      return at + Format("its lengths describe %lu bytes, the record has %lu", required, length);
    case StreamFault::kBeforeFirstCell:
      return at + "inside " + element + " before its first cell";
    case StreamFault::kNoBegin:
      if (p.element == StreamElement::kTable)
        return at + (p.signature == SIG_CD_TABLECELL || p.signature == SIG_CD_NESTEDTABLECELL
                         ? "cell outside a table of its kind"
                         : "table end outside a table of its kind");
      // No begin exists to be named, so a bracket's type is printed from the end record itself.
      return at + "ends a " + KindText(p.element) +
             (p.element == StreamElement::kBracket ? Format(" 0x%04X", unsigned{p.type}) : "") +
             " with none open";
    case StreamFault::kWrongEnd:
      // The two versions travel in fields with other names: the END's in length, the BEGIN's in
      // innerType.
      if (p.element == StreamElement::kBracket)
        return at + Format("end of version %u closes ", unsigned{p.length}) + element +
               Format(" (version %u)", unsigned{p.innerType});
      return at + "ends " + element + ", which takes the other hotspot end";
    case StreamFault::kCut:
      if (p.element == StreamElement::kTable)
        return at + (p.signature == SIG_CD_TABLECELL || p.signature == SIG_CD_NESTEDTABLECELL
                         ? "a cell of " + element
                         : "the end of " + element) +
               " while " + inner + " is open";
      return at + "ends " + element + " while " + inner + " is open";
    case StreamFault::kTableWithoutCell:
      return at + "ends " + element + ", which has no cell";
    case StreamFault::kNotClosed:
      // The record prefix is left out because the element text already names the opening record,
      // which is also the problem's record.
      return element + " is not closed";
    case StreamFault::kHotspotInHotspot:
      return at + "begins a " + (p.signature == SIG_CD_V4HOTSPOTBEGIN && p.innerType ? "section"
                                                                                    : "hotspot") +
             " inside " + element;
    case StreamFault::kTableInTableBegin:
      return at + "begins a table right after the table begin of record " +
             Format("%lu", static_cast<unsigned long>(p.opened));
    case StreamFault::kCellNumber: {
      // Rows and columns are already counted from 1 here. A fourth cell in a three-column table
      // reads "cell of row 1 column 4 in ..., whose pre-table record counts 3 columns".
      const unsigned long row = p.counts[0], column = p.counts[1], columns = p.counts[2];
      std::string text = at + Format("cell of row %lu column %lu in ", length, required) + element;
      if (columns) return text + Format(", whose pre-table record counts %lu columns", columns);
      // A previous row of 0 means that no cell came before: CheckCell stores the table's initial
      // row -1 plus 1.
      if (!row) return text + ", whose first cell is row 1 column 1";
      return text + Format(" after the cell of row %lu column %lu", row, column);
    }
    case StreamFault::kTableSize:
      return at + "ends " + element +
             Format(", whose cells fill %lu rows and %lu columns; its pre-table record counts "
                    "%lu and %lu",
                    length, required, static_cast<unsigned long>(p.counts[0]),
                    static_cast<unsigned long>(p.counts[1]));
    case StreamFault::kUndefinedParagraph:
      return at + Format("refers to paragraph definition %lu, which no record before it defines",
                         length);
  }
  return at;
}

// Sections are tallied under the hotspot key, since the same end records close both, but they stay
// out of openHotspots_, because a section may hold hotspots.
void RecordStreamCheck::Push(const Open& open) {
  open_.push_back(open);
  if (open.kind == StreamElement::kHotspot) ++openHotspots_;
  ++openCounts_[Key(open.kind == StreamElement::kSection ? StreamElement::kHotspot : open.kind,
                    open.type)];
}

// Undoes exactly what Push counted, so the key has to be formed in the same way. The stack must
// not be empty.
void RecordStreamCheck::Pop() {
  const Open& o = open_.back();
  if (o.kind == StreamElement::kHotspot) --openHotspots_;
  auto it = openCounts_.find(
      Key(o.kind == StreamElement::kSection ? StreamElement::kHotspot : o.kind, o.type));
  // The entry is erased at zero because UncoverInnermost asks whether the key exists, not what its
  // count is.
  if (it != openCounts_.end() && --it->second == 0) openCounts_.erase(it);
  open_.pop_back();
}

// The answered reference points into problems_ and holds only until the next problem is added, so
// callers fill in their fields at once. The element's values are copied, so the stack may change
// afterwards.
StreamProblem& RecordStreamCheck::Problem(StreamFault fault, WORD signature, const Open* element) {
  StreamProblem p{fault};
  p.record = number_;
  p.signature = signature;
  if (element) {
    p.element = element->kind;
    p.type = element->type;
    p.opened = element->record;
  }
  problems_.push_back(p);
  return problems_.back();
}

// Leaves a matching element on top of the stack and does not pop it: ends pop it themselves, while
// a cell keeps its table open.
bool RecordStreamCheck::UncoverInnermost(StreamElement kind, WORD type, WORD signature) {
  // Whether one is open at all, without a walk down the open elements.
  bool any = false;
  // Add pushes hotspots and sections with one of these two begin types, so two lookups cover them.
  // The type passed in is used just for the problem text when none is open.
  if (kind == StreamElement::kHotspot) {
    any = openCounts_.count(Key(kind, SIG_CD_V4HOTSPOTBEGIN)) ||
          openCounts_.count(Key(kind, SIG_CD_HOTSPOTBEGIN));
  } else {
    any = openCounts_.count(Key(kind, type)) != 0;
  }
  if (!any) {
    StreamProblem& p = Problem(StreamFault::kNoBegin, signature, nullptr);
    // With no open element to copy from, the kind and type looked for are filled in by hand.
    p.element = kind;
    p.type = type;
    return false;
  }
  auto matches = [&](const Open& o) {
    if (kind == StreamElement::kHotspot)
      return o.kind == StreamElement::kHotspot || o.kind == StreamElement::kSection;
    return o.kind == kind && o.type == type;
  };
  // The tally has shown that a match exists, so the walk stops with at no lower than 1. For a
  // stack of table, bracket, hotspot and a table end, it stops at 1: open_[0] is the table and
  // open_[1], the bracket, is the one named as cut. The elements walked over are then popped, so
  // they are not walked again by a later end.
  size_t at = open_.size();
  while (at > 0 && !matches(open_[at - 1])) --at;
  if (at < open_.size()) {
    // A reference into the stack; its values must be copied into the problem before the pops below
    // remove it.
    const Open& cut = open_[at];  // the outermost element opened inside the one closed
    StreamProblem& p = Problem(StreamFault::kCut, signature, &open_[at - 1]);
    p.inner = cut.kind;
    p.innerType = cut.type;
    p.innerOpened = cut.record;
    while (open_.size() > at) Pop();
  }
  return true;
}

void RecordStreamCheck::CheckCell(const BYTE* r, WORD s, DWORD length, Open& table) {
  // A cell too short to hold its numbers leaves the table's position as it was; Add has already
  // reported a record below its fixed size.
  if (length < FixedSize(s) || length < 4) return;
  // Both numbers are stored from 0. After row 0 column 2, row 0 column 3 or later and row 1 column
  // 0 are accepted, while row 2 column 0 or row 0 column 2 again is a problem.
  const int row = r[2], column = r[3];
  // The first cell opens row 0 at column 0; then a later column of the row, or the next row.
  const bool follows = table.row < 0 ? row == 0 && column == 0
                                     : (row == table.row && column > table.column) ||
                                           (row == table.row + 1 && column == 0);
  // A count of 0 means that no pre-table record gave one, so there is no upper limit to test.
  const bool inside = table.countedColumns == 0 || column < table.countedColumns;
  if (!follows || !inside) {
    StreamProblem& p = Problem(StreamFault::kCellNumber, s, &table);
    // Row and column go out counted from 1; for the cell before, this turns the initial -1 into 0,
    // which the description reads as "no cell yet".
    p.length = static_cast<DWORD>(row + 1);
    p.required = static_cast<DWORD>(column + 1);
    p.counts[0] = static_cast<DWORD>(table.row + 1);
    p.counts[1] = static_cast<DWORD>(table.column + 1);
    // Set only for a cell past the counted columns, which is how the description chooses between
    // its wordings.
    if (!inside) p.counts[2] = static_cast<DWORD>(table.countedColumns);
  }
  // The position moves on even after a misplaced cell, so the next cell is judged against this one
  // and a single jump does not mark all that follow.
  table.row = row;
  table.column = column;
  if (column + 1 > table.columns) table.columns = column + 1;
}

void RecordStreamCheck::CheckTableSize(WORD s, const Open& table) {
  // There is nothing to compare when no cell gave a position or when neither count is known.
  if (table.row < 0 || (table.countedRows == 0 && table.countedColumns == 0)) return;
  // Rows come from the last cell's row, columns from the widest row seen. A last row index of 2
  // makes 3 rows; against a count of 4 that is reported with length 3 and counts[0] 4.
  const int rows = table.row + 1;
  if ((table.countedRows == 0 || rows == table.countedRows) &&
      (table.countedColumns == 0 || table.columns == table.countedColumns))
    return;
  StreamProblem& p = Problem(StreamFault::kTableSize, s, &table);
  p.length = static_cast<DWORD>(rows);
  p.required = static_cast<DWORD>(table.columns);
  p.counts[0] = static_cast<DWORD>(table.countedRows);
  p.counts[1] = static_cast<DWORD>(table.countedColumns);
}

// Size faults do not end the work on a record: it still goes through the structure rules, where
// the cases that read its fields test the length first. The signature must already be in
// normalised form, because it is compared directly with the constants.
void RecordStreamCheck::Add(const BYTE* r, WORD s, DWORD length) {
  // Raised before any rule runs, since Problem stamps the current number on what it reports; the
  // first record is number 1.
  ++number_;
  // Kept aside because previous_ is overwritten at once, while the hotspot and table cases below
  // need the signature of the record before this one.
  const WORD previous = previous_;
  previous_ = s;

  // A fixed size of 0 means the signature has none to hold the record to.
  if (const DWORD fixed = FixedSize(s); fixed && length < fixed) {
    StreamProblem& p = Problem(StreamFault::kShortRecord, s, nullptr);
    p.length = length;
    p.required = fixed;
  }
  if (const size_t end = DescribedEnd(r, s, length); end > length) {
    StreamProblem& p = Problem(StreamFault::kLengthsPastEnd, s, nullptr);
    p.length = length;
    p.required = static_cast<DWORD>(end);
  }
  // A table holds a cell before anything else.
  if (!open_.empty() && open_.back().kind == StreamElement::kTable && !open_.back().cell &&
      !IsTableRecord(s))
    Problem(StreamFault::kBeforeFirstCell, s, &open_.back());

  // A pre-table record counts the rows and columns of the table it comes before; what may
  // stand between them is its bracket and the table's extension, border and name records.
  if (s == SIG_CD_PRETABLEBEGIN && length >= 10) {
    preTableRows_ = r[8];
    preTableColumns_ = r[9];
  } else if (s != SIG_CD_BEGIN && s != SIG_CD_END && s != 0xFF5C && s != 0xFFFC &&
             s != 0xFF7A && s != 0xFF7B && s != SIG_CD_TABLEBEGIN &&
             s != SIG_CD_NESTEDTABLEBEGIN) {
    // Counts must not reach a later, unrelated table, so other records clear them, as does a
    // pre-table record too short to hold them. Table begins are exempt above because their case
    // below still has to read the counts.
    preTableRows_ = preTableColumns_ = 0;
  }

  switch (s) {
    case SIG_CD_PABDEFINITION:
      if (length >= 6) {
        const WORD id = ReadWordLE(r, 4);
        // Grows to the highest id seen, at most 65536 entries as ids are words. Ids skipped over
        // stay false and so count as undefined.
        if (definedParagraphs_.size() <= id) definedParagraphs_.resize(size_t{id} + 1);
        definedParagraphs_[id] = true;
      }
      break;
    case SIG_CD_PABREFERENCE:
      if (length >= 4) {
        const WORD id = ReadWordLE(r, 2);
        // The size test must come first, since an id beyond the vector has no element to read.
        if (id >= definedParagraphs_.size() || !definedParagraphs_[id])
          Problem(StreamFault::kUndefinedParagraph, s, nullptr).length = id;
      }
      break;
    case SIG_CD_BEGIN:
      // The version is at offset 2 and the bracketed type at offset 4. A record too short for both
      // opens nothing.
      if (length >= 6)
        Push({StreamElement::kBracket, BeginTypeOf(ReadWordLE(r, 4)), ReadWordLE(r, 2), number_,
              false, false});
      break;
    case SIG_CD_END: {
      if (length < 6) break;
      // Matching goes by type alone. If no such bracket is open, the problem is already recorded
      // and the stack must stay as it is.
      if (!UncoverInnermost(StreamElement::kBracket, BeginTypeOf(ReadWordLE(r, 4)), s)) break;
      const WORD version = ReadWordLE(r, 2);
      // A differing version is reported, but the END still closes the bracket, so the elements
      // around it keep matching.
      if (open_.back().version != version) {
        StreamProblem& p = Problem(StreamFault::kWrongEnd, s, &open_.back());
        p.length = version;
        p.innerType = open_.back().version;
      }
      Pop();
      break;
    }
    case SIG_CD_HOTSPOTBEGIN:
    case SIG_CD_V4HOTSPOTBEGIN: {
      // A 0xFFA9 right after a 0xFFAD begins the same hotspot.
      if (s == SIG_CD_HOTSPOTBEGIN && previous == SIG_CD_V4HOTSPOTBEGIN && !open_.empty() &&
          open_.back().record == number_ - 1) {
        // Nothing is pushed for the second record, so one end closes both. With the first as
        // record 5 and this one as record 6, a single element opened by record 5 stays on the
        // stack.
        open_.back().paired = true;
        break;
      }
      const bool section = s == SIG_CD_V4HOTSPOTBEGIN && length >= 6 &&
                           ReadWordLE(r, 4) == kSectionHotspotType;
      // Open sections alone do not trigger this, as they are not in openHotspots_.
      if (openHotspots_) {
        const Open* outer = nullptr;
        // Finds the innermost open hotspot, passing over sections and other elements; a nonzero
        // counter means that there is one.
        for (auto o = open_.rbegin(); o != open_.rend() && !outer; ++o)
          if (o->kind == StreamElement::kHotspot) outer = &*o;
        // The bool becomes 1 or 0 in innerType, and both descriptions read it to say "section" or
        // "hotspot".
        Problem(StreamFault::kHotspotInHotspot, s, outer).innerType = section;
      }
      // Pushed even when it was just reported, so that its own end finds it and does not close the
      // outer hotspot.
      Push({section ? StreamElement::kSection : StreamElement::kHotspot, s, 0, number_, false,
            false});
      break;
    }
    case SIG_CD_HOTSPOTEND:
    case SIG_CD_V4HOTSPOTEND:
      if (!UncoverInnermost(StreamElement::kHotspot, BeginTypeOf(s), s)) break;
      // A pair accepts either end form. Otherwise the end must belong to the begin's type; a
      // mismatch is reported and the element is closed all the same.
      if (!open_.back().paired && open_.back().type != BeginTypeOf(s))
        Problem(StreamFault::kWrongEnd, s, &open_.back());
      Pop();
      break;
    case SIG_CD_TABLEBEGIN:
    case SIG_CD_NESTEDTABLEBEGIN: {
      // The problem names the earlier begin through its record number, so no element is passed.
      // The new table is still pushed below, so its cells and end have something to match.
      if (previous == SIG_CD_TABLEBEGIN || previous == SIG_CD_NESTEDTABLEBEGIN)
        Problem(StreamFault::kTableInTableBegin, s, nullptr).opened = number_ - 1;
      Open table{StreamElement::kTable, s, 0, number_, false, false};
      table.countedRows = preTableRows_;
      table.countedColumns = preTableColumns_;
      // The counts belong to this table now; clearing them keeps a table nested in it from taking
      // them over.
      preTableRows_ = preTableColumns_ = 0;
      Push(table);
      break;
    }
    case SIG_CD_TABLECELL:
    case SIG_CD_NESTEDTABLECELL:
    case SIG_CD_TABLEEND:
    case SIG_CD_NESTEDTABLEEND: {
      // Outer and nested tables are matched separately. An outer cell that arrives while a nested
      // table is open inside therefore cuts the nested one instead of counting as its cell.
      const bool outer = s == SIG_CD_TABLECELL || s == SIG_CD_TABLEEND;
      if (!UncoverInnermost(StreamElement::kTable,
                            outer ? SIG_CD_TABLEBEGIN : SIG_CD_NESTEDTABLEBEGIN, s))
        break;
      if (s == SIG_CD_TABLECELL || s == SIG_CD_NESTEDTABLECELL) {
        // Set before the numbers are checked, so a short or misnumbered cell still counts as a
        // cell and the table's end does not report kTableWithoutCell as well.
        open_.back().cell = true;
        CheckCell(r, s, length, open_.back());
        break;
      }
      if (!open_.back().cell) Problem(StreamFault::kTableWithoutCell, s, &open_.back());
      else CheckTableSize(s, open_.back());
      Pop();
      break;
    }
    default:
      break;
  }
}

// Call it after the last Add. A second call answers the same list without reporting the open
// elements again.
const std::vector<StreamProblem>& RecordStreamCheck::Finish() {
  if (finished_) return problems_;
  finished_ = true;
  // Goes from the outermost element inward, in the order in which they were opened.
  for (const Open& o : open_) {
    // A bracket's type is the signature it encloses, so the opening record's own signature has to
    // be given as SIG_CD_BEGIN.
    const WORD signature = o.kind == StreamElement::kBracket ? SIG_CD_BEGIN : o.type;
    StreamProblem& p = Problem(StreamFault::kNotClosed, signature, &o);
    // Replaces the number of the stream's last record, set by Problem, with that of the record
    // that opened the element.
    p.record = o.record;
  }
  while (!open_.empty()) Pop();
  return problems_;
}

std::vector<StreamProblem> CheckRecordList(const RecordList* list) {
  RecordStreamCheck check;
  // A null list counts as an empty stream and gives no problems.
  for (const RecordNode* n = list ? list->first : nullptr; n; n = n->next)
    check.Add(n->bytes, n->signature, n->length);
  return check.Finish();
}

namespace {

// The records of one stored composite value, up to the first header that does not fit.
void AddValueRecords(RecordStreamCheck& check, const BYTE* v, DWORD size) {
  // Skips the type word at the start of the value.
  DWORD pos = 2;
  while (v && pos + 2 <= size) {
    const WORD stored = ReadWordLE(v, pos);
    const unsigned high = stored >> 8;
    // The high byte selects the header form: 0 is followed by a dword length (6 bytes in all),
    // 0xFF by a word length (4 bytes), and any other value is itself the length (2 bytes). A
    // stored 0x0A85 is thus signature 0x85 = 133 with a length of 10.
    const DWORD header = high == 0 ? 6 : high == 0xFF ? 4 : 2;
    if (pos + header > size) break;
    const DWORD length = high == 0      ? ReadDwordLE(v, pos + 2)
                         : high == 0xFF ? ReadWordLE(v, pos + 2)
                                        : high;
    // A length below its own header would stall the loop at 0. The upper bound is written as a
    // subtraction, which cannot wrap because pos + header has just been found to fit.
    if (length < header || length > size - pos) break;
    // Passes the normalised signature: 0xFFxx stays whole, while the other forms keep their low
    // byte.
    check.Add(v + pos, high == 0xFF ? stored : static_cast<WORD>(stored & 0xFF), length);
    // Records start at even offsets, so one of 7 bytes moves the position by 8.
    pos += length + (length & 1);
  }
}

}  // namespace

std::vector<StreamProblem> CheckCompositeRecords(const BYTE* const* values, const DWORD* sizes,
                                                 size_t count) {
  // One checker runs over all the values, so an element may open in one value and close in a later
  // one, and record numbers run on across them.
  RecordStreamCheck check;
  for (size_t i = 0; i < count; ++i) AddValueRecords(check, values[i], sizes[i]);
  return check.Finish();
}

std::vector<StreamProblem> CheckStoredItem(NOTEHANDLE note, const char* name) {
  RecordStreamCheck check;
  if (note && name) {
    const WORD nameLength = static_cast<WORD>(std::char_traits<char>::length(name));
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD length = 0;
    // Walks the items that share this name until a call answers something other than NOERROR. A
    // missing item ends the loop at once and leaves an empty stream.
    for (STATUS s = NSFItemInfo(note, name, nameLength, &item, &type, &value, &length);
         s == NOERROR;
         s = NSFItemInfoNext(note, item, name, nameLength, &item, &type, &value, &length)) {
      if (type != TYPE_COMPOSITE) continue;
      const BYTE* p = OSLockBlock(BYTE, value);
      AddValueRecords(check, p, length);
      // The block can be unlocked here because the checker keeps numbers and flags and no pointers
      // into the record bytes.
      OSUnlockBlock(value);
    }
  }
  return check.Finish();
}

namespace {

// What two problems must share to be the same fault of the same records.
using ProblemKey = std::tuple<int, WORD, int, WORD, int, WORD>;
// Row, column, size and id values are left out as well as record numbers, so two misplaced cells
// in tables of the same kind share a key even when their positions differ.
ProblemKey KeyOf(const StreamProblem& p) {
  return {static_cast<int>(p.fault), p.signature, static_cast<int>(p.element), p.type,
          static_cast<int>(p.inner), p.innerType};
}

}  // namespace

const StreamProblem* FirstNewStreamProblem(const std::vector<StreamProblem>& after,
                                           const std::vector<StreamProblem>& before) {
  // The answer points into after, which must therefore outlive its use.
  if (after.empty()) return nullptr;
  std::map<ProblemKey, size_t> known;
  // Counts how often each key occurs, since the same fault may have been there several times.
  for (const StreamProblem& p : before) ++known[KeyOf(p)];
  for (const StreamProblem& p : after) {
    auto it = known.find(KeyOf(p));
    // Old problems are used up one by one: with two of a kind before and three after, the third is
    // the one answered.
    if (it == known.end() || it->second == 0) return &p;
    --it->second;
  }
  return nullptr;
}

STATUS RefuseUnsoundRecords(const std::vector<StreamProblem>& after, StreamBaseline before,
                            const void* argument, const char* itemName, WORD* extended) {
  if (after.empty() || FixupMode) return NOERROR;
  // The replaced records are examined only at this point, so a save without problems does not pay
  // for reading them.
  const std::vector<StreamProblem> known =
      before ? before(argument) : std::vector<StreamProblem>{};
  const StreamProblem* p = FirstNewStreamProblem(after, known);
  if (!p) return NOERROR;
  // The user reads what would break in the terms of the elements; the records it concerns go
  // to the trace.
  const std::string text = "Rich text item '" + std::string(itemName ? itemName : "") +
                           "' would be unsound, nothing was changed: " +
                           DescribeStreamProblemForUser(*p);
  ShowUserMessage(text.c_str());
  TraceLine(1, "Rich text item '%s' refused: %s", itemName ? itemName : "",
            DescribeStreamProblem(*p).c_str());
  // Written only on refusal; on the NOERROR paths the caller's value stays as it was.
  if (extended) *extended = kExtendedStructure;
  return ERR_STRUCTURE;
}

STATUS RefuseUnsoundRecords(const RecordList* after, const RecordList* before,
                            const char* itemName, WORD* extended) {
  // Tested here as well as in the overload called below, so that the list is not walked for
  // nothing.
  if (FixupMode) return NOERROR;
  // A lambda without captures converts to the plain function pointer StreamBaseline; the list
  // reaches it through the argument instead.
  const StreamBaseline baseline = [](const void* list) {
    return CheckRecordList(static_cast<const RecordList*>(list));
  };
  // Without a list to replace, the baseline is null and any problem in the new records counts as
  // new.
  return RefuseUnsoundRecords(CheckRecordList(after), before ? baseline : nullptr, before,
                              itemName, extended);
}
