// Members from the design resources of a database: the image data of an image resource (its
// "$ImageData" records) and the file data of a file resource (its "$FileData" records), each
// added as one deflated member, segment by segment, without assembling it in memory first.
#pragma once

#include "tolva/session.h"
#include "platform/types.h"
#include "zip/zipstorage.h"

// 0; 263 when the records cannot be gathered for lack of memory; 1028 when the database or the
// resource cannot be opened, or its items hold no header record followed at once by a segment
// (or a segment is broken); 257 when the member cannot be written.
STATUS AddImageResourceToZip(LSXLsiSession* session, zipstorage* archive, const char* memberName,
                             const char* server, const char* databasePath,
                             const char* resourceName);
STATUS AddFileResourceToZip(LSXLsiSession* session, zipstorage* archive, const char* memberName,
                            const char* server, const char* databasePath,
                            const char* resourceName);
