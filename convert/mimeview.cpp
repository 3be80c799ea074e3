// A MIME item converted to rich text in a private copy of its note. See mimeview.h.
#include "convert/mimeview.h"

#include "platform/item.h"
#include "platform/note.h"
#include "platform/status.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

bool IsMimeItem(const TolvaRTItem* item) {
  WORD type = 0;
  return item && item->hNote && item->itemName &&
         NSFItemInfo(item->hNote, item->itemName, 0, nullptr, &type, nullptr, nullptr) == NOERROR &&
         type == TYPE_MIME_PART;
}

MimeRichTextView::~MimeRichTextView() {
  // The item is connected to the copy, so it must go before the note closes; left to the member's
  // own destructor, it would outlive the handle.
  item_.reset();
  if (copy_) NSFNoteClose(copy_);
}

STATUS MimeRichTextView::Open(TolvaRTItem* original, const std::string& options, const std::string& filesFolder,
                              const std::string& filesReference) {
  if (!original || !original->hNote || !original->itemName) return ERR_BAD_ARG;
  if (!gItemHooks.convertMimeForExport) return ERR_NOT_SUPPORTED;
  // From here the destructor closes the copy, even when a later step fails. Open a view only once,
  // as the handle is written straight into copy_.
  if (STATUS st = NSFNoteCopy(original->hNote, &copy_)) return st;
  auto item = std::make_unique<TolvaRTItem>(original->session);
  if (WORD st = item->ConnectMimeBackend(copy_, original->itemName, 0, nullptr))
    return st;
  if (!item->IsConnected) return ERR_ITEM_NOT_FOUND;
  if (STATUS st = gItemHooks.convertMimeForExport(item.get(), options.c_str(), filesFolder.c_str(),
                                                  filesReference.c_str()))
    return st;
  // A zero status is not enough: the conversion must also leave the item connected. Only then does
  // it move into item_, so Item() stays null after a failure.
  if (!item->IsConnected) return ERR_FAILURE;
  item_ = std::move(item);
  return NOERROR;
}

STATUS MimeConversionStatus(LSXLsiSession* session, NOTEHANDLE note, const char* itemName) {
  TolvaRTItem item(session);
  // An item that does not connect counts as no message, so there is no conversion status to
  // report.
  if (item.ConnectMimeBackend(note, itemName, 0, nullptr) != NOERROR || !item.IsConnected) return NOERROR;
  MimeRichTextView view;
  return view.Open(&item, "");
}

bool MimeConvertedPage(TolvaRTItem* item, std::string* html) {
  MimeRichTextView view;
  if (view.Open(item, "") != NOERROR || !view.Item()) return false;
  // Declared after the view, the chunk is destroyed before the item it was made from.
  std::unique_ptr<TolvaRTChunk> chunk(view.Item()->DefineChunk("Everything"));
  if (!chunk) return false;
  static constexpr char kOptions[] = "Charset=UTF-8";
  // The length passed leaves out the closing NUL: 13 for these options.
  const char* text = chunk->GenerateHTML(nullptr, "HTML", kOptions, sizeof kOptions - 1);
  if (chunk->Status || !text) return false;
  *html = text;
  return true;
}
