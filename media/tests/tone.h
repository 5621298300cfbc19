#pragma once

#include <QByteArray>

#include <cmath>
#include <cstdint>
#include <vector>

namespace orvane::test {

// Interleaved stereo S16LE sine of `frequency` Hz at 48000 Hz.
inline QByteArray sine_pcm(double frequency, int samples, int start_sample = 0, double amplitude = 0.5)
{
    QByteArray pcm(samples * 4, '\0');
    auto* out = reinterpret_cast<std::int16_t*>(pcm.data());
    for (int i = 0; i < samples; ++i) {
        const auto v = static_cast<std::int16_t>(amplitude * 32767 *
                                                 std::sin(2 * M_PI * frequency * (start_sample + i) / 48000.0));
        out[2 * i] = v;
        out[2 * i + 1] = v;
    }
    return pcm;
}

// Left channel of interleaved stereo S16LE as doubles.
inline std::vector<double> left_channel(const QByteArray& pcm)
{
    const auto* in = reinterpret_cast<const std::int16_t*>(pcm.constData());
    std::vector<double> out(pcm.size() / 4);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = in[2 * i];
    return out;
}

// Power of one frequency in the samples (Goertzel).
inline double tone_power(const std::vector<double>& x, double frequency, double rate = 48000)
{
    const double w = 2 * M_PI * frequency / rate;
    const double coeff = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (double v : x) {
        const double s0 = v + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - coeff * s1 * s2;
}

// The loudest window of n samples (by energy), to skip leading silence.
inline std::vector<double> loudest_window(const std::vector<double>& x, std::size_t n)
{
    if (x.size() <= n)
        return x;
    std::size_t best = 0;
    double best_energy = -1;
    for (std::size_t start = 0; start + n <= x.size(); start += n / 4) {
        double e = 0;
        for (std::size_t i = start; i < start + n; ++i)
            e += x[i] * x[i];
        if (e > best_energy) {
            best_energy = e;
            best = start;
        }
    }
    return {x.begin() + best, x.begin() + best + n};
}

}  // namespace orvane::test
