// The edit matrix: every modifying chunk method of the host (its own method table, so a method
// added later joins without a new test) on every kind of chunk it is meant for, in fixture
// documents that hold what real documents do (the demo's notes with its mail, a memo turned
// into MIME parts, imported pages with lists, nested lists, tables with merged cells, sections,
// links, pictures, attachments and layers). Every case ends one of two ways:
// - refused: the database is byte for byte as it was, and the failure line names the method and
//   the chunk as the definition language names it, with a reason that speaks of neither record
//   numbers nor signatures;
// - saved: the item passes the library's record-stream check and the tests' own checker, its
//   XHTML is valid (xmllint --valid, one run over many pages), every word the edit did not take
//   away is still in its XHTML and plain text, a text the method put in stands where the chunk
//   named, and the counts agree (one row fewer after a row went).
// Each fault names the document, the method, the chunk and what broke.
//
// The host's command lines run in this process (cli/main.h: the objects `tolva` is linked
// from): a process per command costs more than the case. CTest runs the matrix as one fixture
// step (Edits.Fixtures: the documents, made once), shards of the cases in parallel
// (Edits.Cases, TOLVA_EDITS_SHARD of TOLVA_EDITS_SHARDS), and a last step (Edits.OpenFaults) that holds the
// listed open faults to the shards' findings.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "attachments/scanner.h"
#include "cli/chunk_commands.h"
#include "cli/main.h"
#include "item/append.h"
#include "platform/notes.h"
#include "records/stream_check.h"
#include "rtcorpus/rtcorpus.h"
#include "support/cd_checker.h"
#include "support/parts_mails.h"
#include "support/process.h"
#include "support/store_support.h"
#include "support/test_env.h"
#include "tolva/rtitem.h"
#include "tolva/session.h"

namespace {

namespace fs = std::filesystem;
using namespace tolva_cli;  // the chunk table and its ChunkTakes bits
using tolva_test::ReadFile;
using tolva_test::GlobMatch;
using tolva_test::WriteFile;

// ---- Small helpers ----

double ProcessorSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::vector<std::string> Split(const std::string& text, char separator = '\n') {
  std::vector<std::string> pieces;
  std::istringstream in(text);
  for (std::string piece; std::getline(in, piece, separator);) pieces.push_back(piece);
  return pieces;
}

// The words of a sample as a shell would split them: blanks separate, '...' holds blanks,
// '' is an empty word.
std::vector<std::string> ShellWords(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  bool in = false, quoted = false;
  for (const char c : text) {
    if (quoted) {
      if (c == '\'') quoted = false;
      else word += c;
    } else if (c == '\'') {
      quoted = in = true;
    } else if (c == ' ') {
      if (in) words.push_back(word);
      word.clear();
      in = false;
    } else {
      word += c;
      in = true;
    }
  }
  if (in) words.push_back(word);
  return words;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The words of a text (UTF-8): runs of letters and digits, two bytes or more. A character past
// ASCII is a letter unless it is punctuation or a symbol (a section's twisty is no word).
std::set<std::string> Words(const std::string& text) {
  std::set<std::string> words;
  std::string word;
  const std::string padded = text + " ";
  for (size_t i = 0; i < padded.size();) {
    const unsigned char u = static_cast<unsigned char>(padded[i]);
    size_t length = 1;
    unsigned long cp = u;
    if (u >= 0xF0) length = 4, cp = u & 0x07;
    else if (u >= 0xE0) length = 3, cp = u & 0x0F;
    else if (u >= 0xC0) length = 2, cp = u & 0x1F;
    for (size_t k = 1; k < length && i + k < padded.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(padded[i + k]) & 0x3F);
    const bool letter = (cp < 0x80 && std::isalnum(static_cast<int>(cp))) ||
                        (cp >= 0xC0 && !(cp >= 0x2000 && cp < 0x2C00) && !(cp >= 0x3000 && cp < 0x3040) &&
                         !(cp >= 0xFF00 && cp < 0xFF10) && cp != 0xD7 && cp != 0xF7);
    if (letter) {
      word += padded.substr(i, length);
    } else {
      if (word.size() >= 2) words.insert(word);
      word.clear();
    }
    i += length;
  }
  return words;
}

// The text an XHTML page shows: comments, the head's scripts and styles and the tags left out,
// the entities read.
std::string XhtmlText(const std::string& page) {
  std::string text;
  for (size_t i = 0; i < page.size();) {
    if (page.compare(i, 4, "<!--") == 0) {
      const size_t end = page.find("-->", i);
      i = end == std::string::npos ? page.size() : end + 3;
    } else if (page.compare(i, 7, "<script") == 0 || page.compare(i, 6, "<style") == 0) {
      const size_t end = page.find(page[i + 2] == 'c' ? "</script>" : "</style>", i);
      i = end == std::string::npos ? page.size() : end + 8;
    } else if (page[i] == '<') {
      const size_t end = page.find('>', i);
      i = end == std::string::npos ? page.size() : end + 1;
      text += ' ';
    } else if (page[i] == '&') {
      const size_t end = page.find(';', i);
      const std::string name = end == std::string::npos ? "" : page.substr(i + 1, end - i - 1);
      // Latin-1's names, from U+00A0 on, in order.
      static const std::vector<std::string> kLatin1 = ShellWords(
          "nbsp iexcl cent pound curren yen brvbar sect uml copy ordf laquo not shy reg macr deg plusmn sup2 "
          "sup3 acute micro para middot cedil sup1 ordm raquo frac14 frac12 frac34 iquest Agrave Aacute Acirc "
          "Atilde Auml Aring AElig Ccedil Egrave Eacute Ecirc Euml Igrave Iacute Icirc Iuml ETH Ntilde Ograve "
          "Oacute Ocirc Otilde Ouml times Oslash Ugrave Uacute Ucirc Uuml Yacute THORN szlig agrave aacute "
          "acirc atilde auml aring aelig ccedil egrave eacute ecirc euml igrave iacute icirc iuml eth ntilde "
          "ograve oacute ocirc otilde ouml divide oslash ugrave uacute ucirc uuml yacute thorn yuml");
      // The Greek letters' names, capitals from U+0391 and small ones from U+03B1 ("-": none).
      static const std::vector<std::string> kGreek = ShellWords(
          "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron pi rho sigmaf sigma "
          "tau upsilon phi chi psi omega");
      // The other names of HTML 4.01 (its symbols and its special set), NAME=hex code point.
      static const std::vector<std::string> kOthers = ShellWords(
          "fnof=192 thetasym=3D1 upsih=3D2 piv=3D6 bull=2022 hellip=2026 prime=2032 Prime=2033 oline=203E "
          "frasl=2044 weierp=2118 image=2111 real=211C trade=2122 alefsym=2135 larr=2190 uarr=2191 rarr=2192 "
          "darr=2193 harr=2194 crarr=21B5 lArr=21D0 uArr=21D1 rArr=21D2 dArr=21D3 hArr=21D4 forall=2200 "
          "part=2202 exist=2203 empty=2205 nabla=2207 isin=2208 notin=2209 ni=220B prod=220F sum=2211 "
          "minus=2212 lowast=2217 radic=221A prop=221D infin=221E ang=2220 and=2227 or=2228 cap=2229 cup=222A "
          "int=222B there4=2234 sim=223C cong=2245 asymp=2248 ne=2260 equiv=2261 le=2264 ge=2265 sub=2282 "
          "sup=2283 nsub=2284 sube=2286 supe=2287 oplus=2295 otimes=2297 perp=22A5 sdot=22C5 lceil=2308 "
          "rceil=2309 lfloor=230A rfloor=230B lang=2329 rang=232A loz=25CA spades=2660 clubs=2663 hearts=2665 "
          "diams=2666 OElig=152 oelig=153 Scaron=160 scaron=161 Yuml=178 circ=2C6 tilde=2DC ensp=2002 "
          "emsp=2003 thinsp=2009 zwnj=200C zwj=200D lrm=200E rlm=200F ndash=2013 mdash=2014 lsquo=2018 "
          "rsquo=2019 sbquo=201A ldquo=201C rdquo=201D bdquo=201E dagger=2020 Dagger=2021 permil=2030 "
          "lsaquo=2039 rsaquo=203A euro=20AC");
      std::string c = " ";
      const auto latin1 = std::find(kLatin1.begin(), kLatin1.end(), name);
      std::string numeric = name;
      if (latin1 != kLatin1.end() && latin1 != kLatin1.begin())
        numeric = "#" + std::to_string(0xA0 + (latin1 - kLatin1.begin()));
      std::string lower = name;
      if (!lower.empty()) lower[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[0])));
      if (const auto greek = std::find(kGreek.begin(), kGreek.end(), lower); greek != kGreek.end() && !name.empty())
        numeric = "#" + std::to_string((std::isupper(static_cast<unsigned char>(name[0])) ? 0x391 : 0x3B1) +
                                       (greek - kGreek.begin()));
      for (const std::string& other : kOthers)
        if (!name.empty() && other.compare(0, name.size() + 1, name + "=") == 0)
          numeric = "#x" + other.substr(name.size() + 1);
      if (name == "amp") c = "&";
      else if (name == "lt") c = "<";
      else if (name == "gt") c = ">";
      else if (name == "quot") c = "\"";
      else if (name == "apos") c = "'";
      else if (!numeric.empty() && numeric[0] == '#') {
        const unsigned long cp = numeric.size() > 1 && (numeric[1] == 'x' || numeric[1] == 'X')
                                     ? std::strtoul(numeric.c_str() + 2, nullptr, 16)
                                     : std::strtoul(numeric.c_str() + 1, nullptr, 10);
        // As UTF-8, the way the plain text writes the character.
        c.clear();
        if (cp < 0x80) {
          c += static_cast<char>(cp);
        } else if (cp < 0x800) {
          c += static_cast<char>(0xC0 | (cp >> 6));
          c += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
          c += static_cast<char>(0xE0 | (cp >> 12));
          c += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
          c += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
          c += static_cast<char>(0xF0 | (cp >> 18));
          c += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
          c += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
          c += static_cast<char>(0x80 | (cp & 0x3F));
        }
      }
      text += c;
      i = end == std::string::npos ? i + 1 : end + 1;
    } else {
      text += page[i++];
    }
  }
  return text;
}

// Whether a word of the text before is still there: among `words`, or, since the plain text
// runs the texts of neighbouring runs together ("pageProject"), made of pieces each of which
// is one of `words` or (three bytes or more) stands in `text`, where a text put in beside it
// may have run into it.
bool StillThere(const std::string& word, const std::set<std::string>& words, const std::string& text) {
  if (words.count(word)) return true;
  std::vector<bool> reach(word.size() + 1, false);  // reach[i]: word[0, i) is made of pieces
  reach[0] = true;
  // A piece of one character counts where it stands alone in the text: a popup or link made of
  // the letters of "Longlineword0" leaves its digit after the link's end (markup the words
  // here part at, where a browser still shows one word).
  auto alone = [&](char c) {
    auto isWord = [](char x) { return std::isalnum(static_cast<unsigned char>(x)) != 0; };
    for (size_t at = text.find(c); at != std::string::npos; at = text.find(c, at + 1))
      if ((at == 0 || !isWord(text[at - 1])) && (at + 1 == text.size() || !isWord(text[at + 1]))) return true;
    return false;
  };
  for (size_t i = 0; i < word.size(); ++i)
    if (reach[i])
      for (size_t j = i + 1; j <= word.size(); ++j) {
        const std::string piece = word.substr(i, j - i);
        if (words.count(piece) || (piece.size() >= 3 && text.find(piece) != std::string::npos) ||
            (piece.size() == 1 && alone(piece[0])))
          reach[j] = true;
      }
  return reach[word.size()];
}

size_t CountOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// ---- The host, run in this process ----

using Outcome = tolva_test::HostOutcome;

// One command line of the host (the words after `tolva`), its standard output and error
// caught apart.
Outcome Host(const std::vector<std::string>& words) {
  return tolva_test::CallWithStreams([&] { return tolva_cli::RunCommandLine(words); }, false, "", "", true);
}

Outcome HostLine(const std::string& shellWords) { return Host(ShellWords(shellWords)); }

// ---- Where the matrix works ----

// The folder the steps share: TOLVA_EDITS_WORK (CTest gives one in the build tree), else one
// under the system's temporary folder.
std::string WorkFolder() {
  if (const char* work = std::getenv("TOLVA_EDITS_WORK"); work && *work) return work;
  return (fs::temp_directory_path() / "tolva-edits").string();
}

