// The cleaner's process-wide options, run totals and lifetime, and its character classes.
//
// One conversion at a time per process: InitHtmlParser(1) builds the dictionaries,
// InitHtmlParser(0) resets the per-run options and totals, the caller sets options and calls
// AdjustParserOptions, parses, cleans, prints, frees the tree and the lexer, and calls
// FreeHtmlParser. None of this is locked.
#pragma once

#include <cstdint>
#include <string>

#include "platform/types.h"

namespace html {

enum : int { doctype_omit = 0, doctype_auto = 1, doctype_strict = 2, doctype_loose = 3, doctype_user = 4 };

struct ParserOptions {
  int indent_spaces = 2;
  int wrap = 68;
  bool wrap_attributes = false;
  bool wrap_script_literals = false;
  bool wrap_sections = true;
  bool wrap_asp = true;
  bool wrap_jste = true;
  bool wrap_php = true;
  bool literal_attributes = false;
  int tab_size = 4;
  bool no_markup = false;  // "markup", stored inverted: set when markup is off
  bool quiet = true;
  bool cleaned_up_mark = true;
  bool indent = false;
  bool smart_indent = false;
  bool indent_attributes = false;
  bool hide_endtags = false;
  bool input_xml = false;
  bool output_xml = false;
  bool output_xhtml = false;
  bool add_xml_pi = false;  // also "add-xml-decl"
  bool assume_xml_procins = false;
  bool raw = false;
  bool uppercase_tags = false;
  bool uppercase_attributes = false;
  bool clean = false;
  bool logical_emphasis = false;
  bool word_2000 = false;
  bool drop_empty_paras = true;
  bool drop_font_tags = false;
  bool enclose_text = false;
  bool enclose_block_text = false;
  std::string alt_text;
  bool has_alt_text = false;
  bool add_xml_space = false;
  bool fix_bad_comments = true;
  bool split = false;
  bool break_before_br = false;
  bool numeric_entities = false;
  bool quote_marks = false;
  bool quote_nbsp = true;
  bool quote_ampersand = true;
  bool write_back = false;
  bool keep_time = true;
  bool show_warnings = false;
  std::string error_file;
  std::string slide_style;
  std::string new_inline_tags;
  std::string new_blocklevel_tags;
  std::string new_empty_tags;
  std::string new_pre_tags;
  int char_encoding = 3;  // utf8
  int doctype_mode = doctype_auto;
  std::string doctype_text;
  bool fix_backslash = true;
  bool gnu_emacs = false;
};

// The options of the process (read and written directly by name).
extern ParserOptions options;

// Totals of the run: callers add each lexer's counts after a parse.
extern uint32_t total_warnings;
extern uint32_t total_errors;

void InitHtmlParser(int build);
void AdjustParserOptions();
void FreeHtmlParser();
// The dictionary part of FreeHtmlParser (the fatal path runs it too).
void ReleaseDictionaries();
// While one of these lives, FreeHtmlParser keeps the dictionaries (tags, attributes,
// entities) built, so a run of many conversions (a document each) builds them once; a
// conversion that declared a tag, or failed, still has them built afresh. The last one to go
// releases them.
class KeepDictionaries {
 public:
  KeepDictionaries();
  ~KeepDictionaries();
  KeepDictionaries(const KeepDictionaries&) = delete;
  KeepDictionaries& operator=(const KeepDictionaries&) = delete;
};
bool ParserInitialized();

// Sets one option from its name and a text value ("yes"/"no", numbers, encoding names,
// doctype words, texts). ERR_BAD_ARG for an unknown name or an unusable value.
STATUS SetParserOption(const std::string& name, const std::string& value);
// The char-encoding value of an encoding name, or -1.
int EncodingFromName(const std::string& name);

// Character classes of the characters 0 to 127 (false above).
bool IsDigitChar(int c);
bool IsLetterChar(int c);
bool IsNameChar(int c);
bool IsWhiteChar(int c);
bool IsNewlineChar(int c);
bool IsLowerChar(int c);
bool IsUpperChar(int c);
int ToLowerChar(int c);
int ToUpperChar(int c);
int FoldCharCase(int c, bool upper);

}  // namespace html
