/*
 * Builds OpenSSL certificate stores from a CA bundle that is parsed once and shared.
 * NewSystemTrustStore asks CurrentBundle for the cached parse, which is replaced only when the
 * path or the file's stat data differ, and then adds its certificates and CRLs to a fresh store. A
 * mutex guards the cached pointer, while callers work on their own shared_ptr copy, so a replaced
 * bundle lives until its last user has finished with it.
 */
#include "netlibs/kwstream/system_trust_store.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Debian's bundle holds about 150 roots; parsing it costs milliseconds, and
// under a sanitizer close to half a second, for every connection that made
// a context of its own.
struct Bundle {
    std::string path;
    struct stat st {};
    bool present = false;
    std::vector<X509*> certs;
    std::vector<X509_CRL*> crls;

    // Drops only the references LoadBundle took; stores filled from this bundle hold their own, so
    // they outlive it.
    ~Bundle()
    {
        for (X509* c : certs) X509_free(c);
        for (X509_CRL* c : crls) X509_CRL_free(c);
    }
};

std::mutex& bundle_mutex()
{
    static std::mutex m;
    return m;
}

std::shared_ptr<const Bundle>& cached_bundle()
{
    static std::shared_ptr<const Bundle> b;
    return b;
}

std::string BundlePath()
{
    const char* env = secure_getenv(X509_get_default_cert_file_env());
    return env ? env : X509_get_default_cert_file();
}

// Two absent files at the same path count as equal, so a missing bundle is cached as well and
// costs one stat per call. Device and inode catch a file replaced by rename, even one with the
// same size and time.
bool SameFile(const Bundle& b, const std::string& path, bool present, const struct stat& st)
{
    if (b.path != path || b.present != present) return false;
    if (!present) return true;
    return b.st.st_dev == st.st_dev && b.st.st_ino == st.st_ino && b.st.st_size == st.st_size &&
           b.st.st_mtim.tv_sec == st.st_mtim.tv_sec && b.st.st_mtim.tv_nsec == st.st_mtim.tv_nsec;
}

std::shared_ptr<const Bundle> LoadBundle(const std::string& path, bool present, const struct stat& st)
{
    auto b = std::make_shared<Bundle>();
    b->path = path;
    b->present = present;
    b->st = st;
    if (!present) return b;
    X509_STORE* tmp = X509_STORE_new();
    if (!tmp) return b;
    X509_LOOKUP* lookup = X509_STORE_add_lookup(tmp, X509_LOOKUP_file());
    if (lookup) X509_load_cert_crl_file(lookup, path.c_str(), X509_FILETYPE_PEM);
    STACK_OF(X509_OBJECT)* objs = X509_STORE_get0_objects(tmp);
    for (int i = 0; i < sk_X509_OBJECT_num(objs); ++i) {
        X509_OBJECT* o = sk_X509_OBJECT_value(objs, i);
        // The get0 accessors lend pointers owned by tmp, so each object needs its own reference
        // before X509_STORE_free below.
        if (X509* c = X509_OBJECT_get0_X509(o); c && X509_up_ref(c) == 1) b->certs.push_back(c);
        if (X509_CRL* c = X509_OBJECT_get0_X509_CRL(o); c && X509_CRL_up_ref(c) == 1) b->crls.push_back(c);
    }
    X509_STORE_free(tmp);
    return b;
}

std::shared_ptr<const Bundle> CurrentBundle()
{
    const std::string path = BundlePath();
    struct stat st {};
    const bool present = ::stat(path.c_str(), &st) == 0;
    // Held through the parse as well, so threads arriving together wait for one load instead of
    // each doing their own.
    std::lock_guard<std::mutex> l(bundle_mutex());
    auto& b = cached_bundle();
    if (!b || !SameFile(*b, path, present, st)) b = LoadBundle(path, present, st);
    return b;
}

}  // namespace

X509_STORE* NewSystemTrustStore()
{
    X509_STORE* s = X509_STORE_new();
    if (!s) return nullptr;
    const std::shared_ptr<const Bundle> bundle = CurrentBundle();
    for (X509* c : bundle->certs) X509_STORE_add_cert(s, c);
    for (X509_CRL* c : bundle->crls) X509_STORE_add_crl(s, c);
    // The look-ups that X509_STORE_set_default_paths adds after the file:
    // certificates found by subject hash when a chain needs them.
    if (X509_LOOKUP* dir = X509_STORE_add_lookup(s, X509_LOOKUP_hash_dir()))
        X509_LOOKUP_add_dir(dir, nullptr, X509_FILETYPE_DEFAULT);
    if (X509_LOOKUP* store = X509_STORE_add_lookup(s, X509_LOOKUP_store()))
        X509_LOOKUP_add_store(store, nullptr);
    // Adding look-ups or duplicate certificates may leave entries in the thread's error queue,
    // which a later SSL_get_error would misread as its own failure.
    ERR_clear_error();
    return s;
}
