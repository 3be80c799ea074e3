// Links, pictures, attachment links, form controls and layers through AppendHTML: the records
// each form writes, the pictures' bytes read back, what is never read or fetched.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "attachments/attach.h"
#include "attachments/scanner.h"
#include "import/context.h"
#include "import/drivers.h"
#include "import/elements.h"
#include "import_fixture.h"
#include "platform/database.h"
#include "platform/note.h"
#include "records/builder_support.h"
#include "engine/inserted.h"
#include "support/store_support.h"
#include "support/view_support.h"
#include "tools/rtcorpus/rtcorpus.h"

namespace {

using namespace import_test;
using tolva_test::Bytes;

Bytes Hex(const std::string& hex) {
  Bytes b;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(static_cast<BYTE>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return b;
}

std::string Base64(const Bytes& b) {
  static const char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < b.size(); i += 3) {
    const DWORD v = DWORD(b[i]) << 16 | (i + 1 < b.size() ? DWORD(b[i + 1]) << 8 : 0) | (i + 2 < b.size() ? b[i + 2] : 0);
    out += k[v >> 18 & 63];
    out += k[v >> 12 & 63];
    out += i + 1 < b.size() ? k[v >> 6 & 63] : '=';
    out += i + 2 < b.size() ? k[v & 63] : '=';
  }
  return out;
}

const Bytes& Png() {
  static const Bytes b = Hex(
      "89504e470d0a1a0a0000000d49484452000000030000000208020000001216f14d0000001549444154789c633cc1c5c5c0c0c0c0c0c0c4"
      "000300107200e029ea2e370000000049454e44ae426082");
  return b;
}
const Bytes& Jpeg() {
  static const Bytes b = Hex(
      "ffd8ffe000104a46494600010100000100010000ffdb004300080606070605080707070909080a0c140d0c0b0b0c1912130f141d1a1f1e"
      "1d1a1c1c20242e2720222c231c1c2837292c30313434341f27393d38323c2e333432ffdb0043010909090c0b0c180d0d1832211c213232"
      "323232323232323232323232323232323232323232323232323232323232323232323232323232323232323232323232ffc00011080002"
      "000303012200021101031101ffc4001f0000010501010101010100000000000000000102030405060708090a0bffc400b5100002010303"
      "020403050504040000017d01020300041105122131410613516107227114328191a1082342b1c11552d1f02433627282090a161718191a"
      "25262728292a3435363738393a434445464748494a535455565758595a636465666768696a737475767778797a838485868788898a9293"
      "9495969798999aa2a3a4a5a6a7a8a9aab2b3b4b5b6b7b8b9bac2c3c4c5c6c7c8c9cad2d3d4d5d6d7d8d9dae1e2e3e4e5e6e7e8e9eaf1f2"
      "f3f4f5f6f7f8f9faffc4001f0100030101010101010101010000000000000102030405060708090a0bffc400b511000201020404030407"
      "05040400010277000102031104052131061241510761711322328108144291a1b1c109233352f0156272d10a162434e125f11718191a26"
      "2728292a35363738393a434445464748494a535455565758595a636465666768696a737475767778797a82838485868788898a92939495"
      "969798999aa2a3a4a5a6a7a8a9aab2b3b4b5b6b7b8b9bac2c3c4c5c6c7c8c9cad2d3d4d5d6d7d8d9dae2e3e4e5e6e7e8e9eaf2f3f4f5f6"
      "f7f8f9faffda000c03010002110311003f00e0a8a28af0cfd50fffd9");
  return b;
}

// The bytes of every picture run of the records, one entry per image header.
std::vector<Bytes> Pictures(const std::vector<Rec>& records) {
  std::vector<Bytes> out;
  for (const Rec& r : records) {
    if (r.signature == SIG_CD_IMAGEHEADER) out.emplace_back();
    if (r.signature == SIG_CD_IMAGESEGMENT && !out.empty() && r.bytes.size() >= 10) {
      const WORD size = ReadWordLE(r.bytes.data(), 6);
      out.back().insert(out.back().end(), r.bytes.begin() + 10, r.bytes.begin() + 10 + std::min<size_t>(size, r.bytes.size() - 10));
    }
  }
  return out;
}

std::string Text(const Rec& r, size_t from) {
  return from < r.bytes.size() ? std::string(r.bytes.begin() + from, r.bytes.end()) : std::string();
}

// Whether a record of the signature (any record for 0) holds the text.
bool Holds(const std::vector<Rec>& records, WORD signature, const std::string& text) {
  for (const Rec& r : records)
    if ((!signature || r.signature == signature) && Text(r, 0).find(text) != std::string::npos) return true;
  return false;
}

ImportMimeParts* gParts = nullptr;
STATUS PartsHook(const char* text, DWORD length, const char* options, ProcessingContext* pass) {
  ImportContext own;
  own.mime_parts = gParts;
  return ImportHTMLText(text, length, options, pass, &own, 0);
}

class Elements : public ImportTest {
 protected:
  void TearDown() override {
    InstallImportHooks();
    gParts = nullptr;
    ImportTest::TearDown();
  }
  // A document with an empty Body and the given attachments.
  TolvaRTItem* WithFiles(const std::vector<std::pair<std::string, Bytes>>& files) {
    const NOTEID id = AddBodyValues({});
    {
      tolva_test::Note note = tolva_test::OpenNote(db, id);
      for (const auto& [name, bytes] : files)
        EXPECT_EQ(AttachBufferAsFile(db, note, name.c_str(), bytes.data(), DWORD(bytes.size())), NOERROR);
      EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    }
    items.push_back(std::make_unique<TolvaRTItem>(session.get()));
    EXPECT_EQ(items.back()->Connect("", "engine.nsf", id, "Body", 1, nullptr), 0);
    return items.back().get();
  }
  std::vector<Rec> Imported(const std::string& html, const std::string& options = "") {
    TolvaRTItem* item = lastItem = EmptyBody();
    EXPECT_EQ(ImportHtml(item, html, options), 0) << html;
    ExpectStreamSound(item);
    return NoteRecords(item);
  }
  std::string Unid(TolvaRTItem* item) {
    ORIGINATORID oid{};
    NSFNoteGetInfo(item->hNote, _NOTE_OID, &oid);
    char text[40];
    std::snprintf(text, sizeof text, "%08X%08X%08X%08X", unsigned(oid.File.Innards[1]), unsigned(oid.File.Innards[0]),
                  unsigned(oid.Note.Innards[1]), unsigned(oid.Note.Innards[0]));
    return text;
  }
};

const char kReplica[] = "85257E1A00533A1B";
const char kView[] = "1A2B3C4D5E6F708192A3B4C5D6E7F801";
const char kNote[] = "FEDCBA98765432100123456789ABCDEF";

// The note link (replica, view, note) of the first link export record.
struct NoteLink {
  Bytes replica, view, note;
  std::string texts;  // comment, server hint, anchor, NUL-separated
};
NoteLink FirstNoteLink(const std::vector<Rec>& records) {
  for (const Rec& r : records)
    if (r.signature == SIG_CD_LINKEXPORT2 && r.bytes.size() >= 44)
      return {Bytes(r.bytes.begin() + 4, r.bytes.begin() + 12), Bytes(r.bytes.begin() + 12, r.bytes.begin() + 28),
              Bytes(r.bytes.begin() + 28, r.bytes.begin() + 44), Text(r, 44)};
  return {};
}
Bytes ReplicaBytes(const std::string& text) {
  Bytes b(8);
  ReadReplicaIdText(text.c_str(), b.data());
  return b;
}
Bytes UnidBytes(const std::string& text) {
  Bytes b(16);
  if (!text.empty()) ReadUnidText(text.c_str(), b.data());
  return b;
}

TEST_F(Elements, LinkForms) {
  const std::string local = std::string("/__") + kReplica + ".nsf/";
  struct Case {
    std::string html, options;
    std::string replica, view, note, anchor;  // expected note link ("" none written)
  };
  const std::vector<Case> cases = {
      {"<a href=\"" + local + kView + "/" + kNote + "?OpenDocument\">doc</a>", "ResolveDoclinks=Yes", kReplica, kView,
       kNote, ""},
      {"<a href=\"" + local + kView + "/" + kNote + "?OpenDocument#part%20two\">doc</a>", "ResolveDoclinks=Yes",
       kReplica, kView, kNote, "part two"},
      {"<a href=\"notes://server/" + std::string(kReplica) + "/" + kView + "/" + kNote + "\">remote</a>",
       "ResolveDoclinks=Yes", kReplica, kView, kNote, ""},
      {"<a href=\"" + local + kView + "?OpenView\">view</a>", "ResolveDoclinks=Yes", kReplica, kView, "", ""},
      {"<a href=\"" + local + "\">database</a>", "ResolveDoclinks=Yes", kReplica, "", "", ""},
      // Under the base path: a document of this database ("this" stands for its replica id).
      {"<a href=\"/site/" + std::string(kView) + "/" + kNote + "?OpenDocument\">here</a>",
       "ResolveDoclinks=Yes BasePathname=site", "this", kView, kNote, ""},
      // A replica id that is no id: no link, the text stays.
      {"<a href=\"/__85257E1A00533AZZ.nsf/\">kept text</a>", "ResolveDoclinks=Yes", "", "", "", ""},
      // Without ResolveDoclinks= the same address is a URL link.
      {"<a href=\"" + local + "\">database</a>", "", "", "", "", ""},
  };
  for (const Case& c : cases) {
    const std::vector<Rec> records = Imported("<p>" + c.html + "</p>", c.options);
    const NoteLink link = FirstNoteLink(records);
    if (c.replica.empty()) {
      EXPECT_TRUE(link.replica.empty()) << c.html;
      if (c.options.empty()) EXPECT_TRUE(Holds(records, SIG_CD_V4HOTSPOTBEGIN, local)) << c.html;
      else EXPECT_NE(Runs(records).find("kept text"), std::string::npos) << c.html;
      continue;
    }
    if (c.replica == "this") {
      DBREPLICAINFO info{};
      NSFDbReplicaInfoGet(db, &info);
      char text[24];
      std::snprintf(text, sizeof text, "%08X%08X", unsigned(info.ID.Innards[1]), unsigned(info.ID.Innards[0]));
      EXPECT_EQ(link.replica, ReplicaBytes(text)) << c.html;
    } else {
      EXPECT_EQ(link.replica, ReplicaBytes(c.replica)) << c.html;
    }
    EXPECT_EQ(link.view, UnidBytes(c.view)) << c.html;
    EXPECT_EQ(link.note, UnidBytes(c.note)) << c.html;
    if (!c.anchor.empty()) {
      EXPECT_NE(link.texts.find(c.anchor), std::string::npos) << c.html;
    }
  }
}

TEST_F(Elements, AnchorsTargetsAndUrls) {
  TolvaRTItem* item = EmptyBody();
  ASSERT_EQ(ImportHtml(item,
                       "<p><a name=\"top\">kept</a>"
                       "<a href=\"#sec%20one\">to the section</a> "
                       "<a href=\"https://example.com/x?y=1&amp;z=2\" target=\"_blank\" "
                       "style=\"color:red; font-size:12px\">out</a> "
                       "<a href=\"page.html\">relative</a> <a href=\"https://example.com/\"></a></p>",
                       "BasePathname=/site"),
            0);
  ExpectStreamSound(item);
  const std::vector<Rec> records = NoteRecords(item);
  // The named anchor: its name; its text stays, plain (it links nowhere).
  ASSERT_FALSE(Only(records, SIG_CD_ANCHOR).empty());
  EXPECT_EQ(Text(Only(records, SIG_CD_ANCHOR)[0], 10).substr(0, 3), "top");
  EXPECT_EQ(FontOf(records, "kept"), Font(1, 0, 0, 10));
  // The in-document link: this database, this note, the anchor as written.
  const NoteLink link = FirstNoteLink(records);
  EXPECT_EQ(link.note, UnidBytes(Unid(item)));
  EXPECT_NE(link.texts.find("sec%20one"), std::string::npos);
  EXPECT_NE(Runs(records).find("to the section"), std::string::npos);
  // The URL stored unescaped, the target frame, the link font from CSS.
  EXPECT_TRUE(Holds(records, SIG_CD_V4HOTSPOTBEGIN, "https://example.com/x?y=1&z=2"));
  ASSERT_EQ(Only(records, SIG_CD_TARGET).size(), 1u);
  EXPECT_EQ(Text(Only(records, SIG_CD_TARGET)[0], 12), "_blank");
  const DWORD font = FontOf(records, "out");
  EXPECT_EQ(font >> 24, 9u);                // 12px is 9pt
  EXPECT_NE(font & (kFontUnderline << 8), 0u);
  // A relative address joins the base path with one "/".
  EXPECT_TRUE(Holds(records, SIG_CD_V4HOTSPOTBEGIN, "/site/page.html"));
  EXPECT_FALSE(Holds(records, SIG_CD_V4HOTSPOTBEGIN, "/sitepage.html"));
  // A link without content builds nothing.
  EXPECT_EQ(Only(records, SIG_CD_V4HOTSPOTBEGIN).size(), 3u);
  // The renderer reads the URL link back.
  const std::string xhtml = Render(item, "XHTML");
  EXPECT_NE(xhtml.find("href=\"https://example.com/x?y=1&amp;z=2\""), std::string::npos) << xhtml;
  EXPECT_NE(xhtml.find("target=\"_blank\""), std::string::npos);
}

// The anchors a page's links name: a named anchor keeps its words (plain, in the heading's
// font), an element whose id a link of the page names gets an anchor as a name gives one (one
// per name), an id no link names gets none. The page rendered to a file links to ids it holds.
TEST_F(Elements, AnchorsThePagesLinksName) {
  const std::string page =
      "<p><a href=\"#d\">to d</a> <a href=\"#sec\">to sec</a> <a href=\"#cell\">to cell</a> "
      "<a href=\"#both\">to both</a> <a href=\"#pic\">to pic</a> <a href=\"#span\">to span</a></p>"
      "<h2><a name=\"d\">Target words</a></h2>"
      "<h3 id=\"sec\">Section heading</h3>"
      "<p id=\"unlinked\">not named by a link</p>"
      "<table><tr><td id=\"cell\">in the cell</td></tr></table>"
      "<p><a name=\"both\" id=\"both\">once</a> and <span id=\"span\">inline</span></p>"
      "<p><img id=\"pic\" src=\"data:image/png;base64," + Base64(Png()) + "\"></p>";
  TolvaRTItem* item = EmptyBody();
  ASSERT_EQ(ImportHtml(item, page), 0);
  ExpectStreamSound(item);
  const std::vector<Rec> records = NoteRecords(item);
  std::vector<std::string> anchors;
  bool inCell = false, cellAnchor = false;
  for (const Rec& r : records) {
    if (r.signature == SIG_CD_TABLECELL) inCell = true;
    if (r.signature == SIG_CD_TABLEEND) inCell = false;
    if (r.signature != SIG_CD_ANCHOR) continue;
    anchors.push_back(Text(r, 10).substr(0, ReadWordLE(r.bytes.data(), 4)));
    if (anchors.back() == "cell") cellAnchor = inCell;
  }
  EXPECT_EQ(anchors, (std::vector<std::string>{"d", "sec", "cell", "both", "span", "pic"}));
  EXPECT_TRUE(cellAnchor) << "the cell's anchor stands in the cell";
  // The heading keeps its words, bold and not in a link's colour or underline.
  const DWORD heading = FontOf(records, "Target words");
  ASSERT_NE(heading, 0xFFFFFFFFu) << Runs(records);
  EXPECT_NE(heading & (kFontBold << 8), 0u);
  EXPECT_EQ(heading & (kFontUnderline << 8), 0u);
  EXPECT_EQ(heading >> 16 & 0xFF, 0u);
  for (const char* words : {"Section heading", "in the cell", "once", "inline"})
    EXPECT_NE(Runs(records).find(words), std::string::npos) << words;

  // Every link of the page, rendered to a file, names an id the page holds.
  const std::string xhtml = Render(item, "XHTML");
  std::vector<std::string> targets;
  for (size_t at = xhtml.find("href=\""); at != std::string::npos; at = xhtml.find("href=\"", at + 1)) {
    const size_t from = at + 6;
    targets.push_back(xhtml.substr(from, xhtml.find('"', from) - from));
  }
  EXPECT_EQ(targets.size(), 6u) << xhtml;
  for (const std::string& target : targets) {
    ASSERT_EQ(target.substr(0, 1), "#") << xhtml;
    EXPECT_NE(xhtml.find("id=\"" + target.substr(1) + "\""), std::string::npos) << target << "\n" << xhtml;
  }
}

// A link or an anchor around blocks (`<a id><h2>...</h2></a>`, one generator's form for every
// section; a link around a heading, a list, a division): each id or name a link of the page
// names gets its anchor at the words of its block (before a table, which holds no anchor of
// its own), and every word of the blocks a link wraps is linked, and no word after it.
TEST_F(Elements, LinksAndAnchorsAroundBlocks) {
  const std::string page =
      "<p><a href=\"#h\">h</a> <a href=\"#d\">d</a> <a href=\"#l\">l</a> <a href=\"#t\">t</a> "
      "<a href=\"#p\">p</a></p>"
      "<a id=\"h\"><h2>Map Type</h2></a>"
      "<a name=\"n\"><h3>Named heading</h3></a>"
      "<a id=\"d\"><div><p>In a division</p></div></a>"
      "<a id=\"l\"><ul><li>First item</li><li>Second item</li></ul></a>"
      "<a id=\"t\"><table><tr><td>In a cell</td></tr></table></a>"
      "<a id=\"p\"><p>A paragraph</p></a>"
      "<a href=\"https://example.com/h\"><h1>Linked heading</h1></a>"
      "<a href=\"https://example.com/l\"><ul><li>one</li><li>two</li></ul></a>"
      "<a href=\"https://example.com/d\"><div><p>three</p><p>four</p></div></a><p>after</p>";
  TolvaRTItem* item = EmptyBody();
  ASSERT_EQ(ImportHtml(item, page), 0);
  ExpectStreamSound(item);
  const std::vector<Rec> records = NoteRecords(item);
  // Each anchor and the words that follow it (and whether a paragraph starts between).
  std::vector<std::string> anchors;
  std::string linked;
  std::string url;
  for (size_t i = 0; i < records.size(); ++i) {
    const Rec& r = records[i];
    if (r.signature == SIG_CD_ANCHOR) {
      std::string entry = Text(r, 10).substr(0, ReadWordLE(r.bytes.data(), 4)) + ":";
      for (size_t k = i + 1; k < records.size(); ++k) {
        if (records[k].signature == SIG_CD_PARAGRAPH && entry.back() != '/') entry += " /";
        if (records[k].signature == SIG_CD_TEXT && records[k].bytes.size() > 8) {
          entry += " " + std::string(records[k].bytes.begin() + 8, records[k].bytes.end());
          break;
        }
      }
      anchors.push_back(entry);
    }
    if (r.signature == SIG_CD_V4HOTSPOTBEGIN && Text(r, 0).find("https://") != std::string::npos) {
      const std::string text = Text(r, 0);
      url = text.substr(text.find("https://"));
      url = url.substr(0, url.find('\0'));
      linked += " " + url + ":";
    }
    if (r.signature == SIG_CD_V4HOTSPOTEND) url.clear();
    if (!url.empty() && r.signature == SIG_CD_TEXT && r.bytes.size() > 8)
      linked += " " + std::string(r.bytes.begin() + 8, r.bytes.end());
  }
  EXPECT_EQ(anchors, (std::vector<std::string>{"h: Map Type", "n: Named heading", "d: In a division",
                                                "l: First item", "t: / In a cell", "p: A paragraph"}));
  EXPECT_EQ(linked,
            " https://example.com/h: Linked heading https://example.com/l: one https://example.com/l: two"
            " https://example.com/d: three https://example.com/d: four");
  // Every link of the page, rendered, names an id the page holds.
  const std::string xhtml = Render(item, "XHTML");
  for (const char* id : {"h", "d", "l", "t", "p"})
    EXPECT_NE(xhtml.find(std::string("id=\"") + id + "\""), std::string::npos) << id << "\n" << xhtml;
}

// The block elements of later HTML keep the ids a page's links name: each becomes a block
// whose anchor the rendered page gives the id its link names.
TEST_F(Elements, LaterBlocksKeepTheIdsLinksName) {
  const char* const kNames[] = {"section", "article", "nav", "header", "main", "aside", "footer", "figure"};
  std::string links, blocks;
  for (const char* n : kNames) {
    links += std::string("<a href=\"#in-") + n + "\">to " + n + "</a> ";
    blocks += std::string("<") + n + " id=\"in-" + n + "\"><p>Inside " + n + "</p></" + n + ">";
  }
  TolvaRTItem* item = EmptyBody();
  ASSERT_EQ(ImportHtml(item, "<p>" + links + "</p>" + blocks), 0);
  ExpectStreamSound(item);
  std::vector<std::string> anchors;
  for (const Rec& r : NoteRecords(item))
    if (r.signature == SIG_CD_ANCHOR) anchors.push_back(Text(r, 10).substr(0, ReadWordLE(r.bytes.data(), 4)));
  std::vector<std::string> expected;
  for (const char* n : kNames) expected.push_back(std::string("in-") + n);
  EXPECT_EQ(anchors, expected);
  const std::string xhtml = Render(item, "XHTML");
  for (const char* n : kNames) {
    EXPECT_NE(xhtml.find(std::string("id=\"in-") + n + "\""), std::string::npos) << n << "\n" << xhtml;
    EXPECT_NE(Folded(xhtml).find(std::string("Inside ") + n), std::string::npos) << n;
  }
}

// A page read from a file keeps its relative links as it writes them: the folder the importer
// named the file by (a full path, or one relative to where it ran) is no part of the document.
TEST_F(Elements, LinksOfAPageFileStayAsTheyAre) {
  const std::string dir = folder_.Path("site");
  ASSERT_EQ(tolva_test::RunCommand("mkdir -p '" + dir + "'"), 0);
  tolva_test::WriteFile(dir + "/r.html",
                        "<p><a href=\"other.html\">other</a> <a href=\"sub/x.html#part\">deeper</a> "
                        "<a href=\"/rooted.html\">rooted</a> <a href=\"https://example.com/y\">away</a></p>");
  TolvaRTItem* item = EmptyBody();
  ASSERT_EQ(Import(item, "FILE", dir + "/r.html"), 0);
  const std::string xhtml = Render(item, "XHTML");
  EXPECT_EQ(xhtml.find(dir), std::string::npos) << xhtml;
  for (const char* href : {"other.html", "sub/x.html#part", "/rooted.html", "https://example.com/y"})
    EXPECT_NE(xhtml.find(std::string("href=\"") + href + "\""), std::string::npos) << href << "\n" << xhtml;
}

TEST_F(Elements, PicturesKeepTheirBytes) {
  const Bytes& gif = rtcorpus::TinyGif();
  const std::string dir = folder_.Path("site");
  ASSERT_EQ(tolva_test::RunCommand("mkdir -p " + dir + "/img " + folder_.Path("outside")), 0);
  tolva_test::WriteFile(dir + "/img/beside.png", std::string(Png().begin(), Png().end()));
  tolva_test::WriteFile(folder_.Path("outside/secret.gif"), std::string(gif.begin(), gif.end()));
  tolva_test::WriteFile(dir + "/notapicture.gif", "plain text");
  const std::string page =
      "<p><img src=\"data:image/gif;base64," + Base64(gif) + "\" alt=\"g\">"
      "<img src=\"data:image/png;base64," + Base64(Png()) + "\">"
      "<img src=\"data:image/jpeg;base64," + Base64(Jpeg()) + "\" width=\"30\">"
      "<img src=\"img/beside.png\"><img src=\"file:img/beside.png\">"
      "<img src=\"../outside/secret.gif\"><img src=\"" + folder_.Path("outside/secret.gif") + "\">"
      "<img src=\"notapicture.gif\"></p>";
  tolva_test::WriteFile(dir + "/page.html", page);
  TolvaRTItem* item = EmptyBody();
  ASSERT_EQ(Import(item, "FILE", dir + "/page.html"), 0);
  ExpectStreamSound(item);
  const std::vector<Rec> records = NoteRecords(item);
  const std::vector<Bytes> pictures = Pictures(records);
  ASSERT_EQ(pictures.size(), 5u);
  EXPECT_EQ(pictures[0], gif);
  EXPECT_EQ(pictures[1], Png());
  EXPECT_EQ(pictures[2], Jpeg());
  EXPECT_EQ(pictures[3], Png());
  EXPECT_EQ(pictures[4], Png());
  // What leaves the page's folder is a reference by URL, never read.
  EXPECT_TRUE(Holds(records, 0, "../outside/secret.gif"));
  EXPECT_TRUE(Holds(records, 0, folder_.Path("outside/secret.gif")));
  EXPECT_EQ(Only(records, SIG_CD_ALTTEXT).size(), 1u);
}

// SiteRoot= lets a page's pictures climb to the site's root ("../images/x.gif") and start there
// ("/images/x.gif"); nothing outside the root is read, whatever the reference does (a "..",
// an escaped one, a backslash, a file URL, an absolute path, a link out of the root), and
// without the option the page's folder is the limit, its links resolved too.
TEST_F(Elements, PicturesOfASiteRootNeverLeaveIt) {
  const Bytes& gif = rtcorpus::TinyGif();
  const std::string site = folder_.Path("site"), outside = folder_.Path("outside");
  ASSERT_EQ(tolva_test::RunCommand("mkdir -p " + site + "/images " + site + "/sub " + outside), 0);
  tolva_test::WriteFile(site + "/images/banner.gif", std::string(gif.begin(), gif.end()));
  tolva_test::WriteFile(site + "/sub/beside.gif", std::string(gif.begin(), gif.end()));
  tolva_test::WriteFile(outside + "/secret.gif", std::string(gif.begin(), gif.end()));
  ASSERT_EQ(tolva_test::RunCommand("cd " + site + "/sub && ln -s ../../outside/secret.gif out.gif && "
                                   "ln -s ../images/banner.gif up.gif && ln -s ../outside ../away && "
                                   "ln -s " + outside + "/secret.gif ../images/away.gif"),
            0);
  const std::string page = site + "/sub/page.html";
  struct Case {
    std::string src;
    bool plain, rooted;  // taken in without SiteRoot=, and with it
  };
  const Case cases[] = {
      {"beside.gif", true, true},
      {"./beside.gif?v=2#top", true, true},
      {site + "/sub/beside.gif", true, true},
      {"file://" + site + "/sub/beside.gif", true, true},
      {"../images/banner.gif", false, true},
      {"/images/banner.gif", false, true},
      {"%2e%2e/images/banner.gif", false, true},
      {"..\\images\\banner.gif", false, true},
      {"up.gif", false, true},  // a link that stays inside the root
      {site + "/images/banner.gif", false, true},
      {"../../outside/secret.gif", false, false},
      {"/../outside/secret.gif", false, false},
      {"%2e%2e/%2e%2e/outside/secret.gif", false, false},
      {"..%2F..%2Foutside%2Fsecret.gif", false, false},
      {"..\\..\\outside\\secret.gif", false, false},
      {"../../site/images/banner.gif", false, false},  // above the root, whatever comes after
      {outside + "/secret.gif", false, false},
      {"file://" + outside + "/secret.gif", false, false},
      {"file://elsewhere" + site + "/sub/beside.gif", false, false},
      {"out.gif", false, false},
      {"../images/away.gif", false, false},
      {"/away/secret.gif", false, false},
      {"missing.gif", false, false},
  };
  for (const Case& c : cases) {
    tolva_test::WriteFile(page, "<p>a <img src=\"" + c.src + "\" alt=\"pic\"> b</p>");
    for (const bool rooted : {false, true}) {
      TolvaRTItem* item = EmptyBody();
      ASSERT_EQ(Import(item, "FILE", page, rooted ? "SiteRoot=" + site : ""), 0) << c.src;
      ExpectStreamSound(item);
      const std::vector<Rec> records = NoteRecords(item);
      const std::vector<Bytes> pictures = Pictures(records);
      const bool taken = !pictures.empty() && pictures[0] == gif;
      EXPECT_EQ(taken, rooted ? c.rooted : c.plain) << c.src << (rooted ? " with SiteRoot=" : "");
      // What is not taken stays a reference with its alt text.
      if (!taken) {
        EXPECT_TRUE(Holds(records, 0, "pic")) << c.src;
      }
    }
  }
  // A root that does not hold the page, or is no folder, is said and not taken.
  tolva_test::WriteFile(page, "<p><img src=\"../images/banner.gif\"></p>");
  for (const std::string& root : {outside, site + "/images/banner.gif", folder_.Path("none")}) {
    nrt_test::CaptureMessages();
    TolvaRTItem* item = EmptyBody();
    ASSERT_EQ(Import(item, "FILE", page, "SiteRoot=" + root), 0) << root;
    EXPECT_TRUE(Pictures(NoteRecords(item)).empty()) << root;
    const std::vector<std::string> messages = nrt_test::Messages();
    ASSERT_EQ(messages.size(), 1u) << root;
    EXPECT_NE(messages[0].find("SiteRoot=" + root + " is not taken"), std::string::npos) << messages[0];
  }
}

TEST_F(Elements, PicturesOfPackagesPartsAndAttachments) {
  const Bytes& gif = rtcorpus::TinyGif();
  // A package member beside the page.
  const std::string dir = folder_.Path("pkg");
  ASSERT_EQ(tolva_test::RunCommand("mkdir -p " + dir + "/pages/pics"), 0);
  tolva_test::WriteFile(dir + "/pages/page.html", "<p><img src=\"pics/dot.gif\"></p>");
  tolva_test::WriteFile(dir + "/pages/pics/dot.gif", std::string(gif.begin(), gif.end()));
  const std::string zip = folder_.Path("site.zip");
  ASSERT_EQ(tolva_test::RunCommand("cd " + dir + " && zip -qr " + zip + " pages"), 0);
  TolvaRTItem* packaged = EmptyBody();
  ASSERT_EQ(Import(packaged, "FILE", "pages/page.html", "Package=" + zip), 0);
  ASSERT_EQ(Pictures(NoteRecords(packaged)).size(), 1u);
  EXPECT_EQ(Pictures(NoteRecords(packaged))[0], gif);

  // A part of the message by content id.
  ImportMimeParts parts(1);
  parts[0].data.assign(Png().begin(), Png().end());
  parts[0].type = 3;
  parts[0].content_id = "logo@x";
  gParts = &parts;
  gHtmlImportHooks.importText = PartsHook;
  std::vector<Rec> records = Imported("<p><img src=\"cid:logo@x\"><img src=\"cid:other@x\"></p>");
  ASSERT_EQ(Pictures(records).size(), 1u);
  EXPECT_EQ(Pictures(records)[0], Png());
  InstallImportHooks();

  // An attachment of the note.
  TolvaRTItem* item = WithFiles({{"photo.jpg", Jpeg()}});
  ASSERT_EQ(ImportHtml(item, "<p><img src=\"$File/photo.jpg\"></p>"), 0);
  ASSERT_EQ(Pictures(NoteRecords(item)).size(), 1u);
  EXPECT_EQ(Pictures(NoteRecords(item))[0], Jpeg());
  ExpectStreamSound(item);
}

// Members of a package are found by their names as `zip list` shows them, past ASCII too: a
// UTF-8-flagged page and picture, and a picture of an archive made on DOS whose name is code
// page 437 (no flag); a percent-escaped name reads as a browser reads it.
TEST_F(Elements, PackageMembersByTheirOwnNames) {
  const Bytes& gif = rtcorpus::TinyGif();
  tolva_test::WriteFile(folder_.Path("dot.gif"), std::string(gif.begin(), gif.end()));
  tolva_test::WriteFile(folder_.Path("page.html"),
                        "<p>a <img src=\"caf\xC3\xA9.gif\"> b <img src=\"na\xC3\xAFve.gif\"> c "
                        "<img src=\"caf%C3%A9.gif\"></p>");
  const std::string zip = folder_.Path("p.zip");
  // The DOS member is written as "naXve.gif" and its X made the code page's byte for i-diaeresis.
  std::string output;
  ASSERT_EQ(tolva_test::RunCommand("cd '" + folder_.root() + "' && /usr/bin/python3 -c \"\nimport zipfile\n"
                                   "z = zipfile.ZipFile('p.zip', 'w')\n"
                                   "z.write('page.html', 's\\u00e9ite.html')\n"
                                   "z.write('dot.gif', 'caf\\u00e9.gif')\n"
                                   "i = zipfile.ZipInfo('naXve.gif')\ni.create_system = 0\n"
                                   "z.writestr(i, open('dot.gif', 'rb').read())\nz.close()\n"
                                   "data = open('p.zip', 'rb').read().replace(b'naXve', b'na\\x8bve')\n"
                                   "open('p.zip', 'wb').write(data)\n\" 2>&1",
                                   &output),
            0)
      << output;
  TolvaRTItem* item = EmptyBody();
  ASSERT_EQ(Import(item, "FILE", "s\xC3\xA9ite.html", "Package=" + zip), 0);
  ExpectStreamSound(item);
  const std::vector<Bytes> pictures = Pictures(NoteRecords(item));
  ASSERT_EQ(pictures.size(), 3u);
  for (const Bytes& p : pictures) EXPECT_EQ(p, gif);
}

// An SVG drawing, which rich text cannot show, is kept as a file of the note, attached once for
// the page (the same drawing twice is one file, another drawing of that name takes a free
// one) when the import succeeds, and its alt text (else its file's name) a file hotspot to it;
// inside a link, which holds no link, it is left out and its alt text stands. A failed import
// attaches nothing.
TEST_F(Elements, SvgDrawingsAreKeptAsFiles) {
  const std::string red = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1\" height=\"1\"/>";
  const std::string blue = "<?xml version=\"1.0\"?><!DOCTYPE svg><svg width=\"2\" height=\"2\"></svg>";
  auto data = [](const std::string& svg) { return "data:image/svg+xml;base64," + Base64(Bytes(svg.begin(), svg.end())); };
  const std::string page = "<p>a <img src=\"" + data(red) + "\" alt=\"Red\"> b <img src=\"" + data(red) +
                           "\" alt=\"Again\"> c <img src=\"" + data(blue) + "\"> d <a href=\"https://x.example/\">" +
                           "<img src=\"" + data(blue) + "\" alt=\"Linked\"></a> e <img src=\"" +
                           data("<html>no drawing</html>") + "\" alt=\"Other\"> f <img src=\"" + data("<") +
                           "\" alt=\"Bare\"></p>";
  const std::vector<Rec> records = Imported(page);
  std::vector<std::string> hotspots;
  for (const Rec& r : records)
    if (r.signature == SIG_CD_HOTSPOTBEGIN && r.bytes.size() > 12 && ReadWordLE(r.bytes.data(), 4) == 4)
      hotspots.push_back(Text(r, 12).c_str());
  EXPECT_EQ(hotspots, std::vector<std::string>({"drawing.svg", "drawing.svg", "drawing_2.svg"}));
  EXPECT_EQ(Runs(records), "a |Red| b |Again| c |drawing_2.svg| d |Linked| e |Other| f |Bare");
  EXPECT_TRUE(Pictures(records).empty());
  const NOTEHANDLE note = lastItem->hNote;
  std::vector<std::string> names = AttachmentNames(note);
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names, std::vector<std::string>({"drawing.svg", "drawing_2.svg"}));
  for (const auto& [name, svg] : {std::pair<const char*, std::string>{"drawing.svg", red}, {"drawing_2.svg", blue}}) {
    BYTE* bytes = nullptr;
    DWORD size = 0;
    ASSERT_EQ(ReadAttachmentToMemory(note, name, &bytes, &size, 0), 0) << name;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), size), svg) << name;
    std::free(bytes);
  }
  // A page whose tables nest too deeply fails: the drawing before them is not attached.
  std::string nested;
  for (int i = 0; i < 10; ++i) nested += "<table><tr><td>";
  TolvaRTItem* item = EmptyBody();
  EXPECT_NE(ImportHtml(item, "<p><img src=\"" + data(red) + "\" alt=\"Red\"></p>" + nested + "x"), 0);
  EXPECT_TRUE(AttachmentNames(item->hNote).empty());
}

