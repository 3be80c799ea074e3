// Start-up and notes.ini variables.
//
// The ini file is a text file of Name=value lines; names compare without regard to case, the
// value is everything after the first "=" (so values may hold "="), surrounding blanks are
// trimmed, and lines without a name and "=" (including "[Notes]" and comments) are skipped; a
// UTF-8 byte-order mark before the first line is no part of its name.
// The file is found from NotesInit's argument, else the NOTES_INI environment variable, else
// notes.ini in the current folder when present; without one every variable is empty.
// `Directory=` names the data folder (default ./data); reading the configuration makes no
// folder: the first database made there makes it (NSFDbCreate).
#pragma once

#include <string>

#include "platform/types.h"

// Reads the configuration. May be called again (tests do) to start over with another file;
// calls that need the configuration before NotesInit run it with no argument.
STATUS NotesInit(const char* iniPath = nullptr);
void NotesTerm();

// TRUE when the variable is set and not empty; copies at most size - 1 bytes and a NUL.
BOOL OSGetEnvironmentString(const char* name, char* buf, WORD size);
// The variable's leading integer; 0 when unset or not a number.
long OSGetEnvironmentLong(const char* name);
// Sets the variable in memory and, when the process has an ini file, in that file.
// An empty value removes the variable.
STATUS OSSetEnvironmentVariable(const char* name, const char* value);
void OSSetEnvironmentInt(const char* name, long value);

// The absolute data folder without a trailing separator; answers its length (0 when it does
// not fit `size`, terminator included).
WORD OSGetDataDirectory(char* buf, size_t size = MAXPATH);

namespace platform {
std::string IniValue(const std::string& name);  // "" when unset
// Sets a variable for this run only (the ini file is not written); NotesInit reads the file
// again. For a host that takes a setting from its command line (the directory a command
// names).
void SetIniValueForRun(const std::string& name, const std::string& value);
std::string IniFilePath();                      // "" when the process has no ini file
// The file NotesInit without an argument reads (NOTES_INI, else ./notes.ini when present; ""
// for none), found without reading it: for a host that counts it among a command's inputs.
std::string IniFileToRead();
std::string DataDirectory();                    // absolute, no trailing separator
// The data folder the notes.ini in force (IniFileToRead) names, read now and without starting
// the platform (as DataDirectory will answer once a command starts it).
std::string ConfiguredDataDirectory();
// 0 when `path` opens for reading as a file; else the system's reason (EISDIR for a folder,
// which opens but holds no lines). For a host that refuses to run on the defaults when the
// file a user named cannot be read.
int IniFileError(const std::string& path);
void EnsureInitialized();
}  // namespace platform
