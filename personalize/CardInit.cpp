/*
 * Implements the personalization window, whose eight buttons are bound to handlers through the
 * message map below. OnInitDialog clears the three lists and fills the fields. The PIN and
 * master-key fields come from settings that are read again at each opening, and the certificates,
 * envelope and public key come from sample texts. Each handler builds a Form over the window with
 * IDC_INFO as its result box. It reads its fields into zeroed buffers with bounded reads, makes
 * exactly one driver call with a zeroed message buffer, then writes the format C result line.
 * Personalize and write step two share CardWriteTexts and ReadCardWriteTexts for the five long
 * texts.
 */
#include "CardInit.h"

#include <cstdint>

#include "CardInitRules.h"
#include "Form.h"
#include "ResultLine.h"
#include "SSCardDriver.h"
#include "SampleSettings.h"
#include "SampleTexts.h"
#include "resource.h"

using namespace cardinit;

namespace {

// What personalize and write step two both hand the card: the certificates, the key envelope
// and both master keys, zeroed, then read in this order.
struct CardWriteTexts {
    // Each buffer is at least as large as the read capacity used on it; static_asserts in
    // CardInitRules.h enforce this, so raising a capacity there needs a matching buffer size.
    char signCert[kCertBufferSize] = {};
    char encKey[kEncKeyBufferSize] = {};
    char encCert[kCertBufferSize] = {};
    char oldMasterKey[kMasterKeyBufferSize] = {};
    char newMasterKey[kMasterKeyBufferSize] = {};
};

// The read order is the same for both callers, even though their driver calls take these texts in
// different argument orders. The field reads can be observed, so reordering these lines changes
// the sequence tests see.
void ReadCardWriteTexts(const forms::Form& form, CardWriteTexts& texts) {
    form.BoundedRead(IDC_CI_SIGNCERT, texts.signCert, kCertReadCap);
    form.BoundedRead(IDC_CI_ENCKEY, texts.encKey, kEncKeyReadCap);
    form.BoundedRead(IDC_CI_ENCCERT, texts.encCert, kCertReadCap);
    form.BoundedRead(IDC_CI_OLDMK, texts.oldMasterKey, kMasterKeyReadCap);
    form.BoundedRead(IDC_CI_NEWMK, texts.newMasterKey, kMasterKeyReadCap);
}

}  // namespace

const CRuntimeClass CCardInit::classCCardInit = {"CCardInit", &CDialogEx::classCDialogEx};

// The array length is fixed at kMessageEntryCount, so binding another button means raising that
// count in CardInit.h as well.
const MessageMapEntry CCardInit::messageEntries[kMessageEntryCount] = {
    MapClicked(IDC_CI_BTN_GETPUBKEY, &CCardInit::OnBnClickedGetPublicKey),
    MapClicked(IDC_CI_BTN_UNLOCKPIN, &CCardInit::OnBnClickedUnlockPin),
    MapClicked(IDC_CI_BTN_PERSONALIZE, &CCardInit::OnBnClickedPersonalize),
    MapClicked(IDC_CI_BTN_VERIFYPIN, &CCardInit::OnBnClickedVerifyPin),
    MapClicked(IDC_CI_BTN_CHANGEPIN, &CCardInit::OnBnClickedChangePin),
    MapClicked(IDC_CI_BTN_RESETPIN, &CCardInit::OnBnClickedResetPin),
    MapClicked(IDC_CI_BTN_STEP1, &CCardInit::OnBnClickedWriteStep1),
    MapClicked(IDC_CI_BTN_STEP2, &CCardInit::OnBnClickedWriteStep2),
};

const MessageMap CCardInit::messageMap = {&CDialogEx::messageMap, messageEntries, kMessageEntryCount};

CCardInit::CCardInit() : CDialogEx(IDD_CARDINIT, nullptr) {}

CCardInit::~CCardInit() = default;

const CRuntimeClass* CCardInit::GetRuntimeClass() const { return &classCCardInit; }

const MessageMap* CCardInit::GetMessageMap() const { return &messageMap; }

