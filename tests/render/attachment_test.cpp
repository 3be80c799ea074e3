// File attachments: saved beside the page byte for byte under safe names, linked there; links
// into the database; notes naming the file.
#include <gtest/gtest.h>

#include "element_support.h"
#include "platform/assist/assist.h"
#include "platform/item.h"
#include "platform/nls.h"
#include "session/base64.h"
#include "session/md5.h"

namespace element_test {
namespace {

class Attachments : public ElementTest {
 protected:
  using ElementTest::WithFiles;
  TolvaRTItem* WithFiles() {
    const auto& files = rtcorpus::FixtureNamed("attachment").files;
    report_ = files[0].second;
    escape_ = files[1].second;
    return Fixture("attachment");
  }
  std::string report_, escape_;
};

TEST_F(Attachments, SavedToDiskByteForByteAndInsideTheFolder) {
  const fs::path folder = Out("a") / "b" / "files";
  TolvaRTItem* item = WithFiles();
  const std::string x = RenderFile(item, "XHTML",
                                   "AttachmentHandling=DISK AttachmentDirectory=" + folder.string(),
                                   Out("page.xhtml"));
  EXPECT_EQ(tolva_test::ReadFile((folder / "report.pdf").string()), report_);
  EXPECT_EQ(tolva_test::ReadFile((folder / "escape.txt").string()), escape_);
  EXPECT_FALSE(fs::exists(Out("escape.txt")));
  EXPECT_FALSE(fs::exists(Out("a") / "escape.txt"));
  EXPECT_NE(x.find("<a href=\"./report.pdf\"><img src="), std::string::npos) << x;
  EXPECT_NE(x.find("<a href=\"./escape.txt\">"), std::string::npos) << x;
  for (const auto& e : fs::recursive_directory_iterator(Out("a")))
    EXPECT_EQ(e.path().extension(), e.is_directory() ? "" : e.path().extension()) << e.path();
  if (HaveXmllint()) {
    EXPECT_EQ(XhtmlProblems(Out("page.xhtml")), "");
  }
}

// A file whose name has letters past ASCII is saved under that name as the system writes names
// (UTF-8), alone or after its document's UNID, and the page's link names that file.
TEST_F(Attachments, SavedUnderNamesWithLettersPastAscii) {
  using tolva_test::CdRecord;
  const std::string name = "管理 Überblick.txt";
  const std::string stored = LmbcsFromUtf8(name);
  const std::string data = stored + '\0' + stored + '\0';
  const std::vector<CdRecord> records = {
      tolva_test::CdPabDefinition(1), tolva_test::CdPabReference(1), tolva_test::CdText("File: "),
      tolva_test::CdHotspotBegin(4, 0, "", 0xFFA9).SetWord(10, static_cast<WORD>(data.size())).AddText(data),
      tolva_test::CdText(stored), tolva_test::CdHotspotEnd(170)};
  TolvaRTItem* item = WithFiles(records, {{stored, "the file"}});
  for (const char* naming : {"", "AttachmentUNIDAsPrefix=Yes"}) {
    SCOPED_TRACE(naming);
    const fs::path folder = Out(*naming ? "prefixed" : "plain");
    const std::string x = RenderFile(item, "XHTML",
                                     "Charset=UTF-8 AttachmentHandling=DISK AttachmentDirectory=" + folder.string() +
                                         " " + std::string(naming),
                                     Out("names.xhtml"));
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path().filename().string());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].size() >= name.size() && files[0].compare(files[0].size() - name.size(), name.size(), name) == 0)
        << files[0];
    EXPECT_EQ(tolva_test::ReadFile((folder / files[0]).string()), "the file");
    // The link as a reader takes it: its references read, its escapes undone.
    EXPECT_EQ(Python("import html.parser, sys, urllib.parse\n"
                     "class Links(html.parser.HTMLParser):\n"
                     "    def handle_starttag(self, tag, attrs):\n"
                     "        href = dict(attrs).get('href')\n"
                     "        if tag == 'a' and href: print(urllib.parse.unquote(href))\n"
                     "Links().feed(open(sys.argv[1], encoding='utf-8').read())\n",
                     Out("names.xhtml")),
              "./" + files[0] + "\n")
        << x;
  }
}

TEST_F(Attachments, NamingOptions) {
  TolvaRTItem* item = WithFiles();
  char digest[kMd5HexSize];
  Md5DigestHex(report_.data(), report_.size(), digest, sizeof digest);
  const fs::path md5 = Out("md5");
  RenderFile(item, "XHTML", "AttachmentHandling=DISK AttachmentMD5AsName=Yes AttachmentDirectory=" + md5.string(),
             Out("p1.xhtml"));
  EXPECT_EQ(tolva_test::ReadFile((md5 / (std::string(digest) + ".pdf")).string()), report_);
  const fs::path unid = Out("unid");
  const std::string x = RenderFile(item, "XHTML",
                                   "AttachmentHandling=DISK AttachmentUNIDAsFolder=Yes AttachmentDirectory=" +
                                       unid.string(),
                                   Out("p2.xhtml"));
  int files = 0;
  for (const auto& e : fs::recursive_directory_iterator(unid))
    if (e.is_regular_file() && e.path().filename() == "report.pdf") {
      ++files;
      EXPECT_EQ(e.path().parent_path().filename().string().size(), 32u) << e.path();
      EXPECT_NE(x.find("href=\"./" + e.path().parent_path().filename().string() + "/report.pdf\""),
                std::string::npos) << x;
    }
  EXPECT_EQ(files, 1);
}

