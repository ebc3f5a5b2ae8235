// SPDX-License-Identifier: MIT
#include "Base64.h"

#include <array>
#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VEXLO_BASE64_AVX2 1
#endif

namespace vexlo {

namespace {

constexpr uint32_t kInvalid = 0x80000000u;

// Each entry is the sextet already shifted into its place in a group of four,
// so a group decodes with four loads and three ORs; invalid characters carry
// a high bit that survives the ORs.
struct Tables {
    std::array<uint32_t, 256> at[4];
};

constexpr Tables makeTables()
{
    Tables t{};
    for (int pos = 0; pos < 4; ++pos)
        for (auto &v : t.at[pos])
            v = kInvalid;
    constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (uint32_t i = 0; i < 64; ++i) {
        const auto c = static_cast<unsigned char>(alphabet[i]);
        t.at[0][c] = i << 18;
        t.at[1][c] = i << 12;
        t.at[2][c] = i << 6;
        t.at[3][c] = i;
    }
    return t;
}

constexpr Tables kTables = makeTables();

// Characters above 0xff are folded into `wide` instead of being tested one
// by one: the loop stays free of branches and the test happens once at the end.
template<typename Char>
inline uint32_t sextet(int pos, Char c, uint32_t &wide)
{
    const auto code = static_cast<std::make_unsigned_t<Char>>(c);
    if constexpr (sizeof(Char) > 1) {
        wide |= code;
        return kTables.at[pos][code & 0xff];
    } else {
        return kTables.at[pos][code];
    }
}

#if VEXLO_BASE64_AVX2
// 32 characters to 24 bytes at a time, checked as they go (the method of
// Muła and Lemire, "Faster Base64 Encoding and Decoding Using AVX2
// Instructions", 2018). Each store writes 32 bytes, of which the last 8 are
// overwritten by the next block, so it stops 8 bytes before the end of
// `out`. Returns the characters taken, a multiple of 32; `bad` is set when
// one of them is outside the alphabet ("=" included).
__attribute__((target("avx2"))) qsizetype decodeBlocksAvx2(const char *in, qsizetype size, unsigned char *out,
                                                             qsizetype outSize, bool &bad)
{
    // By the low nibble and the high nibble of a character: a bit both
    // lookups share marks a character outside the alphabet.
    const __m256i lowBits = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                                             0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                             0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m256i highBits = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                                              0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                                              0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    // What to add to a character to get its sextet, by its high nibble ("/" apart).
    const __m256i shift = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4, -65,
                                           -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i slash = _mm256_set1_epi8(0x2F);
    const __m256i pack = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4, 10,
                                          9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, -1, -1);
    __m256i invalid = _mm256_setzero_si256();
    qsizetype done = 0;
    for (; done + 32 <= size && (done / 4) * 3 + 32 <= outSize; done += 32) {
        const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + done));
        const __m256i high = _mm256_and_si256(_mm256_srli_epi32(text, 4), slash);
        const __m256i low = _mm256_and_si256(text, slash);
        invalid = _mm256_or_si256(invalid, _mm256_and_si256(_mm256_shuffle_epi8(lowBits, low),
                                                           _mm256_shuffle_epi8(highBits, high)));
        const __m256i isSlash = _mm256_cmpeq_epi8(text, slash);
        const __m256i sextets = _mm256_add_epi8(text, _mm256_shuffle_epi8(shift, _mm256_add_epi8(isSlash, high)));
        // Four sextets to one 24-bit value per 32-bit lane, then its three
        // bytes in order, then the lanes' 12 bytes side by side.
        const __m256i pairs = _mm256_maddubs_epi16(sextets, _mm256_set1_epi32(0x01400140));
        const __m256i words = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(words, pack), lanes);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + (done / 4) * 3), bytes);
    }
    bad = !_mm256_testz_si256(invalid, invalid);
    return done;
}

bool hasAvx2()
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}
#endif

// The size `in` decodes to, or nothing when its length or padding is wrong.
template<typename Char>
std::optional<qsizetype> decodedSize(const Char *in, qsizetype size)
{
    if (size % 4 != 0)
        return std::nullopt;
    if (size == 0)
        return 0;
    int padding = 0;
    if (in[size - 1] == Char('='))
        padding = in[size - 2] == Char('=') ? 2 : 1;
    return size / 4 * 3 - padding;
}

// Decodes into `dst`, which has room for decodedSize() bytes.
template<typename Char>
bool decodeInto(const Char *in, qsizetype size, unsigned char *dst)
{
    const auto outSize = decodedSize(in, size);
    if (!outSize)
        return false;
    if (size == 0)
        return true;
    const int padding = int(size / 4 * 3 - *outSize);
    const qsizetype groups = size / 4;

    // All groups but the last are free of padding.
    uint32_t bad = 0;
    uint32_t wide = 0;
    const Char *p = in;
    qsizetype g = 0;
#if VEXLO_BASE64_AVX2
    if constexpr (sizeof(Char) == 1) {
        if (hasAvx2()) {
            bool invalid = false;
            const qsizetype taken = decodeBlocksAvx2(reinterpret_cast<const char *>(in), size - 4, dst, *outSize, invalid);
            if (invalid)
                return false;
            g = taken / 4;
            p += taken;
            dst += g * 3;
        }
    }
#endif
    for (; g + 1 < groups; ++g, p += 4, dst += 3) {
        const uint32_t v = sextet(0, p[0], wide) | sextet(1, p[1], wide) | sextet(2, p[2], wide)
            | sextet(3, p[3], wide);
        bad |= v;
        dst[0] = static_cast<unsigned char>(v >> 16);
        dst[1] = static_cast<unsigned char>(v >> 8);
        dst[2] = static_cast<unsigned char>(v);
    }

    uint32_t v = sextet(0, p[0], wide) | sextet(1, p[1], wide);
    if (padding < 2)
        v |= sextet(2, p[2], wide);
    if (padding < 1)
        v |= sextet(3, p[3], wide);
    if (((bad | v) & kInvalid) || (wide & ~0xffu))
        return false;
    dst[0] = static_cast<unsigned char>(v >> 16);
    if (padding < 2)
        dst[1] = static_cast<unsigned char>(v >> 8);
    if (padding < 1)
        dst[2] = static_cast<unsigned char>(v);
    return true;
}

template<typename Char>
std::optional<QByteArray> decode(const Char *in, qsizetype size)
{
    const auto outSize = decodedSize(in, size);
    if (!outSize)
        return std::nullopt;
    QByteArray out(*outSize, Qt::Uninitialized);
    if (!decodeInto(in, size, reinterpret_cast<unsigned char *>(out.data())))
        return std::nullopt;
    return out;
}

} // namespace

std::optional<QByteArray> decodeBase64Strict(QStringView text)
{
    return decode(text.utf16(), text.size());
}

std::optional<QByteArray> decodeBase64Strict(QByteArrayView text)
{
    return decode(text.data(), text.size());
}

qsizetype base64DecodedSizeBound(QByteArrayView text)
{
    return text.size() / 4 * 3;
}

std::optional<qsizetype> decodeBase64StrictInto(QByteArrayView text, char *out)
{
    const auto size = decodedSize(text.data(), text.size());
    if (!size || !decodeInto(text.data(), text.size(), reinterpret_cast<unsigned char *>(out)))
        return std::nullopt;
    return size;
}

} // namespace vexlo
