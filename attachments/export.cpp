/*
 * Turns the picture records of rich text into picture files, byte buffers or new image records.
 * Image runs already hold a picture file's bytes, so their segments are just joined; bitmap runs
 * are fed record by record to the platform's graphics conversion, which hands its result to a
 * callback that writes a file, fills a vector or emits records. A conversion goes feed, finish,
 * free, and the context is freed even when feeding failed. Reading a graphic tries its image run,
 * then its bitmap, then the attachment its storage link names, whose stored records go through the
 * same search once more. In that search ERR_BAD_ARG means that no picture was found, as opposed to
 * one that failed.
 */
#include "attachments/export.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "attachments/attachcopy.h"
#include "attachments/images.h"
#include "attachments/resources.h"
#include "attachments/scanner.h"
#include "attachments/storage.h"
#include "platform/bitmap.h"
#include "platform/database.h"
#include "platform/files.h"
#include "platform/note.h"
#include "platform/status.h"
#include "records/builder_support.h"
#include "records/context.h"
#include "records/le.h"
#include "records/records.h"
#include "records/signatures.h"
#include "session/design.h"
#include "session/messages.h"
#include "session/notesaccess.h"
#include "tolva/session.h"

namespace {

// Signature word, length dword, data size word and padded size word: 2 + 4 + 2 + 2 = 10 bytes
// before the data, as EmitConvertedGIF writes them.
constexpr DWORD kSegmentHeader = 10;

// The kinds of record that make up one bitmap run; FeedBitmap stops at the first record of another
// kind.
bool IsBitmapRunRecord(WORD signature) {
  return signature == SIG_CD_BITMAPHEADER || signature == SIG_CD_BITMAPSEGMENT ||
         signature == SIG_CD_COLORTABLE || signature == SIG_CD_PATTERNTABLE ||
         signature == SIG_CD_TRANSPARENTTABLE;
}

// The data of an image segment, within its record.
void SegmentData(const RecordNode* n, const BYTE** data, DWORD* size) {
  *data = nullptr;
  *size = 0;
  // A record of 10 bytes or fewer has no data; the outputs stay null and 0, so callers test the
  // size before they use the pointer.
  if (!n->bytes || n->length <= kSegmentHeader) return;
  // The word at 6 is the size without the pad byte, the word at 8 the size with it. Reading the
  // first keeps pad bytes out of the joined file.
  DWORD want = ReadWordLE(n->bytes, 6);
  // The stated size is held to what the record can contain: a record of 110 bytes that states 200
  // yields 100, so nobody reads past its end.
  DWORD room = n->length - kSegmentHeader;
  *data = n->bytes + kSegmentHeader;
  *size = want < room ? want : room;
}

// The first image segment of the image run whose header is `header`, or null.
const RecordNode* FirstSegment(const RecordNode* header, bool allowPngRecord) {
  const RecordNode* n = header->next;
  // One record of this kind may stand between the header and the first segment; without the step
  // such a run would seem to have no data.
  if (n && allowPngRecord && n->signature == 82) n = n->next;
  return n && n->signature == SIG_CD_IMAGESEGMENT ? n : nullptr;
}

// The image or bitmap header of the first picture at or after `node`, or null.
const RecordNode* FindPicture(const RecordNode* node) {
  for (const RecordNode* n = node; n; n = n->next) {
    if (n->signature == SIG_CD_IMAGEHEADER || n->signature == SIG_CD_BITMAPHEADER) return n;
    // Text or a paragraph ends the search, so that a picture further on is not taken for the one
    // at `node`.
    if (n->signature == SIG_CD_TEXT || n->signature == SIG_CD_PARAGRAPH ||
        n->signature == SIG_CD_PABREFERENCE)
      return nullptr;
  }
  return nullptr;
}

// Joins the data of consecutive segments into one file, leaving out segments without data. Commit
// is reached just when every write succeeded.
STATUS WriteSegments(const char* path, const RecordNode* first) {
  ReplacingFile f;
  if (f.Open(path)) return ERR_NO_INPUT;
  for (const RecordNode* n = first; n && n->signature == SIG_CD_IMAGESEGMENT; n = n->next) {
    const BYTE* data;
    DWORD size;
    SegmentData(n, &data, &size);
    if (size && f.Write(data, size)) return ERR_FAILURE;
  }
  return f.Commit() ? ERR_FAILURE : NOERROR;
}

void ShowConversionFailure(LSXLsiSession* session, STATUS status) {
  char text[4090];
  OSLoadString(0, status, text, sizeof text);
  ShowUnlessSuppressedF(session, "QUARN: %s", text);
}

// Feeds the bitmap run to the conversion; `tolerateTransparency` ignores a rejected 197.
// *segments counts the segments fed.
STATUS FeedBitmap(LSXLsiSession* session, const RecordNode* header, GRAPHICCONVERTCTX* context,
                  bool tolerateTransparency, DWORD* segments, bool* sawHeader, bool show = true) {
  *segments = 0;
  *sawHeader = false;
  for (const RecordNode* n = header; n && IsBitmapRunRecord(n->signature); n = n->next) {
    // A node without bytes is passed over and does not count as a segment or a header.
    if (!n->bytes) continue;
    STATUS s = GraphicConvertFeed(context, n->signature, n->bytes, n->length);
    // The run goes on without its transparency; the same status for any other record, or without
    // tolerance, ends the feeding as an error.
    if (s == ERR_GRAPHIC_REJECTED && tolerateTransparency &&
        n->signature == SIG_CD_TRANSPARENTTABLE)
      continue;
    if (s) {
      if (show) ShowConversionFailure(session, s);
      return s;
    }
    // Counted after the feed succeeded, so the callers can tell from the two outputs whether the
    // conversion has anything to finish.
    if (n->signature == SIG_CD_BITMAPSEGMENT) ++*segments;
    if (n->signature == SIG_CD_BITMAPHEADER) *sawHeader = true;
  }
  return NOERROR;
}

// Callback of GraphicConvertFinish, with the path as `user`. Each call opens and commits the file
// anew, so the whole picture must arrive in a single call.
STATUS WriteConvertedImageFile(void* user, const BYTE* data, DWORD length, DWORD) {
  const char* path = static_cast<const char*>(user);
  ReplacingFile f;
  if (f.Open(path)) return ERR_NO_INPUT;
  if (f.Write(data, length) || f.Commit()) return ERR_FAILURE;
  return NOERROR;
}

// Callback of GraphicConvertFinish that puts the GIF back into the rich text. Each call emits an
// image header of its own, so `data` must be the complete GIF, not a part of it.
STATUS EmitConvertedGIF(void* user, const BYTE* data, DWORD length, DWORD) {
  auto* writer = static_cast<WriterContext*>(user);
  // The defaults stand if GetGIFSize leaves the two values untouched.
  WORD width = kDefaultPictureSize;
  WORD height = kDefaultPictureSize;
  GetGIFSize(data, length, &width, &height);
  // Rounds up: if a segment held 100 bytes, 250 bytes would give (250 + 99) / 100 = 3 segments.
  // The loop below must emit exactly this number, as the header states it.
  DWORD segments = (length + kImageSegmentData - 1) / kImageSegmentData;
  // The fields set below fill offsets 0 to 19 of the 28 bytes.
  RecordBytes header(28);
  header.SetWord(0, SIG_CD_IMAGEHEADER);
  header.SetDword(2, 28);
  header.SetWord(6, kImageTypeGif);
  header.SetWord(8, width);
  header.SetWord(10, height);
  header.SetDword(12, length);
  header.SetDword(16, segments);
  // The header has to go out before the segments, because FirstSegment looks for them after it.
  if (STATUS s = EmitPadded(header, SIG_CD_IMAGEHEADER, writer)) return s;
  RecordBytes segment(kSegmentHeader + kImageSegmentData);
  for (DWORD offset = 0; offset < length; offset += kImageSegmentData) {
    DWORD n = length - offset < kImageSegmentData ? length - offset : kImageSegmentData;
    // Data is padded to an even size. A last piece of 7 bytes gives n = 7 and even = 8: a record
    // of 18 bytes with 7 at offset 6, 8 at offset 8 and one zero at the end.
    DWORD even = n + (n & 1);
    // The buffer is reused for each segment, and the last one is usually shorter.
    segment.Resize(kSegmentHeader + even);
    segment.SetWord(0, SIG_CD_IMAGESEGMENT);
    segment.SetDword(2, kSegmentHeader + even);
    segment.SetWord(6, static_cast<WORD>(n));
    segment.SetWord(8, static_cast<WORD>(even));
    segment.SetBytes(kSegmentHeader, data + offset, n);
    // Set explicitly, since the reused buffer could still hold a byte of the segment before.
    if (even != n) segment.SetByte(kSegmentHeader + n, 0);
    if (STATUS s = EmitPadded(segment, SIG_CD_IMAGESEGMENT, writer)) return s;
  }
  return NOERROR;
}

// Callback of GraphicConvertFinish that appends to the vector in `user`, so the caller must clear
// the vector first, as BitmapGifBytes does.
STATUS AppendConvertedBytes(void* user, const BYTE* data, DWORD length, DWORD) {
  auto* out = static_cast<std::vector<BYTE>*>(user);
  out->insert(out->end(), data, data + length);
  return NOERROR;
}

// The data of the image run whose header is `header`, concatenated.
std::vector<BYTE> ImageRunBytes(const RecordNode* header) {
  std::vector<BYTE> out;
  // Without a first segment the result is empty, which PictureOfRecords takes as a reason to try
  // the bitmap or the link.
  for (const RecordNode* n = FirstSegment(header, true); n && n->signature == SIG_CD_IMAGESEGMENT; n = n->next) {
    const BYTE* data;
    DWORD size;
    SegmentData(n, &data, &size);
    if (size) out.insert(out.end(), data, data + size);
  }
  return out;
}

// The attachment a storage link of kind 1 names, "" for another link.
std::string LinkedAttachmentName(const RecordNode* link) {
  std::string name;
  // A null link is allowed and names nothing. Clearing drops whatever the failed call may have
  // left in the name.
  if (!link || !ShownAttachmentName(link->bytes, link->signature, link->length, &name, nullptr))
    name.clear();
  return name;
}

// Declared here because PictureOfRecords calls it; the body stands further down, after the public
// conversions.
STATUS BitmapGifBytes(LSXLsiSession* session, const RecordNode* node, std::vector<BYTE>* gif, bool show);

// The picture of a graphic's records, from `first` on; `links` follows a storage link (the
// records of a stored graphic hold none of their own).
STATUS PictureOfRecords(LSXLsiSession* session, NOTEHANDLE note, const RecordNode* first, bool links,
                        std::vector<BYTE>* bytes, WORD* type) {
  // The first record of each kind is noted and the choice is made after the walk, so an image run
  // wins even when it follows a bitmap.
  const RecordNode* image = nullptr;
  const RecordNode* bitmap = nullptr;
  const RecordNode* link = nullptr;
  for (const RecordNode* n = first; n; n = n->next) {
    // With `links` set, the next graphic record ends the walk. In a stored graphic the graphic
    // record is itself among the nodes, so there the walk must go past it.
    if (n->signature == SIG_CD_END || n->signature == SIG_CD_TEXT || n->signature == SIG_CD_BIDI_TEXT ||
        (links && n->signature == SIG_CD_GRAPHIC))
      break;
    // A placeholder bitmap is not noted, which leaves the storage link before it to supply the
    // picture.
    if (n->signature == SIG_CD_IMAGEHEADER && !image) image = n;
    else if (n->signature == SIG_CD_BITMAPHEADER && !bitmap && !IsBitmapPlaceholder(n)) bitmap = n;
    else if (n->signature == SIG_CD_STORAGELINK && !link) link = n;
  }
  if (image) {
    *bytes = ImageRunBytes(image);
    // An image header without data does not end the search.
    if (!bytes->empty()) {
      // The type is the word at offset 6, so the record needs at least 8 bytes. Any value but GIF
      // or PNG, and a shorter record, is reported as JPEG.
      const WORD own = image->length >= 8 ? ReadWordLE(image->bytes, 6) : 0;
      *type = own == kImageTypeGif || own == kImageTypePng ? own : kImageTypeJpeg;
      return NOERROR;
    }
  }
  if (bitmap) {
    const STATUS st = BitmapGifBytes(session, bitmap, bytes, false);
    // ERR_BAD_ARG here means a bitmap without segments, and the link is still tried. Success and
    // any conversion status are final.
    if (st != ERR_BAD_ARG) {
      *type = kImageTypeGif;
      return st;
    }
  }
  // A link of kind 1 names the attachment that holds the picture.
  const std::string name = links ? LinkedAttachmentName(link) : std::string();
  if (name.empty()) return ERR_BAD_ARG;
  BYTE* read = nullptr;
  DWORD size = 0;
  // A missing attachment counts as no picture, which ReadGraphicPicture does not warn about; other
  // read errors are passed on.
  if (STATUS st = ReadAttachmentToMemory(note, name.c_str(), &read, &size, 0))
    return st == ERR_ITEM_NOT_FOUND ? ERR_BAD_ARG : st;
  // The copy lets the malloc buffer be released at once, ahead of the several returns below.
  std::vector<BYTE> file(read, read + size);
  std::free(read);
  if (const WORD sniffed = SniffPictureType(file.data(), static_cast<DWORD>(file.size()))) {
    *bytes = std::move(file);
    *type = sniffed;
    return NOERROR;
  }
  // The records of a stored graphic, as nodes over the attachment's bytes.
  std::deque<RecordNode> nodes;
  const STATUS walked = ForEachStoredRecord(file.data(), static_cast<DWORD>(file.size()),
                                            [&](WORD signature, const BYTE* record, DWORD length) {
                                              // Appending to a deque does not move its elements,
                                              // so the pointers between nodes stay valid; a vector
                                              // would break them when it grows.
                                              RecordNode& n = nodes.emplace_back();
                                              n.signature = signature;
                                              n.length = length;
                                              n.number = static_cast<DWORD>(nodes.size());
                                              n.bytes = const_cast<BYTE*>(record);  // the bytes of `file`, alive for the walk
                                              if (nodes.size() > 1) {
                                                // After the third node is added, size() - 2 is 1,
                                                // the index of the second. The back link is needed
                                                // by IsBitmapPlaceholder.
                                                n.previous = &nodes[nodes.size() - 2];
                                                n.previous->next = &n;
                                              }
                                              return NOERROR;
                                            });
  if (walked || nodes.empty()) return ERR_BAD_ARG;
  // Passing false for `links` limits this to one level: a link inside a stored graphic is not
  // followed. The nodes and `file` outlive the call, and the result is copied into `bytes`.
  return PictureOfRecords(session, note, &nodes.front(), false, bytes, type);
}

}  // namespace

