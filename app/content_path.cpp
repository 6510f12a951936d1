/*
 * Resolves the content folder by building a list of candidates, each tested for existence as it is
 * made, and taking the first that exists. FindContent returns that folder or a problem text, while
 * ContentSearchDescription turns the same default list into help text, so both follow one order.
 * Nothing is cached: the environment and the disk are read again on each call.
 */
#include "app/content_path.h"

#include <cstdlib>
#include <filesystem>

// The installed content relative to the installed executable's folder (from the install layout).
#ifndef SKYLOOP_INSTALLED_CONTENT_RELATIVE
#define SKYLOOP_INSTALLED_CONTENT_RELATIVE "../share/skyloop/content"
#endif

namespace skyloop {
namespace fs = std::filesystem;

namespace {

// A path that can't be examined counts as not there, because the error_code overload reports
// failure instead of throwing.
bool IsFolder(const std::string& dir) {
  std::error_code ec;
  return !dir.empty() && fs::is_directory(dir, ec);
}

ContentCandidate Candidate(std::string dir, std::string origin) {
  ContentCandidate c{std::move(dir), std::move(origin), false};
  c.exists = IsFolder(c.dir);
  return c;
}

// The places looked at when `--content` is not given, in order.
std::vector<ContentCandidate> DefaultCandidates() {
  std::vector<ContentCandidate> out;
  // A variable set to an empty string counts as unset, so the search moves on.
  if (const char* env = std::getenv("SKYLOOP_CONTENT"); env && *env) out.push_back(Candidate(env, "$SKYLOOP_CONTENT"));
  if (std::string installed = InstalledContentDir(); !installed.empty())
    out.push_back(Candidate(std::move(installed), "beside this program"));
#ifdef SKYLOOP_SOURCE_CONTENT_DIR
  out.push_back(Candidate(SKYLOOP_SOURCE_CONTENT_DIR, "this build's checkout"));
#endif
  return out;
}

std::string Listed(const std::vector<ContentCandidate>& candidates) {
  std::string s;
  for (const auto& c : candidates) {
    if (!s.empty()) s += ", ";
    s += c.dir;
    s += " (";
    s += c.origin;
    s += c.exists ? ": found)" : ": not there)";
  }
  return s;
}

}  // namespace

std::string InstalledContentDir() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return {};
  // With the default relative path, /opt/s/bin/skyloop gives /opt/s/share/skyloop/content. The
  // ".." is resolved on the text alone, so the folder need not exist.
  return (exe.parent_path() / SKYLOOP_INSTALLED_CONTENT_RELATIVE).lexically_normal().string();
}

ContentLocation FindContent(const std::string& given) {
  ContentLocation where;
  if (!given.empty()) {
    where.candidates.push_back(Candidate(given, "--content"));
  } else {
    where.candidates = DefaultCandidates();
  }
  // Exactly one of dir and problem is filled on return.
  for (const auto& c : where.candidates) {
    if (c.exists) {
      where.dir = c.dir;
      return where;
    }
    // A folder someone named is the one they want: report it rather than fall back to another.
    if (c.origin == "--content" || c.origin == "$SKYLOOP_CONTENT") {
      where.problem = "content folder " + c.dir + " (from " + c.origin + ") not found";
      return where;
    }
  }
  where.problem = "no content found; looked in " +
                  (where.candidates.empty() ? std::string("no place") : Listed(where.candidates)) +
                  " (use --content DIR or set SKYLOOP_CONTENT)";
  return where;
}

std::string ContentSearchDescription() {
  std::vector<ContentCandidate> candidates = DefaultCandidates();
  std::string s = "Content folder. Without this option: ";
  if (!candidates.empty() && candidates.front().origin == "$SKYLOOP_CONTENT") {
    s += "$SKYLOOP_CONTENT, now " + candidates.front().dir + (candidates.front().exists ? "" : " (not there)");
    // The variable has its own phrase, so it leaves the list before Listed prints the rest.
    candidates.erase(candidates.begin());
    s += "; unset, ";
  } else {
    s += "$SKYLOOP_CONTENT when set (it is not); else ";
  }
  s += "the first that exists of: " + Listed(candidates);
  return s;
}

}  // namespace skyloop
