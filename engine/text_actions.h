// Content pieces of the text family: AppendText (2361), AppendNewLines (2354), AppendTabs
// (2360), AppendParagraph (2417), AppendPageBreak (2409) and AppendAnchor (2351), in their
// insert form (at the chunk's first record) and append form (after its last).
#pragma once

#include "platform/types.h"
#include "records/context.h"

// Writes the content of the pass's action at the chunk's start (`atStart`, the insert form)
// or end. `record` is the record at hand: the chunk's first record, or the record at which
// the chunk ended. Codes of other families answer 0 and write nothing.
STATUS WriteTextContent(const BYTE* record, WORD signature, DWORD length,
                        ProcessingContext* context, bool atStart);
