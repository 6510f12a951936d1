/*
 * Loads content through the engine's own loaders and gathers what goes wrong as lines of text
 * instead of stopping at the first failure. CheckContent goes through the scenes first; each one
 * that loads is searched for scene references, audio names and loops of clicks, and has its
 * sprites and material shaders checked. The references are followed only after that, because they
 * are judged by the results of the first pass. Shader files come last and share a cache of results
 * with the materials, so a shader named in both places is checked once.
 */
#include "engine/content_check.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <utility>

#include <nlohmann/json.hpp>

#include "engine/gfx/renderer_2d.h"
#include "engine/gfx/shader.h"
#include "engine/gfx/svg_cache.h"
#include "engine/scene_loader.h"
#include "platform/object.h"
#include "platform/reflect.h"
#include "platform/render.h"
#include "platform/scene.h"
#include "platform/scene_check.h"
#include "platform/ui.h"

namespace sky::engine {
namespace fs = std::filesystem;

namespace {

// Appends each line of a loader's message (a refused scene lists up to 20) as a problem of its own.
void AddLines(const std::string& text, std::vector<std::string>& out) {
  // Empty lines are dropped: "a\n\nb" adds "a" and "b". After the last line, start becomes size +
  // 1, which ends the loop.
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// Without a line break, find gives npos and substr returns the whole text.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// The names a value gives to the audio engine, through the same field descriptions the loader read
// it with. Recursion follows the C++ types of the fields (lists of records of lists...), not the file.
void CollectAudio(const ValueType& type, void* value, const std::string& where, std::vector<AudioReference>& out) {
  using Kind = AudioReference::Kind;
  // Each step down adds its field name or list index to `where`, so the third element of a field
  // "steps" is reported under ".../steps/2". References that are not valid name nothing and are
  // skipped.
  switch (type.kind) {
    case ValueKind::SoundEvent:
      if (const auto& e = *static_cast<const SoundEventRef*>(value); e.IsValid())
        out.push_back({Kind::Event, e.name, {}, where});
      return;
    case ValueKind::Parameter:
      if (const auto& p = *static_cast<const ParameterRef*>(value); p.IsValid())
        out.push_back({Kind::Parameter, p.name, {}, where});
      return;
    case ValueKind::Bank:
      if (const auto& b = *static_cast<const BankRef*>(value); b.IsValid()) out.push_back({Kind::Bank, b.name, {}, where});
      return;
    case ValueKind::Switch:
      if (const auto& s = *static_cast<const SwitchRef*>(value); s.IsValid())
        out.push_back({Kind::Switch, s.group, s.value, where});
      return;
    case ValueKind::List:
      for (size_t i = 0, n = type.listSize(value); i < n; ++i)
        CollectAudio(*type.element, type.listAt(value, i), where + "/" + std::to_string(i), out);
      return;
    case ValueKind::SharedRecord:
      // Steps from the shared pointer to the record it holds, so that the Record case below can
      // read it; a null pointer has no fields to visit.
      value = type.sharedGet(value);
      if (!value) return;
      [[fallthrough]];
    case ValueKind::Record:
      type.target().ForEachField([&](const FieldDesc& f) {
        if (!f.isPrivate) CollectAudio(*f.type, f.Address(value), where + "/" + f.name, out);
      });
      return;
    // The remaining kinds add nothing. A new kind that holds an audio name needs a case of its
    // own, or its names go unreported.
    default: return;
  }
}

void CollectAudio(Object& o, const std::string& file, std::vector<AudioReference>& out) {
  for (const auto& c : o.Components()) {
    const std::string at = file + ": " + ComponentPointer(*c);
    c->Type().ForEachField([&](const FieldDesc& f) {
      if (!f.isPrivate) CollectAudio(*f.type, f.Address(c.get()), at + "/" + f.name, out);
    });
  }
  for (Object* child : o.Children()) CollectAudio(*child, file, out);  // bounded by kMaxObjectDepth
}

// Shaders, each checked once: by the caller's compiler when there is a GL context, else read and
// split by the loader's first half.
class ShaderCheck {
public:
  ShaderCheck(const std::string& contentRoot, const ShaderCompile& compile)
      : directory_(contentRoot + "/shaders"), compile_(compile) {}

  /// Empty when the shader `name` loads; the loader's message otherwise.
  const std::string& Check(const std::string& name) {
    // Failures are kept as well as successes, so a broken shader used by many materials is
    // compiled once. The returned reference stays good while later names are added, because a
    // std::map does not move its elements.
    auto it = results_.find(name);
    if (it != results_.end()) return it->second;
    std::string error;
    if (compile_) {
      error = compile_(name);
    } else {
      std::string vertex, fragment;
      // The sources themselves are not used here; the error text alone tells whether reading and
      // splitting worked.
      gfx::Shader::ReadSource(directory_ + "/" + name + ".glsl", &vertex, &fragment, &error);
    }
    return results_.emplace(name, error).first->second;
  }

private:
  std::string directory_;
  // Held by reference, so the caller's function has to outlive this object.
  const ShaderCompile& compile_;
  std::map<std::string, std::string> results_;
};

// Buttons whose click comes back to them through the clicks it makes: the runtime stops such a chain,
// but a player who taps it hears and sees nothing of what it was for.
void FindClickCycles(const Scene& scene, const std::string& file, std::vector<std::string>& problems) {
  std::vector<const Button*> buttons;  // in file order
  // A std::function, because a lambda needs a name to call itself by.
  std::function<void(const Object&)> collect = [&](const Object& o) {
    for (const auto& c : o.Components())
      if (c->Type().IsA(Button::StaticType())) buttons.push_back(static_cast<const Button*>(c.get()));
    for (const Object* child : o.Children()) collect(*child);
  };
  for (const Object* root : scene.Roots()) collect(*root);
  // The buttons that a click leads to, resolved by target and component type as RunUiCall does it.
  // Calls with another operation, a missing target or a component that is not a button cannot
  // continue a chain of clicks and are left out.
  auto clicked = [](const Button& b) {
    std::vector<const Button*> out;
    for (const UiCall& call : b.onClick) {
      const Object* t = call.target.Get();
      if (!t || call.op != "Click") continue;
      const TypeInfo* type = TypeRegistry::Find(call.component);
      if (!type || !type->IsA(Button::StaticType())) continue;
      if (const Component* c = t->FindComponent(*type)) out.push_back(static_cast<const Button*>(c));
    }
    return out;
  };
  // Buttons on a loop already found are not used as a start again, so A -> B -> A is one problem
  // rather than two.
  std::set<const Button*> reported;
  for (const Button* start : buttons) {
    if (reported.count(start)) continue;
    // Depth first from `start`, looking for a way back to it.
    std::vector<std::pair<const Button*, size_t>> path{{start, 0}};
    // Keeps the walk finite when it runs into a loop that does not include `start`; such a loop is
    // left to a walk that starts on it.
    std::set<const Button*> seen{start};
    while (!path.empty()) {
      auto& [b, next] = path.back();
      const std::vector<const Button*> calls = clicked(*b);
      if (next >= calls.size()) {
        path.pop_back();
        continue;
      }
      // `next` is advanced before anything is pushed: push_back may move the path's storage, and b
      // and next refer into it.
      const Button* to = calls[next++];
      // The path now holds the whole loop. If A clicks B, B clicks C and C clicks A, it is A, B,
      // C, and the message adds A once more to close the chain.
      if (to == start) {
        std::string chain;
        for (const auto& step : path) {
          chain += step.first->ObjectPtr()->Path() + " -> ";
          reported.insert(step.first);
        }
        problems.push_back(file + ": " + ComponentPointer(*start) + "/onClick: the click of " +
                           start->ObjectPtr()->Path() + " comes back to it (" + chain + start->ObjectPtr()->Path() +
                           "): make the chain of clicks end");
        break;
      }
      if (seen.insert(to).second) path.push_back({to, 0});
    }
  }
}

}  // namespace

ContentReport CheckContent(const std::string& contentRoot, int maxTextureSize, const ShaderCompile& compileShader) {
  ContentReport report;
  auto& problems = report.problems;

  // ---- scenes: the menu first, then every file in scenes/ ----
  std::error_code ec;
  const fs::path dir = fs::path(contentRoot) / "scenes";
  std::vector<std::string> names;
  if (!fs::is_directory(dir, ec)) problems.push_back(dir.string() + ": no scenes folder");
  // With the error code in place of exceptions, a missing or unreadable folder just ends the loop.
  // The start scene is left out here and put in front below, so it is checked once, and also when
  // its file does not exist.
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (it->path().extension() == ".json" && it->path().stem() != kStartScene)
      names.push_back(it->path().stem().string());
  // Directory order is not specified; sorting keeps the report the same from run to run.
  std::sort(names.begin(), names.end());
  names.insert(names.begin(), kStartScene);

  ShaderCheck shaders(contentRoot, compileShader);
  const int maxTexture = maxTextureSize > 0 ? maxTextureSize : gfx::SvgCache::kDefaultMaxSize;
  // Keyed by file and size: an SVG used at one size by several scenes is rasterised once, and a
  // failure is reported for the first of them only. Another size is a new check.
  std::set<std::tuple<std::string, int, int>> spritesDone;
  std::map<std::string, std::string> sceneErrors;  // scene -> why it does not load ("" when it does)
  std::vector<SceneReference> named;

  for (const std::string& name : names) {
    nlohmann::json doc;
    std::string error;
    std::unique_ptr<Scene> scene;
    if (SceneLoader::Parse(contentRoot, name, doc, error)) scene = SceneLoader::Build(doc, name, contentRoot, error);
    doc = nullptr;
    if (!scene) {
      if (name == kStartScene) error += " (the game starts with this scene)";
      AddLines(error, problems);
      sceneErrors[name] = error;
      continue;
    }
    sceneErrors[name].clear();
    const std::string file = contentRoot + "/scenes/" + name + ".json";
    FindSceneReferences(*scene, file, named);
    for (Object* root : scene->Roots()) CollectAudio(*root, file, report.audio);
    FindClickCycles(*scene, file, problems);

    // Sprites, at the size the renderer rasterises them.
    const auto& sprites = scene->assets.sprites;
    for (size_t i = 0; i < sprites.size(); ++i) {
      const Sprite& sp = *sprites[i];
      // The fraction is cut off, so a size of 0.5 would become 0; a sprite gets at least one pixel
      // each way.
      const int w = std::max(1, static_cast<int>(sp.pixelSize.x)), h = std::max(1, static_cast<int>(sp.pixelSize.y));
      if (!spritesDone.insert({sp.file, w, h}).second) continue;
      std::vector<uint8_t> rgba;
      std::string why;
      const std::string path = contentRoot + "/sprites/" + sp.file;
      if (!gfx::SvgCache::Rasterize(path, w, h, rgba, &why, maxTexture)) {
        while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
        problems.push_back(file + ": /assets/sprites/" + std::to_string(i) + "/file: sprite " + path + ": " + why);
      }
    }
    // Shaders that materials name.
    const auto& materials = scene->assets.materials;
    for (size_t i = 0; i < materials.size(); ++i) {
      const std::string& why = shaders.Check(materials[i]->Shader());
      if (why.empty()) continue;
      std::string first = FirstLine(why);
      // A shorter first line means that more lines follow. Only the first goes with the material,
      // without the colon that led into the rest.
      if (first.size() < why.size()) {  // the driver's log: once, with the shader file's own problem
        if (first.back() == ':') first.pop_back();
        first += " (the driver's log follows below)";
      }
      problems.push_back(file + ": /assets/materials/" + std::to_string(i) + "/shader: " + first);
    }
  }

  // Scenes that scenes make the game load.
  for (const SceneReference& r : named) {
    // A scene outside the list above is loaded here once and its result kept, so further
    // references to it cost no second load. Each reference still gets its own problem line, since
    // each is a separate place to mend.
    auto it = sceneErrors.find(r.scene);
    std::string why;
    if (it == sceneErrors.end()) {
      nlohmann::json doc;
      if (SceneLoader::Parse(contentRoot, r.scene, doc, why)) SceneLoader::Build(doc, r.scene, contentRoot, why);
      it = sceneErrors.emplace(r.scene, why).first;
    }
    if (it->second.empty()) continue;
    // Scenes from the folder already had their errors written out in full, so a pointer to them is
    // enough; for others the first line of the error is given here.
    const bool listed = std::find(names.begin(), names.end(), r.scene) != names.end();
    problems.push_back(r.where + ": the game loads the scene \"" + r.scene + "\" from here, and it cannot be loaded" +
                       (listed ? " (its problems are listed above)" : ": " + FirstLine(it->second)));
  }

  // ---- shaders: every file in shaders/, and the renderer's own ----
  std::vector<std::string> shaderNames(std::begin(gfx::kRendererShaders), std::end(gfx::kRendererShaders));
  for (auto it = fs::directory_iterator(fs::path(contentRoot) / "shaders", ec); !ec && it != fs::directory_iterator();
       it.increment(ec))
    if (it->path().extension() == ".glsl") shaderNames.push_back(it->path().stem().string());
  std::sort(shaderNames.begin(), shaderNames.end());
  // std::unique removes only neighbouring duplicates, so it depends on the sort before it.
  shaderNames.erase(std::unique(shaderNames.begin(), shaderNames.end()), shaderNames.end());
  for (const std::string& name : shaderNames) {
    const std::string& why = shaders.Check(name);
    if (why.empty()) continue;
    const bool builtin = std::find(std::begin(gfx::kRendererShaders), std::end(gfx::kRendererShaders), name) !=
                         std::end(gfx::kRendererShaders);
    // A copy, because `why` refers to the cached result. The note goes in at the end of the first
    // line, ahead of any log that follows.
    std::string message = why;
    if (builtin)
      message.insert(FirstLine(why).size(), " (the renderer draws with it when a material names no shader)");
    problems.push_back(message);
  }
  return report;
}

}  // namespace sky::engine
