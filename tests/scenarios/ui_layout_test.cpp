// The shipped screens as a hand and an eye meet them at the window's default size (810 pixels tall
// for the 1170 reference pixels): every control big enough to hit, every caption big enough to read,
// the compositions' messages clear of their buttons and in words, not keys.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

constexpr double kScale = 810.0 / 1170.0;  // window pixels per reference pixel at the default size
constexpr double kMinControlPixels = 44;
constexpr double kMinCaptionPixels = 12;

json Scene(const std::string& name) {
  std::ifstream in(std::string(SKYLOOP_CONTENT_DIR) + "/scenes/" + name + ".json");
  return json::parse(in);
}

struct Rect {
  double x0, y0, x1, y1;
  bool Overlaps(const Rect& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};

// A UI component's rectangle in reference pixels, as the engine lays it out on a 540 x 1170 screen.
Rect RectOf(const json& c) {
  const auto v = [&](const char* k, double a, double b) {
    return c.contains(k) ? std::pair{c[k][0].get<double>(), c[k][1].get<double>()} : std::pair{a, b};
  };
  const auto [ax, ay] = v("anchor", 0.5, 0.5);
  const auto [px, py] = v("pivot", 0.5, 0.5);
  const auto [ox, oy] = v("offset", 0, 0);
  const auto [w, h] = v("size", 100, 40);
  const double x = ax * 540 + ox - px * w, y = ay * 1170 + oy - py * h;
  return {x, y, x + w, y + h};
}

struct Element {
  std::string path;
  json component;
};

std::vector<Element> Elements(const json& scene, const std::string& type) {
  std::vector<Element> out;
  std::function<void(const json&, const std::string&)> walk = [&](const json& o, const std::string& parent) {
    const std::string path = parent.empty() ? o["name"].get<std::string>() : parent + "/" + o["name"].get<std::string>();
    for (const json& c : o.value("components", json::array()))
      if (c.value("type", "") == type) out.push_back({path, c});
    for (const json& child : o.value("children", json::array())) walk(child, path);
  };
  for (const json& root : scene["objects"]) walk(root, "");
  return out;
}

const char* const kScreens[] = {"Menu", "FirstCompo", "SecondCompo"};

TEST(UiLayout, EveryControlIsAtLeast44PixelsEachWayAtTheDefaultWindow) {
  for (const char* screen : kScreens) {
    const json scene = Scene(screen);
    for (const char* type : {"Button", "Slider"})
      for (const Element& e : Elements(scene, type)) {
        // A button that calls nothing is a panel's backdrop, not a control.
        if (std::string(type) == "Button" && e.component.value("onClick", json::array()).empty()) continue;
        const Rect r = RectOf(e.component);
        EXPECT_GE(std::min(r.x1 - r.x0, r.y1 - r.y0) * kScale, kMinControlPixels - 0.01) << screen << ": " << e.path;
      }
  }
}

TEST(UiLayout, EveryVisibleCaptionIsAtLeast12PixelsAtTheDefaultWindow) {
  for (const char* screen : kScreens)
    for (const Element& e : Elements(Scene(screen), "Text")) {
      const json& colour = e.component.value("color", json::array({1, 1, 1, 1}));
      if (colour[3].get<double>() == 0) continue;  // an invisible debug line
      EXPECT_GE(e.component.value("fontSize", 24.0) * kScale, kMinCaptionPixels - 0.01) << screen << ": " << e.path;
    }
}

TEST(UiLayout, TheCompositionsMessagesAreWordsClearOfEveryButton) {
  const char* const messages[] = {"UI/AutoPlayText", "KeepMix/KeepMixMessage", "KeepMix/KeepMixCaption"};
  for (const char* screen : {"FirstCompo", "SecondCompo"}) {
    const json scene = Scene(screen);
    std::vector<Element> buttons;
    for (const Element& b : Elements(scene, "Button"))
      if (!b.component.value("onClick", json::array()).empty() && b.path.find("Confirm") == std::string::npos &&
          b.path.find("DarkenScreen") == std::string::npos)
        buttons.push_back(b);  // the buttons on screen while the game plays
    for (const char* path : messages) {
      const auto texts = Elements(scene, "Text");
      const auto it = std::find_if(texts.begin(), texts.end(), [&](const Element& t) { return t.path == path; });
      ASSERT_NE(it, texts.end()) << screen << ": " << path;
      for (const Element& b : buttons)
        EXPECT_FALSE(RectOf(it->component).Overlaps(RectOf(b.component))) << screen << ": " << path << " runs under " << b.path;
    }
    for (const Element& gm : Elements(scene, "GameManager"))
      for (const char* field : {"autoplayActivate", "autoplayDeactivate"}) {
        const std::string text = gm.component.value(field, "");
        EXPECT_FALSE(text.empty()) << screen << " leaves " << field << " at the code's key";
        EXPECT_EQ(text.find('_'), std::string::npos) << screen << ": " << text;
      }
  }
}

}  // namespace
