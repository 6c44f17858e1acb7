#include "codec/svg.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <variant>

#include "base/fd_io.hpp"
#include "base/file_io.hpp"
#include "base/unique_fd.hpp"
#include "codec/messages.hpp"
#include "codec/svg_renderer_protocol.hpp"

extern char** environ;

namespace kel {
namespace {

namespace protocol = svg_renderer;

// A renderer whose processor time has not moved for this long is waiting on something instead
// of working, and is stopped. A busy machine only slows a working renderer down: its work is
// bounded by its own limit on processor time, which grows with the canvas.
constexpr auto kStallTime = std::chrono::seconds(60);
// How often a waiting renderer is checked for a raised cancel flag and for progress.
constexpr int kCheckMilliseconds = 20;

Failure corrupt() {
  return fail(std::string(msg::kCorruptImage));
}
Failure not_started(int code) {
  return fail(std::string(msg::kFailedPrefix) + protocol::kProgramName + ": " +
              io_error_from_errno(code).text);
}

// Beside the running program, where every build puts it; else the one this build made.
std::string renderer_program() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    const std::filesystem::path beside = self.parent_path() / protocol::kProgramName;
    if (::access(beside.c_str(), X_OK) == 0) return beside.string();
  }
  return KEL_SVG_RENDERER_BUILT;
}

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
};