// Makes `folder` a place the host runs in: its notes.ini (data folder `folder`/data), the
// library's temporary files in `folder`/tmp, and the process's working folder.
void EnterFolder(const std::string& folder) {
  fs::create_directories(folder + "/data");
  fs::create_directories(folder + "/tmp");
  WriteFile(folder + "/notes.ini", "[Notes]\nDirectory=" + folder + "/data\n");
  setenv("NOTES_INI", (folder + "/notes.ini").c_str(), 1);
  setenv("TEMP", (folder + "/tmp").c_str(), 1);
  fs::current_path(folder);
}

// ---- The chunks ----

// A chunk of a fixture document: its kind's label, its definition, the ChunkTakes bit of the
// methods meant for it, and where a text appended to it belongs: in it (text chunks, rows,
// cells) or right beside it (`element`: a table, section, hotspot, picture, layer).
struct Chunk {
  std::string label, definition;
  unsigned takes = 0;
  bool element = false;
  // For a row or column: its table's definition and number ("Table 2", 1), for counts.
  std::string table = {};
  int number = 0;
  // Its text (get-text, runs joined by blanks, then as the runs join: a word whose letters stand
  // in several runs is whole in the second), and the labels it shows that are no text: a
  // picture's alternative text, a button's label, a section's title.
  std::string text = {}, labels = {};
  // The words its fields show (their choices), which a removal of its fields takes too.
  std::string fields = {};
};

// A fixture document: its key, note id, and the chunks found in it.
struct Document {
  std::string key, note;
  std::vector<Chunk> chunks = {};
};

// One chain of edits: the document it edits and the seed of its choices.
struct ChainPlan {
  std::string key;  // the document's
  unsigned seed;
  int number;  // names the chain in fault lines and shards it
};

// The chunks of a document, found by counting what it holds (the first of each kind, and for
// paragraphs, rows and pictures the ones whose place matters).
std::vector<Chunk> FindChunks(const std::string& db, const std::string& note) {
  auto ask = [&](const std::string& definition, const std::string& method, const std::string& arg = "") {
    std::vector<std::string> words = {"chunk", db, note, "Body", definition, method};
    if (!method.empty() && !arg.empty()) words.push_back(arg);
    const Outcome o = Host(words);
    return o.code == 0 ? Trimmed(o.out) : std::string();
  };
  auto count = [&](const std::string& definition, const std::string& kind) {
    return std::atoi(ask(definition, "count", kind).c_str());
  };
  std::vector<Chunk> chunks;
  auto add = [&](const char* label, unsigned takes, bool element, const std::string& definition,
                 const std::string& table = "", int number = 0) {
    // One chunk, one case per method: a first cell that is merged is the merged cell.
    for (Chunk& c : chunks)
      if (c.definition == definition) {
        c.label = label;
        return;
      }
    chunks.push_back({label, definition, takes, element, table, number});
  };
  const int paragraphs = count("Everything", "Paragraph");
  if (paragraphs >= 1) add("first paragraph", kTakesText, false, "Paragraph 1");
  if (paragraphs >= 3)
    add("middle paragraph", kTakesText, false, "Paragraph " + std::to_string((paragraphs + 1) / 2));
  if (paragraphs >= 2) add("last paragraph", kTakesText, false, "Paragraph " + std::to_string(paragraphs));
  if (paragraphs >= 2) add("After paragraph", kTakesText, false, "After Paragraph 1");
  if (paragraphs >= 1) add("Inside paragraph", kTakesText, false, "Inside Paragraph 1");
  for (const char* list : {"BulletList", "NumberList"})
    if (count("Everything", list) >= 2) {
      add("list item", kTakesText, false, std::string(list) + " 2");
      break;
    }
  const int tables = count("Everything", "Table");
  if (tables >= 1) {
    add("table", kTakesTable, true, "Table 1");
    add("Inside table", kTakesTable, false, "Inside Table 1");
    add("Before table", kTakesText, false, "Before Table 1");
    add("first row", kTakesRow, false, "Table 1; Row 1", "Table 1", 1);
    if (count("Table 1", "Row") >= 2) add("row", kTakesRow, false, "Table 1; Row 2", "Table 1", 2);
    if (count("Table 1", "Column") >= 2) add("column", kTakesColumn, false, "Table 1; Column 2", "Table 1", 2);
    add("first cell", kTakesCell, false, "Table 1; Row 1; Column 1", "Table 1", 1);
  }
  bool onlyRow = false, merged = false;
  for (int t = 1; t <= std::min(tables, 3); ++t) {
    const std::string table = "Table " + std::to_string(t);
    const int rows = count(table, "Row"), columns = count(table, "Column");
    if (rows == 1 && !onlyRow) {
      onlyRow = true;
      add("only row", kTakesRow, false, table + "; Row 1", table, 1);
    }
    for (int r = 1; r <= std::min(rows, 4) && !merged; ++r)
      for (int c = 1; c <= std::min(columns, 4) && !merged; ++c) {
        const std::string cell = table + "; Row " + std::to_string(r) + "; Column " + std::to_string(c);
        if (ask(cell, "get", "CellIsMerged") == "TRUE") {
          merged = true;
          add("merged cell", kTakesCell, false, cell, table, r);
        }
      }
  }
  if (count("Everything", "Section") >= 1) {
    add("section", kTakesSection, true, "Section 1");
    add("Inside section", kTakesSection, false, "Inside Section 1");
  }
  // A link or button is also the first hotspot: the generic kind only where there is neither.
  bool hotspots = false;
  for (const auto& [hotspot, label] : {std::pair{"URLLink", "link"}, std::pair{"Doclink", "doclink"},
                                       std::pair{"Button", "button"}, std::pair{"Hotspot", "hotspot"}})
    if ((!hotspots || std::strcmp(hotspot, "Hotspot") != 0) && count("Everything", hotspot) >= 1) {
      add(label, kTakesHotspot, true, std::string(hotspot) + " 1");
      hotspots = true;
    }
  const int graphics = count("Everything", "Graphic");
  if (graphics >= 1) add("picture", kTakesGraphic, true, "Graphic 1");
  if (graphics >= 2) add("last picture", kTakesGraphic, true, "Graphic " + std::to_string(graphics));
  if (count("Everything", "File") >= 1) add("attachment", kTakesAttachment, true, "File 1");
  if (count("Everything", "Layer") >= 1) add("layer", kTakesLayer, true, "Layer 1");
  return chunks;
}

// ---- What the checks know of the methods ----

// Where a method puts its {text}: at the chunk's end, at its start, or in place of its text.
enum class Placed { kNowhere, kEnd, kStart, kInPlace };
Placed PlacedBy(const std::string& method) {
  static const std::map<std::string, Placed> placed = {
      {"append-text", Placed::kEnd},        {"insert-text", Placed::kStart},
      {"replace-text", Placed::kInPlace},
      {"regex-replace", Placed::kInPlace},  {"set", Placed::kInPlace}};
  const auto it = placed.find(method);
  return it == placed.end() ? Placed::kNowhere : it->second;
}

// The methods that may take the chunk's own words (and pictures) away.
bool TakesChunkAway(const std::string& method) {
  static const std::set<std::string> methods = {"remove", "set", "replace-text", "regex-replace",
                                                "replace-matching", "replace-text-with-json",
                                                "rename-attachment"};
  return methods.count(method) > 0;
}

// The methods that may take away the chunk's labels (a button removed with its label, a
// picture's alternative text replaced), but none of its text.
bool TakesLabelsAway(const std::string& method) {
  return method == "remove-hotspots" || method == "remove-sections" || method == "set-target-properties" ||
         method == "convert-bitmaps";
}

// A count an edit changes: of KIND in the chunk `scope` ("" the chunk itself, "Everything",
// "table": the chunk's table), by `delta`, or to `absolute` when that is not negative.
struct CountChange {
  std::string scope, kind;
  int delta = 0;
  int absolute = -1;
  // The count goes down by as many of KIND as the chunk held.
  bool byChunk = false;
  // A layer the chunk holds goes whole with it: the count goes down by the paragraphs inside
  // the chunk's layers too.
  bool withLayers = false;
};
std::vector<CountChange> CountChanges(const std::string& method, const Chunk& chunk) {
  static const std::map<std::string, std::string> added = {
      {"append-table", "Table"},       {"insert-table", "Table"},
      {"append-graphic", "Graphic"},   {"insert-graphic", "Graphic"},
      {"append-file-attachment", "File"}, {"insert-file-attachment", "File"},
      {"append-layer", "Layer"},       {"make-section", "Section"},
      {"append-link", "URLLink"},      {"insert-link", "URLLink"},
      {"append-hotspot", "Button"},    {"insert-hotspot", "Button"},
      {"append-paragraph", "Paragraph"}};
  if (const auto it = added.find(method); it != added.end()) return {{"Everything", it->second, 1}};
  if ((method == "append-row" || method == "insert-row") && !chunk.table.empty())
    return {{"table", "Row", 1}};
  if (method == "append-row" && chunk.label == "table") return {{"", "Row", 1}};
  // The sections inside the chunk (the chunk a section itself: that one) are dissolved.
  if (method == "remove-sections") return {{"Everything", "Section", 0, -1, true}};
  if (method != "remove") return {};
  const std::string& label = chunk.label;
  const std::string kind = chunk.definition.substr(0, chunk.definition.find(' '));
  if (label == "row" || label == "first row") return {{"table", "Row", -1}};
  if (label == "only row") return {{"Everything", "Table", -1}};
  // 'Table 1; Column 2' names one cell (the first row's): removing it empties the cell, and
  // the table keeps its columns.
  if (label == "column") return {{"table", "Column", 0}};
  // A table goes with the tables nested in its cells.
  if (label == "table") return {{"Everything", "Table", 0, -1, true}};
  if (label == "section" || label == "hotspot" || label == "link" ||
      label == "doclink" || label == "button" || label == "picture" || label == "last picture" ||
      label == "attachment" || label == "layer")
    return {{"Everything", kind, -1}};
  if (label == "first paragraph" || label == "middle paragraph" || label == "last paragraph" ||
      label == "hidden paragraph" || label == "list item")
    return {{"Everything", "Paragraph", -1, -1, false, true}};
  return {};
}

// ---- The methods, from the host's table ----

struct Method {
  std::string name, sample;
  unsigned takes = 0;
  // A repair or a code run as it is: finding nothing to change is no failure.
  bool report = false;
};

// Every modifying method with the words it is called with; `problems` gets one line for each
// modifying method that has no way to be called.
std::vector<Method> ModifyingMethods(std::vector<std::string>* problems) {
  std::vector<Method> methods;
  for (const tolva_cli::ChunkCommand& c : tolva_cli::ChunkCommands()) {
    if (c.query) continue;
    Method m{c.name, c.sample ? c.sample : "", c.takes, c.report};
    if (!c.sample) {
      // Without words of its own a method is called by its usage line: nothing for optional
      // words, {text} for TEXT; any other word it needs cannot be told.
      std::string words;
      int depth = 0;
      for (const std::string& word : ShellWords(c.usage)) {
        const bool optional = depth > 0 || word[0] == '[';
        depth += static_cast<int>(std::count(word.begin(), word.end(), '[')) -
                 static_cast<int>(std::count(word.begin(), word.end(), ']'));
        if (optional) continue;
        if (word == "TEXT") {
          words += (words.empty() ? "" : " ") + std::string("{text}");
        } else {
          problems->push_back(std::string(c.name) + " modifies rich text but has no sample words, and its usage '" +
                              c.usage + "' needs " + word +
                              ", which cannot be told: give it a sample in its table row");
          words = "?";
          break;
        }
      }
      if (words == "?") continue;
      m.sample = words;
    }
    methods.push_back(m);
  }
  return methods;
}

// ---- The fixture documents ----

const char kMarker[] = "Editmark";

// The pages the fixture imports, each with paragraphs before and after what it carries.
struct Page {
  std::string key, html;
  std::vector<std::string> steps = {};  // host words after the import; {note} its note id
  // The chunks its shape is in, in place of those FindChunks would take (none: those).
  std::vector<Chunk> chunks = {};
  // Written without a meta element naming its character set (its bytes say what they are).
  bool undeclared = false;
  // Its Body is cut short in the database after its steps (the stored value kept to its first
  // 1,500 bytes): every edit is refused, the database as it was, for a save would keep only
  // what loaded.
  bool cutShort = false;
};

std::vector<Page> ShapePages();
std::vector<Page> ImportShapePages();
std::vector<Page> WordPages();

