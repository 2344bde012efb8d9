// Certificates for tests that speak HTTPS on the loopback interface.
//
//   const syncer::testing::TestCertificate& certificate =
//       syncer::testing::TestCertificate::Shared();
//   HttpRequest::SetCaFile(certificate.ca_file());
//   httplib::SSLServer server(certificate.cert_file().c_str(),
//                             certificate.key_file().c_str());
//
// Each TestCertificate is a certificate authority of its own and a server
// certificate it signed for 127.0.0.1 and localhost, made in-process with
// OpenSSL (P-256 keys, valid from a day ago for a year) and written as PEM
// files into a fresh temporary folder that the destructor removes (one
// whose process was killed first is removed as abandoned by the next
// certificate made, see owned_temp_folder.h). A client
// that trusts one authority refuses the servers of every other, which is how
// tests get a "wrong" certificate.

#ifndef TESTS_TESTING_TEST_CERTIFICATE_H_
#define TESTS_TESTING_TEST_CERTIFICATE_H_

#include <string>

namespace syncer {
namespace testing {

// The start of the names of the certificates' folders.
constexpr char kCertificateFolderPrefix[] = "syncer-cert-";

class TestCertificate {
 public:
  // Makes the keys and certificates and writes the files; ends the process
  // when OpenSSL or the file system fails.
  TestCertificate();
  ~TestCertificate();

  TestCertificate(const TestCertificate&) = delete;
  TestCertificate& operator=(const TestCertificate&) = delete;

  // One certificate set for the whole process, made on first use (thread-safe)
  // and removed at exit, also at a death by a fatal signal (abort, a crash):
  // its handler removes the files, then hands the signal on.
  static const TestCertificate& Shared();

  // The folder that holds the files below.
  const std::string& dir() const { return dir_; }
  // The authority's certificate: the file a client trusts.
  const std::string& ca_file() const { return ca_file_; }
  // The server's certificate (signed by the authority) and its private key.
  const std::string& cert_file() const { return cert_file_; }
  const std::string& key_file() const { return key_file_; }

 private:
  std::string dir_;
  std::string ca_file_;
  std::string cert_file_;
  std::string key_file_;
};

}  // namespace testing
}  // namespace syncer

#endif  // TESTS_TESTING_TEST_CERTIFICATE_H_
