// How the program ends: 0 when its window is closed, 101 when it cannot start.
#include <gtest/gtest.h>
// After GoogleTest: Xlib defines macros (None, Bool) that clash with its templates.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A private X server for one test.
class Xvfb {
public:
    Xvfb() {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                   nullptr);
            _exit(127);
        }
        close(fds[1]);
        char buf[32] = {};
        // Xvfb writes the display number and a line feed once it is ready.
        std::size_t got = 0;
        while (got < sizeof buf - 1 && !std::memchr(buf, '\n', got)) {
            const ssize_t n = read(fds[0], buf + got, sizeof buf - 1 - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        close(fds[0]);
        if (std::memchr(buf, '\n', got)) display_ = ":" + std::string(buf, buf + strcspn(buf, "\n"));
    }
    ~Xvfb() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// The started program; killed and reaped when a test ends before it has been waited for.
struct Child {
    pid_t pid = -1;
    int err_fd = -1;
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    Child(Child&& o) noexcept : pid(std::exchange(o.pid, -1)), err_fd(std::exchange(o.err_fd, -1)) {}
    ~Child() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (err_fd >= 0) close(err_fd);
    }
};

Child start_program(const std::vector<std::string>& env) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    Child c;
    c.pid = fork();
    if (c.pid == 0) {
        dup2(fds[1], 2);
        close(fds[0]);
        std::vector<char*> envp;
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        execle(TESSEL_BIN, TESSEL_BIN, nullptr, envp.data());
        _exit(127);
    }
    close(fds[1]);
    c.err_fd = fds[0];
    return c;
}

std::optional<int> wait_exit(Child& c, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (waitpid(c.pid, &status, WNOHANG) == c.pid) {
            c.pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;  // the Child kills it
}

std::string read_all(int& fd) {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, n);
    close(fd);
    fd = -1;
    return out;
}

// A window can vanish while the tree is walked (the program is still mapping its own); Xlib's
// default handler would end the test process there, leaving the program and Xvfb behind.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

Window find_window(Display* d, Window w, const char* title) {
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        bool match = std::string(name) == title;
        XFree(name);
        XWindowAttributes attrs;
        match = match && XGetWindowAttributes(d, w, &attrs) && attrs.map_state == IsViewable;
        if (match) return w;
    }
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    Window found = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &n)) {
        for (unsigned int i = 0; i < n && !found; ++i) found = find_window(d, children[i], title);
        if (children) XFree(children);
    }
    return found;
}

std::vector<std::string> base_env(const std::string& data_home) {
    return {"HOME=" + data_home, "XDG_DATA_HOME=" + data_home, "XDG_CACHE_HOME=" + data_home + "/cache",
            "PATH=/usr/bin:/bin"};
}

}  // namespace

TEST(exit_test, closing_the_main_window_ends_the_program_with_code_0) {
    Xvfb x;
    ASSERT_FALSE(x.display().empty());
    const std::string home = std::filesystem::temp_directory_path() / ("tessel-exit-" + std::to_string(getpid()));
    std::filesystem::create_directories(home);
    auto env = base_env(home);
    env.push_back("DISPLAY=" + x.display());
    Child c = start_program(env);
    ASSERT_GT(c.pid, 0);

    // A loaded machine can take a moment before the new server takes connections.
    XSetErrorHandler(ignore_x_error);
    Display* d = nullptr;
    for (int i = 0; i < 200 && !d; ++i) {
        d = XOpenDisplay(x.display().c_str());
        if (!d) std::this_thread::sleep_for(50ms);
    }
    ASSERT_NE(d, nullptr) << "cannot open " << x.display();
    Window w = 0;
    for (int i = 0; i < 500 && !w; ++i) {
        w = find_window(d, DefaultRootWindow(d), "tessel");
        if (!w) std::this_thread::sleep_for(20ms);
    }
    ASSERT_NE(w, 0u) << "no window titled tessel appeared";
    XWindowAttributes attrs;
    ASSERT_TRUE(XGetWindowAttributes(d, w, &attrs));
    EXPECT_EQ(attrs.width, 800);
    EXPECT_EQ(attrs.height, 600);

    // What a window manager sends when the user closes the window.
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &ev);
    XFlush(d);
    XCloseDisplay(d);

    EXPECT_EQ(wait_exit(c, 10s), 0);
    std::filesystem::remove_all(home);
}

TEST(exit_test, a_start_up_failure_ends_the_program_with_code_101_and_one_line) {
    const std::string home = std::filesystem::temp_directory_path() / ("tessel-nodisp-" + std::to_string(getpid()));
    std::filesystem::create_directories(home);
    Child c = start_program(base_env(home));  // no display to open
    ASSERT_GT(c.pid, 0);
    EXPECT_EQ(wait_exit(c, 10s), 101);
    const std::string err = read_all(c.err_fd);
    EXPECT_NE(err.find("cannot open display"), std::string::npos) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    std::filesystem::remove_all(home);
}
