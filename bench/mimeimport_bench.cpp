// The MIME import beside the HTML import of the same page: a 2 MB mail whose HTML part is
// quoted-printable with ten inline GIF pictures (BM_FromMime: the note's MIME parts converted
// through ConvertFromMIMEBackend), and the decoded HTML with the same pictures imported through
// AppendHTML (BM_HtmlImport). The MIME import's goal is at most 1.2 times the HTML import.
// Each iteration works on a fresh note (made outside the timing).
//
// The MIME import against the number of parts, 1,000 to 16,000: a multipart of empty parts
// after a short text (BM_FromMimeEmptyParts), and of inline files that all carry one file name
// (BM_FromMimeOneFileName, each attached under a name of its own). The time per part
// (time_per_part, in seconds) should stay flat as the parts grow.
//
// Rendering a mail of many small parts, 500 to 5,000 (BM_RenderManyParts): inline texts in
// order, each followed by an attached file, all files of one name and each of its own bytes,
// converted as the render and export roads convert a mail, its files written into a folder
// beside the page. The time per part should stay flat from 500 to 5,000.
//
// A mail of 2,000 and 8,000 attached files, each after a line of inline text and with a content
// id the text never names (BM_FromMimeUnlinkedFiles): the body grows with the files, and every
// file gets a link of its own at its end.
// `growth` at 8,000 is the time over the 2,000 files' time: 4 is linear.
//
// A mail of 2,000 and 8,000 pictures that its HTML shows by "cid:" (BM_FromMimeCidPictures),
// each part a small GIF named by its content id, sent inline (/0) or as an attachment that
// carries a file name (/1: each picture also looked for among the note's files): `growth`,
// the 8,000 pictures' time over the 2,000's, is 4 when each picture is looked up, not searched
// for among the parts and the note's items.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "convert/mailfile.h"
#include "convert/mime/message.h"
#include "convert/mimeview.h"
#include "platform/notes.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"
#include "tolva/session.h"

namespace {

namespace fs = std::filesystem;

const char kGif[] = "R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7";

struct Setup {
  std::string folder;
  DBHANDLE db = 0;
  std::unique_ptr<LSXLsiSession> session;
  std::string html;  // the decoded page, pictures by cid:
  std::string mail;
  Setup() {
    folder = (fs::temp_directory_path() / "tolva-mimeimport-bench").string();
    fs::remove_all(folder);
    fs::create_directories(folder + "/data");
    const std::string ini = folder + "/notes.ini";
    std::ofstream(ini) << "Directory=" << folder << "/data\n";
    if (NotesInit(ini.c_str()) != NOERROR || NSFDbCreate("bench.nsf", DBCLASS_NOTEFILE, FALSE) != NOERROR ||
        NSFDbOpen("bench.nsf", &db) != NOERROR)
      std::abort();
    session = std::make_unique<LSXLsiSession>();
    html = "<html><body>";
    for (int i = 0; html.size() < 2 * 1024 * 1024; ++i) {
      html += "<p>Paragraph " + std::to_string(i) + " caf\xC3\xA9 na\xC3\xAFve <b>bold</b> and <i>italic</i> words";
      if (i % 500 == 0 && i / 500 < 10) html += " <img src=\"cid:p" + std::to_string(i / 500) + "@x\">";
      html += "</p>\n";
    }
    html += "</body></html>";
    mail = "MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=r\r\n\r\n--r\r\n"
           "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" +
           WithCrLf(QuotedPrintable(html)) + "\r\n";
    for (int i = 0; i < 10; ++i)
      mail += "--r\r\nContent-Type: image/gif\r\nContent-Transfer-Encoding: base64\r\nContent-ID: <p" +
              std::to_string(i) + "@x>\r\nContent-Disposition: inline; filename=p" + std::to_string(i) +
              ".gif\r\n\r\n" + kGif + "\r\n";
    mail += "--r--\r\n";
  }
};

Setup& TheSetup() {
  static Setup* setup = new Setup;
  return *setup;
}

void BM_FromMime(benchmark::State& state) {
  Setup& s = TheSetup();
  for (auto _ : state) {
    state.PauseTiming();
    NOTEHANDLE note = 0;
    NSFNoteCreate(s.db, &note);
    ImportMailText(s.session.get(), note, s.mail);
    auto item = std::make_unique<TolvaRTItem>(s.session.get());
    item->ConnectMimeBackend(note, "Body", 0, nullptr);
    state.ResumeTiming();
    if (item->ConvertFromMIMEBackend(note, "Body", "", 0, nullptr, 0) != 0) state.SkipWithError("conversion failed");
    state.PauseTiming();
    item.reset();
    NSFNoteClose(note);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.mail.size()));
}
BENCHMARK(BM_FromMime)->Unit(benchmark::kMillisecond)->Iterations(5);

