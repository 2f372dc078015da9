// The facts the sandbox decision needs, gathered on a worker while GTK
// starts: two file checks, one short-lived child, and one run of the launcher.

#include "sandbox_gtk.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "app_handle.h"
#include "gobject_ptr.h"

namespace shell {

namespace {

// How long the launcher's run may take before it counts as failed: it
// normally ends within a few milliseconds.
constexpr int kTrialTimeoutMs = 15000;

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

// A file descriptor closed when it goes.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset(int fd = -1)
    {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// A system call filter that allows everything, in the form the launcher
// reads: the run checks that a filter can be put on, as the engine puts its own.
int allow_all_filter()
{
    const sock_filter allow = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    const int fd = memfd_create("sandbox-check-filter", MFD_CLOEXEC);
    if (fd < 0) return -1;
    if (write(fd, &allow, sizeof allow) != static_cast<ssize_t>(sizeof allow) || lseek(fd, 0, SEEK_SET) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads what `fd` gives until it ends or `deadline` (monotonic µs) passes.
// False when the time ran out.
bool read_until_end(int fd, std::string& text, gint64 deadline)
{
    char buffer[1024];
    for (;;) {
        const gint64 left = deadline - g_get_monotonic_time();
        if (left <= 0) return false;
        pollfd ready{fd, POLLIN, 0};
        const int polled = poll(&ready, 1, static_cast<int>(left / 1000) + 1);
        if (polled < 0 && errno == EINTR) continue;
        if (polled == 0) return false;  // the time is up
        if (polled < 0) return true;    // nothing more can be read
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return true;
        if (text.size() < 4096) text.append(buffer, static_cast<std::size_t>(got));
    }
}

// One run of the launcher with the options the engine gives a web process's
// (its own namespaces, the system's folders read-only, a fresh /dev, /proc and
// /tmp, a system call filter), running the bus proxy inside, as the engine
// runs it too. The launcher says on its info descriptor when its child started.
SandboxTrial run_launcher()
{
    SandboxTrial trial;
    const std::string launcher(kSandboxLauncher);
    const std::string proxy(kSandboxBusProxy);
    Fd filter(allow_all_filter());
    int info_pipe[2] = {-1, -1};
    if (filter.get() < 0 || pipe2(info_pipe, O_CLOEXEC) != 0) {
        trial.launched = false;
        trial.message = std::string("cannot prepare its test run: ") + g_strerror(errno);
        return trial;
    }
    Fd info_read(info_pipe[0]);
    Fd info_write(info_pipe[1]);
    const char* argv[] = {launcher.c_str(), "--die-with-parent", "--unshare-uts", "--unshare-pid", "--unshare-net",
                          "--unshare-ipc", "--ro-bind", "/etc", "/etc", "--dev", "/dev", "--proc", "/proc",
                          "--tmpfs", "/tmp", "--dir", "/run", "--ro-bind-try", "/usr/share", "/usr/share",
                          "--ro-bind-try", "/lib", "/lib", "--ro-bind-try", "/usr/lib", "/usr/lib",
                          "--ro-bind-try", "/lib64", "/lib64", "--ro-bind-try", "/usr/lib64", "/usr/lib64",
                          "--ro-bind", proxy.c_str(), proxy.c_str(), "--seccomp", "3", "--info-fd", "4", "--",
                          proxy.c_str(), "--version", nullptr};
    const int sources[] = {filter.get(), info_write.get()};
    const int targets[] = {3, 4};
    GPid pid = 0;
    int stderr_fd = -1;
    GError* raw_error = nullptr;
    const auto flags = static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                G_SPAWN_STDIN_FROM_DEV_NULL | G_SPAWN_CLOEXEC_PIPES);
    if (!g_spawn_async_with_pipes_and_fds(nullptr, argv, nullptr, flags, nullptr, nullptr, -1, -1, -1, sources,
                                          targets, 2, &pid, nullptr, nullptr, &stderr_fd, &raw_error)) {
        GErrorPtr error(raw_error);
        trial.launched = false;
        trial.message = error->message;
        return trial;
    }
    // Only the launcher holds the writing ends now.
    info_write.reset();
    filter.reset();
    Fd error_output(stderr_fd);
    const gint64 deadline = g_get_monotonic_time() + gint64{kTrialTimeoutMs} * 1000;
    if (!read_until_end(error_output.get(), trial.message, deadline)) {
        trial.timed_out = true;
        kill(pid, SIGKILL);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    trial.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::string info;
    fcntl(info_read.get(), F_SETFL, O_NONBLOCK);
    read_until_end(info_read.get(), info, g_get_monotonic_time() + 1000);
    trial.child_started = info.find("child-pid") != std::string::npos;
    return trial;
}

SandboxDecision find_sandbox_decision()
{
    SandboxFacts facts;
    facts.launcher_runnable = executable_file(kSandboxLauncher);
    facts.bus_proxy_runnable = executable_file(kSandboxBusProxy);
    facts.namespaces_allowed = facts.launcher_runnable && namespaces_allowed();
    if (facts.launcher_runnable && facts.bus_proxy_runnable && facts.namespaces_allowed) facts.trial = run_launcher();
    return decide_sandbox(facts);
}

}  // namespace

std::future<SandboxDecision> check_sandbox()
{
    return std::async(std::launch::async, find_sandbox_decision);
}

void install_sandbox(AppHandle& app, WebKitWebContext* context, const SandboxDecision& decision)
{
    if (decision.enabled) {
        // Nothing else is added to the sandbox: the shell serves its local
        // content from this process, and the engine binds what a page needs
        // (fonts, icons, its own data folders, the display, the accessibility
        // bus through the proxy, and the cache folder, which is the engine's
        // own inside the program's: engine_tuning_gtk.h).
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
