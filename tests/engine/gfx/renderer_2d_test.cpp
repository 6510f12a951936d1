// Sprites, meshes and particles through the real GL renderer, read back from the frame.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "engine/gfx/gl_mesh.h"
#include "engine/gfx/renderer_2d.h"
#include "gfx_test_support.h"

namespace {

using namespace gfxtest;
using sky::gfx::SpriteDraw;
namespace fs = std::filesystem;

// The model matrix keeps its default, so the rectangle lands at the coordinates given, with y
// counted upwards from the bottom of the frame.
SpriteDraw Quad(float x, float y, float w, float h, sky::Color c, int order = 0) {
  SpriteDraw s;
  s.local = {x, y, w, h};
  s.color = c;
  s.sortingOrder = order;
  return s;
}

// Opens a pass on the frame that ReadFrame reads back. The caller draws and must then call EndPass
// before reading.
void Begin(sky::Color background = {0, 0, 0, 1}) {
  auto& r = *Shared().renderer;
  r.BeginPass(nullptr, PixelView());
  r.Clear(background);
}

TEST(Renderer2D, SpritesWithColourMatchGolden) {
  auto& gfx = Shared();
  auto& r = *gfx.renderer;
  Begin({0.05f, 0.05f, 0.12f, 1});
  const auto& star = gfx.svg->Get("star.svg", 48, 48);
  const sky::Color colours[3] = {{1, 0.2f, 0.2f, 1}, {0.2f, 1, 0.3f, 1}, {1, 1, 1, 0.5f}};
  for (int i = 0; i < 3; ++i) {
    SpriteDraw s;
    s.texture = star.get();
    // Elements 12 and 13 are the translation of a column-major matrix. The local rectangle runs
    // from -24 to 24, so the stars are centred on (32, 40), (64, 64) and (96, 88).
    s.model.m[12] = 32.0f + 32.0f * i, s.model.m[13] = 40.0f + 24.0f * i;
    s.local = {-24, -24, 48, 48};
    s.color = colours[i];
    s.sortingOrder = i;
    r.DrawSprite(s);
  }
  // A rotated plain quad through the model matrix.
  SpriteDraw q = Quad(-12, -12, 24, 24, {0.2f, 0.5f, 1, 1}, -1);
  const float a = 0.5f;
  // The first column is (cos, sin) and the second (-sin, cos): a counter-clockwise turn of half a
  // radian with no scaling. The quad is submitted last, but its order of -1 puts it below the
  // stars.
  q.model.m[0] = std::cos(a), q.model.m[1] = std::sin(a), q.model.m[4] = -std::sin(a), q.model.m[5] = std::cos(a);
  q.model.m[12] = 100, q.model.m[13] = 30;
  r.DrawSprite(q);
  r.EndPass();
  const auto pixels = ReadFrame();
  // The first star's body is red (the frame's top row is y = 127, so world y 40 is row 87).
  const Pixel red = At(pixels, 32, 127 - 48);
  EXPECT_GT(red.r, 200);
  EXPECT_LT(red.g, 80);
  // Its grey centre disc is tinted too: half as bright.
  const Pixel centre = At(pixels, 32, 127 - 39);
  EXPECT_NEAR(centre.r, 128, 20);
  EXPECT_LT(centre.g, 50);
  EXPECT_TRUE(MatchesGolden("sprites_colour", pixels));
}

TEST(Renderer2D, HigherSortingOrderDrawsOnTopWhateverTheSubmissionOrder) {
  struct Case {
    int firstOrder, secondOrder;
    bool firstOnTop;
  };
  // Equal orders keep the submission order, so for {0, 0} and {-5, -5} the second quad wins.
  // Negative orders check that the sort is signed.
  const Case cases[] = {{2, 1, true}, {1, 2, false}, {0, 0, false}, {-5, -5, false}, {3, -3, true}};
  auto& r = *Shared().renderer;
  for (const Case& c : cases) {
    Begin();
    r.DrawSprite(Quad(10, 10, 60, 60, {1, 0, 0, 1}, c.firstOrder));
    r.DrawSprite(Quad(40, 40, 60, 60, {0, 1, 0, 1}, c.secondOrder));
    r.EndPass();
    // The quads cover 10 to 70 and 40 to 100 on both axes, so they share 40 to 70, and (55, 55) is
    // the middle of that square.
    const Pixel overlap = At(ReadFrame(), 55, 127 - 55);
    EXPECT_EQ(overlap.r > 128, c.firstOnTop) << c.firstOrder << " vs " << c.secondOrder;
    EXPECT_EQ(overlap.g > 128, !c.firstOnTop) << c.firstOrder << " vs " << c.secondOrder;
  }
}

TEST(Renderer2D, TranslucentColourBlendsOverWhatIsBelow) {
  auto& r = *Shared().renderer;
  Begin({0, 0, 1, 1});
  r.DrawSprite(Quad(0, 0, 128, 128, {1, 0, 0, 0.25f}));
  r.EndPass();
  const Pixel p = At(ReadFrame(), 64, 64);
  // A quarter of red over blue: 0.25 * 255 = 63.75 for red and 0.75 * 255 = 191.25 for blue.
  EXPECT_NEAR(p.r, 64, 2);
  EXPECT_NEAR(p.b, 191, 2);
  // The source alpha has to be added whole: 0.25 + 1 * 0.75 = 1. Weighting it by itself would give
  // 0.0625 + 0.75 = 0.8125, or 207, and leave holes in the frame's alpha.
  EXPECT_EQ(p.a, 255);
}

TEST(Renderer2D, LightColourAndAmbientGradientTintLitSpritesButNotUi) {
  auto& r = *Shared().renderer;
  Begin();
  // Set after Begin, because Begin goes through Shared(), which these tests also call to put the
  // shared renderer's globals back.
  r.SetLightColor({0.5f, 1, 1, 1});
  r.SetAmbient({1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1});
  r.DrawSprite(Quad(0, 0, 64, 128, {1, 1, 1, 1}));
  SpriteDraw ui = Quad(64, 0, 64, 128, {1, 1, 1, 1});
  ui.lit = false;
  r.DrawSprite(ui);
  r.EndPass();
  const auto pixels = ReadFrame();
  const Pixel top = At(pixels, 10, 0), middle = At(pixels, 10, 64), bottom = At(pixels, 10, 127);
  // Row 0 is the top of the frame. Red there is 1 * 0.5 * 255 = 127.5, while the light leaves
  // green and blue at full strength, so the lower two probes stay near 255.
  EXPECT_NEAR(top.r, 127, 3);  // sky red, halved by the light
  EXPECT_LT(top.g, 5);
  EXPECT_GT(middle.g, 245);    // equator green
  EXPECT_LT(middle.r, 5);
  EXPECT_GT(bottom.b, 245);    // ground blue
  EXPECT_LT(bottom.r + bottom.g, 8);
  for (int y : {0, 64, 127}) {
    const Pixel p = At(pixels, 100, y);
    EXPECT_EQ(p.r + p.g + p.b, 3 * 255) << "row " << y;
  }
}

// Sprites that cannot change a pixel are left out, opaque ones are drawn without blending, mostly
// transparent ones only where they show: the picture must be what blending every whole sprite gives, through the same shaders with the "#alpha" line
// taken out (a second renderer reading them from a folder of its own).
TEST(Renderer2D, LeavingOutWhatCannotShowKeepsThePicture) {
  auto& gfx = Shared();
  const fs::path dir = fs::path(::testing::TempDir()) / "always_blended_shaders";
  fs::create_directories(dir);
  for (const char* name : {"sprite", "ui", "copy", "sky", "rim_light"}) {
    std::ifstream in(std::string(SKYLOOP_CONTENT_DIR) + "/shaders/" + name + ".glsl");
    std::ofstream out(dir / (std::string(name) + ".glsl"));
    // A matching line is blanked, not dropped, so the lines after it keep their numbers in shader
    // error messages.
    for (std::string line; std::getline(in, line);) out << (line.rfind("#alpha", 0) == 0 ? "" : line) << '\n';
  }
  // Built on the same device as the shared renderer, so both draw into the frame ReadFrame reads
  // and their pictures can be compared directly.
  sky::gfx::Renderer2D blended(*gfx.device, dir.string());

  // A pattern with every texel opaque, one with a single texel not quite, and the star's edges.
  std::vector<uint8_t> texels(16 * 16 * 4);
  for (size_t i = 0; i < 16 * 16; ++i) {
    texels[i * 4] = static_cast<uint8_t>(i * 7), texels[i * 4 + 1] = static_cast<uint8_t>(255 - i);
    texels[i * 4 + 2] = static_cast<uint8_t>(i * 13 % 256), texels[i * 4 + 3] = 255;
  }
  sky::gfx::GlTexture opaque(16, 16, sky::gfx::TextureFormat::Rgba8, texels.data(), "Opaque");
  // One step below full alpha in a single texel is the nearest miss there is: a test for opacity
  // that samples or rounds would take this texture for an opaque one.
  texels[5 * 4 + 3] = 254;
  // Colour is kept no higher than alpha, as premultiplied texels need. Texel 5 holds 35, 250 and
  // 65, so these limits already hold; they matter if the pattern changes.
  texels[5 * 4] = std::min<uint8_t>(texels[5 * 4], 254);
  texels[5 * 4 + 1] = std::min<uint8_t>(texels[5 * 4 + 1], 254);
  texels[5 * 4 + 2] = std::min<uint8_t>(texels[5 * 4 + 2], 254);
  sky::gfx::GlTexture almost(16, 16, sky::gfx::TextureFormat::Rgba8, texels.data(), "AlmostOpaque");
  // Transparent but for a blob in the upper right and a lone texel low on the left: drawn as a few
  // rectangles around them.
  std::fill(texels.begin(), texels.end(), 0);
  // With whole numbers the circle test passes for offsets up to 2 each way, since 4 + 4 = 8 is
  // below 9. The blob is thus the square x 9 to 13, y 10 to 14: 25 texels, and 26 of 256 with the
  // lone one.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      if ((x - 11) * (x - 11) + (y - 12) * (y - 12) < 9 || (x == 2 && y == 3)) {
        uint8_t* t = texels.data() + (y * 16 + x) * 4;
        t[0] = static_cast<uint8_t>(40 * x % 200), t[1] = 90, t[2] = static_cast<uint8_t>(12 * y), t[3] = 220;
      }
  sky::gfx::GlTexture sparse(16, 16, sky::gfx::TextureFormat::Rgba8, texels.data(), "Sparse");
  // These make sure the textures are classed as the cases below intend. Otherwise both renderers
  // could take the same path and the comparison would pass without testing anything.
  ASSERT_TRUE(opaque.Opaque());
  ASSERT_FALSE(almost.Opaque());
  ASSERT_FALSE(sparse.Content().empty());
  const auto& star = gfx.svg->Get("star.svg", 48, 48);
  sky::Material clear("Clear", "sprite"), rim("Rim", "rim_light"), half("Half", "sprite");
  clear.SetColor("_Color", {1, 1, 1, 0});
  half.SetColor("_Color", {1, 0.5f, 1, 0.5f});
  rim.SetFloat("_RimPower", 1);
  rim.SetFloat("_Rayon", 80);
  // The light sits at the centre of the frame, so with a radius of 80 both copies of the sprite
  // drawn below are within its reach.
  rim.SetVector("_Source", {64, 64, 0, 0});

