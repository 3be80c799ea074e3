// What the chunk method adapters share (json/adapters.cpp, json/structured.cpp): one call's
// chunk, parameters and outcome, and the two ways a call ends without its work.
#pragma once

#include <string>

#include "json/adapters.h"
#include "json/params.h"

struct AdapterCall {
  LSXLsiSession* session;
  TolvaRTChunk* chunk;
  ArgReader& args;
  ScriptOutcome* outcome;
  DWORD id;

  // The chunk refuses the call: status word 1028 with the secondary code, and why.
  void Refuse(WORD secondary, const std::string& why);
  // A status the chunk method answered without leaving it in the chunk's status word.
  void Take(WORD status);
  // True (and the outcome's detail set) when a parameter did not read: nothing may run then.
  bool Unread() const { return args.failed(); }
  void Text(std::string text, TextForm form = TextForm::kLmbcs);
  void Bool(bool value);
};

// The adapters that build more than one call.
void FieldAdapter(AdapterCall& c);           // AppendField, InsertField
void HtmlAdapter(AdapterCall& c);            // AppendHTML, InsertHTML
void TableAdapter(AdapterCall& c);           // AppendTable, InsertTable
void RowAdapter(AdapterCall& c);             // AppendRow, InsertRow
void ReplaceAdapter(AdapterCall& c);         // ReplaceText
void EncodedValueAdapter(AdapterCall& c);    // GetEncodedValue
void GenerateAdapter(AdapterCall& c);        // GenerateHTML, GenerateXML
