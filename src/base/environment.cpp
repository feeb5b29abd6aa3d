#include "base/environment.h"

namespace base {

Result<std::string> Environment::HomeDir() const {
  if (std::string home = Get("HOME"); !home.empty()) return home;
  if (std::string profile = Get("USERPROFILE"); !profile.empty()) return profile;
  const std::string drive = Get("HOMEDRIVE");
  const std::string path = Get("HOMEPATH");
  if (!drive.empty() && !path.empty()) return drive + path;
  return Error::New("HOMEDRIVE, HOMEPATH, or USERPROFILE are blank");
}

}  // namespace base
