// The 5 MB rich-text item the record and engine benches share: paragraphs of a definition, a
// reference, a text run of 20 to 400 bytes and a paragraph record, packed into composite values
// (type word first) the way the writer packs them.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/notes.h"
#include "platform/types.h"
#include "records/le.h"
#include "records/loader.h"
#include "records/records.h"
#include "records/writer.h"
#include "tolva/session.h"

namespace bench {

constexpr size_t kItemBytes = 5 * 1024 * 1024;

// Paragraphs of a definition, a reference and a text run of 20 to 400 bytes, packed into
// composite values the way the writer packs them.
inline std::vector<std::vector<BYTE>> BuildValues(size_t* records) {
  std::vector<std::vector<BYTE>> values;
  std::vector<BYTE> value;
  size_t total = 0;
  *records = 0;
  auto add = [&](const std::vector<BYTE>& r) {
    size_t padded = (r.size() + 1) & ~size_t{1};
    if (value.size() > 2 && value.size() + padded > kValueCloseAt) {
      values.push_back(std::move(value));
      value.clear();
    }
    if (value.empty()) value = {1, 0};
    value.insert(value.end(), r.begin(), r.end());
    if (r.size() & 1) value.push_back(0);
    total += padded;
    ++*records;
  };
  for (unsigned i = 0; total < kItemBytes; ++i) {
    std::vector<BYTE> def(70, 0);
    WriteWordLE(def.data(), 0, 0xFF82);
    WriteWordLE(def.data(), 2, 70);
    WriteWordLE(def.data(), 4, static_cast<WORD>(i % 50 + 1));
    add(def);
    std::vector<BYTE> ref = {131, 4, 0, 0};
    WriteWordLE(ref.data(), 2, static_cast<WORD>(i % 50 + 1));
    add(ref);
    size_t textLength = 20 + (i * 37) % 381;
    std::vector<BYTE> text(8 + textLength, 'a' + i % 26);
    WriteWordLE(text.data(), 0, 0xFF85);
    WriteWordLE(text.data(), 2, static_cast<WORD>(text.size()));
    WriteDwordLE(text.data(), 4, 0x0A000001);
    add(text);
    add({129, 2});
  }
  if (!value.empty()) values.push_back(std::move(value));
  return values;
}

// The view of a note's "Body" that the record layer loads and writes back.
inline RecordItemView BodyView(LSXLsiSession* session, NOTEHANDLE note) {
  RecordItemView view{};
  view.session = session;
  view.note = note;
  view.itemName = "Body";
  return view;
}

// A data folder of its own with a database and a note whose Body holds the item, and a
// session; all of it removed with the object.
struct BigItemNote {
  std::string root;
  std::unique_ptr<LSXLsiSession> session;
  DBHANDLE db = 0;
  NOTEHANDLE note = 0;
  size_t records = 0;

  // `build` makes the item's values (the shared 5 MB item unless a bench gives its own).
  explicit BigItemNote(std::vector<std::vector<BYTE>> (*build)(size_t*) = BuildValues) {
    namespace fs = std::filesystem;
    std::string tmpl = (fs::temp_directory_path() / "tolva-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    root = tmpl;
    std::ofstream(root + "/notes.ini") << "[Notes]\nDirectory=" << root << "/data\n";
    NotesInit((root + "/notes.ini").c_str());
    session = std::make_unique<LSXLsiSession>();
    if (NSFDbCreate("bench.nsf", 1, TRUE) || NSFDbOpen("bench.nsf", &db) ||
        NSFNoteCreate(db, &note))
      std::abort();
    for (const auto& v : build(&records))
      if (NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, v.data() + 2,
                        static_cast<DWORD>(v.size() - 2)))
        std::abort();
  }
  ~BigItemNote() {
    NSFNoteClose(note);
    NSFDbClose(db);
    session.reset();
    NotesTerm();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  // The item loaded into a record list and written back into its note: the baseline the
  // benches over this item compare with. False when either step fails.
  bool LoadAndWriteBack() {
    const RecordItemView view = BodyView(session.get(), note);
    RecordList* list = LoadRichTextRecordsForView(view, nullptr, 0);
    const bool done = list && WriteRecordsToNote(list, &view) == NOERROR;
    FreeRecordList(session.get(), list);
    return done;
  }
  BigItemNote(const BigItemNote&) = delete;
  BigItemNote& operator=(const BigItemNote&) = delete;
};

}  // namespace bench
