// Field actions: fields removed by name pattern, a field written again by the field builder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chunk/whole_chunk.h"
#include "engine/fixture_item.h"

namespace engine_test {
namespace {

using namespace tolva_test;

// Builds small rich-text bodies from hand-laid records, runs a field action on the chunk and reads
// the item's records back to see what is left. The record builders write lengths and fonts at
// fixed offsets and append the variable text last, which the readers in the fixture rely on.
// RemoveFields alters the item, so the removal test lays down its shared body again wherever it
// needs all three fields back. The modify test goes through AlterRichText and also checks the text
// left in the session's return buffer.
constexpr WORD kField = 0xFF8A, kExtField = 0xFFB0, kExt2Field = 0xFFFE, kControl = 0xFFF7,
               kIdName = 0xFF7A, kEvent = 0xFFF9, kBlobPart = 0xFFDC;

// The name follows the 36 fixed bytes directly, with its length in word 30: "Subject" stores 7 and
// fills bytes 36 to 42.
CdRecord NamedField(const std::string& name, DWORD font = FontId(1, 0, 0, 10)) {
  CdRecord r(kField);
  r.SizeTo(36).SetWord(6, 1280).SetDword(18, font).SetWord(30, static_cast<WORD>(name.size()));
  r.AddText(name);
  return r;
}
CdRecord ExtField() { return CdRecord(kExtField).SizeTo(24); }
CdRecord Ext2Field() { return CdRecord(kExt2Field).SizeTo(80); }
CdRecord Control() { return CdRecord(kControl).SizeTo(36); }
CdRecord JavaScriptEvent(WORD type) {
  return CdRecord(kEvent).SizeTo(32).SetWord(8, type).SetWord(10, 4).SetDword(12, 8);
}
// Word 4 repeats the event's signature and word 6 holds the code length, 8 for "alert(1)". The
// tests place this record directly after its event.
CdRecord CodePart(const std::string& code) {
  CdRecord r(kBlobPart);
  r.SizeTo(18).SetWord(4, kEvent).SetWord(6, static_cast<WORD>(code.size())).SetWord(8, 20000);
  r.AddText(code);
  return r;
}
CdRecord IdName(const std::string& id) {
  CdRecord r(kIdName);
  r.SizeTo(26).SetWord(4, static_cast<WORD>(id.size()));
  r.AddText(id);
  return r;
}

class Fields : public WholeChunkTest {
 protected:
  // Three surroundings for a field: Subject in a field bracket with both extension records,
  // MySubject with one extension and no bracket, Other in a control's bracket.
  void Form() {
    Body({CdPabDefinition(1, 82), CdPabReference(1), CdParagraph(), CdText("Subject: "),
          Bracket(sig::kBegin, kField), Ext2Field(), ExtField(), NamedField("Subject"),
          Bracket(sig::kEnd, kField), CdText(" Mine: "), ExtField(), NamedField("MySubject"),
          CdText(" Other: "), Bracket(sig::kBegin, kControl), Control(), ExtField(),
          NamedField("Other"), Bracket(sig::kEnd, kControl), CdText(".")});
  }
  std::vector<std::string> FieldNames() {
    std::vector<std::string> out;
    // The name starts after the fixed part plus the three lengths in words 22, 24 and 28, and runs
    // to the end of the record. The sum must stay within the record, or the iterator range is
    // invalid.
    for (const Rec& r : NoteRecords(item))
      if (r.signature == kField)
        out.emplace_back(r.bytes.begin() + 36 + WordAt(r.bytes.data(), 22) +
                             WordAt(r.bytes.data(), 24) + WordAt(r.bytes.data(), 28),
                         r.bytes.end());
    return out;
  }
  // Counts begins and ends together, so one complete pair gives 2; pairing itself is not checked
  // here.
  int Brackets() {
    int n = 0;
    for (const Rec& r : NoteRecords(item))
      n += (r.signature == sig::kBegin || r.signature == sig::kEnd);
    return n;
  }
};

TEST_F(Fields, RemoveFieldsByPattern) {
  Form();
  // The pattern must cover the whole name: Subject goes, MySubject stays.
  EXPECT_EQ(chunk->RemoveFields("Sub*", 0), 0);
  EXPECT_EQ(FieldNames(), (std::vector<std::string>{"MySubject", "Other"}));
  EXPECT_EQ(Count(kExt2Field), 0);
  // The extensions of MySubject and Other remain; the one in Subject's bracket went with its
  // field.
  EXPECT_EQ(Count(kExtField), 2);
  EXPECT_EQ(Brackets(), 2);  // the control's bracket
  EXPECT_EQ(AllText(), "Subject:  Mine:  Other: .");
  ExpectSound(item);
  // Works on what the first call left, so only MySubject remains afterwards.
  EXPECT_EQ(chunk->RemoveFields("other", 0), 0);  // names without regard to case
  EXPECT_EQ(FieldNames(), (std::vector<std::string>{"MySubject"}));
  // Counts cannot be negative, so a sum of 0 means that each one is 0.
  EXPECT_EQ(Count(kControl) + Brackets(), 0);
  ExpectSound(item);

  // No pattern: every field with everything around it.
  Form();
  EXPECT_EQ(chunk->RemoveFields(nullptr, 0), 0);
  EXPECT_EQ(Count(kField) + Count(kExtField) + Count(kExt2Field) + Count(kControl) + Brackets(),
            0);
  EXPECT_EQ(AllText(), "Subject:  Mine:  Other: .");
  ExpectSound(item);
  // A pattern that names no field changes nothing.
  Form();
  const std::string before = AllBytes();
  EXPECT_EQ(chunk->RemoveFields("Nothing", 0), 0);
  EXPECT_EQ(AllBytes(), before);
}

TEST_F(Fields, UserModifyFieldWritesTheFieldAgain) {
  const DWORD plain = FontId(1, 0, 0, 10);
  // The ID record stands behind the event and its code here, so the order expected below also
  // shows that it moves up next to the field.
  Body({CdPabDefinition(1, 82), CdPabReference(1), CdParagraph(), CdText("Subject: "),
        Bracket(sig::kBegin, kField), ExtField(), NamedField("Subject", plain),
        JavaScriptEvent(1), CodePart("alert(1)"), IdName("subj"), Bracket(sig::kEnd, kField),
        CdText(" "), NamedField("Other", plain), JavaScriptEvent(30), CodePart("x()")});
  chunk->AlterRichText(2416, 0, 0, 0, 0, "Subj*", "Font=Bold", nullptr, nullptr);
  EXPECT_EQ(chunk->Status, 0);
  EXPECT_STREQ(session->returnBuffer, "JavaScript:OnClick:alert(1)");
  EXPECT_EQ(FieldNames(), (std::vector<std::string>{"Subject", "Other"}));
  std::vector<WORD> order;
  for (const Rec& r : NoteRecords(item)) {
    if (r.signature == kField) {
      // The name ends the record, so the last byte tells Subject ('t') from Other ('r').
      const bool subject = r.bytes.back() == 't';
      // Checks both directions: Subject's font must differ from the plain one and Other's must
      // still equal it.
      EXPECT_EQ(DwordAt(r.bytes.data(), 18) != plain, subject);  // only Subject turned bold
    }
    if (r.signature == kExtField || r.signature == kField || r.signature == kIdName ||
        r.signature == kEvent)
      order.push_back(r.signature);
  }
  // The rebuilt group: its extension, the field, its ID record; the events stay where they were.
  EXPECT_EQ(order, (std::vector<WORD>{kExtField, kField, kIdName, kEvent, kField, kEvent}));
  EXPECT_EQ(Count(kIdName), 1);
  EXPECT_EQ(Brackets(), 2);
  ExpectSound(item);

  // An event type outside the names is UNDEFINED_EVENT.
  chunk->AlterRichText(2416, 0, 0, 0, 0, "Other", nullptr, nullptr, nullptr);
  EXPECT_EQ(chunk->Status, 0);
  EXPECT_STREQ(session->returnBuffer, "JavaScript:UNDEFINED_EVENT:x()");
  EXPECT_EQ(FieldNames(), (std::vector<std::string>{"Subject", "Other"}));
  ExpectSound(item);
}

}  // namespace
}  // namespace engine_test
