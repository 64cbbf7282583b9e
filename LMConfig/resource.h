// Resource and command identifiers of the configuration program.
#pragma once

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_LMCONFIG_DIALOG 102
#define IDR_MAINFRAME 128

#define IDC_CONFIGURE_DECODER 1000
#define IDC_CONFIGURE_RENDERER 1001
#define IDC_HELP_BUTTON 57670

// System-menu command of the About entry; system commands keep their low
// four bits for the system's own use.
#define IDM_ABOUTBOX 0x0010
