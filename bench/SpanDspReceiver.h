// SpanDSP's touch-tone receiver (dtmf_rx, default settings), for the
// benchmarks that set the receptions beside it. Built with
// ORVANE_HAVE_SPANDSP=1 where libspandsp-dev is installed; otherwise
// SpanDspKeys reports nothing and the tables print '-' for it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#if ORVANE_HAVE_SPANDSP
#include <spandsp.h>
#endif

// The keys SpanDSP hears in 8000 Hz samples, fed in blocks of 20 ms.
inline std::string SpanDspKeys(const std::vector<short>& Samples) {
    std::string Keys;
#if ORVANE_HAVE_SPANDSP
    dtmf_rx_state_t* Receiver = dtmf_rx_init(
        nullptr,
        [](void* User, const char* Found, int Length) {
            static_cast<std::string*>(User)->append(Found, static_cast<size_t>(Length));
        },
        &Keys);
    std::vector<int16_t> Block(160);
    for (size_t At = 0; At < Samples.size(); At += 160) {
        const int Length = static_cast<int>(std::min<size_t>(160, Samples.size() - At));
        std::copy(Samples.begin() + static_cast<long>(At),
                  Samples.begin() + static_cast<long>(At) + Length, Block.begin());
        dtmf_rx(Receiver, Block.data(), Length);
    }
    dtmf_rx_free(Receiver);
#else
    (void)Samples;
#endif
    return Keys;
}