std::vector<Page> Pages() {
  std::vector<Page> pages = {
      {"lists",
       "<p>Lists page opening words.</p><ul><li>Apple item</li><li>Banana item</li><li>Cherry item</li></ul>"
       "<ol><li>First step</li><li>Second step</li><li>Third step</li></ol>"
       "<ul><li>Outer one<ul><li>Inner alpha</li><li>Inner beta</li></ul></li><li>Outer two</li></ul>"
       "<p>Lists page closing words.</p>"},
      {"tables",
       "<p>Tables page opening words.</p>"
       "<table border=\"1\"><tr><td colspan=\"2\">Merged across</td><td>Right top</td></tr>"
       "<tr><td rowspan=\"2\">Merged down</td><td>Middle cell</td><td>Right middle</td></tr>"
       "<tr><td>Lower middle</td><td>Lower right</td></tr></table>"
       "<p>Between the tables.</p>"
       "<table border=\"1\"><tr><td>Lonely cell</td><td>Lonely second</td></tr></table>"
       "<p>Tables page closing words.</p>"},
      // A row that holds a table (a reference manual's title row): a copy of the row goes after
      // it, never into the cell that holds the inner table.
      {"nested-table",
       "<p>Nested table opening words.</p><table border=\"1\"><tr><td><table border=\"1\"><tr>"
       "<td>Inner left words</td><td>Inner right words</td></tr></table></td><td>Outer right words</td></tr>"
       "<tr><td>Second row words</td><td>Second row right</td></tr></table><p>Nested table closing words.</p>"},
      {"sections",
       "<p>Sections page opening words.</p><p>Folded first paragraph.</p><p>Folded second paragraph.</p>"
       "<p>Sections page closing words.</p>",
       {"chunk demo.nsf {note} Body 'Paragraph 2' make-section 'Folded title'"}},
      {"links",
       "<p>Links page opening words.</p><p>Visit <a href=\"https://example.com/site\">the example site</a> "
       "today.</p><p>A picture <img src=\"week.gif\" alt=\"week picture\"> inline.</p>"
       "<p>Links page closing words.</p>",
       {"chunk demo.nsf {note} Body 'Paragraph 2' append-link 'Memo link' {replica} 00000000000000000000000000000000 "
        "{memo}",
        "chunk demo.nsf {note} Body 'Paragraph 4' append-file-attachment data/demo-notes.txt"}},
      {"layers",
       "<p>Layers page opening words.</p>"
       "<div style=\"position:absolute; left:120px; top:30px; background-color:yellow\">Floating layer words.</div>"
       "<p>Layers page closing words.</p>"},
      // A table built without properties: its pre-table record stands without a bracket.
      {"bare-table", "<p>Bare table opening words.</p><p>Bare table closing words.</p>",
       {"chunk demo.nsf {note} Body 'Paragraph 1' append-table 1 2 TableWidth=FIT_TO_WINDOW Text=Bareleft "
        "Text=Bareright"}},
      // Line breaks in the first paragraph (one right after a URL written as text), a heading
      // and a definition list inside divs.
      {"breaks",
       "<p>Breaks page opening words<br>get http://example.com/a.bin<br>Next line words</p>"
       "<div><h2>Synopsis</h2><div><p>gifbuild file</p></div><dl><dt>verbose</dt><dd>Says more.</dd></dl></div>"
       "<p>Breaks page closing words.</p>"},
  };
  for (Page& page : ShapePages()) pages.push_back(std::move(page));
  for (Page& page : ImportShapePages()) pages.push_back(std::move(page));
  for (Page& page : WordPages()) pages.push_back(std::move(page));
  return pages;
}

// Whether the fixture document `key` is a page whose Body is cut short.
bool CutShort(const std::string& key) {
  static const std::set<std::string> cut = [] {
    std::set<std::string> keys;
    for (const Page& page : Pages())
      if (page.cutShort) keys.insert(page.key);
    return keys;
  }();
  return cut.count(key) != 0;
}

// Pages whose words are easily put out of place or out of a whole: a header cell spanning two
// rows first in its table, a rule inside a line, a font change and a link inside a word, hrefs
// holding a no-break space and letters past ASCII, a body past the 64 KB a text query's buffer
// held, and a body cut short in the database. Every edit leaves their words whole and in place;
// none saves the cut-short one.
std::vector<Page> WordPages() {
  std::string long64k = "<p>Past the buffer opening words.</p>";
  for (int i = 1; long64k.size() < 100 * 1024; ++i)
    long64k += "<p>Buffer paragraph " + std::to_string(i) + " words.</p>";
  std::string cut = "<p>Cut short opening words.</p>";
  for (int i = 1; i <= 300; ++i) cut += "<p>Cut paragraph " + std::to_string(i) + " holds its words.</p>";
  const Chunk first{"first paragraph", "Paragraph 1", kTakesText};
  Page cutShort{"cut short", cut, {}, {first, {"Everything", "Everything", kTakesText}}};
  cutShort.cutShort = true;
  // Each names the chunks its shape is in (the caps on the kinds every document has leave a page
  // after the first few its first paragraph alone), under labels no cap counts.
  return {
      {"rowspan",
       "<p>Rowspan page opening words.</p><table border=\"1\"><tr><th rowspan=\"2\">Address Component</th>"
       "<th colspan=\"2\">Protocol Family</th></tr><tr><th>Inet four</th><th>Inet six</th></tr>"
       "<tr><td>hostname</td><td>dotted quad</td><td>colon groups</td></tr></table><p>Rowspan page closing words.</p>"},
      {"rule",
       "<p>Rule page opening words.</p><p>leftword<hr>rightword</p><p>Rule page closing words.</p>",
       {},
       {first, {"left of the rule", "Paragraph 2", kTakesText}, {"right of the rule", "Paragraph 3", kTakesText}}},
      {"fontword",
       "<p>Fontword page opening words.</p><p>The C <code>enum</code>s are here, <a href=\"#fw\">link</a>ed too.</p>"
       "<h2 id=\"fw\">Fontword target</h2><p>Fontword page closing words.</p>",
       {},
       {first, {"fonts paragraph", "Paragraph 2", kTakesText}, {"doclink", "Doclink 1", kTakesHotspot, true}}},
      {"hrefs",
       "<p>Hrefs page opening words.</p><p><a href=\"https://example.com/faq#what&nbsp;is\">faq link</a> "
       "<a href=\"https://example.com/r&eacute;sum&eacute; 2.html\">cv link</a></p><p>Hrefs page closing words.</p>",
       {},
       {first, {"link past ASCII", "URLLink 2", kTakesHotspot, true}}},
      // A text put in at the end of the body stands past the first 64 KB of its text.
      {"past 64k",
       long64k + "<p>Past the buffer closing words.</p>",
       {},
       {first, {"all after the first", "After Paragraph 1", kTakesText}, {"Everything", "Everything", kTakesText}}},
      cutShort,
  };
}

// Pages of the shapes the import once refused or garbled: blocks opening table cells (first
// and later cells), words in spans of preformatted text, a hidden input between two words, and
// Latin-1 bytes of a page that declares no character set.
std::vector<Page> ImportShapePages() {
  Page latin1{"latin1",
              "<p>Latin opening words.</p><p>Pokorn\xFD caf\xE9 na\xEFve Stra\xDF" "e</p><p>Latin closing words.</p>"};
  latin1.undeclared = true;
  return {
      {"cell-blocks",
       "<p>Cell blocks opening words.</p><table border=\"1\"><tr><td><h1>Cell title words</h1></td>"
       "<td><h3>Later heading</h3>After heading words</td></tr><tr><td><ul><li>Cell list item</li></ul></td>"
       "<td><pre>Cell pre words</pre></td></tr><tr><td><dl><dt>Cell term</dt><dd>Cell description</dd></dl></td>"
       "<td><blockquote>Quoted cell words</blockquote></td></tr></table><p>Cell blocks closing words.</p>"},
      {"pre-spans",
       "<p>Pre spans opening words.</p><pre><code><span class=\"k\">async</span> <span class=\"f\">function"
       "</span> run()\n<span>return</span> <b>value</b></code></pre><p>Pre spans closing words.</p>"},
      {"hidden-input",
       "<p>Hidden input opening words.</p><form><p>Token<input type=\"hidden\" name=\"t\" value=\"Hiddenvalue\">"
       " field words</p></form><p>Hidden input closing words.</p>"},
      latin1,
  };
}

// ---- Shapes real pages and forms hold ----

// Pages of the shapes that broke pages after edits: an animated table with an HTML id and
// fields with ids, a named anchor at the start of a heading, lists whose items hold
// paragraphs, and layout regions (two real form bodies and one of a text box, a field with
// choices and a picture). Each names the few chunks its shape is in; every case renders the
// whole document, so the shape is read back after every edit.
std::vector<Page> ShapePages() {
  auto text = [](const char* label, const char* definition, bool element = false) {
    return Chunk{label, definition, kTakesText, element};
  };
  auto with = [](Chunk chunk, const char* fields) {
    chunk.fields = fields;
    return chunk;
  };
  auto layout = [&](const std::string& key, std::vector<Chunk> chunks, const char* fields = "") {
    chunks.insert(chunks.begin(), with(text("layout", "Layout 1", true), fields));
    return Page{key, "<p>Page " + key + " opening words.</p>",
                {"chunk demo.nsf {note} Body Everything import-file cd/" + key + ".cd"}, chunks};
  };
  return {
      {"ids",
       "<p>Ids page opening words.</p><p>Fields stand here.</p><p>Ids page closing words.</p>",
       {"chunk demo.nsf {note} Body 'Paragraph 2' append-field A Text Computed '' FieldHTMLId=one",
        "chunk demo.nsf {note} Body 'Paragraph 2' append-field B Text Computed '' FieldHTMLId=two",
        "chunk demo.nsf {note} Body 'Paragraph 3' append-table 2 2 TableHTMLId=prices",
        "chunk demo.nsf {note} Body 'Table 1' change-table RowDisplay=Animated"},
       {text("fields paragraph", "Paragraph 2"), {"animated table", "Table 1", kTakesTable, true},
        {"row", "Table 1; Row 2", kTakesRow, false, "Table 1", 2}}},
      {"anchor",
       "<div><h1><a name=\"part1\"></a>1. Title words</h1></div><div><p><br>\n<br>\nBody words.</p></div>"
       "<p>Anchor page closing words.</p>",
       {},
       {text("anchored paragraph", "Paragraph 2")}},
      {"item paragraphs",
       "<p>Item paragraphs opening words.</p><ul><li><p>First item words.</p><p>First item more.</p></li>"
       "<li><p>Second item words.</p></li></ul><ol><li><p>Step one words.</p><p>Step one more.</p></li>"
       "<li><p>Step two words.</p></li></ol><p>Item paragraphs closing words.</p>",
       {},
       {text("list item", "BulletList 1"), text("item paragraph", "Paragraph 4")}},
      // A paragraph its definition hides from every reader (Notes clients and the web): text
      // put into it stays in the document and out of the pages, as the paragraph's own words do.
      {"hidden paragraph",
       "<p>Hidden page opening words.</p><p>Hidden paragraph words.</p><p>Hidden page closing words.</p>",
       {"chunk demo.nsf {note} Body 'Paragraph 2' change-paragraph 'HIDE_NOTES HIDE_WEB'"},
       {text("hidden paragraph", "Paragraph 2"), text("Inside hidden paragraph", "Inside Paragraph 2")}},
      layout("layout-badge", {text("layout field", "Layout 1; Field 1", true)}),
      layout("layout-excel",
             {text("layout text box", "Layout 1; TextParagraph 3"), text("Inside layout", "Inside Layout 1")}),
      layout("layout-form", {text("layout text box", "Layout 1; Paragraph 1"),
                             with(text("layout choices", "Layout 1; Field 1", true), "Alpha choice Beta choice"),
                             {"layout picture", "Layout 1; Graphic 1", kTakesGraphic, true}},
             "Alpha choice Beta choice"),
  };
}

// The stored records of a value without its type word, each with its pad byte.
std::vector<std::string> RecordsOf(const std::string& value) {
  std::vector<std::string> records;
  for (size_t at = 0; at + 2 <= value.size();) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(value[at + i]); };
    const unsigned high = byte(1);
    size_t length = high == 0xFF ? byte(2) | byte(3) << 8
                    : high == 0  ? byte(2) | byte(3) << 8 | static_cast<size_t>(byte(4)) << 16 |
                                      static_cast<size_t>(byte(5)) << 24
                                 : high;
    length = std::min(value.size() - at, length + (length & 1));
    if (length < 2) break;
    records.push_back(value.substr(at, length));
    at += length;
  }
  return records;
}

