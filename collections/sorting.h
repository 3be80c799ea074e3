// Sorting, titles and categories: SetTitleAndCats computes each document entry's title key and
// category keys (from a formula or an item, escaped as HTML text or translated into the output
// character set, at most 62 characters) and gathers the entries into category groups;
// SortCollection orders the groups by their keys and the entries by title (both members are
// declared in tolva/collection.h).
//
// Keys and groups are computed afresh by every call: a second call recomputes every key it
// can reach and rebuilds the groups, so no entry stands in two group chains. An entry whose
// database or note cannot be reached keeps the keys it had (and its place in a group of those
// keys). Ordering is a stable merge sort with the comparison of the order words; entries
// without a group follow the groups, in title order.
#pragma once

#include <cstddef>
#include <string>

#include "platform/types.h"
#include "tolva/session.h"

// Shortens a finished key to at most 62 bytes: an entity reference ("&...;") the cut would
// split goes whole, a UTF-8 sequence is never split, and a ";" without an "&" before it is
// cut plainly. Answers the new length.
size_t ShortenKey(char* key, size_t length, bool utf8);

