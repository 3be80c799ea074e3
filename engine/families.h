// Action families that live in files of their own plug into the pass through one row each:
// the codes they serve and their hooks. The pass calls `setUp` before the record loop, `record`
// for every record inside the chunk that the core's own handlers do not serve, `finish` after
// the loop (before a modifying pass commits; it may change the pass's status) and `release`
// on every way out once `setUp` ran. Per-pass state goes in ProcessingContext::familyState.
#pragma once

#include "engine/engine.h"

struct ActionFamily {
  bool (*serves)(WORD code);
  STATUS (*setUp)(ProcessingContext* context);                   // may be null
  STATUS (*record)(RecordWork& work, WORD signature, ProcessingContext* context);
  STATUS (*finish)(ProcessingContext* context, STATUS status);   // may be null
  void (*release)(ProcessingContext* context);                   // may be null
};

// The family serving `code`, or null.
const ActionFamily* FindActionFamily(WORD code);

// What a family's `finish` notes so that its `release` can tell whether the pass's records were
// committed: the pass's status and the item's status at that moment.
struct PassOutcome {
  STATUS finished = 257;  // until `finish` ran: not committed
  STATUS itemStatus = 0;
};
PassOutcome NotePassOutcome(const ProcessingContext* context, STATUS status);
// In `release`: the pass succeeded, its records were written back (a commit that failed set
// the item's status), and the item does not hold them back uncommitted.
bool PassCommitted(const ProcessingContext* context, const PassOutcome& outcome);
