/*
 * Turns the address a view shows into the origin text and host that per-origin answers use as
 * keys.
 */
#include "shared_gtk.h"

#include "gobject_ptr.h"

namespace shell {

std::optional<PageOrigin> page_origin(WebKitWebView* view)
{
    const char* uri = webkit_web_view_get_uri(view);
    if (uri == nullptr) return std::nullopt;
    WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(uri);
    if (origin == nullptr) return std::nullopt;
    GCharPtr text(webkit_security_origin_to_string(origin));
    const char* host = webkit_security_origin_get_host(origin);
    std::optional<PageOrigin> result;
    // Pages without a host, such as file: ones, get no origin, so nothing is kept for them.
    if (text && host != nullptr && *host != '\0') result = PageOrigin{text.get(), host};
    webkit_security_origin_unref(origin);
    return result;
}

}  // namespace shell
