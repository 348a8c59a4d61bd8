#pragma once

#include <cstdint>

// Receives every engine event of one session. Called on the thread that produced the
// event (a worker for queued commands, the caller for immediate ones); sJsonParam is a
// UTF-8 JSON text that lives only for the call. pData/nRecvLen are always null and 0.
class IQXSFTPDelegate {
public:
    virtual ~IQXSFTPDelegate() = default;
    virtual void onSFTPRecvData(uint8_t ucStatus, uint8_t ucCmd, uint8_t ucWorkEvt, const char* sJsonParam,
                                const void* pData, uint32_t nRecvLen) = 0;
};
