#pragma once

// End codes of the program's dialogs. Qt's own QDialog::Rejected is 0, so every way out
// of a dialog (Esc and the close box too) ends with one of these explicitly.
enum DialogResult : int {
    kDialogOk = 1,
    kDialogCancel = 2,
    kDialogDelete = 3,
};
