#include "codec/svg.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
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

// Past this the renderer is stopped whatever its processor time: it may be starved, not busy.
constexpr auto kWallTime = std::chrono::seconds(4 * protocol::kProcessorSeconds);
// How often a waiting renderer is checked for a raised cancel flag.
constexpr int kCheckMilliseconds = 20;

Failure corrupt() {
  return fail(std::string(msg::kCorruptImage));
}
Failure too_large() {
  return fail(std::string(msg::kTooLarge));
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
Result<pid_t> start_renderer(int document, int pixels) {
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
  char* argv[] = {const_cast<char*>(program.c_str()), parent.data(), nullptr};
  pid_t pid = -1;
  const int started =
      posix_spawn(&pid, program.c_str(), &files.actions, &attributes.attributes, argv, environ);
  if (started != 0) return not_started(started);
  return pid;
}

enum class Ending { Exited, Signalled, Cancelled, OutOfTime };

struct RendererEnd {
  Ending how = Ending::Signalled;
  int value = 0;  // exit code or signal
};

RendererEnd ending_of(int status) {
  if (WIFEXITED(status)) return {Ending::Exited, WEXITSTATUS(status)};
  return {Ending::Signalled, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
}

// Waits for the renderer to end, stopping it when `cancel` is raised or its time is up.
RendererEnd wait_for(pid_t pid, const std::atomic<bool>* cancel) {
  const auto deadline = std::chrono::steady_clock::now() + kWallTime;
  const UniqueFd exit_notice(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) return ending_of(status);
    if (ended < 0 && errno != EINTR) return {Ending::Signalled, 0};
    const bool cancelled = cancel && cancel->load();
    if (cancelled || std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return {cancelled ? Ending::Cancelled : Ending::OutOfTime, 0};
    }
    if (exit_notice) {
      pollfd notice{exit_notice.get(), POLLIN, 0};
      ::poll(&notice, 1, kCheckMilliseconds);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(kCheckMilliseconds));
    }
  }
}

Result<RgbaBuffer> read_pixels(int pixels) {
  protocol::PixelsHeader header;
  struct stat st;
  if (::fstat(pixels, &st) != 0 ||
      !pread_all(pixels, 0, {reinterpret_cast<std::uint8_t*>(&header), sizeof header})) {
    return corrupt();
  }
  if (auto checked = check_dimensions(header.width, header.height); !checked) {
    return checked.failure();
  }
  RgbaBuffer out{header.width, header.height, {}};
  if (static_cast<std::uint64_t>(st.st_size) != sizeof header + out.byte_size()) return corrupt();
  out.pixels.resize(out.byte_size());
  if (!pread_all(pixels, sizeof header, out.pixels)) return corrupt();
  return out;
}

}  // namespace

Result<std::vector<std::uint8_t>> read_svg_file(const std::string& path) {
  auto read = read_whole_file(path, kSvgDocumentLimit);
  if (auto* error = std::get_if<IoError>(&read)) return fail(io_error_message(*error));
  if (std::holds_alternative<FileTooLarge>(read)) return corrupt();
  return std::move(std::get<std::vector<std::uint8_t>>(read));
}

Result<RgbaBuffer> render_svg(std::span<const std::uint8_t> data, const std::atomic<bool>* cancel) {
  const UniqueFd document(::memfd_create("kelvanto-svg-document", MFD_CLOEXEC));
  const UniqueFd pixels(::memfd_create("kelvanto-svg-pixels", MFD_CLOEXEC));
  if (!document || !pixels) return not_started(errno);
  if (!write_all(document.get(), data)) return not_started(errno);

  auto started = start_renderer(document.get(), pixels.get());
  if (!started) return started.failure();
  const RendererEnd end = wait_for(*started, cancel);
  switch (end.how) {
    case Ending::Exited:
      if (end.value == protocol::kDrawn) return read_pixels(pixels.get());
      if (end.value == protocol::kTooLarge) return too_large();
      if (end.value == protocol::kDamaged) return corrupt();
      return fail(std::string(msg::kFailedPrefix) + protocol::kProgramName + " exited with " +
                  std::to_string(end.value));
    case Ending::Cancelled:
      return fail(std::string(msg::kFailed));
    case Ending::OutOfTime:
      return too_large();
    case Ending::Signalled:
      break;
  }
  // Stopped at its processor-time limit, or aborted when memory ran out under its limit.
  if (end.value == SIGKILL || end.value == SIGXCPU || end.value == SIGABRT) return too_large();
  return corrupt();
}

}  // namespace kel
