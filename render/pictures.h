// The library's built-in pictures: one table of the images pages and books carry without
// taking them from a document (the capsule navigation bar, the link and section icons, the
// contents icon, the broken-link icon and the title-bar backgrounds of themed contents pages).
// The renderer writes them beside HTML pages, the MIME export sends them as parts, and the
// book writers store them as members, so every reader gets the same bytes under the same name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

struct BuiltInPicture {
  const char* name;       // file name: "capsulenavbar.jpg", "doclink.gif", ...
  const char* mediaType;  // "image/gif" or "image/jpeg", true to the bytes
  int width;
  int height;
};

// Every built-in picture, in the order books store them: the nine icons of a book, then the
// capsule navigation bar.
const std::vector<BuiltInPicture>& BuiltInPictures();

// The bytes of the picture of that file name (drawn once, then kept); empty for a name the
// table does not hold.
const std::vector<BYTE>& BuiltInPictureBytes(std::string_view name);

// The capsule navigation bar: 95 by 24 pixels, four buttons side by side (first, previous,
// next, last), each 22 pixels wide from x = 3, 25, 47 and 69 and from y = 4 to 20; the image
// maps of capsule exports name these rectangles.
constexpr const char* kCapsuleNavBarName = "capsulenavbar.jpg";
// The content id a MIME capsule refers to the bar with ("cid:_a_capsulenavbar").
constexpr const char* kCapsuleNavBarContentId = "_a_capsulenavbar";
// The bar's bytes as one line of base64, as a data URI carries them.
const std::string& CapsuleNavBarBase64();
