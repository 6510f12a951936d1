/*
 * Finds out what an output path really names, and replaces files so that a reader sees either the
 * old content or the complete new one. ResolveOutput follows links and classifies what they end
 * at; CheckOutput turns that into a refusal or a go-ahead before work begins. For a regular file
 * the order is CreateBeside, WriteAll, then CommitBeside to replace the target or CommitUnique to
 * take a free name. Both commits take over the descriptor and the temporary file, whether they
 * succeed or not.
 */
#include "app/output_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

namespace skyloop {
namespace fs = std::filesystem;

OutputTarget ResolveOutput(const std::string& path) {
  OutputTarget t;
  std::string p = path;
  // Hops 0 to 40 make 41 looks: 40 links and the file they end at. A loop of links therefore ends
  // in the error below.
  for (int hops = 0; hops <= 40; ++hops) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
      // A dangling link lands here as well, with `p` naming the file it points to, so writing
      // creates that file and the link stays.
      if (errno == ENOENT) {
        t.kind = OutputTarget::Kind::Missing;
        t.path = p;
      } else {
        t.kind = OutputTarget::Kind::Unusable;
        t.path = p;
        t.error = std::strerror(errno);
      }
      return t;
    }
    if (S_ISLNK(st.st_mode)) {
      std::error_code ec;
      const fs::path link = fs::read_symlink(p, ec);
      if (ec) {
        t.kind = OutputTarget::Kind::Unusable;
        t.path = p;
        t.error = ec.message();
        return t;
      }
      // A relative link counts from the folder that holds it: /a/b pointing to c gives /a/c.
      p = link.is_absolute() ? link.string() : (fs::path(p).parent_path() / link).string();
      continue;
    }
    t.path = p;
    if (S_ISREG(st.st_mode)) t.kind = OutputTarget::Kind::File;
    else if (S_ISCHR(st.st_mode)) t.kind = OutputTarget::Kind::Device;
    else if (S_ISFIFO(st.st_mode)) t.kind = OutputTarget::Kind::Fifo;
    else if (S_ISDIR(st.st_mode)) t.kind = OutputTarget::Kind::Folder;
    else {
      t.kind = OutputTarget::Kind::Unusable;
      t.error = S_ISBLK(st.st_mode) ? "it is a disk device" : "it is a socket";
    }
    return t;
  }
  t.kind = OutputTarget::Kind::Unusable;
  t.path = p;
  t.error = "too many levels of symbolic links";
  return t;
}

int OpenFifoForWriting(const std::string& path) {
  // O_NONBLOCK makes open fail with ENXIO instead of waiting for a reader. It is cleared
  // afterwards so that later writes wait for room rather than fail with EAGAIN.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

bool CheckOutput(const std::string& option, const std::string& path, bool createParent, std::vector<int>& held,
                 std::string& error) {
  if (path.empty()) return true;
  const OutputTarget t = ResolveOutput(path);
  const std::string named = option + " " + path + (t.path != path ? " (" + t.path + ")" : "");
  switch (t.kind) {
    case OutputTarget::Kind::File:
    case OutputTarget::Kind::Device:
      return true;
    case OutputTarget::Kind::Folder:
      error = named + " is a folder, not a file";
      return false;
    case OutputTarget::Kind::Unusable:
      error = named + " cannot be written: " + t.error;
      return false;
    case OutputTarget::Kind::Fifo: {
      const int fd = OpenFifoForWriting(t.path);
      if (fd < 0) {
        error = errno == ENXIO ? named + " is a FIFO that nothing reads" : named + ": " + std::strerror(errno);
        return false;
      }
      held.push_back(fd);
      return true;
    }
    case OutputTarget::Kind::Missing: {
      const fs::path parent = fs::path(t.path).parent_path();
      if (parent.empty()) return true;
      std::error_code ec;
      // The error of create_directories is not looked at, because the is_directory test after it
      // decides.
      if (createParent) fs::create_directories(parent, ec);
      if (fs::is_directory(parent, ec)) return true;
      error = named + ": the folder " + parent.string() + " does not exist";
      return false;
    }
  }
  return true;
}

int CreateBeside(const std::string& target, const std::string& suffix, std::string& tempPath, std::string& error) {
  static std::mt19937_64 gen{std::random_device{}() ^ static_cast<uint64_t>(::getpid())};
  for (int attempt = 0; attempt < 16; ++attempt) {
    char tag[40];
    std::snprintf(tag, sizeof tag, ".%d-%08x", static_cast<int>(::getpid()), static_cast<unsigned>(gen() & 0xffffffffu));
    tempPath = target + tag + suffix;
    // O_EXCL refuses a name that exists, so another process's file is not opened. A clash draws a
    // new tag, up to 16 attempts in all.
    const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) return fd;
    if (errno != EEXIST) {
      error = "cannot create " + tempPath + ": " + std::strerror(errno);
      return -1;
    }
  }
  error = "cannot create a temporary file beside " + target;
  return -1;
}

namespace {
bool SyncAndClose(int fd, int& err) {
  bool ok = ::fsync(fd) == 0;
  err = ok ? 0 : errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  return ok;
}
}  // namespace

bool CommitBeside(int fd, const std::string& tempPath, const std::string& target, std::string& error) {
  int err = 0;
  // The data is synced before the rename; otherwise a power cut could leave the target's name on
  // an incomplete file.
  bool ok = SyncAndClose(fd, err);
  if (ok && std::rename(tempPath.c_str(), target.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(tempPath.c_str());
    error = "cannot write " + target + ": " + std::strerror(err);
    // Removing the file and building the message can change errno, so the first cause is put back
    // for the caller.
    errno = err;
    return false;
  }
  SyncFolderOf(target);
  return true;
}

std::string CommitUnique(int fd, const std::string& tempPath, const std::vector<std::string>& names,
                         std::string& error) {
  int err = 0;
  std::string given;
  if (SyncAndClose(fd, err)) {
    for (const auto& name : names) {
#ifdef __EMSCRIPTEN__
      // The browser's file system has no hard links. The page is its only writer, on one thread, so
      // a name that is free when looked at is still free when the file takes it.
      struct stat st {};
      if (::lstat(name.c_str(), &st) == 0) {
        err = EEXIST;
        continue;
      }
      err = errno;
      if (err == ENOENT && std::rename(tempPath.c_str(), name.c_str()) == 0) {
        given = name;
        break;
      }
      if (err == ENOENT) err = errno;
      break;
#else
      // link fails with EEXIST when the name is taken, so testing the name and taking it are one
      // step. The temporary name goes in the unlink below.
      if (::link(tempPath.c_str(), name.c_str()) == 0) {
        given = name;
        break;
      }
      err = errno;
      if (err != EEXIST) break;
#endif
    }
  }
  ::unlink(tempPath.c_str());
  if (given.empty()) {
    error = "cannot write " + (names.empty() ? tempPath : names.front()) + ": " + std::strerror(err ? err : EEXIST);
    return {};
  }
  SyncFolderOf(given);
  return given;
}

bool WriteAll(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

void SyncFolderOf(const std::string& path) {
  fs::path parent = fs::path(path).parent_path();
  // A bare file name has no parent path; its folder is the current one.
  if (parent.empty()) parent = ".";
  const int dfd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  ::fsync(dfd);
  ::close(dfd);
}

}  // namespace skyloop
