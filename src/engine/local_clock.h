#pragma once
// The local clock behind `sky::App::Now`. Tests and repeatable runs can pin it to a fixed date and
// time; otherwise it reads the system clock in the system's time zone.

#include <optional>

#include "platform/app.h"

namespace sky::engine {

/// Makes `App::Now` return `fixed` until cleared with `std::nullopt`. Main thread only.
void SetLocalClock(std::optional<App::DateTime> fixed);

}  // namespace sky::engine
