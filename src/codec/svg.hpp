#pragma once
// SVG files: measuring and drawing them in a renderer process of their own, bounded in memory
// and processor time and stopped on request. Nothing of a document is parsed in this process.
#include <atomic>
#include <cstdint>
#include <span>
#include <string>

#include "base/result.hpp"
#include "codec/image.hpp"
#include "codec/svg_document.hpp"

namespace kel {

// The canvas the document is drawn on, as render_svg would draw it; nothing is drawn. A
// document that asks for more memory or processor time than the renderer is given fails with
// kSvgNeedsTooMuchMemory or kSvgTakesTooLong, a canvas past the pixel limit with the size
// message.
Result<SvgCanvas> measure_svg(std::span<const std::uint8_t> data);
// The same for an SVG (or SVGZ) file; read failures are worded for the user.
Result<SvgCanvas> measure_svg_file(const std::string& path);

// Draws the document at its own size (never scaled to fit) into straight-alpha RGBA; fails as
// measure_svg does, and a raised `cancel` stops the drawing within a few milliseconds.
Result<RgbaBuffer> render_svg(std::span<const std::uint8_t> data,
                              const std::atomic<bool>* cancel = nullptr);
Result<RgbaBuffer> render_svg_file(const std::string& path,
                                   const std::atomic<bool>* cancel = nullptr);

}  // namespace kel
