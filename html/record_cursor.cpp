/*
 * Presents a loaded record list one record at a time, through a single record that each call to
 * Next overwrites.
 */
#include "html/record_cursor.h"

#include "records/records.h"
#include "records/signatures.h"

namespace html {

// Once the list ends, done_ keeps the null node_ from starting the walk over again.
const RichTextRecord* RecordListCursor::Next() {
  if (done_ || !list_) return nullptr;
  node_ = NextRecordNode(list_, node_);
  if (!node_) {
    done_ = true;
    return nullptr;
  }
  current_ = RichTextRecord{};
  current_.signature = node_->signature;
  current_.length = node_->length;
  current_.bytes = node_->bytes;
  if (node_->side && (node_->signature == SIG_CD_TEXT || node_->signature == SIG_CD_BIDI_TEXT)) {
    const RecordTextSide* side = node_->textSide();
    if (side->text) {
      current_.side_text = reinterpret_cast<const uint8_t*>(side->text);
      current_.side_text_length = side->length;
    }
  }
  return &current_;
}

}  // namespace html
