#pragma once

#include <cstdint>
#include <string>

namespace qxtest {

// Files for transfer tests.
void writeRandomFile(const std::string& path, uint64_t size, unsigned seed);
// A sparse file of the given size with a few marked blocks (start, around 4 GiB, end),
// so that a copy that drops or moves data does not compare equal.
void writeSparseFile(const std::string& path, uint64_t size);
bool sameContent(const std::string& a, const std::string& b);

} // namespace qxtest
