/*
 * Builds small rich-text items as vectors of records, one function per item, and registers those
 * functions in a table with a name and flags. A fixture's records are made only when its `records`
 * function is called, so each call returns a fresh vector. The order of the pushes is the content:
 * a table cell, hotspot or layer owns what follows it until the next cell or the matching end
 * record. Paragraph references point at definitions pushed at the start of the same item.
 * Fixtures() builds the table once, and FixtureNamed() searches it.
 */
#include "rtcorpus.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/nls.h"

namespace rtcorpus {

using tolva_test::CdPabDefinition;
using tolva_test::CdPabReference;
using tolva_test::CdParagraph;
using tolva_test::CdRecord;
using tolva_test::CdTableBegin;
using tolva_test::CdTableEnd;
using tolva_test::CdText;
using Records = std::vector<CdRecord>;

// Row and column are stored in one byte each, so values above 255 would wrap. The words at 12 and
// 16 are left to the caller: TableGroups chains a 16-bit border value into the first and
// TableColours a colour number into the second. Both lie inside the 18 bytes reserved here.
CdRecord Cell(int row, int column, WORD left, WORD right, BYTE flags, BYTE rowSpan,
              BYTE columnSpan, BYTE borders) {
  return CdRecord(164)
      .SizeTo(18)
      .SetByte(2, static_cast<BYTE>(row))
      .SetByte(3, static_cast<BYTE>(column))
      .SetWord(4, left)
      .SetWord(6, right)
      .SetByte(10, borders)
      .SetByte(11, flags)
      .SetByte(14, rowSpan)
      .SetByte(15, columnSpan);
}

// The mask has one bit per column, lowest bit first: TableMerge passes 0x7 to fix all three of its
// columns. The record is sized to 44 bytes so that callers can still set later offsets, as
// TableColours does at 24 and 28.
CdRecord PreTable(DWORD flags, BYTE columns, DWORD mask, BYTE kind) {
  return CdRecord(0xFFFB)
      .SizeTo(44)
      .SetDword(4, flags)
      .SetByte(9, columns)
      .SetDword(10, mask)
      .SetByte(18, kind);
}

// The label sits in a fixed-size record, so its text is cut to 127 bytes. The longest text fills
// offsets 4 to 130 and stays clear of the flag word at 138. The cut counts bytes, not characters,
// so a multi-byte character may be split there.
CdRecord TabLabel(const std::string& text) {
  CdRecord r(0xFFE3);
  r.SizeTo(140).SetText(4, text.substr(0, 127)).SetWord(138, 0x2);
  return r;
}

CdRecord Attributes(WORD signature, const std::string& id, const std::string& cls,
                    const std::string& style, const std::string& title, const std::string& other,
                    const std::string& name) {
  CdRecord r(signature);
  r.SizeTo(26);
  // This one array drives both loops, so the length words at 4, 6, 8, 10, 12 and 14 and the texts
  // after byte 26 keep the same order. The lengths tell a reader where each text ends; an empty
  // text must still have its zero length, or the later ones would shift.
  const std::string* texts[] = {&id, &cls, &style, &title, &other, &name};
  for (int i = 0; i < 6; ++i) r.SetWord(4 + 2 * i, static_cast<WORD>(texts[i]->size()));
  for (const std::string* t : texts) r.AddText(*t);
  return r;
}

namespace {

// The wrapped pre-table block before a table.
void PreTableBlock(Records& r, const CdRecord& pre, const std::vector<CdRecord>& extras = {}) {
  // The begin and end records carry the signature of the pre-table record they enclose (0xFFFB).
  // The extras go before the end record so that they belong to the block, which is how TableGroups
  // attaches attributes to the whole table.
  r.push_back(CdRecord(221).SizeTo(8).SetWord(4, 0xFFFB));
  r.push_back(pre);
  for (const CdRecord& e : extras) r.push_back(e);
  r.push_back(CdRecord(222).SizeTo(8).SetWord(4, 0xFFFB));
}

// Refers to paragraph definition 1, so the item must already hold CdPabDefinition(1); every caller
// pushes it as its first record. It adds no paragraph break, so text that should start a new line
// needs a CdParagraph before it.
void CellText(Records& r, const std::string& text) {
  r.push_back(CdPabReference(1));
  r.push_back(CdText(text));
}

// table-merge: 3 x 3, fixed 1,440-twip columns; (0,0)-(0,1) and (1,2)-(2,2) merged.
Records TableMerge() {
  Records r = {CdPabDefinition(1), CdPabReference(1), CdText("Before the table"), CdParagraph()};
  // Three columns with mask 0x7: bits 0, 1 and 2 mark each of them as fixed in width.
  PreTableBlock(r, PreTable(0, 3, 0x7, 0));
  r.push_back(CdTableBegin());
  // Column edges are multiples of 1440: column 2 runs from 2880 to 4320. Covered cells go through
  // here as well and get an empty text, so all nine positions have a cell record.
  auto cell = [&](int row, int col, BYTE flags, BYTE rs, BYTE cs, const std::string& text) {
    r.push_back(Cell(row, col, static_cast<WORD>(col * 1440), static_cast<WORD>(col * 1440 + 1440),
                     flags, rs, cs));
    CellText(r, text);
  };
  // A merged range is described at its last cell, not its first. (0,0) is only marked as covered
  // (0x04), while (0,1) holds the text and the column span of 2, which therefore counts back to
  // the left.
  cell(0, 0, 0x04, 1, 1, "");
  cell(0, 1, 0, 1, 2, "A1-B1");
  cell(0, 2, 0, 1, 1, "C1");
  cell(1, 0, 0, 1, 1, "A2");
  cell(1, 1, 0, 1, 1, "B2");
  cell(1, 2, 0x08, 1, 1, "");
  cell(2, 0, 0, 1, 1, "A3");
  cell(2, 1, 0, 1, 1, "B3");
  // The row span counts upwards in the same way: (2,2) holds the text and a span of 2, and (1,2)
  // above it is marked covered with 0x08.
  cell(2, 2, 0, 2, 1, "C2-C3");
  r.push_back(CdTableEnd());
  r.push_back(CdParagraph());
  r.push_back(CdPabReference(1));
  r.push_back(CdText("After the table"));
  return r;
}

// A table of `kind` (4 tabbed, 8 caption, 1 click) with three labelled rows.
Records LabelledTable(BYTE kind) {
  Records r = {CdPabDefinition(1), CdPabReference(1), CdText("Regions")};
  PreTableBlock(r, PreTable(0x01, 1, 0, kind));
  r.push_back(CdTableBegin(0x0001));
  const char* labels[] = {"North", "South", "West"};
  for (int row = 0; row < 3; ++row) {
    r.push_back(Cell(row, 0, 0, 2880));
    // The label follows its cell record and comes before the cell's text, which ties it to that
    // row.
    r.push_back(TabLabel(labels[row]));
    // The "&" in the text makes the renderer escape cell content, as in "Sales of the North & co".
    CellText(r, std::string("Sales of the ") + labels[row] + " & co");
  }
  r.push_back(CdTableEnd());
  return r;
}

// Row groups, header paragraphs, data-table mode 1, a caption, CSS border classes.
Records TableGroups() {
  Records r = {CdPabDefinition(1), CdPabReference(1)};
  // The table's attributes travel inside the pre-table block. The last text packs several
  // NAME=value pairs, and its caption has a blank, angle brackets and an ampersand inside the
  // quotes, so it can't be split at blanks alone.
  PreTableBlock(r, PreTable(0, 2, 0, 0),
                {Attributes(0xFF7A, "sales", "", "color:red", "Sales <2026>",
                            "Caption=\"Q1 <sales> & more\" QuarnDataTable=1 summary=\"quarter\"")});
  r.push_back(CdTableBegin());
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 2; ++col) {
      // Columns are 2000 wide, so column 1 runs from 2000 to 4000. The border byte is passed as 0
      // instead of the default 0x55, which leaves the word at 12 as the only source of non-zero
      // border widths.
      r.push_back(Cell(row, col, static_cast<WORD>(col * 2000), static_cast<WORD>(col * 2000 + 2000),
                       0x02, 1, 1, 0));
      // Borders 1 top, 2 right, 1 bottom, 0 left on every cell (the 16-bit form).
      r.back().SetWord(12, 0x1120);
      // The footer mark goes on the first cell of the last row only, right after the cell record
      // and before its text. The second cell of that row has no mark, so a reader has to apply it
      // to the row as a whole.
      if (row == 2 && col == 0)
        r.push_back(Attributes(0xFF7B, "", "", "", "", "QuarnTFOOT=Yes"));
      CellText(r, "r" + std::to_string(row) + "c" + std::to_string(col));
    }
  r.push_back(CdTableEnd());
  return r;
}

// Colours: a palette cell, a colour record, a gradient, alternating rows; a nested table.
Records TableColours() {
  Records r = {CdPabDefinition(1), CdPabReference(1)};
  // The two colour values are chained onto the pre-table record itself, at offsets within its 44
  // bytes.
  PreTableBlock(r, PreTable(0, 2, 0, 0).SetDword(24, 0x00FFEEDD).SetDword(28, 0x00112233));
  r.push_back(CdTableBegin(0x0800));
  // The cell names its colour by a number in its own record, while the next cell leaves that word
  // alone and gets its colour from a separate record 211.
  r.push_back(Cell(0, 0, 0, 1440).SetWord(16, 2));
  CellText(r, "palette");
  r.push_back(Cell(0, 1, 1440, 2880));
  r.push_back(CdRecord(211).SizeTo(8).SetWord(2, 0).SetByte(4, 0x10).SetByte(5, 0x20).SetByte(6, 0x30));
  CellText(r, "colour record");
  // The gradient cell differs in two ways: its flags include 0x10, and its record 211 is sized to
  // 14 bytes rather than 8 so that a second colour fits at offsets 10 to 12.
  r.push_back(Cell(1, 0, 0, 1440, 0x10));
  r.push_back(CdRecord(211).SizeTo(14).SetByte(4, 0xFF).SetByte(5, 0xFF).SetByte(6, 0xFF)
                  .SetByte(10, 0x00).SetByte(11, 0x00).SetByte(12, 0x80));
  CellText(r, "gradient");
  r.push_back(Cell(1, 1, 1440, 2880));
  CellText(r, "alternating");
  // The nested table opens while cell (1,1) of the outer table is still open, so it becomes part
  // of that cell's content. Its begin and end both pass true, and the inner end must come before
  // the outer one.
  r.push_back(CdTableBegin(0, true));
  // Nested cells use record 208, written out by hand because Cell() produces only record 164.
  // Offsets 4, 6 and 16 have the same meaning in both.
  r.push_back(CdRecord(208).SizeTo(18).SetWord(4, 0).SetWord(6, 720).SetWord(16, 5));
  CellText(r, "nested");
  r.push_back(CdTableEnd(true));
  r.push_back(CdTableEnd());
  return r;
}

// Nested tables wrapped inside a cell: one in an expanded section, one in a link hotspot,
// each with text before and after it inside its wrapper.
Records TableNestedWrapped() {
  Records r = {CdPabDefinition(1), CdPabReference(1), CdText("Before")};
  r.push_back(CdParagraph());
  r.push_back(CdTableBegin());
  r.push_back(Cell(0, 0, 0, 2880));
  CellText(r, "outer a");
  r.push_back(Cell(0, 1, 2880, 5760));
  CellText(r, "outer b");
  r.push_back(CdParagraph());
  // The end record must suit the begin record: in these fixtures a hotspot begun with 0xFFAD is
  // closed with 174, and one begun with 0xFFA9 or the default signature is not.
  r.push_back(tolva_test::CdHotspotBegin(12, 0, "", 0xFFAD));
  // Flag 0x2 makes the section expanded. The title is followed by a zero byte, as in SectionBar()
  // further down.
  r.push_back(CdRecord(0xFFAC).SizeTo(12).SetDword(4, 0x2).SetDword(8, tolva_test::FontId()).AddText("Wrapped").AddByte(0));
  r.push_back(CdParagraph());
  CellText(r, "section top");
  r.push_back(CdParagraph());
  r.push_back(CdTableBegin(0, true));
  for (int row = 0; row < 2; ++row)
    for (int col = 0; col < 2; ++col) {
      // Each inner column is 1000 wide, so the cell in column 1 runs from 1000 to 2000 in both
      // rows.
      r.push_back(CdRecord(208).SizeTo(18).SetByte(2, static_cast<BYTE>(row)).SetByte(3, static_cast<BYTE>(col))
                      .SetWord(4, static_cast<WORD>(col * 1000)).SetWord(6, static_cast<WORD>(col * 1000 + 1000)));
      CellText(r, "s" + std::to_string(row) + std::to_string(col));
    }
  r.push_back(CdTableEnd(true));
  CellText(r, "section tail");
  // The section closes before the next outer cell begins. Its tail text comes after the inner
  // table's end but before this record, so it is still inside the wrapper and inside outer cell
  // (0,1).
  r.push_back(tolva_test::CdHotspotEnd(174));
  r.push_back(Cell(1, 0, 0, 2880));
  CellText(r, "outer c");
  r.push_back(tolva_test::CdHotspotBegin(11, 0x1000, "http://example.com/x", 0xFFAD));
  r.push_back(CdText("link top"));
  r.push_back(CdParagraph());
  r.push_back(CdTableBegin(0, true));
  for (int row = 0; row < 2; ++row) {
    // A table of one column: only the row number and the right edge change from what a plain
    // record 208 has, so column and left edge are not set.
    r.push_back(CdRecord(208).SizeTo(18).SetByte(2, static_cast<BYTE>(row)).SetWord(6, 1000));
    CellText(r, "h" + std::to_string(row));
  }
  r.push_back(CdTableEnd(true));
  CellText(r, "link tail");
  r.push_back(tolva_test::CdHotspotEnd(174));
  r.push_back(Cell(1, 1, 2880, 5760));
  CellText(r, "outer d");
  r.push_back(CdTableEnd());
  r.push_back(CdParagraph());
  CellText(r, "After");
  return r;
}

// A row all of whose cells are covered from above, and a table that fits the window.
Records TableCoveredRow() {
  Records r = {CdPabDefinition(1), CdPabReference(1)};
  r.push_back(CdTableBegin(0x0001));
  // Both cells of row 0 are only marked as covered from above and have no text records at all.
  // Their content is in row 1, whose cells span 2 rows counted upwards, so row 0 has no cell of
  // its own to show.
  r.push_back(Cell(0, 0, 0, 1440, 0x08));
  r.push_back(Cell(0, 1, 1440, 2880, 0x08));
  r.push_back(Cell(1, 0, 0, 1440, 0, 2, 1));
  CellText(r, "tall left");
  r.push_back(Cell(1, 1, 1440, 2880, 0, 2, 1));
  CellText(r, "tall right");
  r.push_back(Cell(2, 0, 0, 1440));
  CellText(r, "last left");
  r.push_back(Cell(2, 1, 1440, 2880));
  CellText(r, "last right");
  r.push_back(CdTableEnd());
  return r;
}

// --- Hotspots, links and buttons -----------------------------------------------------------------

using tolva_test::CdHotspotBegin;
using tolva_test::CdHotspotEnd;

// The name's length is stored in the fixed part and the name follows at byte 12. The record
// belongs to a hotspot, so it is pushed right after the hotspot's begin record.
CdRecord Target(const std::string& frame) {
  return CdRecord(0xFFF2).SizeTo(12).SetWord(4, static_cast<WORD>(frame.size())).AddText(frame);
}
// Holds only the length of the script; the text itself must follow in a ScriptText record made
// from the same string, or the two lengths disagree.
CdRecord ScriptEvent(WORD event, WORD language, const std::string& script) {
  return CdRecord(0xFFF9).SizeTo(24).SetWord(8, event).SetWord(10, language).SetDword(12, static_cast<DWORD>(script.size()));
}
// The length here is a WORD, against a DWORD in ScriptEvent, so one record can describe at most
// 65,535 bytes of script.
CdRecord ScriptText(const std::string& text) {
  return CdRecord(0xFFDC).SizeTo(18).SetWord(6, static_cast<WORD>(text.size())).AddText(text);
}

// URL link across two paragraphs, a target and attributes; a popup; script events.
Records Hotspots() {
  Records r = {CdPabDefinition(1), CdPabReference(1), CdText("See ")};
  r.push_back(CdHotspotBegin(11, 0x1000, "http://example.com/a?b=1&c=2", 0xFFAD));
  // Target and attributes come between the begin record and the link text, since they describe the
  // hotspot and not the text.
  r.push_back(Target("_blank"));
  r.push_back(Attributes(0xFF7A, "first", "", "", "The \"site\"", ""));
  r.push_back(CdText("the first line"));
  // The break falls while the link is still open, so one hotspot spans two paragraphs. A renderer
  // that closes its paragraph element here has to deal with the open link as well.
  r.push_back(CdParagraph());
  r.push_back(CdPabReference(1));
  r.push_back(CdText("and the second"));
  r.push_back(CdHotspotEnd(174));
  r.push_back(CdText(" then "));
  // The popup's text has a line break, angle brackets, an ampersand and quotes, each of which
  // matters once it is written into HTML or a script. It uses the default begin signature, hence
  // the end record 170.
  r.push_back(CdHotspotBegin(1, 0x100000, "Line one\r\nLine <two> & \"three\""));
  r.push_back(CdText("a popup"));
  r.push_back(CdHotspotEnd(170));
  r.push_back(CdText(" and "));
  r.push_back(CdHotspotBegin(2, 0x200000, "", 0xFFAD));
  // Each event is followed at once by its text, built from the same string so that the lengths
  // agree. The scripts differ in their ending: "x=1;" has a semicolon and "y=2" has none.
  r.push_back(ScriptEvent(1, 4, "alert('one & \"two\"')"));
  r.push_back(ScriptText("alert('one & \"two\"')"));
  r.push_back(ScriptEvent(5, 4, "x=1;"));
  r.push_back(ScriptText("x=1;"));
  r.push_back(ScriptEvent(13, 4, "y=2"));
  r.push_back(ScriptText("y=2"));
  r.push_back(CdText("an action"));
  r.push_back(CdHotspotEnd(174));
  r.push_back(CdParagraph());
  r.push_back(CdPabReference(1));
  r.push_back(CdHotspotBegin(11, 0x1000, "javascript:void(0)", 0xFFAD));
  // "_bogus" starts with an underscore but is not one of HTML's reserved frame names such as
  // "_blank", which the first link uses.
  r.push_back(Target("_bogus"));
  r.push_back(CdText("bad target"));
  r.push_back(CdHotspotEnd(174));
  return r;
}

// A disabled button with a background, and one without.
Records Button() {
  Records r = {CdPabDefinition(1), CdPabReference(1), CdText("Press ")};
  r.push_back(CdHotspotBegin(3, 0, "", 0xFFAD));
  // The value 0x1000 at offset 4 is what disables this button; the second one below leaves that
  // field unset. Record 114 with the background colour must stay inside the hotspot to apply to
  // the button.
  r.push_back(CdRecord(0xFFAB).SizeTo(16).SetDword(4, 0x1000).SetDword(12, tolva_test::FontId()).AddText("Save & <go>"));
  r.push_back(CdRecord(114).SizeTo(8).SetByte(4, 0xE0).SetByte(5, 0xE0).SetByte(6, 0xE0));
  r.push_back(CdHotspotEnd(174));
  r.push_back(CdText(" or "));
  r.push_back(CdHotspotBegin(3, 0, "", 0xFFAD));
  r.push_back(CdRecord(0xFFAB).SizeTo(16).SetDword(12, tolva_test::FontId()).AddText("Plain"));
  r.push_back(CdHotspotEnd(174));
  return r;
}

}  // namespace

