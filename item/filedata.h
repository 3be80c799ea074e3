// The content of an item read without building a record list: the file of a file resource,
// style sheet or script library (its "$FileData" item: a file header record giving the file's
// size, then file segment records holding its bytes), or the plain text of an item's text
// runs; and the checksum text of an item's stored values.
#pragma once

#include <string>

#include "platform/types.h"

class TolvaRTItem;

// File mode: the segments' data, at most the size the file header gives; segments that hold
// fewer bytes than that, or a segment whose data passes its record, answer 265 (damaged), as
// does a file without a header. Text mode: the text of every text run, a blank for each
// paragraph with `paragraphBlank`. Then, with `stripComments`, every closed "/* ... */" is
// removed and trailing blanks dropped; with `flatten`, NULs, carriage returns, line feeds and
// tabs become blanks and trailing blanks are dropped (one byte always stays). An item that
// does not exist gives 0 and an empty content. 257 when a value is not composite.
STATUS ReadItemContent(NOTEHANDLE note, const char* itemName, std::string* content,
                       bool paragraphBlank, bool fileMode, bool flatten, bool stripComments);

// Writes the "$FileData" file of the note to `path`, byte for byte. 0; 257 for a missing path
// or a file that cannot be made; 265 for damaged data (as ReadItemContent); a failed look-up's
// status. No file stays behind a failure.
STATUS ExportFileResource(NOTEHANDLE note, const char* path);

// The checksum text of an item into `out` (lengthWidth + 2 x sumWidth digits and a NUL): the
// total length of its stored values, the sum of all their bytes, and the sum over the first
// value of each byte times its index modulo 128, each printed as an unsigned 32-bit number
// (modulo 2^32) with leading zeros, its last digits when it is longer than its field. Both
// widths 0: an empty text. 0; the failed look-up's status (546 without the item) with the
// digits all "0"; 1028 for a width above 31 (an empty text).
STATUS ItemChecksumText(NOTEHANDLE note, const char* itemName, char* out, WORD lengthWidth,
                        WORD sumWidth);
constexpr WORD kChecksumWidthMax = 31;

// Connects `resource` (an unconnected item) to the file resource `name` of `item`'s database:
// the item's server and path, else those of the database it has open. True when it connected
// to a note.
bool ConnectSiblingFileResource(TolvaRTItem* item, const char* name, TolvaRTItem* resource);
