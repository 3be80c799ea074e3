// The HTML export of one item: every target of the worker (file, the caller's stream, buffer,
// a rich-text item, text items, one raw record), the MIME shortcut, the memo header and the
// picture retrieval.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "convert/mail/mimeitems.h"
#include "export_fixture.h"
#include "platform/status.h"
#include "records/loader.h"
#include "records/records.h"
#include "render/elements.h"
#include "session/base64.h"
#include "session/caches.h"
#include "support/cd_builder.h"
#include "support/process.h"

namespace convert_test {
namespace {

class HtmlExport : public ExportTest {
 protected:
  std::string Cache() {
    const DWORD n = s->LengthOfCachedStuff("ActOnText");
    std::string text(n, '\0');
    if (n) s->CopyFromCachedStuff(n, "ActOnText", text.data());
    return text;
  }
  // Every value of an item, in order.
  std::vector<tolva_test::Bytes> Values(NOTEHANDLE note, const char* name) {
    return tolva_test::ItemValues(note, name);
  }
};

TEST_F(HtmlExport, FileTargetsAreValidPages) {
  TolvaRTItem* item = NewItem({"Chapter one & <b>not bold</b>", "Ωμέγα — second paragraph"});
  const struct {
    const char* format;
    const char* file;
    bool xhtml;
  } cases[] = {{"XHTML", "p.xhtml", true}, {"HTML", "p.html", false}};
  for (const auto& c : cases) {
    item->ExportToHTML(Path(c.file).c_str(), c.format, "Charset=UTF-8", 0, nullptr);
    ASSERT_EQ(item->status, 0) << c.format;
    const std::string page = Read(Path(c.file));
    EXPECT_NE(page.find("Chapter one &amp; &lt;b&gt;not bold&lt;/b&gt;"), std::string::npos) << page;
    EXPECT_EQ(c.xhtml ? XhtmlProblems(Path(c.file)) : Html4Problems(Path(c.file)), "") << c.format;
  }
  // The caller's open stream takes the text and stays open.
  FILE* f = std::fopen(Path("s.txt").c_str(), "w");
  DWORD none = 0;
  item->SaveAsHTMLInternal("x", "Plain Text", "Charset=UTF-8", 0, nullptr, &none, 0, nullptr,
                           nullptr, nullptr, nullptr, 0, f, nullptr, nullptr);
  EXPECT_EQ(item->status, 0);
  EXPECT_EQ(std::fputs("|end", f) >= 0, true);
  std::fclose(f);
  const std::string text = Read(Path("s.txt"));
  EXPECT_EQ(text.rfind("Chapter one & <b>not bold</b>\n", 0), 0u) << text;
  EXPECT_NE(text.find("\nΩμέγα — second paragraph|end"), std::string::npos) << text;
  // A file that cannot be made: 546 with the conversion code, and a message.
  item->ExportToHTML(Path("no/such/dir/p.html").c_str(), "HTML", nullptr, 0, nullptr);
  EXPECT_EQ(item->status, ERR_ITEM_NOT_FOUND);
  EXPECT_EQ(item->extendedStatus, 20014);
}

TEST_F(HtmlExport, CallerBufferAndCacheSink) {
  TolvaRTItem* item = NewItem({"Buffer text"});
  std::vector<char> buffer(4096, 'x');
  DWORD length = static_cast<DWORD>(buffer.size());
  WORD attachments = 9, images = 9;
  item->GenerateHTMLForRTItem(0, "Plain Text", nullptr, 0, buffer.data(), &length, nullptr,
                              nullptr, &attachments, &images);
  EXPECT_EQ(item->status, 0);
  EXPECT_EQ(length, 0u);
  EXPECT_STREQ(buffer.data() + 8, "Buffer text");
  EXPECT_EQ(attachments, 0);
  EXPECT_EQ(images, 0);
  // Neither a buffer nor a file: nothing happens, the cache stays as it was.
  s->CopyToCachedStuff(4, "ActOnText", "kept", 0);
  DWORD zero = 0;
  item->GenerateHTMLForRTItem(1, "HTML", nullptr, 0, nullptr, &zero, nullptr, nullptr, nullptr,
                              nullptr);
  EXPECT_EQ(Cache(), "kept");
  // A rendering larger than the room given: 1033, nothing past the room.
  std::vector<char> small(32, 0);
  small[31] = 'G';
  DWORD room = 31;
  item->GenerateHTMLForRTItem(0, "HTML", nullptr, 0, small.data(), &room, nullptr, nullptr,
                              nullptr, nullptr);
  EXPECT_EQ(item->status, ERR_NOT_FIT);
  EXPECT_EQ(small[31], 'G');
}

TEST_F(HtmlExport, ItemRoutes) {
  TolvaRTItem* item = NewItem({"Alpha [<b>bold</b>] omega"});
  // Onto its own field without Overwrite=: 260, nothing changed.
  item->ConvertToHTML("Body", "HTML", nullptr, 0, nullptr);
  EXPECT_EQ(item->status, 260);
  item->status = 0;
  // A new rich-text item holding the HTML source as text.
  item->ConvertToHTML("Html", "HTML", nullptr, 0, nullptr);
  ASSERT_EQ(item->status, 0);
  {
    TolvaRTItem html(s.get());
    ASSERT_EQ(html.ConnectBackend(item->hNote, "Html", 0), 0);
    std::unique_ptr<TolvaRTChunk> chunk(html.DefineChunk("Everything"));
    char* text = chunk->GenerateHTML(nullptr, "Plain Text", nullptr, 0);
    ASSERT_NE(text, nullptr);
    EXPECT_NE(std::string(text).find("<html"), std::string::npos);
    EXPECT_NE(std::string(text).find("Alpha [&lt;b&gt;bold&lt;/b&gt;] omega"), std::string::npos) << text;
  }
  // Text items: one per piece, and no rich-text item.
  item->ConvertToHTMLText("HtmlText", "HTML", nullptr, 0, nullptr);
  ASSERT_EQ(item->status, 0);
  const auto texts = Values(item->hNote, "HtmlText");
  ASSERT_FALSE(texts.empty());
  std::string joined;
  for (const auto& v : texts) {
    EXPECT_EQ(v[0] | (v[1] << 8), TYPE_TEXT);
    joined.append(v.begin() + 2, v.end());
  }
  EXPECT_NE(joined.find("</html>"), std::string::npos);
  // ConvertToHTML after it writes no text items.
  item->ConvertToHTML("Html2", "HTML", nullptr, 0, nullptr);
  EXPECT_EQ(Values(item->hNote, "HtmlText").size(), texts.size());
  WORD type = 0;
  ASSERT_EQ(NSFItemInfo(item->hNote, "Html2", 0, nullptr, &type, nullptr, nullptr), NOERROR);
  EXPECT_EQ(type, TYPE_COMPOSITE);
  // MarkDelimitedHTML=Yes passes what stands between "[<" and ">]" through as HTML.
  item->ExportToHTML(Path("m.html").c_str(), "HTML", "MarkDelimitedHTML=Yes", 0, nullptr);
  EXPECT_EQ(item->status, 0);
  EXPECT_NE(Read(Path("m.html")).find("<b>bold</b>"), std::string::npos) << Read(Path("m.html"));
}

// The item routes store the rendering in pieces, and a piece's end becomes a line end (the
// next text item, the next paragraph of the rich text): a line end inside a word of a long
// paragraph, between two of its character references, would read as a blank. Each piece ends
// at a blank of the HTML, so that the words read back by Python's HTML parser, from the text
// items joined by line ends and from the rich text's paragraphs, are the paragraph's own; a
// run longer than a piece without any blank (a long word) is still handed on whole.
TEST_F(HtmlExport, ItemRoutesEndPiecesBetweenWords) {
  std::string paragraph;
  for (int i = 0; i < 200; ++i) paragraph += "страницу ";
  const std::string word(30000, 'w');
  TolvaRTItem* item = NewItem({paragraph, word, paragraph});
  item->ConvertToHTMLText("HtmlText", "HTML", nullptr, 0, nullptr);
  ASSERT_EQ(item->status, 0);
  const auto texts = Values(item->hNote, "HtmlText");
  ASSERT_GT(texts.size(), 2u);
  std::string joined;
  for (const auto& v : texts) joined += (joined.empty() ? "" : "\n") + std::string(v.begin() + 2, v.end());
  tolva_test::WriteFile(Path("items.html"), joined);
  item->ConvertToHTML("Html", "HTML", nullptr, 0, nullptr);
  ASSERT_EQ(item->status, 0);
  {
    TolvaRTItem html(s.get());
    ASSERT_EQ(html.ConnectBackend(item->hNote, "Html", 0), 0);
    std::unique_ptr<TolvaRTChunk> chunk(html.DefineChunk("Everything"));
    const char* text = chunk->GenerateHTML(nullptr, "Plain Text", "Charset=UTF-8", 13);
    ASSERT_NE(text, nullptr);
    tolva_test::WriteFile(Path("rich.html"), text);
  }
  std::string out;
  EXPECT_TRUE(Python("import collections, html.parser, sys\n"
                     "class Words(html.parser.HTMLParser):\n"
                     "    text = ''\n"
                     "    def handle_starttag(self, tag, attrs):\n"
                     "        if tag in ('br', 'p', 'div'): self.text += '\\n'\n"
                     "    def handle_data(self, data): self.text += data\n"
                     "for path in sys.argv[1:]:\n"
                     "    p = Words(convert_charrefs=True)\n"
                     "    p.feed(open(path, encoding='utf-8').read())\n"
                     "    p.close()\n"
                     "    body = p.text[p.text.find('\\u0441'):]\n"
                     "    words = [w if len(w) < 50 else '%s*%d' % (w[0], len(w)) for w in body.split()]\n"
                     "    print(path.rsplit('/', 1)[-1], sorted(collections.Counter(words).items()))\n",
                     "'" + Path("items.html") + "' '" + Path("rich.html") + "'", &out));
  const std::string words = "[('w*30000', 1), ('страницу', 400)]";
  EXPECT_EQ(out, "items.html " + words + "\nrich.html " + words + "\n");
}

TEST_F(HtmlExport, RawRecordWithPassthruFrame) {
  // Texts of even and odd length: the text record is padded to even.
  for (const char* format : {"Plain Text", "HTML"}) {
    TolvaRTItem* item = NewItem({"Odd"});
    item->ConvertToHTML("Raw", format, "CreateRTItem=No PassthruHTML=Yes", 0, nullptr);
    ASSERT_EQ(item->status, 0) << format;
    const auto values = Values(item->hNote, "Raw");
    ASSERT_EQ(values.size(), 1u);
    const tolva_test::Bytes& v = values[0];
    const uint8_t* r = v.data() + 2;
    ASSERT_EQ(tolva_test::WordAt(r, 0), 0xFFCC);
    ASSERT_EQ(tolva_test::WordAt(r, 2), 8);
    const WORD textLength = tolva_test::WordAt(r, 10);
    EXPECT_EQ(tolva_test::WordAt(r, 8), 0xFF85);
    const size_t padded = textLength + (textLength % 2);
    ASSERT_EQ(v.size(), 2u + 8 + padded + 8) << format;
    EXPECT_EQ(tolva_test::WordAt(r, 8 + padded), 0xFFCD);
    if (textLength % 2) {
      EXPECT_EQ(r[8 + textLength], 0);
    }
    // The records load back as begin, text and end.
    std::vector<WORD> signatures;
    TolvaRTItem raw(s.get());
    ASSERT_EQ(raw.ConnectBackend(item->hNote, "Raw", 0), 0);
    RecordList* list = LoadRichTextRecords(&raw, nullptr, 0, nullptr, 0);
    ASSERT_NE(list, nullptr);
    for (RecordNode* n = list->first; n; n = n->next) signatures.push_back(n->signature);
    FreeRecordList(s.get(), list);
    EXPECT_EQ(signatures, (std::vector<WORD>{0xFFCC, 0xFF85, 0xFFCD})) << format;
  }
}

// The raw record onto the item's own field: the old paragraphs go, the page takes their place.
TEST_F(HtmlExport, RawRecordReplacesItsOwnField) {
  TolvaRTItem* item = NewItem({"Hello raw", "second"});
  item->ConvertToHTML("Body", "HTML", "Overwrite=Yes CreateRTItem=No", 0, nullptr);
  ASSERT_EQ(item->status, 0);
  const auto values = Values(item->hNote, "Body");
  ASSERT_EQ(values.size(), 1u);
  TolvaRTItem body(s.get());
  ASSERT_EQ(body.ConnectBackend(item->hNote, "Body", 0), 0);
  RecordList* list = LoadRichTextRecords(&body, nullptr, 0, nullptr, 0);
  ASSERT_NE(list, nullptr);
  std::vector<WORD> signatures;
  std::string text;
  for (RecordNode* n = list->first; n; n = n->next) {
    signatures.push_back(n->signature);
    if (n->signature == 0xFF85) text.assign(reinterpret_cast<const char*>(n->bytes) + 8, n->length - 8);
  }
  FreeRecordList(s.get(), list);
  EXPECT_EQ(signatures, std::vector<WORD>{0xFF85});
  EXPECT_NE(text.find("<html"), std::string::npos) << text;
  EXPECT_NE(text.find("Hello raw"), std::string::npos) << text;
  EXPECT_NE(text.find("second"), std::string::npos) << text;
}

TEST_F(HtmlExport, MimeItemShortcut) {
  tolva_test::Note note = tolva_test::NewNote(db);
  ASSERT_EQ(AppendMimePartItem(note, "Body", 1, "",
                               "Content-Type: multipart/alternative; boundary=\"b\"\r\n\r\n", "", 0), 0);
  ASSERT_EQ(AppendMimePartItem(note, "Body", 2, "--b\r\n",
                               "Content-Type: text/plain\r\n\r\n", "plain words\r\n", 0), 0);
  ASSERT_EQ(AppendMimePartItem(note, "Body", 2, "--b\r\n",
                               "Content-Type: text/html; charset=UTF-8\r\n\r\n",
                               "<p>html words</p>\r\n", 0), 0);
  ASSERT_EQ(AppendMimePartItem(note, "Body", 3, "\r\n--b--\r\n", "", "", 0), 0);
  TolvaRTItem item(s.get());
  ASSERT_EQ(item.ConnectMimeBackend(note, "Body", 0, nullptr), 0);
  item.ExportToHTML(Path("mime.html").c_str(), "HTML", nullptr, 0, nullptr);
  EXPECT_EQ(item.status, 0);
  EXPECT_NE(Read(Path("mime.html")).find("<p>html words</p>"), std::string::npos);
  std::vector<char> buffer(1024, 0);
  DWORD length = static_cast<DWORD>(buffer.size());
  item.GenerateHTMLForRTItem(0, "HTML", nullptr, 0, buffer.data(), &length, nullptr, nullptr,
                             nullptr, nullptr);
  EXPECT_EQ(length, 0u);
  EXPECT_NE(Cache().find("<p>html words</p>"), std::string::npos);
  // XHTML and plain text are no copy of the HTML part: the message is rendered in that form.
  item.ExportToHTML(Path("mime.xhtml").c_str(), "XHTML", nullptr, 0, nullptr);
  EXPECT_EQ(item.status, 0);
  const std::string xhtml = Read(Path("mime.xhtml"));
  EXPECT_NE(xhtml.find("XHTML 1.0"), std::string::npos) << xhtml;
  EXPECT_NE(xhtml.find("html words"), std::string::npos) << xhtml;
  std::string out;
  EXPECT_EQ(tolva_test::RunCommand("xmllint --noout --nonet '" + Path("mime.xhtml") + "'", &out), 0) << out;
  item.ExportToHTML(Path("mime.txt").c_str(), "Plain Text", nullptr, 0, nullptr);
  EXPECT_EQ(item.status, 0);
  const std::string plain = Read(Path("mime.txt"));
  EXPECT_NE(plain.find("html words"), std::string::npos) << plain;
  EXPECT_EQ(plain.find('<'), std::string::npos) << plain;
}

TEST_F(HtmlExport, MemoHeader) {
  TolvaRTItem* item = NewItem({"Memo body"});
  NOTEHANDLE note = item->hNote;
  NSFItemSetText(note, "Subject", "Q&A <1>", 0xFFFF);
  NSFItemSetText(note, "From", "CN=Desk One/O=Branch", 0xFFFF);
  NSFItemSetText(note, "CopyTo", "undisclosed-recipients", 0xFFFF);
  NSFItemSetText(note, "BlindCopyTo", "hidden@example.com", 0xFFFF);
  NSFItemSetText(note, "PostedDate", "01/02/2024 & later", 0xFFFF);
  std::vector<char> out(64 * 1024, 0);
  ASSERT_EQ(item->WrapMailFields(Path("page.html").c_str(), out.data(),
                                 static_cast<DWORD>(out.size()), nullptr, 1), 0);
  const std::string h = out.data();
  EXPECT_EQ(h.rfind("<head><title>Q&amp;A &lt;1&gt;</title></head><body>", 0), 0u) << h.substr(0, 80);
  EXPECT_NE(h.find("<strong>Desk One</strong>"), std::string::npos);
  EXPECT_NE(h.find(">Desk One/Branch</span>"), std::string::npos);
  EXPECT_EQ(h.find("cc:&nbsp;"), std::string::npos);
  EXPECT_EQ(h.find(">Cc:<"), std::string::npos);
  EXPECT_NE(h.find(">Bcc:<"), std::string::npos);
  EXPECT_NE(h.find("hidden@example.com"), std::string::npos);
  EXPECT_NE(h.find("01/02/2024 &amp; later"), std::string::npos);
  EXPECT_NE(h.find("url(StdNotesLtr25.gif)"), std::string::npos);
  EXPECT_EQ(h.find("&nbsp<"), std::string::npos);
  // With a file the text goes there and the buffer is zero over it.
  FILE* f = std::fopen(Path("memo.txt").c_str(), "w");
  ASSERT_EQ(item->WrapMailFields(Path("page.html").c_str(), out.data(),
                                 static_cast<DWORD>(out.size()), f, 0), 0);
  std::fclose(f);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[h.size() / 2], 0);
  EXPECT_EQ(Read(Path("memo.txt")), h.substr(h.find("<div")));
  // A logo with a dot is used as it stands; a name with folders keeps its base name.
  NSFItemSetText(note, "Logo", "../corp.png", 0xFFFF);
  ASSERT_EQ(item->WrapMailFields(Path("page.html").c_str(), out.data(),
                                 static_cast<DWORD>(out.size()), nullptr, 0), 0);
  EXPECT_NE(std::string(out.data()).find("url(corp.png)"), std::string::npos);
  // Too small a buffer: 1033, nothing written.
  std::vector<char> small(100, 'k');
  EXPECT_EQ(item->WrapMailFields(Path("page.html").c_str(), small.data(), 100, nullptr, 0),
            ERR_NOT_FIT);
  EXPECT_EQ(small[0], 'k');
}

TEST_F(HtmlExport, RetrieveImage) {
  TolvaRTItem* item = NewItem({"Before the picture"});
  const std::vector<BYTE> gif = LinkIconGifBytes("viewlink.gif");
  {
    FILE* f = std::fopen(Path("p.gif").c_str(), "wb");
    std::fwrite(gif.data(), 1, gif.size(), f);
    std::fclose(f);
    std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Everything"));
    ASSERT_EQ(chunk->AppendGraphic("FILE", Path("p.gif").c_str(), nullptr), 0);
  }
  Save(item);
  DWORD length = 99;
  EXPECT_EQ(item->RetrieveImageForHTML(0, &length), 0);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(Cache(), "");
  EXPECT_EQ(item->RetrieveImageForHTML(2, &length), 0);
  ASSERT_EQ(item->RetrieveImageForHTML(1, &length), 1);
  const std::string text = Cache();
  EXPECT_EQ(length, text.size());
  std::vector<BYTE> decoded(text.size());
  DWORD written = 0;
  ASSERT_EQ(Base64Decode(text.data(), static_cast<DWORD>(text.size()), decoded.data(),
                         static_cast<DWORD>(decoded.size()), &written),
            NOERROR);
  decoded.resize(written);
  EXPECT_EQ(decoded, gif);
  for (size_t at = 0; at < text.size();) {
    const size_t lf = text.find('\n', at);
    ASSERT_NE(lf, std::string::npos);
    EXPECT_LE(lf - at, 72u);
    at = lf + 1;
  }
}

}  // namespace
}  // namespace convert_test
