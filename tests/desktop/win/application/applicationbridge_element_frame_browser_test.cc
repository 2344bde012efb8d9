// The element frame as a browser reads it. Frames built by the element-frame
// handler (directly and through the application bridge's parameter
// dictionary) on the generated account's element configurations are served
// from loopback sites, each page with its policy as the Content-Security-
// Policy header, and loaded in Debian's headless Chromium. The browser's
// console (policy parse warnings and violation reports), the requests the
// page made and the DOM after load are read back.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop/win/application/applicationbridge.h"
#include "handlers.pb.h"
#include "rollouts.pb.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/app/runtime/application.h"
#include "syncer/core/database/database.h"
#include "syncer/core/database/preferences.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/storage.h"
#include "tests/testing/account_generator.h"
#include "tests/testing/bridge_front_end.h"
#include "tests/testing/fake_service.h"
#include "tests/testing/test_store.h"

extern char** environ;

namespace syncer {
namespace testing {
namespace {

using proto::handlers::GetElementFrame_Request;

// A site on one loopback port (plain HTTP, 127.0.0.1 only) that records every
// request's target and answers from its files; a path it has no file for
// gets an empty file of the type the request asks for, so that a page whose
// odd names resolve to odd addresses still loads without errors.
class LoopbackSite {
 public:
  LoopbackSite() {
    server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard<std::mutex> lock(mutex_);
      targets_.push_back(request.target);
      auto found = files_.find(request.path);
      if (found == files_.end()) {
        response.set_content("", TypeOf(request.path, request.get_header_value("Sec-Fetch-Dest")));
        return;
      }
      for (const auto& header : found->second.headers) {
        response.set_header(header.first, header.second);
      }
      response.set_content(found->second.body, found->second.type);
    });
    server_.set_keep_alive_max_count(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (port_ > 0 && !server_.is_running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~LoopbackSite() {
    server_.stop();
    thread_.join();
  }

  bool ok() const { return port_ > 0; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void Add(const std::string& path, const std::string& body,
           std::vector<std::pair<std::string, std::string>> headers = {}) {
    std::lock_guard<std::mutex> lock(mutex_);
    files_[path] = File{TypeOf(path, ""), body, std::move(headers)};
  }
  // The targets (path and query as sent) of the requests so far whose path
  // starts with `prefix`, sorted.
  std::vector<std::string> Targets(const std::string& prefix = "/") const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> targets;
    for (const std::string& target : targets_) {
      if (target.compare(0, prefix.size(), prefix) == 0) targets.push_back(target);
    }
    std::sort(targets.begin(), targets.end());
    return targets;
  }

 private:
  struct File {
    std::string type, body;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  // The type a request's destination asks for, else the one of the path's
  // file name extension.
  static std::string TypeOf(const std::string& path, const std::string& destination) {
    if (destination == "style") return "text/css";
    if (destination == "script") return "text/javascript";
    auto ends = [&path](const std::string& suffix) {
      return path.size() >= suffix.size() &&
             path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    if (ends(".html")) return "text/html; charset=utf-8";
    if (ends(".css")) return "text/css";
    if (ends(".js")) return "text/javascript";
    return "text/plain";
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, File> files_;
  std::vector<std::string> targets_;
};

// What the browser showed for one page.
struct BrowserRun {
  std::string dom;                   // --dump-dom's output
  std::vector<std::string> console;  // each console line: "message", source: URL (line)
  std::string error;                 // why the run failed; empty when it did not
};

// Debian's chromium program on the PATH; empty when it is not installed.
std::string FindChromium() {
  const char* path = getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string program = (dir.empty() ? "." : dir) + "/chromium";
    if (access(program.c_str(), X_OK) == 0) return program;
  }
  return "";
}

// The console lines in Chromium's log on standard error.
std::vector<std::string> ConsoleLines(const std::string& log) {
  std::vector<std::string> lines;
  std::stringstream in(log);
  for (std::string line; std::getline(in, line);) {
    const size_t tag = line.find(":CONSOLE");
    if (tag == std::string::npos) continue;
    const size_t text = line.find("] ", tag);
    lines.push_back(text == std::string::npos ? line : line.substr(text + 2));
  }
  return lines;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One headless browser loading one page: a process group of its own, a
// fresh profile and home in a temporary folder (removed by Finish), the DOM
// on standard output and the log on standard error.
class BrowserProcess {
 public:
  BrowserProcess(const std::string& program, const std::string& url) {
    char folder[] = "/tmp/element_frame_browser.XXXXXX";
    if (mkdtemp(folder) == nullptr) {
      run_.error = "no temporary folder";
      return;
    }
    folder_ = folder;
    std::vector<std::string> args = {program, "--headless=new"};
    if (geteuid() == 0) args.push_back("--no-sandbox");  // root has no sandbox
    for (const char* flag : {"--disable-gpu", "--disable-quic", "--no-first-run",
                             "--disable-background-networking", "--disable-component-update",
                             "--disable-sync", "--enable-logging=stderr", "--v=0", "--dump-dom"}) {
      args.push_back(flag);
    }
    args.push_back("--user-data-dir=" + folder_ + "/profile");
    args.push_back(url);
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      if (text.rfind("HOME=", 0) != 0 && text.rfind("XDG_CONFIG_HOME=", 0) != 0 &&
          text.rfind("XDG_CACHE_HOME=", 0) != 0) {
        env.push_back(text);
      }
    }
    for (const char* name : {"HOME=", "XDG_CONFIG_HOME=", "XDG_CACHE_HOME="}) {
      env.push_back(name + folder_);
    }
    std::vector<char*> argv, envp;
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    for (std::string& entry : env) envp.push_back(&entry[0]);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, (folder_ + "/dom").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, (folder_ + "/log").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (posix_spawn(&pid_, program.c_str(), &files, &attributes, argv.data(), envp.data()) != 0) {
      pid_ = 0;
      run_.error = "could not start " + program;
    }
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
  }

  // True once the browser has exited (or never started).
  bool Exited() {
    if (pid_ == 0) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      run_.error = "the browser ended with status " + std::to_string(status);
    }
    Reap();
    return true;
  }
  // Ends a browser that took too long.
  void Kill() {
    if (pid_ == 0) return;
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    run_.error = "the browser did not finish in time";
    Reap();
  }
  BrowserRun Finish() {
    if (!folder_.empty()) {
      run_.dom = ReadFile(folder_ + "/dom");
      const std::string log = ReadFile(folder_ + "/log");
      run_.console = ConsoleLines(log);
      if (!run_.error.empty()) run_.error += "; its log:\n" + log;
      std::error_code ignored;
      std::filesystem::remove_all(folder_, ignored);
    }
    return run_;
  }

 private:
  // The browser's helper processes end with it; any left is ended here.
  void Reap() {
    kill(-pid_, SIGKILL);
    pid_ = 0;
  }

  std::string folder_;
  pid_t pid_ = 0;
  BrowserRun run_;
};

// Loads each of `urls` in a browser of its own, a few at a time.
std::vector<BrowserRun> Browse(const std::string& program, const std::vector<std::string>& urls) {
  constexpr size_t kAtOnce = 4;
  constexpr auto kTimeLimit = std::chrono::seconds(60);
  std::vector<std::unique_ptr<BrowserProcess>> browsers(urls.size());
  std::vector<std::chrono::steady_clock::time_point> started(urls.size());
  std::vector<BrowserRun> runs(urls.size());
  std::set<size_t> running;
  size_t next = 0;
  while (next < urls.size() || !running.empty()) {
    while (next < urls.size() && running.size() < kAtOnce) {
      browsers[next].reset(new BrowserProcess(program, urls[next]));
      started[next] = std::chrono::steady_clock::now();
      running.insert(next++);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (auto it = running.begin(); it != running.end();) {
      const size_t i = *it;
      if (!browsers[i]->Exited()) {
        if (std::chrono::steady_clock::now() - started[i] < kTimeLimit) {
          ++it;
          continue;
        }
        browsers[i]->Kill();
      }
      runs[i] = browsers[i]->Finish();
      it = running.erase(it);
    }
  }
  return runs;
}

// A start tag of the DOM as Chromium writes it: every attribute value in
// double quotes, with "&", '"', "<", ">" and the no-break space written as
// character references.
struct Tag {
  std::string name;
  std::map<std::string, std::string> attributes;
};

std::string Unescape(const std::string& text) {
  static const std::map<std::string, std::string> kNamed = {
      {"amp", "&"}, {"quot", "\""}, {"lt", "<"}, {"gt", ">"}, {"nbsp", "\xc2\xa0"}, {"#39", "'"}};
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    const size_t end = text.find(';', i);
    if (text[i] == '&' && end != std::string::npos) {
      auto found = kNamed.find(text.substr(i + 1, end - i - 1));
      if (found != kNamed.end()) {
        plain += found->second;
        i = end;
        continue;
      }
    }
    plain += text[i];
  }
  return plain;
}

std::vector<Tag> StartTags(const std::string& dom) {
  std::vector<Tag> tags;
  for (size_t at = dom.find('<'); at != std::string::npos; at = dom.find('<', at)) {
    ++at;
    if (at >= dom.size() || dom[at] == '/' || dom[at] == '!') continue;
    Tag tag;
    while (at < dom.size() && (isalnum(static_cast<unsigned char>(dom[at])) || dom[at] == '-')) {
      tag.name += dom[at++];
    }
    while (at < dom.size() && dom[at] != '>') {
      if (dom[at] == ' ') {
        ++at;
        continue;
      }
      // A name takes at least one character, which may be "=" itself.
      std::string name(1, dom[at++]);
      while (at < dom.size() && dom[at] != '=' && dom[at] != ' ' && dom[at] != '>') {
        name += dom[at++];
      }
      std::string value;
      if (at < dom.size() && dom[at] == '=') {
        ++at;
        if (at < dom.size() && dom[at] == '"') {
          const size_t end = dom.find('"', at + 1);
          if (end == std::string::npos) break;
          value = Unescape(dom.substr(at + 1, end - at - 1));
          at = end + 1;
        }
      }
      tag.attributes[name] = value;
    }
    tags.push_back(std::move(tag));
  }
  return tags;
}

// The values of `attribute` of the tags named `name` that have `filter`'s
// attribute with `filter`'s value, in document order.
std::vector<std::string> Attributes(const std::vector<Tag>& tags, const std::string& name,
                                    const std::string& attribute,
                                    const std::pair<std::string, std::string>& filter = {}) {
  std::vector<std::string> values;
  for (const Tag& tag : tags) {
    if (tag.name != name) continue;
    if (!filter.first.empty()) {
      auto found = tag.attributes.find(filter.first);
      if (found == tag.attributes.end() || found->second != filter.second) continue;
    }
    auto found = tag.attributes.find(attribute);
    values.push_back(found != tag.attributes.end() ? found->second : "<absent>");
  }
  return values;
}

// A script that marks the page's body, so that the DOM shows it ran.
std::string MarkingScript(const std::string& mark) {
  return "document.body.setAttribute('data-ran-" + mark + "', '1');";
}

// Written to the console by a script that a value managed to inject.
constexpr char kInjectedMarker[] = "INJECTED-SCRIPT-RAN";

// Text that breaks out of a single- or double-quoted attribute (or out of
// the page's elements) and loads a script from an origin the policy allows,
// plus the other characters a value may hold: "&" with and without a
// reference after it, a backslash, placeholder texts and non-ASCII.
std::string Hostile(const std::string& evil_script, const std::string& placeholder) {
  return "h'\"><script src='" + evil_script + "'></script><script src=\"" + evil_script +
         "\"></script></div>&amp;&lt;&#39; & \\1 $" + placeholder + " ß✓日本";
}

// The frames of one browser case and what the browser must show for it.
struct Case {
  std::string name;
  std::string prefix;  // of every address the case uses, on every site
  std::string html, csp;
  bool controller = false;
  // View frames: the base address, the style sheets after the element
  // API's, the preloads and the config parameters, as given.
  std::string base;
  std::vector<std::string> css, preloads;
  std::string params;
  std::string body_class;
  // Controller frames: the two script addresses, as given.
  std::vector<std::string> scripts;
  // The request targets the page makes on the site and the CDN under the
  // prefix (checked when `requests_known`).
  bool requests_known = true;
  std::vector<std::string> site_targets, cdn_targets;
  // An address the policy must block: its violation report is the one
  // console line the page may show.
  std::string blocked;
};

// The ApplicationBridge of an account holding the generated account's
// element configurations, their manifests adapted a little (localized
// scripts and migrations on the first, an address on an origin the policy
// does not list on the second, hostile names and config parameters on the
// third), and three loopback sites: the page's own (the base address), the
// content network (the element API) and another origin.
class ElementFrameBrowserTest : public ::testing::Test {
 protected:
  ElementFrameBrowserTest() {
    UseThisAsMainThread();
    Host host;
    host.set_api_base_url(service_.api_base_url());
    host.set_cdn_base_url(cdn_.origin());
    EXPECT_EQ(bridge_.Initialize(dir_.path(), "UsrAEAAbcde", "token", "agent", "system", 1,
                                 host.SerializeAsString(), "", "", "", ""),
              ApplicationBridge::OK);
    AccountGenerator generator(58);
    AccountSize size = AccountSize::Small();
    size.element_configs = 3;
    Payload generated;
    generator.Fill(size, &generated);
    Payload payload;
    *payload.mutable_element_configs() = generated.element_configs();
    for (const Parcel& parcel : generated.parcels()) {
      if (parcel.type() == Parcel::ELEMENT_RESOURCE_MANIFEST) *payload.add_parcels() = parcel;
    }
    EXPECT_EQ(payload.element_configs_size(), 3);
    EXPECT_EQ(payload.parcels_size(), 3);
    for (int i = 0; i < payload.parcels_size(); ++i) {
      ElementResourceManifest manifest;
      EXPECT_EQ(payload.parcels(i).key(), payload.element_configs(i).id());
      EXPECT_TRUE(manifest.ParseFromString(payload.parcels(i).data()));
      Adapt(i, payload.mutable_element_configs(i), &manifest);
      payload.mutable_parcels(i)->set_data(manifest.SerializePartialAsString());
      configs_.push_back(payload.element_configs(i));
      manifests_.push_back(manifest);
    }
    Changes changes(Changes::SOURCE_NETWORK);
    EXPECT_TRUE(bridge_.database()->ApplySyncerResponse(
        AccountGenerator::MakeSyncerResponse(payload), &changes, Source_Type_LISTEN));
    for (const Parcel& parcel : payload.parcels()) {
      EXPECT_TRUE(bridge_.database()->storage()->SaveParcel(parcel, &changes));
    }
    cdn_.Add("/evil.js", std::string("console.log('") + kInjectedMarker + "');");
  }
  ~ElementFrameBrowserTest() override { bridge_.Dispose(); }

  void Adapt(int index, ElementConfig* config, ElementResourceManifest* manifest) {
    if (index == 0) {
      const std::string& hash = manifest->js_files(0).hash();
      for (const char* code : {"de", "pt-PT"}) {
        manifest->add_localized_js_files()->set_name("dist/" + hash + "-" + code + ".js");
      }
      for (int version : {3, 2}) {
        auto* migration = config->add_migrations();
        migration->set_version_number(version);
        migration->mutable_js_file()->set_name("migrations/v" + std::to_string(version) + ".js");
      }
      manifest->set_serialized_config_params("{\"title\":\"Poll\",\"max\":3}");
    } else if (index == 1) {
      manifest->add_js_files()->set_name(other_.origin() + "/blocked.js");
    } else {
      manifest->mutable_css_files(0)->set_name(
          Hostile(cdn_.origin() + "/evil.js", "CONFIG_PARAMS") + ".css");
      manifest->mutable_js_files(0)->set_name(Hostile(cdn_.origin() + "/evil.js", "JS_PRELOADS") +
                                              ".js");
      manifest->set_serialized_config_params(
          "{\"q\":\"" + Hostile(cdn_.origin() + "/evil.js", "BASE_HREF") + "\"}");
    }
  }

  void SetVersioning(bool on) {
    proto::rollouts::RolloutState state;
    state.set_live_apps_versioning(on);
    Changes changes(Changes::SOURCE_LOCAL);
    bridge_.database()->preferences()->SetRolloutState(state, &changes);
  }

  // The request of case `c` for config `index`: the element API on the
  // content network, the resources under the page's own site.
  GetElementFrame_Request Request(const Case& c, int index, bool controller) {
    GetElementFrame_Request request;
    request.set_element_config_id(configs_[index].id());
    request.set_frame_type(controller ? GetElementFrame_Request::CONTROLLER_FRAME
                                      : GetElementFrame_Request::VIEW_FRAME);
    request.set_elements_js_url(cdn_.origin() + c.prefix + "/elements/api.js");
    request.set_elements_ancillary_js_url(cdn_.origin() + c.prefix + "/elements/ancillary.js");
    request.set_elements_css_url(cdn_.origin() + c.prefix + "/elements/api.css");
    request.set_cdn_base_url(cdn_.origin());
    request.set_base_href(site_.origin() + c.prefix);
    return request;
  }

  // Builds the frame of `request` into `c` with what the browser must show.
  void Build(const GetElementFrame_Request& request, int index, Case* c,
             const std::optional<std::map<std::string, std::string>>& params = std::nullopt) {
    proto::handlers::GetElementFrame_Response response;
    if (params) {
      const auto frame = bridge_.GetElementFrame(*params);
      ASSERT_TRUE(frame.has_value()) << c->name;
      response.set_html(frame->first);
      response.set_csp(frame->second);
    } else {
      Changes changes(Changes::SOURCE_LOCAL);
      ASSERT_TRUE(bridge_.application()->handlers()->GetElementFrame(request, &response, &changes))
          << c->name;
    }
    c->html = response.html();
    c->csp = response.csp();
    const size_t at = c->html.find("ver=") + 4;
    const std::string token = c->html.substr(at, c->html.find_first_not_of("0123456789", at) - at);
    auto with_token = [&token](const std::string& address) {
      return address + (address.find('?') != std::string::npos ? "&" : "?") + "ver=" + token;
    };
    auto target = [](const std::string& address) {
      const size_t path = address.find('/', address.find("//") + 2);
      return address.substr(path);
    };
    const ElementResourceManifest& manifest = manifests_[index];
    c->controller = request.frame_type() == GetElementFrame_Request::CONTROLLER_FRAME;
    if (c->controller) {
      c->scripts = {with_token(request.elements_ancillary_js_url()),
                    with_token(request.elements_js_url())};
      for (const std::string& script : c->scripts) c->cdn_targets.push_back(target(script));
      cdn_.Add(c->prefix + "/elements/api.js", MarkingScript("api"));
      cdn_.Add(c->prefix + "/elements/ancillary.js", MarkingScript("ancillary"));
    } else {
      const bool development = !request.dev_base_href().empty();
      c->base = development ? request.dev_base_href()
                            : request.base_href() + "/-/element/resource/" + configs_[index].id() +
                                  "/" + std::to_string(manifest.resources_sequence()) + "/";
      c->css = {with_token(request.elements_css_url())};
      c->cdn_targets.push_back(target(c->css[0]));
      for (const auto& css : manifest.css_files()) c->css.push_back(css.name());
      if (request.has_version_number()) {
        std::vector<std::pair<int, std::string>> later;
        for (const auto& migration : configs_[index].migrations()) {
          if (migration.version_number() > request.version_number()) {
            later.emplace_back(migration.version_number(), migration.js_file().name());
          }
        }
        std::sort(later.begin(), later.end());
        for (const auto& migration : later) c->preloads.push_back(migration.second);
      }
      for (const auto& js : manifest.js_files()) {
        std::string name = js.name();
        const std::string prefix = "dist/" + js.hash() + "-";
        const std::string code = request.language_codes_size() > 0 ? request.language_codes(0) : "";
        for (const auto& localized : manifest.localized_js_files()) {
          const std::string& file = localized.name();
          if (code.size() >= 2 && file.compare(0, prefix.size(), prefix) == 0 &&
              (file.substr(prefix.size(), file.size() - prefix.size() - 3) == code ||
               file.compare(prefix.size(), 2, code, 0, 2) == 0)) {
            name = file;
          }
        }
        c->preloads.push_back(name);
      }
      for (size_t i = 1; i < c->css.size(); ++i)
        c->site_targets.push_back(target(c->base) + c->css[i]);
      for (const std::string& preload : c->preloads) {
        if (preload.compare(0, 7, "http://") == 0) {
          c->blocked = preload;
        } else {
          c->site_targets.push_back(target(c->base) + preload);
        }
      }
      c->params = manifest.serialized_config_params();
      c->body_class = request.is_mobile() ? "mobile" : "";
    }
    c->site_targets.push_back(c->prefix + "/frame.html");
    std::sort(c->site_targets.begin(), c->site_targets.end());
    std::sort(c->cdn_targets.begin(), c->cdn_targets.end());
    site_.Add(c->prefix + "/frame.html", c->html, {{"Content-Security-Policy", c->csp}});
  }

  TempDir dir_;
  FakeService service_;
  LoopbackSite site_, cdn_, other_;
  ApplicationBridge bridge_;
  std::vector<ElementConfig> configs_;
  std::vector<ElementResourceManifest> manifests_;
};

TEST_F(ElementFrameBrowserTest, BrowserLoadsFramesUnderTheirPolicy) {
  const std::string chromium = FindChromium();
  ASSERT_FALSE(chromium.empty()) << "headless Chromium is not installed: the test needs the "
                                    "Debian package chromium (scripts/deps.sh installs it)";
  ASSERT_TRUE(site_.ok() && cdn_.ok() && other_.ok());

  // How each case asks for its frame: the handler's request (config, frame,
  // development mode, versioning with the element version, language), or
  // the front end's parameters through the bridge.
  struct Plan {
    const char* name;
    int config;
    bool controller, development, versioning;
    const char* language;
    bool bridge = false;
  };
  const Plan kPlans[] = {
      {"controller", 0, true, false, false, ""},
      {"controller, development, versioning", 0, true, true, true, "de"},
      {"view, de", 0, false, false, false, "de"},
      {"view, versioning, pt-BR", 0, false, false, true, "pt-BR"},
      {"view, development", 0, false, true, false, ""},
      {"view, development, versioning, fr", 0, false, true, true, "fr"},
      {"view through the bridge, de", 0, false, false, false, "de", true},
      {"controller through the bridge, development", 0, true, true, false, "", true},
      {"view, script on an unlisted origin", 1, false, false, false, ""},
      {"view, hostile values", 2, false, false, false, ""},
      {"controller, hostile values", 2, true, false, false, ""},
  };
  std::vector<Case> cases;
  for (const Plan& plan : kPlans) {
    Case c;
    c.name = plan.name;
    c.prefix = "/c" + std::to_string(cases.size());
    SetVersioning(plan.versioning);
    GetElementFrame_Request request = Request(c, plan.config, plan.controller);
    if (plan.development) request.set_dev_base_href(site_.origin() + c.prefix + "/dev/");
    if (plan.versioning) request.set_version_number(1);
    if (*plan.language != '\0') request.add_language_codes(plan.language);
    if (plan.config == 2) {
      const std::string evil = cdn_.origin() + "/evil.js";
      if (plan.controller) {
        request.set_elements_js_url(request.elements_js_url() +
                                    "?q=" + Hostile(evil, "BODY_CLASS"));
        request.set_elements_ancillary_js_url(request.elements_ancillary_js_url() +
                                              "?q=" + Hostile(evil, "ELEMENTS_JS_URL"));
      } else {
        request.set_base_href(request.base_href() + "/" + Hostile(evil, "CSS_FILES"));
      }
      c.requests_known = false;  // the browser's form of odd addresses is its own
    } else if (!plan.controller && !plan.bridge) {
      request.set_is_mobile(plan.versioning);  // the versioned views in the mobile layout
    } else if (plan.controller && !plan.bridge) {
      // An element API address with a query of its own ("&" before "ver=").
      request.set_elements_js_url(request.elements_js_url() + "?lang=de");
    }
    std::optional<std::map<std::string, std::string>> params;
    if (plan.bridge) {
      params = std::map<std::string, std::string>{
          {"element_config_id", request.element_config_id()},
          {"elements_js_url", request.elements_js_url()},
          {"elements_ancillary_js_url", request.elements_ancillary_js_url()},
          {"elements_css_url", request.elements_css_url()},
          {"cdn_base_url", request.cdn_base_url()},
          {"base_href", request.base_href()},
          {"img_src", "https://img.example.com,,data:"},
          {"extra_domains", "https://extra.example.com"},
          {"language", plan.language},
          {"frame_type", plan.controller ? "controller-frame" : "view-frame"}};
      if (plan.development) (*params)["dev_base_href"] = request.dev_base_href();
    }
    Build(request, plan.config, &c, params);
    if (HasFatalFailure()) return;
    cases.push_back(c);
  }
  SetVersioning(false);

  std::vector<std::string> urls;
  for (const Case& c : cases) urls.push_back(site_.origin() + c.prefix + "/frame.html");
  const std::vector<BrowserRun> runs = Browse(chromium, urls);

  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const BrowserRun& run = runs[i];
    SCOPED_TRACE(c.name + "\npage: " + c.html + "\npolicy: " + c.csp);
    if (!run.error.empty()) {
      ADD_FAILURE() << run.error;
      continue;
    }
    // The console: nothing, or the violation report of the blocked script.
    for (const std::string& line : run.console) {
      EXPECT_EQ(line.find(kInjectedMarker), std::string::npos) << line;
    }
    if (c.blocked.empty()) {
      EXPECT_EQ(run.console, std::vector<std::string>());
    } else {
      EXPECT_EQ(run.console.size(), 1u) << ::testing::PrintToString(run.console);
      const std::string report = run.console.empty() ? "" : run.console[0];
      EXPECT_NE(report.find("'" + c.blocked +
                            "' violates the following Content Security Policy directive: "
                            "\"script-src "),
                std::string::npos)
          << report;
      EXPECT_NE(report.find("The action has been blocked."), std::string::npos) << report;
    }
    // The requests: each resource the page lists, and no other.
    if (c.requests_known) {
      EXPECT_EQ(site_.Targets(c.prefix + "/"), c.site_targets);
      EXPECT_EQ(cdn_.Targets(c.prefix + "/"), c.cdn_targets);
    }
    // The DOM: the values as given.
    const std::vector<Tag> tags = StartTags(run.dom);
    if (c.controller) {
      EXPECT_EQ(Attributes(tags, "script", "src"), c.scripts);
      EXPECT_EQ(Attributes(tags, "body", "data-ran-api"), std::vector<std::string>({"1"}));
      EXPECT_EQ(Attributes(tags, "body", "data-ran-ancillary"), std::vector<std::string>({"1"}));
    } else {
      EXPECT_EQ(Attributes(tags, "base", "href"), std::vector<std::string>({c.base}));
      EXPECT_EQ(Attributes(tags, "link", "href", {"rel", "stylesheet"}), c.css);
      EXPECT_EQ(Attributes(tags, "link", "href", {"rel", "preload"}), c.preloads);
      EXPECT_EQ(Attributes(tags, "div", "data-config-params", {"id", "kavo-element-root"}),
                std::vector<std::string>({c.params}));
      EXPECT_EQ(Attributes(tags, "body", "class"), std::vector<std::string>({c.body_class}));
      EXPECT_EQ(Attributes(tags, "script", "src"), std::vector<std::string>());
    }
    std::cout << "[ browser  ] " << c.name << ": " << run.console.size() << " console line(s)"
              << (run.console.empty() ? "" : ": " + ::testing::PrintToString(run.console)) << "\n";
  }
  EXPECT_EQ(other_.Targets(), std::vector<std::string>());
  EXPECT_EQ(cdn_.Targets("/evil.js"), std::vector<std::string>());
}

}  // namespace
}  // namespace testing
}  // namespace syncer
