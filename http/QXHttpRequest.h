#pragma once

#include "QXHttpReply.h"
#include "common/QXMap.h"
#include "common/QXString.h"
#include "common/QXStringArray.h"

#include <cstdint>
#include <string>

// Form values of a multipart body: field name to the field's values by position.
using QXHttpFormValues = QXMap<QXString, QXMap<int, QXString>>;

// One request as the requester describes it to QXHttpClient::Request.
struct QXHttpRequest {
    QXString sPath;              // joined to server 1's address with "/"; empty: the address itself
    int nReqType = 0;            // QXHttpWorkItem::kReqGet ...
    int nDataType = 0;           // QXHttpWorkItem::kDataString ...
    QXString sHeadInfo;          // passed through into the description text
    QXString sConHead;           // passed through into the description text
    QXString sOnlyReturn;        // passed through into the description text
    QXHttpFormValues formValues; // fields of a multipart form body (data type Form)
    QXStringArray arFiles;       // local files of a multipart upload (POST with data type File)
    std::string body;            // body bytes of other POST and PUT requests
    QXHttpCallback callback;
    void* pContext = nullptr;
    intptr_t nParam1 = 0;
    intptr_t nParam2 = 0;
};
