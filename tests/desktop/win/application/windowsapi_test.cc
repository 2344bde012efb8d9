#include "desktop/win/application/windowsapi.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "syncer/app/net/api_windows_http.h"
#include "syncer/app/runtime/delegate.h"
#include "syncer/core/base/log.h"
#include "tests/testing/account_generator.h"
#include "tests/testing/fake_service.h"
#include "tests/testing/test_certificate.h"
#include "tests/testing/test_device_version.h"

namespace syncer {
namespace {

using syncer::testing::FakeService;
using syncer::testing::RecordedRequest;
using syncer::testing::Reply;

constexpr char kToken[] = "secret-token";
constexpr char kUserAgent[] = "syncer-tests/1.0";
constexpr char kUserId[] = "user-1";

// Generous: only a hang (a broken cancellation) should ever reach it.
constexpr auto kPatience = std::chrono::seconds(60);

// Records the sign-out requests.
class RecordingDelegate : public Delegate {
 public:
  void ApplyChanges(Changes* changes) override {}
  void ClientShouldSignOut(proto::api::SignOutReason_Code reason,
                           const std::string& user_id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    sign_outs_.emplace_back(reason, user_id);
  }

  std::vector<std::pair<proto::api::SignOutReason_Code, std::string>> sign_outs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sign_outs_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<proto::api::SignOutReason_Code, std::string>> sign_outs_;
};

// Whether one of the log's recent messages contains `text`.
// How many log lines so far contain `text`.
size_t CountLogged(const std::string& text) {
  google::protobuf::RepeatedPtrField<LogMessage> messages;
  Log::instance()->GetRecentMessages(&messages, 0);
  size_t count = 0;
  for (const LogMessage& message : messages) {
    if (message.message().find(text) != std::string::npos) ++count;
  }
  return count;
}

bool Logged(const std::string& text) { return CountLogged(text) > 0; }

std::string Inflate(const std::string& gzip) {
  z_stream stream = {};
  EXPECT_EQ(inflateInit2(&stream, 16 + 15), Z_OK);  // gzip only
  std::string out(1 << 20, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gzip.data()));
  stream.avail_in = static_cast<uInt>(gzip.size());
  stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return out;
}

// The names of a request's headers, lower-cased.
std::set<std::string> HeaderNames(const RecordedRequest& request) {
  std::set<std::string> names;
  for (const auto& header : request.headers) {
    std::string name = header.first;
    for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    names.insert(name);
  }
  return names;
}

// A payload of `count` documents with realistic-looking titles.
Payload MakePayload(int count) {
  Payload payload;
  for (int i = 0; i < count; ++i) {
    Document* document = payload.add_documents();
    document->set_id("document-" + std::to_string(i));
    document->set_title("Quarterly planning notes, part " + std::to_string(i));
  }
  return payload;
}

class WindowsAPITest : public ::testing::Test {
 protected:
  WindowsAPITest()
      : api_(&delegate_, service_.api_base_url(), kToken, service_.cdn_base_url(), kUserAgent,
             kUserId) {}

  // One API call of a raw body; the answer is parsed as a SyncerResponse.
  bool Call(const std::string& endpoint, const std::string& body, bool compress,
            int* status = nullptr) {
    proto::api::SyncerResponse response;
    return api_.Execute(endpoint, body, &response, compress, status);
  }

  // Runs `call` on a thread of its own.
  std::future<bool> Start(std::function<bool()> call) {
    return std::async(std::launch::async, std::move(call));
  }

