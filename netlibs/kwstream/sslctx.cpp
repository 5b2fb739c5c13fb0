/*
 * Builds TLS client contexts and ties each session to the server name it must prove. The
 * process-wide check mode and the extra CA path live in function-local statics, the first atomic
 * and the second behind a lock. Create applies the check mode its caller passes but reads the CA
 * path itself, so a changed path affects later contexts only. PrepareSession must run on each new
 * SSL before its handshake, because it sets the name the handshake then checks.
 */
#include "netlibs/kwstream/sslctx.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <atomic>

#include "base/logger/flogger.h"
#include "netlibs/kwstream/system_trust_store.h"

namespace {

class DefautlAuthModeHandler : public CSSLctx::IAuthModeHandler {
public:
    void Set(bool verify) override { verify_.store(verify, std::memory_order_relaxed); }
    bool Get() override { return verify_.load(std::memory_order_relaxed); }

private:
    // Checks are on until Set turns them off. Relaxed order is enough because no other data is
    // published through this flag.
    std::atomic<bool> verify_{true};
};

DefautlAuthModeHandler& default_handler()
{
    // Built on first use, so the static pointer authmode_handler can be initialised from it safely
    // at startup.
    static DefautlAuthModeHandler h;
    return h;
}

CMutexLock& cafile_lock()
{
    static CMutexLock l("ssl ca file");
    return l;
}

std::string& cafile()
{
    static std::string path;
    return path;
}

bool is_ip_literal(const std::string& name)
{
    unsigned char buf[16];
    return inet_pton(AF_INET, name.c_str(), buf) == 1 || inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

}  // namespace

CInitSSL::CInitSSL()
{
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    OPENSSL_init_ssl(0, nullptr);
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
}
CInitSSL g_initssl;

CSSLctx::IAuthModeHandler* CSSLctx::authmode_handler = &default_handler();

void CSSLctx::SetAuthMode(bool verify)
{
    if (authmode_handler) authmode_handler->Set(verify);
}

bool CSSLctx::GetAuthMode()
{
    // Without a handler the answer is to verify.
    return authmode_handler ? authmode_handler->Get() : true;
}

void CSSLctx::SetCAFile(const std::string& path)
{
    CAutoLock l(cafile_lock());
    cafile() = path;
}

std::string CSSLctx::GetCAFile()
{
    CAutoLock l(cafile_lock());
    return cafile();
}

CSSLctx::~CSSLctx()
{
    if (ctx_) SSL_CTX_free(ctx_);
}

CSSLctx* CSSLctx::Create(bool verify)
{
    CSSLctx* c = new CSSLctx();
    // This reference goes to the caller; on failure the Release below drops it instead.
    c->AddRef();
    c->verify_ = verify;
    c->ctx_ = SSL_CTX_new(TLS_client_method());
    if (!c->ctx_) {
        c->Release();
        return nullptr;
    }
    SSL_CTX_set_verify(c->ctx_, verify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_session_cache_mode(c->ctx_, SSL_SESS_CACHE_BOTH);
    SSL_CTX_sess_set_cache_size(c->ctx_, 100);
    if (verify) {
        // The system's store (Debian's ca-certificates): OpenSSL's default
        // paths, with the bundle parsed once per process, not per context.
        if (X509_STORE* store = NewSystemTrustStore()) {
            // The context takes over the store, so it is not freed here.
            SSL_CTX_set_cert_store(c->ctx_, store);
        } else {
            LOG_ERROR("[CSSLStream] loading the system trust store failed (CSSLctx::Create)");
            ERR_clear_error();
        }
        // Neither load failure stops Create. The context then trusts fewer roots and still demands
        // a valid chain.
        std::string extra = GetCAFile();
        if (!extra.empty() && SSL_CTX_load_verify_locations(c->ctx_, extra.c_str(), nullptr) != 1) {
            LOG_ERROR("[CSSLStream] loading the CA file %s failed (CSSLctx::Create)", extra.c_str());
            ERR_clear_error();
        }
    }
    return c;
}

bool CSSLctx::PrepareSession(SSL* ssl, const std::string& server_name, bool verify)
{
    if (!ssl) return false;
    if (!server_name.empty() && SSL_set_tlsext_host_name(ssl, server_name.c_str()) != 1) return false;
    if (!verify) return true;
    std::string name = server_name;
    // "[::1]" becomes "::1", the form inet_pton accepts.
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    if (name.empty()) {
        LOG_ERROR("[CSSLStream] no server name to check the certificate against; refusing the connection");
        return false;
    }
    if (is_ip_literal(name)) {
        // An address is matched against the certificate's IP entries, not its DNS names, so it
        // needs its own setter.
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
        return X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) == 1;
    }
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    return SSL_set1_host(ssl, name.c_str()) == 1;
}

bool CSSLctx::IsCertificateVerifyError(unsigned long err)
{
    // Reason codes are reused between OpenSSL libraries, so the library is compared too.
    return ERR_GET_LIB(err) == ERR_LIB_SSL && ERR_GET_REASON(err) == SSL_R_CERTIFICATE_VERIFY_FAILED;
}
