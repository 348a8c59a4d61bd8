#pragma once

#include <cstddef>
#include <cstdint>

// How transfers pace their libssh2 calls and their progress events.
namespace QXSFTPTransferPace {

constexpr size_t kProgressStep = 256000; // progress events at most once per this many bytes
// A download asks libssh2 for this much at a time; libssh2 keeps four times as much
// requested ahead, so a long link stays busy (4 MiB in flight, twice OpenSSH's 2 MiB).
constexpr size_t kReadChunk = 1024 * 1024;

// The progress mark to report for a count: the last whole step passed, or the total
// once reached.
inline uint64_t progressMark(uint64_t done, uint64_t total)
{
    return done >= total ? done : done / kProgressStep * kProgressStep;
}

} // namespace QXSFTPTransferPace
