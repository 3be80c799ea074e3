// A MIME item (a mail's body as part items) seen as rich text, for the exports that render
// rich text: the message is converted in a private copy of the note, so nothing the export
// does reaches the caller's note or the database.
#pragma once

#include <memory>
#include <string>

#include "platform/types.h"

class TolvaRTItem;
class LSXLsiSession;

// True when the item's value is a MIME part item.
bool IsMimeItem(const TolvaRTItem* item);

// Why the item `itemName` of `note` does not read as rich text when it is a message (MIME part
// items): its conversion tried again in a private copy, answering the conversion's status (its
// reader has shown which part is at fault); 0 when the item is no message or converts.
STATUS MimeConversionStatus(LSXLsiSession* session, NOTEHANDLE note, const char* itemName);

// The page of a message as the roads that render it show it: the message converted and
// rendered as HTML (UTF-8). False when it cannot be converted.
bool MimeConvertedPage(TolvaRTItem* item, std::string* html);

class MimeRichTextView {
 public:
  MimeRichTextView() = default;
  ~MimeRichTextView();
  MimeRichTextView(const MimeRichTextView&) = delete;
  MimeRichTextView& operator=(const MimeRichTextView&) = delete;

  // Copies the item's note and converts the copy's item of the same name (the HTML part,
  // else the plain part, with its pictures; `options` as for ConvertFromMIMEBackend). With a
  // `filesFolder` the message's attached files are written there (an existing file is kept)
  // and the message's "cid:" links to them lead to `filesReference` + "/" + the file's name
  // (percent-encoded, or as a content id's word under a "cid:" reference; the name alone for
  // an empty reference); without one they stay "cid:"
  // links. 0, or the conversion's status (3603 when the MIME import is not linked in).
  STATUS Open(TolvaRTItem* original, const std::string& options, const std::string& filesFolder = "",
              const std::string& filesReference = "");
  // The converted item, connected to the copy; null before a successful Open.
  TolvaRTItem* Item() { return item_.get(); }

 private:
  NOTEHANDLE copy_ = 0;
  std::unique_ptr<TolvaRTItem> item_;
};
