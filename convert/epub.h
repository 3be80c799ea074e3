// The EPUB 2 book of one rich-text item with its document (TolvaRTItem::ExportToEPub).
#pragma once

#include "platform/types.h"
#include "tolva/rtitem.h"

// Writes the book to `fileName` (default "export.epub"): "mimetype" (stored, first), the
// package "content.opf", "META-INF/container.xml", "stylesheet.css", "titlepage.xhtml", the
// rendered XHTML document (named by the note's UNID), the link icons and pictures the document
// shows, and "toc.ncx". Options: EvalHandle=, dc:description=, dc:language=, dc:creator=,
// dc:title=, BookProducedBy= and the rendering options. The book is written whole or not at
// all. Failures go to the item's status with secondary code 20014: 263 no records, 257 the
// archive or the file could not be written.
void SaveAsEPubWorker(TolvaRTItem* item, const char* fileName, const char* options,
                      WORD optionsLength, void* queryLinkData);
