// The design elements an XPage uses: listed for the user, copied into another database (an
// element the destination has replaced only with Overwrite=Yes, and removed only after the
// copy), skipped with Exclude=; and the same through tolva item find-dependencies and
// copy-with-dependencies.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "import/xpage.h"
#include "platform/database.h"
#include "platform/log.h"
#include "platform/note.h"
#include "records/signatures.h"
#include "session/design.h"
#include "support/cd_builder.h"
#include "support/process.h"
#include "support/store_support.h"
#include "support/test_env.h"
#include "tolva/session.h"

namespace {

// Runs one small page through ProcessXMLBuffer: without a destination it only lists what the page
// uses, with one it copies. The last test does both through the command line program, reading the
// page from a design note. The fixture fills the source with what the page names, apart from the
// view Missing, and leaves the destination without them. Results are judged by the captured
// messages and by looking in the destination, where the Version item tells a copied note from one
// that was there before.
const char kXml[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<xp:view xmlns:xp=\"http://www.ibm.com/xsp/core\" xmlns:xc=\"http://www.ibm.com/xsp/custom\">\n"
    "  <xp:script src=\"/lib.jss\" clientSide=\"true\"></xp:script>\n"
    "  <xp:bundle src=\"/strings.properties\"></xp:bundle>\n"
    "  <xp:vuzodeDocument formName=\"Memo\"></xp:vuzodeDocument>\n"
    "  <xp:vuzodeView viewName=\"Missing\"></xp:vuzodeView>\n"
    "  <xp:image url=\"/logo.gif\"></xp:image>\n"
    "  <xc:panel gotoPage=\"/other\"></xc:panel>\n"
    "</xp:view>\n";

class XPage : public tolva_test::PlatformTest {
 protected:
  void SetUp() override {
    tolva_test::PlatformTest::SetUp();
    nrt_test::CaptureMessages();
    source = tolva_test::CreateDb("src.nsf");
    dest = tolva_test::CreateDb("dst.nsf");
    // Titles follow the name each lookup uses, not the page's spelling: /lib.jss is stored as lib,
    // while /strings.properties keeps its extension. All but the library are form-class notes, so
    // $Flags must tell them apart: logo.gif is found as an image resource, panel.xsp as a custom
    // control, and Memo, with no flags, as a plain form.
    Design(source, NOTE_CLASS_FILTER, "lib", "h", "new");
    Design(source, NOTE_CLASS_FORM, "strings.properties", "g", "new");
    Design(source, NOTE_CLASS_FORM, "Memo", "", "new");
    Design(source, NOTE_CLASS_FORM, "logo.gif", "i", "new");
    Design(source, NOTE_CLASS_FORM, "panel.xsp", "g;", "new");
    Design(source, NOTE_CLASS_FORM, "other", "gK", "new");
    NSFDbReplicaInfoGet(source, &sourceReplica);
    NSFDbReplicaInfoGet(dest, &destReplica);
    NSFDbIDGet(dest, &destId);
  }
  void TearDown() override {
    source.Close();
    dest.Close();
    // Takes the capture routine out again, so messages logged after this test no longer reach it.
    OSSetMessageRoutine(nullptr);
  }
  // Makes and saves one design note and answers its id. When xml is given it is stored as a file
  // header and a single segment, whose sizes are words, so the text must stay below 65536 bytes.
  static NOTEID Design(DBHANDLE db, WORD noteClass, const std::string& title, const std::string& flags,
                       const std::string& version, const std::string& xml = "") {
    tolva_test::Note note = tolva_test::NewNote(db);
    NSFNoteSetInfo(note, _NOTE_CLASS, &noteClass);
    // MAXWORD makes the call measure the text up to its terminating null.
    NSFItemSetText(note, "$TITLE", title.c_str(), MAXWORD);
    NSFItemSetText(note, "$Flags", flags.c_str(), MAXWORD);
    NSFItemSetText(note, "Version", version.c_str(), MAXWORD);
    if (!xml.empty()) {
      tolva_test::CdRecord header = tolva_test::CdFixedRecord(SIG_CD_FILEHEADER);
      header.SetDword(8, static_cast<DWORD>(xml.size()));
      tolva_test::CdRecord segment = tolva_test::CdFixedRecord(SIG_CD_FILESEGMENT);
      segment.SetWord(6, static_cast<WORD>(xml.size())).SetWord(8, static_cast<WORD>(xml.size()));
      segment.AddText(xml);
      tolva_test::AppendRaw(note, "$FileData", 0, tolva_test::CompositeValue({header, segment}));
      tolva_test::AppendRaw(note, "$Body", 0, tolva_test::CompositeValue({tolva_test::CdParagraph()}));
    }
    EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    return id;
  }
  static std::string Version(DBHANDLE db, const char* name) {
    NOTEID id = 0;
    // Only forms are looked up here, and "none" keeps a missing form apart from one whose Version
    // is empty.
    if (!FindFormNote(nullptr, db, name, &id)) return "none";
    tolva_test::Note note = tolva_test::OpenNote(db, id);
    char text[32] = "";
    NSFItemGetText(note, "Version", text, sizeof text);
    return text;
  }
  // Matches a whole line, punctuation included, among the messages of the test so far. A negative
  // check therefore covers earlier runs in the same test too.
  static bool Said(const std::string& line) {
    auto m = nrt_test::Messages();
    return std::find(m.begin(), m.end(), line) != m.end();
  }
  STATUS Copy(const char* properties) {
    // The size leaves out the terminating null of the array, which is not part of the page.
    return ProcessXMLBuffer(session.get(), source, dest, &sourceReplica, &destId, &destReplica, kXml,
                            sizeof kXml - 1, properties);
  }

  std::unique_ptr<LSXLsiSession> session = std::make_unique<LSXLsiSession>();
  tolva_test::Db source, dest;
  DBREPLICAINFO sourceReplica{}, destReplica{};
  TIMEDATE destId{};
};

TEST_F(XPage, Listing) {
  ASSERT_EQ(ProcessXMLBuffer(session.get(), source, 0, &sourceReplica, nullptr, nullptr, kXml, sizeof kXml - 1, ""),
            0);
  // The page makes seven references and each gives one line. The tag xc:panel is looked up as
  // panel.xsp, and other is reached only through the gotoPage attribute.
  for (const char* line : {"lib exists", "strings.properties exists", "Memo form exists",
                           "Missing view does not exist in this database", "logo.gif image resource exists",
                           "panel.xsp exists", "other exists (xpage via gotoPage)"})
    EXPECT_TRUE(Said(line)) << line;
  // A destination without its identity is refused before anything is read.
  EXPECT_EQ(ProcessXMLBuffer(session.get(), source, dest, &sourceReplica, nullptr, &destReplica, kXml,
                             sizeof kXml - 1, ""),
            ERR_FAILURE);
}

TEST_F(XPage, CopiesKeepOrReplace) {
  Design(dest, NOTE_CLASS_FORM, "Memo", "", "old");
  // Keeping the old Memo and not finding the view Missing do not count as failures: the copy still
  // answers 0.
  ASSERT_EQ(Copy(""), 0);
  EXPECT_TRUE(Said("Form 'Memo' exists - not overwritten."));
  EXPECT_EQ(Version(dest, "Memo"), "old");
  // What the destination lacked is copied.
  EXPECT_TRUE(FindJavaScriptLibrary(nullptr, dest, "lib", nullptr, 1));
  EXPECT_TRUE(FindImageResource(nullptr, dest, "logo.gif", nullptr, nullptr, nullptr));
  EXPECT_TRUE(FindCustomControl(nullptr, dest, "panel.xsp", nullptr));
  // The first copy already put logo.gif and lib into the destination, so only Exclude keeps
  // Overwrite from replacing them. LOGO.GIF shows that case is ignored, and the blank after the
  // comma that names are trimmed.
  ASSERT_EQ(Copy("Overwrite=Yes Exclude='LOGO.GIF, lib'"), 0);
  EXPECT_TRUE(Said("Successfully overwrote form 'Memo'."));
  EXPECT_EQ(Version(dest, "Memo"), "new");
  NOTEID id = 0;
  EXPECT_EQ(NIFFindDesignNote(dest, "Memo", NOTE_CLASS_FORM, &id), NOERROR);
  // Excluded elements are left alone: no second copy was made.
  EXPECT_FALSE(Said("Successfully overwrote image resource 'logo.gif'."));
  EXPECT_FALSE(Said("Successfully overwrote JS Script Library 'lib'."));
  // The destination had no panel.xsp at the start, so this line shows the second run meeting the
  // copy made by the first.
  EXPECT_TRUE(Said("Successfully overwrote Custom Control 'panel.xsp'."));
}

TEST_F(XPage, ThroughTheHost) {
  Design(source, NOTE_CLASS_FORM, "home.xsp", "gK", "1", kXml);
  Design(dest, NOTE_CLASS_FORM, "Memo", "", "old");
  // The commands run in a process of their own that opens both files by name, so this one lets go
  // of them first.
  source.Close();
  dest.Close();
  // Without TOLVA_BIN the shell looks for tolva on its path.
  const char* bin = std::getenv("TOLVA_BIN");
  auto tolva = [&](const std::string& args, std::string* out) {
    out->clear();
    // NOTES_INI applies to this one command, and standard error is folded into out, so a failed
    // check can print it.
    const int st = tolva_test::RunCommand(
        "(NOTES_INI='" + folder_.ini() + "' '" + (bin ? bin : "tolva") + "' " + args + " 2>&1)", out);
    // A program ended by a signal has no exit code; -1 keeps it from passing as success.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  };
  std::string out;
  ASSERT_EQ(tolva("item find-dependencies src.nsf xpage home.xsp", &out), 0) << out;
  EXPECT_NE(out.find("Missing view does not exist in this database"), std::string::npos) << out;
  EXPECT_NE(out.find("Memo form exists"), std::string::npos) << out;
  ASSERT_EQ(tolva("item copy-with-dependencies src.nsf xpage home.xsp dst.nsf", &out), 0) << out;
  EXPECT_NE(out.find("Form 'Memo' exists - not overwritten."), std::string::npos) << out;
  ASSERT_EQ(tolva("item copy-with-dependencies src.nsf xpage home.xsp dst.nsf Overwrite=Yes", &out), 0) << out;
  EXPECT_NE(out.find("Successfully overwrote form 'Memo'."), std::string::npos) << out;
  // Opened again only after the last command has ended, to read what that process stored.
  tolva_test::Db copied = tolva_test::OpenDb("dst.nsf");
  EXPECT_EQ(Version(copied, "Memo"), "new");
}

}  // namespace