// Depends on `previous` being set; a bitmap header with no record before it is no placeholder.
bool IsBitmapPlaceholder(const RecordNode* node) {
  return node && node->signature == SIG_CD_BITMAPHEADER && node->previous &&
         node->previous->signature == SIG_CD_STORAGELINK;
}

STATUS SaveImageRecordsToFile(LSXLsiSession* session, const char* path, const RecordNode* node) {
  if (!path) return ERR_BAD_ARG;
  const RecordNode* picture = FindPicture(node);
  if (!picture || !picture->next) return ERR_BAD_ARG;
  // FindPicture also returns placeholders; ExportBitmapToFile turns them away with ERR_BAD_ARG.
  if (picture->signature == SIG_CD_BITMAPHEADER) return ExportBitmapToFile(session, path, picture);
  const RecordNode* first = FirstSegment(picture, true);
  if (!first) return ERR_BAD_ARG;
  return WriteSegments(path, first);
}

DWORD CopyImageDataToBuffer(const RecordNode* node, BYTE* buffer, DWORD expected) {
  if (!buffer || expected == 0 || !node) return 0;
  const RecordNode* picture = FindPicture(node);
  if (!picture || picture->signature != SIG_CD_IMAGEHEADER) return 0;
  const RecordNode* first = FirstSegment(picture, true);
  if (!first) return 0;
  DWORD copied = 0;
  for (const RecordNode* n = first; n && n->signature == SIG_CD_IMAGESEGMENT; n = n->next) {
    const BYTE* data;
    DWORD size;
    SegmentData(n, &data, &size);
    // `copied` never exceeds `expected`, so the subtraction cannot wrap, while a sum of the sizes
    // could. With 100 expected and 60 copied, a segment of 40 fits and one of 41 fails.
    if (size > expected - copied) {
      buffer[0] = 0;
      return 0;
    }
    std::memcpy(buffer + copied, data, size);
    copied += size;
  }
  // Data that is too short is refused just like data that is too long.
  if (copied != expected) {
    buffer[0] = 0;
    return 0;
  }
  // This is the extra byte at index `expected`, beyond the picture data.
  buffer[copied] = 0;
  return copied;
}

