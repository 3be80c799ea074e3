// Graphics: inline data, files on disk with their names, server URLs, alternative texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>

#include "attachments/resources.h"
#include "element_support.h"
#include "session/base64.h"
#include "session/md5.h"
#include "render/context.h"
#include "support/view_support.h"
#include "tolva/collection.h"

namespace element_test {
namespace {

TEST_F(ElementTest, InlineImagesDecodeToTheStoredBytes) {
  const std::string x = Render(Fixture("graphic"), "DataImages=Max");
  const std::string marker = "<img src=\"data:image/gif;base64,";
  const size_t at = x.find(marker);
  ASSERT_NE(at, std::string::npos) << x;
  const size_t end = x.find('"', at + marker.size());
  const std::string b64 = x.substr(at + marker.size(), end - at - marker.size());
  std::vector<BYTE> bytes(b64.size());
  DWORD n = 0;
  ASSERT_EQ(Base64Decode(b64.data(), static_cast<DWORD>(b64.size()), bytes.data(),
                         static_cast<DWORD>(bytes.size()), &n), NOERROR);
  bytes.resize(n);
  EXPECT_EQ(tolva_test::Bytes(bytes.begin(), bytes.end()), rtcorpus::TinyGif());
  // The alternative text, escaped; a wrapped image floats left; every img has an alt.
  EXPECT_NE(x.find("alt=\"A &lt;tiny&gt; dot!\" height=\"1\" width=\"1\" align=\"left\""), std::string::npos) << x;
}

TEST_F(ElementTest, ImagesSavedToDiskAreTheStoredBytesUnderTheirNames) {
  const fs::path folder = Out("images");
  struct Case {
    std::string options;
    std::string name;   // the file under the folder; "" for the MD5 name
  } cases[] = {
      {"", ""},
      {"ImageMD5AsName=Yes", "md5"},
      {"DefaultSubdirectory=pics", "pics/"},
  };
  for (const Case& k : cases) {
    fs::remove_all(folder);
    TolvaRTItem* item = Fixture("graphic");
    const std::string x = RenderFile(item, "XHTML",
                                     "ImageHandling=DISK ImageDirectory=" + folder.string() + " " + k.options,
                                     Out("page.xhtml"));
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(folder))
      if (e.is_regular_file()) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u) << k.options << "\n" << x;
    EXPECT_EQ(tolva_test::AsBytes(tolva_test::ReadFile(files[0].string())), rtcorpus::TinyGif()) << k.options;
    const std::string name = files[0].filename().string();
    if (k.name == "md5") {
      char digest[40];
      Md5DigestHex(rtcorpus::TinyGif().data(), rtcorpus::TinyGif().size(), digest, sizeof digest);
      EXPECT_EQ(name, std::string(digest) + ".gif");
    } else {
      EXPECT_EQ(name.rfind("Body_0_", 0), 0u) << name;
      EXPECT_EQ(files[0].parent_path().filename().string(), k.name.empty() ? "images" : "pics");
    }
    EXPECT_NE(x.find("src=\"" + k.name.substr(0, k.name == "md5" ? 0 : k.name.size()) + name + "\""),
              std::string::npos) << x;
    EXPECT_EQ(fs::exists(files[0].string() + ".part"), false);
  }
}

TEST_F(ElementTest, ServerURLsAndGraphicsWithoutImages) {
  const std::string x = Render(Fixture("graphic"), "");
  EXPECT_NE(x.find("/Body/0."), std::string::npos) << x;
  EXPECT_NE(x.find("?OpenElement&amp;FieldElemFormat=gif\""), std::string::npos) << x;
  const std::string ignored = Render(Fixture("graphic"), "ImageHandling=IGNORE");
  EXPECT_EQ(ignored.find("<img"), std::string::npos);
  EXPECT_NE(ignored.find("after"), std::string::npos);
  // On disk, a graphic without image data has nothing to save: no img without a source.
  const std::string disk = Render(Fixture("graphic"), "ImageHandling=DISK ImageDirectory=" + Out("d").string());
  EXPECT_EQ(Count(disk, "<img"), 1u) << disk;
}

