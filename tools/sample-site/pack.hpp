#pragma once
// The sample modpack: a loader pack in the layout of "BepInExPack_Valheim", a dozen mods in the layouts
// real packages use, a config set and a changelog, in two versions (the current one and the next), with
// their archives built in memory and the mod documents that describe them.

#include <map>
#include <string>

#include "manifest/manifest.hpp"

namespace tavrin::sample {

struct Archive;

struct SamplePack {
  std::map<std::string, Archive> archives;  // by site path
  manifest::Manifest current, next;         // archive URLs are site paths ("/packages/...")
  // The loader pack laid out as BepInExPack_Valheim 5.4.2202 is (Doorstop 3, no version file), which
  // the site can publish in place of the manifests' own (5.4.2333, Doorstop 4).
  manifest::Package loaderDoorstop3;
  std::string docs;                         // "mods.ru.json"
};

SamplePack BuildPack();

// The manifest with its archive URLs made absolute on `base` ("http://host:port").
manifest::Manifest OnSite(manifest::Manifest m, const std::string& base);

// "1.2.2" -> "1.3.0": the next minor version.
std::string NextMinor(const std::string& version);

}  // namespace tavrin::sample