STATUS SaveImageResourceToFile(LSXLsiSession* session, const char* server, const char* database,
                               const char* name, const char* path) {
  if (!session || !name || !*name || !path) return ERR_BAD_ARG;
  DBHANDLE db = 0;
  if (OpenDatabaseByName(session, server ? server : "", database, &db)) return ERR_BAD_ARG;
  STATUS s = ERR_BAD_ARG;
  {
    // The inner block destroys `resource` before the database it was opened on is closed.
    ImageResourceRecords resource;
    const RecordNode* first =
        resource.Open(session, db, name) ? FirstSegment(resource.header, true) : nullptr;
    if (first) s = WriteSegments(path, first);
  }
  NSFDbClose(db);
  return s;
}

STATUS ExportBitmapToFile(LSXLsiSession* session, const char* path, const RecordNode* node) {
  if (!path || !node || node->signature != SIG_CD_BITMAPHEADER || IsBitmapPlaceholder(node))
    return ERR_BAD_ARG;
  GRAPHICCONVERTCTX context = 0;
  DWORD segments = 0;
  bool header = false;
  STATUS s = FeedBitmap(session, node, &context, true, &segments, &header);
  if (!s) {
    // The path travels as the `user` pointer and WriteConvertedImageFile makes it const again.
    // FeedBitmap has shown its own failures, so just a failure of this call is shown here.
    s = GraphicConvertFinish(context, 0, 0, WriteConvertedImageFile, const_cast<char*>(path));
    if (s) ShowConversionFailure(session, s);
  }
  // A feed may have set the context before a later one failed, so it is freed whatever the status.
  if (context) GraphicConvertFree(&context);
  return s;
}