struct SpawnAttributes {
  posix_spawnattr_t attributes;
  SpawnAttributes() { posix_spawnattr_init(&attributes); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

// Starts the renderer with the document and the pixels file on its agreed descriptors, nothing
// else open, every signal at its default and none blocked. posix_spawn execs at once, which is
// safe from this multi-threaded process where a bare fork would not be.
Result<pid_t> start_renderer(int document, int pixels, const char* mode) {
  SpawnActions files;
  posix_spawn_file_actions_adddup2(&files.actions, document, protocol::kDocumentFd);
  posix_spawn_file_actions_adddup2(&files.actions, pixels, protocol::kPixelsFd);
  for (int standard = 0; standard <= 2; ++standard) {
    posix_spawn_file_actions_addopen(&files.actions, standard, "/dev/null",
                                     standard == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  posix_spawn_file_actions_addclosefrom_np(&files.actions, protocol::kPixelsFd + 1);
  SpawnAttributes attributes;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes.attributes, &none);
  posix_spawnattr_setsigdefault(&attributes.attributes, &all);
  posix_spawnattr_setflags(&attributes.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // Where the renderer lies does not change while the program runs.
  static const std::string program = renderer_program();
  std::string parent = std::to_string(::getpid());
  char* argv[] = {const_cast<char*>(program.c_str()), parent.data(), const_cast<char*>(mode),
                  nullptr};
  pid_t pid = -1;
  const int started =
      posix_spawn(&pid, program.c_str(), &files.actions, &attributes.attributes, argv, environ);
  if (started != 0) return not_started(started);
  return pid;
}

enum class Ending { Exited, Signalled, Cancelled, Stalled };

struct RendererEnd {
  Ending how = Ending::Signalled;
  int value = 0;  // exit code or signal
};

RendererEnd ending_of(int status) {
  if (WIFEXITED(status)) return {Ending::Exited, WEXITSTATUS(status)};
  return {Ending::Signalled, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
}

// The processor time the renderer has used so far, or -1 when it cannot be read.
std::chrono::nanoseconds processor_time(clockid_t clock) {
  timespec used{};
  if (::clock_gettime(clock, &used) != 0) return std::chrono::nanoseconds(-1);
  return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

// Waits for the renderer to end, stopping it when `cancel` is raised or it makes no progress.
RendererEnd wait_for(pid_t pid, const std::atomic<bool>* cancel) {
  clockid_t clock{};
  const bool has_clock = ::clock_getcpuclockid(pid, &clock) == 0;
  std::chrono::nanoseconds used(-1);
  auto progressed = std::chrono::steady_clock::now();
  const UniqueFd exit_notice(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) return ending_of(status);
    if (ended < 0 && errno != EINTR) return {Ending::Signalled, 0};
    const auto now = std::chrono::steady_clock::now();
    if (has_clock) {
      const auto used_now = processor_time(clock);
      if (used_now != used) progressed = now;
      used = used_now;
    }
    const bool cancelled = cancel && cancel->load();
    if (cancelled || now - progressed >= kStallTime) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return {cancelled ? Ending::Cancelled : Ending::Stalled, 0};
    }
    if (exit_notice) {
      pollfd notice{exit_notice.get(), POLLIN, 0};
      ::poll(&notice, 1, kCheckMilliseconds);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(kCheckMilliseconds));
    }
  }
}

// What the user reads for a renderer that did not finish its work.
Failure failure_of(const RendererEnd& end) {
  switch (end.how) {
    case Ending::Exited:
      if (end.value == protocol::kTooLarge) return fail(std::string(msg::kTooLarge));
      if (end.value == protocol::kDamaged) return corrupt();
      if (end.value == protocol::kOutOfMemory)
        return fail(std::string(msg::kSvgNeedsTooMuchMemory));
      if (end.value == protocol::kOutOfTime) return fail(std::string(msg::kSvgTakesTooLong));
      return fail(std::string(msg::kFailedPrefix) + protocol::kProgramName + " exited with " +
                  std::to_string(end.value));
    case Ending::Cancelled:
      return fail(std::string(msg::kFailed));
    case Ending::Stalled:
      return fail(std::string(msg::kSvgTakesTooLong));
    case Ending::Signalled:
      break;
  }
  // Past its limits the renderer exits with the code that says so, but GLib stops at a failed
  // allocation with a breakpoint, and the out-of-memory killer ends a process at once.
  if (end.value == SIGTRAP || end.value == SIGKILL) {
    return fail(std::string(msg::kSvgNeedsTooMuchMemory));
  }
  return corrupt();
}

// Runs the renderer on the document and gives the memory file it filled.
Result<UniqueFd> run_renderer(int document, const char* mode, const std::atomic<bool>* cancel) {
  UniqueFd pixels(::memfd_create("kelvanto-svg-pixels", MFD_CLOEXEC));
  if (!pixels) return not_started(errno);
  auto started = start_renderer(document, pixels.get(), mode);
  if (!started) return started.failure();
  const RendererEnd end = wait_for(*started, cancel);
  if (end.how == Ending::Exited && end.value == protocol::kDone) return pixels;
  return failure_of(end);
}

Result<protocol::PixelsHeader> read_header(int pixels) {
  protocol::PixelsHeader header;
  if (!pread_all(pixels, 0, {reinterpret_cast<std::uint8_t*>(&header), sizeof header})) {
    return corrupt();
  }
  if (auto checked = check_dimensions(header.width, header.height); !checked) {
    return checked.failure();
  }
  return header;
}

Result<RgbaBuffer> read_pixels(int pixels) {
  auto header = read_header(pixels);
  if (!header) return header.failure();
  struct stat st;
  RgbaBuffer out{header->width, header->height, {}};
  if (::fstat(pixels, &st) != 0 ||
      static_cast<std::uint64_t>(st.st_size) != sizeof *header + out.byte_size()) {
    return corrupt();
  }
  out.pixels.resize(out.byte_size());
  if (!pread_all(pixels, sizeof *header, out.pixels)) return corrupt();
  return out;
}

Result<SvgCanvas> measure(int document) {
  auto pixels = run_renderer(document, protocol::kMeasure, nullptr);
  if (!pixels) return pixels.failure();
  auto header = read_header(pixels->get());
  if (!header) return header.failure();
  return SvgCanvas{header->width, header->height};
}

Result<RgbaBuffer> render(int document, const std::atomic<bool>* cancel) {
  auto pixels = run_renderer(document, protocol::kDraw, cancel);
  if (!pixels) return pixels.failure();
  return read_pixels(pixels->get());
}

// A document held here, as a file the renderer reads.
Result<UniqueFd> document_in_memory(std::span<const std::uint8_t> data) {
  UniqueFd document(::memfd_create("kelvanto-svg-document", MFD_CLOEXEC));
  if (!document || !write_all(document.get(), data)) return not_started(errno);
  return document;
}

// The file itself is handed to the renderer: its text never passes through this process.
Result<UniqueFd> document_file(const std::string& path) {
  auto opened = open_input(path);
  if (auto* error = std::get_if<IoError>(&opened)) return fail(io_error_message(*error));
  return std::move(std::get<UniqueFd>(opened));
}

}  // namespace

Result<SvgCanvas> measure_svg(std::span<const std::uint8_t> data) {
  auto document = document_in_memory(data);
  if (!document) return document.failure();
  return measure(document->get());
}

Result<SvgCanvas> measure_svg_file(const std::string& path) {
  auto document = document_file(path);
  if (!document) return document.failure();
  return measure(document->get());
}

Result<RgbaBuffer> render_svg(std::span<const std::uint8_t> data, const std::atomic<bool>* cancel) {
  auto document = document_in_memory(data);
  if (!document) return document.failure();
  return render(document->get(), cancel);
}

Result<RgbaBuffer> render_svg_file(const std::string& path, const std::atomic<bool>* cancel) {
  auto document = document_file(path);
  if (!document) return document.failure();
  return render(document->get(), cancel);
}

}  // namespace kel
