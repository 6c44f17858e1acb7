/*
 * Builds SVG documents as strings for renderer tests, from a small icon to documents whose style
 * matching, parsing or pattern drawing is costly, and lists renderer processes by scanning /proc.
 * renderer_processes keeps each /proc entry whose stat line names the renderer program and whose
 * parent is this process, and turns its tick and page counts into milliseconds and bytes.
 */
#include "support/svg_fixtures.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "codec/svg_renderer_protocol.hpp"

namespace kel::test {

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

// Width and height take `side` while the viewBox stays 0 0 24 24, so the drawing scales: side 48
// draws it at twice its size.
std::string svg_icon(std::uint32_t side) {
  const std::string s = std::to_string(side);
  return R"svg(<svg xmlns="http://www.w3.org/2000/svg" width=")svg" + s + R"svg(" height=")svg" +
         s +
         R"svg(" viewBox="0 0 24 24"><circle cx="12" cy="12" r="8" fill="#36c"/>)svg"
         R"svg(<line x1="2" y1="2" x2="22" y2="22" stroke="#222" stroke-width="2"/></svg>)svg";
}

std::string costly_style_sheet() {
  std::string svg =
      R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><style>)svg";
  // Each rule ends in a three-level descendant selector; the groups below carry dN classes, not cN
  // ones.
  for (int rule = 0; rule < 2000; ++rule) {
    svg += ".c" + std::to_string(rule) + " g g rect { fill: #36a; stroke: none }\n";
  }
  svg += "</style>";
  constexpr int kDepth = 200;
  // Groups are opened here and closed only after the loop, so they nest 200 deep, each holding
  // 2000 / 200 = 10 rectangles.
  for (int group = 0; group < kDepth; ++group) {
    svg += R"svg(<g class="d)svg" + std::to_string(group) + R"svg(">)svg";
    for (int rect = 0; rect < 2000 / kDepth; ++rect) svg += R"svg(<rect width="1" height="1"/>)svg";
  }
  for (int group = 0; group < kDepth; ++group) svg += "</g>";
  return svg + "</svg>";
}

std::string empty_groups() {
  std::string svg = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">)svg";
  // Each "<g/>" is 4 bytes: 900,000 of them make the 3.6 MB.
  for (int group = 0; group < 900000; ++group) svg += "<g/>";
  return svg + "</svg>";
}

std::string huge_pattern_tile() {
  return R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">)svg"
         R"svg(<pattern id="p" width="20000" height="20000" patternUnits="userSpaceOnUse">)svg"
         R"svg(<rect width="20000" height="20000" fill="#c30"/></pattern>)svg"
         R"svg(<rect width="10" height="10" fill="url(#p)"/></svg>)svg";
}

std::vector<RendererProcess> renderer_processes() {
  // The kernel keeps the first 15 bytes of a program's name.
  const std::string name = std::string(svg_renderer::kProgramName).substr(0, 15);
  const std::string parent = std::to_string(::getpid());
  const long ticks = ::sysconf(_SC_CLK_TCK);
  const long page = ::sysconf(_SC_PAGESIZE);
  std::vector<RendererProcess> found;
  std::error_code error;
  // With the error_code overload an unreadable /proc ends the loop and returns an empty list
  // instead of throwing.
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // A process that ends between listing and reading leaves no line and is skipped.
    if (!std::getline(stat, line)) continue;
    // pid (name) state parent ... utime (14) stime (15) ... rss (24)
    const std::size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    if (line.substr(open + 1, close - open - 1) != name) continue;
    // Skipping ") " makes fields[0] the state, fields[1] the parent pid, and each stat field N
    // sits at index N - 3: utime 14 at 11, stime 15 at 12, rss 24 at 21.
    std::istringstream rest(line.substr(close + 2));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;) fields.push_back(field);
    // At least 22 fields are needed so that fields[21] exists.
    if (fields.size() < 22 || fields[1] != parent) continue;
    RendererProcess process;
    process.pid = std::stoi(pid);
    process.state = fields[0].empty() ? '?' : fields[0][0];
    const long long used = std::stoll(fields[11]) + std::stoll(fields[12]);
    // Clock ticks to milliseconds: 250 ticks at 100 per second give 2500 ms.
    process.processor_time = std::chrono::milliseconds(used * 1000 / ticks);
    // RSS counts pages: 1000 pages of 4096 bytes give 4,096,000 bytes.
    process.resident = std::stoull(fields[21]) * static_cast<std::uint64_t>(page);
    found.push_back(process);
  }
  return found;
}

}  // namespace kel::test
