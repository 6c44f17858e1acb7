#pragma once
// Shared pieces of the fuzz targets: the input written to a real file (the readers take paths),
// the first byte as a selector, and the checks whose failure counts as a finding.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kel::fuzz {

using Bytes = std::span<const std::uint8_t>;

// File names the first byte of a path-reading target chooses from: recognition falls back on
// the extension, so every branch of it is reachable.
inline constexpr std::array<std::string_view, 16> kInputNames = {
    "input",      "input.png",  "input.jpg", "input.jpeg", "input.jfif", "input.gif",
    "input.webp", "input.tif",  "input.bmp", "input.avif", "input.heic", "input.heif",
    "input.svg",  "input.tiff", "input.xyz", "input.JPG"};

// The selector byte that names `name` in kInputNames (the seed generator's side).
std::uint8_t selector_for_name(std::string_view name);

struct Selected {
  std::uint8_t selector = 0;
  Bytes rest;
};
// The first byte apart from the rest; an empty input selects 0 with nothing behind it.
Selected split_selector(const std::uint8_t* data, std::size_t size);

// Writes `bytes` to `name` in this process's private temporary folder and gives the path.
// The folder is removed when the process ends normally.
std::string write_input(std::string_view name, Bytes bytes);
// A path in the private folder, for outputs.
std::string scratch_path(std::string_view name);

// A broken invariant: prints what and why, then aborts so the fuzzer keeps the input.
[[noreturn]] void violation(std::string_view what, std::string_view detail = {});
inline void expect(bool holds, std::string_view what, std::string_view detail = {}) {
  if (!holds) violation(what, detail);
}

// A failure message that reaches the user: valid UTF-8, not empty, and one of the system's own
// forms ("无法…", "没有…", "图片…", "文件不存在…", "处理失败…").
void expect_user_message(std::string_view message);

std::string_view as_text(Bytes bytes);

}  // namespace kel::fuzz
