// Diagnostics: every fault is counted on the lexer as a warning or an error, and described on
// the lexer's diagnostics file when it has one. Callers judge a parse by the counts.
#pragma once

#include <cstdio>

#include "html/types.h"

namespace html {

// Errors counted on one lexer at most.
constexpr uint32_t kMaxErrors = 7;

// Warning codes of ReportWarning.
enum : int {
  warn_missing_endtag_for = 1,
  warn_missing_endtag_before = 2,
  warn_discarding_unexpected = 3,
  warn_nested_emphasis = 4,
  warn_coerce_to_endtag = 5,
  // Shares the value 5 with the name above, so a switch can hold a case for just one of them; both
  // get the "replacing unexpected" text.
  warn_non_matching_endtag_1 = 5,
  warn_tag_not_allowed_in = 6,
  warn_missing_starttag = 7,
  warn_unexpected_endtag = 8,
  warn_using_br_inplace_of = 9,
  warn_inserting_tag = 10,
  // ReportWarning has no text for 11, 13 and 17 and would write the position alone; ReportError
  // has one for each.
  warn_suspected_missing_quote = 11,
  warn_missing_title_element = 12,
  warn_duplicate_frameset = 13,
  warn_cant_be_nested = 14,
  warn_obsolete_element = 15,
  // Its text also sets the layout_usage bit for layer, spacer or nobr, which ErrorSummary reads.
  warn_proprietary_element = 16,
  warn_unknown_element = 17,
  warn_trim_empty_element = 18,
  warn_coerce_to_endtag_19 = 19,
  warn_illegal_nesting = 20,
  warn_noframes_content = 21,
  warn_content_after_body = 22,
  warn_inconsistent_version = 23,
  warn_malformed_comment = 24,
  warn_bad_comment_chars = 25,
  warn_bad_xml_comment = 26,
  warn_bad_cdata_content = 27,
  warn_inconsistent_namespace = 28,
  warn_doctype_after_tags = 29,
  warn_malformed_doctype = 30,
  // ReportWarning takes the position for this code from the input stream instead of the lexer.
  warn_unexpected_end_of_file = 31,
  warn_dtype_not_upper_case = 32,
  warn_too_many_elements = 33,
};

// Attribute report codes of ReportAttributeError.
enum : int {
  attr_unknown_attribute = 1,
  attr_missing_attribute = 2,
  attr_missing_attr_value = 3,
  attr_bad_attribute_value = 4,
  attr_unexpected_gt = 5,
  attr_proprietary_value = 6,
  attr_repeated_attribute = 7,
  // Marks access_usage on the lexer as well, whether or not text is written.
  attr_missing_imagemap = 8,
  attr_xml_attribute_value = 9,
  attr_unexpected_quotemark = 10,
  attr_id_name_mismatch = 11,
  // Has the value of warn_unexpected_end_of_file, yet the two sets of codes are separate: 7, for
  // one, differs between them.
  attr_unexpected_end_of_file = 31,
};

// The attribute has the compiler check the arguments, from the third on, against the format in
// second place.
void WriteReport(FILE* file, const char* format, ...) __attribute__((format(printf, 2, 3)));
void WritePosition(html_lexer* lexer);
void DescribeNode(html_lexer* lexer, const html_node* node);
void ReportBadCharacter(html_lexer* lexer, int code, int character);
void ReportEntityError(html_lexer* lexer, int code, const char* text);
void ReportAttributeError(html_lexer* lexer, const html_node* node, const char* text, int code);
void ReportWarning(html_lexer* lexer, const html_node* element, const html_node* node, int code);
void ReportError(html_lexer* lexer, const html_node* element, const html_node* node, int code);
void ReportUnfixedErrors(FILE* file);
void ErrorSummary(html_lexer* lexer);
void ReportParseBanner(FILE* file, const char* version, const char* source);
void ReportDoctypeGuess(FILE* file, html_lexer* lexer, const char* source, const html_node* doctype);
void ReportGeneralInfo(FILE* file);
void ReportWarningCount(FILE* file, html_lexer* lexer);

}  // namespace html
