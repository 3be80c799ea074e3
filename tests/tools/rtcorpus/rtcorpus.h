// rtcorpus: small rich-text items built record by record, each named and flagged for the
// suites that use it. Flag `e`: an element of the HTML renderer (tables, hotspots, links,
// sections, graphics, fields); every `e` item is rendered by the element tests under several
// option sets and checked with the document types' parsers.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/cd_builder.h"

namespace rtcorpus {

struct Fixture {
  std::string name;
  std::string flags;
  std::function<std::vector<tolva_test::CdRecord>()> records;
  // Files the note attaches ($FILE items): name and content.
  std::vector<std::pair<std::string, std::string>> files = {};
};

// Every fixture, in a stable order.
const std::vector<Fixture>& Fixtures();
// The fixture of that name (throws std::out_of_range when there is none).
const Fixture& FixtureNamed(const std::string& name);

// Record helpers the fixtures share (offsets count from the record's first byte).
// A cell with its covered flags (0x04 from the left, 0x08 from above) and border byte.
tolva_test::CdRecord Cell(int row, int column, WORD left, WORD right, BYTE flags = 0,
                          BYTE rowSpan = 1, BYTE columnSpan = 1, BYTE borders = 0x55);
// The pre-table record: flags, column count and fixed-column mask, row display kind.
tolva_test::CdRecord PreTable(DWORD flags, BYTE columns, DWORD mask, BYTE kind);
// A tab label record (0xFFE3) with the tab-label flag.
tolva_test::CdRecord TabLabel(const std::string& text);
// An attributes record (0xFF7A table, 0xFF7B cell): id, class, style, title, other, name.
tolva_test::CdRecord Attributes(WORD signature, const std::string& id, const std::string& cls,
                                const std::string& style, const std::string& title,
                                const std::string& other, const std::string& name = "");

// The 1 x 1 GIF image of the `graphic` fixture.
const tolva_test::Bytes& TinyGif();

// The 40-byte note link (replica id, view UNID, note UNID) the `doclink` fixture points at:
// the `target` fixture's note when a test gives it that replica id and UNID.
extern const BYTE kTargetLink[40];
// A stored note link record (0xFF92) with its comment, server hint and anchor name.
tolva_test::CdRecord NoteLink(const BYTE* link, const std::string& comment,
                              const std::string& server, const std::string& anchor);

}  // namespace rtcorpus
