/*
 * Checks a string list that pairs each string with an optional object pointer, along with its
 * CustomSort and the CompareText helper. One test follows a single list through insertion,
 * deletion, copying and clearing. The sort tests check stability on a small list, at most 14
 * comparisons per item on 16000 items, and that a comparer giving no consistent order leaves all
 * 100 items in the list. CompareText is judged only by the sign of its result.
 */
#include "rtl/StringList.h"
#include "rtl/SysUtils.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(StringList, EditingKeepsStringsAndObjectsTogether) {
    TObject A, B;
    TStringList List;
    List.AddObject("b", &B);
    // Inserting at 0 moves "b" to index 1 together with its object B. PutObject then attaches A to
    // the new string, and Add leaves "c" with nullptr.
    List.Insert(0, "a");
    List.PutObject(0, &A);
    List.Add("c");
    ASSERT_EQ(List.Count(), 3);
    EXPECT_EQ(List.GetText(), "a\nb\nc\n");
    EXPECT_EQ(List.GetObject(0), &A);
    EXPECT_EQ(List.GetObject(1), &B);
    EXPECT_EQ(List.GetObject(2), nullptr);
    List.Delete(1);
    EXPECT_EQ(List.GetText(), "a\nc\n");
    EXPECT_EQ(List.IndexOf("c"), 1);

    TStringList Copy;
    // Assign copies the contents, so clearing List afterwards does not affect Copy.
    Copy.Assign(List);
    List.Clear();
    EXPECT_EQ(List.Count(), 0);
    EXPECT_EQ(Copy.GetText(), "a\nc\n");
    // Copy has only 2 items, so index 5 is out of range and Delete throws.
    EXPECT_THROW(Copy.Delete(5), std::out_of_range);
}

TEST(StringList, CustomSortIsStableAndSeesTheLiveList) {
    TStringList List;
    for (const char* S : {"b2", "a1", "b1", "a2", "c1"})
        List.Add(S);
    // Sort by the letter only; equal letters keep their order.
    List.CustomSort([](TStringList* L, int I, int J) { return L->Get(I)[0] - L->Get(J)[0]; });
    // "b2" stays ahead of "b1" because the comparer treats them as equal.
    EXPECT_EQ(List.GetText(), "a1\na2\nb2\nb1\nc1\n");
}

TEST(StringList, CustomSortTakesNLogNComparisonsAndKeepsEqualItemsInOrder) {
    constexpr int Count = 16000;
    TStringList List;
    std::uint32_t Seed = 12345;
    for (int I = 0; I < Count; ++I) {
        // A fixed seed with a linear congruential step gives the same keys 0 to 999 on every run.
        // The "/I" suffix records each item's original position.
        Seed = Seed * 1664525u + 1013904223u;
        List.Add(std::to_string(Seed % 1000) + "/" + std::to_string(I));
    }
    long Comparisons = 0;
    auto Key = [](const std::string& S) { return std::stoi(S.substr(0, S.find('/'))); };
    List.CustomSort([&](TStringList* L, int I, int J) {
        ++Comparisons;
        return Key(L->Get(I)) - Key(L->Get(J));
    });
    EXPECT_LE(Comparisons, 14L * Count); // ceil(log2 16000) = 14 merge passes
    for (int I = 1; I < Count; ++I) {
        const std::string& A = List.Get(I - 1);
        const std::string& B = List.Get(I);
        ASSERT_LE(Key(A), Key(B));
        if (Key(A) == Key(B)) {
            // Items with equal keys must keep their original indexes in ascending order, which is
            // the stability check.
            ASSERT_LT(std::stoi(A.substr(A.find('/') + 1)), std::stoi(B.substr(B.find('/') + 1)));
        }
    }
}

TEST(StringList, CustomSortSurvivesAComparisonThatIsNoOrder) {
    TStringList List;
    for (int I = 0; I < 100; ++I)
        List.Add(std::to_string(I));
    int Calls = 0;
    // The comparer ignores its arguments and cycles through 0, 1 and -1. There is no order to
    // check, so only the item count is tested.
    List.CustomSort([&](TStringList*, int, int) { return (++Calls % 3) - 1; });
    EXPECT_EQ(List.Count(), 100);
}

struct TCompareTextCase {
    const char* A;
    const char* B;
    int Sign;
};

TEST(SysUtils, CompareTextFoldsAsciiLettersOnly) {
    // "10" sorts before "9" because characters are compared one at a time. "_" above "a" means
    // letters are folded to upper case, since 'A' is 0x41 and '_' is 0x5F. The two bytes above
    // 0x7F are not folded, and they compare as unsigned values above 'z'.
    const TCompareTextCase Cases[] = {
        {"abc", "ABC", 0}, {"a", "B", -1}, {"b", "A", 1}, {"10", "9", -1},     {"ab", "abc", -1},
        {"", "", 0},       {"", "a", -1},  {"_", "a", 1}, {"\xe9", "\xc9", 1}, {"z", "\x80", -1},
    };
    for (const auto& Case : Cases) {
        const int Result = CompareText(Case.A, Case.B);
        // Only the sign is compared, because CompareText may return any magnitude.
        EXPECT_EQ((Result > 0) - (Result < 0), Case.Sign) << Case.A << " vs " << Case.B;
    }
}

} // namespace
