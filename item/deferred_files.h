// Files an edit carries into its note only once the records it wrote have passed the soundness
// check. Attaching a file writes to the database at once (the object's id is reserved there),
// so an edit that attached first and was refused afterwards would leave the database changed
// although its note was never saved. The builders and the record inserter note each file here
// while the pass writes; the pass attaches them after its check, or drops them when it fails.
#pragma once

#include <string>

#include "platform/interrupt.h"
#include "platform/types.h"

struct ProcessingContext;

// One file to attach: the file at `path` (a scratch copy when `scratch`, removed once attached
// or dropped, and taken away by `guard` on an interrupt) under `name` with host type `hostType`.
struct DeferredAttachment {
  std::string path, name;
  WORD hostType = 0;
  bool scratch = false;
  LeftoverGuard guard = {};
};

// Notes a file for the note the pass of `context` writes. Answers ERR_FILE, and notes nothing,
// when `path` is no regular file that can be read: the edit fails before anything is written.
STATUS DeferAttachment(const ProcessingContext* context, NOTEHANDLE note, DeferredAttachment file);
// Attaches the pass's files in the order they were noted: 0, or the first failure (the files
// attached before it are taken out of the note again).
STATUS CarryDeferredAttachments(const ProcessingContext* context);
// Forgets the pass's files; scratch copies are removed.
void DropDeferredAttachments(const ProcessingContext* context);
