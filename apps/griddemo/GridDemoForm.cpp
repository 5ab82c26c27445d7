/*
 * Builds a demo window around one TSortedStringGrid. The grid is filled with sample city rows and
 * shown through a TGridWidget above a read-only memo; a checkbox and two glyph combos tune it.
 * BindEvents sets a compare that orders numeric cells by value, and it logs each sort and
 * selection event to the memo. ClickHeader presses and releases the left button at a cell's
 * centre, driving the same path as a mouse click.
 */
#include "GridDemoForm.h"

#include "grids/GridWidget.h"
#include "rtl/SysUtils.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QVBoxLayout>

#include <cstdlib>

namespace {

// Every field is text, since the grid holds strings. Population and year are ordered as numbers by
// the compare in BindEvents.
struct TCity {
    const char* Name;
    const char* Country;
    const char* Population;
    const char* Founded;
};

const TCity Cities[] = {
    {"Lyon", "France", "522250", "43"},     {"Bergen", "Norway", "291940", "1070"},
    {"Porto", "Portugal", "231800", "300"}, {"Graz", "Austria", "298479", "1128"},
    {"Aarhus", "Denmark", "290598", "770"}, {"Leipzig", "Germany", "616093", "1015"},
    {"Turku", "Finland", "201863", "1229"}, {"Bologna", "Italy", "387971", "196"},
    {"Brno", "Czechia", "382405", "1243"},  {"Ghent", "Belgium", "265086", "630"},
    {"Cork", "Ireland", "224004", "600"},   {"Malmo", "Sweden", "357377", "1275"},
    {"Seville", "Spain", "681998", "30"},   {"Utrecht", "Netherlands", "361924", "47"},
};

// Column 0 has no title because it holds the row numbers.
const char* const ColumnTitles[] = {"", "City", "Country", "Population", "Founded"};
// A combo's index is cast straight to TSortedGridGlyphType, so these names must follow that enum's
// order.
const char* const GlyphTypeNames[] = {"sgAuto",  "sgLarge",         "sgMedium",
                                      "sgSmall", "sgSmallEmbossed", "sgNone"};
// In the same way, TGridSortEventType indexes this table in the sort logs.
const char* const SortEventNames[] = {"gsAddKey", "gsRemoveKey", "gsReplaceKey", "gsReverseKey"};

// A whole cell that reads as a number.
bool AsNumber(const std::string& Text, double& Value) {
    if (Text.empty())
        return false;
    char* End = nullptr;
    Value = std::strtod(Text.c_str(), &End);
    // True only when strtod used every character: "3.5" gives 3.5 and true, while "12abc" stops at
    // 'a' and gives false.
    return *End == '\0';
}

} // namespace

TGridDemoForm::TGridDemoForm(QWidget* Parent)
    : QMainWindow(Parent), SortedStringGrid1(std::make_unique<TSortedStringGrid>(nullptr)) {
    setWindowTitle("Sorted Grid Demo");
    SortedStringGrid1->SetName("SortedStringGrid1");
    // The grid is filled before the widget is built over it.
    FillSampleData();

    auto* Central = new QWidget(this);
    auto* Layout = new QVBoxLayout(Central);
    auto* Controls = new QHBoxLayout;
    CheckBoxToggle = new QCheckBox("Toggle", Central);
    ComboColumnGlyph = new QComboBox(Central);
    ComboRowGlyph = new QComboBox(Central);
    for (const char* Name : GlyphTypeNames) {
        ComboColumnGlyph->addItem(Name);
        ComboRowGlyph->addItem(Name);
    }
    Controls->addWidget(CheckBoxToggle);
    Controls->addSpacing(12);
    Controls->addWidget(new QLabel("Column glyph:", Central));
    Controls->addWidget(ComboColumnGlyph);
    Controls->addSpacing(12);
    Controls->addWidget(new QLabel("Row glyph:", Central));
    Controls->addWidget(ComboRowGlyph);
    Controls->addStretch(1);
    Layout->addLayout(Controls);
    auto* Hint = new QLabel(
        "Click a header to sort by it, again to reverse. Ctrl+click adds or removes a key. "
        "Shift+Ctrl+click selects. Shift+drag moves a line.",
        Central);
    Hint->setWordWrap(true);
    Layout->addWidget(Hint);

    auto* Splitter = new QSplitter(Qt::Vertical, Central);
    GridWidget1 = new TGridWidget(SortedStringGrid1.get(), Splitter);
    Memo1 = new QPlainTextEdit(Splitter);
    Memo1->setReadOnly(true);
    Memo1->setPlaceholderText("Events");
    Splitter->addWidget(GridWidget1);
    Splitter->addWidget(Memo1);
    // The grid gets three parts of the height and the event log gets one.
    Splitter->setStretchFactor(0, 3);
    Splitter->setStretchFactor(1, 1);
    Layout->addWidget(Splitter, 1);
    setCentralWidget(Central);
    resize(560, 560);

    connect(CheckBoxToggle, &QCheckBox::toggled, this,
            [this](bool On) { SortedStringGrid1->SetToggle(On); });
    connect(ComboColumnGlyph, &QComboBox::currentIndexChanged, this, [this](int Index) {
        SortedStringGrid1->SetColumnGlyph(static_cast<TSortedGridGlyphType>(Index));
    });
    connect(ComboRowGlyph, &QComboBox::currentIndexChanged, this, [this](int Index) {
        SortedStringGrid1->SetRowGlyph(static_cast<TSortedGridGlyphType>(Index));
    });
    BindEvents();
}

