#pragma once

#include "common/QXString.h"

#include <cstddef>
#include <cstdint>
#include <functional>

// What a request's callback receives: once with the outcome, and during a transfer with
// its progress. Pointers are valid only during the call.
struct QXHttpReply {
    static constexpr int kStepOutcome = 0;
    static constexpr int kStepProgress = 1;

    void* pContext = nullptr;    // the requester's context, as given with the request
    int nReqType = 0;            // QXHttpWorkItem::kReqGet ...
    int nDataType = 0;           // QXHttpWorkItem::kDataString ...
    QXString sName;              // the request's description text (JSON with "reqidx", "baseurl", ...)
    int nStep = kStepOutcome;
    intptr_t nParam1 = 0;        // the two request values, passed through unchanged
    intptr_t nParam2 = 0;

    // Outcome: 0 when a response arrived, else the negative code whose error text is in
    // sText. Lets the requester tell an error from a body that merely looks like one.
    int nErrCode = 0;
    long nStatus = 0;            // HTTP status of the final response; 0 when none arrived
    QXString sDetail;            // why the last attempt failed (transport message), for logs

    // Outcome text: the body converted to text, or the error text.
    QXString sText;
    // Outcome bytes for a download (data type File), else null.
    const uint8_t* pData = nullptr;
    // Outcome: the length of the bytes, or of the text; progress: the whole percentage done.
    size_t nLength = 0;
};

using QXHttpCallback = std::function<void(const QXHttpReply& reply)>;
