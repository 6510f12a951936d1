#pragma once
// Where the executable finds its content (scenes, banks, shaders, sprites, sounds).
//
// In order: `--content DIR` when given; else `$SKYLOOP_CONTENT` when set; else the installed content
// beside the executable (`<prefix>/bin/skyloop` reads `<prefix>/share/skyloop/content`, so an installed
// or unpacked copy works wherever it is put); else, in a developer build only, the checkout's
// `content/`. A folder named explicitly (option or variable) is used as it is, never passed over for
// another one: a typo must not quietly run other content.

#include <string>
#include <vector>

namespace skyloop {

struct ContentCandidate {
  std::string dir;
  std::string origin;  // "--content", "$SKYLOOP_CONTENT", "beside this program", "this build's checkout"
  bool exists = false;
};

struct ContentLocation {
  std::string dir;                           // the folder to use; empty when none was found
  std::vector<ContentCandidate> candidates;  // every place looked at, in order
  std::string problem;                       // when `dir` is empty: what went wrong and where it looked
};

/// Resolves the content folder. `given` is the value of `--content` ("" when not given).
ContentLocation FindContent(const std::string& given);

/// One line for `--help`: the places looked at when `--content` is not given, and whether each exists.
std::string ContentSearchDescription();

/// The installed content beside the executable, from /proc/self/exe ("" when that cannot be read).
std::string InstalledContentDir();

}  // namespace skyloop
