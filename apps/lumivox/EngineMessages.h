// EngineMessages: what the engine reports while a command runs, kept for the
// command to show when something fails. The engine logs through a callback
// and asks its dialog layer on assertions; a command-line host has no log
// window and no dialogs, so the error lines are collected here (everything
// still goes on to the in-application log) instead of being printed in the
// middle of a progress bar, and assertions are answered "continue" without
// their texts ever reaching the user.
//
// Thread safety: the engine may log and assert from any thread; Install must
// run before the engine starts any thread, Errors from any thread.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace EngineMessages {

// Routes the engine's log and assertion dialogs here.
void Install();
// The error lines collected so far, oldest first (the first few dozen only).
std::vector<std::string> Errors();
// The same for the warning lines.
std::vector<std::string> Warnings();
// Writes Errors() to standard error, a line each, indented by two spaces.
void PrintErrors();
// From now on also writes every log line whose message (after its level's
// prefix) starts with `prefix` to `out`, as it comes; null stops it.
void EchoLines(const std::string& prefix, std::FILE* out);

} // namespace EngineMessages
