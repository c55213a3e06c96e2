#include "server/sim/ServerFile.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

namespace simserver {

ServerFile ReadServerFile(const std::string& file, std::size_t limit) {
  ServerFile read;
  std::error_code ignored;
  std::ifstream in(file, std::ios::binary);
  if (!in || std::filesystem::is_directory(file, ignored)) {
    read.error = "cannot be read";
    return read;
  }
  // Read up to one byte past the limit: an endless file (/dev/zero, a pipe
  // that keeps writing) ends there.
  std::vector<char> block(64 * 1024);
  while (in && read.text.size() <= limit) {
    const std::size_t wanted = std::min(block.size(), limit + 1 - read.text.size());
    in.read(block.data(), static_cast<std::streamsize>(wanted));
    read.text.append(block.data(), static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) {
    read.text.clear();
    read.error = "cannot be read";
  }
  return read;
}

} // namespace simserver
