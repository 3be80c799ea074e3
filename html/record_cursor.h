// The rich-text input stream's view of a loaded record list: each record in list order, with
// the text a text record keeps beside it.
#pragma once

#include "html/types.h"

struct RecordList;
struct RecordNode;

namespace html {

class RecordListCursor : public RichTextCursor {
 public:
  explicit RecordListCursor(const RecordList* list) : list_(list) {}
  const RichTextRecord* Next() override;

 private:
  const RecordList* list_;
  const RecordNode* node_ = nullptr;
  bool done_ = false;
  RichTextRecord current_{};
};

}  // namespace html
