#pragma once
// The page's bound operations: their names in binding order, how each call's arguments decode, and what
// each answers. Every operation is a thin adapter around an operation of App or of the window and tray.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "webview/webview.hpp"

namespace tavrin::launcher {

// What the operations need of the shell around App.
struct Shell {
  std::function<void()> hide;  // queues the tray's Hide to the window thread
  std::function<void()> quit;  // queues the end of the window's loop
  // After a modded launch with the close setting on: the tray's Hide a few seconds later, on a timer of
  // the window's loop (dropped when the loop has ended by then).
  std::function<void()> hideLater;
  core::Context life;          // ends when the program ends; every call's context derives from it
};

struct Operation {
  std::string name;  // "tavrin_<verb>"
  webview::Handler handler;
  // The bridge's lane: "" for the operations that keep their order with each other; one of its own for
  // each that only waits on the community site (status, mod descriptions, the download estimate, the
  // update check), so that a slow site holds up neither the others nor the rest of the page.
  std::string lane;
};

// The operations in the order they are bound.
std::vector<Operation> Operations(app::App& a, const Shell& shell);

// The answer of an acting operation: {"ok": true}, or {"ok": false, "error": <message>} with "code" (the
// error's code, "" when none applies) for the operations that report one.
core::OrderedJson result(const core::Result<void>& outcome, bool withCode);

// The context for one call with a time limit: ends at the limit or with the program.
core::Context limited(const Shell& shell, std::chrono::seconds limit);

// The types a bound operation's arguments decode to.
enum class Arg { Bool, String, Any };

// Whether a call's arguments (a JSON array) fit the parameters: as many values as parameters, each of its
// parameter's type. A call that does not fit is refused without running the operation.
core::Result<void> decode(const core::Json& args, const std::vector<Arg>& params);

}  // namespace tavrin::launcher