  struct Case {
    const char* what;
    const sky::Texture* texture;
    sky::Color color;
    const sky::Material* material;
    sky::gfx::Blend blend;
    bool flipped = false;
  };
  const Case cases[] = {
      {"opaque texture and colour", &opaque, {1, 1, 1, 1}, nullptr, sky::gfx::Blend::Alpha},
      {"no texture, opaque colour", nullptr, {0.3f, 0.6f, 0.9f, 1}, nullptr, sky::gfx::Blend::Alpha},
      {"opaque texture, translucent colour", &opaque, {1, 1, 1, 0.6f}, nullptr, sky::gfx::Blend::Alpha},
      {"a texel not quite opaque", &almost, {1, 1, 1, 1}, nullptr, sky::gfx::Blend::Alpha},
      {"transparent colour", &opaque, {1, 1, 1, 0}, nullptr, sky::gfx::Blend::Alpha},
      {"transparent material colour", &opaque, {1, 1, 1, 1}, &clear, sky::gfx::Blend::Alpha},
      {"translucent material colour", &opaque, {1, 1, 1, 1}, &half, sky::gfx::Blend::Alpha},
      {"opaque, added", &opaque, {0.2f, 0.2f, 0.2f, 1}, nullptr, sky::gfx::Blend::Additive},
      {"transparent, added", nullptr, {1, 1, 1, 0}, nullptr, sky::gfx::Blend::Additive},
      {"lit by a light, opaque", &opaque, {1, 1, 1, 1}, &rim, sky::gfx::Blend::Alpha},
      {"star edges, opaque colour", star.get(), {1, 1, 1, 1}, nullptr, sky::gfx::Blend::Alpha},
      {"mostly transparent texture", &sparse, {1, 1, 1, 1}, nullptr, sky::gfx::Blend::Alpha},
      {"mostly transparent texture, flipped", &sparse, {1, 1, 1, 1}, nullptr, sky::gfx::Blend::Alpha, true},
      {"mostly transparent texture, lit by a light", &sparse, {1, 0.5f, 1, 0.8f}, &rim, sky::gfx::Blend::Alpha},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> pictures[2];
    for (int way = 0; way < 2; ++way) {
      sky::gfx::Renderer2D& r = way == 0 ? *gfx.renderer : blended;
      // Each renderer has its own light and ambient, so both get the same values; a difference
      // between the pictures then comes from how the sprites are drawn.
      r.SetAmbient({1, 0.8f, 0.6f, 1}, {0.7f, 0.9f, 1, 1}, {0.5f, 0.5f, 0.8f, 1});
      r.SetLightColor({0.9f, 1, 0.8f, 1});
      r.BeginPass(nullptr, PixelView());
      r.Clear({0.1f, 0.2f, 0.3f, 1});
      // Something translucent below, the case over it and over the edge of the frame, rotated once.
      r.DrawSprite(Quad(0, 0, 128, 70, {0.9f, 0.4f, 0.1f, 0.7f}, 0));
      for (int k = 0; k < 2; ++k) {
        SpriteDraw s = Quad(-20, -20, 40, 40, c.color, 1);
        s.texture = c.texture, s.material = c.material, s.blend = c.blend;
        // Here u runs from 1 down to 0, mirroring the image left to right. The rectangles cut from
        // the content must be mirrored with it.
        if (c.flipped) s.uv = {1, 0, 0, 1};
        s.model.m[12] = k ? 90.0f : 40.0f, s.model.m[13] = k ? 100.0f : 50.0f;
        // 0.8 and 0.6 make a rotation without scaling, as 0.64 + 0.36 = 1. The turned square
        // reaches 20 * (0.8 + 0.6) = 28 from its centre, so its top corner is at y = 100 + 28 =
        // 128, the frame's edge.
        if (k) s.model.m[0] = 0.8f, s.model.m[1] = 0.6f, s.model.m[4] = -0.6f, s.model.m[5] = 0.8f;
        r.DrawSprite(s);
      }
      // Translucent and on top of both copies: it shows whether blending is on again after a
      // sprite that was drawn without it.
      r.DrawSprite(Quad(50, 30, 20, 90, {0.2f, 1, 0.4f, 0.5f}, 2));
      r.EndPass();
      pictures[way] = ReadFrame();
    }
    // A texture drawn as rectangles of its content interpolates its coordinates over smaller
    // triangles: a filtered read may round the other way, by a level.
    int worst = 0;
    for (size_t i = 0; i < pictures[0].size(); ++i) worst = std::max(worst, std::abs(pictures[0][i] - pictures[1][i]));
    const auto* gl = dynamic_cast<const sky::gfx::GlTexture*>(c.texture);
    // The allowance of one level goes to textures drawn as content rectangles. The rest, including
    // the cases with no texture, must match exactly.
    EXPECT_LE(worst, gl && !gl->Content().empty() ? 1 : 0) << c.what;
    EXPECT_LT(MeanDifference(pictures[0], pictures[1]), 0.01) << c.what;
  }
  Shared();  // the shared renderer's globals as every test expects them
}

