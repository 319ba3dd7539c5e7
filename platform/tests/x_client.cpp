// A tiny X client for the window-service tests: opens one window with the given title, class,
// _NET_WM_PID, size and colour, prints "window 0x<id>" once it is mapped, and stays until
// killed. On SIGUSR1 it destroys its window, prints "destroyed" and goes on waiting, so that a
// test can make the window vanish while the process lives on.
//
//   platform_x_client [--display NAME] [--title UTF8] [--legacy-title TEXT] [--class INST,CLASS]
//                     [--pid N | --no-pid] [--size WxH] [--pos X,Y] [--color RRGGBB] [--focus]
//                     [--open PATH] [--dock-bottom N] [--machine HOST] [ignored arguments...]
//
// --title sets _NET_WM_NAME (UTF-8) only; --legacy-title sets WM_NAME as a Latin-1 STRING (the
// argument is UTF-8 and must hold Latin-1 characters only). --focus gives the window the input
// focus itself (for servers without a window manager). --open keeps the file open. --dock-bottom
// makes the window a dock reserving N pixels at the bottom of the screen. --machine claims the
// window comes from another host (WM_CLIENT_MACHINE).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

int g_signal_pipe[2] = {-1, -1};

void on_usr1(int) {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = write(g_signal_pipe[1], &byte, 1);
}

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "platform_x_client: %s\n", message.c_str());
    std::exit(2);
}

// UTF-8 to Latin-1; characters above U+00FF are refused.
std::string to_latin1(const std::string& utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size()) {
            const auto next = static_cast<unsigned char>(utf8[++i]);
            out.push_back(static_cast<char>(((c & 0x03) << 6) | (next & 0x3F)));
        } else {
            fail("--legacy-title holds a character outside Latin-1");
        }
    }
    return out;
}

struct Options {
    std::optional<std::string> display;
    std::optional<std::string> title;
    std::optional<std::string> legacy_title;
    std::string instance = "qbclient";
    std::string window_class = "QbClient";
    std::optional<long> pid = static_cast<long>(getpid());
    unsigned width = 200;
    unsigned height = 150;
    int x = 40;
    int y = 40;
    unsigned long color = 0x3366cc;
    bool focus = false;
    std::optional<std::string> open_path;
    std::optional<long> dock_bottom;
    std::optional<std::string> machine;
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                fail("missing value after " + arg);
            }
            return argv[++i];
        };
        if (arg == "--display") {
            o.display = value();
        } else if (arg == "--title") {
            o.title = value();
        } else if (arg == "--legacy-title") {
            o.legacy_title = value();
        } else if (arg == "--class") {
            const std::string v = value();
            const auto comma = v.find(',');
            if (comma == std::string::npos) {
                o.window_class = v;
            } else {
                o.instance = v.substr(0, comma);
                o.window_class = v.substr(comma + 1);
            }
        } else if (arg == "--pid") {
            o.pid = std::stol(value());
        } else if (arg == "--no-pid") {
            o.pid.reset();
        } else if (arg == "--size") {
            if (std::sscanf(value().c_str(), "%ux%u", &o.width, &o.height) != 2) {
                fail("--size wants WxH");
            }
        } else if (arg == "--pos") {
            if (std::sscanf(value().c_str(), "%d,%d", &o.x, &o.y) != 2) {
                fail("--pos wants X,Y");
            }
        } else if (arg == "--color") {
            o.color = std::stoul(value(), nullptr, 16);
        } else if (arg == "--focus") {
            o.focus = true;
        } else if (arg == "--open") {
            o.open_path = value();
        } else if (arg == "--dock-bottom") {
            o.dock_bottom = std::stol(value());
        } else if (arg == "--machine") {
            o.machine = value();
        }
        // Anything else only shows up in the command line.
    }
    return o;
}

