// An attachment's bytes written out as base64 text (to an open file, into a caller's buffer,
// into a named session cache) or as text lines (to an open file, or the "ActOnText" cache).
//
// Line modes (Base64LineMode):
//   0  lines of 76 characters, each ended by CR LF
//   1  lines of 76 characters, each ended by LF
//   2  every line begins with one space, then 68 characters, then LF (continuation lines of
//      a property line the caller wrote before)
//   3  lines of 76 characters ended by CR LF, each line JSON-escaped: the line end becomes the
//      four characters \r\n and every "/" becomes \/ (the text goes inside a JSON string)
// The last line holds what is left, padded with "=" as RFC 4648 says, and gets its line end.
//
// The bytes are the file's: an attachment stored without compression is encoded from its
// object (never past its end), any other is extracted. A compressed attachment whose stored
// object is not smaller than the file is a known defect: it is extracted into a "CX"
// temporary file (created exclusively in the working folder, removed afterwards) and encoded
// from there.
#pragma once

#include <cstddef>
#include <cstdio>

#include "attachments/scanner.h"
#include "platform/types.h"

class LSXLsiSession;

constexpr WORD kLineModeCrLf = 0;
constexpr WORD kLineModeLf = 1;
constexpr WORD kLineModeSpace = 2;
constexpr WORD kLineModeJson = 3;

// Characters of the base64 text of `bytes` bytes in the line mode (mode 3 counts every
// character as one, so it is the least the text takes).
DWORD EncodedAttachmentLength(DWORD bytes, WORD mode);

// Encodes the attachment `name` of `note` to `file` when one is given, else into `buffer`
// (`capacity` bytes, the text stays terminated). *written (may be null) gets the characters
// written. 0 (also for an empty file, which writes nothing); 1028 when the note has no such
// attachment; 1033 when the text would not fit the buffer (the buffer is left empty); 3610
// when a write to the file failed; the read, extraction or walk status otherwise (a failed
// read is logged). `key` is handed to the extraction unchanged.
STATUS WriteAttachmentEncoded(LSXLsiSession* session, NOTEHANDLE note, char* buffer,
                              DWORD capacity, const char* name, const void* key, FILE* file,
                              WORD mode, DWORD* written);

// The same for an attachment already found (AttachmentIndex), without a walk of the note.
STATUS WriteAttachmentEncoded(LSXLsiSession* session, NOTEHANDLE note,
                              const AttachmentIndex::Entry& attachment, const void* key,
                              FILE* file, WORD mode, DWORD* written);

// Encodes the attachment into the named cache of the session ("n/a" when `cacheName` is
// null; at most 15 characters). *written gets the characters appended. 0; 1028 when nothing
// matches; 263 when the cache could not take the text; a walk or extraction status.
STATUS EncodeAttachmentToCache(LSXLsiSession* session, NOTEHANDLE note, const char* cacheName,
                               const char* name, const void* key, WORD mode, DWORD* written);

// The attachment's text to an open file with every CR LF written as LF (a null file: 0
// without effect). 0; 1028 when nothing matches; 3610 when a write failed; the extraction's
// status.
STATUS WriteAttachmentTextToFile(NOTEHANDLE note, const char* name, const void* key, FILE* file);
// The same into the session's "ActOnText" cache, CR LF pairs left out.
STATUS SendAttachmentTextToActOnText(LSXLsiSession* session, NOTEHANDLE note, const char* name,
                                     const void* key);

// Fills the session's hooks for the cache writers (the cache-to-file writer names attachments
// of a note). Called once at start-up; calling again changes nothing.
void InstallAttachmentHooks();
