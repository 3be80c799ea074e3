#include "matrix/roads.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/database.h"
#include "platform/status.h"
#include "support/process.h"

namespace matrix {

namespace fs = std::filesystem;

// The processor time this process's finished children took, in seconds.
double ChildrenSeconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// `word` as one shell word.
std::string Quote(const std::string& word) {
  std::string q = "'";
  for (const char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// `text` (UTF-8) as a JSON string.
std::string Json(const std::string& text) {
  std::string j = "\"";
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      j += '\\';
      j += c;
    } else if (u < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", u);
      j += esc;
    } else {
      j += c;
    }
  }
  return j + "\"";
}

std::string JsonList(const std::vector<std::string>& items) {
  std::string j = "[";
  for (const std::string& item : items) {
    if (j.size() > 1) j += ',';
    j += Json(item);
  }
  return j + "]";
}

// The pieces of `text` between the separators (a last empty one left out).
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  std::istringstream in(text);
  for (std::string piece; std::getline(in, piece, separator);) pieces.push_back(piece);
  return pieces;
}

// Each {name} in `text` replaced by its value.
std::string Fill(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [name, value] : values)
    for (size_t at = text.find("{" + name + "}"); at != std::string::npos;
         at = text.find("{" + name + "}", at + value.size()))
      text.replace(at, name.size() + 2, value);
  return text;
}

std::vector<Variant> Variants(const std::string& command, const std::string& format, const std::string& ending) {
  std::vector<Variant> variants = {{"", ending}};
  const bool collection = format == "csv" || format == "json" || format == "xml" || format == "rss" || format == "html";
  const bool documents = format == "epub" || format == "mht" || format == "html-files" || format == "eml";
  if (command == "render" && format == "HTML") variants.push_back({"DataImages=Yes", ending});
  if (command == "item export-html" && format != "Plain Text") variants.push_back({"", ending, " --memo"});
  if (command == "item export-mime" && format == "eml") {
    variants.push_back({"AttachmentHandling=Disk", ending, "", {"elements", "pictures", "same-a"}});
    variants.push_back({"UseMailFields=Yes", ending, "", {"memo", "mail", "mail-bare", "passthru", "recipients"}});
  }
  if (command == "render" || command == "item export-html" || command == "item export-epub" ||
      (command == "item export-mime" && format == "eml") || (command == "export" && documents))
    variants.push_back({"RespectHiddenFormulas=No", ending, "", {"hidden"}});
  if (command == "export" && format == "epub") variants.push_back({"IncludeTOC=1 UniqueIDFormula=Subject", ending});
  // The calendar of the rich-text notes alone, so that one mail its export cannot read does not
  // hide what the others write.
  if (command == "item export-ics") variants.push_back({.options = "", .ending = ending, .richTextOnly = true});
  if (command == "export" && (format == "mht" || format == "html-files" || format == "eml"))
    for (const char* v :
         {format == "mht" ? "Capsule=No" : "Capsule=Yes", "IncludeTOC=1 UniqueIDFormula=Subject", "DataImages=Yes"})
      variants.push_back({v, ending});
  if (command == "export" && documents) variants.push_back({"UseSubdirectory=Yes", ending});
  if (command == "export" && format == "eml") variants.push_back({"UseMailFields=Yes", ending, "", {"recipients"}});
  // Named by their titles, beside the contents pages of the view's categories.
  if (command == "export" && (format == "html-files" || format == "eml"))
    variants.push_back({.options = "IncludeTOC=1 UniqueIDFormula=Subject", .ending = ending,
                        .selection = "--view 'By Category'"});
  if (command == "export" && format == "html-files") variants.push_back({"", ".xhtml"});  // XHTML pages
  if (command == "export" && collection) variants.push_back({.options = "", .ending = ending, .toStdout = true});
  if (command == "export" && (format == "xml" || format == "rss")) variants.push_back({"UseCDATA=No", ending});
  if (command == "export" && format == "csv")
    for (const char* v : {"Separator=;", "MaxRowsPerFile=7"}) variants.push_back({v, ending});
  if (command == "export" && (format == "csv" || format == "json"))
    for (const char* selection : {"--view 'By Category'", "--formula 'SELECT Subject = \"Minutes\"'"})
      variants.push_back({.options = "", .ending = ending, .selection = selection});
  // The view a JSON sample made (it holds every document): each row in every format; the view
  // table writes the Subject and the Body, not the view's one column.
  if (command == "export" && collection)
    variants.push_back({.options = "",
                        .ending = ending,
                        .words = format == "html" ? " --items Subject,Body" : "",
                        .selection = "--view Docs"});
  return variants;
}

