// Owning pointers for the OpenSSL handles of the key code: CryptoPtr<T> releases its
// handle once with the free function of that type.
#pragma once

#include <openssl/evp.h>

#include <memory>

namespace ssh {

template <class T>
struct CryptoRelease;
template <>
struct CryptoRelease<EVP_PKEY> {
    static void release(EVP_PKEY* p) { EVP_PKEY_free(p); }
};
template <>
struct CryptoRelease<EVP_PKEY_CTX> {
    static void release(EVP_PKEY_CTX* p) { EVP_PKEY_CTX_free(p); }
};

template <class T>
struct CryptoFree {
    void operator()(T* p) const { CryptoRelease<T>::release(p); }
};

template <class T>
using CryptoPtr = std::unique_ptr<T, CryptoFree<T>>;

}  // namespace ssh
