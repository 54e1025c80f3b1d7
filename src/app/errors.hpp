#pragma once
// Errors that the page words itself carry a stable machine code; every other error gets its code
// from its text.

#include <string>

#include "core/error.hpp"

namespace tavrin::app {

// An error with a machine code for the page and an English message; its text is the message alone.
inline core::Error UserError(std::string code, std::string msg) { return core::Error::Coded(std::move(code), std::move(msg)); }

// The refusal of an action that would touch what a running sync (or an update) works on; the page words
// its code, "syncing".
inline core::Error syncRunning(std::string msg) { return UserError("syncing", std::move(msg)); }

// The machine code of any error: the code of a coded error anywhere in its chain; else by its text
// ("steam:", "manifest:", containing "checksum", "install:", in that order); else "".
std::string errorCode(const core::Error& err);

}  // namespace tavrin::app
