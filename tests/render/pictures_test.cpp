// The built-in pictures: every entry of the one table is a picture of its stated size and
// media type (read back by PIL), and the link icons are the very bytes the renderer writes
// beside a page.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "render/elements.h"
#include "render/pictures.h"
#include "support/process.h"
#include "support/test_env.h"

namespace {

TEST(BuiltInPictures, EachIsOfItsSizeAndMediaTypeAndTheLinkIconsAreTheRenderers) {
  tolva_test::TempDataFolder folder;
  std::string expected;
  for (const BuiltInPicture& p : BuiltInPictures()) {
    const std::vector<BYTE>& bytes = BuiltInPictureBytes(p.name);
    ASSERT_FALSE(bytes.empty()) << p.name;
    std::ofstream(folder.Path(p.name), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    expected += std::string(p.name) + " " + p.mediaType + " " + std::to_string(p.width) + "x" +
                std::to_string(p.height) + "\n";
  }
  for (const char* icon : {"doclink.gif", "viewlink.gif", "dblink.gif"})
    EXPECT_EQ(BuiltInPictureBytes(icon), LinkIconGifBytes(icon)) << icon;
  std::ofstream(folder.Path("sizes.py")) << R"PY(
import sys, os
from PIL import Image
types = {'GIF': 'image/gif', 'JPEG': 'image/jpeg'}
for line in open(sys.argv[1]).read().split('\n'):
    if not line: continue
    name = line.split()[0]
    im = Image.open(os.path.join(os.path.dirname(sys.argv[1]), name))
    print('%s %s %dx%d' % (name, types.get(im.format, im.format), im.size[0], im.size[1]))
)PY";
  std::ofstream(folder.Path("table.txt")) << expected;
  std::string out;
  ASSERT_EQ(tolva_test::RunCommand("/usr/bin/python3 '" + folder.Path("sizes.py") + "' '" + folder.Path("table.txt") +
                                       "' 2>&1",
                                   &out),
            0)
      << out;
  EXPECT_EQ(out, expected);
  // The four link icons share one size.
  EXPECT_NE(expected.find("dblink.gif image/gif 12x14\n"), std::string::npos) << expected;
}

}  // namespace
