// Resource and control identifiers, shared by the .rc files, the window code and the tests.
// windres reads only the preprocessor lines of this file.
#ifndef QUORVEX_RESOURCE_H
#define QUORVEX_RESOURCE_H

#define IDD_ABOUTBOX            100
#define IDS_ABOUTBOX            101
#define IDD_QUORVEX_DIALOG      102
#define IDR_MAINFRAME           128
#define IDD_CARDINIT            130

// Labels and frames without an identifier of their own.
#ifndef IDC_STATIC
#define IDC_STATIC              (-1)
#endif

// Resource type of a template's list contents (same name as the template).
#define RT_LISTCONTENTS         240

// System-menu command of the About item, and the application's help command.
#define IDM_ABOUTBOX            0x0010
#define ID_APP_HELP             57670

// Test window (template 102).
#define IDC_USERPIN             1000
#define IDC_CERTTYPE            1003
#define IDC_ENCCERT             1004
#define IDC_SIGNCERT            1005
#define IDC_PLAINTEXT           1006
#define IDC_CIPHERTEXT          1007
#define IDC_INFO                1008
#define IDC_BTN_CARDINIT        1009
#define IDC_BTN_GETCERT         1010
#define IDC_BTN_HASH            1011
#define IDC_BTN_SIGN            1012
#define IDC_BTN_VERIFY          1013
#define IDC_BTN_ENCRYPT         1014
#define IDC_BTN_DECRYPT         1015
#define IDC_SIGNTYPE            1017
#define IDC_DECTYPE             1018

// Personalization window (template 130); its info box is IDC_INFO as well.
#define IDC_CI_PUBKEY           1011
#define IDC_CI_SIGNCERT         1012
#define IDC_CI_ENCKEY           1013
#define IDC_CI_ENCCERT          1014
#define IDC_CI_OLDMK            1016
#define IDC_CI_NEWMK            1017
#define IDC_CI_USERPIN          1018
#define IDC_CI_PKMODE           1019
#define IDC_CI_BTN_GETPUBKEY    1020
#define IDC_CI_BTN_UNLOCKPIN    1021
#define IDC_CI_PINKIND          1022
#define IDC_CI_NEWUSERPIN       1023
#define IDC_CI_NEWADMINPIN_P    1024
#define IDC_CI_BTN_CHANGEPIN    1025
#define IDC_CI_BTN_PERSONALIZE  1026
#define IDC_CI_ADMINPIN_W       1027
#define IDC_CI_USERPIN_W        1028
#define IDC_CI_BTN_VERIFYPIN    1029
#define IDC_CI_BTN_RESETPIN     1030
#define IDC_CI_APPTYPE          1031
#define IDC_CI_ADMINPIN_R       1032
#define IDC_CI_BTN_STEP1        1033
#define IDC_CI_NEWADMINPIN      1034
#define IDC_CI_BTN_STEP2        1035

#endif
