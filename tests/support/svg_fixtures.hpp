#pragma once
// SVG documents for tests, from the everyday to the costly, and the renderer processes that this
// test program has started.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kel::test {

std::vector<std::uint8_t> bytes_of(std::string_view text);

// A `side` x `side` icon: a blue circle and a dark line.
std::string svg_icon(std::uint32_t side = 24);

// A 10 x 10 document whose style sheet holds 2,000 descendant rules over 2,000 rectangles in 200
// nested groups: matching the rules takes tens of seconds, with hardly any memory.
std::string costly_style_sheet();

// 900,000 empty groups in 3.6 MB: parsing them takes a gigabyte and more.
std::string empty_groups();

// A 10 x 10 document filled with a pattern whose tile is 20000 x 20000: drawing the tile takes
// 1.6 GB.
std::string huge_pattern_tile();

// A renderer process started by this test program.
struct RendererProcess {
  pid_t pid = 0;
  char state = '?';  // as /proc/PID/stat gives it: R running, S sleeping, Z ended, T stopped
  std::chrono::milliseconds processor_time{0};
  std::uint64_t resident = 0;  // bytes
};

// The renderers this process started that have not been reaped.
std::vector<RendererProcess> renderer_processes();

}  // namespace kel::test
