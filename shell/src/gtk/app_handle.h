#pragma once

// What the GTK backend keeps for the life of the event loop, and the parts of
// each window that the window's default behaviours hook into.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bridge_gtk.h"
#include "gobject_ptr.h"
#include "shell/app_description.h"
#include "shell/sandbox.h"

namespace shell {

// The website-data folders, named after the application id, and their check
// (website_data_gtk.h), which runs on a worker while GTK starts.
struct WebsiteFolders {
    std::string data;
    std::string cache;
    std::future<std::vector<std::string>> notices;
};

class AppHandle {
public:
    AppHandle(AppDescription description, ServiceSet services, WebsiteFolders website_folders,
              std::future<SandboxDecision> sandbox_check)
        : description_(std::move(description)), services_(std::move(services)),
          website_folders_(std::move(website_folders)), sandbox_check_(std::move(sandbox_check))
    {
    }
    AppHandle(const AppHandle&) = delete;
    AppHandle& operator=(const AppHandle&) = delete;

    const AppDescription& description() const noexcept { return description_; }

    // The one web context of every window (created on first use): website
    // data in the XDG data and cache folders named after the application id
    // (checked first), a memory limit for its web processes, the web process
    // sandbox where it can start (sandbox.h), and the local origin.
    WebKitWebContext* context();

    // What the next window tells the user: problems with the website-data
    // folders (website_data.h) or the shell's own records (records.h), a
    // sandbox that could not start (sandbox.h).
    void add_notice(std::string text) { notices_.push_back(std::move(text)); }
    std::vector<std::string> take_notices() { return std::exchange(notices_, {}); }

    // The page-to-host bridge of every window (bridge.cpp).
    BridgeHost& bridge();

    // Closing the program's own windows ends the event loop when the last
    // goes; windows the pages opened are asked and close with it.
    void window_opened() { ++open_windows_; }
    int open_windows() const noexcept { return open_windows_; }
    // The default for the last window: closing it ends the event loop.
    void window_closed();

private:
    AppDescription description_;
    ServiceSet services_;
    WebsiteFolders website_folders_;
    // Whether the web process sandbox can start (sandbox_gtk.h), found on a
    // worker while GTK starts.
    std::future<SandboxDecision> sandbox_check_;
    GObjectPtr<WebKitWebContext> context_;
    std::unique_ptr<BridgeHost> bridge_;
    std::vector<std::string> notices_;
    int open_windows_ = 0;
};

// One window of the shell. It lives as long as its GtkWindow.
struct ShellWindow {
    AppHandle& app;
    // Only the program's own windows (`main`) have one; windows the pages
    // open have none, and never the bridge or the local origin.
    std::string label;
    GtkWindow* window;
    // Holds the web view; the shell's own surfaces float over it (overlay.h).
    GtkOverlay* overlay;
    WebKitWebView* view;
    // The origin of the service the window belongs to (navigation.h), and the
    // address "Back to Tovane" loads: those of the program's window that
    // opened it.
    std::string service;
    std::string home;
    bool local_allowed = false;
};

// The shell window whose web view is `view`, or null.
ShellWindow* shell_window_of(WebKitWebView* view);

// A window of ours opened from `opener`'s page, built as every window is but
// without a label, the bridge or the local origin. Without `uri`, the engine
// asked for it (window.open(), target=_blank) and fills it; it shows when the
// engine says it is ready, at the size the page asked. With one, it loads
// `uri` and shows at once. Returns its web view.
WebKitWebView* open_window(ShellWindow& opener, const char* uri = nullptr);

// Serves the asset table as the local origin in `context` (local_origin.cpp).
void register_local_origin(WebKitWebContext* context, const AssetTable& assets);

}  // namespace shell
