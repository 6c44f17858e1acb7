/*
 * Builds each file's result in three steps: new_file_result starts it as a failure, the pipeline
 * fills it in, and finish_file_result stamps the milliseconds since the start instant before it is
 * turned into JSON.
 */
#include "engine/file_result.hpp"

namespace kel {

std::uint64_t elapsed_ms(SteadyInstant start) {
  const auto now = std::chrono::steady_clock::now();
  // The check keeps the unsigned cast from wrapping a negative duration into a huge one.
  if (now < start) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

FileResult new_file_result(const JobFile& file) {
  FileResult result;
  result.id = file.id;
  result.path = file.path;
  // Any return that comes before a status is set therefore reports the file as an error.
  result.status = "error";
  result.sourceWidth = file.width;
  result.sourceHeight = file.height;
  return result;
}

FileResult finish_file_result(SteadyInstant start, FileResult result) {
  result.durationMs = elapsed_ms(start);
  return result;
}

nlohmann::json file_result_to_json(const FileResult& r) {
  return nlohmann::json{
      {"id", r.id},
      {"path", r.path},
      {"ok", r.ok},
      {"status", r.status},
      {"message", r.message},
      {"outputPath", r.outputPath},
      {"inputSize", r.inputSize},
      {"outputSize", r.outputSize},
      {"width", r.width},
      {"height", r.height},
      {"sourceWidth", r.sourceWidth},
      {"sourceHeight", r.sourceHeight},
      {"format", r.format},
      {"quality", r.quality},
      {"durationMs", r.durationMs},
  };
}

}  // namespace kel
