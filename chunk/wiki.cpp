// WikiMatching: wiki links turned back into their delimited text, every delimited title
// isolated in a run of its own, then one pass of action 2816 (engine/wiki.h) links the titles
// the view finds.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "collections/builders.h"
#include "engine/actions.h"
#include "records/describe.h"
#include "records/context.h"
#include "engine/wiki.h"
#include "platform/database.h"
#include "platform/design.h"
#include "platform/idtable.h"
#include "platform/item.h"
#include "platform/note.h"
#include "platform/status.h"
#include "platform/view/view.h"
#include "session/messages.h"
#include "session/notesaccess.h"
#include "session/propstring.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"

namespace {

// Wiki matching works on the rich text in three stages that depend on their order. Links left by
// an earlier run become delimited text again, then each delimited title is put in its own run, and
// then one engine pass links the titles through the LookUpTitle callback. Titles still outside a
// hotspot afterwards get a compose button. The stages share the session globals, above all
// designDatabase, which must hold the opened database before the pass calls back. Session and item
// settings changed on the way are put back before the method returns.
constexpr size_t kLongestTag = 31;
// Bounds both the run text read into a stack buffer, which has one byte more for the terminator,
// and the length of a button's formula.
constexpr WORD kLongestText = 1024;
const char kUnderlineOff[] = "-Underline Black";

bool Empty(const char* text) { return !text || !*text; }

// A missing property and one with an empty value both come back as an empty string, so callers
// cannot tell them apart and apply their default to both.
std::string Option(const char* properties, const char* name) {
  char value[kSessionTextSlotSize] = {};
  if (!properties || !GetPropertyValue(properties, name, value)) return {};
  return value;
}

bool EqualNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The first document of the view whose key is the title.
bool LookUpTitle(ProcessingContext* c, const char* view, const std::string& title,
                 NOTEID* noteId) {
  // Runs as a callback from the engine pass, so it takes the database from the session globals,
  // where WikiMatching has put it.
  LSXLsiSession* s = c->session;
  sessionglobals_info* g = s->globals;
  DHANDLE table = 0;
  bool found = false;
  if (GetNoteIDsFromViewOrFormula(s, g->designDatabase, view, title.c_str(), nullptr, &table,
                                  0) == 0 &&
      table) {
    // TRUE starts the scan at the beginning of the table, so when several documents match, one id
    // is taken and the others are ignored.
    found = IDScan(table, TRUE, noteId) != 0;
  }
  if (table) IDDestroyTable(table);
  // The collection is closed after every lookup, and its handle zeroed so that nothing closes it a
  // second time.
  if (g->cachedSelectionHandle) {
    NIFCloseCollection(g->cachedSelectionHandle);
    g->cachedSelectionHandle = 0;
  }
  return found;
}

// The delimited text a wiki link stood for: its title, and "|" with its text when they differ.
std::string DelimitedText(const std::string& open, const std::string& close,
                          const std::string& tag, const std::string& text,
                          const std::string& title) {
  // With "((" and "))", title "Home" and text "Start" give "((Home|Start))". Title "Home#Top" with
  // text "Home" gives "((Home#Top))": the part before "#" equals the text, so no bar is needed. A
  // tag "Help" would put "Help:" right after the opening delimiter.
  std::string out = open;
  if (!tag.empty()) out += tag + ":";
  if (title.empty() || title == text) {
    out += text;
  } else {
    out += title;
    const std::string page = title.substr(0, title.find('#'));
    if (!page.empty() && page != text) out += "|" + text;
  }
  return out + close;
}

// A text for a formula's string literal: quotes and backslashes escaped.
std::string Literal(const std::string& text) {
  std::string out;
  for (char ch : text) {
    if (ch == '"' || ch == '\\') out.push_back('\\');
    out.push_back(ch);
  }
  return out;
}

// The first non-empty source wins: the Form= property, the tag, the Form item of the note being
// edited, then "Document". The result is cut to 255 bytes.
std::string FormOfNewPages(TolvaRTChunk* chunk, const char* properties, const std::string& tag) {
  std::string form = Option(properties, "Form=");
  if (form.empty()) form = tag;
  if (form.empty() && chunk->item->hNote) {
    char value[256] = {};
    if (NSFItemGetText(chunk->item->hNote, "Form", value, sizeof value)) form = value;
  }
  if (form.empty()) form = "Document";
  return form.substr(0, 255);
}

// Titles that no document answered become buttons that compose a new page of that title.
void ComposeButtons(TolvaRTChunk* chunk, const std::string& open, const std::string& close,
                    const std::string& tag, const std::string& server, const char* filePath,
                    const std::string& form) {
  // The quote character is chosen to suit the delimiter, because the delimiter is itself quoted
  // inside the definition.
  const char quote = ChooseQuoteChar(open.data(), open.size());
  const std::string definition = std::string("Text starts ") + quote + open + quote + " 1";
  std::unique_ptr<TolvaRTChunk> sub(chunk->DefineSubChunk(definition.c_str()));
  if (!sub) return;
  const std::string prefix = tag.empty() ? open : open + tag + ":";
  // A converted run is not followed by GetNextTarget; the loop simply tests Exists again. The
  // guard ends the loop after 10000 rounds even if the sub-chunk never runs out.
  for (int guard = 0; guard < 10000 && sub->Exists(); ++guard) {
    char text[kLongestText + 1] = {};
    sub->GetPropertyText("Text", text, kLongestText);
    const std::string run = text;
    // Runs inside a hotspot are passed over, which leaves the links made by the engine pass alone.
    // The size test must come before the final compare: it keeps run.size() - close.size() from
    // wrapping below zero, and stops "(()" from using one parenthesis for both delimiters.
    const bool qualifies = sub->GetPropertyNumber("InsideHotspot") == 0 &&
                           run.size() >= prefix.size() + close.size() &&
                           strncasecmp(run.c_str(), prefix.c_str(), prefix.size()) == 0 &&
                           run.compare(run.size() - close.size(), close.size(), close) == 0;
    if (!qualifies) {
      if (!sub->GetNextTarget(0)) break;
      continue;
    }
    // With tag "Help", "((Help:Home#Top|Start))" leaves "Home#Top|Start".
    const std::string inner =
        run.substr(prefix.size(), run.size() - prefix.size() - close.size());
    bool scheme = false;
    for (const char* word : {"http:", "https:", "file:", "mailto:", "attach:", "google:", "quarn:"})
      scheme = scheme || strncasecmp(inner.c_str(), word, std::strlen(word)) == 0;
    if (inner.empty() || scheme) {  // not a page title
      if (!sub->GetNextTarget(0)) break;
      continue;
    }
    size_t anchor = std::string::npos, bar = std::string::npos;
    // Finds the first bar and the last "#" before it; a "#" in the display text is never reached.
    // In "Home#Top|Start" anchor is 4 and bar is 8, so title is "Home#Top", page is "Home" and
    // display is "Start".
    for (size_t i = 0; i < inner.size(); ++i) {
      if (inner[i] == '#') anchor = i;
      if (inner[i] == '|') {
        bar = i;
        break;
      }
    }
    const std::string title = inner.substr(0, bar);
    // An anchor at position 0 is not cut off, as that would leave an empty page name: "#Top" stays
    // "#Top".
    const std::string page =
        anchor != std::string::npos && anchor >= 1 ? title.substr(0, anchor) : title;
    std::string display = bar == std::string::npos ? page : inner.substr(bar + 1);
    // A bar with nothing after it, as in "Home|", shows the page name, so the button always has a
    // caption.
    if (display.empty()) display = page;
    std::string formula = "@Command([Compose]; ";
    // A server beginning with "@" goes in as formula code, unquoted, and stands for the whole
    // database argument; filePath is then left out. Otherwise both are escaped string literals
    // joined by a colon.
    if (!server.empty() && server[0] == '@')
      formula += server;
    else
      formula += "\"" + Literal(server) + "\":\"" + Literal(filePath) + "\"";
    formula += "; \"" + Literal(form) + "\"); ";
    formula += "@Command([EditGoToField]; \"Subject\"); ";
    formula += "@Command([EditInsertText]; \"" + Literal(page) + "\");";
    if (formula.size() >= kLongestText) {  // no button: the title stays text
      if (!sub->GetNextTarget(0)) break;
      continue;
    }
    const char titleQuote = ChooseQuoteChar(title.data(), title.size());
    // The class is what a later run looks for when it turns links back into text, and the title
    // keeps the anchor so that the text can be rebuilt.
    const std::string buttonProperties = "HotspotHTMLClass='WikiLink" + tag +
                                         "' HotspotHTMLTitle=" + titleQuote + title +
                                         titleQuote;
    // The button is added before the delimited text is emptied, so a failed append leaves the
    // title in place.
    sub->AppendHotspot("FORMULA ACTION", formula.c_str(), static_cast<WORD>(formula.size()),
                       buttonProperties.c_str(), display.c_str(),
                       static_cast<WORD>(display.size()));
    if (sub->Status) break;
    sub->SetPropertyText("Text", "", 0);
    if (sub->Status) break;
  }
}

}  // namespace

