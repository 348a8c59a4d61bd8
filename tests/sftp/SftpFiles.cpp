/*
 * Makes and compares files for transfer tests with plain POSIX calls: random files whose bytes
 * depend only on seed and size, sparse files with a few marked blocks, and a chunked comparison.
 * The writers throw std::runtime_error when they cannot create or write, while sameContent reports
 * any failure as unequal.
 */
#include "SftpFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

namespace qxtest {

namespace {

void writeAt(int fd, uint64_t offset, const std::vector<char>& data)
{
    // A short write counts as failure just like an error, so a mark is either placed whole or the
    // test stops.
    if (::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset)) != static_cast<ssize_t>(data.size()))
        throw std::runtime_error("pwrite failed");
}

} // namespace

void writeRandomFile(const std::string& path, uint64_t size, unsigned seed)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot create " + path);
    std::mt19937_64 gen(seed);
    std::vector<char> block(1 << 20);
    for (uint64_t done = 0; done < size;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), size - done));
        // Each 8-byte draw of mt19937_64 fills one word, and 1 MiB is a multiple of 8, so only the
        // last word of the last block is cut; for size 3 MiB + 1 the final block is 1 byte and
        // takes one byte of a draw.
        for (size_t i = 0; i < n; i += 8) {
            const uint64_t v = gen();
            std::memcpy(block.data() + i, &v, std::min<size_t>(8, n - i));
        }
        if (::write(fd, block.data(), n) != static_cast<ssize_t>(n))
            throw std::runtime_error("write failed");
        done += n;
    }
    ::close(fd);
}

void writeSparseFile(const std::string& path, uint64_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0)
        throw std::runtime_error("cannot create " + path);
    std::vector<char> mark(4096);
    for (size_t i = 0; i < mark.size(); ++i)
        mark[i] = static_cast<char>(i * 31 + 7);
    writeAt(fd, 0, mark);
    // The middle mark starts 100 bytes below 4 GiB so it straddles that boundary; the size test
    // keeps it clear of the end mark.
    if (size > (4ULL << 30) + 8192)
        writeAt(fd, (4ULL << 30) - 100, mark);
    if (size > mark.size())
        writeAt(fd, size - mark.size(), mark);
    ::close(fd);
}

bool sameContent(const std::string& a, const std::string& b)
{
    const int fa = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
    const int fb = ::open(b.c_str(), O_RDONLY | O_CLOEXEC);
    bool same = fa >= 0 && fb >= 0;
    std::vector<char> ba(1 << 20), bb(1 << 20);
    while (same) {
        const ssize_t na = ::read(fa, ba.data(), ba.size());
        ssize_t nb = 0;
        // A read may return fewer bytes than asked, so b is read until it matches a's chunk
        // length; if b runs out first, nb stays below na and the files compare unequal.
        while (nb < na) {
            const ssize_t r = ::read(fb, bb.data() + nb, static_cast<size_t>(na - nb));
            if (r <= 0)
                break;
            nb += r;
        }
        if (na < 0 || nb != na || std::memcmp(ba.data(), bb.data(), static_cast<size_t>(na)) != 0) {
            same = false;
            break;
        }
        // When a is at its end, b must be at its end too, so a longer b compares unequal.
        if (na == 0) {
            same = ::read(fb, bb.data(), 1) == 0;
            break;
        }
    }
    if (fa >= 0)
        ::close(fa);
    if (fb >= 0)
        ::close(fb);
    return same;
}

} // namespace qxtest
