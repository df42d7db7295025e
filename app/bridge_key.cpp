/*
 * Makes a bridge key by filling 16 bytes with random data and writing them as 20 Z85 characters.
 * The bytes come from getrandom(), with /dev/urandom as the fallback. Both sources are read in a
 * loop until the buffer is full, since one call may deliver less than asked, and a failure is
 * returned as an error instead of a key.
 */
#include "app/bridge_key.h"

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace Brevon {

namespace {

constexpr std::string_view Z85_ALPHABET
    = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
static_assert(Z85_ALPHABET.size() == 85);

// getrandom() is looked up when first needed, so that a C library without it still runs.
GetRandomFunction find_getrandom()
{
    // The lookup runs once; a null result is kept as well and sends later calls to the random
    // device.
    static auto const function = reinterpret_cast<GetRandomFunction>(dlsym(RTLD_DEFAULT, "getrandom"));
    return function;
}

Result<void> read_random_device(std::span<uint8_t> buffer)
{
    int fd;
    do
        fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return make_error(std::string("failed to open the random device: ") + strerror(errno));
    size_t done = 0;
    while (done < buffer.size()) {
        auto n = read(fd, buffer.data() + done, buffer.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // An end of file sets no errno, so EIO takes its place, and the value is saved before
            // close() can change it.
            int saved = n < 0 ? errno : EIO;
            close(fd);
            return make_error(std::string("failed to read the random device: ") + strerror(saved));
        }
        done += n;
    }
    close(fd);
    return {};
}

} // namespace

std::string z85_encode(std::span<const uint8_t> bytes)
{
    std::string text;
    text.reserve(bytes.size() / 4 * 5);
    // Bytes after the last whole word are left out: 16 bytes give 20 characters, and 18 bytes also
    // give 20.
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        uint32_t word
            = uint32_t(bytes[i]) << 24 | uint32_t(bytes[i + 1]) << 16 | uint32_t(bytes[i + 2]) << 8 | bytes[i + 3];
        char digits[5];
        // The remainder is the lowest digit, so the digits are filled from the right: the word 86
        // gives "00011".
        for (int d = 4; d >= 0; --d) {
            digits[d] = Z85_ALPHABET[word % 85];
            word /= 85;
        }
        text.append(digits, 5);
    }
    return text;
}

Result<void> read_random_bytes(std::span<uint8_t> buffer)
{
    return read_random_bytes(buffer, find_getrandom());
}

Result<void> read_random_bytes(std::span<uint8_t> buffer, GetRandomFunction getrandom_function)
{
    if (!getrandom_function)
        return read_random_device(buffer);
    size_t done = 0;
    while (done < buffer.size()) {
        auto n = getrandom_function(buffer.data() + done, buffer.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // The device fills the buffer again from its start, including what getrandom() had
            // already written.
            if (errno == ENOSYS || errno == EPERM)
                return read_random_device(buffer);
            return make_error(std::string("failed to read random bytes: ") + strerror(errno));
        }
        done += n;
    }
    return {};
}

Result<std::string> make_bridge_key()
{
    // 1. Read 16 bytes from the operating system's random source.
    std::array<uint8_t, 16> bytes {};
    TRY(read_random_bytes(bytes));
    // 2.-4. Four big-endian 32-bit words, five Z85 digits each, concatenated in word order.
    return z85_encode(bytes);
}

} // namespace Brevon
