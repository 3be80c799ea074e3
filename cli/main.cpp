// tolva: the command-line host of the library. It prints the library's messages to standard
// error and drives the exported classes; text crosses this edge as UTF-8.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/notes.h"

#ifndef TOLVA_VERSION
#define TOLVA_VERSION "0.0.0"
#endif

namespace {

WORD PrintMessage(WORD, const char* text, WORD) {
  std::string utf8 = Utf8FromLmbcs(text ? text : "");
  std::fprintf(stderr, "%s\n", utf8.c_str());
  return 0;
}

void Usage(FILE* out) {
  std::fprintf(out,
               "Usage: tolva [--version | --help | demo]\n"
               "\n"
               "  --version   print the version\n"
               "  --help      print this text\n"
               "  demo        run the library's main road on the embedded database in the\n"
               "              data folder (notes.ini Directory=, default ./data)\n"
               "\n"
               "Configuration: the notes.ini named by NOTES_INI, else ./notes.ini when present.\n");
}

int Demo() {
  STATUS st = NotesInit(nullptr);
  if (st) {
    std::fprintf(stderr, "tolva: start-up failed: %s\n", StatusText(st));
    return 1;
  }
  std::string ini = platform::IniFilePath();
  std::printf("notes.ini:    %s\n", ini.empty() ? "(none; every variable empty)" : ini.c_str());
  std::printf("data folder:  %s\n", platform::DataDirectory().c_str());
  std::printf("working dir:  %s\n", WorkingFolder().c_str());

  struct Charset {
    WORD id;
    const char* name;
  };
  const Charset sets[] = {{NLS_CS_UTF8, "UTF-8"},        {NLS_CS_UNICODE, "Unicode"},
                          {NLS_CS_ISO88591, "ISO-8859-1"}, {NLS_CS_CP1252, "windows-1252"},
                          {NLS_CS_SJIS, "Shift-JIS"},      {NLS_CS_GB18030, "GB18030"}};
  std::printf("charsets:    ");
  for (const auto& c : sets) {
    NLS_PINFO info = nullptr;
    STATUS s = NLS_load_charset(c.id, &info);
    std::printf(" %s(%u)=%s", c.name, unsigned(c.id), s ? "missing" : "ok");
    if (!s) NLS_unload_charset(info);
  }
  std::printf("\n");

  const char* sample = "Grüße, Ωμέγα, Привет, 漢字, 😀";
  std::string lmbcs = LmbcsFromUtf8(sample);
  std::string back = Utf8FromLmbcs(lmbcs);
  std::printf("LMBCS:        %zu UTF-8 bytes -> %zu LMBCS bytes -> %s\n", std::strlen(sample),
              lmbcs.size(), back == sample ? "round trip ok" : "ROUND TRIP FAILED");

  TIMEDATE now;
  OSCurrentTIMEDATE(&now);
  std::printf("time:         %s (Julian day %u)\n", TimeDateToText(now).c_str(),
              unsigned(TimeExtractJulianDate(&now)));
  AddInLogMessageText("tolva demo ran", NOERROR);
  NotesTerm();
  return back == sample ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  OSSetMessageRoutine(PrintMessage);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    Usage(stderr);
    return 2;
  }
  const std::string& cmd = args[0];
  if (cmd == "--version") {
    std::printf("tolva %s\n", TOLVA_VERSION);
    return 0;
  }
  if (cmd == "--help" || cmd == "-h") {
    Usage(stdout);
    return 0;
  }
  if (cmd == "demo") return Demo();
  std::fprintf(stderr, "tolva: unknown command '%s'\n", cmd.c_str());
  Usage(stderr);
  return 2;
}
