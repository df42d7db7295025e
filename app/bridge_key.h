#pragma once

#include "app/result.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <sys/types.h>

namespace Brevon {

constexpr size_t BRIDGE_KEY_LENGTH = 20;

// Z85 (ZeroMQ RFC 32) of a whole number of 4-byte words, each read big-endian.
[[nodiscard]] std::string z85_encode(std::span<const uint8_t> bytes);

// Fills the buffer from getrandom(), or from /dev/urandom where that function is missing or not permitted.
[[nodiscard]] Result<void> read_random_bytes(std::span<uint8_t> buffer);

// The same with the getrandom() function given: null stands for a C library that has none. Lets tests play the
// system's answers (interrupted, short, not available).
using GetRandomFunction = ssize_t (*)(void* buffer, size_t length, unsigned flags);
[[nodiscard]] Result<void> read_random_bytes(std::span<uint8_t> buffer, GetRandomFunction);

// The per-run key that every bridge call must present: Z85 of 16 random bytes. Secret: never log it.
[[nodiscard]] Result<std::string> make_bridge_key();

} // namespace Brevon