// The array is a function-local static, created on the first call, so the returned reference stays
// valid for the rest of the program. The graphic fixtures take their length fields from its
// size(), so the data can change without touching them.
const tolva_test::Bytes& TinyGif() {
  static const tolva_test::Bytes gif = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80,
                                        0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x21, 0xF9, 0x04,
                                        0x01, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x01,
                                        0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};
  return gif;
}

// The note link of the doclink fixture: the replica id and UNID the tests give the target.
const BYTE kTargetLink[40] = {0x11, 0x11, 0x11, 0x11, 0x22, 0x22, 0x22, 0x22,
                              0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                              0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                              0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10};

// Reads exactly 40 bytes from `link`, so the caller must supply at least that many. All three
// texts are written even when empty, because a reader finds the server and the anchor by their
// position after the comment.
CdRecord NoteLink(const BYTE* link, const std::string& comment, const std::string& server,
                  const std::string& anchor) {
  CdRecord r(0xFF92);
  r.SizeTo(4);
  for (int i = 0; i < 40; ++i) r.AddByte(link[i]);
  r.AddText(comment, true).AddText(server, true).AddText(anchor, true);
  return r;
}

namespace {

// Links to the target document (with and without an anchor), a view, a database; a broken one.
Records Doclink() {
  Records r = {CdPabDefinition(1), CdPabReference(1), CdText("Document: ")};
  r.push_back(NoteLink(kTargetLink, "The <target> & co", "", ""));
  r.push_back(CdText(" anchor: "));
  r.push_back(NoteLink(kTargetLink, "", "CN=Hub/O=Org", "Part two"));
  // A view link keeps the first 8 bytes of the target link, fills the next 16 with 0x38 to 0x47
  // (0x30 + i for i from 8 to 23), and leaves the last 16 zero, so it names no document.
  BYTE view[40] = {};
  std::copy(kTargetLink, kTargetLink + 8, view);
  for (int i = 8; i < 24; ++i) view[i] = static_cast<BYTE>(0x30 + i);
  r.push_back(CdText(" view: "));
  r.push_back(NoteLink(view, "", "", ""));
  // Only the first 8 bytes are copied here. The kind of link therefore follows from which parts
  // are filled: the first alone for a database, the first two for a view.
  BYTE db[40] = {};
  std::copy(kTargetLink, kTargetLink + 8, db);
  r.push_back(CdText(" database: "));
  r.push_back(NoteLink(db, "", "", ""));
  r.push_back(CdText(" broken: "));
  // This record has another signature and holds just a number and two empty texts, with no 40-byte
  // link in it.
  r.push_back(CdRecord(0xFF91).SizeTo(6).SetWord(4, 7).AddText("", true).AddText("", true));
  r.push_back(CdParagraph());
  r.push_back(CdPabReference(1));
  // The hotspot's own text is empty and its flag is 0x1 rather than the 0x1000 of the URL links.
  // The destination is the note link record that follows inside it.
  r.push_back(CdHotspotBegin(11, 0x1, "", 0xFFAD));
  r.push_back(NoteLink(kTargetLink, "", "", ""));
  r.push_back(CdText("linked text"));
  r.push_back(CdHotspotEnd(174));
  return r;
}

// --- Sections and layers ---------------------------------------------------------------------------

CdRecord SectionBar(const std::string& title, DWORD flags) {
  // The zero byte ends the title, which has no length field. The low flag 0x2 means expanded, and
  // the style number sits from bit 28 up.
  return CdRecord(0xFFAC).SizeTo(12).SetDword(4, flags).SetDword(8, tolva_test::FontId()).AddText(title).AddByte(0);
}

// Two sections: the first collapsed in style 0, the second expanded in style 2.
Records Sections() {
  Records r = {CdPabDefinition(1), CdPabReference(1), CdText("Before")};
  r.push_back(CdParagraph());
  r.push_back(CdHotspotBegin(12, 0, "", 0xFFAD));
  // Flags of 0 give both properties at once: not expanded, and style 0.
  r.push_back(SectionBar("First <section> & more", 0));
  r.push_back(CdParagraph());
  r.push_back(CdPabReference(1));
  r.push_back(CdText("Inside the first"));
  r.push_back(CdHotspotEnd(174));
  r.push_back(CdParagraph());
  r.push_back(CdHotspotBegin(12, 0, "", 0xFFAD));
  // The value is 0x20000002: expanded, with style 2 in the top four bits.
  r.push_back(SectionBar("Second", 0x2 | (2u << 28)));
  r.push_back(CdParagraph());
  r.push_back(CdPabReference(1));
  r.push_back(CdText("Inside the second"));
  r.push_back(CdHotspotEnd(174));
  r.push_back(CdParagraph());
  r.push_back(CdPabReference(1));
  r.push_back(CdText("After"));
  return r;
}

// A 12-byte length: flags, a double, a unit code.
void Length(CdRecord& r, size_t at, WORD flags, double value, BYTE unit) {
  // Writes 11 of the 12 bytes: flags at `at`, the double at `at` + 2 to + 9, the unit at + 10. The
  // caller must have sized the record first. The double is copied in the byte order of the machine
  // that runs this.
  r.SetWord(at, flags);
  BYTE bytes[8];
  std::memcpy(bytes, &value, 8);
  for (int i = 0; i < 8; ++i) r.SetByte(at + 2 + i, bytes[i]);
  r.SetByte(at + 10, unit);
}

// A layer at 1 inch from the top and half an inch from the left, 200 pixels wide.
Records Layer() {
  Records r = {CdPabDefinition(1), CdPabReference(1), CdText("Page text")};
  // The begin record names 108, and the end record further down must name it too. Everything
  // between them, text included, belongs to the layer.
  r.push_back(CdRecord(221).SizeTo(8).SetWord(4, 108));
  r.push_back(CdRecord(108).SizeTo(8));
  r.push_back(Attributes(0xFF7A, "box", "", "", "A \"box\"", ""));
  CdRecord position(107);
  // 32 bytes hold an 8-byte head and two 12-byte lengths, at 8 and 20. Unit 1 counts in twips:
  // 1440 is one inch and 720 half an inch.
  position.SizeTo(32).SetByte(2, 1).SetDword(4, 3);
  Length(position, 8, 0, 1440, 1);
  Length(position, 20, 0, 720, 1);
  r.push_back(position);
  CdRecord size(106);
  size.SizeTo(26);
  // The size record packs its two lengths at 2 and 14, which fills its 26 bytes. The first is 200
  // in unit 2, pixels; the second has flag 1 set and a value of 0.
  Length(size, 2, 0, 200, 2);
  Length(size, 14, 1, 0, 0);
  r.push_back(size);
  r.push_back(CdRecord(114).SizeTo(8).SetWord(2, 1).SetByte(4, 255).SetByte(5, 250).SetByte(6, 240));
  r.push_back(CdParagraph());
  r.push_back(CdPabReference(1));
  r.push_back(CdText("In the layer"));
  r.push_back(CdRecord(222).SizeTo(8).SetWord(4, 108));
  r.push_back(CdParagraph());
  r.push_back(CdPabReference(1));
  r.push_back(CdText("After the layer"));
  return r;
}

// --- Graphics ------------------------------------------------------------------------------------

// A 1 x 1 GIF image in a graphic with an alternative text, wrapped to the left.
Records Graphic() {
  const tolva_test::Bytes& gif = TinyGif();
  Records r = {CdPabDefinition(1), CdPabReference(1), CdText("Picture: ")};
  r.push_back(CdRecord(153).SizeTo(28).SetWord(6, 0).SetWord(8, 0));
  // The header states the total image size and one segment follows. That segment holds the whole
  // image, so its two lengths equal the header's.
  r.push_back(CdRecord(125).SizeTo(24).SetWord(6, 1).SetWord(8, 1).SetWord(10, 1)
                  .SetDword(12, static_cast<DWORD>(gif.size())));
  r.push_back(CdRecord(124).SizeTo(10).SetWord(6, static_cast<WORD>(gif.size()))
                  .SetWord(8, static_cast<WORD>(gif.size())).AddBytes(gif));
  // The length 13 is typed by hand and must match the text after it; change both together.
  r.push_back(CdRecord(0xFFCA).SizeTo(12).SetWord(4, 13).AddText("A <tiny> dot!"));
  r.push_back(CdRecord(224).SizeTo(4).SetWord(2, 1));
  // An image map of a rectangle, a circle and a polygon, each area bracketed.
  r.push_back(CdRecord(222).SizeTo(8).SetWord(4, 153));
  r.push_back(CdRecord(221).SizeTo(8).SetWord(4, 0xFFF4));
  r.push_back(CdRecord(0xFFF4).SizeTo(34));
  // Adds one area as a bracketed group: shape and coordinates, then the link, then the optional
  // alternative text and target. An empty `alt` or `target` leaves its record out altogether
  // instead of storing an empty one.
  auto area = [&](WORD shape, std::vector<int32_t> coords, const std::string& url, const std::string& alt,
                  const std::string& target) {
    r.push_back(CdRecord(221).SizeTo(8).SetWord(4, 0xFFF5));
    CdRecord a(0xFFF5);
    a.SizeTo(30).SetWord(8, shape);
    // A polygon alone needs a point count before its coordinates, as the other shapes have a fixed
    // number. Six values here give a count of 3.
    if (shape == 3) a.AddWord(static_cast<WORD>(coords.size() / 2));
    for (int32_t v : coords) a.AddDword(static_cast<DWORD>(v));
    r.push_back(a);
    r.push_back(CdRecord(0xFFF6).SizeTo(26).SetWord(8, 1).SetWord(12, static_cast<WORD>(url.size())).AddText(url));
    if (!alt.empty()) r.push_back(CdRecord(0xFFCA).SizeTo(12).SetWord(4, static_cast<WORD>(alt.size())).AddText(alt));
    if (!target.empty())
      r.push_back(CdRecord(0xFFF2).SizeTo(12).SetWord(4, static_cast<WORD>(target.size())).AddText(target));
    r.push_back(CdRecord(222).SizeTo(8).SetWord(4, 0xFFF5));
  };
  area(1, {0, 0, 10, 10}, "http://example.com/a?x=1&y=2", "Square & <co>", "_blank");
  // The circle is stored with four values like the rectangle, whereas an HTML circle area takes a
  // centre and a radius, so a renderer has to convert them.
  area(2, {10, 20, 15, 60}, "#top", "", "_new");
  area(3, {0, 0, 10, 0, 5, 8}, "/three", "Three", "");
  r.push_back(CdRecord(222).SizeTo(8).SetWord(4, 0xFFF4));
  r.push_back(CdText(" after"));
  // A graphic with neither image nor reference: nothing to show in some handlings.
  r.push_back(CdRecord(153).SizeTo(28).SetWord(6, 1440).SetWord(8, 720).SetWord(22, 1));
  r.push_back(CdText(" end"));
  return r;
}

// Two file attachments, each a hotspot around its icon: report.pdf, and a file whose name
// tries to leave the folder it is saved in.
Records Attachment() {
  Records r = {CdPabDefinition(1), CdPabReference(1), CdText("Files: ")};
  const tolva_test::Bytes& gif = TinyGif();
  // The hotspot data is two zero-terminated strings, stored name then display name, and the length
  // counts both zeros: "report.pdf" twice gives 10 + 1 + 10 + 1 = 22. It is set here because the
  // begin record was made with an empty text.
  auto file = [&](const std::string& name, const std::string& display) {
    std::string data = name;
    data.push_back('\0');
    data += display;
    data.push_back('\0');
    r.push_back(CdHotspotBegin(4, 0, "", 0xFFA9).SetWord(10, static_cast<WORD>(data.size())).AddText(data));
    r.push_back(CdRecord(153).SizeTo(28));
    r.push_back(CdRecord(125).SizeTo(24).SetWord(6, 1).SetWord(8, 1).SetWord(10, 1)
                    .SetDword(12, static_cast<DWORD>(gif.size())));
    r.push_back(CdRecord(124).SizeTo(10).SetWord(6, static_cast<WORD>(gif.size()))
                    .SetWord(8, static_cast<WORD>(gif.size())).AddBytes(gif));
    r.push_back(CdRecord(0xFF76).SizeTo(8));
    r.push_back(CdHotspotEnd(170));
  };
  file("report.pdf", "report.pdf");
  r.push_back(CdText(" and "));
  // The stored name and the display name differ here. The stored one must match the name in the
  // fixture's `files` list in Build(), since that is what links the icon to its content.
  file("../../escape.txt", "escape.txt");
  return r;
}

// --- Fields and controls ---------------------------------------------------------------------------

// A field record: flags, data type, name and keywords.
CdRecord FieldRecord(WORD flags, WORD type, const std::string& name, const std::vector<std::string>& keywords) {
  // Keywords are written only under flag 0x200; without it the list is ignored. They come as a
  // count, then every length, then every text: {"a", "b"} gives 2, 1, 1, "ab".
  CdRecord r(0xFF8A);
  r.SizeTo(36).SetWord(4, flags).SetWord(6, type).SetWord(30, static_cast<WORD>(name.size()));
  r.AddText(name);
  if (flags & 0x200) {
    r.AddWord(static_cast<WORD>(keywords.size()));
    for (const auto& k : keywords) r.AddWord(static_cast<WORD>(k.size()));
    for (const auto& k : keywords) r.AddText(k);
  }
  return r;
}

CdRecord ChoiceRecord(WORD flags, const std::vector<std::string>& entries, const std::string& selected) {
  // `selected` has one character per entry, '1' for a chosen one. Its length is not stored, so it
  // must equal the number of entries, or a reader would take the lengths after it from the wrong
  // place.
  CdRecord r(0xFF8F);
  r.SizeTo(12).SetDword(4, tolva_test::FontId()).SetWord(8, static_cast<WORD>(entries.size())).SetWord(10, flags);
  r.AddText(selected).AddWord(0);
  for (const auto& e : entries) r.AddWord(static_cast<WORD>(e.size()));
  for (const auto& e : entries) r.AddText(e);
  return r;
}

Records Fields() {
  Records r = {CdPabDefinition(1), CdPabReference(1), CdText("List: ")};
  // Only this field is wrapped in begin and end records; the others stand bare, so both forms are
  // covered.
  r.push_back(CdRecord(221).SizeTo(8).SetWord(4, 0xFF8A));
  // A keyword may hold shown text and value separated by "|": "Green|G" shows Green and stores G,
  // while "Red" serves as both.
  r.push_back(FieldRecord(0x200, 1281, "Colour", {"Red", "Green|G", "<Blue> & \"sky\"|B&"}));
  r.push_back(CdRecord(222).SizeTo(8).SetWord(4, 0xFF8A));
  r.push_back(CdText(" radio: "));
  r.push_back(FieldRecord(0x200 | 0x8000, 1280, "Size", {"Small|S", "Large|L", "Huge|H"}));
  r.push_back(CdRecord(0xFFB0).SizeTo(8).SetDword(4, 1u << 25));
  r.push_back(CdText(" boxes: "));
  r.push_back(FieldRecord(0x200 | 0x4000, 1281, "Tags", {"a", "b"}));
  r.push_back(CdText(" text: "));
  r.push_back(FieldRecord(0, 1280, "Subject", {}));
  r.push_back(CdText(" choice: "));
  // "010" selects the second of the three entries, whose separator has blanks around it.
  r.push_back(ChoiceRecord(0x1 | (1 << 1), {"One|1", "Two | 2", "Three"}, "010"));
  r.push_back(CdText(" control: "));
  // For a control the hotspot groups several records: the choices, a size, and a record whose word
  // at 16 differs between this control (2) and the colour one below (7).
  r.push_back(CdHotspotBegin(28, 0, "", 0xFFAD));
  r.push_back(ChoiceRecord(0, {"Alpha", "Beta"}, "11"));
  r.push_back(CdRecord(0xFFEA).SizeTo(48).SetWord(10, 1440).SetWord(12, 420));
  r.push_back(CdRecord(0xFFF7).SizeTo(24).SetWord(16, 2));
  r.push_back(CdHotspotEnd(174));
  r.push_back(CdText(" colour: "));
  r.push_back(CdHotspotBegin(28, 0, "", 0xFFAD));
  r.push_back(CdText("..ff8000"));
  r.push_back(CdRecord(0xFFF7).SizeTo(24).SetWord(16, 7));
  r.push_back(CdHotspotEnd(174));
  r.push_back(CdText(" end"));
  return r;
}

// Keyword choices in Traditional Chinese stored in LMBCS's Big5 group: the second byte of the
// character (0xA5 0x7C) is the byte of "|", the separator of shown text and value.
Records Big5Keywords() {
  const std::string four = "\x12\xA5\x7C";
  Records r = {CdPabDefinition(1), CdPabReference(1), CdText("List: ")};
  // The first keyword holds the bytes 12 A5 7C 7C 76 34. A split at the first 0x7C would cut the
  // character in two; the separator is the second. The keyword `four` alone has that byte but no
  // separator, and in the last one the character follows the separator.
  r.push_back(FieldRecord(0x200, 1281, "Count", {four + "|v4", four, "x|" + four}));
  r.push_back(CdText(" choice: "));
  r.push_back(ChoiceRecord(0x1 | (1 << 1), {four + "|c4", four}, "10"));
  return r;
}

// A layout region of a form: a text element with its own text (a line break in it), one whose
// text is the record after it, a text field, a graphic, and a text element whose paragraph is
// hidden from readers (RespectHiddenFormulas= leaves it out).
Records Layout() {
  const tolva_test::Bytes& gif = TinyGif();
  // Definition 2 carries the hide setting in its word at 62. Only the last element of the region
  // refers to it.
  Records r = {CdPabDefinition(1), CdPabDefinition(2).SetWord(62, 0x0010), CdPabReference(1), CdText("Form:")};
  r.push_back(CdParagraph());
  r.push_back(CdRecord(183).SizeTo(12).SetWord(2, 2880).SetWord(4, 7200).SetWord(6, 1440).SetDword(8, 0x8));
  // All elements share size, font and the colour bytes 10, 20, 30. `colourFlags` tells whether
  // that colour counts, so an element passing 0 still holds the bytes. The result is returned
  // rather than pushed, so that a caller can append text to it.
  auto element = [&](WORD signature, WORD left, WORD top, WORD colourFlags, DWORD flags) {
    CdRecord e(signature);
    e.SizeTo(42).SetWord(2, left).SetWord(4, top).SetWord(6, 1440).SetWord(8, 300)
        .SetDword(10, tolva_test::FontId()).SetWord(16, colourFlags).SetByte(18, 10).SetByte(19, 20)
        .SetByte(20, 30).SetDword(22, flags);
    return e;
  };
  r.push_back(element(184, 1000, 200, 0x1, 0x1 | 0x20000000).AddText("Name &\nline <two>"));
  // This element has no text of its own; the text record right after it supplies it, so nothing
  // may be put between the two.
  r.push_back(element(184, 3000, 200, 0, 0x80000000));
  r.push_back(CdText("From the record"));
  r.push_back(element(186, 1000, 600, 0x1, 0x40000000));
  r.push_back(FieldRecord(0x200, 1281, "Colour", {"Red", "Green"}));
  r.push_back(element(192, 4320, 600, 0x1, 0));
  r.push_back(CdRecord(153).SizeTo(28));
  r.push_back(CdRecord(125).SizeTo(24).SetWord(6, 1).SetWord(8, 1).SetWord(10, 1)
                  .SetDword(12, static_cast<DWORD>(gif.size())));
  r.push_back(CdRecord(124).SizeTo(10).SetWord(6, static_cast<WORD>(gif.size()))
                  .SetWord(8, static_cast<WORD>(gif.size())).AddBytes(gif));
  r.push_back(element(184, 1000, 1000, 0, 0));
  // The paragraph reference stands between the element and its text, which is what places "Secret"
  // under the hidden definition.
  r.push_back(CdPabReference(2));
  r.push_back(CdText("Secret"));
  r.push_back(CdRecord(185).SizeTo(4));
  r.push_back(CdParagraph());
  // Switches back to definition 1 after the region; without it the text below would stay under the
  // hidden definition 2.
  r.push_back(CdPabReference(1));
  r.push_back(CdText("After"));
  return r;
}

// An embedded view of a view that is not there: a sized division, empty.
Records EmbeddedView() {
  Records r = {CdPabDefinition(1), CdPabReference(1), CdText("View:")};
  r.push_back(CdParagraph());
  r.push_back(CdHotspotBegin(19, 0, "By <Category>", 0xFFAD));
  r.push_back(CdRecord(0xFFED).SizeTo(32));
  r.push_back(CdRecord(0xFFEA).SizeTo(48).SetDword(6, 0x4000 | 0x1 | 0x8).SetWord(10, 100).SetWord(12, 2880));
  r.push_back(CdHotspotEnd(174));
  r.push_back(CdParagraph());
  r.push_back(CdPabReference(1));
  r.push_back(CdText("After"));
  return r;
}

// Cyrillic text around parts the stand-in cannot compute or find: a popup whose text is a
// compiled formula of bytes no formula reads, an image resource this database does not hold,
// and a cell whose background image is named by such a formula. Each part is left out (the
// popup keeps its text, the image its URL form), the rest of the page is written.
Records Uncomputable() {
  const std::string rejected = "\x12\x34\x56\x78";
  const std::string name = "no-such-image.gif";
  // The Cyrillic literals are UTF-8 bytes and are converted to LMBCS before they go into text
  // records.
  Records r = {CdPabDefinition(1), CdPabReference(1),
               CdText(LmbcsFromUtf8("\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82: "))};
  r.push_back(tolva_test::CdHotspotBegin(1, 0x10, rejected));
  r.push_back(CdText(LmbcsFromUtf8("\xd0\xbf\xd0\xbe\xd0\xb4\xd1\x81\xd0\xba\xd0\xb0\xd0\xb7\xd0\xba\xd0\xb0")));
  r.push_back(tolva_test::CdHotspotEnd());
  r.push_back(CdParagraph());
  r.push_back(CdPabReference(1));
  r.push_back(CdRecord(221).SizeTo(8).SetWord(4, 153));
  r.push_back(CdRecord(153).SizeTo(28));
  // The header announces a 16 x 16 image but no segment follows: the next record names the image
  // instead of holding its data.
  r.push_back(CdRecord(125).SizeTo(24).SetWord(6, 1).SetWord(8, 16).SetWord(10, 16));
  r.push_back(CdRecord(0xFFF6).SizeTo(34).SetWord(8, 3).SetWord(10, 19)
                  .SetWord(12, static_cast<WORD>(name.size())).AddText(name));
  r.push_back(CdRecord(222).SizeTo(8).SetWord(4, 153));
  r.push_back(CdText(LmbcsFromUtf8(" \xd0\xba\xd0\xb0\xd1\x80\xd1\x82\xd0\xb8\xd0\xbd\xd0\xba\xd0\xb0")));
  r.push_back(CdParagraph());
  r.push_back(CdTableBegin());
  r.push_back(Cell(0, 0, 0, 2880));
  // Uses the same layout at 8, 10 and 12 as the image record above, but its text is the rejected
  // formula and not a plain name.
  r.push_back(CdRecord(0xFF5A).SizeTo(34).SetDword(4, 0x1).SetWord(8, 3).SetWord(10, 19)
                  .SetWord(12, static_cast<WORD>(rejected.size())).AddText(rejected));
  CellText(r, LmbcsFromUtf8("\xd1\x8f\xd1\x87\xd0\xb5\xd0\xb9\xd0\xba\xd0\xb0"));
  r.push_back(CdTableEnd());
  return r;
}

// Has no flags, as it only serves as the destination of the links in the doclink fixture.
Records TargetDocument() { return {CdPabDefinition(1), CdPabReference(1), CdText("The target")}; }

// Stores functions, not records, so building the table is cheap. The lambdas only bind the kind
// for LabelledTable. Names must be unique, since FixtureNamed() returns the first match, and
// usable as file names, since the command-line tool writes NAME.cd.
std::vector<Fixture> Build() {
  return {
      {"table-merge", "e", TableMerge},
      {"table-tabbed", "e", [] { return LabelledTable(4); }},
      {"table-caption", "e", [] { return LabelledTable(8); }},
      {"table-click", "e", [] { return LabelledTable(1); }},
      {"table-groups", "e", TableGroups},
      {"table-colours", "e", TableColours},
      {"table-covered-row", "e", TableCoveredRow},
      {"table-nested-wrapped", "e", TableNestedWrapped},
      {"hotspots", "e", Hotspots},
      {"button", "e", Button},
      {"doclink", "e", Doclink},
      {"section-2", "e", Sections},
      {"layer", "e", Layer},
      {"graphic", "e", Graphic},
      {"fields", "e", Fields},
      {"embedded-view", "e", EmbeddedView},
      {"layout", "e", Layout},
      {"attachment", "e", Attachment,
       {{"report.pdf", std::string(5000, 'r') + "%PDF end"}, {"../../escape.txt", "must stay inside"}}},
      {"uncomputable", "e", Uncomputable},
      {"keywords-big5", "e", Big5Keywords},
      {"target", "", TargetDocument},
  };
}

}  // namespace

// The table is built on the first call and never changed after that, so references to its fixtures
// stay valid until the program ends.
const std::vector<Fixture>& Fixtures() {
  static const std::vector<Fixture> all = Build();
  return all;
}

// Compares names exactly, including case. Throwing on an unknown name makes a misspelt one fail at
// the call instead of yielding an empty item.
const Fixture& FixtureNamed(const std::string& name) {
  for (const Fixture& f : Fixtures())
    if (f.name == name) return f;
  throw std::out_of_range("no rtcorpus fixture " + name);
}

}  // namespace rtcorpus
