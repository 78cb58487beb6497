// The kernel's random source (getrandom), for values that must be secret or
// unpredictable: request ids and check values of the loopback exchange, the
// PIN's seed, channel names.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace zr {

// Fills `size` bytes at `out` from the kernel's random source, which blocks
// only until it is first seeded after boot. The error text when the source
// fails (then the bytes are not random; the caller decides what that costs).
std::optional<std::string> fillFromSystemRandom(void *out, std::size_t size);

} // namespace zr
