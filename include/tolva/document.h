// The document object: one note of a database opened through TolvaDatabase. It holds the open
// note, connects one rich-text item of it (TolvaRTItem) with a current chunk (TolvaRTChunk),
// adds the document to folders and removes it from them, and runs an agent on it.
//
// The public fields are read by host bindings: their order and meaning are fixed.
#pragma once

#include "platform/types.h"
#include "tolva/session.h"

class TolvaDatabase;
class TolvaRTItem;
class TolvaRTChunk;

class TolvaDocument {
 public:
  WORD status;
  WORD error;
  LSXLsiSession* session;
  TolvaRTItem* item;        // the connected item, owned
  TolvaRTChunk* chunk;      // the current chunk: owned, unless it is the item's own chunk
  TolvaDatabase* database;  // not owned
  DWORD spare;
  UNIVERSALNOTEID unid;
  NOTEHANDLE note;          // owned: closed by CloseNote and the destructor

  // Opens the note of `unid` in the database (status 257 without an open database or UNID).
  TolvaDocument(LSXLsiSession* session, TolvaDatabase* database, const UNIVERSALNOTEID* unid);
  // Takes over `note` (the document closes it) and reads its UNID.
  TolvaDocument(LSXLsiSession* session, TolvaDatabase* database, NOTEHANDLE note);
  ~TolvaDocument();
  TolvaDocument(const TolvaDocument&) = delete;
  TolvaDocument& operator=(const TolvaDocument&) = delete;

  // Properties (text, read-only, always empty): Authors, Readers.
  WORD GetPropertyText(const char* name, char* buffer, WORD size);
  double GetPropertyNumber(const char* name);
  int SetPropertyText(const char* name, const char* value, WORD length);
  WORD SetPropertyNumber(const char* name, double value);

  WORD AddToFolder(const char* folder);
  WORD RemoveFromFolder(const char* folder);
  // Connects the item `fieldName` (an empty name disconnects) with the chunk "Everything".
  WORD ConnectRTItem(const char* fieldName, int createFlag);
  // Defines the current chunk (empty: "Everything"), connecting "Body" first when no item is.
  // A definition that does not parse answers the item's status, or 1028 when that is 0.
  WORD DefineRTChunk(const char* definition);
  // Agents do not run on this platform: 3603 once the agent is found.
  WORD RunAgent(const char* agent, const char* properties);
  // Moves the document to the note of `unid`; the item and chunk of the old note are deleted.
  WORD OpenNote(const UNIVERSALNOTEID* unid);
  WORD OpenNote();
  void CloseNote();
};