TEST(Renderer2D, SpritesSharingStateBatchIntoOneDrawCall) {
  auto& gfx = Shared();
  auto& r = *gfx.renderer;
  const auto& star = gfx.svg->Get("star.svg", 8, 8);
  Begin();
  r.ResetDrawCalls();
  for (int i = 0; i < 300; ++i) {
    SpriteDraw s = Quad(static_cast<float>(i % 16) * 8, static_cast<float>(i / 16) * 6, 8, 8, {1, 1, 1, 1});
    s.texture = star.get();
    r.DrawSprite(s);
  }
  r.EndPass();
  // Counted after EndPass: sprites are sorted by order, so drawing cannot be complete until the
  // pass has them all.
  EXPECT_EQ(r.DrawCalls(), 1);

  // Alternating textures cannot share a call; sorting them apart by order lets them batch again.
  for (bool grouped : {false, true}) {
    Begin();
    r.ResetDrawCalls();
    for (int i = 0; i < 40; ++i) {
      // Ungrouped, all 40 share order 0 and overlap, being 8 wide and 3 apart, so they must keep
      // their sequence and the texture changes at every sprite. Grouped, the 20 plain ones come
      // first and the 20 stars after: two calls.
      SpriteDraw s = Quad(static_cast<float>(i) * 3, 10, 8, 8, {1, 1, 1, 1}, grouped ? i % 2 : 0);
      s.texture = i % 2 ? star.get() : nullptr;
      r.DrawSprite(s);
    }
    r.EndPass();
    EXPECT_EQ(r.DrawCalls(), grouped ? 2 : 40);
  }
}

