#include "tests/support/TestAuthority.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace testtls {

namespace {

struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(FILE* f) const { std::fclose(f); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

Owned<EVP_PKEY> makeKey() {
  Owned<EVP_PKEY> key(EVP_EC_gen("P-256"));
  require(key != nullptr, "key");
  return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  require(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Unsigned: the caller adds the extensions, then signs.
Owned<X509> makeCert(const std::string& commonName, EVP_PKEY* key, X509* issuer, long serial) {
  Owned<X509> cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24 * 30);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                             -1, 0);
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  return cert;
}

void sign(X509* cert, EVP_PKEY* key) { require(X509_sign(cert, key, EVP_sha256()) > 0, "sign"); }

void writeCert(const std::string& path, X509* cert) {
  Owned<FILE> f(std::fopen(path.c_str(), "w"));
  require(f && PEM_write_X509(f.get(), cert), "write certificate");
}

void writeKey(const std::string& path, EVP_PKEY* key) {
  Owned<FILE> f(std::fopen(path.c_str(), "w"));
  require(f && PEM_write_PrivateKey(f.get(), key, nullptr, nullptr, 0, nullptr, nullptr), "write key");
}

Owned<X509> readCert(const std::string& path) {
  Owned<FILE> f(std::fopen(path.c_str(), "r"));
  require(f != nullptr, "read certificate");
  Owned<X509> cert(PEM_read_X509(f.get(), nullptr, nullptr, nullptr));
  require(cert != nullptr, "parse certificate");
  return cert;
}

Owned<EVP_PKEY> readKey(const std::string& path) {
  Owned<FILE> f(std::fopen(path.c_str(), "r"));
  require(f != nullptr, "read key");
  Owned<EVP_PKEY> key(PEM_read_PrivateKey(f.get(), nullptr, nullptr, nullptr));
  require(key != nullptr, "parse key");
  return key;
}

long nextSerial() {
  static long serial = 1;
  return ++serial;
}

}  // namespace

Authority makeAuthority(const std::string& dir, const std::string& name) {
  auto key = makeKey();
  auto cert = makeCert(name, key.get(), nullptr, nextSerial());
  addExtension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExtension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  addExtension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
  sign(cert.get(), key.get());
  Authority out{dir + "/" + name + "-ca.pem", dir + "/" + name + "-ca.key"};
  writeCert(out.certFile, cert.get());
  writeKey(out.keyFile, key.get());
  return out;
}

ServerIdentity makeServerIdentity(const std::string& dir, const std::string& name, const Authority& issuer,
                                  const std::vector<std::string>& ipAddresses,
                                  const std::vector<std::string>& dnsNames) {
  auto issuerCert = readCert(issuer.certFile);
  auto issuerKey = readKey(issuer.keyFile);
  auto key = makeKey();
  auto cert = makeCert(name, key.get(), issuerCert.get(), nextSerial());
  std::string san;
  for (const auto& ip : ipAddresses) san += (san.empty() ? "" : ",") + ("IP:" + ip);
  for (const auto& dns : dnsNames) san += (san.empty() ? "" : ",") + ("DNS:" + dns);
  addExtension(cert.get(), issuerCert.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExtension(cert.get(), issuerCert.get(), NID_key_usage, "critical,digitalSignature");
  addExtension(cert.get(), issuerCert.get(), NID_ext_key_usage, "serverAuth");
  addExtension(cert.get(), issuerCert.get(), NID_subject_alt_name, san);
  addExtension(cert.get(), issuerCert.get(), NID_authority_key_identifier, "keyid:always");
  sign(cert.get(), issuerKey.get());
  ServerIdentity out{dir + "/" + name + ".pem", dir + "/" + name + ".key"};
  writeCert(out.certFile, cert.get());
  writeKey(out.keyFile, key.get());
  return out;
}

}  // namespace testtls
