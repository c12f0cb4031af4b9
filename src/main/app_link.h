// What the bridge reaches of the running application: the main window and the shelf assistant.
#pragma once

#include <memory>

#include "bridge/app_link.h"
#include "main/services.h"

namespace app {

std::shared_ptr<bridge::AppLink> make_app_link(Services& services);

}  // namespace app
