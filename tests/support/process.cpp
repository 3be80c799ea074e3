/*
 * Runs outside programs through the shell and turns what they print into answers for tests.
 * RunCommand is the base: HaveTool, GiftextScreen and Html4Problems each build a command line and
 * judge its status or text. RandomBytes and IsValidUtf8 work in memory and start nothing.
 */
#include "support/process.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

namespace tolva_test {

int RunCommand(const std::string& command, std::string* output) {
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return -1;
  char buf[65536];
  size_t n;
  // Reads to the end even when output is null, so the child never blocks on a full pipe.
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    if (output) output->append(buf, n);
  return pclose(p);
}

bool HaveTool(const std::string& tool) { return RunCommand("command -v " + tool) == 0; }

std::string RandomBytes(size_t n, unsigned seed) {
  // The standard fixes this generator's sequence, so a seed gives the same bytes with each
  // library.
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

std::string GiftextScreen(const std::string& path) {
  if (!HaveTool("giftext")) return "";
  std::string out;
  if (RunCommand("giftext '" + path + "'", &out) != 0) return out;
  size_t w = out.find("Width = ");
  size_t h = out.find("Height = ");
  if (w == std::string::npos || h == std::string::npos) return out;
  // 8 and 9 are the lengths of the two labels; stoi stops at the first character that is no digit.
  return std::to_string(std::stoi(out.substr(w + 8))) + " x " + std::to_string(std::stoi(out.substr(h + 9)));
}

bool IsValidUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    // n counts the continuation bytes; 9 marks a byte that cannot start a sequence, such as 80 or
    // FF.
    size_t n = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : 9;
    if (n == 9 || (n > 0 && i + n >= s.size())) return false;
    // The mask keeps the lead byte's payload: for E2 82 AC, n is 2, E2 gives 2 and the code ends
    // as 20AC.
    unsigned long code = n == 0 ? b : b & (0x3F >> n);
    for (size_t k = 1; k <= n; ++k) {
      const unsigned char t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      code = (code << 6) | (t & 0x3F);
    }
    static const unsigned long kLeast[] = {0, 0x80, 0x800, 0x10000};
    // C0 80 decodes to 0, below the least value for two bytes, and is refused as overlong.
    if (code < kLeast[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

std::string Html4Problems(const std::string& file) {
  const std::string d = "/usr/share/xml/w3c-sgml-lib/schema/dtd";
  namespace fs = std::filesystem;
  const fs::path cat = fs::path(file).parent_path() / "html4.cat";
  std::ofstream(cat) << "SGMLDECL \"" << d << "/sgml.dcl\"\n"
                     << "PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" \"" << d
                     << "/REC-html401-19991224/loose.dtd\"\n"
                     << "PUBLIC \"-//W3C//ENTITIES Latin1//EN//HTML\" \"" << d
                     << "/REC-html401-19991224/HTMLlat1.ent\"\n"
                     << "PUBLIC \"-//W3C//ENTITIES Symbols//EN//HTML\" \"" << d
                     << "/REC-html401-19991224/HTMLsymbol.ent\"\n"
                     << "PUBLIC \"-//W3C//ENTITIES Special//EN//HTML\" \"" << d
                     << "/REC-html401-19991224/HTMLspecial.ent\"\n";
  std::string out;
  const int rc = RunCommand("SP_CHARSET_FIXED=YES SP_ENCODING=UTF-8 onsgmls -s -wnet -c '" +
                                            cat.string() + "' '" + file + "' 2>&1",
                                        &out);
  // With -s a clean page prints nothing, so text counts as a problem even when the status is 0.
  return rc == 0 && out.empty() ? "" : out.empty() ? "onsgmls failed" : out;
}

}  // namespace tolva_test
