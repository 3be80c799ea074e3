// Hotspot, link and label properties through the chunk's property table: read from the first
// record that fits, set on every one (or the first), and read back by a new item after Save.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "records/le.h"

namespace engine_test {
namespace {

using namespace tolva_test;

constexpr WORD kV4Hotspot = 0xFFAD, kHotspot = 0xFFA9, kBar = 0xFFAC, kAnchor = 0xFFCB,
               kButton = 0xFFAB, kFrame = 0xFFF2, kDoclink = 0xFF92;

CdRecord Bar(const std::string& title) {
  CdRecord r(kBar);
  r.AddDword(0x04000000 | (1u << 28)).AddDword(FontId()).AddWord(0).AddText(title, true);
  return r;
}
CdRecord Anchor(const std::string& text) {
  CdRecord r(kAnchor);
  r.AddWord(static_cast<WORD>(text.size())).AddDword(0).AddText(text, true);
  return r;
}
CdRecord Button(const std::string& label) {
  CdRecord r(kButton);
  r.AddZeros(12).AddText(label);
  return r;
}
CdRecord Doclink() {
  CdRecord r(kDoclink);
  for (BYTE b = 1; b <= 8; ++b) r.AddByte(b);  // replica id
  for (int i = 0; i < 16; ++i) r.AddByte(static_cast<BYTE>(0x10 + i));  // view UNID
  for (int i = 0; i < 16; ++i) r.AddByte(static_cast<BYTE>(0x20 + i));  // note UNID
  r.AddText("comment", true).AddText("server", true).AddText("anchor", true);
  return r;
}
CdRecord Begin(WORD bracketed) {
  CdRecord r(221);
  r.AddWord(0).AddWord(bracketed);
  return r;
}
CdRecord End(WORD bracketed) {
  CdRecord r(222);
  r.AddWord(0).AddWord(bracketed);
  return r;
}

// Started as a child of the round-trip test (RunSelf): a new session reads the labels of the
// note named by the environment, writes them one a line, and the process ends before any test.
int ChildMain() {
  const char* ini = std::getenv("TOLVA_LABEL_CHILD_INI");
  if (!ini) return 0;
  const char* note = std::getenv("TOLVA_LABEL_CHILD_NOTE");
  const char* out = std::getenv("TOLVA_LABEL_CHILD_OUT");
  if (!note || !out) _exit(2);
  NotesInit(ini);
  std::ostringstream lines;
  {
    LSXLsiSession session;
    TolvaRTItem item(&session);
    if (item.Connect("", "engine.nsf", NOTEID(std::atol(note)), "Body", 0, nullptr) != 0) _exit(3);
    std::unique_ptr<TolvaRTChunk> whole(item.DefineChunk("Everything"));
    char buffer[4096];
    for (const char* name : {"SectionTitle", "AnchorText", "ButtonText", "HotspotBorder",
                             "ActionFormula", "TargetFrame"}) {
      whole->GetPropertyText(name, buffer, sizeof buffer);
      lines << name << "=" << buffer << "\n";
    }
    session.returnLength = 0;
    whole->AlterRichText(5, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    lines << "Popup=" << std::string(session.returnBuffer, session.returnLength) << "\n";
  }
  NotesTerm();
  std::ofstream(out, std::ios::binary) << lines.str();
  _exit(0);
}
const int kChild = ChildMain();

class HotspotProperties : public EngineTest {
 protected:
  std::unique_ptr<TolvaRTChunk> Chunk(TolvaRTItem* item, const char* definition) {
    std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk(definition));
    EXPECT_NE(chunk, nullptr) << definition;
    return chunk;
  }
  std::string Get(TolvaRTChunk* chunk, const char* name) {
    char buffer[4096];
    chunk->GetPropertyText(name, buffer, sizeof buffer);
    return buffer;
  }
  // Saves the note and reads the property through a new item on it.
  std::string Reread(TolvaRTItem* item, NOTEID id, const char* definition, const char* name) {
    EXPECT_EQ(NSFNoteUpdate(item->hNote, 0), NOERROR);
    TolvaRTItem* fresh = Connect(id);
    return Get(Chunk(fresh, definition).get(), name);
  }
  NOTEID Labelled() {
    return AddBody({CdPabDefinition(1, 82), CdPabReference(1), CdText("a"),
                    Begin(kV4Hotspot), CdHotspotBegin(1, 0, "first popup", kV4Hotspot),
                    CdText("p1"), CdHotspotEnd(174), End(0xAE),
                    Begin(kV4Hotspot), CdHotspotBegin(22, 0, "second", kV4Hotspot),
                    CdText("p2"), CdHotspotEnd(174), End(0xAE),
                    Begin(kV4Hotspot), CdHotspotBegin(4, 0, std::string("a.txt\0orig.txt", 14), kV4Hotspot),
                    CdText("file"), CdHotspotEnd(174), End(0xAE),
                    CdHotspotBegin(11, 0x1000, "https://example.org/x", kHotspot), CdText("url"),
                    CdHotspotEnd(170),
                    Anchor("top"), Button("Press"), Doclink(), CdText("b"),
                    Begin(kBar), Bar("Old title"), End(kBar), CdText("c")});
  }
};

TEST_F(HotspotProperties, ReadsTheFirstThatFits) {
  TolvaRTItem* item = Connect(Labelled());
  auto whole = Chunk(item, "Everything");
  EXPECT_EQ(Get(whole.get(), "SectionTitle"), "Old title");
  EXPECT_EQ(Get(whole.get(), "AnchorText"), "top");
  EXPECT_EQ(Get(whole.get(), "ButtonText"), "Press");
  EXPECT_EQ(Get(whole.get(), "FileName"), "a.txt");
  EXPECT_EQ(Get(whole.get(), "OriginalFileName"), "orig.txt");
  EXPECT_EQ(Get(whole.get(), "LinkURL"), "https://example.org/x");
  EXPECT_EQ(Get(whole.get(), "LinkReplicaID"), "0807060504030201");
  EXPECT_EQ(Get(whole.get(), "LinkViewUniversalID"), "17161514131211101F1E1D1C1B1A1918");
  EXPECT_EQ(Get(whole.get(), "LinkNoteUniversalID"), "27262524232221202F2E2D2C2B2A2928");
  EXPECT_EQ(Get(whole.get(), "LinkPopupText"), "comment");
  EXPECT_EQ(Get(whole.get(), "LinkHintServer"), "server");
  EXPECT_EQ(Get(whole.get(), "LinkAnchorText"), "anchor");
  EXPECT_EQ(Get(whole.get(), "HotspotBorder"), "TRUE");
  EXPECT_EQ(Get(whole.get(), "TargetFrame"), "");
  EXPECT_EQ(item->Modified, 0);
}

TEST_F(HotspotProperties, SetAndReadBackByANewItem) {
  const NOTEID id = Labelled();
  TolvaRTItem* item = Connect(id);
  auto whole = Chunk(item, "Everything");
  ASSERT_TRUE(whole->SetPropertyText("SectionTitle", "New, longer title", 0));
  EXPECT_EQ(Reread(item, id, "Everything", "SectionTitle"), "New, longer title");
  ASSERT_TRUE(whole->SetPropertyText("AnchorText", "bottom", 0));
  EXPECT_EQ(Reread(item, id, "Everything", "AnchorText"), "bottom");
  ASSERT_TRUE(whole->SetPropertyText("ButtonText", "Go", 0));
  EXPECT_EQ(Reread(item, id, "Everything", "ButtonText"), "Go");
  ASSERT_TRUE(whole->SetPropertyNumber("HotspotBorder", 0));
  EXPECT_EQ(Reread(item, id, "Everything", "HotspotBorder"), "FALSE");
  // Setting the target frame where there is none adds one before the hotspot's end.
  auto hotspot = Chunk(item, "Hotspot 1");
  ASSERT_TRUE(hotspot->SetPropertyText("TargetFrame", "_blank", 0));
  EXPECT_EQ(Reread(item, id, "Hotspot 1", "TargetFrame"), "_blank");
  ASSERT_TRUE(hotspot->SetPropertyText("TargetFrame", "main", 0));
  EXPECT_EQ(Reread(item, id, "Everything", "TargetFrame"), "main");
  auto problems = CheckRecordStream(NoteValues(item));
  EXPECT_TRUE(problems.empty()) << JoinProblems(problems);
  ExpectSound(item);
  int frames = 0;
  for (const Rec& r : NoteRecords(item)) frames += r.signature == kFrame;
  EXPECT_EQ(frames, 1);
}

TEST_F(HotspotProperties, ReadBackInANewProcess) {
  const NOTEID id = AddBody({CdText("x"), Begin(kBar), Bar("Old"), End(kBar), Anchor("a"),
                             Begin(kV4Hotspot), CdHotspotBegin(1, 0, "old popup", kV4Hotspot),
                             CdText("p"), CdHotspotEnd(174), End(0xAE)});
  TolvaRTItem* item = Connect(id);
  auto whole = Chunk(item, "Everything");
  ASSERT_EQ(whole->AppendHotspot("Button Formula", "1+2", 0, "", "Old", 0), 0);
  ASSERT_TRUE(whole->SetPropertyText("SectionTitle", "Title", 0));
  ASSERT_TRUE(whole->SetPropertyText("AnchorText", "here", 0));
  ASSERT_TRUE(whole->SetPropertyText("ButtonText", "Push", 0));
  ASSERT_TRUE(whole->SetPropertyText("ActionFormula", "@Command([FileSave])", 0));
  ASSERT_TRUE(Chunk(item, "Hotspot 1")->SetPropertyText("TargetFrame", "_blank", 0));
  ASSERT_TRUE(whole->SetPropertyNumber("HotspotBorder", 0));
  whole->AlterRichText(6, 0, 9, 0, 0, "new popup", nullptr, nullptr, nullptr);
  ASSERT_EQ(whole->Status, 0);
  ExpectSound(item);
  ASSERT_EQ(NSFNoteUpdate(item->hNote, 0), NOERROR);
  const std::string out = folder_.data() + "/labels.txt";
  ASSERT_EQ(RunSelf({"TOLVA_LABEL_CHILD_INI=" + folder_.ini(),
                     "TOLVA_LABEL_CHILD_NOTE=" + std::to_string(id),
                     "TOLVA_LABEL_CHILD_OUT=" + out}),
            0);
  EXPECT_EQ(ReadFile(out),
            "SectionTitle=Title\nAnchorText=here\nButtonText=Push\nHotspotBorder=FALSE\n"
            "ActionFormula=@Command([FileSave])\nTargetFrame=_blank\nPopup=new popup\n");
}

TEST_F(HotspotProperties, ActionFormulaRoundTrip) {
  const NOTEID id = AddBody({CdText("x")});
  TolvaRTItem* item = Connect(id);
  auto whole = Chunk(item, "Everything");
  ASSERT_EQ(whole->AppendHotspot("Action Formula", "@Prompt([Ok]; \"a\"; \"b\")", 0, "", "Go", 0), 0);
  EXPECT_EQ(Get(whole.get(), "ActionFormula"), "@Prompt([Ok]; \"a\"; \"b\")");
  ASSERT_TRUE(whole->SetPropertyText("ActionFormula", "@Command([FileSave])", 0));
  EXPECT_EQ(Reread(item, id, "Everything", "ActionFormula"), "@Command([FileSave])");
  ExpectSound(item);
}

}  // namespace
}  // namespace engine_test
