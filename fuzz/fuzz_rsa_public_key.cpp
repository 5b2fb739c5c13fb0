// links: app_api
// Any bytes as a key: through both PEM import paths (the validating one and
// the lenient one), as DER through the public and the private header walks,
// and as Base64 text. Nothing may read past the data or crash; a key that
// imports yet cannot encrypt (a modulus no cipher accepts) is a refusal.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/api/rsa/rsa_encryptor.h"
#include "app/api/rsa/sv_rsa_cryptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)SVRSACryptor::stripPublicKeyHeader(bytes);
    (void)RSAEncryptor::stripPrivateKeyHeader(bytes);
    (void)SVRSACryptor::base64DecodeString(bytes);
    // The same bytes as the DER inside a PEM text.
    const std::string pem = "-----BEGIN PUBLIC KEY-----\n" + SVRSACryptor::base64EncodeData(bytes) +
                            "\n-----END PUBLIC KEY-----\n";
    RsaKeyRef key = SVRSACryptor::addPublicKey(pem);
    (void)SVRSACryptor::encryptData("x", std::move(key));
    (void)SVRSACryptor::encryptString("x", pem);
    (void)RSAEncryptor::encryptString("x", bytes);
    (void)RSAEncryptor::addPrivateKey(bytes);
    const std::string priv = "-----BEGIN RSA PRIVATE KEY-----\n" + SVRSACryptor::base64EncodeData(bytes) +
                             "\n-----END RSA PRIVATE KEY-----\n";
    (void)RSAEncryptor::decryptString("AAAA", priv);
    return 0;
}
