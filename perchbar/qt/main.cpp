// The tray program: a desktop is needed; then the core's start and the tray's own.
#include <QApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "perchbar/links.hpp"
#include "perchbar/perchbar.hpp"
#include "perchbar/qt.hpp"
#include "quillbrook_core/init.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    // A stop request needs no desktop: it may come from a terminal of a session without one.
    if (args.size() > 1 &&
        std::find(args.begin() + 1, args.end(), perchbar::STOP_ARG) != args.end()) {
        quillbrook_core::init();
        return perchbar::stop_running();
    }
    // Qt ends the process when it cannot reach a display: say so in one line instead.
    if (const auto missing = perchbar::qt::missing_display()) {
        std::cerr << "perchbar: no graphical desktop to show the tray icon on (" << *missing << ")."
                  << std::endl;
        return 1;
    }

    quillbrook_core::init();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName("Quillbrook");

    perchbar::Links links = perchbar::links();
    links.make_popup_view = perchbar::qt::popup_views();
    links.information_box = perchbar::qt::information_box;
    perchbar::set_links(std::move(links));

    const int rc = perchbar::main(args, perchbar::qt::icon_factory());
    // The background threads are daemons: the process ends here without waiting for them.
    std::fflush(nullptr);
    std::_Exit(rc);
}
