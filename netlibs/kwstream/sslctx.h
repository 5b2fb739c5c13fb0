// The TLS client context every TLS stream makes for itself: OpenSSL's
// version-flexible client method, the system trust store plus an optional CA
// file, and the process-wide certificate-check switch (--certverify).
#pragma once

#include <openssl/ssl.h>

#include <string>

#include "base/lock.h"
#include "base/reference.h"

class CSSLctx : public IReference, public CReference {
public:
    ZV_IMPLEMENT_REFERENCE

    // Holder of the process-wide certificate-check mode.
    class IAuthModeHandler {
    public:
        virtual ~IAuthModeHandler() = default;
        virtual void Set(bool verify) = 0;
        virtual bool Get() = 0;
    };
    static IAuthModeHandler* authmode_handler;

    static void SetAuthMode(bool verify);
    static bool GetAuthMode();

    // A CA file (PEM, may hold several certificates) trusted in addition to
    // the system store; empty for none. Read each time a context is made.
    static void SetCAFile(const std::string& path);
    static std::string GetCAFile();

    // A new client context holding one reference, or null.
    static CSSLctx* Create(bool verify);

    SSL_CTX* ctx() const { return ctx_; }
    bool verify() const { return verify_; }

    // Prepares a session for `server_name`: SNI when the name is not empty
    // and, when the chain is checked, the host name or IP literal the
    // certificate must match (no partial wildcards such as "f*.example.com").
    // Returns false when the session cannot be prepared, or when the chain is
    // checked and there is no name to check it against.
    static bool PrepareSession(SSL* ssl, const std::string& server_name, bool verify);

    // True when an OpenSSL error code means the server's certificate did not
    // verify (chain or host name).
    static bool IsCertificateVerifyError(unsigned long err);

    ~CSSLctx() override;

private:
    CSSLctx() = default;
    SSL_CTX* ctx_ = nullptr;
    bool verify_ = true;
};

// Initialises OpenSSL once for the process (error strings, ciphers, digests).
class CInitSSL {
public:
    CInitSSL();
};
extern CInitSSL g_initssl;
