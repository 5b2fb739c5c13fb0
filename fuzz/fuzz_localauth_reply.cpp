// links: localauth
// What the local authorization service reads from outside: certificate
// bundles and cache files, redirect Location texts, the daemon's 1001 and
// 1003 event texts, request hosts and referers. Each is an error or a result,
// never a crash.
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdint>
#include <memory>
#include <string>

#include "localauth/authorize_service.h"
#include "localauth/clientapi_service.h"
#include "localauth/http_exchange.h"
#include "localauth/json_text.h"

namespace {

// The static is filled on the first call and then shared, so the RSA key is generated once per
// process and any state the service keeps carries over from one input to the next.
std::shared_ptr<localauth::ClientApiService> Client()
{
    static std::shared_ptr<localauth::ClientApiService> c = [] {
        EVP_PKEY* k = EVP_RSA_gen(2048);
        BIO* b = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(b, k);
        char* p = nullptr;
        long n = BIO_get_mem_data(b, &p);
        // BIO_get_mem_data points p into the BIO's own buffer, so the text has to be copied into
        // pem before BIO_free releases it.
        std::string pem(p, static_cast<size_t>(n));
        BIO_free(b);
        EVP_PKEY_free(k);
        std::shared_ptr<localauth::ClientApiService> s;
        localauth::ClientApiService::Make("https://fuzz.test", pem, std::string(32, 's'), "/nonexistent/fuzz", s);
        return s;
    }();
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 5) {
    case 0: {  // a bundle: three texts split at '|'
        const size_t a = text.find('|');
        const size_t b = a == std::string::npos ? std::string::npos : text.find('|', a + 1);
        std::string cert, key;
        int64_t exp = 0;
        // "x|y|z" gives a = 1 and b = 3, so the middle text has length 3 - 1 - 1 = 1. With a
        // single bar b is npos, the length stays huge and substr clips it at the end of the text.
        Client()->Decrypt(text.substr(0, a), a == std::string::npos ? "" : text.substr(a + 1, b - a - 1),
                          b == std::string::npos ? "" : text.substr(b + 1), cert, key, exp);
        break;
    }
    case 1: {
        std::string v;
        localauth::QueryValue(text, "code", v);
        localauth::QueryValue(text, "state", v);
        (void)localauth::MaskUrl(text);
        break;
    }
    case 2: {
        // A new manager for each input; the second event meets it in whatever state the first one
        // left.
        localauth::SDKManager m;
        localauth::HandleUserInfoEvent(m, 1, text);
        localauth::HandleAuthResultEvent(m, nullptr, 2, text);
        break;
    }
    case 3: {
        // Without a newline the whole text becomes the host and the referer is empty.
        const size_t cut = text.find('\n');
        localauth::RequestContext ctx{text.substr(0, cut), cut == std::string::npos ? "" : text.substr(cut + 1)};
        (void)localauth::PublicFiltering(ctx, {"*.vynent.test", "exact.test"});
        int64_t ts = 0;
        // The host text doubles as the timestamp here, so one input drives both readers.
        localauth::ParseTimestamp(ctx.host, ts);
        break;
    }
    default: {
        localauth::AccountInfo a;
        localauth::ordered_json j;
        if (localauth::ParseJson(text, j)) (void)localauth::AccountInfo::FromJson(j, a);
        (void)localauth::MaskSecrets(text);
        break;
    }
    }
    return 0;
}
