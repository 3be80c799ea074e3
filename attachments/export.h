// Pictures out of rich text: the bytes of an image run written to a file or copied into a
// buffer (the segments' data, concatenated, is the GIF, JPEG or PNG file as it was imported),
// an image resource's picture written to a file, and bitmap graphics (header 149, segments
// 150, colour table 151, pattern table 152, transparency table 197) converted to GIF through
// the platform's graphics conversion, either into a file or back into the rich text as an
// image header and image segments.
//
// A bitmap header directly after a storage link (0xFFC4) is the placeholder of a graphic kept
// in an attachment; it is never converted (1028).
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"

class LSXLsiSession;
struct ProcessingContext;
struct RecordNode;

// True when `node` is a bitmap header that stands in for a stored graphic.
bool IsBitmapPlaceholder(const RecordNode* node);

// Writes the first picture at or after `node` (before any text or paragraph record) to `path`
// (created or truncated): an image run's data, or a bitmap through ExportBitmapToFile. 0; 1028
// when there is no picture or an image header is not followed by its segments (directly or
// after a PNG size record); 259 when the file cannot be created; 257 when it cannot be written
// whole (the partial file is removed); a conversion status.
STATUS SaveImageRecordsToFile(LSXLsiSession* session, const char* path, const RecordNode* node);

// Copies the data of the image run at or after `node` into `buffer`, which holds `expected` + 1
// bytes, and terminates it. Answers `expected` when the data is exactly that long, else 0 with
// the buffer cleared (a bitmap gives 0).
DWORD CopyImageDataToBuffer(const RecordNode* node, BYTE* buffer, DWORD expected);

// Writes the picture of the image resource `name` of the database (server and path as
// OpenDatabaseByName takes them) to `path`. 0; 1028 when the database, the resource or its
// image run is missing; 259 / 257 as for SaveImageRecordsToFile.
STATUS SaveImageResourceToFile(LSXLsiSession* session, const char* server, const char* database,
                               const char* name, const char* path);

// Converts the bitmap run at `node` (a bitmap header that is no placeholder) to a GIF file. A
// transparency table the conversion rejects is left out; any other rejection is shown as
// "QUARN: " and the error text, and answered. 0; 1028 for a node that is no bitmap header or a
// placeholder; 259 when the file cannot be created; a conversion status.
STATUS ExportBitmapToFile(LSXLsiSession* session, const char* path, const RecordNode* node);

// Converts the bitmap run at `node` and emits the GIF as an image header (type 1, the GIF's
// logical screen) and image segments through the pass's writer; the bitmap's graphic header
// stays the caller's. Nothing is emitted for a run without a segment (0). Every rejection is
// shown and answered. 1028 for a node that is no bitmap header or a placeholder.
STATUS ConvertBitmapToGIF(ProcessingContext* context, const RecordNode* node);

// The bitmap run at `node` converted to GIF bytes in `gif` (a transparency table the
// conversion rejects is left out, as for ExportBitmapToFile). 0; 1028 for a node that is no
// bitmap header, a placeholder, or a run without a segment; a conversion status (shown).
STATUS ConvertBitmapToGifBytes(LSXLsiSession* session, const RecordNode* node, std::vector<BYTE>* gif);

// The picture a graphic shows, as the bytes of a picture file, read from the records after the
// graphic record `graphic` up to its end (an end record, a text record or the next graphic):
// its image run's data; else its bitmap converted to GIF; else the file a storage link of
// kind 1 names among the attachments of `note`, either a GIF, JPEG or PNG file as it stands or
// the records of a stored graphic (their image run, or their bitmap as GIF). *type is 1 GIF,
// 2 JPEG or 3 PNG: an image run's own type, else what the bytes are. 0; 1028 when the graphic
// holds no picture that can be had (a bitmap without segments, a link of another kind, an
// attachment that is missing or holds something else); a read or conversion status.
STATUS ReadGraphicPicture(LSXLsiSession* session, NOTEHANDLE note, const RecordNode* graphic,
                          std::vector<BYTE>* bytes, WORD* type);

// The attachment a storage link of kind 1 among the graphic's records names (as stored, up
// to its first NUL); "" when the graphic keeps its picture in its records.
std::string GraphicAttachmentName(const RecordNode* graphic);
