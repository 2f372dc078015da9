/*
 * Parses URL text with GLib and copies its parts into a Url, which is returned only if it has a
 * host.
 */
#include "shell/url.h"

#include <glib.h>

namespace shell {

Result<Url> Url::parse(std::string_view text)
{
    const std::string owned(text);
    GError* raw_error = nullptr;
    GUri* raw = g_uri_parse(owned.c_str(), G_URI_FLAGS_NONE, &raw_error);
    if (raw == nullptr) {
        std::string message = raw_error != nullptr ? raw_error->message : "unparsable URL";
        g_clear_error(&raw_error);
        return make_error(std::move(message));
    }
    Url url;
    gchar* normalised = g_uri_to_string(raw);
    url.text_ = normalised;
    g_free(normalised);
    url.scheme_ = g_uri_get_scheme(raw);
    if (const char* host = g_uri_get_host(raw)) url.host_ = host;
    // GLib gives -1 when the URL names no port.
    url.port_ = g_uri_get_port(raw);
    url.path_ = g_uri_get_path(raw);
    // Released before the host check, so both returns below leave nothing behind.
    g_uri_unref(raw);
    if (url.host_.empty()) return make_error("URL has no host: " + owned);
    return url;
}

}  // namespace shell
