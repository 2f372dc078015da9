/*
 * Sets up the main window on the dashboard URL and has the backend build it. A URL that can't be
 * parsed ends the start-up here, while a failed build is returned to the caller.
 */
#include "build_settings.h"
#include "offline_banner_script.h"
#include "tovane.h"

namespace tovane {

shell::Result<> open_main_window(shell::AppHandle& app)
{
    shell::Result<shell::Url> url = shell::Url::parse(DASHBOARD_URL);
    if (!url) shell::fail_start_up("valid app url", url.error());

    shell::WindowBuilder window(app, "main", shell::WebviewUrl::external(std::move(url).value()));
    window.title("Tovane")
        .inner_size(1280, 800)
        .min_inner_size(960, 600)
        .initialization_script(OFFLINE_BANNER_SCRIPT, shell::ScriptFrames::MainOnly);
#ifdef TOVANE_HAS_TRUSTED_CERT
    // Development and test builds only: the local dashboard's own certificate.
    window.trust_certificate_for_host(TRUSTED_CERT_PEM);
#endif
    // Comes last, because the setters above only store what it works from.
    return window.build();
}

}  // namespace tovane
