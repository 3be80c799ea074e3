// Wiki matching, action 2816 (engine/wiki.h). The chunk's WikiMatching isolates every
// delimited wiki text in a text run of its own first; a run qualifies only when the whole run
// is one delimited text.
#include "engine/wiki.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <string_view>

#include "attachments/scanner.h"
#include "records/describe.h"
#include "engine/families.h"
#include "engine/textmatch.h"
#include "item/build_attachment.h"
#include "records/build_link.h"
#include "records/records.h"
#include "records/signatures.h"
#include "session/propstring.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

WikiTitleLookup gWikiTitleLookup = nullptr;
const char* const kWikiSearchEndpoint = "https://www.google.com/search?q=";
const char* const kWikiHelpEndpoint = "https://www.google.com/search?q=tolva+";

namespace {

constexpr size_t kLongestAttachmentName = 255;

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// The visible text of a URL wiki text without a bar: the scheme's first `skip` characters and
// then every "/" and ":" left out.
std::string AfterScheme(std::string_view page, size_t skip) {
  // Only the characters directly after the skip are dropped; later slashes stay. For "https:" a
  // skip of 5 stops before the colon, which the loop then removes. The minimum keeps substr within
  // a short page.
  size_t at = std::min(skip, page.size());
  while (at < page.size() && (page[at] == '/' || page[at] == ':')) ++at;
  return std::string(page.substr(at));
}

// A search term appended to an endpoint: blanks become `blank`, quotes "%22".
std::string SearchUrl(const char* endpoint, std::string_view term, const char* blank) {
  std::string url = endpoint;
  for (char ch : term) {
    if (ch == ' ') url += blank;
    else if (ch == '"' || ch == '\'') url += "%22";
    else url.push_back(ch);
  }
  return url;
}

STATUS UrlLink(ProcessingContext* c, const std::string& visible, const std::string& url) {
  MarkModified(c);
  return BuildURLLinkHotspot(visible.data(), static_cast<WORD>(visible.size()), url.data(),
                             static_cast<WORD>(url.size()), c, 0);
}

// "Name='value' " with a quote the value does not hold.
std::string Property(const char* name, const std::string& value) {
  // The trailing blank lets several properties be joined one after another.
  const char quote = ChooseQuoteChar(value.data(), value.size());
  return std::string(name) + "=" + quote + value + quote + " ";
}

STATUS SetUp(ProcessingContext* c) {
  // The defaults go in first, so a missing option or one of another length leaves them in force.
  // The copies below replace two characters each and keep the terminators set here: "[[]]" gives
  // "[[" and "]]".
  std::strcpy(c->wikiOpen, "((");
  std::strcpy(c->wikiClose, "))");
  const char* options = c->session->globals->currentProperties;
  char value[kSessionTextSlotSize] = {};
  if (options && GetPropertyValue(options, "WikiDelimiters=", value) && std::strlen(value) == 4) {
    std::memcpy(c->wikiOpen, value, 2);
    std::memcpy(c->wikiClose, value + 2, 2);
  }
  return 0;
}

// Turns one qualifying text run into a link. A record that does not qualify goes to
// PassUnmatchedRecord; a qualifying one whose attachment or title is not found goes to
// PassUnchangedText, which keeps its text. Schemes are tried before the title lookup.
STATUS Record(RecordWork& w, WORD s, ProcessingContext* c) {
  const std::string_view tag = c->actionText2 ? c->actionText2 : "";
  const size_t tagRoom = tag.empty() ? 0 : tag.size() + 1;
  // 13 is the 8 header bytes, 4 delimiter characters and one character of content; a four-letter
  // tag and the character behind it raise that to 18. This keeps the substr calls below in range.
  if (s != SIG_CD_TEXT || IsMarkedRecord(c) || OutputInsideLink(c) || w.length < 13 + tagRoom)
    return PassUnmatchedRecord(w, s, c);
  const std::string_view text(reinterpret_cast<const char*>(w.record) + 8, w.length - 8);
  if (text.compare(0, 2, c->wikiOpen, 2) != 0 ||
      text.compare(text.size() - 2, 2, c->wikiClose, 2) != 0 ||
      (!tag.empty() && !StartsNoCase(text.substr(2), tag)))
    return PassUnmatchedRecord(w, s, c);
  const std::string_view wiki = text.substr(2 + tagRoom, text.size() - 4 - tagRoom);

  size_t anchor = std::string_view::npos, bar = std::string_view::npos;
  // The last "#" before the first bar counts, and one behind the bar belongs to the display text:
  // "A#b#c|d" gives anchor 3 and bar 5.
  for (size_t i = 0; i < wiki.size(); ++i) {
    if (wiki[i] == '#') anchor = i;
    if (wiki[i] == '|') {
      bar = i;
      break;
    }
  }
  const std::string_view page = wiki.substr(0, bar);
  // A "#" in first place does not cut, since no title would be left before it.
  const bool cut = anchor != std::string_view::npos && anchor >= 1;
  // "Plan#Costs|See" shows "See" and "Plan#Costs" shows "Plan". An empty display, as in "Plan|",
  // falls back to the page, so the link has visible text.
  std::string display(bar == std::string_view::npos ? page.substr(0, cut ? anchor : page.size())
                                                     : wiki.substr(bar + 1));
  if (display.empty()) display.assign(page);
  const bool noBar = bar == std::string_view::npos;
  STATUS st = 0;

  // The link target is the whole page, its "#" part included. A bare "http:" has 5 characters,
  // fails the size test and ends up in the title lookup.
  if ((StartsNoCase(page, "http:") || StartsNoCase(page, "https:") ||
       StartsNoCase(page, "file:")) &&
      page.size() >= 6) {
    st = UrlLink(c, noBar ? AfterScheme(page, 5) : display, std::string(page));
  } else if (StartsNoCase(page, "mailto:") && page.size() >= 7) {
    st = UrlLink(c, noBar ? AfterScheme(page, 6) : display, std::string(page));
  } else if (StartsNoCase(page, "attach:") && page.size() >= 8) {
    const std::string path(page.substr(7));
    // A backslash wins over a slash: "a/b\c.txt" gives "c.txt". The slash is looked for only when
    // there is no backslash, and without either the whole path is the name.
    size_t slash = path.rfind('\\');
    if (slash == std::string::npos) slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    name.resize(std::min(name.size(), kLongestAttachmentName));
    // Zero-filled and one byte longer than the longest name, so the copied name stays terminated
    // even at 255 characters.
    char found[kLongestAttachmentName + 1] = {};
    std::memcpy(found, name.data(), name.size());
    // Without the attachment the author's text stays as it was.
    if (!AttachmentExists(c->note, found, sizeof found, 0, 0)) return PassUnchangedText(w, s, c);
    MarkModified(c);
    st = BuildAttachmentHotspot(path.c_str(), name.c_str(), noBar ? name.c_str() : display.c_str(),
                                1, "AlreadyAttached='Yes'", c);
  } else if (StartsNoCase(page, "google:") && page.size() >= 8) {
    const std::string_view term = page.substr(7);
    st = UrlLink(c, noBar ? std::string(term) : display, SearchUrl(kWikiSearchEndpoint, term, "%20"));
  } else if (StartsNoCase(page, "quarn:") && page.size() >= 7) {
    const std::string_view term = page.substr(6);
    st = UrlLink(c, noBar ? std::string(term) : display, SearchUrl(kWikiHelpEndpoint, term, "+"));
  } else {
    // The lookup gets the part before the "#", while the Title property below keeps the whole
    // page: "Plan#Costs" looks up "Plan" and passes "Costs" as the anchor.
    const std::string title(page.substr(0, cut ? anchor : page.size()));
    NOTEID noteId = 0;
    const char* view = c->actionText1 && *c->actionText1 ? c->actionText1 : "$KRWL";
    // A title of 80 characters is still looked up, one of 81 is not. A lookup that succeeds but
    // leaves the note id 0 counts as not found.
    if (title.empty() || title.size() > kLongestWikiTitle || !gWikiTitleLookup ||
        !gWikiTitleLookup(c, view, title, &noteId) || !noteId)
      return PassUnchangedText(w, s, c);
    std::string properties = "Class='WikiLink$3' " + Property("Title", std::string(page));
    if (cut) {
      std::string name(page.substr(anchor + 1));
      // Blanks, colons and double quotes become underscores, so "Unit costs" is passed as
      // "Unit_costs".
      for (char& ch : name)
        if (ch == ' ' || ch == ':' || ch == '"') ch = '_';
      properties += Property("Anchor", name);
    }
    MarkModified(c);
    st = BuildHypertextLink(display.c_str(), title.c_str(), noteId, properties.c_str(), c);
  }
  // The link stands in for the source text, so the record must not be copied after it. The length
  // is cleared even when the writer failed; the failure is still returned.
  w.length = 0;
  NoteChange(c);
  // A held effect belonged to this text and must not reach the next one; a held bracket begin
  // stays until its end.
  if (c->queuedRun && c->queuedRun->signature == SIG_CD_TEXTEFFECT) c->queuedRun = nullptr;
  return st;
}

}  // namespace

// A const at namespace scope is local to its source file by default; this declaration gives the
// table external linkage, so other files can refer to it.
extern const ActionFamily kWikiFamily;
const ActionFamily kWikiFamily = {[](WORD code) { return code == kActionWikiMatching; }, SetUp,
                                  Record, nullptr, nullptr};