// The layout region of a real form body with what it stands on: the body's first paragraph,
// every paragraph definition up to the region (its elements refer to them), then the region's
// paragraph to the end. The rest of the form is left out: it costs every case time and holds
// no region.
std::string LayoutExcerpt(const std::string& id) {
  std::string value;
  const fs::path folder = tolva_test::SharedCorpus("real-rich-text/values");
  for (int k = 0; fs::exists(folder / (id + "." + std::to_string(k) + ".cd")); ++k)
    value += ReadFile((folder / (id + "." + std::to_string(k) + ".cd")).string());
  const std::vector<std::string> records = RecordsOf(value);
  if (records.empty()) ADD_FAILURE() << "the corpus item " << id << " is not there";
  const auto signature = [](const std::string& r) {
    return static_cast<WORD>(static_cast<unsigned char>(r[0]) | static_cast<unsigned char>(r[1]) << 8);
  };
  const auto is = [&](WORD wanted) {
    return [&, wanted](const std::string& r) {
      const WORD s = signature(r);
      return (s >= 0xFF00 || (s & 0xFF00) == 0 ? s : s & 0xFF) == wanted;
    };
  };
  // The first paragraph ends at the second paragraph record (a value may open with one).
  const auto first = records.empty() ? records.end() : std::find_if(records.begin() + 1, records.end(), is(SIG_CD_PARAGRAPH));
  auto region = std::find_if(records.begin(), records.end(), is(SIG_CD_LAYOUT));
  if (region == records.end()) {
    ADD_FAILURE() << "the corpus item " << id << " holds no layout region";
    return {};
  }
  while (region != records.begin() && !is(SIG_CD_PARAGRAPH)(*region)) --region;
  std::string excerpt("\x01\x00", 2);  // a CD file's type word
  for (auto r = records.begin(); r != records.end(); ++r)
    if (r < first || r >= region || (r < region && is(SIG_CD_PABDEFINITION)(*r))) excerpt += *r;
  return excerpt;
}

// The CD files of ShapePages(), in cd/.
void WriteShapeFiles() {
  using namespace tolva_test;
  fs::create_directories("cd");
  WriteFile("cd/layout-badge.cd", LayoutExcerpt("a93bd68e2a0dbc52"));
  WriteFile("cd/layout-excel.cd", LayoutExcerpt("7a837f9780e77242"));
  auto element = [](WORD signature, WORD left, WORD top) {
    return CdFixedRecord(signature)
        .SizeTo(std::max<size_t>(CdFixedSize(signature), 42))
        .SetWord(2, left)
        .SetWord(4, top)
        .SetWord(6, 2880)
        .SetWord(8, 400)
        .SetDword(10, FontId());
  };
  const Bytes& gif = rtcorpus::TinyGif();
  const std::vector<CdRecord> form = {
      CdPabDefinition(1), CdPabReference(1), CdText("Layout form opening words."), CdParagraph(),
      CdFixedRecord(SIG_CD_LAYOUT).SetWord(2, 2880).SetWord(4, 7200).SetWord(6, 2880),
      element(SIG_CD_LAYOUTTEXT, 1000, 200), CdPabReference(1), CdText("Boxed words first, "),
      CdText("boxed words bold.", FontId(1, 1)), CdParagraph(),
      element(SIG_CD_LAYOUTFIELD, 1000, 900), CdPabReference(1), CdFixedRecord(SIG_CD_BEGIN).SetWord(4, SIG_CD_FIELD),
      // A radio-button field of two choices: its name, then its text values (count, lengths, texts).
      CdRecord(SIG_CD_FIELD).SizeTo(36).SetWord(4, 0x200 | 0x8000).SetWord(6, 1280).SetDword(18, FontId())
          .SetWord(30, 6).SetWord(34, 2 + 2 * 2 + 12 + 11).AddText("Choice")
          .AddWord(2).AddWord(12).AddWord(11).AddText("Alpha choice").AddText("Beta choice"),
      CdFixedRecord(SIG_CD_END).SetWord(4, SIG_CD_FIELD), CdParagraph(),
      element(SIG_CD_LAYOUTGRAPHIC, 4320, 900), CdPabReference(1), CdFixedRecord(SIG_CD_GRAPHIC),
      // A GIF of one pixel in one segment.
      CdFixedRecord(SIG_CD_IMAGEHEADER).SetWord(6, 1).SetWord(8, 1).SetWord(10, 1)
          .SetDword(12, static_cast<DWORD>(gif.size())).SetDword(16, 1),
      CdFixedRecord(SIG_CD_IMAGESEGMENT).SetWord(6, static_cast<WORD>(gif.size()))
          .SetWord(8, static_cast<WORD>(gif.size())).AddBytes(gif),
      CdFixedRecord(SIG_CD_LAYOUTEND), CdParagraph(), CdPabReference(1), CdText("Layout form closing words.")};
  WriteFile("cd/layout-form.cd", AsString(CdFileBytes(form)));
}

// Gives a design element a body of one paragraph (forms, pages and subforms the host makes are
// empty).
void FillDesignBody(const std::string& db, NOTEID id, const std::string& text) {
  tolva_test::Db handle = tolva_test::OpenDb(db);
  tolva_test::Note note = tolva_test::OpenNote(handle, id);
  ASSERT_NE(note.get(), 0u) << db << " " << id;
  LSXLsiSession session;
  TolvaRTItem item(&session);
  ASSERT_EQ(item.ConnectBackend(note, "$Body", 1), 0);
  const std::string texts[] = {text};
  ASSERT_EQ(AppendParagraphsToItem(&item, texts, 1), 0);
  ASSERT_EQ(NSFNoteUpdate(note, 0), 0);
}

// The database's replica id as a link names it (16 hexadecimal digits).
std::string ReplicaId(const std::string& db) {
  tolva_test::Db handle = tolva_test::OpenDb(db);
  DBREPLICAINFO info{};
  EXPECT_EQ(NSFDbReplicaInfoGet(handle, &info), NOERROR);
  char text[20];
  std::snprintf(text, sizeof text, "%08X%08X", unsigned(info.ID.Innards[1]), unsigned(info.ID.Innards[0]));
  return text;
}

std::string UnidOf(const std::string& db, const std::string& note) {
  const Outcome o = Host({"collection", db, "--ids", note});
  return o.out.size() > note.size() + 33 ? o.out.substr(o.out.find('\t') + 1, 32) : std::string();
}

// Makes the fixture folder: the demo database with its design, the memo in MIME parts, the
// imported pages; then renders each document into before/ and writes its chunks to
// fixtures.tsv (key, note, label, takes, element, table, number, definition, text, labels).
void MakeFixtures(const std::string& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  EnterFolder(folder);
  Outcome o = Host({"demo"});
  ASSERT_EQ(o.code, 0) << o.err;
  auto idAfter = [&](const std::string& lead) {
    const size_t at = o.out.find(lead);
    return at == std::string::npos ? std::string() : std::to_string(std::atoi(o.out.c_str() + at + lead.size()));
  };
  // The memo listed as "  note N: "Meeting notes" | ...".
  auto memoNamed = [&](const std::string& subject) {
    const size_t at = o.out.rfind("  note ", o.out.find(": \"" + subject + "\""));
    return at == std::string::npos ? std::string() : std::to_string(std::atoi(o.out.c_str() + at + 7));
  };
  std::vector<Document> docs = {
      {"memo", idAfter("  note ")},
      {"elements", idAfter("to the Body of note ")},
      {"calendar", idAfter("\"Team meeting\" is note ")},
      {"mail", idAfter("\"Photos from the offsite\" is note ")},
      {"mime memo", memoNamed("Meeting notes")},
  };
  for (const Document& d : docs) ASSERT_NE(d.note, "0") << d.key << "\n" << o.out;
  // The design the samples name, each with a body.
  for (const auto& [kind, name, body] : {std::tuple{"form", "Memo", "Words of the form."},
                                         std::tuple{"page", "Cover", "Words of the page."},
                                         std::tuple{"subform", "Footer", "Words of the subform."}}) {
    o = Host({"item", "create-design", "demo.nsf", kind, name});
    ASSERT_EQ(o.code, 0) << o.err;
    ASSERT_NO_FATAL_FAILURE(FillDesignBody("demo.nsf", NOTEID(std::atoi(o.out.c_str())), body));
  }
  o = Host({"item", "create-design", "demo.nsf", "image", "week.gif", "data/samples/week.gif"});
  ASSERT_EQ(o.code, 0) << o.err;
  o = Host({"item", "convert-mime", "demo.nsf", docs[4].note, "Body"});
  ASSERT_EQ(o.code, 0) << o.err;

  const std::string replica = ReplicaId("demo.nsf");
  const std::string memoUnid = UnidOf("demo.nsf", docs[0].note);
  ASSERT_EQ(memoUnid.size(), 32u);
  fs::copy_file("data/samples/week.gif", "week.gif", fs::copy_options::overwrite_existing);
  WriteShapeFiles();
  std::map<std::string, std::vector<Chunk>> named;  // a page's own chunks, by its key
  for (const Page& page : Pages()) {
    if (!page.chunks.empty()) named[page.key] = page.chunks;
    WriteFile(page.key + ".html", std::string("<!DOCTYPE html><html><head>") +
                                      (page.undeclared ? "" : "<meta charset=\"utf-8\">") + "<title>" + page.key +
                                      "</title></head><body>" + page.html + "</body></html>");
    o = Host({"import-html", "demo.nsf", page.key + ".html"});
    ASSERT_EQ(o.code, 0) << page.key << ": " << o.err;
    const std::string note = o.out.substr(0, o.out.find('\t'));
    for (const std::string& step : page.steps) {
      o = HostLine(Replace(Replace(Replace(step, "{note}", note), "{replica}", replica), "{memo}", memoUnid));
      ASSERT_EQ(o.code, 0) << page.key << ": " << step << "\n" << o.err;
    }
    if (page.cutShort) {
      std::string out;
      ASSERT_EQ(tolva_test::RunCommand("/usr/bin/python3 -c \"import sqlite3; c = sqlite3.connect('data/demo.nsf'); "
                                       "c.execute('update items set value = substr(value, 1, 1500) where note_id = " +
                                           note + " and name = \\'Body\\''); c.commit()\" 2>&1",
                                       &out),
                0)
          << out;
    }
    docs.push_back({page.key, note});
  }
  // Mails whose outputs their readers must take as they are: an 8bit windows-1252 text, an
  // HTML part that is a whole XHTML document, a file attached beside the text, a line of 5,000
  // octets. An edit converts each first.
  {
    const std::string head = "From: a@example.com\r\nTo: b@example.com\r\nMIME-Version: 1.0\r\n";
    std::string line;
    while (line.size() < 5000) line += "Longlineword" + std::to_string(line.size()) + " ";
    const std::pair<const char*, std::string> mails[] = {
        {"mail cp1252", head + "Subject: Windows 1252\r\nContent-Type: text/plain; charset=windows-1252\r\n"
                               "Content-Transfer-Encoding: 8bit\r\n\r\nEdits cp1252 caf\xe9 cr\xe8me words.\r\n"
                               "Second cp1252 line \x93quoted\x94.\r\n"},
        {"mail xhtml", head + "Subject: Whole XHTML document\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
                              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 "
                              "Transitional//EN\" \"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\r\n"
                              "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Inner</title></head><body>"
                              "<p>Edits whole xhtml document words.<br />After its break.</p><p>Its last paragraph.</p>"
                              "</body></html>\r\n"},
        {"mail report", head + "Subject: Report\r\nContent-Type: multipart/mixed; boundary=\"rp\"\r\n\r\n"
                               "--rp\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nEdits report mail text.\r\n"
                               "--rp\r\nContent-Type: text/plain; name=\"report.txt\"\r\n"
                               "Content-Disposition: attachment; filename=\"report.txt\"\r\n\r\nReport file lines.\r\n"
                               "--rp--\r\n"},
        {"mail longline", head + "Subject: Long line\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                 "Content-Transfer-Encoding: 8bit\r\n\r\nEdits long line mail text.\r\n" + line +
                                 "\r\nAfter the long line.\r\n"},
    };
    for (const auto& [key, text] : mails) {
      const std::string file = Replace(key, " ", "-") + ".eml";
      WriteFile(file, text);
      o = Host({"item", "import-mail", "demo.nsf", "new", file});
      ASSERT_EQ(o.code, 0) << key << ": " << o.err;
      docs.push_back({key, Trimmed(o.out)});
    }
  }
  // Mails of many inline parts and of none (an edit converts each into rich text first).
  for (const auto& [key, text] : tolva_test::PartsMailFiles()) {
    WriteFile(key + ".eml", text);
    o = Host({"item", "import-mail", "demo.nsf", "new", key + ".eml"});
    ASSERT_EQ(o.code, 0) << key << ": " << o.err;
    docs.push_back({key, std::to_string(std::atoi(o.out.c_str()))});
  }
  // The richest documents first: a kind of text chunk that every document has is taken from
  // the first few only (the cases cost time, and the first paragraph of each is taken anyway).
  std::stable_partition(docs.begin(), docs.end(), [](const Document& d) { return d.key == "elements"; });
  const std::vector<Page> pages = Pages();
  std::stable_partition(docs.begin() + 1, docs.end(), [&](const Document& d) {
    return std::any_of(pages.begin(), pages.end(), [&](const Page& p) { return p.key == d.key; });
  });
  const std::map<std::string, int> caps = {{"middle paragraph", 4}, {"last paragraph", 3},
                                           {"After paragraph", 2},   {"Inside paragraph", 2},
                                           {"last picture", 1},      {"link", 1}};
  std::map<std::string, int> taken;
  std::string manifest;
  auto field = [](std::string text) {
    for (char& ch : text)
      if (ch == '\t' || ch == '\n' || ch == '\r') ch = ' ';
    return text;
  };
  // An edit of a body stored as MIME parts converts it first, and a query reads the same
  // conversion: the mail's chunks, their words and its counts are those of its rich text. The
  // pages before stay those of the stored parts: a conversion that lost words would show as
  // words gone.
  fs::create_directories(folder + "/before");
  for (Document& d : docs) {
    // What the document is before any edit, for the shards to compare with.
    for (const auto& [format, ending] : {std::pair{"XHTML", ".xhtml"}, std::pair{"Plain Text", ".txt"}}) {
      o = Host({"render", "demo.nsf", d.note, "--format", format, "--out", folder + "/before/" + d.note + ending});
      ASSERT_EQ(o.code, 0) << d.key << ": " << o.err;
    }
    for (Chunk& c : named.count(d.key) ? named[d.key] : FindChunks("demo.nsf", d.note)) {
      if (const auto cap = caps.find(c.label); cap != caps.end() && taken[c.label]++ >= cap->second) continue;
      auto ask = [&](const std::vector<std::string>& words) {
        std::vector<std::string> line = {"chunk", "demo.nsf", d.note, "Body", c.definition};
        line.insert(line.end(), words.begin(), words.end());
        const Outcome a = Host(line);
        return a.code == 0 ? Trimmed(a.out) : std::string();
      };
      c.text = ask({"get-text", " "}) + " " + ask({"get-text"});
      for (const char* label : {"GraphicAltText", "ButtonText", "SectionTitle"})
        c.labels += " " + ask({"get", label});
      manifest += d.key + "\t" + d.note + "\t" + c.label + "\t" + std::to_string(c.takes) + "\t" +
                  (c.element ? "1" : "0") + "\t" + c.table + "\t" + std::to_string(c.number) + "\t" +
                  c.definition + "\t" + field(c.text) + "\t" + field(c.labels) + "\t" + field(c.fields) + "\n";
    }
  }
  WriteFile(folder + "/fixtures.tsv", manifest);
}

