/*
 * A string grid that keeps one 32-bit word per column and per row, and sorts its data lines by
 * chosen key lines. Bit 0 of a word is descending, bit 1 marks a sort key, bit 2 marks selection,
 * bits 3 to 7 hold the key's rank, and bits 8 and up hold a free id. Each axis also keeps a
 * rank-to-line key table, a key count, the line last made a key and a toggle flag. Header clicks
 * add, reverse, replace or remove keys, and then SortLines reorders the lines on the other axis by
 * those keys. The move and resize overrides keep the words aligned with their lines. DrawCell
 * shades keyed and selected cells and draws rank-sized glyphs from path strings.
 */
#include "SortedStringGrid.h"

#include "rtl/SysUtils.h"

#include <cstdlib>
#include <new>

namespace {

// Words are zero for a fresh line: ascending, not a key, not selected, rank 0, id 0.
constexpr std::uint32_t DescendingBit = 1u << 0;
constexpr std::uint32_t KeyBit = 1u << 1;
constexpr std::uint32_t SelectedBit = 1u << 2;
constexpr int RankShift = 3;
// Five bits give ranks 0 to 31, so MaxSortKeys must stay at or below 32.
constexpr std::uint32_t RankMask = 0x1Fu << RankShift;
// The id takes the 24 bits above the low byte, which is why MaxId is 0xFFFFFF.
constexpr int IdShift = 8;
constexpr std::uint32_t LowBitsMask = 0xFFu;
constexpr unsigned MaxId = 0xFFFFFFu;

// Example: the word 0x1A has the key bit and rank bits 0x18, so it is rank 3.
int RankOf(std::uint32_t Word) {
    return static_cast<int>((Word & RankMask) >> RankShift);
}

// Replaces only bits 3 to 7 and keeps every other bit. For example, WithRank(0x1A, 1) gives 0x02 |
// 0x08 = 0x0A.
std::uint32_t WithRank(std::uint32_t Word, int Rank) {
    return (Word & ~RankMask) | (static_cast<std::uint32_t>(Rank) << RankShift);
}

// Words and sizes ride through a sort as unsigned decimal text.
std::uint32_t ParseUnsigned(const std::string& Text) {
    // Reads back what std::to_string wrote. Text with no leading digits gives 0.
    return static_cast<std::uint32_t>(std::strtoul(Text.c_str(), nullptr, 10));
}

} // namespace

// The fixed font starts as a bold copy of the grid font. The words are sized to the current counts
// so that every existing line has a zero word.
TSortedStringGrid::TSortedStringGrid(TComponent* AOwner)
    : TStringGrid(AOwner), FSortList(std::make_unique<TStringList>()),
      FFixedFont(std::make_unique<TFont>()) {
    FFixedFont->Assign(*GetFont());
    FFixedFont->SetStyle(FFixedFont->GetStyle() | fsBold);
    FColumnFlags.assign(GetColCount(), 0);
    FRowFlags.assign(GetRowCount(), 0);
}

// Frees any per-line cell lists that a sort left in FSortList, and any list still being built.
TSortedStringGrid::~TSortedStringGrid() {
    FreeSortList();
}

// Like the other appearance setters, this repaints only when the value actually changes.
void TSortedStringGrid::SetSortedColor(TColor Value) {
    if (Value != FSortedColor) {
        FSortedColor = Value;
        Invalidate();
    }
}

void TSortedStringGrid::SetSelectedColor(TColor Value) {
    if (Value != FSelectedColor) {
        FSelectedColor = Value;
        Invalidate();
    }
}

// There is no equality test here, so assigning any font always repaints.
void TSortedStringGrid::SetFixedFont(const TFont& Value) {
    FFixedFont->Assign(Value);
    Invalidate();
}

void TSortedStringGrid::SetRowGlyph(TSortedGridGlyphType Value) {
    if (Value != FRowGlyph) {
        FRowGlyph = Value;
        Invalidate();
    }
}

void TSortedStringGrid::SetColumnGlyph(TSortedGridGlyphType Value) {
    if (Value != FColumnGlyph) {
        FColumnGlyph = Value;
        Invalidate();
    }
}

// Attributes and ids

bool TSortedStringGrid::GetColumnAttributes(int Index, bool& Sorted, bool& Ascending,
                                            bool& Selected) const {
    // An index outside the columns returns false and leaves all three outputs untouched.
    if (Index < 0 || Index >= GetColCount())
        return false;
    const std::uint32_t Word = FColumnFlags[Index];
    Sorted = (Word & KeyBit) != 0;
    Ascending = (Word & DescendingBit) == 0;
    Selected = (Word & SelectedBit) != 0;
    return true;
}

bool TSortedStringGrid::GetRowAttributes(int Index, bool& Sorted, bool& Ascending,
                                         bool& Selected) const {
    if (Index < 0 || Index >= GetRowCount())
        return false;
    const std::uint32_t Word = FRowFlags[Index];
    Sorted = (Word & KeyBit) != 0;
    Ascending = (Word & DescendingBit) == 0;
    Selected = (Word & SelectedBit) != 0;
    return true;
}

bool TSortedStringGrid::SetColumnAttributes(int Index, bool Sorted, bool Ascending, bool Selected) {
    return SetAttributes(ColumnBook(), GetColCount(), Index, Sorted, Ascending, Selected);
}

bool TSortedStringGrid::SetRowAttributes(int Index, bool Sorted, bool Ascending, bool Selected) {
    return SetAttributes(RowBook(), GetRowCount(), Index, Sorted, Ascending, Selected);
}

