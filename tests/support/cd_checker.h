// Structural checker of composite values, for tests of everything that writes rich text.
// It reads the stored bytes by the record rules alone and reports every problem it finds as a
// readable line; an empty list means the value is sound. It knows nothing of what records mean
// beyond the header form that some signatures must use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tolva_test {

// One value, type word included: type word 1; every record's header consistent with its
// signature word and at least as long as itself; records inside the value; the pad byte after
// an odd length present and 0; nothing after the last record; at most 65,406 bytes.
std::vector<std::string> CheckCompositeValue(const uint8_t* value, size_t size);
std::vector<std::string> CheckCompositeValue(const std::vector<uint8_t>& value);

// Every value of an item, in order; problems are prefixed "value N: " (N from 1).
std::vector<std::string> CheckCompositeValues(const std::vector<std::vector<uint8_t>>& values);

// The record rules of CheckCompositeValues, then the library's check of the record stream the
// values hold together (records/stream_check.h: brackets, hotspots and tables closed in
// order, cells before anything else of a table and nothing cut by a cell, records at least
// their fixed size and their inner lengths inside them), one line per problem.
std::vector<std::string> CheckRecordStream(const std::vector<std::vector<uint8_t>>& values);

// All problems joined by newlines, for test failure messages.
std::string JoinProblems(const std::vector<std::string>& problems);

}  // namespace tolva_test