std::vector<Document> ReadFixtures(const std::string& folder) {
  std::vector<Document> docs;
  for (const std::string& line : Split(ReadFile(folder + "/fixtures.tsv"))) {
    const std::vector<std::string> f = Split(line, '\t');
    if (f.size() < 10) continue;
    if (docs.empty() || docs.back().key != f[0]) docs.push_back({f[0], f[1], {}});
    docs.back().chunks.push_back({f[2], f[7], static_cast<unsigned>(std::stoul(f[3])), f[4] == "1", f[5],
                                  std::atoi(f[6].c_str()), f[8], f[9], f.size() > 10 ? f[10] : ""});
  }
  return docs;
}

// ---- The cases ----

struct Case {
  size_t index;
  const Document* doc;
  const Chunk* chunk;
  const Method* method;
};

std::vector<Case> PlanCases(const std::vector<Document>& docs, const std::vector<Method>& methods) {
  std::vector<Case> cases;
  for (const Method& m : methods)
    for (const Document& d : docs)
      for (const Chunk& c : d.chunks)
        if (m.takes == 0 || (m.takes & c.takes)) cases.push_back({cases.size(), &d, &c, &m});
  return cases;
}

// What a fixture document is before any edit, asked once per document and chunk.
struct Before {
  std::string xhtml, plain;
  std::vector<StreamProblem> problems;
  std::map<std::string, int> counts;         // "scope\tkind" -> count
};

// The note's rich text as stored: composite values (empty when the item is of another type:
// a mail's MIME parts).
struct Stored {
  std::vector<tolva_test::Bytes> values;
  bool composite = false;
  std::vector<StreamProblem> problems;
  std::vector<std::string> attachments;  // the names of its files
};
Stored ReadStored(const std::string& db, const std::string& note) {
  Stored s;
  tolva_test::Db handle = tolva_test::OpenDb(db);
  tolva_test::Note n = tolva_test::OpenNote(handle, NOTEID(std::atoi(note.c_str())));
  if (!n.get()) return s;
  s.values = tolva_test::ItemValues(n, "Body");
  s.composite =
      !s.values.empty() && s.values[0].size() >= 2 && s.values[0][0] == TYPE_COMPOSITE && s.values[0][1] == 0;
  if (s.composite) s.problems = CheckStoredItem(n, "Body");
  s.attachments = AttachmentNames(n);
  return s;
}

class Shard {
 public:
  explicit Shard(const std::string& work) : work_(work) {}

  // Runs the cases, checks each, and answers one line per fault ("document | method | chunk |
  // what").
  std::vector<std::string> Run(const std::vector<Case>& cases);
  // Runs the chains (each edits one document of `docs` several times in a row, every step
  // checked as a case is) and adds their faults to `faults`.
  void RunChains(const std::vector<Document>& docs, const std::vector<Method>& methods, const std::vector<ChainPlan>& chains,
                 std::vector<std::string>* faults);
  // Validates the pages the saved cases wrote, in as few xmllint runs as the command line allows.
  void ValidatePages(std::vector<std::string>* faults);
  size_t saved = 0, refused = 0, chainSteps = 0;

 private:
  enum class Ended { kSaved, kRefused, kUnchanged, kUsage };
  // One case on data/case.nsf, which holds `beforeBytes` (the database beforeDb_ holds them
  // too, for what the checks ask of the document before).
  Ended RunCase(const Case& c, const std::string& beforeBytes, Before& before, const std::string& xhtmlFile,
                std::vector<std::string>* faults);
  std::string Cell(const Case& c) const {
    return c.doc->key + " | " + c.method->name + " | " + c.chunk->label + " '" + c.chunk->definition + "'";
  }
  std::vector<std::string> ChunkWords(const std::string& db, const Case& c, const std::string& method,
                                      const std::string& arg = "") const {
    std::vector<std::string> words = {"chunk", db, c.doc->note, "Body", c.chunk->definition, method};
    if (!arg.empty()) words.push_back(arg);
    return words;
  }
  Before& BeforeOf(const Document& d);
  std::string TextOf(const std::string& db, const Document& d, const std::string& definition) const;
  int CountIn(const std::string& db, const Document& d, const std::string& scope, const std::string& kind) const;
  bool MarkerOnlyInHiddenParagraphs(const Document& d) const;
  std::string ScopeOf(const Case& c, const CountChange& change) const {
    return change.scope == "table" ? c.chunk->table : change.scope.empty() ? c.chunk->definition : change.scope;
  }
  void CheckSaved(const Case& c, const std::string& words, const std::string& xhtmlFile, Before& before,
                  std::vector<std::string>* faults);

  std::string work_;
  std::string fixtureBytes_;
  std::map<std::string, Before> before_;
  // The database the document stands in before the case: the fixture's, or a chain's last step.
  std::string beforeDb_ = "demo.nsf";
  // Said after each fault: where in its chain the step stands.
  std::string context_;
  std::vector<std::tuple<std::string, std::string, std::string>> pages_;  // XHTML file, cell, context
};

std::string Shard::TextOf(const std::string& db, const Document& d, const std::string& definition) const {
  const Outcome o = Host({"chunk", db, d.note, "Body", definition, "get-text", " "});
  return o.code == 0 ? o.out : std::string();
}

int Shard::CountIn(const std::string& db, const Document& d, const std::string& scope,
                   const std::string& kind) const {
  const Outcome o = Host({"chunk", db, d.note, "Body", scope, "count", kind});
  return o.code == 0 ? std::atoi(o.out.c_str()) : -1;
}

// Whether a paragraph's style (get ParagraphStyle) hides it from every reader: from Notes
// clients and from the web alike, so that no page shows it.
bool HiddenFromEveryReader(const std::string& style) {
  const std::vector<std::string> words = Split(style, ' ');
  const auto has = [&](const char* word) { return std::find(words.begin(), words.end(), word) != words.end(); };
  return has("HIDE_NOTES") && has("HIDE_WEB");
}

// Asked when the pages show no marker at all: whether every marker the document holds (in a
// paragraph's text, or in the label of a button, picture or section it holds) stands in a
// paragraph that the document hid from every reader before the step and still hides. The pages
// leave such a paragraph out, its own words and what is put into it alike. A step that made a
// paragraph (another count of them) is not excused: what a new paragraph holds must show.
bool Shard::MarkerOnlyInHiddenParagraphs(const Document& d) const {
  const int paragraphs = CountIn("case.nsf", d, "Everything", "Paragraph");
  if (paragraphs <= 0 || paragraphs != CountIn(beforeDb_, d, "Everything", "Paragraph")) return false;
  auto get = [&](const std::string& db, const std::string& definition, const char* property) {
    const Outcome o = Host({"chunk", db, d.note, "Body", definition, "get", property});
    return o.code == 0 ? Trimmed(o.out) : std::string();
  };
  auto markers = [&](const std::string& paragraph) {
    std::string held = TextOf("case.nsf", d, paragraph);
    for (const char* label : {"GraphicAltText", "ButtonText", "SectionTitle"})
      held += " " + get("case.nsf", paragraph, label);
    return CountOf(held, kMarker);
  };
  bool found = false;
  for (int k = 1; k <= paragraphs; ++k) {
    const std::string paragraph = "Paragraph " + std::to_string(k);
    if (markers(paragraph) == 0) continue;
    if (!HiddenFromEveryReader(get("case.nsf", paragraph, "ParagraphStyle")) ||
        !HiddenFromEveryReader(get(beforeDb_, paragraph, "ParagraphStyle")))
      return false;
    found = true;
  }
  return found;
}

Before& Shard::BeforeOf(const Document& d) {
  Before& b = before_[d.key];
  if (b.xhtml.empty()) {
    b.xhtml = ReadFile(work_ + "/fixture/before/" + d.note + ".xhtml");
    b.plain = ReadFile(work_ + "/fixture/before/" + d.note + ".txt");
    b.problems = ReadStored("demo.nsf", d.note).problems;
  }
  return b;
}

// The sides on which the text a method puts in must stand apart from other words: a block,
// a table's cell or a section's title on both; a text appended after a blank on its left, one
// inserted before a blank on its right. Text that replaces a word or an element's text, and a
// link or button put right beside a word, join their neighbours as asked.
std::pair<bool, bool> MarkerSides(const std::string& method) {
  static const std::set<std::string> both = {"append-html", "insert-html", "append-table", "insert-table",
                                             "append-row",  "insert-row",  "make-section"};
  if (both.count(method)) return {true, true};
  if (method == "append-text") return {true, false};
  if (method == "insert-text") return {false, true};
  return {false, false};
}

// Whether `word` stands somewhere in `text` with no letter or digit right beside it on the sides
// asked.
bool StandsApart(const std::string& text, const std::string& word, std::pair<bool, bool> sides) {
  // A letter as Words() counts one: the character starting at `i` (UTF-8).
  auto letter = [&](size_t i) {
    const auto u = static_cast<unsigned char>(text[i]);
    if (u < 0x80) return std::isalnum(u) != 0;
    size_t length = u >= 0xF0 ? 4 : u >= 0xE0 ? 3 : 2;
    unsigned long cp = u >= 0xF0 ? u & 0x07 : u >= 0xE0 ? u & 0x0F : u & 0x1F;
    for (size_t k = 1; k < length && i + k < text.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    return cp >= 0xC0 && !(cp >= 0x2000 && cp < 0x2C00) && !(cp >= 0x3000 && cp < 0x3040) &&
           !(cp >= 0xFF00 && cp < 0xFF10) && cp != 0xD7 && cp != 0xF7;
  };
  auto letterBefore = [&](size_t at) {
    size_t i = at - 1;
    while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
    return letter(i);
  };
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const bool before = !sides.first || at == 0 || !letterBefore(at);
    const bool after = !sides.second || at + word.size() >= text.size() || !letter(at + word.size());
    if (before && after) return true;
  }
  return false;
}

