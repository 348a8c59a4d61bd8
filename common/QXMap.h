#pragma once

#include <map>

// Ordered map (keys QXString or integer) with value semantics.
template <typename K, typename V>
using QXMap = std::map<K, V>;