TEST(Renderer2D, ParticlesDrawInOneCallAtTheirPositionsSizesAndColours) {
  auto& r = *Shared().renderer;
  std::vector<sky::gfx::Particle> particles;
  for (int i = 0; i < 8; ++i) {
    sky::gfx::Particle p;
    p.position = {8.0f + 16.0f * i, 64, 0};
    p.size = {6, 6};
    // About 45 degrees. A 6-pixel square turned this way reaches 6 * 1.414 / 2 = 4.2 pixels from
    // its centre, so neighbours 16 apart leave a dark gap between them.
    p.rotation = 0.785f;
    // Red alternates from one particle to the next, so a colour taken once for the whole batch
    // would show up in the checks below.
    p.color = {i % 2 ? 1.0f : 0.0f, 1, 0, 1};
    particles.push_back(p);
  }
  Begin();
  r.ResetDrawCalls();
  sky::gfx::QuadState state;
  state.blend = sky::gfx::Blend::Additive;
  r.DrawParticles(particles, state);
  r.EndPass();
  EXPECT_EQ(r.DrawCalls(), 1);
  const auto pixels = ReadFrame();
  for (int i = 0; i < 8; ++i) {
    const Pixel p = At(pixels, 8 + 16 * i, 127 - 64);
    EXPECT_EQ(p.g, 255) << i;
    EXPECT_EQ(p.r, i % 2 ? 255 : 0) << i;
    EXPECT_EQ(At(pixels, 16 + 16 * i, 127 - 64).g, 0) << "gap after " << i;
  }
}

