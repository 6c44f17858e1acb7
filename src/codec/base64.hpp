#pragma once
// Standard Base64 (RFC 4648 alphabet, "=" padding), as data URLs carry it.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kel {

std::string base64_encode(std::span<const std::uint8_t> bytes);

// Strict: padded input of the standard alphabet only; anything else gives nothing.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace kel
