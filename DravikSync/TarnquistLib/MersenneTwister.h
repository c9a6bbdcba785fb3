#pragma once

#include <QtGlobal>
#include <array>
#include <span>

// MT19937 as the published reference code (mt19937ar) defines it, so that its
// sequences match every other implementation for the same seed.
class MersenneTwister
{
public:
    static constexpr int N = 624;

    void initGenrand(quint32 seed);
    void initByArray(std::span<const quint32> key);
    quint32 genrandInt32();
    qint32 genrandInt31() { return qint32(genrandInt32() >> 1); }
    double genrandReal1() { return genrandInt32() * (1.0 / 4294967295.0); }
    double genrandReal2() { return genrandInt32() * (1.0 / 4294967296.0); }
    double genrandReal3() { return (double(genrandInt32()) + 0.5) * (1.0 / 4294967296.0); }
    double genrandRes53();

    // The framework's one generator; its calls are serialised.
    static MersenneTwister& shared();

private:
    std::array<quint32, N> m_state{};
    int m_index = N + 1; // not seeded
};

// The reference names, on the shared generator.
namespace Tarnquist {
void init_genrand(quint32 seed);
void init_by_array(const quint32* key, int length);
quint32 genrand_int32();
qint32 genrand_int31();
double genrand_real1();
double genrand_real2();
double genrand_real3();
double genrand_res53();
} // namespace Tarnquist
