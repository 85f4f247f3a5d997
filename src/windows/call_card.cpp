/*
 * Keeps one call card on screen and answers its page and the main page. Showing a card builds its
 * window, stores it in the shared slot and only then closes the one it replaces; an answer or a
 * hide empties the slot and closes the window. Main-page calls find the card by id, while the card
 * page is recognised by its window label, so late calls about a replaced card change nothing. The
 * commands at the end read the arguments and move the locking bodies to the blocking pool.
 */
#include "src/windows/call_card.h"

#include <algorithm>

#include "src/app/main_window.h"
#include "src/dictation/listing_commands.h"
#include "src/windows/companion_args.h"

namespace vesk::windows {

// Monitor values are physical pixels and the card's width is logical, so they are divided by the
// scale first. A work area at x 0, 3840 wide at scale 2, puts the card at 1920 - 404 = 1516.
CardPoint card_point_on(const shell::Monitor& monitor) {
  const double s = monitor.scale_factor;
  return {monitor.work_position.x / s + monitor.work_size.width / s - kCardWidth, monitor.work_position.y / s};
}

std::optional<CardPoint> call_card_position(shell::App& app) {
  std::optional<shell::Monitor> monitor;
  // Each query can fail or find nothing; either case falls through to the primary monitor.
  if (auto cursor = app.cursor_position(); cursor && *cursor)
    if (auto under = app.monitor_from_point(**cursor); under && *under) monitor = **under;
  if (!monitor)
    if (auto primary = app.primary_monitor(); primary && *primary) monitor = **primary;
  if (!monitor) return std::nullopt;
  return card_point_on(*monitor);
}

shell::WindowConfig card_window(const std::string& label, CardPoint at) {
  shell::WindowConfig c;
  c.label = label;
  c.url = kCardPage;
  c.title = kCardTitle;
  c.width = kCardWidth;
  // Only the starting height: the page sets its own through card_height once it is loaded.
  c.height = kCardBuiltHeight;
  c.x = at.x;
  c.y = at.y;
  c.resizable = false;
  c.decorations = false;
  c.shadow = false;
  c.transparent = true;
  c.transparent_view = true;
  c.always_on_top = true;
  c.visible = true;
  // Showing it leaves the keyboard focus with the user's application; a click may still take it.
  c.focus = false;
  c.focusable = true;
  c.skip_taskbar = true;
  c.all_workspaces = true;
  c.first_click_acts = true;
  return c;
}

void close_window_by_label(shell::App& app, const std::string& label) {
  if (auto window = app.window(label)) (void)window->close();
}

// Holds the card lock from start to end, so two calls cannot interleave, and a new page that asks
// for its subject early waits until the slot is filled. Returns false when the window could not be
// built.
bool show_call_card(shell::App& app, const std::string& id, const std::string& title, const std::string& app_name) {
  auto& cards = app.state<CallCards>();
  auto slot = cards.lock();
  std::optional<CallCard> previous = std::move(*slot);
  slot->reset();
  // A fresh number for each attempt keeps labels distinct, so the new window can exist while the
  // old one is still open: "card-0", then "card-1".
  const std::string label = "card-" + std::to_string(cards.take_number());
  const CardPoint at = call_card_position(app).value_or(CardPoint{});
  if (!app.create_window(card_window(label, at))) {
    // The current card stays as it was; the number stays used.
    *slot = std::move(previous);
    return false;
  }
  *slot = CallCard{id, title, app_name, label};
  // The old window closes only after its successor is built and stored, so a failed build never
  // leaves the user without the card they had.
  if (previous) close_window_by_label(app, previous->label);
  return true;
}

// Taking the card out of the slot under the lock lets one answer through per card; a second click,
// or an answer to a replaced card, finds no match and returns silently.
void card_answer(shell::App& app, const std::string& action, const std::string& id) {
  CallCard card;
  {
    // The inner block releases the lock before the main window is raised and the event sent, so
    // neither runs while other card commands wait.
    auto slot = app.state<CallCards>().lock();
    if (!*slot || (*slot)->id != id) return;
    card = std::move(**slot);
    slot->reset();
    close_window_by_label(app, card.label);
  }
  // Only these two, exactly as written, bring the main window forward.
  if (action == "open" || action == "record") app::show_main_window(app);
  // The id and application come from the stored card; the action is passed on as the page gave it,
  // even when it is not one of the two above.
  const ordered_json payload{{"id", card.id}, {"action", action}, {"app", card.app}};
  (void)app.emit(kCardEvent, payload.dump(), shell::EventTarget::labelled("main"));
}

void hide_call_card(shell::App& app, const std::string& id) {
  auto slot = app.state<CallCards>().lock();
  if (!*slot || (*slot)->id != id) return;
  // The label is copied first because the reset destroys the string it lives in.
  const std::string label = (*slot)->label;
  slot->reset();
  close_window_by_label(app, label);
}

ordered_json card_subject(shell::App& app, const std::string& window) {
  auto slot = app.state<CallCards>().lock();
  // Comparing labels rather than ids means a page whose card has been replaced gets null, not its
  // successor's subject.
  if (!*slot || (*slot)->label != window) return nullptr;
  return ordered_json{{"id", (*slot)->id}, {"title", (*slot)->title}, {"app", (*slot)->app}};
}

void card_height(shell::App& app, const std::string& window, double height) {
  // A height that is no number stays at the smallest.
  const double h = std::min(kCardMaxHeight, std::max(kCardMinHeight, height));
  if (auto w = app.window(window)) (void)w->set_inner_size({kCardWidth, h, shell::PixelUnits::logical});
}

namespace {

using app::Call;
using app::Reply;

struct CardShow {
  std::string id, title, app_name;
};
// Reads id, title and appName in that order and returns the first failure, so a call with several
// bad arguments reports the earliest.
Result<CardShow> read_show(const Call& c) {
  app::TypedArgs args(c.args);
  auto id = args.text("id");
  if (!id) return std::move(id).take_error();
  auto title = args.text("title");
  if (!title) return std::move(title).take_error();
  auto app_name = args.text("appName");
  if (!app_name) return std::move(app_name).take_error();
  return CardShow{std::move(*id), std::move(*title), std::move(*app_name)};
}

struct CardAnswer {
  std::string action, id;
};
Result<CardAnswer> read_answer(const Call& c) {
  app::TypedArgs args(c.args);
  auto action = args.text("action");
  if (!action) return std::move(action).take_error();
  auto id = args.text("id");
  if (!id) return std::move(id).take_error();
  return CardAnswer{std::move(*action), std::move(*id)};
}

Result<std::string> read_id(const Call& c) { return app::TypedArgs(c.args).text("id"); }
Result<double> read_height(const Call& c) { return companion_number(c.args, "height"); }

// The card lock may be held while the shell waits for the main loop: every body that takes it
// runs on the blocking pool. These commands answer no error of their own, so a job the pool
// could not run answers what a failed window request would have.
template <class F>
Task<Reply> on_pool(Call& call, F job, ordered_json otherwise) {
  auto reply = co_await dictation::on_blocking_pool(call.app.state<Runtime>(), "card thread: ", std::move(job));
  if (!reply) co_return otherwise;
  co_return reply;
}

// The job owns its strings, since it runs on another thread; if the pool cannot run it the page
// gets false, the same as for a window that failed to build.
Task<Reply> show_command(Call& call, CardShow a) {
  shell::App* app = &call.app;
  auto job = [app, a = std::move(a)]() -> Reply { return ordered_json(show_call_card(*app, a.id, a.title, a.app_name)); };
  co_return co_await on_pool(call, std::move(job), ordered_json(false));
}

Task<Reply> answer_command(Call& call, CardAnswer a) {
  shell::App* app = &call.app;
  auto job = [app, a = std::move(a)]() -> Reply {
    card_answer(*app, a.action, a.id);
    return ordered_json(nullptr);
  };
  co_return co_await on_pool(call, std::move(job), ordered_json(nullptr));
}

Task<Reply> hide_command(Call& call, std::string id) {
  shell::App* app = &call.app;
  auto job = [app, id = std::move(id)]() -> Reply {
    hide_call_card(*app, id);
    return ordered_json(nullptr);
  };
  co_return co_await on_pool(call, std::move(job), ordered_json(nullptr));
}

// The window label comes from the call itself, not from an argument, so a page can ask only about
// its own card.
Task<Reply> subject_command(Call& call, app::NoArgs) {
  shell::App* app = &call.app;
  auto job = [app, window = call.window]() -> Reply { return card_subject(*app, window); };
  co_return co_await on_pool(call, std::move(job), ordered_json(nullptr));
}

// Runs without the pool because card_height never takes the card lock.
Task<Reply> height_command(Call& call, double height) {
  card_height(call.app, call.window, height);
  co_return ordered_json(nullptr);
}

}  // namespace

// Ties each command name the pages use to its argument reader and its body; a reader's result type
// must match the body's second parameter.
std::vector<app::Command> card_commands() {
  std::vector<app::Command> rows;
  rows.push_back(app::task("show_call_card", read_show, show_command));
  rows.push_back(app::task("card_height", read_height, height_command));
  rows.push_back(app::task("card_answer", read_answer, answer_command));
  rows.push_back(app::task("card_subject", app::no_args, subject_command));
  rows.push_back(app::task("hide_call_card", read_id, hide_command));
  return rows;
}

}  // namespace vesk::windows
