// The parts of WindowBuilder that only collect settings; build() belongs to
// the backend.

#include "app_state.h"

namespace shell {

// AppHandle can't be copied, so app_ refers to the caller's object, which must outlive the
// builder.
WindowBuilder::WindowBuilder(AppHandle& app, std::string label, WebviewUrl url)
    : app_(app), label_(std::move(label)), url_(std::move(url))
{
}

WindowBuilder& WindowBuilder::title(std::string title)
{
    title_ = std::move(title);
    return *this;
}

WindowBuilder& WindowBuilder::inner_size(double width, double height)
{
    width_ = width;
    height_ = height;
    return *this;
}

WindowBuilder& WindowBuilder::min_inner_size(double width, double height)
{
    min_width_ = width;
    min_height_ = height;
    return *this;
}

WindowBuilder& WindowBuilder::initialization_script(std::string_view script, ScriptFrames frames)
{
    // Scripts add up over repeated calls, while the other setters overwrite the earlier value. The
    // text is copied, so the caller's view may end after the call.
    scripts_.push_back({std::string(script), frames});
    return *this;
}

WindowBuilder& WindowBuilder::trust_certificate_for_host(std::string_view pem)
{
    trusted_pem_ = pem;
    // Nothing is trusted yet: this only stores the backend's function beside the certificate.
    trust_certificate_ = &trust_certificate_for_url_host;
    return *this;
}

}  // namespace shell
