/*
 * Reduces a connection's kept samples to three medians: exchange time, line time, and each
 * exchange's time over its line time.
 */
#include "link/ExchangeTimes.h"

#include <algorithm>

namespace {

// The median of the first n values (n > 0); the values are reordered.
double Median(double *values, int n)
{
    const int middle = n / 2;
    std::nth_element(values, values + middle, values + n);
    const double upper = values[middle];
    if (n % 2 != 0)
        return upper;
    // For even n, nth_element leaves the smaller values before middle, so their maximum is the
    // other central value: {4,1,3,2} gives upper 3 and lower maximum 2, so 2.5.
    return (*std::max_element(values, values + middle) + upper) / 2;
}

} // namespace

ExchangeTimes::Summary ExchangeTimes::Summarize() const
{
    Summary summary;
    summary.exchanges = m_count;
    // Only the newest kCapacity samples remain; their ring order does not matter to a median.
    const int kept = int(std::min<quint64>(m_count, kCapacity));
    if (kept == 0)
        return summary;
    std::array<double, kCapacity> values{};
    for (int i = 0; i < kept; ++i)
        values[size_t(i)] = double(m_samples[size_t(i)].exchangeNs);
    summary.medianMs = Median(values.data(), kept) / 1e6;
    for (int i = 0; i < kept; ++i)
        values[size_t(i)] = LineNs(m_samples[size_t(i)].wireBytes);
    summary.medianLineMs = Median(values.data(), kept) / 1e6;
    for (int i = 0; i < kept; ++i) {
        const Sample &s = m_samples[size_t(i)];
        // A sample with no wire bytes counts as ratio 0 rather than dividing by zero.
        values[size_t(i)] = s.wireBytes > 0 ? s.exchangeNs / LineNs(s.wireBytes) : 0.0;
    }
    summary.medianRatio = Median(values.data(), kept);
    return summary;
}