// Sets direction and selection, then adds the line as the lowest-priority key or drops it from the
// keys. Asking for Sorted on a line that is already a key keeps its rank. When the key table is
// full the call returns false, but direction and selection have already been written.
bool TSortedStringGrid::SetAttributes(TLineBook Book, int LineCount, int Index, bool Sorted,
                                      bool Ascending, bool Selected) {
    // While the arrays are resized the dropped lines, at or past the new
    // count, are still addressed; never past the array itself.
    if (Index < 0 || Index >= static_cast<int>(Book.Flags.size()) ||
        (!FResizing && Index >= LineCount))
        return false;
    std::uint32_t& Word = Book.Flags[Index];
    Word = Ascending ? (Word & ~DescendingBit) : (Word | DescendingBit);
    Word = Selected ? (Word | SelectedBit) : (Word & ~SelectedBit);
    const bool IsKey = (Word & KeyBit) != 0;
    if (Sorted && !IsKey) {
        // Check order: out of range, then, outside resizing, past the grid's count.
        if (Book.KeyCount == MaxSortKeys)
            return false;
        // The new key takes rank KeyCount, the next free slot, and becomes the last sort line with
        // its toggle state reset.
        Book.Keys[Book.KeyCount] = Index;
        Book.LastSort = Index;
        Word = WithRank(Word | KeyBit, Book.KeyCount);
        ++Book.KeyCount;
        Book.Toggled = false;
    } else if (!Sorted && IsKey) {
        RemoveKey(Book, Index);
        // LastSort survives only when exactly one key is left. With none, or with two or more, it
        // becomes -1.
        Book.LastSort = Book.KeyCount == 1 ? Book.Keys[0] : -1;
    }
    return true;
}

void TSortedStringGrid::RemoveKey(TLineBook Book, int Index) {
    std::uint32_t& Word = Book.Flags[Index];
    for (int Rank = RankOf(Word) + 1; Rank < Book.KeyCount; ++Rank) {
        const int Line = Book.Keys[Rank];
        Book.Keys[Rank - 1] = Line;
        Book.Flags[Line] = WithRank(Book.Flags[Line], Rank - 1);
    }
    Word &= ~(KeyBit | RankMask);
    --Book.KeyCount;
}

// The id is everything above the low byte. An index out of range reads as 0, the same as an unset
// id.
unsigned TSortedStringGrid::GetColumnId(int Index) const {
    return Index >= 0 && Index < GetColCount() ? FColumnFlags[Index] >> IdShift : 0;
}

// Out-of-range indices and ids over MaxId are ignored without a signal. The low byte of flags and
// rank is kept.
void TSortedStringGrid::SetColumnId(int Index, unsigned Id) {
    if (Index >= 0 && Index < GetColCount() && Id <= MaxId)
        FColumnFlags[Index] =
            (FColumnFlags[Index] & LowBitsMask) | (static_cast<std::uint32_t>(Id) << IdShift);
}

unsigned TSortedStringGrid::GetRowId(int Index) const {
    return Index >= 0 && Index < GetRowCount() ? FRowFlags[Index] >> IdShift : 0;
}

void TSortedStringGrid::SetRowId(int Index, unsigned Id) {
    if (Index >= 0 && Index < GetRowCount() && Id <= MaxId)
        FRowFlags[Index] =
            (FRowFlags[Index] & LowBitsMask) | (static_cast<std::uint32_t>(Id) << IdShift);
}

// Maps a rank to its column, with -1 for a rank outside the current keys.
int TSortedStringGrid::GetSortColumnIndex(int Rank) const {
    return Rank >= 0 && Rank < FColumnKeyCount ? FColumnKeys[Rank] : -1;
}

int TSortedStringGrid::GetSortRowIndex(int Rank) const {
    return Rank >= 0 && Rank < FRowKeyCount ? FRowKeys[Rank] : -1;
}

// Insertion and deletion: the words follow through ColumnMoved/RowMoved and SizeChanged.

bool TSortedStringGrid::InsertColumn(int Index) {
    // Index may equal the count, which appends. The grown column gets a zero word through
    // SizeChanged, and MoveColumn then rotates that word into place through ColumnMoved.
    if (Index < 0 || Index > GetColCount())
        return false;
    SetColCount(GetColCount() + 1);
    MoveColumn(GetColCount() - 1, Index);
    return true;
}

bool TSortedStringGrid::InsertRow(int Index) {
    if (Index < 0 || Index > GetRowCount())
        return false;
    SetRowCount(GetRowCount() + 1);
    MoveRow(GetRowCount() - 1, Index);
    return true;
}

// Out-of-range indices do nothing. For valid ones the words follow through the base class's
// callbacks.
void TSortedStringGrid::DeleteColumn(int Index) {
    if (Index >= 0 && Index < GetColCount())
        TStringGrid::DeleteColumn(Index);
}

void TSortedStringGrid::DeleteRow(int Index) {
    if (Index >= 0 && Index < GetRowCount())
        TStringGrid::DeleteRow(Index);
}

// Bookkeeping on moves and resizes

void TSortedStringGrid::LineMoved(TLineBook Book, int FromIndex, int ToIndex) {
    // The last sort line is remembered by rank, because its index shifts with the move. Example:
    // the only key is column 2 and column 2 moves to 0. The words [w0,w1,w2] become [w2,w0,w1],
    // the scan sets Keys[0] = 0, and LastSort goes from 2 to 0.
    const int LastRank = Book.LastSort != -1 ? RankOf(Book.Flags[Book.LastSort]) : -1;
    const std::uint32_t Moving = Book.Flags[FromIndex];
    if (FromIndex < ToIndex)
        for (int I = FromIndex; I < ToIndex; ++I)
            Book.Flags[I] = Book.Flags[I + 1];
    else
        for (int I = FromIndex; I > ToIndex; --I)
            Book.Flags[I] = Book.Flags[I - 1];
    Book.Flags[ToIndex] = Moving;
    // Rebuilds the key table from the words, since a rotation can shift the index of every key
    // between FromIndex and ToIndex.
    for (int I = 0; I < static_cast<int>(Book.Flags.size()); ++I)
        if (Book.Flags[I] & KeyBit)
            Book.Keys[RankOf(Book.Flags[I])] = I;
    if (LastRank != -1)
        Book.LastSort = Book.Keys[LastRank];
}

