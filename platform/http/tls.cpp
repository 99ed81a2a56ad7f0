// The certificate check of secure requests. The transfer library verifies the chain and the host
// name; this check sits in the chain verification so that each fault can be named (unknown
// authority, date, anything else) and the request's security flags can waive one kind of fault
// without waiving the others.
#include <arpa/inet.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <string>

#include "platform/http/internal.h"

namespace cam::http::detail {

namespace {

enum class Fault { kAuthority, kDate, kOther };

Fault classify(long code) {
    switch (code) {
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_CERT_UNTRUSTED:
        case X509_V_ERR_INVALID_CA:
        case X509_V_ERR_CERT_CHAIN_TOO_LONG:
        case X509_V_ERR_PATH_LENGTH_EXCEEDED:
        case X509_V_ERR_INVALID_PURPOSE:
            return Fault::kAuthority;
        case X509_V_ERR_CERT_NOT_YET_VALID:
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
        case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
            return Fault::kDate;
        default:
            return Fault::kOther;
    }
}

int check_index() {
    static int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

int verify(int ok, X509_STORE_CTX* store) {
    if (ok) return 1;
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* check = ssl ? static_cast<TlsCheck*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), check_index())) : nullptr;
    long code = X509_STORE_CTX_get_error(store);
    if (check) {
        Fault fault = classify(code);
        bool waived = (fault == Fault::kAuthority && (check->ignore & kSecurityIgnoreUnknownCa)) ||
                      (fault == Fault::kDate && (check->ignore & kSecurityIgnoreCertDateInvalid));
        if (waived) {
            check->waived = true;
            X509_STORE_CTX_set_error(store, X509_V_OK);
            return 1;
        }
        if (check->first_fault == 0) check->first_fault = code;
    }
    return 0;
}

bool names_host(X509* certificate, const std::string& host) {
    unsigned char address[16];
    bool literal = inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
    return literal ? X509_check_ip_asc(certificate, host.c_str(), 0) == 1
                   : X509_check_host(certificate, host.data(), host.size(), 0, nullptr) == 1;
}

// The whole chain check: the library's own, then the caller's check for a certificate that only
// got through because the flags waived a fault (or a host name the transfer will not check).
int verify_chain(X509_STORE_CTX* store, void* user) {
    auto* check = static_cast<TlsCheck*>(user);
    check->waived = false;
    if (X509_verify_cert(store) <= 0) return 0;
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    if (!check->caller_check || leaf == nullptr) return 1;
    const bool named = names_host(leaf, check->host);
    const bool host_waived = check->ignore & kSecurityIgnoreCertCnInvalid;
    // A name the transfer refuses after the handshake is not for the caller to accept.
    if (!(check->waived || !named) || (!named && !host_waived)) return 1;
    unsigned char* der = nullptr;
    const int length = i2d_X509(leaf, &der);
    if (length <= 0) return 0;
    const int verdict = check->caller_check(check->host, check->port,
                                            std::string_view(reinterpret_cast<const char*>(der), length));
    OPENSSL_free(der);
    if (verdict == kErrorNone) return 1;
    check->refused = verdict;
    X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
}

CURLcode on_ssl_context(CURL*, void* context, void* user) {
    auto* ctx = static_cast<SSL_CTX*>(context);
    if (check_index() < 0 || !SSL_CTX_set_ex_data(ctx, check_index(), user)) return CURLE_SSL_CONNECT_ERROR;
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, &verify);
    SSL_CTX_set_cert_verify_callback(ctx, &verify_chain, user);
    // The system's store as OpenSSL finds it (SSL_CERT_FILE, SSL_CERT_DIR) besides the bundle
    // the transfer library loaded: the camera link's own channel trusts the same certificates.
    SSL_CTX_set_default_verify_paths(ctx);
    return CURLE_OK;
}

}  // namespace

CURLcode install_tls_check(CURL* easy, TlsCheck* check) {
    check->first_fault = 0;
    check->refused = 0;
    check->waived = false;
    CURLcode rc = curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    if (rc == CURLE_OK)
        rc = curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, (check->ignore & kSecurityIgnoreCertCnInvalid) ? 0L : 2L);
    if (rc == CURLE_OK) rc = curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &on_ssl_context);
    if (rc == CURLE_OK) rc = curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, check);
    return rc;
}

int certificate_error(const TlsCheck& check) {
    if (check.refused != 0) return check.refused;
    if (check.first_fault == 0) return kErrorCertCnInvalid;
    switch (classify(check.first_fault)) {
        case Fault::kAuthority: return kErrorInvalidCa;
        case Fault::kDate: return kErrorCertDateInvalid;
        default: return kErrorCertInvalid;
    }
}

}  // namespace cam::http::detail
