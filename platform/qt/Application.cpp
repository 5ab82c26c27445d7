/*
 * Keeps the program-wide TApplication object and does the Qt-side work around it:
 * PrepareEnvironment adjusts environment variables and may install a message filter,
 * ApplyFormFonts swaps the forms' platform fonts for local ones, and HelpCommand shows registered
 * help text in a dialog. Help texts live in a map keyed by help-file name, and HelpCommand looks
 * up the name last given to SetHelpFile, so RegisterHelpText and SetHelpFile must both be called
 * before help can appear. Escaped errors go through TMessageBox, so its test and unattended
 * answers apply here too.
 */
#include "Application.h"

#include "MessageBox.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

// A function-local static is built on its first call, once per process, and the language makes
// that first construction thread-safe.
TApplication& TApplication::Instance() {
    static TApplication Application;
    return Application;
}

void TApplication::SetTitle(const std::string& Title) {
    FTitle = Title;
    // The display name reaches Qt only when an application object already exists; before that the
    // title is only stored, and this method is the only place here that passes it to Qt.
    if (QCoreApplication::instance())
        QApplication::setApplicationDisplayName(QString::fromStdString(Title));
}

namespace {

// The handler that was in place before QuietOffscreenHandler; every message it does not drop is
// forwarded there.
QtMessageHandler PreviousHandler = nullptr;

// The offscreen platform says on every window that it cannot pass size
// hints to a window manager it does not have; nothing anyone can act on.
void QuietOffscreenHandler(QtMsgType Type, const QMessageLogContext& Context,
                           const QString& Message) {
    // Only this exact text is dropped; any other wording passes through.
    if (Message == QLatin1String("This plugin does not support propagateSizeHints()"))
        return;
    if (PreviousHandler)
        PreviousHandler(Type, Context, Message);
}

// The system's fixed font is only a name that fontconfig resolves, and on a
// machine with many fonts it may resolve to a proportional one: each
// candidate is taken only when the font really matched is fixed-pitch.
QFont FixedPitchFont() {
    QFont System = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // QFontInfo describes the font that was actually matched, not the one asked for, so this tests
    // the real result.
    if (QFontInfo(System).fixedPitch())
        return System;
    // The preferred families come first; every other installed fixed-pitch family is appended
    // after them, in the database's order, without duplicates.
    QStringList Candidates = {QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono"),
                              QStringLiteral("Noto Sans Mono"), QStringLiteral("Courier New"),
                              QStringLiteral("Monospace")};
    const QStringList Installed = QFontDatabase::families();
    for (const QString& Family : Installed)
        if (QFontDatabase::isFixedPitch(Family) && !Candidates.contains(Family))
            Candidates << Family;
    for (const QString& Family : Candidates) {
        // Names that are not installed are skipped, so a missing family never resolves to some
        // substitute.
        if (!Installed.contains(Family))
            continue;
        // Every candidate keeps the system fixed font's point size.
        QFont Font(Family, System.pointSize());
        Font.setStyleHint(QFont::TypeWriter);
        if (QFontInfo(Font).fixedPitch())
            return Font;
    }
    // When no candidate really resolves to a fixed-pitch font, the system font is returned anyway.
    return System;
}

} // namespace

