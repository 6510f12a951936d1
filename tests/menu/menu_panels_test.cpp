// The options and credits panels: their buttons toggle them (never both shown), a release or a touch
// end outside the options panel's rectangle closes both, and the press on a panel button is not also
// taken as a tap outside.

#include "menu/menu_fixture.h"

namespace menutest {
namespace {

enum class Open { Options, Credits };
void PrintTo(Open o, std::ostream* os) { *os << (o == Open::Options ? "options" : "credits"); }

struct OutsideCase {
  const char* name;
  float fx, fy;  // position as a share of the options panel's rectangle (0..1 inside)
  float dx, dy;  // and a few pixels beyond it
  bool closes;
};

class MenuOutsideTest : public MenuTest, public ::testing::WithParamInterface<Open> {};

TEST_P(MenuOutsideTest, AReleaseClosesBothPanelsOnlyOutsideTheOptionsRectangle) {
  const OutsideCase cases[] = {
      {"centre", 0.5f, 0.5f, 0, 0, false},
      {"inside the bottom-left corner", 0, 0, 2, 2, false},
      {"inside the top-right corner", 1, 1, -2, -2, false},
      {"left of it", 0, 0.5f, -3, 0, true},
      {"right of it", 1, 0.5f, 3, 0, true},
      {"above it", 0.5f, 1, 0, 3, true},
      {"below it", 0.5f, 0, 0, -3, true},
  };
  LoadMenu();
  const sky::Vec4 r = Rect("PanelOption");
  for (const OutsideCase& c : cases) {
    for (bool touch : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (touch ? ", touch" : ", mouse"));
      if (GetParam() == Open::Options)
        menu().OnPushOption();
      else
        menu().OnPushCredit();
      Step();  // the frame of the button's press: nothing closes
      ASSERT_TRUE(Shown(GetParam() == Open::Options ? "PanelOption" : "PanelCredit"));
      ReleaseAt({r.x + c.fx * r.z + c.dx, r.y + c.fy * r.w + c.dy}, touch);
      EXPECT_EQ(Shown("PanelOption"), !c.closes && GetParam() == Open::Options);
      EXPECT_EQ(Shown("PanelCredit"), !c.closes && GetParam() == Open::Credits);
      // Back to no panel for the next case.
      Obj("PanelOption")->SetActive(false);
      Obj("PanelCredit")->SetActive(false);
      Step();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(WhicheverPanelIsOpen, MenuOutsideTest, ::testing::Values(Open::Options, Open::Credits),
                         [](const auto& info) { return info.param == Open::Options ? "Options" : "Credits"; });

TEST_F(MenuTest, TheRectangleIsTheOptionsPanelCentredOnTheReferenceScreen) {
  LoadMenu();
  const sky::Vec4 r = Rect("PanelOption");
  // The shipped panel is centred, so the test's rectangle and the panel the player sees coincide.
  EXPECT_NEAR(r.x + r.z / 2, 270, 0.01);
  EXPECT_NEAR(r.y + r.w / 2, 585, 0.01);
  MenuController& m = menu();
  EXPECT_FLOAT_EQ(m.widthScreenRatio, 1920.0f / 540.0f);
  EXPECT_FLOAT_EQ(m.heightScreenRatio, 1080.0f / 1170.0f);
  EXPECT_FALSE(m.IsOutside({r.x + 1, r.y + 1}));
  EXPECT_TRUE(m.IsOutside({r.x - 1, r.y + 1}));
  EXPECT_TRUE(m.IsOutside({r.x + 1, r.y + r.w + 1}));
}

TEST_F(MenuTest, TheReleaseOnTheOptionsButtonDoesNotCloseThePanelItOpens) {
  LoadMenu();
  // The options button lies outside the panel's rectangle: only the press flag keeps the panel open.
  ASSERT_TRUE(menu().IsOutside(Centre("OptionButton")));
  Click("OptionButton");
  EXPECT_TRUE(Shown("PanelOption"));
  EXPECT_FALSE(menu().isOptionPush) << "the flag lives for one frame";
  Click("CreditButton");
  EXPECT_TRUE(Shown("PanelCredit"));
  EXPECT_FALSE(Shown("PanelOption"));
  // The next release outside, with no button under it, closes the panel.
  ReleaseAt({5, 585});
  EXPECT_FALSE(Shown("PanelCredit"));
  EXPECT_FALSE(Shown("PanelOption"));
}

TEST_F(MenuTest, ThePanelButtonsNeverLeaveBothPanelsShown) {
  LoadMenu();
  struct Press {
    const char* button;
    bool options, credits;  // shown after the press
  };
  const Press presses[] = {
      {"OptionButton", true, false},  {"CreditButton", false, true}, {"OptionButton", true, false},
      {"OptionButton", false, false}, {"CreditButton", false, true}, {"CreditButton", false, false},
  };
  for (const Press& p : presses) {
    Click(p.button);
    EXPECT_EQ(Shown("PanelOption"), p.options) << p.button;
    EXPECT_EQ(Shown("PanelCredit"), p.credits) << p.button;
  }
  // Each press played the click.
  int clicks = 0;
  for (const std::string& e : Posts()) clicks += e == "Play_Click";
  EXPECT_EQ(clicks, 6);
}

TEST_F(MenuTest, AReleaseWithNoPanelOpenDoesNothingAndTheFlagClearsAllTheSame) {
  LoadMenu();
  menu().isOptionPush = true;
  ReleaseAt({5, 585});
  EXPECT_FALSE(menu().isOptionPush);
  EXPECT_FALSE(Shown("PanelOption"));
  EXPECT_FALSE(Shown("PanelCredit"));
  // While the flag is set, a release outside an open panel is not taken as a tap outside.
  menu().OnPushOption();
  Step();
  menu().isOptionPush = true;
  ReleaseAt({5, 585});
  EXPECT_TRUE(Shown("PanelOption"));
  ReleaseAt({5, 585});
  EXPECT_FALSE(Shown("PanelOption"));
}

TEST_F(MenuTest, TheCloseButtonAndTheButtonsInsideThePanelKeepItsState) {
  LoadMenu();
  Click("OptionButton");
  Click("PanelOption/KeepPlayingButton");
  EXPECT_TRUE(Shown("PanelOption")) << "a press inside the panel is not a tap outside";
  Click("PanelOption/CloseButton");
  EXPECT_FALSE(Shown("PanelOption"));
}

TEST_F(MenuTest, LabelsUnderlineUnderThePointer) {
  LoadMenu();
  sky::Text* play = Label("PlayButton/Label");
  play->fontStyle.bits = kBold;
  MoveTo(Centre("PlayButton"));
  EXPECT_EQ(Style(play), kUnderline) << "entering replaces the whole style by underline";
  MoveTo(Centre("OptionButton"));
  EXPECT_EQ(Style(play), 0u) << "leaving clears the underline and does not bring bold back";
  EXPECT_EQ(Style(Label("OptionButton/Label")), kUnderline);
  play->fontStyle.bits = kBold | kUnderline;
  MoveTo({5, 585});
  EXPECT_EQ(Style(Label("OptionButton/Label")), 0u);
  EXPECT_EQ(Style(play), kBold | kUnderline) << "only the button the pointer left changes";
}

}  // namespace
}  // namespace menutest
