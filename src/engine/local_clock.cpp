// The local clock and the culture's date and time text.

#include "engine/local_clock.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>
#include <stdexcept>

namespace sky {
namespace {
std::optional<App::DateTime>& Pinned() {
  static std::optional<App::DateTime> pinned;
  return pinned;
}
}  // namespace

namespace engine {
// While a value is set, Now returns it unchanged, so time moves only when a new one is set; an
// empty optional brings the machine's clock back.
void SetLocalClock(std::optional<App::DateTime> fixed) { Pinned() = fixed; }

// std::tm counts years from 1900 and months from 0: 2024-03-05 becomes 124, 2, 5. Weekday and
// daylight saving stay 0, for the caller to fill where they matter.
std::tm CalendarFields(const App::DateTime& t) {
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  return tm;
}

App::DateTime LocalClockAfter(const App::DateTime& from, double seconds) {
  std::tm tm = CalendarFields(from);
  // Whole seconds and nanoseconds apart, so that a long session does not drift in floating point.
  const double whole = std::floor(seconds);
  // floor keeps the fraction non-negative even for negative seconds. From .9 s, adding 2.25 gives
  // 1150000000 ns, so one second carries over and .15 s remains.
  long long nanos = from.nanosecond + std::llround((seconds - whole) * 1e9);
  // timegm and gmtime_r both treat the fields as UTC, so no daylight saving jump gets in, and the
  // weekday is worked out afresh from the date.
  std::time_t t = timegm(&tm) + static_cast<std::time_t>(whole) + static_cast<std::time_t>(nanos / 1000000000);
  nanos %= 1000000000;
  std::tm out{};
  gmtime_r(&t, &out);
  App::DateTime d{out.tm_year + 1900, out.tm_mon + 1, out.tm_mday, out.tm_hour, out.tm_min, out.tm_sec, out.tm_wday};
  d.nanosecond = static_cast<int>(nanos);
  return d;
}

std::string LocalClockText(const App::DateTime& t) {
  char buf[64];
  // Nine padded digits let the nanoseconds be read back as a plain integer: 42 is written as
  // 000000042.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%09d %d", t.year, t.month, t.day, t.hour, t.minute,
                t.second, t.nanosecond, t.dayOfWeek);
  return buf;
}

bool ParseLocalClockText(const std::string& text, App::DateTime& out) {
  App::DateTime d{};
  char tail = 0;
  // Exactly eight conversions means all fields were read and `tail` found nothing after them.
  // `out` is written only once every check has passed.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d.%9d %1d%c", &d.year, &d.month, &d.day, &d.hour, &d.minute,
                  &d.second, &d.nanosecond, &d.dayOfWeek, &tail) != 8)
    return false;
  if (d.year < 1900 || d.year > 9999 || d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31 || d.hour < 0 ||
      d.hour > 23 || d.minute < 0 || d.minute > 59 || d.second < 0 || d.second > 60 || d.nanosecond < 0 ||
      d.dayOfWeek < 0 || d.dayOfWeek > 6)
    return false;
  out = d;
  return true;
}
}  // namespace engine

namespace App {
DateTime Now() {
  if (Pinned()) return *Pinned();
  std::timespec ts{};
  std::timespec_get(&ts, TIME_UTC);
  std::tm tm{};
  localtime_r(&ts.tv_sec, &tm);
  DateTime d{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_wday};
  d.nanosecond = static_cast<int>(ts.tv_nsec);
  return d;
}

std::string CultureDateTimeText(const DateTime& t) {
  std::tm tm = ::sky::engine::CalendarFields(t);
  // Some cultures print the weekday in their date, and CalendarFields leaves it at 0, which is
  // Sunday.
  tm.tm_wday = t.dayOfWeek;
  tm.tm_isdst = -1;
  std::locale culture = std::locale::classic();
  try {
    culture = std::locale("");  // the user's culture, from the environment at this moment
  } catch (const std::runtime_error&) {
    // Not installed on this machine: the C culture's form stands in.
  }
  std::ostringstream out;
  // Only this stream takes the culture; the program's global locale stays as it is.
  out.imbue(culture);
  out << std::put_time(&tm, "%x %X");
  return out.str();
}
}  // namespace App

}  // namespace sky
