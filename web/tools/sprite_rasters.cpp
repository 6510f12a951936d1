// skyloop-sprite-rasters CONTENT OUT: rasterises every sprite of every scene in CONTENT/scenes at the
// size the renderer draws it (the sprite's pixel size, as `skyloop check` does), into
// OUT/<sprite>.<w>x<h>.png (see SpriteRasterName), packed small for the download. The browser build has
// no SVG rasteriser of its own: it reads these files instead, so the pictures are the native program's
// to the pixel.
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/gfx/png_io.h"
#include "engine/gfx/svg_cache.h"
#include "engine/scene_loader.h"
#include "platform/render.h"
#include "platform/scene.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: skyloop-sprite-rasters CONTENT OUT\n");
    return 2;
  }
  const std::string content = argv[1];
  const fs::path out = argv[2];
  std::error_code ec;
  std::vector<std::string> names;
  for (auto it = fs::directory_iterator(fs::path(content) / "scenes", ec); !ec && it != fs::directory_iterator();
       it.increment(ec))
    if (it->path().extension() == ".json") names.push_back(it->path().stem().string());
  if (ec || names.empty()) {
    std::fprintf(stderr, "skyloop-sprite-rasters: no scenes in %s/scenes\n", content.c_str());
    return 1;
  }
  std::set<std::tuple<std::string, int, int>> done;
  int failures = 0;
  for (const std::string& name : names) {
    nlohmann::json doc;
    std::string error;
    std::unique_ptr<sky::Scene> scene;
    if (sky::engine::SceneLoader::Parse(content, name, doc, error))
      scene = sky::engine::SceneLoader::Build(doc, name, content, error);
    if (!scene) {
      std::fprintf(stderr, "skyloop-sprite-rasters: scene %s: %s\n", name.c_str(), error.c_str());
      ++failures;
      continue;
    }
    for (const auto& sp : scene->assets.sprites) {
      const int w = std::max(1, static_cast<int>(sp->pixelSize.x)), h = std::max(1, static_cast<int>(sp->pixelSize.y));
      if (!done.insert({sp->file, w, h}).second) continue;
      std::vector<uint8_t> rgba;
      const fs::path target = out / sky::gfx::SpriteRasterName(sp->file, w, h);
      fs::create_directories(target.parent_path(), ec);
      if (!sky::gfx::SvgCache::Rasterize(content + "/sprites/" + sp->file, w, h, rgba, &error) ||
          !sky::gfx::EncodePngFile(target.string(), w, h, rgba.data(), sky::gfx::RowOrder::BottomFirst, &error, nullptr,
                                    sky::gfx::PngPacking::Small)) {
        std::fprintf(stderr, "skyloop-sprite-rasters: %s at %dx%d: %s\n", sp->file.c_str(), w, h, error.c_str());
        ++failures;
      }
    }
  }
  std::printf("%zu sprite rasters in %s\n", done.size(), out.string().c_str());
  return failures ? 1 : 0;
}