TEST(Renderer2D, MeshVerticesCanChangeEveryFrame) {
  auto& r = *Shared().renderer;
  sky::gfx::GlMesh mesh;
  std::vector<sky::Vec3> positions = {{0, 0, 0}, {40, 0, 0}, {40, 40, 0}, {0, 40, 0}};
  const std::vector<sky::Vec2> uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  const std::vector<sky::Color> colours(4, sky::Color{1, 0.5f, 0, 1});
  const std::vector<uint16_t> indices = {0, 1, 2, 2, 3, 0};
  mesh.SetVertices(positions, uvs, colours);
  mesh.SetIndices(indices);
  sky::Material material("MeshMat", "sprite");
  material.SetColor("_Color", {1, 1, 1, 1});
  sky::Mat4 model;
  model.m[12] = 10, model.m[13] = 10;
  for (int frame = 0; frame < 3; ++frame) {
    const float dx = 30.0f * frame;
    // Vertices 1 and 2 are the right-hand corners. The x values are computed afresh from dx, not
    // added to the last frame's, so the shift does not pile up.
    for (size_t i = 0; i < positions.size(); ++i) positions[i].x = (i == 1 || i == 2 ? 40.0f : 0.0f) + dx;
    // Replaces the positions alone. The texture coordinates and colours from SetVertices must
    // survive it, which the orange checked below confirms.
    mesh.SetPositions(positions);
    Begin();
    r.DrawMesh(mesh, model, &material, 0);
    r.EndPass();
    const auto pixels = ReadFrame();
    // The model adds 10, so in frame 1 the quad covers x 40 to 80 and the probe is at 60. Column
    // 15 lay inside frame 0's quad, 10 to 50, and is outside every later one.
    const Pixel inside = At(pixels, static_cast<int>(30 + dx), 127 - 30);
    EXPECT_EQ(inside.r, 255) << "frame " << frame;
    EXPECT_NEAR(inside.g, 128, 1) << "frame " << frame;
    if (frame > 0) {
      EXPECT_EQ(At(pixels, 15, 127 - 30).r, 0) << "old position cleared, frame " << frame;
    }
    EXPECT_FLOAT_EQ(mesh.Vertices()[1].x, 40.0f + dx);
  }
}