  FakeService service_;
  RecordingDelegate delegate_;
  WindowsAPI api_;
};

TEST_F(WindowsAPITest, HeaderBlocks) {
  EXPECT_EQ(api_.api_headers(), "Authorization: Bearer secret-token\r\nAccept-Encoding: gzip\r\n");
  EXPECT_EQ(api_.api_gzip_headers(),
            "Authorization: Bearer secret-token\r\nAccept-Encoding: gzip\r\n"
            "Content-Encoding: gzip\r\n");
  EXPECT_EQ(api_.cdn_headers(), "Accept-Encoding: gzip\r\n");
}

// What goes on the wire: the address, the exact header set, and a gzip body
// only when compression is asked for and the body is over 1024 bytes.
TEST_F(WindowsAPITest, RequestOnTheWire) {
  struct Case {
    size_t size;
    bool compress;
    bool gzipped;
  } cases[] = {
      {0, true, false},   {100, true, false}, {1024, true, false},
      {1025, true, true}, {5000, true, true}, {5000, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size) + (c.compress ? " compress" : ""));
    service_.ClearRequests();
    std::string body(c.size, 'b');
    ASSERT_TRUE(Call("checksum", body, c.compress));
    ASSERT_EQ(service_.RequestCount(), 1u);
    RecordedRequest sent = service_.Requests()[0];
    EXPECT_EQ(sent.method, "PUT");
    EXPECT_EQ(sent.path, "/2/checksum");
    EXPECT_EQ(sent.Header("Authorization"), "Bearer secret-token");
    EXPECT_EQ(sent.Header("Accept-Encoding"), "gzip");
    EXPECT_EQ(sent.Header("User-Agent"), kUserAgent);
    EXPECT_EQ(sent.body, body);  // inflated by the service when gzipped
    std::set<std::string> expected = {"host",          "user-agent",      "accept",
                                      "authorization", "accept-encoding", "content-length"};
    if (c.gzipped) {
      expected.insert("content-encoding");
      EXPECT_EQ(sent.Header("Content-Encoding"), "gzip");
      EXPECT_LT(std::stoul(sent.Header("Content-Length")), c.size);
    } else {
      EXPECT_EQ(sent.Header("Content-Length"), std::to_string(c.size));
    }
    EXPECT_EQ(HeaderNames(sent), expected);
  }
}

