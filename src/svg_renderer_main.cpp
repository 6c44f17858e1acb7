// The SVG renderer process: measures and draws one document after another for the worker that
// started it, each within limits on memory and processor time that nothing in the program's own
// process can be held to. Started only by SvgRenderer (codec/svg_renderer.cpp); see
// codec/svg_renderer_protocol.hpp.
#include <malloc.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/fd_io.hpp"
#include "base/unique_fd.hpp"
#include "codec/image.hpp"
#include "codec/messages.hpp"
#include "codec/svg_document.hpp"
#include "codec/svg_limits.hpp"
#include "codec/svg_renderer_protocol.hpp"

namespace {

namespace protocol = kel::svg_renderer;
using protocol::Mode;

// A renderer that has used this much processor time is not a fresh one: when what its hard limit
// leaves it is too short for a document, a fresh renderer gets the document instead.
constexpr std::uint64_t kFreshMilliseconds = 500;
// A renderer whose heap stays above this after a document ends once it has answered, so that
// what one large document left behind is not kept while the worker goes on with small ones.
constexpr std::uint64_t kKeptMemory = 64 * 1024 * 1024;
// librsvg spreads a filter over a pool of threads, one a processor unless told; each thread's
// stack counts against the memory limit, which must not depend on the machine.
constexpr char kFilterThreads[] = "4";
// A panic of librsvg's would otherwise read the debug information for a backtrace nobody sees
// (the renderer writes to /dev/null), and under the memory limit that could fail and make the
// panic read as memory run out.
constexpr char kNoBacktrace[] = "0";

[[noreturn]] void end(int code) {
  ::_exit(code);
}

void out_of_time(int) {
  end(protocol::kOutOfTime);
}

// librsvg's Rust code aborts when an allocation fails, and when it panics on a document it
// cannot handle; only the first leaves the failed allocation's ENOMEM behind.
void aborted(int) {
  end(errno == ENOMEM ? protocol::kOutOfMemory : protocol::kDamaged);
}

int code_for(std::string_view message) {
  if (message == kel::msg::kTooLarge) return protocol::kTooLarge;
  if (message == kel::msg::kSvgNeedsTooMuchMemory) return protocol::kOutOfMemory;
  if (message == kel::msg::kSvgTakesTooLong) return protocol::kOutOfTime;
  return protocol::kDamaged;
}

std::uint64_t processor_ms_used() {
  timespec used{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
  return static_cast<std::uint64_t>(used.tv_sec) * 1000 +
         static_cast<std::uint64_t>(used.tv_nsec) / 1'000'000;
}

// Holds the work from now on to `limits`, counted from the processor time used so far, within
// the hard limits: processor time a second below its hard limit, so that the renderer hears of
// its own limit before the kernel ends it. A renderer that has used too much of its hard limit on
// processor time for this work gives the request back for a fresh renderer.
void hold_to(const kel::SvgLimits& limits) {
  rlimit time{};
  rlimit memory{};
  if (::getrlimit(RLIMIT_CPU, &time) != 0 || ::getrlimit(RLIMIT_DATA, &memory) != 0) {
    end(protocol::kNotStarted);
  }
  const std::uint64_t used = processor_ms_used();
  rlim_t seconds = static_cast<rlim_t>((used + limits.processor_ms + 999) / 1000);
  if (time.rlim_max != RLIM_INFINITY) {
    const rlim_t most = time.rlim_max > 1 ? time.rlim_max - 1 : time.rlim_max;
    if (seconds > most) {
      if (used >= kFreshMilliseconds) end(protocol::kSpent);
      seconds = most;
    }
  }
  time.rlim_cur = seconds;
  memory.rlim_cur = static_cast<rlim_t>(kel::within_hard_memory_limit(limits.memory));
  if (::setrlimit(RLIMIT_CPU, &time) != 0 || ::setrlimit(RLIMIT_DATA, &memory) != 0) {
    end(protocol::kNotStarted);
  }
}

std::vector<std::uint8_t> read_document(int document) {
  struct stat st;
  if (::fstat(document, &st) != 0 || st.st_size <= 0 ||
      static_cast<std::uint64_t>(st.st_size) > kel::kSvgDocumentLimit) {
    return {};
  }
  std::vector<std::uint8_t> data(static_cast<std::size_t>(st.st_size));
  if (!kel::pread_all(document, 0, data)) return {};
  return data;
}

protocol::Reply serve(Mode mode, int document, int pixels_file) {
  const std::optional<std::uint64_t> text_size = kel::svg_text_size(document);
  if (!text_size || *text_size > kel::kSvgDocumentLimit) return {protocol::kDamaged};
  hold_to(kel::svg_parse_limits(*text_size));
  std::vector<std::uint8_t> data = read_document(document);
  if (data.empty()) return {protocol::kDamaged};
  auto text = kel::svg_text(std::move(data), static_cast<std::size_t>(*text_size));
  if (!text) return {code_for(text.error())};
  auto document_parsed = kel::SvgDocument::parse(*text);
  if (!document_parsed) return {code_for(document_parsed.error())};
  const kel::SvgCanvas canvas = document_parsed->canvas();
  const protocol::Reply done{protocol::kDone, canvas.width, canvas.height};
  if (mode == Mode::Measure) return done;

  const std::uint64_t pixels = std::uint64_t{canvas.width} * canvas.height;
  hold_to(kel::svg_draw_limits(*text_size, pixels));
  const protocol::PixelsHeader header{canvas.width, canvas.height};
  const std::size_t size = sizeof header + static_cast<std::size_t>(pixels) * 4;
  if (::ftruncate(pixels_file, static_cast<off_t>(size)) != 0) return {protocol::kOutOfMemory};
  void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, pixels_file, 0);
  if (mapped == MAP_FAILED) return {protocol::kOutOfMemory};
  auto* file = static_cast<std::uint8_t*>(mapped);
  std::memcpy(file, &header, sizeof header);
  const auto drawn = document_parsed->draw({file + sizeof header, size - sizeof header});
  ::munmap(mapped, size);
  return drawn ? done : protocol::Reply{code_for(drawn.error())};
}

struct Received {
  protocol::Request request;
  kel::UniqueFd document;
  kel::UniqueFd pixels;
};

// The next request; ends the renderer when the program has closed its end or sent nothing for
// a while, and when a request is not one it understands.
Received receive() {
  pollfd channel{protocol::kChannelFd, POLLIN, 0};
  int ready;
  while ((ready = ::poll(&channel, 1, protocol::kIdleMilliseconds)) < 0 && errno == EINTR) {
  }
  if (ready == 0) end(protocol::kIdle);
  if (ready < 0) end(protocol::kNotStarted);

  Received received;
  iovec data{&received.request, sizeof received.request};
  alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))];
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t got;
  while ((got = ::recvmsg(protocol::kChannelFd, &message, MSG_CMSG_CLOEXEC)) < 0 &&
         errno == EINTR) {
  }
  if (got == 0) end(protocol::kDone);
  std::vector<kel::UniqueFd> files;
  for (cmsghdr* part = CMSG_FIRSTHDR(&message); part; part = CMSG_NXTHDR(&message, part)) {
    if (part->cmsg_level != SOL_SOCKET || part->cmsg_type != SCM_RIGHTS) continue;
    const std::size_t count = (part->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(part) + i * sizeof(int), sizeof fd);
      files.emplace_back(fd);
    }
  }
  const std::size_t wanted = received.request.mode == Mode::Draw ? 2 : 1;
  const bool understood =
      received.request.mode == Mode::Draw || received.request.mode == Mode::Measure;
  if (got != sizeof received.request || (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) ||
      !understood || files.size() != wanted) {
    end(protocol::kNotStarted);
  }
  received.document = std::move(files[0]);
  if (wanted == 2) received.pixels = std::move(files[1]);
  return received;
}