std::vector<std::pair<std::string, size_t>> OpenFaults(const std::string& file) {
  std::vector<std::pair<std::string, size_t>> open;
  std::istringstream in(tolva_test::ReadFile(file));
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') open.emplace_back(line, 0);
  return open;
}

Roads::Roads() : threads(std::max(2u, std::thread::hardware_concurrency())) {
  tolva_test::WriteFile(folder.ini(), "Directory=" + folder.Path("data") + "\n");
}

tolva_test::HostOutcome Roads::Tolva(const std::string& args) { return tolva_test::RunHost(folder, args); }

// The regular files below `root` (relative paths) and their bytes.
std::map<std::string, std::string> FilesBelow(const std::string& root) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(root, ec))
    if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = tolva_test::ReadFile(e.path().string());
  return files;
}

Took Roads::Parallel(const std::string& args, const std::string& err, const std::string& out) {
  const char* bin = std::getenv("TOLVA_BIN");
  const std::string cmd = "cd " + Quote(folder.root()) + " && NOTES_INI=" + Quote(folder.ini()) + " exec " +
                          Quote(bin ? bin : "tolva") + " " + args + " >" + Quote(out) + " 2>" + Quote(err) +
                          " </dev/null";
  Took took;
  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid < 0) return took;
  int st = 0;
  rusage u{};
  while (wait4(pid, &st, 0, &u) < 0)
    if (errno != EINTR) return took;
  took.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  took.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  took.peakKib = u.ru_maxrss;
  return took;
}

std::string Roads::ReplicaId() {
  DBHANDLE db = 0;
  DBREPLICAINFO info{};
  EXPECT_EQ(NSFDbOpen(folder.Path("data/demo.nsf").c_str(), &db), NOERROR);
  EXPECT_EQ(NSFDbReplicaInfoGet(db, &info), NOERROR);
  NSFDbClose(db);
  char text[20];
  std::snprintf(text, sizeof text, "%08X%08X", unsigned(info.ID.Innards[1]), unsigned(info.ID.Innards[0]));
  return text;
}