TEST(Renderer2D, MaterialPropertiesReachTheShaderAndDoNotLeakToOtherMaterials) {
  auto& r = *Shared().renderer;
  sky::Material red("Red", "sprite");
  red.SetColor("_Color", {1, 0, 0, 1});
  sky::Material plain("Plain", "sprite");
  Begin();
  SpriteDraw a = Quad(0, 0, 64, 128, {1, 1, 1, 1});
  a.material = &red;
  SpriteDraw b = Quad(64, 0, 64, 128, {1, 1, 1, 1});
  b.material = &plain;
  // The red material goes first on purpose: a value left behind in the shader would then tint the
  // plain sprite that follows.
  r.DrawSprite(a);
  r.DrawSprite(b);
  r.EndPass();
  const auto pixels = ReadFrame();
  const Pixel left = At(pixels, 20, 64), right = At(pixels, 100, 64);
  EXPECT_EQ(left.r, 255);
  EXPECT_EQ(left.g, 0);
  EXPECT_EQ(right.g, 255) << "the unset _Color falls back to the shader's white, not the last material's red";
}

TEST(Renderer2D, SkyIsAGradientFromGroundColourToSkyTint) {
  auto& r = *Shared().renderer;
  sky::Material sky("Sky", "sky");
  sky.SetColor("_SkyTint", {0.1f, 0.3f, 0.9f, 1});
  sky.SetColor("_GroundColor", {0.9f, 0.5f, 0.1f, 1});
  Begin();
  r.DrawSky(sky);
  r.EndPass();
  const auto pixels = ReadFrame();
  const Pixel top = At(pixels, 64, 0), bottom = At(pixels, 64, 127), middle = At(pixels, 64, 64);
  EXPECT_NEAR(top.r, 0.1 * 255, 3);
  EXPECT_NEAR(top.b, 0.9 * 255, 3);
  EXPECT_NEAR(bottom.r, 0.9 * 255, 3);
  EXPECT_NEAR(bottom.b, 0.1 * 255, 3);
  // Halfway, red is (0.1 + 0.9) / 2 = 0.5 and green (0.3 + 0.5) / 2 = 0.4. A row is worth 0.8 *
  // 255 / 128 = 1.6 levels of red, so the half row between row 64 and the exact middle fits the
  // tolerance.
  EXPECT_NEAR(middle.r, 0.5 * 255, 4);
  EXPECT_NEAR(middle.g, 0.4 * 255, 4);
  for (int y = 1; y < 128; ++y) EXPECT_GE(At(pixels, 64, y).r, At(pixels, 64, y - 1).r) << "monotonic at row " << y;
  EXPECT_TRUE(MatchesGolden("sky_gradient", pixels));
}

}  // namespace
