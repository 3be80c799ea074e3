// What the element tests share: rendering an rtcorpus fixture or a record list through the
// chunk's GenerateHTML, and the checks of the document types' parsers.
#pragma once

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/engine_fixture.h"
#include "rtcorpus/rtcorpus.h"
#include "platform/attach.h"
#include "support/process.h"
#include "support/store_support.h"
#include "tolva/rtchunk.h"

namespace element_test {

namespace fs = std::filesystem;

inline std::string DtdFolder() { return "/usr/share/xml/w3c-sgml-lib/schema/dtd"; }

// An SGML catalog for HTML 4.01 Transitional from the local copy of the W3C DTDs.
inline std::string WriteHtml4Catalog(const fs::path& folder) {
  const fs::path cat = folder / "html4-elements.cat";
  std::ofstream out(cat);
  const std::string d = DtdFolder() + "/REC-html401-19991224/";
  out << "SGMLDECL \"" << DtdFolder() << "/sgml.dcl\"\n"
      << "PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" \"" << d << "loose.dtd\"\n";
  for (const char* e : {"Latin1", "Symbols", "Special"})
    out << "PUBLIC \"-//W3C//ENTITIES " << e << "//EN//HTML\" \"" << d << "HTML"
        << (std::string(e) == "Latin1" ? "lat1" : std::string(e) == "Symbols" ? "symbol" : "special")
        << ".ent\"\n";
  return cat.string();
}

// "" when the parser accepts the file, else its report.
inline std::string XhtmlProblems(const fs::path& file) {
  std::string out;
  const int rc = tolva_test::RunCommand("xmllint --valid --nonet --noout '" + file.string() + "' 2>&1", &out);
  return rc == 0 ? "" : out.empty() ? "xmllint failed" : out;
}
inline std::string Html4Problems(const fs::path& file, const std::string& catalog) {
  std::string out;
  const int rc = tolva_test::RunCommand("SP_CHARSET_FIXED=YES SP_ENCODING=utf-8 onsgmls -s -wnet -c '" +
                                            catalog + "' '" + file.string() + "' 2>&1",
                                        &out);
  return rc == 0 && out.empty() ? "" : out.empty() ? "onsgmls failed" : out;
}
inline bool HaveXmllint() { return tolva_test::HaveTool("xmllint"); }
inline bool HaveOnsgmls() { return tolva_test::HaveTool("onsgmls") && fs::exists(DtdFolder()); }

// The option sets every element fixture is rendered under.
inline const std::vector<std::string>& OptionSets() {
  static const std::vector<std::string> sets = {
      "Charset=UTF-8",
      "Charset=UTF-8 AutoTag=All CSSBorders=Yes",
      "Charset=UTF-8 UseJavaScript=Yes",
      "Charset=UTF-8 StandardFontTags=Yes",
      "Charset=UTF-8 ImageHandling=DISK AttachmentHandling=DISK",
  };
  return sets;
}

class ElementTest : public engine_test::EngineTest {
 protected:
  fs::path Out(const std::string& name) { return fs::path(folder_.root()) / name; }
  TolvaRTItem* Item(const std::vector<tolva_test::CdRecord>& records) { return Connect(AddBody(records)); }
  // The fixture's item, with the files it attaches.
  TolvaRTItem* Fixture(const std::string& name) {
    const rtcorpus::Fixture& f = rtcorpus::FixtureNamed(name);
    return WithFiles(f.records(), f.files);
  }
  // An item of these records in a note that attaches these files ($FILE items).
  TolvaRTItem* WithFiles(const std::vector<tolva_test::CdRecord>& records,
                         const std::vector<std::pair<std::string, std::string>>& files) {
    const NOTEID id = AddBody(records);
    if (!files.empty()) {
      tolva_test::Note note = tolva_test::OpenNote(db, id);
      int n = 0;
      for (const auto& [file, content] : files) {
        const fs::path source = Out("attach" + std::to_string(n++));
        tolva_test::WriteFile(source.string(), content);
        EXPECT_EQ(NSFNoteAttachFile(note, "$FILE", 0, source.c_str(), file.c_str(), 0), NOERROR);
      }
      EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    }
    return Connect(id);
  }
  // The 40-byte note link to the `target` fixture's note (its originator id into *oid).
  void LinkToTarget(TolvaRTItem* target, BYTE* link, ORIGINATORID* oid) {
    ASSERT_EQ(NSFNoteGetInfo(target->hNote, _NOTE_OID, oid), NOERROR);
    std::memset(link, 0, 40);
    std::memcpy(link, rtcorpus::kTargetLink, 8);
    std::memcpy(link + 24, oid, 16);
  }
  // GenerateHTML of the whole item into `file`; the text written, the chunk's status.
  std::string RenderFile(TolvaRTItem* item, const char* format, const std::string& options,
                         const fs::path& file, WORD* status = nullptr) {
    std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Everything"));
    EXPECT_NE(chunk, nullptr);
    FILE* f = std::fopen(file.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    chunk->GenerateHTML(nullptr, format, options.c_str(), static_cast<WORD>(options.size()), nullptr,
                        f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (status) *status = chunk->Status;
    EXPECT_EQ(chunk->Status, 0) << options;
    return tolva_test::ReadFile(file.string());
  }
  // GenerateHTML's returned text.
  std::string Render(TolvaRTItem* item, const std::string& options, const char* format = "XHTML") {
    std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Everything"));
    char* text = chunk->GenerateHTML(nullptr, format, options.c_str(), static_cast<WORD>(options.size()));
    EXPECT_EQ(chunk->Status, 0) << options;
    return text ? std::string(text) : std::string();
  }
  // Both document types under `options`, checked by their parsers; "" when both pass.
  std::string ValidityProblems(TolvaRTItem* item, const std::string& options, const std::string& tag) {
    std::string problems;
    const fs::path x = Out(tag + ".xhtml"), h = Out(tag + ".html");
    RenderFile(item, "XHTML", options, x);
    RenderFile(item, "HTML", options, h);
    if (HaveXmllint()) {
      const std::string p = XhtmlProblems(x);
      if (!p.empty()) problems += "XHTML [" + options + "]: " + p + "\n" + tolva_test::ReadFile(x.string());
    }
    if (HaveOnsgmls()) {
      const std::string p = Html4Problems(h, WriteHtml4Catalog(folder_.root()));
      if (!p.empty()) problems += "HTML [" + options + "]: " + p + "\n" + tolva_test::ReadFile(h.string());
    }
    return problems;
  }
  // Runs a Python script over a file; its standard output.
  std::string Python(const std::string& script, const fs::path& file) {
    const fs::path py = Out("check.py");
    std::ofstream(py) << script;
    std::string out;
    tolva_test::RunCommand("/usr/bin/python3 '" + py.string() + "' '" + file.string() + "' 2>&1", &out);
    return out;
  }
};

inline size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace element_test
