// The certificate check of secure requests. The transfer library verifies the chain and the host
// name; this check sits in the chain verification so that each fault can be named (unknown
// authority, date, anything else) and the request's security flags can waive one kind of fault
// without waiving the others.
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>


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
            X509_STORE_CTX_set_error(store, X509_V_OK);
            return 1;
        }
        if (check->first_fault == 0) check->first_fault = code;
    }
    return 0;
}

CURLcode on_ssl_context(CURL*, void* context, void* user) {
    auto* ctx = static_cast<SSL_CTX*>(context);
    if (check_index() < 0 || !SSL_CTX_set_ex_data(ctx, check_index(), user)) return CURLE_SSL_CONNECT_ERROR;
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, &verify);
    return CURLE_OK;
}

}  // namespace

CURLcode install_tls_check(CURL* easy, TlsCheck* check) {
    check->first_fault = 0;
    CURLcode rc = curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    if (rc == CURLE_OK)
        rc = curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, (check->ignore & kSecurityIgnoreCertCnInvalid) ? 0L : 2L);
    if (rc == CURLE_OK) rc = curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &on_ssl_context);
    if (rc == CURLE_OK) rc = curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, check);
    return rc;
}

int certificate_error(const TlsCheck& check) {
    if (check.first_fault == 0) return kErrorCertCnInvalid;
    switch (classify(check.first_fault)) {
        case Fault::kAuthority: return kErrorInvalidCa;
        case Fault::kDate: return kErrorCertDateInvalid;
        default: return kErrorCertInvalid;
    }
}

}  // namespace cam::http::detail