TEST_F(Elements, ImageMapsBecomeHotspots) {
  const std::string page = "<p><img src=\"data:image/gif;base64," + Base64(rtcorpus::TinyGif()) +
                           "\" usemap=\"#m\"></p><map name=\"m\">"
                           "<area shape=\"rect\" coords=\"0,0,10,10\" href=\"https://a.example/\">"
                           "<area shape=\"circle\" coords=\"20,20,5\" href=\"https://b.example/\">"
                           "<area shape=\"poly\" coords=\"0,0,5,0,5,5\" href=\"https://c.example/\">"
                           "<area shape=\"default\" href=\"https://d.example/\">"
                           "<area shape=\"rect\" coords=\"1,1,2,2\" onclick=\"go()\"></map>";
  const std::vector<Rec> records = Imported(page);
  EXPECT_EQ(Only(records, SIG_CD_AREAELEMENT).size(), 4u);
  for (const char* url : {"https://a.example/", "https://b.example/", "https://c.example/", "https://d.example/"}) {
    bool found = false;
    for (const Rec& r : records)
      if (Text(r, 0).find(url) != std::string::npos) found = true;
    EXPECT_TRUE(found) << url;
  }
}

TEST_F(Elements, NothingIsFetched) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x.gif";
  const std::vector<Rec> records =
      Imported("<p><img src=\"" + url + "\"><a href=\"" + url + "\">link</a></p>", "RetrieveURLImages=Yes");
  EXPECT_EQ(Only(records, SIG_CD_IMAGESEGMENT).size(), 0u);
  EXPECT_TRUE(Holds(records, SIG_CD_STORAGELINK, url));
  pollfd p{listener, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 200), 0) << "the import connected to " << url;
  close(listener);
}

