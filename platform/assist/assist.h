// Stand-in of the helper library's drawing call: a file icon with a caption, as a GIF.
#pragma once

#include "platform/types.h"

// Draws a file icon (a page with the extension written on it, or the picture of `custom`) and
// the caption below it (layout 1) or beside it (layout 0) with libgd's built-in fonts, the
// font chosen by `pointSize` (8 to 72; the face name `font` is not used: no font files are
// read). `custom`: "CUSTOM,", "GIF," or "JPEG," followed by base64 of a GIF, PNG or JPEG; an
// undecodable picture counts as none. `caption` is UTF-8 when it is valid UTF-8, else LMBCS;
// at most 255 characters are drawn, characters the fonts lack as "?". `ext`: the extension
// with its dot, or null. `colour`: CSS "rgb(...)", "rgba(...)" or "#rrggbb" for the caption's
// background (alpha 0: transparent), or null for white.
// *size is the capacity of `out` on entry and the GIF's size on return; *width and *height
// (each may be null) get its dimensions. 0; 1028 for a null out or size or a capacity of 0;
// 1033 when the GIF does not fit (nothing useful in `out`); 263 when memory fails.
STATUS AnnotateGifToBuffer(const char* custom, const char* caption, BYTE* out, DWORD* size,
                           int layout, int pointSize, const char* ext, const char* colour,
                           const char* font, WORD* width, WORD* height);

// Picture kinds read from a picture's first bytes.
constexpr WORD kPictureGif = 1;
constexpr WORD kPictureJpeg = 2;
constexpr WORD kPicturePng = 3;
constexpr WORD kPictureBmp = 4;

// The kind of the picture by its signature ("GIF8", FF D8, the PNG signature, "BM"); 0 when
// none of them.
WORD PictureKindOf(const BYTE* data, DWORD length);
// The picture's width and height from its header, read within `length` bytes; false when
// they cannot be read. GIF: the logical screen (no signature test); JPEG: the first
// start-of-frame marker (0xC0-0xC3, 0xC5-0xC7, 0xC9-0xCB, 0xCD-0xCF) scanned from offset 2, a
// segment length below 2 counting as 2; PNG: the IHDR size after the signature (low 16 bits);
// BMP: the info header's size (absolute values, low 16 bits).
bool PictureSizeOf(const BYTE* data, DWORD length, WORD kind, WORD* width, WORD* height);

// Width and height of the picture at a local path, a "file:" URL (no host, or "localhost";
// %-escapes decoded) or a "data:" URL (base64 or %-escaped), of a GIF, PNG, JPEG or BMP.
// 0 with the size; 3603 for any other scheme; 3605 when the picture is of no known kind or
// its size cannot be read; 259 when the file cannot be read. w = h = 0 on failure; either
// pointer may be null.
STATUS GetImageSizeFromURL(const char* url, WORD* width, WORD* height);

// Hands the bytes at a local path, "file:" or "data:" URL to `callback` (bytes, 1, count,
// context) in blocks of at most 16,384 bytes; an answer smaller than the count stops with 257.
// 0; 3603 for any other scheme; 259 when the file cannot be read; 1028 for a bad data: URL.
using URLDATAPROC = size_t (*)(const void* bytes, size_t size, size_t count, void* context);
STATUS GetDataFromURL(const char* url, URLDATAPROC callback, void* context);
