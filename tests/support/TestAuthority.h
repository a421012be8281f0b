// Certificates made by the test: an authority and server certificates it signs,
// written as PEM files into a folder.
#pragma once

#include <string>
#include <vector>

namespace testtls {

struct Authority {
  std::string certFile;  // PEM certificate of the authority
  std::string keyFile;   // PEM private key of the authority
};

struct ServerIdentity {
  std::string certFile;
  std::string keyFile;
};

// A self-signed authority named `name`, its files in `dir`.
Authority makeAuthority(const std::string& dir, const std::string& name);
// A server certificate signed by `issuer`, for the IP addresses and DNS names
// given (subjectAltName), usable for TLS server authentication.
ServerIdentity makeServerIdentity(const std::string& dir, const std::string& name, const Authority& issuer,
                                  const std::vector<std::string>& ipAddresses,
                                  const std::vector<std::string>& dnsNames);

}  // namespace testtls
