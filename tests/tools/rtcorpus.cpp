// rtcorpus DB: a database of rich-text documents, one per fixture, for the renderer's checks:
// paragraph layout, hidden paragraphs, lists, fonts and colours, right-to-left text, rules,
// sections, anchors, pass-through and bracketed HTML, auto-links, computed text, tables, and
// hostile text. Each document's Subject is the fixture's name and its Body the rich text.
//
// Then the element fixtures of rtcorpus/ (tables, hotspots, links, sections, layers, layout
// regions, graphics, fields, attachments: flag "e"), with the files they attach.
//
// Prints one line per document: decimal note id, TAB, name, TAB, flags ("t": the visible text
// of its HTML must equal its plain-text rendering; "e": an element of the renderer; "-": no
// flag). DB is created when missing
// (relative to the data folder of notes.ini in NOTES_INI, or absolute).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <cstring>
#include <string>
#include <vector>

#include "platform/formula/formula.h"
#include "platform/nls.h"
#include "platform/notes.h"
#include "rtcorpus/rtcorpus.h"
#include "platform/attach.h"
#include "support/cd_builder.h"

using namespace tolva_test;

namespace {

constexpr WORD kHorizontalRule = 0xFFC9;
constexpr WORD kAnchor = 0xFFCB;
constexpr WORD kHtmlBegin = 0xFFCC;
constexpr WORD kHtmlEnd = 0xFFCD;
constexpr WORD kBar = 0xFFAC;
constexpr WORD kBidiText = 0xFFE4;
constexpr WORD kSpanBegin = 111;
constexpr WORD kSpanEnd = 110;

struct Fixture {
  std::string name;
  std::string flags;
  std::vector<CdRecord> records;
  std::vector<std::pair<std::string, Bytes>> items = {};  // other items, as composite values
};

// A "$Fonts" value: the font table of the note, faces by id.
Bytes FontTableValue(const std::vector<std::pair<BYTE, std::string>>& faces) {
  CdRecord table(sig::kFontTable);
  table.AddWord(static_cast<WORD>(faces.size()));
  for (const auto& [id, name] : faces) {
    std::string padded = name;
    padded.resize(32, '\0');
    table.AddByte(id).AddByte(0x20).AddText(padded);
  }
  return CompositeValue({table});
}

// A "$TextProperties" value: a table header, then one entry per property (its id, then its
// name: a language such as "de-DE").
Bytes TextPropertiesValue(const std::vector<std::pair<DWORD, std::string>>& properties) {
  std::vector<CdRecord> records;
  records.push_back(CdRecord(0xFF70).AddWord(static_cast<WORD>(properties.size())));
  for (const auto& [id, name] : properties)
    records.push_back(CdRecord(0xFF80).AddDword(id).AddText(name, true));
  return CompositeValue(records);
}

// A paragraph definition with the layout fields at their offsets.
CdRecord Pab(WORD id, WORD justify = 0, WORD left = 1440, WORD first = 1440, WORD right = 0,
             WORD flags = 0, WORD flags2 = 0, WORD spacing = 0, WORD before = 0, WORD after = 0) {
  CdRecord r = CdPabDefinition(id, 70, left, right, first);
  r.SetWord(6, justify).SetWord(8, spacing).SetWord(10, before).SetWord(12, after);
  r.SetWord(62, flags).SetWord(68, flags2);
  return r;
}

// Texts are written here in UTF-8; notes hold LMBCS.
CdRecord Text(const std::string& utf8, DWORD font = FontId()) {
  return CdText(LmbcsFromUtf8(utf8), font);
}

void Para(std::vector<CdRecord>& v, WORD id, const std::string& text, DWORD font = FontId()) {
  v.push_back(CdParagraph());
  v.push_back(CdPabReference(id));
  v.push_back(Text(text, font));
}

CdRecord Rule(DWORD flags, WORD width, WORD height, WORD color) {
  CdRecord r(kHorizontalRule);
  r.AddDword(flags).AddWord(width).AddWord(height).AddWord(color).AddZeros(8);
  return r;
}

CdRecord AnchorRecord(const std::string& name) {
  CdRecord r(kAnchor);
  r.AddWord(static_cast<WORD>(name.size())).AddDword(0).AddText(name, true);
  return r;
}

CdRecord Marker(WORD signature) {
  CdRecord r(signature);
  r.AddZeros(4);
  return r;
}

CdRecord Bar(DWORD flags, const std::string& title) {
  CdRecord r(kBar);
  r.AddDword(flags).AddDword(FontId(1, 1, 2, 10)).AddText(title, true);
  return r;
}

std::string Compiled(const std::string& formula) {
  FORMULAHANDLE h = 0;
  WORD length = 0;
  STATUS cs = 0;
  if (NSFFormulaCompile(nullptr, 0, formula.c_str(), static_cast<WORD>(formula.size()), &h,
                        &length, &cs, nullptr, nullptr, nullptr, nullptr) != NOERROR)
    return {};
  const char* p = static_cast<const char*>(OSLockObject(h));
  std::string out(p, length);
  OSUnlockObject(h);
  OSMemFree(h);
  return out;
}

std::vector<Fixture> Fixtures() {
  std::vector<Fixture> all;
  {
    Fixture f{"layout", "t", {}, {}};
    const char* words[] = {"left", "right", "block", "center", "none"};
    for (WORD j = 0; j < 5; ++j) f.records.push_back(Pab(WORD(j + 1), j));
    f.records.push_back(Pab(6, 0, 2880, 720, 1440, 0, 0, 2, 240, 120));
    f.records.push_back(Pab(7, 0, 1440, 1440, 0, 0, 0, 1, 0, 480));
    for (WORD j = 0; j < 5; ++j) Para(f.records, WORD(j + 1), std::string("Justified ") + words[j]);
    Para(f.records, 6, "Indented with a hanging first line and double spacing");
    Para(f.records, 7, "One and a half\twith\ttabs");
    all.push_back(f);
  }
  {
    Fixture f{"hidden", "-", {Pab(1), Pab(2, 0, 1440, 1440, 0, 0x0010 | 0x0020)}, {}};
    Para(f.records, 1, "Shown");
    Para(f.records, 2, "Hidden when read and edited");
    Para(f.records, 1, "Shown again");
    all.push_back(f);
  }
  {
    Fixture f{"lists", "-", {Pab(1), Pab(2, 0, 1800, 1440, 0, 0x0400), Pab(3, 0, 2520, 2160, 0, 0x0400),
                             Pab(4, 0, 1800, 1440, 0, 0x1000), Pab(5, 0, 2520, 2160, 0, 0x1000)}, {}};
    Para(f.records, 1, "Before the lists");
    Para(f.records, 2, "First bullet");
    Para(f.records, 3, "Nested bullet");
    Para(f.records, 3, "");
    Para(f.records, 2, "Second bullet");
    Para(f.records, 4, "First number");
    Para(f.records, 5, "Nested number");
    Para(f.records, 4, "");
    Para(f.records, 4, "Third number");
    Para(f.records, 1, "After the lists");
    all.push_back(f);
  }
  {
    Fixture f{"fonts", "t", {Pab(1)}, {}};
    const BYTE attributes[] = {0, 1, 2, 4, 8, 16, 32, 1 | 2 | 4};
    const BYTE faces[] = {0, 1, 4};
    const BYTE sizes[] = {6, 8, 10, 12, 14, 18, 24, 36};
    f.records.push_back(CdParagraph());
    f.records.push_back(CdPabReference(1));
    for (size_t i = 0; i < 8; ++i)
      f.records.push_back(CdText("run" + std::to_string(i) + " ",
                                 FontId(faces[i % 3], attributes[i], BYTE(i * 2), sizes[i])));
    for (BYTE color = 0; color < 16; ++color)
      f.records.push_back(CdText("c" + std::to_string(color) + " ", FontId(1, 0, color, 10)));
    all.push_back(f);
  }
  {
    Fixture f{"rtl", "t", {Pab(1), Pab(2, 0, 1440, 1440, 0, 0, 0x4000)}, {}};
    Para(f.records, 1, "Left to right");
    f.records.push_back(CdParagraph());
    f.records.push_back(CdPabReference(2));
    CdRecord bidi(kBidiText);
    bidi.AddDword(FontId()).AddText("Right to left");
    f.records.push_back(bidi);
    all.push_back(f);
  }
  {
    Fixture f{"rules", "-", {Pab(1)}, {}};
    Para(f.records, 1, "Above");
    f.records.push_back(Rule(0, 7200, 30, 0));
    f.records.push_back(Rule(0x4 | 0x8, 50, 60, 2));
    f.records.push_back(Rule(0x1, 1440, 15, 4));
    Para(f.records, 1, "Below");
    all.push_back(f);
  }
  for (int css = 0; css < 2; ++css) {
    for (int style = 0; style < 7; ++style) {
      Fixture f{"section" + std::to_string(style) + (css ? "css" : ""), "-", {Pab(1)}, {}};
      Para(f.records, 1, "Before the section");
      f.records.push_back(CdParagraph());
      f.records.push_back(CdPabReference(1));
      f.records.push_back(CdHotspotBegin(12, 0, "", sig::kV4HotspotBegin));
      f.records.push_back(Bar(DWORD(style) << 28 | (css ? 0x100 : 0x2), "Section title " + std::to_string(style)));
      Para(f.records, 1, "Inside the section");
      f.records.push_back(CdHotspotEnd(sig::kV4HotspotEnd));
      Para(f.records, 1, "After the section");
      all.push_back(f);
    }
  }
  {
    Fixture f{"anchors", "t", {Pab(1)}, {}};
    Para(f.records, 1, "Here ");
    f.records.push_back(AnchorRecord("top"));
    f.records.push_back(AnchorRecord("1 a&b"));
    f.records.push_back(AnchorRecord("top"));
    f.records.push_back(CdText("anchored"));
    all.push_back(f);
  }
  {
    Fixture f{"passthru", "t", {Pab(1)}, {}};
    Para(f.records, 1, "Before ");
    f.records.push_back(Marker(kHtmlBegin));
    f.records.push_back(CdText("<b>bold through</b>"));
    f.records.push_back(Marker(kHtmlEnd));
    f.records.push_back(CdText(" after"));
    Para(f.records, 1, "[<");
    f.records.push_back(CdText("i>bracketed</i"));
    f.records.push_back(CdText(">]"));
    all.push_back(f);
  }
  {
    Fixture f{"autolinks", "t", {Pab(1)}, {}};
    Para(f.records, 1, "See http://example.com/a?b=1&c=2 and mailto:someone@example.com here.");
    Para(f.records, 1, "Long: http://example.com/" + std::string(600, 'x') + " end");
    all.push_back(f);
  }
  {
    Fixture f{"computed", "-", {Pab(1)}, {}};
    Para(f.records, 1, "Value: ");
    const std::string formula = Compiled("\"computed \" + @Text(6 * 7)");
    CdRecord h = CdHotspotBegin(1, 0x10 | 0x40000, "");
    h.SizeTo(12);
    h.SetWord(10, static_cast<WORD>(formula.size()));
    h.AddText(formula);
    f.records.push_back(h);
    f.records.push_back(CdText("stale preview"));
    f.records.push_back(CdHotspotEnd());
    all.push_back(f);
  }
  {
    Fixture f{"table", "-", {Pab(1)}, {}};
    Para(f.records, 1, "Before the table");
    f.records.push_back(CdTableBegin());
    for (BYTE row = 0; row < 2; ++row)
      for (BYTE column = 0; column < 2; ++column) {
        f.records.push_back(CdTableCell(row, column, 1, 1, WORD(column * 1440), WORD(column * 1440 + 1440)));
        f.records.push_back(CdPabReference(1));
        f.records.push_back(CdText("cell " + std::to_string(row) + std::to_string(column)));
      }
    f.records.push_back(CdTableEnd());
    Para(f.records, 1, "After the table");
    all.push_back(f);
  }
  {
    Fixture f{"hostile", "t", {Pab(1)}, {}};
    Para(f.records, 1, "<script>alert(1)</script>");
    Para(f.records, 1, "\" onclick=\"alert(2)\" & 'single'");
    Para(f.records, 1, std::string("controls \x01\x02\x07\x0b\x1f gone"));
    Para(f.records, 1, "http://example.com/" + std::string(600, 'u'));
    f.records.push_back(AnchorRecord("1 a&b"));
    Para(f.records, 1, "&amp; stays text");
    all.push_back(f);
  }
  {
    Fixture f{"characters", "t", {Pab(1)}, {}};
    Para(f.records, 1, "Latin: caf\xc3\xa9 na\xc3\xafve \xc3\x9f");
    Para(f.records, 1, "Greek: \xce\xb1\xce\xb2\xce\xb3");
    Para(f.records, 1, "CJK: \xe4\xb8\xad\xe6\x96\x87");
    all.push_back(f);
  }
  {
    // Symbol and Wingdings faces: their letters and signs are other characters (with
    // ReplaceWingdings=Yes they are written as those characters).
    Fixture f{"symbols", "-", {Pab(1)}, {}};
    f.items.push_back({"$Fonts", FontTableValue({{5, "Symbol"}, {6, "Wingdings"}})});
    Para(f.records, 1, "Greek from Symbol: ");
    f.records.push_back(CdText("abgW \xAE \xB3", FontId(5)));
    Para(f.records, 1, "Wingdings: ");
    f.records.push_back(CdText("J \xA1", FontId(6)));
    Para(f.records, 1, "plain again: abg");
    all.push_back(f);
  }
  {
    // Spans of text properties: a language from "$TextProperties", an id the note does not
    // name, and a name that is no language.
    Fixture f{"spans", "t", {Pab(1)}, {}};
    f.items.push_back({"$TextProperties",
                       TextPropertiesValue({{7, "de-DE"}, {9, "fr"}, {11, "x\" onclick=\"y"}})});
    auto span = [&](DWORD id, const std::string& text) {
      f.records.push_back(CdRecord(kSpanBegin).AddDword(id));
      f.records.push_back(Text(text, FontId(1, 0, 0, 12)));
      f.records.push_back(CdRecord(kSpanEnd).AddDword(id));
    };
    Para(f.records, 1, "Before ");
    span(7, "Gr\xc3\xbc\xc3\x9f Gott");
    f.records.push_back(Text(" and "));
    span(9, "bonjour");
    Para(f.records, 1, "Unknown ");
    span(8, "unnamed");
    span(11, "hostile name");
    all.push_back(f);
  }
  return all;
}

// Note links (0xFF92) that name the `target` fixture by its stand-in identity (rtcorpus's
// kTargetLink) get the identity the target was given in this database: its replica id and
// its note's UNID.
void PointLinksAt(std::vector<CdRecord>& records, const BYTE replica[8], const BYTE unid[16]) {
  const BYTE* stand = rtcorpus::kTargetLink;
  for (CdRecord& r : records) {
    if (r.signature() != 0xFF92 || r.fields().size() < 40) continue;
    const Bytes& f = r.fields();
    if (std::memcmp(f.data(), stand, 8) != 0) continue;
    const bool note = std::memcmp(f.data() + 24, stand + 24, 16) == 0;
    for (int i = 0; i < 8; ++i) r.SetByte(4 + i, replica[i]);
    if (note)
      for (int i = 0; i < 16; ++i) r.SetByte(28 + i, unid[i]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: rtcorpus DB\n");
    return 2;
  }
  if (NotesInit(nullptr) != NOERROR) return 1;
  DBHANDLE db = 0;
  if (NSFDbOpen(argv[1], &db) != NOERROR &&
      (NSFDbCreate(argv[1], 0, TRUE) != NOERROR || NSFDbOpen(argv[1], &db) != NOERROR)) {
    std::fprintf(stderr, "rtcorpus: cannot open or create %s\n", argv[1]);
    return 1;
  }
  int rc = 0;
  std::vector<Fixture> all = Fixtures();
  std::vector<std::vector<std::pair<std::string, std::string>>> files(all.size());
  for (const rtcorpus::Fixture& e : rtcorpus::Fixtures()) {
    all.push_back({e.name, e.flags.empty() ? "-" : e.flags, e.records(), {}});
    files.push_back(e.files);
  }
  // The target of the doclink fixture is written first: the links then name it as it is.
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i].name == "target" && i > 0) {
      std::rotate(all.begin(), all.begin() + i, all.begin() + i + 1);
      std::rotate(files.begin(), files.begin() + i, files.begin() + i + 1);
    }
  for (size_t i = 0; i < all.size(); ++i) {
    const Fixture& f = all[i];
    NOTEHANDLE note = 0;
    if (NSFNoteCreate(db, &note) != NOERROR) {
      rc = 1;
      break;
    }
    NSFItemSetText(note, "Subject", f.name.c_str(), static_cast<WORD>(f.name.size()));
    NSFItemSetText(note, "Form", "Memo", 4);
    for (const auto& [name, value] : f.items)
      NSFItemAppend(note, 0, name.c_str(), static_cast<WORD>(name.size()), TYPE_COMPOSITE,
                    value.data() + 2, static_cast<DWORD>(value.size() - 2));
    for (const Bytes& v : PackValues(f.records, kWriterCloseAt))
      NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, v.data() + 2,
                    static_cast<DWORD>(v.size() - 2));
    // The files the document attaches, each through a temporary copy.
    for (const auto& [name, content] : files[i]) {
      char path[] = "/tmp/rtcorpus-XXXXXX";
      const int fd = mkstemp(path);
      if (fd < 0 || write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()) ||
          NSFNoteAttachFile(note, "$FILE", 0, path, name.c_str(), 0) != NOERROR)
        rc = 1;
      if (fd >= 0) close(fd);
      unlink(path);
    }
    NOTEID id = 0;
    if (NSFNoteUpdate(note, 0) != NOERROR) rc = 1;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    if (f.name == "target") {
      ORIGINATORID oid{};
      DBREPLICAINFO info{};
      NSFNoteGetInfo(note, _NOTE_OID, &oid);
      NSFDbReplicaInfoGet(db, &info);
      BYTE replica[8], unid[16];
      std::memcpy(replica, &info.ID, sizeof replica);
      std::memcpy(unid, &oid, sizeof unid);
      for (size_t k = i + 1; k < all.size(); ++k) PointLinksAt(all[k].records, replica, unid);
    }
    std::printf("%lu\t%s\t%s\n", static_cast<unsigned long>(id), f.name.c_str(), f.flags.c_str());
    NSFNoteClose(note);
  }
  NSFDbClose(db);
  NotesTerm();
  return rc;
}
