// The names of a note's attachments, in item order, as the "$FILE" walk finds them (the
// library's own AttachmentNames).
#pragma once

#include "attachments/scanner.h"