// Every format of the list with each option set that changes what it writes: one run per
// document, or one for all of them (the collection exports, the calendar of many notes).
void Roads::PlanRoads() {
  const tolva_test::HostOutcome r = Tolva("formats");
  ASSERT_EQ(r.code, 0) << r.err;
  std::string ids;
  std::vector<std::string> all;
  std::map<std::string, std::string> noteOf, unidOf;
  for (const Document& d : docs) {
    ids += (ids.empty() ? "" : ",") + d.note;
    all.push_back(d.key);
    noteOf[d.key] = d.note;
    unidOf[d.key] = d.unid;
  }
  // Adds a run: {out} in `words` is its file, {opt} its options, {db} its database.
  // `ending`: the file's, which may differ from the format's `extension`.
  auto add = [&](const std::string& command, const std::string& format, const std::string& extension,
                 const std::string& ending, const std::string& media, const std::string& options,
                 const std::string& slug, const std::vector<std::string>& keys, const std::string& under,
                 const std::string& words, const std::vector<std::string>& before = {}) -> RoadRun& {
    RoadRun run{.command = command,
                .format = format,
                .extension = extension,
                .media = media,
                .options = options,
                .documents = keys,
                .folder = "out/" + slug + "/" + under};
    run.file = run.folder + "/doc" + ending;
    const std::string db = "roads/" + std::to_string(runs.size()) + ".nsf";
    if (words.find("{db}") != std::string::npos) run.db = db;
    const std::map<std::string, std::string> values = {
        {"out", Quote(run.file)},
        {"opt", options.empty() ? "" : " --options " + Quote(options)},
        {"db", db},
        {"pictures", Quote(run.folder + "/pictures")}};
    run.words = Fill(words, values);
    for (const std::string& b : before) run.before.push_back(Fill(b, values));
    runs.push_back(run);
    return runs.back();
  };
  auto slugOf = [](const std::string& name, size_t v) {
    std::string slug;
    for (const char c : name) slug += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
    return slug + "." + std::to_string(v);
  };
  for (const std::string& line : Split(r.out)) {
    std::vector<std::string> f = Split(line, '\t');
    f.resize(5);
    const std::string &command = f[0], &format = f[1];
    const std::vector<Variant> variants = Variants(command, format, f[2]);
    for (size_t v = 0; v < variants.size(); ++v) {
      // An option set for some documents alone runs for those of them that are here.
      Variant x = variants[v];
      std::erase_if(x.only, [&](const std::string& key) { return !noteOf.count(key); });
      if (!variants[v].only.empty() && x.only.empty()) continue;
      const std::string options = f[4] + (f[4].empty() || x.options.empty() ? "" : " ") + x.options;
      const std::string slug = slugOf(command + " " + format, v);
      const std::string ending = x.ending;
      std::vector<std::string> keys = x.only.empty() ? all : x.only;
      if (command == "export") {
        std::string only;
        for (const std::string& key : x.only) only += (only.empty() ? "" : ",") + noteOf[key];
        std::string selection = "--ids " + (x.only.empty() ? ids : only);
        size_t selected = keys.size();  // the documents the selection holds, those of the matrix or not
        if (!x.selection.empty()) {
          // The documents of the selection are those the collection walk gives.
          selection = x.selection;
          const tolva_test::HostOutcome c = Tolva("collection demo.nsf " + selection);
          ASSERT_EQ(c.code, 0) << selection << "\n" << c.err;
          keys.clear();
          selected = 0;
          for (const std::string& row : Split(c.out)) {
            selected += row.find('\t') != std::string::npos;
            for (const Document& d : docs)
              if (row.substr(0, row.find('\t')) == d.note) keys.push_back(d.key);
          }
        }
        RoadRun& run = add(command, format, f[2], ending, f[3], options, slug, keys, "all",
                           "export demo.nsf " + selection + " --format " + Quote(format) + x.words +
                               (x.toStdout ? "" : " --out {out}") + "{opt}");
        run.toStdout = x.toStdout;
        run.selection = selection.substr(0, selection.find(' '));
        run.selected = selected;
      } else if (command == "item export-ics") {
        std::string some;
        keys.clear();
        for (const Document& d : docs)
          if (!x.richTextOnly || !d.mime) some += " " + d.note, keys.push_back(d.key);
        if (keys.empty()) continue;  // no rich-text note among them (a batch of mails alone)
        add(command, format, f[2], ending, f[3], options, slug, keys, "all",
            "item export-ics demo.nsf {out}" + some + "{opt}");
      } else if (command == "render" || command == "item export-html" || command == "item export-mime" ||
                 command == "item export-epub") {
        const std::string name = command + x.words;
        for (const Document& d : docs) {
          if ((!x.only.empty() && std::find(x.only.begin(), x.only.end(), d.key) == x.only.end()) ||
              (x.richTextOnly && d.mime))
            continue;
          if (command == "render")
            add(name, format, f[2], ending, f[3], options, slug, {d.key}, d.key,
                "render demo.nsf " + d.note + " --format " + Quote(format) + " --out {out}{opt}")
                .besideOthers = format == "XHTML" && v == 0;
          else if (command == "item export-html")
            add(name, format, f[2], ending, f[3], options, slug, {d.key}, d.key,
                "item export-html demo.nsf " + d.note + " Body {out} --format " + Quote(format) + x.words + "{opt}");
          else
            add(name, format, f[2], ending, f[3], options, slug, {d.key}, d.key,
                command + " demo.nsf " + d.note + " Body {out}{opt}");
        }
      } else {
        ADD_FAILURE() << "the matrix does not know how to run " << command << " (format " << format << ")";
      }
    }
    // Each format once on each document whose Body is cut short in cut.nsf.
    for (const Document& d : docs) {
      if (!d.cutShort) continue;
      std::string words;
      if (command == "export")
        words = "export cut.nsf --ids " + d.note + " --format " + Quote(format) + " --out {out}";
      else if (command == "item export-ics")
        words = "item export-ics cut.nsf {out} " + d.note;
      else if (command == "render")
        words = "render cut.nsf " + d.note + " --format " + Quote(format) + " --out {out}";
      else if (command == "item export-html")
        words = "item export-html cut.nsf " + d.note + " Body {out} --format " + Quote(format);
      else
        words = command + " cut.nsf " + d.note + " Body {out}";
      add(command, format, f[2], f[2], f[3], f[4], slugOf(command + " " + format + " cut", 0), {d.key}, d.key,
          words + "{opt}")
          .cut = true;
    }
    // A collection that holds a document whose header is damaged: every export fails naming it,
    // and writes nothing.
    if (command == "export" && unidOf.count(damaged))
      add(command, format, f[2], f[2], f[3], "", slugOf(command + " " + format + " damaged", 0), {damaged}, damaged,
          "export damaged.nsf --view 'By Category' --format " + Quote(format) + " --out {out}")
          .refusal = "Document " + unidOf[damaged] + " cannot be read: Invalid stored data";
  }
  // The item roads outside the format list: each document's MIME message through the caller's
  // buffer, its exporter's JSON, its rendering stored in an item; a mail's stored parts, as a
  // mail and as its HTML, its pictures written out, its parts turned into rich text. A road
  // that changes its note runs on a copy of the database.
  auto item = [&](const std::string& name, const std::string& format, const std::string& ending,
                  const std::string& media, const Document& d, const std::string& words,
                  const std::vector<std::string>& before = {}) -> RoadRun& {
    return add(name, format, ending, ending, media, "", slugOf(name, 0), {d.key}, d.key, words, before);
  };
  for (const Document& d : docs) {
    const std::string n = d.note;
    item("item generate-mime", "eml", ".eml", "message/rfc822", d, "item generate-mime demo.nsf " + n + " Body")
        .toStdout = true;
    item("item dump --export", "json", ".json", "application/json", d, "item dump demo.nsf " + n + " --export")
        .toStdout = true;
    item("item convert-html", "HTML", ".html", "text/html", d, "item mime-text {db} " + n + " MatrixHtml",
         {"item convert-html {db} " + n + " Body --field MatrixHtml --text"})
        .toStdout = true;
    if (!d.mime) continue;
    item("item mime-parts", "eml", ".eml", "message/rfc822", d, "item mime-parts demo.nsf " + n + " Body --out {out}");
    // A mail whose HTML part is empty gives an empty page (the mail suites read it): no words
    // to hold that page to.
    if (d.key != "mail-emptyhtml")
      item("item mime-parts --html", "HTML", ".html", "text/html", d,
           "item mime-parts demo.nsf " + n + " Body --html --out {out}")
          .refusal = d.htmlPart ? "" : "the mail has no HTML part";
    // Its pictures into a folder beside the page, which names them by that folder.
    if (!d.pictures.empty())
      item("item cid-to-disk", "HTML", ".html", "text/html", d,
           "item mime-parts {db} " + n + " Body --html --out {out}", {"item cid-to-disk {db} " + n + " {pictures}"});
    item("item from-mime", "XHTML", ".xhtml", "application/xhtml+xml", d,
         "render {db} " + n + " --format XHTML --out {out}", {"item from-mime {db} " + n + " Body"});
  }
}

