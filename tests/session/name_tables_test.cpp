// The session's name tables (character sets, MIME types, script words, colours) answer every
// name of theirs as they did when they were first laid out: one digest of all their answers.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "session/charset.h"
#include "session/colour.h"
#include "session/notesaccess.h"
#include "support/digest.h"

namespace {

// Every name of each table, separated by spaces.
const char kCharsetNames[] =
    "UTF-8 UTF8 ISO-8859-1 ISO88591 latin1 iso-ir-100 ISO_8859-1 l1 VEZ819 ISOLatin1 US-ASCII "
    "ASCII US iso-ir-6 ISO646 ISO646-US VEZ367 UTF-7 UTF7 BASE64 EUC-KR ISO-2022-KR EUCK ISOKR "
    "KS_C_5601-1987 KS_C_5601 EUC TCA BIG5 GBK GB GB2312 GB18030 NECESJIS ISO88592 ISO88593 "
    "ISO88594 ISO88595 ISO88596 ISO88597 IBMCP813 ISO88598 iso-8859-9 ISO88599 IBMCP37 ANSI "
    "THAI UNICODE ISO10646 LMBCS10 LMBCS11 LMBCS12 LMBCS T61 T50 ASN1 IBMCP856 EACC "
    "ISO-2022-JP ISO2022JP JIS CCCII BASE64 JIS2 EUCJ EUCT EUCC IA5JIS IBMCP921 IBMCP922 KOI8 "
    "windows-1255 IBMCP720 IBMCP1258 ISO885910 JP1TEXT VIQRI VISCII VISCII1 VISCII2 VISCII3 "
    "TCVN3 ISO88598i ISO88598e ISCII UTF-16 UTF-16LE UCS-2 latin2 windows-1258 windows-874 "
    "TIS-620 EUC-JP EUC-TW EUC-CN Shift_JIS SJIS Windows-31J KOI8-R";
// The words carry no dot, as the test adds one where it wants it. Adding, dropping or moving a
// word changes the run of answers mixed into the digest, so the expected value then has to be
// taken anew. The repeated cdf is mixed twice and counts towards that value.
const char kMimeExtensions[] =
    "acx ai aif aifc aiff asf asr asx au avi axs bas bcpio bin bmp c cat cdf cdf cer class clp "
    "cmx cod cpio crd crl crt csh css dcr der dir dll dms doc docm docx dot dotm dotx dvi dxr "
    "eps etx evy exe fif flr gif gtar gz h hdf hlp hqx hta htc htm html htt ico ief iii ins "
    "isp jfif jpe jpeg jpg js latex lha lsf lsx lzh m13 m14 m3u man mdb me mht mhtml mid mny "
    "mov movie mp2 mp3 mpa mpe mpeg mpg mpp mpv2 ms msg mvb nc nws oda odb odc odf odg odi odm "
    "odp ods odt otg oth otp ots ott oxt p10 p12 p7b p7c p7m p7r p7s pbm pdf pfx pgm pko pma "
    "pmc pml pmr pmw png pnm pot potm potx ppam ppm pps ppsm ppsx ppt pptm pptx prf ps pub qt "
    "ra ram ras rgb rmi roff rtf rtx scd sct setpay setreg sh shar sit snd spc spl src sst stl "
    "stm sv4cpio sv4crc svg swf t tar tcl tex texi texinfo tgz tif tiff tr trm tsv txt uls "
    "ustar vcf vrml wav wcm wdb wks wmf wps wri wrl wrz xaf xbm xla xlam xlc xlm xls xlsb xlsm "
    "xlsx xlt xltm xltx xlw xof xpm xwd z zip";
// Case matters here: the lookup is exact, so Infinity and NaN must keep their capitals to count as
// reserved.
const char kScriptWords[] =
    "Infinity NaN abstract arguments boolean break byte case catch char class const continue "
    "debugger default delete do double else enum eval export extends false final finally float "
    "for function goto if implements import in instanceof int interface let long native new "
    "null package private protected public return short static super switch synchronized this "
    "throw throws transient true try typeof var void volatile while with yield";
const char kCssColourNames[] =
    "AliceBlue Aqua Azure Bisque BlanchedAlmond BlueViolet BurlyWood Chartreuse Coral Cornsilk "
    "Cyan DarkCyan DarkGray DarkKhaki DarkOliveGreen DarkOrchid DarkSalmon DarkSlateBlue "
    "DarkTurquoise DeepPink DimGray Feldspar FloralWhite Fuchsia GhostWhite GoldenRod Green "
    "HoneyDew IndianRed Ivory Lavender LawnGreen LightBlue LightCyan LightGrey LightPink "
    "LightSeaGreen LightSlateBlue LightSteelBlue Lime Linen Maroon MediumBlue MediumPurple "
    "MediumSlateBlue MediumTurquoise MidnightBlue MistyRose NavajoWhite OldLace OliveDrab "
    "OrangeRed PaleGoldenRod PaleTurquoise PapayaWhip Peru Plum Purple RosyBrown SaddleBrown "
    "SandyBrown SeaShell Silver SlateBlue Snow SteelBlue Teal Tomato Violet Wheat WhiteSmoke "
    "YellowGreen AntiqueWhite Aquamarine Beige Black Blue Brown CadetBlue Chocolate "
    "CornflowerBlue Crimson DarkBlue DarkGoldenRod DarkGreen DarkMagenta Darkorange DarkRed "
    "DarkSeaGreen DarkSlateGray DarkViolet DeepSkyBlue DodgerBlue FireBrick ForestGreen "
    "Gainsboro Gold Gray GreenYellow HotPink Indigo Khaki LavenderBlush LemonChiffon "
    "LightCoral LightGoldenRodYellow LightGreen LightSalmon LightSkyBlue LightSlateGray "
    "LightYellow LimeGreen Magenta MediumAquaMarine MediumOrchid MediumSeaGreen "
    "MediumSpringGreen MediumVioletRed MintCream Moccasin Navy Olive Orange Orchid PaleGreen "
    "PaleVioletRed PeachPuff Pink PowderBlue Red RoyalBlue Salmon SeaGreen Sienna SkyBlue "
    "SlateGray SpringGreen Tan Thistle Turquoise VioletRed White Yellow";
// GREEN stands here twice, and both times its answer goes into the digest; removing the second as
// a duplicate would change the result.
const char kColourWords[] =
    "BLACK WHITE DARKBLUE NAVY DARKCYAN TEAL DARKGREEN GREEN DARKMAGENTA PURPLE DARKRED MAROON "
    "DARKYELLOW OLIVE RED GREEN LIME BLUE MAGENTA FUCHSIA CYAN AQUA YELLOW LIGHTGRAY LIGHTGREY "
    "SILVER GRAY GREY";

using tolva_test::Digest;

// Splits on white space and calls fn in list order, so the order of a list is part of what the
// digest covers.
template <typename Fn>
void ForEachWord(const char* list, Fn fn) {
  std::istringstream in(list);
  for (std::string w; in >> w;) fn(w);
}

// Changes ASCII letters only, by the fixed distance of 32 ('a' 97 becomes 'A' 65), so the result
// does not depend on the locale; digits, hyphens and underscores stay as they are.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  return s;
}

