// Resource ids of the module's dialogs, controls and strings.
#pragma once
#define IDD_OPTIONS             101   // the OptionsDialog, "Database Trace"
#define IDS_OUTPUT_WRITTEN_TO   102
#define IDS_TRACE_FILE_ERROR    103
#define IDS_DBMS_NOT_SUPPORTED  104
#define IDD_HELP                105   // the HelpDialog
#define IDS_HELP_TEXT_1         106
#define IDS_HELP_TEXT_2         107
#define IDC_OK                  1
#define IDC_HELPBUTTON          9
#define IDC_ENABLED_TEXT        1003
#define IDC_LOGNAME_LABEL       1004
#define IDC_LOGNAME             1005
#define IDC_SHOWBINDINGS        1006
#define IDC_FETCHBUFFERS        1007
#define IDC_SHOWDBINAMES        1008
#define IDC_TIMING              1009
#define IDC_SUMTIMING           1010
#define IDC_HELPTEXT            1011
