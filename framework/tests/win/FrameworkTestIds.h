// Identifiers of the framework's window-test templates (shared by the .rc and the tests).
#ifndef QUORVEX_FRAMEWORK_TESTS_IDS_H
#define QUORVEX_FRAMEWORK_TESTS_IDS_H

#define RT_LISTCONTENTS_TEST 240

#define IDD_TEST_MAIN        200
#define IDD_TEST_BADLIST     210
#define IDD_TEST_VISIBLE     220

#define IDC_TEST_LIST        201
#define IDC_TEST_COUNT       202
#define IDC_TEST_THROW       203
#define IDC_TEST_BASE        204
#define IDC_TEST_EDIT        205

#define IDC_TEST_HELP        57670

#endif