TEST_F(Elements, AttachmentLinks) {
  const Bytes report = {'r', 'e', 'p', 'o', 'r', 't'};
  TolvaRTItem* item = WithFiles({{"report.pdf", report}, {"report.pdf.icon.gif", rtcorpus::TinyGif()}});
  const std::string unid = Unid(item);
  ASSERT_EQ(ImportHtml(item, "<p><a href=\"/db.nsf/0/" + unid + "/$File/report.pdf\">report.pdf</a></p>"), 0);
  ExpectStreamSound(item);
  std::vector<Rec> records = NoteRecords(item);
  // The file hotspot names the attachment; its icon replaces the link's text.
  std::vector<Rec> hotspots = Only(records, SIG_CD_HOTSPOTBEGIN);
  ASSERT_EQ(hotspots.size(), 1u);
  EXPECT_EQ(ReadWordLE(hotspots[0].bytes.data(), 4), 4);
  EXPECT_EQ(Text(hotspots[0], 12), std::string("report.pdf\0report.pdf\0", 22));
  EXPECT_EQ(Runs(records).find("report.pdf"), std::string::npos);
  const std::vector<Bytes> icons = Pictures(records);
  ASSERT_EQ(icons.size(), 1u);
  // The icon is a GIF of the size its header states.
  const std::vector<Rec> headers = Only(records, SIG_CD_IMAGEHEADER);
  const std::string path = folder_.Path("icon.gif");
  tolva_test::WriteFile(path, std::string(icons[0].begin(), icons[0].end()));
  std::string size;
  ASSERT_EQ(tolva_test::RunCommand("/usr/bin/python3 -c \"from PIL import Image; i = Image.open('" + path +
                                       "'); i.load(); print(i.format, i.size[0], i.size[1])\"",
                                   &size),
            0);
  EXPECT_EQ(size, "GIF " + std::to_string(ReadWordLE(headers[0].bytes.data(), 8)) + " " +
                      std::to_string(ReadWordLE(headers[0].bytes.data(), 10)) + "\n");

  // The built-in icon of a link to a file of an image note.
  records = Imported("<p><a href=\"/base/$AFIV/key/$File/x.txt\">x.txt</a></p>", "BasePathname=/base");
  ASSERT_EQ(Only(records, SIG_CD_IMAGEHEADER).size(), 1u);
  EXPECT_EQ(ReadWordLE(Only(records, SIG_CD_IMAGEHEADER)[0].bytes.data(), 8), 13);
  EXPECT_EQ(ReadWordLE(Only(records, SIG_CD_IMAGEHEADER)[0].bytes.data(), 10), 11);
  EXPECT_EQ(Pictures(records)[0].size(), 139u);
}

