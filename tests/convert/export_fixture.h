// Shared set-up of the item export tests: a database, notes with rich-text items built through
// the chunk methods, and the outside checkers (xmllint, onsgmls, epubcheck, Python).
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/item.h"
#include "platform/nls.h"
#include "platform/note.h"
#include "support/process.h"
#include "support/session_test.h"
#include "support/store_support.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace convert_test {

class ExportTest : public tolva_test::SessionTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A new saved note of `db` whose rich-text item `name` holds one paragraph per text
  // (UTF-8); the item stays connected.
  TolvaRTItem* NewItem(const std::vector<std::string>& paragraphs, const char* name = "Body");
  NOTEID IdOf(const TolvaRTItem* item) const;
  // A new saved note of `db` whose composite item Body holds `values` (stored values without
  // their type word, as the real-rich-text corpus keeps them) and whose Subject is `id`.
  tolva_test::Note CorpusNote(const std::string& id, const std::vector<tolva_test::Bytes>& values);
  void Save(TolvaRTItem* item) const;
  // Stores the picture file `gif` as the image resource `name` of `target` (through a scratch
  // note of `db` whose graphic the resource is made from).
  void AddImageResource(DBHANDLE target, const std::string& name, const std::string& gif);
  std::string Read(const std::string& path) const;
  std::string Path(const std::string& name) const { return folder_.Path(name); }

  // "" when the checker accepts the file, else its report.
  std::string XhtmlProblems(const std::string& file) const;
  std::string Html4Problems(const std::string& file) const;
  std::string EpubProblems(const std::string& file) const;
  // Runs a Python script (the system's, which sees the Debian modules) with arguments; true
  // when it exits 0. Its output goes to *out.
  bool Python(const std::string& script, const std::string& args, std::string* out) const;
  // The host program with the test's notes.ini: its exit code, its standard output in *out.
  int Tolva(const std::string& args, std::string* out = nullptr) const;

  tolva_test::Db db;
  std::vector<std::unique_ptr<TolvaRTItem>> items;
  std::vector<tolva_test::Note> notes;
};

}  // namespace convert_test
