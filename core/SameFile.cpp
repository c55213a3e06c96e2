/*
 * Tells whether two UTF-8 names lead to one file. Two files that exist are compared by the file
 * system's own identity; otherwise both names are resolved and compared as paths, and an error in
 * resolving answers false.
 */
#include "core/SameFile.h"

#include <filesystem>
#include <system_error>

namespace {

std::filesystem::path PathOf(const std::string& utf8) {
  // A u8string makes the path read the bytes as UTF-8; a plain string would be read in the
  // platform's narrow encoding.
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

} // namespace

bool SameFile(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty())
    return false;
  const std::filesystem::path first = PathOf(a);
  const std::filesystem::path second = PathOf(b);
  std::error_code error;
  if (std::filesystem::exists(first, error) && std::filesystem::exists(second, error))
    return std::filesystem::equivalent(first, second, error) && !error;
  // Not there yet: the same where the directories resolve to one.
  const auto resolved = [&error](const std::filesystem::path& path) {
    // Made absolute first, as weakly_canonical can leave a relative name relative where no part of
    // it exists.
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? absolute : std::filesystem::weakly_canonical(absolute, error);
  };
  const std::filesystem::path one = resolved(first);
  // Asked before the second call, which would clear the error if it succeeded.
  if (error)
    return false;
  const std::filesystem::path other = resolved(second);
  return !error && one == other;
}
