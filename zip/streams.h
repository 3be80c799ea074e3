// The file functions the zip library does all its input and output through. The library is
// always given this table with a `zipstorage` as its opaque value; through it one archive
// object is a disk file (when the library opens the archive by a path) or the archive's memory
// image (when it opens it with no path).
//
// The stream handle the library passes back tells the two apart: the disk file's handle is the
// archive's open file, any other handle is the memory image. So a reader on the memory image
// and a writer on a disk file can work on one archive object at the same time (copying the
// members of a loaded archive into a new file). Two memory streams would share the one cursor;
// the writer refuses to open on memory while a reader holds the image.
//
// Memory image rules: reads are all or nothing (a read past the logical end answers 0 and
// consumes nothing); writes grow the image geometrically (by half the capacity when the
// shortfall is less than that half, else by the whole length needed); a seek from the start or
// the end past the capacity grows it by at least 1,024 bytes. A stream opened without the write
// bit never grows the image: a seek past the logical end answers -1 instead, so an archive's
// own offsets cannot make a reader allocate. Positions are 32-bit: nothing grows past 4 GB.
// A disk file opened for reading only (a reader on disk) refuses seeks past its end alike, so
// the memory and the disk reader take the same archive the same way.
#pragma once

#include <minizip/ioapi.h>

#include "zip/zipstorage.h"

// Growth of a seek past the capacity, at least.
constexpr DWORD kZipSeekGrowth = 1024;

// Fills the seven function slots of the library's 64-bit table, whose offsets reach past 4 GiB
// (every offset, 0xFFFFFFFF among them, is an offset there), and clears the opaque slot (the
// caller sets it). The writer and the reader run on it.
void FillZipStreamFunctions64(zlib_filefunc64_def* table);

voidpf ZipStreamOpen(voidpf opaque, const char* fileName, int mode);
uLong ZipStreamRead(voidpf opaque, voidpf stream, void* destination, uLong length);
uLong ZipStreamWrite(voidpf opaque, voidpf stream, const void* source, uLong length);
long ZipStreamTell(voidpf opaque, voidpf stream);
long ZipStreamSeek(voidpf opaque, voidpf stream, uLong offset, int origin);
int ZipStreamClose(voidpf opaque, voidpf stream);
int ZipStreamError(voidpf opaque, voidpf stream);

// Enlarges the memory image's capacity by exactly `extra` bytes (the new bytes zero); answers
// the archive, or null when nothing was done (null archive, an open disk file, no memory, or a
// capacity past 4 GB).
zipstorage* GrowZipStreamBuffer(zipstorage* archive, DWORD extra);
