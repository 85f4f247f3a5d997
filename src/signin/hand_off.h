// Which browser hand-off of a kind is the newest. Each kind has a slot: a counter that grows by
// one whenever a hand-off of that kind starts, and that wakes every hand-off of the kind still
// waiting, so the older ones give up their listener. Calendar and mailbox share one slot.
#pragma once

#include <cstdint>
#include <list>
#include <shared_mutex>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/system/error_code.hpp>

namespace vesk::signin {

namespace asio = boost::asio;

class HandOffSlot {
 public:
  using Waiter = asio::any_completion_handler<void(boost::system::error_code)>;

  HandOffSlot() = default;
  HandOffSlot(const HandOffSlot&) = delete;
  HandOffSlot& operator=(const HandOffSlot&) = delete;

  // Moves the counter on under the write lock and wakes every waiter; answers the new value.
  uint64_t bump();
  // The counter, under the read lock.
  uint64_t current() const;

  // Completes (with no error) once the counter differs from `seen`, at once when it already
  // does. Cancelling the operation completes it with `operation_aborted`.
  template <class Token>
  auto async_wait_change(uint64_t seen, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code)>(
        [this, seen](auto handler) {
          // Taken before the handler's type is erased: the handler resumes on this executor.
          asio::any_io_executor resume_on = asio::get_associated_executor(handler);
          wait_change(seen, Waiter(std::move(handler)), std::move(resume_on));
        },
        token);
  }

 private:
  struct Waiting {
    uint64_t id;
    Waiter handler;
    asio::any_io_executor resume_on;  // kept busy while the handler waits
  };
  void wait_change(uint64_t seen, Waiter handler, asio::any_io_executor resume_on);
  void cancel(uint64_t id);
  static void complete(Waiter handler, const asio::any_io_executor& resume_on, boost::system::error_code ec);

  mutable std::shared_mutex cell_;  // guards everything below
  uint64_t counter_ = 0;
  uint64_t next_waiter_ = 0;
  std::list<Waiting> waiting_;
};

// The process's slots, made on first use and kept for its life.
HandOffSlot& sign_in_slot();
HandOffSlot& link_slot();
HandOffSlot& calendar_and_mailbox_slot();

// One running hand-off: its own generation of its slot. Its watcher stands at that version,
// so any later start of the same kind, even one before the wait begins, ends the wait.
struct HandOffTicket {
  HandOffSlot* slot = nullptr;
  uint64_t generation = 0;

  template <class Token>
  auto superseded(Token&& token) const {
    return slot->async_wait_change(generation, std::forward<Token>(token));
  }
};

HandOffTicket start_hand_off(HandOffSlot& slot);
bool is_current(const HandOffSlot& slot, uint64_t generation);

}  // namespace vesk::signin
