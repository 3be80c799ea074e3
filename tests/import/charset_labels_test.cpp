// The labels of the WHATWG Encoding Standard's table, each read in its encoding by a page's meta
// and by a mail part alike (a word per label, its bytes made by Python's codec of the set), and
// a page whose only declaration is an XML declaration's encoding.
#include <gtest/gtest.h>

#include <string>

#include "convert/mail/mimeitems.h"
#include "import_fixture.h"

namespace import_test {
namespace {

// Ties a charset label to sample bytes and to the text they must read as; one row feeds both
// halves of the first test. The bytes go straight to PartTextToUtf8 under the label, as a mail
// part would, and then into an HTML page whose meta names the same label, imported into an item
// and read back through PagePlain. Both ways must end in the same UTF-8 text. The second test
// keeps a small table of its own, since there the set is named by an XML declaration. Rows don't
// depend on each other, so their order is free.
struct Label {
  // Written in lower case throughout the table, and used twice per row: handed to PartTextToUtf8
  // and pasted between the quotes of a meta's charset. It also names the row in failure messages,
  // because many rows share their bytes and text: the five Big5 rows differ in nothing else.
  const char* label;
  // The test takes one decision from this name: a value starting with "utf-16" sends the page half
  // of the row down a separate path. It often differs from the label, as with latin5, which reads
  // as windows-1254, so it can't be derived from the label.
  const char* encoding;  // the Encoding Standard's name of the set the label reads as
  // Built from a pointer and a length, because the UTF-16 rows hold zero bytes: from the pointer
  // alone, "\x00\x47..." would give an empty string. The length must equal the number of escapes,
  // as in the KOI8-R word of 7 letters and 7 bytes; a smaller one cuts the sample and a larger one
  // reads past the literal. ASCII characters are written as escapes too, since a hex escape takes
  // in every hex digit that follows: "\xBF" with a plain "e" after it would become one escape.
  std::string bytes;
  // The expected result in UTF-8, whatever the set of the bytes. Both readings are compared with
  // it as whole strings, so blanks count too. The UTF-16 rows use it for the mail reading and have
  // another expected text for the page.
  const char* text;
};

// Every label of the table but those of ISO-8859-16 (ICU has no converter for it) and
// x-user-defined; Big5 and its labels as Big5-HKSCS, as browsers read them.
const Label kLabels[] = {
    {"big5", "big5", std::string("\xA6\xD3\xA4\xA3\xB6\xCB\xA8\xAD\xC5\xE9\x20\x9D\xEF\x20\x9D\xEE", 16), "而不傷身體 嘅 㗎"},
    {"big5-hkscs", "big5", std::string("\xA6\xD3\xA4\xA3\xB6\xCB\xA8\xAD\xC5\xE9\x20\x9D\xEF\x20\x9D\xEE", 16), "而不傷身體 嘅 㗎"},
    {"cn-big5", "big5", std::string("\xA6\xD3\xA4\xA3\xB6\xCB\xA8\xAD\xC5\xE9\x20\x9D\xEF\x20\x9D\xEE", 16), "而不傷身體 嘅 㗎"},
    {"csbig5", "big5", std::string("\xA6\xD3\xA4\xA3\xB6\xCB\xA8\xAD\xC5\xE9\x20\x9D\xEF\x20\x9D\xEE", 16), "而不傷身體 嘅 㗎"},
    {"x-x-big5", "big5", std::string("\xA6\xD3\xA4\xA3\xB6\xCB\xA8\xAD\xC5\xE9\x20\x9D\xEF\x20\x9D\xEE", 16), "而不傷身體 嘅 㗎"},
    {"cseucpkdfmtjapanese", "euc-jp", std::string("\xA4\xA4\xA4\xED\xA4\xCF\x20\xC6\xFC\xCB\xDC\xB8\xEC", 13), "いろは 日本語"},
    {"euc-jp", "euc-jp", std::string("\xA4\xA4\xA4\xED\xA4\xCF\x20\xC6\xFC\xCB\xDC\xB8\xEC", 13), "いろは 日本語"},
    {"x-euc-jp", "euc-jp", std::string("\xA4\xA4\xA4\xED\xA4\xCF\x20\xC6\xFC\xCB\xDC\xB8\xEC", 13), "いろは 日本語"},
    {"cseuckr", "euc-kr", std::string("\x8C\x63\xB9\xE6\xB0\xA2\xC7\xCF\x20\xC7\xD1\xB1\xB9", 13), "똠방각하 한국"},
    {"csksc56011987", "euc-kr", std::string("\x8C\x63\xB9\xE6\xB0\xA2\xC7\xCF\x20\xC7\xD1\xB1\xB9", 13), "똠방각하 한국"},
    {"euc-kr", "euc-kr", std::string("\x8C\x63\xB9\xE6\xB0\xA2\xC7\xCF\x20\xC7\xD1\xB1\xB9", 13), "똠방각하 한국"},
    {"iso-ir-149", "euc-kr", std::string("\x8C\x63\xB9\xE6\xB0\xA2\xC7\xCF\x20\xC7\xD1\xB1\xB9", 13), "똠방각하 한국"},
    {"korean", "euc-kr", std::string("\x8C\x63\xB9\xE6\xB0\xA2\xC7\xCF\x20\xC7\xD1\xB1\xB9", 13), "똠방각하 한국"},
    {"ks_c_5601-1987", "euc-kr", std::string("\x8C\x63\xB9\xE6\xB0\xA2\xC7\xCF\x20\xC7\xD1\xB1\xB9", 13), "똠방각하 한국"},
    {"ks_c_5601-1989", "euc-kr", std::string("\x8C\x63\xB9\xE6\xB0\xA2\xC7\xCF\x20\xC7\xD1\xB1\xB9", 13), "똠방각하 한국"},
    {"ksc5601", "euc-kr", std::string("\x8C\x63\xB9\xE6\xB0\xA2\xC7\xCF\x20\xC7\xD1\xB1\xB9", 13), "똠방각하 한국"},
    {"ksc_5601", "euc-kr", std::string("\x8C\x63\xB9\xE6\xB0\xA2\xC7\xCF\x20\xC7\xD1\xB1\xB9", 13), "똠방각하 한국"},
    {"windows-949", "euc-kr", std::string("\x8C\x63\xB9\xE6\xB0\xA2\xC7\xCF\x20\xC7\xD1\xB1\xB9", 13), "똠방각하 한국"},
    {"gb18030", "gb18030", std::string("\xB2\xA3\xC1\xA7\x20\x95\x32\x82\x36\x20\xA2\xE3", 12), "玻璃 𠀀 €"},
    {"chinese", "gbk", std::string("\xCE\xD2\xC4\xDC\xCD\xCC\xCF\xC2\x20\x86\xB4", 11), "我能吞下 喆"},
    {"csgb2312", "gbk", std::string("\xCE\xD2\xC4\xDC\xCD\xCC\xCF\xC2\x20\x86\xB4", 11), "我能吞下 喆"},
    {"csiso58gb231280", "gbk", std::string("\xCE\xD2\xC4\xDC\xCD\xCC\xCF\xC2\x20\x86\xB4", 11), "我能吞下 喆"},
    {"gb2312", "gbk", std::string("\xCE\xD2\xC4\xDC\xCD\xCC\xCF\xC2\x20\x86\xB4", 11), "我能吞下 喆"},
    {"gb_2312", "gbk", std::string("\xCE\xD2\xC4\xDC\xCD\xCC\xCF\xC2\x20\x86\xB4", 11), "我能吞下 喆"},
    {"gb_2312-80", "gbk", std::string("\xCE\xD2\xC4\xDC\xCD\xCC\xCF\xC2\x20\x86\xB4", 11), "我能吞下 喆"},
    {"gbk", "gbk", std::string("\xCE\xD2\xC4\xDC\xCD\xCC\xCF\xC2\x20\x86\xB4", 11), "我能吞下 喆"},
    {"iso-ir-58", "gbk", std::string("\xCE\xD2\xC4\xDC\xCD\xCC\xCF\xC2\x20\x86\xB4", 11), "我能吞下 喆"},
    {"x-gbk", "gbk", std::string("\xCE\xD2\xC4\xDC\xCD\xCC\xCF\xC2\x20\x86\xB4", 11), "我能吞下 喆"},
    {"866", "ibm866", std::string("\x91\xEA\xA5\xE8\xEC\x20\xA5\xE9\xF1", 9), "Съешь ещё"},
    {"cp866", "ibm866", std::string("\x91\xEA\xA5\xE8\xEC\x20\xA5\xE9\xF1", 9), "Съешь ещё"},
    {"csibm866", "ibm866", std::string("\x91\xEA\xA5\xE8\xEC\x20\xA5\xE9\xF1", 9), "Съешь ещё"},
    {"ibm866", "ibm866", std::string("\x91\xEA\xA5\xE8\xEC\x20\xA5\xE9\xF1", 9), "Съешь ещё"},
    {"csiso2022jp", "iso-2022-jp", std::string("\x1B\x24\x42\x24\x24\x24\x6D\x24\x4F\x1B\x28\x42\x20\x1B\x24\x42\x46\x7C\x4B\x5C\x38\x6C\x1B\x28\x42", 25), "いろは 日本語"},
    {"iso-2022-jp", "iso-2022-jp", std::string("\x1B\x24\x42\x24\x24\x24\x6D\x24\x4F\x1B\x28\x42\x20\x1B\x24\x42\x46\x7C\x4B\x5C\x38\x6C\x1B\x28\x42", 25), "いろは 日本語"},
    {"csiso2022kr", "iso-2022-kr", std::string("\x1B\x24\x29\x43\x0E\x34\x59\x36\x77\x41\x63\x0F\x20\x0E\x47\x65\x0F", 17), "다람쥐 헌"},
    {"iso-2022-kr", "iso-2022-kr", std::string("\x1B\x24\x29\x43\x0E\x34\x59\x36\x77\x41\x63\x0F\x20\x0E\x47\x65\x0F", 17), "다람쥐 헌"},
    {"csisolatin6", "iso-8859-10", std::string("\xDE\xF3\x72\xF0\x75\x72\x20\xBF", 8), "Þórður ŋ"},
    {"iso-8859-10", "iso-8859-10", std::string("\xDE\xF3\x72\xF0\x75\x72\x20\xBF", 8), "Þórður ŋ"},
    {"iso-ir-157", "iso-8859-10", std::string("\xDE\xF3\x72\xF0\x75\x72\x20\xBF", 8), "Þórður ŋ"},
    {"iso8859-10", "iso-8859-10", std::string("\xDE\xF3\x72\xF0\x75\x72\x20\xBF", 8), "Þórður ŋ"},
    {"iso885910", "iso-8859-10", std::string("\xDE\xF3\x72\xF0\x75\x72\x20\xBF", 8), "Þórður ŋ"},
    {"l6", "iso-8859-10", std::string("\xDE\xF3\x72\xF0\x75\x72\x20\xBF", 8), "Þórður ŋ"},
    {"latin6", "iso-8859-10", std::string("\xDE\xF3\x72\xF0\x75\x72\x20\xBF", 8), "Þórður ŋ"},
    {"iso-8859-13", "iso-8859-13", std::string("\xC0\xFE\x75\x6F\x6C\x61\x73\x20\xA5\xEB\xB4", 11), "Ąžuolas „ė“"},
    {"iso8859-13", "iso-8859-13", std::string("\xC0\xFE\x75\x6F\x6C\x61\x73\x20\xA5\xEB\xB4", 11), "Ąžuolas „ė“"},
    {"iso885913", "iso-8859-13", std::string("\xC0\xFE\x75\x6F\x6C\x61\x73\x20\xA5\xEB\xB4", 11), "Ąžuolas „ė“"},
    {"iso-8859-14", "iso-8859-14", std::string("\xD0\x79\xF0\x20\xB8\x20\xA2", 7), "Ŵyŵ ẁ ḃ"},
    {"iso8859-14", "iso-8859-14", std::string("\xD0\x79\xF0\x20\xB8\x20\xA2", 7), "Ŵyŵ ẁ ḃ"},
    {"iso885914", "iso-8859-14", std::string("\xD0\x79\xF0\x20\xB8\x20\xA2", 7), "Ŵyŵ ẁ ḃ"},
    {"csisolatin9", "iso-8859-15", std::string("\xBC\x75\x76\x72\x65\x20\xA4", 7), "Œuvre €"},
    {"iso-8859-15", "iso-8859-15", std::string("\xBC\x75\x76\x72\x65\x20\xA4", 7), "Œuvre €"},
    {"iso8859-15", "iso-8859-15", std::string("\xBC\x75\x76\x72\x65\x20\xA4", 7), "Œuvre €"},
    {"iso885915", "iso-8859-15", std::string("\xBC\x75\x76\x72\x65\x20\xA4", 7), "Œuvre €"},
    {"iso_8859-15", "iso-8859-15", std::string("\xBC\x75\x76\x72\x65\x20\xA4", 7), "Œuvre €"},
    {"l9", "iso-8859-15", std::string("\xBC\x75\x76\x72\x65\x20\xA4", 7), "Œuvre €"},
    {"csisolatin2", "iso-8859-2", std::string("\x5A\x61\xBF\xF3\xB3\xE6", 6), "Zażółć"},
    {"iso-8859-2", "iso-8859-2", std::string("\x5A\x61\xBF\xF3\xB3\xE6", 6), "Zażółć"},
    {"iso-ir-101", "iso-8859-2", std::string("\x5A\x61\xBF\xF3\xB3\xE6", 6), "Zażółć"},
    {"iso8859-2", "iso-8859-2", std::string("\x5A\x61\xBF\xF3\xB3\xE6", 6), "Zażółć"},
    {"iso88592", "iso-8859-2", std::string("\x5A\x61\xBF\xF3\xB3\xE6", 6), "Zażółć"},
    {"iso_8859-2", "iso-8859-2", std::string("\x5A\x61\xBF\xF3\xB3\xE6", 6), "Zażółć"},
    {"iso_8859-2:1987", "iso-8859-2", std::string("\x5A\x61\xBF\xF3\xB3\xE6", 6), "Zażółć"},
    {"l2", "iso-8859-2", std::string("\x5A\x61\xBF\xF3\xB3\xE6", 6), "Zażółć"},
    {"latin2", "iso-8859-2", std::string("\x5A\x61\xBF\xF3\xB3\xE6", 6), "Zażółć"},
    {"csisolatin3", "iso-8859-3", std::string("\xC6\x75\x20\xF8\x69\x20\xFE\x61\x6E\xF8\x69\xF8\x61\x73", 14), "Ĉu ĝi ŝanĝiĝas"},
    {"iso-8859-3", "iso-8859-3", std::string("\xC6\x75\x20\xF8\x69\x20\xFE\x61\x6E\xF8\x69\xF8\x61\x73", 14), "Ĉu ĝi ŝanĝiĝas"},
    {"iso-ir-109", "iso-8859-3", std::string("\xC6\x75\x20\xF8\x69\x20\xFE\x61\x6E\xF8\x69\xF8\x61\x73", 14), "Ĉu ĝi ŝanĝiĝas"},
    {"iso8859-3", "iso-8859-3", std::string("\xC6\x75\x20\xF8\x69\x20\xFE\x61\x6E\xF8\x69\xF8\x61\x73", 14), "Ĉu ĝi ŝanĝiĝas"},
    {"iso88593", "iso-8859-3", std::string("\xC6\x75\x20\xF8\x69\x20\xFE\x61\x6E\xF8\x69\xF8\x61\x73", 14), "Ĉu ĝi ŝanĝiĝas"},
    {"iso_8859-3", "iso-8859-3", std::string("\xC6\x75\x20\xF8\x69\x20\xFE\x61\x6E\xF8\x69\xF8\x61\x73", 14), "Ĉu ĝi ŝanĝiĝas"},
    {"iso_8859-3:1988", "iso-8859-3", std::string("\xC6\x75\x20\xF8\x69\x20\xFE\x61\x6E\xF8\x69\xF8\x61\x73", 14), "Ĉu ĝi ŝanĝiĝas"},
    {"l3", "iso-8859-3", std::string("\xC6\x75\x20\xF8\x69\x20\xFE\x61\x6E\xF8\x69\xF8\x61\x73", 14), "Ĉu ĝi ŝanĝiĝas"},
    {"latin3", "iso-8859-3", std::string("\xC6\x75\x20\xF8\x69\x20\xFE\x61\x6E\xF8\x69\xF8\x61\x73", 14), "Ĉu ĝi ŝanĝiĝas"},
    {"csisolatin4", "iso-8859-4", std::string("\xF3\xBA\x6E\x69\xF1\xB9\x20\xBC", 8), "ķēniņš ŧ"},
    {"iso-8859-4", "iso-8859-4", std::string("\xF3\xBA\x6E\x69\xF1\xB9\x20\xBC", 8), "ķēniņš ŧ"},
    {"iso-ir-110", "iso-8859-4", std::string("\xF3\xBA\x6E\x69\xF1\xB9\x20\xBC", 8), "ķēniņš ŧ"},
    {"iso8859-4", "iso-8859-4", std::string("\xF3\xBA\x6E\x69\xF1\xB9\x20\xBC", 8), "ķēniņš ŧ"},
    {"iso88594", "iso-8859-4", std::string("\xF3\xBA\x6E\x69\xF1\xB9\x20\xBC", 8), "ķēniņš ŧ"},
    {"iso_8859-4", "iso-8859-4", std::string("\xF3\xBA\x6E\x69\xF1\xB9\x20\xBC", 8), "ķēniņš ŧ"},
    {"iso_8859-4:1988", "iso-8859-4", std::string("\xF3\xBA\x6E\x69\xF1\xB9\x20\xBC", 8), "ķēniņš ŧ"},
    {"l4", "iso-8859-4", std::string("\xF3\xBA\x6E\x69\xF1\xB9\x20\xBC", 8), "ķēniņš ŧ"},
    {"latin4", "iso-8859-4", std::string("\xF3\xBA\x6E\x69\xF1\xB9\x20\xBC", 8), "ķēniņš ŧ"},
    {"csisolatincyrillic", "iso-8859-5", std::string("\xC8\xD8\xE0\xDE\xDA\xD0\xEF", 7), "Широкая"},
    {"cyrillic", "iso-8859-5", std::string("\xC8\xD8\xE0\xDE\xDA\xD0\xEF", 7), "Широкая"},
    {"iso-8859-5", "iso-8859-5", std::string("\xC8\xD8\xE0\xDE\xDA\xD0\xEF", 7), "Широкая"},
    {"iso-ir-144", "iso-8859-5", std::string("\xC8\xD8\xE0\xDE\xDA\xD0\xEF", 7), "Широкая"},
    {"iso8859-5", "iso-8859-5", std::string("\xC8\xD8\xE0\xDE\xDA\xD0\xEF", 7), "Широкая"},
    {"iso88595", "iso-8859-5", std::string("\xC8\xD8\xE0\xDE\xDA\xD0\xEF", 7), "Широкая"},
    {"iso_8859-5", "iso-8859-5", std::string("\xC8\xD8\xE0\xDE\xDA\xD0\xEF", 7), "Широкая"},
    {"iso_8859-5:1988", "iso-8859-5", std::string("\xC8\xD8\xE0\xDE\xDA\xD0\xEF", 7), "Широкая"},
    {"arabic", "iso-8859-6", std::string("\xD5\xE1\x20\xCE\xE4\xE2", 6), "صف خلق"},
    {"asmo-708", "iso-8859-6", std::string("\xD5\xE1\x20\xCE\xE4\xE2", 6), "صف خلق"},
    {"csiso88596e", "iso-8859-6", std::string("\xD5\xE1\x20\xCE\xE4\xE2", 6), "صف خلق"},
    {"csiso88596i", "iso-8859-6", std::string("\xD5\xE1\x20\xCE\xE4\xE2", 6), "صف خلق"},
    {"csisolatinarabic", "iso-8859-6", std::string("\xD5\xE1\x20\xCE\xE4\xE2", 6), "صف خلق"},
    {"ecma-114", "iso-8859-6", std::string("\xD5\xE1\x20\xCE\xE4\xE2", 6), "صف خلق"},
    {"iso-8859-6", "iso-8859-6", std::string("\xD5\xE1\x20\xCE\xE4\xE2", 6), "صف خلق"},
    {"iso-8859-6-e", "iso-8859-6", std::string("\xD5\xE1\x20\xCE\xE4\xE2", 6), "صف خلق"},
    {"iso-8859-6-i", "iso-8859-6", std::string("\xD5\xE1\x20\xCE\xE4\xE2", 6), "صف خلق"},
    {"iso-ir-127", "iso-8859-6", std::string("\xD5\xE1\x20\xCE\xE4\xE2", 6), "صف خلق"},
    {"iso8859-6", "iso-8859-6", std::string("\xD5\xE1\x20\xCE\xE4\xE2", 6), "صف خلق"},
    {"iso88596", "iso-8859-6", std::string("\xD5\xE1\x20\xCE\xE4\xE2", 6), "صف خلق"},
    {"iso_8859-6", "iso-8859-6", std::string("\xD5\xE1\x20\xCE\xE4\xE2", 6), "صف خلق"},
    {"iso_8859-6:1987", "iso-8859-6", std::string("\xD5\xE1\x20\xCE\xE4\xE2", 6), "صف خلق"},
    {"csisolatingreek", "iso-8859-7", std::string("\xCE\xE5\xF3\xEA\xE5\xF0\xDC\xE6\xF9\x20\xA4", 11), "Ξεσκεπάζω €"},
    {"ecma-118", "iso-8859-7", std::string("\xCE\xE5\xF3\xEA\xE5\xF0\xDC\xE6\xF9\x20\xA4", 11), "Ξεσκεπάζω €"},
    {"elot_928", "iso-8859-7", std::string("\xCE\xE5\xF3\xEA\xE5\xF0\xDC\xE6\xF9\x20\xA4", 11), "Ξεσκεπάζω €"},
    {"greek", "iso-8859-7", std::string("\xCE\xE5\xF3\xEA\xE5\xF0\xDC\xE6\xF9\x20\xA4", 11), "Ξεσκεπάζω €"},
    {"greek8", "iso-8859-7", std::string("\xCE\xE5\xF3\xEA\xE5\xF0\xDC\xE6\xF9\x20\xA4", 11), "Ξεσκεπάζω €"},
    {"iso-8859-7", "iso-8859-7", std::string("\xCE\xE5\xF3\xEA\xE5\xF0\xDC\xE6\xF9\x20\xA4", 11), "Ξεσκεπάζω €"},
    {"iso-ir-126", "iso-8859-7", std::string("\xCE\xE5\xF3\xEA\xE5\xF0\xDC\xE6\xF9\x20\xA4", 11), "Ξεσκεπάζω €"},
    {"iso8859-7", "iso-8859-7", std::string("\xCE\xE5\xF3\xEA\xE5\xF0\xDC\xE6\xF9\x20\xA4", 11), "Ξεσκεπάζω €"},
    {"iso88597", "iso-8859-7", std::string("\xCE\xE5\xF3\xEA\xE5\xF0\xDC\xE6\xF9\x20\xA4", 11), "Ξεσκεπάζω €"},
    {"iso_8859-7", "iso-8859-7", std::string("\xCE\xE5\xF3\xEA\xE5\xF0\xDC\xE6\xF9\x20\xA4", 11), "Ξεσκεπάζω €"},
    {"iso_8859-7:1987", "iso-8859-7", std::string("\xCE\xE5\xF3\xEA\xE5\xF0\xDC\xE6\xF9\x20\xA4", 11), "Ξεσκεπάζω €"},
    {"sun_eu_greek", "iso-8859-7", std::string("\xCE\xE5\xF3\xEA\xE5\xF0\xDC\xE6\xF9\x20\xA4", 11), "Ξεσκεπάζω €"},
    {"csiso88598e", "iso-8859-8", std::string("\xE3\xE2\x20\xF1\xF7\xF8\xEF", 7), "דג סקרן"},
    {"csisolatinhebrew", "iso-8859-8", std::string("\xE3\xE2\x20\xF1\xF7\xF8\xEF", 7), "דג סקרן"},
    {"hebrew", "iso-8859-8", std::string("\xE3\xE2\x20\xF1\xF7\xF8\xEF", 7), "דג סקרן"},
    {"iso-8859-8", "iso-8859-8", std::string("\xE3\xE2\x20\xF1\xF7\xF8\xEF", 7), "דג סקרן"},
    {"iso-8859-8-e", "iso-8859-8", std::string("\xE3\xE2\x20\xF1\xF7\xF8\xEF", 7), "דג סקרן"},
    {"iso-ir-138", "iso-8859-8", std::string("\xE3\xE2\x20\xF1\xF7\xF8\xEF", 7), "דג סקרן"},
    {"iso8859-8", "iso-8859-8", std::string("\xE3\xE2\x20\xF1\xF7\xF8\xEF", 7), "דג סקרן"},
    {"iso88598", "iso-8859-8", std::string("\xE3\xE2\x20\xF1\xF7\xF8\xEF", 7), "דג סקרן"},
    {"iso_8859-8", "iso-8859-8", std::string("\xE3\xE2\x20\xF1\xF7\xF8\xEF", 7), "דג סקרן"},
    {"iso_8859-8:1988", "iso-8859-8", std::string("\xE3\xE2\x20\xF1\xF7\xF8\xEF", 7), "דג סקרן"},
    {"visual", "iso-8859-8", std::string("\xE3\xE2\x20\xF1\xF7\xF8\xEF", 7), "דג סקרן"},
    {"csiso88598i", "iso-8859-8-i", std::string("\xF2\xE8\xEC\xF3", 4), "עטלף"},
    {"iso-8859-8-i", "iso-8859-8-i", std::string("\xF2\xE8\xEC\xF3", 4), "עטלף"},
    {"logical", "iso-8859-8-i", std::string("\xF2\xE8\xEC\xF3", 4), "עטלף"},
    {"cskoi8r", "koi8-r", std::string("\xFB\xC9\xD2\xCF\xCB\xC1\xD1", 7), "Широкая"},
    {"koi", "koi8-r", std::string("\xFB\xC9\xD2\xCF\xCB\xC1\xD1", 7), "Широкая"},
    {"koi8", "koi8-r", std::string("\xFB\xC9\xD2\xCF\xCB\xC1\xD1", 7), "Широкая"},
    {"koi8-r", "koi8-r", std::string("\xFB\xC9\xD2\xCF\xCB\xC1\xD1", 7), "Широкая"},
    {"koi8_r", "koi8-r", std::string("\xFB\xC9\xD2\xCF\xCB\xC1\xD1", 7), "Широкая"},
    {"koi8-ru", "koi8-u", std::string("\xBD\xC1\xCE\xCF\xCB\x20\xA7\xD6\xC1\xCB\x20\xA4", 12), "Ґанок їжак є"},
    {"koi8-u", "koi8-u", std::string("\xBD\xC1\xCE\xCF\xCB\x20\xA7\xD6\xC1\xCB\x20\xA4", 12), "Ґанок їжак є"},
    {"csmacintosh", "macintosh", std::string("\x43\x61\x66\x8E\x20\xAA\x20\xAD", 8), "Café ™ ≠"},
    {"mac", "macintosh", std::string("\x43\x61\x66\x8E\x20\xAA\x20\xAD", 8), "Café ™ ≠"},
    {"macintosh", "macintosh", std::string("\x43\x61\x66\x8E\x20\xAA\x20\xAD", 8), "Café ™ ≠"},
    {"x-mac-roman", "macintosh", std::string("\x43\x61\x66\x8E\x20\xAA\x20\xAD", 8), "Café ™ ≠"},
    {"csshiftjis", "shift_jis", std::string("\x82\xA2\x82\xEB\x82\xCD\x20\x87\x40\x87\x41\x20\xEE\xE0", 14), "いろは ①② 髙"},
    {"ms932", "shift_jis", std::string("\x82\xA2\x82\xEB\x82\xCD\x20\x87\x40\x87\x41\x20\xEE\xE0", 14), "いろは ①② 髙"},
    {"ms_kanji", "shift_jis", std::string("\x82\xA2\x82\xEB\x82\xCD\x20\x87\x40\x87\x41\x20\xEE\xE0", 14), "いろは ①② 髙"},
    {"shift-jis", "shift_jis", std::string("\x82\xA2\x82\xEB\x82\xCD\x20\x87\x40\x87\x41\x20\xEE\xE0", 14), "いろは ①② 髙"},
    {"shift_jis", "shift_jis", std::string("\x82\xA2\x82\xEB\x82\xCD\x20\x87\x40\x87\x41\x20\xEE\xE0", 14), "いろは ①② 髙"},
    {"sjis", "shift_jis", std::string("\x82\xA2\x82\xEB\x82\xCD\x20\x87\x40\x87\x41\x20\xEE\xE0", 14), "いろは ①② 髙"},
    {"windows-31j", "shift_jis", std::string("\x82\xA2\x82\xEB\x82\xCD\x20\x87\x40\x87\x41\x20\xEE\xE0", 14), "いろは ①② 髙"},
    {"x-sjis", "shift_jis", std::string("\x82\xA2\x82\xEB\x82\xCD\x20\x87\x40\x87\x41\x20\xEE\xE0", 14), "いろは ①② 髙"},
    {"unicodefffe", "utf-16be", std::string("\x00\x47\x00\x72\x00\xFC\x00\xDF\x00\x65\x00\x20\x26\x03", 14), "Grüße ☃"},
    {"utf-16be", "utf-16be", std::string("\x00\x47\x00\x72\x00\xFC\x00\xDF\x00\x65\x00\x20\x26\x03", 14), "Grüße ☃"},
    {"csunicode", "utf-16le", std::string("\x47\x00\x72\x00\xFC\x00\xDF\x00\x65\x00\x20\x00\x03\x26", 14), "Grüße ☃"},
    {"iso-10646-ucs-2", "utf-16le", std::string("\x47\x00\x72\x00\xFC\x00\xDF\x00\x65\x00\x20\x00\x03\x26", 14), "Grüße ☃"},
    {"ucs-2", "utf-16le", std::string("\x47\x00\x72\x00\xFC\x00\xDF\x00\x65\x00\x20\x00\x03\x26", 14), "Grüße ☃"},
    {"unicode", "utf-16le", std::string("\x47\x00\x72\x00\xFC\x00\xDF\x00\x65\x00\x20\x00\x03\x26", 14), "Grüße ☃"},
    {"unicodefeff", "utf-16le", std::string("\x47\x00\x72\x00\xFC\x00\xDF\x00\x65\x00\x20\x00\x03\x26", 14), "Grüße ☃"},
    {"utf-16", "utf-16le", std::string("\x47\x00\x72\x00\xFC\x00\xDF\x00\x65\x00\x20\x00\x03\x26", 14), "Grüße ☃"},
    {"utf-16le", "utf-16le", std::string("\x47\x00\x72\x00\xFC\x00\xDF\x00\x65\x00\x20\x00\x03\x26", 14), "Grüße ☃"},
    {"unicode-1-1-utf-8", "utf-8", std::string("\x47\x72\xC3\xBC\xC3\x9F\x65\x20\xE2\x98\x83", 11), "Grüße ☃"},
    {"unicode11utf8", "utf-8", std::string("\x47\x72\xC3\xBC\xC3\x9F\x65\x20\xE2\x98\x83", 11), "Grüße ☃"},
    {"unicode20utf8", "utf-8", std::string("\x47\x72\xC3\xBC\xC3\x9F\x65\x20\xE2\x98\x83", 11), "Grüße ☃"},
    {"utf-8", "utf-8", std::string("\x47\x72\xC3\xBC\xC3\x9F\x65\x20\xE2\x98\x83", 11), "Grüße ☃"},
    {"utf8", "utf-8", std::string("\x47\x72\xC3\xBC\xC3\x9F\x65\x20\xE2\x98\x83", 11), "Grüße ☃"},
    {"x-unicode20utf8", "utf-8", std::string("\x47\x72\xC3\xBC\xC3\x9F\x65\x20\xE2\x98\x83", 11), "Grüße ☃"},
    {"cp1250", "windows-1250", std::string("\x50\xF8\xED\x6C\x69\x9A\x20\xEF", 8), "Příliš ď"},
    {"windows-1250", "windows-1250", std::string("\x50\xF8\xED\x6C\x69\x9A\x20\xEF", 8), "Příliš ď"},
    {"x-cp1250", "windows-1250", std::string("\x50\xF8\xED\x6C\x69\x9A\x20\xEF", 8), "Příliš ď"},
    {"cp1251", "windows-1251", std::string("\xD1\xFA\xE5\xF8\xFC\x20\xE5\xF9\xB8", 9), "Съешь ещё"},
    {"windows-1251", "windows-1251", std::string("\xD1\xFA\xE5\xF8\xFC\x20\xE5\xF9\xB8", 9), "Съешь ещё"},
    {"x-cp1251", "windows-1251", std::string("\xD1\xFA\xE5\xF8\xFC\x20\xE5\xF9\xB8", 9), "Съешь ещё"},
    {"ansi_x3.4-1968", "windows-1252", std::string("\x93\x71\x75\x6F\x74\x65\x73\x94\x20\x96\x20\x80", 12), "“quotes” – €"},
    {"ascii", "windows-1252", std::string("\x93\x71\x75\x6F\x74\x65\x73\x94\x20\x96\x20\x80", 12), "“quotes” – €"},
    {"cp1252", "windows-1252", std::string("\x93\x71\x75\x6F\x74\x65\x73\x94\x20\x96\x20\x80", 12), "“quotes” – €"},
    {"cp819", "windows-1252", std::string("\x93\x71\x75\x6F\x74\x65\x73\x94\x20\x96\x20\x80", 12), "“quotes” – €"},
    {"csisolatin1", "windows-1252", std::string("\x93\x71\x75\x6F\x74\x65\x73\x94\x20\x96\x20\x80", 12), "“quotes” – €"},
    {"ibm819", "windows-1252", std::string("\x93\x71\x75\x6F\x74\x65\x73\x94\x20\x96\x20\x80", 12), "“quotes” – €"},
    {"iso-8859-1", "windows-1252", std::string("\x93\x71\x75\x6F\x74\x65\x73\x94\x20\x96\x20\x80", 12), "“quotes” – €"},
    {"iso-ir-100", "windows-1252", std::string("\x93\x71\x75\x6F\x74\x65\x73\x94\x20\x96\x20\x80", 12), "“quotes” – €"},
    {"iso8859-1", "windows-1252", std::string("\x93\x71\x75\x6F\x74\x65\x73\x94\x20\x96\x20\x80", 12), "“quotes” – €"},
    {"iso88591", "windows-1252", std::string("\x93\x71\x75\x6F\x74\x65\x73\x94\x20\x96\x20\x80", 12), "“quotes” – €"},
    {"iso_8859-1", "windows-1252", std::string("\x93\x71\x75\x6F\x74\x65\x73\x94\x20\x96\x20\x80", 12), "“quotes” – €"},
    {"iso_8859-1:1987", "windows-1252", std::string("\x93\x71\x75\x6F\x74\x65\x73\x94\x20\x96\x20\x80", 12), "“quotes” – €"},
    {"l1", "windows-1252", std::string("\x93\x71\x75\x6F\x74\x65\x73\x94\x20\x96\x20\x80", 12), "“quotes” – €"},
    {"latin1", "windows-1252", std::string("\x93\x71\x75\x6F\x74\x65\x73\x94\x20\x96\x20\x80", 12), "“quotes” – €"},
    {"us-ascii", "windows-1252", std::string("\x93\x71\x75\x6F\x74\x65\x73\x94\x20\x96\x20\x80", 12), "“quotes” – €"},
    {"windows-1252", "windows-1252", std::string("\x93\x71\x75\x6F\x74\x65\x73\x94\x20\x96\x20\x80", 12), "“quotes” – €"},
    {"x-cp1252", "windows-1252", std::string("\x93\x71\x75\x6F\x74\x65\x73\x94\x20\x96\x20\x80", 12), "“quotes” – €"},
    {"cp1253", "windows-1253", std::string("\xCE\xE5\xF3\xEA\xE5\xF0\xDC\xE6\xF9\x20\xA2", 11), "Ξεσκεπάζω Ά"},
    {"windows-1253", "windows-1253", std::string("\xCE\xE5\xF3\xEA\xE5\xF0\xDC\xE6\xF9\x20\xA2", 11), "Ξεσκεπάζω Ά"},
    {"x-cp1253", "windows-1253", std::string("\xCE\xE5\xF3\xEA\xE5\xF0\xDC\xE6\xF9\x20\xA2", 11), "Ξεσκεπάζω Ά"},
    {"cp1254", "windows-1254", std::string("\x50\x69\x6A\x61\x6D\x61\x6C\xFD\x20\xFE\x6F\x66\xF6\x72\x65\x20\xDD", 17), "Pijamalı şoföre İ"},
    {"csisolatin5", "windows-1254", std::string("\x50\x69\x6A\x61\x6D\x61\x6C\xFD\x20\xFE\x6F\x66\xF6\x72\x65\x20\xDD", 17), "Pijamalı şoföre İ"},
    {"iso-8859-9", "windows-1254", std::string("\x50\x69\x6A\x61\x6D\x61\x6C\xFD\x20\xFE\x6F\x66\xF6\x72\x65\x20\xDD", 17), "Pijamalı şoföre İ"},
    {"iso-ir-148", "windows-1254", std::string("\x50\x69\x6A\x61\x6D\x61\x6C\xFD\x20\xFE\x6F\x66\xF6\x72\x65\x20\xDD", 17), "Pijamalı şoföre İ"},
    {"iso8859-9", "windows-1254", std::string("\x50\x69\x6A\x61\x6D\x61\x6C\xFD\x20\xFE\x6F\x66\xF6\x72\x65\x20\xDD", 17), "Pijamalı şoföre İ"},
    {"iso88599", "windows-1254", std::string("\x50\x69\x6A\x61\x6D\x61\x6C\xFD\x20\xFE\x6F\x66\xF6\x72\x65\x20\xDD", 17), "Pijamalı şoföre İ"},
    {"iso_8859-9", "windows-1254", std::string("\x50\x69\x6A\x61\x6D\x61\x6C\xFD\x20\xFE\x6F\x66\xF6\x72\x65\x20\xDD", 17), "Pijamalı şoföre İ"},
    {"iso_8859-9:1989", "windows-1254", std::string("\x50\x69\x6A\x61\x6D\x61\x6C\xFD\x20\xFE\x6F\x66\xF6\x72\x65\x20\xDD", 17), "Pijamalı şoföre İ"},
    {"l5", "windows-1254", std::string("\x50\x69\x6A\x61\x6D\x61\x6C\xFD\x20\xFE\x6F\x66\xF6\x72\x65\x20\xDD", 17), "Pijamalı şoföre İ"},
    {"latin5", "windows-1254", std::string("\x50\x69\x6A\x61\x6D\x61\x6C\xFD\x20\xFE\x6F\x66\xF6\x72\x65\x20\xDD", 17), "Pijamalı şoföre İ"},
    {"windows-1254", "windows-1254", std::string("\x50\x69\x6A\x61\x6D\x61\x6C\xFD\x20\xFE\x6F\x66\xF6\x72\x65\x20\xDD", 17), "Pijamalı şoföre İ"},
    {"x-cp1254", "windows-1254", std::string("\x50\x69\x6A\x61\x6D\x61\x6C\xFD\x20\xFE\x6F\x66\xF6\x72\x65\x20\xDD", 17), "Pijamalı şoföre İ"},
    {"cp1255", "windows-1255", std::string("\xE3\xE2\x20\xA4", 4), "דג ₪"},
    {"windows-1255", "windows-1255", std::string("\xE3\xE2\x20\xA4", 4), "דג ₪"},
    {"x-cp1255", "windows-1255", std::string("\xE3\xE2\x20\xA4", 4), "דג ₪"},
    {"cp1256", "windows-1256", std::string("\xD5\xF6\xDD\x20\xCE\xF3\xE1\xDE\xF3", 9), "صِف خَلقَ"},
    {"windows-1256", "windows-1256", std::string("\xD5\xF6\xDD\x20\xCE\xF3\xE1\xDE\xF3", 9), "صِف خَلقَ"},
    {"x-cp1256", "windows-1256", std::string("\xD5\xF6\xDD\x20\xCE\xF3\xE1\xDE\xF3", 9), "صِف خَلقَ"},
    {"cp1257", "windows-1257", std::string("\xC0\xFE\x75\x6F\x6C\x61\x73\x20\xDB\x64\x72\x79\x73", 13), "Ąžuolas Ūdrys"},
    {"windows-1257", "windows-1257", std::string("\xC0\xFE\x75\x6F\x6C\x61\x73\x20\xDB\x64\x72\x79\x73", 13), "Ąžuolas Ūdrys"},
    {"x-cp1257", "windows-1257", std::string("\xC0\xFE\x75\x6F\x6C\x61\x73\x20\xDB\x64\x72\x79\x73", 13), "Ąžuolas Ūdrys"},
    {"cp1258", "windows-1258", std::string("\xD0\xE0\x20\xFE\x20\xD5\xFD", 7), "Đà ₫ Ơư"},
    {"windows-1258", "windows-1258", std::string("\xD0\xE0\x20\xFE\x20\xD5\xFD", 7), "Đà ₫ Ơư"},
    {"x-cp1258", "windows-1258", std::string("\xD0\xE0\x20\xFE\x20\xD5\xFD", 7), "Đà ₫ Ơư"},
    {"dos-874", "windows-874", std::string("\xC0\xD2\xC9\xD2\xE4\xB7\xC2", 7), "ภาษาไทย"},
    {"iso-8859-11", "windows-874", std::string("\xC0\xD2\xC9\xD2\xE4\xB7\xC2", 7), "ภาษาไทย"},
    {"iso8859-11", "windows-874", std::string("\xC0\xD2\xC9\xD2\xE4\xB7\xC2", 7), "ภาษาไทย"},
    {"iso885911", "windows-874", std::string("\xC0\xD2\xC9\xD2\xE4\xB7\xC2", 7), "ภาษาไทย"},
    {"tis-620", "windows-874", std::string("\xC0\xD2\xC9\xD2\xE4\xB7\xC2", 7), "ภาษาไทย"},
    {"windows-874", "windows-874", std::string("\xC0\xD2\xC9\xD2\xE4\xB7\xC2", 7), "ภาษาไทย"},
    {"x-mac-cyrillic", "x-mac-cyrillic", std::string("\x91\xFA\xE5\xF8\xFC\x20\xE5\xF9\xDE", 9), "Съешь ещё"},
    {"x-mac-ukrainian", "x-mac-cyrillic", std::string("\x91\xFA\xE5\xF8\xFC\x20\xE5\xF9\xDE", 9), "Съешь ещё"},
};

// Adds to ImportTest the one step that both tests share, from the bytes of a page to the plain
// text of the item it was imported into. It holds no state of its own, so a test may call it as
// often as it likes, with pages in different sets.
class CharsetLabels : public ImportTest {
 protected:
  // Takes the page as raw bytes in whatever set the page declares; the std::string is only a
  // container here and need not be valid UTF-8. The import is checked with EXPECT rather than
  // ASSERT because a fatal gtest assertion can't stand in a function that returns a value. After a
  // failed import the helper therefore still returns the item's text, and the caller's comparison
  // is reported as well.
  std::string PagePlain(const std::string& html) {
    // A new item for each call keeps the text of one page out of the next. The first test calls
    // this once per label and the second three times per case, and each call compares the item's
    // whole text.
    TolvaRTItem* item = EmptyBody();
    // "INLINE" passes the page itself, where the "FILE" kind used elsewhere in these tests passes
    // a path. The call names no character set, so what the import learns about it has to come from
    // the page's own bytes: a meta, an XML declaration or a mark. On failure the page is printed
    // as it is, in its own set, so the message may look garbled.
    EXPECT_EQ(Import(item, "INLINE", html, ""), 0) << html;
    // Reading the item back as text tests the whole road, from decoding through the stored records
    // to the output, and not the decoder alone.
    return Plain(item);
  }
};

// Runs each row through the mail reading first and the page reading second. All checks are
// non-fatal, so one label that fails doesn't hide the results of those after it. Two groups of
// rows leave the common path: the three US-ASCII labels aren't held to a particular reading
// result, and the UTF-16 rows get a page of their own.
TEST_F(CharsetLabels, EveryLabelReadsInItsSetInPagesAndMails) {
  // Taken by reference, since a row owns a std::string. Nothing is carried from one turn to the
  // next, so a row can be added or removed without touching the others.
  for (const Label& l : kLabels) {
    // Every failure in this turn then names the label, also those raised inside PagePlain. The
    // trace ends with the loop body, so it never sticks to the next row.
    SCOPED_TRACE(l.label);
    // Declared inside the loop so that it starts empty for each label. Neighbouring rows often
    // expect the same text; with one string for the whole loop, a call that wrote nothing would
    // still pass on the text left by the row before.
    std::string utf8;
    // Gives back two results that are checked apart: the text through the pointer and, as the
    // return value, how the text was read. For "koi8-r" the seven bytes FB C9 D2 CF CB C1 D1 come
    // out as the seven letters of "Широкая", which take 14 bytes in UTF-8.
    const TextReading reading = PartTextToUtf8(l.label, l.bytes, &utf8);
    // Holds for every row, the exceptions below included. For the UTF-16 rows it is the only check
    // that uses their two-byte samples. For the US-ASCII labels it shows the fallback at work:
    // their sample begins with 0x93, which can't start a UTF-8 sequence, so the text is read as
    // windows-1252 and 0x93 becomes the opening quotation mark.
    EXPECT_EQ(utf8, l.text);
    // A mail's US-ASCII over 8-bit bytes is read as UTF-8 when it is, else as windows-1252
    // (said so), which the label's set is for a page.
    const std::string label = l.label;
    // The comparison is exact and by value, which is why the label was copied into a std::string:
    // comparing the char pointers would compare addresses. Only the three spellings of US-ASCII
    // are exempt. Other labels of windows-1252, such as latin1 and cp819, have to report that they
    // were read as labelled, though their sample bytes are the same.
    if (label != "us-ascii" && label != "ascii" && label != "ansi_x3.4-1968") {
      // Asks for more than the right text: the label itself must have been followed. This includes
      // labels that the table maps to a set of another name, so iso-8859-9 read as windows-1254
      // still counts as labelled.
      EXPECT_EQ(reading, TextReading::kAsLabelled);
    }
    // A meta naming UTF-16 is read as UTF-8 by browsers: the two-byte sets come by a mark.
    if (std::string(l.encoding).starts_with("utf-16")) {
      EXPECT_EQ(PagePlain("<meta charset=\"" + std::string(l.label) + "\"><p>Gr\u00FC\u00DFe</p>"), "Gr\u00FC\u00DFe");
      // The nine UTF-16 rows must not reach the common check below. It would put two-byte text
      // inside single-byte markup, and the page would then hold zero bytes and, from the snowman
      // U+2603, the byte 0x26, which is an ampersand in HTML.
      continue;
    }
    // The markup is plain ASCII and only the paragraph holds bytes of the labelled set. A sample
    // in a set with shift states therefore has to end in its ASCII state, or the closing tag would
    // be read as letters. The ISO-2022-JP sample ends with 1B 28 42 for that reason, and the
    // ISO-2022-KR one with 0F.
    EXPECT_EQ(PagePlain("<meta charset=\"" + std::string(l.label) + "\"><p>" + l.bytes + "</p>"), l.text);
  }
}

// No mark and no meta: the XML declaration's encoding names the set, as for an XHTML page;
// a meta outweighs it.
TEST_F(CharsetLabels, AnXmlDeclarationNamesThePagesSet) {
  // A few sets are enough here, two single-byte and two multi-byte, because the first test already
  // covers the full list of labels. What is tested is where the label is found. Each case is used
  // for three pages, with the label twice in an XML declaration and once in a meta.
  const struct {
    // In the mixed-case spelling usual in XML declarations, while the table above is in lower
    // case, so these cases also show that the case of a label doesn't matter.
    const char* label;
    // Made from a plain literal without a length, which works because none of these samples
    // contains a zero byte; one that did would be cut there. The first two cases are the same word
    // in different bytes, FB C9 D2... in KOI8-R and D8 E8 F0... in windows-1251, so no single
    // default set could pass both.
    std::string bytes;
    // The UTF-8 text that all three pages of a case must give. The first syllable of the Korean
    // case has the bytes 8C 63, which lie outside the A1 to FE range of strict EUC-KR, so the case
    // passes only if the label is read as the wider windows-949 set.
    const char* text;
  } cases[] = {
      {"KOI8-R", "\xFB\xC9\xD2\xCF\xCB\xC1\xD1", "Широкая"},
      {"windows-1251", "\xD8\xE8\xF0\xEE\xEA\xE0\xFF", "Широкая"},
      {"Shift_JIS", "\x93\xFA\x96\x7B\x8C\xEA", "日本語"},
      {"EUC-KR", "\x8C\x63\xB9\xE6", "똠방"},
  };
  // Three pages per case: the declaration in double quotes with a line break after it, the same in
  // single quotes with none, and a declaration that contradicts a meta.
  for (const auto& c : cases) {
    // Names the set in each failure. The three pages of a case expect the same text, so the line
    // of the failed check tells which of them it was.
    SCOPED_TRACE(c.label);
    // Has to come before the first import, because the loop over the messages further down looks
    // for what that import reported.
    nrt_test::CaptureMessages();
    // Kept apart from the body because the other two pages begin differently. An XML declaration
    // counts only at the very start of a document, so nothing may be put in front of it, not even
    // a blank. It is pure ASCII and can thus be read before the set of the page is known.
    const std::string head = "<?xml version=\"1.0\" encoding=\"" + std::string(c.label) + "\"?>\n";
    // Has neither a head nor a meta, so in the first two pages the declaration is the only thing
    // that names the set. The sample bytes go in unconverted.
    const std::string body = "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>" + c.bytes + "</p></body></html>";
    // None of the four samples is valid UTF-8, so a page whose declaration was passed over and
    // read as UTF-8 could not give the expected text.
    EXPECT_EQ(PagePlain(head + body), c.text);
    // The right text alone would not show that the declaration was accepted as the page's
    // statement of its set; this looks at what the import reported. The phrase is searched for
    // within each message, so unrelated messages don't fail the test, and an empty list passes.
    for (const std::string& m : nrt_test::Messages()) EXPECT_EQ(m.find("declares no character set"), std::string::npos) << m;
    // Single quotes, and a meta that names the set outweighing the declaration.
    EXPECT_EQ(PagePlain("<?xml version='1.0' encoding='" + std::string(c.label) + "'?>" + body), c.text);
    // Here the two statements disagree, and the result shows which one wins: as ISO-8859-2, the
    // first KOI8-R byte FB would be "ű" instead of "Ш". This page writes its own html and head
    // tags, so the body is taken from "<body" onwards, which drops the first html tag and keeps
    // the closing ones. That search must succeed, since substr throws when given npos; anyone who
    // changes the body string has to keep the tag.
    EXPECT_EQ(PagePlain("<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?><html><head><meta charset=\"" +
                        std::string(c.label) + "\"></head>" + body.substr(body.find("<body"))),
              c.text);
  }
}

}  // namespace
}  // namespace import_test