void TApplication::PrepareEnvironment(bool Headless) {
    if (!std::getenv("XDG_RUNTIME_DIR")) {
        // The folder holds the user id, so user 1000 gets /tmp/runtime-1000.
        std::string Folder = "/tmp/runtime-" + std::to_string(::getuid());
        struct stat Info {};
        // Ready when mkdir creates the folder, or when an existing path is a real directory (lstat
        // does not follow a symbolic link) owned by this user with no group or other permission
        // bits; otherwise XDG_RUNTIME_DIR stays unset.
        bool Ready = ::mkdir(Folder.c_str(), 0700) == 0 ||
                     (::lstat(Folder.c_str(), &Info) == 0 && S_ISDIR(Info.st_mode) &&
                      Info.st_uid == ::getuid() && (Info.st_mode & 0077) == 0);
        if (Ready)
            ::setenv("XDG_RUNTIME_DIR", Folder.c_str(), 1);
    }
    const bool NoDisplay = !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY");
    // A QT_QPA_PLATFORM already set by the caller always wins over the offscreen choice.
    if (Headless && NoDisplay && !std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Read again so that an offscreen platform the caller chose also gets the quiet handler.
    const char* Platform = std::getenv("QT_QPA_PLATFORM");
    if (Platform && std::string(Platform) == "offscreen" && !PreviousHandler)
        PreviousHandler = qInstallMessageHandler(QuietOffscreenHandler);
}

void TApplication::ApplyFormFonts(QWidget* Root) {
    constexpr int FormFontPixels = 11; // the forms' font height -11
    // findChildren searches recursively, so every descendant is visited; Root is added by hand
    // because it is not its own child.
    QList<QWidget*> Widgets = Root->findChildren<QWidget*>();
    Widgets.prepend(Root);
    for (QWidget* Widget : Widgets) {
        QFont Font = Widget->font();
        const QString Family = Font.family();
        // Only these two exact family names are replaced; every other widget keeps its font
        // untouched.
        if (Family == QLatin1String("MS Sans Serif")) {
            Font.setFamilies(
                {QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans"),
                 QStringLiteral("Liberation Sans Narrow"), QStringLiteral("Sans Serif")});
            Font.setStretch(QFont::Condensed);
        } else if (Family == QLatin1String("Courier New")) {
            Font.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono"),
                              QStringLiteral("Monospace")});
            Font.setStyleHint(QFont::TypeWriter);
        } else {
            continue;
        }
        // The font is a copy of the widget's own, so weight and italics survive; only the
        // families, the stretch or style hint, and the size change.
        Font.setPixelSize(FormFontPixels);
        Widget->setFont(Font);
    }
}

void TApplication::RegisterHelpText(const std::string& HelpFile, const std::string& Text) {
    // Registering the same name again replaces its text.
    FHelpTexts[HelpFile] = Text;
}

std::string TApplication::HelpTextOf(const std::string& HelpFile) const {
    auto It = FHelpTexts.find(HelpFile);
    // An unknown name yields an empty string, which HelpCommand treats as having no help.
    return It == FHelpTexts.end() ? std::string() : It->second;
}

bool TApplication::HelpCommand(int Command, long /*Data*/, QWidget* Parent) {
    std::string Text = HelpTextOf(FHelpFile);
    // Any command other than HELP_CONTENTS, or an empty text, returns false without showing
    // anything.
    if (Command != HELP_CONTENTS || Text.empty())
        return false;
    QDialog Dialog(Parent);
    Dialog.setWindowTitle(QString::fromStdString(FTitle + " Help"));
    // The layout, browser and buttons are parented to the stack-allocated Dialog, which frees them
    // when it goes out of scope.
    auto* Layout = new QVBoxLayout(&Dialog);
    auto* Browser = new QTextBrowser(&Dialog);
    // The help is laid out in columns with spaces: shown as written, in a
    // fixed-pitch font, lines never wrapped.
    Browser->setFont(FixedPitchFont());
    Browser->setLineWrapMode(QTextEdit::NoWrap);
    Browser->setPlainText(QString::fromStdString(Text));
    Layout->addWidget(Browser);
    auto* Buttons = new QDialogButtonBox(QDialogButtonBox::Close, &Dialog);
    // Close emits rejected, which ends the modal loop.
    QObject::connect(Buttons, &QDialogButtonBox::rejected, &Dialog, &QDialog::reject);
    Layout->addWidget(Buttons);
    const QFontMetrics Metrics(Browser->font());
    // Room for 82 'M' characters plus 40 pixels, and 32 lines plus 60: with an 8-pixel advance and
    // 15-pixel line spacing the dialog is 696 by 540.
    Dialog.resize(Metrics.horizontalAdvance(QString(82, QChar('M'))) + 40,
                  Metrics.lineSpacing() * 32 + 60);
    Dialog.exec();
    // True once the dialog has been shown, however it was closed.
    return true;
}

void TApplication::ShowException(const std::exception& Error, QWidget* Parent) {
    TMessageBox::Show(Parent, Error.what());
}
