// Document type declarations: the version the input names, what the content allows, and
// fitting the declaration to HTML or XHTML output; the XML declaration; diagnostics counts.
#include <gtest/gtest.h>

#include "html/doctype.h"
#include "html/reports.h"
#include "html_test_util.h"
#include "support/test_env.h"

using namespace html;
using html_test::Dump;
using html_test::Parsed;

namespace {

std::string DoctypeText(const Parsed& p) {
  const html_node* d = FindDoctypeNode(p.doc());
  return d ? std::string(p.lexer()->buffer + d->start, NodeTextLength(d)) : "(none)";
}

TEST(Doctype, VersionNamedByTheDeclaration) {
  struct Case {
    const char* input;
    uint32_t version;
  } cases[] = {
      {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\">", 0x04},
      {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">", 0x08},
      {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Frameset//EN\">", 0x10},
      {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 3.2 Final//EN\">", 0},
      {"<!DOCTYPE html PUBLIC \"-//IETF//DTD HTML 2.0//EN\">", 0x01},
      {"<!DOCTYPE html SYSTEM \"about:legacy-compat\">", 0},
      {"<!DOCTYPE svg PUBLIC \"-//W3C//DTD HTML 4.01//EN\">", 0},
  };
  for (const Case& c : cases) {
    Parsed p(c.input);
    EXPECT_EQ(p.lexer()->doctype, c.version) << c.input;
  }
}

TEST(Doctype, CaseOfKeywordsIsRepaired) {
  Parsed p("<!DOCTYPE html public \"-//W3C//DTD HTML 4.01//EN\"><title>t</title>");
  EXPECT_EQ(DoctypeText(p), "html PUBLIC \"-//W3C//DTD HTML 4.01//EN\"");
  EXPECT_EQ(p.warnings(), 1u);
  Parsed bad("<!DOCTYPE html \"-//W3C//DTD HTML 4.01//EN\"><title>t</title>");
  EXPECT_TRUE(bad.lexer()->bad_doctype);
  FixDoctype(bad.lexer(), bad.doc());
  EXPECT_EQ(bad.warnings(), 1u) << "expected html PUBLIC or html SYSTEM";
}

TEST(Doctype, FixedToWhatTheContentAllows) {
  struct Case {
    const char* input;
    OptionList options;
    bool result;
    const char* doctype;
  } cases[] = {
      {"<title>t</title><p>x</p>", {}, true, "html PUBLIC \"-//IETF//DTD HTML 2.0//EN\""},
      {"<title>t</title><p>x<abbr>y</abbr></p>", {}, true, "html PUBLIC \"-//W3C//DTD HTML 4.01//EN\""},
      {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\"><title>t</title><center>x</center>", {}, true,
       "html PUBLIC \"-//W3C//DTD HTML 3.2//EN\""},
      {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\"><title>t</title><p>x", {}, true,
       "html PUBLIC \"-//W3C//DTD HTML 4.01//EN\""},
      {"<!DOCTYPE html><title>t</title><p>x", {}, false, "html"},
      {"<!DOCTYPE html><p>x", {{"doctype", "omit"}}, true, "(none)"},
      {"<!DOCTYPE html><p>x", {{"doctype", "loose"}}, true,
       "html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\""},
      {"<p>x", {{"doctype", "\"-//ACME//DTD X//EN\""}}, true, "html PUBLIC \"-//ACME//DTD X//EN\""},
      {"<html xmlns=\"http://www.w3.org/1999/xhtml\"><p>x", {}, true, "(none)"},
  };
  for (const Case& c : cases) {
    Parsed p(c.input, c.options);
    EXPECT_EQ(FixDoctype(p.lexer(), p.doc()), c.result) << c.input;
    EXPECT_EQ(DoctypeText(p), c.doctype) << c.input;
    EXPECT_EQ(CheckTreeIntegrity(p.doc()), 1);
  }
}

TEST(Doctype, XhtmlDeclarationAndNamespace) {
  Parsed strict("<title>t</title><p>x</p>");
  EXPECT_EQ(SetXhtmlDoctype(strict.lexer(), strict.doc()), 0);
  EXPECT_EQ(DoctypeText(strict),
            "html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\"\n    "
            "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\"");
  EXPECT_STREQ(FindNodeAttribute(FindHtmlElement(strict.doc()), "xmlns")->value, kXhtmlNamespace);

  Parsed narrow("<p>x<center>y</center>", {{"wrap", "40"}});
  SetXhtmlDoctype(narrow.lexer(), narrow.doc());
  EXPECT_EQ(DoctypeText(narrow),
            "html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\"\n"
            "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\"");

  Parsed wrongNs("<html xmlns=\"urn:other\"><p>x");
  uint32_t before = wrongNs.warnings();
  SetXhtmlDoctype(wrongNs.lexer(), wrongNs.doc());
  EXPECT_EQ(wrongNs.warnings(), before + 1);
  EXPECT_STREQ(FindNodeAttribute(FindHtmlElement(wrongNs.doc()), "xmlns")->value, kXhtmlNamespace);

  Parsed omit("<!DOCTYPE html><p>x", {{"doctype", "omit"}});
  EXPECT_EQ(SetXhtmlDoctype(omit.lexer(), omit.doc()), 1);
  EXPECT_EQ(DoctypeText(omit), "(none)");
}

TEST(Doctype, XmlDeclarationOnce) {
  Parsed p("<?xml version=\"1.0\"?><r/>", {}, true);
  EXPECT_EQ(EnsureXmlDeclaration(p.lexer(), p.doc()), 1);
  Parsed q("<r/>", {}, true);
  EXPECT_EQ(EnsureXmlDeclaration(q.lexer(), q.doc()), 0);
  EXPECT_EQ(Dump(q.lexer(), q.doc()), "<?xml version=\"1.0\">,r");
  EXPECT_EQ(CheckTreeIntegrity(q.doc()), 1);
}

TEST(Diagnostics, CountsAndFirstReport) {
  Parsed p("x");
  html_lexer* lexer = p.lexer();
  lexer->warnings = lexer->errors = 0;
  for (int i = 0; i < 8; ++i) ReportError(lexer, nullptr, nullptr, 13);
  EXPECT_EQ(lexer->errors, 7u);
  EXPECT_EQ(lexer->warnings, 8u);

  char* data = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&data, &size);
  lexer->diagnostics = f;
  lexer->warnings = lexer->errors = 0;
  options.show_warnings = true;
  ReportWarning(lexer, nullptr, nullptr, warn_content_after_body);
  ReportWarning(lexer, nullptr, nullptr, warn_missing_title_element);
  options.show_warnings = false;
  lexer->diagnostics = nullptr;
  std::fclose(f);
  std::string written(data, size);
  std::free(data);
  EXPECT_EQ(written, "line 1 column 2 - Warning: content occurs after end of body\n");
  EXPECT_EQ(lexer->warnings, 2u);
}

TEST(Diagnostics, AdviceOnlyAtDebugLevelThree) {
  tolva_test::TempDataFolder folder;
  Parsed p("<p><font color=red>x</font>");
  char* data = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&data, &size);
  p.lexer()->diagnostics = f;
  folder.SetIni("QuarnDebug=2\n");
  ErrorSummary(p.lexer());
  std::fflush(f);
  EXPECT_EQ(size, 0u);
  folder.SetIni("QuarnDebug=3\n");
  ErrorSummary(p.lexer());
  p.lexer()->diagnostics = nullptr;
  std::fclose(f);
  std::string written(data, size);
  std::free(data);
  EXPECT_NE(written.find("<FONT> elements"), std::string::npos) << written;
}

}  // namespace