// The decoded page through AppendHTML; the pictures are the same bytes, in the note as
// attachments named by their cid, so both roads embed ten pictures.
void BM_HtmlImport(benchmark::State& state) {
  Setup& s = TheSetup();
  std::string page = s.html;
  for (int i = 0; i < 10; ++i) {
    const std::string from = "cid:p" + std::to_string(i) + "@x";
    page.replace(page.find(from), from.size(), "data:image/gif;base64," + std::string(kGif));
  }
  for (auto _ : state) {
    state.PauseTiming();
    NOTEHANDLE note = 0;
    NSFNoteCreate(s.db, &note);
    auto item = std::make_unique<TolvaRTItem>(s.session.get());
    item->ConnectBackend(note, "Body", 1);
    std::unique_ptr<TolvaRTChunk> chunk(item->DefineChunk("Everything"));
    state.ResumeTiming();
    if (chunk->AppendHTML("INLINE", page.c_str(), "CharEncoding=utf8") != 0) state.SkipWithError("import failed");
    state.PauseTiming();
    chunk.reset();
    item.reset();
    NSFNoteClose(note);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.size()));
}
BENCHMARK(BM_HtmlImport)->Unit(benchmark::kMillisecond)->Iterations(5);

// Converts `mail`, imported into a fresh note outside the timing, once per iteration; the time
// per part in the counter `perPart`. Answers the mean seconds of one conversion.
double ConvertParts(benchmark::State& state, const std::string& mail, int parts,
                    const char* perPart = "time_per_part") {
  Setup& s = TheSetup();
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    NOTEHANDLE note = 0;
    NSFNoteCreate(s.db, &note);
    if (ImportMailText(s.session.get(), note, mail) != 0) state.SkipWithError("mail not imported");
    auto item = std::make_unique<TolvaRTItem>(s.session.get());
    item->ConnectMimeBackend(note, "Body", 0, nullptr);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    if (item->ConvertFromMIMEBackend(note, "Body", "", 0, nullptr, 0) != 0)
      state.SkipWithError("conversion failed");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    item.reset();
    NSFNoteClose(note);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * parts);
  state.counters[perPart] =
      benchmark::Counter(double(parts), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  return state.iterations() ? seconds / double(state.iterations()) : 0;
}

std::string Multipart(int parts, const std::string& part) {
  std::string mail = "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
                     "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThe parts follow.\r\n";
  for (int i = 0; i < parts; ++i) mail += "--b\r\n" + part;
  return mail + "--b--\r\n";
}

void BM_FromMimeEmptyParts(benchmark::State& state) {
  const int parts = int(state.range(0));
  ConvertParts(state, Multipart(parts, "\r\n"), parts);
}
BENCHMARK(BM_FromMimeEmptyParts)
    ->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->Arg(16000)
    ->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FromMimeOneFileName(benchmark::State& state) {
  const int parts = int(state.range(0));
  ConvertParts(state,
               Multipart(parts, "Content-Type: application/octet-stream\r\n"
                                "Content-Disposition: inline; filename=\"same.bin\"\r\n\r\nbytes\r\n"),
               parts);
}
BENCHMARK(BM_FromMimeOneFileName)
    ->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->Arg(16000)
    ->Unit(benchmark::kMillisecond)->Iterations(3);

