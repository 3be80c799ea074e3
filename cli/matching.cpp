// Chunk sub-commands of the search, statistics and matching methods: named and text search,
// statistics and digests, the regular-expression family, links and hotspots.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "cli/chunk_commands.h"

namespace tolva_cli {
namespace {

// The command's words are KIND NAME MODE INSIDE. KIND and NAME go through LmbcsArg because the
// chunk's methods take LMBCS text, while MODE is handed on as typed. With the last two left out,
// the search runs with EXACT and an INSIDE of 1.
int FindNamed(ChunkCall& call, const std::vector<std::string>& args) {
  std::string kind = LmbcsArg(args, 0), name = LmbcsArg(args, 1);
  std::string mode = args.size() > 2 ? args[2] : "EXACT";
  int inside = LeadingNumberArg(args, 3, 1);
  // The method's number is printed as it comes, and the 0 returned below does not depend on it, so
  // a script has to read the output.
  std::printf("%u\n", static_cast<unsigned>(call.chunk->FindNamedChunk(
                          inside, kind.c_str(), name.c_str(), static_cast<WORD>(name.size()),
                          mode.c_str(), nullptr)));
  return 0;
}

// The word order differs from the method's: the command takes MODE TEXT FONT INSIDE, the method
// takes INSIDE, text, length, mode, font. MODE is read straight from args[0], without a fallback
// for a missing word, so it relies on the registration's minimum of two words.
int FindText(ChunkCall& call, const std::vector<std::string>& args) {
  std::string text = LmbcsArg(args, 1), font = LmbcsArg(args, 2);
  int inside = LeadingNumberArg(args, 3, 1);
  std::printf("%u\n", static_cast<unsigned>(call.chunk->FindTextChunk(
                          inside, text.c_str(), static_cast<WORD>(text.size()), args[0].c_str(),
                          OrNull(font))));
  return 0;
}

int Stat(ChunkCall& call, const std::vector<std::string>& args) {
  // The answer is widened to unsigned long so that %lu fits it whatever integer type the method
  // returns.
  std::printf("%lu\n", static_cast<unsigned long>(call.chunk->GetRichTextStat(
                           static_cast<WORD>(LeadingNumberArg(args, 0, 0)))));
  return 0;
}

// GetTextMD5 answers 0 when it has left the digest as text in the session's returnBuffer. Other
// calls on the session use the same buffer, so the digest is printed at once; on any other answer
// nothing is printed.
int TextMd5(ChunkCall& call, const std::vector<std::string>&) {
  if (call.chunk->GetTextMD5(nullptr) == 0) std::printf("%s\n", call.chunk->session->returnBuffer);
  return 0;
}

// Takes the same route through returnBuffer as TextMd5, but the digest covers the chunk's records
// and not just its text.
int RichTextMd5(ChunkCall& call, const std::vector<std::string>&) {
  if (call.chunk->GetRichTextMD5(nullptr) == 0)
    std::printf("%s\n", call.chunk->session->returnBuffer);
  return 0;
}

// The regular-expression methods: the method's own answer is reported like a Status.
int RegexVariant(ChunkCall& call, const std::vector<std::string>& args, WORD variant) {
  // Only the properties pass through OrNull. Pattern and template are required words and reach the
  // method as given, even when one of them is an empty string.
  std::string pattern = LmbcsArg(args, 0), replacement = LmbcsArg(args, 1),
              properties = LmbcsArg(args, 2);
  return ReportAnswer(call, call.chunk->RegexLink(pattern.c_str(), replacement.c_str(),
                                                  OrNull(properties), variant));
}
// These four share one method, RegexLink, and differ only in the number that tells it what to do
// with a match. A wrapper is needed for each because a registration takes a handler without a
// variant.
int RegexHighlight(ChunkCall& c, const std::vector<std::string>& a) { return RegexVariant(c, a, 2817); }
int RegexLink(ChunkCall& c, const std::vector<std::string>& a) { return RegexVariant(c, a, 2819); }
int RegexPopup(ChunkCall& c, const std::vector<std::string>& a) { return RegexVariant(c, a, 2820); }
int RegexReplace(ChunkCall& c, const std::vector<std::string>& a) { return RegexVariant(c, a, 2821); }
// Stays apart from RegexVariant because its method returns the joined text as a pointer and not an
// answer code.
int RegexKeywords(ChunkCall& call, const std::vector<std::string>& args) {
  std::string pattern = LmbcsArg(args, 0), replacement = LmbcsArg(args, 1),
              properties = LmbcsArg(args, 2);
  // There are three outcomes. A list is printed; no list with a Status already set leaves that
  // Status alone; no list with a Status of 0 is given 257, so that a null result does not pass for
  // success.
  const char* list =
      call.chunk->RegexKeywords(pattern.c_str(), replacement.c_str(), OrNull(properties));
  // The list comes back in the session's output character set.
  if (list) std::printf("%s\n", ToUtf8(list).c_str());
  else if (!call.chunk->Status) call.chunk->Status = 257;
  return 0;
}

// Link matching: the keys of a view of the database the item lives in.
int MatchingVariant(ChunkCall& call, const std::vector<std::string>& args, WORD variant) {
  // RESULTFIELD and PROPS may be left out by most of the matching commands, hence OrNull for both
  // below; replace-matching asks for RESULTFIELD through its minimum of three words.
  std::string view = LmbcsArg(args, 0), field = LmbcsArg(args, 1), result = LmbcsArg(args, 2),
              properties = LmbcsArg(args, 3);
  // The item's path can be null, and a std::string must not be built from a null pointer, so null
  // becomes an empty path here.
  std::string path = call.item->filePath ? call.item->filePath : "";
  WORD answer = call.chunk->LinkMatching("", path.c_str(), view.c_str(), field.c_str(),
                                         OrNull(result), OrNull(properties), variant);
  // The answer is reported before Status is tested, so the printing below comes after the outcome
  // has been recorded.
  ReportAnswer(call, answer);
  // Only the keyword variant has text to show. LinkMatching itself returns just a code, so the
  // keys found are read from the session's returnBuffer, and only while Status is 0.
  if (variant == 2804 && !call.chunk->Status)
    std::printf("%s\n", ToUtf8(call.chunk->session->returnBuffer).c_str());
  return 0;
}
// As with the regular expressions, one method does the work of all four and the number chooses
// between them. 2804 must stay equal to the value MatchingVariant tests, or keyword-matching would
// print nothing.
int LinkMatching(ChunkCall& c, const std::vector<std::string>& a) { return MatchingVariant(c, a, 2386); }
int HighlightMatching(ChunkCall& c, const std::vector<std::string>& a) { return MatchingVariant(c, a, 2802); }
int KeywordMatching(ChunkCall& c, const std::vector<std::string>& a) { return MatchingVariant(c, a, 2804); }
int ReplaceMatching(ChunkCall& c, const std::vector<std::string>& a) { return MatchingVariant(c, a, 2806); }

// MODE selects the repair and the optional second word carries its properties. The method returns
// a count and not an error code, so failure is read from Status alone.
int Fixup(ChunkCall& call, const std::vector<std::string>& args) {
  std::string options = LmbcsArg(args, 1);
  WORD repaired =
      call.chunk->Fixup(static_cast<WORD>(LeadingNumberArg(args, 0, 0)), OrNull(options));
  // A count of 0 is printed as well: it means that the pass succeeded and counted no repairs,
  // while a failed pass prints no number.
  if (!call.chunk->Status) std::printf("%u\n", static_cast<unsigned>(repaired));
  return 0;
}

// Links and hotspots.
int MakeLink(ChunkCall& call, const std::vector<std::string>& args) {
  std::string t[6];
  for (size_t i = 0; i < 6; ++i) t[i] = LmbcsArg(args, i);
  WORD answer = call.chunk->MakeLink(OrNull(t[0]), OrNull(t[1]), OrNull(t[2]), OrNull(t[3]), 0,
                                     OrNull(t[4]), 0, OrNull(t[5]), 0);
  // The method can report failure by its return value as well as by Status. The answer is copied
  // only into an empty Status, so a code the method has already stored there is kept and a bare
  // answer is not lost.
  if (answer && !call.chunk->Status) call.chunk->Status = answer;
  return 0;
}

// NAME=VALUE words: ReplicaID, ViewUNID, NoteUNID, PopupText, ServerHint, AnchorText and the
// same names after "Match".
int ChangeDoclinks(ChunkCall& call, const std::vector<std::string>& args) {
  // The map owns the values whose pointers are handed to ChangeDoclinks, so it has to outlive that
  // call. A name given twice keeps its last value.
  std::map<std::string, std::string> v;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string word = LmbcsArg(args, i);
    // Only the first equals sign separates, so PopupText=a=b gives the name PopupText and the
    // value a=b.
    size_t eq = word.find('=');
    // A word without an equals sign ends the command with 2, the code for wrong usage, before the
    // chunk has been touched.
    if (eq == std::string::npos) return 2;
    v[word.substr(0, eq)] = word.substr(eq + 1);
  }
  // Tells a name left out from one given empty: the first yields null, while PopupText= yields a
  // pointer to an empty string. Names are matched exactly, capitals included.
  auto p = [&](const char* name) {
    auto it = v.find(name);
    return it == v.end() ? nullptr : it->second.c_str();
  };
  // New values and Match criteria are not passed in two plain blocks: AnchorText and
  // MatchAnchorText come last, after the other criteria. A further name would need its own lookup
  // here and a higher maximum in the registration, whose 12 is these six names and their six Match
  // forms.
  call.chunk->ChangeDoclinks(p("ReplicaID"), p("ViewUNID"), p("NoteUNID"), p("PopupText"), 0,
                             p("ServerHint"), p("MatchReplicaID"), p("MatchViewUNID"),
                             p("MatchNoteUNID"), p("MatchPopupText"), 0, p("MatchServerHint"),
                             p("AnchorText"), 0, p("MatchAnchorText"), 0);
  return 0;
}

int RemoveHotspots(ChunkCall& call, const std::vector<std::string>&) {
  call.chunk->RemoveHotspots();
  return 0;
}

int RemoveLinks(ChunkCall& call, const std::vector<std::string>& args) {
  // Without a word the argument is 0, so flagged URL links are removed along with the others; 1
  // keeps them.
  call.chunk->RemoveLinks(LeadingNumberArg(args, 0, 0));
  return 0;
}

int SetImageHotspot(ChunkCall& call, const std::vector<std::string>& args) {
  std::string type = LmbcsArg(args, 0), value = LmbcsArg(args, 1), coordinates = LmbcsArg(args, 2),
              properties = LmbcsArg(args, 3);
  // Properties come before coordinates here, the reverse of the command's word order. Neither goes
  // through OrNull, so a word left out arrives as an empty string and not as null.
  WORD answer = call.chunk->SetImageHotspot(type.c_str(), value.c_str(), 0, properties.c_str(),
                                            coordinates.c_str(), 0);
  if (answer && !call.chunk->Status) call.chunk->Status = answer;
  return 0;
}

int RemoveFields(ChunkCall& call, const std::vector<std::string>& args) {
  std::string pattern = LmbcsArg(args, 0);
  // A missing PATTERN is handed on through OrNull, which is how the command asks for every field.
  call.chunk->RemoveFields(OrNull(pattern), 0);
  return 0;
}

// The field builder's modify form has no method of its own: one engine pass.
int ModifyField(ChunkCall& call, const std::vector<std::string>& args) {
  std::string pattern = LmbcsArg(args, 0), properties = LmbcsArg(args, 1);
  // The engine is called directly here, so Status is cleared first; otherwise a code left by an
  // earlier call could be taken for the result of this pass.
  call.chunk->Status = 0;
  call.chunk->AlterRichText(2416, 0, 0, 0, 0, pattern.c_str(), properties.c_str(), nullptr,
                            nullptr);
  return 0;
}

int WikiMatching(ChunkCall& call, const std::vector<std::string>& args) {
  std::string view = LmbcsArg(args, 0), field = LmbcsArg(args, 1), properties = LmbcsArg(args, 2);
  std::string path = call.item->filePath ? call.item->filePath : "";
  // The fifth argument stays null because the command has no word for it. The database is the
  // item's own, as in MatchingVariant, with the same guard against a null path.
  WORD answer = call.chunk->WikiMatching("", path.c_str(), view.c_str(), field.c_str(), nullptr,
                                         OrNull(properties));
  if (answer && !call.chunk->Status) call.chunk->Status = answer;
  return 0;
}

// The object exists for its constructor, which runs during static initialization and registers the
// command; nothing refers to the variable afterwards. The fields are name, usage, summary, fewest
// and most words, and handler, with optional ones after them. The handlers index their words by
// these limits, so change the two together.
ChunkCommandRegistrar removeFields({"remove-fields", "[PATTERN]",
                                    "remove the fields whose names match PATTERN (* and ?; "
                                    "none: every field)",
                                    0, 1, RemoveFields});
// The text after kModifies is a sample of the command's words, quoted as on a command line: '*'
// here stands for PATTERN.
ChunkCommandRegistrar modifyField({"modify-field", "PATTERN [PROPS]",
                                   "write the matching fields again (Font= changes their font)",
                                   1, 2, ModifyField, kModifies, "'*'"});
ChunkCommandRegistrar wikiMatching({"wiki-matching", "VIEW FIELD [PROPS]",
                                    "link ((Title)) texts to the documents VIEW of the item's own "
                                    "database finds (Tag=, WikiDelimiters=, OneWayOnly=, "
                                    "ResolveTags=)",
                                    2, 3, WikiMatching, kModifies, "'By Category' Subject"});
int ExpandPabDefs(ChunkCall& call, const std::vector<std::string>&) {
  call.chunk->ExpandPabDefs(nullptr);
  return 0;
}

int SwitchToHtmlEditor(ChunkCall& call, const std::vector<std::string>& args) {
  // The method gets this buffer without a length, so it must keep the session's slot size. It
  // starts zeroed, so that name[0] is 0 when no name is written.
  char name[kSessionTextSlotSize] = {};
  call.chunk->SwitchRTFieldsToHTMLEditor(LeadingNumberArg(args, 0, 0), nullptr, name);
  // Success without a name prints nothing; only the last name is available, since one buffer
  // serves the whole call.
  if (!call.chunk->Status && name[0]) std::printf("%s\n", ToUtf8(name).c_str());
  return 0;
}

int SwitchFromMime(ChunkCall& call, const std::vector<std::string>& args) {
  std::string field = LmbcsArg(args, 0);
  WORD answer = call.chunk->SwitchRTFieldToNotSaveAsMIME(field.c_str());
  if (answer && !call.chunk->Status) call.chunk->Status = answer;
  return 0;
}

ChunkCommandRegistrar expandPabDefs({"expand-pabdefs", "",
                                     "write the chunk's short paragraph definitions in their "
                                     "long form",
                                     0, 0, ExpandPabDefs});
ChunkCommandRegistrar switchToHtmlEditor({"switch-to-html-editor", "RENAME",
                                          "prepare marked rich-text fields for the HTML editor "
                                          "(RENAME 1: as NAME_EF); print the last name",
                                          1, 1, SwitchToHtmlEditor, kModifies, "0"});
ChunkCommandRegistrar switchFromMime({"switch-from-mime", "FIELD",
                                      "make the MIME fields named FIELD rich-text fields", 1, 1,
                                      SwitchFromMime, kModifies, "Body"});
ChunkCommandRegistrar makeLink({"make-link", "REPLICAID|URL [VIEWUNID [NOTEUNID [COMMENT [SERVER [ANCHOR]]]]]",
                                "make the chunk one link to a document, view or database, or "
                                "to a URL",
                                1, 6, MakeLink, kModifies, "https://example.com/made"});
// The minimum is 0 words, in which case the lookups in ChangeDoclinks all yield null.
// kTakesHotspot goes with the sample, which edits the popup text of a link and so needs one to
// work on.
ChunkCommandRegistrar changeDoclinks({"change-doclinks", "[NAME=VALUE...]",
                                      "change the chunk's document links: ReplicaID=, ViewUNID=, "
                                      "NoteUNID=, PopupText=, ServerHint=, AnchorText= (new "
                                      "values) and Match... of each (criteria)",
                                      0, 12, ChangeDoclinks,
                                      kModifies, "PopupText=Edited", kTakesHotspot});
ChunkCommandRegistrar removeHotspots({"remove-hotspots", "",
                                      "remove every hotspot of the chunk (links, buttons, popups, sections), keeping "
                                      "the text inside them; a section's title bar goes with its section", 0, 0,
                                      RemoveHotspots});
ChunkCommandRegistrar removeLinks({"remove-links", "[EXCLUDEURLS]",
                                   "remove document and URL links, keeping their text (1: keep "
                                   "flagged URL links)",
                                   0, 1, RemoveLinks});
// COORDINATES is a single word, so its blanks have to be quoted, as in the sample.
ChunkCommandRegistrar setImageHotspot({"set-image-hotspot", "TYPE CODE [COORDINATES [PROPS]]",
                                       "add an image-map area (TYPE Formula or JavaScript) after "
                                       "the chunk's first graphic",
                                       2, 4, SetImageHotspot, kModifies,
                                       "Formula @True 'rect left=0 top=0 right=2 bottom=2'",
                                       kTakesGraphic});

// The 0 after the sample fills the place where change-doclinks has kTakesHotspot and
// set-image-hotspot kTakesGraphic. It has to be written out so that kReport lands in the field
// behind it.
ChunkCommandRegistrar fixup({"fixup", "MODE [PROPS]",
                             "repair tables (0), hotspot brackets (12), or write forms as text "
                             "(11; EliminateCheckmarkList=Yes), or carry document links' "
                             "targets inline (10); print the repairs counted",
                             1, 2, Fixup, kModifies, "0", 0, kReport});
ChunkCommandRegistrar linkMatching({"link-matching", "VIEW REFFIELD [RESULTFIELD [PROPS]]",
                                    "link the keys of VIEW's documents (values of REFFIELD) found "
                                    "in the chunk to their documents",
                                    2, 4, LinkMatching, kModifies, "'By Category' Subject"});
ChunkCommandRegistrar highlightMatching({"highlight-matching", "VIEW REFFIELD [RESULTFIELD [PROPS]]",
                                         "highlight the keys of VIEW's documents", 2, 4,
                                         HighlightMatching, kModifies, "'By Category' Subject"});
// Registered as kQuery, unlike its three siblings on the same method, because it prints the keys
// and does not edit the chunk; queries carry no sample here.
ChunkCommandRegistrar keywordMatching({"keyword-matching", "VIEW REFFIELD [RESULTFIELD [PROPS]]",
                                       "print the keys of VIEW's documents found in the chunk",
                                       2, 4, KeywordMatching, kQuery});
// The sample names Subject twice: first as the field holding the keys, then as the formula whose
// result replaces them.
ChunkCommandRegistrar replaceMatching({"replace-matching", "VIEW REFFIELD RESULTFIELD [PROPS]",
                                       "replace each key found by RESULTFIELD (a formula) computed "
                                       "on its document",
                                       3, 4, ReplaceMatching,
                                       kModifies, "'By Category' Subject Subject"});

ChunkCommandRegistrar findNamed({"find-named-chunk", "KIND NAME [MODE [INSIDE]]",
                                 "print the number of the first KIND named NAME (MODE EXACT, "
                                 "STARTS, ENDS or SUBSTR; INSIDE 0: after the chunk)",
                                 2, 4, FindNamed, kQuery});
ChunkCommandRegistrar findText({"find-text-chunk", "MODE TEXT [FONT [INSIDE]]",
                                "print the number of the first text run matching TEXT and FONT",
                                2, 4, FindText, kQuery});
ChunkCommandRegistrar stat({"rich-text-stat", "N",
                            "print the chunk's text bytes (1), characters (2) or words (3)", 1, 1,
                            Stat, kQuery});
ChunkCommandRegistrar textMd5({"get-text-md5", "", "print the MD5 digest of the chunk's text", 0,
                               0, TextMd5, kQuery});
ChunkCommandRegistrar richTextMd5({"get-rich-text-md5", "",
                                   "print the MD5 digest of the chunk's records, paragraph "
                                   "numbering left out",
                                   0, 0, RichTextMd5, kQuery});
ChunkCommandRegistrar regexHighlight({"regex-highlight", "PATTERN TEMPLATE [PROPS]",
                                      "highlight every match, written as TEMPLATE expands", 2, 3,
                                      RegexHighlight, kModifies, "'[A-Za-z]+' '$0'"});
ChunkCommandRegistrar regexLink({"regex-link", "PATTERN TEMPLATE [PROPS]",
                                 "make every match a link to TEMPLATE's expansion", 2, 3,
                                 RegexLink, kModifies, "'[A-Za-z]+' 'https://example.com/$0'"});
ChunkCommandRegistrar regexPopup({"regex-popup", "PATTERN TEMPLATE [PROPS]",
                                  "make every match a popup showing TEMPLATE's expansion", 2, 3,
                                  RegexPopup, kModifies, "'[A-Za-z]+' '$0'"});
ChunkCommandRegistrar regexReplace({"regex-replace", "PATTERN TEMPLATE [PROPS]",
                                    "replace every match by TEMPLATE's expansion ($0 the match, "
                                    "$1-$10 its groups)",
                                    2, 3, RegexReplace, kModifies, "'{word}' '{text}'"});
// The separator is set through PROPS, so choosing another one takes the third word; with two words
// the keywords are joined by commas.
ChunkCommandRegistrar regexKeywords({"regex-keywords", "PATTERN TEMPLATE [PROPS]",
                                     "print TEMPLATE's expansion of every match, joined by "
                                     "Separator= (default \",\")",
                                     2, 3, RegexKeywords, kQuery});

}  // namespace
}  // namespace tolva_cli
