// `skyloop check`: the content through the very loaders the game uses. The engine's part
// (engine/content_check.h) reads every scene, sprite and shader; this adds the audio engine's: every
// bank through AudioSystem::LoadBank (with its samples), and the banks, events, switches and
// parameters that scenes name. Every problem is listed, each with the loader's own message; the exit
// status is 1 when there is any. Notes outside a bank's declared key are printed as warnings and leave
// the status alone.

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/replay.h"
#include "app/session.h"
#include "app/shader_compiler.h"
#include "audio/audio_system.h"
#include "audio/bank.h"
#include "audio/bank_loader.h"
#include "engine/content_check.h"
#include "engine/gfx/device.h"
#include "engine/gfx/shader.h"
#include "engine/gfx/svg_cache.h"
#include "engine/gfx/text_renderer.h"
#include "engine/runtime.h"
#include "platform/audio.h"
#include "platform/input_file.h"

namespace skyloop {
namespace fs = std::filesystem;

namespace {

// The names the loaded banks define, by id (names are case-blind).
struct AudioNames {
  std::set<uint32_t> events, parameters;
  std::set<std::pair<uint32_t, uint32_t>> switches;  // (group, value)
  void Add(const sky::audio::Bank& bank) {
    for (const auto& e : bank.events) events.insert(e.id);
    for (const auto& p : bank.parameters) parameters.insert(p.id);
    for (const auto& g : bank.switchGroups)
      for (uint32_t v : g.valueIds) switches.insert({g.id, v});
  }
};

// A transition loads the next composition's bank while the last one's is still loaded: every two
// banks that scenes load must load together (no event defined twice, music layers within what the
// engine holds).
template <class Say>
void CheckBanksLoadTogether(sky::audio::AudioSystem& audio, const std::string& contentDir,
                            const std::vector<sky::engine::AudioReference>& refs, const std::set<uint32_t>& loaded,
                            Say& say) {
  using Kind = sky::engine::AudioReference::Kind;
  std::vector<std::string> sceneBanks;
  for (const auto& r : refs)
    if (r.kind == Kind::Bank && loaded.count(sky::AudioNameId(r.name)) &&
        std::find(sceneBanks.begin(), sceneBanks.end(), r.name) == sceneBanks.end())
      sceneBanks.push_back(r.name);
  std::sort(sceneBanks.begin(), sceneBanks.end());
  for (size_t i = 0; i < sceneBanks.size(); ++i)
    for (size_t j = i + 1; j < sceneBanks.size(); ++j) {
      uint32_t first = 0, second = 0;
      std::string error;
      std::vector<std::string> warnings;
      if (audio.LoadBank(sceneBanks[i], &first) != sky::AudioResult::Success) continue;
      if (audio.LoadBank(sceneBanks[j], &second, &error, &warnings) != sky::AudioResult::Success)
        say(contentDir + "/banks/" + sceneBanks[j] + ".json: cannot be loaded beside the bank \"" + sceneBanks[i] +
            "\", as a transition between their compositions loads them: " + error);
      else
        audio.UnloadBank(second);
      audio.UnloadBank(first);
    }
}

void CheckAudio(const std::string& contentDir, const std::vector<sky::engine::AudioReference>& refs,
                std::vector<std::string>& problems, std::vector<std::string>& outOfKey) {
  sky::audio::AudioSystem audio;
  sky::audio::AudioConfig config;
  config.contentRoot = contentDir;
  config.device = false;
  audio.Open(config);

  std::vector<std::string> banks;
  std::error_code ec;
  for (auto it = fs::directory_iterator(fs::path(contentDir) / "banks", ec); !ec && it != fs::directory_iterator();
       it.increment(ec))
    if (it->path().extension() == ".json") banks.push_back(it->path().stem().string());
  std::sort(banks.begin(), banks.end());

  // Names are case-blind: two files whose names differ only in case are one bank twice.
  std::map<uint32_t, std::string> byId;
  for (const std::string& name : banks) {
    auto [it, fresh] = byId.emplace(sky::AudioNameId(name), name);
    if (!fresh)
      problems.push_back(contentDir + "/banks/" + name + ".json: its name differs from " + contentDir + "/banks/" +
                         it->second + ".json only in case, and bank names are case-blind: rename one of them");
  }

  AudioNames names;
  std::set<uint32_t> loaded;
  for (const std::string& name : banks) {
    uint32_t id = 0;
    std::string error;
    std::vector<std::string> warnings;
    if (audio.LoadBank(name, &id, &error, &warnings) != sky::AudioResult::Success) {
      problems.push_back(error);
      continue;
    }
    for (const std::string& w : warnings) problems.push_back(w);
    if (const sky::audio::Bank* bank = audio.FindBank(id)) {
      names.Add(*bank);
      outOfKey.insert(outOfKey.end(), bank->outOfKey.begin(), bank->outOfKey.end());
    }
    loaded.insert(id);
    audio.UnloadBank(id);
  }

  std::set<std::string> said;  // one message per place and name
  auto say = [&](const std::string& m) {
    if (said.insert(m).second) problems.push_back(m);
  };
  const std::string banksDir = contentDir + "/banks";
  using Kind = sky::engine::AudioReference::Kind;
  bool everyBank = loaded.size() == banks.size();
  for (const auto& r : refs) {
    if (r.kind != Kind::Bank || loaded.count(sky::AudioNameId(r.name))) continue;
    everyBank = false;
    if (std::find(banks.begin(), banks.end(), r.name) != banks.end()) {
      say(r.where + ": the bank \"" + r.name + "\" does not load (its problem is listed above)");
      continue;
    }
    // The loader's own message for a bank that is not there.
    sky::audio::Bank bank;
    std::string why;
    sky::audio::LoadBankFile(contentDir, r.name, config.sampleRate, bank, why);
    say(r.where + ": no bank \"" + r.name + "\": " + why);
  }
  CheckBanksLoadTogether(audio, contentDir, refs, loaded, say);

  // The names a missing bank would define are not known: one problem is enough.
  if (!everyBank) {
    std::printf("skyloop check: the events, switches and parameters that scenes name are checked once every bank "
                "loads\n");
    audio.Close();
    return;
  }
  for (const auto& r : refs) {
    switch (r.kind) {
      case Kind::Bank: break;
      case Kind::Event:
        if (!names.events.count(sky::AudioNameId(r.name)))
          say(r.where + ": no bank in " + banksDir + " defines the event \"" + r.name + "\"");
        break;
      case Kind::Parameter:
        if (!names.parameters.count(sky::AudioNameId(r.name)))
          say(r.where + ": no bank in " + banksDir + " defines the parameter \"" + r.name + "\"");
        break;
      case Kind::Switch:
        if (!names.switches.count({sky::AudioNameId(r.name), sky::AudioNameId(r.value)}))
          say(r.where + ": no bank in " + banksDir + " defines the switch value \"" + r.value + "\" of group \"" +
              r.name + "\"");
        break;
    }
  }
  audio.Close();
}

}  // namespace

int RunCheck(const std::string& contentDir) {
  std::error_code ec;
  if (!fs::is_directory(contentDir, ec)) {
    std::fprintf(stderr, "skyloop check: %s: %s\n", contentDir.c_str(),
                 fs::exists(contentDir, ec) ? "not a folder: give the content folder" : "no such folder");
    return 1;
  }
  sky::engine::RuntimeConfig cfg;
  cfg.contentRoot = contentDir;
  cfg.quietLog = true;
  sky::engine::Runtime::Get().Init(cfg);

  std::string noDevice;
  sky::engine::ShaderCompile compile;
  int maxTextureSize = 0;
#ifdef __EMSCRIPTEN__
  // The page is one process: its shaders are compiled by its own WebGL context, as the game's are.
  sky::gfx::DeviceOptions options;
  options.width = 64;
  options.height = 64;
  options.headless = true;
  std::unique_ptr<sky::gfx::Device> device = sky::gfx::Device::Create(options, &noDevice);
  const bool compiled = device != nullptr;
  if (compiled) {
    maxTextureSize = device->MaxTextureSize();
    compile = [&contentDir](const std::string& name) {
      const sky::gfx::ShaderPtr shader = sky::gfx::Shader::Load(contentDir + "/shaders/" + name + ".glsl", name);
      return shader->Valid() ? std::string() : shader->Error();
    };
  }
#else
  // The shaders are compiled, and the largest texture found, by a compiler process with an
  // offscreen GL context of its own: a shader that crashes the driver's compiler costs a problem
  // line, not the check. A write to a compiler that has just crashed must not end the check.
  std::signal(SIGPIPE, SIG_IGN);
  ApartShaderCompiler compiler(contentDir);
  const bool compiled = compiler.Start(&noDevice);
  if (compiled) {
    maxTextureSize = compiler.MaxTextureSize();
    compile = [&compiler](const std::string& name) { return compiler.Compile(name); };
  }
#endif
  if (!compiled)
    std::printf("skyloop check: no GL context could be made (%s): shaders are read and split into stages but "
                "not compiled, and sprites are held to %d pixels instead of this GPU's largest texture\n",
                noDevice.c_str(), sky::gfx::SvgCache::kDefaultMaxSize);
  sky::engine::ContentReport report = sky::engine::CheckContent(contentDir, maxTextureSize, compile);
#ifdef __EMSCRIPTEN__
  compile = nullptr;
  device.reset();
#endif
  // Notes outside a bank's declared key are worth a look but play as written: warnings, not problems.
  std::vector<std::string> outOfKey;
  CheckAudio(contentDir, report.audio, report.problems, outOfKey);
  for (std::string& p : sky::gfx::TextRenderer::FontProblems()) report.problems.push_back(std::move(p));
  // The phrase list, read as the game reads it for the content's identity in replays: one that cannot
  // be read leaves the identity of this content different from the same content elsewhere.
  const std::string phrases = (fs::path(contentDir) / "voices/voices.tsv").string();
  std::string phraseText, phraseProblem;
  if (fs::symlink_status(phrases, ec).type() != fs::file_type::not_found &&
      !sky::ReadInputFile(phrases, kMaxPhraseListBytes, phraseText, phraseProblem))
    report.problems.push_back(phrases + ": " + phraseProblem + " (the list of phrase files; replays name the content by it)");
  sky::engine::Runtime::Get().Shutdown();

  for (const auto& w : outOfKey) std::fprintf(stderr, "warning: %s\n", w.c_str());
  for (const auto& m : report.problems) std::fprintf(stderr, "%s\n", m.c_str());
  if (!report.problems.empty()) {
    std::fprintf(stderr, "skyloop check: %zu problem(s) in %s\n", report.problems.size(), contentDir.c_str());
    return 1;
  }
  std::printf("skyloop check: %s is fine%s", contentDir.c_str(), compiled ? "" : " (but its shaders were not compiled)");
  if (!outOfKey.empty()) std::printf(", with %zu note(s) outside their bank's key", outOfKey.size());
  std::printf("\n");
  return 0;
}

}  // namespace skyloop
