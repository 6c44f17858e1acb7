// The SVG renderer process: parses and draws one document within limits on its memory and
// processor time, which no renderer in the program's own process can be held to. Started only
// by render_svg (codec/svg.cpp); see codec/svg_renderer_protocol.hpp.
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "base/fd_io.hpp"
#include "codec/messages.hpp"
#include "codec/svg_document.hpp"
#include "codec/svg_renderer_protocol.hpp"

namespace {

namespace protocol = kel::svg_renderer;

bool set_limit(int resource, std::uint64_t soft, std::uint64_t hard) {
  const rlimit limit{static_cast<rlim_t>(soft), static_cast<rlim_t>(hard)};
  return ::setrlimit(resource, &limit) == 0;
}

int exit_code_for(const std::string& message) {
  return message == kel::msg::kTooLarge ? protocol::kTooLarge : protocol::kDamaged;
}

std::vector<std::uint8_t> read_document() {
  struct stat st;
  if (::fstat(protocol::kDocumentFd, &st) != 0 || st.st_size <= 0 ||
      static_cast<std::uint64_t>(st.st_size) > kel::kSvgDocumentLimit) {
    return {};
  }
  std::vector<std::uint8_t> document(static_cast<std::size_t>(st.st_size));
  if (!kel::pread_all(protocol::kDocumentFd, 0, document)) return {};
  return document;
}

}  // namespace

int main(int argc, char** argv) {
  // Ends with the program that started it; one already gone is noticed here.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (argc != 2 || std::to_string(::getppid()) != argv[1]) return protocol::kNotStarted;
  if (!set_limit(RLIMIT_CORE, 0, 0) ||
      !set_limit(RLIMIT_CPU, protocol::kProcessorSeconds, protocol::kProcessorSeconds + 1) ||
      !set_limit(RLIMIT_DATA, protocol::kMemory, protocol::kMemory)) {
    return protocol::kNotStarted;
  }

  const std::vector<std::uint8_t> data = read_document();
  if (data.empty()) return protocol::kDamaged;
  auto document = kel::SvgDocument::parse(data);
  if (!document) return exit_code_for(document.error());
  const kel::SvgCanvas canvas = document->canvas();
  const std::uint64_t pixels = std::uint64_t{canvas.width} * canvas.height;

  const protocol::PixelsHeader header{canvas.width, canvas.height};
  const std::size_t size = sizeof header + static_cast<std::size_t>(pixels) * 4;
  if (::ftruncate(protocol::kPixelsFd, static_cast<off_t>(size)) != 0) return protocol::kTooLarge;
  void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, protocol::kPixelsFd, 0);
  if (mapped == MAP_FAILED) return protocol::kTooLarge;
  auto* file = static_cast<std::uint8_t*>(mapped);
  std::memcpy(file, &header, sizeof header);
  const auto drawn = document->draw({file + sizeof header, size - sizeof header});
  ::munmap(mapped, size);
  return drawn ? protocol::kDrawn : exit_code_for(drawn.error());
}
