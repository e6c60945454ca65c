#include "CardInit.h"

#include <cstdint>

#include "CardInitRules.h"
#include "Form.h"
#include "ResultLine.h"
#include "SSCardDriver.h"
#include "SampleSettings.h"
#include "SampleTexts.h"
#include "resource.h"

using namespace personalize;

const CRuntimeClass CCardInit::classCCardInit = {"CCardInit", &CDialogEx::classCDialogEx};

const MessageMapEntry CCardInit::messageEntries[kMessageEntryCount] = {
    MapClicked(IDC_CI_BTN_GETPUBKEY, &CCardInit::OnGetPublicKey),
    MapClicked(IDC_CI_BTN_UNLOCKPIN, &CCardInit::OnUnlockPin),
    MapClicked(IDC_CI_BTN_PERSONALIZE, &CCardInit::OnPersonalize),
    MapClicked(IDC_CI_BTN_VERIFYPIN, &CCardInit::OnVerifyPin),
    MapClicked(IDC_CI_BTN_CHANGEPIN, &CCardInit::OnChangePin),
    MapClicked(IDC_CI_BTN_RESETPIN, &CCardInit::OnResetPin),
    MapClicked(IDC_CI_BTN_STEP1, &CCardInit::OnWriteStep1),
    MapClicked(IDC_CI_BTN_STEP2, &CCardInit::OnWriteStep2),
};

const MessageMap CCardInit::messageMap = {&CDialogEx::messageMap, messageEntries, kMessageEntryCount};

CCardInit::CCardInit() : CDialogEx(IDD_CARDINIT, nullptr) {}

CCardInit::~CCardInit() = default;

const CRuntimeClass* CCardInit::GetRuntimeClass() const { return &classCCardInit; }

const MessageMap* CCardInit::GetMessageMap() const { return &messageMap; }

BOOL CCardInit::OnInitDialog() {
    CDialogEx::OnInitDialog();  // fills lists 1019, 1022 and 1031 from list contents 130

    const forms::Form form(m_hWnd);
    form.ResetList(IDC_CI_PKMODE);
    form.ResetList(IDC_CI_PINKIND);
    form.ResetList(IDC_CI_APPTYPE);

    // Read afresh at every opening, so a changed setting shows in the next window.
    const SampleSettings settings = ReadSampleSettings();
    form.WriteText(IDC_CI_USERPIN, settings.pin.c_str());
    form.WriteText(IDC_CI_NEWUSERPIN, settings.userPin.c_str());
    form.WriteText(IDC_CI_NEWADMINPIN_P, settings.adminPin.c_str());
    form.WriteText(IDC_CI_ADMINPIN_W, settings.adminPin.c_str());
    form.WriteText(IDC_CI_NEWADMINPIN, settings.adminPin.c_str());
    form.WriteText(IDC_CI_USERPIN_W, settings.userPin.c_str());
    form.WriteText(IDC_CI_ADMINPIN_R, settings.adminPin.c_str());
    form.WriteText(IDC_CI_SIGNCERT, kSampleCiSignCert);
    form.WriteText(IDC_CI_ENCKEY, kSampleCiEnvelope);
    form.WriteText(IDC_CI_ENCCERT, kSampleCiEncCert);
    form.WriteText(IDC_CI_OLDMK, settings.oldMasterKey.c_str());
    form.WriteText(IDC_CI_NEWMK, settings.newMasterKey.c_str());
    form.WriteText(IDC_CI_PUBKEY, kSampleCiPublicKey);
    return TRUE;  // focus to the first tab stop, 1011
}

void CCardInit::OnGetPublicKey() {
    char msg[kGetPublicKeyMsgCap] = {};
    char userPin[kPinBufferSize] = {};
    CByteString result;
    const forms::Form form(m_hWnd);

    form.BoundedRead(IDC_CI_USERPIN, userPin, kGetPublicKeyPinReadCap);
    const std::int32_t mode = form.ReadSelection(IDC_CI_PKMODE);  // the index itself

    const std::int32_t code = PKI_GetPublicKey(userPin, mode, msg);

    if (code == 0) form.WriteMessageText(IDC_CI_PUBKEY, msg, sizeof msg, result);
    form.WriteResultLine(forms::kFormatC, code, msg, sizeof msg, result);
}

// The unlock button is hidden and disabled; its handler is bound but has nothing to do.
void CCardInit::OnUnlockPin() {}

