#pragma once
// One file of a job as the front end lists it.
#include <cstdint>
#include <string>

namespace kel {

struct JobFile {
  std::string id;
  std::string path;
  std::string rootDir;
  std::uint64_t size = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const JobFile&) const = default;
};

}  // namespace kel
