// The session's properties, property-table look-up, GetProperty and the name-space buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/notes.h"
#include "session/properties.h"
#include "session/session.h"
#include "support/session_test.h"

namespace {

using SessionProperties = tolva_test::SessionTest;

// Names match without regard to case, so three spellings read the same row. A text row, an unknown
// name and a null name all read as 0, which a caller cannot tell from a stored zero.
TEST_F(SessionProperties, Numbers) {
  EXPECT_DOUBLE_EQ(s->GetPropertyNumber("Version"), 5.75);
  EXPECT_DOUBLE_EQ(s->GetPropertyNumber("version"), 5.75);
  EXPECT_DOUBLE_EQ(s->GetPropertyNumber("VERSION"), 5.75);
  // This row reads as a thousandth of the version: 5.75 / 1000 = 0.00575.
  EXPECT_DOUBLE_EQ(s->GetPropertyNumber("CompiledVersion"), 0.00575);
  EXPECT_EQ(s->GetPropertyNumber("SystemDefinedFaces"), 0) << "a text row";
  EXPECT_EQ(s->GetPropertyNumber("Nothing"), 0);
  EXPECT_EQ(s->GetPropertyNumber(nullptr), 0);
}

// Both buffers start with old text, so finding them empty proves that the call wrote to them. An
// unknown name empties the caller's buffer as well, and neither look-up shows a message.
TEST_F(SessionProperties, Texts) {
  char dest[100];
  std::strcpy(dest, "junk");
  std::strcpy(s->returnBuffer, "old");
  s->returnLength = 3;
  EXPECT_EQ(s->GetPropertyText("SystemDefinedFaces", dest, 100), 0);
  EXPECT_STREQ(dest, "");
  EXPECT_EQ(s->returnBuffer[0], 0) << "the row's slot is emptied";
  EXPECT_EQ(s->returnLength, 0);
  std::strcpy(dest, "junk");
  EXPECT_EQ(s->GetPropertyText("Unknown", dest, 100), 0);
  EXPECT_STREQ(dest, "");
  EXPECT_TRUE(nrt_test::Messages().empty());
}

TEST_F(SessionProperties, SettersRefuseReadOnlyRows) {
  EXPECT_EQ(s->SetPropertyNumber("Version", 6), 0);
  EXPECT_STREQ(s->returnBuffer, "Quarn: Unable to set read-only property 'Version'");
  // The message below spells the name as the table does, CompiledVersion, and not as the caller
  // typed it.
  EXPECT_EQ(s->SetPropertyText("compiledversion", "1", 1), 0);
  // An unknown name also gives 0 but shows nothing, which is why the message list holds two
  // entries after four refused calls.
  EXPECT_EQ(s->SetPropertyNumber("Unknown", 1), 0);
  EXPECT_EQ(s->SetPropertyText("Unknown", "x", 1), 0);
  EXPECT_EQ(nrt_test::Messages(),
            (std::vector<std::string>{
                "Quarn: Unable to set read-only property 'Version'",
                "Quarn: Unable to set read-only property 'CompiledVersion'"}));
  // Without a value, a property string is accepted (the session has nothing settable).
  EXPECT_EQ(s->SetPropertyText("Version=6 Other=1", nullptr, 0), 1);
  // The null-value form needs a name with an equals sign. A bare name is refused, and the string
  // accepted above changed nothing, as the next check shows.
  EXPECT_EQ(s->SetPropertyText("Version", nullptr, 0), 0);
  EXPECT_DOUBLE_EQ(s->GetPropertyNumber("Version"), 5.75);
}

TEST_F(SessionProperties, TableLookUp) {
  const PropertyAccessDef* row = FindPropertyRow(kSessionProperties, "systemdefinedfaces");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->propertyId, 1701);
  EXPECT_EQ(row->dataType, kPropertyTypeText);
  EXPECT_EQ(row->returnKind, 0);
  // Names must match in full, so a prefix of Version finds no row.
  EXPECT_EQ(FindPropertyRow(kSessionProperties, "Versio"), nullptr);
  EXPECT_EQ(FindPropertyRow(nullptr, "Version"), nullptr);

