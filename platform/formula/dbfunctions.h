// @DbColumn and @DbLookup: values of a view of a database on this computer, read through the
// view calls (view/view.h).
//
// - class : cache — class "" or "Notes" (no case); cache "", "Cache", "NoCache" or "ReCache".
//   Nothing is cached here: every call reads the view as it stands.
// - server : database — "" (or "" : "") is the database of the note the formula runs on;
//   a path relative to the data folder (without ".." and not absolute) opens that database;
//   a single text of the form "XXXXXXXX:XXXXXXXX" is a replica id looked up in the data
//   folder. A server that is not this computer answers ERR_SERVER.
// - view — a view or folder by title or alias.
// - @DbColumn's column, @DbLookup's column — a 1-based column number; @DbLookup also takes a
//   field name, read from each matching document.
// - @DbLookup's key — its first entry (a number or time is compared as the view compares it),
//   matched against the view's first sorted column without regard to case; keywords
//   [FailSilent] (no match gives "" instead of the error "Entry not found in index"),
//   [PartialMatch] (the key is a prefix), [ReturnDocumentUniqueID] (the UNIDs of the matching
//   documents instead of a column or field).
//
// Results: a list of every row's values in view order — @DbColumn of a categorized column
// gives its category values, of any other column the values of the document rows; @DbLookup
// skips category rows. When the values mix data types, every entry becomes text. A list past
// the evaluator's bounds is an error value, as is every failure.
//
// A formula running on a note held in memory (FieldSource::Database() is 0: view indexes
// evaluate their formulas on such copies) cannot look views up, nor can a look-up started
// while another one runs on the thread; both answer ERR_NOT_SUPPORTED.
#pragma once

#include <vector>

#include "platform/formula/ast.h"
#include "platform/formula/value.h"

namespace formula {

class Evaluator;

Value DbColumn(Evaluator& ev, const Node& call, std::vector<Value>& args);
Value DbLookup(Evaluator& ev, const Node& call, std::vector<Value>& args);

}  // namespace formula
