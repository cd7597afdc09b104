#pragma once
// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF. The one rule that
// incoming strings and texts read from radio payloads are held to.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tolvane {

bool isValidUTF8(std::string_view text);
// The bytes as text when they are valid UTF-8; none otherwise (nothing is repaired).
std::optional<std::string> decodeUTF8(std::span<const uint8_t> bytes);

}  // namespace tolvane