// Only a valid move between distinct indices rotates the words, but the base class is told about
// every move.
void TSortedStringGrid::ColumnMoved(int FromIndex, int ToIndex) {
    const int Count = static_cast<int>(FColumnFlags.size());
    if (FromIndex >= 0 && FromIndex < Count && ToIndex >= 0 && ToIndex < Count &&
        FromIndex != ToIndex)
        LineMoved(ColumnBook(), FromIndex, ToIndex);
    TStringGrid::ColumnMoved(FromIndex, ToIndex);
}

void TSortedStringGrid::RowMoved(int FromIndex, int ToIndex) {
    const int Count = static_cast<int>(FRowFlags.size());
    if (FromIndex >= 0 && FromIndex < Count && ToIndex >= 0 && ToIndex < Count &&
        FromIndex != ToIndex)
        LineMoved(RowBook(), FromIndex, ToIndex);
    TStringGrid::RowMoved(FromIndex, ToIndex);
}

// Dropped lines are first unkeyed, so no key table entry points past the shrunk array and the
// remaining ranks close up. This only works while FResizing is set, because the grid's count has
// already shrunk. New lines get zero words.
void TSortedStringGrid::ResizeFlags(bool Columns, int NewCount) {
    std::vector<std::uint32_t>& Flags = Columns ? FColumnFlags : FRowFlags;
    const int OldCount = static_cast<int>(Flags.size());
    for (int I = NewCount; I < OldCount; ++I) {
        if (Columns)
            SetColumnAttributes(I, false, true, false);
        else
            SetRowAttributes(I, false, true, false);
    }
    Flags.resize(NewCount, 0);
}

// FResizing lets SetAttributes reach lines that are past the new count but still inside the old
// words.
void TSortedStringGrid::SizeChanged(int OldColCount, int OldRowCount) {
    FResizing = true;
    if (GetColCount() != static_cast<int>(FColumnFlags.size()))
        ResizeFlags(true, GetColCount());
    if (GetRowCount() != static_cast<int>(FRowFlags.size()))
        ResizeFlags(false, GetRowCount());
    FResizing = false;
    TStringGrid::SizeChanged(OldColCount, OldRowCount);
    Invalidate();
}

// During a sort, sizes are set line by line. The notification is held back, and SortLines sends it
// once at the end.
void TSortedStringGrid::ColWidthsChanged() {
    if (!FSorting)
        TStringGrid::ColWidthsChanged();
}

void TSortedStringGrid::RowHeightsChanged() {
    if (!FSorting)
        TStringGrid::RowHeightsChanged();
}

// Sorting

int TSortedStringGrid::DoCompare(std::string String1, int ColumnIndex1, int RowIndex1,
                                 std::string String2, int ColumnIndex2, int RowIndex2) {
    // The handler's result starts at 0, so a handler that leaves it unset makes the two cells
    // compare equal. Without a handler, CompareText decides.
    if (FOnCustomCompare) {
        int Result = 0;
        FOnCustomCompare(this, String1, ColumnIndex1, RowIndex1, String2, ColumnIndex2, RowIndex2,
                         Result);
        return Result;
    }
    return CompareText(String1, String2);
}

bool TSortedStringGrid::SortColumns() {
    return SortLines(true);
}

bool TSortedStringGrid::SortRows() {
    return SortLines(false);
}

// Also deletes FLineList, the list that was being built when an allocation failed, so an aborted
// sort leaks nothing.
void TSortedStringGrid::FreeSortList() {
    for (int I = 0; I < FSortList->Count(); ++I)
        delete static_cast<TStringList*>(FSortList->GetObject(I));
    FSortList->Clear();
    delete FLineList;
    FLineList = nullptr;
}

// Each sort entry's text is the original line index. Its object is that line's cell list, with the
// word and size appended and each paired with the grid. Keys are indices across the list, so
// sorting rows uses column keys as cell positions. Each key's result is reduced to -1, 0 or 1 and
// flipped for a descending key. A tie falls through to the next rank, and full equality gives 0.
int TSortedStringGrid::CompareEntries(bool ByColumnKeys, TStringList* List, int Index1,
                                      int Index2) {
    const int Line1 = static_cast<int>(ParseUnsigned(List->Get(Index1)));
    const int Line2 = static_cast<int>(ParseUnsigned(List->Get(Index2)));
    TStringList* Cells1 = static_cast<TStringList*>(List->GetObject(Index1));
    TStringList* Cells2 = static_cast<TStringList*>(List->GetObject(Index2));
    // The grid comes from the object paired with the appended size entry.
    TSortedStringGrid* Grid =
        static_cast<TSortedStringGrid*>(Cells1->GetObject(Cells1->Count() - 1));
    const int KeyCount = ByColumnKeys ? Grid->FColumnKeyCount : Grid->FRowKeyCount;
    int Result = 0;
    for (int K = 0; Result == 0 && K < KeyCount; ++K) {
        const int Key = ByColumnKeys ? Grid->FColumnKeys[K] : Grid->FRowKeys[K];
        if (ByColumnKeys)
            Result = Grid->DoCompare(Cells1->Get(Key), Key, Line1, Cells2->Get(Key), Key, Line2);
        else
            Result = Grid->DoCompare(Cells1->Get(Key), Line1, Key, Cells2->Get(Key), Line2, Key);
        // Only the sign counts; negating INT_MIN from a custom comparison would overflow.
        Result = (Result > 0) - (Result < 0);
        const std::uint32_t KeyWord = ByColumnKeys ? Grid->FColumnFlags[Key] : Grid->FRowFlags[Key];
        if (KeyWord & DescendingBit)
            Result = -Result;
    }
    return Result;
}

