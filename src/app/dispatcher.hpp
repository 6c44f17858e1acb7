#pragma once
// The one entry point for the front end's commands: picks the command by name, reads its
// arguments and runs it on the main thread or on the async runtime, then answers exactly once.
#include <functional>
#include <string_view>
#include <vector>

#include "app/async_runtime.hpp"
#include "app/commands.hpp"
#include "app/platform_services.hpp"

namespace kel {

using ReplyFn = std::function<void(CommandReply)>;

class Dispatcher {
 public:
  Dispatcher(CommandContext context, AsyncRuntime& runtime, MainLoop& main_loop);
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Called on the main thread. `reply` is called exactly once and always on the main thread:
  // before dispatch returns for main-thread commands and for failures found at once, later
  // through the main loop for the others. Gives false for an unknown name, which is answered
  // with "Command {name} not found".
  bool dispatch(std::string_view name, std::string_view payload_json, ReplyFn reply);

 private:
  const Command* find(std::string_view name) const;

  CommandContext context_;
  std::vector<Command> commands_;
  AsyncRuntime& runtime_;
  MainLoop& main_loop_;
};

}  // namespace kel
