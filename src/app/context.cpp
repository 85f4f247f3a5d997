/*
 * Fills the context from the built-in configuration, keeping the whole configuration beside the
 * fields copied out of it. Embedded pages without /index.html make it fail.
 */
#include "src/app/context.h"

namespace vesk::app {

Result<AppContext> app_context() {
  AppContext c;
  c.config = web::built_in_config();
  c.product_name = c.config.product_name;
  c.identifier = c.config.identifier;
  c.version = c.config.version.text();
  c.windows = {c.config.main_window};
  c.icon = c.config.window_icon;
  c.update_host = c.config.update_host;
  c.permission_sets = c.config.capabilities;
  c.assets = &web::embedded_assets();
  if (!c.assets->find("/index.html")) return fail("the embedded pages have no index.html");
  return c;
}

}  // namespace vesk::app