TEST(GzipCompressTest, ProducesGzipThatInflatesBack) {
  std::string data;
  for (int i = 0; i < 3000; ++i) data += "line " + std::to_string(i * 7919 % 1000) + "\n";
  for (const std::string& input : {std::string(), std::string("x"), data}) {
    std::string compressed;
    ASSERT_TRUE(GzipCompress(input, &compressed));
    ASSERT_GE(compressed.size(), 18u);
    EXPECT_EQ(static_cast<unsigned char>(compressed[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>(compressed[1]), 0x8b);
    EXPECT_EQ(Inflate(compressed), input);
  }
}

// An endpoint method end to end: the stamped request arrives compressed as
// the save asked, and the answer comes back parsed with its status.
TEST_F(WindowsAPITest, SavePayloadsRoundTrip) {
  proto::api::SyncerResponse answer;
  *answer.mutable_payloads() = MakePayload(3);
  service_.AnswerWith("save-payloads", answer);

  proto::api::SavePayloadsRequest request;
  request.set_compress_request(true);
  *request.mutable_payloads() = MakePayload(200);
  proto::api::SyncerResponse response;
  int status = 0;
  ASSERT_TRUE(api_.SavePayloads(request, &response, &status));
  EXPECT_EQ(status, 200);
  EXPECT_EQ(response.SerializeAsString(), answer.SerializeAsString());

  ASSERT_EQ(service_.RequestCount(), 1u);
  RecordedRequest sent = service_.Requests()[0];
  EXPECT_EQ(sent.path, "/2/save-payloads");
  EXPECT_EQ(sent.Header("Content-Encoding"), "gzip");
  proto::api::SavePayloadsRequest received;
  ASSERT_TRUE(received.ParseFromString(sent.body));
  EXPECT_EQ(received.payloads().documents_size(), 200);
  EXPECT_EQ(received.device_version().version(), syncer::testing::kTestVersion);
  EXPECT_EQ(received.device_version().build_autoincrement(), syncer::testing::kTestBuild);
  EXPECT_EQ(received.device_version().device_type(), proto::http::Device_Type_WINDOWS);
  EXPECT_FALSE(received.device_version().has_device_hardware());
  EXPECT_FALSE(request.has_device_version());
}

TEST_F(WindowsAPITest, FillDeviceVersionUsesTheProcessDescription) {
  proto::api::DeviceVersion version;
  api_.FillDeviceVersion(&version);
  EXPECT_EQ(version.version(), syncer::testing::kTestVersion);
  EXPECT_EQ(version.system_version(), syncer::testing::kTestSystemVersion);
  EXPECT_TRUE(version.has_utc_offset());
  EXPECT_FALSE(version.locale().empty());
}

// Failed answers: the status reaches the caller, and a token text in the
// body asks for a sign-out with its reason, whatever the status.
TEST_F(WindowsAPITest, SignOutReasons) {
  struct Case {
    const char* name;
    Reply reply;
    bool signs_out;
    proto::api::SignOutReason_Code reason;
  };
  Reply server_error;
  server_error.status = 500;
  server_error.body = "internal error";
  Reply expiration_only;
  expiration_only.status = 403;
  expiration_only.body = "(simple expiration)";
  Reply token_text_in_500;
  token_text_in_500.status = 500;
  token_text_in_500.body = "backend: OAuth token is invalid or expired";
  Case cases[] = {
      {"expired", Reply::TokenError(true), true, proto::api::SignOutReason_Code_EXPIRED_TOKEN},
      {"invalid", Reply::TokenError(false), true, proto::api::SignOutReason_Code_INVALID_TOKEN},
      {"token text in a 500", token_text_in_500, true,
       proto::api::SignOutReason_Code_INVALID_TOKEN},
      {"server error", server_error, false, proto::api::SignOutReason_Code_VALID_TOKEN},
      {"expiration text alone", expiration_only, false, proto::api::SignOutReason_Code_VALID_TOKEN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t before = delegate_.sign_outs().size();
    service_.QueueReply("/2/save-payloads", c.reply);
    proto::api::SavePayloadsRequest request;
    proto::api::SyncerResponse response;
    int status = 0;
    EXPECT_FALSE(api_.SavePayloads(request, &response, &status));
    EXPECT_EQ(status, c.reply.status);
    auto sign_outs = delegate_.sign_outs();
    ASSERT_EQ(sign_outs.size(), before + (c.signs_out ? 1 : 0));
    if (c.signs_out) {
      EXPECT_EQ(sign_outs.back().first, c.reason);
      EXPECT_EQ(sign_outs.back().second, kUserId);
    }
  }
  // A sign-out does not stop the client.
  EXPECT_TRUE(Call("partial", "", false));
}

TEST_F(WindowsAPITest, AnswersThatDoNotParse) {
  Reply garbage;
  garbage.body = "\xff\xff\xff\xff";
  service_.QueueReply("/2/partial", garbage);
  EXPECT_FALSE(Call("partial", "", false));
  EXPECT_TRUE(Logged("Parsing response failed: 4"));
  EXPECT_TRUE(delegate_.sign_outs().empty());
}

// Answers arrive gzip-encoded; damaged ones fail instead of handing on a
// partial message.
TEST_F(WindowsAPITest, GzipAnswers) {
  proto::api::SyncerResponse answer;
  *answer.mutable_payloads() = MakePayload(50);
  Reply good = Reply::Message(answer);
  good.gzip = true;
  service_.QueueReply("/2/partial", good);
  proto::api::SyncerResponse response;
  ASSERT_TRUE(api_.Execute("partial", "", &response, false, nullptr));
  EXPECT_EQ(response.SerializeAsString(), answer.SerializeAsString());

  for (Reply::Damage damage : {Reply::Damage::kTruncatedGzip, Reply::Damage::kCorruptGzip,
                               Reply::Damage::kTruncatedBody}) {
    SCOPED_TRACE(static_cast<int>(damage));
    Reply damaged = good;
    damaged.damage = damage;
    service_.QueueReply("/2/partial", damaged);
    proto::api::SyncerResponse partial;
    EXPECT_FALSE(api_.Execute("partial", "", &partial, false, nullptr));
  }
  EXPECT_TRUE(delegate_.sign_outs().empty());
}

// The fake service's scripts: queued answers first, then the path's
// handler, then its fixed answer, then the default.
TEST_F(WindowsAPITest, ScriptedAnswersTakeTurns) {
  auto status_of_call = [this] {
    int status = 0;
    Call("debug-root", "", false, &status);
    return status;
  };
  const std::string path = FakeService::EndpointPath("debug-root");
  Reply fixed;
  fixed.status = 500;
  service_.SetReply(path, fixed);
  EXPECT_EQ(status_of_call(), 500);
  service_.SetHandler(path, [](const RecordedRequest& request) {
    Reply reply;
    reply.status = request.method == "PUT" ? 409 : 400;
    return reply;
  });
  EXPECT_EQ(status_of_call(), 409);
  Reply queued;
  queued.status = 404;
  service_.QueueReply(path, queued);
  service_.QueueReply(path, queued);
  EXPECT_EQ(status_of_call(), 404);
  EXPECT_EQ(status_of_call(), 404);
  EXPECT_EQ(status_of_call(), 409);
  service_.ClearReplies();
  EXPECT_EQ(status_of_call(), 200);
  EXPECT_EQ(service_.RequestCount(), 6u);
}

// A stop cancels a hanging call at once and refuses later calls without
// sending them; a resume lets calls out again.
TEST_F(WindowsAPITest, StopAndResumeAccepting) {
  Reply hang;
  hang.hang = true;
  service_.QueueReply("/2/partial", hang);
  std::future<bool> hanging = Start([this] { return Call("partial", "", false); });
  ASSERT_TRUE(service_.WaitForHanging(1));

  api_.StopAcceptingRequests();
  ASSERT_EQ(hanging.wait_for(kPatience), std::future_status::ready);
  EXPECT_FALSE(hanging.get());
  EXPECT_EQ(service_.HangingCount(), 1u);  // the server side still waits

  int status = -1;
  EXPECT_FALSE(Call("partial", "", false, &status));
  EXPECT_EQ(status, -1);
  Payload payload;
  EXPECT_FALSE(api_.DownloadBulkPayload(service_.bulk_url("any"), &payload));
  EXPECT_FALSE(api_.CdnDownloadHashToPath("any", "/nonexistent/any"));
  EXPECT_EQ(service_.RequestCount(), 1u);

  api_.ResumeAcceptingRequests();
  EXPECT_TRUE(Call("partial", "", false, &status));
  EXPECT_EQ(status, 200);
  EXPECT_EQ(service_.RequestCount(), 2u);
}

// The copy has its own accepting flag and request set.
TEST_F(WindowsAPITest, StoppingOneClientLeavesTheCopy) {
  std::unique_ptr<API> copy(api_.Copy());
  Reply hang;
  hang.hang = true;
  service_.QueueReply("/2/save-payloads", hang);
  std::future<bool> saving = Start([&copy] {
    proto::api::SavePayloadsRequest request;
    proto::api::SyncerResponse response;
    int status = 0;
    return copy->SavePayloads(request, &response, &status) && status == 200;
  });
  ASSERT_TRUE(service_.WaitForHanging(1));
  ASSERT_EQ(service_.Requests()[0].Header("Authorization"), "Bearer secret-token");

  api_.StopAcceptingRequests();
  EXPECT_FALSE(Call("partial", "", false));
  EXPECT_EQ(saving.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  service_.ReleaseHangs();
  ASSERT_EQ(saving.wait_for(kPatience), std::future_status::ready);
  EXPECT_TRUE(saving.get());

  // And the other way round.
  api_.ResumeAcceptingRequests();
  copy->StopAcceptingRequests();
  EXPECT_TRUE(Call("partial", "", false));
}

// Many threads at once, one of them stopping the client meanwhile: every
// call returns and the client ends up empty.
TEST_F(WindowsAPITest, ConcurrentCallsAndStop) {
  Reply slow;
  slow.delay_seconds = 0.2;
  service_.SetReply("/2/update", slow);
  std::vector<std::future<bool>> calls;
  for (int i = 0; i < 8; ++i) calls.push_back(Start([this] { return Call("update", "", false); }));
  ASSERT_TRUE(service_.WaitForRequests(1));
  api_.StopAcceptingRequests();
  for (std::future<bool>& call : calls) {
    ASSERT_EQ(call.wait_for(kPatience), std::future_status::ready);
    call.get();  // either outcome, depending on the moment of the stop
  }
  EXPECT_FALSE(Call("update", "", false));
}

class BulkDownloadTest : public WindowsAPITest {
 protected:
  BulkDownloadTest() { service_.AddBulkPayload("p1", MakePayload(5)); }

  // Downloads `url` and returns the request the service got for it.
  RecordedRequest Download(const FakeService& service, const std::string& url, bool expect_ok) {
    size_t before = service.RequestCount();
    Payload payload;
    EXPECT_EQ(api_.DownloadBulkPayload(url, &payload), expect_ok);
    if (expect_ok) {
      EXPECT_EQ(payload.SerializeAsString(), MakePayload(5).SerializeAsString());
    }
    EXPECT_EQ(service.RequestCount(), before + 1);
    return service.Requests().back();
  }
};

// The token goes with a bulk download only over HTTPS to the API's own
// host; the address is used as given when it has a scheme, else HTTPS.
TEST_F(BulkDownloadTest, TokenOnlyToTheApiHostOverHttps) {
  FakeService::Options plain_options;
  plain_options.https = false;
  FakeService plain(plain_options);
  plain.AddBulkPayload("p1", MakePayload(5));
  const std::string host_port = "127.0.0.1:" + std::to_string(service_.port());

  struct Case {
    const char* name;
    const FakeService* service;
    std::string url;
    bool token;
  } cases[] = {
      {"api host", &service_, service_.bulk_url("p1"), true},
      {"api host, upper-case scheme", &service_, "HTTPS://" + host_port + "/bulk/p1", true},
      {"api host without scheme", &service_, host_port + "/bulk/p1", true},
      {"other host", &service_, service_.bulk_url("p1", "localhost"), false},
      {"plain http, same host name", &plain, plain.bulk_url("p1"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordedRequest sent = Download(*c.service, c.url, true);
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.path, "/bulk/p1");
    EXPECT_EQ(sent.HasHeader("Authorization"), c.token);
    EXPECT_EQ(sent.Header("Accept-Encoding"), "gzip");
    EXPECT_FALSE(sent.HasHeader("Content-Encoding"));
  }
}

// A bulk address may carry credentials in its query: they reach the server
// but no log line.
TEST_F(BulkDownloadTest, QueryReachesTheServerButNotTheLog) {
  std::string url = service_.bulk_url("p1", "localhost") + "?signature=bulk-secret-4711";
  RecordedRequest sent = Download(service_, url, true);
  EXPECT_EQ(sent.query, "signature=bulk-secret-4711");
  EXPECT_TRUE(Logged("GET " + service_.bulk_url("p1", "localhost")));
  EXPECT_FALSE(Logged("bulk-secret-4711"));
}

TEST_F(BulkDownloadTest, AddressWithoutSchemeThatMentionsHttp) {
  service_.AddBulkPayload("http-p1", MakePayload(5));
  RecordedRequest sent =
      Download(service_, "127.0.0.1:" + std::to_string(service_.port()) + "/bulk/http-p1", true);
  EXPECT_EQ(sent.path, "/bulk/http-p1");
  EXPECT_TRUE(sent.HasHeader("Authorization"));
}

// Only the API host's failures can sign the user out.
TEST_F(BulkDownloadTest, OnlyApiHostFailuresSignOut) {
  service_.SetReply("/bulk/p1", Reply::TokenError(true));
  Download(service_, service_.bulk_url("p1", "localhost"), false);
  EXPECT_TRUE(delegate_.sign_outs().empty());
  Download(service_, service_.bulk_url("p1"), false);
  ASSERT_EQ(delegate_.sign_outs().size(), 1u);
  EXPECT_EQ(delegate_.sign_outs()[0].first, proto::api::SignOutReason_Code_EXPIRED_TOKEN);
}

TEST_F(BulkDownloadTest, MissingOrDamagedPayloads) {
  Download(service_, service_.bulk_url("absent"), false);
  for (Reply::Damage damage : {Reply::Damage::kCorruptGzip, Reply::Damage::kTruncatedBody}) {
    SCOPED_TRACE(static_cast<int>(damage));
    Reply damaged;
    damaged.body = MakePayload(5).SerializeAsString();
    damaged.gzip = true;
    damaged.damage = damage;
    service_.SetReply("/bulk/p1", damaged);
    Download(service_, service_.bulk_url("p1"), false);
  }
  EXPECT_TRUE(delegate_.sign_outs().empty());
}

// A gzip answer whose stream stops early, right after the second document:
// the bytes that do arrive are a payload of their own, three documents
// short, so only the HTTP request can tell.
TEST_F(BulkDownloadTest, TruncatedGzipAtADocumentBoundary) {
  Reply truncated;
  truncated.body = MakePayload(5).SerializeAsString();
  truncated.gzip = true;
  truncated.damage = Reply::Damage::kTruncatedGzip;
  truncated.cut_at = MakePayload(2).ByteSizeLong();
  service_.SetReply("/bulk/p1", truncated);
  Download(service_, service_.bulk_url("p1"), false);
  EXPECT_TRUE(Logged("gzip answer ended early"));
  EXPECT_TRUE(delegate_.sign_outs().empty());
}

class CdnDownloadTest : public WindowsAPITest {
 protected:
  CdnDownloadTest() {
    char pattern[] = "/tmp/syncer-cdn-XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  ~CdnDownloadTest() override { std::filesystem::remove_all(dir_); }

  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::string dir_;
};

TEST_F(CdnDownloadTest, WritesTheFileWithoutToken) {
  std::string data("\x00\x01 element resource \xff", 21);
  service_.AddCdnFile("abc123", data);
  std::string path = dir_ + "/config.abc123";
  ASSERT_TRUE(api_.CdnDownloadHashToPath("abc123", path));
  EXPECT_EQ(Read(path), data);
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

  RecordedRequest sent = service_.Requests().back();
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.path, "/cdn/abc123");
  EXPECT_FALSE(sent.HasHeader("Authorization"));
  EXPECT_EQ(sent.Header("Accept-Encoding"), "gzip");
}

TEST_F(CdnDownloadTest, NeverReplacesAnExistingFile) {
  service_.AddCdnFile("abc123", "new content");
  std::string path = dir_ + "/config.abc123";
  { std::ofstream(path) << "old content"; }
  EXPECT_FALSE(api_.CdnDownloadHashToPath("abc123", path));
  EXPECT_EQ(Read(path), "old content");
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  EXPECT_TRUE(Logged("Couldn't rename '" + path + ".tmp' to '" + path + "'."));
}

TEST_F(CdnDownloadTest, Failures) {
  // Not on the content network, or refused with a token text: no file and
  // no sign-out.
  std::string path = dir_ + "/config.missing";
  EXPECT_FALSE(api_.CdnDownloadHashToPath("missing", path));
  service_.SetReply("/cdn/expired", Reply::TokenError(true));
  EXPECT_FALSE(api_.CdnDownloadHashToPath("expired", path));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  EXPECT_TRUE(delegate_.sign_outs().empty());

  // A folder that does not exist: the temporary file cannot be opened.
  service_.AddCdnFile("abc123", "content");
  std::string unreachable = dir_ + "/no-such-folder/config.abc123";
  EXPECT_FALSE(api_.CdnDownloadHashToPath("abc123", unreachable));
  EXPECT_TRUE(Logged("Failed to open file: " + unreachable + ".tmp"));
}

// Each kind of request under limits small enough for a test: answers of
// 64 KiB for API calls, 256 KiB for bulk payloads and 16 KiB for content
// files, and a deadline of a second.
class LimitsTest : public CdnDownloadTest {
 protected:
  static constexpr size_t kApiBytes = 64 << 10;
  static constexpr size_t kBulkBytes = 256 << 10;
  static constexpr size_t kContentBytes = 16 << 10;
  static constexpr auto kDeadline = std::chrono::seconds(1);

  LimitsTest() {
    WindowsAPI::RequestLimits limits = WindowsAPI::DefaultLimits();
    limits.api_call.max_answer_bytes = kApiBytes;
    limits.bulk_payload.max_answer_bytes = kBulkBytes;
    limits.content_file.max_answer_bytes = kContentBytes;
    for (HttpRequest::Limits* kind :
         {&limits.api_call, &limits.bulk_payload, &limits.content_file}) {
      kind->deadline = kDeadline;
    }
    api_.SetLimitsForTesting(limits);
  }

  // A payload whose binary form is at least `size` bytes and does not
  // shrink much under gzip.
  static Payload PayloadOfSize(size_t size) {
    Payload payload;
    std::string text;
    for (uint32_t state = 1; text.size() < size;) {
      state = state * 1103515245 + 12345;
      text.push_back(static_cast<char>('a' + state % 26));
    }
    Document* document = payload.add_documents();
    document->set_id("document-large");
    document->set_title(text);
    return payload;
  }
};

TEST(WindowsAPILimitsTest, DefaultsAndCopies) {
  const WindowsAPI::RequestLimits limits = WindowsAPI::DefaultLimits();
  // Bulk payloads are the largest answers; every deadline lies beyond the
  // minute without a byte moving after which any request fails anyway.
  EXPECT_GT(limits.bulk_payload.max_answer_bytes, limits.api_call.max_answer_bytes);
  for (const HttpRequest::Limits& kind :
       {limits.api_call, limits.bulk_payload, limits.content_file}) {
    EXPECT_GT(kind.deadline, std::chrono::minutes(1));
    EXPECT_GT(kind.bytes_per_extra_second, 0u);
  }
  // A copy (the save path's client) keeps the limits of its original.
  RecordingDelegate delegate;
  WindowsAPI api(&delegate, "https://api.example", kToken, "https://cdn.example", kUserAgent,
                 kUserId);
  WindowsAPI::RequestLimits small = limits;
  small.api_call.max_answer_bytes = 1;
  api.SetLimitsForTesting(small);
  std::unique_ptr<API> copy(api.Copy());
  EXPECT_EQ(static_cast<WindowsAPI*>(copy.get())->limits().api_call.max_answer_bytes, 1u);
}

// Too large an answer fails the call of its kind, plain or inflated from a
// small gzip body, with the transport's line and no sign-out; the same
// answer passes where its kind allows it, and the client goes on.
TEST_F(LimitsTest, AnswersBeyondTheirKindsLimitFail) {
  const std::string path = dir_ + "/resource";
  proto::api::SyncerResponse large_answer;
  *large_answer.mutable_payloads() = PayloadOfSize(kApiBytes);
  const Payload large_payload = PayloadOfSize(kBulkBytes);
  const Payload medium_payload = PayloadOfSize(kApiBytes);
  service_.AddBulkPayload("large", large_payload);
  service_.AddBulkPayload("medium", medium_payload);
  service_.AddCdnFile("large", std::string(kContentBytes + 1, 'r'));
  service_.AddCdnFile("small", std::string(kContentBytes, 'r'));

  struct Case {
    const char* name;
    std::function<bool()> call;
    size_t limit;  // 0: the call succeeds
  } cases[] = {
      {"API answer, plain",
       [&] {
         service_.QueueReply("/2/partial", Reply::Message(large_answer));
         return Call("partial", "", false);
       },
       kApiBytes},
      {"API answer, gzip",
       [&] {
         Reply gzipped = Reply::Message(large_answer);
         gzipped.gzip = true;
         service_.QueueReply("/2/partial", gzipped);
         return Call("partial", "", false);
       },
       kApiBytes},
      {"bulk payload",
       [&] {
         Payload payload;
         return api_.DownloadBulkPayload(service_.bulk_url("large"), &payload);
       },
       kBulkBytes},
      {"bulk payload above the API limit",
       [&] {
         Payload payload;
         return api_.DownloadBulkPayload(service_.bulk_url("medium"), &payload) &&
                payload.SerializeAsString() == medium_payload.SerializeAsString();
       },
       0},
      {"content file", [&] { return api_.CdnDownloadHashToPath("large", path); }, kContentBytes},
      {"content file at the limit",
       [&] { return api_.CdnDownloadHashToPath("small", path + ".small"); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = " failed: answer larger than its limit of ";
    const std::string exact = line + std::to_string(c.limit) + " bytes";
    const size_t before = CountLogged(line);
    const size_t exact_before = CountLogged(exact);
    EXPECT_EQ(c.call(), c.limit == 0);
    EXPECT_EQ(before + (c.limit != 0 ? 1 : 0), CountLogged(line));
    if (c.limit != 0) {
      EXPECT_EQ(exact_before + 1, CountLogged(exact));
    }
    EXPECT_TRUE(Call("partial", "", false)) << "the next call";
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  EXPECT_TRUE(delegate_.sign_outs().empty());
}

// A server that sends a byte every 100 ms never trips the minute without a
// byte moving; the deadline ends each kind of call.
TEST_F(LimitsTest, DribblingAnswersFailAtTheDeadline) {
  Reply dribble = Reply::Message(MakePayload(50));
  dribble.dribble_seconds = 0.1;
  service_.SetReply("/2/partial", dribble);
  service_.SetReply("/bulk/p1", dribble);
  service_.SetReply("/cdn/c1", dribble);
  const std::string path = dir_ + "/dribbled";
  const std::pair<const char*, std::function<bool()>> cases[] = {
      {"API call", [&] { return Call("partial", "", false); }},
      {"bulk payload",
       [&] {
         Payload payload;
         return api_.DownloadBulkPayload(service_.bulk_url("p1"), &payload);
       }},
      {"content file", [&] { return api_.CdnDownloadHashToPath("c1", path); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    const size_t before = CountLogged(" failed: no answer within ");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(c.second());
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, kDeadline);
    EXPECT_LT(took, kDeadline + std::chrono::seconds(5));
    EXPECT_EQ(before + 1, CountLogged(" failed: no answer within "));
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  service_.ClearReplies();
  EXPECT_TRUE(Call("partial", "", false)) << "the next call";
}

// HTTPS is checked against the trusted authority: a server whose
// certificate another authority signed is refused before any request.
TEST_F(WindowsAPITest, RefusesAServerOfAnotherAuthority) {
  syncer::testing::TestCertificate other;
  FakeService::Options options;
  options.certificate = &other;
  options.trust_certificate = false;
  FakeService impostor(options);
  WindowsAPI api(&delegate_, impostor.api_base_url(), kToken, impostor.cdn_base_url(), kUserAgent,
                 kUserId);
  int status = -1;
  proto::api::SyncerResponse response;
  EXPECT_FALSE(api.Execute("partial", "", &response, false, &status));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(impostor.RequestCount(), 0u);

  // The trusted service still answers.
  EXPECT_TRUE(Call("partial", "", false));
}

// A seeded service answers the initial sync with the whole account and
// serves the element resources its manifests name.
TEST_F(CdnDownloadTest, SeededAccount) {
  Payload account;
  testing::AccountGenerator generator(24);
  generator.Fill(testing::AccountSize::Small(), &account);
  ASSERT_GT(account.parcels_size(), 0);
  service_.Seed(account);

  proto::api::PartialRequest request;
  proto::api::SyncerResponse response;
  ASSERT_TRUE(api_.ZeroPartial(request, &response));
  EXPECT_EQ(response.payloads().SerializeAsString(), account.SerializeAsString());
  Payload bulk;
  ASSERT_TRUE(api_.DownloadBulkPayload(service_.bulk_url("account"), &bulk));
  EXPECT_EQ(bulk.SerializeAsString(), account.SerializeAsString());

  ElementResourceManifest manifest;
  ASSERT_TRUE(manifest.ParsePartialFromString(account.parcels(0).data()));
  ASSERT_GT(manifest.js_files_size(), 0);
  const proto::elements::StaticResource& resource = manifest.js_files(0);
  std::string path = dir_ + "/" + resource.hash();
  ASSERT_TRUE(api_.CdnDownloadHashToPath(resource.hash(), path));
  EXPECT_EQ(Read(path), FakeService::SeedResourceContent(resource.hash(), resource.size()));
  EXPECT_EQ(Read(path).size(), static_cast<size_t>(resource.size()));
}

}  // namespace
}  // namespace syncer
