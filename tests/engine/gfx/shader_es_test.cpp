// The browser build's shader sources: uniform initialisers, which GLSL ES 3.00 refuses, are taken
// out of the text (line numbers kept, for the driver's messages) and kept as values to set after the
// program links.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/gfx/shader_es.h"

namespace {

using sky::gfx::TakeUniformInitialisers;
using sky::gfx::UniformInitialiser;

TEST(ShaderEs, UniformInitialisersBecomeValues) {
  struct Case {
    const char* source;
    const char* text;  // the source as ES gets it
    bool integer;
    std::vector<float> values;  // empty: nothing to set
  };
  const Case cases[] = {
      {"uniform float _Period = 0.25;", "uniform float _Period;", false, {0.25f}},
      {"uniform vec4 _Color = vec4(1.0);", "uniform vec4 _Color;", false, {1, 1, 1, 1}},
      {"uniform vec3 _Tint = vec3(0.5, -1.0, 2e-1);", "uniform vec3 _Tint;", false, {0.5f, -1, 0.2f}},
      {"uniform vec2 _Speed=vec2(1.,2.);", "uniform vec2 _Speed;", false, {1, 2}},
      {"uniform highp float _Big = 3.0;", "uniform float _Big;", false, {3}},
      {"uniform int _Mode = 2;", "uniform int _Mode;", true, {2}},
      {"uniform bool _On = true;", "uniform bool _On;", true, {1}},
      {"uniform sampler2D _MainTex;", "uniform sampler2D _MainTex;", false, {}},
      {"uniform vec4 _A; uniform float _B = 2.0;", "uniform vec4 _A; uniform float _B;", false, {2}},
      {"uniform float\n  _Soft =\n 0.5;", "uniform float _Soft;\n\n", false, {0.5f}},
      {"uniform vec4 _Wrong = vec4(1.0, 2.0);", "uniform vec4 _Wrong;", false, {}},  // ill-formed: not set
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    std::vector<UniformInitialiser> found;
    EXPECT_EQ(TakeUniformInitialisers(c.source, found), c.text);
    if (c.values.empty()) {
      EXPECT_TRUE(found.empty());
      continue;
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].integer, c.integer);
    ASSERT_EQ(found[0].values.size(), c.values.size());
    for (size_t i = 0; i < c.values.size(); ++i) EXPECT_FLOAT_EQ(found[0].values[i], c.values[i]);
  }
}

// Every content shader: after the initialisers are taken out none is left, and the lines stay where
// they were.
TEST(ShaderEs, ContentShadersKeepTheirLines) {
  const std::filesystem::path dir = std::filesystem::path(SKYLOOP_CONTENT_DIR) / "shaders";
  ASSERT_TRUE(std::filesystem::is_directory(dir));
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".glsl") continue;
    SCOPED_TRACE(entry.path().string());
    std::ifstream in(entry.path());
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    std::vector<UniformInitialiser> found;
    const std::string es = TakeUniformInitialisers(text, found);
    EXPECT_EQ(std::count(es.begin(), es.end(), '\n'), std::count(text.begin(), text.end(), '\n'));
    std::istringstream lines(es);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("uniform", 0) != 0) continue;
      EXPECT_EQ(line.find('='), std::string::npos) << line;
    }
  }
}

}  // namespace
