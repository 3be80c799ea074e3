// The built-in pictures, drawn with libgd the first time they are asked for. The GIF icons are
// the renderer's own link and section icons (el_doclink.cpp), so a page and the book or message
// that carries it show the same pictures.
#include "render/pictures.h"

#include <gd.h>

#include <cstring>
#include <functional>
#include <map>
#include <mutex>

#include "render/elements.h"
#include "session/base64.h"

namespace {

// Looks up a picture by file name in a fixed table and hands out its encoded bytes, making them on
// first request. A listed name goes to the drawing step, which either paints a JPEG with libgd or
// fetches a GIF from the shared icon functions. The result stays in a mutex-guarded map for the
// life of the process, and the base64 text of the navigation bar is built from that same entry.
const std::vector<BuiltInPicture> kTable = {
    {"doclink.gif", "image/gif", 12, 14},
    {"viewlink.gif", "image/gif", 12, 14},
    {"dblink.gif", "image/gif", 12, 14},
    {"anchorlink.gif", "image/gif", 12, 14},
    {"collapse.gif", "image/gif", 16, 16},
    {"tocicon.gif", "image/gif", 16, 16},
    {"brokenlink.gif", "image/gif", 21, 21},
    {"titlebarLeft.jpg", "image/jpeg", 946, 99},
    {"GradientTitleBar.jpg", "image/jpeg", 1643, 66},
    {kCapsuleNavBarName, "image/jpeg", 95, 24},
};

// Returns an empty vector when libgd cannot create or encode the image. The encoded buffer belongs
// to libgd, so it is copied out and released with gdFree.
std::vector<BYTE> Jpeg(int width, int height, bool progressive,
                       const std::function<void(gdImagePtr)>& draw) {
  gdImagePtr image = gdImageCreateTrueColor(width, height);
  if (!image) return {};
  draw(image);
  if (progressive) gdImageInterlace(image, 1);
  int size = 0;
  void* bytes = gdImageJpegPtr(image, &size, 85);
  gdImageDestroy(image);
  if (!bytes) return {};
  std::vector<BYTE> out(static_cast<BYTE*>(bytes), static_cast<BYTE*>(bytes) + size);
  gdFree(bytes);
  return out;
}

// Four buttons: first (a bar over an upward triangle), previous (upward), next (downward),
// last (a downward triangle over a bar).
void DrawNavBar(gdImagePtr im) {
  const int back = gdTrueColor(0xF2, 0xF2, 0xF2), face = gdTrueColor(0xD9, 0xE3, 0xF0);
  const int edge = gdTrueColor(0x7A, 0x8A, 0xA0), ink = gdTrueColor(0x20, 0x30, 0x50);
  gdImageFilledRectangle(im, 0, 0, 94, 23, back);
  for (int b = 0; b < 4; ++b) {
    // gd rectangles include both corners, so x1 = x0 + 21 makes a button 22 pixels wide: b = 1
    // gives 25 to 46, with its centre at 36.
    const int x0 = 3 + 22 * b, x1 = x0 + 21, cx = x0 + 11;
    gdImageFilledRectangle(im, x0, 4, x1, 20, face);
    gdImageRectangle(im, x0, 4, x1, 20, edge);
    const bool up = b < 2;
    // y grows downward, so a tip at 8 over a base at 15 points up. The bars at 6-7 and 17-18 sit
    // just beyond the tips.
    const int tipY = up ? 8 : 16, baseY = up ? 15 : 9;
    gdPoint tri[3] = {{cx, tipY}, {cx - 5, baseY}, {cx + 5, baseY}};
    gdImageFilledPolygon(im, tri, 3, ink);
    if (b == 0) gdImageFilledRectangle(im, cx - 5, 6, cx + 5, 7, ink);
    if (b == 3) gdImageFilledRectangle(im, cx - 5, 17, cx + 5, 18, ink);
  }
}

void DrawGradient(gdImagePtr im, int from, int to) {
  const int w = gdImageSX(im), h = gdImageSY(im);
  for (int y = 0; y < h; ++y) {
    // Dividing by h - 1 makes the last row exactly `to`: for 99 rows from 144 to 208, row 49 gives
    // 176 and row 98 gives 208. A one-row image divides by 1 instead of zero.
    const int v = from + (to - from) * y / (h > 1 ? h - 1 : 1);
    gdImageLine(im, 0, y, w - 1, y, gdTrueColor(v, v + (255 - v) / 3, 255));
  }
}

std::vector<BYTE> Draw(std::string_view name) {
  if (name == kCapsuleNavBarName) return Jpeg(95, 24, false, DrawNavBar);
  if (name == "titlebarLeft.jpg")
    return Jpeg(946, 99, false, [](gdImagePtr im) { DrawGradient(im, 0x90, 0xD0); });
  if (name == "GradientTitleBar.jpg")
    return Jpeg(1643, 66, true, [](gdImagePtr im) { DrawGradient(im, 0xE8, 0xB0); });
  if (name == "anchorlink.gif") return LinkIconGifBytes("textlink.gif");
  if (name == "collapse.gif") return MimeBuiltInPictureBytes("_a_collapse");
  if (name == "tocicon.gif") return MimeBuiltInPictureBytes("_a_tocicon");
  // A string_view need not end in a null, so the name is copied before it is passed as a C string.
  const std::string file(name);
  return LinkIconGifBytes(file.c_str());
}

}  // namespace

const std::vector<BuiltInPicture>& BuiltInPictures() { return kTable; }

// The returned reference stays valid after the lock is released, because map entries do not move
// on later inserts and none is changed or erased here.
const std::vector<BYTE>& BuiltInPictureBytes(std::string_view name) {
  static std::mutex guard;
  static std::map<std::string, std::vector<BYTE>, std::less<>> drawn;
  static const std::vector<BYTE> none;
  std::lock_guard<std::mutex> lock(guard);
  auto at = drawn.find(name);
  if (at != drawn.end()) return at->second;
  bool known = false;
  // Names outside the table are turned away before the insert, so the map cannot outgrow the
  // table.
  for (const BuiltInPicture& p : kTable) known = known || name == p.name;
  if (!known) return none;
  return drawn.emplace(std::string(name), Draw(name)).first->second;
}

const std::string& CapsuleNavBarBase64() {
  // The static initializer runs once, even with concurrent first callers.
  static const std::string text = [] {
    const std::vector<BYTE>& b = BuiltInPictureBytes(kCapsuleNavBarName);
    // The buffer starts larger than the estimated length and is trimmed to the count the encoder
    // reports.
    std::string out(Base64EncodedLength(static_cast<DWORD>(b.size()), true, false) + 8, '\0');
    DWORD written = 0;
    Base64EncodeData(nullptr, out.data(), static_cast<DWORD>(out.size()), b.data(),
                     static_cast<DWORD>(b.size()), nullptr, 1, false, &written);
    out.resize(written);
    return out;
  }();
  return text;
}
