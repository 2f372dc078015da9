#include <windows.h>
#include <wininet.h>

#include "shell/url.h"

namespace shell {

// WinINet splits the URL in place; it neither normalises nor decodes it.
Result<Url> Url::parse(std::string_view text)
{
    const std::string owned(text);
    URL_COMPONENTSA parts{};
    parts.dwStructSize = sizeof parts;
    // Non-zero lengths with null buffers ask for pointers into `owned`.
    parts.dwSchemeLength = 1;
    parts.dwHostNameLength = 1;
    parts.dwUrlPathLength = 1;
    if (!InternetCrackUrlA(owned.c_str(), static_cast<DWORD>(owned.size()), 0, &parts))
        return make_error("unparsable URL (error " + std::to_string(GetLastError()) + "): " + owned);

    Url url;
    url.text_ = owned;
    if (parts.lpszHostName == nullptr || parts.dwHostNameLength == 0)
        return make_error("URL has no host: " + owned);
    url.scheme_.assign(parts.lpszScheme, parts.dwSchemeLength);
    url.host_.assign(parts.lpszHostName, parts.dwHostNameLength);
    if (parts.lpszUrlPath != nullptr) url.path_.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    // WinINet fills in the scheme's default port; only an explicit one counts.
    if (parts.lpszHostName[parts.dwHostNameLength] == ':') url.port_ = parts.nPort;
    return url;
}

}  // namespace shell
