// The six certificate operations of the test window, buttons 1010 to 1015. Each one zeroes its
// buffers, takes its code from a list, reads its fields whole, calls its entry point once, writes
// the result line and, on 0, the driver's text into its output field. The input buffers are the
// driver interface's (kHashDataCap ...); a field text needs one byte less to fit.
#include <cstddef>
#include <cstdint>

#include "CertCodes.h"
#include "Form.h"
#include "QuorvexDlg.h"
#include "ResultLine.h"
#include "SSCardDriver.h"
#include "resource.h"

namespace {

// A whole read that refuses an overlong text: the info box gets the refusal in the operation's
// own format and the caller stops before the driver is called.
template <std::size_t N>
bool ReadWhole(const forms::Form& form, int id, char (&buffer)[N], const char* format, CByteString& result) {
    if (form.WholeRead(id, result, buffer, N)) return true;
    form.WriteRefusal(format, id, N, result);
    return false;
}

}  // namespace

void CQuorvexDlg::OnBnClickedGetCert() {
    char msg[kGetCertMsgCap] = {};
    CByteString result;
    const forms::Form form(m_hWnd, IDC_INFO);

    const std::int32_t certType = GetCertTypeCode(form.ReadSelection(IDC_CERTTYPE));

    const std::int32_t code = PKI_GetCert(certType, msg);

    form.WriteResultLine(forms::kFormatA, code, msg, sizeof msg, result);
    if (code == 0)
        form.WriteMessageText(IsEncryptionCertType(certType) ? IDC_ENCCERT : IDC_SIGNCERT, msg, sizeof msg, result);
}

void CQuorvexDlg::OnBnClickedHash() {
    char msg[kHashDataMsgCap] = {};
    char data[kHashDataCap] = {};
    CByteString result;
    const forms::Form form(m_hWnd, IDC_INFO);

    if (!ReadWhole(form, IDC_PLAINTEXT, data, forms::kFormatA, result)) return;

    const std::int32_t code = PKI_HashData(data, msg);

    form.WriteResultLine(forms::kFormatA, code, msg, sizeof msg, result);
    if (code == 0) form.WriteMessageText(IDC_CIPHERTEXT, msg, sizeof msg, result);
}

// Sign alone uses format B, with the full-width comma.
void CQuorvexDlg::OnBnClickedSign() {
    char msg[kSignDataMsgCap] = {};
    char data[kSignDataCap] = {};
    CByteString result;
    const forms::Form form(m_hWnd, IDC_INFO);

    const std::int32_t certType = SignCertTypeCode(form.ReadSelection(IDC_SIGNTYPE));
    if (!ReadWhole(form, IDC_PLAINTEXT, data, forms::kFormatB, result)) return;

    const std::int32_t code = PKI_SignData(certType, data, msg);

    form.WriteResultLine(forms::kFormatB, code, msg, sizeof msg, result);
    if (code == 0) form.WriteMessageText(IDC_CIPHERTEXT, msg, sizeof msg, result);
}

// Verify reads the plaintext, the signature, then the certificate; it writes the info box alone.
void CQuorvexDlg::OnBnClickedVerify() {
    char msg[kVerifySignMsgCap] = {};
    char cert[kVerifyCertCap] = {};
    char data[kVerifyDataCap] = {};
    char signature[kVerifySignatureCap] = {};
    CByteString result;
    const forms::Form form(m_hWnd, IDC_INFO);

    if (!ReadWhole(form, IDC_PLAINTEXT, data, forms::kFormatA, result)) return;
    if (!ReadWhole(form, IDC_CIPHERTEXT, signature, forms::kFormatA, result)) return;
    if (!ReadWhole(form, IDC_SIGNCERT, cert, forms::kFormatA, result)) return;

    const std::int32_t code = PKI_VerifySign(cert, data, signature, msg);

    form.WriteResultLine(forms::kFormatA, code, msg, sizeof msg, result);
}

void CQuorvexDlg::OnBnClickedEncrypt() {
    char msg[kDataEncryptionMsgCap] = {};
    char cert[kEncryptCertCap] = {};
    char data[kEncryptDataCap] = {};
    CByteString result;
    const forms::Form form(m_hWnd, IDC_INFO);

    if (!ReadWhole(form, IDC_PLAINTEXT, data, forms::kFormatA, result)) return;
    if (!ReadWhole(form, IDC_ENCCERT, cert, forms::kFormatA, result)) return;

    const std::int32_t code = PKI_DataEncryption(cert, data, msg);

    form.WriteResultLine(forms::kFormatA, code, msg, sizeof msg, result);
    if (code == 0) form.WriteMessageText(IDC_CIPHERTEXT, msg, sizeof msg, result);
}

// The decrypted data is shown only inside the result line; the plaintext field keeps its text.
void CQuorvexDlg::OnBnClickedDecrypt() {
    char msg[kDataDecryptionMsgCap] = {};
    char ciphertext[kDecryptCiphertextCap] = {};
    CByteString result;
    const forms::Form form(m_hWnd, IDC_INFO);

    const std::int32_t certType = DecryptCertTypeCode(form.ReadSelection(IDC_DECTYPE));
    if (!ReadWhole(form, IDC_CIPHERTEXT, ciphertext, forms::kFormatA, result)) return;

    const std::int32_t code = PKI_DataDecryption(certType, ciphertext, msg);

    form.WriteResultLine(forms::kFormatA, code, msg, sizeof msg, result);
}
