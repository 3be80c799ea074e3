// The output formats of the host's writing commands: one list that the commands check their
// format words against and print in their usage and help, and that `tolva formats` lists, so
// a program that drives the host (a test, a script) learns every format from the host itself.
#pragma once

#include <cstddef>
#include <string>

namespace tolva_cli {

struct OutputFormat {
  const char* command;    // the command that writes it: "render", "item export-mime", "export"
  const char* name;       // its word: the --format value, or the OUT ending that selects it
  const char* extension;  // the ending of the file it writes (".html")
  const char* mediaType;  // what that file is ("text/html", "message/rfc822", ...)
  const char* options;    // the options it needs besides its word ("JSON=Yes"), "" for none
  const char* what;       // a few words for the help
};

inline constexpr OutputFormat kOutputFormats[] = {
    {"render", "HTML", ".html", "text/html", "", "an HTML 4.01 page"},
    {"render", "XHTML", ".xhtml", "application/xhtml+xml", "", "an XHTML 1.0 page"},
    {"render", "Plain Text", ".txt", "text/plain", "", "the text alone"},
    {"item export-html", "HTML", ".html", "text/html", "", "an HTML 4.01 page"},
    {"item export-html", "XHTML", ".xhtml", "application/xhtml+xml", "", "an XHTML 1.0 page"},
    {"item export-html", "Plain Text", ".txt", "text/plain", "", "the text alone"},
    {"item export-mime", "eml", ".eml", "message/rfc822", "", "a mail"},
    {"item export-mime", "mbox", ".mbox", "application/mbox", "", "a mail box of one mail"},
    {"item export-mime", "mht", ".mht", "multipart/related", "", "a web archive: the page with its pictures and the files it links"},
    {"item export-mime", "json", ".json", "application/json", "JSON=Yes", "the MIME tree as JSON"},
    {"item export-epub", "epub", ".epub", "application/epub+zip", "", "an EPUB 2 book"},
    {"item export-ics", "ics", ".ics", "text/calendar", "", "an iCalendar file"},
    {"export", "csv", ".csv", "text/csv", "", "CSV rows"},
    {"export", "json", ".json", "application/json", "", "JSON rows"},
    {"export", "xml", ".xml", "application/xml", "", "XML rows"},
    {"export", "rss", ".xml", "application/rss+xml", "", "an RSS 2.0 feed"},
    {"export", "html", ".html", "text/html", "", "an HTML view table"},
    {"export", "epub", ".epub", "application/epub+zip", "", "an EPUB 3 book of the documents"},
    {"export", "mht", ".mht", "multipart/related", "", "a web archive of the documents"},
    {"export", "html-files", ".html", "text/html", "", "an HTML page per document"},
    {"export", "eml", ".eml", "message/rfc822", "", "a mail file per document"},
};

// The format `name` of `command` (names compared without regard to case), null when it has
// none of that name.
const OutputFormat* FindFormat(const std::string& command, const std::string& name);

// The names of `command`'s formats in the list's order, joined by `separator`; `quoted` puts a
// name holding a blank in double quotes, as a shell word ("HTML|XHTML|\"Plain Text\"").
std::string FormatNames(const std::string& command, const char* separator, bool quoted = false);

// `command`'s formats for its help, one line each: the name, what it writes, the file's ending
// and the options it needs.
std::string FormatLines(const std::string& command);

}  // namespace tolva_cli
