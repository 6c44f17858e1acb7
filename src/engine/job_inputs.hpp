#pragma once
// The files one job reads. An output that took the place of one of them would lose the source,
// and the worker that reads it later would compress the wrong picture.
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace kel {

// A file on disk, whatever the path that reaches it.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId&) const = default;
};

// Links followed; none when the path cannot be read.
std::optional<FileId> file_id(const std::string& path);

class JobInputs {
 public:
  // By path key, and by identity when the file can be read now.
  void add(std::string_view path);

  bool has_key(const std::string& key) const { return keys_.contains(key); }
  bool has_id(const FileId& id) const { return ids_.contains(id); }

 private:
  struct FileIdHash {
    std::size_t operator()(const FileId& id) const noexcept;
  };
  std::unordered_set<std::string> keys_;
  std::unordered_set<FileId, FileIdHash> ids_;
};

}  // namespace kel