// All tables feed one running digest, so a failure says that some answer changed but not which
// one. To find it, compare the answers table by table.
TEST(NameTables, EveryNameAnswersAsBefore) {
  Digest d;
  ForEachWord(kCharsetNames, [&](const std::string& w) {
    d.Mix(CharsetIdFromName(w.c_str(), 0xFFFF));
    d.Mix(CharsetIdFromName(Upper(w).c_str(), 0xFFFF));
  });
  // Walks ids from 0 to 1023 whether or not they have a name, so the answer for an id without one
  // is held fixed as well.
  for (WORD id = 0; id < 1024; ++id) d.Mix(CharsetNameFromId(id, nullptr));
  ForEachWord(kMimeExtensions, [&](const std::string& w) {
    // Each extension is asked for twice in different forms: lower case behind a file name, then
    // upper case with no dot at all, where the whole name serves as the extension.
    d.Mix(GetMimeContentType(("file." + w).c_str()));
    d.Mix(GetMimeContentType(Upper(w).c_str()));
  });
  ForEachWord(kScriptWords, [&](const std::string& w) {
    d.Mix(IsNotScriptReservedWord(w.c_str()));
    // The added x makes a near miss, such as "classx", which catches a comparison that stops at
    // the end of the reserved word.
    d.Mix(IsNotScriptReservedWord((w + "x").c_str()));
  });
  // UseNotesColorNames is global and the loop overwrites it, so it is kept here and put back
  // before the final check for the tests that run later.
  const int saved = UseNotesColorNames;
  for (int vocabulary = 0; vocabulary < 2; ++vocabulary) {
    UseNotesColorNames = vocabulary;
    auto colour = [&](const std::string& w) {
      // Set to zero for each word, so that an output ParseColor does not write for a name goes
      // into the digest as 0 and not as a leftover of the word before.
      WORD index = 0, flags = 0;
      DWORD value = 0;
      d.Mix(ParseColor(w.c_str(), &index, &value, &flags));
      d.Mix(index);
      d.Mix(value);
      d.Mix(flags);
    };
    // Both lists are tried under both settings, so names that belong to the other vocabulary are
    // covered too.
    ForEachWord(kCssColourNames, colour);
    ForEachWord(kColourWords, colour);
    // 256 indexes in 3 modes under 2 vocabularies make 1,536 calls. The text buffer starts unset,
    // so the digest relies on ColorIndexToText filling it for each pair.
    for (WORD index = 0; index < 256; ++index)
      for (WORD mode = 0; mode < 3; ++mode) {
        char text[kColorTextSize];
        d.Mix(ColorIndexToText(index, text, sizeof text, mode));
        d.Mix(text);
      }
  }
  UseNotesColorNames = saved;
  // An intended change to a table or to a word list above needs a new number here; any other
  // mismatch means that an existing name now answers differently.
  EXPECT_EQ(d.value(), 10678237925828899404ull);
}

}  // namespace
