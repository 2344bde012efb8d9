// The element frame: the HTML page and the Content-Security-Policy of an
// element's controller or view frame, filled in from fixed templates with
// the request, the element's stored configuration and its resource
// manifest. Nothing is written.
//
// The request and the manifest are outside input: every value placed in
// the page is escaped for a quoted attribute, a policy entry that would add
// a directive or a policy is dropped, and every value is inserted as it is,
// in one pass over the template (a "$NAME" text in a value is never filled).

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "elements_common.pb.h"
#include "rollouts.pb.h"
#include "syncer.pb.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/app/handlers/handlers_util.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/timestamp.h"
#include "syncer/core/database/database.h"
#include "syncer/core/database/preferences.h"
#include "syncer/core/store/storage.h"

namespace syncer {

namespace {

using proto::handlers::GetElementFrame_Request;

const char kControllerTemplate[] =
    "<!doctype html><html><head><meta charset='utf-8'></head><body class='$BODY_CLASS'>"
    "<script src='$ELEMENTS_ANCILLARY_JS_URL' data-api-ancillary='1'></script>"
    "<script src='$ELEMENTS_JS_URL' data-api='1'></script></body></html>";
const char kViewTemplate[] =
    "<!doctype html><html><head><meta charset='utf-8'><base href='$BASE_HREF'>"
    "<link rel='stylesheet' href='$ELEMENTS_CSS_URL' data-api='1'>"
    "$CSS_FILES$MIGRATIONS$JS_PRELOADS</head><body class='$BODY_CLASS'>"
    "<div id='kavo-element-root' data-config-params='$CONFIG_PARAMS'></div>"
    "<div id='kavo-container'></div></body></html>";
const char kPolicyTemplate[] =
    "default-src 'none'; connect-src $BASE_DOMAINS $CONNECT_SRC; "
    "font-src $BASE_DOMAINS $FONT_SRC $DEBUG_DOMAINS; frame-src $FRAME_SRC; "
    "img-src $BASE_DOMAINS data: blob: $IMG_SRC; media-src $BASE_DOMAINS blob: $MEDIA_SRC; "
    "script-src $BASE_DOMAINS $SCRIPT_SRC $DEBUG_DOMAINS; child-src $WORKER_SRC; "
    "style-src $BASE_DOMAINS 'unsafe-inline' $STYLE_SRC $DEBUG_DOMAINS; form-action 'none';";

// The origins of element development servers, allowed in every mode.
const char* const kDebugDomains[] = {"http://localhost:3000",
                                     "https://elements.dev.syncer.internal:3000",
                                     "https://elements.dev.syncer.internal"};

// The placeholders.
enum Placeholder {
  BODY_CLASS,
  ELEMENTS_CSS_URL,
  ELEMENTS_JS_URL,
  ELEMENTS_ANCILLARY_JS_URL,
  BASE_HREF,
  CSS_FILES,
  MIGRATIONS,
  JS_PRELOADS,
  CONFIG_PARAMS,
  BASE_DOMAINS,
  DEBUG_DOMAINS,
  CONNECT_SRC,
  FONT_SRC,
  FRAME_SRC,
  IMG_SRC,
  MEDIA_SRC,
  SCRIPT_SRC,
  STYLE_SRC,
  WORKER_SRC,
  PLACEHOLDER_COUNT
};
const char* const kPlaceholderNames[PLACEHOLDER_COUNT] = {
    "BODY_CLASS",    "ELEMENTS_CSS_URL", "ELEMENTS_JS_URL", "ELEMENTS_ANCILLARY_JS_URL",
    "BASE_HREF",     "CSS_FILES",        "MIGRATIONS",      "JS_PRELOADS",
    "CONFIG_PARAMS", "BASE_DOMAINS",     "DEBUG_DOMAINS",   "CONNECT_SRC",
    "FONT_SRC",      "FRAME_SRC",        "IMG_SRC",         "MEDIA_SRC",
    "SCRIPT_SRC",    "STYLE_SRC",        "WORKER_SRC"};

// "$" and any one placeholder name, the name captured; compiled once per
// process and never freed. No name is a prefix of another.
const RE2& PlaceholderPattern() {
  static const RE2* const pattern = [] {
    std::string names;
    for (const char* name : kPlaceholderNames)
      names += (names.empty() ? "" : "|") + std::string(name);
    return new RE2("\\$(" + names + ")");
  }();
  return *pattern;
}

// The value of each placeholder a template is filled with; one left unset
// stays as it is.
using Values = std::array<std::optional<std::string>, PLACEHOLDER_COUNT>;

enum Occurrences { FIRST_OCCURRENCE, EVERY_OCCURRENCE };

// `text` with the placeholders of `values` filled in, in one pass from left
// to right: a value is copied as it is and never read again, so a
// placeholder name inside a value stays text.
std::string Fill(const std::string& text, const Values& values, Occurrences occurrences) {
  std::string filled;
  filled.reserve(text.size());
  std::array<bool, PLACEHOLDER_COUNT> done{};
  re2::StringPiece rest(text);
  re2::StringPiece name;
  const char* copied = text.data();
  while (RE2::FindAndConsume(&rest, PlaceholderPattern(), &name)) {
    const auto* found = std::find_if(std::begin(kPlaceholderNames), std::end(kPlaceholderNames),
                                     [&name](const char* known) { return name == known; });
    const size_t index = static_cast<size_t>(found - std::begin(kPlaceholderNames));
    if (!values[index] || (done[index] && occurrences == FIRST_OCCURRENCE)) continue;
    const char* start = name.data() - 1;  // the "$"
    filled.append(copied, static_cast<size_t>(start - copied));
    filled += *values[index];
    copied = name.data() + name.size();
    done[index] = true;
  }
  filled.append(copied, static_cast<size_t>(text.data() + text.size() - copied));
  return filled;
}

// The decimal time of the first frame built in the process; it tells the
// element API's addresses of one run from those of the last.
std::once_flag token_once;
std::string version_token;

const std::string& VersionToken() {
  std::call_once(token_once, [] { version_token = std::to_string(timestamp()); });
  return version_token;
}

// `value` safe inside a single- or double-quoted attribute and as element
// text, read back by a browser as it is: an ampersand is written as a
// reference too, since "&amp;" or "&lt;" in a value would otherwise read as
// "&" or "<" (an address's query reads back the same either way).
std::string Escape(const std::string& value) {
  std::string escaped;
  escaped.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// A policy list: each entry followed by one blank, `fallback` when empty.
// An entry holding ";", "," or a control character would start a directive
// or a policy of its own; it is dropped with a log line.
std::string PolicyList(const std::vector<std::string>& entries, const std::string& fallback,
                       const std::string& element_config_id) {
  std::string text;
  for (const std::string& entry : entries) {
    const bool unsafe = std::any_of(entry.begin(), entry.end(), [](char c) {
      return c == ';' || c == ',' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    });
    if (unsafe) {
      LOG(ERROR) << "Dropped a policy source holding a separator in element config: "
                 << element_config_id;
      continue;
    }
    text += entry + " ";
  }
  return text.empty() ? fallback : text;
}

void Append(const google::protobuf::RepeatedPtrField<std::string>& from,
            std::vector<std::string>* to) {
  to->insert(to->end(), from.begin(), from.end());
}

std::string AddressWithToken(const std::string& address) {
  return address + (address.find('?') != std::string::npos ? "&" : "?") + "ver=" + VersionToken();
}

// The file of js file `js` that suits the first of `language_codes` that
// one of its localized files (or the file itself, as "en") serves.
std::string LocalizedName(const proto::elements::StaticResource& js,
                          const ElementResourceManifest& manifest,
                          const google::protobuf::RepeatedPtrField<std::string>& language_codes) {
  std::map<std::string, std::string> by_code;
  const std::string prefix = "dist/" + js.hash() + "-";
  for (const proto::elements::StaticResource& localized : manifest.localized_js_files()) {
    const std::string& name = localized.name();
    if (name.size() <= prefix.size() + 3 || name.compare(0, prefix.size(), prefix) != 0) continue;
    by_code[name.substr(prefix.size(), name.size() - prefix.size() - 3)] = name;
  }
  by_code["en"] = js.name();
  for (const std::string& code : language_codes) {
    auto exact = by_code.find(code);
    if (exact != by_code.end()) return exact->second;
    if (code.size() < 2) continue;
    for (const auto& entry : by_code) {
      if (entry.first.size() >= 2 && entry.first.compare(0, 2, code, 0, 2) == 0) {
        return entry.second;
      }
    }
  }
  return js.name();
}

std::string Preload(const std::string& name, const std::string& attribute) {
  return "<link rel='preload' href='" + Escape(name) + "' as='script'" + attribute + ">";
}

std::string MigrationsText(const ElementConfig& config, const GetElementFrame_Request& request,
                           const std::string& attribute) {
  if (!request.has_version_number()) return "";
  std::vector<const proto::elements::Migration*> later;
  for (const proto::elements::Migration& migration : config.migrations()) {
    if (migration.has_version_number() && migration.version_number() > request.version_number()) {
      later.push_back(&migration);
    }
  }
  std::sort(later.begin(), later.end(), [](const auto* a, const auto* b) {
    if (a->version_number() != b->version_number()) {
      return a->version_number() < b->version_number();
    }
    return a->js_file().name() < b->js_file().name();
  });
  std::string text;
  for (const auto* migration : later) text += Preload(migration->js_file().name(), attribute);
  return text;
}

}  // namespace

bool Handlers::GetElementFrame(const proto::handlers::GetElementFrame_Request& request,
                               proto::handlers::GetElementFrame_Response* response, Changes*) {
  VersionToken();  // the first call of the process dates the token
  proto::rollouts::RolloutState rollout_state;
  database_->preferences()->GetRolloutState(&rollout_state);
  if (rollout_state.live_apps_versioning() &&
      request.frame_type() == GetElementFrame_Request::VIEW_FRAME &&
      !request.has_version_number()) {
    LOG(ERROR) << "v is a required param when using live_apps_versioning";
    return false;
  }

  const std::string& config_id = request.element_config_id();
  ElementConfig config;
  Parcel parcel;
  ElementResourceManifest manifest;
  if (!ReadOfKind(database_->storage(), config_id, &config, false) ||
      !database_->ReadParcel(Parcel::ELEMENT_RESOURCE_MANIFEST, config_id, &parcel) ||
      !manifest.ParseFromString(parcel.data())) {
    return false;
  }

  std::string css_files;
  for (const proto::elements::StaticResource& css : manifest.css_files()) {
    css_files += "<link rel='stylesheet' href='" + Escape(css.name()) + "'>";
  }

  std::vector<std::string> base_domains = {"'self'", request.cdn_base_url()};
  Append(request.extra_domains(), &base_domains);
  for (const std::string& domain : manifest.resource_domains()) {
    LOG(ERROR) << "Deprecated resource domain '" << domain << "' "
               << "in element config: " << config_id;
    base_domains.push_back(domain);
  }
  const bool development = !request.dev_base_href().empty();
  std::string base_address;
  if (development) {
    base_address = request.dev_base_href();
    base_domains.push_back(request.dev_base_href());
  } else {
    base_address = request.base_href() + "/-/element/resource/" + config_id + "/" +
                   std::to_string(manifest.resources_sequence()) + "/";
  }
  const std::string attribute = development ? "" : " crossorigin='anonymous'";

  std::string js_preloads;
  for (const proto::elements::StaticResource& js : manifest.js_files()) {
    js_preloads += Preload(LocalizedName(js, manifest, request.language_codes()), attribute);
  }

  std::string page;
  if (request.frame_type() == GetElementFrame_Request::CONTROLLER_FRAME) {
    page = kControllerTemplate;
  } else if (request.frame_type() == GetElementFrame_Request::VIEW_FRAME) {
    page = kViewTemplate;
  }
  Values page_values;
  page_values[BODY_CLASS] = request.is_mobile() ? "mobile" : "";
  page_values[ELEMENTS_CSS_URL] = Escape(AddressWithToken(request.elements_css_url()));
  page_values[ELEMENTS_JS_URL] = Escape(AddressWithToken(request.elements_js_url()));
  page_values[ELEMENTS_ANCILLARY_JS_URL] =
      Escape(AddressWithToken(request.elements_ancillary_js_url()));
  page_values[BASE_HREF] = Escape(base_address);
  page_values[CSS_FILES] = css_files;
  page_values[MIGRATIONS] = MigrationsText(config, request, attribute);
  page_values[JS_PRELOADS] = js_preloads;
  page_values[CONFIG_PARAMS] = Escape(manifest.serialized_config_params());
  response->set_html(Fill(page, page_values, FIRST_OCCURRENCE));

  const proto::elements::CspSources& sources = manifest.csp_sources();
  auto list = [&config_id](const std::vector<std::string>& entries, const char* fallback = "") {
    return PolicyList(entries, fallback, config_id);
  };
  auto of = [](const google::protobuf::RepeatedPtrField<std::string>& entries) {
    return std::vector<std::string>(entries.begin(), entries.end());
  };
  std::vector<std::string> frame_src;
  for (const std::string& domain : manifest.frame_src_domains()) {
    LOG(ERROR) << "Deprecated frame_src domain '" << domain << "' "
               << "in element config: " << config_id;
    frame_src.push_back(domain);
  }
  Append(sources.frame_srcs(), &frame_src);
  std::vector<std::string> img_src = of(request.img_src());
  Append(sources.img_srcs(), &img_src);

  Values policy_values;
  policy_values[BASE_DOMAINS] = list(base_domains);
  policy_values[DEBUG_DOMAINS] =
      list(std::vector<std::string>(std::begin(kDebugDomains), std::end(kDebugDomains)));
  policy_values[CONNECT_SRC] = list(of(sources.connect_srcs()));
  policy_values[FONT_SRC] = list(of(sources.font_srcs()));
  policy_values[FRAME_SRC] = list(frame_src, "'none'");
  policy_values[IMG_SRC] = list(img_src);
  policy_values[MEDIA_SRC] = list(of(sources.media_srcs()));
  policy_values[SCRIPT_SRC] = list(of(sources.script_srcs()));
  policy_values[STYLE_SRC] = list(of(sources.style_srcs()));
  policy_values[WORKER_SRC] = list(of(sources.worker_srcs()), "'none'");
  response->set_csp(Fill(kPolicyTemplate, policy_values, EVERY_OCCURRENCE));
  return true;
}

}  // namespace syncer
