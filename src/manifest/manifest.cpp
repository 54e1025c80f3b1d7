/*
 * Turns manifest bytes into a checked Manifest, and a Manifest back into JSON. Fetch gets the
 * bytes through FetchDocument and hands them to Parse, which decodes them member by member and
 * then runs Validate. Decoding stops at the first error and fills a record local to Parse, so a
 * caller gets either a manifest that passed the tests or an error. ToJson goes the other way and
 * does not validate.
 */
#include "manifest/manifest.hpp"

#include <set>

#include <fmt/format.h>

namespace tavrin::manifest {

using core::Json;
using core::OrderedJson;
using core::Result;

namespace {

// For a bad list item the message names the list's key, not the item's position.
Result<void> notObject(const Json& value, std::string_view key) {
  return core::Fail(core::Error(
      fmt::format("json: cannot unmarshal {} into field \"{}\" of type object", core::TypeName(value), key)));
}

// Decodes member `key` of `object` with `decode` when it is an object; missing or null leaves `out` as it is.
template <class T, class F>
Result<void> getObject(const Json& object, std::string_view key, T& out, F decode) {
  const Json& v = core::Member(object, key);
  if (v.is_null()) return {};
  if (!v.is_object()) return notObject(v, key);
  // Decodes straight into `out`: after a failure, the members read before it stay set.
  return decode(v, out);
}

// Decodes member `key` as a list of objects; a null item decodes as an empty record.
template <class T, class F>
Result<void> getList(const Json& object, std::string_view key, std::vector<T>& out, F decode) {
  const Json& v = core::Member(object, key);
  if (v.is_null()) return {};
  if (!v.is_array())
    return core::Fail(core::Error(fmt::format("json: cannot unmarshal {} into field \"{}\" of type array",
                                              core::TypeName(v), key)));
  // Collected aside and moved over only at the end, so a bad item leaves `out` untouched.
  std::vector<T> items;
  items.reserve(v.size());
  for (const auto& item : v) {
    T record{};
    // A null item keeps its place as an empty record. In "mods" Validate then refuses it for its
    // empty name; in "changelog" it stays as an empty entry.
    if (!item.is_null()) {
      if (!item.is_object()) return notObject(item, key);
      if (auto r = decode(item, record); !r) return r;
    }
    items.push_back(std::move(record));
  }
  out = std::move(items);
  return {};
}

// Returns from the function or lambda around it on failure, so it fits only where a Result<void>
// is returned. Inside a lambda it leaves just that lambda, which is why decodeManifest tests `r`
// after each block.
#define TAVRIN_GET(obj, key, field) \
  if (auto r = core::Get(obj, key, field); !r) return r

Result<void> decodePackage(const Json& j, Package& p) {
  TAVRIN_GET(j, "name", p.Name);
  TAVRIN_GET(j, "version", p.Version);
  TAVRIN_GET(j, "url", p.URL);
  TAVRIN_GET(j, "sha256", p.SHA256);
  TAVRIN_GET(j, "side", p.Side);
  TAVRIN_GET(j, "title", p.Title);
  TAVRIN_GET(j, "summary", p.Summary);
  TAVRIN_GET(j, "category", p.Category);
  TAVRIN_GET(j, "optional", p.Optional);
  TAVRIN_GET(j, "title_en", p.TitleEn);
  TAVRIN_GET(j, "summary_en", p.SummaryEn);
  TAVRIN_GET(j, "category_en", p.CategoryEn);
  TAVRIN_GET(j, "size", p.Size);
  return {};
}

Result<void> decodeChange(const Json& j, ChangeEntry& c) {
  TAVRIN_GET(j, "date", c.Date);
  TAVRIN_GET(j, "title", c.Title);
  TAVRIN_GET(j, "text", c.Text);
  TAVRIN_GET(j, "title_en", c.TitleEn);
  TAVRIN_GET(j, "text_en", c.TextEn);
  return {};
}

// Blocks are read in a fixed order and the first error ends the decoding. A missing block is no
// error here: its record keeps its defaults, and Validate decides whether the manifest can do
// without it.
Result<void> decodeManifest(const Json& j, Manifest& m) {
  TAVRIN_GET(j, "schema", m.Schema);
  auto r = getObject(j, "modpack", m.Modpack, [](const Json& o, manifest::Modpack& x) -> Result<void> {
    TAVRIN_GET(o, "name", x.Name);
    TAVRIN_GET(o, "version", x.Version);
    TAVRIN_GET(o, "updated", x.Updated);
    return {};
  });
  if (!r) return r;
  r = getObject(j, "game", m.Game, [](const Json& o, manifest::Game& x) -> Result<void> {
    TAVRIN_GET(o, "version", x.Version);
    TAVRIN_GET(o, "app_id", x.AppID);
    return {};
  });
  if (!r) return r;
  r = getObject(j, "server", m.Server, [](const Json& o, manifest::Server& x) -> Result<void> {
    TAVRIN_GET(o, "name", x.Name);
    TAVRIN_GET(o, "host", x.Host);
    TAVRIN_GET(o, "port", x.Port);
    return {};
  });
  if (!r) return r;
  r = getObject(j, "launcher", m.Launcher, [](const Json& o, manifest::Launcher& x) -> Result<void> {
    TAVRIN_GET(o, "min_version", x.MinVersion);
    TAVRIN_GET(o, "latest_version", x.LatestVersion);
    TAVRIN_GET(o, "url", x.URL);
    TAVRIN_GET(o, "sha256", x.SHA256);
    // Tested before emplace, so that Linux stays empty when the member is missing or null.
    // Otherwise ToJson would write a "linux" object with empty strings.
    if (core::Member(o, "linux").is_null()) return {};
    // getObject needs an existing Program to decode into.
    x.Linux.emplace();
    return getObject(o, "linux", *x.Linux, [](const Json& l, manifest::Program& y) -> Result<void> {
      TAVRIN_GET(l, "url", y.URL);
      TAVRIN_GET(l, "sha256", y.SHA256);
      return {};
    });
  });
  if (!r) return r;
  // The loader is described by the same members as a mod, so both share decodePackage.
  if (r = getObject(j, "loader", m.Loader, decodePackage); !r) return r;
  if (r = getList(j, "mods", m.Mods, decodePackage); !r) return r;
  r = getObject(j, "configs", m.Configs, [](const Json& o, manifest::Configs& x) -> Result<void> {
    TAVRIN_GET(o, "version", x.Version);
    TAVRIN_GET(o, "url", x.URL);
    TAVRIN_GET(o, "sha256", x.SHA256);
    TAVRIN_GET(o, "size", x.Size);
    return {};
  });
  if (!r) return r;
  return getList(j, "changelog", m.Changelog, decodeChange);
}

#undef TAVRIN_GET

// A string in double quotes with backslash escapes for quotes, backslashes and control characters.
std::string quote(std::string_view s) {
  std::string out = "\"";
  // Unsigned, so that bytes of UTF-8 letters (0x80 and up) are not negative and do not fall under
  // the `< 0x20` test below; they pass through unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        // Control characters without a short form are written in hex: 0x1b becomes \x1b.
        if (c < 0x20 || c == 0x7f)
          out += fmt::format("\\x{:02x}", c);
        else
          out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

// Leaves the member out altogether when the value is empty, instead of writing "".
void putIf(OrderedJson& j, const char* key, const std::string& value) {
  if (!value.empty()) j[key] = value;
}

}  // namespace

std::string Package::FullName() const { return Name + "-" + Version; }

bool Package::IsClient() const { return Side == "client" || Side == "both"; }

// The packages are copied, so the list stays valid after the manifest is gone.
std::vector<Package> Manifest::ClientPackages() const {
  std::vector<Package> out;
  for (const auto& p : Mods)
    if (p.IsClient()) out.push_back(p);
  return out;
}

// Defaults double as "missing" here: numbers start at 0 and strings empty, so an absent member and
// one written as 0 or "" fail the same tests.
Result<void> Manifest::Validate() const {
  // A document without "schema" arrives with 0 and is refused here, before the other blocks are
  // looked at.
  if (Schema != 1) return core::Failf("manifest: unsupported schema {}", Schema);
  if (Game.AppID == 0 || Server.Host.empty() || Server.Port == 0)
    return core::Failf("manifest: game or server block incomplete");
  if (Loader.URL.empty() || Loader.SHA256.empty()) return core::Failf("manifest: loader block incomplete");
  // A set with an address is downloaded, and nothing without a checksum is ever installed.
  if (!Configs.URL.empty() && Configs.SHA256.empty()) return core::Failf("manifest: configs block incomplete");
  // Zero passes, since it stands for a size that was not given.
  if (Loader.Size < 0 || Configs.Size < 0) return core::Failf("manifest: an archive's size is negative");
  // The views point at the names inside Mods, which this const method leaves as they are, so they
  // hold for the whole loop.
  std::set<std::string_view> names;
  for (const auto& p : Mods) {
    // A "server" package needs only its name and version. Any other side, even an unknown one such
    // as "Client", must also bring an address and a checksum, although IsClient would not count
    // it.
    bool incomplete = p.Name.empty() || p.Version.empty() || (p.Side != "server" && (p.URL.empty() || p.SHA256.empty()));
    if (incomplete) return core::Failf("manifest: package {} incomplete", quote(p.Name));
    if (p.Size < 0) return core::Failf("manifest: package {} has a negative size", quote(p.Name));
    // The installer keeps one record per name of the client packages it installs: a second one would lose
    // track of the first one's files. Packages it never installs may share a name.
    if (p.IsClient() && !names.insert(p.Name).second) return core::Failf("manifest: package {} listed twice", quote(p.Name));
  }
  return {};
}

Result<Manifest> Parse(std::string_view bytes) {
  auto doc = core::ParseJson(bytes);
  if (!doc) return core::Fail(doc.error().Wrap("manifest"));
  Manifest m;
  // A document that is just null leaves the manifest empty, and Validate then refuses it with
  // "unsupported schema 0".
  if (!doc->is_null()) {
    if (!doc->is_object())
      return core::Fail(core::Error(
          fmt::format("manifest: json: cannot unmarshal {} into a manifest object", core::TypeName(*doc))));
    if (auto r = decodeManifest(*doc, m); !r) return core::Fail(r.error().Wrap("manifest"));
  }
  // Passed on without Wrap: Validate's messages already begin with "manifest:".
  if (auto v = m.Validate(); !v) return core::Fail(v.error());
  return m;
}

Result<void> CheckStatus(const core::Response& res) {
  if (res.status != 200) return core::Failf("manifest: HTTP {}", res.statusLine);
  return {};
}

Result<Document> FetchDocument(const core::Context& ctx, const core::HttpClient& client, const std::string& url,
                               std::chrono::milliseconds noData, const core::HeadFn& check, const core::Validators& since) {
  core::Request req{.url = url, .headers = {{"Cache-Control", "no-cache"}}, .noDataTimeout = noData};
  // Adds the kept copy's validators to the request, which is what allows the server to answer 304
  // instead of sending the body again.
  since.AddTo(req.headers);
  auto body = client.Fetch(ctx, req, kMaxManifestBytes, [&](const core::Response& res) -> Result<void> {
    // A 304 makes sense only when validators were sent. Without them it goes to `check`, which has
    // to refuse it like other statuses than 200.
    if (res.status == 304 && !since.Empty()) return {};
    return check(res);
  });
  if (!body) return core::Fail(body.error());
  // Relies on `check` having refused a 304 nobody asked for; what is left means the kept copy
  // still stands.
  if (body->response.status == 304) return Document{.unchanged = true};
  return Document{.bytes = std::move(body->data), .tag = core::Validators::Of(body->response)};
}

Result<Manifest> Fetch(const core::Context& ctx, const core::HttpClient& client, const std::string& url,
                       std::chrono::milliseconds noData) {
  // No validators are given, so a 304 fails in CheckStatus and `bytes` is a served body whenever
  // this succeeds.
  auto body = FetchDocument(ctx, client, url, noData, CheckStatus);
  if (!body) return core::Fail(body.error());
  return Parse(body->bytes);
}

// The order of these assignments is the order in the output, so moving a line changes the written
// document.
OrderedJson ToJson(const Package& p) {
  OrderedJson j = OrderedJson::object();
  j["name"] = p.Name;
  j["version"] = p.Version;
  j["url"] = p.URL;
  j["sha256"] = p.SHA256;
  j["side"] = p.Side;
  putIf(j, "title", p.Title);
  putIf(j, "summary", p.Summary);
  putIf(j, "category", p.Category);
  if (p.Optional) j["optional"] = true;
  putIf(j, "title_en", p.TitleEn);
  putIf(j, "summary_en", p.SummaryEn);
  putIf(j, "category_en", p.CategoryEn);
  // A size of 0 means "not given" and is left out.
  if (p.Size > 0) j["size"] = p.Size;
  return j;
}

OrderedJson ToJson(const Manifest& m) {
  OrderedJson j = OrderedJson::object();
  j["schema"] = m.Schema;
  // A braced list of name and value pairs becomes an object with its members in the order written.
  j["modpack"] = {{"name", m.Modpack.Name}, {"version", m.Modpack.Version}, {"updated", m.Modpack.Updated}};
  j["game"] = {{"version", m.Game.Version}, {"app_id", m.Game.AppID}};
  j["server"] = {{"name", m.Server.Name}, {"host", m.Server.Host}, {"port", m.Server.Port}};
  OrderedJson launcher = {{"min_version", m.Launcher.MinVersion},
                          {"latest_version", m.Launcher.LatestVersion},
                          {"url", m.Launcher.URL}};
  // Optional, so it is added after the fixed members; that still puts it right behind "url".
  putIf(launcher, "sha256", m.Launcher.SHA256);
  // Mirrors the decoder: the object appears only when Linux is set, and then with both members,
  // even if they are empty.
  if (m.Launcher.Linux) launcher["linux"] = {{"url", m.Launcher.Linux->URL}, {"sha256", m.Launcher.Linux->SHA256}};
  j["launcher"] = std::move(launcher);
  j["loader"] = ToJson(m.Loader);
  OrderedJson mods = OrderedJson::array();
  for (const auto& p : m.Mods) mods.push_back(ToJson(p));
  // Written as [] when there are no mods, unlike the changelog below, which is left out when
  // empty.
  j["mods"] = std::move(mods);
  j["configs"] = {{"version", m.Configs.Version}, {"url", m.Configs.URL}, {"sha256", m.Configs.SHA256}};
  if (m.Configs.Size > 0) j["configs"]["size"] = m.Configs.Size;
  if (!m.Changelog.empty()) {
    OrderedJson log = OrderedJson::array();
    for (const auto& c : m.Changelog) {
      OrderedJson e = {{"date", c.Date}, {"title", c.Title}, {"text", c.Text}};
      // The English texts follow the three fixed members, and each is left out on its own when
      // empty.
      putIf(e, "title_en", c.TitleEn);
      putIf(e, "text_en", c.TextEn);
      log.push_back(std::move(e));
    }
    j["changelog"] = std::move(log);
  }
  return j;
}

}  // namespace tavrin::manifest
