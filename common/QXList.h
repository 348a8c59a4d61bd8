#pragma once

#include <list>

// Doubly linked list, used as a first-in, first-out queue.
template <typename T>
using QXList = std::list<T>;
