#include "src/app/context.h"

namespace vesk::app {

Result<AppContext> app_context() {
  AppContext c;
  c.product_name = "Vesk";
  c.identifier = "io.vesk.app.desktop";
  c.version = "0.2.247";
  shell::WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Vesk";
  main.width = 1100;
  main.height = 720;
  main.min_width = 720;
  main.min_height = 520;
  c.windows.push_back(main);
  return c;
}

}  // namespace vesk::app