TEST_F(ElementTest, ImageMapAreasBeforeTheImage) {
  const std::string x = Render(Fixture("graphic"), "DataImages=Max");
  const size_t map = x.find("<map name=\"m");
  ASSERT_NE(map, std::string::npos) << x;
  const size_t img = x.find("<img", map);
  EXPECT_LT(x.find("</map>", map), img);
  for (const char* part : {"<area style=\"cursor:pointer;\" shape=\"rect\" coords=\"0,0,10,10\" "
                           "href=\"http://example.com/a?x=1&amp;y=2\" target=\"_blank\" alt=\"Square &amp; &lt;co&gt;\" />",
                           "shape=\"circle\" coords=\"12,40,3\" href=\"#top\" alt=\"\" />",
                           "shape=\"poly\" coords=\"0,0,10,0,5,8\""})
    EXPECT_NE(x.find(part), std::string::npos) << part << "\n" << x;
  const std::string name = x.substr(map + 11, x.find('"', map + 11) - map - 11);
  EXPECT_NE(x.find("usemap=\"#" + name + "\"", img), std::string::npos) << x;
  EXPECT_EQ(x.find("_new"), std::string::npos);
}

}  // namespace
}  // namespace element_test

namespace element_test {
namespace {

// A graphic stored as an image resource of the database (ImageHandling=RESOURCE) and linked by
// name; a graphic that names that resource, saved beside the page (ImageResourceToDisk=).
TEST_F(ElementTest, ImageResourceNotesAndResourcesOnDisk) {
  TolvaRTItem* item = Fixture("graphic");
  const std::string x = Render(item, "ImageHandling=RESOURCE");
  const size_t open = x.find("?OpenImageResource\"");
  ASSERT_NE(open, std::string::npos) << x;
  const size_t start = x.rfind("src=\"", open) + 5;
  const std::string name = x.substr(start, open - start);
  EXPECT_EQ(name.find("_Body_0_"), 32u) << name;  // UNID_Body_0_<offset>.gif
  ImageResourceRecords resource;
  ASSERT_TRUE(resource.Open(session.get(), item->hDb, name.c_str())) << name;

  std::vector<tolva_test::CdRecord> r = {tolva_test::CdPabDefinition(1), tolva_test::CdPabReference(1),
                                         tolva_test::CdText("Logo: ")};
  r.push_back(tolva_test::CdRecord(153).SizeTo(28));
  r.push_back(tolva_test::CdRecord(0xFFF6).SizeTo(34).SetWord(8, 3).SetWord(10, 19)
                  .SetWord(12, static_cast<WORD>(name.size() + 8)).AddText(name + "|the logo"));
  const fs::path folder = Out("resources");
  const std::string disk = Render(Item(r), "ImageHandling=DISK ImageResourceToDisk=Yes ImageDirectory=" + folder.string());
  EXPECT_NE(disk.find("<img src=\"" + name + "\""), std::string::npos) << disk;
  const tolva_test::Bytes& gif = rtcorpus::TinyGif();
  EXPECT_EQ(tolva_test::ReadFile((folder / name).string()), std::string(gif.begin(), gif.end()));
}

// A graphic that names an image resource, by variant; each source reaches the resource's
// picture: a server URL in the database's folder, DBResource='s folder, inline data for a
// formula-named resource within DataImages=, an EPUB member named by the document's pool slot,
// and a file saved from whichever database of the collection's pool holds the resource.
TEST_F(ElementTest, ImageResourceSourcesByVariant) {
  const std::string made = Render(Fixture("graphic"), "ImageHandling=RESOURCE");
  const size_t open = made.find("?OpenImageResource\"");
  ASSERT_NE(open, std::string::npos) << made;
  const size_t start = made.rfind("src=\"", open) + 5;
  const std::string name = made.substr(start, open - start);
  const tolva_test::Bytes& gif = rtcorpus::TinyGif();
  auto page = [&](const std::string& text, bool formula) {
    tolva_test::CdRecord r = tolva_test::CdRecord(0xFFF6).SizeTo(34).SetWord(8, 3).SetWord(10, 19);
    const tolva_test::Bytes value = formula ? tolva_test::CompileFormula(text) : tolva_test::AsBytes(text);
    r.SetDword(4, formula ? 1 : 0).SetWord(12, static_cast<WORD>(value.size())).AddBytes(value);
    return Item({tolva_test::CdPabDefinition(1), tolva_test::CdPabReference(1), tolva_test::CdText("Logo: "),
                 tolva_test::CdRecord(153).SizeTo(28), r});
  };
  auto src = [](const std::string& x) {
    const size_t at = x.find("<img src=\"");
    return at == std::string::npos ? std::string("(no img)") : x.substr(at + 10, x.find('"', at + 10) - at - 10);
  };
  const std::string formula = "\"" + name + "\"";
  struct Case {
    std::string text;
    bool formula;
    std::string options;
    std::string src;  // "data" for inline data
  } cases[] = {
      {name + "|the logo", false, "", "/engine.nsf/" + name + "?OpenImageResource"},
      {name, false, "DBResource=pictures", "/engine.nsf/pictures/" + name},
      {formula, true, "", "/engine.nsf/" + name + "?OpenImageResource"},
      {formula, true, "DataImages=Yes", "data"},
      // No such resource: the reference, not an empty picture.
      {"\"missing.gif\"", true, "DataImages=Yes", "/engine.nsf/missing.gif?OpenImageResource"},
  };
  for (const Case& k : cases) {
    const std::string x = Render(page(k.text, k.formula), k.options);
    if (k.src != "data") {
      EXPECT_EQ(src(x), k.src) << k.options << "\n" << x;
      continue;
    }
    const std::string value = src(x);
    const std::string marker = "data:image/gif;base64,";
    ASSERT_EQ(value.rfind(marker, 0), 0u) << x;
    std::vector<BYTE> bytes(value.size());
    DWORD n = 0;
    ASSERT_EQ(Base64Decode(value.data() + marker.size(), static_cast<DWORD>(value.size() - marker.size()),
                           bytes.data(), static_cast<DWORD>(bytes.size()), &n), NOERROR);
    bytes.resize(n);
    EXPECT_EQ(tolva_test::Bytes(bytes.begin(), bytes.end()), gif);
  }

  // The resource moves to another database of the collection's pool: saved to disk from there.
  tolva_test::Db other = tolva_test::CreateDb("other.nsf");
  {
    ImageResourceRecords resource;
    ASSERT_TRUE(resource.Open(session.get(), db, name.c_str()));
    tolva_test::Note copy;
    ASSERT_EQ(NSFNoteCopy(resource.note, copy.out()), NOERROR);
    DBHANDLE to = other;
    NOTEID none = 0, id = 0;
    ORIGINATORID oid;
    NSFDbGenerateOID(other, &oid);
    NSFNoteSetInfo(copy, _NOTE_DB, &to);
    NSFNoteSetInfo(copy, _NOTE_ID, &none);
    NSFNoteSetInfo(copy, _NOTE_OID, &oid);
    ASSERT_EQ(NSFNoteUpdate(copy, 0), NOERROR);
    NSFNoteGetInfo(resource.note, _NOTE_ID, &id);
    resource.Close();
    ASSERT_EQ(NSFNoteDelete(db, id, 0), NOERROR);
    tolva_test::Note document = tolva_test::NewNote(other);
    ASSERT_EQ(NSFNoteUpdate(document, 0), NOERROR);
  }
  TolvaRTItem* item = page(name, false);
  TolvaCollection collection(session.get());
  ASSERT_GT(collection.AddByFormula("", "engine.nsf", "", ""), 0u);
  ASSERT_EQ(collection.AddByFormula("", "other.nsf", "", ""), 1u);
  auto render = [&](const std::string& options) {
    std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Everything"));
    char* text = chunk->GenerateHTML(nullptr, "XHTML", options.c_str(), static_cast<WORD>(options.size()),
                                     &collection, nullptr, nullptr);
    return text ? std::string(text) : std::string();
  };
  const fs::path folder = Out("from-pool");
  const std::string disk = render("ImageHandling=DISK ImageResourceToDisk=Yes ImageDirectory=" + folder.string());
  EXPECT_EQ(src(disk), name) << disk;
  EXPECT_EQ(tolva_test::ReadFile((folder / name).string()), std::string(gif.begin(), gif.end()));

  // In an EPUB chapter the member is named by the document's database: the first of the pool.
  render("CacheContext=Yes");
  ASSERT_NE(session->globals->renderOptions, nullptr);
  SetFlag(session->globals->renderOptions, rflag::kEpub);
  const std::string epub = render("");
  EXPECT_NE(epub.find("<img src=\"imageres/db1/" + name + "\" alt=\"Image resource: " + name + "\""),
            std::string::npos) << epub;
}

}  // namespace
}  // namespace element_test

