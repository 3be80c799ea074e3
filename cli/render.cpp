// `tolva render DB NOTE [--item NAME] [--format HTML|XHTML|"Plain Text"] [--options "..."]
// --out FILE`: one rich-text item rendered into a file through GenerateHTML's file form.
#include <cstdio>
#include <filesystem>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>

#include "cli/commands.h"
#include "cli/item_access.h"
#include "platform/notes.h"
#include "records/describe.h"
#include "session/propstring.h"
#include "session/session.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace tolva_cli {

std::string ToLmbcs(const std::string& utf8);

namespace {

int RunRender(const std::vector<std::string>& args);

const Command kRender{"", "render",
                      "DB NOTE [--item NAME] [--format HTML|XHTML|\"Plain Text\"] "
                      "[--options \"...\"] --out FILE",
                      "render a rich-text item as HTML 4.01, XHTML 1.0 or plain text",
                      RunRender};
CommandRegistrar renderCommand(kRender);

int RunRender(const std::vector<std::string>& args) {
  if (args.size() < 2) return UsageError(kRender);
  std::string itemName = "Body", format = "HTML", options, out;
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (i + 1 >= args.size()) return UsageError(kRender);
    if (a == "--item") itemName = args[++i];
    else if (a == "--format") format = args[++i];
    else if (a == "--options") options = args[++i];
    else if (a == "--out") out = args[++i];
    else return UsageError(kRender);
  }
  if (out.empty()) return UsageError(kRender);
  if (strcasecmp(format.c_str(), "HTML") != 0 && strcasecmp(format.c_str(), "XHTML") != 0 &&
      strcasecmp(format.c_str(), "Plain Text") != 0) {
    std::fprintf(stderr, "tolva: unknown format '%s' (HTML, XHTML or \"Plain Text\")\n",
                 format.c_str());
    return 2;
  }
  // The output is UTF-8 unless the options name a character set.
  char probe[8];
  if (!GetPropertyValueN(options.c_str(), "Charset=", probe, 7))
    options = options.empty() ? "Charset=UTF-8" : options + " Charset=UTF-8";
  // Pictures and attachments the page links to are written beside it (its links are
  // relative), unless the options name another folder.
  if (!GetPropertyValueN(options.c_str(), "BasePathname=", probe, 7)) {
    std::string folder = std::filesystem::path(out).parent_path().string();
    if (folder.empty()) folder = ".";
    const char quote = ChooseQuoteChar(folder.c_str(), static_cast<WORD>(folder.size()));
    options += std::string(" BasePathname=") + quote + folder + quote;
  }
  OpenedItem opened;
  if (int rc = OpenItem(args[0], args[1], ToLmbcs(itemName), &opened)) return rc;
  std::unique_ptr<TolvaRTChunk> chunk(opened.item->DefineChunk("Everything"));
  if (!chunk) {
    std::fprintf(stderr, "tolva: the item cannot be read as rich text\n");
    return 1;
  }
  FILE* file = std::fopen(out.c_str(), "wb");
  if (!file) {
    std::fprintf(stderr, "tolva: cannot write %s\n", out.c_str());
    return 1;
  }
  const std::string lmbcsOptions = ToLmbcs(options);
  char* result = chunk->GenerateHTML(nullptr, format.c_str(), lmbcsOptions.c_str(),
                                     static_cast<WORD>(lmbcsOptions.size()), nullptr, file,
                                     nullptr, nullptr, nullptr);
  const bool closed = std::fclose(file) == 0;
  (void)result;  // the text went to the file; the block is the session's to release
  if (chunk->Status || !closed) {
    std::fprintf(stderr, "tolva: rendering failed: status %u secondary %u\n",
                 unsigned(chunk->Status), unsigned(chunk->ExtendedCode));
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace tolva_cli
