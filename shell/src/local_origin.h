#pragma once

#include <string_view>

namespace shell {

// The shell's local origin: the asset table is served as app://localhost/<path>.
inline constexpr std::string_view kLocalScheme = "app";
inline constexpr std::string_view kLocalHost = "localhost";
inline constexpr std::string_view kLocalOrigin = "app://localhost";

}  // namespace shell
