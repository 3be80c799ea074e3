// A document whose stored data is damaged (a header stamp of the wrong size) is never passed
// over in silence: every command that walks a collection holding it fails, names it and the
// reason, and leaves no output behind (an output file there already stays as it was). An
// object no road can carry (a file hotspot whose file is gone, a bitmap no converter reads)
// costs nothing but itself: every road writes the page whole with the object's caption or
// alternative text in its place and one warning naming the document and the object.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host_cli_fixture.h"
#include "support/cd_builder.h"

namespace {

using host_cli::Outcome;

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The demo's database with SQL run on it from outside the library (a damaged file, a file
// taken out of its note).
class OutsideCli : public host_cli::HostCli {
 protected:
  void Sql(const std::string& db, const std::string& statement) {
    ASSERT_EQ(Python("import sqlite3\nc = sqlite3.connect('data/" + db + "')\nc.execute(\"\"\"" + statement +
                         "\"\"\")\nc.commit()\n",
                     ""),
              "");
  }
};

// Note 12's modified stamp cut to two bytes, as a damaged file holds it.
class DamagedCli : public OutsideCli {
 protected:
  void SetUp() override {
    OutsideCli::SetUp();
    ASSERT_EQ(Tolva("demo").code, 0);
    const Outcome listed = Tolva("collection demo.nsf --formula 'SELECT @All'");
    ASSERT_EQ(listed.code, 0) << listed.err;
    const size_t at = listed.out.find("\n12\t");
    ASSERT_NE(at, std::string::npos) << listed.out;
    unid = listed.out.substr(at + 4, 32);
    ASSERT_NO_FATAL_FAILURE(Sql("demo.nsf", "update notes set modified = x'0102' where note_id = 12"));
  }
  std::string unid;
};

TEST_F(DamagedCli, EveryWalkFailsNamingTheDocument) {
  // Each road, and what its line names: the note id where a search met it, else its UNID.
  struct Road {
    std::string words, names, output;
  };
  const std::string formula = "--formula 'SELECT @All'", view = "--view 'By Category'";
  std::vector<Road> roads = {
      {"collection demo.nsf " + formula, "note 12", ""},
      {"collection demo.nsf " + view, "note " + unid, ""},
      {"export demo.nsf " + formula + " --format csv --items Subject --out c.csv", "note 12", "c.csv"},
  };
  for (const char* format : {"csv", "json", "xml", "rss", "html"})
    roads.push_back({"export demo.nsf " + view + " --format " + format + " --items Subject,Body --out v." + format,
                     "Document " + unid, std::string("v.") + format});
  for (const char* format : {"eml", "html-files", "mht", "epub"})
    roads.push_back({"export demo.nsf " + view + " --format " + format + " --out d/x." + format, "Document " + unid,
                     "d"});
  roads.push_back({"export demo.nsf " + view + " --format csv --items Subject", "Document " + unid, ""});
  tolva_test::WriteFile(folder.Path("v.csv"), "kept\n");
  for (const Road& road : roads) {
    const Outcome r = Tolva(road.words);
    EXPECT_EQ(r.code, 1) << road.words << "\n" << r.out;
    EXPECT_TRUE(tolva_test::Has(r.err, road.names) && tolva_test::Has(r.err, "Invalid stored data"))
        << road.words << "\n" << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << road.words << ": one line\n" << r.err;
    if (road.output == "v.csv") {
      EXPECT_EQ(tolva_test::ReadFile(folder.Path("v.csv")), "kept\n");
    } else if (!road.output.empty()) {
      EXPECT_FALSE(std::filesystem::exists(folder.Path(road.output))) << road.words;
    }
    // Nothing of a walk that stopped short reaches standard output.
    if (road.words.rfind("collection", 0) == 0) {
      EXPECT_EQ(r.out, "") << road.words;
    }
  }
}

// x.nsf: a hotspot whose file was taken out of its note, a bitmap no converter reads, and a
// document whose embedded view names a view the database lacks (its rendering says so).
class ObjectsCli : public OutsideCli {
 protected:
  void SetUp() override {
    OutsideCli::SetUp();
    ASSERT_EQ(Tolva("demo").code, 0);
    using namespace tolva_test;
    hotspot = New("Hotspot document");
    ASSERT_EQ(Tolva("chunk x.nsf " + hotspot + " Body 'Paragraph 1' append-file-attachment data/demo-notes.txt").code, 0);
    ASSERT_NO_FATAL_FAILURE(Sql("x.nsf", "delete from items where note_id = " + hotspot + " and name = '$FILE'"));
    std::vector<CdRecord> old = {CdParagraph(), CdText("Before the picture.")};
    for (const CdRecord& r : CdUnreadableBitmap("Old logo")) old.push_back(r);
    old.push_back(CdParagraph());
    old.push_back(CdText("After the picture."));
    picture = Import("Picture document", old);
    view = Import("View document", {CdParagraph(), CdHotspotBegin(19, 0, "Gone", 0xFFAD), CdRecord(0xFFED).SizeTo(32),
                                    CdHotspotEnd(174), CdParagraph(), CdText("After the view.")});
    const Outcome listed = Tolva("collection x.nsf --formula 'SELECT @All'");
    ASSERT_EQ(listed.code, 0) << listed.err;
    for (const std::string& id : {hotspot, picture, view}) {
      const size_t at = ("\n" + listed.out).find("\n" + id + "\t");
      ASSERT_NE(at, std::string::npos) << listed.out;
      unids.push_back(listed.out.substr(at + id.size() + 1, 32));
    }
  }
  std::string New(const std::string& text) {
    const Outcome r = Tolva("new x.nsf '" + text + "'");
    EXPECT_EQ(r.code, 0) << r.err;
    return r.out.substr(0, r.out.find_first_of("\t\n"));
  }
  std::string Import(const std::string& text, const std::vector<tolva_test::CdRecord>& records) {
    const std::string id = New(text), file = folder.Path(id + ".cd");
    tolva_test::WriteFile(file, tolva_test::AsString(tolva_test::CdFileBytes(records)));
    const Outcome r = Tolva("chunk x.nsf " + id + " Body Everything import-file '" + file + "'");
    EXPECT_EQ(r.code, 0) << r.err;
    return id;
  }
  std::string hotspot, picture, view;
  std::vector<std::string> unids;  // of the three, in that order
};

TEST_F(ObjectsCli, EveryRoadCarriesThePageWithoutTheObject) {
  const std::string fileWarning = "Document " + unids[0] + ": the attached file 'demo-notes.txt' is not in the document";
  const std::string pictureWarning = "Document " + unids[1] + ": the picture 'Old logo' cannot be converted";
  // Each road of one document, and the text its output shows in the object's place (the
  // bytes of a mail or a book are not searched here: the output matrix opens them in their
  // readers).
  struct Road {
    std::string words, file, shows;
  };
  std::vector<Road> roads;
  for (const auto& [id, shows] : {std::pair{hotspot, std::string("demo-notes.txt")}, std::pair{picture, std::string("Old logo")}}) {
    // (Plain text shows neither a file hotspot nor a picture but its alternative text: nothing
    // to carry there.)
    for (const char* format : {"HTML", "XHTML"})
      roads.push_back({"render x.nsf " + id + " --format " + format + " --out r" + id + "/p.html", "r" + id + "/p.html", shows});
    roads.push_back({"item export-html x.nsf " + id + " Body h" + id + "/p.xhtml --format XHTML --memo", "h" + id + "/p.xhtml", shows});
    for (const char* ext : {"eml", "mht"})
      roads.push_back({"item export-mime x.nsf " + id + " Body m" + id + "/p." + ext, "m" + id + "/p." + ext, ""});
    roads.push_back({"item export-epub x.nsf " + id + " Body b" + id + "/p.epub", "b" + id + "/p.epub", ""});
    roads.push_back({"item generate-mime x.nsf " + id + " Body", "", ""});
  }
  for (const Road& road : roads) {
    const Outcome r = Tolva(road.words);
    EXPECT_EQ(r.code, 0) << road.words << "\n" << r.err;
    const std::string& warning = road.words.find(" " + hotspot + " ") != std::string::npos ? fileWarning : pictureWarning;
    EXPECT_EQ(Count(r.err, warning), 1u) << road.words << "\n" << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << road.words << ": one line\n" << r.err;
    if (!road.shows.empty()) {
      EXPECT_TRUE(tolva_test::Has(tolva_test::ReadFile(folder.Path(road.file)), road.shows)) << road.words;
    }
  }
  // The database's document exports carry all three: one warning for each object, and the
  // embedded view's own message, which is no failure.
  for (const char* format : {"eml", "mht", "html-files", "epub", "csv"}) {
    const std::string words = std::string("export x.nsf --formula 'SELECT @All' --format ") + format + " --out e/x." +
                              format + (std::string(format) == "csv" ? " --items Subject,Body" : "");
    const Outcome r = Tolva(words);
    EXPECT_EQ(r.code, 0) << words << "\n" << r.err;
    for (const std::string& warning : {fileWarning, pictureWarning})
      EXPECT_EQ(Count(r.err, warning), 1u) << words << "\n" << r.err;
  }
}

// With a document that cannot be read among them, the export fails, and its line names that
// document, not the message the view document's rendering showed before it.
TEST_F(ObjectsCli, AFailureNamesItsOwnCause) {
  tolva_test::WriteFile(folder.Path("v.json"), "{\"Subject\":\"x\"}");
  ASSERT_EQ(Tolva("json add-view x.nsf v.json --name Docs").code, 0);
  // Last in the view's order, after the view document.
  const std::string damaged = New("Zeta, a damaged document");
  const Outcome listed = Tolva("collection x.nsf --formula 'SELECT @All'");
  ASSERT_EQ(listed.code, 0) << listed.err;
  const size_t at = listed.out.find("\n" + damaged + "\t");
  ASSERT_NE(at, std::string::npos) << listed.out;
  const std::string unid = listed.out.substr(at + damaged.size() + 2, 32);
  ASSERT_NO_FATAL_FAILURE(Sql("x.nsf", "update notes set modified = x'0102' where note_id = " + damaged));
  for (const char* format : {"csv", "json", "eml", "html-files"}) {
    const std::string words = std::string("export x.nsf --view Docs --format ") + format + " --out f/x." + format +
                              " --items Subject,Body";
    const Outcome r = Tolva(std::string(format) == "eml" || std::string(format) == "html-files"
                                ? words.substr(0, words.find(" --items"))
                                : words);
    EXPECT_EQ(r.code, 1) << words << "\n" << r.err;
    EXPECT_TRUE(tolva_test::Has(r.err, "Document " + unid + " cannot be read: Invalid stored data")) << words << "\n"
                                                                                                     << r.err;
    EXPECT_FALSE(tolva_test::Has(r.err, "Unable to find specified view")) << words << "\n" << r.err;
  }
}


// A Body cut short in the database (its stored value ends inside its records): every road that
// reads it reads what loaded, and says so once, naming the document, the note and the item;
// `records` fails as before, and an edit is refused with the note as it was.
TEST_F(OutsideCli, ABodyCutShortIsNeverReadInSilence) {
  ASSERT_EQ(Tolva("demo").code, 0);
  std::string page;
  for (int i = 0; i < 300; ++i) page += "<p>Paragraph " + std::to_string(i) + " of a long body.</p>";
  tolva_test::WriteFile(folder.Path("long.html"), page);
  Outcome r = Tolva("import-html demo.nsf long.html");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string note = r.out.substr(0, r.out.find('\t')), unid = r.out.substr(r.out.find('\t') + 1, 32);
  ASSERT_NO_FATAL_FAILURE(
      Sql("demo.nsf", "update items set value = substr(value, 1, 1500) where note_id = " + note + " and name = 'Body'"));
  const std::string warning = "Document " + unid + " (note " + note + "): item Body did not load whole";
  for (const std::string& words :
       {"render demo.nsf " + note + " --out p.html", "render demo.nsf " + note + " --format 'Plain Text' --out p.txt",
        "chunk demo.nsf " + note + " Body Everything get-text", "chunk demo.nsf " + note + " Body Everything count Paragraph",
        "item export-epub demo.nsf " + note + " Body b.epub",
        std::string("export demo.nsf --formula 'SELECT @All' --format csv --items Subject,Body --out x.csv"),
        std::string("export demo.nsf --formula 'SELECT @All' --format json --items Body --out x.json")}) {
    r = Tolva(words);
    EXPECT_EQ(r.code, 0) << words << "\n" << r.err;
    EXPECT_EQ(Count(r.err, warning), 1u) << words << "\n" << r.err;
  }
  r = Tolva("records demo.nsf " + note + " Body");
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(tolva_test::Has(r.err, "did not load whole")) << r.err;
  r = Tolva("chunk demo.nsf " + note + " Body Everything append-text more");
  EXPECT_EQ(r.code, 1) << r.err;
  // A conversion would put the part that loaded in the place of the whole.
  r = Tolva("item convert-mime demo.nsf " + note + " Body");
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_TRUE(tolva_test::Has(r.err, "did not load whole (its stored value is cut short); nothing changed")) << r.err;
  r = Tolva("records demo.nsf " + note + " Body");
  EXPECT_TRUE(tolva_test::Has(r.err, "did not load whole")) << r.err;
}

// An export of some items reads those of each document and no other: a damaged item it does
// not write costs it nothing (the search without a formula reads no item either), one it
// writes fails it, naming the document. Its bytes are those of an export that reads whole
// notes: a rich-text column among them has its document read whole.
TEST_F(OutsideCli, AnExportReadsOnlyTheItemsItWrites) {
  ASSERT_EQ(Tolva("new x.nsf 'First words'").code, 0);
  const Outcome second = Tolva("new x.nsf 'Second words'");
  ASSERT_EQ(second.code, 0);
  const std::string id = second.out.substr(0, second.out.find_first_of("\t\n"));
  const Outcome csv = Tolva("export x.nsf --formula 'SELECT @All' --format csv --items Form,Body --out before.csv");
  ASSERT_EQ(csv.code, 0) << csv.err;
  ASSERT_NO_FATAL_FAILURE(Sql("x.nsf", "insert into items (note_id, seq, name, flags, type, value) select " + id +
                                           ", max(seq) + 1, 'Extra', 4, 1280, x'00' from items where note_id = " +
                                           id));
  const Outcome plain = Tolva("export x.nsf --formula 'SELECT @All' --format json --items Form --out a.json");
  EXPECT_EQ(plain.code, 0) << plain.err;
  EXPECT_EQ(plain.err, "");
  EXPECT_TRUE(tolva_test::Has(tolva_test::ReadFile(folder.Path("a.json")), "\"Form\":\"Memo\""));
  const Outcome listed = Tolva("export x.nsf --formula 'SELECT @All' --format csv --items Form,Extra --out b.csv");
  EXPECT_EQ(listed.code, 1);
  EXPECT_TRUE(tolva_test::Has(listed.err, "cannot be read: Invalid stored data")) << listed.err;
  EXPECT_FALSE(std::filesystem::exists(folder.Path("b.csv")));
  ASSERT_NO_FATAL_FAILURE(Sql("x.nsf", "delete from items where name = 'Extra'"));
  const Outcome again = Tolva("export x.nsf --formula 'SELECT @All' --format csv --items Form,Body --out after.csv");
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(tolva_test::ReadFile(folder.Path("after.csv")), tolva_test::ReadFile(folder.Path("before.csv")));
}

}  // namespace
