/*
 * Maps type codes 1 and 2 to indices 0 and 1, and any other to -1.
 */
#include "card/Card.h"

namespace vcard {

int AppIndex(int appType) {
    if (appType == 1) return 0;
    if (appType == 2) return 1;
    return -1;
}

}  // namespace vcard
