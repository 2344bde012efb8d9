/*
 * Runs the element handlers end to end through the chat fixture and compares their answers with
 * exact strings, spaces included. A typical test fills the shared configuration and manifest,
 * stores both, sends a frame request built from common defaults, and checks the html and the
 * content security policy in the response. The expected page and policy are put together by
 * helpers that mirror the templates, so a change to a template has to be made there too. Storing
 * takes copies, so lists must be filled first. Other tests cover refused requests, lookup of
 * resource files, the debug view and the sending of feedback.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "api.pb.h"
#include "rollouts.pb.h"
#include "syncer/app/runtime/application.h"
#include "syncer/app/runtime/element_resource_store.h"
#include "syncer/core/database/preferences.h"
#include "tests/syncer/app/handlers/chat_handlers_fixture.h"

namespace syncer {
namespace testing {
namespace {

using proto::handlers::GetElementFrame_Request;
using proto::handlers::GetElementFrame_Response;

// The policy of a manifest without sources for a request with no more than
// the content network address "cdn", around `frame`, `img` and `worker`.
constexpr char kDebug[] =
    "http://localhost:3000 https://elements.dev.syncer.internal:3000 "
    "https://elements.dev.syncer.internal ";

// A stored element configuration and its manifest parcel, whose lists the
// tests fill before Store.
class ElementHandlersTest : public ChatHandlersFixture {
 protected:
  // The sequence 17 is also written out in DefaultBase and in the resource path tests, as "/17/",
  // "17" and "17:main.js". Changing it here means changing those as well.
  ElementHandlersTest() : config_id_(NewId(proto::id::ELEMENT_CONFIG)) {
    manifest_.set_resources_sequence(17);
  }

  // While config_ has no id, Config() supplies the stored message, and it takes over the
  // migrations alone. Another field set on config_ would therefore not reach the database unless
  // the test also gives config_ an id.
  void Store() {
    Payload payload;
    *payload.add_element_configs() = config_.id().empty() ? Config() : config_;
    Apply(payload);
    SaveManifest(manifest_);
  }
  // Stores `config` and `manifest` under a new config id, which it returns.
  std::string StoreNew(const ElementConfig& config, const ElementResourceManifest& manifest) {
    const std::string id = NewId(proto::id::ELEMENT_CONFIG);
    Payload payload;
    ElementConfig* stored = payload.add_element_configs();
    *stored = config;
    // MergeFrom overwrites singular fields that are set in its argument and appends repeated ones.
    // Merging the server fields second thus gives the new id the last word while the migrations
    // copied from `config` stay.
    stored->MergeFrom(ServerCopy<ElementConfig>(id, id));
    Apply(payload);
    SaveParcel(ManifestParcel(manifest, id));
    return id;
  }
  // Starts from the server fields for config_id_ and adds the migrations, so the result can be
  // stored even when config_ was never touched.
  ElementConfig Config() {
    ElementConfig config = ServerCopy<ElementConfig>(config_id_, config_id_);
    config.mutable_migrations()->CopyFrom(config_.migrations());
    return config;
  }
  // Stores the manifest as the server sends it (pending), and then as
  // the pending-parcels loop keeps it once its files are there.
  void SaveManifest(const ElementResourceManifest& manifest, bool pending_only = false) {
    SaveParcel(ManifestParcel(manifest), pending_only);
  }
  // With pending_only the function stops after the payload, which leaves an already stored parcel
  // current beside the new pending one. ResourcePathsAndTheDebugView relies on this to have
  // sequences 17 and 18 at once.
  void SaveParcel(const Parcel& parcel, bool pending_only = false) {
    Payload payload;
    *payload.add_parcels() = parcel;
    Apply(payload);
    if (pending_only) return;
    Changes changes(Changes::SOURCE_NETWORK);
    // This writes straight to storage, so no resource files need to exist for the manifest to
    // become current. A failed ASSERT leaves only this function, not the calling test, which would
    // then go on without a current manifest.
    ASSERT_TRUE(database_.storage()->SaveParcel(parcel, &changes));
  }
  Parcel ManifestParcel(const ElementResourceManifest& manifest) {
    return ManifestParcel(manifest, config_id_);
  }
  // Hash and version both derive from the sequence: 17 gives the hash 17 and the version "17". The
  // key is the config id, so a later parcel for the same configuration takes the same key.
  static Parcel ManifestParcel(const ElementResourceManifest& manifest, const std::string& id) {
    Parcel parcel;
    parcel.set_type(Parcel::ELEMENT_RESOURCE_MANIFEST);
    parcel.set_key(id);
    parcel.set_hash(static_cast<uint64_t>(manifest.resources_sequence()));
    parcel.set_version(std::to_string(manifest.resources_sequence()));
    parcel.set_data(manifest.SerializeAsString());
    return parcel;
  }

  // The request leaves version number, development base, languages and the mobile flag unset, so
  // each test adds just what it is about. The base href has no trailing slash; the expected pages
  // continue it with "/-/element/resource/".
  GetElementFrame_Request View() {
    GetElementFrame_Request request;
    request.set_element_config_id(config_id_);
    request.set_frame_type(GetElementFrame_Request::VIEW_FRAME);
    request.set_cdn_base_url("cdn");
    request.set_base_href("https://base");
    request.set_elements_css_url("https://api/e.css");
    request.set_elements_js_url("https://api/e.js");
    request.set_elements_ancillary_js_url("https://api/a.js");
    return request;
  }
  // The response is reset first so that a refused call cannot leave the html or policy of an
  // earlier one behind.
  bool Frame(const GetElementFrame_Request& request, GetElementFrame_Response* response) {
    *response = GetElementFrame_Response();
    return Call(proto::handlers::GET_ELEMENT_FRAME, request, response);
  }
  // Building a frame is a pure read, so it must record no changes. The checks are non-fatal
  // because the function returns a value; after a refusal the caller compares against an empty
  // response and fails there too.
  GetElementFrame_Response FrameOk(const GetElementFrame_Request& request) {
    GetElementFrame_Response response;
    EXPECT_TRUE(Frame(request, &response));
    EXPECT_TRUE(changes_->empty());
    return response;
  }
  // The process's version token, as the first frame shows it.
  std::string Token() {
    // The token is not known beforehand, so it is read from a controller frame, which needs no
    // version number even with versioning on. From "?ver=abc' data-api" the result is "abc": the
    // search skips the four characters of "ver=" and stops at the closing quote. This depends on
    // the URLs of View() not containing "ver=" themselves.
    GetElementFrame_Request request = View();
    request.set_frame_type(GetElementFrame_Request::CONTROLLER_FRAME);
    const std::string html = FrameOk(request).html();
    const size_t at = html.find("ver=") + 4;
    return html.substr(at, html.find('\'', at) - at);
  }
  // The view page for the request of View() with these parts.
  std::string ViewPage(const std::string& base, const std::string& links,
                       const std::string& params = "") {
    // The parts go in unescaped, so a caller must pass them as they should appear in the html, for
    // example with &#39; for an apostrophe. Each call also builds a controller frame through
    // Token(), so the page is checked to carry the same token as that frame.
    const std::string token = Token();
    return "<!doctype html><html><head><meta charset='utf-8'><base href='" + base +
           "'><link rel='stylesheet' href='https://api/e.css?ver=" + token + "' data-api='1'>" +
           links +
           "</head><body class=''>"
           "<div id='kavo-element-root' data-config-params='" +
           params + "'></div><div id='kavo-container'></div></body></html>";
  }
  // This is the base when no development base is set: base href, config id and manifest sequence,
  // ending in a slash so that relative names such as "main.js" resolve below it.
  std::string DefaultBase() { return "https://base/-/element/resource/" + config_id_ + "/17/"; }
  // Each source in a list is followed by one space, and the template puts its own spaces around
  // the lists. `base` must therefore end in a space, and an empty list leaves a run of them:
  // "'self' cdn " gives "connect-src 'self' cdn  ; font-src". The development origins belong to
  // fonts, scripts and styles only. Frames and workers fall back to 'none', which a non-empty list
  // replaces.
  static std::string Policy(const std::string& base, const std::string& frame = "'none'",
                            const std::string& img = "", const std::string& worker = "'none'") {
    return "default-src 'none'; connect-src " + base + " ; font-src " + base + "  " + kDebug +
           "; frame-src " + frame + "; img-src " + base + " data: blob: " + img + "; media-src " +
           base + " blob: ; script-src " + base + "  " + kDebug + "; child-src " + worker +
           "; style-src " + base + " 'unsafe-inline'  " + kDebug + "; form-action 'none';";
  }
  // Replaces the whole stored rollout state, so other switches go back to their defaults.
  void SetVersioning(bool on) {
    proto::rollouts::RolloutState state;
    state.set_live_apps_versioning(on);
    Changes changes(Changes::SOURCE_LOCAL);
    database_.preferences()->SetRolloutState(state, &changes);
  }
  // An empty hash leaves the field unset, which is enough for tests that only look at names in the
  // page.
  static void AddResource(google::protobuf::RepeatedPtrField<proto::elements::StaticResource>* list,
                          const std::string& name, const std::string& hash = "") {
    proto::elements::StaticResource* resource = list->Add();
    resource->set_name(name);
    if (!hash.empty()) resource->set_hash(hash);
  }

  const std::string config_id_;
  ElementConfig config_;
  ElementResourceManifest manifest_;
};

TEST_F(ElementHandlersTest, ViewFrameIsTheTemplateFilledIn) {
  AddResource(manifest_.mutable_css_files(), "a.css");
  AddResource(manifest_.mutable_js_files(), "main.js", "h1");
  manifest_.add_resource_domains("res.example");
  // Frame sources come from two manifest fields. The domains given here precede the frame_srcs of
  // the policy sources, hence "frames.example embed.example " below.
  manifest_.add_frame_src_domains("frames.example");
  auto* sources = manifest_.mutable_csp_sources();
  sources->add_connect_srcs("wss://live");
  sources->add_connect_srcs("wss://live");  // kept twice
  sources->add_frame_srcs("embed.example");
  sources->add_img_srcs("pics");
  sources->add_worker_srcs("blob:");
  manifest_.set_serialized_config_params("{a:1}");
  Store();
  GetElementFrame_Request request = View();
  // Extra domains of the request stand between the content network address and the manifest's
  // resource domains, and duplicates are kept: "'self' cdn x.example x.example res.example ".
  request.add_extra_domains("x.example");
  request.add_extra_domains("x.example");
  // Image sources of the request precede those of the manifest, giving "cam pics ".
  request.add_img_src("cam");
  request.set_is_mobile(true);
  const GetElementFrame_Response response = FrameOk(request);
  const std::string token = Token();

  std::string page = ViewPage(DefaultBase(),
                              "<link rel='stylesheet' href='a.css'>"
                              "<link rel='preload' href='main.js' as='script' "
                              "crossorigin='anonymous'>",
                              "{a:1}");
  // The 8 is the length of "class=''". ViewPage always writes the empty class, so the mobile one
  // is patched in.
  page.replace(page.find("class=''"), 8, "class='mobile'");
  EXPECT_EQ(response.html(), page);
  const std::string base = "'self' cdn x.example x.example res.example ";
  std::string policy = Policy(base, "frames.example embed.example ", "cam pics ", "blob: ");
  // Policy has no parameter for connect sources, so they are inserted afterwards. The replaced
  // stretch is "connect-src " (12 characters), the base and one space; the new text puts the two
  // sources after that space, each with its own.
  policy.replace(policy.find("connect-src " + base + " "), 12 + base.size() + 1,
                 "connect-src " + base + " wss://live wss://live ");
  EXPECT_EQ(response.csp(), policy);
}

TEST_F(ElementHandlersTest, EmptyManifestAndControllerFrames) {
  Store();
  const GetElementFrame_Response view = FrameOk(View());
  EXPECT_EQ(view.html(), ViewPage(DefaultBase(), ""));
  EXPECT_EQ(view.csp(), Policy("'self' cdn "));
  // Spells out the spacing around an empty image list literally, so it does not depend on Policy
  // alone.
  EXPECT_NE(view.csp().find("img-src 'self' cdn  data: blob: ;"), std::string::npos);

  GetElementFrame_Request request = View();
  request.set_frame_type(GetElementFrame_Request::CONTROLLER_FRAME);
  // An empty URL still yields a script element, with just the version query as its src.
  request.set_elements_ancillary_js_url("");
  // A URL that already has a query gets the version joined with "&" instead of "?", and the html
  // shows that as "&amp;".
  request.set_elements_js_url("https://api/e.js?lang=de");
  const std::string token = Token();
  EXPECT_EQ(FrameOk(request).html(),
            "<!doctype html><html><head><meta charset='utf-8'></head><body class=''>"
            "<script src='?ver=" +
                token +
                "' data-api-ancillary='1'></script>"
                "<script src='https://api/e.js?lang=de&amp;ver=" +
                token + "' data-api='1'></script></body></html>");

  // A number that names no frame type is dropped while parsing: the
  // field then reads as its default, the controller frame.
  const std::string controller = FrameOk(request).html();
  // The extra field is appended to the serialized request because the generated setter is meant
  // for named values only. The handler is then called with raw bytes, since the fixture's Call
  // takes a message.
  std::string bytes = request.SerializeAsString();
  bytes += std::string("\x48\x07", 2);  // field 9 = 7
  std::string answer;
  Changes changes(Changes::SOURCE_LOCAL);
  ASSERT_TRUE(
      app_->handlers()->Call(proto::handlers::GET_ELEMENT_FRAME, bytes, &answer, &changes, false));
  GetElementFrame_Response parsed;
  ASSERT_TRUE(parsed.ParseFromString(answer));
  EXPECT_EQ(parsed.html(), controller);
  request.clear_frame_type();
  EXPECT_EQ(FrameOk(request).html(), controller);
}

TEST_F(ElementHandlersTest, DevelopmentModeAndMigrations) {
  // The list is out of order on purpose. For version 3 the page must show m4, m5a and m5b: number
  // 2 is too old, the rest are sorted by number, and the two files with number 5 come in name
  // order although m5b was added first.
  for (const auto& migration : {std::make_pair(2, "m2.js"), std::make_pair(5, "m5b.js"),
                                std::make_pair(4, "m4.js"), std::make_pair(5, "m5a.js")}) {
    auto* added = config_.add_migrations();
    added->set_version_number(migration.first);
    added->mutable_js_file()->set_name(migration.second);
  }
  // A migration without a number is left out of the frames in this test.
  config_.add_migrations()->mutable_js_file()->set_name("unnumbered.js");
  Store();
  GetElementFrame_Request request = View();
  request.set_version_number(3);
  const std::string cross = " crossorigin='anonymous'";
  EXPECT_EQ(
      FrameOk(request).html(),
      ViewPage(DefaultBase(), "<link rel='preload' href='m4.js' as='script'" + cross +
                                  "><link rel='preload' href='m5a.js' as='script'" + cross +
                                  "><link rel='preload' href='m5b.js' as='script'" + cross + ">"));
  // Without a version in the request there is nothing to migrate from, so no migration is
  // preloaded.
  request.clear_version_number();
  EXPECT_EQ(FrameOk(request).html(), ViewPage(DefaultBase(), ""));

  // The comparison is strict: a request at version 4 no longer gets m4.js, only the two files
  // numbered 5.
  request.set_version_number(4);
  // The development base replaces the whole default base, including config id and sequence, and
  // joins the policy's base domains after "cdn". Preloads then lose their crossorigin attribute.
  request.set_dev_base_href("http://localhost:8080/");
  const GetElementFrame_Response dev = FrameOk(request);
  EXPECT_EQ(dev.html(), ViewPage("http://localhost:8080/",
                                 "<link rel='preload' href='m5a.js' as='script'>"
                                 "<link rel='preload' href='m5b.js' as='script'>"));
  EXPECT_EQ(dev.csp(), Policy("'self' cdn http://localhost:8080/ "));
}

TEST_F(ElementHandlersTest, LanguageChoosesTheLocalizedScript) {
  AddResource(manifest_.mutable_js_files(), "main.js", "h1");
  // Localized files are matched as "dist/", the script's hash, "-", a language and ".js". Two
  // names are there to be passed over: "dist/h1-.js" has no language, and "dist/h2-de.js" has
  // another hash although it precedes the right German file.
  for (const char* name : {"dist/h1-pt-PT.js", "dist/h1-pt-BR.js", "dist/h1-en.js", "dist/h1-.js",
                           "dist/h2-de.js", "dist/h1-de.js"}) {
    AddResource(manifest_.mutable_localized_js_files(), name);
  }
  Store();
  // An exact language wins, then a file sharing the primary language: "pt-AO" has none of its own
  // and takes pt-BR, though pt-PT is listed first. English stays with main.js even though an "en"
  // file exists. Codes are tried in order, so "fr", "de" reaches German. The code "p" must not
  // match "pt" as a mere prefix. With no match or no codes the plain script is used.
  const struct {
    std::vector<std::string> codes;
    const char* file;
  } kCases[] = {
      {{"pt-BR"}, "dist/h1-pt-BR.js"},
      {{"pt-AO"}, "dist/h1-pt-BR.js"},
      {{"pt-PT"}, "dist/h1-pt-PT.js"},
      {{"en-US"}, "main.js"},
      {{"en"}, "main.js"},
      {{"fr", "de"}, "dist/h1-de.js"},
      {{"p", "x"}, "main.js"},
      {{"fr"}, "main.js"},
      {{}, "main.js"},
  };
  for (const auto& c : kCases) {
    GetElementFrame_Request request = View();
    for (const std::string& code : c.codes) request.add_language_codes(code);
    EXPECT_EQ(FrameOk(request).html(),
              ViewPage(DefaultBase(), std::string("<link rel='preload' href='") + c.file +
                                          "' as='script' crossorigin='anonymous'>"))
        << ::testing::PrintToString(c.codes);
  }
}

TEST_F(ElementHandlersTest, ValuesCannotBreakOutOfThePageOrThePolicy) {
  // Html special characters must come out as entities, so the name stays inside its attribute and
  // opens no element.
  AddResource(manifest_.mutable_css_files(), "x'><script>alert(1)</script>.css");
  // The backslashes and "$1" look like group references of a regular expression replacement. They
  // must reach the page unchanged, with only the quotes escaped.
  manifest_.set_serialized_config_params("{\"q\":\"'\\\\1 $1\"}");
  // A semicolon would start a new directive and a comma a new policy, and a line break does not
  // belong in a header value. A source containing one of these is dropped whole, not cut at that
  // character, so "evil.example" must be gone too. A plain space only separates sources, so "two
  // words" is kept.
  manifest_.mutable_csp_sources()->add_script_srcs("evil.example; script-src *");
  manifest_.mutable_csp_sources()->add_script_srcs("a.example, default-src *");
  manifest_.mutable_csp_sources()->add_script_srcs("ok.example\nx");
  manifest_.mutable_csp_sources()->add_script_srcs("two words");
  Store();
  GetElementFrame_Request request = View();
  request.set_base_href("https://b'a\\1se");
  const GetElementFrame_Response response = FrameOk(request);
  EXPECT_EQ(response.html(),
            ViewPage("https://b&#39;a\\1se/-/element/resource/" + config_id_ + "/17/",
                     "<link rel='stylesheet' href='x&#39;&gt;&lt;script&gt;alert(1)&lt;/"
                     "script&gt;.css'>",
                     "{&quot;q&quot;:&quot;&#39;\\\\1 $1&quot;}"));
  EXPECT_EQ(response.csp().find("evil"), std::string::npos);
  EXPECT_EQ(response.csp().find("a.example"), std::string::npos);
  EXPECT_EQ(response.csp().find("ok.example"), std::string::npos);
  EXPECT_NE(response.csp().find("script-src 'self' cdn  two words  http://localhost:3000"),
            std::string::npos);
}

// A "$NAME" text in a value is text: each frame equals the one built with
// a plain stand-in for the value ("#" in place of "$"), with the text put
// back wherever the stand-in shows. Each value names a placeholder that the
// template fills after it; the mobile class and the development origins
// take no outside value.
TEST_F(ElementHandlersTest, PlaceholderTextsInValuesStayText) {
  using Set = std::function<void(const std::string&, GetElementFrame_Request*, ElementConfig*,
                                 ElementResourceManifest*)>;
  const struct {
    // Serves only to label a failure; `set` decides where the value goes.
    const char* placeholder;
    const char* named;  // the placeholder the value names
    GetElementFrame_Request::FrameType frame;
    Set set;
  } kCases[] = {
      {"ELEMENTS_CSS_URL", "CONFIG_PARAMS", GetElementFrame_Request::VIEW_FRAME,
       [](const std::string& v, auto* r, auto*, auto*) { r->set_elements_css_url(v); }},
      {"ELEMENTS_JS_URL", "ELEMENTS_ANCILLARY_JS_URL", GetElementFrame_Request::CONTROLLER_FRAME,
       [](const std::string& v, auto* r, auto*, auto*) { r->set_elements_js_url(v); }},
      {"ELEMENTS_ANCILLARY_JS_URL", "ELEMENTS_JS_URL", GetElementFrame_Request::CONTROLLER_FRAME,
       [](const std::string& v, auto* r, auto*, auto*) { r->set_elements_ancillary_js_url(v); }},
      {"BASE_HREF", "CSS_FILES", GetElementFrame_Request::VIEW_FRAME,
       [](const std::string& v, auto* r, auto*, auto*) { r->set_dev_base_href(v); }},
      {"CSS_FILES", "CONFIG_PARAMS", GetElementFrame_Request::VIEW_FRAME,
       [](const std::string& v, auto*, auto*, auto* m) { AddResource(m->mutable_css_files(), v); }},
      {"MIGRATIONS", "JS_PRELOADS", GetElementFrame_Request::VIEW_FRAME,
       [](const std::string& v, auto*, auto* c, auto*) {
         // Number 5 is above the request's version 1, so this migration is shown, and it sorts
         // after the default one with number 4.
         auto* migration = c->add_migrations();
         migration->set_version_number(5);
         migration->mutable_js_file()->set_name(v);
       }},
      {"JS_PRELOADS", "CONFIG_PARAMS", GetElementFrame_Request::VIEW_FRAME,
       [](const std::string& v, auto*, auto*, auto* m) { AddResource(m->mutable_js_files(), v); }},
      {"CONFIG_PARAMS", "BASE_HREF", GetElementFrame_Request::VIEW_FRAME,
       [](const std::string& v, auto*, auto*, auto* m) { m->set_serialized_config_params(v); }},
      {"BASE_DOMAINS", "SCRIPT_SRC", GetElementFrame_Request::VIEW_FRAME,
       [](const std::string& v, auto* r, auto*, auto*) { r->set_cdn_base_url(v); }},
      {"CONNECT_SRC", "WORKER_SRC", GetElementFrame_Request::VIEW_FRAME,
       [](const std::string& v, auto*, auto*, auto* m) {
         m->mutable_csp_sources()->add_connect_srcs(v);
       }},
      {"FONT_SRC", "FRAME_SRC", GetElementFrame_Request::VIEW_FRAME,
       [](const std::string& v, auto*, auto*, auto* m) {
         m->mutable_csp_sources()->add_font_srcs(v);
       }},
      {"FRAME_SRC", "IMG_SRC", GetElementFrame_Request::VIEW_FRAME,
       [](const std::string& v, auto*, auto*, auto* m) {
         m->mutable_csp_sources()->add_frame_srcs(v);
       }},
      {"IMG_SRC", "MEDIA_SRC", GetElementFrame_Request::VIEW_FRAME,
       [](const std::string& v, auto* r, auto*, auto*) { r->add_img_src(v); }},
      {"MEDIA_SRC", "SCRIPT_SRC", GetElementFrame_Request::VIEW_FRAME,
       [](const std::string& v, auto*, auto*, auto* m) {
         m->mutable_csp_sources()->add_media_srcs(v);
       }},
      {"SCRIPT_SRC", "STYLE_SRC", GetElementFrame_Request::VIEW_FRAME,
       [](const std::string& v, auto*, auto*, auto* m) {
         m->mutable_csp_sources()->add_script_srcs(v);
       }},
      {"STYLE_SRC", "WORKER_SRC", GetElementFrame_Request::VIEW_FRAME,
       [](const std::string& v, auto*, auto*, auto* m) {
         m->mutable_csp_sources()->add_style_srcs(v);
       }},
      {"WORKER_SRC", "BASE_DOMAINS", GetElementFrame_Request::VIEW_FRAME,
       [](const std::string& v, auto*, auto*, auto* m) {
         m->mutable_csp_sources()->add_worker_srcs(v);
       }},
  };
  // Every placeholder has a value of its own, so that one filled in a
  // value's place shows. In development mode the frame does not name the
  // config id, which differs between the two frames of a case.
  ElementResourceManifest manifest;
  AddResource(manifest.mutable_css_files(), "s.css");
  AddResource(manifest.mutable_js_files(), "main.js");
  manifest.set_serialized_config_params("{}");
  auto* sources = manifest.mutable_csp_sources();
  for (auto* list : {sources->mutable_connect_srcs(), sources->mutable_font_srcs(),
                     sources->mutable_frame_srcs(), sources->mutable_img_srcs(),
                     sources->mutable_media_srcs(), sources->mutable_script_srcs(),
                     sources->mutable_style_srcs(), sources->mutable_worker_srcs()}) {
    list->Add()->assign("https://src.example");
  }
  ElementConfig config;
  auto* migration = config.add_migrations();
  migration->set_version_number(4);
  migration->mutable_js_file()->set_name("m4.js");
  // The search resumes behind the inserted text, so the loop ends even if `to` contains `from`.
  auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
    return text;
  };
  for (const auto& c : kCases) {
    // For CONFIG_PARAMS the two texts are "v$CONFIG_PARAMSw" and "v#CONFIG_PARAMSw". They differ
    // in one character, so a frame that treats both as plain text differs in that character alone.
    const std::string value = std::string("v$") + c.named + "w";
    const std::string stand_in = std::string("v#") + c.named + "w";
    GetElementFrame_Response frames[2];
    int i = 0;
    for (const std::string& given : {value, stand_in}) {
      GetElementFrame_Request request = View();
      request.set_frame_type(c.frame);
      request.set_dev_base_href("http://dev.example/");
      // Version 1 makes the default migration 4 appear, so the MIGRATIONS placeholder is not
      // empty.
      request.set_version_number(1);
      ElementConfig case_config = config;
      ElementResourceManifest case_manifest = manifest;
      // The setter runs after the defaults so that it can override them, as the BASE_HREF case
      // does with the development base, and before StoreNew, which copies what it is given.
      // Configuration and manifest are fresh copies, so no value carries over into the next frame.
      c.set(given, &request, &case_config, &case_manifest);
      request.set_element_config_id(StoreNew(case_config, case_manifest));
      frames[i++] = FrameOk(request);
    }
    // If the value never reached the frame, replacing it would change nothing and the two
    // comparisons below would hold without testing anything. This stops such a case first.
    ASSERT_NE(frames[1].html() + frames[1].csp(),
              replaced(frames[1].html() + frames[1].csp(), stand_in, value))
        << c.placeholder << ": the value shows nowhere";
    EXPECT_EQ(frames[0].html(), replaced(frames[1].html(), stand_in, value)) << c.placeholder;
    EXPECT_EQ(frames[0].csp(), replaced(frames[1].csp(), stand_in, value)) << c.placeholder;
  }
}

TEST_F(ElementHandlersTest, FramesThatCannotBeBuiltAreRefused) {
  GetElementFrame_Response response;
  EXPECT_FALSE(Frame(View(), &response));  // nothing stored
  Payload payload;
  *payload.add_element_configs() = Config();
  Apply(payload);
  EXPECT_FALSE(Frame(View(), &response));  // no manifest
  // Same key as the good manifest saved further down, which takes its place and makes the frame
  // buildable.
  Parcel bad = ManifestParcel(manifest_);
  bad.set_version("1");
  bad.set_data("\xff\xff");
  SaveParcel(bad);
  EXPECT_FALSE(Frame(View(), &response));  // unreadable manifest
  SaveManifest(manifest_);
  EXPECT_TRUE(Frame(View(), &response));
  // The configuration and manifest are valid by now, so only the id can cause the refusal: an
  // empty one, one shaped like a path, and a well-formed id of another kind.
  for (const std::string& id : {std::string(), std::string("../x"), NewId(proto::id::THREAD)}) {
    GetElementFrame_Request request = View();
    request.set_element_config_id(id);
    EXPECT_FALSE(Frame(request, &response)) << id;
  }

  // Versioning needs the version of a view frame.
  SetVersioning(true);
  EXPECT_FALSE(Frame(View(), &response));
  // The same view request was accepted without a version before the switch, so the version number
  // alone makes the difference here.
  GetElementFrame_Request versioned = View();
  versioned.set_version_number(1);
  EXPECT_TRUE(Frame(versioned, &response));
  versioned.clear_version_number();
  versioned.set_frame_type(GetElementFrame_Request::CONTROLLER_FRAME);
  EXPECT_TRUE(Frame(versioned, &response));
}

TEST_F(ElementHandlersTest, ResourcePathsAndTheDebugView) {
  AddResource(manifest_.mutable_js_files(), "main.js", "aaaa");
  AddResource(manifest_.mutable_css_files(), "s.css", "bbbb");
  Store();
  ElementResourceStore* store = app_->element_resource_store();
  // The local name depends on config id and hash, not on "main.js". A lookup therefore has to go
  // from path to manifest entry to hash to file.
  const std::string file = store->LocalFileName(config_id_, "aaaa");
  // Must precede the write below: std::ofstream creates no directories and would fail without a
  // message.
  ASSERT_TRUE(store->Initialize());
  // The temporary stream is destroyed at the end of the statement, so the file is written and
  // closed before a handler looks for it.
  std::ofstream(file) << "script";

  proto::handlers::GetElementResourceFilePath_Request request;
  request.set_element_config_id(config_id_);
  request.set_version("17");
  request.set_path("main.js");
  proto::handlers::GetElementResourceFilePath_Response response;
  ASSERT_TRUE(Call(proto::handlers::GET_ELEMENT_RESOURCE_FILE_PATH, request, &response));
  EXPECT_EQ(response.file_path(), file);
  // Each row differs from the working request in one respect: an unlisted name, a version other
  // than the current manifest's, a listed resource without a file, a malformed id, and an id of
  // another kind.
  const struct {
    std::string config, version, path;
  } kMissing[] = {{config_id_, "17", "other.js"},
                  {config_id_, "16", "main.js"},
                  {config_id_, "17", "s.css"},  // no local file
                  {"../x", "17", "main.js"},
                  {NewId(proto::id::THREAD), "17", "main.js"}};
  for (const auto& c : kMissing) {
    request.set_element_config_id(c.config);
    request.set_version(c.version);
    request.set_path(c.path);
    EXPECT_FALSE(Call(proto::handlers::GET_ELEMENT_RESOURCE_FILE_PATH, request, &response))
        << c.config << " " << c.path;
  }

  // A newer manifest still waiting for its files.
  ElementResourceManifest newer = manifest_;
  newer.set_resources_sequence(18);
  SaveManifest(newer, /*pending_only=*/true);
  proto::handlers::DebugElementConfig_Request debug;
  debug.set_element_config_id(config_id_);
  proto::handlers::DebugElementConfig_Response view;
  ASSERT_TRUE(Call(proto::handlers::DEBUG_ELEMENT_CONFIG, debug, &view));
  EXPECT_EQ(view.parcel().key(), config_id_);
  // The parcel comes back without its data because the parsed manifest is returned beside it; the
  // same holds for the pending pair.
  EXPECT_FALSE(view.parcel().has_data());
  EXPECT_EQ(view.manifest().SerializeAsString(), manifest_.SerializeAsString());
  EXPECT_EQ(view.pending_parcel().key(), config_id_);
  EXPECT_FALSE(view.pending_parcel().has_data());
  EXPECT_EQ(view.pending_manifest().resources_sequence(), 18);
  ASSERT_EQ(view.resource_hashes_size(), 2);
  EXPECT_EQ(view.resource_hashes(0).path(), "17:main.js");
  EXPECT_TRUE(view.resource_hashes(0).has_local_file());
  EXPECT_EQ(view.resource_hashes(1).path(), "17:s.css");
  EXPECT_FALSE(view.resource_hashes(1).has_local_file());

  // The manifest still lists main.js, so the refusal shows that the handler checks the disk at the
  // time of the call. Version 17 is still the right one to ask for, as 18 is only pending.
  std::remove(file.c_str());
  request.set_element_config_id(config_id_);
  request.set_version("17");
  request.set_path("main.js");
  EXPECT_FALSE(Call(proto::handlers::GET_ELEMENT_RESOURCE_FILE_PATH, request, &response));

  // Unlike the file lookup, the debug call succeeds for an unknown or malformed id. It answers
  // with a parcel that is present but empty and leaves the rest unset.
  for (const std::string& id : {NewId(proto::id::ELEMENT_CONFIG), std::string("../x")}) {
    debug.set_element_config_id(id);
    ASSERT_TRUE(Call(proto::handlers::DEBUG_ELEMENT_CONFIG, debug, &view));
    EXPECT_TRUE(view.has_parcel());
    EXPECT_EQ(view.parcel().ByteSizeLong(), 0u);
    EXPECT_FALSE(view.has_manifest());
    EXPECT_FALSE(view.has_pending_parcel());
    EXPECT_EQ(view.resource_hashes_size(), 0);
  }
}

