/*
 * Translates between entity names, character codes and native or symbol-font bytes. kEntityRows is
 * the common source: InitEntityTable puts its names and codes into a hash index for LookupEntity
 * and GetEntityCode, while GetEntityName and EntityForLmbcs read the rows directly and need no
 * such setup. FindNamedReference searches a separate sorted table, and EntityForSymbolChar one
 * table per font. The index, its entry pool and the cached native lengths are file-wide state
 * changed without a lock, so calls that change them must not overlap. Entity names are handled
 * bare, without ampersand or semicolon.
 */
#include "html/entities.h"

#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "html/memory.h"
#include "html/streams.h"

namespace html {

namespace {

// The entities of HTML 4.01 in the order of its three sets (Latin-1, symbols, special), with
// the character in the native character set; nbsp reads as a plain space (32).
const entity_def kEntityRows[] = {
    {"nbsp", 32, ""},
    {"iexcl", 161, "\xad"},
    {"cent", 162, "\xbd"},
    {"pound", 163, "\x9c"},
    {"curren", 164, "\xcf"},
    {"yen", 165, "\xbe"},
    {"brvbar", 166, "\xdd"},
    {"sect", 167, "\xf5"},
    {"uml", 168, "\xf9"},
    {"copy", 169, "\xb8"},
    {"ordf", 170, "\xa6"},
    {"laquo", 171, "\xae"},
    {"not", 172, "\xaa"},
    {"shy", 173, "\xf0"},
    {"reg", 174, "\xa9"},
    {"macr", 175, "\xee"},
    {"deg", 176, "\xf8"},
    {"plusmn", 177, "\xf1"},
    {"sup2", 178, "\xfd"},
    {"sup3", 179, "\xfc"},
    {"acute", 180, "\xef"},
    {"micro", 181, "\xe6"},
    {"para", 182, "\xf4"},
    {"middot", 183, "\xfa"},
    {"cedil", 184, "\xf7"},
    {"sup1", 185, "\xfb"},
    {"ordm", 186, "\xa7"},
    {"raquo", 187, "\xaf"},
    {"frac14", 188, "\xac"},
    {"frac12", 189, "\xab"},
    {"frac34", 190, "\xf3"},
    {"iquest", 191, "\xa8"},
    {"Agrave", 192, "\xb7"},
    {"Aacute", 193, "\xb5"},
    {"Acirc", 194, "\xb6"},
    {"Atilde", 195, "\xc7"},
    {"Auml", 196, "\x8e"},
    {"Aring", 197, "\x8f"},
    {"AElig", 198, "\x92"},
    {"Ccedil", 199, "\x80"},
    {"Egrave", 200, "\xd4"},
    {"Eacute", 201, "\x90"},
    {"Ecirc", 202, "\xd2"},
    {"Euml", 203, "\xd3"},
    {"Igrave", 204, "\xde"},
    {"Iacute", 205, "\xd6"},
    {"Icirc", 206, "\xd7"},
    {"Iuml", 207, "\xd8"},
    {"ETH", 208, "\xd1"},
    {"Ntilde", 209, "\xa5"},
    {"Ograve", 210, "\xe3"},
    {"Oacute", 211, "\xe0"},
    {"Ocirc", 212, "\xe2"},
    {"Otilde", 213, "\xe5"},
    {"Ouml", 214, "\x99"},
    {"times", 215, "\x9e"},
    {"Oslash", 216, "\x9d"},
    {"Ugrave", 217, "\xeb"},
    {"Uacute", 218, "\xe9"},
    {"Ucirc", 219, "\xea"},
    {"Uuml", 220, "\x9a"},
    {"Yacute", 221, "\xed"},
    {"THORN", 222, "\xe8"},
    {"szlig", 223, "\xe1"},
    {"agrave", 224, "\x85"},
    {"aacute", 225, "\xa0"},
    {"acirc", 226, "\x83"},
    {"atilde", 227, "\xc6"},
    {"auml", 228, "\x84"},
    {"aring", 229, "\x86"},
    {"aelig", 230, "\x91"},
    {"ccedil", 231, "\x87"},
    {"egrave", 232, "\x8a"},
    {"eacute", 233, "\x82"},
    {"ecirc", 234, "\x88"},
    {"euml", 235, "\x89"},
    {"igrave", 236, "\x8d"},
    {"iacute", 237, "\xa1"},
    {"icirc", 238, "\x8c"},
    {"iuml", 239, "\x8b"},
    {"eth", 240, "\xd0"},
    {"ntilde", 241, "\xa4"},
    {"ograve", 242, "\x95"},
    {"oacute", 243, "\xa2"},
    {"ocirc", 244, "\x93"},
    {"otilde", 245, "\xe4"},
    {"ouml", 246, "\x94"},
    {"divide", 247, "\xf6"},
    {"oslash", 248, "\x9b"},
    {"ugrave", 249, "\x97"},
    {"uacute", 250, "\xa3"},
    {"ucirc", 251, "\x96"},
    {"uuml", 252, "\x81"},
    {"yacute", 253, "\xec"},
    {"thorn", 254, "\xe7"},
    {"yuml", 255, "\x98"},
    {"fnof", 402, ""},
    {"Alpha", 913, "\x02\xa4"},
    {"Beta", 914, "\x02\xa5"},
    {"Gamma", 915, "\x02\xa6"},
    {"Delta", 916, "\x02\xa7"},
    {"Epsilon", 917, "\x02\xa8"},
    {"Zeta", 918, "\x02\xa9"},
    {"Eta", 919, "\x02\xaa"},
    {"Theta", 920, "\x02\xac"},
    {"Iota", 921, "\x02\xad"},
    {"Kappa", 922, "\x02\xb5"},
    {"Lambda", 923, "\x02\xb6"},
    {"Mu", 924, "\x02\xb7"},
    {"Nu", 925, "\x02\xb8"},
    {"Xi", 926, "\x02\xbd"},
    {"Omicron", 927, "\x02\xbe"},
    {"Pi", 928, "\x02\xc6"},
    {"Rho", 929, "\x02\xc7"},
    {"Sigma", 931, "\x02\xcf"},
    {"Tau", 932, "\x02\xd0"},
    {"Upsilon", 933, "\x02\xd1"},
    {"Phi", 934, "\x02\xd2"},
    {"Chi", 935, "\x02\xd3"},
    {"Psi", 936, "\x02\xd4"},
    {"Omega", 937, "\x02\xd5"},
    {"alpha", 945, "\x02\xd6"},
    {"beta", 946, "\x02\xd7"},
    {"gamma", 947, "\x02\xd8"},
    {"delta", 948, "\x02\xdd"},
    {"epsilon", 949, "\x02\xde"},
    {"zeta", 950, "\x02\xe0"},
    {"eta", 951, "\x02\xe1"},
    {"theta", 952, "\x02\xe2"},
    {"iota", 953, "\x02\xe3"},
    {"kappa", 954, "\x02\xe4"},
    {"lambda", 955, "\x02\xe5"},
    {"mu", 956, "\x02\xe6"},
    {"nu", 957, "\x02\xe7"},
    {"xi", 958, "\x02\xe8"},
    {"omicron", 959, "\x02\xe9"},
    {"pi", 960, "\x02\xea"},
    {"rho", 961, "\x02\xeb"},
    {"sigmaf", 962, "\x02\xed"},
    {"sigma", 963, "\x02\xec"},
    {"tau", 964, "\x02\xee"},
    {"upsilon", 965, "\x02\xf2"},
    {"phi", 966, "\x02\x6d"},
    {"chi", 967, "\x02\xf4"},
    {"psi", 968, "\x02\xf6"},
    {"omega", 969, "\x02\xfa"},
    {"thetasym", 977, "\x14\x03\xd1"},
    {"upsih", 978, "\x14\x03\xd2"},
    {"piv", 982, "\x14\x03\xd6"},
    {"bull", 8226, "\x01\x07"},
    {"hellip", 8230, "\x01\x28"},
    {"prime", 8242, "\x02\x69"},
    {"Prime", 8243, "\x02\x6a"},
    {"oline", 8254, "\x02\x09"},
    {"frasl", 8260, "\x02\x78"},
    {"weierp", 8472, "\x14\x21\x18"},
    {"image", 8465, "\x02\x52"},
    {"real", 8476, "\x02\x53"},
    {"trade", 8482, "\x01\x76"},
    {"alefsym", 8501, "\x02\x51"},
    {"larr", 8592, "\x01\x1b"},
    {"uarr", 8593, "\x01\x18"},
    {"rarr", 8594, "\x01\x1a"},
    {"darr", 8595, "\x01\x19"},
    {"harr", 8596, "\x01\x1d"},
    {"crarr", 8629, "\x14\x21\xb5"},
    {"lArr", 8656, "\x02\x1b"},
    {"uArr", 8657, "\x02\x18"},
    {"rArr", 8658, "\x02\x1a"},
    {"dArr", 8659, "\x02\x19"},
    {"hArr", 8660, "\x02\x1d"},
    {"forall", 8704, "\x02\x66"},
    {"part", 8706, "\x02\x50"},
    {"exist", 8707, "\x02\x67"},
    {"empty", 8709, "\x02\x7d"},
    {"nabla", 8711, "\x02\x41"},
    {"isin", 8712, "\x02\x5c"},
    {"notin", 8713, "\x02\x5d"},
    {"ni", 8715, "\x02\x5b"},
    {"prod", 8719, "\x11\xa2\xb3"},
    {"sum", 8721, "\x10\x87\x94"},
    {"minus", 8722, "\x14\x22\x12"},
    {"lowast", 8727, "\x14\x22\x17"},
    {"radic", 8730, "\x02\x7b"},
    {"prop", 8733, "\x02\x6c"},
    {"infin", 8734, "\x02\x6b"},
    {"ang", 8736, "\x02\x40"},
    {"and", 8743, "\x10\x81\xc8"},
    {"or", 8744, "\x10\x81\xc9"},
    {"cap", 8745, "\x02\x6f"},
    {"cup", 8746, "\x02\x6e"},
    {"int", 8747, "\x02\x65"},
    {"there4", 8756, "\x10\x81\x88"},
    {"sim", 8764, "\x11\xa1\xad"},
    {"cong", 8773, "\x02\x71"},
    {"asymp", 8776, "\x02\x77\xc9"},
    {"ne", 8800, "\x02\x76"},
    {"equiv", 8801, "\x02\x70"},
    {"le", 8804, "\x02\x73"},
    {"ge", 8805, "\x02\x72"},
    {"sub", 8834, "\x02\x7e"},
    {"sup", 8835, "\x02\x7f"},
    {"nsub", 8836, "\x14\x22\x84"},
    {"sube", 8838, "\x02\x5e"},
    {"supe", 8839, "\x02\x5f"},
    {"oplus", 8853, "\x02\x61"},
    {"otimes", 8855, "\x02\x60"},
    {"perp", 8869, "\x10\x81\xdb"},
    {"sdot", 8901, "\x14\x22\xc5"},
    {"lceil", 8968, "\x14\x23\x08"},
    {"rceil", 8969, "\x14\x23\x09"},
    {"lfloor", 8970, "\x14\x23\x0a"},
    {"rfloor", 8971, "\x14\x23\x0b"},
    {"lang", 9001, "\x14\x23\x29"},
    {"rang", 9002, "\x14\x23\x2a"},
    {"loz", 9674, "\x01\x4a"},
    {"spades", 9824, "\x01\x06"},
    {"clubs", 9827, "\x01\x05"},
    {"hearts", 9829, "\x01\x03"},
    {"diams", 9830, "\x01\x04"},
    {"quot", 34, ""},
    {"amp", 38, ""},
    {"lt", 60, ""},
    {"gt", 62, ""},
    {"OElig", 338, "\x01\x40"},
    {"oelig", 339, "\x01\x41"},
    {"Scaron", 352, "\x06\xe6"},
    {"scaron", 353, "\x06\xe7"},
    {"Yuml", 376, "\x01\x42"},
    {"circ", 710, "\x03\x88"},
    {"tilde", 732, "\x03\x98"},
    {"ensp", 8194, "\x14\x20\x02"},
    {"emsp", 8195, "\x14\x20\x03"},
    {"thinsp", 8201, "\x14\x20\x09"},
    {"zwnj", 8204, "\x04\x9d"},
    {"zwj", 8205, "\x04\x9e"},
    {"lrm", 8206, "\x03\xfd"},
    {"rlm", 8207, "\x03\xfe"},
    {"ndash", 8211, "\x01\x29"},
    {"mdash", 8212, "\x01\x2a"},
    {"lsquo", 8216, "\x01\x2b"},
    {"rsquo", 8217, "\x01\x2c"},
    {"sbquo", 8218, "\x01\x37"},
    {"ldquo", 8220, "\x01\x26"},
    {"rdquo", 8221, "\x01\x38"},
    {"bdquo", 8222, "\x01\x36"},
    {"dagger", 8224, "\x01\x70"},
    {"Dagger", 8225, "\x01\x71"},
    {"permil", 8240, "\x02\x7a"},
    {"lsaquo", 8249, "\x01\x2e"},
    {"rsaquo", 8250, "\x01\x2f"},
    {"euro", 8364, "\x14\x20\xac"},
};
// The entry pool and the length cache are sized by kEntityCount, and EntityForLmbcs runs its loop
// to that number, so a row added or removed here has to be matched by the constant. The check
// makes a mismatch fail at compile time instead of leaving rows out or reading past the table.
static_assert(sizeof kEntityRows / sizeof kEntityRows[0] == kEntityCount);

// Byte length of the first native character of each row; 0 until first needed.
uint16_t g_native_length[kEntityCount] = {};

// One name in the hash index. Entries whose names fall into the same bucket form a singly linked
// chain through next, ending in null; they live in g_index_entries and are not allocated one by
// one.
struct IndexEntry {
  IndexEntry* next;
  // Borrowed, not copied: the text must stay alive and unchanged as long as the entry is in the
  // index. The literals of kEntityRows meet this; a caller of InstallEntity with other text has to
  // see to it.
  const char* name;
  // The one field that changes after the entry is linked, when InstallEntity is given the same
  // name again.
  uint32_t code;
};
// Fixed pool for the chains. Slots are handed out in order and are not given back singly; only
// InitEntityTable and FreeEntityTable reclaim them, all at once.
IndexEntry g_index_entries[kEntityCount];
// Number of pool slots in use, and so also the index of the next free one. It must be reset
// together with g_buckets, or chains would lead into slots that are being filled anew.
size_t g_index_used = 0;
// Head of each chain, indexed by HashEntityName; null means that no name has that hash.
IndexEntry* g_buckets[kEntityBuckets] = {};

// Symbol-font tables: the byte of each glyph and its Unicode code point (Wingdings, Wingdings
// 2, Wingdings 3; Webdings shares the third table), and the Symbol font with the entity names
// of HTML 4 where one exists. Each is sorted and ends with a zero character.
constexpr symbol_font_entry kWingdings1[] = {
    {0x21, "", "#x1F589"}, {0x22, "", "#x2702"}, {0x23, "", "#x2701"},
    {0x24, "", "#x1F453"}, {0x25, "", "#x1F56D"}, {0x26, "", "#x1F56E"},
    {0x27, "", "#x1F56F"}, {0x28, "", "#x1F57F"}, {0x29, "", "#x2706"},
    {0x2a, "", "#x1F582"}, {0x2b, "", "#x1F583"}, {0x2c, "", "#x1F4EA"},
    {0x2d, "", "#x1F4EB"}, {0x2e, "", "#x1F4EC"}, {0x2f, "", "#x1F4ED"},
    {0x30, "", "#x1F5C0"}, {0x31, "", "#x1F5C1"}, {0x32, "", "#x1F5CE"},
    {0x33, "", "#x1F5CF"}, {0x34, "", "#x1F5D0"}, {0x35, "", "#x1F5C4"},
    {0x36, "", "#x23F3"}, {0x37, "", "#x1F5AE"}, {0x38, "", "#x1F5B0"},
    {0x39, "", "#x1F5B2"}, {0x3a, "", "#x1F5B3"}, {0x3b, "", "#x1F5B4"},
    {0x3c, "", "#x1F5AB"}, {0x3d, "", "#x1F5AC"}, {0x3e, "", "#x2707"},
    {0x3f, "", "#x270D"}, {0x40, "", "#x1F58E"}, {0x41, "", "#x270C"},
    {0x42, "", "#x1F58F"}, {0x43, "", "#x1F44D"}, {0x44, "", "#x1F44E"},
    {0x45, "", "#x261C"}, {0x46, "", "#x261E"}, {0x47, "", "#x261D"},
    {0x48, "", "#x1F597"}, {0x49, "", "#x1F590"}, {0x4a, "", "#x263A"},
    {0x4b, "", "#x1F610"}, {0x4c, "", "#x2639"}, {0x4d, "", "#x1F4A3"},
    {0x4e, "", "#x1F571"}, {0x4f, "", "#x1F3F3"}, {0x50, "", "#x1F3F1"},
    {0x51, "", "#x2708"}, {0x52, "", "#x263C"}, {0x53, "", "#x1F322"},
    {0x54, "", "#x2744"}, {0x55, "", "#x1F546"}, {0x56, "", "#x271E"},
    {0x57, "", "#x1F548"}, {0x58, "", "#x2720"}, {0x59, "", "#x2721"},
    {0x5a, "", "#x262A"}, {0x5b, "", "#x262F"}, {0x5c, "", "#x1F549"},
    {0x5d, "", "#x2638"}, {0x5e, "", "#x2648"}, {0x5f, "", "#x2649"},
    {0x60, "", "#x264A"}, {0x61, "", "#x264B"}, {0x62, "", "#x264C"},
    {0x63, "", "#x264D"}, {0x64, "", "#x264E"}, {0x65, "", "#x264F"},
    {0x66, "", "#x2650"}, {0x67, "", "#x2651"}, {0x68, "", "#x2652"},
    {0x69, "", "#x2653"}, {0x6a, "", "#x1F670"}, {0x6b, "", "#x1F675"},
    {0x6c, "", "#x26AB"}, {0x6d, "", "#x1F53E"}, {0x6e, "", "#x25FC"},
    {0x6f, "", "#x1F78F"}, {0x70, "", "#x1F790"}, {0x71, "", "#x2751"},
    {0x72, "", "#x2752"}, {0x73, "", "#x1F79F"}, {0x74, "", "#x29EB"},
    {0x75, "", "#x25C6"}, {0x76, "", "#x2756"}, {0x77, "", "#x1F799"},
    {0x79, "", "#x2BB9"}, {0x7a, "", "#x2318"}, {0x7b, "", "#x1F3F5"},
    {0x7c, "", "#x1F3F6"}, {0x7d, "", "#x1F676"}, {0x7e, "", "#x1F677"},
    {0x80, "", "#x1F10B"}, {0x81, "", "#x2780"}, {0x82, "", "#x2781"},
    {0x83, "", "#x2782"}, {0x84, "", "#x2783"}, {0x85, "", "#x2784"},
    {0x86, "", "#x2785"}, {0x87, "", "#x2786"}, {0x88, "", "#x2787"},
    {0x89, "", "#x2788"}, {0x8a, "", "#x2789"}, {0x8b, "", "#x1F10C"},
    {0x8c, "", "#x278A"}, {0x8d, "", "#x278B"}, {0x8e, "", "#x278C"},
    {0x8f, "", "#x278D"}, {0x90, "", "#x278E"}, {0x91, "", "#x278F"},
    {0x92, "", "#x2790"}, {0x93, "", "#x2791"}, {0x94, "", "#x2792"},
    {0x95, "", "#x2793"}, {0x96, "", "#x1F662"}, {0x97, "", "#x1F660"},
    {0x98, "", "#x1F661"}, {0x99, "", "#x1F663"}, {0x9a, "", "#x1F65E"},
    {0x9b, "", "#x1F65C"}, {0x9c, "", "#x1F65D"}, {0x9d, "", "#x1F65F"},
    {0x9e, "", "#x2219"}, {0x9f, "", "#x2022"}, {0xa0, "", "#x2B1D"},
    {0xa1, "", "#x2B58"}, {0xa2, "", "#x1F786"}, {0xa3, "", "#x1F788"},
    {0xa4, "", "#x1F78A"}, {0xa5, "", "#x1F78B"}, {0xa6, "", "#x1F53F"},
    {0xa7, "", "#x25AA"}, {0xa8, "", "#x1F78E"}, {0xa9, "", "#x1F7C1"},
    {0xaa, "", "#x1F7C5"}, {0xab, "", "#x2605"}, {0xac, "", "#x1F7CB"},
    {0xad, "", "#x1F7CF"}, {0xae, "", "#x1F7D3"}, {0xaf, "", "#x1F7D1"},
    {0xb0, "", "#x2BD0"}, {0xb1, "", "#x2316"}, {0xb2, "", "#x2BCE"},
    {0xb3, "", "#x2BCF"}, {0xb4, "", "#x2BD1"}, {0xb5, "", "#x272A"},
    {0xb6, "", "#x2730"}, {0xb7, "", "#x1F550"}, {0xb8, "", "#x1F551"},
    {0xb9, "", "#x1F552"}, {0xba, "", "#x1F553"}, {0xbb, "", "#x1F554"},
    {0xbc, "", "#x1F555"}, {0xbd, "", "#x1F556"}, {0xbe, "", "#x1F557"},
    {0xbf, "", "#x1F558"}, {0xc0, "", "#x1F559"}, {0xc1, "", "#x1F55A"},
    {0xc2, "", "#x1F55B"}, {0xc3, "", "#x2BB0"}, {0xc4, "", "#x2BB1"},
    {0xc5, "", "#x2BB2"}, {0xc6, "", "#x2BB3"}, {0xc7, "", "#x2BB4"},
    {0xc8, "", "#x2BB5"}, {0xc9, "", "#x2BB6"}, {0xca, "", "#x2BB7"},
    {0xcb, "", "#x1F66A"}, {0xcc, "", "#x1F66B"}, {0xcd, "", "#x1F655"},
    {0xce, "", "#x1F654"}, {0xcf, "", "#x1F657"}, {0xd0, "", "#x1F656"},
    {0xd1, "", "#x1F650"}, {0xd2, "", "#x1F651"}, {0xd3, "", "#x1F652"},
    {0xd4, "", "#x1F653"}, {0xd7, "", "#x2B98"}, {0xd8, "", "#x2B9A"},
    {0xd9, "", "#x2B99"}, {0xda, "", "#x2B9B"}, {0xdb, "", "#x2B88"},
    {0xdc, "", "#x2B8A"}, {0xdd, "", "#x2B89"}, {0xde, "", "#x2B8B"},
    {0xdf, "", "#x1F868"}, {0xe0, "", "#x1F86A"}, {0xe1, "", "#x1F869"},
    {0xe2, "", "#x1F86B"}, {0xe3, "", "#x1F86C"}, {0xe4, "", "#x1F86D"},
    {0xe5, "", "#x1F86F"}, {0xe6, "", "#x1F86E"}, {0xe7, "", "#x1F878"},
    {0xe8, "", "#x1F87A"}, {0xe9, "", "#x1F879"}, {0xea, "", "#x1F87B"},
    {0xeb, "", "#x1F87C"}, {0xec, "", "#x1F87D"}, {0xed, "", "#x1F87F"},
    {0xee, "", "#x1F87E"}, {0xef, "", "#x21E6"}, {0xf0, "", "#x21E8"},
    {0xf1, "", "#x21E7"}, {0xf2, "", "#x21E9"}, {0xf3, "", "#x2B04"},
    {0xf4, "", "#x21F3"}, {0xf5, "", "#x2B01"}, {0xf6, "", "#x2B00"},
    {0xf7, "", "#x2B03"}, {0xf8, "", "#x2B02"}, {0xf9, "", "#x1F8AC"},
    {0xfa, "", "#x1F8AD"}, {0xfb, "", "#x1F5F6"}, {0xfc, "", "#x2713"},
    {0xfd, "", "#x1F5F7"}, {0xfe, "", "#x1F5F9"},
    {0, "", ""},
};
// EntityForSymbolChar stops at the first character above the one it wants, so a row out of order
// would never be found. A byte may lack a row, as 0x7f does here between 0x7e and 0x80; the search
// then ends without a match.
constexpr symbol_font_entry kWingdings2[] = {
    {0x21, "", "#x1F58A"}, {0x22, "", "#x1F58B"}, {0x23, "", "#x1F58C"},
    {0x24, "", "#x1F58D"}, {0x25, "", "#x2704"}, {0x26, "", "#x2700"},
    {0x27, "", "#x1F57E"}, {0x28, "", "#x1F57D"}, {0x29, "", "#x1F5C5"},
    {0x2a, "", "#x1F5C6"}, {0x2b, "", "#x1F5C7"}, {0x2c, "", "#x1F5C8"},
    {0x2d, "", "#x1F5C9"}, {0x2e, "", "#x1F5CA"}, {0x2f, "", "#x1F5CB"},
    {0x30, "", "#x1F5CC"}, {0x31, "", "#x1F5CD"}, {0x32, "", "#x1F4CB"},
    {0x33, "", "#x1F5D1"}, {0x34, "", "#x1F5D4"}, {0x35, "", "#x1F5B5"},
    {0x36, "", "#x1F5B6"}, {0x37, "", "#x1F5B7"}, {0x38, "", "#x1F5B8"},
    {0x39, "", "#x1F5AD"}, {0x3a, "", "#x1F5AF"}, {0x3b, "", "#x1F5B1"},
    {0x3c, "", "#x1F592"}, {0x3d, "", "#x1F593"}, {0x3e, "", "#x1F598"},
    {0x3f, "", "#x1F599"}, {0x40, "", "#x1F59A"}, {0x41, "", "#x1F59B"},
    {0x42, "", "#x1F448"}, {0x43, "", "#x1F449"}, {0x44, "", "#x1F59C"},
    {0x45, "", "#x1F59D"}, {0x46, "", "#x1F59E"}, {0x47, "", "#x1F59F"},
    {0x48, "", "#x1F5A0"}, {0x49, "", "#x1F5A1"}, {0x4a, "", "#x1F446"},
    {0x4b, "", "#x1F447"}, {0x4c, "", "#x1F5A2"}, {0x4d, "", "#x1F5A3"},
    {0x4e, "", "#x1F591"}, {0x4f, "", "#x1F5F4"}, {0x50, "", "#x1F5F8"},
    {0x51, "", "#x1F5F5"}, {0x52, "", "#x2611"}, {0x53, "", "#x2BBD"},
    {0x54, "", "#x2612"}, {0x55, "", "#x2BBE"}, {0x56, "", "#x2BBF"},
    {0x57, "", "#x1F6C7"}, {0x58, "", "#x29B8"}, {0x59, "", "#x1F671"},
    {0x5a, "", "#x1F674"}, {0x5b, "", "#x1F672"}, {0x5c, "", "#x1F673"},
    {0x5d, "", "#x203D"}, {0x5e, "", "#x1F679"}, {0x5f, "", "#x1F67A"},
    {0x60, "", "#x1F67B"}, {0x61, "", "#x1F666"}, {0x62, "", "#x1F664"},
    {0x63, "", "#x1F665"}, {0x64, "", "#x1F667"}, {0x65, "", "#x1F65A"},
    {0x66, "", "#x1F658"}, {0x67, "", "#x1F659"}, {0x68, "", "#x1F65B"},
    {0x69, "", "#x24EA"}, {0x6a, "", "#x2460"}, {0x6b, "", "#x2461"},
    {0x6c, "", "#x2462"}, {0x6d, "", "#x2463"}, {0x6e, "", "#x2464"},
    {0x6f, "", "#x2465"}, {0x70, "", "#x2466"}, {0x71, "", "#x2467"},
    {0x72, "", "#x2468"}, {0x73, "", "#x2469"}, {0x74, "", "#x24FF"},
    {0x75, "", "#x2776"}, {0x76, "", "#x2777"}, {0x77, "", "#x2778"},
    {0x78, "", "#x2779"}, {0x79, "", "#x277A"}, {0x7a, "", "#x277B"},
    {0x7b, "", "#x277C"}, {0x7c, "", "#x277D"}, {0x7d, "", "#x277E"},
    {0x7e, "", "#x277F"}, {0x80, "", "#x2609"}, {0x81, "", "#x1F315"},
    {0x82, "", "#x263D"}, {0x83, "", "#x263E"}, {0x84, "", "#x2E3F"},
    {0x85, "", "#x271D"}, {0x86, "", "#x1F547"}, {0x87, "", "#x1F55C"},
    {0x88, "", "#x1F55D"}, {0x89, "", "#x1F55E"}, {0x8a, "", "#x1F55F"},
    {0x8b, "", "#x1F560"}, {0x8c, "", "#x1F561"}, {0x8d, "", "#x1F562"},
    {0x8e, "", "#x1F563"}, {0x8f, "", "#x1F564"}, {0x90, "", "#x1F565"},
    {0x91, "", "#x1F566"}, {0x92, "", "#x1F567"}, {0x93, "", "#x1F668"},
    {0x94, "", "#x1F669"}, {0x95, "", "#x22C5"}, {0x96, "", "#x1F784"},
    {0x97, "", "#x2981"}, {0x98, "", "#x25CF"}, {0x99, "", "#x25CB"},
    {0x9a, "", "#x1F785"}, {0x9b, "", "#x1F787"}, {0x9c, "", "#x1F789"},
    {0x9d, "", "#x2299"}, {0x9e, "", "#x29BF"}, {0x9f, "", "#x1F78C"},
    {0xa0, "", "#x1F78D"}, {0xa1, "", "#x25FE"}, {0xa2, "", "#x25A0"},
    {0xa3, "", "#x25A1"}, {0xa4, "", "#x1F791"}, {0xa5, "", "#x1F792"},
    {0xa6, "", "#x1F793"}, {0xa7, "", "#x1F794"}, {0xa8, "", "#x25A3"},
    {0xa9, "", "#x1F795"}, {0xaa, "", "#x1F796"}, {0xab, "", "#x1F797"},
    {0xac, "", "#x1F798"}, {0xad, "", "#x2B29"}, {0xae, "", "#x2B25"},
    {0xaf, "", "#x25C7"}, {0xb0, "", "#x1F79A"}, {0xb1, "", "#x25C8"},
    {0xb2, "", "#x1F79B"}, {0xb3, "", "#x1F79C"}, {0xb4, "", "#x1F79D"},
    {0xb5, "", "#x1F79E"}, {0xb6, "", "#x2B2A"}, {0xb7, "", "#x2B27"},
    {0xb8, "", "#x25CA"}, {0xb9, "", "#x1F7A0"}, {0xba, "", "#x25D6"},
    {0xbb, "", "#x25D7"}, {0xbc, "", "#x2BCA"}, {0xbd, "", "#x2BCB"},
    {0xbe, "", "#x2BC0"}, {0xbf, "", "#x2BC1"}, {0xc0, "", "#x2B1F"},
    {0xc1, "", "#x2BC2"}, {0xc2, "", "#x2B23"}, {0xc3, "", "#x2B22"},
    {0xc4, "", "#x2BC3"}, {0xc5, "", "#x2BC4"}, {0xc6, "", "#x1F7A1"},
    {0xc7, "", "#x1F7A2"}, {0xc8, "", "#x1F7A3"}, {0xc9, "", "#x1F7A4"},
    {0xca, "", "#x1F7A5"}, {0xcb, "", "#x1F7A6"}, {0xcc, "", "#x1F7A7"},
    {0xcd, "", "#x1F7A8"}, {0xce, "", "#x1F7A9"}, {0xcf, "", "#x1F7AA"},
    {0xd0, "", "#x1F7AB"}, {0xd1, "", "#x1F7AC"}, {0xd2, "", "#x1F7AD"},
    {0xd3, "", "#x1F7AE"}, {0xd4, "", "#x1F7AF"}, {0xd5, "", "#x1F7B0"},
    {0xd6, "", "#x1F7B1"}, {0xd7, "", "#x1F7B2"}, {0xd8, "", "#x1F7B3"},
    {0xd9, "", "#x1F7B4"}, {0xda, "", "#x1F7B5"}, {0xdb, "", "#x1F7B6"},
    {0xdc, "", "#x1F7B7"}, {0xdd, "", "#x1F7B8"}, {0xde, "", "#x1F7B9"},
    {0xdf, "", "#x1F7BA"}, {0xe0, "", "#x1F7BB"}, {0xe1, "", "#x1F7BC"},
    {0xe2, "", "#x1F7BD"}, {0xe3, "", "#x1F7BE"}, {0xe4, "", "#x1F7BF"},
    {0xe5, "", "#x1F7C0"}, {0xe6, "", "#x1F7C2"}, {0xe7, "", "#x1F7C4"},
    {0xe8, "", "#x1F7C6"}, {0xe9, "", "#x1F7C9"}, {0xea, "", "#x1F7CA"},
    {0xeb, "", "#x2736"}, {0xec, "", "#x1F7CC"}, {0xed, "", "#x1F7CE"},
    {0xee, "", "#x1F7D0"}, {0xef, "", "#x1F7D2"}, {0xf0, "", "#x2739"},
    {0xf1, "", "#x1F7C3"}, {0xf2, "", "#x1F7C7"}, {0xf3, "", "#x272F"},
    {0xf4, "", "#x1F7CD"}, {0xf5, "", "#x1F7D4"}, {0xf6, "", "#x2BCC"},
    {0xf7, "", "#x2BCD"}, {0xf8, "", "#x203B"}, {0xf9, "", "#x2042"},
    {0, "", ""},
};
// Serves fonts 3 and 4 in SymbolTable, so a change to a row affects both. The same rules hold as
// for the other tables: ascending characters, and the zero row at the end that stops the search.
constexpr symbol_font_entry kWingdings3[] = {
    {0x21, "", "#x2B60"}, {0x22, "", "#x2B62"}, {0x23, "", "#x2B61"},
    {0x24, "", "#x2B63"}, {0x25, "", "#x2B66"}, {0x26, "", "#x2B67"},
    {0x27, "", "#x2B69"}, {0x28, "", "#x2B68"}, {0x29, "", "#x2B70"},
    {0x2a, "", "#x2B72"}, {0x2b, "", "#x2B71"}, {0x2c, "", "#x2B73"},
    {0x2d, "", "#x2B76"}, {0x2e, "", "#x2B78"}, {0x2f, "", "#x2B7B"},
    {0x30, "", "#x2B7D"}, {0x31, "", "#x2B64"}, {0x32, "", "#x2B65"},
    {0x33, "", "#x2B6A"}, {0x34, "", "#x2B6C"}, {0x35, "", "#x2B6B"},
    {0x36, "", "#x2B6D"}, {0x37, "", "#x2B4D"}, {0x38, "", "#x2BA0"},
    {0x39, "", "#x2BA1"}, {0x3a, "", "#x2BA2"}, {0x3b, "", "#x2BA3"},
    {0x3c, "", "#x2BA4"}, {0x3d, "", "#x2BA5"}, {0x3e, "", "#x2BA6"},
    {0x3f, "", "#x2BA7"}, {0x40, "", "#x2B90"}, {0x41, "", "#x2B91"},
    {0x42, "", "#x2B92"}, {0x43, "", "#x2B93"}, {0x44, "", "#x2B80"},
    {0x45, "", "#x2B83"}, {0x46, "", "#x2B7E"}, {0x47, "", "#x2B7F"},
    {0x48, "", "#x2B84"}, {0x49, "", "#x2B86"}, {0x4a, "", "#x2B85"},
    {0x4b, "", "#x2B87"}, {0x4c, "", "#x2B8F"}, {0x4d, "", "#x2B8D"},
    {0x4e, "", "#x2B8E"}, {0x4f, "", "#x2B8C"}, {0x50, "", "#x2B6E"},
    {0x51, "", "#x2B6F"}, {0x52, "", "#x238B"}, {0x53, "", "#x2324"},
    {0x54, "", "#x2303"}, {0x55, "", "#x2325"}, {0x56, "", "#x2423"},
    {0x57, "", "#x237D"}, {0x58, "", "#x21EA"}, {0x59, "", "#x2BB8"},
    {0x5a, "", "#x1F8A0"}, {0x5b, "", "#x1F8A1"}, {0x5c, "", "#x1F8A2"},
    {0x5d, "", "#x1F8A3"}, {0x5e, "", "#x1F8A4"}, {0x5f, "", "#x1F8A5"},
    {0x60, "", "#x1F8A6"}, {0x61, "", "#x1F8A7"}, {0x62, "", "#x1F8A8"},
    {0x63, "", "#x1F8A9"}, {0x64, "", "#x1F8AA"}, {0x65, "", "#x1F8AB"},
    {0x66, "", "#x1F850"}, {0x67, "", "#x1F852"}, {0x68, "", "#x1F851"},
    {0x69, "", "#x1F853"}, {0x6a, "", "#x1F854"}, {0x6b, "", "#x1F855"},
    {0x6c, "", "#x1F857"}, {0x6d, "", "#x1F856"}, {0x6e, "", "#x1F858"},
    {0x6f, "", "#x1F859"}, {0x70, "", "#x25B2"}, {0x71, "", "#x25BC"},
    {0x72, "", "#x25B3"}, {0x73, "", "#x25BD"}, {0x74, "", "#x25C0"},
    {0x75, "", "#x25B6"}, {0x76, "", "#x25C1"}, {0x77, "", "#x25B7"},
    {0x78, "", "#x25E3"}, {0x79, "", "#x25E2"}, {0x7a, "", "#x25E4"},
    {0x7b, "", "#x25E5"}, {0x7c, "", "#x1F780"}, {0x7d, "", "#x1F782"},
    {0x7e, "", "#x1F781"}, {0x80, "", "#x1F783"}, {0x81, "", "#x2BC5"},
    {0x82, "", "#x2BC6"}, {0x83, "", "#x2BC7"}, {0x84, "", "#x2BC8"},
    {0x85, "", "#x2B9C"}, {0x86, "", "#x2B9E"}, {0x87, "", "#x2B9D"},
    {0x88, "", "#x2B9F"}, {0x89, "", "#x1F810"}, {0x8a, "", "#x1F812"},
    {0x8b, "", "#x1F811"}, {0x8c, "", "#x1F813"}, {0x8d, "", "#x1F814"},
    {0x8e, "", "#x1F816"}, {0x8f, "", "#x1F815"}, {0x90, "", "#x1F817"},
    {0x91, "", "#x1F818"}, {0x92, "", "#x1F81A"}, {0x93, "", "#x1F819"},
    {0x94, "", "#x1F81B"}, {0x95, "", "#x1F81C"}, {0x96, "", "#x1F81E"},
    {0x97, "", "#x1F81D"}, {0x98, "", "#x1F81F"}, {0x99, "", "#x1F800"},
    {0x9a, "", "#x1F802"}, {0x9b, "", "#x1F801"}, {0x9c, "", "#x1F803"},
    {0x9d, "", "#x1F804"}, {0x9e, "", "#x1F806"}, {0x9f, "", "#x1F805"},
    {0xa0, "", "#x1F807"}, {0xa1, "", "#x1F808"}, {0xa2, "", "#x1F80A"},
    {0xa3, "", "#x1F809"}, {0xa4, "", "#x1F80B"}, {0xa5, "", "#x1F820"},
    {0xa6, "", "#x1F822"}, {0xa7, "", "#x1F824"}, {0xa8, "", "#x1F826"},
    {0xa9, "", "#x1F828"}, {0xaa, "", "#x1F82A"}, {0xab, "", "#x1F82C"},
    {0xac, "", "#x1F89C"}, {0xad, "", "#x1F89D"}, {0xae, "", "#x1F89E"},
    {0xaf, "", "#x1F89F"}, {0xb0, "", "#x1F82E"}, {0xb1, "", "#x1F830"},
    {0xb2, "", "#x1F832"}, {0xb3, "", "#x1F834"}, {0xb4, "", "#x1F836"},
    {0xb5, "", "#x1F838"}, {0xb6, "", "#x1F83A"}, {0xb7, "", "#x1F839"},
    {0xb8, "", "#x1F83B"}, {0xb9, "", "#x1F898"}, {0xba, "", "#x1F89A"},
    {0xbb, "", "#x1F899"}, {0xbc, "", "#x1F89B"}, {0xbd, "", "#x1F83C"},
    {0xbe, "", "#x1F83E"}, {0xbf, "", "#x1F83D"}, {0xc0, "", "#x1F83F"},
    {0xc1, "", "#x1F840"}, {0xc2, "", "#x1F842"}, {0xc3, "", "#x1F841"},
    {0xc4, "", "#x1F843"}, {0xc5, "", "#x1F844"}, {0xc6, "", "#x1F846"},
    {0xc7, "", "#x1F845"}, {0xc8, "", "#x1F847"}, {0xc9, "", "#x2BA8"},
    {0xca, "", "#x2BA9"}, {0xcb, "", "#x2BAA"}, {0xcc, "", "#x2BAB"},
    {0xcd, "", "#x2BAC"}, {0xce, "", "#x2BAD"}, {0xcf, "", "#x2BAE"},
    {0xd0, "", "#x2BAF"}, {0xd1, "", "#x1F860"}, {0xd2, "", "#x1F862"},
    {0xd3, "", "#x1F861"}, {0xd4, "", "#x1F863"}, {0xd5, "", "#x1F864"},
    {0xd6, "", "#x1F865"}, {0xd7, "", "#x1F867"}, {0xd8, "", "#x1F866"},
    {0xd9, "", "#x1F870"}, {0xda, "", "#x1F872"}, {0xdb, "", "#x1F871"},
    {0xdc, "", "#x1F873"}, {0xdd, "", "#x1F874"}, {0xde, "", "#x1F875"},
    {0xdf, "", "#x1F877"}, {0xe0, "", "#x1F876"}, {0xe1, "", "#x1F880"},
    {0xe2, "", "#x1F882"}, {0xe3, "", "#x1F881"}, {0xe4, "", "#x1F883"},
    {0xe5, "", "#x1F884"}, {0xe6, "", "#x1F885"}, {0xe7, "", "#x1F887"},
    {0xe8, "", "#x1F886"}, {0xe9, "", "#x1F890"}, {0xea, "", "#x1F892"},
    {0xeb, "", "#x1F891"}, {0xec, "", "#x1F893"}, {0xed, "", "#x1F894"},
    {0xee, "", "#x1F896"}, {0xef, "", "#x1F895"}, {0xf0, "", "#x1F897"},
    {0, "", ""},
};
// The numeric forms are decimal here and hexadecimal in the other three tables; both follow the
// "#" notation of character references. The digits 0x30 to 0x39 have no rows, so a lookup of one
// of them gives null.
constexpr symbol_font_entry kSymbol[] = {
    {0x22, "forall", "#8704"}, {0x24, "exist", "#8707"}, {0x27, "", "#8717"},
    {0x2a, "lowast", "#8727"}, {0x2d, "minus", "#8722"}, {0x40, "cong", "#8773"},
    {0x41, "Alpha", "#913"}, {0x42, "Beta", "#914"}, {0x43, "Chi", "#935"}, {0x44, "Delta", "#916"},
    {0x45, "Epsilon", "#917"}, {0x46, "Phi", "#934"}, {0x47, "Gamma", "#915"},
    {0x48, "Eta", "#919"}, {0x49, "Iota", "#921"}, {0x4a, "thetasym", "#977"},
    {0x4b, "Kappa", "#922"}, {0x4c, "Lambda", "#923"}, {0x4d, "Mu", "#924"}, {0x4e, "Nu", "#925"},
    {0x4f, "Omicron", "#927"}, {0x50, "Pi", "#928"}, {0x51, "Theta", "#920"}, {0x52, "Rho", "#929"},
    {0x53, "Sigma", "#931"}, {0x54, "Tau", "#932"}, {0x55, "Upsilon", "#933"},
    {0x56, "sigmaf", "#962"}, {0x57, "Omega", "#937"}, {0x58, "Xi", "#926"}, {0x59, "Psi", "#936"},
    {0x5a, "Zeta", "#918"}, {0x5c, "there4", "#8756"}, {0x5e, "perp", "#8869"},
    {0x60, "oline", "#8254"}, {0x61, "alpha", "#945"}, {0x62, "beta", "#946"},
    {0x63, "chi", "#967"}, {0x64, "delta", "#948"}, {0x65, "epsilon", "#949"},
    {0x66, "phi", "#966"}, {0x67, "gamma", "#947"}, {0x68, "eta", "#951"}, {0x69, "iota", "#953"},
    {0x6a, "", "#981"}, {0x6b, "kappa", "#954"}, {0x6c, "lambda", "#955"},
    {0x6d, "mu", "#956"}, {0x6e, "nu", "#957"}, {0x6f, "omicron", "#959"}, {0x70, "pi", "#960"},
    {0x71, "theta", "#952"}, {0x72, "rho", "#961"}, {0x73, "sigma", "#963"}, {0x74, "tau", "#964"},
    {0x75, "upsilon", "#965"}, {0x76, "piv", "#982"}, {0x77, "omega", "#969"}, {0x78, "xi", "#958"},
    {0x79, "psi", "#968"}, {0x7a, "zeta", "#950"}, {0x7e, "sim", "#8764"}, {0xa0, "euro", "#8364"},
    {0xa1, "upsih", "#978"}, {0xa2, "prime", "#8242"}, {0xa3, "le", "#8804"},
    {0xa4, "frasl", "#8260"}, {0xa5, "infin", "#8734"}, {0xa6, "fnof", "#402"},
    {0xa7, "clubs", "#9827"}, {0xa8, "diams", "#9830"}, {0xa9, "hearts", "#9829"},
    {0xaa, "spades", "#9824"}, {0xab, "harr", "#8596"}, {0xac, "larr", "#8592"},
    {0xad, "uarr", "#8593"}, {0xae, "rarr", "#8594"}, {0xaf, "darr", "#8595"},
    {0xb0, "deg", "#176"}, {0xb1, "plusmn", "#177"}, {0xb2, "Prime", "#8243"},
    {0xb3, "ge", "#8805"}, {0xb4, "times", "#215"}, {0xb5, "prop", "#8733"},
    {0xb6, "part", "#8706"}, {0xb7, "bull", "#8226"}, {0xb8, "divide", "#247"},
    {0xb9, "ne", "#8800"}, {0xba, "equiv", "#8801"}, {0xbb, "asymp", "#8776"},
    {0xbc, "hellip", "#8230"}, {0xbd, "", "#9168"}, {0xbe, "", "#9135"},
    {0xbf, "crarr", "#8629"}, {0xc0, "alefsym", "#8501"}, {0xc1, "image", "#8465"},
    {0xc2, "real", "#8476"}, {0xc3, "weierp", "#8472"}, {0xc4, "otimes", "#8855"},
    {0xc5, "oplus", "#8853"}, {0xc6, "empty", "#8709"}, {0xc7, "cap", "#8745"},
    {0xc8, "cup", "#8746"}, {0xc9, "sup", "#8835"}, {0xca, "supe", "#8839"},
    {0xcb, "nsub", "#8836"}, {0xcc, "sub", "#8834"}, {0xcd, "sube", "#8838"},
    {0xce, "isin", "#8712"}, {0xcf, "notin", "#8713"}, {0xd0, "ang", "#8736"},
    {0xd1, "nabla", "#8711"}, {0xd2, "reg", "#174"}, {0xd3, "copy", "#169"},
    {0xd4, "trade", "#8482"}, {0xd5, "prod", "#8719"}, {0xd6, "radic", "#8730"},
    {0xd7, "sdot", "#8901"}, {0xd8, "not", "#172"}, {0xd9, "and", "#8743"}, {0xda, "or", "#8744"},
    {0xdb, "hArr", "#8660"}, {0xdc, "lArr", "#8656"}, {0xdd, "uArr", "#8657"},
    {0xde, "rArr", "#8658"}, {0xdf, "dArr", "#8659"}, {0xe0, "loz", "#9674"},
    {0xe1, "lang", "#9001"}, {0xe5, "sum", "#8721"}, {0xe6, "", "#9115"},
    {0xe7, "", "#9116"}, {0xe8, "", "#9117"}, {0xe9, "", "#9121"},
    {0xea, "", "#9122"}, {0xeb, "", "#9123"}, {0xec, "", "#9127"},
    {0xed, "", "#9128"}, {0xee, "", "#9129"}, {0xef, "", "#9130"},
    {0xf1, "rang", "#9002"}, {0xf2, "int", "#8747"}, {0xf3, "", "#8992"},
    {0xf4, "", "#9134"}, {0xf5, "", "#8993"}, {0xf6, "", "#9118"},
    {0xf7, "", "#9119"}, {0xf8, "", "#9120"}, {0xf9, "", "#9124"},
    {0xfa, "", "#9125"}, {0xfb, "", "#9126"}, {0xfc, "", "#9131"},
    {0xfd, "", "#9132"}, {0xfe, "", "#9133"},
    {0, "", ""},
};

// Maps the font number to its table. Any number outside 1 to 5 gives null, which
// EntityForSymbolChar takes to mean that the font is not a symbol font it can translate.
const symbol_font_entry* SymbolTable(int font) {
  switch (font) {
    case 1: return kWingdings1;
    case 2: return kWingdings2;
    case 3:
    case 4: return kWingdings3;
    case 5: return kSymbol;
    default: return nullptr;
  }
}

}  // namespace

// Points to the first of kEntityCount rows. No row marks the end, so a caller has to count. The
// codes are those of the table, not those that InstallEntity may have changed in the index.
const entity_def* EntityRows() { return kEntityRows; }

// The result is used directly as an index into g_buckets, which is why the number of buckets is
// passed along. Installing and looking up both come through here; if they hashed differently,
// installed names could not be found.
uint32_t HashEntityName(const char* name) { return HashDictionaryName(name, kEntityBuckets); }

// Must run before LookupEntity can find a name. It can be called again: it empties the index first
// and then fills the pool from slot 0, which also undoes codes changed by InstallEntity.
void InitEntityTable() {
  // The heads have to be cleared along with the counter. Left in place, they would lead
  // InstallEntity through entries from the previous filling, which it would update instead of
  // taking new slots.
  for (auto& b : g_buckets) b = nullptr;
  g_index_used = 0;
  for (const entity_def& e : kEntityRows) InstallEntity(e.name, e.code);
}

// There is no heap memory to release, so emptying the index is enough. Afterwards named references
// give 0 in LookupEntity and GetEntityCode until InitEntityTable runs again; GetEntityName and
// EntityForLmbcs go on working, since they read the rows.
void FreeEntityTable() {
  for (auto& b : g_buckets) b = nullptr;
  g_index_used = 0;
}

// Adds a name to the index or gives a known name a new code. Nothing is reported when a new name
// finds the pool full, which is the case once InitEntityTable has installed a distinct name from
// each row.
void InstallEntity(const char* name, uint32_t code) {
  uint32_t h = HashEntityName(name);
  // The search for the name comes before the test for a free slot, so a known name can still be
  // given another code when the pool is full. It also keeps a name from being entered twice.
  for (IndexEntry* e = g_buckets[h]; e; e = e->next)
    if (std::strcmp(e->name, name) == 0) {
      // Changes the index only: kEntityRows and the reverse map in GetEntityName keep the old
      // code, so the two directions can differ after this.
      e->code = code;
      return;
    }
  if (g_index_used >= kEntityCount) return;  // the index holds the table's names only
  // Takes the slot and advances the counter in one step; the test above guarantees that the slot
  // lies within the pool.
  IndexEntry* e = &g_index_entries[g_index_used++];
  *e = IndexEntry{g_buckets[h], name, code};
  // The new entry becomes the head of the chain. This must follow the assignment above, which
  // saved the old head in next; the other way round the entry would point to itself and the rest
  // of the chain would be lost.
  g_buckets[h] = e;
}

// Compares whole names with regard to case: "Alpha" gives 913 and "alpha" 945. The name has to be
// bare, so "amp;" is not found. The result 0 can stand for an unknown name because no row has that
// code.
uint32_t LookupEntity(const char* name) {
  for (IndexEntry* e = g_buckets[HashEntityName(name)]; e; e = e->next)
    if (std::strcmp(e->name, name) == 0) return e->code;
  return 0;
}

// Decodes a reference that starts with an ampersand. A name must fill the rest of the string, so
// "&amp" gives 38 but "&amp;" gives 0; a number ends at the first character that is no digit, so
// "&#65" and "&#65;" both give 65. The result 0 means that nothing was named. A surrogate comes
// back unchanged, and a number past U+10FFFF as 0x110000, which is no character.
uint32_t GetEntityCode(const char* text) {
  // The null test has to come first, as the second test reads the string. An empty string fails on
  // its terminator and is never read further.
  if (!text || text[0] != '&') return 0;
  // Names go through the index, so a code changed by InstallEntity is seen here, and no name is
  // found before InitEntityTable has run.
  if (text[1] != '#') return LookupEntity(text + 1);
  // Numeric: saturate so that huge numbers stay out of the valid range instead of wrapping.
  constexpr uint32_t kCeiling = 0x110000;
  uint32_t code = 0;
  // Needed because code alone cannot tell "&#0", which has a digit and becomes U+FFFD, from "&#",
  // which has none and gives 0.
  size_t digits = 0;
  if (text[2] == 'x' || text[2] == 'X') {
    // The loop has no condition of its own; the break on the first character that is no
    // hexadecimal digit ends it, and the terminating zero is such a character. Each pass that goes
    // on counts one digit.
    for (const char* p = text + 3;; ++p, ++digits) {
      int d;
      if (*p >= '0' && *p <= '9') d = *p - '0';
      else if (*p >= 'a' && *p <= 'f') d = *p - 'a' + 10;
      else if (*p >= 'A' && *p <= 'F') d = *p - 'A' + 10;
      else break;
      // Below the ceiling the product cannot overflow: at most 0x10FFFF * 16 + 15, which is
      // 0x10FFFFF. The test looks at the value before this digit, so the last digit may still
      // carry it past the ceiling; the final return cuts that off.
      code = code >= kCeiling ? kCeiling : code * 16 + static_cast<uint32_t>(d);
    }
  } else {
    // For "&#150;" code becomes 1, 15 and 150 with three digits, and the semicolon ends the loop.
    // The 150 is 0x96 and so goes on to the Windows-1252 mapping below.
    for (const char* p = text + 2; *p >= '0' && *p <= '9'; ++p, ++digits)
      code = code >= kCeiling ? kCeiling : code * 10 + static_cast<uint32_t>(*p - '0');
  }
  // With digits the reference names a character even when it is zero: browsers read U+FFFD
  // there, as for a surrogate or a number past U+10FFFF. Without digits it names nothing.
  if (digits > 0 && code == 0) return 0xFFFD;
  if (code >= 0x80 && code <= 0x9F) {
    // Pages written in Windows-1252 name its characters by their bytes (&#150; for a dash);
    // the C1 controls there would be no text.
    const uint32_t mapped = Windows1252Char(static_cast<int>(code));
    // A result of 0 from the mapping means that the byte has no character there; the replacement
    // character is returned so that the caller does not take the reference for one that names
    // nothing.
    return mapped ? mapped : 0xFFFD;
  }
  // Catches a number that passed the ceiling with its last digit: "&#x110001" holds 0x11000 after
  // five digits and 0x110001 after six, and is returned as 0x110000.
  return code > kCeiling ? kCeiling : code;
}

// Binary search in kNamedReferences, which must be sorted by the bytes of the names. The name is
// given with its length and needs no terminator, so a caller can pass a piece of a longer text.
// Returns null when no row has exactly this name. The hash index plays no part, so this works
// without InitEntityTable.
const named_reference* FindNamedReference(const char* name, size_t length) {
  // A name longer than the longest in the table cannot match, so it is turned away before the
  // search; null and empty names end here too.
  if (!name || length == 0 || length > kLongestReferenceName) return nullptr;
  const std::string_view wanted(name, length);
  // The row sought, if there is one, lies in the half-open range from low up to but not including
  // high. An empty range ends the search.
  size_t low = 0, high = kNamedReferenceCount;
  while (low < high) {
    // Written as an offset from low so that the sum cannot overflow. With low 4 and high 9 it
    // gives 6, which is always below high, so the row exists.
    const size_t mid = low + (high - low) / 2;
    const named_reference& r = kNamedReferences[mid];
    // The names lie together in one block of characters, and a row gives the offset and length of
    // its own. The comparison goes by unsigned byte and puts a shorter name before a longer one
    // that begins with it, "not" before "notin"; the table must follow the same order.
    const int order = std::string_view(kNamedReferenceNames + r.name, r.length).compare(wanted);
    if (order == 0) return &r;
    // The row at mid has been ruled out. Moving low past it, or high down onto it, shrinks the
    // range on each pass, so the loop must end.
    if (order < 0)
      low = mid + 1;
    else
      high = mid;
  }
  return nullptr;
}

// The reverse of the table: from a code to its name, or null if no row has the code. Since nbsp is
// listed with 32, the code 32 gives "nbsp" and 160 gives null. The returned pointer refers to a
// literal and must not be freed.
const char* GetEntityName(uint32_t code) {
  // Built on the first call and kept from then on; the language guarantees that a static local is
  // initialised once even if several threads arrive together. The source is kEntityRows, so codes
  // changed through InstallEntity do not show here.
  static const std::unordered_map<uint32_t, const char*> byCode = [] {
    std::unordered_map<uint32_t, const char*> m;
    for (const entity_def& e : kEntityRows) m.emplace(e.code, e.name);  // first row wins
    return m;
  }();
  auto it = byCode.find(code);
  return it == byCode.end() ? nullptr : it->second;
}

// Finds the entity for one native character given as length bytes. The name is returned, and the
// numeric form goes to out if the caller supplies a buffer: the bytes 0x01 0x07 return "bull" and
// write "#8226". Without a match the result is null and out holds an empty string. The rows are
// tried in table order and the first match wins.
const char* EntityForLmbcs(NLS_PINFO info, const uint8_t* bytes, size_t length, char* out,
                           size_t outSize) {
  // Done before any return, so that a caller who reads out after a failure finds an empty string
  // and not old contents.
  if (out && outSize) out[0] = '\0';
  if (!bytes || length == 0) return nullptr;
  const entity_def* winner = nullptr;
  for (size_t i = 0; i < kEntityCount && !winner; ++i) {
    const entity_def& e = kEntityRows[i];
    // A row without native bytes has nothing to compare. Skipping it also makes sure that the
    // length stored below, at least 1, does not exceed the bytes of the row.
    if (!e.native[0]) continue;
    // Zero means not yet measured, so the NLS call is made once per row. The length is kept by row
    // alone: the info of the call that first reaches a row decides it for later calls too. Rows
    // behind a match stay unmeasured until a search gets that far.
    if (g_native_length[i] == 0) {
      DWORD n = 0;
      if (NLS_string_bytes(reinterpret_cast<const BYTE*>(e.native), 1, &n, info) != 0 || n == 0 ||
          n > std::strlen(e.native))
        n = 1;
      g_native_length[i] = static_cast<uint16_t>(n);
    }
    // The lengths are compared first. They also bound memcmp: length equals the stored length,
    // which never exceeds the native text, so the comparison stays inside the row.
    if (g_native_length[i] == length && std::memcmp(e.native, bytes, length) == 0) winner = &e;
  }
  // Second attempt for a lone byte: it is matched against rows whose native text is 0x01 followed
  // by that byte. The byte 0x07 alone thus finds "bull" as the pair 0x01 0x07 would. The first
  // pass has precedence, so a row that is itself this one byte is preferred.
  if (!winner && length == 1) {
    for (const entity_def& e : kEntityRows)
      if (std::strlen(e.native) == 2 && static_cast<uint8_t>(e.native[0]) == 0x01 &&
          static_cast<uint8_t>(e.native[1]) == bytes[0]) {
        winner = &e;
        // Stops at the first such row, which keeps table order decisive here as in the first pass.
        break;
      }
  }
  if (!winner) return nullptr;
  // The output has the form "#8226", and the caller adds what surrounds it. snprintf cuts the text
  // to outSize and still ends it with a zero, so a short buffer gives a shortened number without
  // any notice.
  if (out && outSize && winner->code) std::snprintf(out, outSize, "#%u", winner->code);
  // This is the row's own text, not a copy in out, so it stays valid after the caller's buffer is
  // gone.
  return winner->name;
}

// Translates a byte of a symbol font to the text of a reference. For font 5 and character 0x22 it
// returns "forall" if named is set and "#8704" if not; a row that has no name gives its number in
// either case. The result points into a constant table and is not to be freed.
const char* EntityForSymbolChar(int character, int font, bool named) {
  const symbol_font_entry* t = SymbolTable(font);
  // An unknown font ends here, so even the space gets no name: the rule for it at the end applies
  // to fonts 1 to 5 only.
  if (!t) return nullptr;
  // Ends at the zero row or at the first character above the one sought, relying on the ascending
  // order. For 0x23 in font 5 it passes 0x22, stops at 0x24 and finds nothing. Zero and negative
  // characters stop at the first row.
  for (; t->character && t->character <= character; ++t)
    if (t->character == character) return (named && t->named[0]) ? t->named : t->numeric;
  // No table has a row for the space; asked for a name, it is a hard space.
  return (named && character == ' ') ? "nbsp" : nullptr;
}

}  // namespace html
