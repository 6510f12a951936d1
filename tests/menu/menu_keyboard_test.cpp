// The menu from the keyboard: Tab and the arrows move the focus through the buttons on screen in
// reading order, an open panel keeps the focus to itself, Enter and Space press the focused button,
// Escape closes an open panel and, with none open, quits.

#include <string>
#include <vector>

#include "engine/keyboard.h"
#include "menu/menu_fixture.h"
#include "platform/app.h"

namespace menutest {
namespace {
using sky::engine::Key;

class MenuKeyboardTest : public MenuTest {
protected:
  void Press(Key k) {
    sky::engine::PressKey(rt(), k);
    Step();
  }
  std::string Focused() {
    sky::Component* c = rt().keyFocus.Get();
    return c ? c->GetObject().Path() : "";
  }
  // The paths the focus passes through, from no focus, on `n` presses of `k`.
  std::vector<std::string> Walk(Key k, int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
      Press(k);
      out.push_back(Focused());
    }
    return out;
  }
};

TEST_F(MenuKeyboardTest, TabAndTheArrowsWalkTheMenuButtonsInReadingOrderAndWrapAround) {
  LoadMenu();
  const std::vector<std::string> order = {"PlayButton", "MixesButton", "OptionButton", "CreditButton", "QuitButton",
                                          "PlayButton"};
  EXPECT_EQ(Walk(Key::Tab, 6), order);
  rt().keyFocus = nullptr;
  EXPECT_EQ(Walk(Key::Down, 6), order);
  // From PLAY, back: round to QUIT and up again.
  const std::vector<std::string> back = {"QuitButton", "CreditButton", "OptionButton", "MixesButton", "PlayButton"};
  EXPECT_EQ(Walk(Key::Up, 5), back);
  EXPECT_EQ(Walk(Key::BackTab, 1), std::vector<std::string>{"QuitButton"});
}

TEST_F(MenuKeyboardTest, EnterOpensTheFocusedPanelWhichKeepsTheFocusUntilEscapeClosesIt) {
  struct Case {
    const char* button;
    const char* panel;
    Key press;
  };
  const Case cases[] = {{"OptionButton", "PanelOption", Key::Enter},
                        {"CreditButton", "PanelCredit", Key::Space},
                        {"MixesButton", "PanelMixes", Key::Enter}};
  LoadMenu();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.panel);
    rt().keyFocus = Obj(c.button)->FindComponent<sky::Button>();
    Press(c.press);
    ASSERT_TRUE(Shown(c.panel));
    // The focus moved into the panel: every stop of a full round lies inside it.
    for (const std::string& at : Walk(Key::Tab, 12)) EXPECT_EQ(at.rfind(c.panel, 0), 0u) << at;
    Press(Key::Escape);
    EXPECT_FALSE(Shown(c.panel));
    EXPECT_FALSE(sky::App::QuitRequested()) << "Escape in a panel only closes the panel";
  }
  Press(Key::Escape);
  EXPECT_TRUE(sky::App::QuitRequested()) << "Escape with no panel open quits, asking nothing";
}

TEST_F(MenuKeyboardTest, TheArrowsStepAFocusedVolumeSlider) {
  LoadMenu();
  menu().OnPushOption();
  Step();
  rt().keyFocus = &VolumeSlider();
  const float before = VolumeSlider().value;
  Press(Key::Left);
  EXPECT_EQ(VolumeSlider().value, before - 1);
  EXPECT_EQ(LitBars(), static_cast<int>(before) - 1);
  Press(Key::Right);
  Press(Key::Right);
  EXPECT_EQ(VolumeSlider().value, before + 1);
  EXPECT_EQ(Focused(), "PanelOption/VolumeSlider") << "stepping keeps the focus on the slider";
}

}  // namespace
}  // namespace menutest
