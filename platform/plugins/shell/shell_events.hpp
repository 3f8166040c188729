#pragma once
// The channel between the `shell` plug-in's threads of one child and its EventReceiver.
// Private to the plug-in.

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/plugins/shell/shell.hpp"

namespace platform::shell {

struct EventChannel {
    explicit EventChannel(int producers) : m_producers(producers) {}

    // Queues an event while the receiver exists; drops it afterwards. Never blocks on the
    // receiver, so a reader keeps draining its pipe whatever the receiver does.
    void push(CommandEvent event);
    // One of the plug-in's threads will push nothing more.
    void producer_done();
    // The receiver is gone: queued and later events are dropped.
    void close_receiver();
    // The next event; nothing once every producer is done and the queue is empty.
    std::optional<CommandEvent> pop();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<CommandEvent> m_queue;
    int m_producers;
    bool m_receiver_open = true;
};

}  // namespace platform::shell
