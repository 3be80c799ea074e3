// The input stream over a real record list: text records, paragraphs between them, and the
// text a record keeps beside it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "html/options.h"
#include "platform/status.h"
#include "html/record_cursor.h"
#include "html/streams.h"
#include "records/records.h"
#include "records/signatures.h"

namespace {

std::vector<BYTE> TextRecord(const std::string& text) {
  // Word-length header, font id, then the text.
  std::vector<BYTE> r(8 + text.size());
  r[0] = 0x85;
  r[1] = 0xFF;
  r[2] = static_cast<BYTE>(r.size());
  r[3] = static_cast<BYTE>(r.size() >> 8);
  std::memcpy(r.data() + 8, text.data(), text.size());
  return r;
}

TEST(RecordCursor, ReadsTheListInOrderWithSideText) {
  RecordList list;
  std::memset(&list, 0, sizeof list);
  RecordNode* tail = nullptr;
  const BYTE paragraph[2] = {129, 2};
  auto ab = TextRecord("ab");
  auto cd = TextRecord("cd");
  ASSERT_EQ(AppendRecordCopy(paragraph, 129, 2, &tail), NOERROR);
  list.first = tail;
  ASSERT_EQ(AppendRecordCopy(ab.data(), SIG_CD_TEXT, DWORD(ab.size()), &tail), NOERROR);
  ASSERT_EQ(AppendRecordCopy(paragraph, 129, 2, &tail), NOERROR);
  ASSERT_EQ(AppendRecordCopy(cd.data(), SIG_CD_TEXT, DWORD(cd.size()), &tail), NOERROR);
  // A text record whose text the loader keeps beside it as well (multi-byte LMBCS runs become
  // character references there): the stream reads the side text, not the record's bytes.
  auto raw = TextRecord("xy");
  ASSERT_EQ(AppendRecordCopy(raw.data(), SIG_CD_TEXT, DWORD(raw.size()), &tail), NOERROR);
  char side[] = "ef";
  RecordTextSide sideText{side, 2};
  tail->side = &sideText;

  html::InitHtmlParser(0);
  html::options = html::ParserOptions{};
  html::RecordListCursor cursor(&list);
  html::html_stream* s = html::OpenRichTextInput(&cursor, nullptr);
  std::string got;
  for (int c; (c = html::ReadHtmlChar(s)) != -1;) got += static_cast<char>(c);
  EXPECT_EQ(got, "ab cdef");
  html::FreeInputStream(s);

  tail->side = nullptr;  // not owned by the node
  for (RecordNode* n = list.first; n;) n = DeleteRecordNode(nullptr, n);
}

TEST(RecordCursor, EmptyAndNullListsEndAtOnce) {
  RecordList list;
  std::memset(&list, 0, sizeof list);
  html::RecordListCursor empty(&list);
  EXPECT_EQ(empty.Next(), nullptr);
  EXPECT_EQ(empty.Next(), nullptr);
  html::RecordListCursor none(nullptr);
  EXPECT_EQ(none.Next(), nullptr);
}

}  // namespace
