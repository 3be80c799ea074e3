// The hotspot builder: every kind and code form, button widths, wrap and fit, the embedded
// control and its clamps, unfinished popups, unsigned formulas, and kinds without code.
#include "builders_fixture.h"

#include <cstring>

#include "platform/log.h"
#include "records/build_hotspot.h"

namespace records_test {
namespace {

using Sigs = std::vector<WORD>;

class HotspotBuilder : public BuilderTest {
 protected:
  STATUS Hotspot(WORD kind, DWORD flags, const char* label, const char* props,
                 const std::string& code = "code") {
    std::memcpy(session->returnBuffer, code.data(), code.size());
    session->returnLength = static_cast<WORD>(code.size());
    nrt_test::CaptureMessages();
    return Capture([&](ProcessingContext* c) {
      return BuildHotspot(kind, flags, label, 0, props, 0, c);
    });
  }
};

TEST_F(HotspotBuilder, SequencesOfEveryKind) {
  struct Case {
    WORD kind;
    DWORD flags;
    const char* props;
    Sigs sequence;
    DWORD beginFlags;
  } cases[] = {
      {2, kRunFormula, nullptr, {221, 0xFFAD, 0xFF85, 174, 222}, 0x1C},
      {2, kRunScript, "AddBorder=Yes", {221, 0xFFAD, 0xFF85, 174, 222}, 0x104},
      {3, kRunFormula, nullptr, {221, 0xFFA9, 0xFFAB, 170, 222}, 0x1C},
      {3, kRunJavaScript, "CommonJavaScript=Yes",
       {221, 0xFFAD, 0xFFF9, 0xFFDC, 0xFF66, 0xFF65, 0xFFAB, 174, 222}, 0x20000C},
      {2, kRunJavaScript, nullptr, {221, 0xFFAD, 0xFFF9, 0xFFDC, 0xFF85, 174, 222}, 0x20000C},
      {1, kRunFormula, "Sign=Yes", {221, 0xFFA9, 0xFF85, 170, 222}, 0x1C},
      {1, kRunFormula | kRunComputed, nullptr, {221, 0xFFA9, 0xFF85, 170, 222}, 0x4001C},
      {22, 0, nullptr, {221, 0xFFA9, 0xFF85, 170, 222}, 0xC},
      {14, 0, "HotspotHTMLID=h1", {221, 0xFFAD, 0xFF7A, 174, 222}, 8},
      {24, 0, nullptr, {221, 0xFFAD, 174, 222}, 8},
      {35, 8, nullptr, {221, 0xFFAD, 0xFF85, 0xFFEA, 0xFFF7, 174, 222}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    ASSERT_EQ(Hotspot(c.kind, c.flags, "label", c.props), NOERROR);
    EXPECT_EQ(SignaturesOf(captured), c.sequence);
    EXPECT_EQ(captured[1].Dword(6), c.beginFlags);
    EXPECT_EQ(CapturedProblems(), "");
  }
  // Signing has no counterpart here: the formula is stored alone, without flag 0x10000.
  ASSERT_EQ(Hotspot(1, kRunFormula, "l", nullptr, "f1f2"), NOERROR);
  EXPECT_EQ(Find(0xFFA9).Length(), 16u);
  // A subform carries its name and a zero byte; JavaScript its code in the blob part.
  ASSERT_EQ(Hotspot(14, 0, nullptr, nullptr, "Sub"), NOERROR);
  EXPECT_EQ(Find(0xFFAD).Length(), 16u);
  EXPECT_EQ(Find(0xFFAD).Word(10), 4);
  ASSERT_EQ(Hotspot(2, kRunJavaScript, "l", nullptr, "alert(1)x"), NOERROR);
  EXPECT_EQ(Find(0xFFF9).Dword(12), 9u);
  EXPECT_EQ(Find(0xFFDC).Word(6), 10);
  EXPECT_EQ(Find(0xFFDC).Word(8), 20000);
  EXPECT_EQ(Find(0xFFDC).Text(18, 9), "alert(1)x");
}

TEST_F(HotspotBuilder, ButtonWidthWrapAndFit) {
  struct Case {
    const char* props;
    WORD width;
    WORD flags;
    const char* message;
  } cases[] = {
      {"ButtonWidth=0.1", 360, 0, "QUARN: Minimum button width of 0.25 used."},
      {"ButtonWidth=30", 32760, 0, "QUARN: Maximum button width of 22.75 used."},
      {"ButtonWidth=1.5", 2160, 0, nullptr},
      // No number: the smallest width, as for a text that reads as none.
      {"ButtonWidth=nan", 360, 0, "QUARN: Minimum button width of 0.25 used."},
      {"ButtonWidth=inf", 32760, 0, "QUARN: Maximum button width of 22.75 used."},
      {"Width=1", 1440, 0, nullptr},
      {"ButtonFit=Minimum", 2880, 0x400, nullptr},
      {"ButtonFit=fixed", 2880, 0x200, nullptr},
      {"ButtonFit=Maximum", 2880, 0, nullptr},
      {"ButtonFit=auto", 2880, 0, nullptr},
      {"ButtonWrap=yes", 2880, 0, nullptr},
      {"ButtonWrap=No", 2880, 2, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.props);
    ASSERT_EQ(Hotspot(3, kRunFormula, "Go", c.props), NOERROR);
    const Rec& button = Find(0xFFAB);
    EXPECT_EQ(button.Word(6), c.width);
    EXPECT_EQ(button.Word(4), c.flags);
    EXPECT_EQ(button.Text(16, 2), "Go");
    std::vector<std::string> shown = nrt_test::Messages();
    if (c.message) {
      ASSERT_FALSE(shown.empty());
      EXPECT_EQ(shown.back(), c.message);
    }
  }
  // JavaScript buttons take only TextFont=.
  ASSERT_EQ(Hotspot(3, kRunJavaScript, "Go", "ButtonWidth=1 TextFont='Bold 14pt'"), NOERROR);
  EXPECT_EQ(Find(0xFFAB).Word(6), 2880);
  EXPECT_EQ(Find(0xFFAB).bytes[13], 1);   // bold
  EXPECT_EQ(Find(0xFFAB).bytes[15], 14);  // points
}

TEST_F(HotspotBuilder, EmbeddedControlsPopupsAndRefusals) {
  ASSERT_EQ(Hotspot(35, 8, "zone", "TimeZoneCtl='yes'"), NOERROR);
  EXPECT_EQ(Find(0xFFF7).Word(16), 6);
  EXPECT_EQ(Find(0xFFEA).Dword(6), 0x4408u);
  EXPECT_EQ(Find(0xFFEA).Word(10), 1440);
  EXPECT_EQ(Find(0xFFEA).Word(12), 360);
  ASSERT_EQ(Hotspot(35, 8, "c", "ColorCtl=yes CtlWidth=100 CtlHeight=20000 TextCtl=Yes"), NOERROR);
  EXPECT_EQ(Find(0xFFF7).Word(16), 7);
  EXPECT_EQ(Find(0xFFEA).Word(10), 120);
  EXPECT_EQ(Find(0xFFEA).Word(12), 14400);
  EXPECT_EQ(Find(0xFFEA).Dword(6), 0x440Au);
  EXPECT_EQ(Find(0xFFF7).Word(22), 100);

  // An unfinished popup: no hotspot end, and the bracket's end only with Target=.
  ASSERT_EQ(Hotspot(1, 0, "see", "LeaveHotspotUnfinished=Yes", "text"), NOERROR);
  EXPECT_EQ(SignaturesOf(captured), (Sigs{221, 0xFFA9, 0xFF85}));
  ASSERT_EQ(Hotspot(1, 0, "see", "LeaveHotspotUnfinished=Yes Target=x", "text"), NOERROR);
  EXPECT_EQ(SignaturesOf(captured), (Sigs{221, 0xFFA9, 0xFF85, 222}));
  // "HotspotHTML" without a value writes no attribute record.
  ASSERT_EQ(Hotspot(24, 0, nullptr, "HotspotHTMLID="), NOERROR);
  EXPECT_EQ(SignaturesOf(captured), (Sigs{221, 0xFFAD, 174, 222}));
  // Actions and buttons without code, and unknown kinds, write nothing.
  for (WORD kind : {2, 3, 5}) {
    EXPECT_EQ(Hotspot(kind, 0, "x", nullptr), ERR_BAD_ARG) << kind;
    EXPECT_TRUE(captured.empty());
  }
}

}  // namespace
}  // namespace records_test
