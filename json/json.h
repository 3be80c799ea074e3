// The JSON scripting layer's start-up: fills the json hook table (session/json_hooks.h) through
// which LSXLsiSession::JSONScript, TolvaRTItem::JSONScript and TolvaRTChunk::JSONScript reach
// the script runner. Called once from the library's start-up (startup/startup.cpp).
#pragma once

void InstallJsonHooks();
