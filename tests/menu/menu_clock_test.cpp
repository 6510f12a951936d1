// The menu's clock and retro date: the clock is the local time cut to hours and minutes, the date the
// first six characters of the culture's date-and-time text followed by "19??".

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "common/required_tools.h"
#include "engine/local_clock.h"
#include "menu/menu_fixture.h"

namespace menutest {
namespace {

// Sets an environment variable for the life of the object and puts the old value back.
class ScopedEnv {
public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

private:
  const char* name_;
  std::optional<std::string> old_;
};

sky::App::DateTime At(int hour, int minute, int second, int nanosecond = 0) {
  sky::App::DateTime t{2025, 2, 14, hour, minute, second, 5};
  t.nanosecond = nanosecond;
  return t;
}

struct ClockCase {
  sky::App::DateTime time;
  const char* shown;
};

TEST(MenuClockText, HoursAndMinutesCutNotRounded) {
  const ClockCase cases[] = {
      {At(9, 5, 59), "09:05"},
      {At(9, 5, 59, 999999999), "09:05"},  // a fraction of a second does not round the minute up
      {At(0, 0, 0), "00:00"},
      {At(23, 59, 59, 500000000), "23:59"},
      {At(13, 7, 0, 1), "13:07"},  // 24-hour, leading zeros
  };
  for (const ClockCase& c : cases) {
    std::string out = "previous text that is longer than the clock";
    MenuController::ClockText(c.time, out);
    EXPECT_EQ(out, c.shown) << c.time.hour << ":" << c.time.minute << ":" << c.time.second << "." << c.time.nanosecond;
  }
}

TEST(MenuRetroDate, FirstSixCharactersThenNineteenQuestionMarks) {
  const std::pair<const char*, const char*> cases[] = {
      {"02/14/25 09:05:59", "02/14/19??"},    // C culture
      {"14/02/2025 09:05:59", "14/02/19??"},  // a day-first culture with a four-digit year
      {"14.02.2025 09:05:59", "14.02.19??"},
      {"2025-02-14 09:05:59", "2025-019??"},  // cut by characters, whatever the pattern
      {"\u0661\u0664/\u0660\u0662/\u0662\u0660\u0662\u0665", "\u0661\u0664/\u0660\u0662/19??"},  // two-byte digits
      {"1/2", "1/219??"},  // shorter than six characters: all of it
  };
  for (const auto& [culture, shown] : cases) EXPECT_EQ(MenuController::RetroDate(culture), shown) << culture;
}

TEST_F(MenuTest, ClockShowsThePinnedLocalTimeEveryFrame) {
  sky::engine::SetLocalClock(At(9, 5, 59, 250000000));
  LoadMenu();
  EXPECT_EQ(Label("Clock")->text, "09:05");
  sky::engine::SetLocalClock(At(9, 6, 0));
  Step();
  EXPECT_EQ(Label("Clock")->text, "09:06");
  sky::engine::SetLocalClock(At(21, 30, 1));
  Step();
  EXPECT_EQ(Label("Clock")->text, "21:30");
}

TEST_F(MenuTest, DateInTheCCultureReadsMonthDayThenTheRetroYear) {
  ScopedEnv lc("LC_ALL", "C");
  sky::engine::SetLocalClock(At(9, 5, 59));
  LoadMenu();
  EXPECT_EQ(Label("Date")->text, "02/14/19??");
  // The date is written once, at start; the frames after it leave it alone.
  sky::engine::SetLocalClock(sky::App::DateTime{2031, 11, 30, 9, 5, 59, 0});
  Step(3);
  EXPECT_EQ(Label("Date")->text, "02/14/19??");
}

// The user's culture decides the pattern. fr_FR is compiled into a private folder, so the test needs
// no locale installed on the machine, only glibc's locale sources and localedef.
TEST_F(MenuTest, DateFollowsTheUsersCulture) {
  const std::string dir = content.Root() + "/locales";
  std::filesystem::create_directories(dir);
  const std::string cmd = "localedef -i fr_FR -f UTF-8 " + dir + "/fr_FR.UTF-8 >/dev/null 2>&1";
  SKYTEST_NEEDS_TOOL(std::system(cmd.c_str()) == 0 && std::filesystem::exists(dir + "/fr_FR.UTF-8"),
                     "localedef could not build fr_FR.UTF-8 on this machine (it needs the locales package)");
  ScopedEnv path("LOCPATH", dir);
  ScopedEnv lc("LC_ALL", "fr_FR.UTF-8");
  sky::engine::SetLocalClock(At(9, 5, 59));
  ASSERT_EQ(sky::App::CultureDateTimeText(At(9, 5, 59)).substr(0, 10), "14/02/2025");
  LoadMenu();
  EXPECT_EQ(Label("Date")->text, "14/02/19??");
}

}  // namespace
}  // namespace menutest
