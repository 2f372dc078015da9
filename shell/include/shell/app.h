#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_description.h"
#include "shell/result.h"
#include "shell/url.h"

namespace shell {

class AppHandle;

// The built-in services a local page may reach through the bridge. Which of
// their operations a page may call is the permission grant's decision; Menu
// and Tray have no handlers on this platform (their operations are answered
// as not supported).
enum class Service { App, Event, Path, Resource, Window, Webview, Image, Menu, Tray };
using ServiceSet = std::vector<Service>;

// The application shell: one event loop, its windows and the built-in
// services that pages may call through the bridge.
class App {
public:
    using SetupHook = std::function<Result<>(AppHandle&)>;

    // An application whose bridge offers every built-in service.
    static App with_default_services();

    App(App&&) noexcept;
    App& operator=(App&&) noexcept;
    App(const App&) = delete;
    App& operator=(const App&) = delete;
    ~App();

    // Called exactly once, when the event loop is ready and before any event
    // is dispatched. An error from it ends the process through
    // fail_start_up("Failed to setup app", error).
    App& setup(SetupHook hook);

    // Initialises the platform and runs the event loop until the last window
    // closes. Returns an error when the platform cannot be initialised.
    Result<> run(AppDescription description);

private:
    struct State;
    explicit App(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The one way a fatal start-up failure ends the process: "<message>: <the
// error's description>" as one line on standard error, exit status 101.
[[noreturn]] void fail_start_up(std::string_view message, const Error& error);

// What a window's web view shows first.
class WebviewUrl {
public:
    static WebviewUrl external(Url url) { return WebviewUrl(std::move(url).str(), false); }
    // A path within the shell's local origin, served from the asset table.
    static WebviewUrl app(std::string path) { return WebviewUrl(std::move(path), true); }

    const std::string& target() const noexcept { return target_; }
    bool is_local() const noexcept { return local_; }

private:
    WebviewUrl(std::string target, bool local) : target_(std::move(target)), local_(local) {}
    std::string target_;
    bool local_;
};

enum class ScriptFrames { All, MainOnly };

class WindowBuilder {
public:
    WindowBuilder(AppHandle& app, std::string label, WebviewUrl url);

    WindowBuilder& title(std::string title);
    WindowBuilder& inner_size(double width, double height);      // logical pixels
    WindowBuilder& min_inner_size(double width, double height);  // logical pixels
    // Runs in every document the web view loads, after the document is
    // created and before any of the page's scripts.
    WindowBuilder& initialization_script(std::string_view script, ScriptFrames frames);
    // Accepts exactly this PEM certificate for the host of the window's
    // external URL. For development builds against a local server only.
    WindowBuilder& trust_certificate_for_host(std::string_view pem);

    // Creates and shows the window.
    Result<> build();

private:
    AppHandle& app_;
    std::string label_;
    WebviewUrl url_;
    std::string title_;
    double width_ = 800, height_ = 600;
    double min_width_ = 0, min_height_ = 0;
    struct Script {
        std::string source;
        ScriptFrames frames;
    };
    std::vector<Script> scripts_;
    std::string trusted_pem_;
    // Set only by trust_certificate_for_host(), so that a program that never
    // calls it carries no code that accepts an extra certificate.
    using CertificateTrust = Result<> (*)(AppHandle&, const std::string& url, const std::string& pem);
    CertificateTrust trust_certificate_ = nullptr;
};

}  // namespace shell