TEST_F(Attachments, LinksNotesAndReferences) {
  TolvaRTItem* item = WithFiles();
  const std::string link = Render(item, "AttachmentHandling=Default");
  EXPECT_NE(link.find("/$FILE/report.pdf\">"), std::string::npos) << link;
  EXPECT_NE(link.find("/$FILE/../../escape.txt\">"), std::string::npos) << link;
  const std::string name = Render(item, "AttachmentHandling=NAME KreoLinks=Yes");
  EXPECT_NE(name.find("<i>(See attached file:&nbsp;'report.pdf')</i>"), std::string::npos) << name;
  const std::string none = Render(item, "AttachmentHandling=IGNORE");
  EXPECT_EQ(none.find("report.pdf"), std::string::npos) << none;
  const std::string caption = Render(item, "AttachmentHandling=Default UseAttachCaption=Yes");
  EXPECT_NE(caption.find("</a><br />report.pdf</td></tr></table>"), std::string::npos) << caption;
}


// A file hotspot around an icon graphic with a caption record: attachment name, display name.
void FileHotspot(std::vector<tolva_test::CdRecord>* r, const std::string& name, const std::string& display) {
  using tolva_test::CdRecord;
  const tolva_test::Bytes& gif = rtcorpus::TinyGif();
  std::string data = name + std::string(1, '\0') + display + std::string(1, '\0');
  r->push_back(tolva_test::CdHotspotBegin(4, 0, "", 0xFFA9).SetWord(10, static_cast<WORD>(data.size())).AddText(data));
  r->push_back(CdRecord(153).SizeTo(28));
  r->push_back(CdRecord(125).SizeTo(24).SetWord(6, 1).SetWord(8, 1).SetWord(10, 1).SetDword(12, static_cast<DWORD>(gif.size())));
  r->push_back(CdRecord(124).SizeTo(10).SetWord(6, static_cast<WORD>(gif.size())).SetWord(8, static_cast<WORD>(gif.size())).AddBytes(gif));
  r->push_back(CdRecord(0xFF76).SizeTo(8));
  r->push_back(tolva_test::CdHotspotEnd(170));
}

std::string Base64(const std::string& bytes) {
  std::string out(Base64EncodedLength(static_cast<DWORD>(bytes.size()), true, false) + 8, '\0');
  DWORD written = 0;
  Base64EncodeData(nullptr, out.data(), static_cast<DWORD>(out.size()), bytes.data(), static_cast<DWORD>(bytes.size()),
                   nullptr, 1, false, &written);
  out.resize(written);
  return out;
}

// Two pictures attached: each link leads to the picture shown after the body, which leads back.
TEST_F(Attachments, ImageAttachmentsAtTheBottom) {
  std::vector<tolva_test::CdRecord> r = {tolva_test::CdPabDefinition(1), tolva_test::CdPabReference(1),
                                         tolva_test::CdText("Pictures: ")};
  FileHotspot(&r, "pic.gif", "My pic.gif");
  FileHotspot(&r, "b.png", "b.png");
  const std::string png = "\x89PNG not really";
  const std::string gif(reinterpret_cast<const char*>(rtcorpus::TinyGif().data()), rtcorpus::TinyGif().size());
  TolvaRTItem* item = WithFiles(r, {{"pic.gif", gif}, {"b.png", png}});
  const std::string database = Render(item, "ImageAttachmentsAtBottom=Yes");
  for (const char* part : {"<a href=\"#aMy_20pic-gif\" id=\"aMy_20pic-gif-icon\">", "<a href=\"#b-png\" id=\"b-png-icon\">",
                           "<h2>Attached images</h2>", "<div><a id=\"aMy_20pic-gif\"></a><i>Click on attached image 'My pic.gif' below",
                           "<a href=\"#aMy_20pic-gif-icon\"><img src=\"/", "/$FILE/pic.gif\" alt=\"My pic.gif\" border=\"0\" /></a>"})
    EXPECT_NE(database.find(part), std::string::npos) << part << "\n" << database;
  EXPECT_EQ(Count(database, "Attached images"), 1u);
  // Saved to disk and shown inline: the attachment's own bytes fill the picture at the end.
  const std::string options = "ImageAttachmentsAtBottom=Yes AttachmentHandling=DISK DataImages=Yes AttachmentDirectory=" +
                              Out("bottom").string();
  const std::string disk = Render(item, options);
  EXPECT_NE(disk.find("<a href=\"#pic-gif\" id=\"pic-gif-icon\">"), std::string::npos) << disk;
  // (the attachment encoder ends its lines with LF)
  EXPECT_NE(disk.find("src=\"data:image/gif;base64," + Base64(gif) + "\n\""), std::string::npos) << disk;
  EXPECT_NE(disk.find("src=\"data:image/png;base64," + Base64(png) + "\n\""), std::string::npos) << disk;
  EXPECT_EQ(ValidityProblems(item, options, "bottom-disk"), "");
  EXPECT_EQ(ValidityProblems(item, "ImageAttachmentsAtBottom=Yes AttachmentHandling=Default ImageHandling=Default",
                             "bottom-db"), "");
}

