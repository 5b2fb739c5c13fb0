// CRC-16/XMODEM (polynomial 0x1021, initial value 0, not reflected, no final
// XOR), the check that closes every control datagram of the reliable-UDP
// stack. Table driven, most significant bit first.
#pragma once

#include <cstddef>
#include <cstdint>

uint16_t Crc16(const void* data, size_t length);
// Continues a check over further bytes (start with 0).
uint16_t Crc16Update(uint16_t crc, const void* data, size_t length);
