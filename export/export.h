// The collection exporter: one pass over a collection (or one document of it) that writes
// CSV, JSON (plain or in the Cloud, Vuzode, Salesforce, Mongo or Watson flavour), XML, RSS 2.0
// or an HTML table laid out like a view. Every Export, Generate and one-document method of
// TolvaCollection that writes these formats ends in SaveAsIter, which InstallExportHooks puts
// into gCollectionHooks.saveAsIter.
#pragma once

#include "platform/types.h"
#include "tolva/collection.h"

// Installs the exporter's hooks (the collection's saveAsIter). Called once from start-up.
void InstallExportHooks();

// A program that shows how far a long export got installs a function here: every run (the
// formats of SaveAsIter, the document exporters and the EPUB book) calls it as it reaches each
// document, with the documents reached and the collection's count (a view's rows past the
// count raise it). Null, the default, for none. One for the process; the program owns it.
using ExportProgressFunction = void (*)(unsigned long done, unsigned long total);
void SetExportProgress(ExportProgressFunction function);
void ReportExportProgress(unsigned long done, unsigned long total);

namespace exporter {

// The run: the arguments of TolvaCollection::SaveAsIterInternal. The answer is the
// collection's status word and secondary code, the file, the caller's buffer or what reached
// ActOnText.
void SaveAsIter(TolvaCollection* collection, const char* path, const char* format,
                const char* itemList, const char* linkedOrView, WORD exportFormat,
                const char* options, WORD optionsLength, char* output, int toFile,
                const UNIVERSALNOTEID* unid, QueryLinkDataCallback queryLinkData,
                ActOnTextCallback actOnText);

}  // namespace exporter