// Every road, and the extraction of each document's attachments (the files every road that
// carries files must carry), all at once.
void Roads::RunRoads() {
  // TOLVA_MATRIX_ROADS=render,export runs only the roads of those commands (a quick look at
  // one road; the readers still read everything they are given).
  if (const char* only = std::getenv("TOLVA_MATRIX_ROADS"); only && *only) {
    const std::vector<std::string> kept = Split(only, ',');
    std::erase_if(runs, [&](const RoadRun& run) {
      return std::none_of(kept.begin(), kept.end(), [&](const std::string& k) { return run.command.rfind(k, 0) == 0; });
    });
  }
  std::vector<std::function<void()>> jobs;
  fs::create_directories(folder.Path("errors"));
  for (RoadRun& run : runs)
    jobs.push_back([&, n = jobs.size()] {
      fs::create_directories(folder.Path(run.folder));
      const std::string err = folder.Path("errors/" + std::to_string(n) + ".txt");
      if (!run.db.empty()) {
        fs::create_directories(fs::path(folder.Path("data/" + run.db)).parent_path());
        fs::copy_file(folder.Path("data/demo.nsf"), folder.Path("data/" + run.db));
      }
      // Each command's time adds to the road's, its size is the road's at least. The runs again
      // (beside its own files, through a link, beside a user's files) are counted apart: a
      // road's time is that of one run.
      bool repeat = false;
      auto go = [&](const std::string& words, const std::string& out = "/dev/null") {
        const Took took = Parallel(words, err, out);
        (repeat ? run.repeatSeconds : run.seconds) += took.seconds;
        run.repeats += repeat;
        run.peakKib = std::max(run.peakKib, took.peakKib);
        return took.code;
      };
      run.code = 0;
      for (const std::string& words : run.before)
        if ((run.code = go(words)) != 0) break;
      if (run.code == 0) run.code = go(run.words, run.toStdout ? folder.Path(run.file) : "/dev/null");
      repeat = true;
      if (run.code == 0 && run.besideOthers) {
        const std::map<std::string, std::string> first = FilesBelow(folder.Path(run.folder));
        run.code = go(run.words);
        const std::string page = fs::relative(folder.Path(run.file), folder.Path(run.folder)).string();
        for (const auto& [name, bytes] : FilesBelow(folder.Path(run.folder))) {
          auto was = first.find(name);
          if (name != page && (was == first.end() || was->second != bytes)) run.again.push_back(run.folder + "/" + name);
        }
        // The link sits in a folder of its own and names its file relatively, in a folder below
        // it: read from the working folder, the same words name another place.
        const std::string linkFolder = run.folder + "-link/via";
        fs::create_directories(folder.Path(linkFolder + "/to"));
        run.link = linkFolder + "/" + fs::path(run.file).filename().string();
        run.linked = linkFolder + "/to/" + fs::path(run.file).filename().string();
        fs::create_symlink("to/" + fs::path(run.file).filename().string(), folder.Path(run.link));
        std::string throughLink = run.words;
        throughLink.replace(throughLink.find(Quote(run.file)), Quote(run.file).size(), Quote(run.link));
        if (run.code == 0) run.code = go(throughLink);
      }
      if (run.code == 0 && run.besideOthers) {
        for (const auto& e : fs::recursive_directory_iterator(folder.Path(run.folder)))
          if (e.is_regular_file() && e.path() != folder.Path(run.file)) {
            run.others.push_back(fs::relative(e.path(), folder.root()).string());
            tolva_test::WriteFile(e.path().string(), "a file of the user's: " + run.others.back() + "\n");
          }
        if (!run.others.empty()) run.code = go(run.words);
      }
      // A collection format that needs the items to write (a view table) is refused without
      // them: it writes the Subject and the Body (that run is the road's own).
      repeat = false;
      if (run.code == 2 && run.command == "export") {
        run.words += " --items Subject,Body";
        run.code = go(run.words, run.toStdout ? folder.Path(run.file) : "/dev/null");
      }
      run.err = tolva_test::ReadFile(err);
    });
  // Each document's own text as the words check reads it: its records (the text of each run)
  // and its CD file (which runs a hidden paragraph or a covered cell holds).
  fs::create_directories(folder.Path("words"));
  for (const Document& d : docs)
    if (!d.mime)
      jobs.push_back([&] {
        Parallel("records demo.nsf " + d.note + " Body", folder.Path("words/" + d.key + ".err"),
                 folder.Path("words/" + d.key + ".txt"));
        Parallel("item export demo.nsf " + d.note + " Body " + Quote(folder.Path("words/" + d.key + ".cd")),
                 folder.Path("words/" + d.key + ".err"));
      });
  for (const Document& d : docs) {
    if (d.wordsOnly) continue;
    jobs.push_back([&] {
      const std::string dir = "attachments/" + d.key;
      fs::create_directories(folder.Path(dir));
      Parallel("attachments demo.nsf " + d.note, folder.Path(dir + ".err"), folder.Path(dir + ".txt"));
      for (const std::string& line : Split(tolva_test::ReadFile(folder.Path(dir + ".txt")))) {
        const std::string name = line.substr(0, line.find('\t'));
        Parallel("extract demo.nsf " + d.note + " " + Quote(name) + " " + Quote(dir), folder.Path(dir + ".err"));
      }
      // A mail's files are its attached parts too: its stored message, read by the checker.
      if (d.mime)
        Parallel("item mime-parts demo.nsf " + d.note + " Body --out " + Quote(folder.Path(dir + ".eml")),
                 folder.Path(dir + ".parts.err"));
    });
  }
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t)
    workers.emplace_back([&] {
      for (size_t j; (j = next++) < jobs.size();) jobs[j]();
    });
  for (std::thread& w : workers) w.join();
}

