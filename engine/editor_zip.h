// Field editor switches, zip members and paragraph expansion (engine/editor_zip.cpp), internal
// codes of the engine:
//   69 every paragraph definition shorter than 90 bytes written in its 90-byte form (the
//      second flags word's top bit set, 1 and 4 in the two added words);
//   71 rich-text fields whose extension record has bit 16 prepared for the alternate HTML
//      editor (with the first number: renamed "<name>_EF", bits 16 and 6 cleared, the new name
//      added to "$Fields"); the item's SetupAlternateEditor; the last name in text slot 1;
//   72 MIME fields (type 25) named by the first text (its length the first number, any case)
//      become rich text (type 1);
//   73 the first image's segments as one member (the first text) of the zip archive passed as
//      the second text; a bitmap or a shared image adds nothing;
//   76 an icon GIF per attachment hotspot as a member of the archive (the second text), under
//      the folder the first text names, with its entry in EpubManifestText while one is set.
#pragma once

#include "platform/types.h"

class LSXLsiSession;

constexpr WORD kActionExpandPabDefs = 69;
constexpr WORD kActionSwitchToEditor = 71;
constexpr WORD kActionSwitchFromMime = 72;
constexpr WORD kActionImageToZip = 73;
constexpr WORD kActionAttachmentsToZip = 76;

// The EPUB package manifest text (4,096 bytes) that the collection exporter lends while it
// stores a document's attachment icons; null otherwise.
char*& EpubManifestText(LSXLsiSession* session);