// Moved is the other axis's book, because its lines are reordered and their words, sizes and key
// table entries must travel with them. Fixed lines stay in place. With no keys on this axis,
// nothing happens and the result is false.
bool TSortedStringGrid::SortLines(bool ByColumnKeys) {
    // By column keys the data rows move (with their heights and row words,
    // and the row keys follow them); by row keys the data columns move.
    if ((ByColumnKeys ? FColumnKeyCount : FRowKeyCount) == 0)
        return false;
    TLineBook Moved = ByColumnKeys ? RowBook() : ColumnBook();
    const int First = ByColumnKeys ? GetFixedRows() : GetFixedCols();
    const int Count = ByColumnKeys ? GetRowCount() : GetColCount();
    FSorting = true;
    FSortList->Clear();
    try {
        // Each line is copied out as its cells, then its word, then its height or width, all as
        // text.
        for (int Line = First; Line < Count; ++Line) {
            FLineList = new TStringList;
            if (ByColumnKeys)
                GetRows(Line, *FLineList);
            else
                GetCols(Line, *FLineList);
            FLineList->AddObject(std::to_string(Moved.Flags[Line]), this);
            FLineList->AddObject(
                std::to_string(ByColumnKeys ? GetRowHeights(Line) : GetColWidths(Line)), this);
            FSortList->AddObject(std::to_string(Line), FLineList);
            // Once the list belongs to FSortList it is nulled, so a later failure does not free it
            // twice.
            FLineList = nullptr;
        }
        FSortList->CustomSort([this, ByColumnKeys](TStringList* List, int Index1, int Index2) {
            return CompareEntries(ByColumnKeys, List, Index1, Index2);
        });
    } catch (const std::bad_alloc&) {
        FreeSortList();
        FSorting = false;
        return false;
    }
    // Captured by rank before the words are written back, so LastSort can be found again at its
    // new line.
    const int LastRank = Moved.LastSort != -1 ? RankOf(Moved.Flags[Moved.LastSort]) : -1;
    for (int Line = First; Line < Count; ++Line) {
        // After sorting, position Line - First holds the entry that now belongs on Line.
        TStringList* Cells = static_cast<TStringList*>(FSortList->GetObject(Line - First));
        const int Last = Cells->Count() - 1;
        const int Size = static_cast<int>(ParseUnsigned(Cells->Get(Last)));
        if (ByColumnKeys)
            SetRowHeights(Line, Size);
        else
            SetColWidths(Line, Size);
        const std::uint32_t Word = ParseUnsigned(Cells->Get(Last - 1));
        Moved.Flags[Line] = Word;
        // A keyed word records its new line in the key table under its unchanged rank.
        if (Word & KeyBit)
            Moved.Keys[RankOf(Word)] = Line;
        // The size entry is deleted before the word entry, so index Last - 1 is still the word.
        Cells->Delete(Last);
        Cells->Delete(Last - 1);
        if (ByColumnKeys)
            SetRows(Line, *Cells);
        else
            SetCols(Line, *Cells);
        // The list is freed and its slot nulled before Clear.
        delete Cells;
        FSortList->PutObject(Line - First, nullptr);
    }
    FSortList->Clear();
    if (LastRank != -1)
        Moved.LastSort = Moved.Keys[LastRank];
    FSorting = false;
    if (ByColumnKeys)
        RowHeightsChanged();
    else
        ColWidthsChanged();
    return true;
}

// Published properties

namespace {

// Indexed by the enum's value, so the order must follow sgAuto to sgNone.
const char* const GlyphTypeNames[] = {"sgAuto",  "sgLarge",         "sgMedium",
                                      "sgSmall", "sgSmallEmbossed", "sgNone"};
const char* const FontStyleNames[] = {"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"};

bool ParseGlyphType(const std::string& Text, TSortedGridGlyphType& Value) {
    for (int I = sgAuto; I <= sgNone; ++I)
        if (Text == GlyphTypeNames[I]) {
            Value = static_cast<TSortedGridGlyphType>(I);
            return true;
        }
    return false;
}

// A font as "Name,Size,Colour,[styles]".
std::string FontToString(const TFont& Font) {
    std::string Styles;
    for (unsigned Bit = 0; Bit < 4; ++Bit)
        if (Font.GetStyle() & (1u << Bit))
            Styles += std::string(Styles.empty() ? "" : ",") + FontStyleNames[Bit];
    return Font.GetName() + "," + std::to_string(Font.GetSize()) + "," +
           ColorToString(Font.GetColor()) + ",[" + Styles + "]";
}

// Parses from the right so that the name may contain commas. Example: in "My, Font,12,clRed,[]"
// the last two commas before ",[" split off "clRed" and "12", which leaves "My, Font". Text
// without ",[", including empty text, is rejected before back() is read.
bool StringToFont(const std::string& Text, TFont& Font) {
    const std::size_t Open = Text.find(",[");
    if (Open == std::string::npos || Text.back() != ']')
        return false;
    const std::string Head = Text.substr(0, Open);
    const std::size_t ColourComma = Head.rfind(',');
    if (ColourComma == std::string::npos)
        return false;
    const std::size_t SizeComma = Head.rfind(',', ColourComma - 1);
    // A size comma at position 0 would leave an empty name.
    if (SizeComma == std::string::npos || SizeComma == 0)
        return false;
    TColor Colour;
    if (!StringToColor(Head.substr(ColourComma + 1), Colour))
        return false;
    const std::string SizeText = Head.substr(SizeComma + 1, ColourComma - SizeComma - 1);
    char* End = nullptr;
    const long Size = std::strtol(SizeText.c_str(), &End, 10);
    // The size must be all digits, from 1 to 1000.
    if (SizeText.empty() || *End != '\0' || Size < 1 || Size > 1000)
        return false;
    TFontStyles Styles = 0;
    std::string List = Text.substr(Open + 2, Text.size() - Open - 3);
    // Every comma-separated style must be one of the four names. Repeats are allowed, and "[]"
    // means no styles.
    while (!List.empty()) {
        const std::size_t Comma = List.find(',');
        const std::string Name = List.substr(0, Comma);
        bool Known = false;
        for (unsigned Bit = 0; Bit < 4; ++Bit)
            if (Name == FontStyleNames[Bit]) {
                Styles |= 1u << Bit;
                Known = true;
            }
        if (!Known)
            return false;
        List = Comma == std::string::npos ? std::string() : List.substr(Comma + 1);
    }
    // The font is changed only after the whole text has parsed, so a rejected string leaves it as
    // it was.
    Font.SetName(Head.substr(0, SizeComma));
    Font.SetSize(static_cast<int>(Size));
    Font.SetColor(Colour);
    Font.SetStyle(Styles);
    return true;
}

} // namespace