// What the readers need: the documents and every output (see check_outputs.py).
std::string Roads::Manifest() const {
  std::ostringstream m;
  m << "{\"fixtures\":" << Json(TOLVA_FIXTURES) << ",\"threads\":" << threads << ",\"root\":" << Json(folder.root())
    << ",\n\"documents\":[";
  for (size_t i = 0; i < docs.size(); ++i) {
    const Document& d = docs[i];
    m << (i ? ",\n" : "") << "{\"key\":" << Json(d.key) << ",\"note\":" << Json(d.note) << ",\"unid\":" << Json(d.unid)
      << ",\"title\":" << Json(d.title) << ",\"imported\":" << (d.page.empty() && d.source.empty() ? "false" : "true")
      << ",\"texts\":" << JsonList(d.texts) << ",\"pictures\":" << JsonList(d.pictures)
      << ",\"dangling\":" << JsonList(d.dangling) << ",\"placed\":" << JsonList(d.placed)
      << ",\"warnings\":" << Json(d.warnings) << ",\"attachments\":" << Json("attachments/" + d.key)
      << ",\"records\":" << Json(d.mime ? "" : "words/" + d.key) << ",\"mime\":" << (d.mime ? "true" : "false")
      << ",\"in_page\":" << JsonList(d.inPage) << ",\"hidden\":" << JsonList(d.hidden)
      << ",\"calendar\":" << (d.calendar ? "true" : "false")
      << ",\"recipients\":" << d.recipients << "}";
  }
  m << "],\n\"outputs\":[";
  for (size_t i = 0; i < runs.size(); ++i) {
    const RoadRun& u = runs[i];
    m << (i ? ",\n" : "") << "{\"command\":" << Json(u.command) << ",\"format\":" << Json(u.format)
      << ",\"extension\":" << Json(u.extension) << ",\"media\":" << Json(u.media) << ",\"options\":" << Json(u.options)
      << ",\"documents\":" << JsonList(u.documents) << ",\"folder\":" << Json(u.folder) << ",\"file\":" << Json(u.file)
      << ",\"words\":" << Json(u.words) << ",\"before\":" << JsonList(u.before) << ",\"stdout\":"
      << (u.toStdout ? "true" : "false") << ",\"selection\":" << Json(u.selection)
      << ",\"selected\":" << (u.selected ? u.selected : u.documents.size()) << ",\"code\":" << u.code
      << ",\"err\":" << Json(u.err) << ",\"refusal\":" << Json(u.refusal) << ",\"cut\":" << (u.cut ? "true" : "false")
      << ",\"others\":" << JsonList(u.others)
      << ",\"again\":" << JsonList(u.again) << ",\"link\":" << Json(u.link) << ",\"linked\":" << Json(u.linked)
      << ",\"seconds\":" << u.seconds << ",\"repeats\":" << u.repeats << ",\"repeat_seconds\":" << u.repeatSeconds
      << ",\"peak_kib\":" << u.peakKib << "}";
  }
  m << "]}\n";
  return m.str();
}

}  // namespace matrix
