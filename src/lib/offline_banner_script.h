#pragma once

#include <string_view>

namespace tovane {

inline constexpr std::string_view OFFLINE_BANNER_SCRIPT = R"js(
(function () {
})();
)js";

}  // namespace tovane
