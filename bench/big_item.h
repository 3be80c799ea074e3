// The 5 MB rich-text item the record and engine benches share: paragraphs of a definition, a
// reference, a text run of 20 to 400 bytes and a paragraph record, packed into composite values
// (type word first) the way the writer packs them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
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

// A paragraph definition record (70 bytes) with definition id `id`, the rest zero.
inline std::vector<BYTE> Definition(WORD id) {
  std::vector<BYTE> def(70, 0);
  WriteWordLE(def.data(), 0, 0xFF82);
  WriteWordLE(def.data(), 2, 70);
  WriteWordLE(def.data(), 4, id);
  return def;
}

// A text run of `text` in font 0x0A000001.
inline std::vector<BYTE> TextRun(std::string_view text) {
  std::vector<BYTE> run(8 + text.size());
  WriteWordLE(run.data(), 0, 0xFF85);
  WriteWordLE(run.data(), 2, static_cast<WORD>(run.size()));
  WriteDwordLE(run.data(), 4, 0x0A000001);
  std::copy(text.begin(), text.end(), run.begin() + 8);
  return run;
}

// Records packed into composite values (type word first) the way the writer packs them.
class ValuePacker {
 public:
  explicit ValuePacker(size_t* records) : records_(records) { *records_ = 0; }
  void operator()(const std::vector<BYTE>& r) {
    const size_t padded = (r.size() + 1) & ~size_t{1};
    if (value_.size() > 2 && value_.size() + padded > kValueCloseAt) {
      values_.push_back(std::move(value_));
      value_.clear();
    }
    if (value_.empty()) value_ = {1, 0};
    value_.insert(value_.end(), r.begin(), r.end());
    if (r.size() & 1) value_.push_back(0);
    total_ += padded;
    ++*records_;
  }
  size_t total() const { return total_; }  // record bytes so far, pads included
  std::vector<std::vector<BYTE>> Finish() {
    if (!value_.empty()) values_.push_back(std::move(value_));
    value_.clear();
    return std::move(values_);
  }

 private:
  size_t* records_;
  size_t total_ = 0;
  std::vector<BYTE> value_;
  std::vector<std::vector<BYTE>> values_;
};

// The i-th paragraph of the bench items: a reference to definition `id`, a text run of 20 to
// 400 bytes, a paragraph record.
inline void AddParagraph(ValuePacker& add, WORD id, unsigned i) {
  std::vector<BYTE> ref = {131, 4, 0, 0};
  WriteWordLE(ref.data(), 2, id);
  add(ref);
  add(TextRun(std::string(20 + (i * 37) % 381, static_cast<char>('a' + i % 26))));
  add({129, 2});
}

// Paragraphs of a definition, a reference and a text run of 20 to 400 bytes, packed into
// composite values the way the writer packs them.
inline std::vector<std::vector<BYTE>> BuildValues(size_t* records) {
  ValuePacker add(records);
  for (unsigned i = 0; add.total() < kItemBytes; ++i) {
    add(Definition(static_cast<WORD>(i % 50 + 1)));
    AddParagraph(add, static_cast<WORD>(i % 50 + 1), i);
  }
  return add.Finish();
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
// A table cell record: row and column from 0, an inch wide.
inline std::vector<BYTE> TableCell(int row, int col) {
  std::vector<BYTE> cell(18, 0);
  cell[0] = 164;
  cell[1] = 18;
  cell[2] = static_cast<BYTE>(row);
  cell[3] = static_cast<BYTE>(col);
  WriteWordLE(cell.data(), 4, static_cast<WORD>(col * 1440));
  WriteWordLE(cell.data(), 6, static_cast<WORD>(col * 1440 + 1440));
  cell[10] = 0x55;
  return cell;
}

// A small GIF picture written inline: its graphic record, image header and one segment.
inline void AddPicture(ValuePacker& add) {
  static const BYTE kGif[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80,
                              0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x21, 0xF9, 0x04,
                              0x01, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x01,
                              0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};
  auto longRecord = [](BYTE signature, size_t length) {
    std::vector<BYTE> r(length, 0);
    r[0] = signature;
    WriteDwordLE(r.data(), 2, static_cast<DWORD>(length));
    return r;
  };
  add(longRecord(153, 28));
  std::vector<BYTE> header = longRecord(125, 28);
  WriteWordLE(header.data(), 6, 1);
  WriteWordLE(header.data(), 8, 1);
  WriteWordLE(header.data(), 10, 1);
  WriteDwordLE(header.data(), 12, sizeof kGif);
  add(header);
  std::vector<BYTE> segment = longRecord(124, 10 + sizeof kGif);
  WriteWordLE(segment.data(), 6, sizeof kGif);
  WriteWordLE(segment.data(), 8, sizeof kGif);
  std::copy(kGif, kGif + sizeof kGif, segment.begin() + 10);
  add(segment);
}

// Tables of three by three cells with a line of text each, and a small GIF after each table.
inline std::vector<std::vector<BYTE>> TableAndImageValues(size_t* records) {
  ValuePacker add(records);
  add(Definition(1));
  for (unsigned t = 0; add.total() < kItemBytes; ++t) {
    std::vector<BYTE> begin(14, 0);
    begin[0] = 163;
    begin[1] = 14;
    add(begin);
    for (int row = 0; row < 3; ++row)
      for (int col = 0; col < 3; ++col) {
        add(TableCell(row, col));
        add({131, 4, 1, 0});
        add(TextRun(std::string(40 + (t + row + col) % 60, static_cast<char>('a' + (t + col) % 26))));
      }
    add({165, 6, 0, 0, 0, 0});
    add({129, 2});
    add({131, 4, 1, 0});
    AddPicture(add);
    add({129, 2});
  }
  return add.Finish();
}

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