// The names of the files the page links to, collected in an item of the note.
TEST_F(Attachments, FileNamesField) {
  TolvaRTItem* item = WithFiles();
  Render(item, "FileNamesFld=Linked");
  ASSERT_EQ(NSFItemGetTextListEntries(item->hNote, "Linked"), 2);
  char entry[64];
  NSFItemGetTextListEntry(item->hNote, "Linked", 1, entry, sizeof entry);
  EXPECT_STREQ(entry, "../../escape.txt");
}

// The icon drawn with the file's name: saved as a GIF beside the page (no size attributes, the
// accessible alt text of a GIF), or inline after the link in Brisal mode, where the stored icon
// is left out.
TEST_F(Attachments, DrawnIcons) {
  TolvaRTItem* item = WithFiles();
  const fs::path pics = Out("pics");
  const std::string disk = Render(item, "ImageHandling=DISK AttachmentHandling=DISK AttachmentDirectory=" +
                                            Out("files").string() + " ImageDirectory=" + pics.string());
  int icons = 0;
  for (const auto& e : fs::directory_iterator(pics)) {
    const std::string bytes = tolva_test::ReadFile(e.path().string());
    const auto* data = reinterpret_cast<const BYTE*>(bytes.data());
    WORD width = 0, height = 0;
    ASSERT_EQ(PictureKindOf(data, static_cast<DWORD>(bytes.size())), kPictureGif) << e.path();
    ASSERT_TRUE(PictureSizeOf(data, static_cast<DWORD>(bytes.size()), kPictureGif, &width, &height));
    EXPECT_GT(width, 8);  // wider than the stored 1 x 1 icon: the caption is drawn
    EXPECT_NE(disk.find("<img src=\"" + e.path().filename().string() + "\" alt=\"Inline GIF image\" style=\"border:none;\" />"),
              std::string::npos) << disk;
    ++icons;
  }
  EXPECT_EQ(icons, 2);

  const std::string brisal = Render(item, "Brisal=Yes AttachmentHandling=Default");
  EXPECT_NE(brisal.find("/$FILE/report.pdf\" title=\"report.pdf\" target=\"_blank\"><img border=\"0\" alt=\"report.pdf\" "
                        "src=\"data:image/gif;base64,R0lGOD"), std::string::npos) << brisal;
  EXPECT_EQ(Count(brisal, "<img"), 2u) << brisal;
}

// With WAICompliant= the icon of an attachment, opened by its server URL, is named by the
// attachment's display name; without it the alt text stays empty.
TEST_F(Attachments, AccessibleIconNamesTheFile) {
  TolvaRTItem* item = WithFiles();
  const std::string x = Render(item, "WAICompliant=Yes");
  EXPECT_EQ(Count(x, "<img"), 2u) << x;
  EXPECT_NE(x.find("alt=\"report.pdf\""), std::string::npos) << x;
  EXPECT_NE(x.find("alt=\"escape.txt\""), std::string::npos) << x;
  EXPECT_EQ(Count(Render(item, "WAICompliant=No"), "alt=\"\""), 2u);
}

// References: a note naming the file (the icon left out), or links to the attachments'
// pictures numbered through the page.
TEST_F(Attachments, References) {
  TolvaRTItem* item = WithFiles();
  const std::string note = Render(item, "AttachmentHandling=REF");
  EXPECT_NE(note.find("<i>(Attached file:&nbsp;'report.pdf')</i>"), std::string::npos) << note;
  EXPECT_EQ(note.find("<img"), std::string::npos) << note;
  EXPECT_EQ(Render(item, "AttachmentHandling=REF HideAttachments=Yes").find("report.pdf"), std::string::npos);
  const std::string links = Render(item, "AttachmentHandling=REF KreoLinks=Yes AttachmentLinks=Yes");
  EXPECT_NE(links.find("<a href=\"report.pdf\" title=\"report.pdf\"><img border=\"0\" alt=\"report.pdf\" src=\"cid:ATTIMG_1\" /></a>"),
            std::string::npos) << links;
  EXPECT_NE(links.find("src=\"cid:ATTIMG_2\""), std::string::npos) << links;
}

}  // namespace
}  // namespace element_test