BOOL CCardInit::OnInitDialog() {
    CDialogEx::OnInitDialog();  // fills lists 1019, 1022 and 1031 from list contents 130

    const forms::Form form(m_hWnd, IDC_INFO);
    form.ResetList(IDC_CI_PKMODE);
    form.ResetList(IDC_CI_PINKIND);
    form.ResetList(IDC_CI_APPTYPE);

    // Read afresh at every opening, so a changed setting shows in the next window.
    const SampleSettings settings = ReadSampleSettings();
    // One setting can fill several fields: pin goes to the user PIN, userPin to both user-PIN
    // fields of personalize and write step one, and adminPin to all three admin-PIN fields.
    form.WriteText(IDC_CI_USERPIN, settings.pin.c_str());
    form.WriteText(IDC_CI_NEWUSERPIN, settings.userPin.c_str());
    form.WriteText(IDC_CI_NEWADMINPIN_P, settings.adminPin.c_str());
    form.WriteText(IDC_CI_ADMINPIN_W, settings.adminPin.c_str());
    form.WriteText(IDC_CI_NEWADMINPIN, settings.adminPin.c_str());
    form.WriteText(IDC_CI_USERPIN_W, settings.userPin.c_str());
    form.WriteText(IDC_CI_ADMINPIN_R, settings.adminPin.c_str());
    // The certificates, envelope and public key are fixed sample texts; only the PINs and master
    // keys follow the settings.
    form.WriteText(IDC_CI_SIGNCERT, kSampleCiSignCert);
    form.WriteText(IDC_CI_ENCKEY, kSampleCiEnvelope);
    form.WriteText(IDC_CI_ENCCERT, kSampleCiEncCert);
    form.WriteText(IDC_CI_OLDMK, settings.oldMasterKey.c_str());
    form.WriteText(IDC_CI_NEWMK, settings.newMasterKey.c_str());
    form.WriteText(IDC_CI_PUBKEY, kSampleCiPublicKey);
    return TRUE;  // focus to the first tab stop, 1011
}

void CCardInit::OnBnClickedGetPublicKey() {
    char msg[kGetPublicKeyMsgCap] = {};
    char userPin[kPinBufferSize] = {};
    CByteString result;
    const forms::Form form(m_hWnd, IDC_INFO);

    // This read uses its own capacity, kGetPublicKeyPinReadCap, not kPinReadCap, so it may pass a
    // shorter PIN than the other operations.
    form.BoundedRead(IDC_CI_USERPIN, userPin, kGetPublicKeyPinReadCap);
    // The mode goes to the driver as the raw list index, without the AppTypeCode mapping the
    // application-type lists get.
    const std::int32_t mode = form.ReadSelection(IDC_CI_PKMODE);  // the index itself

    const std::int32_t code = PKI_GetPublicKey(userPin, mode, msg);

    // On success the public key field is written before the result line, and both writes are
    // bounded by sizeof msg. A message that fills the buffer with no NUL therefore shows exactly
    // capacity bytes.
    if (code == 0) form.WriteMessageText(IDC_CI_PUBKEY, msg, sizeof msg, result);
    form.WriteResultLine(forms::kFormatC, code, msg, sizeof msg, result);
}

// The unlock button is hidden and disabled; its handler is bound but has nothing to do.
void CCardInit::OnBnClickedUnlockPin() {}

void CCardInit::OnBnClickedPersonalize() {
    char msg[kCardPersonInitMsgCap] = {};
    char pin1023[kPinBufferSize] = {};
    char pin1024[kPinBufferSize] = {};
    char userPin[kPinBufferSize] = {};
    CardWriteTexts texts;
    CByteString result;
    const forms::Form form(m_hWnd, IDC_INFO);

    form.BoundedRead(IDC_CI_NEWUSERPIN, pin1023, kPinReadCap);
    form.BoundedRead(IDC_CI_NEWADMINPIN_P, pin1024, kPinReadCap);
    form.BoundedRead(IDC_CI_USERPIN, userPin, kPinReadCap);
    ReadCardWriteTexts(form, texts);

    // Key before certificates, encryption before signature, old master key before new.
    const std::int32_t code = PKI_CardPersonInit(userPin, texts.encKey, texts.encCert, texts.signCert,
                                                 texts.oldMasterKey, texts.newMasterKey, pin1023, pin1024, msg);

    form.WriteResultLine(forms::kFormatC, code, msg, sizeof msg, result);
}

