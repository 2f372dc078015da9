#pragma once

// Every decision that tunes the engine for the program's one job — a window
// on one service that starts often and then mostly waits — in one place. Each
// says what it saves, as measured by bench/ (figures in bench/README.md).

#include <webkit2/webkit2.h>

#include <string>

#include "gobject_ptr.h"

namespace shell {

// First thing in the program, before GTK and the engine start, and before
// anything asks GLib for the cache folder (GLib keeps its first answer, for
// the engine's sandbox too): the engine's processes, and this one's
// libraries, keep their caches in the program's cache folder for
// `identifier` (sandbox.h, engine_cache_home()).
void tune_engine_at_start(const std::string& identifier);
// The desktop session's own cache folder, as it was before the program gave
// the engine one of its own: the base of the program's cache folder.
std::string desktop_cache_dir();
// Programs the shell starts (the browser, a mail client, the file manager)
// get the desktop's environment, without the tuning meant for this program's
// engine.
void leave_out_engine_tuning(GAppLaunchContext* launch);

// The settings every web view starts from: each window gets its own copy, so
// that a change to one window's settings never reaches another's pages.
GObjectPtr<WebKitSettings> tuned_settings();

// Memory-pressure settings for the web processes of the web context: the
// engine stops a process that grows past a limit chosen from this machine's
// memory (the caller owns the result).
WebKitMemoryPressureSettings* web_process_memory_settings();

// Spelling checked in editable fields, in the desktop's languages that have
// a dictionary installed (the engine's default language otherwise).
void check_spelling(WebKitWebContext* context);

// The name of the address a window is about to load, looked up while the
// window is still being built.
void look_up_early(WebKitWebContext* context, const std::string& uri);

}  // namespace shell
