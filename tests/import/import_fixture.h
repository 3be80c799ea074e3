// Shared set-up of the HTML import tests: items to import into, the import through the
// "Everything" chunk's AppendHTML, renderings, and the records read back.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine_fixture.h"
#include "records/le.h"
#include "records/signatures.h"
#include "support/process.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace import_test {

using engine_test::Rec;

// Whitespace folded to single blanks, trimmed.
inline std::string Folded(const std::string& text) {
  std::string out;
  bool blank = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // A hard space (UTF-8 C2 A0) folds like a blank.
    const bool hard = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xA0;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || hard) {
      if (hard) ++i;
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += static_cast<char>(c);
  }
  return out;
}

class ImportTest : public engine_test::EngineTest {
 protected:
  // A connected item on a new document whose Body is empty.
  TolvaRTItem* EmptyBody() {
    const NOTEID id = AddBodyValues({});
    items.push_back(std::make_unique<TolvaRTItem>(session.get()));
    TolvaRTItem* item = items.back().get();
    EXPECT_EQ(item->Connect("", "engine.nsf", id, "Body", 1, nullptr), 0);
    return item;
  }
  TolvaRTItem* Body(const std::vector<tolva_test::CdRecord>& records) { return Connect(AddBody(records)); }

  // AppendHTML (or InsertHTML) through a chunk; answers the status, the secondary code in
  // *secondary.
  WORD Import(TolvaRTItem* item, const char* type, const std::string& source,
              const std::string& options = "", WORD* secondary = nullptr,
              const char* definition = "Everything", bool insert = false) {
    std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk(definition));
    EXPECT_NE(chunk, nullptr);
    if (!chunk) return 0xFFFF;
    const WORD st = insert ? chunk->InsertHTML(type, source.c_str(), options.c_str())
                           : chunk->AppendHTML(type, source.c_str(), options.c_str());
    if (secondary) *secondary = chunk->ExtendedCode;
    return st;
  }
  WORD ImportHtml(TolvaRTItem* item, const std::string& html, const std::string& options = "") {
    return Import(item, "INLINE", html, options);
  }

  // The item rendered through GenerateHTML into a file (UTF-8).
  std::string Render(TolvaRTItem* item, const char* format, std::string options = "") {
    options += options.empty() ? "Charset=UTF-8" : " Charset=UTF-8";
    std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Everything"));
    const std::string path = folder_.Path("render.out");
    FILE* f = std::fopen(path.c_str(), "wb");
    chunk->GenerateHTML(nullptr, format, options.c_str(), static_cast<WORD>(options.size()), nullptr,
                        f, nullptr, nullptr, nullptr);
    std::fclose(f);
    EXPECT_EQ(chunk->Status, 0);
    return tolva_test::ReadFile(path);
  }
  std::string Plain(TolvaRTItem* item) { return Folded(Render(item, "Plain Text")); }

  // A page imported into a new item (answering 0, the item sound): its records; the item is
  // kept in lastItem.
  std::vector<Rec> Imported(const std::string& html, const std::string& options = "") {
    lastItem = EmptyBody();
    EXPECT_EQ(ImportHtml(lastItem, html, options), 0) << html;
    ExpectStreamSound(lastItem);
    return NoteRecords(lastItem);
  }
  TolvaRTItem* lastItem = nullptr;

  // The text runs of the item's records (LMBCS), "|" between them.
  static std::string Runs(const std::vector<Rec>& records) {
    std::string out;
    for (const Rec& r : records)
      if ((r.signature == SIG_CD_TEXT || r.signature == SIG_CD_BIDI_TEXT) && r.bytes.size() > 8)
        out += (out.empty() ? "" : "|") + std::string(r.bytes.begin() + 8, r.bytes.end());
    return out;
  }
  // The font id (face, attributes, colour, size) of the first text run holding `text`.
  static DWORD FontOf(const std::vector<Rec>& records, const std::string& text) {
    for (const Rec& r : records)
      if ((r.signature == SIG_CD_TEXT || r.signature == SIG_CD_BIDI_TEXT) && r.bytes.size() >= 8 &&
          std::string(r.bytes.begin() + 8, r.bytes.end()) == text)
        return ReadDwordLE(r.bytes.data(), 4);
    return 0xFFFFFFFF;
  }
  static std::vector<Rec> Only(const std::vector<Rec>& records, WORD signature) {
    std::vector<Rec> out;
    for (const Rec& r : records)
      if (r.signature == signature) out.push_back(r);
    return out;
  }
  static void ExpectStreamSound(TolvaRTItem* item) {
    auto problems = tolva_test::CheckRecordStream(NoteValues(item));
    EXPECT_TRUE(problems.empty()) << tolva_test::JoinProblems(problems);
  }
};

// A font id as stored: face, attributes, colour, size.
constexpr DWORD Font(BYTE face, BYTE attributes, BYTE colour, BYTE size) {
  return DWORD(face) | DWORD(attributes) << 8 | DWORD(colour) << 16 | DWORD(size) << 24;
}

}  // namespace import_test
