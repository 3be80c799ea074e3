// A paragraph definition described as text: its style as a paragraph string that
// ParseParagraphString reads back (ChangeParagraph accepts it as a change), its list kind as a
// word, or the HTML element its paragraph would be.
#pragma once

#include "platform/types.h"

// Property ids that select an answer other than the style.
constexpr WORD kDescribeParagraphType = 2658;  // "ul", "ol" or "p"
constexpr WORD kDescribeListType = 2659;       // "disc", "upper-roman", ... or empty

// Writes the description of `definition` (a paragraph definition record, `length` bytes; a
// shorter one reads as zeros past its end) into `out` (`size` bytes, NUL-terminated, cut to
// fit). `simple` leaves out the items that hold their default values.
void DescribeParagraphDefinition(const BYTE* definition, DWORD length, char* out, size_t size,
                                 bool simple, WORD propertyId);