// The table is built once, on the first call. It holds the base grid's rows, then this grid's.
// Each row turns a property into text and back, and a setter returns false for text it cannot
// parse.
const TPublishedProperties& TSortedStringGrid::PublishedProperties() {
    auto Self = [](TObject* O) { return static_cast<TSortedStringGrid*>(O); };
    auto ColorRow = [=](const char* Name, const char* Default,
                        TColor (TSortedStringGrid::*Get)() const,
                        void (TSortedStringGrid::*Set)(TColor)) {
        return TPublishedProperty{Name, "TColor", Default,
                                  [=](TObject* O) { return ColorToString((Self(O)->*Get)()); },
                                  [=](TObject* O, const std::string& S) {
                                      TColor V;
                                      if (!StringToColor(S, V))
                                          return false;
                                      (Self(O)->*Set)(V);
                                      return true;
                                  }};
    };
    auto GlyphRow = [=](const char* Name, TSortedGridGlyphType (TSortedStringGrid::*Get)() const,
                        void (TSortedStringGrid::*Set)(TSortedGridGlyphType)) {
        return TPublishedProperty{
            Name, "TSortedGridGlyphType", "sgAuto",
            [=](TObject* O) { return std::string(GlyphTypeNames[(Self(O)->*Get)()]); },
            [=](TObject* O, const std::string& S) {
                TSortedGridGlyphType V;
                if (!ParseGlyphType(S, V))
                    return false;
                (Self(O)->*Set)(V);
                return true;
            }};
    };
    // Event rows are read-only (no setter). They show "(assigned)" when a handler is set.
    auto EventRow = [](const char* Name, const char* Type, std::function<bool(TObject*)> Assigned) {
        return TPublishedProperty{
            Name, Type, "",
            [=](TObject* O) { return std::string(Assigned(O) ? "(assigned)" : ""); }, nullptr};
    };
    static const TPublishedProperties Table = [&] {
        TPublishedProperties Rows = TStringGrid::PublishedProperties();
        Rows.push_back(ColorRow("SortedColor", "clYellow", &TSortedStringGrid::GetSortedColor,
                                &TSortedStringGrid::SetSortedColor));
        Rows.push_back(ColorRow("SelectedColor", "clSilver", &TSortedStringGrid::GetSelectedColor,
                                &TSortedStringGrid::SetSelectedColor));
        Rows.push_back({"FixedFont", "TFont", "",
                        [=](TObject* O) { return FontToString(*Self(O)->GetFixedFont()); },
                        [=](TObject* O, const std::string& S) {
                            TFont Font;
                            if (!StringToFont(S, Font))
                                return false;
                            Self(O)->SetFixedFont(Font);
                            return true;
                        }});
        Rows.push_back(
            GlyphRow("RowGlyph", &TSortedStringGrid::GetRowGlyph, &TSortedStringGrid::SetRowGlyph));
        Rows.push_back(GlyphRow("ColumnGlyph", &TSortedStringGrid::GetColumnGlyph,
                                &TSortedStringGrid::SetColumnGlyph));
        Rows.push_back(BoolProperty<TSortedStringGrid>(
            "Toggle", "false", &TSortedStringGrid::GetToggle, &TSortedStringGrid::SetToggle));
        Rows.push_back(EventRow("OnCustomCompare", "TGridCompareEvent",
                                [=](TObject* O) { return bool(Self(O)->GetOnCustomCompare()); }));
        Rows.push_back(EventRow("OnSelectColumn", "TGridSelectEvent",
                                [=](TObject* O) { return bool(Self(O)->GetOnSelectColumn()); }));
        Rows.push_back(EventRow("OnSelectRow", "TGridSelectEvent",
                                [=](TObject* O) { return bool(Self(O)->GetOnSelectRow()); }));
        Rows.push_back(EventRow("OnDeselectColumn", "TGridSelectEvent",
                                [=](TObject* O) { return bool(Self(O)->GetOnDeselectColumn()); }));
        Rows.push_back(EventRow("OnDeselectRow", "TGridSelectEvent",
                                [=](TObject* O) { return bool(Self(O)->GetOnDeselectRow()); }));
        Rows.push_back(EventRow("OnSortColumns", "TGridSortEvent",
                                [=](TObject* O) { return bool(Self(O)->GetOnSortColumns()); }));
        Rows.push_back(EventRow("OnSortRows", "TGridSortEvent",
                                [=](TObject* O) { return bool(Self(O)->GetOnSortRows()); }));
        return Rows;
    }();
    return Table;
}

// Drawing

