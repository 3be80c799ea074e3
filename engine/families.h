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
