#pragma once
// Paths the program writes to: what they name once symlinks are followed, and how to write them
// without destroying what is there. A regular file (or a path that does not exist yet) is replaced
// through a temporary file beside it and a rename; a symlink is followed and its target written; a
// character device or a FIFO is written in place (a FIFO only while something reads it); a folder, a
// socket or a disk device is refused.

#include <string>
#include <vector>

namespace skyloop {

struct OutputTarget {
  enum class Kind { Missing, File, Device, Fifo, Folder, Unusable };
  Kind kind = Kind::Missing;
  std::string path;   // every symlink followed: the file that is really written
  std::string error;  // why the path cannot be used (Unusable)
};

/// Follows symlinks (at most 40) from `path` and says what the final path names.
OutputTarget ResolveOutput(const std::string& path);

/// Opens a FIFO for writing without waiting for a reader: -1 (errno ENXIO) when nothing reads it.
/// The descriptor is blocking once open.
int OpenFifoForWriting(const std::string& path);

/// Checks an output named by `option` before the session opens anything. Refuses a folder, a socket,
/// a disk device, a FIFO that nothing reads and (unless `createParent`) a path whose folder does not
/// exist. A FIFO that has a reader is held open in `held` until the session ends, so that the reader
/// does not see the end of its input before the writer opens it.
bool CheckOutput(const std::string& option, const std::string& path, bool createParent, std::vector<int>& held,
                 std::string& error);

/// A new file beside `target`, named `<target>.<pid>-<random><suffix>`, created exclusively (mode
/// 0644). Returns the descriptor, or -1 with `error` set.
int CreateBeside(const std::string& target, const std::string& suffix, std::string& tempPath, std::string& error);

/// Makes the file written through `fd` durable and renames it over `target`. Closes `fd`; on failure
/// the temporary file is removed.
bool CommitBeside(int fd, const std::string& tempPath, const std::string& target, std::string& error);

/// Makes the file written through `fd` durable and gives it the first of `names` that nobody holds
/// (never replacing a file). Closes `fd` and removes the temporary name. The name given, or "" with
/// `error` set.
std::string CommitUnique(int fd, const std::string& tempPath, const std::vector<std::string>& names,
                         std::string& error);

/// Writes all of `n` bytes, retrying short writes and interruptions. False with errno set.
bool WriteAll(int fd, const void* data, size_t n);

/// fsync of the folder that holds `path` (a rename is durable once its folder is).
void SyncFolderOf(const std::string& path);

}  // namespace skyloop