namespace {

// [row glyph][descending][large, medium, small, small embossed]. Column
// glyphs point up for ascending keys, rows point left.
const char* const GlyphPaths[2][2][4] = {
    {
        {"TvvvvH>>>>>>>>^T<^H^T<^H^T<^H^T<^SvT<vSvT<vSvT<vSv",
         "TvvvvH>>>>>>^T<^H^T<^H^T<^SvT<vSvT<vSv", "TvvvvH>>>>^T<^H^T<^SvT<vSv",
         "TvvvvS>>>>^T<^S^T<^HvT<vHv"},
        {"T^^^^S>>>>>>>T>HvT<vHvT<vHvT<vHvT<vS^T<^S^T<^S^T<^S^",
         "T^^S>>>>>T>HvT<vHvT<vHvT<vS^T<^S^T<^S^T<^", "S>>>T>HvT<vHvT<vS^T<^S^",
         "H>>>T>SvT<vSvT<vH^T<^H^"},
    },
    {
        {"T>>>>Hvvvvvvvv<T^<H<T^<H<T^<H<T^<S>T^>S>T^>S>T^>S>",
         "T>>>>Hvvvvvv<T^<H<T^<H<T^<S>T^>S>T^>S>", "T>>>>Hvvvv<T^<H<T^<S>T^>S>",
         "T>>>>Svvvv<T^<S<T^<H>T^>H>"},
        {"T<<<<SvvvvvvvTvH>T^>H>T^>H>T^>H>T^>S<T^<S<T^<S<T^<S<",
         "T<<SvvvvvTvH>T^>H>T^>H>T^>S<T^<S<T^<S<", "SvvvTvH>T^>H>T^>S<T^<S<",
         "HvvvTvS>T^>S>T^>H<T^<H<"},
    },
};

} // namespace

const char* TSortedStringGrid::GlyphPath(bool RowGlyph, bool Descending,
                                         TSortedGridGlyphType Size) {
    // sgAuto and sgNone have no path. The index relies on sgLarge to sgSmallEmbossed being
    // consecutive.
    if (Size < sgLarge || Size > sgSmallEmbossed)
        return nullptr;
    return GlyphPaths[RowGlyph ? 1 : 0][Descending ? 1 : 0][Size - sgLarge];
}

// Runs a path: '<' '>' '^' 'v' move one pixel, 'H' and 'S' lower the pen with highlight or shadow
// colour, and 'T' lifts it. Other characters only plot. Each step, moves included, plots the
// current pixel while the pen is down.
bool TSortedStringGrid::DrawGlyph(TCanvas* Canvas, const char* Path, int X, int Y) {
    // The pen state lives in members, so a path starts with whatever state the previous path left.
    for (const char* Step = Path; *Step != '\0'; ++Step) {
        switch (*Step) {
        case '<':
            --X;
            break;
        case '>':
            ++X;
            break;
        case '^':
            --Y;
            break;
        case 'v':
            ++Y;
            break;
        case 'H':
            FGlyphColor = clBtnHighlight;
            FGlyphPenDown = true;
            break;
        case 'S':
            FGlyphColor = clBtnShadow;
            FGlyphPenDown = true;
            break;
        case 'T':
            FGlyphPenDown = false;
            break;
        default:
            break;
        }
        if (FGlyphPenDown)
            Canvas->SetPixel(X, Y, FGlyphColor);
    }
    return true;
}

void TSortedStringGrid::DrawKeyGlyph(bool RowGlyph, std::uint32_t Word, int X, int Y) {
    TSortedGridGlyphType Size = RowGlyph ? FRowGlyph : FColumnGlyph;
    // Auto size follows the key's rank: rank 0 large, 1 medium, 2 small, and 3 or more small
    // embossed.
    if (Size == sgAuto) {
        static constexpr TSortedGridGlyphType ByRank[] = {sgLarge, sgMedium, sgSmall};
        const int Rank = RankOf(Word);
        Size = Rank < 3 ? ByRank[Rank] : sgSmallEmbossed;
    }
    if (const char* Path = GlyphPath(RowGlyph, (Word & DescendingBit) != 0, Size))
        DrawGlyph(GetCanvas(), Path, X, Y);
}

