// The MY MIXES panel of the shipped menu: it follows the panels' rules (its button toggles it, a
// release outside its rectangle closes it, not the press that opened it, opening one panel closes
// the others), and its list shows the mix library's mixes newest first, scrolls, watches, renames,
// exports and deletes through the library. The library here is a stand-in for the executable's
// (which keeps files and runs a child process): it holds a list and remembers what it was asked.

#include <string>
#include <vector>

#include "menu/menu_fixture.h"
#include "mixes/mixes_panel.h"
#include "platform/input.h"
#include "platform/mixes.h"

namespace menutest {
namespace {
using Kind = sky::engine::PointerEvent::Kind;

class ListLibrary final : public sky::MixLibrary {
public:
  std::vector<sky::MixInfo> mixes;
  uint64_t version = 1;
  bool canExport = true, returned = false;
  std::string whyNot = "ffmpeg is not installed";
  std::vector<std::string> asked;  // "watch id", "rename id name", "delete id", "video id", "cancel"
  sky::MixExport exportState;

  void NoteVividness(float) override {}
  sky::KeepAnswer Keep(bool) override { return sky::KeepAnswer::Unavailable; }
  sky::KeepState LastKeep(std::string*) override { return sky::KeepState::None; }
  int Limit() const override { return 200; }
  const std::vector<sky::MixInfo>& List() override { return mixes; }
  uint64_t ListVersion() const override { return version; }
  bool Reading() const override { return false; }
  void Refresh() override { asked.push_back("refresh"); }
  std::shared_ptr<sky::Sprite> Thumbnail(std::string_view) override { return nullptr; }
  bool Rename(std::string_view id, std::string_view name) override {
    asked.push_back("rename " + std::string(id) + " " + std::string(name));
    return !name.empty();
  }
  bool Delete(std::string_view id) override {
    asked.push_back("delete " + std::string(id));
    mixes.erase(std::remove_if(mixes.begin(), mixes.end(), [&](const sky::MixInfo& m) { return m.id == id; }),
                mixes.end());
    ++version;
    return true;
  }
  bool Watch(std::string_view id, std::string*) override {
    asked.push_back("watch " + std::string(id));
    return true;
  }
  bool TakeReturnedFromWatch() override { return std::exchange(returned, false); }
  bool CanExport(std::string* why) override {
    if (!canExport && why) *why = whyNot;
    return canExport;
  }
  bool StartExport(std::string_view id) override {
    asked.push_back("video " + std::string(id));
    exportState.phase = sky::MixExport::Phase::Rendering;
    exportState.id = std::string(id);
    return true;
  }
  void CancelExport() override {
    asked.push_back("cancel");
    exportState.phase = sky::MixExport::Phase::Cancelled;
  }
  const sky::MixExport& Export() const override { return exportState; }

