/*
 * Turns page calls about notices and meeting offers into calls on the notice service, and reports
 * whether the main window is in front. Offers take a longer path than other arguments: the list is
 * checked first, then the call's text is parsed again in member order and each offer is read from
 * an object or an array. Readers stop at the first failure, so the order of the checks decides
 * which error a page sees. The command table at the end joins the readers, the tags and the
 * service.
 */
#include "src/windows/notify.h"

#include <array>
#include <optional>

#include "capture/recording_checks.h"
#include "src/windows/companion_args.h"

namespace vesk::windows {

// The prefix keeps kinds of notice apart when their ids are equal: id "7" gives "call:7" here and
// "ask:7" below. Posting and withdrawing must build the tag with the same function, or the
// withdrawal would name another notice.
std::string call_tag(const std::string& id) { return "call:" + id; }
std::string ask_tag(const std::string& id) { return "ask:" + id; }
// Takes no id, so every such notice shares one tag.
std::string still_tag() { return "still:now"; }
std::string update_tag(const std::string& version) { return "update:" + version; }

namespace {

constexpr const char* kScheduledKind = "struct Scheduled";
constexpr size_t kScheduledFields = 5;

// The shared readers describe plain JSON values; a member of the ordered form is converted
// only to be read.
Result<std::string> member_text(const ordered_json& v) { return shell::typed_text(json(v)); }
Result<double> member_number(const ordered_json& v) { return typed_number(json(v)); }

std::string invalid_length(size_t n, const std::string& expected) {
  return "invalid length " + std::to_string(n) + ", expected " + expected;
}

// Makes two passes: the loop reads members in the order they stand and stops at the first wrong
// type, and only then are missing keys looked for. An object with a numeric title and no eventId
// therefore fails on the title.
Result<Scheduled> scheduled_from_object(const ordered_json& v) {
  // Optionals tell an absent key from an empty text: "" is accepted as a title, while no title at
  // all is refused.
  std::optional<std::string> event_id, title, subtitle, body;
  std::optional<double> after;
  for (const auto& item : v.items()) {
    // Named, not a structured binding: a lambda may not capture a binding in every compiler.
    const std::string& key = item.key();
    const ordered_json& member = item.value();
    auto text_into = [&](std::optional<std::string>& into) -> Status {
      auto t = member_text(member);
      if (!t) return std::move(t).take_error();
      into = std::move(*t);
      return {};
    };
    if (key == "eventId") {
      VESK_TRY(text_into(event_id));
    } else if (key == "title") {
      VESK_TRY(text_into(title));
    } else if (key == "subtitle") {
      VESK_TRY(text_into(subtitle));
    } else if (key == "body") {
      VESK_TRY(text_into(body));
    } else if (key == "after") {
      auto n = member_number(member);
      if (!n) return std::move(n).take_error();
      after = *n;
    }
  }
  auto missing = [](const char* key) { return fail(std::string("missing field `") + key + "`"); };
  if (!event_id) return missing("eventId");
  if (!title) return missing("title");
  if (!body) return missing("body");
  if (!after) return missing("after");
  // An absent subtitle becomes empty text, so from here on it cannot be told from one sent empty.
  return Scheduled{std::move(*event_id), std::move(*title), subtitle.value_or(""), std::move(*body), *after};
}

// Reads the values by position: four texts, then the number. Types are checked before the length,
// so a short or long array with a wrong type among its first five values fails on that type.
Result<Scheduled> scheduled_from_array(const ordered_json& v) {
  const size_t n = v.size();
  Scheduled s;
  // The pointers follow the array's order, so position i fills the matching text; position 4 is
  // the number and is handled apart.
  std::string* texts[] = {&s.event_id, &s.title, &s.subtitle, &s.body};
  for (size_t i = 0; i < std::min(n, kScheduledFields); ++i) {
    if (i < 4) {
      auto t = member_text(v[i]);
      if (!t) return std::move(t).take_error();
      *texts[i] = std::move(*t);
    } else {
      auto a = member_number(v[i]);
      if (!a) return std::move(a).take_error();
      s.after = *a;
    }
  }
  // The place of the first required value that is missing; the subtitle is not required.
  static constexpr size_t kFirstMissing[] = {0, 1, 3, 3, 4};
  // With two values the subtitle is next but not required, so the body's place, 3, is reported:
  // "invalid length 3, expected struct Scheduled with 5 elements". With none it reports 0, with
  // four 4. The table is indexed only when n is below 5.
  if (n < kScheduledFields)
    return fail(invalid_length(kFirstMissing[n], std::string(kScheduledKind) + " with 5 elements"));
  if (n > kScheduledFields) return fail(invalid_length(n, "fewer elements in array"));
  return s;
}

}  // namespace

Result<Scheduled> read_scheduled(const ordered_json& value) {
  if (value.is_object()) return scheduled_from_object(value);
  if (value.is_array()) return scheduled_from_array(value);
  return fail(shell::invalid_type_reason(json(value), kScheduledKind));
}

// Parses the arguments twice on purpose: the plain JSON form sorts an object's keys, which would
// change which bad member is named first.
Result<std::vector<Scheduled>> read_offers(const shell::Args& args) {
  // Presence and the list's own kind, as every argument is checked.
  auto listed = shell::TypedArgs(args).value("offers", [](const json& v) -> Result<bool> {
    if (!v.is_array()) return fail(shell::invalid_type_reason(v, "a sequence"));
    return true;
  });
  if (!listed) return std::move(listed).take_error();
  // The call's text parsed once more, keeping each offer's members in the order they stand.
  const ordered_json sent = ordered_json::parse(args.text(), nullptr, /*allow_exceptions=*/false);
  std::vector<Scheduled> offers;
  // A parse without exceptions yields a discarded value on failure, which is not an object, so it
  // ends here with an empty list.
  if (!sent.is_object() || !sent.contains("offers")) return offers;
  for (const ordered_json& item : sent["offers"]) {
    auto offer = read_scheduled(item);
    // One bad offer refuses the whole call, and its reason is reported under "offers"; offers
    // already read are dropped.
    if (!offer) return args.rejected("offers", offer.error());
    offers.push_back(std::move(*offer));
  }
  return offers;
}

// The recording check is passed in as a function, which leaves this body free of the capture code
// and lets it choose when to ask.
ordered_json offer_state(shell::App& app, const std::function<bool()>& recording) {
  bool front = false;
  if (auto main = app.window("main")) {
    auto visible = main->is_visible();
    // A failed visibility or focus query counts as not in front. A failed minimized query does
    // not: the focus answer then decides.
    if (visible && *visible) {
      auto minimized = main->is_minimized();
      if (!(minimized && *minimized)) {
        auto focused = main->is_focused();
        front = focused && *focused;
      }
    }
  }
  const bool open = recording();
  return ordered_json{{"front", front}, {"recording", open}};
}

namespace {

using app::Call;
using app::Reply;

// The texts under `keys`, read in that order; the first that fails ends the reading.
template <size_t N>
Result<std::array<std::string, N>> read_texts_in_order(const Call& c, const std::array<const char*, N>& keys) {
  // The texts land at the same index as their keys, so a command body's a[0] is the first key it
  // listed.
  std::array<std::string, N> out;
  app::TypedArgs args(c.args);
  for (size_t i = 0; i < N; ++i) {
    auto t = args.text(keys[i]);
    if (!t) return std::move(t).take_error();
    out[i] = std::move(*t);
  }
  return out;
}

using Three = std::array<std::string, 3>;
using Two = std::array<std::string, 2>;
using One = std::array<std::string, 1>;

Result<Three> read_id_title_body(const Call& c) { return read_texts_in_order<3>(c, {"id", "title", "body"}); }
Result<Three> read_version_title_body(const Call& c) { return read_texts_in_order<3>(c, {"version", "title", "body"}); }
Result<Two> read_title_body(const Call& c) { return read_texts_in_order<2>(c, {"title", "body"}); }
Result<One> read_id(const Call& c) { return read_texts_in_order<1>(c, {"id"}); }
Result<One> read_version(const Call& c) { return read_texts_in_order<1>(c, {"version"}); }
Result<std::vector<Scheduled>> read_offer_list(const Call& c) { return read_offers(c.args); }
Result<std::vector<std::string>> read_event_ids(const Call& c) {
  return app::TypedArgs(c.args).value("eventIds", typed_texts);
}

// Each row gives a name, a reader and a body. The bodies index their arrays in the reader's key
// order, so reordering keys in a reader means changing the body too.
std::vector<app::Command> rows() {
  namespace service = notify_unsupported;
  std::vector<app::Command> out;
  out.push_back(app::task("notice_status", app::no_args, [](Call&, app::NoArgs) -> Task<Reply> { co_return ordered_json(service::status()); }));
  out.push_back(app::task("request_notices", app::no_args,
                          [](Call&, app::NoArgs) -> Task<Reply> { co_return ordered_json(service::request_permission()); }));
  // There are no notice settings to open here.
  out.push_back(app::task("open_notice_settings", app::no_args, [](Call&, app::NoArgs) -> Task<Reply> { co_return ordered_json(false); }));
  out.push_back(app::task("post_call_notice", read_id_title_body, [](Call&, Three a) -> Task<Reply> {
    co_return ordered_json(service::post(call_tag(a[0]), a[1], a[2]));
  }));
  out.push_back(app::task("withdraw_call_notice", read_id, [](Call&, One a) -> Task<Reply> {
    service::withdraw(call_tag(a[0]));
    co_return ordered_json(nullptr);
  }));
  out.push_back(app::task("post_ask_notice", read_id_title_body, [](Call&, Three a) -> Task<Reply> {
    co_return ordered_json(service::post(ask_tag(a[0]), a[1], a[2]));
  }));
  out.push_back(app::task("post_still_notice", read_title_body, [](Call&, Two a) -> Task<Reply> {
    co_return ordered_json(service::post(still_tag(), a[0], a[1]));
  }));
  out.push_back(app::task("withdraw_still_notice", app::no_args, [](Call&, app::NoArgs) -> Task<Reply> {
    service::withdraw(still_tag());
    co_return ordered_json(nullptr);
  }));
  out.push_back(app::task("post_update_notice", read_version_title_body, [](Call&, Three a) -> Task<Reply> {
    co_return ordered_json(service::post(update_tag(a[0]), a[1], a[2]));
  }));
  out.push_back(app::task("withdraw_update_notice", read_version, [](Call&, One a) -> Task<Reply> {
    service::withdraw(update_tag(a[0]));
    co_return ordered_json(nullptr);
  }));
  out.push_back(app::task("schedule_meeting_offers", read_offer_list, [](Call&, std::vector<Scheduled> offers) -> Task<Reply> {
    // Started as an explicit array because a default JSON value is null: when nothing was
    // scheduled the page must still receive [].
    ordered_json scheduled = ordered_json::array();
    for (std::string& id : service::schedule_offers(offers)) scheduled.push_back(std::move(id));
    co_return ordered_json(std::move(scheduled));
  }));
  out.push_back(app::task("withdraw_meeting_offers", read_event_ids, [](Call&, std::vector<std::string> ids) -> Task<Reply> {
    service::withdraw_offers(ids);
    co_return ordered_json(nullptr);
  }));
  out.push_back(app::task("offer_state", app::no_args, [](Call& call, app::NoArgs) -> Task<Reply> {
    // The lambda captures the application's pointer and is called before offer_state returns, so
    // it does not outlive the call.
    shell::App* app = &call.app;
    co_return ordered_json(offer_state(*app, [app] { return capture::is_recording(*app); }));
  }));
  return out;
}

}  // namespace

std::vector<app::Command> notice_commands() { return rows(); }

}  // namespace vesk::windows