// Links to files of the message being imported (and of the note): the hotspot takes the names
// the item's attachment list gives the file, and the entry it used is marked.
TEST_F(Elements, FileLinksUseTheItemsAttachmentList) {
  ImportMimeParts parts(1);
  parts[0].file_name = "report.pdf";
  parts[0].data = "report";
  gParts = &parts;
  gHtmlImportHooks.importText = PartsHook;
  struct Case {
    std::string link;  // after the note's UNID
    std::string file, shown;  // the entry's file name and display name before the import
    std::string data;  // the hotspot's data
    bool used;
    std::string shownAfter;
  };
  const std::string message = "<a href=\"xsp/.ibmmodres/vuzode/OpenAttachment/";
  const std::vector<Case> cases = {
      // An open display name takes the caption.
      {"/report.pdf\" title=\"Q3 report.pdf\">x</a>", "report.pdf", "", std::string("report_2.pdf\0Q3 report.pdf\0", 27),
       true, "Q3 report.pdf"},
      {"/report.pdf\" title=\"Q3 report.pdf\">x</a>", "Report.PDF", "Q3 report.pdf",
       std::string("report_2.pdf\0Q3 report.pdf\0", 27), true, "Q3 report.pdf"},
      // Another display name: the file's own name and the caption.
      {"/report.pdf\" title=\"Q3 report.pdf\">x</a>", "report.pdf", "Q4.pdf", std::string("report.pdf\0Q3 report.pdf\0", 25),
       false, "Q4.pdf"},
      {"/report.pdf\">x</a>", "other.pdf", "", std::string("report.pdf\0report.pdf\0", 22), false, ""},
      // A file of the note: the entry whose display name is the caption.
      {"/$File/report_2.pdf\">Shown.pdf</a>", "report_2.pdf", "Shown.pdf", std::string("report_2.pdf\0Shown.pdf\0", 23),
       true, "Shown.pdf"},
  };
  for (const Case& c : cases) {
    TolvaRTItem* item = WithFiles({{"report_2.pdf", {'r'}}});
    auto* entry = new MimeAttachmentNode{};
    std::snprintf(entry->secondName, sizeof entry->secondName, "report_2.pdf");
    std::snprintf(entry->convertedSecondName, sizeof entry->convertedSecondName, "%s", c.file.c_str());
    std::snprintf(entry->firstName, sizeof entry->firstName, "%s", c.shown.c_str());
    std::snprintf(entry->convertedFirstName, sizeof entry->convertedFirstName, "%s", c.shown.c_str());
    item->state->FreeMimeAttachments();
    item->state->mimeAttachments = entry;
    const std::string html = (c.link.rfind("/$File", 0) == 0 ? "<a href=\"/db.nsf/0/" : message) + Unid(item) + c.link;
    ASSERT_EQ(ImportHtml(item, "<p>" + html + "</p>"), 0) << html;
    const std::vector<Rec> hotspots = Only(NoteRecords(item), SIG_CD_HOTSPOTBEGIN);
    ASSERT_EQ(hotspots.size(), 1u) << html;
    EXPECT_EQ(Text(hotspots[0], 12).substr(0, c.data.size()), c.data) << html;
    EXPECT_EQ(entry->used != 0, c.used) << html;
    EXPECT_EQ(std::string(entry->firstName), c.shownAfter) << html;
    EXPECT_EQ(std::string(entry->convertedFirstName), c.shownAfter) << html;
  }
}