  void Fill(int n) {
    mixes.clear();
    for (int i = 0; i < n; ++i) {
      sky::MixInfo m;
      m.id = "mix" + std::to_string(i);
      m.name = "Mix " + std::to_string(i);
      m.kept = "2025-02-14 21:0" + std::to_string(i % 10);
      m.seconds = 60 + i;
      m.compositions = {"FirstCompo"};
      mixes.push_back(m);
    }
    ++version;
  }
  bool Asked(const std::string& what) const { return std::find(asked.begin(), asked.end(), what) != asked.end(); }
};

class MixesPanelTest : public MenuTest {
protected:
  void SetUp() override {
    mixes = &library;
    MenuTest::SetUp();
  }
  MixesPanel& panel() { return *Obj("PanelMixes")->FindComponent<MixesPanel>(); }
  std::string Text(const std::string& path) const {
    const sky::Text* t = Label(path);
    return t ? t->text : "<no label>";
  }
  /// A press at `from`, a drag by `dy` screen pixels over a few frames, and a release.
  void Drag(sky::Vec2 from, float dy) {
    rt().QueuePointer({Kind::Move, from});
    rt().QueuePointer({Kind::Press, from});
    Step();
    for (int i = 1; i <= 4; ++i) {
      rt().QueuePointer({Kind::Move, {from.x, from.y + dy * static_cast<float>(i) / 4}});
      Step();
    }
    rt().QueuePointer({Kind::Release, {from.x, from.y + dy}});
    Step();
  }
  ListLibrary library;
};

TEST_F(MixesPanelTest, ItsButtonTogglesItAndItFollowsThePanelsRules) {
  LoadMenu();
  ASSERT_TRUE(Obj("MixesButton"));
  // The press that opens it is not a tap outside, though the button lies outside it.
  ASSERT_TRUE(menu().IsOutsideOf(Obj("PanelMixes"), Centre("MixesButton")));
  Click("MixesButton");
  EXPECT_TRUE(Shown("PanelMixes"));
  EXPECT_TRUE(library.Asked("refresh")) << "opening it reads the folder again";
  // A release inside it keeps it; a release outside its rectangle closes every panel.
  const sky::Vec4 r = Rect("PanelMixes");
  ReleaseAt({r.x + 3, r.y + 3});
  EXPECT_TRUE(Shown("PanelMixes"));
  ReleaseAt({r.x + 3, r.y - 3}, /*touch=*/true);
  EXPECT_FALSE(Shown("PanelMixes"));

  // Opening one panel closes the others, in every order.
  struct Press {
    const char* button;
    bool options, credits, mixes;
  };
  const Press presses[] = {
      {"MixesButton", false, false, true}, {"MixesButton", false, false, false},
      {"MixesButton", false, false, true}, {"OptionButton", true, false, false},
      {"MixesButton", false, false, true}, {"CreditButton", false, true, false},
      {"MixesButton", false, false, true}, {"PanelMixes/CloseButton", false, false, false},
  };
  for (const Press& p : presses) {
    Click(p.button);
    EXPECT_EQ(Shown("PanelOption"), p.options) << p.button;
    EXPECT_EQ(Shown("PanelCredit"), p.credits) << p.button;
    EXPECT_EQ(Shown("PanelMixes"), p.mixes) << p.button;
  }
  // It sounds and underlines like the other buttons.
  int clicks = 0;
  for (const std::string& e : Posts()) clicks += e == "Play_Click";
  EXPECT_EQ(clicks, 9);
  MoveTo(Centre("MixesButton"));
  EXPECT_EQ(Style(Label("MixesButton/Label")), kUnderline);
}

TEST_F(MixesPanelTest, AnEmptyListSaysHowToKeepAMix) {
  LoadMenu();
  Click("MixesButton");
  EXPECT_TRUE(Shown("PanelMixes/Empty"));
  EXPECT_NE(Text("PanelMixes/Empty").find("KEEP"), std::string::npos) << Text("PanelMixes/Empty");
  EXPECT_FALSE(Shown("PanelMixes/Row0"));
  library.Fill(2);
  Step();
  EXPECT_FALSE(Shown("PanelMixes/Empty"));
  EXPECT_TRUE(Shown("PanelMixes/Row1"));
  EXPECT_FALSE(Shown("PanelMixes/Row2"));
}

TEST_F(MixesPanelTest, RowsShowTheListInItsOrderAndSayWhyAMixCannotBeWatched) {
  library.Fill(3);
  library.mixes[2].name = "A very long name for a mix that was kept on a long night";
  library.mixes[1].playable = false;
  library.mixes[1].problem = "the replay was recorded with other content (fnv1a64:1; the content in x is fnv1a64:2)";
  LoadMenu();
  Click("MixesButton");
  EXPECT_EQ(Text("PanelMixes/Row0/Hit/Name"), "Mix 0");
  EXPECT_EQ(Text("PanelMixes/Row0/Hit/Info"), "1:00   \u00b7   2025-02-14 21:00");
  EXPECT_EQ(Text("PanelMixes/Row0/Hit/Route"), "NIGHT CITY") << "the composition's title, not its scene";
  EXPECT_EQ(Text("PanelMixes/Row2/Hit/Name"), "A very long name for a mix \u2026") << "cut to its row, and says so";
  EXPECT_EQ(Text("PanelMixes/Row1/Hit/Route"), "the replay was recorded with other content");
  EXPECT_FALSE(Obj("PanelMixes/Row1/Hit")->FindComponent<sky::Button>()->interactable);
  EXPECT_FALSE(Obj("PanelMixes/Row1/VideoButton")->FindComponent<sky::Button>()->interactable);
  // Its picture is the refusal's, not a broken thumbnail.
  EXPECT_EQ(Obj("PanelMixes/Row1/Hit/Thumb")->FindComponent<sky::Image>()->sprite->name, "thumbRefused");
  EXPECT_EQ(Obj("PanelMixes/Row0/Hit/Thumb")->FindComponent<sky::Image>()->sprite->name, "thumbNone");
  // A tap on a row watches its mix; the refused one is not asked for.
  Click("PanelMixes/Row2/Hit");
  EXPECT_TRUE(library.Asked("watch mix2"));
  Click("PanelMixes/Row1/Hit");
  EXPECT_FALSE(library.Asked("watch mix1"));
}

TEST_F(MixesPanelTest, ADragScrollsTheListAndIsNotATap) {
  library.Fill(12);
  LoadMenu();
  Click("MixesButton");
  const float rowPixels = panel().rowHeight / (1170.0f / static_cast<float>(sky::App::ScreenHeight()));
  // Dragging up by two and a half rows shows the mixes further down.
  Drag(Centre("PanelMixes/Row1/Hit"), 2.5f * rowPixels);
  EXPECT_NEAR(panel().Scroll(), 2.5f * panel().rowHeight, 1.0f);
  EXPECT_EQ(panel().IndexOfSlot(0), 2);
  EXPECT_EQ(Text("PanelMixes/Row0/Hit/Name"), "Mix 2");
  EXPECT_TRUE(std::none_of(library.asked.begin(), library.asked.end(), [](const std::string& a) {
    return a.rfind("watch", 0) == 0;
  })) << "the release that ends a drag watches nothing";
  EXPECT_TRUE(Shown("PanelMixes")) << "a drag that ends above the panel is not a tap outside it";
  // It stops at the ends.
  Drag(Centre("PanelMixes/Row1/Hit"), 40 * rowPixels);
  const float view = Obj("PanelMixes/Viewport")->FindComponent<sky::UiElement>()->size.y;
  EXPECT_NEAR(panel().Scroll(), 12 * panel().rowHeight - view, 1.0f);
  Drag(Centre("PanelMixes/Row1/Hit"), -80 * rowPixels);
  EXPECT_EQ(panel().Scroll(), 0);
  // The wheel scrolls too.
  rt().QueueScroll(-2);
  Step();
  EXPECT_GT(panel().Scroll(), 0);
  // A tap after all that is a tap; a row scrolled under the title takes none.
  Click("PanelMixes/Row1/Hit");
  EXPECT_EQ(library.asked.back(), "watch mix" + std::to_string(panel().IndexOfSlot(1)));
  Click("PanelMixes/Row0/Hit");
  EXPECT_EQ(library.asked.back(), "watch mix" + std::to_string(panel().IndexOfSlot(1)));
}

TEST_F(MixesPanelTest, DeletingAsksFirst) {
  library.Fill(2);
  LoadMenu();
  Click("MixesButton");
  Click("PanelMixes/Row0/DeleteButton");
  EXPECT_TRUE(Shown("PanelMixes/ConfirmDelete"));
  EXPECT_NE(Text("PanelMixes/ConfirmDelete/Text").find("Mix 0"), std::string::npos);
  Click("PanelMixes/ConfirmDelete/NoButton");
  EXPECT_FALSE(Shown("PanelMixes/ConfirmDelete"));
  EXPECT_FALSE(library.Asked("delete mix0"));
  Click("PanelMixes/Row1/DeleteButton");
  Click("PanelMixes/ConfirmDelete/YesButton");
  EXPECT_TRUE(library.Asked("delete mix1"));
  EXPECT_FALSE(Shown("PanelMixes/Row1"));
  EXPECT_TRUE(Shown("PanelMixes")) << "a press inside the panel is not a tap outside";
}

TEST_F(MixesPanelTest, RenamingTakesTypedTextAndEnter) {
  library.Fill(1);
  LoadMenu();
  Click("MixesButton");
  Click("PanelMixes/Row0/RenameButton");
  EXPECT_TRUE(Shown("PanelMixes/Rename"));
  EXPECT_TRUE(sky::Input::TextEntry()) << "the window gives typed keys to the field";
  // The old name starts selected: what is typed replaces it.
  EXPECT_EQ(Text("PanelMixes/Rename/FieldText").substr(0, 5), "Mix 0");
  EXPECT_EQ(Text("PanelMixes/Rename/Hint"), "TYPE TO REPLACE IT, THEN ENTER");
  // Backspace takes whole characters, accented ones too.
  rt().QueueText("Night \u00e9t\u00e9\u00e9\b");
  Step();
  EXPECT_EQ(Text("PanelMixes/Rename/FieldText").substr(0, 11), "Night \u00e9t\u00e9");
  EXPECT_EQ(Text("PanelMixes/Rename/Hint"), "9 OF 48 LETTERS, THEN ENTER");
  rt().QueueText("\n");
  Step();
  EXPECT_TRUE(library.Asked("rename mix0 Night \u00e9t\u00e9")) << library.asked.back();
  EXPECT_FALSE(Shown("PanelMixes/Rename"));
  EXPECT_FALSE(sky::Input::TextEntry());
  // Escape leaves the name as it was.
  const auto renames = [&] {
    return std::count_if(library.asked.begin(), library.asked.end(),
                         [](const std::string& a) { return a.rfind("rename", 0) == 0; });
  };
  const auto before = renames();
  Click("PanelMixes/Row0/RenameButton");
  rt().QueueText("xyz\x1b");
  Step();
  EXPECT_FALSE(Shown("PanelMixes/Rename"));
  EXPECT_EQ(renames(), before);
}

TEST_F(MixesPanelTest, TheNameFieldClearsOnBackspaceScrollsToTheTypingAndStopsAtItsLimit) {
  library.Fill(1);
  LoadMenu();
  Click("MixesButton");
  Click("PanelMixes/Row0/RenameButton");
  rt().QueueText("\b");  // the selected old name goes at once
  Step();
  EXPECT_EQ(Text("PanelMixes/Rename/Hint"), "0 OF 48 LETTERS, THEN ENTER");
  // Longer than the field: it shows the end, where the typing is.
  std::string typed;
  for (int i = 0; i < 60; ++i) typed += static_cast<char>('a' + i % 26);
  rt().QueueText(typed);
  Step();
  const std::string field = Text("PanelMixes/Rename/FieldText");
  EXPECT_EQ(field.rfind("\u2026", 0), 0u) << field;
  const std::string kept = typed.substr(0, 48);
  EXPECT_NE(field.find(kept.substr(48 - 20)), std::string::npos) << field;
  EXPECT_EQ(Text("PanelMixes/Rename/Hint"), "48 OF 48 LETTERS (FULL), THEN ENTER");
  rt().QueueText("\n");
  Step();
  EXPECT_TRUE(library.Asked("rename mix0 " + kept)) << library.asked.back();
}

// Why no video can be made: on the buttons, and on the panel's line where no video ever can be.
TEST_F(MixesPanelTest, TheVideoButtonsAndLineSayWhyThereIsNoVideo) {
  struct Case {
    const char* why;
    const char* label;
    const char* status;
  };
  const Case cases[] = {
      {"ffmpeg is not installed", "NO FFMPEG", "VIDEOS NEED FFMPEG: apt install ffmpeg"},
      {"there is no videos folder", "NO VIDEO", ""},
      {"videos are made by the desktop program, not in the browser", "NO VIDEO",
       "NO VIDEO: videos are made by the desktop program, not in the browser"},
  };
  library.Fill(1);
  library.canExport = false;
  LoadMenu();
  Click("MixesButton");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    library.whyNot = c.why;
    library.canExport = true;  // the line and the buttons follow a change of reason
    Step();
    EXPECT_EQ(Text("PanelMixes/Row0/VideoButton/Label"), "VIDEO");
    library.canExport = false;
    Step();
    EXPECT_EQ(Text("PanelMixes/Row0/VideoButton/Label"), c.label);
    EXPECT_FALSE(Obj("PanelMixes/Row0/VideoButton")->FindComponent<sky::Button>()->interactable);
    EXPECT_EQ(Text("PanelMixes/Status"), c.status);
  }
}

TEST_F(MixesPanelTest, TheVideoButtonSaysWhenFfmpegIsMissingAndShowsTheProgress) {
  library.Fill(2);
  library.canExport = false;
  LoadMenu();
  Click("MixesButton");
  EXPECT_EQ(Text("PanelMixes/Row0/VideoButton/Label"), "NO FFMPEG");
  EXPECT_EQ(Text("PanelMixes/Status"), "VIDEOS NEED FFMPEG: apt install ffmpeg") << "what to install";
  EXPECT_FALSE(Obj("PanelMixes/Row0/VideoButton")->FindComponent<sky::Button>()->interactable);
  Click("PanelMixes/Row0/VideoButton");
  EXPECT_FALSE(library.Asked("video mix0"));

  library.canExport = true;
  Step();
  EXPECT_EQ(Text("PanelMixes/Row0/VideoButton/Label"), "VIDEO");
  Click("PanelMixes/Row1/VideoButton");
  EXPECT_TRUE(library.Asked("video mix1"));
  library.exportState.progress = 0.42f;
  Step();
  EXPECT_EQ(Text("PanelMixes/Row1/VideoButton/Label"), "42%");
  EXPECT_FALSE(Obj("PanelMixes/Row0/VideoButton")->FindComponent<sky::Button>()->interactable) << "one at a time";
  EXPECT_TRUE(Shown("PanelMixes/CancelButton"));
  EXPECT_TRUE(Shown("PanelMixes/ProgressTrack"));
  EXPECT_NE(Text("PanelMixes/Status").find("42%"), std::string::npos) << Text("PanelMixes/Status");
  Click("PanelMixes/CancelButton");
  EXPECT_TRUE(library.Asked("cancel"));
  EXPECT_FALSE(Shown("PanelMixes/CancelButton"));
  EXPECT_EQ(Text("PanelMixes/Status"), "THE VIDEO WAS CANCELLED");
}

TEST_F(MixesPanelTest, TheMenuAWatchComesBackToShowsTheList) {
  library.Fill(1);
  library.returned = true;
  LoadMenu();
  EXPECT_TRUE(Shown("PanelMixes"));
  EXPECT_FALSE(Shown("PanelOption"));
}

}  // namespace
}  // namespace menutest
