// The layer builder: positioning from the scheme, the position text and the CSS keys, the
// background bracket, and the layer's own paragraph.
#include "builders_fixture.h"

#include "engine/paragraph_actions.h"
#include "records/build_layer.h"
#include "records/builder_support.h"
#include "records/le.h"
#include "session/fonts.h"

namespace records_test {
namespace {

using Sigs = std::vector<WORD>;

class LayerBuilder : public BuilderTest {
 protected:
  static CSSLength Length(const Rec& r, size_t at) { return ReadCssLength(r.bytes.data() + at); }
};

TEST_F(LayerBuilder, PositionSchemeAndBox) {
  ASSERT_EQ(Capture([](ProcessingContext* c) { return BuildLayer(3, c, "Scheme=relative top=10px", nullptr); }),
            NOERROR);
  EXPECT_EQ(SignaturesOf(captured),
            (Sigs{221, 108, 107, 106, 129, 0xFF82, 131, 0xFF85, 222}));
  EXPECT_EQ(CapturedProblems(), "");
  const Rec& pos = Find(107);
  EXPECT_EQ(pos.bytes[2], 2);
  EXPECT_EQ(pos.Dword(4), 3u);
  EXPECT_EQ(Length(pos, 8).value, 10);
  EXPECT_EQ(Length(pos, 8).unit, kCssUnitPx);
  EXPECT_EQ(Length(pos, 20).unit, kCssUnitNone);
  EXPECT_EQ(Length(Find(106), 2).value, 100);
  EXPECT_EQ(Length(Find(106), 14).unit, kCssUnitPx);

  ASSERT_EQ(Capture([](ProcessingContext* c) {
              return BuildLayer(0, c, "width=50% position=fixed", "1in;2in;3in;4in");
            }),
            NOERROR);
  EXPECT_EQ(Find(107).bytes[2], 3);
  EXPECT_EQ(Length(Find(107), 8).value, 1440);
  EXPECT_EQ(Length(Find(107), 20).value, 2880);
  EXPECT_EQ(Length(Find(106), 2).unit, kCssUnitPercent);
  EXPECT_EQ(Length(Find(106), 2).value, 50);
  EXPECT_EQ(Length(Find(106), 14).value, 5760);
  // The layer's paragraph has an id above the Body's.
  EXPECT_EQ(Find(0xFF82).Word(4), 2);
  EXPECT_EQ(Find(131).Word(2), 2);
}

TEST_F(LayerBuilder, BackgroundBracketAndReplicaIds) {
  struct Case {
    const char* props;
    DWORD replicaFirst;
  } cases[] = {{"background-image=bg.gif", 0},
               {"BackgroundImage=bg.gif BackgroundReplica=0123456789ABCDEF BackgroundRepeat=vertical", 0x89ABCDEF},
               {"BackgroundImage=bg.gif BackgroundReplica=0123456789ABCDE", 0}};
  for (const Case& c : cases) {
    ASSERT_EQ(Capture([&](ProcessingContext* ctx) { return BuildLayer(0, ctx, c.props, nullptr); }), NOERROR);
    Sigs s = SignaturesOf(captured);
    EXPECT_EQ(Sigs(s.begin() + 4, s.begin() + 8), (Sigs{221, 0xFFF6, 99, 222})) << c.props;
    const Rec& href = Find(0xFFF6);
    EXPECT_EQ(href.Dword(26), c.replicaFirst);
    EXPECT_EQ(href.Text(34, 6), "bg.gif");
    EXPECT_EQ(CapturedProblems(), "");
  }
  EXPECT_EQ(Find(99).bytes[2], 4);
  ASSERT_EQ(Capture([](ProcessingContext* c) {
              return BuildLayer(0, c, "BackgroundColor=Red Text='In the layer' LayerHTMLID=l1", nullptr);
            }),
            NOERROR);
  EXPECT_EQ(SignaturesOf(captured),
            (Sigs{221, 108, 0xFF7A, 107, 106, 114, 129, 0xFF82, 131, 0xFF85, 222}));
  EXPECT_EQ(Find(0xFF85).Text(8, 12), "In the layer");
}

// The pass's paragraph change restyles the layer's own paragraph (its id stays the new one).
TEST_F(LayerBuilder, ThePassParagraphChangeStylesItsParagraph) {
  ASSERT_EQ(Capture([&](ProcessingContext* c) {
              PrepareParagraphChange(c, item, "LeftMargin=2 Justify=Center");
              return BuildLayer(0, c, nullptr, nullptr);
            }),
            NOERROR);
  const Rec& def = Find(0xFF82);
  EXPECT_EQ(def.Word(4), 2);           // id
  EXPECT_EQ(def.Word(6), 3);           // centred
  EXPECT_EQ(def.Word(14), 2 * 1440);   // left margin
  EXPECT_EQ(Find(131).Word(2), 2);
}

TEST_F(LayerBuilder, StoredInTheItem) {
  ASSERT_EQ(Run([](ProcessingContext* c) {
              return BuildLayer(1, c, "BackgroundImage=bg.gif TextFont='Bold' Text=hello", "0;0;2in;1in");
            }),
            NOERROR);
  ExpectSoundAndReloads();
}

}  // namespace
}  // namespace records_test
