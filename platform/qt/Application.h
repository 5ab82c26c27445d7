// TApplication: the program object of a form-based program: its title, its
// help file and the display of errors that escape a handler. A help file is
// shown from a text that the program registers for its name, so each
// program carries its own help.
#pragma once

#include <exception>
#include <map>
#include <string>

class QWidget;

class TApplication {
public:
    static TApplication& Instance();

    // Before the QApplication exists: gives Qt a private runtime folder
    // when the session has none (as for root without a login session), so
    // that it has nothing to warn about. A Headless program (one that only
    // grabs its window) without a display gets Qt's offscreen platform,
    // unless the caller chose a platform.
    static void PrepareEnvironment(bool Headless);

    void SetTitle(const std::string& Title);
    const std::string& GetTitle() const { return FTitle; }
    void SetHelpFile(const std::string& HelpFile) { FHelpFile = HelpFile; }
    const std::string& GetHelpFile() const { return FHelpFile; }

    // The forms ask for the fonts of their platform by name and point size
    // ("MS Sans Serif" 8, "Courier New" 8), which Linux desktops lack: the
    // fallback is wider and clips the forms' texts. This gives every widget
    // under Root that asks for one of them an 11-pixel font of the same kind
    // whose widths hold the forms' geometry (DejaVu Sans Condensed, DejaVu
    // Sans Mono), keeping bold and the like.
    static void ApplyFormFonts(QWidget* Root);

    void RegisterHelpText(const std::string& HelpFile, const std::string& Text);
    // Command 3 (contents) shows the help file's text; returns false when
    // no text is registered for the help file.
    bool HelpCommand(int Command, long Data, QWidget* Parent = nullptr);
    std::string HelpTextOf(const std::string& HelpFile) const;

    // The standard display of an error that escaped a handler.
    void ShowException(const std::exception& Error, QWidget* Parent = nullptr);

    static constexpr int HELP_CONTENTS = 3;

private:
    std::string FTitle;
    std::string FHelpFile;
    std::map<std::string, std::string> FHelpTexts;
};
