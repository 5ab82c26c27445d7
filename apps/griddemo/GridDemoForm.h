// TGridDemoForm: the "Sorted Grid Demo" window. A sorted string grid of
// sample cities (text and numbers; numbers compare as numbers through
// OnCustomCompare), a Toggle check box, the glyph types of columns and rows,
// and a log of every event the grid raises.
#pragma once

#include "SortedStringGrid.h"

#include <QMainWindow>

#include <memory>
#include <string>

class QCheckBox;
class QComboBox;
class QPlainTextEdit;
class TGridWidget;

class TGridDemoForm : public QMainWindow {
    Q_OBJECT

public:
    explicit TGridDemoForm(QWidget* Parent = nullptr);
    ~TGridDemoForm() override;

    TSortedStringGrid* GetGrid() const { return SortedStringGrid1.get(); }
    TGridWidget* GetGridWidget() const { return GridWidget1; }
    QPlainTextEdit* GetLog() const { return Memo1; }
    QCheckBox* GetToggleBox() const { return CheckBoxToggle; }
    QComboBox* GetColumnGlyphBox() const { return ComboColumnGlyph; }
    QComboBox* GetRowGlyphBox() const { return ComboRowGlyph; }
    // Clicks a header cell as the mouse would, with "Ctrl", "Shift" or both held.
    void ClickHeader(int ACol, int ARow, bool Ctrl, bool Shift);

private:
    void FillSampleData();
    void BindEvents();
    void Log(const std::string& Line);

    std::unique_ptr<TSortedStringGrid> SortedStringGrid1;
    TGridWidget* GridWidget1;
    QCheckBox* CheckBoxToggle;
    QComboBox* ComboColumnGlyph;
    QComboBox* ComboRowGlyph;
    QPlainTextEdit* Memo1;
};
