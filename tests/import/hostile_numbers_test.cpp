// Numbers a page may hold that no integer holds: NaN, the infinities, magnitudes past every
// type. Each one goes into every length, size and count the import reads, and the import of
// the page must succeed with a sound item (the sanitizer build stops at any conversion of such
// a number to an integer).
#include <string>
#include <vector>

#include "import_fixture.h"

namespace import_test {
namespace {

class HostileNumbers : public ImportTest {};

// Every place of the page where the import reads a number: "V" stands for the value.
const char kPage[] =
    "<html><head><style>.c{margin-left:V;padding-left:V;font-size:V;line-height:V}</style></head>"
    "<body>"
    "<p style=\"font-size:V;margin-left:V;margin-right:V;margin-top:V;margin-bottom:V;padding-left:V;"
    "text-indent:V;width:V;line-height:V;border:V solid red;padding:V\">p</p>"
    "<p style=\"margin-right:V%;text-indent:V%\">percent</p>"
    "<p style=\"--notestabs:LV RV\">tabs</p>"
    "<div class=\"c\">class</div>"
    "<blockquote style=\"margin-left:V\">quote</blockquote>"
    "<h2 style=\"font-size:V\">heading</h2>"
    "<p><font size=\"V\">font</font><font size=\"+V\">plus</font><font size=\"-V\">minus</font><span style=\"font-size:V\">span</span>"
    "<span style=\"font-size:V%\">percent</span><a href=\"https://example.com/\" style=\"font-size:V\">link</a></p>"
    "<p><input style=\"width:V;height:V\" value=\"a\"><input style=\"width:V%;height:V%\" value=\"b\">"
    "<textarea style=\"width:V;height:V\">t</textarea></p>"
    "<p><img src=\"x.gif\" width=\"V\" height=\"V\" hspace=\"V\" vspace=\"V\" border=\"V\">"
    "<img src=\"y.gif\" style=\"width:V;height:V;margin-left:V;margin-top:V;padding-left:V;border:V solid\">"
    "<img src=\"data:image/gif;base64,R0lGODlhAQABAAAAACwAAAAAAQABAAACAkQBADs=\" width=\"V\" height=\"V\" "
    "hspace=\"V\" vspace=\"V\" border=\"V\" alt=\"a\"></p>"
    "<hr style=\"width:V;height:V\"><hr style=\"width:V%\">"
    "<ul style=\"margin-left:V;padding-left:V;margin-top:V;margin-bottom:V\"><li>item</li>"
    "<ol style=\"margin-left:V%;padding-left:V%\"><li>nested</li></ol></ul>"
    "<table width=\"V\" cellspacing=\"V\" cellpadding=\"V\" border=\"V\" style=\"width:V\">"
    "<col width=\"V\"><tr style=\"height:V\">"
    "<td style=\"padding:V;padding-top:V;padding-right:V;width:V;height:V;border-width:V\" colspan=\"V\" "
    "rowspan=\"V\">cell<table width=\"V%\"><tr><td width=\"V%\">inner</td><td>x</td></tr></table></td>"
    "<td width=\"V\" style=\"border-left:V solid\">two</td></tr>"
    "<tr><td width=\"V%\">three</td><td>four</td></tr></table>"
    "<table style=\"width:V%\"><tr><td style=\"width:V\">a</td><td>b</td></tr></table>"
    "<div style=\"position:absolute;top:V;left:V;width:V;height:V;z-index:V\">layer</div>"
    "</body></html>";

std::string PageWith(const std::string& value) {
  std::string page = kPage;
  for (size_t at = page.find('V'); at != std::string::npos; at = page.find('V', at + value.size()))
    page.replace(at, 1, value);
  return page;
}

TEST_F(HostileNumbers, EveryNumberOfAPageIsHeldInRange) {
  const std::vector<std::string> values = {
      "NaN",      "NaNpx",    "nanin",    "-nanpt",   "inf",      "-inf",      "infin",    "-infinitypx",
      "1e308",    "-1e308",   "1e308em",  "-1e308em", "1e308in",  "1e308px",   "1e308pt",  "1e308cm",
      "1e308mm",  "1e308pc",  "1e308ex",  "100in",    "-100in",   "99999999999", "-99999999999",
      "4294967296", "65536px", "1e-320in", "99999999999999999999",
  };
  for (const std::string& v : values) {
    const std::string page = PageWith(v);
    // The caller's options may carry such numbers too.
    const std::string given = "SupportRoundtrip=Yes TableMarginLeft=" + v + " TableMarginRight=" + v +
                              " cellspacing=" + v + " cellpadding=" + v + " EMMultiplier=" + v;
    for (const std::string& options : {std::string(), given}) {
      TolvaRTItem* item = EmptyBody();
      EXPECT_EQ(ImportHtml(item, page, options), 0) << v << " " << options;
      ExpectStreamSound(item);
      const std::string runs = Runs(NoteRecords(item));
      for (const char* text : {"cell", "inner", "four", "layer", "heading", "item"})
        EXPECT_NE(runs.find(text), std::string::npos) << v << ": " << text;
    }
  }
}

}  // namespace
}  // namespace import_test
