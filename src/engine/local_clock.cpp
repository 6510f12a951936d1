// The local clock and the culture's date and time text.

#include "engine/local_clock.h"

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
void SetLocalClock(std::optional<App::DateTime> fixed) { Pinned() = fixed; }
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
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  tm.tm_wday = t.dayOfWeek;
  tm.tm_isdst = -1;
  std::locale culture = std::locale::classic();
  try {
    culture = std::locale("");  // the user's culture, from the environment at this moment
  } catch (const std::runtime_error&) {
    // Not installed on this machine: the C culture's form stands in.
  }
  std::ostringstream out;
  out.imbue(culture);
  out << std::put_time(&tm, "%x %X");
  return out.str();
}
}  // namespace App

}  // namespace sky