// A link to a file kept in an image note: the file is copied into the note only when the
// import succeeds, each copy under a name free in the note and among the import's copies.
TEST_F(Elements, ImageNoteFilesAreCopiedOnlyOnSuccess) {
  {
    tolva_test::Note image = tolva_test::NewNote(db);
    NSFItemSetText(image, "Form", "Image", MAXWORD);
    NSFItemSetText(image, "Key", "pic1", MAXWORD);
    ASSERT_EQ(AttachBufferAsFile(db, image, "photo.txt", "PHOTO", 5), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(image, 0), NOERROR);
  }
  ASSERT_NE(tolva_test::MakeView(db, "$AFIV", "SELECT Form = \"Image\"", {{"Key", "", 1}}), 0u);
  const std::string links = "<p><a href=\"/base/$AFIV/pic1/$File/photo.txt\">one</a> "
                            "<a href=\"/base/$AFIV/pic1/$File/photo.txt\">two</a></p>";
  auto attached = [](TolvaRTItem* item, const char* name) {
    std::string copy(name);
    copy.resize(copy.size() + 1);
    return AttachmentExists(item->hNote, copy.data(), copy.size(), 0, 0) != 0;
  };

  TolvaRTItem* item = WithFiles({});
  ASSERT_EQ(ImportHtml(item, links, "BasePathname=/base"), 0);
  ExpectStreamSound(item);
  const std::vector<Rec> hotspots = Only(NoteRecords(item), SIG_CD_HOTSPOTBEGIN);
  ASSERT_EQ(hotspots.size(), 2u);
  EXPECT_EQ(Text(hotspots[0], 12).substr(0, 14), std::string("photo.txt\0one\0", 14));
  EXPECT_EQ(Text(hotspots[1], 12).substr(0, 16), std::string("photo_2.txt\0two\0", 16));
  EXPECT_TRUE(attached(item, "photo.txt"));
  EXPECT_TRUE(attached(item, "photo_2.txt"));

  // A section the item's paragraph ids cannot number fails the import after the links: the
  // database file and the note are as they were.
  const std::string section = Render(Body(rtcorpus::FixtureNamed("section-2").records()), "XHTML");
  const size_t body = section.find('>', section.find("<body")) + 1;
  const std::string failing = section.substr(0, body) + links + section.substr(body);
  TolvaRTItem* full = Body({tolva_test::CdPabDefinition(0xFFFF, 82), tolva_test::CdPabReference(0xFFFF),
                            tolva_test::CdText("kept")});
  const std::string dump = "sqlite3 -readonly '" + folder_.data() + "/engine.nsf' .dump";
  std::string before, after;
  ASSERT_EQ(tolva_test::RunCommand(dump, &before), 0) << before;
  const std::string items = tolva_test::DumpItems(full->hNote);
  EXPECT_NE(ImportHtml(full, failing, "BasePathname=/base"), 0);
  ASSERT_EQ(tolva_test::RunCommand(dump, &after), 0) << after;
  EXPECT_TRUE(before == after) << "the failed import wrote to the database";
  EXPECT_EQ(tolva_test::DumpItems(full->hNote), items);
  EXPECT_FALSE(attached(full, "photo.txt"));
}

