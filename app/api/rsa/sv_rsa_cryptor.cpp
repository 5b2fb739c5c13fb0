#include "app/api/rsa/sv_rsa_cryptor.h"

#include "app/foundation/platform/system_log.h"

namespace {

void say(const std::string& line) { WriteSystemLog("SVRSACryptor: " + line); }

}  // namespace

bool SVRSACryptor::isValidPublicKey(std::string_view text)
{
    return !text.empty() && text.find(rsa_detail::kPublicBegin) != std::string_view::npos &&
           text.find(rsa_detail::kPublicEnd) != std::string_view::npos;
}

std::optional<std::string> SVRSACryptor::stripPublicKeyHeader(std::string_view der)
{
    return rsa_detail::stripPublicKeyHeader(der);
}

std::string SVRSACryptor::base64EncodeData(std::string_view data) { return rsa_detail::base64Encode(data); }

std::optional<std::string> SVRSACryptor::base64DecodeString(std::string_view text)
{
    return rsa_detail::base64Decode(text);
}

RsaKeyRef SVRSACryptor::addPublicKey(std::string_view publicKey)
{
    const std::string body = rsa_detail::pemBody(publicKey, rsa_detail::kPublicBegin, rsa_detail::kPublicEnd);
    const std::optional<std::string> der = base64DecodeString(body);
    if (!der) {
        say("Base64解码失败");
        return nullptr;
    }
    const std::optional<std::string> bare = stripPublicKeyHeader(*der);
    if (!bare) {
        say("移除公钥头部失败");
        return nullptr;
    }
    std::string step;
    int status = 0;
    RsaKeyRef key = rsa_detail::importPublic(*bare, &step, &status);
    if (!key) {
        // The import stands where the key store's add and lookup stood.
        say((step == "d2i_PublicKey" ? "添加公钥到钥匙串失败，状态: " : "获取SecKeyRef失败，状态: ") +
            std::to_string(status) + " (" + step + ")");
        return nullptr;
    }
    return key;
}

std::optional<std::string> SVRSACryptor::encryptData(std::string_view data, RsaKeyRef key)
{
    int status = 0;
    std::optional<std::string> out = rsa_detail::encryptBlocks(data, key.get(), &status);
    if (!out) say("SecKeyEncrypt失败，错误代码: " + std::to_string(status));
    return out;
}

std::optional<std::string> SVRSACryptor::encryptData(std::string_view data, std::string_view publicKey)
{
    if (publicKey.empty()) {
        say("encryptData参数无效");
        return std::nullopt;
    }
    RsaKeyRef key = addPublicKey(publicKey);
    if (!key) {
        say("公钥转换失败");
        return std::nullopt;
    }
    return encryptData(data, std::move(key));
}

std::optional<std::string> SVRSACryptor::encryptString(std::string_view string, std::string_view publicKey)
{
    if (string.empty() || publicKey.empty()) {
        say(std::string("输入参数无效 - string:") + (string.empty() ? "空" : "有值") +
            ", publicKey:" + (publicKey.empty() ? "空" : "有值"));
        return std::nullopt;
    }
    if (!isValidPublicKey(publicKey)) {
        say("公钥格式无效");
        return std::nullopt;
    }
    // A std::string already holds the text's UTF-8 bytes.
    const std::optional<std::string> cipher = encryptData(string, publicKey);
    if (!cipher) {
        say("RSA加密失败");
        return std::nullopt;
    }
    std::string text = base64EncodeData(*cipher);
    if (text.empty()) {
        say("Base64编码失败");
        return std::nullopt;
    }
    return text;
}
