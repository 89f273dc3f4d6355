// The numbers the dialog's resources and code know each other by.
#pragma once

#define IDD_MAIN_DIALOG 102
#define IDD_PROGRESS 103
#define IDR_MAINFRAME 128

// Dialog 102, the classic controls.
#define IDC_OPEN_INPUT_FOLDER 1000
#define IDC_LIST 1002
#define IDC_INPUT_PATH 1003
#define IDC_STATUS 1004
// What this dialog adds after them: the totals and the palette panel.
#define IDC_TOTALS 1005
#define IDC_PANEL 1006
// The deep survey's choice, and what it found of the whole folder.
#define IDC_DEEP_SURVEY 1007
#define IDC_DEEP_SUMMARY 1008

// The progress dialog.
#define IDC_PROGRESS_TEXT 1101
#define IDC_PROGRESS_BAR 1102

// The panel's own children.
#define IDC_PANEL_FILES 1201
#define IDC_PANEL_SAVE 1202
#define IDC_PANEL_DETAILS 1203
