/*
 * Writes a note's simple items (numbers, times, texts and their ranges or lists) as mail header
 * lines. ExportItemsAsHeaders starts a scan, ScanItem reads the type of the item it is handed, and
 * WriteItemHeader formats that item and writes it to the stream. A ScanContext on the stack
 * carries the stream down and the write status back up.
 */
#include "convert/itemheaders.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "convert/mail/headerwords.h"
#include "platform/item.h"
#include "platform/nls.h"
#include "platform/status.h"

namespace {

constexpr size_t kHeaderNameSize = 64;

// WriteItemHeader leaves out items with these names, in any letter case.
constexpr const char* kCarriedByHeaders[] = {"From",         "SendTo",   "CopyTo",
                                             "BlindCopyTo",  "Subject",  "ReceivedDate",
                                             "Received",     "Received_SPF"};

bool SimpleType(WORD type) {
  switch (type) {
    case TYPE_NUMBER:
    case TYPE_NUMBER_RANGE:
    case TYPE_TIME:
    case TYPE_TIME_RANGE:
    case TYPE_TEXT:
    case TYPE_TEXT_LIST:
    case TYPE_RFC822_TEXT:
      return true;
    default:
      return false;
  }
}

// "X_Mail_Er" -> "X-Mail-Er": underscores among the first 63 characters become hyphens, and
// characters a header name cannot hold (controls, blanks, ":", non-ASCII) too.
std::string HeaderName(const char* name) {
  std::string out;
  for (size_t i = 0; name[i] && i < kHeaderNameSize - 1; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    out += (c == '_' || c <= 32 || c >= 127 || c == ':') ? '-' : static_cast<char>(c);
  }
  return out;
}

STATUS Put(FILE* stream, const std::string& line) {
  return std::fwrite(line.data(), 1, line.size(), stream) == line.size() ? NOERROR : ERR_FILE;
}

struct ScanContext {
  FILE* stream;
  STATUS status;
};

STATUS ScanItem(WORD, WORD flags, char* name, WORD nameLength, void* value, DWORD valueLength,
                void* context) {
  auto* c = static_cast<ScanContext*>(context);
  // The type word fills the first two bytes, so a shorter value has no type to read.
  if (valueLength < 2) return NOERROR;
  // Low byte first: the bytes 0x01, 0x05 give 0x0501. The value is passed on with this word still
  // in front.
  const WORD type = static_cast<WORD>(static_cast<const BYTE*>(value)[0] |
                                      (static_cast<const BYTE*>(value)[1] << 8));
  const std::string itemName(name, nameLength);
  // The summary bit is dropped, so an item with no other flag gets no flags= part.
  c->status = WriteItemHeader(itemName.c_str(), type, static_cast<WORD>(flags & ~ITEM_SUMMARY),
                              value, valueLength, c->stream);
  return c->status;
}

}  // namespace

STATUS WriteItemHeader(const char* name, WORD type, WORD flags, const void* value,
                       DWORD valueLength, FILE* stream) {
  if (!name || !stream || !SimpleType(type)) return NOERROR;
  const bool xItem = strncasecmp(name, "X_", 2) == 0;
  if (!xItem)
    for (const char* carried : kCarriedByHeaders)
      if (strcasecmp(name, carried) == 0) return NOERROR;
  char text[kItemHeaderValueMax + 1] = "";
  WORD length = 0;
  ItemValueConvertToText(value, valueLength, ',', text, sizeof text, &length);
  const std::string shown = TextHeaderValueFromLmbcs(std::string_view(text, length));
  std::string line;
  // An item X_Mailer with the text "abc" and flags 4 gives "X-Mailer: abc;" and, on a second line,
  // " flags=4". The blank after the line break marks a continuation of the same header and must
  // stay.
  if (xItem) {
    line = HeaderName(name) + ": " + shown;
    if (flags) line += ";\n flags=" + std::to_string(flags);
  } else {
    // The header name is fixed here, so the item's own name travels at the end: "X-Notes-Item: 5;"
    // and then " flags=4; name=Count".
    line = "X-Notes-Item: " + shown + ";\n ";
    if (flags) line += "flags=" + std::to_string(flags) + "; ";
    line += "name=" + HeaderValueFromLmbcs(name);
  }
  return Put(stream, line + "\n");
}

STATUS ExportItemsAsHeaders(NOTEHANDLE note, FILE* stream) {
  if (!note || !stream) return ERR_BAD_ARG;
  ScanContext context{stream, NOERROR};
  NSFItemScan(note, ScanItem, &context);
  return context.status;
}
