/*
 * Builds the table of four commands with which a page can close or resize its own window; the
 * other two answer without changing it. Each row pairs a name with a reader, which turns the
 * call's arguments into a typed value or an error, and a body, which takes that value and answers
 * null. No state is kept between calls.
 */
#include "src/windows/permission_helper.h"

#include <algorithm>

#include "src/windows/companion_args.h"

namespace vesk::windows {

void replace_permission_helper(shell::App&, const std::string&) {}

void helper_close(shell::App& app, const std::string& window) {
  if (auto w = app.window(window)) (void)w->close();
}

void helper_height(shell::App& app, const std::string& window, double height) {
  // std::max returns its first argument when the comparison is false, so even a NaN height ends as
  // 60. Heights of 20, 200 and 500 become 60, 200 and 320.
  const double h = std::min(kHelperMaxHeight, std::max(kHelperMinHeight, height));
  if (auto w = app.window(window)) (void)w->set_inner_size({kHelperWidth, h, shell::PixelUnits::logical});
}

void helper_tile(shell::App& app, const std::string& window) {
  // The helper's page reports where its highlight sits; there is nothing to move it beside.
  app.run_on_main([held = app.window(window)] { (void)held; });
}

namespace {

using app::Call;
using app::Reply;

struct Tile {
  double x, y, w, h;
};
// Reads x, y, w and h in that order and stops at the first that fails. The body ignores the
// values, yet a bad one still makes the read fail.
Result<Tile> read_tile(const Call& c) {
  Tile t{};
  for (auto [key, into] : {std::pair{"x", &t.x}, std::pair{"y", &t.y}, std::pair{"w", &t.w}, std::pair{"h", &t.h}}) {
    auto v = companion_number(c.args, key);
    if (!v) return std::move(v).take_error();
    *into = *v;
  }
  return t;
}

Result<double> read_height(const Call& c) { return companion_number(c.args, "height"); }

Task<Reply> close_command(Call& call, app::NoArgs) {
  helper_close(call.app, call.window);
  co_return ordered_json(nullptr);
}

Task<Reply> height_command(Call& call, double height) {
  helper_height(call.app, call.window, height);
  co_return ordered_json(nullptr);
}

Task<Reply> tile_command(Call& call, Tile) {
  helper_tile(call.app, call.window);
  co_return ordered_json(nullptr);
}

Task<Reply> subject_command(Call&, app::NoArgs) { co_return ordered_json(nullptr); }

}  // namespace

std::vector<app::Command> helper_commands() {
  std::vector<app::Command> rows;
  rows.push_back(app::task("helper_close", app::no_args, close_command));
  rows.push_back(app::task("helper_height", read_height, height_command));
  rows.push_back(app::task("helper_tile", read_tile, tile_command));
  rows.push_back(app::task("helper_subject", app::no_args, subject_command));
  return rows;
}

}  // namespace vesk::windows
