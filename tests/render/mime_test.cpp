// Renderings for a MIME message (the MIME flag of GenerateXML): a fragment without document
// elements, pictures and image resources named as the message's parts ("cid:"), and what MIME
// mode leaves out.
#include <gtest/gtest.h>

#include <vector>

#include "element_support.h"
#include "render/context.h"

namespace element_test {
namespace {

class MimeRender : public ElementTest {
 protected:
  // The item rendered with the MIME flag into a buffer of the caller's, as the MIME conversion
  // calls it.
  std::string RenderMime(TolvaRTItem* item, const std::string& options) {
    std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Everything"));
    RenderContext* c = NewRenderContext(session.get());
    EXPECT_NE(c, nullptr);
    chunk->state->ActiveRenderContext = c;
    std::vector<char> buffer(1 << 16);
    DWORD size = static_cast<DWORD>(buffer.size());
    chunk->GenerateXML(0, 1, "", "HTML", options.c_str(), static_cast<WORD>(options.size()), buffer.data(), &size,
                       0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(chunk->Status, 0) << options;
    chunk->state->ActiveRenderContext = nullptr;
    FreeRenderContext(session.get(), c);
    return std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
  }
};

TEST_F(MimeRender, AFragmentWhosePicturesAreMessageParts) {
  TolvaRTItem* graphic = Fixture("graphic");
  const std::string x = RenderMime(graphic, "");
  ASSERT_NE(x.find("after"), std::string::npos) << x;
  for (const char* document : {"<!DOCTYPE", "<html", "<head", "<body"})
    EXPECT_EQ(x.find(document), std::string::npos) << document << "\n" << x;
  // The graphic's own picture: the part named by its type, place and the note's UNID.
  const size_t cid = x.find("<img src=\"cid:_1_000000");
  ASSERT_NE(cid, std::string::npos) << x;
  ORIGINATORID oid;
  ASSERT_EQ(NSFNoteGetInfo(graphic->hNote, _NOTE_OID, &oid), NOERROR);
  char note[20];
  std::snprintf(note, sizeof note, "%08X%08X", oid.Note.Innards[1], oid.Note.Innards[0]);
  EXPECT_EQ(x.substr(x.find('"', cid + 10) - 16, 16), note) << x;
  // Inline data stays inline in a message.
  EXPECT_NE(RenderMime(graphic, "DataImages=Max").find("<img src=\"data:image/gif;base64,"), std::string::npos);

  // An image resource is the part of its name, folders turned into "_"; with accessible
  // output its alt names the database it comes from.
  std::vector<tolva_test::CdRecord> r = {tolva_test::CdPabDefinition(1), tolva_test::CdPabReference(1),
                                         tolva_test::CdText("Arrow: "), tolva_test::CdRecord(153).SizeTo(28)};
  const std::string name = "icons/arrow.png|an arrow";
  r.push_back(tolva_test::CdRecord(0xFFF6).SizeTo(34).SetWord(8, 3).SetWord(10, 19)
                  .SetDword(26, 0xE01).SetWord(12, static_cast<WORD>(name.size())).AddText(name));
  TolvaRTItem* resource = Item(r);
  EXPECT_NE(RenderMime(resource, "").find("<img src=\"cid:icons_arrow.png\" alt=\"\""), std::string::npos)
      << RenderMime(resource, "");
  const std::string accessible = RenderMime(resource, "WAICompliant=Yes");
  EXPECT_NE(accessible.find("<img src=\"cid:icons_arrow.png\" alt=\"icons_arrow.png from address book\""),
            std::string::npos) << accessible;
}

// Attachments by name (mode 4) with HideAttachments=: nothing of them in a message.
TEST_F(MimeRender, HiddenAttachmentsLeaveNothing) {
  TolvaRTItem* item = Fixture("attachment");
  const std::string shown = RenderMime(item, "AttachmentHandling=NAME");
  EXPECT_NE(shown.find("report.pdf"), std::string::npos) << shown;
  const std::string hidden = RenderMime(item, "AttachmentHandling=NAME HideAttachments=Yes");
  EXPECT_EQ(hidden.find("report.pdf"), std::string::npos) << hidden;
  EXPECT_EQ(hidden.find("escape.txt"), std::string::npos) << hidden;
}

// The icons of document, anchor and view links in a message are their parts.
TEST_F(MimeRender, LinkIconsAreTheirParts) {
  const std::string x = RenderMime(Fixture("doclink"), "");
  for (const char* part : {"<img src=\"cid:_a_doclink\"", "<img src=\"cid:_an_anchorlink\"",
                           "<img src=\"cid:_a_viewlink\""})
    EXPECT_NE(x.find(part), std::string::npos) << part << "\n" << x;
}

// The web-design list form in a message: the lists and their items stay, the items without
// inline styles (the message's own style sheet dresses them), where the page form styles them.
TEST_F(MimeRender, WebDesignListsInAMessage) {
  using namespace tolva_test;
  auto pab = [](WORD id, WORD left, WORD first, WORD flags) {
    return CdPabDefinition(id, 70, left, 0, first).SetWord(62, flags).SetWord(8, 1).SetWord(10, 1);
  };
  std::vector<CdRecord> records = {pab(1, 1440, 1440, 0), pab(2, 1800, 1440, 0x0400), pab(3, 1800, 1440, 0x1000),
                                   CdPabReference(1), CdText("Before the lists")};
  for (auto [id, text] : std::vector<std::pair<WORD, const char*>>{
           {2, "First bullet"}, {2, "Second bullet"}, {3, "First number"}, {3, "Second number"}}) {
    records.push_back(CdParagraph());
    records.push_back(CdPabReference(id));
    records.push_back(CdText(text));
  }
  TolvaRTItem* lists = Item(records);
  const std::string x = RenderMime(lists, "Brisal=Yes XPage=Yes");
  std::unique_ptr<TolvaRTChunk> chunk(lists->DefineChunk("Everything"));
  const char* generated = chunk->GenerateHTML(nullptr, "HTML", "Brisal=Yes XPage=Yes", 20, nullptr, nullptr, nullptr);
  const std::string page = generated ? generated : "";
  for (const std::string& html : {x, page}) {
    EXPECT_NE(html.find("<ul type=\"disc\"><li"), std::string::npos) << html;
    EXPECT_NE(html.find("<ol type=\"1\" class=\"vuzode-par-list\""), std::string::npos) << html;
    for (const char* text : {"First bullet", "Second bullet", "First number"})
      EXPECT_NE(html.find(text), std::string::npos) << text;
  }
  EXPECT_EQ(x.find("<li type=\"disc\" style="), std::string::npos) << x;
  EXPECT_EQ(x.find("<li type=\"1\" style="), std::string::npos) << x;
  EXPECT_NE(page.find("<li type=\"disc\" style=\"list-style-type: disc;"), std::string::npos) << page;
  EXPECT_NE(page.find("<li type=\"1\" style=\"list-style-type: decimal;"), std::string::npos) << page;
}

}  // namespace
}  // namespace element_test