double gFewFilesSeconds = 0;  // one conversion of the smaller mail, in seconds

void BM_FromMimeUnlinkedFiles(benchmark::State& state) {
  const int files = int(state.range(0));
  std::string mail = "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n";
  for (int i = 0; i < files; ++i) {
    const std::string n = std::to_string(i);
    mail += "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nPart " + n + " words.\r\n";
    mail += "--b\r\nContent-Type: application/octet-stream\r\nContent-ID: <file" + n +
            "@example.org>\r\nContent-Disposition: attachment; filename=\"file" + n + ".bin\"\r\n\r\nbytes " + n +
            "\r\n";
  }
  mail += "--b--\r\n";
  const double perConversion = ConvertParts(state, mail, files, "time_per_file");
  if (files == 2000) gFewFilesSeconds = perConversion;
  else if (gFewFilesSeconds > 0) state.counters["growth"] = perConversion / gFewFilesSeconds;
}
BENCHMARK(BM_FromMimeUnlinkedFiles)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond)->Iterations(3);

double gFewPicturesSeconds[2] = {0, 0};  // one conversion of the smaller mail, per disposition

void BM_FromMimeCidPictures(benchmark::State& state) {
  const int pictures = int(state.range(0));
  const bool attached = state.range(1) != 0;
  std::string mail = "MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=r\r\n\r\n"
                     "--r\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body>\r\n";
  for (int i = 0; i < pictures; ++i)
    mail += "<p>Picture " + std::to_string(i) + " <img src=\"cid:p" + std::to_string(i) + "@x\"></p>\r\n";
  mail += "</body></html>\r\n";
  for (int i = 0; i < pictures; ++i) {
    const std::string n = std::to_string(i);
    mail += "--r\r\nContent-Type: image/gif\r\nContent-Transfer-Encoding: base64\r\nContent-ID: <p" + n +
            "@x>\r\nContent-Disposition: " + (attached ? "attachment" : "inline") + "; filename=p" + n +
            ".gif\r\n\r\n" + kGif + "\r\n";
  }
  mail += "--r--\r\n";
  const double perConversion = ConvertParts(state, mail, pictures, "time_per_picture");
  double& few = gFewPicturesSeconds[attached];
  if (pictures == 2000) few = perConversion;
  else if (few > 0) state.counters["growth"] = perConversion / few;
}
BENCHMARK(BM_FromMimeCidPictures)
    ->Args({2000, 0})->Args({8000, 0})->Args({2000, 1})->Args({8000, 1})
    ->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RenderManyParts(benchmark::State& state) {
  Setup& s = TheSetup();
  const int parts = int(state.range(0));
  std::string mail = "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n";
  for (int i = 0; i < parts; i += 2) {
    const std::string n = std::to_string(i);
    mail += "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nPart " + n + " words.\r\n";
    mail += "--b\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=\"notes.txt\"\r\n\r\n"
            "Notes of part " + n + "\r\n";
  }
  mail += "--b--\r\n";
  const std::string files = s.folder + "/render-files";
  // The view converts a private copy of the note: the mail is imported once and every
  // iteration renders the same note.
  NOTEHANDLE note = 0;
  NSFNoteCreate(s.db, &note);
  if (ImportMailText(s.session.get(), note, mail) != 0) state.SkipWithError("mail not imported");
  auto item = std::make_unique<TolvaRTItem>(s.session.get());
  item->ConnectMimeBackend(note, "Body", 0, nullptr);
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(files);
    state.ResumeTiming();
    MimeRichTextView view;
    if (view.Open(item.get(), "", files, "files") != 0) state.SkipWithError("conversion failed");
  }
  item.reset();
  NSFNoteClose(note);
  state.SetItemsProcessed(int64_t(state.iterations()) * parts);
  state.counters["time_per_part"] =
      benchmark::Counter(double(parts), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RenderManyParts)
    ->Arg(500)->Arg(1000)->Arg(2000)->Arg(5000)
    ->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
