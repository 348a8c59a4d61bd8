#pragma once

// Time limits of one HTTP exchange, in milliseconds. Send and receive are limits on a
// transfer that makes no progress, not on its whole length, so a large download may take
// as long as it needs while it keeps moving.
struct QXHttpTimeouts {
    int nResolveMs = 0;     // no limit of its own: name resolution counts towards connect
    int nConnectMs = 60000;
    int nSendMs = 30000;
    int nReceiveMs = 30000;
};
