// htmlclean: cleans one HTML or XML file with the library's HTML cleaner.
//
//   htmlclean [Name=value ...] input output
//
// Options are the cleaner's option names (for example output-xhtml=yes, input-xml=yes,
// char-encoding=latin1, clean=yes, passes=trim-breaks,fix-rowspans). "-" as output writes to
// standard output. The warnings and errors go to standard error as the cleaner reports them
// (with its line and column; of the warnings about elements, the cleaner reports the first
// one; show-warnings=no keeps to the errors), then their counts. Exit status: 0 clean,
// 1 warnings, 2 errors (or a failed conversion), 3 a usage error or a file that cannot be read
// or written.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "html/convert.h"
#include "platform/files.h"

namespace {

constexpr char kUsage[] =
    "usage: htmlclean [Name=value ...] input output\n"
    "  Cleans input into output (\"-\": standard output) with the library's HTML cleaner;\n"
    "  options are the cleaner's (output-xhtml=yes, input-xml=yes, char-encoding=latin1,\n"
    "  clean=yes, passes=trim-breaks,fix-rowspans, show-warnings=no, ...). The warnings and\n"
    "  errors go to standard error, then their counts.\n"
    "  Exit status: 0 clean, 1 warnings, 2 errors (or a failed conversion), 3 a usage error\n"
    "  or a file that cannot be read or written.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc < 3) {
    std::fputs(kUsage, stderr);
    return 3;
  }
  std::vector<std::string> optionArgs(argv + 1, argv + argc - 2);
  html::OptionList options;
  if (!html::ParseOptionArguments(optionArgs, &options)) {
    std::fprintf(stderr, "htmlclean: options are Name=value pairs\n");
    return 3;
  }
  // The warnings are listed unless the options say otherwise.
  bool named = false;
  for (const auto& option : options) named = named || option.first == "show-warnings";
  if (!named) options.insert(options.begin(), {"show-warnings", "yes"});
  // The cleaner reads the file as it goes: no copy of the input is held.
  const char* inPath = argv[argc - 2];
  FILE* in = std::fopen(inPath, "rb");
  if (!in) {
    std::fprintf(stderr, "htmlclean: cannot read %s: %s\n", inPath, std::strerror(errno));
    return 3;
  }
  // The output replaces its file only when whole: the input may be the output itself, and a
  // refused option or a failure leaves an existing file as it was.
  std::string outPath = argv[argc - 1];
  ReplacingFile file;
  FILE* out = outPath == "-" ? stdout : file.Open(outPath) ? nullptr : file.Stream();
  if (!out) {
    std::fprintf(stderr, "htmlclean: cannot write %s: %s\n", outPath.c_str(),
                 std::strerror(file.Error()));
    std::fclose(in);
    return 3;
  }
  html::ConversionResult r = html::ConvertHtmlFile(in, options, out, stderr);
  const bool readFailed = std::ferror(in) != 0;
  std::fclose(in);
  if (r.status == 1028) {
    std::fprintf(stderr, "htmlclean: unknown option or value\n");
    return 3;
  }
  if (readFailed) {
    std::fprintf(stderr, "htmlclean: cannot read %s\n", inPath);
    return 3;
  }
  if (out != stdout && file.Commit()) {
    std::fprintf(stderr, "htmlclean: cannot write %s: %s\n", outPath.c_str(),
                 std::strerror(file.Error()));
    return 3;
  }
  std::fprintf(stderr, "%u warnings, %u errors%s\n", r.warnings, r.errors,
               r.status ? " (conversion failed)" : "");
  return r.ExitCode();
}
