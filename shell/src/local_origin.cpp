#include "shell/local_origin.h"

#include <glib.h>

#include <string_view>

namespace shell {

bool is_local_uri(const char* uri)
{
    if (uri == nullptr) return false;
    // Strict parsing: a malformed address is nobody's.
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    if (parsed == nullptr) return false;
    const char* scheme = g_uri_get_scheme(parsed);
    const char* host = g_uri_get_host(parsed);
    const bool parts_match = scheme != nullptr && host != nullptr && scheme == kLocalScheme && host == kLocalHost &&
                             g_uri_get_userinfo(parsed) == nullptr && g_uri_get_port(parsed) == -1;
    g_uri_unref(parsed);
    if (!parts_match) return false;
    // GLib decodes the host ("local%68ost" reads as "localhost"), while the
    // engine keeps the host of an app: address as written, so a page there is
    // of another origin. Only the host as written counts.
    const std::string_view text(uri);
    const std::string_view authority = text.substr(kLocalScheme.size() + 3);
    return authority.starts_with(kLocalHost) &&
           (authority.size() == kLocalHost.size() ||
            std::string_view("/?#").find(authority[kLocalHost.size()]) != std::string_view::npos);
}

}  // namespace shell
