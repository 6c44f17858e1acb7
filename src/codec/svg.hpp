#pragma once
// SVG files: measuring and drawing them in a renderer process, bounded in memory and processor
// time and stopped on request. Nothing of a document is parsed in this process. Each call takes
// the worker's renderer, or starts one of its own for that call when given none.
#include <atomic>
#include <cstdint>
#include <span>
#include <string>

#include "base/result.hpp"
#include "codec/image.hpp"
#include "codec/svg_document.hpp"

namespace kel {

class SvgRenderer;

// The canvas the document is drawn on, as render_svg would draw it; nothing is drawn. A
// document that asks for more memory or processor time than the renderer is given fails with
// kSvgNeedsTooMuchMemory or kSvgTakesTooLong, a canvas past the pixel limit with the size
// message.
Result<SvgCanvas> measure_svg(std::span<const std::uint8_t> data, SvgRenderer* renderer = nullptr);
// The same for an SVG (or SVGZ) file; read failures are worded for the user. A raised `cancel`
// stops the measuring within a few milliseconds.
Result<SvgCanvas> measure_svg_file(const std::string& path,
                                   const std::atomic<bool>* cancel = nullptr,
                                   SvgRenderer* renderer = nullptr);

// Draws the document at its own size (never scaled to fit) into straight-alpha RGBA; fails as
// measure_svg does, and a raised `cancel` stops the drawing within a few milliseconds.
Result<RgbaBuffer> render_svg(std::span<const std::uint8_t> data,
                              const std::atomic<bool>* cancel = nullptr,
                              SvgRenderer* renderer = nullptr);
Result<RgbaBuffer> render_svg_file(const std::string& path,
                                   const std::atomic<bool>* cancel = nullptr,
                                   SvgRenderer* renderer = nullptr);

// The memory a renderer may take, beside this process, to measure the SVG file at `path` (one
// that decoding recognises as SVG) or to draw it on a canvas of `pixels`: what a budget counts
// for it. 0 when the file cannot be read, which then fails without a renderer.
std::uint64_t svg_measure_memory(const std::string& path);
std::uint64_t svg_draw_memory(const std::string& path, std::uint64_t pixels);

}  // namespace kel
