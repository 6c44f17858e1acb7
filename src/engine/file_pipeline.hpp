#pragma once
// One input file of a job through decoding, resizing, encoding, naming and writing.
#include <atomic>
#include <cstddef>
#include <string>

#include "base/result.hpp"
#include "codec/image.hpp"
#include "engine/file_result.hpp"
#include "engine/job_file.hpp"
#include "engine/job_options.hpp"
#include "engine/output_naming.hpp"

namespace kel {

class SvgRenderer;

// Never fails: every failure is a result with status "error" and its message. A raised
// `cancel` stops the measuring and drawing of an SVG source; the file then ends with the cancel
// message. `encoder_threads` is the worker's share of the processors. `released` is called once
// the encoder has released the decoded pixels, when it does. `svg` is the worker's SVG renderer
// (none: one is started for the file).
FileResult process_file(const JobFile& file, const JobOptions& options, std::size_t index,
                        ReservedPaths& reserved, const std::atomic<bool>* cancel = nullptr,
                        unsigned encoder_threads = 1, const PixelsReleased& released = {},
                        SvgRenderer* svg = nullptr);

// Copies the source to stand in for the result; nothing to do when both are the same file.
Status copy_original(const std::string& input, const std::string& output);

}  // namespace kel
