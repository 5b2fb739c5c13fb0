/*
 * Checks that NewSystemTrustStore gives each caller a separate X509_STORE matching OpenSSL's
 * default paths and following changes to the bundle file. One test compares object counts with a
 * store OpenSSL fills itself, so it holds whatever roots the machine has. The other points the
 * certificate file variable at a temporary bundle, rewrites it between stores, and tells their
 * contents apart by which leaf certificates verify.
 */
#include "netlibs/kwstream/system_trust_store.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "netlibs/kwstream/tests/test_pki.h"

namespace {

struct StoreFree {
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
using StorePtr = std::unique_ptr<X509_STORE, StoreFree>;

// Counts the objects loaded so far; the returned list belongs to the store and is not freed.
int Objects(X509_STORE* s) { return sk_X509_OBJECT_num(X509_STORE_get0_objects(s)); }

// No intermediate certificates are passed, so the leaf verifies only if the store itself holds its
// issuer. The host name is not checked.
bool Verifies(X509_STORE* store, const zvtest::KeyAndCert& leaf)
{
    X509_STORE_CTX* c = X509_STORE_CTX_new();
    bool ok = X509_STORE_CTX_init(c, store, leaf.cert.get(), nullptr) == 1 && X509_verify_cert(c) == 1;
    X509_STORE_CTX_free(c);
    return ok;
}

// Returns void because the ASSERT macros need it; a failed one leaves only this function, not the
// calling test. Mode "w" empties the file first, so each call replaces the bundle.
void WriteFile(const std::string& path, const std::string& text)
{
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
    std::fclose(f);
}

// Points SSL_CERT_FILE at a bundle of the test's own for one scope.
class BundleFile {
public:
    BundleFile()
    {
        char tmpl[] = "/tmp/zv_test_bundle.XXXXXX";
        int fd = ::mkstemp(tmpl);
        if (fd >= 0) ::close(fd);
        path_ = tmpl;
        const char* old = getenv(X509_get_default_cert_file_env());
        had_ = old != nullptr;
        // Copied at once, since the setenv below may invalidate the pointer from getenv. had_
        // keeps a variable that was unset apart from one set to an empty value, so the destructor
        // can restore either.
        if (had_) old_ = old;
        setenv(X509_get_default_cert_file_env(), path_.c_str(), 1);
    }
    ~BundleFile()
    {
        if (had_)
            setenv(X509_get_default_cert_file_env(), old_.c_str(), 1);
        else
            unsetenv(X509_get_default_cert_file_env());
        ::unlink(path_.c_str());
    }
    const std::string& path() const { return path_; }

private:
    std::string path_, old_;
    bool had_ = false;
};

}  // namespace

TEST(SystemTrustStore, HoldsWhatTheDefaultPathsLoad)
{
    StorePtr ours(NewSystemTrustStore());
    ASSERT_TRUE(ours);
    StorePtr openssl(X509_STORE_new());
    ASSERT_EQ(X509_STORE_set_default_paths(openssl.get()), 1);
    EXPECT_EQ(Objects(ours.get()), Objects(openssl.get()));
    StorePtr again(NewSystemTrustStore());
    EXPECT_EQ(Objects(again.get()), Objects(openssl.get())) << "a second store from the kept bundle";
}

TEST(SystemTrustStore, FollowsTheBundleFileAndItsChanges)
{
    zvtest::TestCA first("first root"), second("second root");
    auto by_first = first.Issue("server", "DNS:localhost");
    auto by_second = second.Issue("server", "DNS:localhost");
    BundleFile bundle;
    WriteFile(bundle.path(), first.ca().CertPem());
    StorePtr a(NewSystemTrustStore());
    EXPECT_TRUE(Verifies(a.get(), by_first));
    EXPECT_FALSE(Verifies(a.get(), by_second));

    // Rewritten in place (a new size and time): the next store reads it again.
    WriteFile(bundle.path(), second.ca().CertPem() + first.ca().CertPem());
    // The bundle now holds two certificates instead of one, so its size differs even if both
    // writes fall on the same file time.
    StorePtr b(NewSystemTrustStore());
    EXPECT_TRUE(Verifies(b.get(), by_second));
    EXPECT_TRUE(Verifies(b.get(), by_first));
    EXPECT_FALSE(Verifies(a.get(), by_second)) << "a store made earlier keeps what it had";

    // Stores are the callers' own: a root added to one is in no other.
    StorePtr c(NewSystemTrustStore());
    StorePtr d(NewSystemTrustStore());
    // Back to the first root alone, so the second can reach store e only through the add below and
    // its absence from f means something.
    WriteFile(bundle.path(), first.ca().CertPem());
    StorePtr e(NewSystemTrustStore());
    // The store takes its own reference to the certificate, so second still owns and frees its
    // own.
    ASSERT_EQ(X509_STORE_add_cert(e.get(), second.ca().cert.get()), 1);
    EXPECT_TRUE(Verifies(e.get(), by_second));
    StorePtr f(NewSystemTrustStore());
    EXPECT_FALSE(Verifies(f.get(), by_second));

    // No bundle at all: an empty store, as OpenSSL's own default paths give.
    ::unlink(bundle.path().c_str());
    StorePtr g(NewSystemTrustStore());
    // A missing bundle must still give a usable store, not null; it simply verifies nothing from
    // the test's roots.
    ASSERT_TRUE(g);
    EXPECT_FALSE(Verifies(g.get(), by_first));
}
