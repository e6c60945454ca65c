// The virtual card's PIN prompt, as tests find and drive it: the captions of its two forms
// (GBK) and the ids of its controls. OK and Cancel are IDOK (1) and IDCANCEL (2).
#ifndef QUORVEX_VCARD_DLL_PINPROMPTIDS_H
#define QUORVEX_VCARD_DLL_PINPROMPTIDS_H

#define VCARD_PIN_PROMPT_CAPTION "虚拟卡 - 校验PIN"
#define VCARD_PIN_CHANGE_CAPTION "虚拟卡 - 修改PIN"

#define IDC_VCARD_PIN_LABEL 3001     // which application's PIN is asked for
#define IDC_VCARD_PIN 3002           // the PIN; for a change, the current PIN
#define IDC_VCARD_NEW_PIN 3003       // change only: the new PIN
#define IDC_VCARD_CONFIRM_PIN 3004   // change only: the new PIN again
#define IDC_VCARD_PIN_ERROR 3005     // change only: "the two new PINs differ"

#endif
