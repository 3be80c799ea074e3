// Named session caches: generated text collected in chains of segments (at most one segment
// each, 16,351 bytes for "ActOnText") and read back, measured, translated, written to a file
// or a field, or passed to a collection's ActOnText event. The host reaches them through the
// LSXLsiSession cache methods; the internal routines below complete them.
#pragma once

#include <cstdio>

#include "tolva/session.h"
#include "platform/types.h"

constexpr DWORD kCacheSegmentSize = 65406;
constexpr DWORD kActOnTextSegmentSize = 16351;
constexpr const char kActOnTextCache[] = "ActOnText";
constexpr const char kJSONResultCache[] = "JSONresult";

// Cache entry modes of CopyToCachedStuff that name an attachment of a note.
constexpr WORD kCacheEntryAttachmentText = 1;
constexpr WORD kCacheEntryAttachmentBase64 = 2;

// The flag of gSessionHooks.writeAttachmentTextToFile that keeps the text's CR LF line ends
// (without it they are written as LF).
constexpr int kAttachmentTextCrLf = 1;

// Writes the cache to an open file segment by segment: mode 1 and 2 segments name attachments
// of `note` (written as text, or base64-encoded); other segments' bytes are written without
// their carriage returns, and the file is flushed. Answers 257 when a write or the flush
// failed, else the status of the last text attachment written (0 on success), low 14 bits.
// The caller owns the file: it closes it (checking the close) and removes it on failure.
STATUS WriteCacheEntriesToFile(LSXLsiSession* session, NOTEHANDLE note, FILE* file,
                               const char* name);
// The same for a mail file, whose lines end CR LF: text segments are written as they stand
// (MIME text in the cache ends its lines CR LF already, and a body kept byte for byte keeps
// its bytes), a text attachment with CR LF line ends, an encoded one in CR LF lines.
STATUS WriteCacheEntriesToMailFile(LSXLsiSession* session, NOTEHANDLE note, FILE* file,
                                   const char* name);

// Raises the collection's ActOnText event once per filled segment of the cache; sets *raised
// to 1 when a pointer is given. Answers 0.
int RaiseActOnTextForCache(LSXLsiSession* session, TolvaCollection* collection,
                           const char* name, int* raised);
