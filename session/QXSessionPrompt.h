#pragma once

#include "common/QXString.h"

// One question or message of a session window, shown by the window's view. The answer is
// one of the kind's buttons.
struct QXSessionPrompt {
    enum class Kind {
        Message,  // OK
        Warning,  // OK, shown as a warning
        YesNo,    // Yes / No
        HostKey,  // Accept once / Accept and remember / Cancel
    };
    enum Answer { Ok = 1, Yes = 6, No = 7, AcceptOnce = 100, AcceptAndRemember = 101, Cancel = 2 };

    Kind kind = Kind::Message;
    QXString text;
};
