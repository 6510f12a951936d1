#pragma once
// Application-wide engine settings.

#include <string>

namespace sky::App {
/// Asks the application to quit at the end of the frame.
void Quit();
bool QuitRequested();
/// Screen sleep time-out in seconds; negative: never sleep.
void SetScreenSleepTimeout(int seconds);
int ScreenSleepTimeout();
constexpr int kNeverSleep = -1;
/// The physics engine's automatic simulation switch.
void SetPhysicsStepping(bool on);
bool PhysicsStepping();
/// Pixel size of the screen (the window or the headless frame).
int ScreenWidth();
int ScreenHeight();
/// True when the application has the focus.
bool HasFocus();
/// Local date and time, as the clock on screen shows it.
struct DateTime {
  int year, month, day, hour, minute, second, dayOfWeek;  // dayOfWeek 0 = Sunday
  int nanosecond = 0;                                     // fraction of the second, 0 .. 999999999
};
/// The local date and time (the system's time zone), to the nanosecond where the system has it.
DateTime Now();
/// `t` as text in the user's culture (LC_ALL, LC_TIME or LANG), in its general form: the culture's
/// short date, a space, its long time ("02/14/25 09:05:59" in the C culture, "14/02/2025 09:05:59" in
/// fr_FR). A culture that is not installed falls back to the C culture. Allocates: not for per-frame
/// use.
std::string CultureDateTimeText(const DateTime& t);
}  // namespace sky::App