void set_cardinals(Display* dpy, Window w, const char* name, Atom type,
                   const std::vector<long>& values) {
    XChangeProperty(dpy, w, XInternAtom(dpy, name, False), type, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(values.data()),
                    static_cast<int>(values.size()));
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    if (pipe2(g_signal_pipe, O_CLOEXEC) != 0) {
        fail("cannot make a pipe");
    }
    std::signal(SIGUSR1, on_usr1);

    int kept_fd = -1;
    if (o.open_path) {
        kept_fd = open(o.open_path->c_str(), O_RDONLY | O_CLOEXEC);
        if (kept_fd < 0) {
            fail("cannot open " + *o.open_path);
        }
    }

    Display* dpy = XOpenDisplay(o.display ? o.display->c_str() : nullptr);
    if (!dpy) {
        fail("cannot open the display");
    }
    const int screen = DefaultScreen(dpy);
    const Window root = RootWindow(dpy, screen);

    XSetWindowAttributes attributes{};
    attributes.background_pixel = o.color;
    attributes.event_mask = StructureNotifyMask | ExposureMask;
    const Window w =
        XCreateWindow(dpy, root, o.x, o.y, o.width, o.height, 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWBackPixel | CWEventMask, &attributes);

    // WM_CLIENT_MACHINE, WM_CLASS and the size hints through the usual call.
    XClassHint class_hint{};
    std::string instance = o.instance;
    std::string window_class = o.window_class;
    class_hint.res_name = instance.data();
    class_hint.res_class = window_class.data();
    XSizeHints size_hints{};
    size_hints.flags = USPosition | USSize;
    size_hints.x = o.x;
    size_hints.y = o.y;
    size_hints.width = static_cast<int>(o.width);
    size_hints.height = static_cast<int>(o.height);
    XWMHints wm_hints{};
    wm_hints.flags = InputHint;
    wm_hints.input = True;
    XSetWMProperties(dpy, w, nullptr, nullptr, argv, argc, &size_hints, &wm_hints, &class_hint);

    if (o.title) {
        XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_NAME", False),
                        XInternAtom(dpy, "UTF8_STRING", False), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(o.title->data()),
                        static_cast<int>(o.title->size()));
    }
    if (o.legacy_title) {
        const std::string latin1 = to_latin1(*o.legacy_title);
        XChangeProperty(dpy, w, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(latin1.data()),
                        static_cast<int>(latin1.size()));
    }
    if (o.machine) {
        XChangeProperty(dpy, w, XA_WM_CLIENT_MACHINE, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(o.machine->data()),
                        static_cast<int>(o.machine->size()));
    }
    if (o.pid) {
        set_cardinals(dpy, w, "_NET_WM_PID", XA_CARDINAL, {*o.pid});
    }
    if (o.dock_bottom) {
        const long h = *o.dock_bottom;
        const long screen_w = DisplayWidth(dpy, screen);
        set_cardinals(dpy, w, "_NET_WM_WINDOW_TYPE", XA_ATOM,
                      {static_cast<long>(XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DOCK", False))});
        set_cardinals(dpy, w, "_NET_WM_STRUT", XA_CARDINAL, {0, 0, 0, h});
        set_cardinals(dpy, w, "_NET_WM_STRUT_PARTIAL", XA_CARDINAL,
                      {0, 0, 0, h, 0, 0, 0, 0, 0, 0, 0, screen_w - 1});
    }

    XMapWindow(dpy, w);
    bool mapped = false;
    while (!mapped) {
        XEvent event;
        XNextEvent(dpy, &event);
        mapped = event.type == MapNotify && event.xmap.window == w;
    }
    if (o.focus) {
        XSetInputFocus(dpy, w, RevertToPointerRoot, CurrentTime);
    }
    XSync(dpy, False);
    std::printf("window 0x%lx\n", static_cast<unsigned long>(w));
    std::fflush(stdout);

    bool alive = true;
    pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {g_signal_pipe[0], POLLIN, 0}};
    for (;;) {
        while (XPending(dpy) > 0) {
            XEvent event;
            XNextEvent(dpy, &event);
        }
        if (poll(fds, 2, -1) < 0) {
            continue;
        }
        if (fds[1].revents & POLLIN) {
            char byte;
            [[maybe_unused]] ssize_t n = read(g_signal_pipe[0], &byte, 1);
            if (alive) {
                XDestroyWindow(dpy, w);
                XSync(dpy, False);
                alive = false;
            }
            std::printf("destroyed\n");
            std::fflush(stdout);
        }
        if (fds[0].revents & (POLLHUP | POLLERR)) {
            break;
        }
    }
    if (kept_fd >= 0) {
        close(kept_fd);
    }
    return 0;
}
