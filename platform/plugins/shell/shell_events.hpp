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
    // Queues a copy of a chunk of output while the receiver exists; once it is gone nothing is
    // copied. A chunk that cannot be copied for want of memory is lost, not the process.
    void push_output(CommandEvent::Kind kind, const std::uint8_t* data, std::size_t size);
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

// Children are served by one watcher thread through process descriptors; where the kernel has
// none, each child gets two reader threads and a waiter. Tests choose the second form to cover
// it on kernels that have them.
enum class ChildService { Watcher, ThreadPerChild };
void set_child_service_for_testing(ChildService service);

}  // namespace platform::shell
