// Identifiers of the field-access test template; the info box is the windows' 1008.
#ifndef QUORVEX_FORMS_TESTS_IDS_H
#define QUORVEX_FORMS_TESTS_IDS_H

#define IDD_FORMS_TEST   300
#define IDC_FORMS_LINE   1000
#define IDC_FORMS_MASKED 1018
#define IDC_FORMS_BOX    1006
#define IDC_FORMS_LIST   1003
#define IDC_FORMS_INFO   1008

#endif
