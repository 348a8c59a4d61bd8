/*
 * One entry of a combo group: its shown text, its value and a selected flag.
 */
#pragma once

#include "common/QXString.h"

#include <cstdint>

struct QXCIComboListItem {
    QXString m_strDisp;
    QXString m_strValue;
    uint8_t m_bSelected = 0;
};