void CCardInit::OnPersonalize() {
    char msg[kCardPersonInitMsgCap] = {};
    char pin1023[kPinBufferSize] = {};
    char pin1024[kPinBufferSize] = {};
    char userPin[kPinBufferSize] = {};
    char signCert[kCertBufferSize] = {};
    char encKey[kEncKeyBufferSize] = {};
    char encCert[kCertBufferSize] = {};
    char oldMasterKey[kMasterKeyBufferSize] = {};
    char newMasterKey[kMasterKeyBufferSize] = {};
    CByteString result;
    const forms::Form form(m_hWnd);

    form.BoundedRead(IDC_CI_NEWUSERPIN, pin1023, kPinReadCap);
    form.BoundedRead(IDC_CI_NEWADMINPIN_P, pin1024, kPinReadCap);
    form.BoundedRead(IDC_CI_USERPIN, userPin, kPinReadCap);
    form.BoundedRead(IDC_CI_SIGNCERT, signCert, kCertReadCap);
    form.BoundedRead(IDC_CI_ENCKEY, encKey, kEncKeyReadCap);
    form.BoundedRead(IDC_CI_ENCCERT, encCert, kCertReadCap);
    form.BoundedRead(IDC_CI_OLDMK, oldMasterKey, kMasterKeyReadCap);
    form.BoundedRead(IDC_CI_NEWMK, newMasterKey, kMasterKeyReadCap);

    // Key before certificates, encryption before signature, old master key before new.
    const std::int32_t code = PKI_CardPersonInit(userPin, encKey, encCert, signCert, oldMasterKey, newMasterKey,
                                                 pin1023, pin1024, msg);

    form.WriteResultLine(forms::kFormatC, code, msg, sizeof msg, result);
}

void CCardInit::OnVerifyPin() {
    char msg[kVerifyPinMsgCap] = {};
    CByteString result;
    const forms::Form form(m_hWnd);

    const std::int32_t appType = AppTypeCode(form.ReadSelection(IDC_CI_APPTYPE));

    const std::int32_t code = PKI_VerifyPIN(appType, msg);

    form.WriteResultLine(forms::kFormatC, code, msg, sizeof msg, result);
}

// Change and reset PIN take the application type from the hidden list 1022, which stays on
// its first item, not from the visible list 1031.
void CCardInit::OnChangePin() {
    char msg[kChangePinMsgCap] = {};
    CByteString result;
    const forms::Form form(m_hWnd);

    const std::int32_t appType = AppTypeCode(form.ReadSelection(IDC_CI_PINKIND));

    const std::int32_t code = PKI_ChangePIN(appType, msg);

    form.WriteResultLine(forms::kFormatC, code, msg, sizeof msg, result);
}

void CCardInit::OnResetPin() {
    char msg[kReloadPinMsgCap] = {};
    char adminPin[kPinBufferSize] = {};
    CByteString result;
    const forms::Form form(m_hWnd);

    const std::int32_t appType = AppTypeCode(form.ReadSelection(IDC_CI_PINKIND));
    form.BoundedRead(IDC_CI_ADMINPIN_R, adminPin, kPinReadCap);

    const std::int32_t code = PKI_ReloadPIN(appType, adminPin, msg);

    form.WriteResultLine(forms::kFormatC, code, msg, sizeof msg, result);
}

void CCardInit::OnWriteStep1() {
    char msg[kWriteStep1MsgCap] = {};
    char adminPin[kPinBufferSize] = {};
    char userPin[kPinBufferSize] = {};
    CByteString result;
    const forms::Form form(m_hWnd);

    form.BoundedRead(IDC_CI_USERPIN_W, userPin, kPinReadCap);
    form.BoundedRead(IDC_CI_ADMINPIN_W, adminPin, kPinReadCap);

    const std::int32_t code = iWriteCA_HSM_Step1(adminPin, userPin, msg);

    if (code == 0) form.WriteMessageText(IDC_CI_PUBKEY, msg, sizeof msg, result);
    form.WriteResultLine(forms::kFormatC, code, msg, sizeof msg, result);
}

void CCardInit::OnWriteStep2() {
    char msg[kWriteStep2MsgCap] = {};
    char newAdminPin[kPinBufferSize] = {};
    char signCert[kCertBufferSize] = {};
    char encKey[kEncKeyBufferSize] = {};
    char encCert[kCertBufferSize] = {};
    char oldMasterKey[kMasterKeyBufferSize] = {};
    char newMasterKey[kMasterKeyBufferSize] = {};
    CByteString result;
    const forms::Form form(m_hWnd);

    form.BoundedRead(IDC_CI_NEWADMINPIN, newAdminPin, kPinReadCap);
    form.BoundedRead(IDC_CI_SIGNCERT, signCert, kCertReadCap);
    form.BoundedRead(IDC_CI_ENCKEY, encKey, kEncKeyReadCap);
    form.BoundedRead(IDC_CI_ENCCERT, encCert, kCertReadCap);
    form.BoundedRead(IDC_CI_OLDMK, oldMasterKey, kMasterKeyReadCap);
    form.BoundedRead(IDC_CI_NEWMK, newMasterKey, kMasterKeyReadCap);

    // Signature before encryption certificate, both before the key; new master key before old.
    const std::int32_t code =
        iWriteCA_HSM_Step2(signCert, encCert, encKey, newMasterKey, newAdminPin, oldMasterKey, msg);

    form.WriteResultLine(forms::kFormatC, code, msg, sizeof msg, result);
}
