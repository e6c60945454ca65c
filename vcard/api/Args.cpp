#include "api/Args.h"

#include "codec/Base64.h"
#include "codec/Hex.h"
#include "store/DefaultPath.h"

namespace vcard {

bool ReadText(const char* p, const char* name, size_t maxLen, std::string* out, Failure* f) {
    if (!p) return f->Set(kErrNullArgument, std::string("参数") + name + "为空指针");
    // Looks at no byte behind the NUL and at most maxLen + 1 bytes.
    size_t n = 0;
    while (n <= maxLen && p[n] != '\0') ++n;
    if (n > maxLen) {
        return f->Set(kErrArgumentTooLong,
                      std::string("参数") + name + "过长，最多" + std::to_string(maxLen) + "字节");
    }
    if (n == 0) return f->Set(kErrEmptyArgument, std::string("参数") + name + "为空");
    out->assign(p, n);
    return true;
}

bool ReadCertificate(const char* p, const char* name, Bytes* der, CertificateInfo* info, Failure* f) {
    std::string text;
    if (!ReadText(p, name, kMaxCertText, &text, f)) return false;
    if (!Base64Decode(text, der))
        return f->Set(kErrBadCertificate, std::string(name) + "不是单行的Base64编码");
    switch (ParseCertificate(*der, info)) {
    case CertStatus::kOk: return true;
    case CertStatus::kMalformed:
        return f->Set(kErrBadCertificate, std::string(name) + "不是有效的X.509证书");
    case CertStatus::kNotSm2Key: break;
    }
    return f->Set(kErrCertNotSm2, std::string(name) + "的公钥不是SM2公钥");
}

bool ReadPin(const char* p, const char* name, std::string* out, Failure* f) {
    std::string pin;
    if (!ReadText(p, name, kMaxPinText, &pin, f)) return false;
    bool ok = pin.size() >= kMinPinText;
    for (char c : pin) ok = ok && c > 0x20 && c < 0x7F;
    if (!ok) {
        Wipe(pin);
        return f->Set(kErrPinFormat, std::string(name) + "格式不正确：应为4到16个可打印ASCII字符");
    }
    *out = std::move(pin);
    return true;
}

bool ReadMasterKey(const char* p, const char* name, Bytes* out, Failure* f) {
    std::string text;
    // Like every text, a longer key is refused as too long, read no further than its limit + 1.
    if (!ReadText(p, name, kMasterKeyHexDigits, &text, f)) return false;
    bool ok = text.size() == kMasterKeyHexDigits && HexDecode(text, out);
    Wipe(text);
    if (!ok) return f->Set(kErrMasterKeyFormat, std::string(name) + "格式不正确：应为32位十六进制数");
    return true;
}

bool ReadEnvelope(const char* p, const char* name, Envelope* env, Failure* f) {
    std::string text;
    if (!ReadText(p, name, kMaxEnvelopeText, &text, f)) return false;
    Bytes blob;
    if (!Base64Decode(text, &blob)) return f->Set(kErrBadEnvelope, std::string(name) + "不是单行的Base64编码");
    if (blob.size() != kEnvelopeSize) {
        return f->Set(kErrBadEnvelope, std::string(name) + "长度为" + std::to_string(blob.size()) + "字节，应为" +
                                           std::to_string(size_t(kEnvelopeSize)) + "字节");
    }
    if (!ParseEnvelope(blob, env))
        return f->Set(kErrBadEnvelope, std::string(name) + "的结构不正确（版本、算法标识或长度字段）");
    return true;
}

Failure StoreFailure(StoreStatus status, const std::string& systemDetail, const std::string& imagePath) {
    const std::string detail = MessagePath(systemDetail), path = MessagePath(imagePath);
    Failure f;
    switch (status) {
    case StoreStatus::kOk: break;
    case StoreStatus::kForeign:
        f.Set(kErrImageForeign, "卡片映像文件不是虚拟卡映像（未改动该文件）：" + path);
        break;
    case StoreStatus::kUnsupportedVersion:
        f.Set(kErrImageVersion, "卡片映像文件的格式版本不受支持（未改动该文件）：" + path);
        break;
    case StoreStatus::kNeedsMigration:
        f.Set(kErrImageVersion, "卡片映像文件是旧格式1且未加密保护，驱动不读取（未改动该文件）；请先运行 qvx-card migrate：" + path);
        break;
    case StoreStatus::kDamaged:
        f.Set(kErrImageDamaged, "卡片映像文件已损坏，校验失败（未改动该文件）：" + path);
        break;
    case StoreStatus::kReadFailed:
        f.Set(kErrImageRead, "无法读取卡片映像文件（" + detail + "）：" + path);
        break;
    case StoreStatus::kWriteFailed:
        f.Set(kErrImageWrite, "无法写入卡片映像文件，卡片内容未改变（" + detail + "）：" + path);
        break;
    case StoreStatus::kLockFailed:
        f.Set(kErrImageLock, "无法锁定卡片映像文件（" + detail + "）：" + path);
        break;
    case StoreStatus::kFactoryFailed:
        f.Set(kErrFactoryCard, "无法生成出厂状态的卡片");
        break;
    case StoreStatus::kNoImage:
        f.Set(kErrImageRead, "没有卡片映像文件：" + path);
        break;
    case StoreStatus::kCryptoFailed:
        f.Set(kErrCrypto, "密码运算失败，卡片映像文件未改动：" + path);
        break;
    }
    return f;
}

}  // namespace vcard
