/*
 * Holds the option set and warning totals of the current conversion, builds and frees the lookup
 * tables behind it, and classifies ASCII characters. InitHtmlParser(1) builds the tables,
 * InitHtmlParser(0) resets run state, SetParserOption writes text settings into the global
 * options, and AdjustParserOptions then settles the settings that imply others. FreeHtmlParser
 * ends a run, and a live KeepDictionaries scope can make it leave the tables standing for the next
 * one. The flag g_initialized ties these together: it is true only while the tables are built.
 * Everything is plain global state, so the calls must not overlap.
 */
#include "html/options.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>

#include "html/attributes.h"
#include "html/entities.h"
#include "html/memory.h"
#include "html/tags.h"
#include "platform/status.h"

namespace html {

ParserOptions options;
uint32_t total_warnings = 0;
uint32_t total_errors = 0;

namespace {

bool g_initialized = false;

// Each class is its own bit, so one character can carry several: 'a' is letter, namechar and
// lower, 2 + 4 + 32 = 38. The highest bit is 64, which still fits the uint8_t entries of
// ClassTable.
enum : uint8_t {
  cls_digit = 1,
  cls_letter = 2,
  cls_namechar = 4,
  cls_white = 8,
  cls_newline = 16,
  cls_lower = 32,
  cls_upper = 64,
};

// Built by the compiler, so the character tests work before InitHtmlParser has run. Entries start
// at zero, which means a character not named here belongs to no class.
struct ClassTable {
  uint8_t bits[128];
  constexpr ClassTable() : bits{} {
    for (int c = '0'; c <= '9'; ++c) bits[c] |= cls_digit | cls_namechar;
    for (int c = 'a'; c <= 'z'; ++c) bits[c] |= cls_letter | cls_namechar | cls_lower;
    for (int c = 'A'; c <= 'Z'; ++c) bits[c] |= cls_letter | cls_namechar | cls_upper;
    bits[static_cast<int>('-')] |= cls_namechar;
    bits[static_cast<int>('.')] |= cls_namechar;
    bits[static_cast<int>(':')] |= cls_namechar;
    bits[static_cast<int>('_')] |= cls_namechar;
    // Space and tab are white but not newline, while '\r', '\n' and '\f' are both. A test for
    // IsWhiteChar therefore also accepts line ends.
    bits[static_cast<int>(' ')] |= cls_white;
    bits[static_cast<int>('\t')] |= cls_white;
    bits[static_cast<int>('\r')] |= cls_white | cls_newline;
    bits[static_cast<int>('\n')] |= cls_white | cls_newline;
    bits[static_cast<int>('\f')] |= cls_white | cls_newline;
  }
};
constexpr ClassTable kClasses;

// The range test has to come before the index: it turns away negative values, such as an
// end-of-input -1, and all codes from 128 up, which would read outside the table.
inline bool Has(int c, uint8_t bit) { return c >= 0 && c < 128 && (kClasses.bits[c] & bit); }

}  // namespace

bool IsDigitChar(int c) { return Has(c, cls_digit); }
bool IsLetterChar(int c) { return Has(c, cls_letter); }
bool IsNameChar(int c) { return Has(c, cls_namechar); }
bool IsWhiteChar(int c) { return Has(c, cls_white); }
bool IsNewlineChar(int c) { return Has(c, cls_newline); }
bool IsLowerChar(int c) { return Has(c, cls_lower); }
bool IsUpperChar(int c) { return Has(c, cls_upper); }
// Shifts by 32 for ASCII capitals only, 'A' 65 to 'a' 97. Accented letters and other codes above
// 127 come back unchanged.
int ToLowerChar(int c) { return IsUpperChar(c) ? c + ('a' - 'A') : c; }
int ToUpperChar(int c) { return IsLowerChar(c) ? c - ('a' - 'A') : c; }
// XML names are case-sensitive, so with input_xml set the character is returned as it is, whatever
// upper asks for.
int FoldCharCase(int c, bool upper) {
  if (options.input_xml) return c;
  return upper ? ToUpperChar(c) : ToLowerChar(c);
}

void InitHtmlParser(int build) {
  if (build) {
    // Makes a repeated build call free of cost, which is what lets tables kept by FreeHtmlParser
    // serve the next conversion.
    if (g_initialized) return;
    InitAttributeTable();
    InitTagTable();
    InitEntityTable();
    g_initialized = true;
    return;
  }
  BeginConversion();
  total_warnings = 0;
  total_errors = 0;
  // Takes the reset values from the member initialisers of ParserOptions, so a default is changed
  // in the header alone. Only the fields assigned below are reset here; others, such as tab_size
  // or the new tag lists, are not touched by this function. A new option that must not carry over
  // from one run to the next needs its own line.
  const ParserOptions defaults;
  options.no_markup = defaults.no_markup;
  options.write_back = defaults.write_back;
  options.clean = defaults.clean;
  options.uppercase_tags = defaults.uppercase_tags;
  options.uppercase_attributes = defaults.uppercase_attributes;
  options.hide_endtags = defaults.hide_endtags;
  options.input_xml = defaults.input_xml;
  options.output_xml = defaults.output_xml;
  options.output_xhtml = defaults.output_xhtml;
  options.assume_xml_procins = defaults.assume_xml_procins;
  options.enclose_text = defaults.enclose_text;
  options.quote_ampersand = defaults.quote_ampersand;
  options.indent = defaults.indent;
  options.smart_indent = defaults.smart_indent;
  options.numeric_entities = defaults.numeric_entities;
  options.quiet = defaults.quiet;
  options.split = defaults.split;
  options.raw = defaults.raw;
  options.char_encoding = defaults.char_encoding;
  options.wrap = defaults.wrap;
  options.error_file.clear();
  SetConversionInputFile(nullptr);
}

// Order matters, because later steps read what earlier ones set. With only output_xhtml on, the
// XHTML step turns on output_xml, and the last step then forces quote_ampersand on and
// hide_endtags off. Running it before the options are set would miss these consequences.
void AdjustParserOptions() {
  if (options.enclose_block_text) options.enclose_text = true;
  if (options.smart_indent) options.indent = true;
  // Zero means no wrapping, expressed as the largest 32-bit int so that code comparing against the
  // margin needs no special case.
  if (options.wrap == 0) options.wrap = 0x7fffffff;
  if (options.word_2000) DefineInlineTag("o:p");
  if (options.output_xhtml) {
    options.output_xml = true;
    options.uppercase_tags = false;
    options.uppercase_attributes = false;
  }
  if (options.input_xml) {
    options.output_xml = true;
    options.assume_xml_procins = true;
  }
  if (options.output_xml) {
    options.quote_ampersand = true;
    options.hide_endtags = false;
  }
}

// Clearing g_initialized makes the next InitHtmlParser(1) build the tables again instead of
// returning early.
void ReleaseDictionaries() {
  FreeTagTable();
  FreeAttributeTable();
  FreeEntityTable();
  options.error_file.clear();
  options.slide_style.clear();
  options.doctype_text.clear();
  g_initialized = false;
}

namespace {
// A count rather than a flag, so that scopes may nest and only the outermost one to end releases
// the tables.
int g_keep_dictionaries = 0;  // live KeepDictionaries scopes
}  // namespace

KeepDictionaries::KeepDictionaries() { ++g_keep_dictionaries; }
KeepDictionaries::~KeepDictionaries() {
  // The g_initialized test skips the release when the tables are already gone, for instance after
  // a conversion that took the releasing branch of FreeHtmlParser.
  if (--g_keep_dictionaries == 0 && g_initialized) ReleaseDictionaries();
}

void FreeHtmlParser() {
  // Tables survive only if a scope is alive, they are still built, and no tag was added to them. A
  // changed tag table would leak one document's tags into the next, so it is dropped and rebuilt.
  if (g_keep_dictionaries > 0 && g_initialized && !TagTableChanged()) {
    // The next conversion of the run finds them as InitHtmlParser(1) would build them.
    options.error_file.clear();
    options.slide_style.clear();
    options.doctype_text.clear();
  } else {
    ReleaseDictionaries();
  }
  ReleaseFailedConversion();
}

bool ParserInitialized() { return g_initialized; }

int EncodingFromName(const std::string& name) {
  static const std::pair<const char*, int> kNames[] = {
      {"raw", enc_raw},         {"ascii", enc_ascii},       {"us-ascii", enc_ascii},
      {"iso-8859-1", enc_latin1}, {"iso88591", enc_latin1}, {"latin1", enc_latin1},
      {"windows-1252", enc_latin1}, {"utf8", enc_utf8},      {"utf-8", enc_utf8},
      {"iso2022", enc_iso2022}, {"mac", enc_mac},
  };
  // Names match without regard to case, and several share one value: "windows-1252" and "latin1"
  // both give enc_latin1.
  for (const auto& [n, v] : kNames)
    if (CompareStringsNoCase(n, name.c_str()) == 0) return v;
  return -1;
}

namespace {

// The comma expressions store the value and then return true. For an unknown word *out is left as
// it was, so a refused value does not disturb the option.
bool ParseBool(const std::string& v, bool* out) {
  static const char* kYes[] = {"yes", "y", "true", "t", "1"};
  static const char* kNo[] = {"no", "n", "false", "f", "0"};
  for (const char* w : kYes)
    if (CompareStringsNoCase(w, v.c_str()) == 0) return *out = true, true;
  for (const char* w : kNo)
    if (CompareStringsNoCase(w, v.c_str()) == 0) return *out = false, true;
  return false;
}

bool ParseInt(const std::string& v, int* out) {
  // Needed because strtol on an empty string reads nothing and leaves end at the terminator, which
  // would pass the next test as 0.
  if (v.empty()) return false;
  char* end = nullptr;
  long n = std::strtol(v.c_str(), &end, 10);
  // Leftover text stops end short of the terminator, so "68px" is refused, and "-1" fails the
  // range test. *out is written only after both.
  if (*end || n < 0 || n > 0x7fffffff) return false;
  *out = static_cast<int>(n);
  return true;
}

}  // namespace

STATUS SetParserOption(const std::string& name, const std::string& value) {
  ParserOptions& o = options;
  using Setter = std::function<bool(const std::string&)>;
  // The three helpers capture a reference to a member of the global options, which outlives the
  // setters map. The map itself is rebuilt on each call.
  auto b = [](bool& field) { return Setter([&field](const std::string& v) { return ParseBool(v, &field); }); };
  auto n = [](int& field) { return Setter([&field](const std::string& v) { return ParseInt(v, &field); }); };
  auto t = [](std::string& field) {
    return Setter([&field](const std::string& v) { return field = v, true; });
  };
  const std::map<std::string, Setter> setters = {
      {"indent-spaces", n(o.indent_spaces)},
      {"wrap", n(o.wrap)},
      {"wrap-attributes", b(o.wrap_attributes)},
      {"wrap-script-literals", b(o.wrap_script_literals)},
      {"wrap-sections", b(o.wrap_sections)},
      {"wrap-asp", b(o.wrap_asp)},
      {"wrap-jste", b(o.wrap_jste)},
      {"wrap-php", b(o.wrap_php)},
      {"literal-attributes", b(o.literal_attributes)},
      {"tab-size", n(o.tab_size)},
      {"markup", Setter([&o](const std::string& v) {
         bool on;
         if (!ParseBool(v, &on)) return false;
         // The option is named for the positive sense but stored inverted, so "markup" set to "no"
         // gives no_markup = true.
         o.no_markup = !on;
         return true;
       })},
      {"quiet", b(o.quiet)},
      {"cleaned-up-mark", b(o.cleaned_up_mark)},
      {"indent", Setter([&o](const std::string& v) {
         if (CompareStringsNoCase(v.c_str(), "auto") == 0) {
           o.indent = o.smart_indent = true;
           return true;
         }
         bool on;
         if (!ParseBool(v, &on)) return false;
         o.indent = on;
         // Must be cleared along with a plain yes or no. After "auto" and then "no", a
         // smart_indent left on would make AdjustParserOptions switch indent back on.
         o.smart_indent = false;
         return true;
       })},
      {"indent-attributes", b(o.indent_attributes)},
      {"hide-endtags", b(o.hide_endtags)},
      {"input-xml", b(o.input_xml)},
      {"output-xml", b(o.output_xml)},
      {"output-xhtml", b(o.output_xhtml)},
      {"add-xml-pi", b(o.add_xml_pi)},
      {"add-xml-decl", b(o.add_xml_pi)},
      {"assume-xml-procins", b(o.assume_xml_procins)},
      {"raw", b(o.raw)},
      {"uppercase-tags", b(o.uppercase_tags)},
      {"uppercase-attributes", b(o.uppercase_attributes)},
      {"clean", b(o.clean)},
      {"logical-emphasis", b(o.logical_emphasis)},
      {"word-2000", b(o.word_2000)},
      {"drop-empty-paras", b(o.drop_empty_paras)},
      {"drop-font-tags", b(o.drop_font_tags)},
      {"enclose-text", b(o.enclose_text)},
      {"enclose-block-text", b(o.enclose_block_text)},
      {"alt-text", Setter([&o](const std::string& v) {
         o.alt_text = v;
         // Tells an alt text that was given as empty apart from one that was never given.
         o.has_alt_text = true;
         return true;
       })},
      {"add-xml-space", b(o.add_xml_space)},
      {"fix-bad-comments", b(o.fix_bad_comments)},
      {"split", b(o.split)},
      {"break-before-br", b(o.break_before_br)},
      {"numeric-entities", b(o.numeric_entities)},
      {"quote-marks", b(o.quote_marks)},
      {"quote-nbsp", b(o.quote_nbsp)},
      {"quote-ampersand", b(o.quote_ampersand)},
      {"write-back", b(o.write_back)},
      {"keep-time", b(o.keep_time)},
      {"show-warnings", b(o.show_warnings)},
      {"error-file", t(o.error_file)},
      {"slide-style", t(o.slide_style)},
      {"new-inline-tags", t(o.new_inline_tags)},
      {"new-blocklevel-tags", t(o.new_blocklevel_tags)},
      {"new-empty-tags", t(o.new_empty_tags)},
      {"new-pre-tags", t(o.new_pre_tags)},
      {"char-encoding", Setter([&o](const std::string& v) {
         int e = EncodingFromName(v);
         if (e < 0) return false;
         o.char_encoding = e;
         return true;
       })},
      {"doctype", Setter([&o](const std::string& v) {
         static const std::pair<const char*, int> kModes[] = {
             {"omit", doctype_omit}, {"auto", doctype_auto}, {"strict", doctype_strict},
             {"loose", doctype_loose}, {"transitional", doctype_loose}};
         for (const auto& [w, m] : kModes)
           if (CompareStringsNoCase(w, v.c_str()) == 0) {
             o.doctype_mode = m;
             // Drops the text of an earlier doctype_user setting, so mode and text stay in step.
             o.doctype_text.clear();
             return true;
           }
         if (v.empty()) return false;
         // A non-empty value that is no known word is taken as the doctype text itself, so a
         // misspelt mode such as "strickt" is accepted here and not reported as an error.
         o.doctype_mode = doctype_user;
         o.doctype_text = v;
         return true;
       })},
      {"fix-backslash", b(o.fix_backslash)},
      {"gnu-emacs", b(o.gnu_emacs)},
  };
  std::string key;
  // Uses ToLowerChar and not FoldCharCase, which would stop folding once input_xml is set and make
  // option names case-sensitive from then on.
  for (char c : name) key += static_cast<char>(ToLowerChar(static_cast<unsigned char>(c)));
  auto it = setters.find(key);
  if (it == setters.end()) return ERR_BAD_ARG;
  return it->second(value) ? NOERROR : ERR_BAD_ARG;
}

}  // namespace html
