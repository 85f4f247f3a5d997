#include "src/signin/hand_off.h"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <mutex>

namespace vesk::signin {

uint64_t HandOffSlot::bump() {
  std::list<Waiting> woken;
  uint64_t now;
  {
    std::unique_lock<std::shared_mutex> l(cell_);
    now = ++counter_;
    woken.swap(waiting_);  // every waiter stood at an older value
  }
  for (auto& w : woken) complete(std::move(w.handler), w.resume_on, {});
  return now;
}

uint64_t HandOffSlot::current() const {
  std::shared_lock<std::shared_mutex> l(cell_);
  return counter_;
}

void HandOffSlot::wait_change(uint64_t seen, Waiter handler, asio::any_io_executor resume_on) {
  auto cancellation = asio::get_associated_cancellation_slot(handler);
  std::unique_lock<std::shared_mutex> l(cell_);
  if (counter_ != seen) {
    l.unlock();
    complete(std::move(handler), resume_on, {});
    return;
  }
  const uint64_t id = next_waiter_++;
  if (cancellation.is_connected()) cancellation.assign([this, id](asio::cancellation_type) { cancel(id); });
  auto busy = asio::prefer(std::move(resume_on), asio::execution::outstanding_work.tracked);
  waiting_.push_back(Waiting{id, std::move(handler), std::move(busy)});
}

void HandOffSlot::cancel(uint64_t id) {
  std::list<Waiting> found;
  {
    std::unique_lock<std::shared_mutex> l(cell_);
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
      if (it->id != id) continue;
      found.splice(found.end(), waiting_, it);
      break;
    }
  }
  // Not found: a bump took it first and its completion is already on its way.
  for (auto& w : found) complete(std::move(w.handler), w.resume_on, asio::error::operation_aborted);
}

void HandOffSlot::complete(Waiter handler, const asio::any_io_executor& resume_on, boost::system::error_code ec) {
  // Never inline: a bump runs on whichever task started the newer hand-off, and the waiter
  // resumes on its own executor.
  asio::post(resume_on, [handler = std::move(handler), ec]() mutable {
    // The operation is over: its cancellation handler must not outlive it.
    auto cancellation = asio::get_associated_cancellation_slot(handler);
    if (cancellation.is_connected()) cancellation.clear();
    std::move(handler)(ec);
  });
}

HandOffSlot& sign_in_slot() {
  static HandOffSlot slot;
  return slot;
}

HandOffSlot& link_slot() {
  static HandOffSlot slot;
  return slot;
}

HandOffSlot& calendar_and_mailbox_slot() {
  static HandOffSlot slot;
  return slot;
}

HandOffTicket start_hand_off(HandOffSlot& slot) { return HandOffTicket{&slot, slot.bump()}; }

bool is_current(const HandOffSlot& slot, uint64_t generation) { return slot.current() == generation; }

}  // namespace vesk::signin
