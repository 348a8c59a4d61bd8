/*
 * Waits with poll on a non-blocking socket and on an optional eventfd that other threads write to.
 * A write makes the wait ask its give-up reason again. ForSession turns the directions libssh2 is
 * blocked on into poll events and hands off to ForEvents. Wake is the side that writes. The caller
 * keeps giveUpAt across every wait of one operation, so the grace after a cancel starts only once.
 */
#include "QXSFTPSocketWait.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

QXSFTPSocketWait::Result QXSFTPSocketWait::ForEvents(int socket, short events, int wakeFd, int limitMs,
                                                     TimePoint& giveUpAt, const std::function<bool()>& shouldGiveUp)
{
    // The limit is per call, while giveUpAt spans calls. The loop polls again after EINTR or a
    // wake until one of them passes.
    const TimePoint limit = Clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        // The grace counts once per operation, from when the reason to give up is seen.
        if (giveUpAt == TimePoint::max() && shouldGiveUp())
            giveUpAt = Clock::now() + std::chrono::milliseconds(kGraceMs);
        const TimePoint deadline = std::min(limit, giveUpAt);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // When both deadlines fall at the same instant, GaveUp wins: with limit and giveUpAt both
        // at now + 500 ms, the result is GaveUp.
        if (left <= 0)
            return deadline == giveUpAt ? Result::GaveUp : Result::TimedOut;
        pollfd p[2] = {{socket, events, 0}, {wakeFd, POLLIN, 0}};
        // With no wake descriptor only the socket is polled. Each round polls for the time still
        // left, so a wake does not extend the limit.
        const int rc = ::poll(p, wakeFd >= 0 ? 2 : 1, static_cast<int>(left));
        if (rc < 0 && errno != EINTR)
            return Result::Ready; // let the caller's next call report the socket's error
        if (rc > 0 && p[0].revents)
            return Result::Ready;
        // Reading the eventfd resets its counter, so the next poll blocks again instead of
        // returning at once.
        if (rc > 0 && (p[1].revents & POLLIN)) {
            uint64_t count = 0;
            (void)!::read(wakeFd, &count, sizeof count);
        }
    }
}

QXSFTPSocketWait::Result QXSFTPSocketWait::ForSession(LIBSSH2_SESSION* session, int socket, int wakeFd, int limitMs,
                                                      TimePoint& giveUpAt, const std::function<bool()>& shouldGiveUp)
{
    const int directions = libssh2_session_block_directions(session);
    short events = 0;
    if (directions & LIBSSH2_SESSION_BLOCK_INBOUND)
        events |= POLLIN;
    if (directions & LIBSSH2_SESSION_BLOCK_OUTBOUND)
        events |= POLLOUT;
    // When libssh2 reports no blocked direction, the wait falls back to input rather than polling
    // with no events.
    if (events == 0)
        events = POLLIN;
    return ForEvents(socket, events, wakeFd, limitMs, giveUpAt, shouldGiveUp);
}

void QXSFTPSocketWait::Wake(int wakeFd)
{
    if (wakeFd >= 0) {
        const uint64_t one = 1;
        (void)!::write(wakeFd, &one, sizeof one);
    }
}
