/*
 * Passes plugin::Serve two provider factories and returns its result as exit status.
 */
#include "plugin/provider_service.h"
#include "plugin/serve.h"
#include "stratova/provider.h"

int main() {
  return plugin::Serve([] { return plugin::NewProviderService(stratova::Provider()); },
                       [] { return stratova::Provider(); });
}