TEST_F(ElementHandlersTest, FeedbackIsSentAndAlwaysAnswered) {
  proto::handlers::ElementLeaveFeedback_Request request;
  request.set_element_config_id(config_id_);
  request.set_feedback("Works well");
  request.set_version_number(3);
  ASSERT_TRUE(Call(proto::handlers::ELEMENT_LEAVE_FEEDBACK, request));
  const auto sent = Sent<proto::api::ElementLeaveFeedbackRequest>("element-leave-feedback");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].feedback(), "Works well");
  // The request sets no contact email, yet the message sent to the service must carry the field.
  EXPECT_TRUE(sent[0].has_contact_email());
  EXPECT_EQ(sent[0].version_number(), 3);
  EXPECT_TRUE(changes_->empty());

  // Three ways to fail follow: an error status, a body that does not parse, and a readable reply
  // that holds an error. The handler must report success for each.
  proto::api::SyncerResponse error;
  error.mutable_error()->set_message("refused");
  Reply status;
  status.status = 500;
  Reply garbage;
  garbage.body = "\xff\xff\xff";
  for (const Reply& reply : {status, garbage, Reply::Message(error)}) {
    service_.SetReply(FakeService::EndpointPath("element-leave-feedback"), reply);
    EXPECT_TRUE(Call(proto::handlers::ELEMENT_LEAVE_FEEDBACK, request)) << reply.status;
  }
  // Covers a call that is stopped while the service has not replied, which must also count as
  // answered. The lambda uses its own output and Changes, so it does not touch the fixture's
  // changes_.
  EXPECT_TRUE(CallStoppedWhileHanging("element-leave-feedback", [&] {
    std::string out;
    Changes changes(Changes::SOURCE_LOCAL);
    return app_->handlers()->Call(proto::handlers::ELEMENT_LEAVE_FEEDBACK,
                                  request.SerializeAsString(), &out, &changes, false);
  }));
}

}  // namespace
}  // namespace testing
}  // namespace syncer
