/*
 * A mutex-guarded queue carries a child's events from the plug-in's producer threads to one
 * EventReceiver. Producers push until the receiver closes, and pushes after that are discarded.
 * pop blocks until an event is queued or every producer has called producer_done. Destroying or
 * reassigning the receiver closes the channel and drops the events still queued.
 */
#include "platform/plugins/shell/shell_events.hpp"

namespace platform::shell {

void EventChannel::push(CommandEvent event) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_receiver_open) return;  // `event` is destroyed after the lock is released
        m_queue.push_back(std::move(event));
    }
    m_changed.notify_one();
}

void EventChannel::push_output(CommandEvent::Kind kind, const std::uint8_t* data, std::size_t size) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_receiver_open) return;
        // If copying a chunk runs out of memory, only that chunk is lost, and no exception escapes
        // into the reader thread.
        try {
            m_queue.push_back(CommandEvent{kind, std::vector<std::uint8_t>(data, data + size), {}, {}});
        } catch (const std::bad_alloc&) {
            return;
        }
    }
    m_changed.notify_one();
}

void EventChannel::producer_done() {
    {
        std::lock_guard lock(m_mutex);
        // notify_all wakes any waiting pop, so that once the count reaches zero an empty queue
        // returns nullopt.
        --m_producers;
    }
    m_changed.notify_all();
}

void EventChannel::close_receiver() {
    // Declared before the lock, so the dropped events are destroyed after the mutex is released.
    std::deque<CommandEvent> dropped;
    std::lock_guard lock(m_mutex);
    m_receiver_open = false;
    dropped.swap(m_queue);
}

std::optional<CommandEvent> EventChannel::pop() {
    std::unique_lock lock(m_mutex);
    // Queued events are still returned after all producers are done; nullopt comes only when the
    // queue is empty and no producer remains.
    m_changed.wait(lock, [&] { return !m_queue.empty() || m_producers <= 0; });
    if (m_queue.empty()) return std::nullopt;
    CommandEvent event = std::move(m_queue.front());
    m_queue.pop_front();
    return event;
}

EventReceiver::EventReceiver(std::shared_ptr<EventChannel> channel) : m_channel(std::move(channel)) {}

EventReceiver::EventReceiver(EventReceiver&& other) noexcept = default;

// Taking another channel first closes the held one, so the previous child's later events are
// discarded.
EventReceiver& EventReceiver::operator=(EventReceiver&& other) noexcept {
    if (this != &other) {
        if (m_channel) m_channel->close_receiver();
        m_channel = std::move(other.m_channel);
    }
    return *this;
}

EventReceiver::~EventReceiver() {
    if (m_channel) m_channel->close_receiver();
}

std::optional<CommandEvent> EventReceiver::recv() {
    if (!m_channel) return std::nullopt;
    return m_channel->pop();
}

}  // namespace platform::shell
