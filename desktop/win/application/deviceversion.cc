/*
 * Builds a protobuf template of the client's fixed details at construction and completes a copy of
 * it with the current time-zone offset and language on each request. The template is not changed
 * after the constructor, which is what lets threads share the instance without a lock. The
 * language comes from the thread's or process's locale name, then from the environment, then falls
 * back to "en".
 */
#include "desktop/win/application/deviceversion.h"

#include <langinfo.h>
#include <locale.h>
#include <stdlib.h>
#include <time.h>

#include <cctype>
#include <mutex>

#include "syncer/core/base/log.h"
#include "syncer/core/base/modp_b64.h"

namespace {

// The language part of a locale name such as "de_DE.UTF-8", "pt_BR" or
// "fil_PH@euro", lower-cased; empty when the name has none (as "C",
// "POSIX" and "C.UTF-8" have not).
std::string LanguageOf(const char* name) {
  if (name == nullptr) return "";
  std::string language;
  // Stops at the first separator, so "pt_BR" yields "pt" and "fil_PH@euro" yields "fil". "POSIX"
  // has no separator and is rejected below for its five letters.
  for (const char* p = name; *p != '\0' && *p != '_' && *p != '.' && *p != '@' && *p != '-'; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (!std::isalpha(c) || c >= 0x80) return "";
    language += static_cast<char>(std::tolower(c));
  }
  if (language.size() < 2 || language.size() > 3) return "";
  if (language == "c") return "";
  return language;
}

// The language of the locale that setlocale(LC_TIME, "") would pick.
std::string EnvironmentLanguage() {
  for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
    const char* value = getenv(variable);
    // The first variable that is not empty decides, even if it names no language: LC_ALL=C with
    // LANG=de_DE.UTF-8 gives "", not "de".
    if (value != nullptr && *value != '\0') return LanguageOf(value);
  }
  return "";
}

}  // namespace

std::atomic<DeviceVersion*> DeviceVersion::sInstance{nullptr};

// static
void DeviceVersion::Init(const std::string& version, int32_t build,
                         const std::string& system_version, const std::string& make_and_model) {
  // Makes the check and the creation one step, so two concurrent calls cannot both find the
  // pointer null.
  static std::mutex init_mutex;
  std::lock_guard<std::mutex> lock(init_mutex);
  CHECK(!DeviceVersion::sInstance);
  sInstance = new DeviceVersion(version, build, system_version, make_and_model);
}

// static
DeviceVersion* DeviceVersion::Instance() { return sInstance; }

DeviceVersion::DeviceVersion(const std::string& version, int32_t build,
                             const std::string& system_version, const std::string& make_and_model)
    : device_template_(new proto::api::DeviceVersion()) {
  device_template_->set_device_type(proto::http::Device_Type_WINDOWS);
  device_template_->set_version(version);
  device_template_->set_build_autoincrement(build);
  device_template_->set_system_version(system_version);
  if (!make_and_model.empty()) device_template_->set_device_hardware(make_and_model);
}

DeviceVersion::~DeviceVersion() = default;

void DeviceVersion::GetDeviceVersion(proto::api::DeviceVersion* device_version) const {
  CHECK(device_version);
  // CopyFrom discards whatever the caller's message held, so the two changing fields must be set
  // after it.
  device_version->CopyFrom(*device_template_);
  device_version->set_utc_offset(UtcOffsetMinutes(time(nullptr)));
  device_version->set_locale(CurrentLanguage());
}

std::string DeviceVersion::GetDeviceVersion() const {
  proto::api::DeviceVersion device_version;
  GetDeviceVersion(&device_version);
  std::string text;
  device_version.SerializePartialToString(&text);
  modp_b64_encode(text);
  return text;
}

// static
int32_t DeviceVersion::UtcOffsetMinutes(std::time_t when) {
  // localtime_r alone does not notice a changed TZ; tzset does, and is
  // cheap when nothing changed.
  tzset();
  struct tm local;
  if (localtime_r(&when, &local) == nullptr) return 0;
  // tm_gmtoff counts seconds east of UTC: -19800 / 60 gives -330.
  return static_cast<int32_t>(local.tm_gmtoff / 60);
}

// static
std::string DeviceVersion::CurrentLanguage() {
  locale_t thread_locale = uselocale(static_cast<locale_t>(0));
  // A thread without its own locale reports LC_GLOBAL_LOCALE, a handle nl_langinfo_l may not be
  // given, so setlocale is queried instead; its null argument changes nothing.
  const char* name = thread_locale == LC_GLOBAL_LOCALE
                         ? setlocale(LC_TIME, nullptr)
                         : nl_langinfo_l(_NL_LOCALE_NAME(LC_TIME), thread_locale);
  std::string language = LanguageOf(name);
  if (language.empty()) language = EnvironmentLanguage();
  if (language.empty()) language = "en";
  return language;
}
