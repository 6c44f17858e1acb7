/*
 * Fakes of the platform and of the services that commands reach, so command code runs in tests
 * without a window. QueueMainLoop keeps posted tasks in a queue until the test thread pumps them
 * with run_until. The dialog, file and update fakes record which thread each call ran on, judged
 * against the thread that built them. FakeServices gathers one of each fake, and wire points a
 * CommandContext at them, so the fakes must outlive any use of that context.
 */
#pragma once
// Stand-ins for the platform and the services, so commands run without a window.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/async_runtime.hpp"
#include "app/command_services.hpp"
#include "app/commands.hpp"
#include "app/menu_events.hpp"
#include "app/platform_services.hpp"

namespace kel::test {

// Where a piece of work ran.
enum class Ran { Unknown, Main, Worker, Blocking, Other };

// The checks go in order, so a thread counted as main is never reported as worker or blocking.
inline Ran current_place(std::thread::id main_thread) {
  if (std::this_thread::get_id() == main_thread) return Ran::Main;
  if (AsyncRuntime::on_worker_thread()) return Ran::Worker;
  if (AsyncRuntime::on_blocking_thread()) return Ran::Blocking;
  return Ran::Other;
}

// The test thread plays the main thread: posted tasks run when the test pumps the queue.
class QueueMainLoop final : public MainLoop {
 public:
  // The lock is dropped before notifying, so a woken waiter can take the task at once.
  void post(std::function<void()> task) override {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    posted_.notify_all();
  }
  // No test here waits on time: a delayed task simply joins the queue.
  void post_after(std::chrono::milliseconds, std::function<void()> task) override {
    post(std::move(task));
  }

  // Runs posted tasks until `done` holds; fails the wait after a generous safety limit so a
  // fault shows as a failure instead of a hang.
  bool run_until(const std::function<bool()>& done) {
    // One deadline covers the whole run, not each task: 30 s in all.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // `done` is checked before each task, so a condition that already holds returns at once and
    // runs nothing.
    while (!done()) {
      std::unique_lock lock(mutex_);
      if (!posted_.wait_until(lock, limit, [&] { return !tasks_.empty(); })) return false;
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      // The lock is released before the task runs, so a task may post more tasks without
      // deadlocking on the mutex.
      lock.unlock();
      task();
    }
    return true;
  }

  std::size_t queued() {
    std::lock_guard lock(mutex_);
    return tasks_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> tasks_;
};

class RecordingEvents final : public EventSink {
 public:
  void emit(std::string_view event, const nlohmann::json& payload) override {
    // Emits may come from other threads; a test that reads `events` while emits can still happen
    // must take `mutex_` as well.
    std::lock_guard lock(mutex_);
    events.emplace_back(std::string(event), payload);
  }
  std::mutex mutex_;
  std::vector<std::pair<std::string, nlohmann::json>> events;
};

class RecordingWindow final : public WindowControl {
 public:
  // Unlike RecordingEvents, these records take no lock.
  void reload() override { calls.push_back("reload"); }
  void toggle_devtools() override { calls.push_back("devtools"); }
  void toggle_fullscreen() override { calls.push_back("fullscreen"); }
  void apply_zoom(double factor) override { zooms.push_back(factor); }

  std::vector<std::string> calls;
  std::vector<double> zooms;
};

class FakeDialogs final : public Dialogs {
 public:
  // The main thread defaults to the constructing thread, so a fake built on the test thread
  // reports work done there as Main.
  explicit FakeDialogs(std::thread::id main = std::this_thread::get_id()) : main_(main) {}

  std::vector<std::string> pick_files(const std::string& title,
                                      const std::vector<FileFilter>& filters) override {
    record("pick_files", title);
    last_filters = filters;
    return entries;
  }
  std::vector<std::string> pick_folders(const std::string& title) override {
    record("pick_folders", title);
    return entries;
  }
  std::optional<std::string> pick_folder(const std::string& title, bool can_create_folders,
                                         const std::string& start_folder) override {
    record("pick_folder", title);
    last_can_create = can_create_folders;
    last_start_folder = start_folder;
    // The first entry is the picked folder; an empty list reads as a cancel.
    if (entries.empty()) return std::nullopt;
    return entries.front();
  }
  bool message_box(const MessageBoxSpec& spec) override {
    record("message_box", spec.title);
    last_box = spec;
    // Returns `first_button` as the dialog's answer; the spec is kept so tests can check it.
    return first_button;
  }

  std::vector<std::string> entries;  // what the user picks; empty is a cancel
  bool first_button = true;
  std::vector<std::string> calls;
  std::string last_title;
  std::vector<FileFilter> last_filters;
  std::optional<bool> last_can_create;
  std::optional<std::string> last_start_folder;
  std::optional<MessageBoxSpec> last_box;
  // Only the place of the last call is kept.
  Ran ran = Ran::Unknown;

 private:
  void record(const char* call, const std::string& title) {
    calls.emplace_back(call);
    last_title = title;
    ran = current_place(main_);
  }
  std::thread::id main_;
};

class FakeOpener final : public Opener {
 public:
  bool open_url(const std::string& url) override { return note("url", url); }
  bool open_path(const std::string& path) override { return note("path", path); }
  bool reveal_item(const std::string& path) override { return note("reveal", path); }