// The text around the first place `word` stands glued to a neighbour, for a fault's line.
std::string GluedAround(const std::string& text, const std::string& word) {
  const size_t at = text.find(word);
  if (at == std::string::npos) return {};
  const size_t from = at > 20 ? at - 20 : 0;
  std::string around = text.substr(from, at - from + word.size() + 20);
  for (char& c : around)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  return around;
}

// How many of a page's markers stand inside a link's element (after an "<a " that no "</a>"
// closed yet).
int MarkersInsideLinks(const std::string& xhtml) {
  int inside = 0;
  for (size_t at = xhtml.find(kMarker); at != std::string::npos; at = xhtml.find(kMarker, at + 1)) {
    const size_t open = xhtml.rfind("<a ", at), close = xhtml.rfind("</a>", at);
    if (open != std::string::npos && (close == std::string::npos || close < open)) ++inside;
  }
  return inside;
}

// A text put in a paragraph, list item, cell or Before/After/Inside region stands first in the
// chunk's own text (insert-text) or last (append-text), not merely somewhere in it.
template <class Fault>
void CheckMarkerEnd(bool atStart, const Chunk& chunk, const std::string& text, const Fault& fault) {
  if (!(chunk.takes & (kTakesText | kTakesCell)) || text.find(kMarker) == std::string::npos) return;
  const size_t marker = std::strlen(kMarker);
  const bool there = atStart ? text.compare(0, marker, kMarker) == 0
                             : text.size() >= marker && text.compare(text.size() - marker, marker, kMarker) == 0;
  if (!there)
    fault(std::string("the text put in is not at the ") + (atStart ? "start" : "end") + " of the " + chunk.label +
          " '" + chunk.definition + "' (get-text: '" +
          (atStart ? text.substr(0, 120) : text.substr(text.size() > 120 ? text.size() - 120 : 0)) + "')");
}

void Shard::CheckSaved(const Case& c, const std::string& words, const std::string& xhtmlFile, Before& before,
                       std::vector<std::string>* faults) {
  const std::string cell = Cell(c);
  auto fault = [&](const std::string& what) { faults->push_back(cell + " | " + what + context_); };
  const std::string& name = c.method->name;

  // The record stream, by the library's check and by the tests' own checker.
  const Stored after = ReadStored("case.nsf", c.doc->note);
  if (after.composite) {
    if (const StreamProblem* p = FirstNewStreamProblem(after.problems, before.problems))
      fault("the saved item fails the record-stream check: " + DescribeStreamProblem(*p));
    const std::vector<std::string> problems = tolva_test::CheckCompositeValues(after.values);
    if (!problems.empty()) fault("the saved item fails the record checker: " + problems[0]);
  }
  // Each file the note holds has a name of its own: a link to a name finds one file.
  std::map<std::string, int> names;
  for (const std::string& name : after.attachments)
    if (++names[name] == 2) fault("the note holds two attachments named " + name);

  // The renderings: every word the edit did not take away, and the pictures.
  Outcome o = Host({"render", "case.nsf", c.doc->note, "--format", "XHTML", "--out", xhtmlFile});
  if (o.code != 0) {
    fault("the saved item does not render as XHTML: " + Trimmed(o.err));
    return;
  }
  pages_.push_back({xhtmlFile, cell, context_});
  o = Host({"render", "case.nsf", c.doc->note, "--format", "Plain Text", "--out", "after.txt"});
  if (o.code != 0) {
    fault("the saved item does not render as plain text: " + Trimmed(o.err));
    return;
  }
  const std::string xhtml = ReadFile(xhtmlFile), plain = ReadFile("after.txt");
  std::set<std::string> gone;
  if (TakesChunkAway(name)) gone = Words(c.chunk->text + " " + c.chunk->labels);
  if (TakesLabelsAway(name)) gone = Words(c.chunk->labels);
  if (name == "remove" || name == "remove-fields") {
    const std::set<std::string> fields = Words(c.chunk->fields);
    gone.insert(fields.begin(), fields.end());
  }
  // The region after a paragraph reaches to the item's end: a removal, or a text set in its
  // place, may take what it holds that get-text does not show (a field's value).
  if ((name == "remove" || name == "set") && c.chunk->definition.rfind("After ", 0) == 0)
    gone = Words(before.plain + XhtmlText(before.xhtml));
  // Asked only when a page lacks the text put in (it reads every paragraph).
  std::optional<bool> hiddenThere;
  for (const auto& [form, was, now] : {std::tuple{"XHTML", XhtmlText(before.xhtml), XhtmlText(xhtml)},
                                       std::tuple{"plain text", before.plain, plain}}) {
    // The text put in may stand right beside a word, and may come between two runs the plain
    // text showed as one word: neither is a word lost.
    std::set<std::string> kept = Words(now);
    if (words.find(kMarker) != std::string::npos)
      for (const std::string& w : Words(Replace(now, kMarker, " "))) kept.insert(w);
    std::set<std::string> keptOrGone = kept;
    keptOrGone.insert(gone.begin(), gone.end());
    std::string lost;
    for (const std::string& w : Words(was))
      if (!StillThere(w, keptOrGone, now)) lost += (lost.empty() ? "" : " ") + w;
    if (!lost.empty())
      fault(std::string("words the edit did not remove are gone from the ") + form + ": " + lost.substr(0, 200));
    if (words.find(kMarker) != std::string::npos && words.find("Absentword") == std::string::npos) {
      if (now.find(kMarker) == std::string::npos) {
        if (!hiddenThere) hiddenThere = MarkerOnlyInHiddenParagraphs(*c.doc);
        if (!*hiddenThere) fault(std::string("the text put in is not in the ") + form);
      }
      else if (!StandsApart(now, kMarker, MarkerSides(name)))
        fault(std::string("the text put in is glued to the words beside it in the ") + form + ": '" +
              GluedAround(now, kMarker) + "'");
    }
  }
  if (!TakesChunkAway(name) && !TakesLabelsAway(name) && CountOf(xhtml, "<img") < CountOf(before.xhtml, "<img"))
    fault("pictures are gone from the XHTML: " + std::to_string(CountOf(before.xhtml, "<img")) + " before, " +
          std::to_string(CountOf(xhtml, "<img")) + " after");

  // The text put in, where the chunk named it.
  const Placed placed = PlacedBy(name);
  if (placed != Placed::kNowhere && words.find(kMarker) != std::string::npos) {
    const bool inPlace = placed == Placed::kInPlace;
    // An element is its definition's last part ('Layout 1; Field 1'): the text goes beside
    // that part, within what the parts before it name.
    const std::string& definition = c.chunk->definition;
    const size_t lastPart = definition.rfind("; ") == std::string::npos ? 0 : definition.rfind("; ") + 2;
    const bool single = definition.find(' ', lastPart) == definition.rfind(' ');
    std::string where = definition;
    if (c.chunk->element && !inPlace && single)
      where = definition.substr(0, lastPart) + (placed == Placed::kEnd ? "After " : "Before ") +
              definition.substr(lastPart);
    const bool wanted = !(inPlace && words.find("Absentword") != std::string::npos);
    const std::string text = TextOf("case.nsf", *c.doc, where);
    if (wanted && text.find(kMarker) == std::string::npos)
      fault("the text put in is not in '" + where + "' (get-text: '" + Trimmed(text).substr(0, 120) + "')");
    // A marker a step before put into the chunk (a cell's text set) is no text this step put in.
    if (where != c.chunk->definition && CountOf(TextOf("case.nsf", *c.doc, c.chunk->definition), kMarker) >
                                            CountOf(TextOf(beforeDb_, *c.doc, c.chunk->definition), kMarker))
      fault("the text put in landed inside the " + c.chunk->label + " '" + c.chunk->definition + "'");
    if (wanted && !inPlace && where == c.chunk->definition)
      CheckMarkerEnd(placed == Placed::kStart, *c.chunk, Trimmed(text), fault);
    // Beside a link is not in it: the page shows the text outside the link's element. A step
    // before may have set a link's own text to the marker, so only a marker more inside links
    // than before counts.
    if (!inPlace && (c.chunk->takes & kTakesHotspot) &&
        MarkersInsideLinks(xhtml) > MarkersInsideLinks(before.xhtml))
      fault("the text put in landed inside the " + c.chunk->label + "'s link on the XHTML page");
  }

  // The counts the edit changes.
  for (const CountChange& change : CountChanges(name, *c.chunk)) {
    const std::string scope = ScopeOf(c, change);
    const std::string key = scope + "\t" + change.kind;
    if (!before.counts.count(key)) before.counts[key] = CountIn(beforeDb_, *c.doc, scope, change.kind);
    const int was = before.counts[key];
    const int now = CountIn("case.nsf", *c.doc, scope, change.kind);
    int wanted = change.absolute >= 0 ? change.absolute : was + change.delta;
    if (change.byChunk) {
      const std::string own = c.chunk->definition + "\t" + change.kind;
      if (!before.counts.count(own))
        before.counts[own] = CountIn(beforeDb_, *c.doc, c.chunk->definition, change.kind);
      wanted = was - before.counts[own];
    }
    if (change.withLayers) {
      // Counted in each layer by itself: a paragraph chunk's own count may take in the
      // paragraph record that ends it, which is the next paragraph's.
      const std::string own = c.chunk->definition + "\tlayers' " + change.kind;
      if (!before.counts.count(own)) {
        int inside = 0;
        const int layers = CountIn(beforeDb_, *c.doc, c.chunk->definition, "Layer");
        for (int i = 1; i <= layers; ++i)
          inside += CountIn(beforeDb_, *c.doc, c.chunk->definition + "; Layer " + std::to_string(i), change.kind);
        before.counts[own] = inside;
      }
      wanted -= before.counts[own];
    }
    // An item is never without a paragraph: removing its every paragraph leaves the one empty
    // paragraph an empty item has (a document made with no text counts one too).
    if (change.kind == "Paragraph" && scope == "Everything" && wanted < 1) wanted = 1;
    if (now != wanted)
      fault("count " + change.kind + " of '" + scope + "' is " + std::to_string(now) + " after, " +
            std::to_string(was) + " before (wanted " + std::to_string(wanted) + ")");
  }
  // Rows after a removed one move up by one.
  if (name == "remove" && (c.chunk->label == "row" || c.chunk->label == "first row")) {
    const std::string part = "; Row ";
    const std::string next = c.chunk->table + part + std::to_string(c.chunk->number + 1);
    const std::string was = TextOf(beforeDb_, *c.doc, next);
    const std::string now = TextOf("case.nsf", *c.doc, c.chunk->definition);
    if (!was.empty() && was != now)
      fault("after the removal '" + c.chunk->definition + "' reads '" + Trimmed(now).substr(0, 80) + "', not '" +
            Trimmed(was).substr(0, 80) + "' (the next one's text before)");
  }
}

// A refusal names the method and the chunk, and gives a reason in the user's terms.
std::string RefusalProblem(const std::string& err, const std::string& method, const std::string& definition) {
  const std::string line = Trimmed(err);
  if (line.empty()) return "refused without a line on standard error";
  if (line.find(method) == std::string::npos || line.find("'" + definition + "'") == std::string::npos)
    return "the refusal does not name the method and the chunk: " + line;
  static const char* const kRecordWords[] = {"record ", "signature", " 0x", "(0x"};
  for (const char* w : kRecordWords)
    if (line.find(w) != std::string::npos) return "refused with a record-level reason: " + line;
  if (line.find(": Operation failed") != std::string::npos) return "refused without a reason: " + line;
  // The soundness check that every save passes caught records the method should not have
  // made: a method that cannot do an edit says so itself.
  if (line.find("would be unsound") != std::string::npos) return "refused only by the soundness check: " + line;
  return "";
}

