// libgd on demand (see platform/ondemand.h): linked, it brings some forty image and codec
// libraries into every process at start-up (and ICU with them), for the few runs that draw or
// decode a picture. Every libgd function the library calls is forwarded here; one missing from
// the list still links, against libgd itself, and NlsIcu.NotLoadedAtStartUp reports it.
#include <gd.h>
#include <gdfontg.h>
#include <gdfontl.h>
#include <gdfontmb.h>
#include <gdfonts.h>
#include <gdfontt.h>

#include "platform/ondemand.h"

// Each entry gives the library name constant, the return type, the function name, the parameter
// list and the argument list passed on. Both lists stand in parentheses so that their commas stay
// inside one macro argument; a function without parameters pairs (void) with (). The argument list
// must repeat the parameter names in the declared order. gdImageColorAllocate, for example, takes
// (im, r, g, b) and passes the same four. If r and b were swapped there, the line would still
// compile, since both are int, and colours would come out wrong. Types have to match the
// prototypes in the gd headers included above.
TOLVA_FORWARD_ON_DEMAND(TOLVA_GD_SONAME, gdFontPtr, gdFontGetTiny, (void), ())
TOLVA_FORWARD_ON_DEMAND(TOLVA_GD_SONAME, gdFontPtr, gdFontGetSmall, (void), ())
TOLVA_FORWARD_ON_DEMAND(TOLVA_GD_SONAME, gdFontPtr, gdFontGetMediumBold, (void), ())
TOLVA_FORWARD_ON_DEMAND(TOLVA_GD_SONAME, gdFontPtr, gdFontGetLarge, (void), ())
TOLVA_FORWARD_ON_DEMAND(TOLVA_GD_SONAME, gdFontPtr, gdFontGetGiant, (void), ())
TOLVA_FORWARD_ON_DEMAND(TOLVA_GD_SONAME, void, gdFree, (void* m), (m))
TOLVA_FORWARD_ON_DEMAND(TOLVA_GD_SONAME, gdImagePtr, gdImageCreate, (int sx, int sy), (sx, sy))
TOLVA_FORWARD_ON_DEMAND(TOLVA_GD_SONAME, void, gdImageDestroy, (gdImagePtr im), (im))
TOLVA_FORWARD_ON_DEMAND(TOLVA_GD_SONAME, gdImagePtr, gdImageCreateFromGifPtr, (int size, void* data), (size, data))
TOLVA_FORWARD_ON_DEMAND(TOLVA_GD_SONAME, gdImagePtr, gdImageCreateFromPngPtr, (int size, void* data), (size, data))
TOLVA_FORWARD_ON_DEMAND(TOLVA_GD_SONAME, gdImagePtr, gdImageCreateFromJpegPtr, (int size, void* data), (size, data))
TOLVA_FORWARD_ON_DEMAND(TOLVA_GD_SONAME, void*, gdImageGifPtr, (gdImagePtr im, int* size), (im, size))
TOLVA_FORWARD_ON_DEMAND(TOLVA_GD_SONAME, int, gdImageColorAllocate, (gdImagePtr im, int r, int g, int b),
                        (im, r, g, b))
TOLVA_FORWARD_ON_DEMAND(TOLVA_GD_SONAME, void, gdImageColorTransparent, (gdImagePtr im, int color), (im, color))
TOLVA_FORWARD_ON_DEMAND(TOLVA_GD_SONAME, void, gdImageSetPixel, (gdImagePtr im, int x, int y, int color),
                        (im, x, y, color))
TOLVA_FORWARD_ON_DEMAND(TOLVA_GD_SONAME, void, gdImagePolygon, (gdImagePtr im, gdPointPtr p, int n, int c),
                        (im, p, n, c))
TOLVA_FORWARD_ON_DEMAND(TOLVA_GD_SONAME, void, gdImageFilledPolygon, (gdImagePtr im, gdPointPtr p, int n, int c),
                        (im, p, n, c))
TOLVA_FORWARD_ON_DEMAND(TOLVA_GD_SONAME, void, gdImageString,
                        (gdImagePtr im, gdFontPtr f, int x, int y, unsigned char* s, int color),
                        (im, f, x, y, s, color))
TOLVA_FORWARD_ON_DEMAND(TOLVA_GD_SONAME, void, gdImageCopy,
                        (gdImagePtr dst, gdImagePtr src, int dstX, int dstY, int srcX, int srcY, int w, int h),
                        (dst, src, dstX, dstY, srcX, srcY, w, h))
TOLVA_FORWARD_ON_DEMAND(TOLVA_GD_SONAME, gdImagePtr, gdImageCreateFromBmpPtr, (int size, void* data), (size, data))
TOLVA_FORWARD_ON_DEMAND(TOLVA_GD_SONAME, int, gdImageTrueColorToPalette,
                        (gdImagePtr im, int ditherFlag, int colorsWanted), (im, ditherFlag, colorsWanted))
TOLVA_FORWARD_ON_DEMAND(TOLVA_GD_SONAME, gdImagePtr, gdImageCreateTrueColor, (int sx, int sy), (sx, sy))
TOLVA_FORWARD_ON_DEMAND(TOLVA_GD_SONAME, void, gdImageFilledRectangle,
                        (gdImagePtr im, int x1, int y1, int x2, int y2, int color),
                        (im, x1, y1, x2, y2, color))
TOLVA_FORWARD_ON_DEMAND(TOLVA_GD_SONAME, void*, gdImageJpegPtr, (gdImagePtr im, int* size, int quality),
                        (im, size, quality))
// The built-in pictures (render/pictures.cpp).
TOLVA_FORWARD_ON_DEMAND(TOLVA_GD_SONAME, void, gdImageRectangle, (gdImagePtr im, int x1, int y1, int x2, int y2, int color),
                        (im, x1, y1, x2, y2, color))
TOLVA_FORWARD_ON_DEMAND(TOLVA_GD_SONAME, void, gdImageLine, (gdImagePtr im, int x1, int y1, int x2, int y2, int color),
                        (im, x1, y1, x2, y2, color))
TOLVA_FORWARD_ON_DEMAND(TOLVA_GD_SONAME, void, gdImageInterlace, (gdImagePtr im, int interlaceArg), (im, interlaceArg))