void CCardInit::OnBnClickedVerifyPin() {
    char msg[kVerifyPinMsgCap] = {};
    CByteString result;
    const forms::Form form(m_hWnd, IDC_INFO);

    // Only verify PIN reads the visible list. Index 1 gives kAppLocal; any other index, including
    // no selection, gives kAppSocialSecurity.
    const std::int32_t appType = AppTypeCode(form.ReadSelection(IDC_CI_APPTYPE));

    const std::int32_t code = PKI_VerifyPIN(appType, msg);

    form.WriteResultLine(forms::kFormatC, code, msg, sizeof msg, result);
}

// Change and reset PIN take the application type from the hidden list 1022, which stays on
// its first item, not from the visible list 1031.
void CCardInit::OnBnClickedChangePin() {
    char msg[kChangePinMsgCap] = {};
    CByteString result;
    const forms::Form form(m_hWnd, IDC_INFO);

    const std::int32_t appType = AppTypeCode(form.ReadSelection(IDC_CI_PINKIND));

    const std::int32_t code = PKI_ChangePIN(appType, msg);

    form.WriteResultLine(forms::kFormatC, code, msg, sizeof msg, result);
}

void CCardInit::OnBnClickedResetPin() {
    char msg[kReloadPinMsgCap] = {};
    char adminPin[kPinBufferSize] = {};
    CByteString result;
    const forms::Form form(m_hWnd, IDC_INFO);

    const std::int32_t appType = AppTypeCode(form.ReadSelection(IDC_CI_PINKIND));
    // The list is read before the admin PIN field, so that order of reads is fixed.
    form.BoundedRead(IDC_CI_ADMINPIN_R, adminPin, kPinReadCap);

    const std::int32_t code = PKI_ReloadPIN(appType, adminPin, msg);

    form.WriteResultLine(forms::kFormatC, code, msg, sizeof msg, result);
}

void CCardInit::OnBnClickedWriteStep1() {
    char msg[kWriteStep1MsgCap] = {};
    char adminPin[kPinBufferSize] = {};
    char userPin[kPinBufferSize] = {};
    CByteString result;
    const forms::Form form(m_hWnd, IDC_INFO);

    form.BoundedRead(IDC_CI_USERPIN_W, userPin, kPinReadCap);
    form.BoundedRead(IDC_CI_ADMINPIN_W, adminPin, kPinReadCap);

    // The fields are read user PIN first, but the driver takes the admin PIN as its first
    // argument.
    const std::int32_t code = iWriteCA_HSM_Step1(adminPin, userPin, msg);

    // Like get public key, a 0 result copies the message into the public key field before the
    // result line.
    if (code == 0) form.WriteMessageText(IDC_CI_PUBKEY, msg, sizeof msg, result);
    form.WriteResultLine(forms::kFormatC, code, msg, sizeof msg, result);
}

void CCardInit::OnBnClickedWriteStep2() {
    // Step two has its own message capacity and never writes the public key field, whatever the
    // return code.
    char msg[kWriteStep2MsgCap] = {};
    char newAdminPin[kPinBufferSize] = {};
    CardWriteTexts texts;
    CByteString result;
    const forms::Form form(m_hWnd, IDC_INFO);

    form.BoundedRead(IDC_CI_NEWADMINPIN, newAdminPin, kPinReadCap);
    ReadCardWriteTexts(form, texts);

    // Signature before encryption certificate, both before the key; new master key before old.
    const std::int32_t code = iWriteCA_HSM_Step2(texts.signCert, texts.encCert, texts.encKey, texts.newMasterKey,
                                                 newAdminPin, texts.oldMasterKey, msg);

    form.WriteResultLine(forms::kFormatC, code, msg, sizeof msg, result);
}
