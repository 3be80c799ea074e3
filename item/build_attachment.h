// File-attachment hotspots: the file attached to the note being edited as a "$FILE" item and
// the hotspot that shows it: the attachment's name, an icon picture with the file name as
// caption (drawn by the helper stand-in, from an image resource as custom picture, or the
// built-in picture when drawing fails), and an optional text.
#pragma once

#include "platform/types.h"

struct ProcessingContext;

// The built-in picture: a GIF89a of 23 x 32 pixels showing a generic file.
extern const BYTE kBuiltInFileIcon[];
extern const DWORD kBuiltInFileIconSize;
constexpr WORD kBuiltInFileIconWidth = 23;
constexpr WORD kBuiltInFileIconHeight = 32;

// Attaches `path` under `attachmentName` (unless AlreadyAttached=Yes) and writes the hotspot.
// `displayName` null: the part of the path after its last "/" or "\". `layout` 1 puts the
// caption below the icon, 0 beside it. Keys: Sign=, UseGraphic= (a picture through an import
// filter: none is available here, so no icon), FileIcon= (image resource for the custom
// picture; else "custom/fileicon/<extension>.gif"), IconFont=, IconPtSize= (8 to 72, 12 by
// default), UseText=. Answers 0 or the first failing status (the attach's, logged, before any
// record). `afterCheck`: the file is attached by the pass once its records passed the soundness
// check (item/deferred_files.h); a file that cannot be read fails here all the same.
STATUS BuildAttachmentHotspot(const char* path, const char* attachmentName,
                              const char* displayName, int layout, const char* properties,
                              ProcessingContext* context, bool afterCheck = false);