// Members are destroyed after this body but before QMainWindow deletes its children, so without
// this the grid would be destroyed before the widget.
TGridDemoForm::~TGridDemoForm() {
    // The widget refers to the grid: it goes first.
    delete centralWidget();
}

void TGridDemoForm::FillSampleData() {
    TSortedStringGrid& Grid = *SortedStringGrid1;
    const int Rows = static_cast<int>(std::size(Cities));
    Grid.SetColCount(5);
    // One header row plus 14 cities gives 15 rows.
    Grid.SetRowCount(Rows + 1);
    Grid.SetOptions(Grid.GetOptions() | goColSizing | goRowSizing | goColMoving | goRowMoving);
    Grid.SetColWidths(0, 44);
    Grid.SetColWidths(1, 90);
    Grid.SetColWidths(2, 110);
    Grid.SetColWidths(3, 100);
    Grid.SetColWidths(4, 90);
    for (int C = 0; C < 5; ++C)
        Grid.SetCells(C, 0, ColumnTitles[C]);
    for (int R = 1; R <= Rows; ++R) {
        const TCity& City = Cities[R - 1];
        Grid.SetCells(0, R, std::to_string(R));
        Grid.SetCells(1, R, City.Name);
        Grid.SetCells(2, R, City.Country);
        Grid.SetCells(3, R, City.Population);
        Grid.SetCells(4, R, City.Founded);
        Grid.SetRowId(R, static_cast<unsigned>(R));
    }
}

void TGridDemoForm::Log(const std::string& Line) {
    Memo1->appendPlainText(QString::fromStdString(Line));
}

void TGridDemoForm::BindEvents() {
    TSortedStringGrid& Grid = *SortedStringGrid1;
    // Numbers against numbers by value, everything else as text. Only reads.
    Grid.SetOnCustomCompare(
        [](TComponent*, std::string String1, int, int, std::string String2, int, int, int& Result) {
            double A, B;
            if (AsNumber(String1, A) && AsNumber(String2, B))
                Result = A < B ? -1 : (A > B ? 1 : 0);
            else
                Result = CompareText(String1, String2);
        });
    Grid.SetOnSortColumns([this](TComponent*, int Index, TGridSortEventType Type, bool&) {
        // Type indexes SortEventNames directly.
        Log("OnSortColumns: column " + std::to_string(Index) + ", " + SortEventNames[Type]);
    });
    Grid.SetOnSortRows([this](TComponent*, int Index, TGridSortEventType Type, bool&) {
        Log("OnSortRows: row " + std::to_string(Index) + ", " + SortEventNames[Type]);
    });
    Grid.SetOnSelectColumn([this](TComponent*, int Index, bool&) {
        Log("OnSelectColumn: column " + std::to_string(Index));
    });
    Grid.SetOnDeselectColumn([this](TComponent*, int Index, bool&) {
        Log("OnDeselectColumn: column " + std::to_string(Index));
    });
    Grid.SetOnSelectRow([this](TComponent*, int Index, bool&) {
        Log("OnSelectRow: row " + std::to_string(Index));
    });
    Grid.SetOnDeselectRow([this](TComponent*, int Index, bool&) {
        Log("OnDeselectRow: row " + std::to_string(Index));
    });
}

void TGridDemoForm::ClickHeader(int ACol, int ARow, bool Ctrl, bool Shift) {
    TSortedStringGrid& Grid = *SortedStringGrid1;
    const TRect R = Grid.CellRect(ACol, ARow);
    // An empty rectangle means there is no cell to click, so no events are sent.
    if (R.IsEmpty())
        return;
    const TShiftState State = (Ctrl ? ssCtrl : 0u) | (Shift ? ssShift : 0u);
    // The click lands at the cell's centre: Left 44 and Right 134 give X 89.
    const int X = (R.Left + R.Right) / 2, Y = (R.Top + R.Bottom) / 2;
    // A press and a release at the same point, with the same keys, make one click on the cell.
    Grid.MouseDown(mbLeft, State, X, Y);
    Grid.MouseUp(mbLeft, State, X, Y);
}
