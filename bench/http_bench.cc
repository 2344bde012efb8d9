// HTTPS requests per second through HttpRequest, one at a time and from 12
// threads at once, against a loopback server with a certificate made for
// the run, beside plain libcurl reusing one easy handle per thread (the
// fastest a libcurl client gets) in the same run. Both check the server's
// certificate and name and send the same 1 KiB PUT for a 4 KiB answer.
//
// Kept-alive connections: both trust a one-certificate authority file.
// NewConnections: the server closes every connection after its answer, and
// both trust the system's bundle with the test authority added, so each
// request pays for a TLS handshake and whatever the client does to set up
// its certificate store.
//
// Wall time decides the ratio; the CPU column is the whole process's (both
// clients' threads and the server's), which compares the clients' own cost
// since the server does the same work for both.

#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "benchmark/benchmark.h"
#include "syncer/app/net/api_windows_http.h"
#include "syncer/core/base/log.h"
#include "tests/syncer/app/net/test_http_server.h"
#include "tests/testing/test_certificate.h"

namespace {

constexpr size_t kRequestBytes = 1024;
constexpr size_t kAnswerBytes = 4096;
constexpr char kHeaders[] = "Authorization: Bearer benchmark-token\r\nAccept-Encoding: gzip\r\n";

// Log lines go nowhere, so that the terminal's speed is not measured.
class DiscardChannel : public syncer::Log::Channel {
 public:
  void AddMessage(const syncer::LogMessage&) override {}
};

using Server = syncer_test::LoopbackServer<httplib::SSLServer>;

// The server and what both clients need, made once and kept for the run.
struct Setup {
  const syncer::testing::TestCertificate& certificate = syncer::testing::TestCertificate::Shared();
  Server server{/*keep_alive_seconds=*/5, certificate.cert_file().c_str(),
                certificate.key_file().c_str()};
  Server closing{/*keep_alive_seconds=*/5, certificate.cert_file().c_str(),
                 certificate.key_file().c_str()};
  std::string url;
  std::string closing_url;
  std::string bundle = certificate.dir() + "/bundle.pem";
  std::string body = std::string(kRequestBytes, 'q');

  Setup() {
    syncer::Log::instance()->AddChannel(std::make_shared<DiscardChannel>());
    // Enough server threads for every kept-alive connection of both clients.
    server.server().new_task_queue = [] { return new httplib::ThreadPool(64); };
    std::string answer(kAnswerBytes, 'a');
    server.server().Put("/2/call", [answer](const httplib::Request&, httplib::Response& response) {
      response.set_content(answer, "application/octet-stream");
    });
    server.Start();
    url = server.Url("/2/call");

    closing.server().set_keep_alive_max_count(1);
    closing.server().Put("/2/call", [answer](const httplib::Request&, httplib::Response& response) {
      response.set_content(answer, "application/octet-stream");
    });
    closing.Start();
    closing_url = closing.Url("/2/call");
    WriteBundle();
  }

  // The system's bundle (where libcurl looks by default) followed by the
  // test authority.
  void WriteBundle() {
    CURL* probe = curl_easy_init();
    char* system = nullptr;
    curl_easy_getinfo(probe, CURLINFO_CAINFO, &system);
    std::ifstream system_file(system != nullptr ? system : "/etc/ssl/certs/ca-certificates.crt");
    std::ifstream test_file(certificate.ca_file());
    std::ofstream out(bundle);
    out << system_file.rdbuf() << test_file.rdbuf();
    curl_easy_cleanup(probe);
  }
};

Setup& Shared() {
  static Setup* setup = new Setup;
  return *setup;
}

void Finish(benchmark::State& state, int64_t failures) {
  state.SetItemsProcessed(state.iterations());
  state.counters["failures"] = static_cast<double>(failures);
}

void RunHttpRequests(benchmark::State& state, const std::string& url, const std::string& ca_file) {
  Setup& setup = Shared();
  HttpRequest::SetCaFile(ca_file);  // the same for every thread: changes nothing after the first
  int64_t failures = 0;
  for (auto _ : state) {
    std::shared_ptr<HttpRequest> request =
        HttpRequest::Create("PUT", url, "syncer-bench/1.0", kHeaders, setup.body);
    std::string answer;
    int status = 0;
    if (!request->Execute(&answer, &status) || answer.size() != kAnswerBytes) ++failures;
  }
  Finish(state, failures);
}

struct Upload {
  const std::string* body;
  size_t offset;
};

size_t ReadUpload(char* buffer, size_t size, size_t count, void* arg) {
  Upload* upload = static_cast<Upload*>(arg);
  size_t n = std::min(size * count, upload->body->size() - upload->offset);
  memcpy(buffer, upload->body->data() + upload->offset, n);
  upload->offset += n;
  return n;
}

size_t KeepAnswer(char* data, size_t size, size_t count, void* answer) {
  static_cast<std::string*>(answer)->append(data, size * count);
  return size * count;
}

// The baseline: one easy handle per benchmark thread, kept for all its
// requests, with the same options as HttpRequest.
void RunPlainCurl(benchmark::State& state, const std::string& url, const std::string& ca_file) {
  Setup& setup = Shared();
  CURL* handle = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Authorization: Bearer benchmark-token");
  headers = curl_slist_append(headers, "Accept-Encoding: gzip");
  headers = curl_slist_append(headers, "Expect:");
  int64_t failures = 0;
  for (auto _ : state) {
    Upload upload{&setup.body, 0};
    std::string answer;
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "syncer-bench/1.0");
    curl_easy_setopt(handle, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(kRequestBytes));
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, ReadUpload);
    curl_easy_setopt(handle, CURLOPT_READDATA, &upload);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, KeepAnswer);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer);
    long status = 0;
    if (curl_easy_perform(handle) != CURLE_OK ||
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200 ||
        answer.size() != kAnswerBytes) {
      ++failures;
    }
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(handle);
  Finish(state, failures);
}

void BM_PlainCurlHandlePerThread(benchmark::State& state) {
  RunPlainCurl(state, Shared().url, Shared().certificate.ca_file());
}
void BM_HttpRequest(benchmark::State& state) {
  RunHttpRequests(state, Shared().url, Shared().certificate.ca_file());
}
void BM_PlainCurlHandlePerThread_NewConnections(benchmark::State& state) {
  RunPlainCurl(state, Shared().closing_url, Shared().bundle);
}
void BM_HttpRequest_NewConnections(benchmark::State& state) {
  RunHttpRequests(state, Shared().closing_url, Shared().bundle);
}

BENCHMARK(BM_PlainCurlHandlePerThread)
    ->Threads(1)
    ->Threads(12)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(BM_HttpRequest)->Threads(1)->Threads(12)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_PlainCurlHandlePerThread_NewConnections)
    ->Threads(1)
    ->Threads(12)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(BM_HttpRequest_NewConnections)
    ->Threads(1)
    ->Threads(12)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace
