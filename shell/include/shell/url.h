#pragma once

#include <string>
#include <string_view>

#include "shell/result.h"

namespace shell {

// An absolute URL, parsed by the platform's parser: GLib's RFC 3986 parser,
// which also normalises it, or WinINet on Windows, which only splits it.
class Url {
public:
    static Result<Url> parse(std::string_view text);

    const std::string& str() const noexcept { return text_; }
    const std::string& scheme() const noexcept { return scheme_; }
    const std::string& host() const noexcept { return host_; }
    int port() const noexcept { return port_; }  // -1 when none is given
    const std::string& path() const noexcept { return path_; }

private:
    std::string text_;
    std::string scheme_;
    std::string host_;
    int port_ = -1;
    std::string path_;
};

}  // namespace shell
