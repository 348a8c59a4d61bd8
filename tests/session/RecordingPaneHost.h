#pragma once

#include "session/IQXPaneHost.h"

#include <string>
#include <vector>

// Stands in for the window's body in pane tests: records what a pane asks the
// controller, and answers the frame information a test sets.
class RecordingPaneHost : public IQXPaneHost {
public:
    struct Request {
        int target;
        std::string type;
        std::string subType;
        std::string json; // "<null>" when none was given
    };

    void RouteRequest(int target, const QXString& type, const QXString& subType, const std::string* json) override
    {
        requests.push_back({target, type.ToUtf8(), subType.ToUtf8(), json ? *json : std::string("<null>")});
    }
    QXString GetFrameInfo(const QXString& key) const override
    {
        return key == QXString(u"clipboard") ? clipboard : QXString();
    }

    std::vector<Request> requests;
    QXString clipboard = u"false";
};
