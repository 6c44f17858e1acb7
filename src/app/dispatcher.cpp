/*
 * Routes front-end commands by name. `dispatch` wraps the reply with `once`, finds the command in
 * the table built at construction and parses the payload. It then runs the command inline for
 * Main, in a runtime task for Async, or, for AsyncBlocking, in a task that prepares the work and
 * hands it to a blocking thread. Results from tasks travel back through `MainLoop::post`, and
 * `guarded` turns any exception into the call's error text.
 */
#include "app/dispatcher.hpp"

#include <atomic>
#include <exception>
#include <memory>
#include <utility>

#include "app/json_text.hpp"
#include "base/text.hpp"

namespace kel {
namespace {

using nlohmann::json;

// Guards the exactly-once rule: a second answer is dropped.
ReplyFn once(ReplyFn reply) {
  // The flag is shared by every copy of the wrapper, including copies captured in tasks and posted
  // closures; `exchange` lets only the first call through from any thread, and a null reply is
  // never called.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  return [reply = std::move(reply), answered](CommandReply result) {
    if (!answered->exchange(true) && reply) reply(std::move(result));
  };
}

// No exception leaves a command: an unexpected failure becomes the call's error text.
template <class Fn>
auto guarded(Fn&& fn) -> decltype(fn()) {
  // The return type follows `fn`, so `fail(...)` must convert to the command's `Result` type; a
  // `std::exception` gives its `what()` text.
  try {
    return fn();
  } catch (const std::exception& error) {
    return fail(error.what());
  } catch (...) {
    return fail("unexpected internal failure");
  }
}

}  // namespace

// `commands_` is built from the stored `context_` rather than the parameter; `context_` is
// declared first, so it is already set when `build_commands` runs.
Dispatcher::Dispatcher(CommandContext context, AsyncRuntime& runtime, MainLoop& main_loop)
    : context_(std::move(context)),
      commands_(build_commands(context_)),
      runtime_(runtime),
      main_loop_(main_loop) {}

// A linear scan; the first command with an equal name wins.
const Command* Dispatcher::find(std::string_view name) const {
  for (const Command& command : commands_) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

bool Dispatcher::dispatch(std::string_view name, std::string_view payload_json, ReplyFn reply) {
  ReplyFn answer = once(std::move(reply));
  const Command* command = find(name);
  if (!command) {
    // An unknown name is answered before `dispatch` returns false.
    answer(fail("Command " + to_valid_utf8(name) + " not found"));
    return false;
  }
  // A payload that is not one JSON object carries no arguments.
  json payload = parse_json(payload_json).value_or(json());

  if (command->placement == CommandPlacement::Main) {
    answer(guarded([&] { return command->run(ArgReader(command->name, payload)); }));
    return true;
  }

  // The main loop is captured by reference, so it must outlive every posted answer.
  MainLoop& main_loop = main_loop_;
  auto answer_on_main = [&main_loop, answer](CommandReply result) {
    main_loop.post([answer, result = std::move(result)]() mutable { answer(std::move(result)); });
  };

  if (command->placement == CommandPlacement::Async) {
    // `command` points into `commands_` and is used on the worker; the parsed payload is moved
    // into the task.
    const Status spawned = runtime_.spawn([command, payload = std::move(payload), answer_on_main] {
      answer_on_main(guarded([&] { return command->run(ArgReader(command->name, payload)); }));
    });
    // A task that cannot be spawned is answered at once, on the calling thread, with the runtime's
    // failure.
    if (!spawned) answer(spawned.failure());
    return true;
  }

  AsyncRuntime& runtime = runtime_;
  const Status spawned =
      runtime_.spawn([command, payload = std::move(payload), answer_on_main, &runtime] {
        Result<BlockingWork> prepared =
            guarded([&] { return command->prepare(ArgReader(command->name, payload)); });
        if (!prepared) {
          answer_on_main(prepared.failure());
          return;
        }
        // `on_failure` is copied before the prepared work is moved into the blocking task, because
        // it is still needed if `spawn_blocking` fails.
        std::string on_failure = prepared->on_failure;
        const Status started =
            runtime.spawn_blocking([work = std::move(prepared).value(), answer_on_main] {
              std::string text;
              try {
                text = work.work();
              } catch (...) {
                text = work.on_failure;  // the work failed unexpectedly: the empty answer
              }
              answer_on_main(std::move(text));
            });
        // No thread for the work: answered as if it had failed.
        if (!started) answer_on_main(std::move(on_failure));
      });
  // The same immediate answer as for Async when the outer task cannot be spawned.
  if (!spawned) answer(spawned.failure());
  return true;
}

}  // namespace kel
