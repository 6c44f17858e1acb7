#include "codec/svg_renderer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "base/fd_io.hpp"
#include "base/io_error.hpp"
#include "codec/messages.hpp"

extern char** environ;

namespace kel {
namespace {

namespace protocol = svg_renderer;
using protocol::Mode;

// A renderer whose processor time has not moved for this long is waiting on something instead
// of working, and is stopped. A busy machine only slows a working renderer down: its work is
// bounded by its own limit on processor time. Measuring holds a row of the file list that is
// being added, and takes a fraction of a second of processor time: a renderer stopped that
// long holds only its own file. A drawing in a job is waited for longer; the job can be
// cancelled.
constexpr std::chrono::seconds kMeasureStall(5);
constexpr std::chrono::seconds kDrawStall(60);
// How often a waiting renderer is checked for a raised cancel flag and for progress.
constexpr int kCheckMilliseconds = 20;
// A renderer that ended while idle is replaced and asked again, at most this many times over.
constexpr int kAttempts = 3;

Failure corrupt() {
  return fail(std::string(msg::kCorruptImage));
}
Failure not_started(int code) {
  return fail(std::string(msg::kFailedPrefix) + protocol::kProgramName + ": " +
              io_error_from_errno(code).text);
}

Failure failure_of_code(int code) {
  switch (code) {
    case protocol::kTooLarge:
      return fail(std::string(msg::kTooLarge));
    case protocol::kDamaged:
      return corrupt();
    case protocol::kOutOfMemory:
      return fail(std::string(msg::kSvgNeedsTooMuchMemory));
    case protocol::kOutOfTime:
      return fail(std::string(msg::kSvgTakesTooLong));
    default:
      return fail(std::string(msg::kFailedPrefix) + protocol::kProgramName + " exited with " +
                  std::to_string(code));
  }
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

// The processor time the process has used so far, or -1 when it cannot be read.
std::chrono::nanoseconds processor_time(pid_t pid) {
  clockid_t clock{};
  timespec used{};
  if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &used) != 0) {
    return std::chrono::nanoseconds(-1);
  }
  return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

Result<protocol::PixelsHeader> read_header(int pixels, const protocol::Reply& reply) {
  protocol::PixelsHeader header;
  if (!pread_all(pixels, 0, {reinterpret_cast<std::uint8_t*>(&header), sizeof header}) ||
      header.width != reply.width || header.height != reply.height) {
    return corrupt();
  }
  if (auto checked = check_dimensions(header.width, header.height); !checked) {
    return checked.failure();
  }
  return header;
}

Result<RgbaBuffer> read_pixels(int pixels, const protocol::Reply& reply) {
  auto header = read_header(pixels, reply);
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

}  // namespace

std::string svg_renderer_beside_program() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return protocol::kProgramName;
  return (self.parent_path() / protocol::kProgramName).string();
}

SvgRenderer::SvgRenderer(std::string program) : program_(std::move(program)) {}

SvgRenderer::~SvgRenderer() {
  stop();
}

// Starts the renderer with its end of the channel on the agreed descriptor, nothing else open
// but the standard three on /dev/null, every signal at its default and none blocked. posix_spawn
// execs at once, which is safe from this multi-threaded process where a bare fork would not be.
// Only the channel is placed: a copy onto its own number only clears its close-on-exec flag.
Status SvgRenderer::start() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
    return not_started(errno);
  }
  UniqueFd theirs(ends[0]);
  UniqueFd ours(ends[1]);
  SpawnActions files;
  posix_spawn_file_actions_adddup2(&files.actions, theirs.get(), protocol::kChannelFd);
  for (int standard = 0; standard <= 2; ++standard) {
    posix_spawn_file_actions_addopen(&files.actions, standard, "/dev/null",
                                     standard == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  posix_spawn_file_actions_addclosefrom_np(&files.actions, protocol::kChannelFd + 1);
  SpawnAttributes attributes;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes.attributes, &none);
  posix_spawnattr_setsigdefault(&attributes.attributes, &all);
  posix_spawnattr_setflags(&attributes.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::string parent = std::to_string(::getpid());
  std::string serve = protocol::kServe;
  char* argv[] = {program_.data(), parent.data(), serve.data(), nullptr};
  pid_t pid = -1;
  const int started =
      posix_spawn(&pid, program_.c_str(), &files.actions, &attributes.attributes, argv, environ);
  if (started != 0) return not_started(started);
  pid_ = pid;
  channel_ = std::move(ours);
  return success();
}

// Ends the renderer, whatever it is doing, and reaps it.
void SvgRenderer::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  reap();
}

// Waits for the renderer, which has closed its end of the channel, to end; one that still runs
// after a while is ended.
int SvgRenderer::reap() {
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
    if (ended == pid_ || (ended < 0 && errno != EINTR)) break;
    if (ended == 0 && std::chrono::steady_clock::now() >= deadline) ::kill(pid_, SIGKILL);
    if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  pid_ = 0;
  channel_ = UniqueFd();
  return status;
}

