#pragma once

#include "common/QXString.h"

// The popup's answer to its box. Code 1: a choice, {"selgrp": group, "selidx": index}.
// Code 0: the popup closed without a choice (Escape, a click outside); the text is empty.
class IQXComboPopupWndDelegate {
public:
    static constexpr int kClosed = 0;
    static constexpr int kChosen = 1;

    virtual ~IQXComboPopupWndDelegate() = default;
    virtual void PopupReturn(int code, const QXString& json) = 0;
};