STATUS ConvertBitmapToGIF(ProcessingContext* context, const RecordNode* node) {
  if (!context || !node || node->signature != SIG_CD_BITMAPHEADER || IsBitmapPlaceholder(node))
    return ERR_BAD_ARG;
  GRAPHICCONVERTCTX conversion = 0;
  DWORD segments = 0;
  bool header = false;
  // No tolerance here: a rejected transparency table fails the whole conversion, unlike in the
  // other two bitmap conversions.
  STATUS s = FeedBitmap(context->session, node, &conversion, false, &segments, &header);
  if (!s && header && segments) {
    // EmitConvertedGIF casts this pointer back to WriterContext*, so the two must stay in step.
    s = GraphicConvertFinish(conversion, 0, 0, EmitConvertedGIF, &context->writer);
    if (s) ShowConversionFailure(context->session, s);
  }
  if (conversion) GraphicConvertFree(&conversion);
  return s;
}

namespace {

// ConvertBitmapToGifBytes; `show` false leaves the failure to the caller to tell.
STATUS BitmapGifBytes(LSXLsiSession* session, const RecordNode* node, std::vector<BYTE>* gif, bool show) {
  if (!gif) return ERR_BAD_ARG;
  gif->clear();
  if (!node || node->signature != SIG_CD_BITMAPHEADER || IsBitmapPlaceholder(node)) return ERR_BAD_ARG;
  GRAPHICCONVERTCTX context = 0;
  DWORD segments = 0;
  bool header = false;
  STATUS s = FeedBitmap(session, node, &context, true, &segments, &header, show);
  // A run without segments is an error here, so that PictureOfRecords moves on to the link;
  // ConvertBitmapToGIF answers 0 for it.
  if (!s && !(header && segments)) s = ERR_BAD_ARG;
  if (!s) {
    s = GraphicConvertFinish(context, 0, 0, AppendConvertedBytes, gif);
    if (s && show) ShowConversionFailure(session, s);
  }
  if (context) GraphicConvertFree(&context);
  // The conversion may fail after bytes were appended; a partial GIF must not reach the caller.
  if (s) gif->clear();
  return s;
}

// The alternative text record of a graphic (up to its end), as stored; "" without one.
std::string GraphicAltText(const RecordNode* graphic) {
  for (const RecordNode* n = graphic ? graphic->next : nullptr; n; n = n->next) {
    if (n->signature == SIG_CD_END || n->signature == SIG_CD_TEXT || n->signature == SIG_CD_BIDI_TEXT ||
        n->signature == SIG_CD_GRAPHIC)
      break;
    // The word at offset 4 is the text's length and the text starts at offset 12, hence the
    // minimum.
    if (n->signature == SIG_CD_ALTTEXT && n->length >= 12) {
      const WORD length = ReadWordLE(n->bytes, 4);
      // A text of 20 bytes needs a record of at least 32. A record that states more than it holds
      // is passed over and the search goes on.
      if (12u + length <= n->length) return std::string(reinterpret_cast<const char*>(n->bytes) + 12, length);
    }
  }
  return std::string();
}

}  // namespace

