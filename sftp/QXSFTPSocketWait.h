#pragma once

#include <libssh2.h>

#include <chrono>
#include <functional>

// One wait of a non-blocking operation on its socket, shared by a session's own
// connection and its helper connections: until the socket is ready, the limit passes,
// or a reason to give up holds and its grace has passed. The reason is asked again
// whenever the wake eventfd is written, so a cancel ends the wait at once.
class QXSFTPSocketWait {
public:
    enum class Result { Ready, TimedOut, GaveUp };
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;

    // How long an operation already under way may still take once its reason to give up
    // holds; on a server that answers it ends well within this, and the connection stays
    // usable.
    static constexpr int kGraceMs = 500;

    // giveUpAt (max until a reason to give up is seen) belongs to the operation, so that
    // its grace is counted once.
    static Result ForEvents(int socket, short events, int wakeFd, int limitMs, TimePoint& giveUpAt,
                            const std::function<bool()>& shouldGiveUp);
    // The same in the directions libssh2 is blocked on.
    static Result ForSession(LIBSSH2_SESSION* session, int socket, int wakeFd, int limitMs, TimePoint& giveUpAt,
                             const std::function<bool()>& shouldGiveUp);
    // Makes every wait on wakeFd look at its reason again.
    static void Wake(int wakeFd);
};
