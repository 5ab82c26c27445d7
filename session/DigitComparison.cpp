/*
 * Groups the digits that in-band tones, RTP events and SIP INFO reported into matches, and names
 * each match. Compare sorts its own copy by start time. Each digit not yet placed opens a group
 * and takes, from each other carrier, the nearest unplaced digit that starts within the window.
 * Placed keeps any digit from joining two groups.
 */
#include "DigitComparison.h"

#include <algorithm>
#include <cmath>

namespace DigitComparison {

namespace {

constexpr int CarrierCount = 3;

// The kind is checked in order: a lone digit gives its carrier's kind, then differing keys, then
// in-band with event. So in-band, event and INFO all '5' count as sent twice, not agreed.
TMatchKind KindOf(const TDigitMatch& Match) {
    bool Has[CarrierCount] = {};
    bool SameKey = true;
    for (const TCarriedDigit& D : Match.Digits) {
        Has[D.Carrier] = true;
        SameKey = SameKey && D.Digit == Match.Digits.front().Digit;
    }
    if (Match.Digits.size() == 1)
        return Has[crInBand] ? mkInBandOnly : Has[crEvent] ? mkEventOnly : mkInfoOnly;
    if (!SameKey)
        return mkDifferentKeys;
    if (Has[crInBand] && Has[crEvent])
        return mkSentTwice;
    return mkAgreed;
}

} // namespace

std::vector<TDigitMatch> Compare(std::vector<TCarriedDigit> Digits, double WindowMs) {
    // A stable sort keeps the given order for equal start times, so the earlier-given digit opens
    // the group.
    std::stable_sort(
        Digits.begin(), Digits.end(),
        [](const TCarriedDigit& A, const TCarriedDigit& B) { return A.StartMs < B.StartMs; });
    std::vector<bool> Placed(Digits.size(), false);
    std::vector<TDigitMatch> Matches;
    for (size_t First = 0; First < Digits.size(); ++First) {
        if (Placed[First])
            continue;
        Placed[First] = true;
        TDigitMatch Match;
        Match.Digits.push_back(Digits[First]);
        for (int Carrier = 0; Carrier < CarrierCount; ++Carrier) {
            if (Carrier == Digits[First].Carrier)
                continue;
            // The nearest unplaced digit of that carrier within the window.
            size_t Best = Digits.size();
            for (size_t K = First + 1; K < Digits.size(); ++K) {
                // The digits are sorted, so once one starts beyond the window, no later one can be
                // within it. With a window of 150, a first digit at 1000 and events at 1120 and
                // 1140, the event at 1120 is taken.
                if (Digits[K].StartMs - Digits[First].StartMs > WindowMs)
                    break;
                // A strict comparison keeps the earlier candidate when two are equally near.
                if (!Placed[K] && Digits[K].Carrier == Carrier &&
                    (Best == Digits.size() ||
                     std::fabs(Digits[K].StartMs - Digits[First].StartMs) <
                         std::fabs(Digits[Best].StartMs - Digits[First].StartMs)))
                    Best = K;
            }
            if (Best < Digits.size()) {
                Placed[Best] = true;
                Match.Digits.push_back(Digits[Best]);
            }
        }
        // A group holds at most one digit per carrier, so sorting by carrier gives the order
        // in-band, event, INFO.
        std::sort(
            Match.Digits.begin(), Match.Digits.end(),
            [](const TCarriedDigit& A, const TCarriedDigit& B) { return A.Carrier < B.Carrier; });
        Match.Kind = KindOf(Match);
        Matches.push_back(std::move(Match));
    }
    return Matches;
}

const char* KindName(TMatchKind Kind) {
    switch (Kind) {
    case mkAgreed:
        return "agreed";
    case mkInBandOnly:
        return "in-band only";
    case mkEventOnly:
        return "event only";
    case mkInfoOnly:
        return "INFO only";
    case mkDifferentKeys:
        return "different keys";
    case mkSentTwice:
        return "sent twice";
    }
    return "";
}

const char* CarrierName(TCarrier Carrier) {
    switch (Carrier) {
    case crInBand:
        return "in-band";
    case crEvent:
        return "event";
    case crInfo:
        return "INFO";
    }
    return "";
}

} // namespace DigitComparison
