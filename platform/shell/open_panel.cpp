/*
 * Carries one answer from whoever shows a panel to whoever waits for it, through a shared channel
 * guarded by its mutex. An answer, a break-off and the loss of the last sending copy all close the
 * channel the same way, so the first one wins. A waiter either blocks or leaves a callback and
 * reads the answer afterwards.
 */
#include "platform/shell/open_panel.h"

namespace vesk::shell {

struct PanelChannel {
  std::mutex mutex;
  std::condition_variable changed;
  bool closed = false;  // answered, broken off, or every sending end gone
  std::optional<PanelItem> chosen;
  std::optional<std::string> broken;
  std::function<void()> ready;  // called once, when the channel closes
};

namespace {

// Closes the channel with what `fill` sets, unless it is closed already.
template <class Fill>
void close_once(PanelChannel& channel, Fill fill) {
  // Moved out under the lock but called after it, since the callback may call answered(), which
  // takes the same mutex.
  std::function<void()> ready;
  {
    std::lock_guard<std::mutex> l(channel.mutex);
    if (channel.closed) return;
    fill(channel);
    channel.closed = true;
    ready = std::move(channel.ready);
  }
  channel.changed.notify_all();
  if (ready) ready();
}

}  // namespace

// The sending end itself: when its last holder lets go, the channel closes with nothing.
struct PanelReply::Sender {
  explicit Sender(std::shared_ptr<PanelChannel> c) : channel(std::move(c)) {}
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  std::shared_ptr<PanelChannel> channel;
  ~Sender() {
    // Changes nothing when an answer or break-off came first.
    close_once(*channel, [](PanelChannel&) {});
  }
};

PanelReply::PanelReply(std::shared_ptr<PanelChannel> channel)
    : sender_(std::make_shared<Sender>(std::move(channel))) {}

void PanelReply::operator()(std::optional<PanelItem> chosen) const {
  close_once(*sender_->channel, [&](PanelChannel& c) { c.chosen = std::move(chosen); });
}

void PanelReply::break_off(std::string why) const {
  close_once(*sender_->channel, [&](PanelChannel& c) { c.broken = std::move(why); });
}

std::optional<PanelItem> PanelWait::wait(const std::function<bool()>& given_up, std::chrono::milliseconds poll) const {
  std::unique_lock<std::mutex> l(channel_->mutex);
  while (!channel_->closed) {
    // Runs with the channel's mutex held, so `given_up` must not use this channel.
    if (given_up && given_up()) return std::nullopt;
    channel_->changed.wait_for(l, poll);
  }
  if (channel_->broken) throw PanelWaitBroken(*channel_->broken);
  return channel_->chosen;
}

void PanelWait::when_answered(std::function<void()> ready) const {
  {
    std::lock_guard<std::mutex> l(channel_->mutex);
    // Testing and storing under one lock keeps a close from slipping between them and losing the
    // call. A second callback set before the close replaces the first.
    if (!channel_->closed) {
      channel_->ready = std::move(ready);
      return;
    }
  }
  ready();
}

std::optional<PanelItem> PanelWait::answered() const {
  std::lock_guard<std::mutex> l(channel_->mutex);
  // None here looks the same as a panel closed with nothing chosen; when_answered tells when the
  // result is final.
  if (!channel_->closed) return std::nullopt;
  if (channel_->broken) throw PanelWaitBroken(*channel_->broken);
  return channel_->chosen;
}

PanelEnds panel_channel() {
  auto channel = std::make_shared<PanelChannel>();
  return {PanelReply(channel), PanelWait(channel)};
}

}  // namespace vesk::shell
