// griddemo: the "Sorted Grid Demo" window.
#include "GridDemoForm.h"
#include "LauncherArgs.h"

#include <QApplication>
#include <QPixmap>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace {

const char* const Usage =
    "Usage: griddemo                   the window\n"
    "       griddemo --screenshot PNG  the window with three column keys and a selected\n"
    "                                  column and row, as PNG\n"
    "       griddemo --help | --version\n"
    "\n"
    "Exit status: 0 done, 2 the arguments are wrong, there is no display for the\n"
    "window, or the PNG cannot be written (the reason goes to stderr).\n";

// Three column keys (the three glyph sizes), a selected column and row.
void PrepareScreenshot(TGridDemoForm& Form) {
    Form.ClickHeader(2, 0, true, false);
    Form.ClickHeader(4, 0, true, false);
    Form.ClickHeader(3, 0, true, false);
    Form.ClickHeader(4, 0, false, false);
    Form.ClickHeader(1, 0, true, true);
    Form.ClickHeader(0, 5, true, true);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> Args(argv + 1, argv + argc);
    if (LauncherArgs::WantsHelp(Args)) {
        std::cout << Usage;
        return 0;
    }
    if (LauncherArgs::Has(Args, "--version")) {
        std::cout << "griddemo (Orvane Suite) " ORVANE_VERSION "\n";
        return 0;
    }
    std::string Screenshot;
    // The result is below zero when --screenshot has no value, zero when the option is absent, and
    // above zero when a PNG path was taken into Screenshot.
    const int Shot = LauncherArgs::TakeValued(Args, "--screenshot", Screenshot);
    if (Shot < 0) {
        std::cerr << "griddemo: --screenshot needs the PNG to write\n";
        return 2;
    }
    // Anything still left in Args after --screenshot has been taken is an unknown argument, which
    // is why --help and --version are checked first.
    if (!Args.empty()) {
        std::cerr << "griddemo: " << Args.front() << " is no option of griddemo (see --help)\n";
        return 2;
    }
    // A screenshot is drawn off screen where there is no display.
    if (Shot > 0 && !LauncherArgs::HasDisplay())
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Without --screenshot the window must go on a real display, so the missing display is
    // reported and the exit status is 2.
    if (Shot == 0 && !LauncherArgs::HasDisplay()) {
        std::cerr << LauncherArgs::NoDisplayMessage("griddemo",
                                                    "--screenshot PNG draws the window without one")
                  << "\n";
        return 2;
    }
    // Only the program name is passed to Qt, so the launcher's own options never reach Qt's
    // argument parsing.
    int QtArgc = 1;
    QApplication App(QtArgc, argv);
    TGridDemoForm Form;
    Form.show();
    if (Shot == 0)
        return App.exec();
    // Pending events run before the clicks and again before the grab, so the grabbed image shows
    // the grid after the clicks were handled.
    App.processEvents();
    PrepareScreenshot(Form);
    App.processEvents();
    // A failed save gives exit status 2, as the usage text states.
    if (!Form.grab().save(QString::fromStdString(Screenshot), "PNG")) {
        std::cerr << "griddemo: cannot write " << Screenshot << "\n";
        return 2;
    }
    return 0;
}
