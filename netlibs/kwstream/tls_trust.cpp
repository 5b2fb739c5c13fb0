/*
 * Decides whether a server certificate is accepted, using up to two OpenSSL stores that are built
 * once in the constructor. Judge verifies the handshake's chain against the first store, then
 * against the second, which also holds the private root, and only then consults the ignore
 * settings. Each verification runs in a context of its own, so the handshake's context is only
 * read until a refusal writes an error into it. Failed OpenSSL calls are followed by clearing the
 * thread's error queue, because leftovers there could be mistaken for errors of a later TLS call.
 */
#include "netlibs/kwstream/tls_trust.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <unistd.h>

#include <atomic>

#include "base/logger/flogger.h"
#include "netlibs/kwstream/system_trust_store.h"

namespace {

std::atomic<uint64_t> g_trust_serial{0};

X509_STORE* NewStore(const CTlsTrust::Options& o)
{
    // Without the system store the evaluation starts from an empty store, so only the CA files and
    // the private root can anchor a chain.
    X509_STORE* s = o.system_store ? NewSystemTrustStore() : X509_STORE_new();
    if (!s) return nullptr;
    for (const std::string& f : o.ca_files) {
        // A bundle named by default but not installed is no error.
        if (f.empty() || access(f.c_str(), F_OK) != 0) continue;
        // A file that fails to load is logged and skipped; the remaining files still count.
        if (X509_STORE_load_file(s, f.c_str()) != 1) {
            LOG_ERROR("[CTlsTrust] loading the CA file %s failed", f.c_str());
            ERR_clear_error();
        }
    }
    return s;
}

}  // namespace

std::shared_ptr<const CTlsTrust> CTlsTrust::Make(Options options)
{
    std::shared_ptr<CTlsTrust> t(new CTlsTrust(std::move(options)));
    if (!t->first_) return nullptr;
    return t;
}

CTlsTrust::CTlsTrust(Options options) : options_(std::move(options))
{
    // The serial is atomic, so trusts made on different threads get different keys; the first is
    // "trust1".
    key_ = "trust" + std::to_string(++g_trust_serial);
    first_ = NewStore(options_);
    if (!options_.private_root_der.empty()) {
        // d2i_X509 advances the pointer it is given, so it gets a local one rather than the
        // string's own.
        const unsigned char* p = reinterpret_cast<const unsigned char*>(options_.private_root_der.data());
        private_root_ = d2i_X509(nullptr, &p, static_cast<long>(options_.private_root_der.size()));
        if (!private_root_) {
            // An unreadable private root only takes the second evaluation away.
            LOG_ERROR("[CTlsTrust] the private root certificate cannot be read (%zu bytes)",
                      options_.private_root_der.size());
            ERR_clear_error();
        } else {
            second_ = NewStore(options_);
            if (second_ && X509_STORE_add_cert(second_, private_root_) != 1) ERR_clear_error();
        }
    }
}

CTlsTrust::~CTlsTrust()
{
    // The stores hold their own references to the private root, so each of the three is released
    // once here.
    if (first_) X509_STORE_free(first_);
    if (second_) X509_STORE_free(second_);
    if (private_root_) X509_free(private_root_);
}

bool CTlsTrust::ignores(const std::string& host, int port) const
{
    if (options_.ignore_all) return true;
    // The match is exact text: host "a.test" with port 443 matches only the entry "a.test:443".
    const std::string hp = host + ":" + std::to_string(port);
    for (const std::string& h : options_.ignore_hosts)
        if (h == hp) return true;
    return false;
}

void CTlsTrust::Report(Step s, const std::string& host, int port) const
{
    if (options_.report) options_.report(s, host, port);
}

bool CTlsTrust::Evaluate(X509_STORE* store, X509_STORE_CTX* handshake) const
{
    X509_STORE_CTX* c = X509_STORE_CTX_new();
    if (!c) return false;
    bool ok = false;
    if (X509_STORE_CTX_init(c, store, X509_STORE_CTX_get0_cert(handshake), X509_STORE_CTX_get0_untrusted(handshake)) ==
        1) {
        // The handshake's parameters carry the purpose and the host-name or
        // address check the session was prepared with.
        X509_VERIFY_PARAM_set1(X509_STORE_CTX_get0_param(c), X509_STORE_CTX_get0_param(handshake));
        ok = X509_verify_cert(c) == 1;
    }
    X509_STORE_CTX_free(c);
    ERR_clear_error();
    return ok;
}

bool CTlsTrust::Judge(X509_STORE_CTX* handshake, const std::string& host, int port) const
{
    Report(Step::kStart, host, port);
    // This comes before the ignore settings, so a handshake without a certificate is refused even
    // with ignore_all.
    if (!handshake || !X509_STORE_CTX_get0_cert(handshake)) {
        Report(Step::kRefused, host, port);
        return false;
    }
    bool trusted = Evaluate(first_, handshake);
    if (!trusted && second_) {
        Report(Step::kTryPrivate, host, port);
        trusted = Evaluate(second_, handshake);
        // A chain that needs the private root reports kStart, kTryPrivate, kPrivateOk and
        // kTrusted, in that order.
        if (trusted) Report(Step::kPrivateOk, host, port);
    }
    if (trusted) {
        Report(Step::kTrusted, host, port);
        return true;
    }
    if (ignores(host, port)) {
        Report(Step::kIgnored, host, port);
        return true;
    }
    Report(Step::kRefused, host, port);
    // Sets the reason the handshake will give for its failed verification, since the evaluations
    // ran in other contexts.
    X509_STORE_CTX_set_error(handshake, X509_V_ERR_CERT_UNTRUSTED);
    return false;
}

void CTlsTrust::AddAnchors(SSL_CTX* ctx) const
{
    if (!ctx) return;
    X509_STORE* s = SSL_CTX_get_cert_store(ctx);
    if (!s) return;
    for (const std::string& f : options_.ca_files)
        if (!f.empty() && X509_STORE_load_file(s, f.c_str()) != 1) ERR_clear_error();
    if (private_root_ && X509_STORE_add_cert(s, private_root_) != 1) ERR_clear_error();
}
