/*
 * Hands each SVG document to a renderer as a file descriptor. Bytes held in memory are first
 * written to an anonymous memory file, and a path is opened directly. with_renderer then runs
 * measure or draw on the caller's renderer, or on one that exists only for that call. The memory
 * estimates read only the size of the file's text, capped at kSvgDocumentLimit. That size goes
 * through the SVG limits and within_hard_memory_limit.
 */
#include "codec/svg.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <variant>

#include "base/fd_io.hpp"
#include "base/file_io.hpp"
#include "base/unique_fd.hpp"
#include "codec/messages.hpp"
#include "codec/svg_limits.hpp"
#include "codec/svg_renderer.hpp"

namespace kel {
namespace {

// Builds the failure text from the kFailedPrefix message followed by the wording of the errno
// code.
Failure not_held(int code) {
  return fail(std::string(msg::kFailedPrefix) + io_error_from_errno(code).text);
}

// A document held here, as a file the renderer reads.
Result<UniqueFd> document_in_memory(std::span<const std::uint8_t> data) {
  // MFD_CLOEXEC keeps the descriptor from passing across an exec. errno is read right after
  // whichever of the create or the write failed.
  UniqueFd document(::memfd_create("kelvanto-svg-document", MFD_CLOEXEC));
  if (!document || !write_all(document.get(), data)) return not_held(errno);
  return document;
}

// The file itself is handed to the renderer: its text never passes through this process.
Result<UniqueFd> document_file(const std::string& path) {
  auto opened = open_input(path);
  // open_input gives either an IoError or an open descriptor; the error is worded for the user
  // here.
  if (auto* error = std::get_if<IoError>(&opened)) return fail(io_error_message(*error));
  return std::move(std::get<UniqueFd>(opened));
}

// Runs `work` on the given renderer, or on one of its own.
template <class Work>
auto with_renderer(SvgRenderer* renderer, Work&& work) {
  if (renderer) return work(*renderer);
  // This renderer is destroyed when the call returns. Both branches return what `work` returns, so
  // the deduced type agrees.
  SvgRenderer own;
  return work(own);
}

// The length of the SVG file's text, within the cap; nothing when the file cannot be read.
std::optional<std::uint64_t> svg_file_text_size(const std::string& path) {
  auto opened = open_input(path);
  if (!std::holds_alternative<UniqueFd>(opened)) return std::nullopt;
  const auto size = svg_text_size(std::get<UniqueFd>(opened).get());
  if (!size) return std::nullopt;
  // A longer text is counted as kSvgDocumentLimit bytes, so the estimates below stay bounded.
  return std::min<std::uint64_t>(*size, kSvgDocumentLimit);
}

}  // namespace

Result<SvgCanvas> measure_svg(std::span<const std::uint8_t> data, SvgRenderer* renderer) {
  auto document = document_in_memory(data);
  if (!document) return document.failure();
  // `document` stays in scope during the measuring, so the descriptor stays open while the
  // renderer reads it.
  return with_renderer(renderer, [&](SvgRenderer& r) { return r.measure(document->get()); });
}

Result<SvgCanvas> measure_svg_file(const std::string& path, const std::atomic<bool>* cancel,
                                   SvgRenderer* renderer) {
  auto document = document_file(path);
  if (!document) return document.failure();
  // Only the file path passes `cancel`; measuring bytes held in memory cannot be stopped.
  return with_renderer(renderer,
                       [&](SvgRenderer& r) { return r.measure(document->get(), cancel); });
}

Result<RgbaBuffer> render_svg(std::span<const std::uint8_t> data, const std::atomic<bool>* cancel,
                              SvgRenderer* renderer) {
  auto document = document_in_memory(data);
  if (!document) return document.failure();
  return with_renderer(renderer, [&](SvgRenderer& r) { return r.draw(document->get(), cancel); });
}

Result<RgbaBuffer> render_svg_file(const std::string& path, const std::atomic<bool>* cancel,
                                   SvgRenderer* renderer) {
  auto document = document_file(path);
  if (!document) return document.failure();
  return with_renderer(renderer, [&](SvgRenderer& r) { return r.draw(document->get(), cancel); });
}

std::uint64_t svg_measure_memory(const std::string& path) {
  const std::optional<std::uint64_t> text = svg_file_text_size(path);
  if (!text) return 0;
  // The estimate comes from svg_parse_limits for the text size and is then passed through
  // within_hard_memory_limit.
  return within_hard_memory_limit(svg_parse_limits(*text).memory);
}

std::uint64_t svg_draw_memory(const std::string& path, std::uint64_t pixels) {
  const std::optional<std::uint64_t> text = svg_file_text_size(path);
  if (!text) return 0;
  // Unlike measuring, the drawing estimate also depends on the number of canvas pixels.
  return within_hard_memory_limit(svg_draw_limits(*text, pixels).memory);
}

}  // namespace kel
