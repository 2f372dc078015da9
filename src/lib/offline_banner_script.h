#pragma once

#include <string_view>

namespace tovane {

// Injected at document start into the main frame of every page the main
// window shows: pins a notice bar to the bottom of the page while the browser
// is offline and removes it when the connection returns.
inline constexpr std::string_view OFFLINE_BANNER_SCRIPT = R"js(
(() => {
  const ID = "tovane-offline-banner";
  const TEXT = "You are offline. Tovane will reconnect when your connection returns.";
  const STYLE = "position:fixed;left:0;right:0;bottom:0;z-index:2147483647;background:#8F6F31;color:#FBF8F3;font:600 13px system-ui,-apple-system,sans-serif;text-align:center;padding:9px 14px;box-shadow:0 -2px 10px rgba(0,0,0,.25);";

  function setBanner(show) {
    let el = document.getElementById(ID);
    if (show) {
      if (el || !document.body) return;
      el = document.createElement("div");
      el.id = ID;
      el.textContent = TEXT;
      el.setAttribute("style", STYLE);
      document.body.append(el);
    } else if (el && el.parentNode) {
      el.parentNode.removeChild(el);
    }
  }
  window.addEventListener("offline", () => setBanner(true));
  window.addEventListener("online", () => setBanner(false));
  window.addEventListener("DOMContentLoaded", () => {
    if (!navigator.onLine) setBanner(true);
  });
})();
)js";

static_assert(OFFLINE_BANNER_SCRIPT.size() == 974);
static_assert(OFFLINE_BANNER_SCRIPT.front() == '\n' && OFFLINE_BANNER_SCRIPT.back() == '\n');

}  // namespace tovane
