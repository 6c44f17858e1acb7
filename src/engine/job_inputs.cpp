/*
 * Records each job input by its path key and, when stat succeeds, by device and inode, so a
 * different path to the same file still matches.
 */
#include "engine/job_inputs.hpp"

#include <sys/stat.h>

#include <functional>

#include "base/path_identity.hpp"

namespace kel {

std::optional<FileId> file_id(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileId{info.st_dev, info.st_ino};
}

void JobInputs::add(std::string_view path) {
  keys_.insert(path_key(path));
  if (const auto id = file_id(std::string(path))) ids_.insert(*id);
}

std::size_t JobInputs::FileIdHash::operator()(const FileId& id) const noexcept {
  // The shift keeps equal hashes of inode and device from cancelling to zero.
  return std::hash<ino_t>{}(id.inode) ^ (std::hash<dev_t>{}(id.device) << 1);
}

}  // namespace kel
