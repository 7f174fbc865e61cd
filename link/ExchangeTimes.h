#pragma once

#include <QtGlobal>
#include <array>

// How long a connection's exchanges take, from the request's first byte
// written to the reply's last byte read, against the time the line needs for
// their bytes at 115200 baud (10 bits a byte). A USB serial adapter that
// holds received bytes for its latency timer shows up here. The newest
// kCapacity exchanges are kept; adding one allocates nothing.
class ExchangeTimes
{
public:
    static constexpr int kCapacity = 256;
    static constexpr int kLineBaud = 115200;

    struct Sample
    {
        qint64 exchangeNs = 0;
        int wireBytes = 0; // request and reply, as on the line
        double Ms() const { return exchangeNs / 1e6; }
        double LineMs() const { return LineNs(wireBytes) / 1e6; }
    };

    struct Summary
    {
        quint64 exchanges = 0; // of the connection, also those no longer kept
        double medianMs = 0;
        double medianLineMs = 0;
        // The median of each exchange's time over its line time.
        double medianRatio = 0;
    };

    void Clear()
    {
        m_count = 0;
        m_next = 0;
    }
    void Add(qint64 exchangeNs, int wireBytes)
    {
        m_samples[size_t(m_next)] = {exchangeNs, wireBytes};
        m_next = (m_next + 1) % kCapacity;
        ++m_count;
    }
    quint64 Count() const { return m_count; }
    // The newest exchange; zeros when there is none.
    Sample Last() const
    {
        return m_count == 0 ? Sample{} : m_samples[size_t((m_next + kCapacity - 1) % kCapacity)];
    }
    Summary Summarize() const;

    static double LineNs(int wireBytes) { return wireBytes * 10.0 * 1e9 / kLineBaud; }

private:
    std::array<Sample, kCapacity> m_samples{};
    int m_next = 0;
    quint64 m_count = 0;
};
