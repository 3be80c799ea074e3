// The field source over an open note: items through the item calls, properties through the
// note header and its database.
#pragma once

#include <memory>

#include "platform/formula/field_source.h"

namespace formula {

class NoteFieldSource : public FieldSource {
 public:
  explicit NoteFieldSource(NOTEHANDLE note) : note_(note) {}
  // Moves to another note; what was read of the database stays when it is the same one.
  void Reset(NOTEHANDLE note);

  bool GetItem(std::string_view name, ItemData* out) override;
  void GetItems(std::string_view name, std::vector<ItemData>* out) override;
  STATUS SetItem(std::string_view name, WORD type, std::string_view value) override;
  NoteProperties Properties() override;
  DBHANDLE Database() override;

 private:
  NOTEHANDLE note_;
  DBHANDLE db_ = 0;
  bool haveDb_ = false;
  std::string server_, path_, title_;
};

// ERR_HANDLE when `note` is not an open note.
STATUS OpenNoteFieldSource(NOTEHANDLE note, std::unique_ptr<FieldSource>* out);

}  // namespace formula
