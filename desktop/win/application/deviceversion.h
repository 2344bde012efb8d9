// The process-wide description of this client that every server request
// carries: which client, build and system sent it, and in which time zone
// and language the user works.
//
//   DeviceVersion::Init("3.1.0", 4107, "Debian GNU/Linux 12", "");  // once
//   proto::api::DeviceVersion version;
//   DeviceVersion::Instance()->GetDeviceVersion(&version);
//
// The fixed part is given once per process by the front end; the time-zone
// offset and the language are read anew at every call, so a change of
// either shows in the next request. After Init the instance is only read:
// any thread may call GetDeviceVersion at the same time.

#ifndef DESKTOP_WIN_APPLICATION_DEVICEVERSION_H_
#define DESKTOP_WIN_APPLICATION_DEVICEVERSION_H_

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "api.pb.h"

class DeviceVersion {
 public:
  // Creates the process-wide instance from the front end's version text,
  // build number, operating-system version text and make-and-model text
  // (left out of every description when empty). A second call ends the
  // process.
  static void Init(const std::string& version, int32_t build, const std::string& system_version,
                   const std::string& make_and_model);

  // The instance made by Init, or null before it. Never destroyed.
  static DeviceVersion* Instance();

  // A holder of its own; Init makes the process-wide one this way.
  DeviceVersion(const std::string& version, int32_t build, const std::string& system_version,
                const std::string& make_and_model);
  ~DeviceVersion();

  DeviceVersion(const DeviceVersion&) = delete;
  DeviceVersion& operator=(const DeviceVersion&) = delete;

  // Overwrites `device_version` (not null) with the fixed part and sets the
  // current UTC offset and language.
  void GetDeviceVersion(proto::api::DeviceVersion* device_version) const;

  // The same, serialised in the binary form and base64-encoded (standard
  // alphabet, '=' padding), for the front end's own use.
  std::string GetDeviceVersion() const;

  // The local time zone's offset from UTC at `when`, in whole minutes
  // (negative west of Greenwich): -330 for UTC-05:30. Follows changes of the
  // TZ environment variable.
  static int32_t UtcOffsetMinutes(std::time_t when);

  // The ISO 639 language code (two letters where the language has one) of
  // the calling thread's formatting locale (LC_TIME). When that is the
  // plain "C" or "POSIX" locale, the language the environment names
  // (LC_ALL, LC_TIME, LANG) is used; "en" when none names one.
  static std::string CurrentLanguage();

 private:
  // Written once by Init; read by any thread.
  static std::atomic<DeviceVersion*> sInstance;

  const std::unique_ptr<proto::api::DeviceVersion> device_template_;
};

#endif  // DESKTOP_WIN_APPLICATION_DEVICEVERSION_H_
