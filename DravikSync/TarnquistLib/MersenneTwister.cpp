/*
 * Draws pseudo-random numbers from a 624-word state that is refilled in one batch and then read
 * out word by word. The class does the arithmetic and takes no lock itself. The functions in the
 * Tarnquist namespace each lock sharedMutex and forward to the one shared instance, so they all
 * advance the same sequence. Seeding first is optional, because an unseeded generator seeds itself
 * on the first draw.
 */
#include "DravikSync/TarnquistLib/MersenneTwister.h"

#include <QMutex>

namespace {
constexpr int M = 397;
constexpr quint32 matrixA = 0x9908b0dfu;
// Together these two masks split a word into its top bit and its low 31 bits.
constexpr quint32 upperMask = 0x80000000u;
constexpr quint32 lowerMask = 0x7fffffffu;
QMutex sharedMutex;
} // namespace

void MersenneTwister::initGenrand(quint32 seed)
{
    m_state[0] = seed;
    // The product wraps modulo 2^32 on purpose; unsigned arithmetic makes that well defined.
    for (int i = 1; i < N; ++i)
        m_state[i] = 1812433253u * (m_state[i - 1] ^ (m_state[i - 1] >> 30)) + quint32(i);
    // N marks the state as used up, so the next draw refills it before any word is read.
    m_index = N;
}

void MersenneTwister::initByArray(std::span<const quint32> key)
{
    initGenrand(19650218u);
    int i = 1;
    size_t j = 0;
    const int length = int(key.size());
    // Runs long enough to touch the whole state and use the whole key. A 4-word key is repeated
    // over 624 rounds, while a 1000-word key gives 1000 rounds.
    for (int k = std::max(N, length); k > 0; --k) {
        m_state[i] = (m_state[i] ^ ((m_state[i - 1] ^ (m_state[i - 1] >> 30)) * 1664525u)) + key[j] + quint32(j);
        ++i;
        ++j;
        // Each step reads m_state[i - 1], so i restarts at 1, not 0, and the last word is copied
        // to slot 0 to carry the chain on.
        if (i >= N) {
            m_state[0] = m_state[N - 1];
            i = 1;
        }
        if (j >= key.size())
            j = 0;
    }
    for (int k = N - 1; k > 0; --k) {
        m_state[i] = (m_state[i] ^ ((m_state[i - 1] ^ (m_state[i - 1] >> 30)) * 1566083941u)) - quint32(i);
        ++i;
        if (i >= N) {
            m_state[0] = m_state[N - 1];
            i = 1;
        }
    }
    m_state[0] = 0x80000000u; // assures a non-zero initial array
}

quint32 MersenneTwister::genrandInt32()
{
    static constexpr quint32 mag01[2] = {0, matrixA};
    if (m_index >= N) {
        if (m_index == N + 1)
            initGenrand(5489u);
        int k = 0;
        // The refill runs in place. Words 0 to 226 mix in a word 397 places ahead that is still
        // old.
        for (; k < N - M; ++k) {
            const quint32 y = (m_state[k] & upperMask) | (m_state[k + 1] & lowerMask);
            m_state[k] = m_state[k + M] ^ (y >> 1) ^ mag01[y & 1];
        }
        for (; k < N - 1; ++k) {
            const quint32 y = (m_state[k] & upperMask) | (m_state[k + 1] & lowerMask);
            // From k = 227 the partner lies 227 places back, so word 227 uses the already refilled
            // word 0. The loops must therefore run in this order.
            m_state[k] = m_state[k + (M - N)] ^ (y >> 1) ^ mag01[y & 1];
        }
        const quint32 y = (m_state[N - 1] & upperMask) | (m_state[0] & lowerMask);
        m_state[N - 1] = m_state[M - 1] ^ (y >> 1) ^ mag01[y & 1];
        m_index = 0;
    }
    // The mixing below works on a copy; the stored word stays as the next refill needs it.
    quint32 y = m_state[m_index++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
}

double MersenneTwister::genrandRes53()
{
    // 27 bits and 26 bits make one 53-bit integer, a * 2^26 + b, divided by 2^53. The result is at
    // least 0 and below 1.
    const quint32 a = genrandInt32() >> 5;
    const quint32 b = genrandInt32() >> 6;
    return (a * 67108864.0 + b) * (1.0 / 9007199254740992.0);
}

MersenneTwister& MersenneTwister::shared()
{
    static MersenneTwister generator;
    return generator;
}

namespace Tarnquist {
void init_genrand(quint32 seed)
{
    QMutexLocker l(&sharedMutex);
    MersenneTwister::shared().initGenrand(seed);
}
void init_by_array(const quint32* key, int length)
{
    QMutexLocker l(&sharedMutex);
    MersenneTwister::shared().initByArray(std::span<const quint32>(key, size_t(std::max(length, 0))));
}
quint32 genrand_int32()
{
    QMutexLocker l(&sharedMutex);
    return MersenneTwister::shared().genrandInt32();
}
qint32 genrand_int31()
{
    QMutexLocker l(&sharedMutex);
    return MersenneTwister::shared().genrandInt31();
}
double genrand_real1()
{
    QMutexLocker l(&sharedMutex);
    return MersenneTwister::shared().genrandReal1();
}
double genrand_real2()
{
    QMutexLocker l(&sharedMutex);
    return MersenneTwister::shared().genrandReal2();
}
double genrand_real3()
{
    QMutexLocker l(&sharedMutex);
    return MersenneTwister::shared().genrandReal3();
}
double genrand_res53()
{
    // One lock spans both draws, so no other caller of these functions can take a number between
    // them.
    QMutexLocker l(&sharedMutex);
    return MersenneTwister::shared().genrandRes53();
}
} // namespace Tarnquist