// Header and selected or focused cells are drawn by the base class. Header text uses the fixed
// font. Data cells first get layered fills: the sorted colour when their column or row is a key,
// then hatches for a selected column or row, and a cross when both are selected. Sort glyphs go
// into the last fixed row and column.
void TSortedStringGrid::DrawCell(int ACol, int ARow, const TRect& ARect, TGridDrawState AState) {
    TCanvas* Canvas = GetCanvas();
    const int H = ARect.Bottom - ARect.Top;
    const int FixedCols = GetFixedCols(), FixedRows = GetFixedRows();
    // Lines without a word read as zero, which means unkeyed and unselected.
    const bool ValidCol = ACol >= 0 && ACol < static_cast<int>(FColumnFlags.size());
    const bool ValidRow = ARow >= 0 && ARow < static_cast<int>(FRowFlags.size());
    const std::uint32_t ColumnWord = ValidCol ? FColumnFlags[ACol] : 0;
    const std::uint32_t RowWord = ValidRow ? FRowFlags[ARow] : 0;
    if (AState & (gdSelected | gdFocused | gdFixed)) {
        if (ARow < FixedRows || ACol < FixedCols) {
            // Room for the glyph in every header of the last fixed row and column.
            TRect TextRect = ARect;
            // Example: with H = 24, the column header text starts 16 pixels in, leaving the
            // glyph's room.
            if (FColumnGlyph != sgNone && ARow == FixedRows - 1 && ACol >= FixedCols)
                TextRect.Left = ARect.Left + H / 3 + 8;
            if (FRowGlyph != sgNone && ACol == FixedCols - 1 && ARow >= FixedRows)
                TextRect.Right = ARect.Right - 8 - H / 3;
            Canvas->SetFont(*FFixedFont);
            TStringGrid::DrawCell(ACol, ARow, TextRect, AState);
            Canvas->SetFont(*GetFont());
        } else {
            TStringGrid::DrawCell(ACol, ARow, ARect, AState);
        }
    } else {
        const bool ColumnSelected = (ColumnWord & SelectedBit) != 0;
        const bool RowSelected = (RowWord & SelectedBit) != 0;
        // A cleared pen keeps the fill rectangles free of outlines.
        Canvas->GetPen()->SetStyle(psClear);
        if ((ColumnWord | RowWord) & KeyBit) {
            Canvas->GetBrush()->SetColor(FSortedColor);
            Canvas->GetBrush()->SetStyle(bsSolid);
            Canvas->Rectangle(ARect);
        }
        if (ColumnSelected) {
            Canvas->GetBrush()->SetColor(FSelectedColor);
            Canvas->GetBrush()->SetStyle(bsBDiagonal);
            Canvas->Rectangle(ARect);
        }
        if (RowSelected) {
            Canvas->GetBrush()->SetColor(FSelectedColor);
            Canvas->GetBrush()->SetStyle(bsFDiagonal);
            Canvas->Rectangle(ARect);
        }
        if (ColumnSelected && RowSelected) {
            Canvas->GetBrush()->SetColor(FSelectedColor);
            Canvas->GetBrush()->SetStyle(bsDiagCross);
            Canvas->Rectangle(ARect);
        }
        Canvas->GetPen()->SetStyle(psSolid);
        // A clear brush lets the base class draw the text over the fills without erasing them.
        Canvas->GetBrush()->SetStyle(bsClear);
        TStringGrid::DrawCell(ACol, ARow, ARect, AState);
        Canvas->GetBrush()->SetStyle(bsSolid);
    }
    // Example: with H = 24, a column key glyph path starts at Left + 5, Top + 12.
    if (ARow == FixedRows - 1 && ACol >= FixedCols && FColumnGlyph != sgNone &&
        (ColumnWord & KeyBit))
        DrawKeyGlyph(false, ColumnWord, ARect.Left + H / 3 - 3, ARect.Top + H / 2);
    if (ACol == FixedCols - 1 && ARow >= FixedRows && FRowGlyph != sgNone && (RowWord & KeyBit))
        DrawKeyGlyph(true, RowWord, ARect.Right - 3 - H / 3, ARect.Top + H / 2 - 5);
}

// Mouse

bool TSortedStringGrid::DoSortColumns(int Index, TGridSortEventType EventType) {
    bool CanProceed = true;
    if (FOnSortColumns)
        FOnSortColumns(this, Index, EventType, CanProceed);
    return CanProceed;
}

bool TSortedStringGrid::DoSortRows(int Index, TGridSortEventType EventType) {
    bool CanProceed = true;
    if (FOnSortRows)
        FOnSortRows(this, Index, EventType, CanProceed);
    return CanProceed;
}

bool TSortedStringGrid::DoSelectColumn(int Index) {
    bool CanProceed = true;
    if (FOnSelectColumn)
        FOnSelectColumn(this, Index, CanProceed);
    return CanProceed;
}

bool TSortedStringGrid::DoSelectRow(int Index) {
    bool CanProceed = true;
    if (FOnSelectRow)
        FOnSelectRow(this, Index, CanProceed);
    return CanProceed;
}

bool TSortedStringGrid::DoDeselectColumn(int Index) {
    bool CanProceed = true;
    if (FOnDeselectColumn)
        FOnDeselectColumn(this, Index, CanProceed);
    return CanProceed;
}

bool TSortedStringGrid::DoDeselectRow(int Index) {
    bool CanProceed = true;
    if (FOnDeselectRow)
        FOnDeselectRow(this, Index, CanProceed);
    return CanProceed;
}

void TSortedStringGrid::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    // Shift without Ctrl makes a press a drag start only.
    FDragAllowed = (Shift & ssShift) && !(Shift & ssCtrl);
    TStringGrid::MouseDown(Button, Shift, X, Y);
    // A Shift press only prepares a drag.
    if (Button == mbRight || FDragAllowed)
        return;
    int ACol, ARow;
    MouseToCell(X, Y, ACol, ARow);
    // Presses on a resize border or outside any cell do nothing here.
    if (Sizing(X, Y) || ACol < 0 || ARow < 0)
        return;
    // A click in the fixed rows over a data column acts on that column. A click in the fixed
    // columns beside a data row acts on that row.
    if (ARow < GetFixedRows() && ACol >= GetFixedCols())
        LineClicked(true, ACol, Shift);
    else if (ACol < GetFixedCols() && ARow >= GetFixedRows())
        LineClicked(false, ARow, Shift);
}

void TSortedStringGrid::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
    // The drag permission lasts only until the button is released.
    FDragAllowed = false;
    TStringGrid::MouseUp(Button, Shift, X, Y);
}

bool TSortedStringGrid::BeginColumnDrag(int& Origin, int& Destination, const TPoint& MousePt) {
    return FDragAllowed && TStringGrid::BeginColumnDrag(Origin, Destination, MousePt);
}

bool TSortedStringGrid::BeginRowDrag(int& Origin, int& Destination, const TPoint& MousePt) {
    return FDragAllowed && TStringGrid::BeginRowDrag(Origin, Destination, MousePt);
}

void TSortedStringGrid::MouseRemoveKey(TLineBook Book, int Index) {
    RemoveKey(Book, Index);
    // Clears direction and rank but keeps selection and id, so a key that is added again starts
    // ascending.
    Book.Flags[Index] &= ~(LowBitsMask & ~SelectedBit);
    Book.LastSort = Book.KeyCount == 1 ? Book.Keys[0] : -1;
}

