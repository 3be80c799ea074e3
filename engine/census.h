// The occurrences of one definition element that a query pass meets.
//
// A pass that looks for "Kind n" walks the item exactly as a pass for any other number does
// until the n-th target of the kind begins: the element's numbers are consulted nowhere else
// before its target opens. So one pass in which the element names no occurrence at all (its
// only number 0, which no target has) meets, at the point where its numbers are tested, every
// occurrence number that a pass of its own would have found; whether "Kind n" exists is then
// whether n (or a number of its ranges) was met. Counting and stepping to the last target read
// their answers from that one pass instead of one pass per occurrence.
//
// This holds for an element that takes part by containment (relation Contains): its target
// opens the chunk where it begins. The other relations open their chunk elsewhere (Before and
// Outside from the first record on, After after the target, Inside at the record after its
// begin): their callers step pass by pass, with a census only to bound the steps.
#pragma once

#include <vector>

#include "engine/definition.h"
#include "platform/types.h"

struct OccurrenceCensus {
  const chunkdef_info* element = nullptr;  // the element whose occurrences are noted
  std::vector<DWORD> seen;                 // every number its counter took where tested

  // After the pass: the numbers met, in order, once each.
  void Settle();
  // Whether a pass with `e`'s numbers (their ranges too) would find a target: one of them
  // was met. Call after Settle.
  bool Finds(const chunkdef_info* e) const;
  // Whether the number was met. Call after Settle.
  bool Has(DWORD number) const;
  // The highest number met, or 0. Call after Settle.
  DWORD Highest() const { return seen.empty() ? 0 : seen.back(); }
};

// True when the element's occurrences can be read off a census (see above).
bool CensusFits(const chunkdef_info* e);

// The number that no target has: an element whose only number is this names no occurrence.
constexpr uint32_t kCensusNumber = 0;
