#include "tests/testing/test_certificate.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <system_error>

#include "tests/testing/owned_temp_folder.h"

namespace syncer {
namespace testing {
namespace {

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct FileCloser {
  void operator()(FILE* file) const { fclose(file); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;
using File = std::unique_ptr<FILE, FileCloser>;

[[noreturn]] void Fail(const char* what) {
  fprintf(stderr, "TestCertificate: %s failed\n", what);
  abort();
}

void Require(bool ok, const char* what) {
  if (!ok) Fail(what);
}

Key NewKey() {
  Key key(EVP_EC_gen("P-256"));
  Require(key != nullptr, "EVP_EC_gen");
  return key;
}

// Adds one X.509 v3 extension, e.g. ("basicConstraints", "critical,CA:TRUE").
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  Require(extension != nullptr, "X509V3_EXT_conf_nid");
  Require(X509_add_ext(cert, extension, -1) == 1, "X509_add_ext");
  X509_EXTENSION_free(extension);
}

// A certificate for `key` named `common_name`, signed with `issuer_key`;
// `issuer` null makes it self-signed.
Cert NewCertificate(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key) {
  Cert cert(X509_new());
  Require(cert != nullptr, "X509_new");
  Require(X509_set_version(cert.get(), 2) == 1, "X509_set_version");

  // A random positive serial, so that no two certificates of a run share one.
  unsigned char serial[16];
  Require(RAND_bytes(serial, sizeof(serial)) == 1, "RAND_bytes");
  serial[0] &= 0x7f;
  BIGNUM* number = BN_bin2bn(serial, sizeof(serial), nullptr);
  Require(number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get())),
          "serial number");
  BN_free(number);

  // Valid from a day ago (clock skew) for a year.
  Require(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24 * 3600) != nullptr, "notBefore");
  Require(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 24 * 3600) != nullptr, "notAfter");

  X509_NAME* name = X509_get_subject_name(cert.get());
  Require(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>("syncer tests"), -1, -1,
                                     0) == 1,
          "subject O");
  Require(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                                     0) == 1,
          "subject CN");
  X509* signer = issuer != nullptr ? issuer : cert.get();
  Require(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1, "issuer name");
  Require(X509_set_pubkey(cert.get(), key) == 1, "X509_set_pubkey");

  if (issuer == nullptr) {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    AddExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  }
  Require(X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0, "X509_sign");
  return cert;
}

void WriteCertificate(const std::string& path, X509* cert) {
  File file(fopen(path.c_str(), "wb"));
  Require(file != nullptr, "opening a certificate file");
  Require(PEM_write_X509(file.get(), cert) == 1, "PEM_write_X509");
}

void WriteKey(const std::string& path, EVP_PKEY* key) {
  File file(fopen(path.c_str(), "wb"));
  Require(file != nullptr, "opening a key file");
  Require(PEM_write_PrivateKey(file.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "PEM_write_PrivateKey");
}

// The shared set's files, kept where a signal handler may read them.
constexpr size_t kPathSize = 4096;
char shared_files[4][kPathSize];
char shared_dir[kPathSize];
// The process that made them: a child forked from it (a death test's) dies
// without taking its parent's files along.
pid_t shared_owner = 0;

// The signals a process of a test may die of without running its exit
// handlers: a failed check (abort), a death test's crash.
constexpr int kFatalSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};
struct sigaction earlier_actions[sizeof(kFatalSignals) / sizeof(kFatalSignals[0])];

void RemoveSharedFiles() {
  for (const char* file : shared_files) unlink(file);
  rmdir(shared_dir);
}

// Removes the shared files, then hands the signal on as before: to the
// earlier handler (a sanitizer's), or to the default action once this
// handler returns.
void RemoveOnFatalSignal(int signal, siginfo_t* info, void* context) {
  if (getpid() == shared_owner) RemoveSharedFiles();
  for (size_t i = 0; i < sizeof(kFatalSignals) / sizeof(kFatalSignals[0]); ++i) {
    if (kFatalSignals[i] != signal) continue;
    const struct sigaction& earlier = earlier_actions[i];
    sigaction(signal, &earlier, nullptr);
    if ((earlier.sa_flags & SA_SIGINFO) != 0 && earlier.sa_sigaction != nullptr) {
      earlier.sa_sigaction(signal, info, context);
    } else if (earlier.sa_handler != SIG_DFL && earlier.sa_handler != SIG_IGN) {
      earlier.sa_handler(signal);
    } else {
      raise(signal);
    }
    return;
  }
}

void CopyPath(const std::string& path, char* to) {
  strncpy(to, path.c_str(), kPathSize - 1);
  to[kPathSize - 1] = '\0';
}

}  // namespace

TestCertificate::TestCertificate() {
  // The folders of processes killed before they removed theirs go first:
  // they hold a server key.
  RemoveAbandonedTempFolders(kCertificateFolderPrefix);
  dir_ = MakeOwnedTempFolder(kCertificateFolderPrefix);
  Require(!dir_.empty(), "mkdtemp");
  ca_file_ = dir_ + "/ca.pem";
  cert_file_ = dir_ + "/server.pem";
  key_file_ = dir_ + "/server.key";

  Key ca_key = NewKey();
  Cert ca = NewCertificate(ca_key.get(), "syncer test authority", nullptr, ca_key.get());
  Key server_key = NewKey();
  Cert server = NewCertificate(server_key.get(), "127.0.0.1", ca.get(), ca_key.get());

  WriteCertificate(ca_file_, ca.get());
  WriteCertificate(cert_file_, server.get());
  WriteKey(key_file_, server_key.get());
}

TestCertificate::~TestCertificate() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
  ReleaseTempFolder(dir_);
}

// static
const TestCertificate& TestCertificate::Shared() {
  static const TestCertificate* const shared = new TestCertificate();
  // Removes the files at exit; the object itself stays valid for threads
  // that still run then.
  static const bool registered = [] {
    atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(shared->dir(), ignored);
    });
    // A process that dies of a signal runs no exit handlers: a death test's
    // child would leave the folder, the server's key in it.
    CopyPath(shared->ca_file(), shared_files[0]);
    CopyPath(shared->cert_file(), shared_files[1]);
    CopyPath(shared->key_file(), shared_files[2]);
    CopyPath(shared->dir() + "/" + kOwnerLockFile, shared_files[3]);
    CopyPath(shared->dir(), shared_dir);
    shared_owner = getpid();
    struct sigaction action = {};
    action.sa_sigaction = RemoveOnFatalSignal;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < sizeof(kFatalSignals) / sizeof(kFatalSignals[0]); ++i) {
      sigaction(kFatalSignals[i], &action, &earlier_actions[i]);
    }
    return true;
  }();
  (void)registered;
  return *shared;
}

}  // namespace testing
}  // namespace syncer
