// The system's trust store for TLS clients, as OpenSSL's default paths make
// it (the default CA bundle, the hashed certificate folder, the default
// store), with the bundle read once per process instead of once per context.
#pragma once

#include <openssl/x509_vfy.h>

// A new store, owned by the caller, equal to X509_STORE_new() followed by
// X509_STORE_set_default_paths(): the bundle's certificates and CRLs (read
// again only when the file changes, SSL_CERT_FILE honoured) and the lazy
// look-ups of the certificate folder and default store (SSL_CERT_DIR
// honoured). Null only when OpenSSL cannot make a store.
X509_STORE* NewSystemTrustStore();
