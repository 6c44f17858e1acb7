#pragma once
// How much memory and processor time the SVG renderer is given for one document: by the length of
// its text and the size of its canvas, never above the session's hard limits. The program counts
// the same memory for it in its budget.
#include <cstdint>
#include <optional>

namespace kel {

struct SvgLimits {
  std::uint64_t processor_ms = 0;  // over all the renderer's threads
  std::uint64_t memory = 0;        // private memory; the pixels file is not counted
};

// Parsing: three seconds besides a second per 4 MiB of text, and 32 MiB besides 64 bytes a byte
// of text. A scatter plot of 200,000 circles in 6.5 MB takes 350 MB; 900,000 empty groups in
// 3.6 MB would take 1.1 GB, and are refused.
SvgLimits svg_parse_limits(std::uint64_t text_bytes);

// Drawing adds two seconds besides a second for every eight million pixels (the largest canvas,
// 268 million pixels, takes 6-10 s to fill on a busy machine), and 32 MiB besides canvas-sized
// surfaces: a group with its own opacity takes one, a blur several (a drop shadow on 2000 x 2000
// takes 110 MB). Two of them, and six more up to a GiB: eight on a small canvas.
SvgLimits svg_draw_limits(std::uint64_t text_bytes, std::uint64_t pixels);

// `bytes` within the hard limit on memory that this process and its children run under: a
// renderer never asks for more, and a budget counts no more for it.
std::uint64_t within_hard_memory_limit(std::uint64_t bytes);

// The length of the document's text: the file's size or, for a gzip stream, the length its
// trailer declares (the renderer inflates no further). Nothing when the file cannot be read.
std::optional<std::uint64_t> svg_text_size(int fd);

}  // namespace kel
