// The identity of the content a replay was recorded with: a hash of every file below the content
// folder, so that a replay is played only on the content that made it.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/replay.h"
#include "app/replay_lines.h"
#include "platform/input_file.h"

namespace skyloop {
namespace fs = std::filesystem;
using replay_format::Fnv;
using replay_format::Hex;

namespace {

// The phrase files voices/voices.tsv lists ("sounds/<composition>/<file>.wav"); empty without a list.
std::set<std::string> GeneratedPhraseFiles(const std::string& contentDir) {
  std::set<std::string> files;
  // Through the reader of every file the program opens: a FIFO in its place cannot block the start.
  std::string text, why;
  if (!sky::ReadInputFile((fs::path(contentDir) / "voices/voices.tsv").string(), kMaxPhraseListBytes, text, why)) return files;
  std::istringstream list(text);
  std::string line;
  while (std::getline(list, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t a = line.find('\t');
    if (a == std::string::npos || a == 0) continue;
    const size_t b = line.find('\t', a + 1);
    const std::string file = line.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
    if (!file.empty()) files.insert("sounds/" + line.substr(0, a) + "/" + file + ".wav");
  }
  return files;
}

}  // namespace

std::string ContentHash(const std::string& contentDir) {
  std::vector<std::string> files;
  std::error_code ec;
  const fs::path root(contentDir);
  const std::set<std::string> generated = GeneratedPhraseFiles(contentDir);
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::string rel = fs::relative(it->path(), root).generic_string();
    if (generated.count(rel)) continue;  // hashed through its line of the phrase list
    if (!rel.empty() && (rel[0] == '.' || rel.find("/.") != std::string::npos)) continue;
    files.push_back(std::move(rel));
  }
  std::sort(files.begin(), files.end());
  uint64_t h = 0xcbf29ce484222325ull;
  std::vector<char> buf(1 << 16);
  for (const auto& rel : files) {
    h = Fnv(h, rel.data(), rel.size() + 1);
    std::ifstream in(root / rel, std::ios::binary);
    while (in) {
      in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
      h = Fnv(h, buf.data(), static_cast<size_t>(in.gcount()));
    }
  }
  return "fnv1a64:" + Hex(h);
}

}  // namespace skyloop
