/*
 * Serves the dictation and wake word requests of the pages. Each row pairs an argument reader,
 * which turns the call's JSON into a typed value or an error, with a body that takes that value
 * and answers with JSON. The bodies act on shared state: on/off switches and the button mask are
 * atomics, while the conversation, the pending dictations, the open dictation and the wake status
 * are reached through lock_dictate. A pending dictation leaves its map once, taken by either a
 * connect or an abandon, so the two can race without both getting it.
 */
#include "src/dictate/commands.h"

#include <map>
#include <optional>
#include <utility>

#include "src/dictate/arm.h"
#include "src/dictate/key_machine.h"
#include "src/dictate/lifecycle.h"
#include "src/dictate/session.h"
#include "src/dictate/ticket.h"

namespace vesk::dictate {

namespace {

using app::Call;
using app::Reply;
using app::TypedArgs;

// The answer of commands that have nothing to tell beyond having run.
const ordered_json kNull = nullptr;

Result<bool> on_arg(const Call& c) { return TypedArgs(c.args).flag("on"); }
Result<uint64_t> id_arg(const Call& c) { return TypedArgs(c.args).count("id"); }

Reply dictate_arm(Call& c, bool on) {
  Status armed = arm_dictation(c.app, on);
  if (!armed) return fail(armed.error());
  return ordered_json(true);
}

struct Triggers {
  bool fn_on = false;
  std::vector<uint64_t> mice;
};

// Button codes: a list of whole numbers from 0 up, each refused by its place alone. A negative
// code is no button, so it is refused rather than passed over.
Result<std::vector<uint64_t>> button_codes(const json& v) {
  if (!v.is_array()) return fail(app::invalid_type_reason(v, "a sequence"));
  std::vector<uint64_t> out;
  // The first bad element ends the reading with its error, so a list is taken whole or not at all.
  for (const json& e : v) {
    auto code = shell::typed_count(e);
    if (!code) return std::move(code).take_error();
    out.push_back(*code);
  }
  return out;
}

Result<Triggers> triggers_args(const Call& c) {
  TypedArgs args(c.args);
  auto fn_on = args.flag("fnOn");
  if (!fn_on) return std::move(fn_on).take_error();
  auto mice = args.value("mice", button_codes);
  if (!mice) return std::move(mice).take_error();
  return Triggers{*fn_on, std::move(*mice)};
}

Reply dictate_triggers(Call&, Triggers t) {
  // Bit n stands for button code n, so codes 2 and 4 give 4 + 16 = 20, and a repeated code sets
  // the same bit again. Codes 0, 1 and those above 63 are dropped without an error; a shift by 64
  // or more would be undefined for this type.
  uint64_t mask = 0;
  for (uint64_t c : t.mice)
    if (c >= 2 && c <= 63) mask |= uint64_t(1) << c;
  trigger_settings().fn_on.exchange(t.fn_on, std::memory_order_seq_cst);
  trigger_settings().mice.exchange(mask, std::memory_order_seq_cst);
  return kNull;
}

Reply dictate_choose(Call&, bool on) {
  trigger_settings().choosing.exchange(on, std::memory_order_seq_cst);
  return kNull;
}

Reply dictate_tick(Call& c, bool on) {
  c.app.state<Dictate>().tick.exchange(on, std::memory_order_seq_cst);
  return kNull;
}

struct ConversationArgs {
  uint64_t call = 0;
  bool on = false;
};

// The call number is read first, so when both arguments are bad the error is the one about "call".
Result<ConversationArgs> conversation_args(const Call& c) {
  TypedArgs args(c.args);
  auto call = args.count("call");
  if (!call) return std::move(call).take_error();
  auto on = args.flag("on");
  if (!on) return std::move(on).take_error();
  return ConversationArgs{*call, *on};
}

// A late "open" of a call already closed is ignored, and closing an older call leaves a newer
// one open.
Reply dictate_conversation(Call& c, ConversationArgs a) {
  // Held to the end of the command, so comparing the two marks and changing them is one step for
  // other requests.
  auto conv = lock_dictate(c.app.state<Dictate>().conversation, "conversation");
  // Call 0 clears both marks, after which call 1 can open again.
  if (a.call == 0) {
    *conv = Conversation{};
  } else if (a.on) {
    // The number must be above both marks. With call 5 the highest closed, a late open of 5
    // changes nothing while 6 opens; an open of 5 while 6 is open is ignored too.
    if (a.call > conv->highest_closed_call && a.call > conv->open_call) conv->open_call = a.call;
  } else {
    // The maximum keeps this mark from moving back when closes arrive out of order. With call 6
    // open, closing 4 leaves 6 open, while closing 6 or 7 sets the open call to 0, meaning none.
    conv->highest_closed_call = std::max(conv->highest_closed_call, a.call);
    if (conv->open_call <= a.call) conv->open_call = 0;
  }
  return kNull;
}

struct ConnectArgs {
  uint64_t id = 0;
  Ticket ticket;
  std::string fallback;
};

// In this order, so a bad ticket is told before the fallback is looked at.
Result<ConnectArgs> connect_args(const Call& c) {
  auto id = id_arg(c);
  if (!id) return std::move(id).take_error();
  auto ticket = ticket_argument(c.args);
  if (!ticket) return std::move(ticket).take_error();
  auto fallback = TypedArgs(c.args).text("fallback");
  if (!fallback) return std::move(fallback).take_error();
  return ConnectArgs{*id, std::move(*ticket), std::move(*fallback)};
}

// Finds, moves out and erases the entry under one lock, so of two requests with the same id just
// one gets it and the other gets nothing. The entry belongs to the caller, who destroys it with
// the lock already released.
std::optional<PendingDictation> take_pending(Dictate& d, uint64_t id) {
  auto pending = lock_dictate(d.pending, "pending");
  auto it = pending->find(id);
  if (it == pending->end()) return std::nullopt;
  std::optional<PendingDictation> entry(std::move(it->second));
  pending->erase(it);
  return entry;
}

Reply dictate_connect(Call& c, ConnectArgs a) {
  std::optional<PendingDictation> entry = take_pending(c.app.state<Dictate>(), a.id);
  // No pending entry under this id, perhaps because an earlier connect or abandon took it: the
  // answer is still null and no session starts.
  if (!entry) return kNull;
  // The language stored with the pending dictation wins; the page's fallback counts only when none
  // was stored.
  std::string language = entry->language ? *entry->language : std::move(a.fallback);
  start_dictation_session(c.app, DictationSession{a.id, std::move(a.ticket), std::move(language), entry->pressed_at,
                                                  std::move(entry->input)});
  return kNull;
}

Reply dictate_abandon(Call& c, uint64_t id) {
  Dictate& d = c.app.state<Dictate>();
  // Dropped here, after the lock: its channel closes, so its release finds it closed.
  take_pending(d, id).reset();
  // The "idle" event goes out even if nothing was pending under this id, unless this id is the
  // open dictation, whose state must not be overwritten from here.
  if (id <= kLargestStateId) {
    // Copied out of the inner block so that the open dictation's lock is released before the event
    // is emitted.
    bool this_one_held = false;
    {
      auto slot = lock_dictate(d.open_dictation, "open dictation");
      this_one_held = slot->has_value() && (*slot)->id == id;
    }
    if (!this_one_held) emit_dictate_state(c.app, "idle");
  }
  return kNull;
}

Reply dictate_settled(Call& c, uint64_t id) {
  settle_dictation(c.app, id);
  return kNull;
}

Reply dictate_permitted(Call&, app::NoArgs) { return ordered_json(true); }

// ---- The wake word: this platform cannot listen, and says so from the first request on ----

const WakeStatusEvent kUnsupported{false, std::nullopt, std::string("unsupported")};

bool is_unsupported(const WakeStatusEvent& s) { return !s.listening && !s.device && s.why == kUnsupported.why; }

struct WakeArgs {
  bool on = false;
  bool practice = false;
};

Result<WakeArgs> wake_args(const Call& c) {
  TypedArgs args(c.args);
  auto on = args.flag("on");
  if (!on) return std::move(on).take_error();
  auto practice = args.flag("practice");
  if (!practice) return std::move(practice).take_error();
  return WakeArgs{*on, *practice};
}

Reply wake_set(Call& c, WakeArgs a) {
  Dictate& d = c.app.state<Dictate>();
  d.wake_on.exchange(a.on, std::memory_order_seq_cst);
  // Practice counts only together with on: a request with on false and practice true stores false.
  d.wake_practice.exchange(a.on && a.practice, std::memory_order_seq_cst);
  {
    // Emitted under the lock: however many first requests race, one event goes out.
    auto status = lock_dictate(d.wake_status, "wake status");
    // Once the status is the unsupported one, later requests skip both the write and the event.
    if (!is_unsupported(*status)) {
      *status = kUnsupported;
      emit_to_pages(c.app, "wake-status", wake_status_json(*status).dump());
    }
  }
  // Copied under a lock that ends with this statement, so the JSON is built without holding it.
  WakeStatusEvent copy = *lock_dictate(d.wake_status, "wake status");
  return wake_status_json(copy);
}

Reply wake_status(Call& c, app::NoArgs) {
  Dictate& d = c.app.state<Dictate>();
  // While the switch is off the answer is "off", whatever status is kept. After a wake_set with on
  // false, that command itself answers "unsupported" while this one answers "off".
  if (!d.wake_on.load(std::memory_order_seq_cst))
    return wake_status_json(WakeStatusEvent{false, std::nullopt, std::string("off")});
  WakeStatusEvent copy = *lock_dictate(d.wake_status, "wake status");
  return wake_status_json(copy);
}

// Fails for every id, since no clips are kept here; the id goes into the error text.
Reply wake_clip(Call&, uint64_t id) { return fail("no clip kept for request " + std::to_string(id)); }

}  // namespace

// An absent device or reason is written as null rather than left out, so the three keys are
// present in every answer.
ordered_json wake_status_json(const WakeStatusEvent& status) {
  ordered_json out;
  out["listening"] = status.listening;
  out["device"] = status.device ? ordered_json(*status.device) : ordered_json(nullptr);
  out["why"] = status.why ? ordered_json(*status.why) : ordered_json(nullptr);
  return out;
}

app::Command wake_set_command() { return app::at_once("wake_set", wake_args, wake_set); }

// A reader's result type must match the second parameter of the body beside it: on_arg goes with
// bodies taking a bool, id_arg with those taking a uint64_t. The wake_set row is not in this list;
// wake_set_command builds it.
std::vector<app::Command> dictate_commands() {
  using app::at_once;
  std::vector<app::Command> rows;
  rows.push_back(at_once("dictate_arm", on_arg, dictate_arm));
  rows.push_back(at_once("dictate_triggers", triggers_args, dictate_triggers));
  rows.push_back(at_once("dictate_choose", on_arg, dictate_choose));
  rows.push_back(at_once("dictate_tick", on_arg, dictate_tick));
  rows.push_back(at_once("dictate_conversation", conversation_args, dictate_conversation));
  rows.push_back(at_once("dictate_connect", connect_args, dictate_connect));
  rows.push_back(at_once("dictate_abandon", id_arg, dictate_abandon));
  rows.push_back(at_once("dictate_settled", id_arg, dictate_settled));
  rows.push_back(at_once("dictate_permitted", app::no_args, dictate_permitted));
  // One body for both: the pages may always dictate, and their history is always trusted.
  rows.push_back(at_once("dictation_trusted", app::no_args, dictate_permitted));
  rows.push_back(at_once("wake_status", app::no_args, wake_status));
  rows.push_back(at_once("wake_clip", id_arg, wake_clip));
  return rows;
}

}  // namespace vesk::dictate
