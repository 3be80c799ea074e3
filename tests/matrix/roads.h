// The matrix's roads: every format the host lists (`tolva formats`) with the option sets that
// change what it writes, and every item road besides, planned for a set of documents in one
// database, run all at once, and described in a manifest for check_outputs.py. The output
// matrix runs them on its fixture documents, the sweep on real inputs.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/test_env.h"

namespace matrix {

// The processor time this process's finished children took, in seconds.
double ChildrenSeconds();
// `word` as one shell word.
std::string Quote(const std::string& word);
// `text` (UTF-8) as a JSON string.
std::string Json(const std::string& text);
std::string JsonList(const std::vector<std::string>& items);
// The pieces of `text` between the separators (a last empty one left out).
std::vector<std::string> Split(const std::string& text, char separator = '\n');
// Each {name} in `text` replaced by its value.
std::string Fill(std::string text, const std::map<std::string, std::string>& values);

// A document of the roads: a demo note (no page), a page imported into a new document (the
// page's body, or the page the host words `source` write with --out; by its full path with
// `fullPath`), or one the host words `made` make (they print its note id first), then changed by `steps`
// (host words; {note} is its note id, {replica} the database's replica id, {unid:KEY} and
// {note:KEY} another document's), titled `title` (its Subject). `texts` must reach every output,
// shown; `pictures` ("WxH SOURCE": one picture of that size, SOURCE its file or the media type
// of its data: URL) every output that carries pictures; `dangling` names the references the
// page itself makes to nothing (a road may keep them as they are, a book must not); `placed`
// ("N TEXT", or "N #ID" for an element) what a browser shows at least N pixels from the page's
// left edge.
struct Document {
  std::string key, title = {}, page = {}, source = {};
  std::vector<std::string> steps = {}, texts = {}, pictures = {}, dangling = {}, placed = {};
  // `inPage`: the texts of its links to ids of its own page, which a book keeps as such links.
  std::vector<std::string> inPage = {};
  std::string made = {};
  bool fullPath = false;
  bool mime = false;      // its Body is a mail's MIME parts (the mail roads take it)
  bool htmlPart = true;   // such a mail has a text/html part
  bool calendar = false;  // a calendar entry (a VEVENT; any other note is a VJOURNAL)
  // `hidden`: texts of its paragraphs hidden from readers, which no output shows unless
  // RespectHiddenFormulas=No asks for them.
  std::vector<std::string> hidden = {};
  std::string note = {}, unid = {}, warnings = {};  // warnings: what the import said
  size_t recipients = 0;  // a memo's SendTo entries, matrix.recipient.N@example.com: all in its To
  bool filesGone = false;  // its attached files are taken out of the note after its steps
  bool undeclared = false;  // its page names no character set (its bytes say what they are)
  // Its Body is cut short in cut.nsf (its stored value kept to its first 1,500 bytes): every
  // road that reads it there warns naming it, or fails naming it.
  bool cutShort = false;
  // Only its words are read (the sweep's wide draw: its import and the plain text): its files
  // and a mail's stored parts are not written out for the readers.
  bool wordsOnly = false;
};

// One run of a road: a command of the format list, with one option set, on one document or
// on all of them at once.
// `before`: host words run first (a road that changes its note and is read through another
// command); `db`: the database of its own, a copy of demo.nsf, that such a road runs on;
// `toStdout`: the output is the last command's standard output; `selection`: how a collection
// road chose its documents (--ids, --view, --formula), `selected` how many it chose.
struct RoadRun {
  std::string command, format, extension, media, options;
  std::vector<std::string> documents;
  std::string folder, file = {}, words = {};
  std::vector<std::string> before = {};
  std::string db = {};
  bool toStdout = false;
  std::string selection = "--ids";
  size_t selected = 0;
  int code = -1;
  std::string err = {};
  std::string refusal = {};  // the road must fail saying this, and leave no file
  // It reads cut.nsf, where its document's Body is cut short: it warns naming the document, or
  // fails naming it.
  bool cut = false;
  // Run again into its folder once every file it wrote beside its page holds a user's bytes:
  // those files must stay, and the page must point at its own (`others`: their paths).
  bool besideOthers = false;
  std::vector<std::string> others = {};
  // Before that, such a road runs again into its folder as the first run left it: its own files
  // serve (`again`: the files that second run added or changed beside its page, which should be
  // none); and once more through a link (`link`, a relative one) that names its file in another
  // folder (`linked`, where the page and its pictures must go).
  std::vector<std::string> again = {};
  std::string link = {}, linked = {};
  // What its commands took: wall seconds of its run (its `before` commands and its own), the
  // runs again (`repeats`: beside its own files, through the link, beside a user's files) and
  // their seconds apart, and the largest resident size of any of them (KiB).
  double seconds = 0;
  int repeats = 0;
  double repeatSeconds = 0;
  long peakKib = 0;
};

// The option sets (and file endings) that change what a format writes, its plain run first.
// `words`: more words of the command; `only`: the documents it is for (an option that matters
// to them alone); `toStdout`: the output is what the command writes to standard output;
// `selection`: the collection's selection words in place of --ids (its documents those the
// `collection` command gives for them).
struct Variant {
  std::string options, ending, words = {};
  std::vector<std::string> only = {};
  bool toStdout = false;
  std::string selection = {};
  bool richTextOnly = false;  // a rendering option: a mail's MIME parts are not rendered
};
std::vector<Variant> Variants(const std::string& command, const std::string& format, const std::string& ending);

// The patterns of an open-faults file (blank lines and lines starting with '#' aside), each
// with how often it matched.
std::vector<std::pair<std::string, size_t>> OpenFaults(const std::string& file);

// What one command of a road took.
struct Took {
  int code = -1;
  double seconds = 0;
  long peakKib = 0;
};

// The roads over the documents of one data folder (its database demo.nsf, which holds the
// view 'By Category' the demo makes and the view Docs; damaged.nsf, a copy with the document
// `damaged`'s header damaged, when that document is among `docs`; cut.nsf, a copy in which the
// Body of each document marked `cutShort` is cut short).
class Roads {
 public:
  Roads();
  virtual ~Roads() = default;

  tolva_test::HostOutcome Tolva(const std::string& args);
  // Runs the host with `args` as one of many at once: its standard output goes to `out`, its
  // standard error to `err`.
  Took Parallel(const std::string& args, const std::string& err, const std::string& out = "/dev/null");
  // The database's replica id as a link names it (16 hexadecimal digits).
  std::string ReplicaId();

  // Every format of the list with each option set that changes what it writes.
  void PlanRoads();
  // Every road, and what the readers need of each document (its records, its attachments).
  void RunRoads();
  // What the readers need: the documents and every output (see check_outputs.py).
  std::string Manifest() const;

  tolva_test::TempDataFolder folder;
  std::vector<Document> docs;
  std::vector<RoadRun> runs;
  unsigned threads;
  std::string damaged = "memo";  // the document whose header damaged.nsf damages
};

}  // namespace matrix
