// Command arguments as the front end sends them: the payload text through the dispatcher for a
// command chosen by the first byte, plus the record readers and the options reader on the same
// JSON. Services are fakes, so nothing outside the private folder is touched.
#include <cstdint>
#include <memory>
#include <string>

#include "app/app_state.hpp"
#include "app/async_runtime.hpp"
#include "app/command_args.hpp"
#include "app/dispatcher.hpp"
#include "app/incoming_paths.hpp"
#include "app/json_text.hpp"
#include "app/settings_store.hpp"
#include "app_fakes.hpp"
#include "base/text.hpp"
#include "engine/job_options.hpp"
#include "fuzz_support.hpp"

using namespace kel;
using nlohmann::json;

namespace {

// Main-thread commands run inside dispatch; the others are run here the way their task would,
// on this thread, so one input is one deterministic run.
CommandReply run_in_place(const Command& command, const json& payload) {
  const ArgReader args(command.name, payload);
  if (command.placement != CommandPlacement::AsyncBlocking) return command.run(args);
  auto prepared = command.prepare(args);
  if (!prepared.ok()) return prepared.failure();
  return prepared->work();
}

void check_reply(std::string_view name, const CommandReply& reply) {
  if (reply.ok()) {
    fuzz::expect(parse_json(*reply).has_value(), "a command answered text that is not JSON",
                 *reply);
    return;
  }
  const std::string& error = reply.error();
  fuzz::expect(is_valid_utf8(error), "an error text that is not valid UTF-8", error);
  fuzz::expect(error.starts_with("invalid args `") || error.starts_with("Command ") ||
                   error == "command " + std::string(name) + " is not available",
               "an unexpected error text", error);
}

void read_records(const json& value) {
  (void)read_job_file_list(value);
  (void)read_job_file(value);
  (void)read_confirm_payload(value);
  const JobOptions options = parse_job_options(value);
  fuzz::expect(parse_job_options(job_options_to_json(options)) == options,
               "reading written options changes them");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [selector, rest] = fuzz::split_selector(data, size);
  const std::string_view payload_text = fuzz::as_text(rest);
  const auto parsed = parse_json(payload_text);
  const json payload = parsed.value_or(json());
  read_records(payload);
  if (payload.is_object()) {
    for (const auto& [key, value] : payload.items()) read_records(value);
  }

  // Fresh services for every input, so nothing accumulates between runs.
  auto state = std::make_unique<AppState>(fuzz::scratch_path("settings.json"),
                                          json{{"options", json::object()}});
  test::RecordingEvents events;
  IncomingPaths incoming(events);
  incoming.attach(*state);
  test::FakeServices services;
  CommandContext context;
  context.state = state.get();
  context.incoming = &incoming;
  services.wire(context);
  context.clipboard = nullptr;  // it would decode whatever file the path names
  context.processors = 4;

  const std::string_view name =
      selector < kCommandNames.size() ? kCommandNames[selector] : std::string_view("settings_sEt");
  const std::vector<Command> commands = build_commands(context);
  const Command* command = nullptr;
  for (const Command& c : commands) {
    if (c.name == name) command = &c;
  }

  if (!command || command->placement == CommandPlacement::Main) {
    static AsyncRuntime runtime(AsyncRuntime::Limits{1, 1});
    test::QueueMainLoop main_loop;
    Dispatcher dispatcher(context, runtime, main_loop);
    int answers = 0;
    CommandReply reply = fail("<none>");
    const bool known = dispatcher.dispatch(name, payload_text, [&](CommandReply r) {
      ++answers;
      reply = std::move(r);
    });
    fuzz::expect(known == (command != nullptr), "dispatch misjudged the command name");
    fuzz::expect(answers == 1, "a main-thread command was not answered exactly once");
    check_reply(name, reply);
    if (name == "settings_set" && payload.is_object() && payload.contains("patch")) {
      fuzz::expect(reply.ok() && *reply == "true", "settings_set with a patch did not answer true",
                   reply.ok() ? *reply : reply.error());
    }
  } else {
    check_reply(name, run_in_place(*command, payload));
  }
  return 0;
}
