// The output pipeline through GenerateHTML: character sets (every byte in the set the page
// declares) and the transfer encodings, each decoded by Python's own decoder.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "element_support.h"
#include "engine/engine_fixture.h"
#include "platform/nls.h"
#include "render/context.h"
#include "support/process.h"
#include "tolva/collection.h"
#include "tolva/rtchunk.h"

namespace render_test {
namespace {

namespace fs = std::filesystem;

// Renders rich text built record by record and has Python read the result back, so that the
// renderer's encoders are checked by independent decoders. A Body item made from the records
// becomes a chunk, whose output comes back as a string, through a caller's buffer for MIME, or
// piece by piece through an ActOnText callback. The tests save such output beside a reference,
// either the source text or an unencoded or unwrapped rendering, and run a script that prints just
// the differences, so an empty result is a pass. Files are reused by name within a test, so a
// rendering must be checked before the next one overwrites it. The preset test at the end renders
// nothing and reads the flags of a render context instead.
class Pipeline : public engine_test::EngineTest {
 protected:
  // The returned text of GenerateHTML over a Body of one paragraph per UTF-8 text.
  std::string Render(const std::vector<std::string>& paragraphs, const char* format,
                     const std::string& options, TolvaCollection* collection = nullptr) {
    using namespace tolva_test;
    // The definition comes first and the reference puts the text under it. With no paragraphs
    // these two records are the whole Body, which is how the empty CSV field is made.
    std::vector<CdRecord> records = {CdPabDefinition(1), CdPabReference(1)};
    for (size_t i = 0; i < paragraphs.size(); ++i) {
      // A paragraph record separates two texts, so none goes before the first: three texts give
      // two separators and no blank line at the top.
      if (i) records.push_back(CdParagraph());
      // Text records hold LMBCS, not UTF-8, so the source is converted here and the renderer has
      // to convert it again to the charset asked for.
      records.push_back(CdText(LmbcsFromUtf8(paragraphs[i])));
    }
    return Render(records, format, options, collection);
  }
  // The same over a Body of these records; with a collection, rendered for it.
  std::string Render(const std::vector<tolva_test::CdRecord>& records, const char* format,
                     const std::string& options, TolvaCollection* collection = nullptr,
                     ActOnTextFn actOnText = nullptr) {
    TolvaRTItem* item = Connect(AddBody(records));
    std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Everything"));
    // Set before GenerateHTML, because the callback is called while the rendering runs.
    if (actOnText) chunk->SetActOnText(actOnText);
    char* text = chunk->GenerateHTML(nullptr, format, options.c_str(),
                                     static_cast<WORD>(options.size()), collection, nullptr,
                                     nullptr);
    EXPECT_EQ(chunk->Status, 0) << options;
    // The text is copied while the chunk still exists; the chunk is destroyed on return. A null
    // result becomes an empty string, and tests that collect their output through the callback
    // ignore this value.
    return text ? std::string(text) : std::string();
  }
  // The same records rendered with the MIME flag (the fragment a message's HTML part holds).
  std::string RenderMime(const std::vector<tolva_test::CdRecord>& records, const std::string& options) {
    TolvaRTItem* item = Connect(AddBody(records));
    std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Everything"));
    RenderContext* c = NewRenderContext(session.get());
    // The context is made by the caller and hung on the chunk's state before GenerateXML, which is
    // called here with a buffer and its size instead of returning text.
    chunk->state->ActiveRenderContext = c;
    // 65,536 zeroed bytes. The size is passed by address, so it needs a variable of its own rather
    // than buffer.size().
    std::vector<char> buffer(1 << 16);
    DWORD size = static_cast<DWORD>(buffer.size());
    chunk->GenerateXML(0, 1, "", "HTML", options.c_str(), static_cast<WORD>(options.size()), buffer.data(),
                       &size, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(chunk->Status, 0) << options;
    // Detached before it is freed: the chunk outlives the context until the function returns and
    // must not be left pointing at it.
    chunk->state->ActiveRenderContext = nullptr;
    FreeRenderContext(session.get(), c);
    // The text ends at its first zero byte; strnlen stops at the end of the buffer if there is
    // none.
    return std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
  }
  std::string Save(const std::string& name, const std::string& bytes) {
    const std::string path = (fs::path(folder_.root()) / name).string();
    // Binary mode keeps CR and LF as rendered. The stream is a temporary, closed at the end of
    // this statement, so the file is complete before a script opens it. A second Save under one
    // name replaces the first.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // Runs a Python program with the two files as arguments; "" when it printed nothing.
  std::string Python(const std::string& program, const std::string& a, const std::string& b) {
    const std::string script = Save("check.py", program);
    std::string out;
    // Standard error is joined to the output, so a Python traceback, for instance from a strict
    // decoder meeting a bad byte, appears in the failure message.
    int rc = tolva_test::RunCommand("/usr/bin/python3 '" + script + "' '" + a + "' '" + b + "' 2>&1", &out);
    // A failed exit is put into the text, so a script that dies without printing still cannot
    // compare equal to an empty string.
    return rc == 0 ? out : "exit " + std::to_string(rc) + ": " + out;
  }
};

// The accented Latin and Greek letters take two bytes each in UTF-8, the CJK characters three and
// the emoji four, so each length of multi-byte sequence is covered.
const std::vector<std::string> kScripts = {"Latin: caf\xc3\xa9 na\xc3\xafve \xc3\x9f",
                                           "Greek: \xce\xb1\xce\xb2\xce\xb3\xce\xb4",
                                           "CJK: \xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97",
                                           "Emoji: \xf0\x9f\x98\x80 done"};

TEST_F(Pipeline, Utf8OutputDecodesStrictlyToItsSource) {
  if (!tolva_test::HaveTool("/usr/bin/python3")) GTEST_SKIP();
  // Joined by single line feeds with none at the end, the form to which the script below reduces
  // the rendering.
  const std::string source = Save("source.txt", kScripts[0] + "\n" + kScripts[1] + "\n" +
                                                    kScripts[2] + "\n" + kScripts[3]);
  const std::string plain = Save("plain.txt", Render(kScripts, "Plain Text", "Charset=UTF-8"));
  // Strict decoding raises an error on an invalid sequence, which fails the run. Line ends are
  // folded to LF and outer blanks stripped, so what is compared is the text and its division into
  // lines.
  EXPECT_EQ(Python("import sys\n"
                   "got = open(sys.argv[1], 'rb').read().decode('utf-8', 'strict')\n"
                   "want = open(sys.argv[2], encoding='utf-8').read()\n"
                   "if got.replace('\\r\\n', '\\n').strip() != want: print(repr(got), repr(want))\n",
                   plain, source),
            "");
  const std::string page = Save("page.html", Render(kScripts, "XHTML", "Charset=UTF-8"));
  // Takes what follows the body tag, turns each tag into a blank and resolves entities, so a
  // character passes whether written directly or as a reference. Runs of blanks, no-break spaces
  // included, are folded on both sides before each source line is looked for.
  EXPECT_EQ(Python("import sys, html, re\n"
                   "got = open(sys.argv[1], 'rb').read().decode('utf-8', 'strict')\n"
                   "text = html.unescape(re.sub(r'<[^>]*>', ' ', got.split('<body', 1)[1]))\n"
                   "for line in open(sys.argv[2], encoding='utf-8').read().split('\\n'):\n"
                   "  if ' '.join(line.split()) not in ' '.join(text.replace('\\xa0', ' ').split()):\n"
                   "    print('missing', repr(line))\n",
                   page, source),
            "");
}

TEST_F(Pipeline, Iso8859_2OutputEqualsItsSource) {
  if (!tolva_test::HaveTool("/usr/bin/python3")) GTEST_SKIP();
  // Polish letters that ISO-8859-2 holds as single bytes and that lie outside ISO-8859-1, so
  // output in the wrong Latin set cannot match.
  const std::string text = "Za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87 g\xc4\x99\xc5\x9bl\xc4\x85";
  const std::string source = Save("source.txt", text);
  const std::string plain = Save("plain.txt", Render({text}, "Plain Text", "Charset=ISO-8859-2"));
  // Python's ISO-8859-2 decoder accepts every byte, so here the comparison does the work: UTF-8
  // bytes or substitute characters would decode without error but to other text.
  EXPECT_EQ(Python("import sys\n"
                   "got = open(sys.argv[1], 'rb').read().decode('iso-8859-2', 'strict')\n"
                   "want = open(sys.argv[2], encoding='utf-8').read()\n"
                   "if got.strip() != want: print(repr(got), repr(want))\n",
                   plain, source),
            "");
  const std::string page = Render({text}, "HTML", "Charset=ISO-8859-2");
  EXPECT_NE(page.find("charset=ISO-8859-2"), std::string::npos);
}

TEST_F(Pipeline, TransferEncodingsDecodeToTheUnencodedText) {
  if (!tolva_test::HaveTool("/usr/bin/python3")) GTEST_SKIP();
  // The 300 letters without a blank force soft line breaks in quoted-printable; the accented
  // letter and the equals sign must be escaped there. The quotes and the tab are for JSON, which
  // must escape both.
  const std::vector<std::string> body = {std::string(300, 'x') + " caf\xc3\xa9 = done",
                                         "second \"quoted\" line\twith a tab"};
  const std::string plain = Save("plain.html", Render(body, "HTML", "Charset=UTF-8"));
  const std::string qp = Save(
      "qp.txt", Render(body, "HTML", "Charset=UTF-8 ContentTransferEncoding=quoted-printable"));
  // Line length is measured without the CR, against quoted-printable's limit of 76. Line ends are
  // folded on both sides before comparing, so a difference in line-end style alone does not count.
  EXPECT_EQ(Python("import sys, quopri\n"
                   "data = open(sys.argv[1], 'rb').read()\n"
                   "long = [l for l in data.split(b'\\n') if len(l.rstrip(b'\\r')) > 76]\n"
                   "if long: print('lines over 76 columns:', len(long))\n"
                   "crlf = lambda b: b.replace(b'\\r\\n', b'\\n')\n"
                   "if crlf(quopri.decodestring(data)) != crlf(open(sys.argv[2], 'rb').read()):\n"
                   "  print('differs')\n",
                   qp, plain),
            "");
  const std::string b64 =
      Save("b64.txt", Render(body, "HTML", "Charset=UTF-8 ContentTransferEncoding=base64"));
  // With validate=False the decoder skips characters outside the base64 alphabet, such as line
  // ends. The decoded bytes must then equal the plain page exactly, with no folding of line ends.
  EXPECT_EQ(Python("import sys, base64\n"
                   "data = base64.b64decode(open(sys.argv[1], 'rb').read(), validate=False)\n"
                   "if data != open(sys.argv[2], 'rb').read(): print('differs')\n",
                   b64, plain),
            "");
  const std::string json = Save("json.txt", Render(body, "HTML", "Charset=UTF-8 JSON=Yes"));
  // Without a collection the output is just the inside of a JSON string, so the script adds both
  // quotes before parsing. Rendered for a collection, the opening quote is already there.
  EXPECT_EQ(Python("import sys, json\n"
                   "value = json.loads('\"' + open(sys.argv[1], encoding='utf-8').read() + '\"')\n"
                   "if value != open(sys.argv[2], encoding='utf-8').read(): print('differs')\n",
                   json, plain),
            "");
}

// A value of a collection export, and an iCalendar description, read back through the
// format's own reader as the rendering they encode; a CSV field stays one closed field when
// its size limit cuts it, and after the cut.
TEST_F(Pipeline, CsvAndICalendarValuesReadBackToTheRendering) {
  if (!tolva_test::HaveTool("/usr/bin/python3")) GTEST_SKIP();
  // The first text has what CSV or iCalendar must quote or escape: comma, quotes, semicolon,
  // backslash, colon. The second is long and full of three-byte characters, so that folds at 75
  // octets fall among them.
  const std::vector<std::string> body = {
      "first, \"quoted\"; a\\b: \"\"",
      "caf\xc3\xa9 \xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97 " + std::string(70, 'w') +
          " \xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97"
          "\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97"
          "\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97"
          "\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97 end,",
      "last line"};
  // One collection serves the whole test and its error stays set from one rendering to the next,
  // so the order of the renderings and the resets below matter.
  TolvaCollection collection(session.get());
  // A strict reader raises an error on a badly closed quote, and newline='' keeps the CR and LF
  // inside the field as they are. One row of one field is required, so a quote left undoubled,
  // which would split the field, shows up.
  const std::string csvField =
      "import sys, csv\n"
      "rows = list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8'), strict=True))\n"
      "want = open(sys.argv[2], newline='', encoding='utf-8').read()\n"
      "if rows != [[want]]: print(repr(rows)[:300], repr(want)[:300])\n";
  for (const char* format : {"Plain Text", "HTML", "XHTML"}) {
    SCOPED_TRACE(format);
    // The reference is rendered for the same collection, so that the two outputs differ by the CSV
    // or JSON encoding alone.
    const std::string page = Save("page.txt", Render(body, format, "Charset=UTF-8", &collection));
    const std::string csv = Save("csv.txt", Render(body, format, "Charset=UTF-8 CSV=Yes", &collection));
    EXPECT_EQ(Python(csvField, csv, page), "");
    // A JSON value is opened here and closed by the exporter.
    const std::string json = Save("json.txt", Render(body, format, "Charset=UTF-8 JSON=Yes", &collection));
    // The script adds just the closing quote; a missing opening quote would make json.loads fail.
    EXPECT_EQ(Python("import sys, json\n"
                     "value = json.loads(open(sys.argv[1], encoding='utf-8').read() + '\"')\n"
                     "want = open(sys.argv[2], newline='', encoding='utf-8').read()\n"
                     "if value != want: print(repr(value)[-200:], repr(want)[-200:])\n",
                     json, page),
              "");
  }
  EXPECT_EQ(collection.error, 0);
  // An empty Body still gives a closed field of two quotes. The vector's type is spelled out
  // because bare braces would fit both overloads of Render.
  EXPECT_EQ(Render(std::vector<std::string>{}, "Plain Text", "CSV=Yes", &collection), "\"\"");

  // The description of an event: folded lines of at most 75 octets (its name leads the
  // first), unfolded and unescaped the plain rendering.
  const std::string plain = Save("plain.txt", Render(body, "Plain Text", "Charset=UTF-8"));
  const std::string ics = Save("ics.txt", Render(body, "Plain Text", "Charset=UTF-8 ICS=Yes"));
  // The property name takes 12 octets, leaving 63 for text on the first line. Lines are joined
  // again as bytes before decoding, so a character split by a fold is whole when decoded.
  // Unescaping then takes each backslash with the character after it in one pass, so an escaped
  // backslash is not read twice.
  EXPECT_EQ(Python("import sys, re\n"
                   "data = b'DESCRIPTION:' + open(sys.argv[1], 'rb').read()\n"
                   "for line in data.split(b'\\r\\n'):\n"
                   "  if len(line) > 75: print('line of', len(line), 'octets:', line)\n"
                   "text = re.sub(rb'\\r\\n[ \\t]', b'', data).decode('utf-8', 'strict')\n"
                   "text = re.sub(r'\\\\(.)', lambda m: {'n': '\\n', 'r': '\\r', 't': '\\t', 'b': '\\b',\n"
                   "              'f': '\\f'}.get(m.group(1), m.group(1)), text)\n"
                   "want = open(sys.argv[2], newline='', encoding='utf-8').read()\n"
                   "if text != 'DESCRIPTION:' + want: print(repr(text), repr(want))\n",
                   ics, plain),
            "");

  // 40,000 characters: the field is cut at 32,666 bytes with its quote, never inside a doubled
  // quote, and the next field of the export is empty. Without the limit the field is whole.
  const std::string big = std::string(32664, 'x') + "\"" + std::string(7335, 'y');
  // The uncut reference: 32,664 letters, one quote and 7,335 letters, 40,000 in all.
  const std::string whole = Save("whole.txt", Render({big}, "Plain Text", "", &collection));
  const std::string cut = Render({big}, "Plain Text", "CSV=Yes", &collection);
  // The cut is reported through the collection's error, which is left set for the check on the
  // next field.
  EXPECT_EQ(collection.error, 20034);
  EXPECT_LE(cut.size(), 32667u);
  // The opening quote and 32,664 letters make 32,665 bytes. The source quote would need two more,
  // and a closing quote after them would bring the field to 32,668, so the quote is dropped whole
  // and the value ends at the last x.
  EXPECT_EQ(Python("import sys, csv\n"
                   "rows = list(csv.reader(open(sys.argv[1], newline=''), strict=True))\n"
                   "want = open(sys.argv[2], newline='').read()\n"
                   "if len(rows) != 1 or len(rows[0]) != 1 or rows[0][0] != want[:32664]:\n"
                   "  print(repr(rows)[-200:])\n",
                   Save("cut.txt", cut), whole),
            "");
  // The error from the cut field is still set, and so even this short body comes out as an empty,
  // closed field.
  EXPECT_EQ(Render(body, "Plain Text", "CSV=Yes", &collection), "\"\"");
  // Cleared so that the renderings below start without the earlier cut.
  collection.error = 0;

  // Handed to ActOnText in pieces, the field is cut over all of them and still closes.
  static std::string pieces;
  // Static, like the string before it, so that a lambda without captures can fill them.
  static int count;
  std::vector<tolva_test::CdRecord> paragraphs = {tolva_test::CdPabDefinition(1), tolva_test::CdPabReference(1)};
  // Forty paragraphs of 1,000 equal letters, the letter changing from one to the next. No quote
  // occurs, so nothing is doubled and the cut field can be stated exactly as a prefix of the plain
  // text.
  for (int i = 0; i < 40; ++i) {
    if (i) paragraphs.push_back(tolva_test::CdParagraph());
    paragraphs.push_back(tolva_test::CdText(std::string(1000, static_cast<char>('a' + i % 26))));
  }
  const std::string long40 = Render(paragraphs, "Plain Text", "", &collection);
  // The line ends between paragraphs bring the text above its 40,000 letters, well past the limit.
  ASSERT_GT(long40.size(), 40000u);
  // The returned text is ignored; the field is put together from what the callback receives.
  Render(paragraphs, "Plain Text", "CSV=Yes OutputToEvent=Yes OutputAllToEvent=Yes", &collection,
         [](TolvaRTChunk*, const char* text, WORD length) -> WORD {
           pieces.append(text, length);
           ++count;
           return 0;
         });
  // Shows that the field really came in several pieces; in one piece the test would say nothing
  // about a limit carried across them.
  EXPECT_GT(count, 2);
  EXPECT_EQ(collection.error, 20034);
  // An opening quote, 32,665 characters and a closing quote. A limit counted afresh for each piece
  // would give a longer total.
  EXPECT_EQ(pieces.size(), 32667u);
  EXPECT_TRUE(pieces == "\"" + long40.substr(0, 32665) + "\"");  // (no 32 kB failure text)
  // Without this reset the next rendering would come out empty, whatever its size limit option
  // says.
  collection.error = 0;
  const std::string full = Save("full.txt", Render({big}, "Plain Text", "CSV=Yes CSVFieldSizeLimit=No", &collection));
  EXPECT_EQ(collection.error, 0);
  // The reader undoes the doubled quote, so all 40,000 characters must return, the quote among
  // them.
  EXPECT_EQ(Python(csvField, full, whole), "");
}

// An iCalendar description handed to ActOnText in many pieces folds as one value: no line over
// 75 octets wherever a piece ends, and unfolded and unescaped it is the plain rendering.
TEST_F(Pipeline, ICalendarFoldingRunsOnAcrossActOnTextPieces) {
  if (!tolva_test::HaveTool("/usr/bin/python3")) GTEST_SKIP();
  static std::string pieces;
  static int count;
  // Statics outlive the test body, so both are cleared in case the test runs more than once in a
  // process.
  pieces.clear();
  count = 0;
  std::vector<tolva_test::CdRecord> paragraphs = {tolva_test::CdPabDefinition(1),
                                                  tolva_test::CdPabReference(1)};
  // Each paragraph has 37 seven-character words and a numbered ending, about 10,870 characters in
  // all. The commas need escapes, which puts many near folds and piece ends, and the shifting
  // first letters and numbers make a lost or repeated piece visible.
  for (int i = 0; i < 40; ++i) {
    if (i) paragraphs.push_back(tolva_test::CdParagraph());
    std::string text;
    for (int j = 0; j < 37; ++j) text += std::string(1, char('a' + (i + j) % 26)) + "word, ";
    paragraphs.push_back(tolva_test::CdText(text + "and so on: " + std::to_string(i)));
  }
  const std::string plain = Save("plain.txt", Render(paragraphs, "Plain Text", "Charset=UTF-8"));
  Render(paragraphs, "Plain Text", "Charset=UTF-8 ICS=Yes OutputToEvent=Yes OutputAllToEvent=Yes",
         nullptr, [](TolvaRTChunk*, const char* text, WORD length) -> WORD {
           pieces.append(text, length);
           ++count;
           return 0;
         });
  // At least two pieces, so there is one boundary or more for the folding to run across.
  EXPECT_GE(count, 2);
  const std::string ics = Save("pieces.txt", pieces);
  // The joined pieces are checked as a single value: a column count restarted at a piece's start
  // would let a line pass 75 octets.
  EXPECT_EQ(Python("import sys, re\n"
                   "data = b'DESCRIPTION:' + open(sys.argv[1], 'rb').read()\n"
                   "for line in data.split(b'\\r\\n'):\n"
                   "  if len(line) > 75: print('line of', len(line), 'octets:', line[:80])\n"
                   "text = re.sub(rb'\\r\\n[ \\t]', b'', data).decode('utf-8', 'strict')\n"
                   "text = re.sub(r'\\\\(.)', lambda m: {'n': '\\n', 'r': '\\r', 't': '\\t', 'b': '\\b',\n"
                   "              'f': '\\f'}.get(m.group(1), m.group(1)), text)\n"
                   "want = open(sys.argv[2], newline='', encoding='utf-8').read()\n"
                   "if text != 'DESCRIPTION:' + want: print(repr(text)[:300], repr(want)[:300])\n",
                   ics, plain),
            "");
}

// Wrapped at 20 and 72 columns, a page parses (tags, attributes, text with its whitespace
// folded) as the unwrapped page does; lines run past the length only for a run without a
// break point in it.
TEST_F(Pipeline, WrappedLinesParseAsTheUnwrappedDocument) {
  if (!tolva_test::HaveTool("/usr/bin/python3")) GTEST_SKIP();
  using namespace tolva_test;
  // Longer than 72 characters and without a blank, so it cannot fit any of the lengths tried and
  // must stay in one run.
  const std::string url =
      "http://example.com/a/rather/long/path/that/goes/on/past/seventy-two/columns/page.html?a=1;b=2";
  // Each paragraph brings its own wrapping problem: a bare URL in text, font changes between and
  // inside words, a link, a word of 90 letters, table cells, and characters written as entities.
  const std::vector<CdRecord> records = {
      CdPabDefinition(1), CdPabReference(1),
      CdText("Words of a paragraph that runs on for a while; long enough to wrap: see " + url +
             " for the details, then more words."),
      CdParagraph(), CdText("Coloured and bold", tolva_test::FontId(4, 1, 2, 14)), CdText(" plain again"),
      // A font change inside a word: the two runs' elements meet with no blank between them.
      CdParagraph(), CdText("Calls" + std::string(50, 'w') + "abc"), CdText("xsltFreeStylesheet", tolva_test::FontId(4, 1, 2, 14)),
      CdText("sAreFreed"),
      CdParagraph(), CdHotspotBegin(1, 0, url), CdText("a linked text with blanks"), CdHotspotEnd(),
      CdParagraph(), CdText(std::string(90, 'L') + " short"),
      CdTableBegin(), CdTableCell(0, 0), CdText("cell one"), CdTableCell(0, 1),
      CdText("cell two with some more words in it"), CdTableEnd(),
      CdParagraph(), CdText("a<b & \"c\" > d")};
  // Expects L, the line length, to be set by a line put before it. It compares the parsed events,
  // with blanks in text folded, then the words as read, which catches a line end placed inside a
  // word split by a font tag. Last it reports a line over L if its longest run would have fitted.
  // For that, blanks inside quoted values count as part of the run: title="a b" is one run, not
  // two.
  const std::string check =
      "import sys, re\n"
      "from html.parser import HTMLParser\n"
      "class Events(HTMLParser):\n"
      "  def __init__(self):\n"
      "    super().__init__(convert_charrefs=True)\n"
      "    self.events, self.text = [], ''\n"
      "  def flush(self):\n"
      "    t = ' '.join(self.text.split())\n"
      "    if t: self.events.append(('text', t))\n"
      "    self.text = ''\n"
      "  def handle_starttag(self, tag, attrs): self.flush(); self.events.append(('start', tag, attrs))\n"
      "  def handle_startendtag(self, tag, attrs): self.flush(); self.events.append(('start', tag, attrs))\n"
      "  def handle_endtag(self, tag): self.flush(); self.events.append(('end', tag))\n"
      "  def handle_data(self, data): self.text += data\n"
      "  def handle_comment(self, data): self.flush(); self.events.append(('comment', ' '.join(data.split())))\n"
      "  def handle_decl(self, data): self.flush(); self.events.append(('decl', ' '.join(data.split())))\n"
      "  def handle_pi(self, data): self.flush(); self.events.append(('pi', ' '.join(data.split())))\n"
      "def parse(path):\n"
      "  p = Events(); p.feed(open(path, encoding='utf-8').read()); p.close(); p.flush()\n"
      "  return p.events\n"
      "got, want = parse(sys.argv[1]), parse(sys.argv[2])\n"
      "for g, w in zip(got, want):\n"
      "  if g != w:\n"
      "    print('differs:', g, w); break\n"
      "if len(got) != len(want): print('events', len(got), len(want))\n"
      "# The words a reader reads: a line end beside an inline element is a blank in the text\n"
      "# (a word cut in two); beside a block it is nothing.\n"
      "BLOCKS = set('html head body title style p div br hr table tr td th thead tbody col colgroup li ul ol pre h1 h2 h3 h4 h5 h6'.split())\n"
      "class Words(HTMLParser):\n"
      "  def __init__(self):\n"
      "    super().__init__(convert_charrefs=True)\n"
      "    self.text = ''\n"
      "  def handle_starttag(self, tag, attrs): self.text += ' ' if tag in BLOCKS else ''\n"
      "  def handle_startendtag(self, tag, attrs): self.text += ' ' if tag in BLOCKS else ''\n"
      "  def handle_endtag(self, tag): self.text += ' ' if tag in BLOCKS else ''\n"
      "  def handle_data(self, data): self.text += data\n"
      "def words(path):\n"
      "  p = Words(); p.feed(open(path, encoding='utf-8').read()); p.close()\n"
      "  return p.text.split()\n"
      "gw, ww = words(sys.argv[1]), words(sys.argv[2])\n"
      "if gw != ww:\n"
      "  at = next((i for i in range(min(len(gw), len(ww))) if gw[i] != ww[i]), min(len(gw), len(ww)))\n"
      "  print('words differ at', at, gw[at:at + 3], ww[at:at + 3])\n"
      "# A quoted attribute value or literal is one run: its blanks are no break points.\n"
      "def runs(line):\n"
      "  quoted = rb'(?:(?<==)|(?<=\\s)|^)(\"[^\"]*\"|\\x27[^\\x27]*\\x27)'\n"
      "  return re.sub(quoted, lambda m: m.group(0).replace(b' ', b'_'), line).split()\n"
      "for line in open(sys.argv[1], 'rb').read().split(b'\\n'):\n"
      "  line = line.rstrip(b'\\r')\n"
      "  # A cut between attributes keeps the blank after it at the next line's start.\n"
      "  if line.startswith(b' '): line = line[1:]\n"
      "  if len(line) > L and max(len(t) for t in runs(line)) <= L: print('long line:', line)\n";
  for (const char* format : {"HTML", "XHTML"}) {
    const std::string page = Render(records, format, "Charset=UTF-8 MakeURLHotspots=Yes");
    // A page cut short would make a poor reference, so its end is required before anything is
    // compared with it.
    ASSERT_NE(page.find("</html>"), std::string::npos);
    const std::string unwrapped = Save("unwrapped.html", page);
    // A book's pages end every line themselves (AddNewlines=CRLF): a long URL stays whole too.
    for (const std::string length : {"20", "72", "20 AddNewlines=CRLF", "72 AddNewlines=CRLF"}) {
      SCOPED_TRACE(std::string(format) + " " + length);
      // The loop value is added straight after the option's name, so "20 AddNewlines=CRLF" sets
      // the length and brings a second option with it.
      const std::string text = Render(records, format, "Charset=UTF-8 MakeURLHotspots=Yes MaxLineLength=" + length);
      const std::string wrapped = Save("wrapped.html", text);
      // The first two characters are the number: "72 AddNewlines=CRLF" gives L = 72. This holds
      // for two-digit lengths alone.
      EXPECT_EQ(Python("L = " + length.substr(0, 2) + "\n" + check, wrapped, unwrapped), "");
      // Break points inside tags must also leave well-formed, valid XHTML; this part runs where
      // xmllint is installed.
      if (std::string(format) == "XHTML" && element_test::HaveXmllint()) {
        EXPECT_EQ(element_test::XhtmlProblems(wrapped), "");
      }
    }
  }
  // A MIME rendering ends its lines hard too: at 72 columns and at its own default, a long
  // URL in an attribute, a styled run and a word longer than the line stay whole.
  std::vector<CdRecord> mimeRecords = records;
  // 623 characters, longer than the 512 that the script uses for the default length, so it exceeds
  // both limits tried.
  const std::string longUrl = "http://example.com/" + std::string(600, 'q') + "?x=1";
  for (CdRecord r : {CdParagraph(), CdHotspotBegin(1, 0, longUrl), CdText("far away"), CdHotspotEnd()})
    mimeRecords.push_back(r);
  const std::string mimeOptions = "Charset=UTF-8 MakeURLHotspots=Yes";
  // A MIME rendering wraps by default, so the unwrapped reference has to be asked for with
  // MaxLineLength=zero.
  const std::string whole = RenderMime(mimeRecords, mimeOptions + " MaxLineLength=zero");
  ASSERT_NE(whole.find(longUrl), std::string::npos) << whole;
  const std::string unwrapped = Save("mime-unwrapped.html", whole);
  // The empty entry leaves the option out, so the default applies and the script is given L = 512.
  for (const char* length : {"72", ""}) {
    SCOPED_TRACE(std::string("MIME ") + length);
    const std::string text = RenderMime(mimeRecords, mimeOptions + (*length ? std::string(" MaxLineLength=") + length : ""));
    // Searched for in the raw output as well, since a URL broken by a line end would no longer be
    // found as one string.
    EXPECT_NE(text.find(url), std::string::npos);
    EXPECT_NE(text.find(longUrl), std::string::npos);
    const std::string wrapped = Save("mime-wrapped.html", text);
    EXPECT_EQ(Python(std::string("L = ") + (*length ? length : "512") + "\n" + check, wrapped, unwrapped), "");
  }
  // Handed on in many pieces while the rendering runs: wherever a piece ends (inside a tag
  // name, an attribute value or a word), the lines wrap as they do in one piece, and a
  // quoted-printable text decodes to the same page.
  static std::string pieces;
  static int count;
  std::vector<CdRecord> many = {CdPabDefinition(1), CdPabReference(1)};
  for (int i = 0; i < 60; ++i) {
    // Runs of some 6 KB, so that the buffer fills inside one run as well as between runs.
    std::string words;
    // Rising numbers make each word differ, so lost, repeated or swapped pieces change the text.
    // The ampersands become entities, which a piece may also end in.
    for (int w = 0; words.size() < 6000; ++w) words += "word" + std::to_string(w) + " & more ";
    many.push_back(CdParagraph());
    many.push_back(CdText("Run " + std::to_string(i) + " in colour,", tolva_test::FontId(4, 1, 2, 14)));
    many.push_back(CdText(" then " + words + "of paragraph number " + std::to_string(i) + "."));
  }
  // Pass-through markup of one run far past the buffer: it is written in pieces as it comes.
  std::string table = "<table>";
  // 400 rows make over 30,000 characters of markup in a single text record, with blanks inside
  // quoted values where a line must not break.
  for (int r = 0; r < 400; ++r)
    table += "<tr><td style=\"border:1px solid black\">cell " + std::to_string(r) + "</td><td title=\"r" +
             std::to_string(r) + "\">next</td></tr>";
  for (CdRecord r : {CdParagraph(), CdFixedRecord(0xFFCC), CdText(table + "</table>"), CdFixedRecord(0xFFCD)})
    many.push_back(r);
  // Clears the shared string, renders, and returns a copy of it, so an earlier result survives the
  // next call.
  auto inPieces = [&](const std::string& options) {
    pieces.clear();
    count = 0;
    Render(many, "XHTML", "Charset=UTF-8 OutputToEvent=Yes OutputAllToEvent=Yes " + options, nullptr,
           [](TolvaRTChunk*, const char* text, WORD length) -> WORD {
             pieces.append(text, length);
             ++count;
             return 0;
           });
    // Fails if the output came in fewer than three pieces, when hardly any piece boundary would be
    // tested.
    EXPECT_GE(count, 3) << options;
    return pieces;
  };
  // The reference is also delivered in pieces, with wrapping turned off, so the comparisons below
  // differ in the option under test.
  const std::string manyUnwrapped = Save("many-unwrapped.html", inPieces("MaxLineLength=zero"));
  for (const char* options : {"MaxLineLength=72", "MaxLineLength=72 AddNewlines=CRLF",
                              "ContentTransferEncoding=quoted-printable"}) {
    SCOPED_TRACE(options);
    const std::string wrapped = Save("many-wrapped.html", inPieces(options));
    // Quoted-printable has to be decoded before it can be compared, and its soft breaks may fall
    // anywhere; the other two are parsed as they are and held to 72 columns.
    if (std::strstr(options, "quoted")) {
      EXPECT_EQ(Python("import sys, quopri\n"
                       "crlf = lambda b: b.replace(b'\\r\\n', b'\\n')\n"
                       "got = crlf(quopri.decodestring(open(sys.argv[1], 'rb').read()))\n"
                       "want = crlf(open(sys.argv[2], 'rb').read())\n"
                       "if got != want:\n"
                       "  at = next((i for i in range(min(len(got), len(want))) if got[i] != want[i]), 0)\n"
                       "  print('differs at', at, got[at - 40:at + 40], want[at - 40:at + 40])\n",
                       wrapped, manyUnwrapped),
                "");
    } else {
      EXPECT_EQ(Python("L = 72\n" + check, wrapped, manyUnwrapped), "");
    }
  }
}

}  // namespace
}  // namespace render_test

namespace render_test {
namespace {

// The presets of the target: a book's member (its archive and member name set before the
// options are read) ends its lines with CRLF within 72 characters and is not preset to
// encapsulate a table begun at a cell; any other plain rendering is preset so and keeps its
// lines whole.
TEST_F(Pipeline, ABookMemberKeepsItsLineEndsAndLength) {
  for (const bool member : {false, true}) {
    RenderContext* c = NewRenderContext(session.get());
    ASSERT_NE(c, nullptr);
    // Just its address is used, as an archive pointer that is not null; there is no real archive
    // behind it.
    int archive = 0;
    if (member) {
      c->zipArchive = reinterpret_cast<zipstorage*>(&archive);
      c->zipMemberName = "page.xhtml";
    }
    // The archive and member name must already be in the context, since the presets depend on
    // them. The options are empty, so the flags checked below come from the presets and not from
    // an option.
    session->PreprocessXMLProperties(c, 0, 0, "XHTML", "", 0, 0, nullptr);
    EXPECT_EQ(HasFlag(c, rflag::kEncapsulateTable), !member) << member;
    EXPECT_EQ(HasFlag(c, rflag::kAddNewlinesCRLF), member) << member;
    // Zero stands for no wrapping, so an ordinary rendering keeps its lines whole.
    EXPECT_EQ(c->lineLength, member ? 72 : 0) << member;
    // The archive pointer leads to a local int, so both fields are emptied before the context is
    // freed.
    c->zipArchive = nullptr;
    c->zipMemberName = nullptr;
    FreeRenderContext(session.get(), c);
  }
}

}  // namespace
}  // namespace render_test
