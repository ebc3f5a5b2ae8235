// SPDX-License-Identifier: MIT
#include "Base64.h"

#include <array>
#include <cstdint>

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

template<typename Char>
std::optional<QByteArray> decode(const Char *in, qsizetype size)
{
    if (size % 4 != 0)
        return std::nullopt;
    if (size == 0)
        return QByteArray();
    int padding = 0;
    if (in[size - 1] == Char('='))
        padding = in[size - 2] == Char('=') ? 2 : 1;

    const qsizetype groups = size / 4;
    QByteArray out(groups * 3 - padding, Qt::Uninitialized);
    auto *dst = reinterpret_cast<unsigned char *>(out.data());

    // All groups but the last are free of padding.
    uint32_t bad = 0;
    uint32_t wide = 0;
    const Char *p = in;
    for (qsizetype g = 0; g + 1 < groups; ++g, p += 4, dst += 3) {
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
        return std::nullopt;
    dst[0] = static_cast<unsigned char>(v >> 16);
    if (padding < 2)
        dst[1] = static_cast<unsigned char>(v >> 8);
    if (padding < 1)
        dst[2] = static_cast<unsigned char>(v);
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

} // namespace vexlo
