// Shared pieces of the exporter suites: a session with a database of documents made from
// item tables, the export methods run into files or buffers, and the outside parsers that
// read what they write.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/notes.h"
#include "support/cd_builder.h"
#include "support/session_test.h"
#include "support/store_support.h"
#include "tolva/collection.h"

namespace export_test {

// One item of a test document: its name, type word and value (without the type word).
struct Item {
  std::string name;
  WORD type;
  std::string value;
  WORD flags = ITEM_SUMMARY;
};
Item Text(const std::string& name, const std::string& lmbcs, WORD flags = ITEM_SUMMARY);
Item TextList(const std::string& name, const std::vector<std::string>& entries);
Item Number(const std::string& name, double value, WORD flags = ITEM_SUMMARY);
Item Numbers(const std::string& name, const std::vector<double>& values);
Item Time(const std::string& name, const TIMEDATE& value);
Item Times(const std::string& name, const std::vector<TIMEDATE>& values);
Item RichText(const std::string& name, const std::vector<tolva_test::CdRecord>& records);
using Doc = std::vector<Item>;

class ExportTest : public tolva_test::SessionTest {
 protected:
  void TearDown() override;
  // A new database of the documents (saved in order; document k has note id 4 * (k + 1)).
  void MakeDb(const std::string& path, const std::vector<Doc>& docs);
  // Makes document `child` of the database a response to document `parent` (its $REF).
  void MakeResponse(const std::string& path, NOTEID child, NOTEID parent);
  // A collection of every document of the database, in note order.
  TolvaCollection* Collect(const std::string& path);
  std::string Path(const std::string& name) const { return folder_.Path(name); }
  // Everything below the test's folder but the data and working folders, sorted: what the
  // exports made.
  std::vector<std::string> Made() const;

  // The long Generate forms into a buffer of 65,406 bytes; the text written.
  std::string Generate(WORD format, const std::string& items, const std::string& options,
                       const char* linked = nullptr);
  // The long Export forms into `file` (under the test's folder); answers the method's answer.
  int Export(WORD format, const std::string& file, const std::string& items,
             const std::string& options);

  std::unique_ptr<TolvaCollection> c;
};

// The UNID text of a note of the database.
std::string UnidText(DBHANDLE db, NOTEID id);

// Runs /usr/bin/python3 on a script with the file as its argument; its output (stdout and
// stderr) and whether it succeeded.
bool Python(const std::string& script, const std::string& file, std::string* output);
// xmllint --noout (well-formedness) or --valid; "" when it accepts the file.
std::string XmlProblems(const std::string& file, bool valid = false);
// onsgmls over an HTML 4.01 Transitional page; "" when it accepts the file.
std::string Html4Problems(const std::string& file);

}  // namespace export_test
