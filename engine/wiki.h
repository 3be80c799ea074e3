// Wiki matching (engine/wiki.cpp): action 2816 turns text runs that hold one delimited wiki
// text, "((Page title))" or "((tag:Page title))", into links: a page title becomes a link to
// the document that a lookup view finds for it; "http:", "https:", "file:", "mailto:",
// "attach:", "google:" and "quarn:" texts become URL or attachment links. The first text of
// the pass is the view ("$KRWL" when empty), the second the tag (or null). Delimiters come from
// "WikiDelimiters=" of the call's property string (exactly four characters), else "((" "))".
#pragma once

#include <string>

#include "platform/types.h"

struct ProcessingContext;

constexpr WORD kActionWikiMatching = 2816;
// Page titles longer than this stay text.
constexpr size_t kLongestWikiTitle = 80;

// Finds the document for a page title: its note id, or false. The chunk's WikiMatching sets
// it for its pass (the lookup runs in the database it opened); without one no title is found.
using WikiTitleLookup = bool (*)(ProcessingContext* context, const char* view,
                                 const std::string& title, NOTEID* noteId);
extern WikiTitleLookup gWikiTitleLookup;

// The endpoints the "google:" and "quarn:" schemes link to, the search term appended.
extern const char* const kWikiSearchEndpoint;
extern const char* const kWikiHelpEndpoint;