void answer(const protocol::Reply& reply) {
  ssize_t sent;
  while ((sent = ::send(protocol::kChannelFd, &reply, sizeof reply, MSG_NOSIGNAL)) < 0 &&
         errno == EINTR) {
  }
  if (sent != sizeof reply) end(protocol::kNotStarted);
}

// The private memory this process maps (heap and stacks), from /proc/self/statm.
std::uint64_t mapped_data() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0, resident = 0, shared = 0, text = 0, library = 0, data = 0;
  statm >> size >> resident >> shared >> text >> library >> data;
  return data * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// When memory runs short the out-of-memory killer takes this process before the program.
void offer_to_the_memory_killer() {
  std::ofstream("/proc/self/oom_score_adj") << "1000";
}

}  // namespace

int main(int argc, char** argv) {
  // Ends with the thread that started it; one already gone is noticed here.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (argc != 3 || std::to_string(::getppid()) != argv[1] ||
      argv[2] != std::string_view(protocol::kServe)) {
    return protocol::kNotStarted;
  }
  ::setenv("RAYON_NUM_THREADS", kFilterThreads, 1);
  ::setenv("RUST_BACKTRACE", kNoBacktrace, 1);
  rlimit no_core{};
  if (::getrlimit(RLIMIT_CORE, &no_core) == 0) no_core.rlim_cur = 0;
  struct sigaction on_limit {};
  on_limit.sa_handler = out_of_time;
  struct sigaction on_abort {};
  on_abort.sa_handler = aborted;
  if (::setrlimit(RLIMIT_CORE, &no_core) != 0 || ::sigaction(SIGXCPU, &on_limit, nullptr) != 0 ||
      ::sigaction(SIGABRT, &on_abort, nullptr) != 0) {
    return protocol::kNotStarted;
  }
  offer_to_the_memory_killer();
  for (;;) {
    Received received = receive();
    protocol::Reply reply;
    try {
      reply = serve(received.request.mode, received.document.get(), received.pixels.get());
    } catch (const std::bad_alloc&) {
      end(protocol::kOutOfMemory);
    }
    // Past a limit the document stops here, and so does the renderer: what the work left behind
    // is not carried into the next document.
    if (reply.code == protocol::kOutOfMemory || reply.code == protocol::kOutOfTime) end(reply.code);
    received = {};
    ::malloc_trim(0);
    answer(reply);
    if (mapped_data() > kKeptMemory) end(protocol::kIdle);
  }
}