// Rules: Shift+Ctrl toggles selection. Ctrl adds a key, removes a key, or reverses the last key
// once when Toggle is on. A plain click with several keys reverses the clicked key. With one key
// it reverses that key or replaces it with the clicked line. With none it makes the clicked line
// the key. Every action is announced first, and it runs only if the handler agrees.
void TSortedStringGrid::LineClicked(bool Columns, int Index, TShiftState Shift) {
    TLineBook Book = Columns ? ColumnBook() : RowBook();
    auto Announce = [&](TGridSortEventType EventType) {
        return Columns ? DoSortColumns(Index, EventType) : DoSortRows(Index, EventType);
    };
    // The event handler may change the grid; the rule then applies only if
    // its line and its situation still hold.
    auto IsKey = [&] {
        // Bounds-checked because a handler may have removed the line.
        return Index < static_cast<int>(Book.Flags.size()) && (Book.Flags[Index] & KeyBit) != 0;
    };
    auto Exists = [&] { return Index < (Columns ? GetColCount() : GetRowCount()); };
    auto Sort = [&] { Columns ? SortColumns() : SortRows(); };
    const bool Ctrl = (Shift & ssCtrl) != 0;
    const bool ShiftDown = (Shift & ssShift) != 0;

    if (ShiftDown && Ctrl) {
        // The selection state is read before the handler runs, and it decides which event is sent.
        const bool Selected = (Book.Flags[Index] & SelectedBit) != 0;
        const bool Proceed = Selected ? (Columns ? DoDeselectColumn(Index) : DoDeselectRow(Index))
                                      : (Columns ? DoSelectColumn(Index) : DoSelectRow(Index));
        if (Proceed && Exists()) {
            Book.Flags[Index] ^= SelectedBit;
            Invalidate();
        }
        return;
    }
    if (Ctrl) {
        if (Index == Book.LastSort) {
            // The second Ctrl click on the last key, or the first when Toggle is off, removes it.
            // Otherwise the click reverses the key and marks it toggled.
            if (Book.Toggled || !FToggle) {
                if (Announce(gsRemoveKey) && Exists() && IsKey()) {
                    MouseRemoveKey(Book, Index);
                    Invalidate();
                }
            } else if (Announce(gsReverseKey) && Exists() && IsKey()) {
                Book.Flags[Index] ^= DescendingBit;
                Sort();
                Book.Toggled = true;
                Invalidate();
            }
        } else if (IsKey()) {
            if (Announce(gsRemoveKey) && Exists() && IsKey()) {
                MouseRemoveKey(Book, Index);
                Book.Toggled = true;
                Invalidate();
            }
        } else if (Book.KeyCount < MaxSortKeys) {
            // The room check is repeated, because the handler may have added keys.
            if (Announce(gsAddKey) && Exists() && !IsKey() && Book.KeyCount < MaxSortKeys) {
                Book.Flags[Index] = WithRank(Book.Flags[Index] | KeyBit, Book.KeyCount);
                Book.Keys[Book.KeyCount++] = Index;
                Book.LastSort = Index;
                Book.Toggled = false;
                Sort();
                Invalidate();
            }
        }
        return;
    }
    // With several keys, a plain click on a non-key line does nothing.
    if (Book.KeyCount > 1) {
        if (IsKey() && Announce(gsReverseKey) && Exists() && IsKey()) {
            Book.Flags[Index] ^= DescendingBit;
            Sort();
            Invalidate();
        }
    } else if (Book.KeyCount == 1) {
        if (Index == Book.LastSort) {
            if (Announce(gsReverseKey) && Exists() && IsKey()) {
                Book.Flags[Index] ^= DescendingBit;
                Sort();
                Invalidate();
            }
        } else if (Announce(gsReplaceKey) && Exists() && !IsKey() && Book.KeyCount == 1) {
            // Example: column 2 is the single descending key and column 5 is clicked. Column 2
            // loses key, rank and direction. Column 5 becomes the rank 0 key, descending, and
            // Keys[0] becomes 5.
            const int Old = Book.Keys[0];
            const std::uint32_t Direction = Book.Flags[Old] & DescendingBit;
            Book.Flags[Old] &= ~(LowBitsMask & ~SelectedBit);
            Book.Flags[Index] = WithRank(
                (Book.Flags[Index] & ~(LowBitsMask & ~SelectedBit)) | Direction | KeyBit, 0);
            Book.Keys[0] = Index;
            Book.LastSort = Index;
            Book.Toggled = false;
            Sort();
            Invalidate();
        }
    } else if (Announce(gsAddKey) && Exists() && !IsKey() && Book.KeyCount == 0) {
        Book.Flags[Index] = WithRank(Book.Flags[Index] | KeyBit, 0);
        Book.Keys[0] = Index;
        Book.KeyCount = 1;
        Book.LastSort = Index;
        Book.Toggled = false;
        Sort();
        Invalidate();
    }
}

// ============================================================================
// Registration
// ============================================================================

std::string TSortedGridCategory::Name() const {
    return "Sorted Grid";
}

std::string TSortedGridCategory::Description() const {
    return "Sorted Grid";
}

// Adds the grid to the component palette and puts its appearance properties and its sort and
// selection properties into two categories.
void Sortedstringgrid::Register() {
    RegisterComponents("OrvanePackage", {ClassOf<TSortedStringGrid>()});
    RegisterPropertiesInCategory(
        CategoryClassOf<TVisualCategory>(), ClassOf<TSortedStringGrid>(),
        {"SortedColor", "SelectedColor", "FixedFont", "ColumnGlyph", "RowGlyph"});
    RegisterPropertiesInCategory(
        CategoryClassOf<TSortedGridCategory>(), ClassOf<TSortedStringGrid>(),
        {"OnCustomCompare", "OnSelectColumn", "OnSelectRow", "OnDeselectColumn", "OnDeselectRow",
         "OnSortColumns", "OnSortRows", "Toggle"});
}
