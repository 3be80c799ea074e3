// Pass-through HTML marking of a rich-text field that holds HTML as text: the runs the caller
// set apart by two marker strings reach the parser as literal, bracketed text. The markers
// become "[" and "]", the characters HTML would read are escaped, a run that does not begin
// with a tag gets an empty comment first, and a run inside pass-through HTML is taken out of
// it (the pass-through is closed before the record and opened again after it).
//
// The field's records are copied first: marking changes the copy, never the item.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"

struct RecordList;

// One record of the copy: a text record (65413 / 65508), a paragraph (129) or a pass-through
// begin or end (65484 / 65485), whole.
struct FieldRecord {
  WORD signature = 0;
  std::vector<BYTE> bytes;
};

// The records of a field the HTML parse reads, copied.
std::vector<FieldRecord> CopyFieldRecords(const RecordList* list);
// Marks the runs between `start` and `end` (LMBCS texts, neither empty). Answers 0.
STATUS MarkPassthruHTMLText(std::vector<FieldRecord>* records, const std::string& start,
                            const std::string& end);
