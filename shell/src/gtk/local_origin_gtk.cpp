// The local origin: the asset table served as app://localhost/<path>.

#include <string>

#include "shell/local_origin.h"
#include "app_handle.h"

namespace shell {

namespace {

void serve_local_asset(WebKitURISchemeRequest* request, gpointer assets)
{
    // Only app://localhost is ours; app://<anything else> is nobody's.
    if (!is_local_uri(webkit_uri_scheme_request_get_uri(request))) {
        GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such local origin"));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    Result<ServedAsset> served = static_cast<const AssetTable*>(assets)->serve(path != nullptr ? path : "/");
    if (!served) {
        GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_INVALID_DATA, served.error().description().c_str()));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    const std::string& bytes = served.value().bytes;
    GBytes* body = g_bytes_new(bytes.data(), bytes.size());
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(body));
    g_bytes_unref(body);
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(bytes.size())));
    webkit_uri_scheme_response_set_content_type(response.get(), std::string(served.value().mime_type).c_str());
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

// Secure makes its pages secure contexts, as HTTPS pages are; local keeps
// remote pages from loading or linking to it, as with file: URLs.
void register_local_origin(WebKitWebContext* context, const AssetTable& assets)
{
    const std::string scheme(kLocalScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_local_asset,
                                           const_cast<AssetTable*>(&assets), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());
}

}  // namespace shell