// Image notes found through a view by key: ImageView= names the view (by default "$AFIV", with
// DBResource= the resource database's path followed by "/$AFIV"). A picture of such a note is
// embedded and the note deleted unless PreserveImageNotes=Yes; a link to its file copies the
// file into the document.
TEST_F(Elements, ImageViewFindsImageNotes) {
  auto imageNote = [](DBHANDLE in, const char* form, const char* key, const char* file, const Bytes& bytes) {
    tolva_test::Note note = tolva_test::NewNote(in);
    NSFItemSetText(note, "Form", form, MAXWORD);
    NSFItemSetText(note, "Key", key, MAXWORD);
    EXPECT_EQ(AttachBufferAsFile(in, note, file, bytes.data(), DWORD(bytes.size())), NOERROR);
    EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    return id;
  };
  auto exists = [](DBHANDLE in, NOTEID id) {
    NOTEHANDLE note = 0;
    if (NSFNoteOpen(in, id, 0, &note) != NOERROR) return false;
    NSFNoteClose(note);
    return true;
  };
  ASSERT_NE(tolva_test::MakeView(db, "Pictures", "SELECT Form = \"Picture\"", {{"Key", "", 1}}), 0u);
  ASSERT_NE(tolva_test::MakeView(db, "$AFIV", "SELECT Form = \"Image\"", {{"Key", "", 1}}), 0u);
  // A view name is kept to 131 characters.
  const std::string longName = "Long" + std::string(127, 'n');
  ASSERT_NE(tolva_test::MakeView(db, longName, "SELECT Form = \"Picture\"", {{"Key", "", 1}}), 0u);
  tolva_test::Db resources = tolva_test::CreateDb("res.nsf");
  ASSERT_NE(tolva_test::MakeView(resources, "$AFIV", "SELECT Form = \"Image\"", {{"Key", "", 1}}), 0u);
  const NOTEID inPictures = imageNote(db, "Picture", "pic1", "photo.jpg", Jpeg());
  const NOTEID inDefault = imageNote(db, "Image", "pic1", "photo.jpg", Png());
  const NOTEID inResources = imageNote(resources, "Image", "pic2", "r.jpg", Png());

  struct Case {
    std::string html, options;
    const Bytes* picture;  // the picture embedded, null for none
  };
  const std::string custom = "<p><img src=\"/base/Pictures/pic1/$File/photo.jpg\"></p>";
  const std::string standard = "<p><img src=\"/base/$AFIV/pic1/$File/photo.jpg\"></p>";
  const std::vector<Case> cases = {
      // The view the option names: its note's picture, the note kept on request.
      {custom, "BasePathname=/base ImageView=Pictures PreserveImageNotes=Yes", &Jpeg()},
      // Without the option that address names no view: a reference by URL.
      {custom, "BasePathname=/base", nullptr},
      // The default view, and an address of it while another view is named.
      {standard, "BasePathname=/base PreserveImageNotes=Yes", &Png()},
      {standard, "BasePathname=/base ImageView=Pictures", nullptr},
      {"<p><img src=\"/base/" + longName + "/pic1/$File/photo.jpg\"></p>",
       "BasePathname=/base PreserveImageNotes=Yes ImageView=" + longName + "beyond", &Jpeg()},
      // The resource database's view, named after its path.
      {"<p><img src=\"/res.nsf/$AFIV/pic2/$File/r.jpg\"></p>", "DBResource=res.nsf PreserveImageNotes=Yes", &Png()},
  };
  for (const Case& c : cases) {
    const std::vector<Rec> records = Imported(c.html, c.options);
    const std::vector<Bytes> pictures = Pictures(records);
    if (!c.picture) {
      EXPECT_TRUE(pictures.empty()) << c.html << " " << c.options;
      EXPECT_TRUE(Holds(records, SIG_CD_STORAGELINK, "$File/photo.jpg")) << c.html << " " << c.options;
      continue;
    }
    ASSERT_EQ(pictures.size(), 1u) << c.html << " " << c.options;
    EXPECT_EQ(pictures[0], *c.picture) << c.html << " " << c.options;
  }
  EXPECT_TRUE(exists(db, inPictures));
  EXPECT_TRUE(exists(db, inDefault));
  EXPECT_TRUE(exists(resources, inResources));

  // A link to the file of a note of the named view: the file is copied in.
  TolvaRTItem* item = WithFiles({});
  ASSERT_EQ(ImportHtml(item, "<p><a href=\"/base/Pictures/pic1/$File/photo.jpg\">the photo</a></p>",
                       "BasePathname=/base ImageView=Pictures"),
            0);
  const std::vector<Rec> hotspots = Only(NoteRecords(item), SIG_CD_HOTSPOTBEGIN);
  ASSERT_EQ(hotspots.size(), 1u);
  EXPECT_EQ(Text(hotspots[0], 12).substr(0, 20), std::string("photo.jpg\0the photo\0", 20));
  std::string copy("photo.jpg");
  copy.resize(copy.size() + 1);
  EXPECT_NE(AttachmentExists(item->hNote, copy.data(), copy.size(), 0, 0), 0);

  // Without PreserveImageNotes= the note whose picture was taken goes.
  Imported(custom, "BasePathname=/base ImageView=Pictures");
  EXPECT_FALSE(exists(db, inPictures));
  EXPECT_TRUE(exists(db, inDefault));
}

