// griddemo: the "Sorted Grid Demo" window.
#include "GridDemoForm.h"

#include <QApplication>
#include <QPixmap>

#include <cstring>
#include <iostream>

namespace {

const char* const Usage =
    "Usage: griddemo                   the window\n"
    "       griddemo --screenshot PNG  the window with three column keys and a selected\n"
    "                                  column and row, as PNG\n"
    "       griddemo --help\n"
    "\n"
    "Exit status: 0 done, 2 the arguments are wrong or the PNG cannot be written.\n";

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
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::cout << Usage;
        return 0;
    }
    const bool Screenshot = argc >= 2 && std::strcmp(argv[1], "--screenshot") == 0;
    if ((Screenshot && argc != 3) || (!Screenshot && argc != 1)) {
        std::cerr << Usage;
        return 2;
    }
    int QtArgc = 1;
    QApplication App(QtArgc, argv);
    TGridDemoForm Form;
    Form.show();
    if (!Screenshot)
        return App.exec();
    App.processEvents();
    PrepareScreenshot(Form);
    App.processEvents();
    return Form.grab().save(QString::fromLocal8Bit(argv[2])) ? 0 : 2;
}
