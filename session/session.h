// Internal side of the session object (the exported class is in include/tolva/session.h).
//
// Process-wide values set by session start-up (one copy per process, shared by every session,
// no lock; the library serves one call at a time):
//   gVersionNumber       5.75
//   gCompiledVersion     the version number, reported by the property CompiledVersion / 1000
//   gShortBanner         "Quarn LSX V5.75", written by renderers and exporters as generator
//   gLongBanner          "Quarn LSX Version 5.75"
//   gWorkingFolder       where every temporary and extracted file is created: notes.ini
//                        $QuarnTempDirectory, else TEMP, else TMP, else "/tmp/", ending in
//                        exactly one "/"; gWorkingFolderLength is its length.
//
// Hooks: the session owns objects whose classes live in later parts of the library (items,
// chunks, collections, the zip package, the rendering options, the link-matching entry). It
// reaches them through gSessionHooks, which each owning part fills before it creates its
// first object (for instance from its class's constructor). A hook left null means that part
// never created such an object, so there is nothing to reach.
#pragma once

#include <cstdio>

#include "tolva/session.h"
#include "platform/types.h"

constexpr double kSessionVersion = 5.75;
constexpr const char kProgramName[] = "Quarn";
constexpr size_t kWorkingFolderMax = 256;  // characters, terminator not counted

extern double gVersionNumber;
extern double gCompiledVersion;
extern char gShortBanner[64];
extern char gLongBanner[64];
extern char gWorkingFolder[kWorkingFolderMax + 1];
extern WORD gWorkingFolderLength;

struct SessionHooks {
  // Registry links: each registered class keeps its own next pointer; these answer where it
  // is. Destroyers run the class's destructor, which unregisters the object.
  TolvaRTItem** (*itemNext)(TolvaRTItem* item) = nullptr;
  void (*destroyItem)(TolvaRTItem* item) = nullptr;
  TolvaRTChunk** (*chunkNext)(TolvaRTChunk* chunk) = nullptr;
  void (*destroyChunk)(TolvaRTChunk* chunk) = nullptr;
  TolvaCollection** (*collectionNext)(TolvaCollection* collection) = nullptr;
  void (*destroyCollection)(TolvaCollection* collection) = nullptr;

  // Zip package: close its reader, then destroy the package object.
  STATUS (*closeZipReader)(zipstorage* package) = nullptr;
  void (*destroyZipPackage)(zipstorage* package) = nullptr;

  // Releases what a cached rendering-options block holds (the block itself is tracked memory
  // and is returned by the session afterwards).
  void (*cleanupRenderOptions)(LSXLsiSession* session, RenderContext* options) = nullptr;

  // Frees a link-matching entry: its memory handles that are still set, its two tracked
  // buffers and the entry itself.
  void (*deleteLinkMatchEntry)(LSXLsiSession* session, linkmatch_info* entry) = nullptr;

  // Counts the rendering features of a note into 25 counts (null options: all kinds).
  STATUS (*countRenderingFeatures)(NOTEHANDLE note, const char* options,
                                   DWORD counts[25]) = nullptr;

  // Cache entries that name attachments of a note: the text of a text attachment (CR LF
  // written as LF), and an attachment base64-encoded.
  STATUS (*writeAttachmentTextToFile)(NOTEHANDLE note, const char* name, int flags,
                                      FILE* file) = nullptr;
  STATUS (*writeAttachmentEncoded)(LSXLsiSession* session, NOTEHANDLE note, int flags,
                                   const char* name, int options, FILE* file, int a,
                                   int b) = nullptr;

  // Writes a date and time as the item conversions format dates for a format code; false
  // when it does not format that code (the caller then takes the platform's date text).
  bool (*formatIsoDate)(const TIMEDATE* value, char* dest, WORD* length, WORD code) = nullptr;

  // Raises a collection's ActOnText event with a text and its length.
  int (*raiseActOnText)(TolvaCollection* collection, const char* text, WORD length) = nullptr;

  // The size of the picture an image resource (note `id` of `db`) holds, through an item on
  // its "$ImageData" and the chunk of its first graphic: a width or height still 0 takes the
  // picture's, one already set stays. Unset: both stay as they are.
  void (*imageResourceSize)(LSXLsiSession* session, DBHANDLE db, NOTEID id, DWORD* width,
                            DWORD* height) = nullptr;
};

extern SessionHooks gSessionHooks;

// Resolves the working folder into gWorkingFolder / gWorkingFolderLength (start-up does it;
// exporters may call it again after notes.ini changed).
void ResolveWorkingFolder();

// Whether `text` is the start-up line a session shows when it starts (a host that keeps
// quiet by default tells it from the messages a user must see).
bool IsStartupLine(const char* text);
// That line, as a session writes it, for a host that shows it before (or without) a session.
void FormatStartupLine(char* buffer, size_t size);
