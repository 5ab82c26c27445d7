// Shared helpers of the sorted grid tests: a probe into the attribute words
// and the invariant every public step must keep.
#pragma once

#include "SortedStringGrid.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Gives the tests read access to the grid's private per-line attribute words and key bookkeeping;
// at() throws std::out_of_range for an index past the word array instead of reading beyond it.
struct TSortedStringGridProbe {
    static std::uint32_t ColumnWord(const TSortedStringGrid& G, int I) {
        return G.FColumnFlags.at(I);
    }
    static std::uint32_t RowWord(const TSortedStringGrid& G, int I) { return G.FRowFlags.at(I); }
    static int LastSortColumn(const TSortedStringGrid& G) { return G.FLastSortColumn; }
    static int LastSortRow(const TSortedStringGrid& G) { return G.FLastSortRow; }
    static bool ColumnToggled(const TSortedStringGrid& G) { return G.FColumnToggled; }
    static int ColumnKeyCount(const TSortedStringGrid& G) { return G.FColumnKeyCount; }
    static int RowKeyCount(const TSortedStringGrid& G) { return G.FRowKeyCount; }
    static std::size_t ColumnWords(const TSortedStringGrid& G) { return G.FColumnFlags.size(); }
    static std::size_t RowWords(const TSortedStringGrid& G) { return G.FRowFlags.size(); }
};

using Probe = TSortedStringGridProbe;

// For a key line L of rank r, keys[r] = L; ranks exactly 0 … count − 1; the
// last-sort line is -1 or a key; one word per line.
inline ::testing::AssertionResult InvariantHolds(const TSortedStringGrid& G) {
    // Checks one axis (columns when Columns is true) and returns an empty string when it holds, or
    // else a message naming the first rule it found broken.
    auto Check = [&](bool Columns) -> std::string {
        const int Lines = Columns ? G.GetColCount() : G.GetRowCount();
        const int Count = Columns ? Probe::ColumnKeyCount(G) : Probe::RowKeyCount(G);
        // Compared first, because every later read indexes the word array by line.
        if ((Columns ? Probe::ColumnWords(G) : Probe::RowWords(G)) !=
            static_cast<std::size_t>(Lines))
            return "word array length";
        // One counter for each value the five-bit rank field can hold, so Rank always indexes
        // inside Seen.
        std::vector<int> Seen(32, 0);
        int Keys = 0;
        for (int L = 0; L < Lines; ++L) {
            const std::uint32_t W = Columns ? Probe::ColumnWord(G, L) : Probe::RowWord(G, L);
            if (!(W & 2u))
                continue;
            // The rank sits in bits 3 to 7: a word 0x1A has the key bit 2u set and rank (0x1A >>
            // 3) & 31 = 3.
            const int Rank = (W >> 3) & 31;
            ++Keys;
            // Together with the count check below, this proves the ranks are exactly 0 … count −
            // 1, with none repeated.
            if (Rank >= Count || ++Seen[Rank] > 1)
                return "rank " + std::to_string(Rank) + " of line " + std::to_string(L);
            if ((Columns ? G.GetSortColumnIndex(Rank) : G.GetSortRowIndex(Rank)) != L)
                return "keys[" + std::to_string(Rank) + "] is not " + std::to_string(L);
        }
        // Catches a stored count above the number of key lines, which the rank check alone lets
        // through.
        if (Keys != Count)
            return "key count";
        const int Last = Columns ? Probe::LastSortColumn(G) : Probe::LastSortRow(G);
        if (Last != -1) {
            // A last-sort line past the end reads as word 0, so it fails as no key instead of
            // throwing from at().
            const std::uint32_t W =
                Last < Lines ? (Columns ? Probe::ColumnWord(G, Last) : Probe::RowWord(G, Last)) : 0;
            if (!(W & 2u))
                return "last sort line " + std::to_string(Last) + " is no key";
        }
        return "";
    };
    // Both axes are checked even when columns fail, so the message reports both.
    const std::string Columns = Check(true), Rows = Check(false);
    if (Columns.empty() && Rows.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "columns: " << Columns << "; rows: " << Rows;
}

// A column of cell texts, rows First..RowCount-1.
inline std::string ColumnText(const TSortedStringGrid& G, int Col, int First = 1) {
    // Cells are joined by single spaces and an empty cell still takes its field, so a row whose
    // first data cell is empty reads " 1 d x".
    std::string Text;
    for (int R = First; R < G.GetRowCount(); ++R)
        Text += (R > First ? " " : "") + G.GetCells(Col, R);
    return Text;
}

// The row counterpart of ColumnText; First = 1 skips the fixed column 0.
inline std::string RowText(const TSortedStringGrid& G, int Row, int First = 1) {
    std::string Text;
    for (int C = First; C < G.GetColCount(); ++C)
        Text += (C > First ? " " : "") + G.GetCells(C, Row);
    return Text;
}
