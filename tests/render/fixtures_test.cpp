// The renderer's fixture documents (tests/tools/rtcorpus) under every option set of the checks,
// as XHTML and HTML 4.01, each output checked by the parser of its document type; then the
// visible text of the documents flagged "t" through headless Chromium (check_rtcorpus.py).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/engine_fixture.h"
#include "support/process.h"
#include "tolva/rtchunk.h"

namespace render_test {
namespace {

namespace fs = std::filesystem;

const char* const kOptionSets[] = {"",
                                   "MoveStylesInline=Yes",
                                   "StandardFontTags=Yes",
                                   "UsePTags=Yes ForceParagraphs=Yes",
                                   "SectionsInCSS=Yes KreoLinksSections=Yes",
                                   "CSSBorders=Yes RespectHiddenFormulas=Yes"};

struct Doc {
  NOTEID id;
  std::string name, flags;
};

class Fixtures : public engine_test::EngineTest {
 protected:
  std::vector<Doc> MakeFixtures() {
    std::string out;
    const std::string cmd = "NOTES_INI='" + folder_.ini() + "' '" RTCORPUS_BIN "' rtcorpus.nsf";
    EXPECT_EQ(tolva_test::RunCommand(cmd, &out), 0) << out;
    std::vector<Doc> docs;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
      const size_t a = line.find('\t'), b = line.rfind('\t');
      if (a == std::string::npos || a == b) continue;
      docs.push_back({static_cast<NOTEID>(std::stoul(line.substr(0, a))), line.substr(a + 1, b - a - 1),
                      line.substr(b + 1)});
    }
    return docs;
  }
  TolvaRTItem* Open(NOTEID id) {
    items.push_back(std::make_unique<TolvaRTItem>(session.get()));
    TolvaRTItem* item = items.back().get();
    EXPECT_EQ(item->Connect("", "rtcorpus.nsf", id, "Body", 0, nullptr), 0);
    return item;
  }
};

TEST_F(Fixtures, EveryOptionSetGivesValidXhtmlAndHtml) {
  const std::vector<Doc> docs = MakeFixtures();
  ASSERT_GT(docs.size(), 20u);
  const fs::path dir = fs::path(folder_.root()) / "out";
  fs::create_directories(dir);
  std::string xhtml, html;
  for (const Doc& d : docs) {
    TolvaRTItem* item = Open(d.id);
    for (size_t k = 0; k < std::size(kOptionSets); ++k) {
      const std::string options = std::string("Charset=UTF-8 ") + kOptionSets[k];
      for (const char* format : {"XHTML", "HTML"}) {
        const fs::path path = dir / (d.name + "-" + std::to_string(k) + (*format == 'X' ? ".xhtml" : ".html"));
        std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Everything"));
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        chunk->GenerateHTML(nullptr, format, options.c_str(), static_cast<WORD>(options.size()),
                            nullptr, f, nullptr, nullptr, nullptr);
        std::fclose(f);
        EXPECT_EQ(chunk->Status, 0) << d.name << " " << format << " [" << options << "]";
        (*format == 'X' ? xhtml : html) += " '" + path.string() + "'";
      }
    }
  }
  std::string out;
  if (tolva_test::HaveTool("xmllint")) {
    EXPECT_EQ(tolva_test::RunCommand("xmllint --valid --nonet --noout" + xhtml + " 2>&1", &out), 0)
        << out;
  }
  const std::string dtd = "/usr/share/xml/w3c-sgml-lib/schema/dtd";
  if (tolva_test::HaveTool("onsgmls") && fs::exists(dtd)) {
    const fs::path catalog = dir / "html4.cat";
    std::ofstream(catalog) << "SGMLDECL \"" << dtd << "/sgml.dcl\"\n"
                           << "PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" \"" << dtd
                           << "/REC-html401-19991224/loose.dtd\"\n";
    out.clear();
    EXPECT_EQ(tolva_test::RunCommand("for f in" + html +
                                         "; do SP_CHARSET_FIXED=YES SP_ENCODING=utf-8 onsgmls -s "
                                         "-wnet -c '" + catalog.string() +
                                         "' \"$f\" 2>&1 || echo \"in $f\"; done",
                                     &out),
              0);
    EXPECT_EQ(out, "");
  }
}

// The visible text of the "t" documents in a browser equals their plain text.
TEST_F(Fixtures, VisibleTextInABrowserEqualsThePlainText) {
  if (!tolva_test::HaveTool("chromium") || !tolva_test::HaveTool("python3"))
    GTEST_SKIP() << "no chromium";
  const char* tolva = std::getenv("TOLVA_BIN");
  ASSERT_NE(tolva, nullptr);
  std::string out;
  const std::string script = std::string(TOLVA_SOURCE) + "/tests/render/check_rtcorpus.py";
  EXPECT_EQ(tolva_test::RunCommand("python3 '" + script + "' '" RTCORPUS_BIN "' '" + tolva +
                                       "' '" + folder_.root() + "/visible' 2>&1",
                                   &out),
            0)
      << out;
}

}  // namespace
}  // namespace render_test
