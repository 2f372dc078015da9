// The facts the sandbox decision needs, gathered once when the web context is
// made: two file checks and one short-lived child.

#include "sandbox_gtk.h"

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "shell/sandbox.h"

namespace shell {

namespace {

bool executable_file(std::string_view path)
{
    const std::string name(path);
    struct stat info {};
    return stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(name.c_str(), X_OK) == 0;
}

// In a new mount namespace: the launcher's first step, making every mount
// private. Some security modules let a user namespace be made and then refuse
// this in it.
int change_mounts(void*)
{
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 ? 0 : 1;
}

// Whether a child can do what the launcher does first: make a mount namespace
// inside a new user namespace, or, failing that, a mount namespace alone (as a
// privileged process may), and change its mounts. The child shares this
// process's memory and runs while it waits (no copy of its pages: about a
// tenth of a millisecond), and its namespaces end with it.
bool namespaces_allowed()
{
    alignas(16) static char child_stack[16 * 1024];
    for (const int namespaces : {CLONE_NEWUSER | CLONE_NEWNS, CLONE_NEWNS}) {
        const pid_t child = clone(change_mounts, child_stack + sizeof child_stack,
                                  CLONE_VM | CLONE_VFORK | namespaces | SIGCHLD, nullptr);
        if (child < 0) continue;
        int status = 0;
        while (waitpid(child, &status, 0) < 0)
            if (errno != EINTR) return false;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return false;
}

}  // namespace

void install_sandbox(AppHandle& app, WebKitWebContext* context)
{
    SandboxFacts facts;
    facts.launcher_runnable = executable_file(kSandboxLauncher);
    facts.bus_proxy_runnable = executable_file(kSandboxBusProxy);
    facts.namespaces_allowed = facts.launcher_runnable && namespaces_allowed();
    const SandboxDecision decision = decide_sandbox(facts);
    if (decision.enabled) {
        // Nothing else is added to the sandbox: the shell serves its local
        // content from this process, and the engine binds what a page needs
        // (fonts, icons, its own data folders, the display, the accessibility
        // bus through the proxy).
        webkit_web_context_set_sandbox_enabled(context, TRUE);
        const std::string socket = sandbox_display_socket(g_getenv("WAYLAND_DISPLAY"));
        if (!socket.empty()) webkit_web_context_add_path_to_sandbox(context, socket.c_str(), TRUE);
        return;
    }
    const std::string notice = sandbox_off_notice(app.description().product_name, decision.reason);
    g_printerr("%s\n", notice.c_str());
    app.add_notice(notice);
}

}  // namespace shell
