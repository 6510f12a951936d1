#pragma once
// The local clock behind `sky::App::Now`. Tests and repeatable runs can pin it to a fixed date and
// time; otherwise it reads the system clock in the system's time zone.

#include <ctime>
#include <optional>
#include <string>

#include "platform/app.h"

namespace sky::engine {

/// Makes `App::Now` return `fixed` until cleared with `std::nullopt`. Main thread only.
void SetLocalClock(std::optional<App::DateTime> fixed);

/// The local date and time `seconds` after `from`, counted on the calendar alone (no time zone is
/// consulted, so a replay shows what the session showed wherever it is played).
App::DateTime LocalClockAfter(const App::DateTime& from, double seconds);
/// The date and time of `t` as the C library's broken-down fields (year from 1900, month from 0; no
/// weekday, no daylight-saving flag).
std::tm CalendarFields(const App::DateTime& t);
/// "2025-02-14 21:05:59.250000000 5" (the last number the day of the week, 0 = Sunday), and back.
/// Parsing refuses anything else, and dates and times out of their ranges.
std::string LocalClockText(const App::DateTime& t);
bool ParseLocalClockText(const std::string& text, App::DateTime& out);

}  // namespace sky::engine
