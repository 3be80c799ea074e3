#include "builders_fixture.h"

#include <cstring>

#include "item/append.h"
#include "platform/log.h"
#include "records/emitter.h"
#include "records/loader.h"
#include "records/records.h"
#include "records/writer.h"
#include "support/cd_checker.h"

namespace records_test {

using namespace tolva_test;

DWORD Rec::Length() const {
  WORD stored = Word(0);
  if ((stored >> 8) == 0) return Dword(2);
  if ((stored >> 8) == 0xFF) return Word(2);
  return stored >> 8;
}

std::vector<Rec> RecordsOf(const std::vector<Bytes>& values) {
  std::vector<Rec> out;
  for (const Bytes& v : values) {
    size_t pos = 2;
    while (pos + 2 <= v.size()) {
      WORD stored = WordAt(v.data(), pos);
      BYTE high = stored >> 8;
      DWORD length = high == 0 ? DwordAt(v.data(), pos + 2) : high == 0xFF ? WordAt(v.data(), pos + 2) : high;
      if (length < 2 || pos + length > v.size()) break;
      size_t take = length + (length & 1);
      if (pos + take > v.size()) take = length;
      out.push_back({high == 0xFF ? stored : static_cast<WORD>(stored & 0xFF),
                     Bytes(v.begin() + pos, v.begin() + pos + take)});
      pos += take;
    }
  }
  return out;
}

std::vector<WORD> SignaturesOf(const std::vector<Rec>& records) {
  std::vector<WORD> out;
  for (const Rec& r : records) out.push_back(r.signature);
  return out;
}

Bytes ValueOf(const std::vector<Rec>& records) {
  Bytes v = {1, 0};
  for (const Rec& r : records) {
    v.insert(v.end(), r.bytes.begin(), r.bytes.end());
    if (r.bytes.size() & 1) v.push_back(0);
  }
  return v;
}

void SetEventStrings(TolvaRTChunk* chunk, WORD count, const std::vector<const char*>& texts) {
  for (int i = 1; i <= 6; ++i) chunk->CleanupEventRetString(i);
  for (size_t i = 0; i < texts.size() && i < 6; ++i) {
    if (!texts[i]) continue;
    size_t n = std::strlen(texts[i]);
    chunk->eventRetStrings[i] = new char[n + 1];
    std::memcpy(chunk->eventRetStrings[i], texts[i], n + 1);
  }
  chunk->EventRetshort1 = count;
}

namespace {

STATUS CaptureRecord(const BYTE* record, WORD signature, WORD length, void* list) {
  static_cast<std::vector<Rec>*>(list)->push_back({signature, Bytes(record, record + length)});
  return NOERROR;
}

STATUS CallBuilder(ProcessingContext* context, void* argument) {
  return (*static_cast<const BuilderTest::Builder*>(argument))(context);
}

}  // namespace

void BuilderTest::SetUp() {
  nrt_test::CaptureMessages();
  session = std::make_unique<LSXLsiSession>();
  nrt_test::ClearLog();
  db = CreateDb(kDbName);
  Note note = NewNote(db);
  std::vector<CdRecord> body = {CdPabDefinition(1, 70), CdPabReference(1), CdText("Start")};
  bodyRecords = body.size();
  EXPECT_EQ(AppendRaw(note, "Body", 0, CompositeValue(body)), NOERROR);
  EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
  NSFNoteGetInfo(note, _NOTE_ID, &noteId);
  note.Close();
  item = new TolvaRTItem(session.get());
  ASSERT_EQ(item->Connect("", kDbName, noteId, "Body", 0, nullptr), 0);
  ASSERT_TRUE(item->IsConnected);
  // The builders reach the chunk's link and field slots through the pass's chunk.
  if (!item->chunk) item->chunk = item->DefineChunk("Everything");
  ASSERT_NE(item->chunk, nullptr);
}

void BuilderTest::TearDown() {
  delete item;
  item = nullptr;
  session.reset();
  db.Close();
}

STATUS BuilderTest::Run(const Builder& build, const char* properties) {
  LastEmittedSignature = 0;
  STATUS st = AppendWithContext(item, properties, CallBuilder, const_cast<Builder*>(&build));
  if (st) return st;
  return item->Save();
}

std::unique_ptr<ProcessingContext> BuilderTest::NewContext(const char* properties) {
  if (!item->state->loadedList) item->state->loadedList = LoadRichTextRecords(item, nullptr, 0, nullptr, 0);
  auto context = std::make_unique<ProcessingContext>();
  context->session = session.get();
  context->chunk = item->chunk;
  context->note = item->hNote;
  context->properties = properties;
  context->writer.session = session.get();
  context->writer.item = item;
  context->writer.note = item->hNote;
  context->writer.itemName = item->itemName;
  return context;
}

STATUS BuilderTest::Capture(const Builder& build, const char* properties) {
  captured.clear();
  auto context = NewContext(properties);
  context->writer.redirectList = &captured;
  context->writer.redirectAppend = CaptureRecord;
  return build(context.get());
}

STATUS BuilderTest::CaptureDirect(const Builder& build, const char* properties) {
  captured.clear();
  auto context = NewContext(properties);
  if (item->state->outputList) FreeRecordList(session.get(), item->state->outputList);
  item->state->outputList = nullptr;
  STATUS st = BeginOutputSegment(&context->writer);
  if (!st) st = build(context.get());
  for (const RecordNode* n = item->state->outputList ? item->state->outputList->first : nullptr; n;
       n = n->next)
    captured.push_back({n->signature, Bytes(n->bytes, n->bytes + n->length)});
  FreeOutputBuffers(&context->writer, 0);
  FreeRecordList(session.get(), item->state->outputList);
  item->state->outputList = nullptr;
  return st;
}

std::vector<Bytes> BuilderTest::Values() const { return ItemValues(item->hNote, "Body"); }

std::vector<Rec> BuilderTest::Added() const {
  std::vector<Rec> all = RecordsOf(Values());
  if (all.size() <= bodyRecords) return {};
  return std::vector<Rec>(all.begin() + static_cast<long>(bodyRecords), all.end());
}

const Rec& BuilderTest::Find(WORD signature) const {
  for (const Rec& r : captured)
    if (r.signature == signature) return r;
  static const Rec none{0, Bytes(128, 0)};
  ADD_FAILURE() << "no record " << signature;
  return none;
}

std::string BuilderTest::CapturedProblems() const {
  // The builders' records come here before the emitter numbers them: a paragraph reference
  // still names id 0, which the emitter replaces by the definition in force.
  std::vector<std::string> problems;
  for (const std::string& p : CheckRecordStream({ValueOf(captured)}))
    if (p.find("refers to paragraph definition 0,") == std::string::npos) problems.push_back(p);
  return JoinProblems(problems);
}

void BuilderTest::ExpectSoundAndReloads() {
  std::vector<Bytes> stored = Values();
  EXPECT_EQ(JoinProblems(CheckRecordStream(stored)), "");
  LSXLsiSession other;
  TolvaRTItem reread(&other);
  ASSERT_EQ(reread.Connect("", kDbName, noteId, "Body", 0, nullptr), 0);
  EXPECT_EQ(ItemValues(reread.hNote, "Body"), stored);
  RecordList* list = LoadRichTextRecords(&reread, nullptr, 0, nullptr, 0);
  ASSERT_NE(list, nullptr);
  EXPECT_FALSE(RecordListIncomplete(list));
  FreeRecordList(&other, list);
  for (const std::string& line : nrt_test::LogLines())
    EXPECT_EQ(line.find("Corrupt"), std::string::npos) << line;
}

}  // namespace records_test
