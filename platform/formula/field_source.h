// What a formula reads and writes of the note it runs on: items by name and a few note and
// database properties. The evaluator knows notes only through this interface; one
// implementation reads a real note (note_source.h), another keeps items in memory.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace formula {

struct ItemData {
  WORD type = 0;
  std::string value;  // the stored value after its type word
};

struct NoteProperties {
  NOTEID noteId = 0;
  ORIGINATORID oid{};   // the UNID's note part is the creation time
  TIMEDATE modified{};
  WORD noteClass = 0;
  bool isNew = false;   // never saved
  std::string dbServer; // "" for a local database
  std::string dbPath;   // as opened
  std::string dbTitle;
};

class FieldSource {
 public:
  virtual ~FieldSource() = default;
  // The first item of the name (no case), in item order. False when there is none.
  virtual bool GetItem(std::string_view name, ItemData* out) = 0;
  // Every item of the name, in item order.
  virtual void GetItems(std::string_view name, std::vector<ItemData>* out) = 0;
  // Replaces every item of the name with one item (summary flag set).
  virtual STATUS SetItem(std::string_view name, WORD type, std::string_view value) = 0;
  virtual NoteProperties Properties() = 0;
  // The database the note lives in, for formulas that read its views (@DbColumn, @DbLookup);
  // 0 when formulas on this source may not open databases. Notes held in memory answer 0:
  // view indexes evaluate their formulas on such copies, and a look-up from there would
  // re-enter the index being built.
  virtual DBHANDLE Database() { return 0; }
};

// Items kept in memory: the test double of a note, and the source of formulas that run on
// no note at all.
class MemoryFieldSource : public FieldSource {
 public:
  MemoryFieldSource() = default;
  // Appends an item; names may repeat (as $FILE does).
  void Append(std::string_view name, WORD type, std::string_view value);
  void AppendText(std::string_view name, std::string_view text);
  void AppendNumber(std::string_view name, double d);
  void AppendTime(std::string_view name, const TIMEDATE& td);
  void AppendTextList(std::string_view name, const std::vector<std::string>& list);
  NoteProperties& props() { return props_; }

  bool GetItem(std::string_view name, ItemData* out) override;
  void GetItems(std::string_view name, std::vector<ItemData>* out) override;
  STATUS SetItem(std::string_view name, WORD type, std::string_view value) override;
  NoteProperties Properties() override { return props_; }

 private:
  struct Item {
    std::string name;
    ItemData data;
  };
  std::vector<Item> items_;
  NoteProperties props_;
};

// Names compare without regard to ASCII case.
bool SameName(std::string_view a, std::string_view b);

}  // namespace formula
