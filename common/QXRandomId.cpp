#include "QXRandomId.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <random>

unsigned QXRandomId::ClockSeed()
{
    const auto now = std::chrono::system_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    return static_cast<unsigned>(local.tm_sec * 1000 + ms);
}

QXString QXRandomId::MakeFromSeed(unsigned seed, size_t length)
{
    // A generator of our own per call: the C runtime's rand() is shared by all threads.
    std::minstd_rand gen(seed);
    std::u16string id;
    id.reserve(length);
    for (size_t i = 0; i < length; ++i)
        id += kAlphabet[gen() % 62];
    return QXString(std::move(id));
}

QXString QXRandomId::Make(size_t length)
{
    // The clock alone repeats within a millisecond (and every minute), and callers do
    // match events and records by these labels; a process-wide count makes each draw
    // differ.
    static std::atomic<unsigned> drawn{0};
    return MakeFromSeed(ClockSeed() + 1000003u * drawn.fetch_add(1), length);
}
