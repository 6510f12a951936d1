/*
 * Draws a warning box with a heading and a wrapped message for kSeconds after Show. Show stores
 * the text and the time, Changed tells the caller that the picture is out of date, and Draw
 * records whether the box was visible, which is what Changed compares against. The wrapped text is
 * cached by width, so the layout is done again just for a new text or another window width.
 */
#include "app/output_notice.h"

#include <algorithm>

namespace skyloop {

namespace {
constexpr sky::Color kFace{0.10f, 0.03f, 0.06f, 0.92f};
constexpr sky::Color kBorder{1.0f, 0.42f, 0.30f, 1.0f};
constexpr sky::Color kText{1.0f, 0.94f, 0.90f, 1.0f};
constexpr int kOrder = 1100;  // above the watch overlay

// `text` broken into lines of at most `width` view units, at spaces where it can, else (a long path)
// after a '/' or anywhere.
std::string Wrap(sky::gfx::TextRenderer& glyphs, sky::gfx::Renderer2D& r2d, const std::string& text,
                 const sky::gfx::TextStyle& style, float width) {
  auto fits = [&](const std::string& s) { return glyphs.Measure(r2d, s, style).x <= width; };
  // `line` collects words that fit together and moves to `out` once the next word would overflow
  // it.
  std::string out, line;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find(' ', i);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(i, end - i);
    i = end + 1;
    std::string tried = line.empty() ? word : line + " " + word;
    if (fits(tried)) {
      line = std::move(tried);
      continue;
    }
    if (!line.empty()) {
      out += line + "\n";
      line.clear();
    }
    // A word wider than the box: cut it, after a '/' when there is one in reach.
    while (!word.empty() && !fits(word)) {
      size_t cut = word.size() - 1;
      while (cut > 1 && !fits(word.substr(0, cut))) --cut;
      // A cut after a '/' is taken if it keeps more than half of what fits: with `cut` at 20, a
      // slash at index 10 is passed over and one at 15 gives a cut of 16.
      const size_t slash = word.rfind('/', cut - 1);
      if (slash != std::string::npos && slash > cut / 2) cut = slash + 1;
      out += word.substr(0, cut) + "\n";
      word.erase(0, cut);
    }
    line = std::move(word);
  }
  out += line;
  return out;
}
}  // namespace

void OutputNotice::Show(std::string text) {
  // No layout width equals -1, since Draw's is at least 1, so this forces a new wrap.
  if (text != text_) wrappedFor_ = -1;
  text_ = std::move(text);
  shownAt_ = std::chrono::steady_clock::now();
  shown_ = true;
}

bool OutputNotice::Visible() const {
  return shown_ && std::chrono::duration<double>(std::chrono::steady_clock::now() - shownAt_).count() < kSeconds;
}

// Asking does not reset the answer: drawnVisible_ moves in Draw alone.
bool OutputNotice::Changed() { return Visible() != drawnVisible_; }

void OutputNotice::Draw(sky::engine::SceneRenderer& renderer) {
  drawnVisible_ = Visible();
  if (!drawnVisible_) return;
  auto& dev = renderer.Device();
  const float w = static_cast<float>(dev.Width()), h = static_cast<float>(dev.Height());
  const float s = h / 1170.0f;
  auto& r2d = renderer.Renderer();
  auto& ui = renderer.Painter();
  auto& glyphs = renderer.Glyphs();
  r2d.BeginPass(nullptr, sky::gfx::Renderer2D::Ortho(0, w, 0, h));
  sky::gfx::TextStyle style;
  style.size = 20 * s;
  style.color = kText;
  style.align = sky::gfx::TextAlign::Left;
  style.verticalAlign = sky::gfx::TextVerticalAlign::Top;
  style.sortingOrder = kOrder + 2;
  const float margin = 24 * s, pad = 18 * s;
  const float textWidth = std::max(1.0f, w - 2 * margin - 2 * pad);
  if (wrappedFor_ != textWidth) {
    wrapped_ = Wrap(glyphs, r2d, text_, style, textWidth);
    wrappedFor_ = textWidth;
  }
  sky::gfx::TextStyle title = style;
  title.flags = sky::gfx::kFontBold;
  title.color = kBorder;
  const char* heading = "SOMETHING COULD NOT BE SAVED";
  const float titleH = glyphs.Measure(r2d, heading, title).y;
  const float textH = glyphs.Measure(r2d, wrapped_, style).y;
  // Unless the window's height limits the box, the message below gets a height of textH. At a
  // window height of 1170, `s` is 1 and the box leaves 24 units at each side.
  const float boxH = std::min(h - 2 * margin, pad + titleH + 8 * s + textH + pad);
  const sky::gfx::Rect box{margin, 150 * s, w - 2 * margin, boxH};
  ui.Box(box, kFace, kBorder, 3 * s, kOrder);
  const float top = box.y + box.height - pad;
  glyphs.Draw(r2d, heading, title, {box.x + pad, top - titleH, textWidth, titleH});
  glyphs.Draw(r2d, wrapped_, style, {box.x + pad, box.y + pad, textWidth, top - titleH - 8 * s - box.y - pad});
  r2d.EndPass();
}

}  // namespace skyloop
