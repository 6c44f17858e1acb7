#pragma once
// SVG files: reading them, and drawing them in a renderer process of their own, bounded in
// memory and processor time and stopped on request.
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "codec/image.hpp"
#include "codec/svg_document.hpp"

namespace kel {

// Reads an SVG (or SVGZ) file; read failures are worded for the user.
Result<std::vector<std::uint8_t>> read_svg_file(const std::string& path);

// Draws the document at its own size (never scaled to fit) into straight-alpha RGBA. A document
// that asks for more memory or processor time than the renderer is given fails with the size
// message; a raised `cancel` stops the drawing within a few milliseconds.
Result<RgbaBuffer> render_svg(std::span<const std::uint8_t> data,
                              const std::atomic<bool>* cancel = nullptr);

}  // namespace kel
