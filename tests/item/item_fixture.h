// Shared set-up of the rich-text item tests: a session, a database in the test's own data
// folder, documents with rich-text bodies built from CD records, and captured messages.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/notes.h"
#include "session/memory.h"
#include "session/messages.h"
#include "support/cd_builder.h"
#include "support/cd_checker.h"
#include "support/store_support.h"
#include "support/test_env.h"
#include "tolva/rtchunk.h"
#include "tolva/rtitem.h"
#include "tolva/session.h"

namespace item_test {

using tolva_test::Bytes;
using tolva_test::CdRecord;

// A NoteID as the identifier text of the Connect forms ("%X" by default).
inline std::string IdText(NOTEID id, const char* format = "%X") {
  char text[40];
  std::snprintf(text, sizeof text, format, unsigned(id));
  return text;
}

// The records of a small body: one paragraph definition, a reference and a text run.
inline std::vector<CdRecord> SmallBody(const std::string& text) {
  return {tolva_test::CdPabDefinition(1, 82), tolva_test::CdPabReference(1),
          tolva_test::CdText(text)};
}

class ItemTest : public tolva_test::PlatformTest {
 protected:
  void SetUp() override {
    session = std::make_unique<LSXLsiSession>();
    nrt_test::CaptureMessages();
    nrt_test::ClearLog();
    db = tolva_test::CreateDb("items.nsf");
    blocksAtStart = TrackedBlocksInUse(session.get());
  }
  void TearDown() override {
    // Whatever the items took from the session's tracked memory went back with them.
    if (session) {
      EXPECT_EQ(TrackedBlocksInUse(session.get()), blocksAtStart);
    }
    session.reset();
    db.Close();
    gSuppressMessages = 0;
    OSSetMessageRoutine(nullptr);
  }

  // A saved document with `items` (name, value with its type word) in order; its note id.
  NOTEID AddDocument(const std::vector<std::pair<std::string, Bytes>>& items,
                     WORD noteClass = NOTE_CLASS_DOCUMENT) {
    tolva_test::Note note = tolva_test::NewNote(db);
    EXPECT_EQ(NSFNoteSetInfo(note, _NOTE_CLASS, &noteClass), NOERROR);
    for (const auto& [name, value] : items)
      EXPECT_EQ(tolva_test::AppendRaw(note, name, 0, value), NOERROR);
    EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    return id;
  }
  NOTEID AddBodyDocument(const std::string& text) {
    return AddDocument({{"Subject", TextValue("a subject")},
                        {"Body", tolva_test::CompositeValue(SmallBody(text))}});
  }
  static Bytes TextValue(const std::string& text) {
    Bytes b;
    tolva_test::AddWord(b, TYPE_TEXT);
    b.insert(b.end(), text.begin(), text.end());
    return b;
  }
  // A design note of class `noteClass` with a title, $Flags and a $Body.
  NOTEID AddDesign(WORD noteClass, const std::string& title, const std::string& flags,
                   const std::string& bodyText) {
    std::vector<std::pair<std::string, Bytes>> items = {{"$TITLE", TextValue(title)},
                                                        {"$Flags", TextValue(flags)}};
    if (!bodyText.empty())
      items.push_back({"$Body", tolva_test::CompositeValue(SmallBody(bodyText))});
    return AddDocument(items, noteClass);
  }
  std::vector<Bytes> SavedValues(NOTEID id, const std::string& name) {
    tolva_test::Note note = tolva_test::OpenNote(db, id);
    return tolva_test::ItemValues(note, name);
  }

  std::unique_ptr<LSXLsiSession> session;
  tolva_test::Db db;
  DWORD blocksAtStart = 0;
};

}  // namespace item_test
