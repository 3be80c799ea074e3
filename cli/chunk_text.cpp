// `tolva chunk` sub-commands of the text-run and removal families: replace-text, change-font,
// highlight, highlight-text, font-in-use, get-text, remove, remove-sections.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "chunk/chunk.h"
#include "cli/chunk_commands.h"
#include "tolva/session.h"

namespace tolva_cli {
namespace {

int ReplaceText(ChunkCall& call, const std::vector<std::string>& args) {
  const std::string find = ToLmbcs(args[0]);
  const std::string replace = ToLmbcs(args[1]);
  const std::string filter = LmbcsArg(args, 2);
  // The lengths are passed as WORDs, so both are limited to 65535 bytes, counted after conversion.
  // An empty FIND is refused because it names nothing to look for; an empty REPLACE is allowed.
  if (find.empty() || find.size() > 65535 || replace.size() > 65535) return 2;
  call.chunk->ReplaceTextW(find.c_str(), static_cast<WORD>(find.size()), replace.c_str(),
                           static_cast<WORD>(replace.size()), OrNull(filter));
  return 0;
}

int ChangeFont(ChunkCall& call, const std::vector<std::string>& args) {
  const std::string font = ToLmbcs(args[0]);
  const std::string match = LmbcsArg(args, 1);
  // The flag is the third word, so MATCH has to be given, if only as an empty string, before
  // nontext can be. Another third word is refused and not ignored.
  const bool nonText = args.size() > 2 && args[2] == "nontext";
  if (args.size() > 2 && !nonText) return 2;
  call.chunk->ChangeFont(font.c_str(), OrNull(match), nonText ? 1 : 0);
  return 0;
}

int Highlight(ChunkCall& call, const std::vector<std::string>& args) {
  // After this test a word can only be nontext, so below its mere presence decides between 0 and
  // 1.
  if (!args.empty() && args[0] != "nontext") return 2;
  call.chunk->Highlight(args.empty() ? 0 : 1);
  return 0;
}

int HighlightText(ChunkCall& call, const std::vector<std::string>& args) {
  const std::string text = ToLmbcs(args[0]);
  // The same limits as for FIND in ReplaceText hold here, for the same reason: the length goes in
  // as a WORD.
  if (text.empty() || text.size() > 65535) return 2;
  call.chunk->HighlightText(text.c_str(), static_cast<WORD>(text.size()));
  return 0;
}

int FontInUse(ChunkCall& call, const std::vector<std::string>& args) {
  const std::string font = ToLmbcs(args[0]);
  const int used = call.chunk->FontInUse(font.c_str());
  // Status can be read only after the call above. A 0 is printed just when the font is really
  // absent, not when the question failed.
  if (!call.chunk->Status) std::printf("%d\n", used);
  return 0;
}

int GetText(ChunkCall& call, const std::vector<std::string>& args) {
  // The whole text, however long: the API's answer buffer would stop at 65,340 bytes.
  const std::string separator = LmbcsArg(args, 0);
  // The std::string owns the text, so its length is not bound by a fixed buffer. SEPARATOR is
  // optional and goes through OrNull.
  const std::string text = ChunkWholeText(call.chunk, nullptr, 1, OrNull(separator));
  // On an error nothing is printed; the 0 returned leaves Status to tell of the failure.
  if (call.chunk->Status) return 0;
  std::printf("%s\n", ToUtf8(text.c_str()).c_str());
  return 0;
}

// The handler type includes the words, so the parameter must stay, but it has no name because the
// command takes none.
int Remove(ChunkCall& call, const std::vector<std::string>&) {
  call.chunk->Remove();
  return 0;
}

int RemoveSections(ChunkCall& call, const std::vector<std::string>&) {
  call.chunk->RemoveSections();
  return 0;
}

ChunkCommandRegistrar replaceText({"replace-text", "FIND REPLACE [FILTER]",
                                   "replace every FIND by REPLACE (FILTER: TEXT, NONTEXT, "
                                   "FORMULA, HIDEWHEN, URL, EVERYTHING)",
                                   2, 3, ReplaceText, kModifies, "{word} {text}"});
ChunkCommandRegistrar changeFont({"change-font", "FONT [MATCH [nontext]]",
                                  "give the chunk's text (of font MATCH) the font FONT", 1, 3,
                                  ChangeFont, kModifies, "'+Bold Red'"});
// Unlike the commands around it, this one gives no mode and no sample, so both take the
// registrar's defaults.
ChunkCommandRegistrar highlight({"highlight", "[nontext]",
                                 "give the chunk's text the item's highlight font", 0, 1,
                                 Highlight});
ChunkCommandRegistrar highlightText({"highlight-text", "TEXT",
                                     "highlight every occurrence of TEXT", 1, 1, HighlightText,
                                     kModifies, "{word}"});
// kQuery marks a command that only prints, as with get-text below; the editing commands with a
// sample use kModifies.
ChunkCommandRegistrar fontInUse({"font-in-use", "FONT",
                                 "print 1 when text of the chunk has FONT, else 0", 1, 1,
                                 FontInUse, kQuery});
ChunkCommandRegistrar getText({"get-text", "[SEPARATOR]",
                               "print the chunk's text, its runs joined by SEPARATOR", 0, 1,
                               GetText, kQuery});
ChunkCommandRegistrar remove({"remove", "", "remove the chunk", 0, 0, Remove});
ChunkCommandRegistrar removeSections({"remove-sections", "",
                                      "dissolve the sections inside the chunk: each one's title bar (its title) goes, "
                                      "its content stays",
                                      0, 0, RemoveSections});

}  // namespace
}  // namespace tolva_cli
