// The front end's element-frame query: the bridge's mapping of the front
// end's parameters onto the element-frame handler of its account.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "desktop/win/application/applicationbridge.h"
#include "handlers.pb.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/app/runtime/application.h"
#include "syncer/core/database/database.h"
#include "syncer/core/store/changes.h"
#include "tests/testing/account_generator.h"
#include "tests/testing/bridge_front_end.h"
#include "tests/testing/fake_service.h"
#include "tests/testing/test_store.h"

namespace syncer {
namespace testing {
namespace {

using proto::handlers::GetElementFrame_Request;
using Params = std::map<std::string, std::string>;

// A started account holding one element configuration and its manifest.
class BridgeElementFrameTest : public ::testing::Test {
 protected:
  // Starts the account first, because the rows below go in through the database that Initialize
  // opens. They are applied directly, so no sync with the service has to run before a test asks
  // for a frame.
  BridgeElementFrameTest() {
    UseThisAsMainThread();
    AccountGenerator generator(45);
    config_id_ = generator.NewId(proto::id::ELEMENT_CONFIG);
    Host host;
    host.set_api_base_url(service_.api_base_url());
    host.set_cdn_base_url(service_.cdn_base_url());
    EXPECT_EQ(bridge_.Initialize(dir_.path(), "UsrAEAAbcde", "token", "agent", "system", 1,
                                 host.SerializeAsString(), "", "", "", ""),
              ApplicationBridge::OK);
    Payload payload;
    ElementConfig* config = payload.add_element_configs();
    config->set_id(config_id_);
    config->set_sequence(1);
    // The configuration is its own root: id and root id are the same value.
    config->set_root_id(config_id_);
    ElementResourceManifest manifest;
    manifest.set_resources_sequence(3);
    manifest.add_js_files()->set_name("main.js");
    Parcel* parcel = payload.add_parcels();
    parcel->set_type(Parcel::ELEMENT_RESOURCE_MANIFEST);
    // The parcel is keyed by the configuration's id, and its version is the manifest's resources
    // sequence written as text, 3 and "3". Keep the two in step when changing either.
    parcel->set_key(config_id_);
    parcel->set_version("3");
    parcel->set_data(manifest.SerializeAsString());
    Changes changes(Changes::SOURCE_NETWORK);
    EXPECT_TRUE(bridge_.database()->ApplySyncerResponse(
        AccountGenerator::MakeSyncerResponse(payload), &changes, Source_Type_LISTEN));
    // The payload already carries this parcel; saving it through the storage as well puts the
    // manifest in the store however the response treats its parcels.
    EXPECT_TRUE(bridge_.database()->storage()->SaveParcel(*parcel, &changes));
  }
  // Disposes in the destructor body, while the store folder and the service still exist.
  ~BridgeElementFrameTest() override { bridge_.Dispose(); }

  // A value for each key the tests use, lists written as comma-separated text. The tests erase or
  // overwrite single entries to reach the edge cases.
  Params Full() {
    return {{"element_config_id", config_id_},
            {"elements_js_url", "https://api/e.js"},
            {"elements_ancillary_js_url", "https://api/a.js"},
            {"elements_css_url", "https://api/e.css"},
            {"cdn_base_url", "cdn"},
            {"base_href", "https://base"},
            {"img_src", "a,,b"},
            {"extra_domains", "x,y"},
            {"language", "de"},
            {"dev_base_href", ""},
            {"frame_type", "view-frame"}};
  }
  // The handler request that matches Full() without image sources, extra domains, language and
  // development base address. A test adds those itself when its parameters hold them.
  GetElementFrame_Request Request() {
    GetElementFrame_Request request;
    request.set_element_config_id(config_id_);
    request.set_elements_js_url("https://api/e.js");
    request.set_elements_ancillary_js_url("https://api/a.js");
    request.set_elements_css_url("https://api/e.css");
    request.set_cdn_base_url("cdn");
    request.set_base_href("https://base");
    request.set_frame_type(GetElementFrame_Request::VIEW_FRAME);
    return request;
  }
  // Asks the handler without going through the bridge's mapping, so comparing the two results
  // checks the mapping alone. A failing handler becomes nullopt; otherwise the pair holds the HTML
  // first and the content security policy second.
  std::optional<ApplicationBridge::ElementFrame> Direct(const GetElementFrame_Request& request) {
    proto::handlers::GetElementFrame_Response response;
    Changes changes(Changes::SOURCE_LOCAL);
    if (!bridge_.application()->handlers()->GetElementFrame(request, &response, &changes)) {
      return std::nullopt;
    }
    return ApplicationBridge::ElementFrame(response.html(), response.csp());
  }

  TempDir dir_;
  FakeService service_;
  ApplicationBridge bridge_;
  std::string config_id_;
};

TEST_F(BridgeElementFrameTest, ParametersFillTheRequest) {
  GetElementFrame_Request request = Request();
  // "a,,b" has to split into three sources, with the empty one in the middle kept.
  for (const char* source : {"a", "", "b"}) request.add_img_src(source);
  request.add_extra_domains("x");
  request.add_extra_domains("y");
  request.add_language_codes("de");
  request.set_dev_base_href("");
  const auto frame = bridge_.GetElementFrame(Full());
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame, Direct(request));
  // The policy text shows the kept empty source as the two spaces between a and b. The extra
  // domains x and y also reach the image rule.
  EXPECT_NE(frame->second.find("img-src 'self' cdn x y  data: blob: a  b ;"), std::string::npos);

  // Optional and missing keys read as absent.
  Params params = Full();
  for (const char* key : {"language", "dev_base_href", "extra_domains", "img_src"}) {
    params.erase(key);
  }
  params["frame_type"] = "controller-frame";
  // Starts again from the bare request: a missing list key must add no entry, not one empty entry.
  request = Request();
  request.set_frame_type(GetElementFrame_Request::CONTROLLER_FRAME);
  EXPECT_EQ(bridge_.GetElementFrame(params), Direct(request));
  // The request gets no language code to match, so an empty language has to give the same frame as
  // a missing one.
  params["language"] = "";
  params["dev_base_href"] = "http://localhost:8080/";
  request.set_dev_base_href("http://localhost:8080/");
  EXPECT_EQ(bridge_.GetElementFrame(params), Direct(request));
}

TEST_F(BridgeElementFrameTest, UnknownFrameTypesAndFailuresGiveNothing) {
  // Frame types match by exact text: another case, a shortened name or a number is refused, as is
  // empty text.
  for (const char* type : {"", "View-Frame", "frame", "1"}) {
    Params params = Full();
    params["frame_type"] = type;
    EXPECT_FALSE(bridge_.GetElementFrame(params).has_value()) << type;
  }
  Params params = Full();
  params.erase("frame_type");
  EXPECT_FALSE(bridge_.GetElementFrame(params).has_value());
  params = Full();
  // The frame type is valid here, so the empty result comes from a configuration id that is not in
  // the store.
  params["element_config_id"] = "unknown";
  EXPECT_FALSE(bridge_.GetElementFrame(params).has_value());
}

}  // namespace
}  // namespace testing
}  // namespace syncer
