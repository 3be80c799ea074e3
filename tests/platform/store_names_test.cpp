// The directory and hierarchical names, and the roles answered "not supported".
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

#include "support/store_support.h"
#include "support/test_env.h"

namespace {

// Checks how names are written, looked up and answered, in three separate parts. Name forms are
// converted from a table of inputs and need no database. The look-up test saves a small directory,
// closes the block that holds its handles, then queries it by view and name and reads each result
// through a locked memory handle. Later steps of that test rewrite the ini text, so their order
// matters: each expectation holds for the setting last written. The last test calls the agent,
// signing, library-loading and OLE entry points and expects a refusal, except for OLE deletion,
// which does real work.
class StoreNames : public tolva_test::PlatformTest {};

TEST(StoreNameForms, CanonicalAndAbbreviated) {
  struct Case {
    const char* in;
    const char* canonical;
    const char* abbreviated;
  } cases[] = {
      {"John Smith/Acme", "CN=John Smith/O=Acme", "John Smith/Acme"},
      {"John Smith/Sales/East/Acme", "CN=John Smith/OU=Sales/OU=East/O=Acme", "John Smith/Sales/East/Acme"},
      {"Ann Lee/Acme/US", "CN=Ann Lee/O=Acme/C=US", "Ann Lee/Acme/US"},
      {"CN=Ann Lee/OU=Ops/O=Acme", "CN=Ann Lee/OU=Ops/O=Acme", "Ann Lee/Ops/Acme"},
      {"flat name", "flat name", "flat name"},
      {"a@b.example", "a@b.example", "a@b.example"},
  };
  for (const auto& c : cases) {
    char out[MAXUSERNAME];
    WORD len = 0;
    // The assertion stops the test on a failure, so the uninitialised buffer is not compared
    // afterwards.
    ASSERT_EQ(DNCanonicalize(0, nullptr, c.in, out, sizeof out, &len), NOERROR) << c.in;
    EXPECT_STREQ(out, c.canonical);
    EXPECT_EQ(len, std::strlen(c.canonical));
    ASSERT_EQ(DNAbbreviate(0, nullptr, c.in, out, sizeof out, &len), NOERROR) << c.in;
    EXPECT_STREQ(out, c.abbreviated);
  }
  // Eight bytes hold seven characters and the NUL, so "CN=John Smith/O=Acme" is cut to "CN=John".
  // The call reports ERR_NOT_FIT but still leaves a terminated prefix.
  char small[8];
  WORD len = 0;
  EXPECT_EQ(DNCanonicalize(0, nullptr, "John Smith/Acme", small, sizeof small, &len), ERR_NOT_FIT);
  EXPECT_STREQ(small, "CN=John");
}

TEST_F(StoreNames, DirectoryLookUpsAndTheUserName) {
  {
    auto db = tolva_test::CreateDb("names.nsf");
    // Saves the note before returning it. An empty name list or a null mail leaves that item out
    // altogether rather than storing it empty.
    auto person = [&](const char* form, std::vector<const char*> full, const char* mail) {
      auto n = tolva_test::NewNote(db);
      NSFItemSetText(n, "Form", form, MAXWORD);
      for (const char* f : full) NSFItemAppendTextList(n, "FullName", f, MAXWORD, TRUE);
      if (mail) NSFItemSetText(n, "InternetAddress", mail, MAXWORD);
      EXPECT_EQ(NSFNoteUpdate(n, 0), NOERROR);
      return n;
    };
    person("Person", {"CN=Ann Lee/O=Acme", "Ann"}, "ann@acme.example");
    auto group = person("Group", {}, nullptr);
    // The lambda has already saved this note with its Form alone, so the list name and members
    // reach the file only through the second update below.
    NSFItemSetText(group, "ListName", "Sales Team", MAXWORD);
    NSFItemAppendTextList(group, "Members", "CN=Ann Lee/O=Acme", MAXWORD, TRUE);
    NSFItemAppendTextList(group, "Members", "bob@acme.example", MAXWORD, TRUE);
    ASSERT_EQ(NSFNoteUpdate(group, 0), NOERROR);
    // A decoy with a full name and an address: only its Form can keep it out of the results.
    person("Memo", {"CN=Not A Person/O=Acme"}, "memo@acme.example");
    auto server = tolva_test::NewNote(db);
    NSFItemSetText(server, "Form", "Server", MAXWORD);
    NSFItemSetText(server, "ServerName", "CN=Hub/O=Acme", MAXWORD);
    NSFItemSetText(server, "SMTPFullHostDomain", "acme.example", MAXWORD);
    ASSERT_EQ(NSFNoteUpdate(server, 0), NOERROR);
  }
  // Item names are packed one after another with a NUL between them, so the count is passed
  // separately. Results are indexed in this order: 0 is Form, 1 InternetAddress, 2 Members.
  const char items[] = "Form\0InternetAddress\0Members";
  struct Case {
    const char* view;
    const char* name;
    STATUS status;
    const char* form;
    const char* mail;
  } cases[] = {
      {"$Users", "ann lee/acme", NOERROR, "Person", "ann@acme.example"},
      {"$Users", "cn=ann lee/o=acme", NOERROR, "Person", "ann@acme.example"},
      {"$Users", "ANN@ACME.EXAMPLE", NOERROR, "Person", "ann@acme.example"},
      {"$Users", "sales team", NOERROR, "Group", ""},
      {"$Users", "Not A Person/Acme", ERR_NOT_FOUND, "", ""},  // its Form is no person
      {"$Users", "Nobody", ERR_NOT_FOUND, "", ""},
      {"$Nope", "Ann", ERR_NOT_FOUND, "", ""},
  };
  for (const auto& c : cases) {
    DHANDLE result = 0;
    ASSERT_EQ(NAMELookup(nullptr, c.view, c.name, items, 3, &result), c.status) << c.name;
    // A failed look-up has no result to lock or free.
    if (c.status) continue;
    const void* p = OSLockObject(result);
    char buf[64];
    NAMELookupGetText(p, 0, 0, buf, sizeof buf);
    EXPECT_STREQ(buf, c.form);
    NAMELookupGetText(p, 1, 0, buf, sizeof buf);
    // The buffer still holds the Form text here. For the group, which has no address, an empty
    // string therefore shows that the call wrote to the buffer.
    EXPECT_STREQ(buf, c.mail);
    if (std::strcmp(c.form, "Group") == 0) {
      // Value indexes count from zero, so 1 is the second member added.
      NAMELookupGetText(p, 2, 1, buf, sizeof buf);
      EXPECT_STREQ(buf, "bob@acme.example");
    }
    WORD type = 1;
    // Three items were asked for, so index 3 is the first one out of range.
    EXPECT_EQ(NAMELookupGetItem(p, 3, &type, nullptr, nullptr), ERR_BAD_ARG);
    OSUnlockObject(result);
    OSMemFree(result);
  }
  DHANDLE result = 0;
  // An empty server name is accepted like the null one above, and the abbreviated lower-case name
  // finds the stored "CN=Hub/O=Acme".
  ASSERT_EQ(NAMELookup("", "($ServersLookup)", "hub/acme", "SMTPFullHostDomain", 1, &result), NOERROR);
  char domain[64];
  NAMELookupGetText(OSLockObject(result), 0, 0, domain, sizeof domain);
  // The text was copied into the local buffer, so it can be compared after the memory is gone.
  OSUnlockObject(result);
  OSMemFree(result);
  EXPECT_STREQ(domain, "acme.example");
  // "Ann" is a stored full name, so the server name is what makes this fail.
  EXPECT_EQ(NAMELookup("Remote/Other", "$Users", "Ann", items, 1, &result), ERR_SERVER);

  folder_.SetIni("UserName=CN=Tester/O=Acme\n");
  char user[MAXUSERNAME];
  ASSERT_EQ(SECKFMGetUserName(user), NOERROR);
  EXPECT_STREQ(user, "CN=Tester/O=Acme");
  folder_.SetIni("");
  ASSERT_EQ(SECKFMGetUserName(user), NOERROR);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; the
  // rest of the default name is left open.
  EXPECT_EQ(std::string(user).rfind("CN=", 0), 0u);
  // Without a directory nothing is found.
  folder_.SetIni("NAMES=missing.nsf\n");
  EXPECT_EQ(NAMELookup(nullptr, "$Users", "Ann", items, 1, &result), ERR_NOT_FOUND);
  // A directory setting that names a folder finds nothing either (and must not crash).
  ASSERT_EQ(mkdir((folder_.data() + "/dirs").c_str(), 0755), 0);
  folder_.SetIni("NAMES=dirs\n");
  EXPECT_EQ(NAMELookup(nullptr, "$Users", "Ann", items, 1, &result), ERR_NOT_FOUND);
  // The variable last held the freed server result, so zero shows that a failed look-up clears it.
  EXPECT_EQ(result, 0u);
}

TEST_F(StoreNames, RolesWithoutACounterpartAnswerNotSupported) {
  auto db = tolva_test::CreateDb("ole.nsf");
  auto n = tolva_test::NewNote(db);
  DHANDLE h = 1;
  // Both outputs start out non-zero, so the checks below prove that the refused calls reset them.
  void* entry = &h;
  EXPECT_EQ(AgentOpen(db, 4, &h), ERR_NOT_SUPPORTED);
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(AgentRun(1, 1, 0, 0), ERR_NOT_SUPPORTED);
  EXPECT_EQ(SECSignBlock("x", 1, 0, 0, &h, nullptr), ERR_NOT_SUPPORTED);
  EXPECT_EQ(OSLoadLibrary("filter.so", 0, &h, &entry), ERR_NOT_SUPPORTED);
  EXPECT_EQ(entry, nullptr);
  EXPECT_EQ(NSFNoteExtractOLE2Object(n, "obj", "/tmp/x", nullptr, TRUE, 0), ERR_NOT_SUPPORTED);
  EXPECT_EQ(NSFNoteAttachOLE2Object(n, "/tmp/x", "obj", TRUE, "d", "Body", nullptr, 0, 0, 0, 0), ERR_NOT_SUPPORTED);
  // Deleting an OLE object removes its $FILE and its object information, and is no error
  // when there is nothing to remove.
  const std::string file = folder_.Path("storage.bin");
  tolva_test::WriteFile(file, "object storage");
  ASSERT_EQ(NSFNoteAttachFile(n, "$FILE", 5, file.c_str(), "EXTOBJ001", 0), NOERROR);
  // Both attachments share the item name $FILE and differ only in file name, which the deletion
  // must go by.
  ASSERT_EQ(NSFNoteAttachFile(n, "$FILE", 5, file.c_str(), "other.bin", 0), NOERROR);
  tolva_test::Bytes info;
  tolva_test::AddWord(info, 0x00C1);  // any type word: only stored
  // Keeps the type word and adds 48 zero bytes, which must exist before the length byte at offset
  // 6 is set. The nine name characters follow, 59 bytes in all.
  info.resize(2 + 48, 0);
  info[2 + 4] = 9;  // name length
  for (char c : std::string("EXTOBJ001")) info.push_back(uint8_t(c));
  ASSERT_EQ(tolva_test::AppendRaw(n, "$OLEOBJINFO", 0, info), NOERROR);
  ASSERT_EQ(NSFItemSetText(n, "Other", "kept", MAXWORD), NOERROR);
  EXPECT_EQ(NSFNoteDeleteOLE2Object(n, "EXTOBJ001", TRUE, 0, 0), NOERROR);
  EXPECT_FALSE(NSFItemIsPresent(n, "$OLEOBJINFO", 0));
  EXPECT_TRUE(NSFItemIsPresent(n, "Other", 0));
  EXPECT_EQ(tolva_test::ItemValues(n, "$FILE").size(), 1u) << "only the object's own attachment goes";
  EXPECT_EQ(NSFNoteDeleteOLE2Object(n, "EXTOBJ001", TRUE, 0, 0), NOERROR);
  // Having nothing to remove is accepted, but a zero note handle is still an error.
  EXPECT_EQ(NSFNoteDeleteOLE2Object(0, "EXTOBJ001", TRUE, 0, 0), ERR_HANDLE);
}

}  // namespace
