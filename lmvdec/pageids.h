// Resource and control identifiers of the decoder's property pages.
#pragma once

#define IDS_ABOUT_TITLE 1
#define IDS_PARAMETERS_TITLE 2

#define IDD_ABOUT_PAGE 101
#define IDD_PARAMETERS_PAGE 102
#define IDB_PRODUCT_MARK 104

// Parameters page controls.
#define IDC_INPUT_GROUP 1000
#define IDC_OUTPUT_GROUP 1001
#define IDC_MISC_GROUP 1002
#define IDC_INPUT_MPEG1 1003
#define IDC_INPUT_MPEG2 1004
#define IDC_INPUT_QM2V 1005
#define IDC_INPUT_PIM2 1006
#define IDC_OUTPUT_YUY2 1007
#define IDC_OUTPUT_UYVY 1008
#define IDC_OUTPUT_YV12 1009
#define IDC_ADVANCED_DISPLAY 1010
#define IDC_DROP_FRAMES 1011
#define IDC_RESET_DEFAULTS 1012
