// The test window's lists give certificate type codes by their selected index, never by an
// item's text. Each list always holds a selection; any other index gets the code of index 0.
#ifndef QUORVEX_TESTWINDOW_CERTCODES_H
#define QUORVEX_TESTWINDOW_CERTCODES_H

#include <cstdint>

// List 1003 (get certificate): 11, 12, 21, 22.
std::int32_t GetCertTypeCode(int index);
// List 1017 (sign): 12, 22.
std::int32_t SignCertTypeCode(int index);
// List 1018 (decrypt): 11, 21.
std::int32_t DecryptCertTypeCode(int index);

// Codes 11 and 21 name encryption certificates (field 1004); 12 and 22 signature ones (1005).
bool IsEncryptionCertType(std::int32_t code);

#endif
