#include "src/app/context.h"

namespace vesk::app {

Result<AppContext> app_context() {
  AppContext c;
  c.config = web::built_in_config();
  auto grants = web::GrantTable::resolve(c.config.capabilities, web::plugin_permission_definitions());
  if (!grants) return fail("the permission sets do not resolve: " + grants.error());
  c.product_name = c.config.product_name;
  c.identifier = c.config.identifier;
  c.version = c.config.version.text();
  c.windows = {c.config.main_window};
  c.icon = c.config.window_icon;
  c.update_host = c.config.update_host;
  c.permission_sets = grants->shell_sets();
  c.assets = &web::embedded_assets();
  if (!c.assets->find("/index.html")) return fail("the embedded pages have no index.html");
  return c;
}

}  // namespace vesk::app
