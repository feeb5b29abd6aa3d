// What the app resource and the app data source share: the retrieval of an
// app with its lock state, buildpacks and config vars, and the writers of its
// attributes into a resource data handle.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "apiclient/stratova.h"
#include "base/error.h"
#include "base/sorted_map.h"
#include "framework/value.h"

namespace framework {
class ResourceData;
}

namespace stratova {

// The platform's default application domain: an app named "a" answers at
// "a.stratovaapp.com".
inline constexpr char kDefaultAppDomain[] = "stratovaapp.com";

// The app's platform attributes as the provider keeps them.
struct stratovaApplication {
  std::string Name;
  std::string Region;
  std::string Space;  // empty: in no space
  std::string Stack;
  bool InternalRouting = false;
  std::string GitURL;
  std::string WebURL;
  std::string OrganizationName;  // empty: no team
  bool Locked = false;           // the team app's lock state
  bool Acm = false;
  std::string ID;  // the app's UUID
};

// Answers the call already has of the app's records, fetched after its last
// change to them (the existence check's): the retrieval uses them instead of
// asking again.
struct heldAppAnswers {
  std::optional<apiclient::App> Info;      // AppInfo's
  std::optional<apiclient::TeamApp> Team;  // TeamAppInfo's, which holds the lock state
};

// One retrieval of an app, made per operation and dropped at its end.
struct application {
  std::string Id;  // the name or UUID by which the app is addressed
  std::optional<stratovaApplication> App;
  const apiclient::Service* Client = nullptr;  // not owned; outlives the record
  // Name to value, as the state keeps a map of strings: an app can have
  // hundreds of thousands, read straight into this form.
  framework::Value Vars = framework::Value::StringMap({});
  std::vector<std::string> Buildpacks;
  bool Organization = false;  // whether the caller treats the app as a team app

  // Looks the app up, then its lock state (team apps only), buildpacks and
  // config vars; every step runs even after an earlier failure and the
  // failures come back as one error list, in step order. What `held` has is
  // not asked again. The lookups that wait for no other's answer run at once:
  // the app record (followed by the lock state, which waits for the record to
  // name a team), the buildpacks and the config vars.
  base::Error Update(heldAppAnswers held = {});
};

// An `application` filled by Update, or "Error retrieving app: %s" with the
// error list. `client` must outlive the result.
base::Result<application> resourceStratovaAppRetrieve(const std::string& id, bool organization,
                                                      const apiclient::Service& client,
                                                      heldAppAnswers held = {});

// `space`, and `organization` as one element {name, locked, personal}. The
// element's `personal` is false unless `personal` names the value to keep.
// Returns the error of the `organization` write.
base::Error setOrganizationDetails(framework::ResourceData& d, const application& app,
                                   bool personal = false);

// name, stack, internal_routing, region, git_url, web_url, acm, uuid and
// stratova_hostname; returns the error of the last write.
base::Error setAppDetails(framework::ResourceData& d, const application& app);

// Whether the handle's `organization` list has a first element that is not null.
bool isOrganizationApp(const framework::ResourceData& d);

}  // namespace stratova
