#pragma once
// `skyloop check` compiles shaders in a process of its own: the GL driver's compiler runs inside the
// process that calls it, and a shader it crashes on, aborts on or never finishes would end the check
// (a statement of 20,000 terms crashed it). Here that costs the shader one problem line: the check
// goes on with a new compiler process for the shaders after it.
//
// The compiler process is skyloop itself (`check --compile-shaders DIR`): it makes an offscreen GL
// context, says "ready MAX_TEXTURE_SIZE" (or "no-gl WHY" and ends), then reads shader names, one a
// line, and answers each with "ok" or "error BYTES" and the loader's message. SKYLOOP_SHADER_COMPILER,
// when set, names a program that stands in for it (called with the content folder alone).

#include <sys/types.h>

#include <chrono>
#include <string>

namespace skyloop {

class ApartShaderCompiler {
public:
  /// How long one shader may take (a software rasteriser under load compiles 64 kB in a few seconds).
  static constexpr int kShaderSeconds = 60;

  explicit ApartShaderCompiler(std::string contentDir) : contentDir_(std::move(contentDir)) {}
  ~ApartShaderCompiler() { Stop(); }
  ApartShaderCompiler(const ApartShaderCompiler&) = delete;
  ApartShaderCompiler& operator=(const ApartShaderCompiler&) = delete;

  /// Starts the compiler process. False, with why, when it could not make a GL context (or could not
  /// be started at all): shaders can then only be read.
  bool Start(std::string* why);
  /// The GPU's largest texture, as the compiler process's context says.
  int MaxTextureSize() const { return maxTextureSize_; }
  /// "" when the shader `name` (of the content's shaders/ folder) compiles and links; the loader's
  /// message otherwise, or what became of the compiler on it.
  std::string Compile(const std::string& name);

private:
  using Clock = std::chrono::steady_clock;
  bool Spawn(std::string* why);
  /// Reads what the compiler has written into buffer_, waiting until `until` at most.
  bool Fill(Clock::time_point until, bool* timedOut);
  void Stop();
  /// The next line from the compiler within `seconds`; false at its end or past the time.
  bool ReadLine(std::string* line, int seconds, bool* timedOut);
  bool ReadBytes(size_t n, std::string* out, int seconds, bool* timedOut);
  /// Ends the compiler (after a crash or a time-out) and says what became of it on the shader.
  std::string Ended(bool timedOut);
  std::string contentDir_;
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;  // its standard input and output
  std::string buffer_;
  int maxTextureSize_ = 0;
};

/// The compiler process's side (`skyloop check --compile-shaders DIR`). Returns the exit status.
int RunShaderCompiler(const std::string& contentDir);

}  // namespace skyloop