namespace element_test {
namespace {

using tolva_test::CdRecord;

// The note's UNID as the renderer writes it.
std::string DataNoteUnidOf(TolvaRTItem* item) {
  ORIGINATORID oid{};
  NSFNoteGetInfo(item->hNote, _NOTE_OID, &oid);
  char unid[40];
  std::snprintf(unid, sizeof unid, "%08X%08X%08X%08X", oid.File.Innards[1], oid.File.Innards[0], oid.Note.Innards[1],
                oid.Note.Innards[0]);
  return unid;
}

// The value of an attribute of the first img ("(no img)" without one, "(none)" without it).
std::string ImgAttribute(const std::string& page, const std::string& name) {
  const size_t img = page.find("<img");
  if (img == std::string::npos) return "(no img)";
  const size_t end = page.find('>', img);
  const size_t at = page.find(" " + name + "=\"", img);
  if (at == std::string::npos || at > end) return "(none)";
  const size_t start = at + name.size() + 3;
  return page.substr(start, page.find('"', start) - start);
}

// A paragraph with one graphic: an image header of `type` over the tiny GIF's bytes, a bitmap
// header (type 0), or a graphic kept in the "Graphic" attachment of its note (type 9).
std::vector<CdRecord> OneGraphic(WORD type) {
  const tolva_test::Bytes& gif = rtcorpus::TinyGif();
  std::vector<CdRecord> r = {tolva_test::CdPabDefinition(1), tolva_test::CdPabReference(1), tolva_test::CdText("P: "),
                             CdRecord(153).SizeTo(28)};
  if (type == 0) {
    r.push_back(CdRecord(149).SizeTo(40).SetWord(22, 1).SetWord(24, 1));
  } else {
    r.push_back(CdRecord(125).SizeTo(24).SetWord(6, type == 9 ? 1 : type).SetWord(8, 1).SetWord(10, 1)
                    .SetDword(12, static_cast<DWORD>(gif.size())));
    r.push_back(CdRecord(124).SizeTo(10).SetWord(6, static_cast<WORD>(gif.size()))
                    .SetWord(8, static_cast<WORD>(gif.size())).AddBytes(gif));
  }
  r.push_back(tolva_test::CdText(" after"));
  return r;
}

// With WAICompliant= (on unless the options turn it off) a graphic without an alt-text record
// gets an alt text that names the picture by its kind and form (none for a picture kept as an
// attachment, whose URL names it); with WAICompliant=No the alt text stays empty.
TEST_F(ElementTest, AccessibleAltTextsNameThePicture) {
  const std::string disk = " ImageHandling=DISK ImageDirectory=" + Out("alt-images").string();
  struct Case {
    WORD type;
    std::string options, alt;
  } cases[] = {
      {1, "WAICompliant=Yes", "Inline GIF image"},
      {2, "WAICompliant=Yes", "Inline JPEG image"},
      {3, "WAICompliant=Yes", "Inline PNG image"},
      {0, "WAICompliant=Yes", "Inline GIF image"},
      {1, "WAICompliant=Yes DataImages=Yes", "Inline gif data image"},
      {3, "WAICompliant=Yes" + disk, "Inline PNG image"},
      {9, "WAICompliant=Yes", ""},
      {1, "", "Inline GIF image"},
      {1, "WAICompliant=No", ""},
      {1, "WAICompliant=No DataImages=Yes" + disk, ""},
  };
  for (const Case& k : cases) {
    TolvaRTItem* item = Item(OneGraphic(k.type));
    if (k.type == 9) {
      std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Everything"));
      ASSERT_EQ(chunk->SetPropertyText("GraphicStorage", "storage", 0), 1);
    }
    const std::string x = Render(item, k.options);
    EXPECT_EQ(ImgAttribute(x, "alt"), k.alt) << k.type << " [" << k.options << "]\n" << x;
  }
  // An image resource note names the resource.
  const std::string resource = Render(Item(OneGraphic(1)), "WAICompliant=Yes ImageHandling=RESOURCE");
  const std::string src = ImgAttribute(resource, "src");
  ASSERT_NE(src.find("?OpenImageResource"), std::string::npos) << resource;
  EXPECT_EQ(ImgAttribute(resource, "alt"), "Image resource " + src.substr(0, src.find('?')));
  // A bitmap's server URL asks for a GIF, relative to the page too.
  const std::string relative = ImgAttribute(Render(Item(OneGraphic(0)), "ImageRelativeToPage=Yes"), "src");
  EXPECT_EQ(relative.substr(relative.size() - 3), "gif") << relative;
}

// A picture kept in an attachment of the note, as the file was attached or as a stored graphic's
// records, is written on disk and inline with the bytes the note holds; a storage link that
// names no attachment of the note leaves its graphic out of the page on disk (and keeps the
// server's URL inline), and the page goes on.
TEST_F(ElementTest, PicturesKeptInAttachmentsOnDiskAndInline) {
  const tolva_test::Bytes& gif = rtcorpus::TinyGif();
  const std::string file(gif.begin(), gif.end());
  auto linked = [](const std::string& name) {
    return std::vector<CdRecord>{tolva_test::CdPabDefinition(1), tolva_test::CdPabReference(1),
                                 tolva_test::CdText("P: "), CdRecord(153).SizeTo(28),
                                 CdRecord(0xFFC4).SizeTo(24).SetWord(4, 1).SetWord(10, static_cast<WORD>(name.size())).AddText(name),
                                 CdRecord(149).SizeTo(38).SetWord(22, 1).SetWord(24, 1), tolva_test::CdText(" after")};
  };
  struct Case {
    const char* what;
    std::string attachment;  // the picture named in the link ("" for a stored graphic)
    bool present;
  } cases[] = {{"attached file", "dot.gif", true}, {"stored graphic", "", true}, {"missing file", "gone.gif", false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto item = [&]() {
      if (k.attachment.empty()) {
        TolvaRTItem* stored = Item(OneGraphic(1));
        std::unique_ptr<TolvaRTChunk> chunk(stored->DefineChunk("Everything"));
        EXPECT_EQ(chunk->SetPropertyText("GraphicStorage", "storage", 0), 1);
        return stored;
      }
      return k.present ? WithFiles(linked(k.attachment), {{k.attachment, file}}) : Item(linked(k.attachment));
    };
    const fs::path folder = Out("kept-" + std::to_string(&k - cases));
    const std::string disk = RenderFile(item(), "XHTML", "ImageHandling=DISK ImageDirectory=" + folder.string(), Out("kept.xhtml"));
    const std::string inlined = Render(item(), "DataImages=Max");
    EXPECT_NE(disk.find(" after"), std::string::npos) << disk;
    if (!k.present) {
      EXPECT_EQ(Count(disk, "<img"), 0u) << disk;
      EXPECT_EQ(Count(inlined, "<img"), 1u) << inlined;  // the server's URL, as without the option
      EXPECT_EQ(ImgAttribute(inlined, "src").find("data:"), std::string::npos) << inlined;
      continue;
    }
    const std::string src = ImgAttribute(disk, "src");
    EXPECT_EQ(tolva_test::AsBytes(tolva_test::ReadFile((folder / src).string())), gif) << disk;
    EXPECT_EQ(src.substr(src.size() - 4), ".gif");
    const std::string data = ImgAttribute(inlined, "src");
    ASSERT_EQ(data.rfind("data:image/gif;base64,", 0), 0u) << inlined;
    std::vector<BYTE> bytes(data.size());
    DWORD n = 0;
    ASSERT_EQ(Base64Decode(data.data() + 22, static_cast<DWORD>(data.size() - 22), bytes.data(),
                           static_cast<DWORD>(bytes.size()), &n),
              NOERROR);
    bytes.resize(n);
    EXPECT_EQ(tolva_test::Bytes(bytes.begin(), bytes.end()), gif);
  }
}

// `tolva render` of a note with an inline graphic and WAICompliant=Yes: the img's alt text
// names the picture (and with WAICompliant=No it stays empty).
TEST_F(ElementTest, TolvaRenderWritesAnAccessibleAlt) {
  const char* tolva = std::getenv("TOLVA_BIN");
  ASSERT_NE(tolva, nullptr);
  const std::string env = "NOTES_INI='" + folder_.ini() + "' '" + std::string(tolva) + "' ";
  const std::string gif = Out("pic.gif").string();
  tolva_test::WriteFile(gif, std::string(rtcorpus::TinyGif().begin(), rtcorpus::TinyGif().end()));
  std::string out;
  ASSERT_EQ(tolva_test::RunCommand(env + "new g.nsf 'Picture:' 2>&1", &out), 0) << out;
  const std::string note = out.substr(0, out.find_first_of("\r\n"));
  ASSERT_EQ(tolva_test::RunCommand(env + "chunk g.nsf " + note + " Body Everything append-graphic FILE '" + gif + "' 2>&1",
                                   &out),
            0)
      << out;
  for (const auto& [options, alt] : {std::pair<std::string, std::string>{"WAICompliant=Yes", "Inline GIF image"},
                                     {"WAICompliant=Yes DataImages=Yes", "Inline gif data image"},
                                     {"WAICompliant=No", ""}}) {
    const std::string page = Out("g.xhtml").string();
    ASSERT_EQ(tolva_test::RunCommand(env + "render g.nsf " + note + " --format XHTML --options '" + options +
                                         " ImageDirectory=" + Out("g-images").string() + "' --out '" + page + "' 2>&1",
                                     &out),
              0)
        << out;
    EXPECT_EQ(ImgAttribute(tolva_test::ReadFile(page), "alt"), alt) << options << "\n" << tolva_test::ReadFile(page);
  }
}

// A graphic kept in an attachment of the note is opened by the attachment's URL: under the
// database's path, or, relative to the page, from the note's UNID on.
TEST_F(ElementTest, StoredGraphicURLRelativeToThePage) {
  TolvaRTItem* item = Item(OneGraphic(1));
  {
    std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Everything"));
    ASSERT_EQ(chunk->SetPropertyText("GraphicStorage", "storage", 0), 1);
  }
  const std::string unid = DataNoteUnidOf(item);
  const std::string file = unid + "/$File/Graphic/Graphic.gif?OpenElement";
  EXPECT_EQ(ImgAttribute(Render(item, ""), "src"), "/engine.nsf/0/" + file);
  EXPECT_EQ(ImgAttribute(Render(item, "ImageRelativeToPage=Yes"), "src"), file);
}

// Graphics added in this session and rendered before the item is read again (the item keeps
// its records between operations), each have a place of their own: two pictures on disk are
// two files with their own bytes, and their server URLs differ; saved and read again, the
// note gives them the same places.
TEST_F(ElementTest, GraphicsAddedInTheSessionHaveTheirOwnNames) {
  tolva_test::Bytes other = rtcorpus::TinyGif();
  other[13] = 0x20;  // another colour
  const std::string a = Out("a.gif").string(), b = Out("b.gif").string();
  tolva_test::WriteFile(a, std::string(rtcorpus::TinyGif().begin(), rtcorpus::TinyGif().end()));
  tolva_test::WriteFile(b, std::string(other.begin(), other.end()));
  TolvaRTItem* item = Item({tolva_test::CdPabDefinition(1), tolva_test::CdPabReference(1), tolva_test::CdText("Two: ")});
  item->CacheRecords = 1;
  {
    std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Everything"));
    ASSERT_EQ(chunk->AppendGraphic("FILE", a.c_str(), nullptr), 0);
    ASSERT_EQ(chunk->AppendGraphic("FILE", b.c_str(), nullptr), 0);
  }
  const fs::path folder = Out("two");
  const std::string x = Render(item, "ImageHandling=DISK ImageDirectory=" + folder.string());
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(folder)) files[e.path().filename().string()] = tolva_test::ReadFile(e.path().string());
  ASSERT_EQ(files.size(), 2u) << x;
  std::set<std::string> contents;
  for (const auto& [name, bytes] : files) {
    contents.insert(bytes);
    EXPECT_NE(x.find("src=\"" + name + "\""), std::string::npos) << name << "\n" << x;
  }
  EXPECT_EQ(contents.size(), 2u);
  // The server URLs of this session and of the note read again are the same two.
  auto urls = [&](TolvaRTItem* from) {
    const std::string page = Render(from, "");
    std::vector<std::string> found;
    for (size_t at = page.find("<img src=\""); at != std::string::npos; at = page.find("<img src=\"", at + 1))
      found.push_back(page.substr(at + 10, page.find('"', at + 10) - at - 10));
    return found;
  };
  const std::vector<std::string> now = urls(item);
  ASSERT_EQ(now.size(), 2u);
  EXPECT_NE(now[0], now[1]);
  ASSERT_EQ(item->Save(0), 0);
  NOTEID id = 0;
  NSFNoteGetInfo(item->hNote, _NOTE_ID, &id);
  EXPECT_EQ(urls(Connect(id)), now);
}

// The host's QueryExportNames answer names the picture's file: the folders along its path are
// made before the picture is written there.
TEST_F(ElementTest, ExportNamesAnswerFoldersAreMade) {
  static std::string answer;
  answer = Out("answered/deep/er/pic.gif").string();
  TolvaRTItem* item = Item(OneGraphic(1));
  std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Everything"));
  auto names = [](TolvaRTChunk* c, const char*, const char*, const char*) {
    c->LinkAnswerText1 = answer.data();
    return 0;
  };
  const std::string options = "ImageHandling=DISK RaiseNamesEvent=Images ImageDirectory=" + Out("unused").string();
  char* text = chunk->GenerateHTML(nullptr, "XHTML", options.c_str(), static_cast<WORD>(options.size()), nullptr,
                                   nullptr, nullptr, nullptr, reinterpret_cast<void*>(+names));
  EXPECT_EQ(chunk->Status, 0);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(tolva_test::ReadFile(answer), std::string(rtcorpus::TinyGif().begin(), rtcorpus::TinyGif().end()));
}

// An image resource that is found but cannot be written beside the page (its folder cannot be
// made) keeps its URL form, no file of that name is named, and the failed write is the
// rendering's status; one that no database holds is linked by its URL form, status 0.
TEST_F(ElementTest, AResourceThatCannotBeWrittenReportsIt) {
  const std::string made = Render(Item(OneGraphic(1)), "ImageHandling=RESOURCE");
  const std::string name = ImgAttribute(made, "src").substr(0, ImgAttribute(made, "src").find('?'));
  ASSERT_FALSE(name.empty()) << made;
  auto page = [&](const std::string& resource) {
    return Item({tolva_test::CdPabDefinition(1), tolva_test::CdPabReference(1), tolva_test::CdText("Logo: "),
                 CdRecord(153).SizeTo(28),
                 CdRecord(0xFFF6).SizeTo(34).SetWord(8, 3).SetWord(10, 19)
                     .SetWord(12, static_cast<WORD>(resource.size())).AddText(resource)});
  };
  tolva_test::WriteFile(Out("a-file").string(), "not a folder");
  const std::string options = "ImageHandling=DISK ImageResourceToDisk=Yes ImageDirectory=" + (Out("a-file") / "sub").string();
  std::unique_ptr<TolvaRTChunk> chunk(page(name)->DefineChunk("Everything"));
  char* text = chunk->GenerateHTML(nullptr, "XHTML", options.c_str(), static_cast<WORD>(options.size()));
  EXPECT_EQ(chunk->Status, ERR_FILE);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(ImgAttribute(text, "src"), "/engine.nsf/" + name + "?OpenImageResource") << text;

  WORD status = 1;
  const std::string missing =
      RenderFile(page("missing.gif"), "XHTML", "ImageHandling=DISK ImageResourceToDisk=Yes ImageDirectory=" + Out("res").string(),
                 Out("missing.xhtml"), &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ImgAttribute(missing, "src"), "/engine.nsf/missing.gif?OpenImageResource") << missing;
  EXPECT_FALSE(fs::exists(Out("res") / "missing.gif"));
}

}  // namespace
}  // namespace element_test