Shard::Ended Shard::RunCase(const Case& c, const std::string& beforeBytes, Before& before,
                            const std::string& xhtmlFile, std::vector<std::string>* faults) {
  const std::string cell = Cell(c);
  auto fault = [&](const std::string& what) { faults->push_back(cell + " | " + what + context_); };
  // {word}: a word of the chunk's own text (letters only, so that it is also a pattern).
  std::string word = "Absentword";
  {
    std::string w;
    for (const char ch : c.chunk->text + " ") {
      if (std::isalpha(static_cast<unsigned char>(ch))) {
        w += ch;
      } else {
        if (w.size() >= 3) break;
        w.clear();
      }
    }
    if (w.size() >= 3) word = w;
  }
  const std::string words = Replace(Replace(c.method->sample, "{text}", kMarker), "{word}", word);
  std::vector<std::string> line = ChunkWords("case.nsf", c, c.method->name);
  for (const std::string& w : ShellWords(words)) line.push_back(w);
  const Outcome o = Host(line);
  if (o.code == 2) {
    fault("the sample words are wrong usage: " + Trimmed(o.err));
    return Ended::kUsage;
  }
  const bool same = ReadFile("data/case.nsf") == beforeBytes;
  if (o.code != 0) {
    ++refused;
    if (!same) fault("refused, but the database changed: " + Trimmed(o.err));
    if (const std::string why = RefusalProblem(o.err, c.method->name, c.chunk->definition); !why.empty())
      fault(why);
    return Ended::kRefused;
  }
  ++saved;
  if (CutShort(c.doc->key) && !same)
    fault("saved an edit of a Body that did not load whole: what did not load is lost for good");
  if (same) {
    // A repair that found nothing to repair says so (its count, the last line, is 0) and
    // succeeds; any other method that changes nothing must fail and say why.
    if (!c.method->report) {
      fault("exit 0, but nothing changed");
    } else {
      const std::vector<std::string> lines = Split(Trimmed(o.out));
      const std::string count = lines.empty() ? "" : Trimmed(lines.back());
      if (!count.empty() && count.find_first_not_of("0123456789") == std::string::npos && count != "0")
        fault("reports " + count + " repairs, but nothing changed");
    }
    return Ended::kUnchanged;
  }
  CheckSaved(c, words, xhtmlFile, before, faults);
  return Ended::kSaved;
}

std::vector<std::string> Shard::Run(const std::vector<Case>& cases) {
  std::vector<std::string> faults;
  fixtureBytes_ = ReadFile("data/demo.nsf");
  fs::create_directories("pages");
  for (const Case& c : cases) {
    WriteFile("data/case.nsf", fixtureBytes_);
    RunCase(c, fixtureBytes_, BeforeOf(*c.doc), "pages/" + std::to_string(c.index) + ".xhtml", &faults);
  }
  ValidatePages(&faults);
  return faults;
}

void Shard::ValidatePages(std::vector<std::string>* faults) {
  for (size_t i = 0; i < pages_.size(); i += 200) {
    std::string command = "xmllint --noout --valid --nonet";
    const size_t end = std::min(pages_.size(), i + 200);
    for (size_t j = i; j < end; ++j) command += " " + std::get<0>(pages_[j]);
    std::string report;
    tolva_test::RunCommand(command + " 2>&1", &report);
    for (size_t j = i; j < end; ++j) {
      const auto& [file, cell, context] = pages_[j];
      std::string lines;
      for (const std::string& l : Split(report))
        if (l.rfind(file + ":", 0) == 0 && lines.size() < 300) lines += (lines.empty() ? "" : " / ") + l;
      if (!lines.empty()) faults->push_back(cell + " | the XHTML is not valid: " + lines + context);
    }
  }
  pages_.clear();
}

// ---- The chains ----

// A chain: one fixture document edited several times in a row, each step a chunk and a method
// chosen by a seeded generator (the same every run), and each step checked as a case is,
// against the document as the step before left it. Shapes no fixture holds come about this
// way: a row appended to a merged table, then removed; a section made around a link, then
// restyled; a style set twice.
//
// Each document takes kChainsPerDocument chains seeded by its own key, so a document added to
// the fixtures adds chains and moves no other; a chain that once found a fault keeps its seed
// in kKeptChains, whatever the fixtures become.
constexpr int kChainsPerDocument = 3;

struct KeptChain {
  const char* key;
  unsigned seed;
};
// A section's title hotspot cut in two by remove-sections after a table went into the section.
constexpr KeptChain kKeptChains[] = {{"sections", 7919 * 4},  {"sections", 7919 * 15}, {"sections", 7919 * 26},
                                     {"sections", 7919 * 37}, {"sections", 7919 * 48}};

std::vector<ChainPlan> ChainPlans(const std::vector<Document>& docs) {
  std::vector<ChainPlan> plans;
  for (const Document& doc : docs) {
    unsigned base = 2166136261u;  // FNV-1a of the key: the same on every machine and run
    for (const unsigned char ch : doc.key) base = (base ^ ch) * 16777619u;
    for (unsigned k = 0; k < kChainsPerDocument; ++k)
      plans.push_back({doc.key, base + 7919 * (k + 1), static_cast<int>(plans.size())});
  }
  for (const KeptChain& kept : kKeptChains) plans.push_back({kept.key, kept.seed, static_cast<int>(plans.size())});
  return plans;
}

// The chunk's text (get-text, runs joined by blanks) and the labels it shows that are no text,
// as the chunk reads now.
void ReadChunkText(const std::string& db, const std::string& note, Chunk* c) {
  auto ask = [&](const std::vector<std::string>& words) {
    std::vector<std::string> line = {"chunk", db, note, "Body", c->definition};
    line.insert(line.end(), words.begin(), words.end());
    const Outcome o = Host(line);
    return o.code == 0 ? Trimmed(o.out) : std::string();
  };
  c->text = ask({"get-text", " "}) + " " + ask({"get-text"});
  c->labels.clear();
  for (const char* label : {"GraphicAltText", "ButtonText", "SectionTitle"}) c->labels += " " + ask({"get", label});
}

