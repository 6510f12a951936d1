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
void SetAutoSimulation(bool on);
bool AutoSimulation();
/// Pixel size of the screen (the window or the headless frame).
int ScreenWidth();
int ScreenHeight();
/// True when the application has the focus.
bool HasFocus();
/// Local date and time, as the clock on screen shows it.
struct DateTime {
  int year, month, day, hour, minute, second, dayOfWeek;  // dayOfWeek 0 = Sunday
};
DateTime Now();
}  // namespace sky::App
