/*
 * Computes the CRC-32 bit by bit, low bit first; empty input gives 0.
 */
#include "png_crc.h"

std::uint32_t png_crc(const std::string &bytes)
{
    std::uint32_t crc = 0xffffffffu;
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; k++)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}