bool SvgRenderer::send_request(Mode mode, int document, int pixels) {
  const protocol::Request request{mode};
  iovec data{const_cast<protocol::Request*>(&request), sizeof request};
  const int files[2] = {document, pixels};
  const std::size_t count = mode == Mode::Draw ? 2 : 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof files)] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = CMSG_SPACE(count * sizeof(int));
  cmsghdr* part = CMSG_FIRSTHDR(&message);
  part->cmsg_level = SOL_SOCKET;
  part->cmsg_type = SCM_RIGHTS;
  part->cmsg_len = CMSG_LEN(count * sizeof(int));
  std::memcpy(CMSG_DATA(part), files, count * sizeof(int));
  ssize_t sent;
  while ((sent = ::sendmsg(channel_.get(), &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  return sent == sizeof request;
}

struct SvgRenderer::Waited {
  std::optional<protocol::Reply> reply;  // none: the renderer ended
  int status = 0;                        // how it ended
  bool cancelled = false;
  bool stalled = false;
};

// Waits for the reply, ending the renderer when `cancel` is raised or it makes no progress.
SvgRenderer::Waited SvgRenderer::wait_for_reply(const std::atomic<bool>* cancel,
                                                std::chrono::seconds stall) {
  Waited waited;
  std::chrono::nanoseconds used = processor_time(pid_);
  auto progressed = std::chrono::steady_clock::now();
  for (;;) {
    pollfd channel{channel_.get(), POLLIN, 0};
    const int ready = ::poll(&channel, 1, kCheckMilliseconds);
    if (ready > 0) {
      protocol::Reply reply;
      ssize_t got;
      while ((got = ::recv(channel_.get(), &reply, sizeof reply, 0)) < 0 && errno == EINTR) {
      }
      if (got == sizeof reply) {
        waited.reply = reply;
        return waited;
      }
      // Closed: the renderer is ending. One that sent what no renderer sends is ended.
      if (got > 0) ::kill(pid_, SIGKILL);
      waited.status = reap();
      return waited;
    }
    const auto now = std::chrono::steady_clock::now();
    const auto used_now = processor_time(pid_);
    if (used_now != used) progressed = now;
    used = used_now;
    waited.cancelled = cancel && cancel->load();
    waited.stalled = now - progressed >= stall;
    if (waited.cancelled || waited.stalled) {
      stop();
      return waited;
    }
  }
}

Failure SvgRenderer::ended(int status) {
  if (WIFEXITED(status)) return failure_of_code(WEXITSTATUS(status));
  const int signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  // Past its limits the renderer exits with the code that says so, but GLib stops at a failed
  // allocation with a breakpoint, and the out-of-memory killer ends a process at once.
  if (signal == SIGTRAP || signal == SIGKILL) {
    return fail(std::string(msg::kSvgNeedsTooMuchMemory));
  }
  return corrupt();
}

Result<protocol::Reply> SvgRenderer::ask(Mode mode, int document, int pixels,
                                         const std::atomic<bool>* cancel) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (pid_ <= 0) {
      if (Status started = start(); !started) return started.failure();
    }
    int status = 0;
    if (send_request(mode, document, pixels)) {
      const Waited waited = wait_for_reply(cancel, mode == Mode::Draw ? kDrawStall : kMeasureStall);
      if (waited.reply) return *waited.reply;
      if (waited.cancelled) return fail(std::string(msg::kFailed));
      if (waited.stalled) return fail(std::string(msg::kSvgTakesTooLong));
      status = waited.status;
    } else {
      // It had ended before the request came, and closed its end.
      status = reap();
    }
    // Ended without taking the request, or handed it back for a fresh renderer.
    if (WIFEXITED(status) &&
        (WEXITSTATUS(status) == protocol::kIdle || WEXITSTATUS(status) == protocol::kSpent)) {
      continue;
    }
    return ended(status);
  }
  return failure_of_code(protocol::kNotStarted);
}

Result<SvgCanvas> SvgRenderer::measure(int document, const std::atomic<bool>* cancel) {
  auto reply = ask(Mode::Measure, document, -1, cancel);
  if (!reply) return reply.failure();
  if (reply->code != protocol::kDone) return failure_of_code(reply->code);
  if (auto checked = check_dimensions(reply->width, reply->height); !checked) {
    return checked.failure();
  }
  return SvgCanvas{reply->width, reply->height};
}

Result<RgbaBuffer> SvgRenderer::draw(int document, const std::atomic<bool>* cancel) {
  UniqueFd pixels(::memfd_create("kelvanto-svg-pixels", MFD_CLOEXEC));
  if (!pixels) return not_started(errno);
  auto reply = ask(Mode::Draw, document, pixels.get(), cancel);
  if (!reply) return reply.failure();
  if (reply->code != protocol::kDone) return failure_of_code(reply->code);
  return read_pixels(pixels.get(), *reply);
}

}  // namespace kel
