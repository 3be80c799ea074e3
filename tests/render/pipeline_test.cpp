// The output pipeline through GenerateHTML: character sets (every byte in the set the page
// declares) and the transfer encodings, each decoded by Python's own decoder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/engine_fixture.h"
#include "platform/nls.h"
#include "support/process.h"
#include "tolva/rtchunk.h"

namespace render_test {
namespace {

namespace fs = std::filesystem;

class Pipeline : public engine_test::EngineTest {
 protected:
  // The returned text of GenerateHTML over a Body of one paragraph per UTF-8 text.
  std::string Render(const std::vector<std::string>& paragraphs, const char* format,
                     const std::string& options) {
    using namespace tolva_test;
    std::vector<CdRecord> records = {CdPabDefinition(1), CdPabReference(1)};
    for (size_t i = 0; i < paragraphs.size(); ++i) {
      if (i) records.push_back(CdParagraph());
      records.push_back(CdText(LmbcsFromUtf8(paragraphs[i])));
    }
    TolvaRTItem* item = Connect(AddBody(records));
    std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Everything"));
    char* text = chunk->GenerateHTML(nullptr, format, options.c_str(),
                                     static_cast<WORD>(options.size()));
    EXPECT_EQ(chunk->Status, 0) << options;
    return text ? std::string(text) : std::string();
  }
  std::string Save(const std::string& name, const std::string& bytes) {
    const std::string path = (fs::path(folder_.root()) / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // Runs a Python program with the two files as arguments; "" when it printed nothing.
  std::string Python(const std::string& program, const std::string& a, const std::string& b) {
    const std::string script = Save("check.py", program);
    std::string out;
    int rc = tolva_test::RunCommand("python3 '" + script + "' '" + a + "' '" + b + "' 2>&1", &out);
    return rc == 0 ? out : "exit " + std::to_string(rc) + ": " + out;
  }
};

const std::vector<std::string> kScripts = {"Latin: caf\xc3\xa9 na\xc3\xafve \xc3\x9f",
                                           "Greek: \xce\xb1\xce\xb2\xce\xb3\xce\xb4",
                                           "CJK: \xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97",
                                           "Emoji: \xf0\x9f\x98\x80 done"};

TEST_F(Pipeline, Utf8OutputDecodesStrictlyToItsSource) {
  if (!tolva_test::HaveTool("python3")) GTEST_SKIP();
  const std::string source = Save("source.txt", kScripts[0] + "\n" + kScripts[1] + "\n" +
                                                    kScripts[2] + "\n" + kScripts[3]);
  const std::string plain = Save("plain.txt", Render(kScripts, "Plain Text", "Charset=UTF-8"));
  EXPECT_EQ(Python("import sys\n"
                   "got = open(sys.argv[1], 'rb').read().decode('utf-8', 'strict')\n"
                   "want = open(sys.argv[2], encoding='utf-8').read()\n"
                   "if got.replace('\\r\\n', '\\n').strip() != want: print(repr(got), repr(want))\n",
                   plain, source),
            "");
  const std::string page = Save("page.html", Render(kScripts, "XHTML", "Charset=UTF-8"));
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
  if (!tolva_test::HaveTool("python3")) GTEST_SKIP();
  const std::string text = "Za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87 g\xc4\x99\xc5\x9bl\xc4\x85";
  const std::string source = Save("source.txt", text);
  const std::string plain = Save("plain.txt", Render({text}, "Plain Text", "Charset=ISO-8859-2"));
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
  if (!tolva_test::HaveTool("python3")) GTEST_SKIP();
  const std::vector<std::string> body = {std::string(300, 'x') + " caf\xc3\xa9 = done",
                                         "second \"quoted\" line\twith a tab"};
  const std::string plain = Save("plain.html", Render(body, "HTML", "Charset=UTF-8"));
  const std::string qp = Save(
      "qp.txt", Render(body, "HTML", "Charset=UTF-8 ContentTransferEncoding=quoted-printable"));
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
  EXPECT_EQ(Python("import sys, base64\n"
                   "data = base64.b64decode(open(sys.argv[1], 'rb').read(), validate=False)\n"
                   "if data != open(sys.argv[2], 'rb').read(): print('differs')\n",
                   b64, plain),
            "");
  const std::string json = Save("json.txt", Render(body, "HTML", "Charset=UTF-8 JSON=Yes"));
  EXPECT_EQ(Python("import sys, json\n"
                   "value = json.loads('\"' + open(sys.argv[1], encoding='utf-8').read() + '\"')\n"
                   "if value != open(sys.argv[2], encoding='utf-8').read(): print('differs')\n",
                   json, plain),
            "");
}

}  // namespace
}  // namespace render_test
