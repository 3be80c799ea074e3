// The library's start-up: the one place that knows every floor. Constructing a session
// (LSXLsiSession's constructor is defined here) installs each folder's hook tables once per
// process, then starts the session. Lower floors reach higher ones only through those tables;
// a table left unset (a program that never made a session) answers its documented fallback.
#pragma once

// Installs the hook tables of every folder that has any, in floor order; later calls do
// nothing. Each folder's installer is idempotent as well.
void InstallLibraryHooks();
