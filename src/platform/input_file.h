#pragma once
// Reading files that come from outside the program (scenes, banks, samples, sprites, shaders, input
// scripts, settings, replays): only regular files, opened so that a FIFO or a device cannot block the
// reader, bounded in size; and a bound on how deeply JSON text nests before any parser recurses into
// it. POSIX only. Each function says what is wrong in a short phrase that the caller prefixes with the
// path ("content/sprites/a.svg: is a FIFO, not a regular file").

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace sky {

/// Deepest nesting of arrays and objects in any JSON file the program reads. The shipped scenes
/// nest 16 deep (5 levels of objects); a scene's object tree cannot nest deeper than about half this.
inline constexpr int kMaxJsonDepth = 128;

/// Opens `path` for reading if it is a regular file. Never blocks: the file is opened with
/// O_NONBLOCK (a FIFO with no writer would otherwise wait forever), checked with fstat, and the flag
/// is cleared again. Returns the descriptor, or -1 with `error` set ("no such file", "is a folder,
/// not a file", "is a FIFO, not a regular file", ...). `size`, when given, receives the file's size.
inline int OpenInputFile(const std::string& path, std::string& error, int64_t* size = nullptr) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    error = errno == ENOENT ? "no such file" : std::string("cannot open: ") + std::strerror(errno);
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const mode_t m = st.st_mode;
    error = S_ISDIR(m) ? "is a folder, not a file"
            : S_ISFIFO(m) ? "is a FIFO, not a regular file"
            : S_ISCHR(m) || S_ISBLK(m) ? "is a device, not a regular file"
            : S_ISSOCK(m) ? "is a socket, not a regular file"
                          : "is not a regular file";
    ::close(fd);
    return -1;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  if (size) *size = static_cast<int64_t>(st.st_size);
  return fd;
}

/// Reads the whole of `path` into `out` through OpenInputFile. Refuses a file larger than `maxBytes`
/// before reading it. False with `error` set otherwise.
inline bool ReadInputFile(const std::string& path, size_t maxBytes, std::string& out, std::string& error) {
  int64_t size = 0;
  const int fd = OpenInputFile(path, error, &size);
  if (fd < 0) return false;
  if (size < 0 || static_cast<uint64_t>(size) > maxBytes) {
    ::close(fd);
    error = "is " + std::to_string(size) + " bytes, more than the " + std::to_string(maxBytes) + " bytes allowed";
    return false;
  }
  out.assign(static_cast<size_t>(size), '\0');
  size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::string("cannot be read: ") + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;  // the file shrank while it was read
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  out.resize(got);
  return true;
}

/// Scans JSON text for arrays and objects nested deeper than `maxDepth`, skipping strings. Says
/// nothing about whether the text is valid JSON otherwise (the parser does that). False with `error`
/// set to "line L, column C: arrays and objects nest deeper than N levels".
inline bool CheckJsonNesting(std::string_view text, int maxDepth, std::string& error) {
  int depth = 0;
  bool inString = false, escaped = false;
  size_t line = 1, lineStart = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
      lineStart = i + 1;
    }
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxDepth) {
        error = "line " + std::to_string(line) + ", column " + std::to_string(i - lineStart + 1) +
                ": arrays and objects nest deeper than " + std::to_string(maxDepth) + " levels";
        return false;
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

}  // namespace sky
