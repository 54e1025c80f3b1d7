/*
 * Turns each call from the page into a call on App or the shell and its outcome into the JSON the
 * page reads. Operations builds a local table of rows and wraps each row in a handler that runs
 * decode first and the row's function only when the arguments fit. Outcomes that can fail go
 * through result, so a failure reaches the page as an ordinary answer, while a misfit call comes
 * back as the handler's own error. The handlers keep references to the App and the Shell passed
 * in, so both must outlive the returned operations.
 */
#include "bindings.hpp"

#include <memory>

#include "app/errors.hpp"

namespace tavrin::launcher {

namespace {

using Json = core::Json;
using OrderedJson = core::OrderedJson;

// An operation whose answer the page always reads as done.
OrderedJson done() { return {{"ok", true}}; }

// One line of the table in Operations. The run function may index and convert its arguments
// unchecked, because the handler has already matched them against params; a row that names no lane
// gets "", the ordered one.
struct Row {
  const char* name;
  std::vector<Arg> params;
  std::function<OrderedJson(const Json& args)> run;
  const char* lane = "";
};

}  // namespace

core::Result<void> decode(const Json& args, const std::vector<Arg>& params) {
  if (!args.is_array()) return core::Failf("arguments: not a list");
  if (args.size() != params.size()) return core::Failf("arguments: {} given, {} expected", args.size(), params.size());
  // Stops at the first misfit and counts from 1 in the message: [5, true] for a String and an Any
  // parameter fails on argument 1. Arg::Any has no test here, so even null passes.
  for (size_t i = 0; i < params.size(); ++i) {
    const Json& v = args[i];
    if (params[i] == Arg::Bool && !v.is_boolean())
      return core::Failf("argument {}: {} where a boolean is expected", i + 1, core::TypeName(v));
    if (params[i] == Arg::String && !v.is_string())
      return core::Failf("argument {}: {} where a string is expected", i + 1, core::TypeName(v));
  }
  return {};
}

OrderedJson result(const core::Result<void>& outcome, bool withCode) {
  if (outcome) return done();
  OrderedJson r = {{"ok", false}, {"error", outcome.error().Message()}};
  // Only a failure can carry a code; a success is the bare {"ok": true} whatever withCode says.
  if (withCode) r["code"] = app::errorCode(outcome.error());
  return r;
}

core::Context limited(const Shell& shell, std::chrono::seconds limit) { return shell.life.WithTimeout(limit); }

std::vector<Operation> Operations(app::App& a, const Shell& shell) {
  const Row rows[] = {
      {"tavrin_getState", {}, [&a](const Json&) { return app::ToJson(a.GetState()); }},
      {"tavrin_getLog", {}, [&a](const Json&) {
         // Made an array up front so that an empty log answers [] and not null.
         OrderedJson lines = OrderedJson::array();
         for (const auto& line : a.Log()) lines.push_back(app::ToJson(line));
         return lines;
       }},
      {"tavrin_sync", {Arg::Bool}, [&a](const Json& args) {
         a.Sync(args[0].get<bool>());
         return done();
       }},
      {"tavrin_play", {Arg::Bool}, [&a, &shell](const Json& args) {
         const bool vanilla = args[0].get<bool>();
         auto played = a.Play(vanilla);
         // Hides only after a successful modded launch with the setting on; hideLater may be left
         // empty, unlike hide and quit, which are called unchecked.
         if (played && !vanilla && a.Settings().Close && shell.hideLater) shell.hideLater();
         return result(played, true);
       }},
      {"tavrin_setPassword", {Arg::String}, [&a](const Json& args) {
         a.SetPassword(args[0].get<std::string>());
         return done();
       }},
      {"tavrin_setSetting", {Arg::String, Arg::Any}, [&a](const Json& args) {
         a.SetSetting(args[0].get<std::string>(), args[1]);
         return done();
       }},
      {"tavrin_open", {Arg::String}, [&a](const Json& args) { return result(a.Open(args[0].get<std::string>()), true); }},
      {"tavrin_openURL", {Arg::String}, [&a](const Json& args) { return result(a.OpenURL(args[0].get<std::string>()), true); }},
      {"tavrin_clearCache", {}, [&a](const Json&) { return result(a.ClearCache(), true); }},
      {"tavrin_exportDiagnostics", {}, [&a](const Json&) {
         auto path = a.ExportDiagnostics();
         if (!path) return result(core::Fail(path.error()), false);
         // u8string yields char8_t, so the bytes are copied into a std::string to keep the path
         // UTF-8 in the JSON.
         const auto text = path->u8string();
         return OrderedJson{{"ok", true}, {"path", std::string(text.begin(), text.end())}};
       }},
      {"tavrin_restoreConfigs", {}, [&a](const Json&) {
         auto restored = a.RestoreConfigs();
         if (!restored) {
           OrderedJson r = result(core::Fail(restored.error()), true);
           // The count is present on failure too, so the page can read it either way.
           r["count"] = 0;
           return r;
         }
         return OrderedJson{{"ok", true}, {"count", restored->Count}};
       }},
      {"tavrin_configBackups", {}, [&a](const Json&) {
         auto names = a.ConfigBackups();
         // No backups answers null, not an empty list.
         return names.empty() ? OrderedJson(nullptr) : OrderedJson(names);
       }},
      {"tavrin_reinstall", {}, [&a](const Json&) { return result(a.ReinstallPack(), true); }},
      {"tavrin_rollback", {}, [&a](const Json&) { return result(a.RollbackLauncher(), true); }},
      {"tavrin_estimateDownload", {}, [&a, &shell](const Json&) {
         // The context is made inside the call, so the 60 seconds run from the call and not from
         // the binding.
         auto estimate = a.EstimateDownload(limited(shell, std::chrono::seconds(60)));
         if (!estimate) return result(core::Fail(estimate.error()), false);
         OrderedJson r = app::ToJson(*estimate);
         r["ok"] = true;
         return r;
       }, "estimate"},
      {"tavrin_update", {Arg::Bool}, [&a](const Json& args) { return result(a.Update(args[0].get<bool>()), true); }},
      {"tavrin_checkUpdate", {}, [&a, &shell](const Json&) {
         auto version = a.FindUpdate(limited(shell, std::chrono::seconds(20)));
         if (!version) return result(core::Fail(version.error()), false);
         return OrderedJson{{"ok", true}, {"version", *version}};
       }, "update-check"},
      {"tavrin_serverStatus", {}, [&a, &shell](const Json&) { return a.StatusForPage(shell.life); }, "status"},
      {"tavrin_modDocs", {}, [&a](const Json&) { return OrderedJson(a.ModDocs()); }, "docs"},
      {"tavrin_chatHistory", {}, [&a](const Json&) { return chat::ToJson(a.ChatHistory()); }},
      {"tavrin_hide", {}, [&shell](const Json&) {
         shell.hide();
         return done();
       }},
      {"tavrin_quit", {}, [&shell](const Json&) {
         shell.quit();
         return done();
       }},
  };
  std::vector<Operation> ops;
  for (const Row& row : rows) {
    ops.push_back({row.name,
                   [params = row.params, run = row.run](const Json& args) -> core::Result<OrderedJson> {
                     if (auto fits = decode(args, params); !fits) return core::Fail(fits.error());
                     return run(args);
                   },
                   row.lane});
  }
  return ops;
}

}  // namespace tavrin::launcher