namespace {

TEST(Diagnostics, BannerAndDoctypeGuessOnlyWhenNotQuiet) {
  Parsed p("<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\"><title>t</title><p>x");
  char* data = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&data, &size);
  options.gnu_emacs = true;
  ReportParseBanner(f, "1.0", "in.html");
  ReportDoctypeGuess(f, p.lexer(), "in.html", FindDoctypeNode(p.doc()));  // quiet: nothing
  options.quiet = false;
  ReportDoctypeGuess(f, p.lexer(), "in.html", FindDoctypeNode(p.doc()));
  p.lexer()->diagnostics = f;
  ReportError(p.lexer(), nullptr, nullptr, 13);
  p.lexer()->diagnostics = nullptr;
  ReportUnfixedErrors(f);
  options.quiet = true;
  options.gnu_emacs = false;
  std::fclose(f);
  std::string s(data, size);
  std::free(data);
  EXPECT_NE(s.find("Parsing \"in.html\""), std::string::npos) << s;
  EXPECT_NE(s.find("in.html: Doctype given is \"html PUBLIC \"-//W3C//DTD HTML 4.01//EN\"\""), std::string::npos) << s;
  EXPECT_NE(s.find("in.html: Document content looks like HTML 4.01\n"), std::string::npos) << s;
  EXPECT_NE(s.find("in.html:1:"), std::string::npos) << "positions in the gnu-emacs form: " << s;
  EXPECT_NE(s.find("Error: repeated FRAMESET element"), std::string::npos) << s;
  EXPECT_NE(s.find("This document has errors that must be fixed before loading.\n"), std::string::npos);
}

}  // namespace
