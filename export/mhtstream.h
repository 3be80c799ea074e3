// The web archive of a collection's capsule written as it is made: each document is rendered
// into the archive's page on its own, as soon as it is reached, and the page goes to a spool
// file line by line; its pictures and files go to spool files of their own. Nothing the run
// keeps in memory grows with the documents but the names of the pictures and files already
// written (each goes once). The archive holds the same bytes the whole capsule rendered at
// once gives: the pieces are rendered unwrapped and wrapped together.
#pragma once

#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "export/docrun.h"
#include "render/pipeline.h"

namespace docexport {

class ArchiveStream {
 public:
  // Whether the run's capsule can be written this way: a web archive of one capsule to a
  // file, without front or end pages, without a caller's hooks into the text or the item,
  // and without options that change the page's lines or its part's encoding.
  static bool Suits(const MimeRun* run);

  explicit ArchiveStream(MimeRun* run);
  ~ArchiveStream();
  ArchiveStream(const ArchiveStream&) = delete;
  ArchiveStream& operator=(const ArchiveStream&) = delete;

  // Whether its spool files could be made (else the capsule is written whole).
  bool Ready() const { return rendered_ && page_ && pictures_ && files_ && mailFiles_; }
  // Renders the capsule as it stands before its documents (its own contents, when it has
  // them): the archive's head and the page's opening. 0, or the status that fails the run.
  WORD Begin(TolvaRTItem* capsule, const std::string& options);
  // One document of the capsule (`last`: the capsule's last): its rendered rich text between
  // the opening and closing marker texts, rendered and added to the page. 0, or the status
  // that fails the run.
  WORD AddDocument(TolvaRTItem* document, const std::string& open, const std::string& close, bool last);
  // Writes the archive to the run's path. 0, or the status that fails the run.
  WORD Finish();

 private:
  struct Message;
  WORD Render(TolvaRTItem* item, Message* message);
  WORD AddParts(const Message& message);
  WORD AddPage(const std::string& html);
  WORD EncodeLines(const std::string& lines, bool last);

  MimeRun* run_;
  std::string options_;
  FILE* rendered_ = nullptr;  // one rendering's MIME text, read back
  FILE* page_ = nullptr;      // the page's quoted-printable text, CR LF lines
  FILE* pictures_ = nullptr;  // the pictures' parts, each with its delimiter line
  FILE* files_ = nullptr;     // the files' parts, each with its delimiter line
  FILE* mailFiles_ = nullptr; // the mails' attached files' parts, each with its delimiter line
  std::string head_;          // the message's head up to the first part's delimiter line
  std::string pageHeaders_;   // the page part's headers with the blank line after them
  std::string boundary_;
  std::string opening_;       // what every rendering of a capsule starts with
  DWORD openingRecords_ = 0;  // the records of that opening
  MimeLineWrapper wrapper_;
  std::string line_;          // wrapped text not yet a whole line
  std::map<std::string, std::string> builtIns_;  // content id -> part: they go first, by id
  std::set<std::string> written_;                // content ids of the parts written
  // The mails' files follow the other files in the order of their content ids, as the whole
  // capsule's message lists them: where each lies in its spool file, by id.
  std::map<std::string, std::pair<long, size_t>> mailFileParts_;
  RenderCarry carry_;                            // the numbering from piece to piece
};

}  // namespace docexport
