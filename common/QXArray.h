#pragma once

#include <vector>

// Growable array with value semantics. Holding pointers does not own what they point to.
template <typename T>
using QXArray = std::vector<T>;
