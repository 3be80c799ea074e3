/*
 * Counts parse faults on the lexer and writes their text to its diagnostics file. The report
 * functions raise the counters first and then decide whether text is wanted, so hiding the
 * warnings does not change the counts. A message is built in three steps: WritePosition, the text
 * for the code with the nodes described inside it, and a line end. Some texts also leave layout
 * bits on the lexer, which ErrorSummary turns into advice. ReportParseBanner has to run before
 * messages in the Emacs form, since it stores the source name they begin with.
 */
#include "html/reports.h"

#include <cstdarg>
#include <string>

#include "html/doctype.h"
#include "html/nodes.h"
#include "html/options.h"
#include "html/tags.h"
#include "platform/ini.h"

namespace html {

namespace {

// One name for the whole process: each ReportParseBanner call replaces it, and it stays empty
// until the first.
std::string g_source_name;

// Serves the end-of-file codes, where the place to show is where reading stopped. Other reports
// use the line and column already on the lexer, and so do these when it has no input.
void PositionFromStream(html_lexer* lexer) {
  if (lexer->input) {
    lexer->line = static_cast<uint32_t>(lexer->input->line);
    lexer->column = static_cast<uint32_t>(lexer->input->column);
  }
}

// Gives an empty string in place of null, so the result can go straight to a %s.
const char* ElementName(const html_node* node) {
  return node && node->element ? node->element : "";
}

// Writes only the middle of a message; the caller supplies the position and the line end. Which
// node is the offender depends on the code: 18 and 20 describe element, 3 and 14 describe node.
void WriteWarningText(html_lexer* lexer, const html_node* element, const html_node* node,
                      int code) {
  FILE* f = lexer->diagnostics;
  const char* el = ElementName(element);
  const char* nn = ElementName(node);
  switch (code) {
    case 1: WriteReport(f, "Warning: missing </%s>", el); break;
    case 2:
      WriteReport(f, "Warning: missing </%s> before ", el);
      DescribeNode(lexer, node);
      break;
    case 3:
      WriteReport(f, "Warning: discarding unexpected ");
      DescribeNode(lexer, node);
      break;
    case 4:
      WriteReport(f, "Warning: nested emphasis ");
      DescribeNode(lexer, node);
      break;
    case 5:
      WriteReport(f, "Warning: replacing unexpected ");
      DescribeNode(lexer, node);
      WriteReport(f, " by </%s>", el);
      break;
    case 6:
      WriteReport(f, "Warning: ");
      DescribeNode(lexer, node);
      WriteReport(f, " isn't allowed in <%s> elements", el);
      break;
    case 7: WriteReport(f, "Warning: missing <%s>", nn); break;
    case 8:
      WriteReport(f, "Warning: unexpected </%s>", nn);
      if (element) WriteReport(f, " in <%s>", el);
      break;
    case 9:
      WriteReport(f, "Warning: using <br> in place of ");
      DescribeNode(lexer, node);
      break;
    case 10: WriteReport(f, "Warning: inserting implicit <%s>", nn); break;
    case 12: WriteReport(f, "Warning: inserting missing 'title' element"); break;
    case 14:
      WriteReport(f, "Warning: ");
      DescribeNode(lexer, node);
      WriteReport(f, " can't be nested");
      break;
    // Here element is the one being replaced and node its substitute; an element without a tag
    // gets the plain wording.
    case 15:
      if (element && element->tag && (element->tag->model & model_obsolete))
        WriteReport(f, "Warning: replacing obsolete element ");
      else
        WriteReport(f, "Warning: replacing element ");
      DescribeNode(lexer, element);
      WriteReport(f, " by ");
      DescribeNode(lexer, node);
      break;
    case 16:
      WriteReport(f, "Warning: ");
      DescribeNode(lexer, node);
      WriteReport(f, " is not approved by W3C");
      // These bits choose the paragraphs ErrorSummary prints: 2 for layer, 1 for spacer, 4 for
      // nobr. They are set along with the text, so a report that returns before its text leaves
      // them alone.
      if (node && node->tag == tag_layer) lexer->layout_usage |= 2;
      else if (node && node->tag == tag_spacer) lexer->layout_usage |= 1;
      else if (node && node->tag == tag_nobr) lexer->layout_usage |= 4;
      break;
    case 18:
      WriteReport(f, "Warning: trimming empty ");
      DescribeNode(lexer, element);
      break;
    case 19: WriteReport(f, "Warning: <%s> is probably intended as </%s>", nn, nn); break;
    case 20:
      WriteReport(f, "Warning: ");
      DescribeNode(lexer, element);
      WriteReport(f, " shouldn't be nested");
      break;
    case 21:
      WriteReport(f, "Warning: ");
      DescribeNode(lexer, node);
      WriteReport(f, " not inside 'noframes' element");
      break;
    case 22: WriteReport(f, "Warning: content occurs after end of body"); break;
    case 23: WriteReport(f, "Warning: html doctype doesn't match content"); break;
    case 24: WriteReport(f, "Warning: adjacent hyphens within comment"); break;
    case 25: WriteReport(f, "Warning: expecting -- or >"); break;
    case 26: WriteReport(f, "Warning: XML comments can't contain --"); break;
    case 27: WriteReport(f, "Warning: '<' + '/' + letter not allowed here"); break;
    case 28: WriteReport(f, "Warning: html namespace doesn't match content"); break;
    case 29: WriteReport(f, "Warning: <!DOCTYPE> isn't allowed after elements"); break;
    case 30: WriteReport(f, "Warning: expected \"html PUBLIC\" or \"html SYSTEM\""); break;
    case 31:
      WriteReport(f, "Warning: unexpected end of file");
      DescribeNode(lexer, element);
      break;
    case 32: WriteReport(f, "Warning: SYSTEM, PUBLIC, W3C, DTD, EN must be upper case"); break;
    case 33:
      WriteReport(f, "Warning: too many %s elements", nn);
      if (element) WriteReport(f, " in <%s>", el);
      break;
    default: break;  // 11, 13, 17: position and line end only
  }
}

// Codes 11, 13 and 17 have their text here only; the default hands the codes without a case to
// WriteWarningText, so one set of codes serves both report functions.
void WriteErrorText(html_lexer* lexer, const html_node* element, const html_node* node, int code) {
  FILE* f = lexer->diagnostics;
  switch (code) {
    case 8:
      WriteReport(f, "Warning: unexpected </%s>", ElementName(node));
      if (element) WriteReport(f, " in <%s>", ElementName(element));
      break;
    case 11: WriteReport(f, "Error: missing quotemark for attribute value"); break;
    case 13: WriteReport(f, "Error: repeated FRAMESET element"); break;
    case 17:
      WriteReport(f, "Error: ");
      DescribeNode(lexer, node);
      WriteReport(f, " is not recognized!");
      break;
    default: WriteWarningText(lexer, element, node, code); break;
  }
}

// Codes 1, 5 and 31 write their whole message in the first switch and return. The others share the
// opening written between the two switches, so their cases hold only what follows the node.
void WriteAttributeText(html_lexer* lexer, const html_node* node, const char* text, int code) {
  FILE* f = lexer->diagnostics;
  const char* t = text ? text : "";
  switch (code) {
    case 1: WriteReport(f, "Warning: unknown attribute \"%s\"", t); return;
    case 5:
      WriteReport(f, "Warning: ");
      DescribeNode(lexer, node);
      WriteReport(f, " holds '<' inside the tag");
      return;
    case 31: WriteReport(f, "Warning: end of file while parsing attributes"); return;
    default: break;
  }
  WriteReport(f, "Warning: ");
  DescribeNode(lexer, node);
  switch (code) {
    case 2: WriteReport(f, " lacks \"%s\" attribute", t); break;
    case 3: WriteReport(f, " attribute \"%s\" lacks value", t); break;
    case 4: WriteReport(f, " unknown attribute value \"%s\"", t); break;
    case 6: WriteReport(f, " proprietary attribute value \"%s\"", t); break;
    case 7: WriteReport(f, " repeated attribute \"%s\"", t); break;
    case 8: WriteReport(f, " should use client-side image map"); break;
    case 9: WriteReport(f, " has XML attribute \"%s\"", t); break;
    case 10: WriteReport(f, " unexpected or duplicate quote mark"); break;
    case 11: WriteReport(f, " id and name attribute value mismatch"); break;
    default: break;
  }
}

}  // namespace

// A null file makes this do nothing, which lets a lexer without a diagnostics file still count its
// faults. Document text is passed as an argument, never as the format, since a percent sign in it
// would be read as a conversion.
void WriteReport(FILE* file, const char* format, ...) {
  if (!file) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(file, format, args);
  va_end(args);
}

void WritePosition(html_lexer* lexer) {
  if (options.gnu_emacs)
    WriteReport(lexer->diagnostics, "%s:%u:%u: ", g_source_name.c_str(), lexer->line, lexer->column);
  else
    WriteReport(lexer->diagnostics, "line %u column %u - ", lexer->line, lexer->column);
}

// Writes a node in the middle of a message, without a line end. Null writes nothing, so callers
// need no check of their own. Types without a case give their bare element name.
void DescribeNode(html_lexer* lexer, const html_node* node) {
  if (!node) return;
  FILE* f = lexer->diagnostics;
  switch (node->type) {
    case node_start: WriteReport(f, "<%s>", ElementName(node)); break;
    case node_end: WriteReport(f, "</%s>", ElementName(node)); break;
    case node_doctype: WriteReport(f, "<!DOCTYPE>"); break;
    case node_text: WriteReport(f, "plain text"); break;
    default: WriteReport(f, "%s", ElementName(node)); break;
  }
}

// The character is printed in decimal, so 0x81 shows as 129. The bad_chars bit is set with the
// text, thus only when warnings are shown.
void ReportBadCharacter(html_lexer* lexer, int code, int character) {
  lexer->warnings++;
  if (!options.show_warnings) return;
  WritePosition(lexer);
  if (code == 1) {
    WriteReport(lexer->diagnostics, "Warning: replacing illegal character code %d", character);
    lexer->bad_chars |= 1;
  }
  WriteReport(lexer->diagnostics, "\n");
}

void ReportEntityError(html_lexer* lexer, int code, const char* text) {
  lexer->warnings++;
  if (!options.show_warnings) return;
  WritePosition(lexer);
  const char* t = text ? text : "";
  switch (code) {
    case 1: WriteReport(lexer->diagnostics, "Warning: entity \"%s\" doesn't end in ';'", t); break;
    case 2: WriteReport(lexer->diagnostics, "Warning: unescaped & or unknown entity \"%s\"", t); break;
    case 3: WriteReport(lexer->diagnostics, "Warning: unescaped & which should be written as &amp;"); break;
    default: break;
  }
  WriteReport(lexer->diagnostics, "\n");
}

void ReportAttributeError(html_lexer* lexer, const html_node* node, const char* text, int code) {
  lexer->warnings++;
  // Recorded before the returns below, so the bit is there even when no text is written.
  if (code == attr_missing_imagemap) lexer->access_usage |= 8;
  if (lexer->errors >= kMaxErrors) return;
  if (!options.show_warnings) return;
  if (code == attr_unexpected_end_of_file) PositionFromStream(lexer);
  WritePosition(lexer);
  WriteAttributeText(lexer, node, text, code);
  WriteReport(lexer->diagnostics, "\n");
}

// Text appears only for a warning that is the first fault counted on the lexer. The counter is
// raised first, so that call sees warnings at 1. The other report functions raise the same
// counter, so an earlier bad character or attribute fault silences this text too.
void ReportWarning(html_lexer* lexer, const html_node* element, const html_node* node, int code) {
  lexer->warnings++;
  if (!options.show_warnings || lexer->warnings != 1 || lexer->errors != 0) return;
  if (code == warn_unexpected_end_of_file) PositionFromStream(lexer);
  WritePosition(lexer);
  WriteWarningText(lexer, element, node, code);
  WriteReport(lexer->diagnostics, "\n");
}

// An error counts as a warning as well, and is written even when show_warnings is off. At the
// limit just the warning count moves: nine calls on a fresh lexer leave warnings at 9 and errors
// at 7, with seven messages written.
void ReportError(html_lexer* lexer, const html_node* element, const html_node* node, int code) {
  lexer->warnings++;
  if (lexer->errors >= kMaxErrors) return;
  lexer->errors++;
  WritePosition(lexer);
  WriteErrorText(lexer, element, node, code);
  WriteReport(lexer->diagnostics, "\n");
}

void ReportUnfixedErrors(FILE* file) {
  WriteReport(file, "This document has errors that must be fixed before loading.\n");
}

// Does nothing unless QuarnDebug is at least 3, and that includes the change to access_usage.
void ErrorSummary(html_lexer* lexer) {
  if (OSGetEnvironmentLong("QuarnDebug") < 3) return;
  constexpr uint32_t kFrameset = 0x10, kNoframes = 0x20;
  uint32_t frames = lexer->access_usage & (kFrameset | kNoframes);
  // The frameset bit survives only on its own: 0x10 stays, while 0x20 and 0x30 both become zero.
  if (frames && frames != kFrameset) lexer->access_usage &= ~(kFrameset | kNoframes);
  if (!lexer->layout_usage) return;
  FILE* f = lexer->diagnostics;
  if (lexer->layout_usage & 2)
    WriteReport(f, "%s%s%s", "The Cascading Style Sheets (CSS) Positioning mechanism\n",
                "is recommended in preference to the proprietary <LAYER>\n",
                "element due to limited vendor support for LAYER.\n\n");
  if (lexer->layout_usage & 1)
    WriteReport(f, "%s%s%s", "You are recommended to use CSS for controlling white\n",
                "space (e.g. for indentation, margins and line spacing).\n",
                "The proprietary <SPACER> element has limited vendor support.\n\n");
  if (lexer->layout_usage & 8)
    WriteReport(f, "%s%s%s%s", "You are recommended to use CSS to specify the font and\n",
                "properties such as its size and color. This will reduce\n",
                "the size of HTML files and make them easier maintain\n",
                "compared with using <FONT> elements.\n\n");
  if (lexer->layout_usage & 4)
    WriteReport(f, "%s%s%s", "You are recommended to use CSS to control line wrapping.\n",
                "Use \"white-space: nowrap\" to inhibit wrapping in place\n",
                "of inserting <NOBR>...</NOBR> into the markup.\n\n");
  if (lexer->layout_usage & 0x10)
    WriteReport(f, "You are recommended to use CSS to specify page and link colors\n");
}

// Stores the name before writing, so positions in the Emacs form have it even when file is null.
void ReportParseBanner(FILE* file, const char* version, const char* source) {
  g_source_name = source ? source : "";
  WriteReport(file, "\nHTML cleaner %s: Parsing \"%s\"\n", version ? version : "",
              g_source_name.c_str());
}

void ReportDoctypeGuess(FILE* file, html_lexer* lexer, const char* source,
                        const html_node* doctype) {
  // The null test is needed here because the doctype text goes through fputc, which, unlike
  // WriteReport, does not accept a null file.
  if (options.quiet || !file) return;
  const char* src = source ? source : "";
  if (doctype) {
    WriteReport(file, "\n%s: Doctype given is \"", src);
    // The node holds offsets into the lexer's buffer, with end excluded: 10 to 25 prints 15 bytes.
    for (uint32_t i = doctype->start; i < doctype->end; ++i) std::fputc(lexer->buffer[i], file);
    WriteReport(file, "\"");
  }
  const char* name = HtmlVersionName(lexer);
  WriteReport(file, "\n%s: Document content looks like %s\n", src, name ? name : "HTML proprietary");
}

void ReportGeneralInfo(FILE*) {}
void ReportWarningCount(FILE*, html_lexer*) {}

}  // namespace html
