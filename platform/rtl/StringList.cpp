#include "StringList.h"

#include <algorithm>
#include <stdexcept>

int TStringList::AddObject(const std::string& S, TObject* AObject) {
    FItems.push_back({S, AObject});
    return Count() - 1;
}

void TStringList::Insert(int Index, const std::string& S) {
    InsertObject(Index, S, nullptr);
}

void TStringList::InsertObject(int Index, const std::string& S, TObject* AObject) {
    if (Index < 0 || Index > Count())
        throw std::out_of_range("TStringList::Insert: index out of bounds");
    FItems.insert(FItems.begin() + Index, TItem{S, AObject});
}

void TStringList::Delete(int Index) {
    if (Index < 0 || Index >= Count())
        throw std::out_of_range("TStringList::Delete: index out of bounds");
    FItems.erase(FItems.begin() + Index);
}

void TStringList::Exchange(int Index1, int Index2) {
    std::swap(FItems.at(Index1), FItems.at(Index2));
}

void TStringList::CustomSort(const TStringListSortCompare& Compare) {
    // A bottom-up merge sort of item positions: stable, n log n comparisons,
    // and safe with a comparison that is not a strict order. The list stays
    // as it is while the comparison runs, so the indices it receives name the
    // items it sees; the items are put in their new order at the end.
    const int N = Count();
    if (N < 2)
        return;
    std::vector<int> Order(N), Merged(N);
    for (int I = 0; I < N; ++I)
        Order[I] = I;
    for (int Width = 1; Width < N; Width *= 2) {
        for (int Left = 0; Left < N; Left += 2 * Width) {
            const int Middle = std::min(Left + Width, N), Right = std::min(Left + 2 * Width, N);
            int A = Left, B = Middle, Out = Left;
            while (A < Middle && B < Right)
                Merged[Out++] = Compare(this, Order[B], Order[A]) < 0 ? Order[B++] : Order[A++];
            while (A < Middle)
                Merged[Out++] = Order[A++];
            while (B < Right)
                Merged[Out++] = Order[B++];
        }
        Order.swap(Merged);
    }
    std::vector<TItem> Sorted;
    Sorted.reserve(N);
    for (int Index : Order)
        Sorted.push_back(std::move(FItems[Index]));
    FItems.swap(Sorted);
}

int TStringList::IndexOf(const std::string& S) const {
    for (int I = 0; I < Count(); ++I)
        if (FItems[I].Text == S)
            return I;
    return -1;
}

std::string TStringList::GetText() const {
    std::string Text;
    for (const auto& Item : FItems)
        Text += Item.Text + "\n";
    return Text;
}
