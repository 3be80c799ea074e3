#include "engine/census.h"

#include <algorithm>

void OccurrenceCensus::Settle() {
  std::sort(seen.begin(), seen.end());
  seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
}

bool OccurrenceCensus::Has(DWORD number) const {
  return std::binary_search(seen.begin(), seen.end(), number);
}

bool OccurrenceCensus::Finds(const chunkdef_info* e) const {
  if (e->numberCount <= 0) return !seen.empty();
  const int n = e->numberCount < kChunkNumbers ? e->numberCount : kChunkNumbers;
  for (int i = 0; i < n; ++i) {
    // As the matcher reads an entry: a range when its end lies past its number.
    const DWORD last = e->rangeEnds[i] > e->numbers[i] ? e->rangeEnds[i] : e->numbers[i];
    auto at = std::lower_bound(seen.begin(), seen.end(), e->numbers[i]);
    if (at != seen.end() && *at <= last) return true;
  }
  return false;
}

bool CensusFits(const chunkdef_info* e) { return e && e->relation == kRelationContains; }
