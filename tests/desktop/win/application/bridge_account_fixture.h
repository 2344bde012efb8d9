// A generated account synced into a real store in a temporary folder,
// behind an initialized application bridge on the loopback fake service:
// the ground for the tests of what the bridges read from the replica.

#ifndef TESTS_DESKTOP_WIN_APPLICATION_BRIDGE_ACCOUNT_FIXTURE_H_
#define TESTS_DESKTOP_WIN_APPLICATION_BRIDGE_ACCOUNT_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "api.pb.h"
#include "desktop/win/application/applicationbridge.h"
#include "syncer.pb.h"
#include "tests/testing/account_generator.h"
#include "tests/testing/account_server.h"
#include "tests/testing/bridge_front_end.h"
#include "tests/testing/fake_service.h"
#include "tests/testing/test_store.h"

namespace syncer {
namespace testing {

class BridgeAccountTest : public ::testing::Test {
 protected:
  static constexpr char kSecretPath[] = "s3cr3t-link-path";
  static constexpr char kElementsHost[] = "elements.example";

  BridgeAccountTest() {
    UseThisAsMainThread();
    generator_.Fill(AccountSize::Small(), &account_);
    user_id_ = generator_.user_id();
    account_.mutable_threads(0)->set_secret_path(kSecretPath);
    server_ = std::make_unique<AccountServer>(&service_, account_);
  }
  ~BridgeAccountTest() override {
    bridge_.Dispose();
    service_.ReleaseHangs();
  }

  void SetUp() override {
    // A CDN address that already ends with "/".
    host_.set_api_base_url(service_.api_base_url());
    host_.set_cdn_base_url(service_.cdn_base_url() + "/");
    host_.set_web_base_url("https://web.example");
    host_.set_elements_base_host(kElementsHost);
    ASSERT_EQ(bridge_.Initialize(dir_.path() + "/data", user_id_, "account-token", "bridge-test",
                                 "Debian 12", 4107, host_.SerializeAsString(), "", "", "", ""),
              ApplicationBridge::OK);
    ASSERT_TRUE(bridge_.InitializeIndexes());
    ASSERT_TRUE(Apply(account_));
  }

  // Applies `payload` as a websocket frame, as the front end's network
  // thread does.
  bool Apply(const Payload& payload) {
    bool applied = false;
    OnBackgroundThread([&] { applied = bridge_.UpdateFromWebsocket(Frame(payload), false); });
    return applied;
  }
  // A websocket frame carrying `payload`.
  static std::string Frame(const Payload& payload) {
    proto::api::SyncerResponse response;
    *response.mutable_payloads() = payload;
    return response.SerializeAsString();
  }

  TempDir dir_;
  FakeService service_;
  AccountGenerator generator_{23};
  Payload account_;
  std::string user_id_;
  Host host_;
  std::unique_ptr<AccountServer> server_;
  ApplicationBridge bridge_;
};

}  // namespace testing
}  // namespace syncer

#endif  // TESTS_DESKTOP_WIN_APPLICATION_BRIDGE_ACCOUNT_FIXTURE_H_
