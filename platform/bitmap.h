// CD bitmaps: the graphics conversion that turns the records of a bitmap graphic into a GIF
// (feed, finish, free), and the import of a .bmp file as a CD file of such records (the stand-in
// of an import filter module, which never loads here). libgd decodes and encodes.
//
// The bitmap form read and written here is the 8-bit palette form (stored records, DWORD
// lengths, offsets from each record's first byte):
//   149 bitmap header, 38 bytes: display width 6, height 8 (0: natural), crop 10 and 12,
//       flags 14 (1: the picture uses its colour table), width 22, height 24 (pixels, 1 or
//       more), bits per pixel 26 = 8, samples per pixel 28 = 1, bits per sample 30 = 8,
//       segment count 32, colour count 34 (1 to 256), pattern count 36 = 0.
//   150 bitmap segment: 8 reserved zero bytes at 6, scanline count 14, data size 16, from 18
//       the scanlines, top row first, each `width` colour indexes padded to an even length;
//       the data size is exactly scanline count x padded width.
//   151 colour table: from 6, colour count x 3 bytes red, green, blue.
//   197 transparency table: reserved WORD 6, count 8, from 10 `count` WORD colour indexes;
//       the first one is the transparent colour (a count of 0: none).
// Records in any other form (compressed scanlines, other depths, a pattern table) are refused
// with 1173, and so is a record that contradicts what was fed before it. Every field is read
// within the record's length.
#pragma once

#include <string>

#include "platform/types.h"

// A conversion context: 0 until the first record is fed.
using GRAPHICCONVERTCTX = DWORD;

// Receives the GIF: (user, bytes, length, 0); a non-zero answer is returned by Finish.
using GRAPHICCONVERTPROC = STATUS (*)(void* user, const BYTE* data, DWORD length, DWORD reserved);

// Feeds one record (signature normalised: 149, 150, 151, 152, 197). Creates the context on the
// first call. 0; 1173 for a record it cannot use; 263 when memory fails; 1028 for a null
// context pointer or record.
STATUS GraphicConvertFeed(GRAPHICCONVERTCTX* context, WORD signature, const BYTE* record,
                          DWORD length);
// Converts what was fed to a GIF and hands it to `callback`. 1173 when the picture is not
// complete (no header, no colour table, fewer scanlines than its height); 3608 for an unknown
// context; else the callback's answer.
STATUS GraphicConvertFinish(GRAPHICCONVERTCTX context, DWORD reserved1, DWORD reserved2,
                            GRAPHICCONVERTPROC callback, void* user);
// Releases the context and sets it to 0. 3608 for an unknown context.
STATUS GraphicConvertFree(GRAPHICCONVERTCTX* context);

// Reads the .bmp file at `bmpPath` (at most 64 MiB; true colour is reduced to 256 colours) and
// writes a CD file at `cdPath`: WORD 1, a graphic header (version 1), the bitmap header, the
// bitmap segments (at most 10,240 data bytes each, at least one scanline), the colour table and
// a transparency table. 0; 259 when the file cannot be read; 1173 when it is no bitmap libgd
// reads or is wider than 65,000 pixels; 3610 when the CD file cannot be written (a partial file
// is removed).
STATUS GraphicImportBitmapFile(const char* bmpPath, const char* cdPath);

// The CD-bitmap records of an 8-bit palette picture (`pixels`: width x height colour indexes,
// `palette`: colours x 3 bytes RGB), in the form above, each record followed by its pad byte;
// `transparent` is a colour index or -1. The graphic header is not included.
STATUS BuildBitmapRecords(WORD width, WORD height, const BYTE* pixels, const BYTE* palette,
                          WORD colours, int transparent, std::string* records);
