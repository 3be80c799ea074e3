// Graphics: inline data, files on disk with their names, server URLs, alternative texts.
#include <gtest/gtest.h>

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
