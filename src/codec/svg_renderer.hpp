#pragma once
// One worker's SVG renderer process: started on first use, asked for one document after another,
// replaced after any stop (a limit, a crash, a cancel) and ended with the object. A renderer left
// without work ends by itself within a second; the next document starts another.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <string>

#include "base/result.hpp"
#include "base/unique_fd.hpp"
#include "codec/image.hpp"
#include "codec/svg_document.hpp"
#include "codec/svg_renderer_protocol.hpp"

namespace kel {

// The renderer beside the running program: the only one the program starts.
std::string svg_renderer_beside_program();

class SvgRenderer {
 public:
  // `program`: the renderer to start; tests and benchmarks may name their own.
  explicit SvgRenderer(std::string program = svg_renderer_beside_program());
  ~SvgRenderer();
  SvgRenderer(const SvgRenderer&) = delete;
  SvgRenderer& operator=(const SvgRenderer&) = delete;

  // The canvas the document in `document` (a regular file, read whole) is drawn on. A document
  // past the renderer's limits fails with the message of the limit, a canvas past the pixel
  // limit with the size message. A raised `cancel` ends the renderer within milliseconds.
  Result<SvgCanvas> measure(int document, const std::atomic<bool>* cancel = nullptr);

  // The document drawn at its own size into straight-alpha RGBA; fails as measure does.
  Result<RgbaBuffer> draw(int document, const std::atomic<bool>* cancel = nullptr);

  // The renderer process running now for this object, or 0.
  pid_t process() const { return pid_; }

 private:
  Status start();
  void stop();
  int reap();
  Result<svg_renderer::Reply> ask(svg_renderer::Mode mode, int document, int pixels,
                                  const std::atomic<bool>* cancel);
  bool send_request(svg_renderer::Mode mode, int document, int pixels);
  struct Waited;
  Waited wait_for_reply(const std::atomic<bool>* cancel, std::chrono::seconds stall);
  Failure ended(int status);

  std::string program_;
  pid_t pid_ = 0;
  UniqueFd channel_;
};

}  // namespace kel
