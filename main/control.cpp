#include "main/control.hpp"

#include <algorithm>

namespace vesparo::control {

Answer RequestQueue::ask(Request request, std::chrono::milliseconds timeout) {
    auto posted = std::make_shared<Posted>();
    posted->request = std::move(request);
    std::future<Answer> answer = posted->answer.get_future();
    {
        std::lock_guard lock(mutex_);
        if (!closed_.empty()) return {false, closed_};
        queue_.push_back(posted);
        pending_.store(true, std::memory_order_release);
    }
    if (answer.wait_for(timeout) == std::future_status::ready) return answer.get();
    {
        std::lock_guard lock(mutex_);
        if (std::erase(queue_, posted) > 0) {
            pending_.store(!queue_.empty(), std::memory_order_release);
            return {false, "the server did not come to the request within " +
                               std::to_string(timeout.count() / 1000) +
                               " s (the drive stopped in the middle of a job?); nothing was done"};
        }
    }
    return answer.get();
}

void RequestQueue::close(const std::string& why) {
    std::deque<std::shared_ptr<Posted>> waiting;
    {
        std::lock_guard lock(mutex_);
        closed_ = why;
        waiting.swap(queue_);
        pending_.store(false, std::memory_order_release);
    }
    for (const std::shared_ptr<Posted>& posted : waiting) posted->answer.set_value({false, why});
}

std::shared_ptr<RequestQueue::Posted> RequestQueue::take() {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) {
        pending_.store(false, std::memory_order_release);
        return nullptr;
    }
    std::shared_ptr<Posted> first = std::move(queue_.front());
    queue_.pop_front();
    pending_.store(!queue_.empty(), std::memory_order_release);
    return first;
}

void TraceLines::append(std::string_view line) {
    {
        std::lock_guard lock(mutex_);
        if (lines_.size() == kept) lines_.pop_front();
        lines_.emplace_back(line);
        ++last_;
    }
    grown_.notify_all();
}

std::vector<std::string> TraceLines::since(std::uint64_t after, std::uint64_t& last) const {
    std::lock_guard lock(mutex_);
    last = last_;
    const std::uint64_t first = last_ - lines_.size() + 1;  // the number of the oldest kept line
    const std::size_t skip = after < first ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(after - first + 1, lines_.size()));
    return {lines_.begin() + static_cast<long>(skip), lines_.end()};
}

bool TraceLines::waitForLineAfter(std::uint64_t after, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return grown_.wait_for(lock, timeout, [&] { return last_ > after; });
}

void Hub::publish(Snapshot next) {
    auto published = std::make_shared<Snapshot>(std::move(next));
    std::lock_guard lock(mutex_);
    published->sequence = published_->sequence + 1;
    published_ = std::move(published);
}

std::shared_ptr<const Snapshot> Hub::snapshot() const {
    std::lock_guard lock(mutex_);
    return published_;
}

const char* itemTypeName(FolderItem::Kind kind) {
    switch (kind) {
        case FolderItem::up: return "up";
        case FolderItem::folder: return "folder";
        case FolderItem::swapList: return "list";
        case FolderItem::nextPage: return "next-page";
        default: return "image";
    }
}

}  // namespace vesparo::control