STATUS ConvertBitmapToGifBytes(LSXLsiSession* session, const RecordNode* node, std::vector<BYTE>* gif) {
  // Failures are shown from here, whereas PictureOfRecords asks for silence because
  // ReadGraphicPicture words its own warning.
  return BitmapGifBytes(session, node, gif, true);
}

STATUS ReadGraphicPicture(LSXLsiSession* session, NOTEHANDLE note, const RecordNode* graphic,
                          std::vector<BYTE>* bytes, WORD* type) {
  if (!bytes || !type) return ERR_BAD_ARG;
  bytes->clear();
  *type = kImageTypeGif;
  if (!graphic) return ERR_BAD_ARG;
  // Starts after the graphic record, since with `links` set the walk would stop at that record at
  // once.
  const STATUS st = PictureOfRecords(session, note, graphic->next, true, bytes, type);
  if (st) bytes->clear();
  // A picture that is there but cannot be made a picture file is one the page, mail or book
  // carries without: the document and the picture are named once, whichever road read it.
  if (st && st != ERR_BAD_ARG) {
    char unid[40] = "";
    // Without a note the identifier stays an empty string in the message.
    if (note) NoteUNIDText(note, unid);
    const std::string alt = GraphicAltText(graphic);
    char reason[201];
    OSLoadString(0, st, reason, sizeof reason);
    ShowWarningOnce(session, std::string("Document ") + unid + ": " +
                                 (alt.empty() ? "a picture" : "the picture '" + alt + "'") +
                                 " cannot be converted (" + reason + "); " +
                                 (alt.empty() ? "it is left out" : "its alternative text stands in its place"));
  }
  return st;
}

std::string GraphicAttachmentName(const RecordNode* graphic) {
  for (const RecordNode* n = graphic ? graphic->next : nullptr; n; n = n->next) {
    if (n->signature == SIG_CD_END || n->signature == SIG_CD_TEXT || n->signature == SIG_CD_BIDI_TEXT ||
        n->signature == SIG_CD_GRAPHIC)
      break;
    // The first link decides, even if it is of another kind and gives an empty name;
    // PictureOfRecords likewise keeps just the first.
    if (n->signature == SIG_CD_STORAGELINK) return LinkedAttachmentName(n);
  }
  return std::string();
}
