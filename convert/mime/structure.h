// The shape of an exported MIME message: which multipart containers it has, chosen before any
// part is written from the caller's arguments, the options, the note and one scan of the
// item's records.
#pragma once

#include "platform/types.h"

struct RecordList;

// The containers, outermost first. A message with mixed holds related, and related holds
// alternative (outside a journal envelope):
//   mixed[ related[ alternative[ plain, html, calendar ], pictures... ], attachments... ]
struct MimeStructure {
  bool mixed = false;          // multipart/mixed: the message carries files
  bool mixedByCaller = false;  // mixed because the caller asked; it adds the files itself
  bool related = false;        // multipart/related: the page with its pictures
  bool relatedForced = false;  // a resource of the item (picture, section, label) asked for it
  bool alternative = false;    // multipart/alternative: plain text beside the page

  bool AnyContainer() const { return mixed || related || alternative || relatedForced; }
  // Mixed holds related and related holds alternative.
  void Nest() {
    if (mixed) related = true;
    if (related) alternative = true;
  }
};

// Visits the records in stored order until both related and mixed are set:
// - a picture (image header) outside a file hotspot, a section, a table label that shows its
//   tabs: related (forced);
// - a file hotspot (kind 4 or 10 that names its file): mixed, and from now on the caller's
//   mixed is the export's own (mixed_by_caller cleared);
// - a check-list paragraph definition: related;
// - a link: related and alternative;
// - an embedded control (resource reference of type 2): related, mixed and alternative; a
//   local image resource reference: related and alternative.
// Records too short for a field they are tested by are passed over.
void ScanRecordsForStructure(const RecordList* list, MimeStructure* structure);
