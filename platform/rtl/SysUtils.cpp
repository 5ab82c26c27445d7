/*
 * Compares two strings byte by byte with only ASCII letters folded, giving a case-insensitive
 * order.
 */
#include "SysUtils.h"

#include <algorithm>

namespace {

unsigned char FoldAscii(unsigned char C) {
    return C >= 'a' && C <= 'z' ? static_cast<unsigned char>(C - 'a' + 'A') : C;
}

} // namespace

int CompareText(const std::string& A, const std::string& B) {
    const std::size_t Common = std::min(A.size(), B.size());
    for (std::size_t I = 0; I < Common; ++I) {
        // The result is the first nonzero difference of folded bytes: "abc" against "ABD" gives
        // 'C' minus 'D', that is -1.
        const int Difference = FoldAscii(static_cast<unsigned char>(A[I])) -
                               FoldAscii(static_cast<unsigned char>(B[I]));
        if (Difference != 0)
            return Difference;
    }
    return A.size() < B.size() ? -1 : (A.size() > B.size() ? 1 : 0);
}