TEST_F(Elements, FormControls) {
  struct Case {
    std::string html;
    std::string text;  // the control's value (LMBCS, NUL between lines)
    DWORD flags;
    WORD width, height;
    DWORD options;
  };
  const std::vector<Case> cases = {
      {"<input>", "", 0x040A, 0, 0, 0},
      {"<input value=\"v\" style=\"width:50%\">", "v", 0x040B, 50, 0, 0},
      {"<input value=\"v\" style=\"width:150%; height:100%\">", "v", 0x440B, 100, 360, 0},
      {"<input value=\"v\" style=\"width:2in\">", "v", 0x040A, 2880, 0, 0},
      {"<input type=\"PASSWORD\" value=\"secret\">", "", 0x040A, 0, 0, 4},
      {"<input type=\"checkbox\" value=\"on\">", "on", 0x040A, 0, 0, 0},
      {"<input value=\"" + std::string(2048, 'x') + "\">", "", 0x040A, 0, 0, 0},
      {"<textarea>first\r\nsecond</textarea>", std::string("first\0second", 12), 0x040A, 0, 0, 1},
  };
  for (const Case& c : cases) {
    const std::vector<Rec> records = Imported("<p>" + c.html + "</p>");
    const std::vector<Rec> controls = Only(records, SIG_CD_PLACEHOLDER);
    ASSERT_EQ(controls.size(), 1u) << c.html;
    const BYTE* b = controls[0].bytes.data();
    EXPECT_EQ(ReadDwordLE(b, 6), c.flags) << c.html;
    EXPECT_EQ(ReadWordLE(b, 10), c.width) << c.html;
    EXPECT_EQ(ReadWordLE(b, 12), c.height) << c.html;
    ASSERT_EQ(Only(records, SIG_CD_EMBEDDEDCTL).size(), 1u);
    EXPECT_EQ(ReadDwordLE(Only(records, SIG_CD_EMBEDDEDCTL)[0].bytes.data(), 4), c.options) << c.html;
    // The value is the control's text, written once.
    const std::string runs = Runs(records);
    if (!c.text.empty()) {
      EXPECT_NE(runs.find(c.text), std::string::npos) << c.html;
      EXPECT_EQ(runs.find(c.text), runs.rfind(c.text)) << c.html;
    }
    EXPECT_EQ(runs.find("secret"), std::string::npos);
  }
}

// A hidden input carries data for a form's submission: the page shows nothing of it, in a
// paragraph or a link, whatever case its type is written in.
TEST_F(Elements, HiddenInputsShowNothing) {
  for (const char* html : {"<p>token<input type=\"hidden\" name=\"t\" value=\"s3cr3t\"> end</p>",
                           "<p>token<input type=HIDDEN value=s3cr3t> end</p>",
                           "<p><a href=\"https://example.com/\">token<input type=\"Hidden\" value=\"s3cr3t\"> end</a></p>"}) {
    const std::vector<Rec> records = Imported(html);
    EXPECT_EQ(Only(records, SIG_CD_EMBEDDEDCTL).size(), 0u) << html;
    EXPECT_EQ(Runs(records).find("s3cr3t"), std::string::npos) << html;
    EXPECT_EQ(Plain(lastItem), "token end") << html;
  }
}

// A control inside a link cannot be a hotspot in the link's hotspot: its value stays as the
// link's text.
TEST_F(Elements, ControlsInsideALinkStayText) {
  for (const char* html : {"<p><a href=\"https://example.com/\">a <input value=\"v\"> b</a></p>",
                           "<p><a href=\"notes://s/8525%\">a <textarea>v</textarea> b</a></p>"}) {
    const std::vector<Rec> records = Imported(html);
    EXPECT_EQ(Only(records, SIG_CD_EMBEDDEDCTL).size(), 0u) << html;
    EXPECT_NE(Runs(records).find("v"), std::string::npos) << html;
  }
}