  // A table without its terminating row is never read past row 999.
  std::vector<PropertyAccessDef> big(1002, PropertyAccessDef{"Row", 0x0300, 0, 1, 0, 0, 0, 0, 1});
  // Index 1000 is one past the last row looked at, so this name stays unseen. The same name at
  // index 999 is found.
  big[1000].name = "Late";
  big[1001].name = nullptr;
  EXPECT_EQ(FindPropertyRow(big.data(), "Late"), nullptr);
  big[999].name = "Late";
  EXPECT_EQ(FindPropertyRow(big.data(), "late"), &big[999]);
  // Rows 0 to 998 share this name, and the first of them wins.
  EXPECT_EQ(FindPropertyRow(big.data(), "row"), &big[0]);
}

TEST_F(SessionProperties, GetPropertyReadsAPropertyString) {
  const char* props = "Format=HTML Title='A B' Empty= Last=z";
  // The value is placed in returnBuffer, so the next call may overwrite it. Check or copy it
  // before asking again.
  char* v = s->GetProperty(props, "Title");
  ASSERT_EQ(v, s->returnBuffer);
  EXPECT_STREQ(v, "A B");
  // A name that is present without a value gives an empty string, while a missing name gives null.
  v = s->GetProperty(props, "empty");
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v, "");
  EXPECT_EQ(s->GetProperty(props, "Missing"), nullptr);
  EXPECT_EQ(s->GetProperty(props, "Two words"), nullptr);
  EXPECT_EQ(s->GetProperty(props, ""), nullptr);
  // A name of 60 characters still works as a look-up key.
  std::string name60(60, 'N'), name61(61, 'N');
  std::string longProps = name60 + "=ok";
  EXPECT_STREQ(s->GetProperty(longProps.c_str(), name60.c_str()), "ok");
  EXPECT_EQ(s->GetProperty(longProps.c_str(), name61.c_str()), nullptr);
  EXPECT_EQ(s->GetProperty(nullptr, "Title"), nullptr);
}

TEST_F(SessionProperties, NameSpaceBuffer) {
  // The second area starts 3300 bytes in and has 4096 bytes here. ClearKRNameSpace zeroes all
  // 7396, so the caller must lend at least that much.
  std::vector<char> buffer(3300 + 4096, 'x');
  s->globals->nameSpaceCount = 5;
  s->SetKRNameSpace(buffer.data());
  EXPECT_EQ(s->globals->nameSpaceBuffer, buffer.data());
  EXPECT_EQ(s->globals->nameSpaceSecond, buffer.data() + 3300);
  EXPECT_EQ(s->globals->nameSpaceCount, 0);
  s->globals->nameSpaceCount = 3;
  // The count is reset to 0 even when no new buffer is given.
  s->SetKRNameSpace(nullptr);
  EXPECT_EQ(s->globals->nameSpaceBuffer, buffer.data()) << "a null buffer keeps the old one";
  EXPECT_EQ(s->globals->nameSpaceCount, 0);

  s->globals->nameSpaceCount = 2;
  s->ClearKRNameSpace();
  EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0), long(buffer.size()));
  EXPECT_EQ(s->globals->nameSpaceCount, 0);

  std::strcpy(s->globals->nameSpaceText, "ns");
  // Unsetting only drops the pointers and the text. The vector still owns the memory.
  s->UnsetKRNameSpace();
  EXPECT_EQ(s->globals->nameSpaceBuffer, nullptr);
  EXPECT_EQ(s->globals->nameSpaceSecond, nullptr);
  EXPECT_EQ(s->globals->nameSpaceText[0], 0);
  s->ClearKRNameSpace();  // nothing lent: nothing touched
}

}  // namespace
