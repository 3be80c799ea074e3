// Names to addresses through a names.nsf fixture: persons, a nested group, a cyclic pair, a
// group without an address, a person without one, the server's SMTP domain; through
// `tolva mail expand` and through the functions (modes, the log form, the name cache, the
// collected blind-copy text, buffers and files, room).
#include "convert/mail/expand.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/notes.h"
#include "support/process.h"
#include "support/session_test.h"
#include "support/store_support.h"

namespace {

// Writes one directory document. A null list or address leaves the item out altogether, which is
// how a person or group without an address is made; an empty string would store an empty item.
// Persons pass their names in fullNames, groups theirs in list.
void Entry(DBHANDLE db, const char* form, std::vector<const char*> fullNames, const char* list,
           const char* address, std::vector<const char*> members) {
  tolva_test::Note n = tolva_test::NewNote(db);
  NSFItemSetText(n, "Form", form, MAXWORD);
  for (const char* f : fullNames) {
    const std::string lmbcs = LmbcsFromUtf8(f);
    // TRUE allows duplicates, so the stored list is just what the test gave.
    NSFItemAppendTextList(n, "FullName", lmbcs.c_str(), MAXWORD, TRUE);
  }
  if (list) NSFItemSetText(n, "ListName", list, MAXWORD);
  if (address) NSFItemSetText(n, "InternetAddress", address, MAXWORD);
  for (const char* m : members) NSFItemAppendTextList(n, "Members", m, MAXWORD, TRUE);
  ASSERT_EQ(NSFNoteUpdate(n, 0), NOERROR);
}

class Expand : public tolva_test::SessionTest {
 protected:
  void SetUp() override {
    // The settings must be in place before the base class sets up, so that the session starts with
    // them.
    folder_.SetIni("ServerName=CN=Hub/O=Acme\n");
    SessionTest::SetUp();
    tolva_test::Db names = tolva_test::CreateDb("names.nsf");
    Entry(names, "Person", {"CN=Ann Lee/O=Acme", "Ann Lee"}, nullptr, "ann@acme.example", {});
    Entry(names, "Person", {"CN=Bob Stone/O=Acme"}, nullptr, "bob@acme.example", {});
    Entry(names, "Person", {"CN=Carol Ng/O=Acme"}, nullptr, "carol@acme.example", {});
    Entry(names, "Person", {"CN=Dave Roe/O=Acme"}, nullptr, nullptr, {});
    // Sales holds a person, a group and an Internet address, so one expansion meets the three
    // kinds of member. Team Two has no address of its own, which matters for the log form.
    Entry(names, "Group", {}, "Sales", "sales@acme.example",
          {"CN=Ann Lee/O=Acme", "Team Two", "partner@other.example"});
    Entry(names, "Group", {}, "Team Two", nullptr, {"CN=Carol Ng/O=Acme", "CN=Bob Stone/O=Acme"});
    Entry(names, "Group", {}, "Loop A", nullptr, {"Loop B", "CN=Ann Lee/O=Acme"});
    // Each of the two groups lists the other, so an expansion that does not remember the groups it
    // has entered would not end. Ann is in both, to show that she is written once.
    Entry(names, "Group", {}, "Loop B", nullptr, {"Loop A", "CN=Bob Stone/O=Acme", "CN=Ann Lee/O=Acme"});
    tolva_test::Note server = tolva_test::NewNote(names);
    NSFItemSetText(server, "Form", "Server", MAXWORD);
    NSFItemSetText(server, "ServerName", "CN=Hub/O=Acme", MAXWORD);
    NSFItemSetText(server, "SMTPFullHostDomain", "acme.example", MAXWORD);
    ASSERT_EQ(NSFNoteUpdate(server, 0), NOERROR);
    // The database is moved into the fixture, so it stays open for the whole test. The name names
    // must not be used after this.
    db = std::move(names);
    note = tolva_test::NewNote(db);
    std::strcpy(s->globals->nameSpaceText, "acme.example");
  }
  // Replaces the whole SendTo list. The delete finds nothing on the first call, which does no
  // harm, and an empty list leaves the note without the item.
  void Names(std::vector<const char*> names) {
    NSFItemDelete(note, "SendTo", MAXWORD);
    for (const char* n : names) {
      const std::string lmbcs = LmbcsFromUtf8(n);
      NSFItemAppendTextList(note, "SendTo", lmbcs.c_str(), MAXWORD, TRUE);
    }
  }
  // ExpandNames into a buffer, or into a file when `file`.
  std::string Run(int mode, int groups, int logging, bool file = false, int nameMode = 0) {
    char out[2048];
    int written = 0;
    if (!file) {
      // In name mode no "To" label is passed, so the result is the bare names. The return value is
      // not checked on this path; the callers judge the text, which has to be terminated even when
      // there are no names.
      ExpandNames(s.get(), nullptr, "$Users", note, "SendTo", "InternetAddress", out, sizeof out, mode,
                  groups, 0, nameMode, logging, nameMode ? nullptr : "To", nullptr, &written);
      return out;
    }
    const std::string path = folder_.Path("to.txt");
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_EQ(ExpandNames(s.get(), nullptr, "$Users", note, "SendTo", "InternetAddress", out, sizeof out,
                          mode, groups, 0, nameMode, logging, "To", f, &written),
              0);
    // Closing flushes the buffered output, so the file must be closed before it is read back.
    std::fclose(f);
    return tolva_test::ReadFile(path);
  }
  tolva_test::Db db;
  tolva_test::Note note;
};

TEST_F(Expand, PersonsGroupsAndNamesNotFound) {
  const struct {
    std::vector<const char*> names;
    int mode, groups;
    const char* header;
  } cases[] = {
      {{"CN=Ann Lee/O=Acme", "CN=Bob Stone/O=Acme"}, 1, 0, "To: ann@acme.example,bob@acme.example\n"},
      // Mode 0 abbreviates canonical names and looks nothing up.
      {{"CN=Ann Lee/O=Acme", "CN=Bob Stone/O=Acme"}, 0, 0, "To: Ann Lee/Acme,Bob Stone/Acme\n"},
      // Flat names are looked up with groups on; mode 2 looks Internet addresses up too.
      {{"Ann Lee", "ann@acme.example", "Nobody Here"}, 0, 1, "To: ann@acme.example,ann@acme.example,Nobody Here\n"},
      {{"x@nowhere.example"}, 2, 1, "To: x@nowhere.example\n"},
      // A nested group, an Internet member, and a person without an address.
      {{"Sales", "CN=Dave Roe/O=Acme"}, 1, 1,
       "To: ann@acme.example,carol@acme.example,bob@acme.example,partner@other.example,CN=Dave Roe/O=Acme\n"},
      // A cyclic pair ends, each member once.
      {{"Loop A"}, 1, 1, "To: bob@acme.example,ann@acme.example\n"},
      // A name outside ASCII becomes an encoded word.
      {{"Jürgen Müller"}, 1, 1, "To: =?UTF-8?B?SsO8cmdlbiBNw7xsbGVy?=\n"},
  };
  // Members stand where their group stood: Sales gives Ann, then Carol and Bob from Team Two, then
  // the partner. Loop A goes into Loop B first, which gives Bob and Ann, and Ann's second place in
  // Loop A adds nothing. Dave has no address and keeps his full name.
  for (const auto& c : cases) {
    Names(c.names);
    EXPECT_EQ(Run(c.mode, c.groups, 0, true), c.header) << c.names[0];
    // The same in a buffer (CR LF would end a logged line; here there is none).
    std::string inBuffer = Run(c.mode, c.groups, 0);
    // The two outputs differ only in the line end, which the file has and the buffer lacks.
    EXPECT_EQ(inBuffer + "\n", c.header) << c.names[0];
  }
  Names({});
  // No names means no output at all, not a "To:" with nothing behind it.
  EXPECT_EQ(Run(1, 1, 0), "");
  EXPECT_EQ(Run(1, 1, 0, true), "");
}

// Each address gets a line of its own, with the group that directly holds it: Carol is listed
// under Team Two even when the mail went to Sales. A name given directly has no such note. The
// file uses LF and ends with an empty line; the buffer uses CR LF and has none.
TEST_F(Expand, TheLogForm) {
  Names({"Team Two", "CN=Ann Lee/O=Acme"});
  EXPECT_EQ(Run(1, 1, 1, true),
            "To: carol@acme.example, Expanded: Team_Two@acme.example\n"
            "To: bob@acme.example, Expanded: Team_Two@acme.example\n"
            "To: ann@acme.example\n\n");
  Names({"Sales"});
  EXPECT_EQ(Run(1, 1, 1),
            "To: ann@acme.example, Expanded: sales@acme.example\r\n"
            "To: carol@acme.example, Expanded: Team_Two@acme.example\r\n"
            "To: bob@acme.example, Expanded: Team_Two@acme.example\r\n"
            "To: partner@other.example, Expanded: sales@acme.example\r\n");
  // Name mode: the names, joined by ", ".
  Names({"\"Lee, Ann\" <ann@acme.example>", "Bob <bob@acme.example>"});
  // The display name is taken without its quotes and the address is dropped.
  EXPECT_EQ(Run(1, 0, 0, false, 1), "Lee, Ann, Bob");
}

TEST_F(Expand, TheNameCacheAndTheCollectedAddresses) {
  // One block holds three areas: the names, then the addresses in slots of the same size and
  // order, and the collected text from byte 3300 on. Name i starts at i * kNameCacheEntrySize, its
  // address kNameCacheEntries slots later. The zero fill makes each slot an empty string.
  std::vector<char> space(3300 + kCollectedAddressSize, 0);
  s->SetKRNameSpace(space.data());
  std::strcpy(space.data(), "Carol Ng/Acme");
  // This address differs from Carol's in the directory, so its appearance proves that the cache
  // was used and not a lookup.
  std::strcpy(space.data() + kNameCacheEntries * kNameCacheEntrySize, "carol.cached@acme.example");
  s->globals->nameSpaceCount = 1;
  Names({"Team Two"});
  // The two runs share the cache. The first adds Bob, and the second must find him there, so the
  // count after both is 2 and not 3.
  for (bool file : {false, true}) {
    const std::string out = Run(1, 1, 0, file);
    EXPECT_NE(out.find("carol.cached@acme.example"), std::string::npos) << out;
    EXPECT_EQ(out.find("carol.cached"), out.rfind("carol.cached")) << out;
    EXPECT_EQ(out.find("carol@acme.example"), std::string::npos) << out;
  }
  // Persons looked up join the cache (by the name looked up), and from it they come again.
  EXPECT_EQ(s->globals->nameSpaceCount, 2);
  EXPECT_STREQ(space.data() + kNameCacheEntrySize, "Bob Stone/Acme");
  EXPECT_STREQ(space.data() + (kNameCacheEntries + 1) * kNameCacheEntrySize, "bob@acme.example");
  // A name written otherwise than given joins the collected blind-copy text.
  char out[256];
  int written = 0;
  EXPECT_EQ(FormatAddressList(s.get(), nullptr, "$Users", "Ann Lee <ann@acme.example>", "", out,
                              sizeof out, 1, 0, 0, 1, "To", nullptr, 0, &written, nullptr),
            NOERROR);
  EXPECT_STREQ(out, "To: ann@acme.example\r\n");
  // Each collected address is written with a comma before it, the first one too.
  EXPECT_STREQ(space.data() + 3300, ",ann@acme.example");
  s->ClearKRNameSpace();
  EXPECT_STREQ(space.data() + 3300, "");
  // The session works on the memory of the local vector, so it is detached before the vector goes.
  // The clearing above only empties the text.
  s->UnsetKRNameSpace();
}

TEST_F(Expand, OneNameAndTheDomain) {
  char out[256];
  int written = 0;
  // A group reports a status of its own, so a caller can tell an expansion from a plain address.
  // Without a label the list starts with a blank.
  EXPECT_EQ(FormatAddressList(s.get(), nullptr, "$Users", "Sales", "InternetAddress", out, sizeof out,
                              1, 0, 0, 0, nullptr, nullptr, 0, &written, nullptr),
            kGroupExpanded);
  EXPECT_STREQ(out, " ann@acme.example,carol@acme.example,bob@acme.example,partner@other.example");
  written = 0;
  // A name that is not found is still written as given, so the text is usable although the status
  // is an error.
  EXPECT_EQ(FormatAddressList(s.get(), nullptr, "$Users", "Nobody", "", out, sizeof out, 1, 0, 0, 0,
                              nullptr, nullptr, 0, &written, nullptr),
            ERR_NOT_FOUND);
  EXPECT_STREQ(out, " Nobody");
  written = 0;
  // The address has 16 characters and the buffer takes 10 bytes, so the call must fail and not
  // give a shortened address.
  EXPECT_EQ(FormatAddressList(s.get(), nullptr, "$Users", "Ann Lee", "", out, 10, 1, 0, 0, 0, nullptr,
                              nullptr, 0, &written, nullptr),
            ERR_FAILURE);
  written = 0;
  EXPECT_EQ(FormatAddressList(s.get(), nullptr, "$Users", "CN=Bob Stone/O=Acme", "", out, sizeof out, 0,
                              1, 0, 0, nullptr, nullptr, 0, &written, nullptr),
            NOERROR);
  EXPECT_STREQ(out, "bob@acme.example");

  char domain[64] = "untouched";
  EXPECT_EQ(GetSMTPDomain(domain, sizeof domain), 1);
  EXPECT_STREQ(domain, "acme.example");
  folder_.SetIni("KitType=1\nMailServer=Hub/Acme\n");
  // Five bytes hold four characters and the terminator. Unlike an address, a domain that is too
  // long is cut and the call still reports 1.
  EXPECT_EQ(GetSMTPDomain(domain, 5), 1);
  EXPECT_STREQ(domain, "acme");
  // A mail server is named but has no document in the directory, which is an error. With no mail
  // server named at all, as in the next case, the result is 0 and the buffer stays as it was.
  folder_.SetIni("KitType=1\nMailServer=Elsewhere\n");
  EXPECT_EQ(GetSMTPDomain(domain, sizeof domain), ERR_NOT_FOUND);
  folder_.SetIni("KitType=1\n");
  std::strcpy(domain, "untouched");
  EXPECT_EQ(GetSMTPDomain(domain, sizeof domain), 0);
  EXPECT_STREQ(domain, "untouched");
}

TEST_F(Expand, TheCommand) {
  const char* bin = std::getenv("TOLVA_BIN");
  // Runs the program through the shell with this test's settings file and returns its exit code,
  // or -1 when it did not end normally. The arguments go in as they are, so names with blanks need
  // their own quotes. Messages on the error stream are dropped, so only the result is compared.
  auto run = [&](const std::string& args, std::string* out) {
    out->clear();
    const int st = tolva_test::RunCommand("{ NOTES_INI='" + folder_.ini() + "' '" +
                                              std::string(bin ? bin : "tolva") + "' mail expand " +
                                              args + " 2>/dev/null; }",
                                          out);
    return st >= 0 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  };
  std::string out;
  // Ann comes twice: once by name and once through Sales. Repeats are removed within the expansion
  // of a group, not between the names given.
  ASSERT_EQ(run("names.nsf 'CN=Ann Lee/O=Acme' Sales", &out), 0);
  EXPECT_EQ(out, "To: ann@acme.example,ann@acme.example,carol@acme.example,bob@acme.example,"
                 "partner@other.example\n");
  ASSERT_EQ(run("names.nsf 'Team Two' --log", &out), 0);
  EXPECT_EQ(out, "To: carol@acme.example, Expanded: Team_Two@acme.example\n"
                 "To: bob@acme.example, Expanded: Team_Two@acme.example\n\n");
  ASSERT_EQ(run("names.nsf 'CN=Ann Lee/O=Acme' --mode 0", &out), 0);
  EXPECT_EQ(out, "To: ann@acme.example\n");  // abbreviated, then found as a flat name
  // A missing name and an invalid mode are usage errors with exit code 2. A database that cannot
  // be opened is a failure at work and gives 1.
  EXPECT_EQ(run("names.nsf", &out), 2);
  EXPECT_EQ(run("names.nsf x --mode 3", &out), 2);
  EXPECT_EQ(run("missing.nsf x", &out), 1);
}

}  // namespace
