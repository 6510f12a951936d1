#pragma once
// The engine's log. Every line goes to stderr and, with `--log FILE`, to FILE as a JSON line
// {"t": <game clock>, "frame": N, "level": "info"|"warning"|"error", "text": "..."}.

#include <string>
#include <string_view>

namespace sky {

class Object;

enum class LogLevel { Info, Warning, Error };

/// Writes one line. `context`, when given, names the object the line is about (its path is added to
/// the JSON line as "object"). Safe to call from the main thread only; other threads must queue.
void Log(LogLevel level, std::string_view text, const Object* context = nullptr);

inline void LogInfo(std::string_view text, const Object* context = nullptr) { Log(LogLevel::Info, text, context); }
inline void LogWarning(std::string_view text, const Object* context = nullptr) {
  Log(LogLevel::Warning, text, context);
}
inline void LogError(std::string_view text, const Object* context = nullptr) { Log(LogLevel::Error, text, context); }

/// `s` in double quotes, for messages. Built by appending: GCC 12 at -O3 reports a false -Wrestrict
/// overlap for "literal" + std::string temporaries.
inline std::string Quoted(std::string_view s) {
  std::string q;
  q.reserve(s.size() + 2);
  q += '"';
  q += s;
  q += '"';
  return q;
}

}  // namespace sky