// Every road carries the controls: a page read from a file as well as one handed over as text.
TEST_F(Elements, FormControlsOnEveryRoad) {
  const std::string page = "<html><body><p>A <input value=\"v1\"> and <textarea>t1</textarea></p></body></html>";
  const std::string path = folder_.Path("controls.html");
  tolva_test::WriteFile(path, page);
  for (const auto& [type, source] : {std::pair<const char*, std::string>{"INLINE", page}, {"FILE", path}}) {
    TolvaRTItem* item = EmptyBody();
    ASSERT_EQ(Import(item, type, source), 0) << type;
    const std::vector<Rec> records = NoteRecords(item);
    EXPECT_EQ(Only(records, SIG_CD_EMBEDDEDCTL).size(), 2u) << type;
    EXPECT_NE(Runs(records).find("v1"), std::string::npos) << type;
  }
}

TEST_F(Elements, Layers) {
  struct Case {
    std::string html, css;
    bool layer;
    std::string holds;  // in the layer's records
  };
  const std::vector<Case> cases = {
      {"<div style=\"z-index:999\">t</div>", "", false, ""},
      {"<div style=\"z-index:5\">t</div>", "", true, ""},
      {"<div style=\"z-index:auto\">t</div>", "", true, ""},
      {"<div style=\"position:static\">t</div>", "", true, ""},
      {"<div class=\"pos\">t</div>", "<style>.pos{position:absolute}</style>", false, ""},
      {"<div style=\"position:absolute; visibility:hidden\">t</div>", "", false, ""},
      {"<div style=\"position:absolute\" class=\"it's\" id=\"box\">t</div>", "", true, "\"it's\""},
  };
  for (const Case& c : cases) {
    const std::vector<Rec> records = Imported(c.css + c.html);
    EXPECT_EQ(Only(records, SIG_CD_LAYER).size(), c.layer ? 1u : 0u) << c.html;
    EXPECT_NE(Runs(records).find("t"), std::string::npos) << c.html;
    if (!c.holds.empty()) {
      EXPECT_TRUE(Holds(records, SIG_CD_IDNAME, "it's")) << c.html;
    }
  }
}

TEST_F(Elements, RenderedLayerComesBack) {
  const rtcorpus::Fixture& fixture = rtcorpus::FixtureNamed("layer");
  TolvaRTItem* source = Body(fixture.records());
  const std::string xhtml = Render(source, "XHTML");
  TolvaRTItem* copy = EmptyBody();
  ASSERT_EQ(ImportHtml(copy, xhtml), 0) << xhtml;
  ExpectStreamSound(copy);
  const std::vector<Rec> before = NoteRecords(source), after = NoteRecords(copy);
  ASSERT_EQ(Only(after, SIG_CD_LAYER).size(), Only(before, SIG_CD_LAYER).size());
  const std::string runs = Runs(after);
  EXPECT_NE(runs.find("In the layer"), std::string::npos);
  EXPECT_NE(runs.find("After the layer"), std::string::npos);
  // The layer's box keeps its width.
  EXPECT_NE(Render(copy, "XHTML").find("width: 200px"), std::string::npos) << Render(copy, "XHTML");
}

// A layer that leaves a side open renders no declaration for it: the style read back by a CSS
// parser holds only declarations with a value.
TEST_F(Elements, LayerWithoutTopRendersOnlyItsLengths) {
  const std::string script = folder_.Path("layercss.py");
  tolva_test::WriteFile(script,
                        "import sys, tinycss2\n"
                        "from html.parser import HTMLParser\n"
                        "styles = []\n"
                        "class P(HTMLParser):\n"
                        "  def handle_starttag(self, tag, attrs):\n"
                        "    s = dict(attrs).get('style') or ''\n"
                        "    if tag == 'div' and 'position' in s: styles.append(s)\n"
                        "P().feed(open(sys.argv[1], encoding='utf-8').read())\n"
                        "for s in styles:\n"
                        "  for d in tinycss2.parse_declaration_list(s, skip_whitespace=True, skip_comments=True):\n"
                        "    if d.type != 'declaration': print('bad', d.type); continue\n"
                        "    v = tinycss2.serialize(d.value).strip()\n"
                        "    print(d.name + '=' + (v if v else 'EMPTY'))\n");
  TolvaRTItem* item = EmptyBody();
  ASSERT_EQ(ImportHtml(item, "<div style=\"position:absolute; left:30px\">t</div>"), 0);
  tolva_test::WriteFile(folder_.Path("layer.xhtml"), Render(item, "XHTML"));
  std::string out;
  ASSERT_EQ(tolva_test::RunCommand("/usr/bin/python3 '" + script + "' '" + folder_.Path("layer.xhtml") + "' 2>&1", &out),
            0)
      << out;
  EXPECT_EQ(out.find("EMPTY"), std::string::npos) << out;
  EXPECT_EQ(out.find("bad"), std::string::npos) << out;
  EXPECT_EQ(out.find("top="), std::string::npos) << out;
  EXPECT_NE(out.find("left=30px"), std::string::npos) << out;
  EXPECT_NE(out.find("position=absolute"), std::string::npos) << out;
}

// A layer's length past what an integer holds (a page may place a box three billion pixels
// off, as "-3e9px" too, or write four hundred digits) is stored at the nearer bound, so every reader of the
// record can take it; a length in range stays as written.
TEST_F(Elements, LayerLengthsAreStoredWithinAnIntegersRange) {
  struct Case {
    std::string left;
    double stored;
  };
  const std::vector<Case> cases = {{"3000000000px", 2147483647.0},
                                   {"-3000000000px", -2147483648.0},
                                   {std::string(400, '9') + "px", 2147483647.0},
                                   {"2000000in", 2147483647.0},
                                   {"12.5px", 12.5},
                                   {"-40px", -40.0},
                                   // Numbers with an exponent are read whole, not as their mantissa.
                                   {"-3e9px", -2147483648.0},
                                   {"1.25E2px", 125.0}};
  for (const Case& c : cases) {
    const std::vector<Rec> records =
        Imported("<div style=\"position:absolute;left:" + c.left + ";top:0px;width:" + c.left + "\">t</div>");
    const std::vector<Rec> positions = Only(records, SIG_CD_POSITIONING), boxes = Only(records, SIG_CD_BOXSIZE);
    ASSERT_EQ(positions.size(), 1u) << c.left;
    ASSERT_EQ(boxes.size(), 1u) << c.left;
    double left = 0, width = 0;
    std::memcpy(&left, positions[0].bytes.data() + 22, sizeof left);
    std::memcpy(&width, boxes[0].bytes.data() + 4, sizeof width);
    EXPECT_EQ(left, c.stored) << c.left;
    EXPECT_EQ(width, c.stored) << c.left;
  }
}

}  // namespace

namespace {

TEST(ImageSizes, LengthsToPixels) {
  ImportContext im;
  struct Case {
    const char* text;
    bool zero;
    WORD pixels;
  };
  const Case cases[] = {{"1in", false, 96}, {"2pc", false, 32}, {"50%", false, 100}, {"12px", false, 12},
                        {"0", false, 100},  {"0", true, 0},     {"40", false, 40},  {"auto", false, 100},
                        {"2.54cm", false, 96}};
  for (const Case& c : cases) {
    im.allow_zero_size = c.zero;
    EXPECT_EQ(ImageLengthToPixels(&im, c.text, 100), c.pixels) << c.text;
  }
}

TEST_F(Elements, AnotherItemsGraphicComesBack) {
  TolvaRTItem* source = EmptyBody();
  ASSERT_EQ(ImportHtml(source, "<p>A <img src=\"data:image/png;base64," + Base64(Png()) + "\" alt=\"red\"> picture</p>"),
            0);
  ASSERT_EQ(source->Save(), 0);
  const std::string xhtml = Render(source, "XHTML", "ImageHandling=Default");
  ASSERT_NE(xhtml.find("?OpenElement"), std::string::npos) << xhtml;
  TolvaRTItem* copy = EmptyBody();
  ASSERT_EQ(ImportHtml(copy, xhtml), 0) << xhtml;
  ExpectStreamSound(copy);
  const std::vector<Bytes> pictures = Pictures(NoteRecords(copy));
  ASSERT_EQ(pictures.size(), 1u) << xhtml;
  EXPECT_EQ(pictures[0], Pictures(NoteRecords(source))[0]);
}

}  // namespace