// A chunk of the document as it stands now, picked at random among what it holds: the kinds the
// edits of structure meet (rows, merged cells, sections, links) more often than plain text.
// Its text and labels are read as the fixture's chunks are.
std::optional<Chunk> PickChunk(const std::string& db, const std::string& note, std::mt19937& rng) {
  auto ask = [&](const std::string& definition, const std::vector<std::string>& words) {
    std::vector<std::string> line = {"chunk", db, note, "Body", definition};
    line.insert(line.end(), words.begin(), words.end());
    const Outcome o = Host(line);
    return o.code == 0 ? Trimmed(o.out) : std::string();
  };
  auto count = [&](const std::string& scope, const std::string& kind) {
    return std::atoi(ask(scope, {"count", kind}).c_str());
  };
  auto pick = [&](int n) { return 1 + static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::vector<std::string> kinds;
  const std::vector<std::pair<std::string, int>> weights = {
      {"Paragraph", 2}, {"BulletList", 1}, {"NumberList", 1}, {"Table", 5}, {"Section", 2}, {"URLLink", 2},
      {"Doclink", 1},   {"Button", 1},     {"Hotspot", 1},    {"Graphic", 1}, {"File", 1}, {"Layer", 1}};
  std::map<std::string, int> counts;
  for (const auto& [kind, weight] : weights)
    if ((counts[kind] = count("Everything", kind)) > 0) kinds.insert(kinds.end(), weight, kind);
  if (kinds.empty()) return std::nullopt;
  const std::string kind = kinds[rng() % kinds.size()];
  const int n = pick(counts[kind]);
  const std::string one = kind + " " + std::to_string(n);
  Chunk c{"", one, 0};
  if (kind == "Paragraph") {
    const int form = static_cast<int>(rng() % 4);
    c.takes = kTakesText;
    c.label = n == 1 ? "first paragraph" : n == counts[kind] ? "last paragraph" : "middle paragraph";
    if (form == 1 && n < counts[kind]) c.definition = "After " + one, c.label = "After paragraph";
    if (form == 2) c.definition = "Inside " + one, c.label = "Inside paragraph";
  } else if (kind == "BulletList" || kind == "NumberList") {
    c.label = "list item", c.takes = kTakesText;
  } else if (kind == "Table") {
    const int rows = count(one, "Row"), columns = count(one, "Column");
    const int part = static_cast<int>(rng() % 8);
    const int row = pick(std::max(rows, 1)), column = pick(std::max(columns, 1));
    c.table = one;
    if (part == 0) {
      c.label = "table", c.takes = kTakesTable, c.element = true;
    } else if (part == 1) {
      c.definition = "Inside " + one, c.label = "Inside table", c.takes = kTakesTable;
    } else if (part == 2) {
      c.definition = "Before " + one, c.label = "Before table", c.takes = kTakesText, c.table.clear();
    } else if (part <= 4) {
      c.definition = one + "; Row " + std::to_string(row), c.number = row, c.takes = kTakesRow;
      c.label = rows == 1 ? "only row" : row == 1 ? "first row" : "row";
    } else if (part == 5 && columns >= 2) {
      c.definition = one + "; Column " + std::to_string(column), c.number = column, c.takes = kTakesColumn;
      c.label = "column";
    } else {
      // A merged cell when the table holds one (a few places are looked at), else any cell.
      c.takes = kTakesCell, c.label = "cell";
      for (int tries = 0; tries < 4; ++tries) {
        const int r = pick(std::max(rows, 1)), col = pick(std::max(columns, 1));
        c.definition = one + "; Row " + std::to_string(r) + "; Column " + std::to_string(col), c.number = r;
        if (ask(c.definition, {"get", "CellIsMerged"}) == "TRUE") {
          c.label = "merged cell";
          break;
        }
      }
    }
  } else if (kind == "Section") {
    c.takes = kTakesSection, c.label = "section", c.element = true;
    if (rng() % 2) c.definition = "Inside " + one, c.label = "Inside section", c.element = false;
  } else {
    static const std::map<std::string, std::pair<std::string, unsigned>> elements = {
        {"URLLink", {"link", kTakesHotspot}},  {"Doclink", {"doclink", kTakesHotspot}},
        {"Button", {"button", kTakesHotspot}}, {"Hotspot", {"hotspot", kTakesHotspot}},
        {"Graphic", {"picture", kTakesGraphic}}, {"File", {"attachment", kTakesAttachment}},
        {"Layer", {"layer", kTakesLayer}}};
    const auto& [label, takes] = elements.at(kind);
    c.label = label, c.takes = takes, c.element = true;
  }
  ReadChunkText(db, note, &c);
  return c;
}

void Shard::RunChains(const std::vector<Document>& docs, const std::vector<Method>& methods,
                      const std::vector<ChainPlan>& chains, std::vector<std::string>* faults) {
  fixtureBytes_ = ReadFile("data/demo.nsf");
  fs::create_directories("pages");
  beforeDb_ = "before.nsf";
  for (const ChainPlan& plan : chains) {
    const auto found = std::find_if(docs.begin(), docs.end(), [&](const Document& d) { return d.key == plan.key; });
    if (found == docs.end()) {
      faults->push_back("a kept chain names a document the fixtures lack: " + plan.key);
      continue;
    }
    const Document& doc = *found;
    const int chain = plan.number;
    std::mt19937 rng(plan.seed);
    const int steps = 5 + static_cast<int>(rng() % 6);
    std::string bytes = fixtureBytes_;
    WriteFile("data/case.nsf", bytes);
    std::string done;  // the steps so far, for the fault lines
    std::optional<Chunk> chunk;
    const Method* method = nullptr;
    bool lastSaved = false;
    for (int step = 1; step <= steps; ++step) {
      // Now and then the step before once more, on the chunk as it reads now: a change made
      // again is either another change or none, and says so.
      const bool again = method && chunk && rng() % 5 == 0;
      if (again) {
        ReadChunkText("case.nsf", doc.note, &*chunk);
      } else {
        chunk = PickChunk("case.nsf", doc.note, rng);
        if (!chunk) break;
        // Most steps take a method meant for the chunk's kind (a row's, a cell's, a section's),
        // the others any method that takes the chunk.
        const bool meant = rng() % 3 != 0;
        std::vector<const Method*> fit;
        for (const Method& m : methods)
          if (meant ? (m.takes & chunk->takes) != 0 : (m.takes == 0 || (m.takes & chunk->takes)))
            fit.push_back(&m);
        if (fit.empty())
          for (const Method& m : methods)
            if (m.takes == 0) fit.push_back(&m);
        method = fit[rng() % fit.size()];
      }
      // The document before the step, as a database the checks ask and as its pages.
      WriteFile("data/before.nsf", bytes);
      Before before;
      for (const auto& [format, file] : {std::pair{"XHTML", "before.xhtml"}, std::pair{"Plain Text", "before.txt"}})
        Host({"render", "before.nsf", doc.note, "--format", format, "--out", file});
      before.xhtml = ReadFile("before.xhtml");
      before.plain = ReadFile("before.txt");
      before.problems = ReadStored("before.nsf", doc.note).problems;
      context_ = " (chain " + std::to_string(chain) + ", step " + std::to_string(step) +
                 (done.empty() ? "" : ", after" + done) + ")";
      const Case c{0, &doc, &*chunk, method};
      const Ended ended = RunCase(c, bytes, before,
                                  "pages/chain-" + std::to_string(chain) + "-" + std::to_string(step) + ".xhtml",
                                  faults);
      // A style, colour or property set again is in force already: the second time changes
      // nothing, and says so.
      static const std::set<std::string> settled = {"change-paragraph", "change-font", "set", "set-cell-color",
                                                    "set-cell-borders", "change-table", "highlight", "split-cells"};
      if (again && lastSaved && ended == Ended::kSaved && settled.count(method->name))
        faults->push_back(Cell(c) + " | the same edit made again changed the document again" + context_);
      lastSaved = ended == Ended::kSaved;
      done += " " + method->name + " '" + chunk->definition + "'" + (ended == Ended::kSaved ? "" : " (refused)");
      if (std::getenv("TOLVA_EDITS_CHAIN_LOG")) std::cout << "chain " << chain << " " << doc.key << ":" << done << "\n";
      if (ended == Ended::kSaved) bytes = ReadFile("data/case.nsf");
      else if (ReadFile("data/case.nsf") != bytes) WriteFile("data/case.nsf", bytes);  // a faulty refusal
      ++chainSteps;
    }
  }
  context_.clear();
  beforeDb_ = "demo.nsf";
  ValidatePages(faults);
}

// The patterns of open_faults.txt (blank lines and lines starting with '#' aside).
std::vector<std::string> OpenFaults() {
  std::vector<std::string> open;
  for (const std::string& line : Split(ReadFile(std::string(TOLVA_EDITS) + "/open_faults.txt")))
    if (!line.empty() && line[0] != '#') open.push_back(line);
  return open;
}

// The shards CTest runs (TOLVA_EDITS_SHARDS) and this one (TOLVA_EDITS_SHARD, from 0).
int ShardCount() {
  const char* shards = std::getenv("TOLVA_EDITS_SHARDS");
  return shards && std::atoi(shards) > 0 ? std::atoi(shards) : 1;
}

// ---- The steps ----

// The checker reads every entity the pages write: a Czech word with the Latin-1 i acute and the
// s caron of HTML's special set is one word, as in the plain text.
TEST(EditChecks, XhtmlTextReadsEveryEntity) {
  EXPECT_EQ(XhtmlText("P\xC5\x99&iacute;li&scaron; &OElig;uvre &ndash; &euro;5 &fnof;"),
            "P\xC5\x99\xC3\xADli\xC5\xA1 \xC5\x92uvre \xE2\x80\x93 \xE2\x82\xAC" "5 \xC6\x92");
}

// The checker's own reading of a page: a marker a step before set as a link's text is not the
// text the step put in beside another link.
TEST(EditChecks, MarkersInsideLinksCountsEachMarker) {
  const std::string linkText = "<p><a href=\"x\">Editmark</a> and <a href=\"y\">other</a></p>";
  EXPECT_EQ(MarkersInsideLinks(linkText), 1);
  EXPECT_EQ(MarkersInsideLinks("<p><a href=\"x\">Editmark</a> and <a href=\"y\">other</a> Editmark</p>"), 1);
  EXPECT_EQ(MarkersInsideLinks("<p><a href=\"x\">Editmark</a> and <a href=\"y\">other Editmark</a></p>"), 2);
  EXPECT_EQ(MarkersInsideLinks("<p>Editmark <a href=\"y\">other</a></p>"), 0);
}

// Every modifying method of the host's table can be called: with its sample words, or with
// words told from its usage line.
TEST(EditMethods, EveryModifyingMethodCanBeCalled) {
  std::vector<std::string> problems;
  const std::vector<Method> methods = ModifyingMethods(&problems);
  for (const std::string& p : problems) ADD_FAILURE() << p;
  EXPECT_GT(methods.size(), 40u);
}

TEST(Edits, Fixtures) {
  const std::string work = WorkFolder();
  std::error_code ec;
  fs::remove_all(work, ec);
  fs::create_directories(work + "/shards");
  const auto started = std::chrono::steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(MakeFixtures(work + "/fixture"));
  const std::vector<Document> docs = ReadFixtures(work + "/fixture");
  std::vector<std::string> problems;
  const std::vector<Method> methods = ModifyingMethods(&problems);
  size_t chunks = 0;
  for (const Document& d : docs) chunks += d.chunks.size();
  std::cout << docs.size() << " documents, " << chunks << " chunks, " << methods.size() << " modifying methods: "
            << PlanCases(docs, methods).size() << " cases; fixtures made in "
            << std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() << " s\n";
  for (const Document& d : docs) {
    std::cout << "  " << d.key << " (note " << d.note << "):";
    for (const Chunk& c : d.chunks) std::cout << " '" << c.definition << "'";
    std::cout << "\n";
  }
}

// One shard's run (`run` fills the faults): in a folder of its own with a copy of the fixture
// database; the faults it found not listed as open fail, and all of them go to
// shards/NAME.faults, its count and processor time to shards/NAME.count.
void RunShard(const std::string& name, const std::function<size_t(Shard&, std::vector<std::string>*)>& run) {
  const std::string work = WorkFolder();
  ASSERT_TRUE(fs::exists(work + "/fixture/fixtures.tsv")) << "run Edits.Fixtures first (CTest does)";
  const std::string folder = work + "/shard-" + name;
  std::error_code ec;
  fs::remove_all(folder, ec);
  fs::create_directories(folder);
  fs::copy(work + "/fixture/data", folder + "/data", fs::copy_options::recursive);
  fs::remove(folder + "/data/tolva.log", ec);
  EnterFolder(folder);
  const auto started = std::chrono::steady_clock::now();
  const double startedCpu = ProcessorSeconds();
  Shard shard(work);
  std::vector<std::string> faults;
  const size_t count = run(shard, &faults);

  const std::vector<std::string> open = OpenFaults();
  std::string seen;
  for (const std::string& f : faults) {
    seen += f + "\n";
    if (std::any_of(open.begin(), open.end(), [&](const std::string& p) { return GlobMatch(p, f); }))
      std::cout << "open fault (listed): " << f << "\n";
    else
      ADD_FAILURE() << f;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const double processor = ProcessorSeconds() - startedCpu;
  WriteFile(work + "/shards/" + name + ".faults", seen);
  WriteFile(work + "/shards/" + name + ".count", std::to_string(count) + " " + std::to_string(processor) + "\n");
  std::cout << "shard " << name << ": " << count << " cases (" << shard.saved << " saved, " << shard.refused
            << " refused), " << faults.size() << " faults, in " << seconds << " s (processor " << processor
            << " s)\n";
  if (!std::getenv("TOLVA_EDITS_KEEP")) fs::remove_all(folder, ec);
}

// This shard (TOLVA_EDITS_SHARD, from 0) of TOLVA_EDITS_SHARDS.
int ThisShard() {
  const char* shardText = std::getenv("TOLVA_EDITS_SHARD");
  return shardText ? std::atoi(shardText) : 0;
}

TEST(Edits, Cases) {
  if (!tolva_test::HaveTool("xmllint")) GTEST_SKIP() << "no xmllint";
  const int shard = ThisShard(), shards = ShardCount();
  ASSERT_LT(shard, shards);
  RunShard(std::to_string(shard), [&](Shard& run, std::vector<std::string>* faults) {
    const std::vector<Document> docs = ReadFixtures(WorkFolder() + "/fixture");
    std::vector<std::string> problems;
    const std::vector<Method> methods = ModifyingMethods(&problems);
    // TOLVA_EDITS_METHODS=insert-text,append-text runs those methods' cases alone.
    const char* only = std::getenv("TOLVA_EDITS_METHODS");
    const std::string picked = only && *only ? "," + std::string(only) + "," : "";
    std::vector<Case> mine;
    for (const Case& c : PlanCases(docs, methods))
      if (static_cast<int>(c.index % shards) == shard &&
          (picked.empty() || picked.find("," + c.method->name + ",") != std::string::npos))
        mine.push_back(c);
    *faults = run.Run(mine);
    return mine.size();
  });
}

// The chains, spread over the shards as the cases are.
TEST(Edits, Chains) {
  if (!tolva_test::HaveTool("xmllint")) GTEST_SKIP() << "no xmllint";
  const int shard = ThisShard(), shards = ShardCount();
  ASSERT_LT(shard, shards);
  RunShard("chains-" + std::to_string(shard), [&](Shard& run, std::vector<std::string>* faults) {
    const std::vector<Document> docs = ReadFixtures(WorkFolder() + "/fixture");
    std::vector<std::string> problems;
    const std::vector<Method> methods = ModifyingMethods(&problems);
    std::vector<ChainPlan> mine;
    for (const ChainPlan& plan : ChainPlans(docs))
      if (plan.number % shards == shard) mine.push_back(plan);
    run.RunChains(docs, methods, mine, faults);
    return run.chainSteps;
  });
}

// Chains on documents made elsewhere (the sweep's real inputs): TOLVA_EDITS_SWEEP names a folder
// holding data/demo.nsf and documents.tsv ("key<TAB>note id" a line). Each document takes one
// chain seeded by its key as a fixture's first chain is, each step checked as a case is; every
// fault goes to chains.faults in that folder, the steps to chains.count (the caller holds the
// faults to its own list). Skipped without the folder.
TEST(Edits, SweepChains) {
  const char* sweep = std::getenv("TOLVA_EDITS_SWEEP");
  if (!sweep || !*sweep) GTEST_SKIP() << "no documents: the sweep runs this";
  if (!tolva_test::HaveTool("xmllint")) GTEST_SKIP() << "no xmllint";
  const std::string folder = sweep;
  std::vector<Document> docs;
  for (const std::string& line : Split(ReadFile(folder + "/documents.tsv"))) {
    const std::vector<std::string> f = Split(line, '\t');
    if (f.size() >= 2) docs.push_back({f[0], f[1], {}});
  }
  EnterFolder(folder);
  std::vector<std::string> problems;
  const std::vector<Method> methods = ModifyingMethods(&problems);
  std::vector<ChainPlan> mine;
  std::set<std::string> planned;
  for (const ChainPlan& plan : ChainPlans(docs))
    if (planned.insert(plan.key).second &&
        std::any_of(docs.begin(), docs.end(), [&](const Document& d) { return d.key == plan.key; }))
      mine.push_back(plan);
  Shard shard(folder);
  std::vector<std::string> faults;
  shard.RunChains(docs, methods, mine, &faults);
  std::string seen;
  for (const std::string& f : faults) seen += f + "\n";
  WriteFile(folder + "/chains.faults", seen);
  WriteFile(folder + "/chains.count", std::to_string(mine.size()) + " " + std::to_string(shard.chainSteps) + "\n");
  std::cout << mine.size() << " chains, " << shard.chainSteps << " steps, " << faults.size() << " faults\n";
}

// Every listed open fault still shows somewhere: a mend takes its line off the list. Judged
// only when every shard of this run reported.
TEST(Edits, OpenFaults) {
  const std::string work = WorkFolder();
  const int shards = ShardCount();
  std::string all;
  size_t cases = 0;
  double processor = 0;
  size_t steps = 0;
  double chainProcessor = 0;
  for (const std::string prefix : {"", "chains-"})
    for (int i = 0; i < shards; ++i) {
      const std::string file = work + "/shards/" + prefix + std::to_string(i) + ".faults";
      if (!fs::exists(file))
        GTEST_SKIP() << "shard " << prefix << i << " did not report: the open faults are not judged";
      all += ReadFile(file);
      std::istringstream count(ReadFile(work + "/shards/" + prefix + std::to_string(i) + ".count"));
      size_t n = 0;
      double seconds = 0;
      count >> n >> seconds;
      (prefix.empty() ? cases : steps) += n;
      (prefix.empty() ? processor : chainProcessor) += seconds;
    }
  std::cout << "the edit matrix: " << cases << " cases in " << shards << " shards, " << processor
            << " s of processor time; chains of " << steps << " steps, " << chainProcessor
            << " s\n";
  const std::vector<std::string> lines = Split(all);
  for (const std::string& pattern : OpenFaults())
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return GlobMatch(pattern, l); }))
        << "the listed open fault '" << pattern << "' no longer shows: take it off tests/edits/open_faults.txt";
  std::cout << lines.size() << " faults in all, " << OpenFaults().size() << " listed patterns\n";
}

}  // namespace
