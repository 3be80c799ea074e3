// The image builder: picture references with their extras, cell backgrounds, the cut name,
// MakeInLine without the record inserter, and a picture stored in a real item.
#include "builders_fixture.h"

#include "records/build_image.h"
#include "records/builder_support.h"
#include "support/cd_checker.h"

namespace records_test {
namespace {

using Sigs = std::vector<WORD>;

// Runs BuildImage on names, property strings and HTML-like arguments, and checks the order and the
// bytes of the records that come out. Image captures the records without storing them, and First
// picks one by signature for the offset checks. Two tests swap the global hook
// gBuilderHooks.insertRecordsFromSource and must put it back before they end. The last test goes
// through Run instead, so that the records land in a real item and can be reloaded.
class ImageBuilder : public BuilderTest {
 protected:
  // Fixes the leading arguments at 3 and 19, the class that gets built, and passes null for
  // whatever the test omits. A new call replaces the contents of captured, so references taken
  // from First or captured must not be used after it.
  STATUS Image(const char* name, const char* props, int background = 0, const char* alt = nullptr,
               const char* wrap = nullptr, const char* hspace = nullptr,
               const char* border = nullptr) {
    return Capture([&](ProcessingContext* c) {
      return BuildImage(3, 19, name, props, background, c, 0, 0, alt, wrap, hspace, nullptr,
                        border);
    });
  }
  const Rec& First(WORD signature) const {
    for (const Rec& r : captured)
      if (r.signature == signature) return r;
    // A missing record is reported as a non-fatal failure, and the caller gets 64 zero bytes so
    // that its offset reads still have data. The record is static because a reference to it is
    // returned.
    static const Rec none{0, Bytes(64, 0)};
    ADD_FAILURE() << "no record " << signature;
    return none;
  }
};

TEST_F(ImageBuilder, PictureReferenceWithItsRecordsInOrder) {
  // Values with blanks need the single quotes; the unquoted FilePath ends with the string.
  ASSERT_EQ(Image("logo.gif?open", "AltText='A logo' Caption='Our logo' CaptionPosition=Center "
                  "ImageWidth=40 ImageHeight=30 ImageHTMLID='i1' FilePath=c:\\x.gif"),
            NOERROR);
  EXPECT_EQ(SignaturesOf(captured),
            (Sigs{221, 153, 125, 0xFFCA, 0xFF76, 0xFFF6, 0xFF7A, 222}));
  EXPECT_EQ(CapturedProblems(), "");
  const Rec& header = First(125);
  EXPECT_EQ(header.Word(8), 40);
  EXPECT_EQ(header.Word(10), 30);
  const Rec& caption = First(0xFF76);
  EXPECT_EQ(caption.bytes[6], 1);
  EXPECT_EQ(caption.Text(28, caption.Word(4)), "Our logo");
  const Rec& ref = First(0xFFF6);
  // The name is cut at "?" and follows the file hint and the replica id.
  EXPECT_EQ(ref.Word(12), 8);
  EXPECT_EQ(ref.Word(16), 8);
  EXPECT_EQ(ref.Dword(4), 8u);
  EXPECT_EQ(ref.Word(10), 8);
  EXPECT_EQ(ref.Text(26, 8), "c:\\x.gif");
  // The variable part starts at 26 with the 8 characters of the file hint, then the 8-byte replica
  // id, which puts the name at 42.
  EXPECT_EQ(ref.Text(26 + 8 + 8, 8), "logo.gif");
  const Rec& html = First(0xFF7A);
  EXPECT_EQ(html.Word(4), 2);
  EXPECT_EQ(html.Text(26, 2), "i1");
}

TEST_F(ImageBuilder, ClassBorderWrapAndInlineCases) {
  // Only class 19 is built.
  ASSERT_EQ(Capture([](ProcessingContext* c) {
              return BuildImage(3, 18, "x", nullptr, 0, c, 0, 0, nullptr, nullptr, nullptr,
                                nullptr, nullptr);
            }),
            NOERROR);
  // Another class yields NOERROR and no records, so the status alone does not tell a caller that a
  // picture was written.
  EXPECT_TRUE(captured.empty());

  // Wrapping can come from the wrap argument or from WrapText=. Both "right" and WRAP_FLOAT_LEFT
  // produce record 224, with values 2 and 1, while "middle" and WRAP_AROUND produce 223. A border
  // without BorderStyle= gets style 1.
  struct Case {
    const char* props;
    const char* wrap;
    const char* border;
    BYTE graphicFlags;
    WORD wrapSignature;
    WORD wrapValue;
    WORD borderStyle;
    WORD borderWidth;
  } cases[] = {
      {nullptr, "right", nullptr, 3, 224, 2, 0, 0},
      {nullptr, "middle", nullptr, 1, 223, 1, 0, 0},
      {"WrapText=WRAP_FLOAT_LEFT", nullptr, nullptr, 3, 224, 1, 0, 0},
      {"WrapText=WRAP_AROUND", nullptr, nullptr, 3, 223, 2, 0, 0},
      {nullptr, nullptr, "2", 1, 0, 0, 1, 2},
      {"BorderStyle=DOUBLE", nullptr, "2", 1, 0, 0, 2, 2},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Image("pic", c.props, 0, nullptr, c.wrap, nullptr, c.border), NOERROR);
    EXPECT_EQ(CapturedProblems(), "");
    // The plain border row has neither props nor wrap, so a null pointer may reach the message;
    // googletest prints that as "(null)".
    EXPECT_EQ(First(153).bytes[25], c.graphicFlags) << (c.props ? c.props : c.wrap);
    // Zero in the table means "not checked", not that the record must be absent.
    if (c.wrapSignature) {
      EXPECT_EQ(First(c.wrapSignature).Word(2), c.wrapValue);
    }
    if (c.borderStyle) {
      EXPECT_EQ(First(0xFFFC).Word(8), c.borderStyle);
      EXPECT_EQ(First(0xFFFC).Word(10), c.borderWidth);
    }
  }
  // MakeInLine without the record inserter installed (the item library installs it when it
  // is linked in): 3603 after the bracket begin.
  auto installed = gBuilderHooks.insertRecordsFromSource;
  // The hook is shared by the whole process. The check before the restore is an EXPECT, which does
  // not return on failure, so the old value does come back.
  gBuilderHooks.insertRecordsFromSource = nullptr;
  EXPECT_EQ(Image("pic", "MakeInLine=Yes"), ERR_NOT_SUPPORTED);
  gBuilderHooks.insertRecordsFromSource = installed;
  EXPECT_EQ(SignaturesOf(captured), (Sigs{221}));
}

TEST_F(ImageBuilder, InlineCopyGoesThroughTheInstalledInserter) {
  // Static, because the lambda below captures nothing and could not otherwise write to it.
  static std::string seen;
  auto installed = gBuilderHooks.insertRecordsFromSource;
  gBuilderHooks.insertRecordsFromSource = [](TolvaRTChunk*, ProcessingContext* c, WORD) -> STATUS {
    seen = std::string(c->imageName) + " " + std::to_string(c->imageWidth) + "x" +
           std::to_string(c->imageHeight);
    return NOERROR;
  };
  STATUS st = Image("pic.gif!x", "MakeInLine=Yes ImageWidth=12 AltText=hi");
  // Restored before the ASSERT, which would leave the function on failure and keep the stub
  // installed for later tests.
  gBuilderHooks.insertRecordsFromSource = installed;
  ASSERT_EQ(st, NOERROR);
  // The name is cut at "!" just as it is at "?", and the height that was not given arrives as 0.
  EXPECT_EQ(seen, "pic.gif 12x0");
  EXPECT_EQ(SignaturesOf(captured), (Sigs{221, 0xFFCA, 222}));
}

TEST_F(ImageBuilder, CellBackgroundResourceAndRepeat) {
  ASSERT_EQ(Image("bg.gif", "Repeat=REPEAT_VERT ReplicaID=0123456789ABCDEF", 1), NOERROR);
  ASSERT_EQ(SignaturesOf(captured), (Sigs{0xFF5A, 0xFFEE}));
  const Rec& ref = captured[0];
  EXPECT_EQ(ref.Word(8), 3);
  EXPECT_EQ(ref.Word(10), 19);
  // The id is stored low half first: the last eight digits at 26, the first eight at 30. The name
  // follows at 34.
  EXPECT_EQ(ref.Dword(26), 0x89ABCDEFu);
  EXPECT_EQ(ref.Dword(30), 0x01234567u);
  EXPECT_EQ(ref.Text(34, 6), "bg.gif");
  EXPECT_EQ(captured[1].bytes[4], 2);
  ASSERT_EQ(Image("bg.gif", "BackgroundStorage=1 ReplicaID=0123456789ABCDEF", 1), NOERROR);
  // BackgroundStorage=1 changes the words 3 and 19 to 6 and 8 and leaves out the replica id
  // although one was given. The name then starts right at 26, for a length of 26 + 6 = 32.
  EXPECT_EQ(captured[0].Word(8), 6);
  EXPECT_EQ(captured[0].Word(10), 8);
  EXPECT_EQ(captured[0].Length(), 26u + 6u);
  EXPECT_EQ(captured[1].bytes[4], 4);
  // A replica id with a letter that is no hexadecimal digit stays zero.
  ASSERT_EQ(Image("bg.gif", "ReplicaID=0123456789ABCDEG", 1), NOERROR);
  // Both halves are zero although only the last digit is bad, so the id is taken whole or not at
  // all.
  EXPECT_EQ(captured[0].Dword(26), 0u);
  EXPECT_EQ(captured[0].Dword(30), 0u);
}

TEST_F(ImageBuilder, StoredInTheItemAndReadBack) {
  ASSERT_EQ(Run([](ProcessingContext* c) {
              return BuildImage(3, 19, "logo.gif", "AltText=x Caption=y Border=1", 0, c, 10, 10,
                                nullptr, "left", "4", "5", "1");
            }),
            NOERROR);
  // The border record comes between the alternate text and the caption, and the wrap record after
  // the caption. 0xFF7A appears here without any ImageHTMLID; this call also passes "4" and "5",
  // which the Image calls leave null.
  EXPECT_EQ(AddedSignatures(),
            (Sigs{221, 153, 125, 0xFFCA, 0xFFFC, 0xFF76, 224, 0xFFF6, 0xFF7A, 222}));
  ExpectSoundAndReloads();
}

}  // namespace
}  // namespace records_test