WORD TolvaRTChunk::WikiMatching(const char* server, const char* filePath, const char* viewName,
                                const char* fieldName, const char* formula,
                                const char* properties) {
  if (!session || !session->globals || !item) return ERR_FAILURE;
  LSXLsiSession* s = session;
  sessionglobals_info* g = s->globals;
  // Shared exit for bad arguments: it tells the user and clears linkMatchTime. It is used before
  // the database is opened, so there is nothing to close yet.
  auto refuse = [&](const char* message) {
    ShowUserMessage(message);
    g->linkMatchTime = 0;
    return kExtendedBadArgument;
  };
  if (Empty(filePath)) return refuse("QUARN: WikiMatching method passed an invalid database filepath.");
  if (Empty(viewName)) return refuse("QUARN: WikiMatching method passed an invalid view name.");
  if (Empty(fieldName)) return refuse("QUARN: WikiMatching missing reference fieldname.");
  const bool noFormula = Empty(formula);

  // The call's properties, the database and the view's identity; every way out restores them.
  std::string callProperties = properties ? properties : "";
  char* const savedProperties = g->currentProperties;
  DBHANDLE database = 0;
  // Declared after callProperties and therefore destroyed before it: currentProperties gets its
  // old pointer back while the string it points into still exists. The database is held by address
  // because it is opened only later, and a handle still 0 is not closed.
  struct Cleanup {
    LSXLsiSession* s;
    char* saved;
    DBHANDLE* database;
    ~Cleanup() {
      s->globals->currentProperties = saved;
      if (*database) NSFDbClose(*database);
      s->globals->designDatabase = 0;
    }
  } cleanup{s, savedProperties, &database};
  if (!callProperties.empty()) g->currentProperties = callProperties.data();

  std::string tag = Option(properties, "Tag=");
  // "Help:" and "Help" are the same tag. A tag of more than 31 bytes is dropped altogether, not
  // shortened.
  if (!tag.empty() && tag.back() == ':') tag.pop_back();
  if (tag.size() > kLongestTag) tag.clear();
  std::string open = "((", close = "))";
  // Exactly four bytes are needed, two for each side: "[[]]" gives "[[" and "]]". Any other length
  // keeps the parentheses.
  if (const std::string d = Option(properties, "WikiDelimiters="); d.size() == 4) {
    open = d.substr(0, 2);
    close = d.substr(2);
  }
  const bool oneWay = EqualNoCase(Option(properties, "OneWayOnly="), "yes");
  const std::string resolve = Option(properties, "ResolveTags=");
  // Resolving is on unless the property says something other than yes.
  const bool resolveTags = resolve.empty() || EqualNoCase(resolve, "yes");

  // A server given as a formula is of use only to the compose buttons; the database is opened here
  // with an empty server name.
  const char* serverText = server && server[0] == '@' ? "" : (server ? server : "");
  if (STATUS st = OpenDatabaseByName(s, serverText, filePath, &database)) {
    Status = st;
    g->linkMatchTime = 0;
    return st;
  }
  g->designDatabase = database;
  // Without a formula, the replica data and the view's originator id are recorded in the globals.
  // Each step runs only if the one before succeeded, so the single test below covers all of them.
  if (noFormula) {
    DBREPLICAINFO replica{};
    NOTEID viewId = 0;
    ORIGINATORID oid{};
    STATUS st = NSFDbReplicaInfoGet(database, &replica);
    if (st == 0)
      std::memcpy(g->designDatabaseReplica, &replica,
                  std::min(sizeof replica, sizeof g->designDatabaseReplica));
    if (st == 0) st = NIFFindDesignNoteExt(database, viewName, NOTE_CLASS_VIEW, "-G40n^", &viewId, 0);
    if (st == 0) st = NSFDbGetNoteInfo(database, viewId, &oid, nullptr, nullptr);
    if (st) {
      Status = st;
      s->CleanupCachedLinkMatching();
      return st;
    }
    // The whole buffer is cleared first, so no bytes of an earlier view's id remain behind a
    // shorter copy.
    std::memset(g->linkMatchSavedCopy, 0, sizeof g->linkMatchSavedCopy);
    std::memcpy(g->linkMatchSavedCopy, &oid, std::min(sizeof oid, sizeof g->linkMatchSavedCopy));
  }

  Status = 0;
  const WORD savedCache = item->CacheRecords, savedMerge = item->AutoMergeText;
  const WORD savedWildcards = TextWildcards;
  item->CacheRecords = 1;
  item->AutoMergeText = 0;

  // Links made by earlier runs back to their delimited text.
  if (!oneWay) {
    struct Kind {
      const char* definition;
      const char* scope;
      bool action;
    };
    for (const Kind& kind : {Kind{"ActionHotspot 1", "ActionFormula", true},
                             Kind{"HyperLink 1", "Hyperlink", false}}) {
      std::unique_ptr<TolvaRTChunk> sub(DefineSubChunk(kind.definition));
      if (!sub) continue;
      for (int guard = 0; guard < 10000 && sub->Exists(); ++guard) {
        // The value is copied out at once, because the Title lookup further down is read from the
        // same session buffer.
        std::string cls = sub->GetHTMLValue("Class", kind.scope) ? s->returnBuffer : "";
        bool qualifies = cls.size() >= 8 && strncasecmp(cls.c_str(), "WikiLink", 8) == 0;
        const std::string rest = qualifies ? cls.substr(8) : "";
        // With a tag, only links of that tag are undone: "Help" matches class "WikiLinkHelp".
        // Without one, an action must have the bare class "WikiLink", while a hyperlink may also
        // carry one of the listed schemes, such as "WikiLinkhttp". Links made under another tag
        // stay as they are.
        if (qualifies && !tag.empty()) {
          qualifies = EqualNoCase(rest, tag);
        } else if (qualifies && kind.action) {
          qualifies = rest.empty();
        } else if (qualifies) {
          qualifies = false;
          for (const char* scheme : {"", "google", "http", "https", "quarn", "file", "attach"})
            qualifies = qualifies || EqualNoCase(rest, scheme);
        }
        if (!qualifies) {
          if (!sub->GetNextTarget(0)) break;
          continue;
        }
        char text[kLongestText + 1] = {};
        sub->GetPropertyText("Text", text, kLongestText);
        std::string title = sub->GetHTMLValue("Title", kind.scope) ? s->returnBuffer : "";
        std::string delimited = DelimitedText(open, close, tag, text, title);
        // The text is rewritten while the link still exists, and only then is the link taken off,
        // leaving the delimited title as ordinary text.
        sub->SetPropertyText("Text", delimited.c_str(), static_cast<WORD>(delimited.size()));
        if (kind.action)
          sub->RemoveHotspots();
        else
          sub->RemoveLinks(1);
        if (sub->Status) break;
      }
    }
  }

  // Every delimited title in a run of its own, without underline.
  TextWildcards = 1;
  const char* savedHighlight = item->HighlightFont;
  item->HighlightFont = kUnderlineOff;
  const std::string pattern = open + "*" + close;
  HighlightText(pattern.c_str(), static_cast<WORD>(pattern.size()));
  item->HighlightFont = savedHighlight;

  // Skipped only when ResolveTags is switched off and the call is not one-way.
  if (oneWay || resolveTags) {
    state->RepeatPass = 0;
    const WikiTitleLookup savedLookup = gWikiTitleLookup;
    // The lookup is a global hook, set for this one pass and then put back.
    gWikiTitleLookup = LookUpTitle;
    AlterRichText(kActionWikiMatching, kActionWikiMatching, 0, 0, 0, viewName,
                  tag.empty() ? nullptr : tag.c_str(), nullptr, nullptr);
    gWikiTitleLookup = savedLookup;
  }

  // Must follow the engine pass: ComposeButtons recognises unanswered titles by their not being
  // inside a hotspot, so run earlier it would turn every title into a button.
  if (!oneWay && resolveTags)
    ComposeButtons(this, open, close, tag, server ? server : "", filePath,
                   FormOfNewPages(this, properties, tag));

  TextWildcards = savedWildcards;
  item->AutoMergeText = savedMerge;
  // Commit comes before CacheRecords regains its old value, so the changes are committed under the
  // setting they were made with.
  item->Commit();
  item->CacheRecords = savedCache;
  return 0;
}
