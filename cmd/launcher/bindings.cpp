#include "bindings.hpp"

#include "app/errors.hpp"

namespace tavrin::launcher {

namespace {

using Json = core::Json;
using OrderedJson = core::OrderedJson;

// An operation whose answer the page always reads as done.
OrderedJson done() { return {{"ok", true}}; }

struct Row {
  const char* name;
  std::vector<Arg> params;
  std::function<OrderedJson(const Json& args)> run;
};

}  // namespace

core::Result<void> decode(const Json& args, const std::vector<Arg>& params) {
  if (!args.is_array()) return core::Failf("arguments: not a list");
  if (args.size() != params.size()) return core::Failf("arguments: {} given, {} expected", args.size(), params.size());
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
  if (withCode) r["code"] = app::errorCode(outcome.error());
  return r;
}

core::Context limited(const Shell& shell, std::chrono::seconds limit) { return shell.life.WithTimeout(limit); }

std::vector<Operation> Operations(app::App& a, const Shell& shell) {
  const Row rows[] = {
      {"tavrin_getLog", {}, [&a](const Json&) {
         OrderedJson lines = OrderedJson::array();
         for (const auto& line : a.Log()) lines.push_back(app::ToJson(line));
         return lines;
       }},
      {"tavrin_setPassword", {Arg::String}, [&a](const Json& args) {
         a.SetPassword(args[0].get<std::string>());
         return done();
       }},
      {"tavrin_setSetting", {Arg::String, Arg::Any}, [&a](const Json& args) {
         a.SetSetting(args[0].get<std::string>(), args[1]);
         return done();
       }},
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
    ops.push_back({row.name, [params = row.params, run = row.run](const Json& args) -> core::Result<OrderedJson> {
                     if (auto fits = decode(args, params); !fits) return core::Fail(fits.error());
                     return run(args);
                   }});
  }
  return ops;
}

}  // namespace tavrin::launcher
