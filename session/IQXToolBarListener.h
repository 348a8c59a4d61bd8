#pragma once

// The owner of a pane's tool bar: told the command code of every pressed button.
class IQXToolBarListener {
public:
    virtual ~IQXToolBarListener() = default;
    virtual void OnToolCommand(int code) = 0;
};
