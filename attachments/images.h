// Pictures as graphic records: GIF, JPEG and PNG bytes (in memory, in a file, or in an
// attachment of a note) written as the run of records that stores a picture in rich text,
// and the readers of a picture's size (from its bytes, from GIF bytes, from a chain of
// record nodes).
//
// Record layouts (stored form, offsets from the record's first byte):
//   graphic header (153, DWORD length 28): display width 6, height 8 (0: natural size), size
//     flag 22 (1: the display size is set), version byte 24 = 2, flags byte 25 (0x01 the
//     display size is in pixels, 0x02 the picture floats beside the text);
//   image header (125, DWORD length 28): type 6 (1 GIF, 2 JPEG, 3 PNG), width 8, height 10,
//     byte count DWORD 12 and segment count DWORD 16 (0 and 0 for PNG, whose counts follow in
//     the 20-byte record of signature 82: marker WORD 4 at 2, bytes at 4, segments at 8);
//   image segment (124, DWORD length = segment size + 10): data size WORD 6 (10,240 but for the
//     last), segment size WORD 8 (the data size rounded up to even), the data from offset 10;
//   alternative text (0xFFCA), border (0xFFFC, 58 bytes), spacing (0xFF7A, text
//     "hspace='..' vspace='..'"), horizontal (224) or vertical (223) alignment;
//   a begin and an end record for signature 153, version 1, around the whole run.
//
// Every read of a picture's header is bounded by its bytes. A picture whose size cannot be
// read (GIF of fewer than 10 bytes, JPEG without a frame header, PNG without its signature and
// IHDR chunk) answers 257 and nothing is emitted.
#pragma once

#include <vector>

#include "platform/types.h"

struct WriterContext;
struct ProcessingContext;
struct RecordNode;

constexpr WORD kImageTypeGif = 1;
constexpr WORD kImageTypeJpeg = 2;
constexpr WORD kImageTypePng = 3;
// Image bytes one segment record carries.
constexpr DWORD kImageSegmentData = 10240;
constexpr WORD kDefaultPictureSize = 100;

// The picture's own width and height from its bytes, by type; false when they cannot be read.
// JPEG frame headers are the start-of-frame markers 0xC0-0xC3, 0xC5-0xC7, 0xC9-0xCB,
// 0xCD-0xCF; a segment length below 2 counts as 2.
bool ReadPictureSize(const BYTE* data, DWORD length, WORD type, WORD* width, WORD* height);
// Whether the picture's bytes are whole for its type: a GIF's blocks each there to the end
// (the trailer may be missing), a PNG's chunks from IHDR to IEND with their checksums and its
// image data inflating to its end, a JPEG's segments with a frame header and scans running to
// the end-of-image marker. A cut or damaged file answers false, as does any other type.
bool PictureIsWhole(const BYTE* data, DWORD length, WORD type);
// Whether a reader can open the picture at all, cut short or not: a GIF's header, logical
// screen and blocks up to its first image's descriptor, a PNG's signature and IHDR chunk, a JPEG's segments whole from its start to a
// frame header and on to the marker of its first scan (a reader takes the picture's size and
// tables from them; the image data after them may end early and still show). False for any
// other type.
bool PictureHeadersAreWhole(const BYTE* data, DWORD length, WORD type);
// The type of a picture by its first bytes (GIF, JPEG, PNG), 0 for none of them.
WORD SniffPictureType(const BYTE* data, DWORD length);

// Writes the picture's records through the writer. Width and height 0 take the picture's own.
// Texts may be null. `alignment` "left" or "right" floats the picture and writes a horizontal
// alignment record; a word containing "top", "middle" or "bottom" a vertical one. The begin
// and end records are written only with an alignment word and without the no-bracket flag;
// the other extra records whenever their texts are given (border: solid, colour flag set).
// 0, 257 when the size cannot be read, or the first failing emitter status.
STATUS AppendImageRecords(const BYTE* data, DWORD length, WORD type, WriterContext* writer,
                          WORD width, WORD height, const char* altText, const char* alignment,
                          const char* hspace, const char* vspace, const char* border,
                          int noBracket);

// The picture file at `path` read whole into `bytes`; *type (the type its name gives) becomes
// the type its bytes show when they show one. 0; 259 when the file cannot be opened (logged
// "Unable to open file '%s'"); 257 when it cannot be read whole; 3605 when it is empty or its
// picture is not whole (`PictureIsWhole`; logged and shown).
STATUS ReadPictureFile(const char* path, std::vector<BYTE>* bytes, WORD* type);

// The same for the whole file at `path`, through the pass's writer. The run is bracketed when
// any of the texts is given; a border property string is applied to the border record (its
// thicknesses then come from the string). 0; the failures of `ReadPictureFile` (nothing
// written); 257 when its size cannot be read; an emitter status.
STATUS ImportImageFile(const char* path, WORD type, ProcessingContext* context, WORD width,
                       WORD height, const char* altText, const char* alignment,
                       const char* hspace, const char* vspace, const char* border,
                       const char* borderProperties);

// The image run of an attachment's bytes as EmbedAttachedImage writes it: the display size
// given (with size flag and pixel flag), the image header with the picture's own size (else
// the given, else 100), its byte count the file size, no PNG size record; bracketed when the
// alternative text, alignment or a spacing is given.
STATUS EmitEmbeddedPicture(const BYTE* data, DWORD length, WORD type, WriterContext* writer,
                           WORD width, WORD height, const char* altText, const char* alignment,
                           const char* hspace, const char* vspace, const char* border);

// A width or height of 0 becomes 100; GIF bytes (beginning "GIF", at least 10 bytes) give
// their logical screen width and height. 1028 when an out pointer is missing, else 0.
STATUS GetGIFSize(const BYTE* data, DWORD length, WORD* width, WORD* height);

// The natural size of the first picture along the chain from `node`: a graphic header with
// its size flag and both display sizes set, an image header's or a bitmap header's non-zero
// width and height, or, before any image type is known, the GIF or JPEG header in the first
// image segment's data. In values of 0 become 100; sizes not found keep the in values. 1028
// when an out pointer is missing, else 0.
STATUS GetImageSize(const RecordNode* node, WORD* width, WORD* height);

// Begin and end records around a picture (signature 153, version 1), and the alternative text
// record.
STATUS EmitGraphicBegin(WriterContext* writer);
STATUS EmitGraphicEnd(WriterContext* writer);
STATUS EmitAltTextRecord(const char* text, WriterContext* writer);
