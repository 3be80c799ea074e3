// Design look-ups, folders and profiles.
#include <gtest/gtest.h>

#include "platform/store.h"
#include "support/store_support.h"
#include "support/test_env.h"

namespace {

// Runs design look-ups, folder membership and profile calls against a database made for the test,
// and checks flag and title matching on plain strings. SetUp puts the database in db_; the helpers
// store notes there and hand back their ids, which the tests then pass to the look-up and folder
// calls. Tables of cases pair an input with the answer wanted, so a further rule is usually one
// more row. The test of failed folder changes also shares a switch with its change hook, which
// must be on only while the calls meant to fail are running.
class StoreDesign : public tolva_test::PlatformTest {
 protected:
  void SetUp() override { db_ = tolva_test::CreateDb("design.nsf"); }
  // With titleAsList, $TITLE becomes a text list cut at each bar: "All Documents|($All)" is stored
  // as two entries, while without it the bar stays inside one text. A null flags writes no $Flags
  // item at all, whereas "" writes an empty one. The status is checked with EXPECT because a gtest
  // ASSERT cannot be used in a function that returns a value.
  NOTEID Design(WORD cls, const char* title, const char* flags, bool titleAsList = false) {
    auto n = tolva_test::NewNote(db_);
    NSFNoteSetInfo(n, _NOTE_CLASS, &cls);
    if (titleAsList) {
      std::string t(title);
      // Ends after the piece that has no bar behind it, so a title without bars still gives one
      // entry.
      for (size_t start = 0;;) {
        size_t bar = t.find('|', start);
        std::string e = t.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        NSFItemAppendTextList(n, "$TITLE", e.c_str(), MAXWORD, TRUE);
        if (bar == std::string::npos) break;
        start = bar + 1;
      }
    } else {
      NSFItemSetText(n, "$TITLE", title, MAXWORD);
    }
    if (flags) NSFItemSetText(n, "$Flags", flags, MAXWORD);
    EXPECT_EQ(NSFNoteUpdate(n, 0), NOERROR);
    NOTEID id;
    NSFNoteGetInfo(n, _NOTE_ID, &id);
    return id;
  }
  // No class is set on the note, and the folder calls accept it as a document.
  NOTEID Doc() {
    auto n = tolva_test::NewNote(db_);
    EXPECT_EQ(NSFNoteUpdate(n, 0), NOERROR);
    NOTEID id;
    NSFNoteGetInfo(n, _NOTE_ID, &id);
    return id;
  }
  tolva_test::Db db_;
};

// In a pattern, "+" asks for at least one of its letters, "-" refuses flags that hold any of its
// letters, and "*" asks for all the letters after it. So "CUA3n" fails "(+U-40n*" although its U
// satisfies the plus part, because n is among the refused letters. A sign with no letters behind
// it asks for nothing, which is why "(+-*W" depends on W alone.
TEST(StoreDesignFlags, PatternLanguage) {
  struct Case {
    const char* flags;
    const char* pattern;
    bool match;
  } cases[] = {
      {"", "-FQMUGXWy#i:|@0nK;g~%z^", true},   // plain form
      {"CUA3", "-FQMUGXWy#i:|@0nK;g~%z^", false},
      {"CUA3", "+U", true},
      {"CUA3", "(+U-40n*", true},
      {"CUA3n", "(+U-40n*", false},
      {"C34WQ", "(+-*W", true},                 // page: every letter after "*"
      {"C34Q", "(+-*W", false},
      {"34CiQ", "+i", true},
      {"D34C=Q", "(+g=-/*", true},
      {"345CgQ", "(+g=-/*", true},
      {"345CgQ/", "(+g=-/*", false},
      {"345CgQ", "+g-K[];`,", true},
      {"345CgKQ", "+g-K[];`,", false},
      {"345CgQ", "*gK", false},                 // "*" needs ALL of g and K
      {"345CgKQ", "*gK", true},
      {"~Cg", "*~Cg", true},
      {"~g", "*~Cg", false},
      {"UW", "-U-W", false},
      {"X", "-UW", true},
      {"anything", "", true},
      {"anything", "*", true},
      {"anything", "(", true},
      {"anything", nullptr, true},
      {"s", "(+s-jh.*", true},
      {"sh", "(+s-jh.*", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DesignFlagsMatch(c.flags, c.pattern) != FALSE, c.match)
        << "flags '" << c.flags << "' pattern '" << (c.pattern ? c.pattern : "(null)") << "'";
  // Letter case and the spaces around the bar do not count, but a name must match whole, so "Main
  // F" does not find "Main Form".
  EXPECT_TRUE(DesignTitleMatch("All Documents | ($All)", MAXWORD, "($all)"));
  EXPECT_TRUE(DesignTitleMatch("Main|Main Form", MAXWORD, "main form"));
  EXPECT_FALSE(DesignTitleMatch("Main|Main Form", MAXWORD, "Main F"));
  EXPECT_TRUE(DesignTitleMatch("Inbox|($Inbox)", 5, "inbox"));
  EXPECT_FALSE(DesignTitleMatch("Inbox|($Inbox)", 5, "($Inbox)")) << "only the length given counts";
}

TEST_F(StoreDesign, FindsByAliasClassAndPattern) {
  NOTEID form = Design(NOTE_CLASS_FORM, "Memo|Memorandum", "");
  NOTEID subform = Design(NOTE_CLASS_FORM, "Header", "CUA3");
  NOTEID page = Design(NOTE_CLASS_FORM, "Home", "C34WQ");
  NOTEID css = Design(NOTE_CLASS_FORM, "site.css", "D34C=Q");
  // This note has no $Flags item, yet the look-up with "-G40n^" must find it: a pattern made of
  // refused letters alone passes a note without flags.
  NOTEID view = Design(NOTE_CLASS_VIEW, "All Documents|($All)", nullptr, true);
  NOTEID field = Design(NOTE_CLASS_FIELD, "Shared", "");
  NOTEID headerForm = Design(NOTE_CLASS_FORM, "Header", "");  // same title as the subform
  // Found only through a mask that includes the document class, which is why NOTE_CLASS_INFO |
  // NOTE_CLASS_FORM must miss it.
  NOTEID titled = Design(NOTE_CLASS_DOCUMENT, "Titled", nullptr);  // a document with a title
  struct Case {
    const char* name;
    WORD cls;
    const char* pattern;
    NOTEID want;  // 0 = not found
  } cases[] = {
      {"memorandum", NOTE_CLASS_FORM, "-FQMUGXWy#i:|@0nK;g~%z^", form},
      {"MEMO", NOTE_CLASS_FORM, nullptr, form},
      {"Memo", NOTE_CLASS_VIEW, nullptr, 0},            // wrong class
      {"Header", NOTE_CLASS_FORM, "+U", subform},
      {"Header", NOTE_CLASS_FORM, "-U", headerForm},   // the plain form, not the subform
      {"Home", NOTE_CLASS_FORM, "(+-*W", page},
      {"Home", NOTE_CLASS_FORM, "-FQMUGXWy#i:|@0nK;g~%z^", 0},  // a page is no form
      {"site.css", NOTE_CLASS_FORM, "(+g=-/*", css},
      {"site.css", NOTE_CLASS_FORM, "*gK", 0},
      {"($All)", NOTE_CLASS_VIEW, "-G40n^", view},
      {"all documents", NOTE_CLASS_VIEW, nullptr, view},
      {"Shared", NOTE_CLASS_FIELD, "*", field},
      {"Nothing", NOTE_CLASS_FORM, nullptr, 0},
      // A mask of several classes finds each of them, the lowest and the highest.
      {"Shared", NOTE_CLASS_FORM | NOTE_CLASS_FIELD, nullptr, field},
      {"memo", NOTE_CLASS_FORM | NOTE_CLASS_FIELD, nullptr, form},
      {"($All)", NOTE_CLASS_INFO | NOTE_CLASS_VIEW, nullptr, view},
      {"Titled", NOTE_CLASS_ALL, nullptr, titled},
      {"Titled", NOTE_CLASS_DOCUMENT | NOTE_CLASS_VIEW, nullptr, titled},
      {"Titled", NOTE_CLASS_INFO | NOTE_CLASS_FORM, nullptr, 0},
      {"", NOTE_CLASS_FORM, nullptr, 0},
  };
  for (const auto& c : cases) {
    // Starts nonzero so that a failed look-up passes only if the call itself writes 0.
    NOTEID id = 99;
    STATUS s = NIFFindDesignNoteExt(db_, c.name, c.cls, c.pattern, &id, 0);
    if (c.want) {
      EXPECT_EQ(s, NOERROR) << c.name;
      EXPECT_EQ(id, c.want) << c.name << " " << (c.pattern ? c.pattern : "");
    } else {
      EXPECT_EQ(s, ERR_NOT_FOUND) << c.name;
      EXPECT_EQ(id, 0u) << c.name;
    }
  }
  NOTEID id = 0;
  // Proves the form can be found first, so that the ERR_NOT_FOUND below is owed to the deletion.
  ASSERT_EQ(NIFFindDesignNote(db_, "memo", NOTE_CLASS_FORM, &id), NOERROR);
  EXPECT_EQ(id, form);
  // A deleted design note is not found.
  ASSERT_EQ(NSFNoteDelete(db_, form, 0), NOERROR);
  EXPECT_EQ(NIFFindDesignNote(db_, "memo", NOTE_CLASS_FORM, &id), ERR_NOT_FOUND);
  EXPECT_EQ(DesignPrepareNote(tolva_test::NewNote(db_)), NOERROR);
}

TEST_F(StoreDesign, Folders) {
  // The F in $Flags makes this view note a folder; plainView has the same class without that flag
  // and is refused below.
  NOTEID folder = Design(NOTE_CLASS_VIEW, "Projects", "F");
  NOTEID plainView = Design(NOTE_CLASS_VIEW, "By Date", "");
  NOTEID a = Doc(), b = Doc(), c = Doc();
  DHANDLE t = 0;
  ASSERT_EQ(IDCreateTable(4, &t), NOERROR);
  IDInsert(t, a, nullptr);
  IDInsert(t, b, nullptr);
  IDInsert(t, 4000, nullptr);    // no such note: skipped
  IDInsert(t, plainView, nullptr);  // no document: skipped
  ASSERT_EQ(FolderDocAdd(db_, 0, folder, t, 0), NOERROR);
  ASSERT_EQ(FolderDocAdd(db_, 0, folder, t, 0), NOERROR) << "adding twice is no error";
  DWORD count = 0;
  ASSERT_EQ(FolderDocCount(db_, 0, folder, 0, &count), NOERROR);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(FolderDocAdd(db_, 0, plainView, t, 0), ERR_NOT_FOUND) << "a view is no folder";
  EXPECT_EQ(FolderDocCount(db_, 0, a, 0, &count), ERR_NOT_FOUND);
  // The table is reused for the removal: members {a, b} less {a, c} must leave just b.
  IDDeleteAll(t);
  IDInsert(t, a, nullptr);
  IDInsert(t, c, nullptr);  // not a member: nothing to remove
  ASSERT_EQ(FolderDocRemove(db_, 0, folder, t, 0), NOERROR);
  DHANDLE members = 0;
  // The call creates the table it answers, so the test has to destroy it.
  ASSERT_EQ(FolderDocGetIDTable(db_, 0, folder, &members), NOERROR);
  EXPECT_EQ(IDEntries(members), 1u);
  EXPECT_TRUE(IDIsPresent(members, b));
  IDDestroyTable(members);
  // A deleted document leaves its folders.
  ASSERT_EQ(NSFNoteDelete(db_, b, 0), NOERROR);
  // b was the last member, so the count falls from 1 to 0 without a folder call in between.
  ASSERT_EQ(FolderDocCount(db_, 0, folder, 0, &count), NOERROR);
  EXPECT_EQ(count, 0u);
  IDDestroyTable(t);
}

// A change hook that refuses every note change while it is switched on.
bool gRefuseChanges = false;
// An error answered here becomes the status of the folder call that tried the change.
STATUS RefuseChanges(platform::store::DbFile&, NOTEID, bool, int64_t) {
  return gRefuseChanges ? ERR_FAILURE : NOERROR;
}

TEST_F(StoreDesign, AFailedFolderChangeLeavesTheMembersAsTheyWere) {
  NOTEID folder = Design(NOTE_CLASS_VIEW, "Projects", "F");
  NOTEID a = Doc();
  DHANDLE t = 0;
  ASSERT_EQ(IDCreateTable(4, &t), NOERROR);
  IDInsert(t, a, nullptr);
  // Must come before the switch is on, so that the folder has a member which the refused calls
  // could lose.
  ASSERT_EQ(FolderDocAdd(db_, 0, folder, t, 0), NOERROR);
  platform::store::AddNoteChangeHook(RefuseChanges);
  gRefuseChanges = true;
  // EXPECT rather than ASSERT, because a fatal check would leave the test at once with the switch
  // still on.
  EXPECT_EQ(FolderDocRemoveAll(db_, 0, folder, 0), ERR_FAILURE);
  EXPECT_EQ(FolderDocRemove(db_, 0, folder, t, 0), ERR_FAILURE);
  // Nothing here takes the hook off again; with the switch off it answers NOERROR and lets later
  // changes through.
  gRefuseChanges = false;
  DWORD count = 0;
  ASSERT_EQ(FolderDocCount(db_, 0, folder, 0, &count), NOERROR);
  EXPECT_EQ(count, 1u);
  IDDestroyTable(t);
}

TEST_F(StoreDesign, Profiles) {
  // A null user leaves $ProfileUser out, which makes this the profile found when no user is asked
  // for.
  auto make = [&](const char* profile, const char* user, const char* owner) {
    auto n = tolva_test::NewNote(db_);
    NSFItemSetText(n, "$ProfileName", profile, MAXWORD);
    if (user) NSFItemSetText(n, "$ProfileUser", user, MAXWORD);
    NSFItemSetText(n, "Owner", owner, MAXWORD);
    EXPECT_EQ(NSFNoteUpdate(n, 0), NOERROR);
  };
  make("CalendarProfile", nullptr, "CN=Shared");
  make("calendarprofile", "CN=Ann", "CN=Ann Owner");
  WORD type = 0;
  BLOCKID value;
  DWORD len = 0;
  // The stored names, this one and the field name differ in case to show that look-ups ignore it.
  // A name length of 0 takes the text up to its NUL; the next call gives the real length, 15,
  // instead.
  ASSERT_EQ(NSFProfileGetField(db_, "CALENDARPROFILE", 0, nullptr, 0, "owner", 5, &type, &value, &len), NOERROR);
  EXPECT_EQ(type, TYPE_TEXT);
  // The value starts with its two-byte type word and len counts it, so "CN=Shared" comes with a
  // len of 11 and its text begins at offset 2.
  EXPECT_EQ(std::string(OSLockBlock(char, value) + 2, len - 2), "CN=Shared");
  ASSERT_EQ(NSFProfileGetField(db_, "CalendarProfile", 15, "cn=ann", 6, "Owner", 5, &type, &value, &len), NOERROR);
  EXPECT_EQ(std::string(OSLockBlock(char, value) + 2, len - 2), "CN=Ann Owner");
  // A user without a profile gets an error, not the values of the shared profile.
  EXPECT_EQ(NSFProfileGetField(db_, "CalendarProfile", 0, "CN=Bob", 0, "Owner", 5, &type, &value, &len),
            ERR_NOTE_NOT_FOUND);
  // Here the profile exists but the item does not, which has an error code of its own.
  EXPECT_EQ(NSFProfileGetField(db_, "CalendarProfile", 0, nullptr, 0, "Missing", 7, &type, &value, &len),
            ERR_ITEM_NOT_FOUND);
  // Removes Ann's profile alone: a second delete finds nothing, while the shared profile still
  // answers.
  ASSERT_EQ(NSFProfileDelete(db_, "CalendarProfile", 0, "CN=Ann", 0), NOERROR);
  EXPECT_EQ(NSFProfileDelete(db_, "CalendarProfile", 0, "CN=Ann", 0), ERR_NOTE_NOT_FOUND);
  EXPECT_EQ(NSFProfileGetField(db_, "CalendarProfile", 0, nullptr, 0, "Owner", 5, &type, &value, &len), NOERROR);
}

}  // namespace
