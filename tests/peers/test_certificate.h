// A self-signed certificate for 127.0.0.1 and localhost, made fresh by the test that needs it,
// so no key or certificate is kept in the tree.
#pragma once

#include <string>

namespace vesk::peers {

struct TestCertificate {
  std::string certificate_pem;  // also what a client trusts
  std::string key_pem;
};

// A P-256 key and a certificate valid from an hour ago for a day. Aborts the test program when
// OpenSSL cannot make one.
TestCertificate make_test_certificate();

}  // namespace vesk::peers
