// cdcheck DB NOTE ITEM: the structural checker over every value of a rich-text item and the
// record stream they hold (brackets, hotspots, tables and cells closed in order, record sizes).
// Exit 0 when the item is sound, 1 with one line per problem when it is not, 2 for wrong usage.
// NOTE is a decimal note id; DB is relative to the data folder of the notes.ini in NOTES_INI.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/notes.h"
#include "support/cd_checker.h"
#include "support/store_support.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "Usage: cdcheck DB NOTE ITEM\n");
    return 2;
  }
  char* end = nullptr;
  unsigned long id = std::strtoul(argv[2], &end, 10);
  if (!*argv[2] || *end || id == 0) {
    std::fprintf(stderr, "cdcheck: NOTE is a decimal note id\n");
    return 2;
  }
  if (NotesInit(nullptr) != NOERROR) return 1;
  int rc = 1;
  DBHANDLE db = 0;
  NOTEHANDLE note = 0;
  if (NSFDbOpen(argv[1], &db) == NOERROR && NSFNoteOpen(db, NOTEID(id), 0, &note) == NOERROR) {
    std::vector<std::vector<uint8_t>> values = tolva_test::ItemValues(note, argv[3]);
    std::vector<std::string> problems = tolva_test::CheckRecordStream(values);
    for (const std::string& p : problems) std::printf("%s\n", p.c_str());
    if (values.empty()) std::printf("no value of item %s\n", argv[3]);
    rc = problems.empty() && !values.empty() ? 0 : 1;
    NSFNoteClose(note);
  } else {
    std::fprintf(stderr, "cdcheck: cannot open note %s of %s\n", argv[2], argv[1]);
  }
  if (db) NSFDbClose(db);
  NotesTerm();
  return rc;
}
