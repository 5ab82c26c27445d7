// The three carriers of a key side by side: every case a capture can show,
// one call direction each.
#include "DigitComparison.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace DigitComparison;

// "I5@100" is in-band 5 at 100 ms, "E" an event, "N" an INFO request.
std::vector<TCarriedDigit> Parse(const std::vector<std::string>& Texts) {
    std::vector<TCarriedDigit> Digits;
    for (const std::string& T : Texts) {
        TCarriedDigit D;
        D.Carrier = T[0] == 'I' ? crInBand : T[0] == 'E' ? crEvent : crInfo;
        D.Digit = T[1];
        D.StartMs = std::stod(T.substr(3));
        Digits.push_back(D);
    }
    return Digits;
}

// Each match as "kind:keys", e.g. "sent twice:55".
std::vector<std::string> Describe(const std::vector<TDigitMatch>& Matches) {
    std::vector<std::string> Out;
    for (const TDigitMatch& M : Matches) {
        std::string Keys;
        for (const TCarriedDigit& D : M.Digits)
            Keys += D.Digit;
        Out.push_back(std::string(KindName(M.Kind)) + ":" + Keys);
    }
    return Out;
}

TEST(DigitComparison, NamesEveryWayThreeCarriersCanTellAKey) {
    struct TCase {
        const char* Name;
        std::vector<std::string> Digits;
        std::vector<std::string> Expected;
    } Cases[] = {
        {"events and INFO agree",
         {"E1@100", "N1@120", "E2@400", "N2@390"},
         {"agreed:11", "agreed:22"}},
        {"tones kept beside the events", {"I5@140", "E5@100"}, {"sent twice:55"}},
        {"all three", {"I7@150", "E7@100", "N7@100"}, {"sent twice:777"}},
        {"one carrier each",
         {"I1@0", "E2@1000", "N3@2000"},
         {"in-band only:1", "event only:2", "INFO only:3"}},
        {"a gateway that changed the key", {"E4@100", "N7@110"}, {"different keys:47"}},
        {"too far apart to be one key", {"E8@100", "N8@400"}, {"event only:8", "INFO only:8"}},
        // A key pressed twice quickly: each press pairs with its own event.
        {"a key repeated",
         {"I5@130", "E5@100", "I5@330", "E5@300"},
         {"sent twice:55", "sent twice:55"}},
        // The nearer of two candidates of one carrier is taken.
        {"nearest first", {"E9@100", "N9@90", "N9@240"}, {"agreed:99", "INFO only:9"}},
        {"nothing", {}, {}},
    };
    for (const TCase& Case : Cases)
        EXPECT_EQ(Describe(Compare(Parse(Case.Digits))), Case.Expected) << Case.Name;
}

TEST(DigitComparison, KeepsEachDigitOnceInCarrierOrder) {
    const std::vector<TDigitMatch> Matches = Compare(Parse({"N3@105", "I3@120", "E3@100"}));
    ASSERT_EQ(Matches.size(), 1u);
    ASSERT_EQ(Matches[0].Digits.size(), 3u);
    EXPECT_EQ(Matches[0].Digits[0].Carrier, crInBand);
    EXPECT_EQ(Matches[0].Digits[1].Carrier, crEvent);
    EXPECT_EQ(Matches[0].Digits[2].Carrier, crInfo);
    EXPECT_DOUBLE_EQ(Matches[0].Digits[0].StartMs, 120);
}

} // namespace
