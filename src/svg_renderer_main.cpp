// The SVG renderer process: parses one document, and draws it when asked, within limits on its
// memory and processor time, which nothing in the program's own process can be held to. Started
// only by measure_svg and render_svg (codec/svg.cpp); see codec/svg_renderer_protocol.hpp.
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/fd_io.hpp"
#include "codec/image.hpp"
#include "codec/messages.hpp"
#include "codec/svg_document.hpp"
#include "codec/svg_renderer_protocol.hpp"

namespace {

namespace protocol = kel::svg_renderer;

// Holds the renderer to `limits` from now on. `most` is the most it may be given later (a hard
// limit only ever comes down). Past its processor time the renderer ends with the code that
// says so; a second later the kernel ends it whatever it is doing.
bool hold_to(const protocol::Limits& limits, const protocol::Limits& most) {
  const auto seconds = [](std::uint64_t ms) { return static_cast<rlim_t>((ms + 999) / 1000); };
  const rlimit time{seconds(limits.processor_ms), seconds(most.processor_ms) + 1};
  const rlimit memory{static_cast<rlim_t>(limits.memory), static_cast<rlim_t>(most.memory)};
  return ::setrlimit(RLIMIT_CPU, &time) == 0 && ::setrlimit(RLIMIT_DATA, &memory) == 0;
}

void out_of_time(int) {
  ::_exit(protocol::kOutOfTime);
}

// librsvg's Rust code aborts when an allocation fails, and when it panics on a document it
// cannot handle; only the first leaves the failed allocation's ENOMEM behind.
void aborted(int) {
  ::_exit(errno == ENOMEM ? protocol::kOutOfMemory : protocol::kDamaged);
}

int exit_code_for(std::string_view message) {
  if (message == kel::msg::kTooLarge) return protocol::kTooLarge;
  if (message == kel::msg::kSvgNeedsTooMuchMemory) return protocol::kOutOfMemory;
  if (message == kel::msg::kSvgTakesTooLong) return protocol::kOutOfTime;
  return protocol::kDamaged;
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

// When memory runs short the out-of-memory killer takes this process before the program.
void offer_to_the_memory_killer() {
  std::ofstream("/proc/self/oom_score_adj") << "1000";
}

int measure_or_draw(bool draw) {
  // Reading and inflating are bounded by the cap; they run under the longest document's limits.
  const protocol::Limits longest = protocol::parse_limits(kel::kSvgDocumentLimit);
  const protocol::Limits most =
      draw ? protocol::draw_limits(kel::kSvgDocumentLimit, kel::MAX_IMAGE_PIXELS) : longest;
  if (!hold_to(longest, most)) return protocol::kNotStarted;

  std::vector<std::uint8_t> data = read_document();
  if (data.empty()) return protocol::kDamaged;
  auto text = kel::svg_text(std::move(data));
  if (!text) return exit_code_for(text.error());
  if (!hold_to(protocol::parse_limits(text->size()), most)) return protocol::kNotStarted;
  auto document = kel::SvgDocument::parse(*text);
  if (!document) return exit_code_for(document.error());
  const kel::SvgCanvas canvas = document->canvas();
  const protocol::PixelsHeader header{canvas.width, canvas.height};
  if (!draw) {
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(&header), sizeof header);
    return kel::write_all(protocol::kPixelsFd, bytes) ? protocol::kDone : protocol::kNotStarted;
  }

  const std::uint64_t pixels = std::uint64_t{canvas.width} * canvas.height;
  if (!hold_to(protocol::draw_limits(text->size(), pixels), most)) return protocol::kNotStarted;
  const std::size_t size = sizeof header + static_cast<std::size_t>(pixels) * 4;
  if (::ftruncate(protocol::kPixelsFd, static_cast<off_t>(size)) != 0) {
    return protocol::kOutOfMemory;
  }
  void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, protocol::kPixelsFd, 0);
  if (mapped == MAP_FAILED) return protocol::kOutOfMemory;
  auto* file = static_cast<std::uint8_t*>(mapped);
  std::memcpy(file, &header, sizeof header);
  const auto drawn = document->draw({file + sizeof header, size - sizeof header});
  ::munmap(mapped, size);
  return drawn ? protocol::kDone : exit_code_for(drawn.error());
}

}  // namespace

int main(int argc, char** argv) {
  // Ends with the program that started it; one already gone is noticed here.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (argc != 3 || std::to_string(::getppid()) != argv[1]) return protocol::kNotStarted;
  const std::string_view mode = argv[2];
  if (mode != protocol::kMeasure && mode != protocol::kDraw) return protocol::kNotStarted;
  const rlimit no_core{0, 0};
  struct sigaction on_limit {};
  on_limit.sa_handler = out_of_time;
  struct sigaction on_abort {};
  on_abort.sa_handler = aborted;
  if (::setrlimit(RLIMIT_CORE, &no_core) != 0 || ::sigaction(SIGXCPU, &on_limit, nullptr) != 0 ||
      ::sigaction(SIGABRT, &on_abort, nullptr) != 0) {
    return protocol::kNotStarted;
  }
  offer_to_the_memory_killer();
  try {
    return measure_or_draw(mode == protocol::kDraw);
  } catch (const std::bad_alloc&) {
    return protocol::kOutOfMemory;
  }
}