  bool succeed = true;
  bool throw_on_call = false;
  std::vector<std::pair<std::string, std::string>> calls;

 private:
  bool note(const char* kind, const std::string& target) {
    // It throws before recording, so a throwing call leaves `calls` unchanged.
    if (throw_on_call) throw std::runtime_error("opener exploded");
    calls.emplace_back(kind, target);
    return succeed;
  }
};

class FakeClipboard final : public Clipboard {
 public:
  bool set_image(const RgbaBuffer& image) override {
    last = image;
    // Every call is counted and its image kept, even when `succeed` is false.
    ++calls;
    return succeed;
  }
  bool succeed = true;
  int calls = 0;
  std::optional<RgbaBuffer> last;
};

class FakeFolders final : public KnownFolders {
 public:
  std::optional<std::string> pictures() override { return pictures_dir; }
  std::optional<std::string> documents() override { return documents_dir; }
  std::optional<std::string> config_dir() override { return config; }
  std::string home() override { return home_dir; }

  // The folder names are non-ASCII by default; set pictures_dir or documents_dir to nullopt to
  // model a user without such a folder.
  std::optional<std::string> pictures_dir = "/home/u/图片";
  std::optional<std::string> documents_dir = "/home/u/文档";
  std::optional<std::string> config = "/home/u/.config";
  std::string home_dir = "/home/u";
};

class FakeJobs final : public JobService {
 public:
  nlohmann::json start(std::vector<JobFile> files, nlohmann::json options,
                       std::optional<std::string> job_id) override {
    started.push_back({std::move(files), std::move(options), std::move(job_id)});
    nlohmann::json answer;
    answer["ok"] = true;
    // The id passed in is echoed back; without one the answer carries "job-1".
    answer["jobId"] = started.back().job_id.value_or("job-1");
    return answer;
  }
  void cancel() override { ++cancels; }

  struct Start {
    std::vector<JobFile> files;
    nlohmann::json options;
    std::optional<std::string> job_id;
  };
  std::vector<Start> started;
  int cancels = 0;
};

class FakeFiles final : public FileService {
 public:
  explicit FakeFiles(std::thread::id main = std::this_thread::get_id()) : main_(main) {}

  std::string inspect(std::vector<std::string> paths, bool recursive) override {
    // Locked so that calls from several threads can record at the same time.
    std::lock_guard lock(mutex_);
    // The place is recorded before the failure check, so a throwing call still shows where it ran.
    ran.push_back(current_place(main_));
    if (fail) throw std::runtime_error("inspection exploded");
    inspected.emplace_back(std::move(paths), recursive);
    // The answer is fixed, whatever paths are passed.
    return R"([{"path":"x"}])";
  }
  std::string preview(const std::string& path, std::uint32_t max_size) override {
    std::lock_guard lock(mutex_);
    ran.push_back(current_place(main_));
    if (fail) throw std::runtime_error("preview exploded");
    previews.emplace_back(path, max_size);
    return "data:image/webp;base64,AAAA";
  }

  bool fail = false;
  std::mutex mutex_;
  std::vector<Ran> ran;
  std::vector<std::pair<std::vector<std::string>, bool>> inspected;
  std::vector<std::pair<std::string, std::uint32_t>> previews;

 private:
  std::thread::id main_;
};

class FakeUpdates final : public UpdateService {
 public:
  explicit FakeUpdates(std::thread::id main = std::this_thread::get_id()) : main_(main) {}
  std::string check_update() override {
    // Both calls record their thread; open_update always answers false.
    ran = current_place(main_);
    return R"({"ok":true,"hasUpdate":false})";
  }
  bool open_update() override {
    ran = current_place(main_);
    return false;
  }
  Ran ran = Ran::Unknown;

 private:
  std::thread::id main_;
};

class FakeContextMenu final : public ContextMenuService {
 public:
  // status stays uninstalled whatever `set` was called with; only `sets` records those calls.
  std::string status() override { return R"({"ok":true,"installed":false})"; }
  std::string set(bool enabled) override {
    sets.push_back(enabled);
    return enabled ? R"({"ok":true,"installed":true})" : R"({"ok":true,"installed":false})";
  }
  std::vector<bool> sets;
};

// Every service a command may reach, faked; `wire` points a command context at them.
struct FakeServices {
  // The context gets pointers only, so these fakes must outlive its use of them.
  void wire(CommandContext& context) {
    context.dialogs = &dialogs;
    context.opener = &opener;
    context.clipboard = &clipboard;
    context.folders = &folders;
    context.jobs = &jobs;
    context.files = &files;
    context.updates = &updates;
    context.context_menu = &context_menu;
  }

  FakeDialogs dialogs;
  FakeOpener opener;
  FakeClipboard clipboard;
  FakeFolders folders;
  FakeJobs jobs;
  FakeFiles files;
  FakeUpdates updates;
  FakeContextMenu context_menu;
};

}  // namespace kel::test
